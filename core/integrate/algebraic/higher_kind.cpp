#include "core/integrate/algebraic/higher_kind.hpp"
#include "core/base/stoppable_sort.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/calculus/diff.hpp"
#include "core/field/float_linear.hpp"
#include "core/integrate/algebraic/alg_tower.hpp"
#include "core/integrate/algebraic/closed_form.hpp"
#include "core/integrate/algebraic/elliptic_output.hpp"
#include "core/integrate/algebraic/numeric.hpp"
#include "core/field/qpoly.hpp"
#include "core/integrate/strategy/search.hpp"
#include "core/poly/qpoly_expr.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::integrate::algebraic {

namespace {

std::vector<double> to_f64(const field::QPoly& p) {
  std::vector<double> out;
  out.reserve(p.size());
  for (const mpq_class& q : p.to_vector()) out.push_back(q.get_d());
  return out;
}

std::int64_t degree_or_zero(const field::QPoly& p) { return std::max<std::int64_t>(p.degree(), 0); }

std::vector<double> real_roots(std::span<const double> coeffs) {
  const auto roots = durand_kerner_roots(coeffs);
  if (!roots) return {};
  return classify_numeric_roots(*roots).reals;
}

// The first q ≤ 60 that writes c as a small fraction, else c; near-zero values become 0. The
// least-squares fit in doubles is good to about 1e-9, so that is the tolerance; the exact answer
// is checked afterwards.
double rationalise(double c) {
  if (std::abs(c) < 1e-9) return 0.0;
  for (int q = 1; q <= 60; ++q) {
    const double r = std::round(c * q) / q;
    if (std::abs(r - c) < (std::abs(c) + 1.0) * 1e-9) return r;
  }
  return c;
}

// The normal equations of the fit; a pivot below 1e-12 means the basis is not independent enough
// at the sample points to fit.
constexpr field::FloatSolveOpts kFitSolve{.min_pivot = 1e-12,
                                          .negligible = std::numeric_limits<double>::denorm_min(),
                                          .elimination = field::FloatElimination::DivideAtEnd};

// A constant without a recognised exact form is built as the symbol `unexact`, and a basis holding
// it is never fitted.
struct Builder {
  ExprPool& pool;
  ExprId x;
  ExprId sqrtP;
  ExprId unexact;

  ExprId closed(double v) const {
    if (std::optional<ExprId> c = f64_to_closed_form(v, pool)) return *c;
    return unexact;
  }
  ExprId x_minus(double s) const { return pool.add({x, closed(-s)}); }
  ExprId power_times_sqrt(std::int64_t j) const {
    const ExprId xj = j == 0 ? pool.integer_i32(1) : j == 1 ? x : pool.pow(x, pool.integer_i64(j));
    return pool.mul({xj, sqrtP});
  }
  ExprId sqrt_over(double s, int power) const {
    return pool.mul({sqrtP, pool.pow(x_minus(s), pool.integer_i32(-power))});
  }
};

}  // namespace

std::vector<double> rational_real_poles(std::span<const double> num, std::span<const double> den) {
  std::vector<double> poles;
  if (den.size() < 2) return poles;
  for (const double r : real_roots(den)) {
    if (!(std::abs(horner_f64(num, r)) > 1e-7)) continue;
    if (std::ranges::any_of(poles, [&](double p) { return std::abs(p - r) <= 1e-6; })) continue;
    poles.push_back(r);
  }
  return poles;
}

std::optional<std::pair<double, double>> elliptic_pi_characteristic(double pole,
                                                                    std::span<const double> roots,
                                                                    ExprId phi, ExprId x,
                                                                    const ExprPool& pool) {
  if (std::ranges::any_of(roots, [&](double r) { return std::abs(r - pole) <= 1e-7; }))
    return std::nullopt;
  const std::optional<double> v = eval_f64_at_point(phi, x, pole, pool);
  if (!v) return std::nullopt;
  const double s = std::sin(*v) * std::sin(*v);
  if (!(std::abs(s) >= 1e-12)) return std::nullopt;
  const double n = 1.0 / s;
  if (!std::isfinite(n) || !(std::abs(n - 1.0) > 1e-9)) return std::nullopt;
  return std::pair{pole, n};
}

std::optional<double> amplitude_partner_point(double pole, ExprId phi, ExprId x,
                                              const ExprPool& pool) {
  const std::optional<double> v0 = eval_f64_at_point(phi, x, pole, pool);
  if (!v0) return std::nullopt;
  const double s0 = std::sin(*v0) * std::sin(*v0);
  const auto g = [&](double y) -> std::optional<double> {
    const std::optional<double> v = eval_f64_at_point(phi, x, y, pool);
    if (!v) return std::nullopt;
    return std::sin(*v) * std::sin(*v) - s0;
  };
  const auto ok = [](const std::optional<double>& v) { return v && std::isfinite(*v); };
  double prev = -40.0;
  std::optional<double> gprev = g(prev);
  for (double y = prev + 0.05; y <= 40.0; y += 0.05) {
    const std::optional<double> gy = g(y);
    if (ok(gprev) && ok(gy) && *gprev * *gy <= 0.0 && std::abs(y - pole) > 0.001) {
      double a = prev, b = y, ga = *gprev;
      std::optional<double> result;
      for (int i = 0; i < 80; ++i) {
        const double mid = (a + b) * 0.5;
        const std::optional<double> gm = g(mid);
        if (!ok(gm)) {
          result = mid;
          break;
        }
        if (ga * *gm <= 0.0) {
          b = mid;
        } else {
          a = mid;
          ga = *gm;
        }
      }
      const double r = result ? *result : (a + b) * 0.5;
      if (std::isfinite(r) && std::abs(r - pole) > 1e-4) return r;
    }
    prev = y;
    gprev = gy;
  }
  return std::nullopt;
}

