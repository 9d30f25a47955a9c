// The one-sweep flattening of deep clusters of sums and products against the level-by-level
// engine it replaced (tests/core/simplify_reference_engine.*): over seeded random expressions
// with deep chains, every entry gives the same value id in the same pool, whichever engine runs
// first; and through diff and grad of deep nests.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/calculus/diff.hpp"
#include "core/kernel/display.hpp"
#include "core/kernel/walk.hpp"
#include "core/simplify/rulesets.hpp"
#include "core/simplify/special_lists.hpp"
#include "tests/core/digest.hpp"
#include "tests/core/simplify_gen.hpp"
#include "tests/core/simplify_reference_engine.hpp"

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
    const auto y = [&] { return pool_.symbol("y" + std::to_string(rng_.next(100000)), Domain::Real); };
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
      const std::size_t at = shape == 0 ? parts.size() - 2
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
  const RuleList& rules;
};

TEST(SimplifySweep, DeepClustersGiveTheValuesOfTheLevelByLevelWalk) {
  static const RuleList trig = trig_rules();
  static const RuleList log_exp = log_exp_rules();
  const std::vector<Entry> entries = {
      {"simplify", [](ExprId e, ExprPool& p) { return simplify(e, p); }, default_rule_list()},
      {"simplify_expanded", [](ExprId e, ExprPool& p) { return simplify_expanded(e, p); },
       expanded_rule_list()},
      {"simplify_trig", [](ExprId e, ExprPool& p) { return simplify_trig(e, p); }, trig},
      {"simplify_log_exp", [](ExprId e, ExprPool& p) { return simplify_log_exp(e, p); }, log_exp},
  };
  int swept = 0;
  constexpr int kCases = 300;
  for (int i = 0; i < kCases; ++i) {
    const int slot = i % 10;
    const Entry& entry = entries[slot < 5 ? 0 : slot < 8 ? 1 : slot == 8 ? 2 : 3];
    for (const bool new_first : {true, false}) {
      ExprPool pool;
      DeepGen gen(pool, 31000 + static_cast<std::uint64_t>(i));
      // The trigonometric rules pair terms over a whole sum, cubic level by level on the sizes
      // of the others; that list keeps the level-by-level walk, so smaller inputs show it.
      const ExprId e = gen.expr(&entry.rules == &expanded_rule_list(), &entry.rules == &trig ? 60 : 600);
      DerivedResult now;
      DerivedResult before;
      if (new_first) {
        now = entry.run(e, pool);
        before = reference::simplify_with(e, pool, entry.rules, SimplifyConfig{});
      } else {
        before = reference::simplify_with(e, pool, entry.rules, SimplifyConfig{});
        now = entry.run(e, pool);
      }
      ASSERT_EQ(now.value, before.value)
          << entry.name << " case " << i << (new_first ? " (new engine first)" : "") << "\n"
          << kernel::to_plain(now.value, pool) << "\nwanted\n"
          << kernel::to_plain(before.value, pool);
      if (new_first && now.steps.size() < before.steps.size()) ++swept;
    }
  }
  // Most inputs take the sweep somewhere (the rest keep the level-by-level walk for a reason).
  EXPECT_GT(swept, kCases / 4);
}

// The raw derivative of a nest is a product nested as deep: diff and grad of nests give the
// level-by-level values, the derivative's value read off diff's own step for the input.
TEST(SimplifySweep, DeepNestsDifferentiateToTheLevelByLevelValues) {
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
        for (int i = 0; i < n; ++i)
          e = p.func("exp", {p.mul({p.integer_i32(2), p.add({x, e})})});
        return e;
      },
  };
  for (const auto& nest : nests) {
    for (const int depth : {600, 1500}) {
      ExprPool pool;
      const ExprId x = pool.symbol("x", Domain::Real);
      const ExprId e = nest(pool, x, depth);
      const auto d = calculus::diff(pool, e, x);
      ASSERT_TRUE(d.has_value());
      ExprId raw{};
      for (const RewriteStep& s : d->steps)
        if (s.before == e) raw = s.after;
      const DerivedResult want =
          reference::simplify_with(raw, pool, default_rule_list(), SimplifyConfig{});
      EXPECT_EQ(d->value, want.value) << "depth " << depth;
      // grad builds its adjoints otherwise than diff: its value is one the level-by-level walk
      // leaves alone, and diff's for a plain nest.
      const auto g = calculus::grad(pool, e, {{x}});
      ASSERT_TRUE(g.has_value());
      EXPECT_EQ(reference::simplify_with((*g)[0], pool, default_rule_list(), SimplifyConfig{}).value,
                (*g)[0])
          << "depth " << depth;
      if (&nest == &nests.front()) {
        EXPECT_EQ((*g)[0], d->value) << "depth " << depth;
      }
    }
  }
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
