// corvenna/ode: quadrature for the ODE methods and the helpers of its numeric fallback.
#include "core/ode/quadrature.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <span>

#include "core/ball_eval/ball_eval.hpp"
#include "core/base/mpfr.hpp"
#include "core/calculus/diff.hpp"
#include "core/field/float_linear.hpp"
#include "core/integrate/integrate.hpp"
#include "core/kernel/eval_const.hpp"
#include "core/kernel/walk.hpp"

namespace corvenna::ode {

using kernel::ExprNode;
using kernel::IdVec;

namespace {

// Rounds halves away from zero and saturates at the signed 64-bit limits; NaN gives 0.
std::int64_t saturating_i64(double r) {
  if (std::isnan(r)) return 0;
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// Post-order visitor behind polynomial_degree_in: enter() settles x itself and the non-arithmetic
// kinds, finish() combines the children's results. deg has a meaning only while poly is true.
struct DegreeOf {
  struct Result {
    bool has_x;
    bool poly;
    std::uint64_t deg;
  };
  using Error = std::monostate;
  ExprId x;
  const ExprPool& pool;

  std::optional<Result> enter(ExprId id, const ExprNode& n) const {
    if (id == x) return Result{true, true, 1};
    if (!kernel::is_arith_kind(n.kind())) return Result{false, true, 0};
    return std::nullopt;
  }
  Result finish(ExprId, const ExprNode& n, std::span<const Result> kids) const {
    bool has_x = false, poly = true;
    for (const Result& k : kids) has_x |= k.has_x, poly &= k.poly;
    // A subtree without x is a constant of degree 0 whatever its operators are, so this test must
    // come before the switch, which would reject some of them.
    if (!has_x) return {false, true, 0};
    using kernel::NodeKind;
    switch (n.kind()) {
      case NodeKind::Add: {
        // The largest degree among the terms, which is an upper bound when leading terms would
        // cancel.
        std::uint64_t d = 0;
        for (const Result& k : kids) d = std::max(d, k.deg);
        return {true, poly, d};
      }
      case NodeKind::Mul: {
        // Degrees add up in a product; a sum that overflows 64 bits is reported as no polynomial
        // instead of wrapping to a small degree.
        std::uint64_t d = 0;
        for (const Result& k : kids)
          if (__builtin_add_overflow(d, k.deg, &d)) return {true, false, 0};
        return {true, poly, d};
      }
      case NodeKind::Pow: {
        const auto* p = n.as<kernel::Pow>();
        // Just x itself to a non-negative integer power is accepted. (x + 1)^2 is refused here, so
        // a caller that wants its degree has to expand it first.
        if (p->base != x) return {true, false, 0};
        const std::optional<std::int64_t> e = pool.as_i64(p->exp);
        if (!e || *e < 0) return {true, false, 0};
        return {true, true, static_cast<std::uint64_t>(*e)};
      }
      default: return {true, false, 0};  // every other kind of x is no polynomial
    }
  }
};

ExprId scale_by_f64(double k, ExprId e, ExprPool& pool) {
  return mul_simplified({number_from_f64(k, pool), e}, pool);
}

}  // namespace

// Tries denominators in rising order, so the first hit has the smallest one: 0.75 gives 1.5 at q =
// 2, 2.25 at q = 3 and 3 at q = 4, hence 3/4. When none fits, the value stays a Float node, which
// callers can test for.
ExprId exact_from_f64(double k, std::int64_t max_den, ExprPool& pool) {
  const double r = std::round(k);
  if (r == k || std::isnan(k)) return pool.integer_i64(saturating_i64(r));
  if (std::isfinite(k)) {
    for (std::int64_t q = 2; q <= max_den; ++q) {
      const double qk = static_cast<double>(q) * k;
      // The tolerance applies to q·k, so the fraction lies within 1e-9/q of k. The bound 9.0e18
      // keeps the numerator inside the signed 64-bit range, where it is not saturated.
      if (std::fabs(qk - std::round(qk)) < 1e-9 && std::fabs(qk) < 9.0e18)
        return pool.rational_i64(saturating_i64(std::round(qk)), q);
    }
  }
  return pool.float_(k, 53);
}

// The derivative supplies the candidate k, and the zero test of e − k·x then rejects a constant
// term. An irrational rate such as √2 is absent here, although linear_coefficient_f64 can still
// read it as a double.
std::optional<mpq_class> exact_linear_rate(ExprId e, ExprId x, ExprPool& pool) {
  auto c = calculus::diff(pool, e, x);
  if (!c || depends_on(c->value, x, pool)) return std::nullopt;
  const ExprId k = simplify_expanded_value(c->value, pool);
  std::optional<mpq_class> q = pool.as_rational(k);
  if (!q || !is_zero_simplified(sub_simplified(e, mul_simplified({k, x}, pool), pool), pool))
    return std::nullopt;
  return q;
}

// The same test as exact_linear_rate, but the coefficient need not be rational, just readable as a
// double. It is handed to read_exp_trig_poly as its rate reader.
std::optional<double> linear_coefficient_f64(ExprId e, ExprId x, ExprPool& pool) {
  auto c = calculus::diff(pool, e, x);
  if (!c) return std::nullopt;
  if (depends_on(c->value, x, pool)) return std::nullopt;
  if (!is_zero_simplified(sub_simplified(e, mul_simplified({c->value, x}, pool), pool), pool))
    return std::nullopt;
  return kernel::const_to_f64(simplify_expanded_value(c->value, pool), pool);
}

// Returns whether e is a polynomial in x, and its degree. A failed walk counts as no polynomial,
// and the degree is 0 whenever the first value is false.
std::pair<bool, std::uint64_t> polynomial_degree_in(ExprId e, ExprId x, const ExprPool& pool) {
  DegreeOf v{x, pool};
  auto r = kernel::walk_post_order(pool, e, v);
  if (!r) return {false, 0};
  if (!r->has_x) return {true, 0};
  return {r->poly, r->poly ? r->deg : 0};
}

// Lists x^k·mod·e with the power in the outer loop. With first = 1, degree = 1 and mods {cos, sin}
// the order is x·cos, x·sin, x^2·cos, x^2·sin. The fitted coefficients are matched to the terms by
// this position.
IdVec ansatz_terms(ExprId x, std::uint64_t first, std::uint64_t degree, const IdVec& mods,
                   std::optional<ExprId> e, ExprPool& pool) {
  IdVec out;
  for (std::uint64_t i = 0; i <= degree; ++i) {
    const std::uint64_t k = first + i;
    const ExprId xk = k == 0 ? pool.integer_i32(1)
                             : pool.pow(x, pool.integer_i64(static_cast<std::int64_t>(k)));
    for (ExprId m : mods) {
      out.push_back(mul_simplified(e ? IdVec{xk, m, *e} : IdVec{xk, m}, pool));
    }
  }
  return out;
}

// Finds the numbers c with Σ c[j]·images[j] = f by demanding equality at as many points as there
// are unknowns. Row i of the row-major matrix belongs to point i, and the solver leaves the
// solution in rhs. Agreement at these points does not prove the identity, so callers check the
// result afterwards.
std::expected<std::vector<double>, FitFailure> fit_at_points(const IdVec& images, ExprId f,
                                                             ExprId x, double first, double step,
                                                             const ExprPool& pool) {
  const std::size_t n = images.size();
  std::vector<double> a(n * n), rhs(n);
  EvalMap m;
  for (std::size_t i = 0; i < n; ++i) {
    // With first = 0.37 and step = 0.53 the points are 0.37, 0.90, 1.43 and so on.
    m[x] = first + step * static_cast<double>(i);
    for (std::size_t j = 0; j < n; ++j) {
      const std::optional<double> v = eval_f64_with_values(images[j], m, pool);
      if (!v) return std::unexpected(FitFailure::ImageAbsent);
      a[i * n + j] = *v;
    }
    const std::optional<double> v = eval_f64_with_values(f, m, pool);
    if (!v) return std::unexpected(FitFailure::RhsAbsent);
    rhs[i] = *v;
  }
  // Every row is reduced, even by a zero multiplier; a pivot below 1e-12 is a singular fit.
  constexpr field::FloatSolveOpts kFit{.min_pivot = 1e-12, .negligible = 0.0,
                                       .elimination = field::FloatElimination::DivideAtEnd};
  if (!field::solve_float_in_place(a, rhs, n, kFit)) return std::unexpected(FitFailure::Singular);
  return rhs;
}

namespace {

// The simplest rational within tol of v (by the convergents of its continued fraction), or
// nothing when the denominators pass max_den first.
std::optional<mpq_class> simplest_within(const mpq_class& v, const mpq_class& tol,
                                         const mpz_class& max_den) {
  // For v = 3/4 and a tolerance below 1/4 the quotients 0, 1, 3 give the convergents 0/1, 1/1 and
  // 3/4, the last being returned. The start values 0/1 and 1/0 make the recurrence hold from the
  // first quotient on.
  mpz_class h0 = 0, h1 = 1, k0 = 1, k1 = 0;  // convergents h/k, the latest in h1/k1
  mpq_class rest = v;
  for (;;) {
    mpz_class a;
    // Floor division, not truncation, keeps the remainder in [0, 1) for a negative v too, so every
    // later quotient is at least 1 and the denominators do not shrink.
    mpz_fdiv_q(a.get_mpz_t(), rest.get_num_mpz_t(), rest.get_den_mpz_t());
    mpz_class h2 = a * h1 + h0, k2 = a * k1 + k0;
    if (k2 > max_den) return std::nullopt;
    const mpq_class approx(h2, k2);
    if (abs(v - approx) <= tol) return mpq_class(h2, k2);  // h2/k2 is in lowest terms
    rest -= a;
    // The expansion has ended; without this exit the reciprocal below would divide by zero.
    if (sgn(rest) == 0) return std::nullopt;
    rest = 1 / rest;
    h0 = std::move(h1), h1 = std::move(h2), k0 = std::move(k1), k1 = std::move(k2);
  }
}

// Exact conversion: v is z·2^e, so a positive exponent scales the numerator and a negative one the
// denominator. With z = 3 and e = −2 the result is 3/4. The shift works on the raw parts of q, so
// canonicalize() has to follow.
mpq_class to_rational(const Mpfr& v) {
  mpz_class z;
  const long e = mpfr_get_z_2exp(z.get_mpz_t(), v.get());
  mpq_class q(z);
  if (e >= 0) mpz_mul_2exp(q.get_num_mpz_t(), q.get_num_mpz_t(), static_cast<mp_bitcnt_t>(e));
  else mpz_mul_2exp(q.get_den_mpz_t(), q.get_den_mpz_t(), static_cast<mp_bitcnt_t>(-e));
  q.canonicalize();
  return q;
}

}  // namespace

// Collocation like fit_at_points, but solved in multiprecision and read back as rationals. The
// working precision follows the size of the numbers in the images and f, so that close values such
// as 1 and 1 + 10^-10 stay apart. Absence means that no rational reading was found, not that no
// solution exists; both callers then turn to the double fit.
std::optional<std::vector<mpq_class>> fit_rationals_at_points(const IdVec& images, ExprId f,
                                                              ExprId x, double first, double step,
                                                              ExprPool& pool) {
  const std::size_t n = images.size();
  IdVec sources(images);
  sources.push_back(f);
  const std::uint64_t bits = number_bits(sources, pool);
  // Caps the cost, and keeps 2·bits + 128 at 131200 or less, well inside 32 bits.
  if (bits > (std::uint64_t{1} << 16)) return std::nullopt;
  // The extra bits are what the later reading rests on: bits = 64 gives prec = 256, denominators
  // up to 2^128 and a tolerance of (|v| + 1)·2^-208.
  const auto prec = static_cast<std::uint32_t>(2 * bits + 128);
  const auto p = static_cast<mpfr_prec_t>(prec);
  std::vector<Mpfr> a, rhs;
  a.reserve(n * n);
  rhs.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    balleval::BallEnv env(prec);
    env.insert(x, ball::ArbBall::exact(first + step * static_cast<double>(i), prec));
    // The extra round j = n evaluates f at the same point, so one environment serves a whole row
    // and its right side.
    for (std::size_t j = 0; j <= n; ++j) {
      const std::optional<ball::ArbBall> v = env.eval(j < n ? images[j] : f, pool);
      if (!v || !v->mid_mpfr().is_number()) return std::nullopt;
      (j < n ? a : rhs).emplace_back(v->mid_mpfr());
    }
  }
  // Gauss–Jordan with partial pivoting on the midpoints; the caller checks the result exactly.
  Mpfr t(p), best(p);
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t piv = k;
    for (std::size_t r = k + 1; r < n; ++r)
      if (mpfr_cmpabs(a[r * n + k].get(), a[piv * n + k].get()) > 0) piv = r;
    // A column of zeros from the diagonal down has no pivot, so the system is singular.
    if (a[piv * n + k].is_zero()) return std::nullopt;
    if (piv != k) {
      for (std::size_t j = 0; j < n; ++j) a[k * n + j].swap(a[piv * n + j]);
      rhs[k].swap(rhs[piv]);
    }
    for (std::size_t r = 0; r < n; ++r) {
      if (r == k) continue;
      // best holds the row multiplier. It is computed before the inner loop, which starts at
      // column k and overwrites the entry it was taken from.
      mpfr_div(best.get(), a[r * n + k].get(), a[k * n + k].get(), MPFR_RNDN);
      for (std::size_t j = k; j < n; ++j) {
        mpfr_mul(t.get(), a[k * n + j].get(), best.get(), MPFR_RNDN);
        mpfr_sub(a[r * n + j].get(), a[r * n + j].get(), t.get(), MPFR_RNDN);
      }
      mpfr_mul(t.get(), rhs[k].get(), best.get(), MPFR_RNDN);
      mpfr_sub(rhs[r].get(), rhs[r].get(), t.get(), MPFR_RNDN);
    }
  }
  // Each coefficient read back as the simplest rational within the noise of the working
  // precision, its denominator at most half the bits.
  std::vector<mpq_class> out;
  mpz_class max_den = 1;
  mpz_mul_2exp(max_den.get_mpz_t(), max_den.get_mpz_t(), prec / 2);
  for (std::size_t j = 0; j < n; ++j) {
    // Elimination above and below the diagonal leaves one entry per row, so each unknown is a
    // single quotient; the pivots were never scaled to 1.
    mpfr_div(t.get(), rhs[j].get(), a[j * n + j].get(), MPFR_RNDN);
    if (!t.is_number()) return std::nullopt;
    // Below the noise floor it is 0 (and converting a zero, or a value of exponent -10^6, to a
    // fraction would build a denominator of that many bits).
    if (t.is_zero() || mpfr_get_exp(t.get()) < -static_cast<long>(prec)) {
      out.emplace_back(0);
      continue;
    }
    const mpq_class v = to_rational(t);
    // |v| + 1 makes the tolerance relative for large values and absolute for small ones, so a
    // coefficient near 0 is not held to an impossible accuracy.
    mpq_class tol = abs(v) + 1;
    mpz_mul_2exp(tol.get_den_mpz_t(), tol.get_den_mpz_t(), prec - 48);
    tol.canonicalize();
    std::optional<mpq_class> r = simplest_within(v, tol, max_den);
    if (!r) return std::nullopt;
    out.push_back(std::move(*r));
  }
  return out;
}

