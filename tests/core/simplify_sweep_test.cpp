// The one-sweep flattening of deep clusters of sums and products: over seeded random expressions
// with deep chains, and through diff and grad of deep nests, the value ids, steps and pool sizes
// as recorded when they were shown equal, value for value, to the level-by-level walk the sweep
// replaced (run in the same pool, either first). CORVENNA_PRINT_DIGESTS=1 prints the digests
// instead of checking them.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/calculus/diff.hpp"
#include "core/kernel/walk.hpp"
#include "core/simplify/rulesets.hpp"
#include "core/simplify/special_lists.hpp"

#include "tests/core/digest.hpp"
#include "tests/core/simplify_gen.hpp"

namespace corvenna::simplify {
namespace {

using kernel::Domain;
using kernel::IdVec;
using test_support::Rng;

// Deep clusters over leaves that collect, cancel and fold, shared sub-DAGs, nested clusters of
// the other operator, and small random trees from the digest generator.
class DeepGen {
 public:
  DeepGen(ExprPool& pool, std::uint64_t seed) : pool_(pool), rng_{seed}, gen_(pool, seed) {
    x_ = pool.symbol("x", Domain::Real);
  }

  // With `sums_only`, the clusters are sums whose leaves hold no sum (for the expansion, which a
  // product of many sums would make exponential).
  ExprId expr(bool sums_only, int size) {
    sums_only_ = sums_only;
    const ExprId e =
        cluster(!sums_only && rng_.next(2) == 0 ? kernel::NodeKind::Mul : kernel::NodeKind::Add,
                size + static_cast<int>(rng_.next(static_cast<std::uint64_t>(size / 4))), 0);
    switch (rng_.next(4)) {
      case 0: return pool_.func("sin", {e});
      case 1: return pool_.add({e, pool_.mul({pool_.integer_i32(sums_only_ ? 2 : 3), e})});
      default: return e;
    }
  }

 private:
  ExprId leaf(kernel::NodeKind kind, int depth) {
    const auto y = [&] {
      return pool_.symbol("y" + std::to_string(rng_.next(100000)), Domain::Real);
    };
    switch (rng_.next(16)) {
      case 0: return x_;
      case 1: return pool_.mul({pool_.integer_i32(-1), x_});
      case 2: return pool_.mul({pool_.integer_i32(static_cast<int>(rng_.next(7)) - 3), y()});
      case 3:  // a rare zero in a product, which keeps it level by level
        if (kind == kernel::NodeKind::Mul && rng_.next(30) != 0)
          return pool_.integer_i32(2 + static_cast<int>(rng_.next(3)));
        return pool_.integer_i32(static_cast<int>(rng_.next(9)) - 4);
      case 4: return pool_.rational_i32(static_cast<int>(rng_.next(5)) - 2, 2 + rng_.next(3));
      case 5: return pool_.pow(x_, pool_.integer_i32(static_cast<int>(rng_.next(5)) - 2));
      case 6: return pool_.pow(y(), pool_.integer_i32(2));
      case 7:
        if (sums_only_) return pool_.func("sin", {gen_.tree(2 + static_cast<int>(rng_.next(8)))});
        return gen_.tree(2 + static_cast<int>(rng_.next(8)));
      case 8:
        if (!made_.empty() && rng_.next(6) == 0) return made_[rng_.next(made_.size())];  // shared
        return x_;
      case 9:
        if (!sums_only_ && depth < 2 && rng_.next(8) == 0) {
          const kernel::NodeKind other =
              kind == kernel::NodeKind::Add ? kernel::NodeKind::Mul : kernel::NodeKind::Add;
          return cluster(other, 40 + static_cast<int>(rng_.next(600)), depth + 1);
        }
        return pool_.func("cos", {y()});
      case 10: return sums_only_ ? pool_.func("exp", {y()}) : pool_.add({y(), x_});
      case 11: return pool_.mul({y(), x_});
      default: return y();
    }
  }