std::optional<ExprId> fit_elliptic_ansatz(std::span<const ExprId> basis,
                                          std::span<const double> points,
                                          std::span<const double> radicand,
                                          std::span<const double> num, std::span<const double> den,
                                          ExprId x, ExprPool& pool) {
  const std::size_t n = basis.size();
  std::vector<ExprId> derivs;
  derivs.reserve(n);
  for (const ExprId term : basis) {
    const auto d = calculus::diff(pool, term, x);
    if (!d) return std::nullopt;
    derivs.push_back(simplify::simplify(d->value, pool).value);
  }
  std::vector<double> rows;  // row-major, n per row
  std::vector<double> targets;
  std::vector<double> row(n);
  for (const double v : points) {
    const double p = horner_f64(radicand, v), dv = horner_f64(den, v);
    if (!(p > 1e-6) || !(std::abs(dv) >= 1e-12)) continue;
    const double target = horner_f64(num, v) / dv * std::sqrt(p);
    if (!std::isfinite(target)) continue;
    bool good = true;
    for (std::size_t i = 0; i < n && good; ++i) {
      const std::optional<double> e = eval_f64_at_point(derivs[i], x, v, pool);
      good = e && std::isfinite(*e);
      if (good) row[i] = *e;
    }
    if (!good) continue;
    rows.insert(rows.end(), row.begin(), row.end());
    targets.push_back(target);
  }
  const std::size_t m = targets.size();
  if (m <= n) return std::nullopt;
  std::vector<double> M(n * n, 0.0), c(n, 0.0);
  for (std::size_t r = 0; r < m; ++r) {
    const double* a = &rows[r * n];
    for (std::size_t i = 0; i < n; ++i) {
      c[i] += a[i] * targets[r];
      for (std::size_t j = 0; j < n; ++j) M[i * n + j] += a[i] * a[j];
    }
  }
  if (!field::solve_float_in_place(M, c, n, kFitSolve)) return std::nullopt;
  if (!std::ranges::all_of(c, [](double v) { return std::isfinite(v); })) return std::nullopt;
  double worst = 0.0;
  for (std::size_t r = 0; r < m; ++r) {
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i) s += rows[r * n + i] * c[i];
    const double err = std::abs(s - targets[r]) / (std::abs(targets[r]) + 1.0);
    if (!std::isnan(err)) worst = std::max(worst, err);
  }
  if (!std::isfinite(worst) || worst > 1e-7) return std::nullopt;
  kernel::IdVec terms;
  for (std::size_t i = 0; i < n; ++i) {
    const double value = rationalise(c[i]);
    if (std::abs(value) < 1e-12) continue;
    // A fitted coefficient without an exact form would only pass for exact.
    const std::optional<ExprId> exact = f64_to_closed_form(value, pool);
    if (!exact) return std::nullopt;
    terms.push_back(pool.mul({*exact, basis[i]}));
  }
  if (terms.empty()) return std::nullopt;
  return simplify::simplify(pool.add(terms), pool).value;
}