// Reads f as polynomial·exp·trig, factor by factor. Rates of several exponentials add up, the
// remaining factors are multiplied into one polynomial, and one unreadable factor rejects the
// whole. rate_of decides which arguments are acceptable, while the exact values are collected
// beside the doubles.
std::optional<ExpTrigPoly> read_exp_trig_poly(ExprId f, ExprId x, RateOf rate_of,
                                              SecondTrig second, ExprPool& pool) {
  IdVec factors;
  if (const auto* m = pool.node(f).as<kernel::Mul>()) factors = m->args;
  else factors = {f};
  ExpTrigPoly s;
  IdVec poly;
  for (ExprId u : factors) {
    const auto* fn = pool.node(u).as<kernel::Func>();
    if (fn != nullptr && fn->args.size() == 1 && fn->name == "exp") {
      const std::optional<double> k = rate_of(fn->args[0], x, pool);
      if (!k) return std::nullopt;
      s.rate += *k;
      const std::optional<mpq_class> q = exact_linear_rate(fn->args[0], x, pool);
      // One exponential without a rational rate clears exact_rate for good: the test on
      // s.exact_rate keeps a later rational rate from starting a new partial sum.
      if (q && s.exact_rate) *s.exact_rate += *q;
      else s.exact_rate.reset();
    } else if (fn != nullptr && fn->args.size() == 1 && (fn->name == "sin" || fn->name == "cos")) {
      // Refuse is for callers that need the shape to describe f completely; otherwise a second
      // trig factor overwrites the frequency of the first.
      if (s.freq && second == SecondTrig::Refuse) return std::nullopt;
      s.freq = rate_of(fn->args[0], x, pool);
      if (!s.freq) return std::nullopt;
      s.exact_freq = exact_linear_rate(fn->args[0], x, pool);
    } else {
      if (depends_on(u, x, pool) && !polynomial_degree_in(u, x, pool).first) return std::nullopt;
      poly.push_back(u);
    }
  }
  const ExprId p = poly.empty() ? pool.integer_i32(1) : mul_simplified(poly, pool);
  const auto [is_poly, d] = polynomial_degree_in(p, x, pool);
  if (!is_poly || d > kMaxAnsatzDegree) return std::nullopt;
  s.degree = d;
  return s;
}

