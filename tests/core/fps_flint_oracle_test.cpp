// Formal power series over Q against FLINT's own truncated series routines, coefficient by
// coefficient: inverse and quotient (fmpq_poly_inv_series, fmpq_poly_div_series), exp and log
// (fmpq_poly_exp_series, fmpq_poly_log_series), composition (fmpq_poly_compose_series),
// reversion (fmpq_poly_revert_series), the built-in series and powers, on random rational
// polynomials and on series that are not polynomials, and through the expression front end.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

// GMP before FLINT: FLINT 3 declares its GMP conversions only then.
#include <gmpxx.h>

#include <flint/fmpq.h>
#include <flint/fmpq_poly.h>

#include "core/calculus/fps.hpp"
#include "core/parse/parse.hpp"

namespace corvenna::calculus {
namespace {

using Coeffs = std::vector<mpq_class>;

struct QPoly {
  fmpq_poly_t p;
  QPoly() { fmpq_poly_init(p); }
  explicit QPoly(const Coeffs& c) {
    fmpq_poly_init(p);
    fmpq_t t;
    fmpq_init(t);
    for (std::size_t i = 0; i < c.size(); ++i) {
      fmpq_set_mpq(t, c[i].get_mpq_t());
      fmpq_poly_set_coeff_fmpq(p, static_cast<slong>(i), t);
    }
    fmpq_clear(t);
  }
  ~QPoly() { fmpq_poly_clear(p); }
  QPoly(const QPoly&) = delete;
  QPoly& operator=(const QPoly&) = delete;

  // Coefficients 0 .. n-1 (zeros past the length).
  [[nodiscard]] Coeffs coeffs(std::size_t n) const {
    Coeffs out(n);
    fmpq_t t;
    fmpq_init(t);
    for (std::size_t i = 0; i < n; ++i) {
      fmpq_poly_get_coeff_fmpq(t, p, static_cast<slong>(i));
      fmpq_get_mpq(out[i].get_mpq_t(), t);
    }
    fmpq_clear(t);
    return out;
  }
};

// The first index where the series differ, with both values; empty when they agree.
std::string first_difference(const Coeffs& ours, const Coeffs& flint) {
  for (std::size_t i = 0; i < flint.size(); ++i)
    if (i >= ours.size() || ours[i] != flint[i])
      return "coefficient " + std::to_string(i) + ": ours " +
             (i < ours.size() ? ours[i].get_str() : std::string("missing")) + ", FLINT " +
             flint[i].get_str();
  return {};
}

std::string show(const Coeffs& c) {
  std::string s = "[";
  for (std::size_t i = 0; i < c.size(); ++i) s += (i ? ", " : "") + c[i].get_str();
  return s + "]";
}

class FpsOracle : public ::testing::Test {
 protected:
  std::mt19937_64 rng{8675309};

