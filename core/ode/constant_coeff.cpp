// corvenna/ode: linear equations with constant coefficients (any order) and homogeneous
// Euler–Cauchy equations of second order, with particular solutions for a right-hand side.
//
// The characteristic polynomial is scaled to a largest coefficient of 1 before any root, trim or
// discriminant test, so the fixed tolerances judge the polynomial's shape, not the size at which
// the equation happens to be written.
#include <algorithm>
#include <cmath>

#include "core/kernel/eval_const.hpp"
#include "core/calculus/diff.hpp"
#include "core/kernel/walk.hpp"
#include "core/poly/factor.hpp"
#include "core/poly/unipoly.hpp"
#include "core/ode/constant_coeff.hpp"
#include "core/ode/quadrature.hpp"

namespace corvenna::ode {

using kernel::IdVec;

namespace {

ExprId x_pow(ExprId x, std::uint64_t k, ExprPool& pool) {
  if (k == 0) return pool.integer_i32(1);
  return pool.pow(x, pool.integer_i64(static_cast<std::int64_t>(k)));
}

void trim(std::vector<double>& c) {
  while (c.size() > 1 && c.back() == 0.0) c.pop_back();
  while (c.size() > 1 && std::fabs(c.back()) < 1e-12) c.pop_back();
}

// Divides by the largest magnitude so that every later tolerance is relative.
void normalise(std::vector<double>& c) {
  double m = 0.0;
  for (double v : c) m = std::max(m, std::fabs(v));
  if (m > 0.0 && std::isfinite(m))
    for (double& v : c) v /= m;
}

void add_real(RootList& roots, double v) {
  for (Root& r : roots)
    if (!r.complex && std::fabs(r.re - v) < 1e-7) {
      ++r.mult;
      return;
    }
  roots.push_back(Root{false, v, 0.0, 1});
}

void add_complex(RootList& roots, double a, double b) {
  for (Root& r : roots)
    if (r.complex && std::fabs(r.re - a) < 1e-7 && std::fabs(r.im - b) < 1e-7) {
      ++r.mult;
      return;
    }
  roots.push_back(Root{true, a, b, 1});
}

double horner(const std::vector<double>& c, double t) {
  double s = 0.0;
  for (std::size_t k = c.size(); k-- > 0;) s = s * t + c[k];
  return s;
}

DsolveResult<RootList> find_roots(std::vector<double> c) {
  RootList roots;
  for (;;) {
    const std::size_t d = c.size() - 1;
    if (d == 0) return roots;
    if (d == 1) {
      add_real(roots, -c[0] / c[1]);
      return roots;
    }
    if (d == 2) {
      constcoeff_quadratic_roots(roots, c[2], c[1], c[0]);
      return roots;
    }
    bool found = false;
    for (int h = -12; h <= 12 && !found; ++h)
      for (int q = 1; q <= 6 && !found; ++q) {
        const double t = static_cast<double>(h) / q;
        if (!(std::fabs(horner(c, t)) < 1e-7)) continue;
        add_real(roots, t);
        std::vector<double> quot(d);
        double s = 0.0;
        for (std::size_t k = d; k >= 1; --k) {
          s += c[k];
          quot[k - 1] = s;
          s *= t;
        }
        c = std::move(quot);
        found = true;
      }
    for (int e = -12; e <= 12 && !found; ++e)
      for (int w = -12; w <= 12 && !found; ++w) {
        auto [quot, rem] = constcoeff_divide_quadratic(c, e, w);
        if (!(std::fabs(rem.first) < 1e-6 && std::fabs(rem.second) < 1e-6)) continue;
        constcoeff_quadratic_roots(roots, 1.0, e, w);
        c = std::move(quot);
        found = true;
      }
    if (!found)
      return std::unexpected(DsolveError::unsupported(
          "characteristic polynomial has an irreducible factor of degree ≥ 3"));
    normalise(c);
    trim(c);
    if (c.size() < 2) return roots;
  }
}

// e^(r·x), or 1 for r = 0.
ExprId constcoeff_exp(double r, ExprId x, ExprPool& pool) {
  if (r == 0.0) return pool.integer_i32(1);
  const ExprId arg = mul_simplified({constcoeff_number(r, pool), x}, pool);
  return simplify_expanded_value(pool.func("exp", {arg}), pool);
}

IdVec basis_of(const RootList& roots, ExprId x, ExprPool& pool) {
  IdVec basis;
  for (const Root& r : roots) {
    if (!r.complex) {
      const ExprId e = constcoeff_exp(r.re, x, pool);
      for (std::uint64_t k = 0; k < r.mult; ++k)
        basis.push_back(k == 0 ? e : mul_simplified({x_pow(x, k, pool), e}, pool));
      continue;
    }
    const ExprId e = constcoeff_exp(r.re, x, pool);
    const ExprId u = mul_simplified({constcoeff_number(r.im, pool), x}, pool);
    const ExprId ec = mul_simplified({e, pool.func("cos", {u})}, pool);
    const ExprId es = mul_simplified({e, pool.func("sin", {u})}, pool);
    for (std::uint64_t k = 0; k < r.mult; ++k) {
      if (k == 0) {
        basis.push_back(ec);
        basis.push_back(es);
      } else {
        basis.push_back(mul_simplified({x_pow(x, k, pool), ec}, pool));
        basis.push_back(mul_simplified({x_pow(x, k, pool), es}, pool));
      }
    }
  }
  return basis;
}

mpq_class ratio(const mpz_class& num, const mpz_class& den) {
  mpq_class q(num, den);
  q.canonicalize();
  return q;
}

// √n as s·√r with r square-free (trial division by small primes; a larger square factor stays
// under the root, which is still exact).
std::pair<mpz_class, ExprId> square_free_root(mpz_class n, ExprPool& pool) {
  mpz_class outside = 1;
  for (unsigned long q = 2; q < 100000 && mpz_class(q * q) <= n; ++q) {
    const mpz_class sq = mpz_class(q) * q;
    while (mpz_divisible_p(n.get_mpz_t(), sq.get_mpz_t())) {
      n /= sq;
      outside *= q;
    }
  }
  return {outside, pool.func("sqrt", {pool.integer(n)})};
}

ExprId exp_of_rate(ExprId rate, ExprId x, ExprPool& pool) {
  if (pool.is_zero(rate)) return pool.integer_i32(1);
  return simplify_expanded_value(pool.func("exp", {mul_simplified({rate, x}, pool)}), pool);
}

// The basis from the exact factorisation of the characteristic polynomial over Q: a rational
// root r gives e^(r·x), an irreducible quadratic its two real radicals or e^(αx)·cos(βx) and
// e^(αx)·sin(βx), each times 1, x, … up to its multiplicity. Nothing when a coefficient is not
// rational (the caller then reads the coefficients as numbers); an irreducible factor of degree
// 3 or more is refused, since its roots have no radicals here.
struct ExactBasis {
  bool applies = false;
  std::optional<DsolveError> error;
  IdVec basis;
};

ExactBasis exact_basis(const std::vector<ExprId>& coeffs, ExprId x, ExprPool& pool) {
  ExactBasis out;
  std::vector<mpq_class> q;
  for (ExprId a : coeffs) {
    auto v = pool.as_rational(simplify_expanded_value(a, pool));
    if (!v) return out;
    q.push_back(*v);
  }
  while (!q.empty() && sgn(q.back()) == 0) q.pop_back();
  out.applies = true;
  IdVec& basis = out.basis;
  if (q.size() < 2) return out;
  mpz_class l = 1;
  for (const mpq_class& c : q) mpz_lcm(l.get_mpz_t(), l.get_mpz_t(), c.get_den_mpz_t());
  std::vector<mpz_class> z;
  for (const mpq_class& c : q) z.emplace_back(c.get_num() * (l / c.get_den()));
  auto f = poly::factor_univariate_z(poly::UniPoly(flint::FlintPoly::from_integer_coeffs(z), {}));
  if (!f) {
    out.applies = false;
    return out;
  }
  auto times_powers = [&](ExprId e, std::uint32_t mult) {
    for (std::uint32_t k = 0; k < mult; ++k)
      basis.push_back(k == 0 ? e : mul_simplified({x_pow(x, k, pool), e}, pool));
  };
  for (const auto& [factor, mult] : f->factors) {
    const std::vector<mpz_class> c = factor.poly.coefficients();
    const std::int64_t d = factor.poly.degree();
    if (d < 1) continue;
    if (d == 1) {
      times_powers(exp_of_rate(calculus::rational_to_node(pool, ratio(-c[0], c[1])), x, pool),
                   mult);
      continue;
    }
    if (d > 2) {
      out.error = DsolveError::unsupported(
          "characteristic polynomial has an irreducible factor of degree ≥ 3");
      return out;
    }
    const mpz_class& a = c[2];
    const mpz_class& b = c[1];
    const mpz_class disc = b * b - 4 * a * c[0];
    const mpq_class alpha = ratio(-b, 2 * a);
    const ExprId re = calculus::rational_to_node(pool, alpha);
    auto [outside, root] = square_free_root(sgn(disc) > 0 ? disc : mpz_class(-disc), pool);
    // The radical part √|D|/(2a).
    const ExprId half = calculus::rational_to_node(pool, ratio(outside, 2 * a));
    const ExprId im = mul_simplified({half, root}, pool);
    if (sgn(disc) > 0) {
      times_powers(exp_of_rate(add_simplified({re, im}, pool), x, pool), mult);
      times_powers(exp_of_rate(sub_simplified(re, im, pool), x, pool), mult);
      continue;
    }
    const ExprId e = exp_of_rate(re, x, pool);
    const ExprId u = mul_simplified({sgn(a) > 0 ? im : mul_simplified({pool.integer_i32(-1), im}, pool), x}, pool);
    const ExprId ec = mul_simplified({e, pool.func("cos", {u})}, pool);
    const ExprId es = mul_simplified({e, pool.func("sin", {u})}, pool);
    for (std::uint32_t k = 0; k < mult; ++k) {
      basis.push_back(k == 0 ? ec : mul_simplified({x_pow(x, k, pool), ec}, pool));
      basis.push_back(k == 0 ? es : mul_simplified({x_pow(x, k, pool), es}, pool));
    }
  }
  return out;
}

std::vector<ExprId> unknowns(const DsolveProblem& p) {
  std::vector<ExprId> v{p.y};
  v.insert(v.end(), p.derivs.begin(), p.derivs.end());
  return v;
}

const char* const kNeither = "second-order equation is neither constant-coefficient nor Euler–Cauchy";

}  // namespace

// --- numbers and polynomials --------------------------------------------------------------------

ExprId constcoeff_number(double k, ExprPool& pool) { return exact_from_f64(k, 12, pool); }

void constcoeff_quadratic_roots(RootList& roots, double a, double b, double c) {
  // Relative to the coefficients' size: the discriminant of a scaled quadratic scales with it.
  const double scale = std::max({std::fabs(a), std::fabs(b), std::fabs(c)});
  if (scale > 0.0 && std::isfinite(scale)) a /= scale, b /= scale, c /= scale;
  const double disc = b * b - 4 * a * c;
  if (std::fabs(disc) < 1e-10) {
    add_real(roots, -b / (2 * a));
    add_real(roots, -b / (2 * a));
  } else if (disc > 0) {
    add_real(roots, (std::sqrt(disc) - b) / (2 * a));
    add_real(roots, (-b - std::sqrt(disc)) / (2 * a));
  } else {
    add_complex(roots, -b / (2 * a), std::fabs(std::sqrt(-disc) / (2 * a)));
  }
}

std::pair<std::vector<double>, std::pair<double, double>> constcoeff_divide_quadratic(
    const std::vector<double>& c, double e, double w) {
  const std::size_t d = c.size() - 1;
  if (d < 2) return {{0.0}, {c.back(), c.front()}};
  std::vector<double> work(c.rbegin(), c.rend());  // highest first
  std::vector<double> q;
  q.reserve(d - 1);
  for (std::size_t i = 1; i <= d - 1; ++i) {
    const double o = work[i - 1];
    q.push_back(o);
    work[i] -= o * e;
    work[i + 1] -= o * w;
  }
  std::reverse(q.begin(), q.end());
  return {q, {work[d - 1], work[d]}};
}

namespace {

// a_0 … a_n (a_k multiplies the k-th derivative, a_0 multiplies y) and the right side f.
struct LinearForm {
  std::vector<ExprId> coeffs;
  ExprId rhs;
};

// --- linear form ----------------------------------------------------------------------------------

DsolveResult<LinearForm> constcoeff_linear_form(const DsolveProblem& p, ExprPool& pool) {
  const std::vector<ExprId> vs = unknowns(p);
  // The equation differentiated by each unknown in turn, up to the first derivative that still
  // holds one: a function without a derivative rule (floor(y), sign(y)) is reported as such,
  // before the exact view below calls the equation not linear.
  for (ExprId v : vs) {
    auto d = dsolve_diff(p.equation, v, pool);
    if (!d) return std::unexpected(d.error());
    if (std::any_of(vs.begin(), vs.end(), [&](ExprId u) { return depends_on(*d, u, pool); }))
      break;
  }
  auto form = affine_in(p.equation, vs, pool);
  if (!form)
    return std::unexpected(DsolveError::unsupported(
        "the equation cannot be read as a polynomial in y and its derivatives: " + form.error()));
  if (!*form)
    return std::unexpected(
        DsolveError::unsupported("equation is not linear in y and its derivatives"));
  return LinearForm{std::move((*form)->coeffs),
                    mul_simplified({pool.integer_i32(-1), (*form)->constant}, pool)};
}

// --- solvers --------------------------------------------------------------------------------------

DsolveResult<std::vector<DsolveSolution>> constcoeff_homogeneous(const DsolveProblem& p,
                                                                 const LinearForm& lf,
                                                                 IntegrationConstants& cs,
                                                                 ExprPool& pool) {
  IdVec basis;
  if (ExactBasis exact = exact_basis(lf.coeffs, p.x, pool); exact.applies) {
    if (exact.error) return std::unexpected(std::move(*exact.error));
    basis = std::move(exact.basis);
  } else {
    // Coefficients that are not rational: their roots are searched numerically, which is
    // exact only when the input itself holds floating-point numbers.
    std::vector<double> c;
    for (ExprId a : lf.coeffs) {
      const std::optional<double> v = kernel::const_to_f64(a, pool);
      if (!v) return std::unexpected(DsolveError::unsupported("non-numeric constant coefficient"));
      c.push_back(*v);
    }
    if (!holds_float(p.equation, pool))
      return std::unexpected(DsolveError::unsupported(
          "constant coefficients that are not rational numbers are not solved exactly"));
    normalise(c);
    trim(c);
    RootList roots;
    if (c.size() >= 2) {
      auto r = find_roots(c);
      if (!r) return std::unexpected(r.error());
      roots = std::move(*r);
    }
    basis = basis_of(roots, p.x, pool);
  }
  std::vector<ExprId> constants;
  IdVec terms;
  for (ExprId b : basis) {
    const ExprId k = fresh_integration_constant(cs, pool);
    constants.push_back(k);
    terms.push_back(pool.mul({k, b}));
  }
  ExprId y = add_simplified(std::move(terms), pool);
  if (!is_zero_simplified(lf.rhs, pool)) {
    auto yp = constcoeff_particular(p.derivs.size(), p.x, lf.coeffs, basis, lf.rhs, pool);
    if (!yp) return std::unexpected(yp.error());
    y = add_simplified({y, *yp}, pool);
  }
  // A floating-point number in the answer to an exact equation is an inexact answer.
  if (holds_float(y, pool) && !holds_float(p.equation, pool))
    return std::unexpected(DsolveError::unsupported(
        "the particular solution has no exact form found by undetermined coefficients"));
  auto ok = ode_verify_residual(p, y, constants, pool);
  if (!ok) return std::unexpected(ok.error());
  return std::vector<DsolveSolution>{
      DsolveSolution{y, std::move(constants), "constant_coefficient"}};
}

}  // namespace

DsolveResult<std::vector<DsolveSolution>> constcoeff_higher_order(const DsolveProblem& p,
                                                                  std::size_t,
                                                                  IntegrationConstants& cs,
                                                                  ExprPool& pool) {
  auto lf = constcoeff_linear_form(p, pool);
  if (!lf) return std::unexpected(lf.error());
  for (ExprId a : lf->coeffs)
    if (depends_on(a, p.x, pool))
      return std::unexpected(DsolveError::unsupported(
          "higher-order non-constant-coefficient equations are not supported"));
  return constcoeff_homogeneous(p, *lf, cs, pool);
}

DsolveResult<std::vector<DsolveSolution>> constcoeff_second_order(const DsolveProblem& p,
                                                                  IntegrationConstants& cs,
                                                                  ExprPool& pool) {
  auto lf = constcoeff_linear_form(p, pool);
  if (!lf) return std::unexpected(lf.error());
  bool varies = false;
  for (ExprId a : lf->coeffs) varies |= depends_on(a, p.x, pool);
  if (!varies) return constcoeff_homogeneous(p, *lf, cs, pool);

  std::array<double, 3> v{};
  std::array<std::optional<mpq_class>, 3> exact{};
  for (std::int32_t j = 0; j < 3; ++j) {
    const ExprId cj =
        j == 0 ? simplify_expanded_value(lf->coeffs[0], pool)
               : mul_simplified({lf->coeffs[static_cast<std::size_t>(j)],
                                 pool.pow(p.x, pool.integer_i32(-j))},
                                pool);
    if (depends_on(cj, p.x, pool)) return std::unexpected(DsolveError::unsupported(kNeither));
    const std::optional<double> f = kernel::const_to_f64(cj, pool);
    if (!f) return std::unexpected(DsolveError::unsupported("non-numeric Euler coefficient"));
    v[static_cast<std::size_t>(j)] = *f;
    exact[static_cast<std::size_t>(j)] = pool.as_rational(simplify_expanded_value(cj, pool));
  }
  double c = v[0], b = v[1], a = v[2];
  // The leading coefficient is zero exactly, not by its double (10^-400 rounds to 0.0).
  const bool no_leading = exact[2] ? sgn(*exact[2]) == 0 : a == 0.0;
  if (!is_zero_simplified(lf->rhs, pool) || no_leading)
    return std::unexpected(DsolveError::unsupported(kNeither));
  const ExprId c1 = fresh_integration_constant(cs, pool);
  const ExprId c2 = fresh_integration_constant(cs, pool);
  if (exact[0] && exact[1] && exact[2]) {
    // The indicial equation a·r² + (b − a)·r + c = 0 solved exactly.
    const mpq_class A = *exact[2], P = *exact[1] - *exact[2], C = *exact[0];
    const ExprId x = p.x;
    const ExprId lg = pool.func("log", {x});
    // x^r, as e^(r·log x) when r is irrational (a power the differentiation reads).
    auto xr = [&](ExprId r) {
      if (pool.as_rational(r)) return simplify_expanded_value(pool.pow(x, r), pool);
      return simplify_expanded_value(pool.func("exp", {mul_simplified({r, lg}, pool)}), pool);
    };
    const mpq_class disc = P * P - 4 * A * C;
    const ExprId re = calculus::rational_to_node(pool, -P / (2 * A));
    ExprId cand;
    if (sgn(disc) == 0) {
      cand = pool.mul({pool.add({c1, pool.mul({c2, lg})}), xr(re)});
    } else {
      // √disc/(2A) with disc = num/den: √(num·den)/(den·2A).
      const mpz_class nd = abs(disc.get_num()) * disc.get_den();
      auto [outside, root] = square_free_root(nd, pool);
      ExprId im = mul_simplified(
          {calculus::rational_to_node(pool, abs(mpq_class(outside) / (disc.get_den() * 2 * A))),
           root},
          pool);
      im = simplify_expanded_value(im, pool);
      if (sgn(disc) > 0) {
        cand = pool.add({pool.mul({c1, xr(add_simplified({re, im}, pool))}),
                         pool.mul({c2, xr(sub_simplified(re, im, pool))})});
      } else {
        const ExprId u = mul_simplified({im, lg}, pool);
        cand = pool.mul({xr(re), pool.add({pool.mul({c1, pool.func("cos", {u})}),
                                           pool.mul({c2, pool.func("sin", {u})})})});
      }
    }
    cand = simplify_expanded_value(cand, pool);
    if (!ode_verify_residual(p, cand, {c1, c2}, pool))
      return std::unexpected(DsolveError::unsupported(kNeither));
    return std::vector<DsolveSolution>{DsolveSolution{cand, {c1, c2}, "euler_cauchy"}};
  }
  if (!holds_float(p.equation, pool))
    return std::unexpected(DsolveError::unsupported(
        "Euler coefficients that are not rational numbers are not solved exactly"));
  // Scaled so that the discriminant test does not depend on the size of the coefficients.
  const double scale = std::max({std::fabs(a), std::fabs(b), std::fabs(c)});
  a /= scale, b /= scale, c /= scale;
  const double P = b - a, disc = P * P - 4 * a * c, D = 2 * a;
  const ExprId x = p.x;
  auto xr = [&](double r) {
    return simplify_expanded_value(pool.pow(x, constcoeff_number(r, pool)), pool);
  };
  const ExprId lg = pool.func("log", {x});
  ExprId cand;
  if (disc > 1e-10) {
    const double r1 = (std::sqrt(disc) - P) / D, r2 = (-P - std::sqrt(disc)) / D;
    cand = pool.add({pool.mul({c1, xr(r1)}), pool.mul({c2, xr(r2)})});
  } else if (std::fabs(disc) <= 1e-10) {
    cand = pool.mul({pool.add({c1, pool.mul({c2, lg})}), xr(-P / D)});
  } else {
    const double al = -P / D, be = std::sqrt(-disc) / D;
    const ExprId u = mul_simplified({constcoeff_number(be, pool), lg}, pool);
    cand = pool.mul({xr(al), pool.add({pool.mul({c1, pool.func("cos", {u})}),
                                       pool.mul({c2, pool.func("sin", {u})})})});
  }
  cand = simplify_expanded_value(cand, pool);
  if (!ode_verify_residual(p, cand, {c1, c2}, pool))
    return std::unexpected(DsolveError::unsupported(kNeither));
  return std::vector<DsolveSolution>{DsolveSolution{cand, {c1, c2}, "euler_cauchy"}};
}

}  // namespace corvenna::ode
