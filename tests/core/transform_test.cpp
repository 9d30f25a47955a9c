// The shape tests the transforms share, the theorems no Python function reaches, and the bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "core/jit/eval_f64.hpp"
#include "core/kernel/display.hpp"
#include "core/kernel/pool.hpp"
#include "core/parse/parse.hpp"
#include "core/transform/fourier.hpp"
#include "core/transform/laplace.hpp"
#include "core/transform/shapes.hpp"
#include "core/transform/ztransform.hpp"

namespace corvenna::transform {
namespace {

// Sets up one pool, one name table and the usual symbols for each test, so ids from separate
// parses can be compared directly.
class TransformTest : public ::testing::Test {
 protected:
  ExprId parse(const std::string& text) {
    auto e = parse::parse_expr(text, pool, names);
    EXPECT_TRUE(e.has_value()) << text;
    return *e;
  }
  // Builds an expected value in simplified form, to match functions that return simplified results
  // by id.
  ExprId simp(const std::string& text) { return simplified_value(parse(text), pool); }
  ExprId i(int v) { return pool.integer_i32(v); }

  // The pool and the name table must stay declared before the symbols: members are initialised in
  // declaration order, and each symbol's initialiser calls parse, which uses both.
  ExprPool pool;
  parse::NameMap names;
  ExprId v = parse("v");
  ExprId w = parse("w");
  ExprId t = parse("t");
  ExprId s = parse("s");
  ExprId n = parse("n");
  ExprId z = parse("z");
};

TEST_F(TransformTest, AffineSplitIsUnsimplified) {
  auto one = affine_split(v, v, pool);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->coefficient, i(1));
  EXPECT_EQ(one->offset, i(0));
  auto five = affine_split(i(5), v, pool);
  ASSERT_TRUE(five);
  EXPECT_EQ(five->coefficient, i(0));
  EXPECT_EQ(five->offset, i(5));
  // The coefficients of 3*v + v + 2 are collected as the node 3 + 1, not folded to 4.
  const ExprId e = pool.add({pool.mul({i(3), v}), v, i(2)});
  auto split = affine_split(e, v, pool);
  ASSERT_TRUE(split);
  EXPECT_EQ(split->coefficient, pool.add({i(3), i(1)}));
  EXPECT_EQ(split->offset, i(2));
  auto scaled = affine_split(pool.mul({v, pool.add({i(1), w})}), v, pool);
  ASSERT_TRUE(scaled);
  EXPECT_EQ(scaled->coefficient, pool.add({i(1), w}));
  // The last entry, 2*(v + 1), is affine in value but is still refused, because a product is not
  // expanded over a sum that holds v.
  for (ExprId bad : {pool.pow(v, i(2)), pool.func("sin", {v}), pool.mul({v, v}),
                     pool.mul({i(2), pool.add({v, i(1)})})})
    EXPECT_FALSE(affine_split(bad, v, pool)) << kernel::to_plain(bad, pool);
}

TEST_F(TransformTest, ProductsDegreesAndCofactors) {
  const ExprId a = parse("a"), b = parse("b");
  const ExprId ab[] = {a, b};
  EXPECT_EQ(product_except(ab, 1, pool), a);
  // Leaving out the only factor gives the empty product, which is 1.
  const ExprId just_a[] = {a};
  EXPECT_EQ(product_except(just_a, 0, pool), i(1));
  EXPECT_EQ(factorial_node(0, pool), i(1));
  EXPECT_EQ(factorial_node(1, pool), i(1));
  EXPECT_EQ(factorial_node(5, pool), i(120));
  // Factors free of v, here 3 and w, do not affect the degree; sums and negative powers have none.
  EXPECT_EQ(monomial_degree(pool.mul({i(3), pool.pow(v, i(2)), w}), v, pool), 2u);
  EXPECT_FALSE(monomial_degree(pool.add({v, i(1)}), v, pool));
  EXPECT_FALSE(monomial_degree(pool.pow(v, i(-1)), v, pool));
  const ExprId x = parse("x");
  const ExprId x2 = pool.pow(x, i(2));
  EXPECT_EQ(factor_cofactor(pool.mul({i(-3), x2}), x2, x, pool), i(-3));
  // Taking one x out of y*x*x leaves y*x, which still depends on x, so there is no cofactor.
  EXPECT_FALSE(factor_cofactor(pool.mul({parse("y"), x, x}), x, x, pool));
  // 18446744073709551615 is 2^64 - 1, the largest value the result type holds; one more must be
  // refused, not wrapped.
  EXPECT_EQ(small_natural(pool.integer(mpz_class("18446744073709551615")), pool),
            std::uint64_t{18446744073709551615u});
  EXPECT_FALSE(small_natural(pool.integer(mpz_class("18446744073709551616")), pool));
  EXPECT_FALSE(small_natural(i(-1), pool));
}

TEST_F(TransformTest, DerivativeAndShiftTheorems) {
  // F stands for a transform that is already known; the theorems only build expressions around it.
  const ExprId big_f = parse("F");
  const ExprId f0 = parse("f0"), f1 = parse("f1");
  // L{f''} = s²F − s·f(0) − f'(0).
  const ExprId ics[] = {f0, f1};
  EXPECT_EQ(laplace_of_derivative(big_f, s, 2, ics, pool), simp("s^2*F - s*f0 - f1"));
  // Initial values that are not supplied count as zero, so with an empty list only s^2*F remains.
  EXPECT_EQ(kernel::to_plain(laplace_of_derivative(big_f, s, 2, {}, pool), pool),
            kernel::to_plain(simp("s^2*F"), pool));
  // A delay of 0 must return the very same node, not a product with z^0.
  EXPECT_EQ(z_shift_delay(big_f, z, 0, pool), big_f);
  EXPECT_EQ(z_shift_delay(big_f, z, 2, pool), simp("z^(-2)*F"));
  const ExprId one_ic[] = {f0};
  // Advancing by 2 with one initial value gives the f0 term only; the z*f1 term drops out because
  // the missing value counts as zero.
  EXPECT_EQ(z_shift_advance(big_f, z, 2, one_ic, pool), simp("z^2*F - z^2*f0"));
  const ExprId xi = parse("xi");
  // One derivative brings one factor 2*pi*I*xi, which matches a transform with kernel
  // e^(-2*pi*i*xi*t).
  const ExprId twice = fourier_of_derivative(big_f, xi, 1, pool);
  EXPECT_EQ(kernel::to_plain(twice, pool),
            kernel::to_plain(fourier_tidy(simp("2*pi*I*xi*F"), pool), pool));
}

TEST_F(TransformTest, TidyUsesSymmetry) {
  const ExprId u = parse("u");
  const ExprId minus_u = pool.mul({i(-1), u});
  // abs, diracdelta and even powers are even functions, so a factor -1 inside them can go. The
  // cube below is odd and must keep its sign.
  EXPECT_EQ(fourier_tidy(pool.func("abs", {minus_u}), pool), pool.func("abs", {u}));
  EXPECT_EQ(fourier_tidy(pool.func("diracdelta", {minus_u}), pool), pool.func("diracdelta", {u}));
  EXPECT_EQ(fourier_tidy(pool.pow(minus_u, i(2)), pool), pool.pow(u, i(2)));
  EXPECT_EQ(fourier_tidy(pool.pow(minus_u, i(3)), pool), pool.pow(minus_u, i(3)));
  // exp(0) becomes 1 and vanishes from the product, leaving u itself without a wrapper.
  EXPECT_EQ(fourier_tidy(pool.mul({u, pool.func("exp", {i(0)})}), pool), u);
  EXPECT_EQ(strip_minus(pool.mul({i(-1), u, v}), pool), pool.mul({u, v}));
  // No value tells the caller that there was no minus sign to remove, as opposed to an unchanged
  // expression.
  EXPECT_FALSE(strip_minus(u, pool));
}

// ∫ f over [a, b] by 16-point Gauss–Legendre rules on `panels` equal panels, in long double.
long double integral(const std::function<long double(long double)>& f, long double a,
                     long double b, int panels) {
  // Sixteen nodes integrate polynomials up to degree 31 exactly on each panel.
  constexpr int kN = 16;
  // The rule is computed on the first call and kept, since the table test calls this function for
  // many rows and values of s.
  static const auto rule = [] {
    std::array<std::pair<long double, long double>, kN> nw{};  // (node, weight) on [−1, 1]
    const long double pi = 3.14159265358979323846264338327950288L;
    for (int i = 0; i < kN; ++i) {
      // A standard cosine estimate lies close enough to the i-th root of P_16 for Newton's method
      // to converge to that root; for i = 0 it gives about 0.9898 against the root 0.9894.
      long double z = std::cos(pi * (i + 0.75L) / (kN + 0.5L)), dp = 1;
      for (int it = 0; it < 100; ++it) {
        long double p1 = 1, p0 = 0;  // P_j(z), P_{j−1}(z)
        for (int j = 1; j <= kN; ++j) {
          // Three-term Legendre recurrence. After the loop p1 holds P_16(z) and p0 holds P_15(z),
          // the pair the derivative formula needs.
          const long double p = ((2 * j - 1) * z * p1 - (j - 1) * p0) / j;
          p0 = p1;
          p1 = p;
        }
        // Dividing by z*z - 1 works because the roots lie strictly between -1 and 1.
        dp = kN * (z * p1 - p0) / (z * z - 1);
        const long double step = p1 / dp;
        z -= step;
        // Where long double is too coarse to reach this step size, the limit of 100 passes ends
        // the loop instead.
        if (std::fabs(step) < 1e-20L) break;
      }
      nw[static_cast<std::size_t>(i)] = {z, 2 / ((1 - z * z) * dp * dp)};
    }
    return nw;
  }();
  long double sum = 0;
  const long double h = (b - a) / panels;
  for (int i = 0; i < panels; ++i) {
    const long double mid = a + (i + 0.5L) * h;
    // Each node moves from [-1, 1] to the panel as mid + x*h/2, and its weight shrinks by the same
    // factor h/2.
    for (const auto& [x, w] : rule) sum += w * h / 2 * f(mid + x * h / 2);
  }
  return sum;
}

// Every row of the table, the powers of t and the constants, and the three product theorems,
// against ∫₀^∞ f(t)·e^(−st) dt by quadrature at several s past the growth rate of f. The
// integral is cut where e^(−(s − growth)·t) has fallen below e^(−60); a step starts the integral
// at its jump, and an impulse is the limit of a normal density of width 10⁻⁴ (whose transform
// differs from the impulse's by a factor e^(s²·10⁻⁸/2)).
TEST_F(TransformTest, LaplaceTableAgreesWithTheIntegral) {
  using Fn = std::function<long double(long double)>;
  // The step and the impulse are not in the parser's vocabulary: `f` is then their argument.
  enum Wrap { kNone, kStep, kImpulse, kStepTimesT };
  // For wrapped rows the text is only the argument of the step or impulse, while value, from and
  // at describe the finished function. The defaults fit a plain function starting at 0, so such
  // rows give three fields.
  struct Row {
    const char* f;
    Fn value;               // f(t); for an impulse the weight 1 at `at`
    long double growth;     // f(t) = O(e^(growth·t))
    long double from = 0;   // f vanishes before
    bool impulse = false;   // f is δ(t − at)
    long double at = 0;
    Wrap wrap = kNone;
  };
  // Steps and impulses before 0 test the lower limit of the integral. The step at -1 is already 1
  // on the whole range, so its row starts at 0, and the impulse at -1 must transform to 0.
  const Row rows[] = {
      {"5", [](long double) { return 5.0L; }, 0},
      {"-2/3", [](long double) { return -2.0L / 3; }, 0},
      {"t", [](long double u) { return u; }, 0},
      {"t^2", [](long double u) { return u * u; }, 0},
      {"t^5", [](long double u) { return std::pow(u, 5.0L); }, 0},
      {"exp(-2*t)", [](long double u) { return std::exp(-2 * u); }, -2},
      {"exp(t/3)", [](long double u) { return std::exp(u / 3); }, 1.0L / 3},
      {"exp(t)", [](long double u) { return std::exp(u); }, 1},
      {"sin(3*t)", [](long double u) { return std::sin(3 * u); }, 0},
      {"sin(-3*t)", [](long double u) { return std::sin(-3 * u); }, 0},
      {"sin(t/2)", [](long double u) { return std::sin(u / 2); }, 0},
      {"cos(3*t)", [](long double u) { return std::cos(3 * u); }, 0},
      {"cos(t/2)", [](long double u) { return std::cos(u / 2); }, 0},
      {"sinh(2*t)", [](long double u) { return std::sinh(2 * u); }, 2},
      {"sinh(-t)", [](long double u) { return std::sinh(-u); }, 1},
      {"cosh(2*t)", [](long double u) { return std::cosh(2 * u); }, 2},
      {"cosh(t/3)", [](long double u) { return std::cosh(u / 3); }, 1.0L / 3},
      {"t - 2", [](long double) { return 1.0L; }, 0, 2, false, 0, kStep},
      {"t - 1/2", [](long double) { return 1.0L; }, 0, 0.5L, false, 0, kStep},
      {"t + 1", [](long double) { return 1.0L; }, 0, 0, false, 0, kStep},
      {"t", [](long double) { return 1.0L; }, 0, 0, false, 0, kStep},
      {"t - 1", nullptr, 0, 0, true, 1, kImpulse},
      {"t - 5/2", nullptr, 0, 0, true, 2.5L, kImpulse},
      {"t + 1", nullptr, 0, 0, true, -1, kImpulse},
      // The theorems: frequency shift, time shift, multiplication by tⁿ.
      {"exp(-t)*cos(3*t)", [](long double u) { return std::exp(-u) * std::cos(3 * u); }, -1},
      {"t - 1", [](long double u) { return u; }, 0, 1, false, 0, kStepTimesT},
      {"t^2*sin(2*t)", [](long double u) { return u * u * std::sin(2 * u); }, 0},
  };
  constexpr long double kWidth = 1e-4L;
  // This factor gives the normal density area 1, the weight of the impulse it replaces.
  const long double kNorm = 1 / (kWidth * std::sqrt(2 * 3.14159265358979323846264338327950288L));
  for (const Row& row : rows) {
    ExprId f = parse(row.f);
    if (row.wrap != kNone)
      f = pool.func(row.wrap == kImpulse ? "diracdelta" : "heaviside", {f});
    // These rows were already wrapped in heaviside above, since only kImpulse picks diracdelta;
    // the factor t is then put on top.
    if (row.wrap == kStepTimesT) f = pool.mul({f, t});
    SCOPED_TRACE(kernel::to_plain(f, pool));
    auto big_f = laplace_transform(f, t, s, pool);
    ASSERT_TRUE(big_f) << big_f.error().message();
    for (const long double past : {0.5L, 1.7L, 4.0L}) {
      // A decaying f has negative growth, which is raised to 0 so that s stays positive: exp(-2*t)
      // is tested from s = 0.5, exp(t) from s = 1.5.
      const long double sv = std::max(row.growth, 0.0L) + past;
      long double want;
      if (row.impulse) {
        const Fn density = [&](long double u) {
          const long double z = (u - row.at) / kWidth;
          return kNorm * std::exp(-z * z / 2 - sv * u);
        };
        // Clamping at 0 leaves the impulse at -1 with lo = hi = 0 and an expected value of 0.
        // Otherwise the range spans 24 widths, so each of the 96 panels covers a quarter of a
        // width.
        const long double lo = std::max(0.0L, row.at - 12 * kWidth);
        const long double hi = std::max(0.0L, row.at + 12 * kWidth);
        want = hi > lo ? integral(density, lo, hi, 96) : 0;
      } else {
        // For f = t at s = 0.5 the cut lies at 60/0.5 = 120. Using the difference from growth
        // gives exp(t) at s = 1.5 the same range.
        const long double end = row.from + 60 / (sv - row.growth);
        want = integral([&](long double u) { return row.value(u) * std::exp(-sv * u); }, row.from,
                        end, 2048);
      }
      auto got = jit::eval_f64(*big_f, {{s, static_cast<double>(sv)}}, pool);
      ASSERT_TRUE(got) << kernel::to_plain(*big_f, pool);
      // The tolerance is absolute for small values and relative for large ones. Impulses get a
      // wider one because the density has finite width: at s = 4 its transform is off by a factor
      // of about 1 + 8e-8.
      const double tol = (row.impulse ? 1e-6 : 1e-10) * (1 + std::fabs(static_cast<double>(want)));
      EXPECT_NEAR(*got, static_cast<double>(want), tol)
          << kernel::to_plain(*big_f, pool) << " at s = " << static_cast<double>(sv);
    }
  }
}

TEST_F(TransformTest, LargePowersAreRefusedWithTheBound) {
  // The exponent is the largest unsigned 64-bit value, so the refusal must come from comparing it
  // with the bound, before any work that grows with n.
  const ExprId huge = pool.pow(t, pool.integer(mpz_class("18446744073709551615")));
  auto r = laplace_transform(huge, t, s, pool);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "laplace_transform: no rule for t^n with n = 18446744073709551615 above the bound "
            "2048 of the transforms [E-TRANSFORM-001]");
  // The same limit must hold when the power is one factor of a product, where another rule handles
  // it; only the part of the message naming the bound is checked.
  auto in_product = laplace_transform(pool.mul({huge, pool.func("sin", {t})}), t, s, pool);
  ASSERT_FALSE(in_product);
  EXPECT_NE(in_product.error().message().find("above the bound 2048"), std::string::npos);
  // The constant factor 5 must not hide the power from the check, and the message reports the
  // exponent k alone.
  auto zk = z_transform(pool.mul({i(5), pool.pow(n, i(1'000'000))}), n, z, pool);
  ASSERT_FALSE(zk);
  EXPECT_EQ(zk.error().message(),
            "z_transform: no rule for n^k with k = 1000000 above the bound 2048 of the transforms "
            "[E-TRANSFORM-101]");
  // The bound is inclusive: 2048 itself still has a transform.
  EXPECT_TRUE(laplace_transform(pool.pow(t, i(2048)), t, s, pool));
}

}  // namespace
}  // namespace corvenna::transform
