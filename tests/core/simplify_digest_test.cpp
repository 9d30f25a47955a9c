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

}  // namespace
}  // namespace corvenna::simplify
