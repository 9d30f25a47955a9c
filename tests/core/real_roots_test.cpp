#include "core/poly/real_roots.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <flint/fmpq.h>
#include <flint/fmpq_poly.h>
#include <flint/fmpz_poly_factor.h>

#include "core/parse/parse.hpp"

namespace corvenna::poly {
namespace {

using flint::FlintPoly;

FlintPoly from_coeffs(std::vector<std::int64_t> c) { return FlintPoly::from_i64_coeffs(c); }

FlintPoly product_of_linear(const std::vector<std::pair<std::int64_t, std::int64_t>>& roots) {
  // Each pair (a, b) stands for the factor b*x - a (root a/b).
  FlintPoly p = from_coeffs({1});
  for (auto [a, b] : roots) p = p.mul(from_coeffs({-a, b}));
  return p;
}

// Every interval holds exactly one distinct real root of p: a point interval is a root; an open one
// has a sign change at its ends and its interior is free of other roots (Sturm-free check through
// the square-free part's value count at a fine grid is not exact, so the known roots are used).
void expect_isolates(const FlintPoly& p, const std::vector<mpq_class>& known_roots) {
  auto got = isolate_real_roots(p);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), known_roots.size());
  for (std::size_t i = 0; i < got->size(); ++i) {
    const RootInterval& r = (*got)[i];
    const mpq_class& x = known_roots[i];
    if (r.lo == r.hi) {
      EXPECT_EQ(r.lo, x);
    } else {
      EXPECT_LT(r.lo, x);
      EXPECT_LT(x, r.hi);
    }
    if (i > 0) {
      EXPECT_LE((*got)[i - 1].hi, r.lo);
    }
  }
}

struct Case {
  std::vector<std::int64_t> coeffs;
  std::vector<std::pair<std::string, std::string>> intervals;  // "lo", "hi"
};

class IsolateTable : public ::testing::TestWithParam<Case> {};

TEST_P(IsolateTable, GivesTheIntervals) {
  auto got = isolate_real_roots(from_coeffs(GetParam().coeffs));
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), GetParam().intervals.size());
  for (std::size_t i = 0; i < got->size(); ++i) {
    EXPECT_EQ((*got)[i].lo, mpq_class(GetParam().intervals[i].first)) << i;
    EXPECT_EQ((*got)[i].hi, mpq_class(GetParam().intervals[i].second)) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    RealRoots, IsolateTable,
    ::testing::Values(Case{{7}, {}}, Case{{0, 1}, {{"0", "0"}}},
                      Case{{-4, 0, 1}, {{"-2", "-2"}, {"2", "2"}}},
                      Case{{-2, 0, 1}, {{"-2", "-1"}, {"1", "2"}}},
                      // (x - 1)^2 (x + 3) and (x - 1)(x + 3): repeated roots once
                      Case{{3, -5, 1, 1}, {{"-3", "-3"}, {"1", "1"}}},
                      Case{{-3, 2, 1}, {{"-3", "-3"}, {"1", "1"}}}, Case{{-3, 2}, {{"3/2", "3/2"}}},
                      Case{{2, 0, -1}, {{"-2", "-1"}, {"1", "2"}}}));

TEST(RealRoots, ZeroPolynomialIsRefused) {
  auto r = isolate_real_roots(FlintPoly());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "zero polynomial has infinitely many roots (E-ROOT-002)");
}

TEST(RealRoots, ExpressionsConvertOverTheRationals) {
  kernel::ExprPool pool;
  parse::NameMap names;
  const kernel::ExprId x = *parse::parse_expr("x", pool, names);
  // x/2 - 1 with the half as a Rational node.
  const kernel::ExprId half_x = pool.mul({pool.rational_i32(1, 2), x});
  auto r = real_roots(pool, pool.add({half_x, pool.integer_i32(-1)}), x);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].lo, 2);
  EXPECT_EQ((*r)[0].hi, 2);
  auto bad = real_roots(pool, *parse::parse_expr("sin(x)", pool, names), x);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(),
            "not a polynomial: function 'sin' cannot appear in a polynomial");
}