std::optional<ExprId> elliptic_higherkind_output(ExprId A, ExprId B, ExprId P, ExprId x,
                                                 ExprPool& pool) {
  if (!is_zero_constant(A, pool) || is_zero_constant(B, pool)) return std::nullopt;
  const std::optional<field::QPoly> p = poly::qpoly_from_expr(P, x, pool);
  if (!p || (p->size() != 4 && p->size() != 5) || p->leading() == 0) return std::nullopt;
  auto nd = poly::fraction_from_expr(B, x, pool);
  if (!nd) return std::nullopt;
  auto& [num_q, den_q] = *nd;
  if (const field::QPoly g = field::qpoly_gcd(num_q, den_q); g.degree() >= 1) {
    num_q = field::qpoly_quo(num_q, g);
    den_q = field::qpoly_quo(den_q, g);
  }
  const std::vector<double> rad = to_f64(*p), num = to_f64(num_q), den = to_f64(den_q);
  if (std::ranges::none_of(den, [](double v) { return v != 0.0; })) return std::nullopt;
  const std::int64_t d = std::max<std::int64_t>(degree_or_zero(num_q) - degree_or_zero(den_q), 0);

  const std::optional<LegendreForm> form = elliptic_inverse_trig_form(rad, x, pool);
  if (!form || !std::isfinite(form->prefactor) || !std::isfinite(form->parameter) ||
      !(form->parameter < 1.0))
    return std::nullopt;
  const ExprId unexact = pool.symbol("$unexact$", kernel::Domain::Real);
  const Builder b{pool, x, pool.func("sqrt", {P}), unexact};
  const ExprId mE = b.closed(form->parameter), kE = b.closed(form->prefactor);
  const ExprId phi = form->amplitude;
  const ExprId Fk =
      simplify::simplify(pool.mul({kE, pool.func("EllipticF", {phi, mE})}), pool).value;
  const ExprId Ek =
      simplify::simplify(pool.mul({kE, pool.func("EllipticE", {phi, mE})}), pool).value;

  std::vector<double> roots = real_roots(rad);
  std::erase_if(roots, [](double v) { return !std::isfinite(v); });
  cancel::sort(roots.begin(), roots.end());
  const std::vector<double> poles = rational_real_poles(num, den);
  const std::vector<double> singular = amplitude_singular_points(rad);

  std::vector<std::pair<double, double>> chars;
  for (const double pole : poles)
    if (auto c = elliptic_pi_characteristic(pole, roots, phi, x, pool)) chars.push_back(*c);
  kernel::IdVec pis;
  for (const auto& [pole, n] : chars)
    pis.push_back(simplify::simplify(pool.func("EllipticPi", {b.closed(n), phi, mE}), pool).value);
  kernel::IdVec logs;
  for (const auto& [pole, n] : chars) {
    const std::optional<double> x1 = amplitude_partner_point(pole, phi, x, pool);
    if (!x1) continue;
    logs.push_back(pool.func("log", {b.x_minus(*x1)}));
    const std::optional<double> w = eval_f64_at_point(b.sqrtP, x, *x1, pool);
    if (w && std::isfinite(*w) && *w > 0.0)
      logs.push_back(pool.func("log", {pool.add({b.sqrtP, b.closed(*w)})}));
  }

  const ExprId s0 = b.power_times_sqrt(0), s1 = b.power_times_sqrt(1);
  const auto append = [](kernel::IdVec& v, const kernel::IdVec& more) {
    v.insert(v.end(), more.begin(), more.end());
  };
  std::vector<kernel::IdVec> candidates;
  {
    kernel::IdVec c1;
    for (std::int64_t j = 0; j <= d; ++j) c1.push_back(b.power_times_sqrt(j));
    kernel::IdVec c2 = c1;
    c1.insert(c1.end(), {Fk, Ek});
    candidates.push_back(std::move(c1));
    if (!singular.empty()) {
      for (const double s : singular) c2.insert(c2.end(), {b.sqrt_over(s, 1), b.sqrt_over(s, 2)});
      c2.insert(c2.end(), {Fk, Ek});
      candidates.push_back(std::move(c2));
    }
  }
  if (!roots.empty()) candidates.push_back({s0, s1, b.sqrt_over(roots.front(), 1), Fk, Ek});
  if (roots.size() >= 2) {
    kernel::IdVec c4{s0, s1};
    for (const double r : roots) c4.push_back(b.sqrt_over(r, 1));
    c4.insert(c4.end(), {Fk, Ek});
    candidates.push_back(std::move(c4));
  }
  if (!chars.empty()) {
    kernel::IdVec c5{s0, s1, Fk};
    append(c5, pis);
    candidates.push_back(std::move(c5));
    kernel::IdVec c6{s0, s1};
    if (!roots.empty()) c6.push_back(b.sqrt_over(roots.front(), 1));
    for (const double s : singular) c6.insert(c6.end(), {b.sqrt_over(s, 1), b.sqrt_over(s, 2)});
    c6.insert(c6.end(), {Fk, Ek});
    append(c6, pis);
    for (const auto& [pole, n] : chars) c6.push_back(b.sqrt_over(pole, 1));
    candidates.push_back(std::move(c6));
    if (!logs.empty()) {
      kernel::IdVec c7{s0, s1, Fk};
      append(c7, pis);
      append(c7, logs);
      candidates.push_back(std::move(c7));
      kernel::IdVec c8{s0, s1};
      if (!roots.empty()) c8.push_back(b.sqrt_over(roots.front(), 1));
      c8.insert(c8.end(), {Fk, Ek});
      append(c8, pis);
      append(c8, logs);
      candidates.push_back(std::move(c8));
    }
  }

  const auto holds_unexact = [&](ExprId e) {
    const auto settle = [unexact](ExprId id, const kernel::ExprNode& n) -> std::optional<char> {
      if (id == unexact) return 1;
      if (kernel::child_count(n) == 0) return 0;
      return std::nullopt;
    };
    return detail::search(e, pool, settle, /*whole_powers=*/true);
  };
  const std::vector<double> points = elliptic_fit_points(den);
  for (const kernel::IdVec& basis : candidates) {
    if (std::ranges::any_of(basis, holds_unexact)) continue;
    const std::optional<ExprId> F = fit_elliptic_ansatz(basis, points, rad, num, den, x, pool);
    if (F && elliptic_higherkind_check(*F, rad, num, den, x, pool)) return F;
  }
  return std::nullopt;
}

}  // namespace corvenna::integrate::algebraic
