// simplify, simplify_expanded, simplify_trig and simplify_log_exp over seeded random expressions:
// the value ids, the step lists and the number of nodes each call leaves in the pool, folded into
// one digest per entry and compared with the digests this code gave when they were recorded. Any
// change in what the engine interns, in which order, or in what it logs moves a digest; they are
// checked after every 500 cases, which narrows down where to look. CORVENNA_PRINT_DIGESTS=1 prints
// the running digests instead of checking them.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/kernel/display.hpp"
#include "core/simplify/rulesets.hpp"
#include "core/simplify/special_lists.hpp"
#include "tests/core/digest.hpp"
#include "tests/core/simplify_gen.hpp"

namespace corvenna::simplify {
namespace {

using kernel::IdVec;
using test_support::Digest;
using Gen = test_support::SimplifyGen;

constexpr int kCases = 4000;
constexpr std::size_t kEntries = 5;

using Digests = std::array<std::uint64_t, kEntries>;

// One fresh pool per case; the entries run in it one after the other, so each also sees the nodes
// the earlier ones left. The last entry simplifies, as the chain rule does, a fresh node over an
// earlier result: sin(previous value)·input + previous value.
Digests run_case(int i, Digests running, std::string* input) {
  ExprPool pool;
  Gen gen(pool, 7000 + static_cast<std::uint64_t>(i));
  const ExprId e = gen.tree(2 + i % 29);
  std::array<Digest, kEntries> d;
  for (std::size_t k = 0; k < kEntries; ++k) d[k].h = running[k];
  d[0].add(simplify(e, pool));
  d[0].add(pool.len());
  d[1].add(simplify_expanded(e, pool));
  d[1].add(pool.len());
  d[2].add(simplify_trig(e, pool));
  d[2].add(pool.len());
  d[3].add(simplify_log_exp(e, pool));
  d[3].add(pool.len());
  const DerivedResult first = simplify(e, pool);
  const ExprId wrapped = pool.add({pool.mul({pool.func("sin", {first.value}), e}), first.value});
  d[4].add(simplify(wrapped, pool));
  d[4].add(pool.len());
  if (input != nullptr) *input = kernel::to_plain(e, pool);
  Digests out{};
  for (std::size_t k = 0; k < kEntries; ++k) out[k] = d[k].h;
  return out;
}

// simplify, simplify_expanded, simplify_trig, simplify_log_exp and the re-simplification after
// cases 0 … 500k − 1, as recorded.
constexpr std::array<Digests, kCases / 500> kRecorded = {{
    {0x39c76b240b3711b6ULL, 0xc8162598539f31c7ULL, 0x8f071258fe24675bULL, 0x9a668954875b0d81ULL,
     0xa6653f60f3f13a8aULL},
    {0x1e503187da17fe02ULL, 0x7bdf6c3572dcb2e7ULL, 0x8f66d1085a5b3adbULL, 0xf86c825f145cc27cULL,
     0x16b1054b6c10c6efULL},
    {0x744f83fd20cf2f59ULL, 0x2bde9c10ca161c89ULL, 0x7d787e41e0dad046ULL, 0x2ebdb3b5ba1dee35ULL,
     0xb3069b39143bc84aULL},
    {0xa453bc641f59a87fULL, 0x6f2f92fa1ac6d442ULL, 0xd26128ede0b9c1bcULL, 0xfce6f4410aef0428ULL,
     0x8424877a36319510ULL},
    {0x4594795411ed7de7ULL, 0xa0b78566373f5f4cULL, 0xc2ef7a73bf8a4c47ULL, 0x7096a5f9ab7ca81aULL,
     0xc3a7703bd30241a1ULL},
    {0xb8c5974657609238ULL, 0x6ab198b9c0cd32a7ULL, 0xad8d49c3ece46e33ULL, 0xac5759bf875c1ac9ULL,
     0x87b2ef8f58433ef0ULL},
    {0x8a1c61c46c26dc0aULL, 0x2cf5e28a34d44b1bULL, 0x50f4df75d808407aULL, 0xad1ef7355f0aae83ULL,
     0x3daf582df4e3c2cbULL},
    {0xd8c1189b5b3b8134ULL, 0x24e5edd4653210bfULL, 0x5fa9b8b7e096451aULL, 0x70f0415d2a3bf70bULL,
     0x212174061ec8204eULL},
}};

TEST(SimplifyDigest, RandomExpressionsGiveTheRecordedIdsAndSteps) {
  static constexpr std::array<std::string_view, kEntries> kNames = {
      "simplify", "simplify_expanded", "simplify_trig", "simplify_log_exp", "re-simplify"};
  const bool print = std::getenv("CORVENNA_PRINT_DIGESTS") != nullptr;
  Digests running;
  running.fill(Digest{}.h);
  for (int i = 0; i < kCases; ++i) {
    std::string input;
    running = run_case(i, running, (i + 1) % 500 == 0 ? &input : nullptr);
    if ((i + 1) % 500 != 0) continue;
    if (print) {
      fmt::print("    {{{:#018x}ULL, {:#018x}ULL, {:#018x}ULL, {:#018x}ULL, {:#018x}ULL}},\n",
                 running[0], running[1], running[2], running[3], running[4]);
      continue;
    }
    const Digests& want = kRecorded[static_cast<std::size_t>(i / 500)];
    for (std::size_t k = 0; k < kEntries; ++k) {
      EXPECT_EQ(running[k], want[k])
          << kNames[k] << " after case " << i << " (last input " << input << ")";
    }
  }
}

// The engine offers a rule only the node kinds it declares, and only nodes whose operands show a
// fact it needs: over every node of the random inputs (and what the rules make of them), a rule
// never fires elsewhere, and where it is skipped it would intern nothing.
TEST(SimplifyDigest, RulesFireOnlyAtTheKindsAndOperandsTheyDeclare) {
  SimplifyConfig expand;
  expand.expand = true;
  std::vector<RuleList> lists;
  lists.push_back(default_rules(expand));
  lists.push_back(trig_rules());
  lists.push_back(log_exp_rules());
  lists.push_back(pauli_simplify_rules());
  lists.push_back(clifford_simplify_rules());
  lists.push_back(limit_rewrite_rules());
  for (int i = 0; i < 300; ++i) {
    ExprPool pool;
    Gen gen(pool, 90000 + static_cast<std::uint64_t>(i));
    (void)gen.tree(2 + i % 29);
    (void)simplify_expanded(gen.tree(2 + i % 17), pool);
    const std::size_t n = pool.len();
    for (std::uint32_t id = 0; id < n; ++id) {
      const kernel::NodeKind kind = pool.kind(ExprId{id});
      const OperandMask facts = operand_summary(ExprId{id}, pool);
      for (const RuleList& list : lists) {
        for (const auto& rule : list) {
          if ((rule->kinds() & kind_bit(kind)) != 0) {
            // A rule the engine skips for lack of an operand fact must decline and intern nothing.
            const OperandMask needs = rule->needs(kind);
            if (needs == 0 || (needs & facts) != 0) continue;
            const std::size_t before = pool.len();
            EXPECT_FALSE(rule->apply(ExprId{id}, pool).has_value())
                << rule->name() << " fired without the operands it needs";
            EXPECT_EQ(pool.len(), before) << rule->name() << " interned while declining";
            continue;
          }
          EXPECT_FALSE(rule->apply(ExprId{id}, pool).has_value())
              << rule->name() << " fired at a " << kernel::display(kind) << " node";
        }
      }
    }
  }
}

// Deep nests of one operator and shared DAGs, where the engine's bookkeeping matters most, under
// every entry, and a memo kept across calls as the chain rule keeps it: digests as recorded.
TEST(SimplifyDigest, DeepSharedAndMemoRunsGiveTheRecordedIdsAndSteps) {
  const std::vector<std::function<ExprId(ExprPool&)>> builders = {
      [](ExprPool& p) {  // ((x + x) + 1) + x ... 3000 deep
        const ExprId x = p.symbol("x", kernel::Domain::Real);
        ExprId e = x;
        for (int i = 0; i < 3000; ++i) e = p.add({e, i % 2 == 0 ? x : p.integer_i32(1)});
        return e;
      },
      [](ExprPool& p) {  // x1 + (x2 + (... + x300)): nothing collects
        ExprId e = p.symbol("x0", kernel::Domain::Real);
        for (int i = 1; i < 300; ++i)
          e = p.add({p.symbol("x" + std::to_string(i), kernel::Domain::Real), e});
        return e;
      },
      [](ExprPool& p) {  // 2·(3·(... x)) and x^1^1...: products and powers nested
        ExprId e = p.symbol("x", kernel::Domain::Real);
        for (int i = 0; i < 500; ++i)
          e = i % 3 == 0 ? p.pow(e, p.integer_i32(1)) : p.mul({p.integer_i32(2 + i % 5), e});
        return e;
      },
      [](ExprPool& p) {  // (x + 1)·(x + 1) squared 6 times: a DAG of many paths, still expandable
        ExprId e = p.add({p.symbol("x", kernel::Domain::Real), p.integer_i32(1)});
        for (int i = 0; i < 6; ++i) e = p.mul({e, e});
        return e;
      },
      [](ExprPool& p) {  // sin(u + u) over u = sin(… + …) 60 deep: 2^60 paths, 120 nodes
        ExprId e = p.symbol("x", kernel::Domain::Real);
        for (int i = 0; i < 60; ++i) e = p.func("sin", {p.add({e, e})});
        return e;
      },
      [](ExprPool& p) {  // sin(-sin(-...sin(-x))) 400 deep
        ExprId e = p.symbol("x", kernel::Domain::Real);
        for (int i = 0; i < 400; ++i) e = p.func("sin", {p.mul({p.integer_i32(-1), e})});
        return e;
      },
      [](ExprPool& p) {  // (a+b+c+d+1)(a+b+c+d+2)...(…+5) for the expansion
        IdVec sums;
        for (int k = 1; k <= 5; ++k) {
          IdVec t;
          for (const char* n : {"a", "b", "c", "d"}) t.push_back(p.symbol(n, kernel::Domain::Real));
          t.push_back(p.integer_i32(k));
          sums.push_back(p.add(std::move(t)));
        }
        return p.mul(std::move(sums));
      },
  };
  const std::array<DerivedResult (*)(ExprId, ExprPool&), 4> runs = {
      [](ExprId e, ExprPool& p) { return simplify(e, p); },
      [](ExprId e, ExprPool& p) { return simplify_expanded(e, p); },
      [](ExprId e, ExprPool& p) { return simplify_trig(e, p); },
      [](ExprId e, ExprPool& p) { return simplify_log_exp(e, p); }};
  Digest deep;
  for (const auto& build : builders) {
    for (const auto& run : runs) {
      ExprPool pool;
      deep.add(run(build(pool), pool));
      deep.add(pool.len());
    }
  }
  Digest memo;
  for (int round = 0; round < 40; ++round) {
    ExprPool pool;
    Gen gen(pool, 52000 + static_cast<std::uint64_t>(round));
    FixpointMemo settled(pool, default_rule_list());
    ExprId last = pool.integer_i32(1);
    for (int i = 0; i < 40; ++i) {
      const ExprId e = gen.tree(2 + (i * 7 + round) % 23);
      // Half the inputs wrap the previous result, so settled sub-expressions recur.
      const ExprId in = i % 2 == 0 ? e : pool.mul({pool.func("cos", {last}), e});
      const DerivedResult r = simplify(in, pool, settled);
      memo.add(r);
      memo.add(pool.len());
      last = r.value;
    }
  }
  if (std::getenv("CORVENNA_PRINT_DIGESTS") != nullptr) {
    fmt::print("deep {:#018x}ULL memo {:#018x}ULL\n", deep.h, memo.h);
    return;
  }
  EXPECT_EQ(deep.h, 0x7a6cbe0798928701ULL);
  EXPECT_EQ(memo.h, 0xf8a313d2a34da031ULL);
}

}  // namespace
}  // namespace corvenna::simplify
