// The harness the simplifier and pattern tests share: a pool with the usual builders, and rule
// tables whose rows build their input and expected value in a fresh pool.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/kernel/kernel.hpp"
#include "core/simplify/engine.hpp"

namespace corvenna::test_support {

using kernel::Domain;
using kernel::ExprId;
using kernel::ExprPool;
using kernel::IdVec;

// A test's own context derives from this and declares its symbols as members: they are interned
// in declaration order, after nothing, so their ids (which order sums) are the same in every test.
struct PoolCtx {
  ExprPool pool;

  ExprId sym(const std::string& name) { return pool.symbol(name, Domain::Real); }
  ExprId n(long v) { return pool.integer_i64(v); }
  ExprId q(long a, long b) { return pool.rational_i64(a, b); }
  ExprId big(const char* decimal) { return pool.integer(mpz_class(decimal)); }
  ExprId add(IdVec v) { return pool.add(std::move(v)); }
  ExprId mul(IdVec v) { return pool.mul(std::move(v)); }
  ExprId pow(ExprId base, ExprId e) { return pool.pow(base, e); }
};

template <typename R>
std::unique_ptr<simplify::SimplifyRule> make() {
  return std::make_unique<R>();
}

// The rows of a table of one-rule cases over the context Ctx.
template <typename Ctx>
struct RuleTable {
  using Build = std::function<ExprId(Ctx&)>;
  using MakeRule = std::function<std::unique_ptr<simplify::SimplifyRule>()>;

  struct Case {
    std::string label;
    MakeRule rule;
    Build input;
    std::optional<Build> expected;  // nothing: the rule does not fire
  };

  static Case fires(std::string label, MakeRule rule, Build in, Build out) {
    return {std::move(label), std::move(rule), std::move(in), std::move(out)};
  }
  static Case declines(std::string label, MakeRule rule, Build in) {
    return {std::move(label), std::move(rule), std::move(in), std::nullopt};
  }

  // Applies the row's rule to its input in `c`: a declining row must not fire; a firing one must
  // give the expected value in one step named after the rule, from the input to that value. On
  // success of a firing row, `out` holds the rewrite for the table's own further checks.
  static void check(const Case& tc, Ctx& c, std::optional<simplify::RuleRewrite>& out) {
    const ExprId in = tc.input(c);
    const std::unique_ptr<simplify::SimplifyRule> rule = tc.rule();
    std::optional<simplify::RuleRewrite> rw = rule->apply(in, c.pool);
    if (!tc.expected) {
      EXPECT_FALSE(rw.has_value()) << kernel::to_plain(rw->value, c.pool);
      return;
    }
    ASSERT_TRUE(rw.has_value());
    const ExprId want = (*tc.expected)(c);
    EXPECT_EQ(rw->value, want) << kernel::to_plain(rw->value, c.pool) << " vs "
                               << kernel::to_plain(want, c.pool);
    ASSERT_EQ(rw->steps.size(), 1u);
    EXPECT_EQ(rw->steps[0].rule, rule->name());
    EXPECT_EQ(rw->steps[0].before, in);
    EXPECT_EQ(rw->steps[0].after, rw->value);
    out = std::move(rw);
  }

  static std::string label(const ::testing::TestParamInfo<Case>& info) { return info.param.label; }
};

}  // namespace corvenna::test_support