  // `n` leaves nested in one operator: a chain to the right or left, or random splits.
  ExprId cluster(kernel::NodeKind kind, int n, int depth) {
    const auto make = [&](IdVec args) {
      return kind == kernel::NodeKind::Add ? pool_.add(std::move(args))
                                           : pool_.mul(std::move(args));
    };
    const std::uint64_t shape = rng_.next(3);
    std::vector<ExprId> parts;
    for (int i = 0; i < n; ++i) parts.push_back(leaf(kind, depth));
    while (parts.size() > 1) {
      const std::size_t at = shape == 0   ? parts.size() - 2
                             : shape == 1 ? 0
                                          : rng_.next(parts.size() - 1);
      IdVec args{parts[at], parts[at + 1]};
      if (rng_.next(10) == 0) args.push_back(leaf(kind, depth));
      const ExprId node = make(std::move(args));
      if (rng_.next(30) == 0) made_.push_back(node);
      parts[at] = node;
      parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(at) + 1);
    }
    return parts[0];
  }

  ExprPool& pool_;
  Rng rng_;
  test_support::SimplifyGen gen_;
  ExprId x_;
  std::vector<ExprId> made_;
  bool sums_only_ = false;
};

struct Entry {
  const char* name;
  DerivedResult (*run)(ExprId, ExprPool&);
};

bool print_digests() { return std::getenv("CORVENNA_PRINT_DIGESTS") != nullptr; }

// Whether the steps hold a sweep: one flattening step from a nest into a long flat node.
bool swept(const DerivedResult& r, const ExprPool& pool) {
  for (const RewriteStep& s : r.steps) {
    if ((s.rule == "flatten_add" || s.rule == "flatten_mul") &&
        kernel::child_count(pool.node(s.before)) <= 3 &&
        kernel::child_count(pool.node(s.after)) > kSweepLeaves)
      return true;
  }
  return false;
}

TEST(SimplifySweep, DeepClustersGiveTheRecordedIdsAndSteps) {
  const std::vector<Entry> entries = {
      {"simplify", [](ExprId e, ExprPool& p) { return simplify(e, p); }},
      {"simplify_expanded", [](ExprId e, ExprPool& p) { return simplify_expanded(e, p); }},
      {"simplify_trig", [](ExprId e, ExprPool& p) { return simplify_trig(e, p); }},
      {"simplify_log_exp", [](ExprId e, ExprPool& p) { return simplify_log_exp(e, p); }},
  };
  std::vector<test_support::Digest> digests(entries.size());
  int sweeps = 0;
  constexpr int kCases = 200;
  for (int i = 0; i < kCases; ++i) {
    const int slot = i % 10;
    const std::size_t k = slot < 5 ? 0 : slot < 8 ? 1 : slot == 8 ? 2 : 3;
    ExprPool pool;
    DeepGen gen(pool, 31000 + static_cast<std::uint64_t>(i));
    // The trigonometric rules pair terms over a whole sum, cubic level by level on the sizes of
    // the others; that list keeps the level-by-level walk, so smaller inputs show it.
    const ExprId e = gen.expr(k == 1, k == 2 ? 60 : 600);
    const DerivedResult r = entries[k].run(e, pool);
    digests[k].add(r);
    digests[k].add(pool.len());
    sweeps += swept(r, pool) ? 1 : 0;
  }
  // Most inputs take the sweep somewhere (the rest keep the level-by-level walk for a reason).
  EXPECT_GT(sweeps, kCases / 4);
  if (print_digests()) {
    for (const test_support::Digest& d : digests) fmt::print("{:#018x}ULL\n", d.h);
    return;
  }
  constexpr std::uint64_t kRecorded[] = {0xbbdcb5dd39908933ULL, 0x1b771ef8fb19e45fULL,
                                         0x61c311614df016ceULL, 0x1b2d2d857b3abddaULL};
  for (std::size_t k = 0; k < entries.size(); ++k)
    EXPECT_EQ(digests[k].h, kRecorded[k]) << entries[k].name;
}

// The raw derivative of a nest is a product nested as deep: diff and grad of nests as recorded,
// and grad's value one the simplifier leaves alone (diff's for a plain nest).
TEST(SimplifySweep, DeepNestsDifferentiateToTheRecordedValues) {
  const std::vector<std::function<ExprId(ExprPool&, ExprId, int)>> nests = {
      [](ExprPool& p, ExprId x, int n) {
        ExprId e = x;
        for (int i = 0; i < n; ++i) e = p.func("sin", {e});
        return e;
      },
      [](ExprPool& p, ExprId x, int n) {  // sin(y_k + x·cos(…))
        ExprId e = x;
        for (int i = 0; i < n; ++i) {
          const ExprId y = p.symbol("y" + std::to_string(i % 300), Domain::Real);
          e = p.func(i % 2 == 0 ? "sin" : "cos", {p.add({y, p.mul({x, e})})});
        }
        return e;
      },
      [](ExprPool& p, ExprId x, int n) {  // exp(2·(x + exp(…)))
        ExprId e = x;
        for (int i = 0; i < n; ++i) e = p.func("exp", {p.mul({p.integer_i32(2), p.add({x, e})})});
        return e;
      },
  };
  test_support::Digest digest;
  for (const auto& nest : nests) {
    for (const int depth : {600, 1500}) {
      ExprPool pool;
      const ExprId x = pool.symbol("x", Domain::Real);
      const ExprId e = nest(pool, x, depth);
      const auto d = calculus::diff(pool, e, x);
      ASSERT_TRUE(d.has_value());
      digest.add(*d);
      const auto g = calculus::grad(pool, e, {{x}});
      ASSERT_TRUE(g.has_value());
      digest.add((*g)[0].value);
      digest.add(pool.len());
      EXPECT_EQ(simplify(d->value, pool).value, d->value) << "depth " << depth;
      EXPECT_EQ(simplify((*g)[0], pool).value, (*g)[0]) << "depth " << depth;
      if (&nest == &nests.front()) {
        EXPECT_EQ((*g)[0], d->value) << "depth " << depth;
      }
    }
  }
  if (print_digests()) {
    fmt::print("diff {:#018x}ULL\n", digest.h);
    return;
  }
  EXPECT_EQ(digest.h, 0xb94f1a516561ef2aULL);
}

// A hundred thousand levels: one flattening step for a chain, no stack, and the nested sines'
// derivative through diff and grad.
TEST(SimplifySweep, HundredThousandDeepChainsFlattenInOneStep) {
  constexpr int kDepth = 100000;
  ExprPool pool;
  const ExprId x = pool.symbol("x", Domain::Real);
  ExprId sum = x;
  ExprId product = x;
  IdVec terms{x};
  IdVec factors{x};
  for (int i = 0; i < kDepth; ++i) {
    const ExprId y = pool.symbol("y" + std::to_string(i), Domain::Real);
    const ExprId c = pool.func("cos", {y});
    sum = pool.add({y, sum});
    product = pool.mul({c, product});
    terms.push_back(y);
    factors.push_back(c);
  }
  const DerivedResult s = simplify(sum, pool);
  EXPECT_EQ(s.value, pool.add(terms));
  ASSERT_EQ(s.steps.size(), 1u);
  EXPECT_EQ(s.steps[0].rule, "flatten_add");
  EXPECT_EQ(s.steps[0].before, sum);
  const DerivedResult p = simplify(product, pool);
  EXPECT_EQ(p.value, pool.mul(factors));
  ASSERT_EQ(p.steps.size(), 1u);
  EXPECT_EQ(p.steps[0].rule, "flatten_mul");

  ExprId nest = x;
  for (int i = 0; i < kDepth; ++i) nest = pool.func("sin", {nest});
  const auto d = calculus::diff(pool, nest, x);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(kernel::child_count(pool.node(d->value)), static_cast<std::size_t>(kDepth));
  const auto g = calculus::grad(pool, nest, {{x}});
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ((*g)[0], d->value);
}

}  // namespace
}  // namespace corvenna::simplify