// Looks for the antiderivative as a combination of functions shaped like f and fits their
// derivatives to f. For x·e^x the basis is e^x, x·e^x with derivatives e^x, (x + 1)·e^x; the fit
// gives −1 and 1, hence (x − 1)·e^x. The candidate is differentiated again and compared with f
// before it is returned.
std::optional<ExprId> quadrature_fallback(ExprId f0, ExprId x, ExprPool& pool) {
  const ExprId f = simplify_expanded_value(f0, pool);  // one flat product to read factors from
  const std::optional<ExpTrigPoly> shape =
      read_exp_trig_poly(f, x, &linear_coefficient_f64, SecondTrig::Refuse, pool);
  // A plain polynomial of degree d has an antiderivative of degree d + 1, which the basis below,
  // ending at x^d, cannot express.
  if (!shape || (shape->rate == 0.0 && !shape->freq)) return std::nullopt;
  const double rate = shape->rate;
  const std::optional<double> freq = shape->freq;
  const std::uint64_t d = shape->degree;
  // Rates read exactly where they are rational: from its double, 1 + 10^-10 is 1.
  const bool exact = shape->exact_rate && (!freq || shape->exact_freq);
  const auto scaled = [&](double k, const std::optional<mpq_class>& q) {
    return exact ? mul_simplified({calculus::rational_to_node(pool, *q), x}, pool)
                 : scale_by_f64(k, x, pool);
  };
  std::optional<ExprId> e;
  if (exact ? sgn(*shape->exact_rate) != 0 : rate != 0.0)
    e = simplify_expanded_value(pool.func("exp", {scaled(rate, shape->exact_rate)}), pool);
  IdVec shapes;
  if (freq) {
    const ExprId w = scaled(*freq, shape->exact_freq);
    shapes = {pool.func("cos", {w}), pool.func("sin", {w})};
  } else {
    shapes = {pool.integer_i32(1)};
  }
  const IdVec basis = ansatz_terms(x, 0, d, shapes, e, pool);
  IdVec derivs;
  for (ExprId b : basis) {
    auto db = calculus::diff(pool, b, x);
    if (!db) return std::nullopt;
    derivs.push_back(simplify_expanded_value(db->value, pool));
  }
  const std::size_t n = basis.size();
  IdVec terms;
  // A float in f rules out the rational fit. When that fit is absent for either reason, the double
  // fit takes over, and coefficients below 1e-12 are dropped as rounding noise.
  if (const auto q = holds_float(f, pool) ? std::nullopt
                                          : fit_rationals_at_points(derivs, f, x, 0.41, 0.47, pool)) {
    for (std::size_t j = 0; j < n; ++j)
      if (sgn((*q)[j]) != 0) terms.push_back(pool.mul({calculus::rational_to_node(pool, (*q)[j]), basis[j]}));
  } else {
    const auto c = fit_at_points(derivs, f, x, 0.41, 0.47, pool);
    if (!c) return std::nullopt;
    for (std::size_t j = 0; j < n; ++j)
      if (std::fabs((*c)[j]) >= 1e-12)
        terms.push_back(pool.mul({number_from_f64((*c)[j], pool), basis[j]}));
  }
  EvalMap m;
  const ExprId big_f = add_simplified(std::move(terms), pool);
  auto dF = calculus::diff(pool, big_f, x);
  if (!dF) return std::nullopt;
  const ExprId fp = simplify_expanded_value(dF->value, pool);
  static constexpr std::array<double, 4> kChecks{0.23, 0.61, 1.07, 1.53};
  // A float in the integrand, or a fitted coefficient no small denominator reads (2/27), makes
  // the answer openly approximate: judged in doubles (dsolve refuses it for an exact equation).
  if (holds_float(f, pool) || holds_float(big_f, pool)) {
    for (double xv : kChecks) {
      m[x] = xv;
      const std::optional<double> lhs = eval_f64_with_values(fp, m, pool);
      const std::optional<double> want = eval_f64_with_values(f, m, pool);
      if (!lhs || !want) return std::nullopt;
      // Relative to the integrand's size; a NaN difference is no match.
      if (!(std::fabs(*lhs - *want) <= 1e-6 * std::max(1.0, std::fabs(*want)))) return std::nullopt;
    }
    return big_f;
  }
  // An exact answer is matched at a precision that sees its numbers: within 1e-6 in doubles,
  // e^x passed for the antiderivative of e^((1 + 10^-10)·x), its rate read back as 1.
  const ExprId diff = sub_simplified(fp, f, pool);
  // A difference that is already the zero node needs no numeric check.
  if (pool.is_zero(diff)) return big_f;
  const std::array<ExprId, 2> sources{f, big_f}, sides{fp, f};
  const std::uint64_t bits = number_bits(sources, pool);
  std::size_t small = 0;
  for (double xv : kChecks) {
    m[x] = xv;
    switch (residual_at(diff, sides, m, bits, pool)) {
      case ResidualAt::Small: ++small; break;
      case ResidualAt::Skipped: break;
      case ResidualAt::Large: case ResidualAt::Unevaluable: return std::nullopt;
    }
  }
  // One Large or Unevaluable point rejects at once, while a Skipped point is no evidence either
  // way. At least two of the four points must therefore agree, or an answer skipped everywhere
  // would pass.
  if (small < 2) return std::nullopt;
  return big_f;
}