TEST(RealRoots, ExactTextsOfTheEnds) {
  const RootInterval r{mpq_class(-1, 2), mpq_class(3)};
  EXPECT_EQ(r.lo_exact(), (std::pair<std::string, std::string>{"-1", "2"}));
  EXPECT_EQ(r.hi_exact(), (std::pair<std::string, std::string>{"3", "1"}));
  EXPECT_EQ(r.lo_f64(), -0.5);
  EXPECT_EQ(r.width(), mpq_class(7, 2));
}

// Random products of distinct linear factors: one interval per root, each holding it.
TEST(RealRoots, RandomFactorProductsAreIsolated) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 40; ++round) {
    std::vector<std::pair<std::int64_t, std::int64_t>> factors;
    std::vector<mpq_class> roots;
    const int n = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < n; ++i) {
      const std::int64_t a = static_cast<std::int64_t>(rng() % 61) - 30,
                         b = 1 + static_cast<std::int64_t>(rng() % 7);
      mpq_class q(a, b);
      q.canonicalize();
      if (std::find(roots.begin(), roots.end(), q) != roots.end()) continue;
      roots.push_back(q);
      factors.emplace_back(a, b);
    }
    std::sort(roots.begin(), roots.end());
    // Repeat the first factor to check the square-free step, and add x^2 + 1 (no real roots).
    FlintPoly p =
        product_of_linear(factors).mul(from_coeffs({-factors[0].first, factors[0].second}));
    p = p.mul(from_coeffs({1, 0, 1}));
    expect_isolates(p, roots);
  }
}

// Mignotte's x^n - 2(a x - 1)^2 has two roots within about a^(-n/2) of 1/a; the search must finish
// with all of them instead of stopping at a step cap with a short list.
TEST(RealRoots, ClusteredMignotteRootsAreAllFound) {
  for (const int n : {20, 41}) {
    std::vector<std::int64_t> c(n + 1, 0);
    const std::int64_t a = 50;
    c[0] = -2;
    c[1] = 4 * a;
    c[2] = -2 * a * a;
    c[n] = 1;
    const FlintPoly p = from_coeffs(c);
    auto got = isolate_real_roots(p);
    ASSERT_TRUE(got.has_value());
    // Descartes on p(x) and p(-x) bounds the count; the sign changes at the ends confirm each.
    std::size_t expected = n % 2 == 0 ? 4 : 3;
    EXPECT_EQ(got->size(), expected) << n;
    for (const RootInterval& r : *got) {
      if (r.lo == r.hi) continue;
      EXPECT_LT(sgn(p.eval_rational(r.lo)) * sgn(p.eval_rational(r.hi)), 0);
    }
  }
}

TEST(RealRoots, LargeRootsAreReachedBySkips) {
  // (x - 10^9)(x - 10^9 - 1)(x + 3): unit-step subdivision would need about 10^9 items.
  const FlintPoly p = product_of_linear({{1000000000, 1}, {1000000001, 1}, {-3, 1}});
  expect_isolates(p, {mpq_class(-3), mpq_class(1000000000), mpq_class(1000000001)});
}

TEST(RefineRoot, HalvesToTheRequestedWidth) {
  const FlintPoly p = from_coeffs({-2, 0, 1});
  const RootInterval r{mpq_class(1), mpq_class(2)};
  const ball::ArbBall b30 = refine_root(p, r, 30);
  EXPECT_EQ(b30.rad(), std::ldexp(1.0, -31));
  EXPECT_LE(std::fabs(b30.mid() - std::sqrt(2.0)), std::ldexp(1.0, -31));
  EXPECT_EQ(b30.prec(), 53u);
  // 53 bits: the final interval is one ulp wide; the ball still holds all of it, sqrt(2) included.
  const ball::ArbBall b53 = refine_root(p, r, 53);
  EXPECT_EQ(b53.rad(), std::ldexp(1.0, -53));
  mpq_class lo(b53.mid()), hi(b53.mid());
  lo -= b53.rad();
  hi += b53.rad();
  EXPECT_LT(lo * lo, 2);
  EXPECT_GT(hi * hi, 2);
}