  std::uint64_t below(std::uint64_t n) { return rng() % n; }
  // A small rational: numerator below 2^12 in size, denominator up to 2^6, sometimes 0.
  mpq_class small_q(bool nonzero) {
    for (;;) {
      // Drawn in separate statements: the order of evaluation of arguments is unspecified.
      const mpz_class num(static_cast<long>(below(1u << 12)) - (1 << 11));
      const mpz_class den(static_cast<unsigned long>(1 + below(1u << 6)));
      mpq_class v(num, den);
      v.canonicalize();
      if (!nonzero || v != 0) return v;
    }
  }
  // A polynomial of length `len` (its top coefficient non-zero).
  Coeffs poly(std::size_t len) {
    Coeffs c(len);
    for (std::size_t i = 0; i < len; ++i) c[i] = below(4) == 0 ? mpq_class(0) : small_q(false);
    c[len - 1] = small_q(true);
    return c;
  }
  std::size_t length() { return 20 + 20 * below(3); }  // 20, 40 or 60
};

TEST_F(FpsOracle, InverseAndQuotient) {
  for (int trial = 0; trial < 12; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const std::size_t n = length();
    Coeffs p = poly(1 + below(10)), q = poly(2 + below(10));
    q[0] = small_q(true);
    const QPoly fp(p), fq(q);
    QPoly inv, quo;
    fmpq_poly_inv_series(inv.p, fq.p, static_cast<slong>(n));
    fmpq_poly_div_series(quo.p, fp.p, fq.p, static_cast<slong>(n));

    const auto ours_inv = Fps::from_poly(q).inverse();
    ASSERT_TRUE(ours_inv.has_value());
    EXPECT_EQ(first_difference(ours_inv->coeffs(n), inv.coeffs(n)), "") << "1/" << show(q);
    const auto ours_quo = Fps::from_rational(p, q);
    ASSERT_TRUE(ours_quo.has_value());
    EXPECT_EQ(first_difference(ours_quo->coeffs(n), quo.coeffs(n)), "")
        << show(p) << " / " << show(q);
  }
}

TEST_F(FpsOracle, ExpAndLog) {
  for (int trial = 0; trial < 12; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const std::size_t n = length();
    Coeffs f = poly(2 + below(10));
    f[0] = 0;
    Coeffs g = poly(2 + below(10));
    g[0] = 1;
    const QPoly ff(f), fg(g);
    QPoly e, l;
    fmpq_poly_exp_series(e.p, ff.p, static_cast<slong>(n));
    fmpq_poly_log_series(l.p, fg.p, static_cast<slong>(n));
    const auto ours_e = Fps::from_poly(f).exp();
    ASSERT_TRUE(ours_e.has_value());
    EXPECT_EQ(first_difference(ours_e->coeffs(n), e.coeffs(n)), "") << "exp " << show(f);
    const auto ours_l = Fps::from_poly(g).log();
    ASSERT_TRUE(ours_l.has_value());
    EXPECT_EQ(first_difference(ours_l->coeffs(n), l.coeffs(n)), "") << "log " << show(g);

    // log of a series that is not a polynomial: 1/q with q(0) = 1.
    QPoly inv, l2;
    fmpq_poly_inv_series(inv.p, fg.p, static_cast<slong>(n));
    fmpq_poly_log_series(l2.p, inv.p, static_cast<slong>(n));
    const auto r = Fps::from_rational({mpq_class(1)}, g);
    ASSERT_TRUE(r.has_value());
    const auto ours_l2 = r->log();
    ASSERT_TRUE(ours_l2.has_value());
    EXPECT_EQ(first_difference(ours_l2->coeffs(n), l2.coeffs(n)), "") << "log 1/" << show(g);
  }
}

// f(g) with g(0) = 0, for f a polynomial and for f = exp(h) (a series, truncated at the order on
// FLINT's side, which changes nothing below it).
TEST_F(FpsOracle, Composition) {
  for (int trial = 0; trial < 10; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const std::size_t n = trial < 6 ? 20 : 30 + 10 * below(2);
    const Coeffs f = poly(2 + below(12));
    Coeffs g = poly(2 + below(8));
    g[0] = 0;
    const QPoly ff(f), fg(g);
    QPoly c;
    fmpq_poly_compose_series(c.p, ff.p, fg.p, static_cast<slong>(n));
    const auto ours = Fps::from_poly(f).compose(Fps::from_poly(g));
    ASSERT_TRUE(ours.has_value());
    EXPECT_EQ(first_difference(ours->coeffs(n), c.coeffs(n)), "") << show(f) << " o " << show(g);

    Coeffs h = poly(2 + below(4));
    h[0] = 0;
    const QPoly fh(h);
    QPoly eh, c2;
    fmpq_poly_exp_series(eh.p, fh.p, static_cast<slong>(n));
    fmpq_poly_compose_series(c2.p, eh.p, fg.p, static_cast<slong>(n));
    const auto ours_eh = Fps::from_poly(h).exp();
    ASSERT_TRUE(ours_eh.has_value());
    const auto ours2 = ours_eh->compose(Fps::from_poly(g));
    ASSERT_TRUE(ours2.has_value());
    EXPECT_EQ(first_difference(ours2->coeffs(n), c2.coeffs(n)), "")
        << "exp " << show(h) << " o " << show(g);
  }
}

// The compositional inverse of f with f(0) = 0, f'(0) ≠ 0, for polynomials and for the series of
// a rational function.
TEST_F(FpsOracle, Reversion) {
  for (int trial = 0; trial < 10; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const std::size_t n = trial < 6 ? 20 : 30 + 10 * below(2);
    Coeffs f = poly(2 + below(10));
    f[0] = 0;
    f[1] = small_q(true);
    const QPoly ff(f);
    QPoly r;
    fmpq_poly_revert_series(r.p, ff.p, static_cast<slong>(n));
    const auto ours = Fps::from_poly(f).revert();
    ASSERT_TRUE(ours.has_value());
    EXPECT_EQ(first_difference(ours->coeffs(n), r.coeffs(n)), "") << "revert " << show(f);

    Coeffs q = poly(2 + below(4));
    q[0] = small_q(true);
    const QPoly fq(q);
    QPoly s, r2;
    fmpq_poly_div_series(s.p, ff.p, fq.p, static_cast<slong>(n));
    fmpq_poly_revert_series(r2.p, s.p, static_cast<slong>(n));
    const auto rat = Fps::from_rational(f, q);
    ASSERT_TRUE(rat.has_value());
    const auto ours2 = rat->revert();
    ASSERT_TRUE(ours2.has_value());
    EXPECT_EQ(first_difference(ours2->coeffs(n), r2.coeffs(n)), "")
        << "revert " << show(f) << " / " << show(q);
  }
}

// The built-in series against FLINT's series of x (or of 1 + x), and powers (1 + g)^α and k-th
// roots against exp(α·log(1 + g)), FLINT's square root for k = 2.
TEST_F(FpsOracle, ElementarySeriesAndPowers) {
  const slong n = 40;
  const QPoly x(Coeffs{0, 1}), one_plus_x(Coeffs{1, 1});
  struct Builtin {
    const char* name;
    Fps ours;
    void (*flint)(fmpq_poly_t, const fmpq_poly_t, slong);
    bool shifted;  // FLINT's routine applied to 1 + x rather than x
  };
  const Builtin builtins[] = {
      {"exp", Fps::exp_series(), fmpq_poly_exp_series, false},
      {"sin", Fps::sin_series(), fmpq_poly_sin_series, false},
      {"cos", Fps::cos_series(), fmpq_poly_cos_series, false},
      {"atan", Fps::atan_series(), fmpq_poly_atan_series, false},
      {"log1p", Fps::log1p_series(), fmpq_poly_log_series, true},
  };
  for (const Builtin& b : builtins) {
    QPoly want;
    b.flint(want.p, b.shifted ? one_plus_x.p : x.p, n);
    EXPECT_EQ(first_difference(b.ours.coeffs(n), want.coeffs(n)), "") << b.name;
  }
  // (1 + g)^α = exp(α·log(1 + g)).
  auto power = [&](QPoly& out, const Coeffs& g, const mpq_class& alpha) {
    Coeffs shifted = g;
    shifted[0] += 1;
    const QPoly fg(shifted);
    QPoly l;
    fmpq_poly_log_series(l.p, fg.p, n);
    fmpq_t a;
    fmpq_init(a);
    fmpq_set_mpq(a, alpha.get_mpq_t());
    fmpq_poly_scalar_mul_fmpq(l.p, l.p, a);
    fmpq_clear(a);
    fmpq_poly_exp_series(out.p, l.p, n);
  };
  for (int trial = 0; trial < 8; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const mpq_class alpha = small_q(true);
    QPoly want;
    power(want, {0, 1}, alpha);
    EXPECT_EQ(first_difference(Fps::binomial_series(alpha).coeffs(n), want.coeffs(n)), "")
        << "(1 + x)^" << alpha.get_str();
    Coeffs g = poly(2 + below(6));
    g[0] = 0;
    power(want, g, alpha);
    const auto ours = Fps::from_poly(g).pow_one_plus(alpha);
    ASSERT_TRUE(ours.has_value());
    EXPECT_EQ(first_difference(ours->coeffs(n), want.coeffs(n)), "")
        << "(1 + " << show(g) << ")^" << alpha.get_str();
    Coeffs h = g;
    h[0] = 1;
    const std::uint32_t k = 2 + static_cast<std::uint32_t>(below(4));
    QPoly root;
    if (k == 2) {
      const QPoly fh(h);
      fmpq_poly_sqrt_series(root.p, fh.p, n);
    } else {
      power(root, g, mpq_class(1, k));
    }
    const auto ours_root = Fps::from_poly(h).nth_root(k);
    ASSERT_TRUE(ours_root.has_value());
    EXPECT_EQ(first_difference(ours_root->coeffs(n), root.coeffs(n)), "")
        << "root " << k << " of " << show(h);
  }
}

// Taylor coefficients of expressions (rational functions, exp and log of polynomials and their
// quotients) through the expression front end. Short: for quotients and products that front end
// expands by repeated differentiation, whose cost grows steeply with the order.
TEST(FpsExprOracle, TaylorCoefficientsOfExpressions) {
  kernel::ExprPool pool;
  parse::NameMap names;
  const ExprId x = *parse::parse_expr("x", pool, names);
  const slong n = 12;
  struct Case {
    const char* text;
    // FLINT's series of the same function, built from the polynomials a = 1 + x/2 - 3x^2/7 and
    // b = x - 2x^3/5.
    int kind;
  };
  QPoly a(Coeffs{1, mpq_class(1, 2), mpq_class(-3, 7)}), b(Coeffs{0, 1, 0, mpq_class(-2, 5)});
  const Case cases[] = {
      {"(x - 2*x^3/5)/(1 + x/2 - 3*x^2/7)", 0},
      {"exp(x - 2*x^3/5)", 1},
      {"log(1 + x/2 - 3*x^2/7)", 2},
      {"exp(x - 2*x^3/5)/(1 + x/2 - 3*x^2/7)", 3},
      {"log(1 + x/2 - 3*x^2/7)*exp(x - 2*x^3/5)", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    QPoly want, t, u;
    switch (c.kind) {
      case 0: fmpq_poly_div_series(want.p, b.p, a.p, n); break;
      case 1: fmpq_poly_exp_series(want.p, b.p, n); break;
      case 2: fmpq_poly_log_series(want.p, a.p, n); break;
      case 3:
        fmpq_poly_exp_series(t.p, b.p, n);
        fmpq_poly_div_series(want.p, t.p, a.p, n);
        break;
      default:
        fmpq_poly_log_series(t.p, a.p, n);
        fmpq_poly_exp_series(u.p, b.p, n);
        fmpq_poly_mullow(want.p, t.p, u.p, n);
        break;
    }
    const auto e = parse::parse_expr(c.text, pool, names);
    ASSERT_TRUE(e.has_value());
    const auto got = fps_expr_coefficients(*e, x, static_cast<std::uint64_t>(n), pool);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(first_difference(*got, want.coeffs(static_cast<std::size_t>(n))), "");
  }
}

}  // namespace
}  // namespace corvenna::calculus