// The general integrator goes first and the fitted form is tried when it fails. If both fail, the
// error carries the integrator's message, as the fallback reports no reason of its own.
DsolveResult<ExprId> dsolve_quadrature(ExprId f, ExprId x, ExprPool& pool) {
  auto r = integrate::integrate(f, x, pool);
  if (r) return simplify_expanded_value(r->value, pool);
  if (std::optional<ExprId> g = quadrature_fallback(f, x, pool)) return *g;
  return std::unexpected(
      DsolveError::unsupported("required integral did not close: " + r.error().message()));
}

// --- implicit relations -------------------------------------------------------------------------

namespace {

bool free_of(ExprId a, ExprId u, const ExprPool& pool) { return !depends_on(a, u, pool); }

std::optional<ExprId> log_arg(ExprId id, const ExprPool& pool) {
  return pool.single_arg_of(id, "log");
}

ExprId exp_of(ExprId e, ExprPool& pool) { return simplify_expanded_value(pool.func("exp", {e}), pool); }

}  // namespace

// Solves g(u) = j for u by trying forms from simple to general: u itself, an affine form, log(u),
// k·log(u), and last a sum of logs with coefficients ±1. Absence means that none of these forms
// applied.
std::optional<ExprId> invert_antiderivative(ExprId g0, ExprId u, ExprId j, ExprPool& pool) {
  const ExprId g = simplify_expanded_value(g0, pool);
  if (g == u) return j;
  if (auto lin = affine_in(g, std::span(&u, 1), pool);
      lin && *lin && !is_zero_simplified((*lin)->coeffs[0], pool))
    return div_simplified(sub_simplified(j, (*lin)->constant, pool), (*lin)->coeffs[0], pool);
  if (log_arg(g, pool) == u) return exp_of(j, pool);
  if (const auto* m = pool.node(g).as<kernel::Mul>()) {
    IdVec others;
    bool matched = false;
    for (ExprId a : m->args) {
      if (log_arg(a, pool) == u) matched = true;
      else others.push_back(a);
    }
    if (matched) {
      // From k·log(u) = j follows u = e^(j/k), so 2·log(u) = j gives e^(j/2). This is valid only
      // when k does not itself contain u.
      const ExprId k = others.empty() ? pool.integer_i32(1) : mul_simplified(others, pool);
      if (free_of(k, u, pool)) return exp_of(div_simplified(j, k, pool), pool);
    }
  }
  IdVec terms;
  if (const auto* a = pool.node(g).as<kernel::Add>()) terms = a->args;
  else terms = {g};
  // Logs with coefficient +1 go to num and those with −1 to den, so the equation becomes num/den =
  // e^j. For log(u) − log(1 − u) = j, phi is u − e^j·(1 − u), and u = e^j/(1 + e^j).
  IdVec num, den;
  for (ExprId t : terms) {
    std::optional<ExprId> arg;
    bool plus = true;
    if (std::optional<ExprId> la = log_arg(t, pool)) {
      arg = la;
    } else if (const auto* m = pool.node(t).as<kernel::Mul>()) {
      // The coefficient is read exactly: within 1e-9 of ±1 as a double, 1/P·log(y − P) with
      // P = 1 + 10^-10 would pass for log(y − P) and put P/(1 − e^(x + C)) for P/(1 − e^(P·x + C)).
      mpq_class c = 1;
      for (ExprId f : m->args) {
        if (std::optional<ExprId> la = log_arg(f, pool)) {
          if (arg) return std::nullopt;
          arg = la;
        } else if (std::optional<mpq_class> v = pool.as_rational(simplify_expanded_value(f, pool))) {
          c *= *v;
        } else {
          return std::nullopt;
        }
      }
      if (!arg) return std::nullopt;
      if (c == 1) plus = true;
      else if (c == -1) plus = false;
      else return std::nullopt;
    } else {
      return std::nullopt;
    }
    auto da = dsolve_diff(*arg, u, pool);
    // Each log argument has to be affine in u, which a derivative free of u shows.
    if (!da || !free_of(*da, u, pool)) return std::nullopt;
    (plus ? num : den).push_back(*arg);
  }
  const ExprId e = exp_of(j, pool);
  const ExprId n = num.empty() ? pool.integer_i32(1) : mul_simplified(num, pool);
  const ExprId dn = den.empty() ? pool.integer_i32(1) : mul_simplified(den, pool);
  const ExprId phi = sub_simplified(n, mul_simplified({e, dn}, pool), pool);
  // Products of several arguments can be quadratic in u or higher, as for log(u) + log(u − 1);
  // such a phi is not affine and is declined.
  auto lin = affine_in(phi, std::span(&u, 1), pool);
  if (!lin || !*lin || is_zero_simplified((*lin)->coeffs[0], pool)) return std::nullopt;
  return div_simplified(mul_simplified({pool.integer_i32(-1), (*lin)->constant}, pool),
                        (*lin)->coeffs[0], pool);
}