TEST(RefineRoot, PointIntervalsAreExactOrRoundedOutward) {
  const FlintPoly p = from_coeffs({-4, 0, 1});
  EXPECT_EQ(refine_root(p, {mpq_class(2), mpq_class(2)}, 53).rad(), 0.0);
  // 1/3 is no double: the radius covers the rounding.
  const ball::ArbBall third =
      refine_root(from_coeffs({-1, 3}), {mpq_class(1, 3), mpq_class(1, 3)}, 53);
  EXPECT_GT(third.rad(), 0.0);
  EXPECT_LE(mpq_class(third.mid()) - third.rad(), mpq_class(1, 3));
  EXPECT_GE(mpq_class(third.mid()) + third.rad(), mpq_class(1, 3));
}

// Doubles overflow for a coefficient of 10^400 and Horner in doubles would pick halves from
// infinities; exact signs keep the root inside.
TEST(RefineRoot, HugeCoefficientsKeepTheRootInside) {
  mpz_class big;
  mpz_ui_pow_ui(big.get_mpz_t(), 10, 400);
  // x^3 - 10^400 (x - 1) - 1 has a root just above 1; isolate and refine.
  std::vector<mpz_class> c = {big - 1, -big, 0, 1};
  const FlintPoly p = FlintPoly::from_integer_coeffs(c);
  auto roots = isolate_real_roots(p);
  ASSERT_TRUE(roots.has_value());
  for (const RootInterval& r : *roots) {
    const ball::ArbBall b = refine_root(p, r, 53);
    if (!std::isfinite(b.rad())) continue;  // ends beyond the doubles: the whole line
    const mpq_class lo = mpq_class(b.mid()) - b.rad(), hi = mpq_class(b.mid()) + b.rad();
    if (r.lo == r.hi) continue;
    EXPECT_LE(sgn(p.eval_rational(lo)) * sgn(p.eval_rational(hi)), 0);
  }
}

// ---- against FLINT ------------------------------------------------------------------------------

// A Sturm sequence built with FLINT's rational remainders: an independent count of the distinct
// real roots in an open interval whose ends are not roots.
class Sturm {
 public:
  explicit Sturm(const FlintPoly& p) {
    seq_.emplace_back();
    fmpq_poly_set_fmpz_poly(seq_.back().p, p.raw());
    seq_.emplace_back();
    fmpq_poly_derivative(seq_.back().p, seq_[0].p);
    while (!fmpq_poly_is_zero(seq_.back().p)) {
      Q r;
      fmpq_poly_rem(r.p, seq_[seq_.size() - 2].p, seq_.back().p);
      fmpq_poly_neg(r.p, r.p);
      seq_.push_back(std::move(r));
    }
    seq_.pop_back();
  }
  int variations_at(const mpq_class& x) const {
    fmpq_t fx, v;
    fmpq_init(fx);
    fmpq_init(v);
    fmpq_set_mpq(fx, x.get_mpq_t());
    int count = 0, last = 0;
    for (const Q& q : seq_) {
      fmpq_poly_evaluate_fmpq(v, q.p, fx);
      const int s = fmpq_sgn(v);
      if (s != 0 && last != 0 && s != last) ++count;
      if (s != 0) last = s;
    }
    fmpq_clear(fx);
    fmpq_clear(v);
    return count;
  }
  // Signs at -infinity and +infinity from the leading coefficients.
  int total() const {
    int at_minus = 0, at_plus = 0, last_m = 0, last_p = 0;
    for (const Q& q : seq_) {
      const int lead = fmpz_sgn(fmpq_poly_numref(q.p) + fmpq_poly_degree(q.p));
      const int sm = fmpq_poly_degree(q.p) % 2 == 0 ? lead : -lead;
      if (last_p != 0 && lead != last_p) ++at_plus;
      if (last_m != 0 && sm != last_m) ++at_minus;
      last_p = lead;
      last_m = sm;
    }
    return at_minus - at_plus;
  }
  int count(const mpq_class& a, const mpq_class& b) const {
    return variations_at(a) - variations_at(b);
  }

