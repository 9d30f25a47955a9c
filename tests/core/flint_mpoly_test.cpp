/*
 * Exercises the wrapper for multivariate integer polynomials, whose values are tied to a context
 * that fixes the number of variables. Inputs are built from explicit term lists, and results are
 * mostly read back through to_terms for comparison. Operations that FLINT cannot carry out give an
 * empty result or false, while misuse such as mixing contexts throws FatalError.
 */
#include "core/flint/mpoly.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "core/base/fatal.hpp"

namespace corvenna::flint {
namespace {

// A coefficient and its exponents, one per variable of the context; push_term throws on a list of
// the wrong length.
struct Term {
  long c;
  std::vector<std::uint64_t> e;
};

FlintMpoly M(const FlintMpolyCtx& ctx, const std::vector<Term>& terms) {
  FlintMpoly p(ctx);
  for (const Term& t : terms) p.push_term(mpz_class(t.c), t.e);
  // Pushed terms may be unsorted or share a monomial, so this must run before the polynomial is
  // used.
  p.sort_and_combine();
  return p;
}

// Zero exponents at the end are dropped and inner ones stay: {1, 0, 1} is kept, {0, 1, 0} becomes
// {0, 1}, and a constant has the empty list. Like monomials add up, and a sum of 0 removes the
// term.
TEST(FlintMpoly, TermsAreTrimmedAndCombined) {
  const FlintMpolyCtx ctx(3);
  EXPECT_TRUE(FlintMpoly(ctx).to_terms().empty());
  EXPECT_EQ(M(ctx, {{5, {0, 0, 0}}}).to_terms(), (MpolyTerms{{{}, 5}}));
  EXPECT_EQ(M(ctx, {{1, {1, 0, 1}}}).to_terms(), (MpolyTerms{{{1, 0, 1}, 1}}));
  EXPECT_EQ(M(ctx, {{1, {0, 1, 0}}}).to_terms(), (MpolyTerms{{{0, 1}, 1}}));
  EXPECT_EQ(M(ctx, {{2, {1, 0, 0}}, {2, {1, 0, 0}}}).to_terms(), (MpolyTerms{{{1}, 4}}));
  EXPECT_TRUE(M(ctx, {{1, {1, 0, 0}}, {-1, {1, 0, 0}}}).is_zero());
  FlintMpoly p(ctx);
  EXPECT_THROW(p.push_term(mpz_class(1), std::vector<std::uint64_t>{1, 2}), corvenna::FatalError);
}

TEST(FlintMpoly, GcdDividesResultant) {
  const FlintMpolyCtx ctx(2);
  const FlintMpoly x2m1 = M(ctx, {{1, {2, 0}}, {-1, {0, 0}}});
  const FlintMpoly xm1 = M(ctx, {{1, {1, 0}}, {-1, {0, 0}}});
  const FlintMpoly x2p1 = M(ctx, {{1, {2, 0}}, {1, {0, 0}}});
  EXPECT_EQ(x2m1.divides(xm1)->to_terms(), (MpolyTerms{{{}, 1}, {{1}, 1}}));
  EXPECT_FALSE(x2p1.divides(xm1).has_value());
  // The other operand is (x0 - 1)^2, so the common part with (x0 - 1)(x0 + 1) is x0 - 1.
  EXPECT_EQ(x2m1.gcd(M(ctx, {{1, {2, 0}}, {-2, {1, 0}}, {1, {0, 0}}}))->to_terms(), xm1.to_terms());
  // res_x0(x0^2 − 1, x0 − x1) = x1^2 − 1
  const FlintMpoly xm_y = M(ctx, {{1, {1, 0}}, {-1, {0, 1}}});
  EXPECT_EQ(x2m1.resultant(xm_y, 0)->to_terms(), (MpolyTerms{{{}, -1}, {{0, 2}, 1}}));
}

// Each of these would make FLINT abort (zero divisor, allocation of 2^40 terms) or read past
// its variables.
TEST(FlintMpoly, AbortingInputsAnswerNothing) {
  const FlintMpolyCtx ctx(1);
  const FlintMpoly x = M(ctx, {{1, {1}}});
  EXPECT_FALSE(x.divides(FlintMpoly(ctx)).has_value());
  // With one variable the valid index is 0, so 1 is out of range.
  EXPECT_FALSE(x.resultant(x, 1).has_value());
  // x0 - 1 does divide x0^(2^40) - 1, but the quotient would have 2^40 terms; the refusal is about
  // size, not divisibility.
  const FlintMpoly huge = M(ctx, {{1, {std::uint64_t{1} << 40}}, {-1, {0}}});
  const FlintMpoly xm1 = M(ctx, {{1, {1}}, {-1, {0}}});
  EXPECT_FALSE(huge.divides(xm1).has_value());
  EXPECT_FALSE(huge.resultant(xm1, 0).has_value());
  EXPECT_FALSE(huge.gcd(xm1).has_value());
  FlintMpolyFactors f(ctx);
  EXPECT_FALSE(f.factor(huge));
  EXPECT_EQ(f.len(), 0u);
  // This context has the same number of variables as ctx, yet it is a different object, and that
  // alone must be refused.
  const FlintMpolyCtx other(1);
  EXPECT_THROW((void)x.gcd(FlintMpoly(other)), corvenna::FatalError);
}

TEST(FlintMpoly, MoveAndCloneKeepTheContext) {
  const FlintMpolyCtx ctx(2);
  FlintMpoly a = M(ctx, {{3, {1, 1}}});
  FlintMpoly b = a.clone();
  FlintMpoly c = std::move(a);
  EXPECT_TRUE(a.is_zero());  // NOLINT(bugprone-use-after-move): a valid zero polynomial
  EXPECT_TRUE(a.ctx().same(ctx));
  EXPECT_EQ(b.to_terms(), c.to_terms());
  a = std::move(b);
  EXPECT_EQ(a.to_terms(), (MpolyTerms{{{1, 1}, 3}}));
}

TEST(FlintMpolyFactors, FactorRecord) {
  const FlintMpolyCtx ctx(2);
  FlintMpolyFactors f(ctx);
  // −2·(x0 − x1)^2 (x0 + x1)
  const FlintMpoly xm = M(ctx, {{1, {1, 0}}, {-1, {0, 1}}});
  const FlintMpoly xp = M(ctx, {{1, {1, 0}}, {1, {0, 1}}});
  FlintMpoly p(ctx);
  fmpz_mpoly_mul(p.raw(), xm.raw(), xm.raw(), ctx.raw());
  // FLINT lets the output be one of the inputs, so p can be multiplied in place.
  fmpz_mpoly_mul(p.raw(), p.raw(), xp.raw(), ctx.raw());
  fmpz_mpoly_scalar_mul_si(p.raw(), p.raw(), -2, ctx.raw());
  ASSERT_TRUE(f.factor(p));
  EXPECT_TRUE(f.constant_den_is_one());
  ASSERT_EQ(f.len(), 2u);
  std::int64_t total = 0;
  // The order of the factors is left open, so the exponents are summed: 2 + 1 = 3.
  for (std::uint64_t i = 0; i < f.len(); ++i) total += f.exp_at(i);
  EXPECT_EQ(total, 3);
  EXPECT_EQ(std::abs(f.constant().to_i64()), 2);
  EXPECT_EQ(f.base_at(0).ctx().nvars(), 2u);
  EXPECT_THROW((void)f.base_at(2), corvenna::FatalError);
}

}  // namespace
}  // namespace corvenna::flint