// Solves phi(u) = c for a phi of degree at most two in u. The coefficients are sorted by the power
// of u, and powers that do not occur keep the initial 0.
std::optional<ExprId> solve_linear_or_quadratic(ExprId phi, ExprId u, ExprId c, ExprPool& pool) {
  auto form = polynomial_in(phi, std::span(&u, 1), 2, pool);
  if (!form || !*form) return std::nullopt;
  ExprId a = pool.integer_i32(0), b = a, c0 = a;
  for (const auto& [mono, coefficient] : **form)
    (mono[0] == 2 ? a : mono[0] == 1 ? b : c0) = coefficient;
  // A vanishing a must be caught before the quadratic formula, which divides by 2a. If b vanishes
  // too, phi does not depend on u and there is nothing to solve for.
  if (is_zero_simplified(a, pool)) {
    if (is_zero_simplified(b, pool)) return std::nullopt;
    return div_simplified(sub_simplified(c, c0, pool), b, pool);
  }
  const ExprId cc = sub_simplified(c0, c, pool);
  const ExprId disc = sub_simplified(simplify_expanded_value(pool.pow(b, pool.integer_i32(2)), pool),
                                     mul_simplified({pool.integer_i32(4), a, cc}, pool), pool);
  const ExprId root = simplify_expanded_value(pool.pow(disc, pool.rational_i32(1, 2)), pool);
  // Takes the branch with +√disc. For u^2 = c, a = 1 and b = 0 give disc = 4c and the result √c;
  // the solution −√c is not reported.
  const ExprId top = add_simplified({mul_simplified({pool.integer_i32(-1), b}, pool), root}, pool);
  return div_simplified(top, mul_simplified({pool.integer_i32(2), a}, pool), pool);
}

}  // namespace corvenna::ode