 private:
  struct Q {
    fmpq_poly_t p;
    Q() { fmpq_poly_init(p); }
    Q(Q&& o) noexcept {
      fmpq_poly_init(p);
      fmpq_poly_swap(p, o.p);
    }
    Q(const Q&) = delete;
    ~Q() { fmpq_poly_clear(p); }
  };
  std::vector<Q> seq_;
};

bool is_root(const FlintPoly& p, const mpq_class& x) {
  fmpq_t fx, v;
  fmpq_init(fx);
  fmpq_init(v);
  fmpq_set_mpq(fx, x.get_mpq_t());
  fmpz_poly_evaluate_fmpq(v, p.raw(), fx);
  const bool zero = fmpq_is_zero(v);
  fmpq_clear(fx);
  fmpq_clear(v);
  return zero;
}

// Every interval isolates one root with no root at an end, the count is Sturm's, every rational
// root FLINT's factoriser finds lies in exactly one interval, and refine_root's ball holds the
// interval's root.
void check_against_flint(const FlintPoly& p, const std::string& what) {
  SCOPED_TRACE(what);
  auto got = isolate_real_roots(p);
  ASSERT_TRUE(got.has_value());
  const Sturm sturm(p);
  ASSERT_EQ(static_cast<int>(got->size()), sturm.total());
  for (std::size_t i = 0; i < got->size(); ++i) {
    const RootInterval& r = (*got)[i];
    if (i > 0) {
      EXPECT_LE((*got)[i - 1].hi, r.lo);
    }
    if (r.lo == r.hi) {
      EXPECT_TRUE(is_root(p, r.lo));
      continue;
    }
    ASSERT_FALSE(is_root(p, r.lo)) << r.lo.get_str();
    ASSERT_FALSE(is_root(p, r.hi)) << r.hi.get_str();
    EXPECT_EQ(sturm.count(r.lo, r.hi), 1) << r.lo.get_str() << " " << r.hi.get_str();
    const ball::ArbBall b = refine_root(p, r, 80);
    mpq_class lo(b.mid()), hi(b.mid());
    lo -= b.rad();
    hi += b.rad();
    lo = std::max(lo, r.lo);
    hi = std::min(hi, r.hi);
    if (!is_root(p, lo) && !is_root(p, hi)) {
      EXPECT_EQ(sturm.count(lo, hi), 1);
    }
  }
  fmpz_poly_factor_t fac;
  fmpz_poly_factor_init(fac);
  fmpz_poly_factor(fac, p.raw());
  for (slong k = 0; k < fac->num; ++k) {
    const fmpz_poly_struct* f = fac->p + k;
    if (fmpz_poly_degree(f) != 1) continue;
    mpz_class a, b;
    fmpz_get_mpz(a.get_mpz_t(), f->coeffs);
    fmpz_get_mpz(b.get_mpz_t(), f->coeffs + 1);
    mpq_class root(-a, b);
    root.canonicalize();
    int holders = 0;
    for (const RootInterval& r : *got)
      if (r.lo == r.hi ? r.lo == root : (r.lo < root && root < r.hi)) ++holders;
    EXPECT_EQ(holders, 1) << root.get_str();
  }
  fmpz_poly_factor_clear(fac);
}

TEST(RealRootsAgainstFlint, RootsOnIntervalEndsAreMovedOff) {
  // Each of these once gave an interval with a rational root at one end and an irrational one
  // inside, or a refinement that ran to the end.
  const std::vector<std::vector<std::int64_t>> cases = {
      {3, -3, -1, 1},          // (x^2 - 3)(x - 1)
      {0, 2, -2, -1, 1},       // x (x - 1)(x^2 - 2)
      {10, -5, -2, 1},         // (x - 2)(x^2 - 5)
      {4, 0, -4, 0, 1},        // (x^2 - 2)^2
      {-2, 0, 100},            // 100 x^2 - 2
      {575, -384, 64},         // (8x - 23)(8x - 25)
      {1, 0, 0, 0, 0, 0, 0, -3, 0, 0, 1},  // x^10 - 3x^7 + 1
      {-6, 11, -6, 1},         // (x - 1)(x - 2)(x - 3)
  };
  for (const auto& c : cases) check_against_flint(from_coeffs(c), from_coeffs(c).to_string());
  for (int k = 6; k <= 12; k += 2) {  // x^k - 3x^3 + 1
    std::vector<std::int64_t> c(static_cast<std::size_t>(k) + 1, 0);
    c[0] = 1;
    c[3] = -3;
    c[static_cast<std::size_t>(k)] = 1;
    check_against_flint(from_coeffs(c), "x^k - 3x^3 + 1");
  }
  // The repeated root refines to sqrt(2), not to the interval's end.
  const ball::ArbBall b =
      refine_root(from_coeffs({4, 0, -4, 0, 1}), {mpq_class(-2), mpq_class(-1)}, 53);
  EXPECT_NEAR(b.mid(), -std::sqrt(2.0), 1e-15);
}

// Random polynomials of realistic sizes: dense ones with large coefficients, products of random
// linear and quadratic factors (rational roots next to irrational ones, shared ends), squares,
// and clusters of roots closer than 10^-6.
TEST(RealRootsAgainstFlint, RandomPolynomials) {
  std::mt19937_64 rng(2024);
  auto small = [&](int lo, int hi) {
    return static_cast<std::int64_t>(lo) +
           static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(hi - lo + 1));
  };
  for (int round = 0; round < 120; ++round) {
    FlintPoly p = from_coeffs({1});
    switch (round % 4) {
      case 0: {  // dense, degree up to 40, coefficients up to 2^40
        const int n = 1 + static_cast<int>(rng() % 40);
        std::vector<mpz_class> c(static_cast<std::size_t>(n) + 1);
        for (auto& x : c) x = mpz_class(static_cast<long>(rng() % (1ull << 40))) - (1l << 39);
        if (c.back() == 0) c.back() = 1;
        p = FlintPoly::from_integer_coeffs(c);
        break;
      }
      case 1:
      case 2: {  // products of linear and quadratic factors, some repeated
        const int n = 1 + static_cast<int>(rng() % 7);
        for (int i = 0; i < n; ++i) {
          FlintPoly f = rng() % 2 == 0 ? from_coeffs({small(-12, 12), small(1, 4)})
                                       : from_coeffs({small(-12, 12), small(-6, 6), small(1, 4)});
          p = p.mul(f);
          if (rng() % 4 == 0) p = p.mul(f);
        }
        break;
      }
      default: {  // a cluster: (x^2 - a)(N^2 x^2 - (N^2 a + 1)) with N up to 10^4
        const std::int64_t a = small(2, 30), N = small(100, 10000);
        p = from_coeffs({-a, 0, 1}).mul(from_coeffs({-(N * N * a + 1), 0, N * N}));
        p = p.mul(from_coeffs({small(-5, 5), 1}));
        break;
      }
    }
    if (p.degree() < 1) continue;
    check_against_flint(p, p.to_string());
  }
}

}  // namespace
}  // namespace corvenna::poly
