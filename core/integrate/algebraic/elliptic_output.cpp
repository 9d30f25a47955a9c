#include "core/integrate/algebraic/elliptic_output.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "core/integrate/algebraic/alg_tower.hpp"
#include "core/integrate/algebraic/closed_form.hpp"
#include "core/integrate/algebraic/numeric.hpp"
#include "core/poly/qpoly_expr.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::integrate::algebraic {

std::vector<std::int64_t> squarefree_integers_in_range(std::int64_t lo, std::int64_t hi) {
  std::vector<std::int64_t> out;
  if (lo > hi || hi < 2) return out;
  for (std::int64_t n = lo < 2 ? 2 : lo;; ++n) {
    if (n <= 3) {
      out.push_back(n);
    } else {
      // Strip prime factors; a repeated one rejects n. g·g ≤ m keeps g ≤ 3·10⁹, so no overflow.
      std::int64_t m = n;
      bool squarefree = true;
      for (std::int64_t g = 2; g <= m / g;) {
        if ((m / g) % g == 0 && m % g == 0) {
          squarefree = false;
          break;
        }
        if (m % g == 0)
          m /= g;
        else
          ++g;
      }
      if (squarefree) out.push_back(n);
    }
    if (n == hi) break;  // stops before n + 1 could overflow at INT64_MAX
  }
  return out;
}

}  // namespace corvenna::integrate::algebraic

namespace corvenna::integrate::algebraic {

namespace {

// The real roots (descending, non-finite ones dropped) and conjugate pairs of P.
struct RootShape {
  std::vector<double> reals;
  std::vector<std::pair<double, double>> pairs;
};

std::optional<RootShape> root_shape(std::span<const double> coeffs) {
  const auto roots = durand_kerner_roots(coeffs);
  if (!roots) return std::nullopt;
  NumericRoots r = classify_numeric_roots(*roots);
  std::erase_if(r.reals, [](double v) { return !std::isfinite(v); });
  std::ranges::sort(r.reals, std::greater<>());
  return RootShape{std::move(r.reals), std::move(r.pairs)};
}

// Builders of the amplitude nodes. A constant without a recognised exact form sets *unexact (the
// node built in its place is never used).
struct Nodes {
  ExprPool& pool;
  ExprId x;
  bool* unexact;

  ExprId closed(double v) const {
    if (std::optional<ExprId> c = f64_to_closed_form(v, pool)) return *c;
    *unexact = true;
    return pool.integer_i32(0);
  }
  ExprId neg(ExprId e) const { return pool.mul({pool.integer_i32(-1), e}); }
  ExprId x_minus(double r) const { return pool.add({x, closed(-r)}); }
  ExprId minus_x(double r) const { return pool.add({closed(r), neg(x)}); }
  ExprId sub(ExprId u, ExprId v) const { return pool.add({u, neg(v)}); }
  ExprId quot(ExprId n, ExprId d) const { return pool.mul({n, pool.pow(d, pool.integer_i32(-1))}); }
  ExprId scale(double c, ExprId e) const { return pool.mul({closed(c), e}); }
  ExprId fn(const char* name, ExprId a) const { return pool.func(name, {a}); }
};

}  // namespace

std::optional<TwoPairReduction> two_pair_reduction(double alpha, double beta, double gamma,
                                                   double delta, double lead) {
  if (beta == 0.0 || delta == 0.0 || lead == 0.0) return std::nullopt;
  const double e = std::abs(beta), f = std::abs(delta), g = e * f;
  if (g < 1e-30) return std::nullopt;
  const double S = (alpha - gamma) * (alpha - gamma) + beta * beta + delta * delta;
  const double D = S * S - 4.0 * g * g;
  if (D < 0.0) return std::nullopt;
  const double lambda = (S - std::sqrt(D)) / (2.0 * g);
  const double l2 = lambda * lambda;
  const double u = 1.0 - l2;
  if (!(lambda > 0.0) || !std::isfinite(lambda) || !(u > 0.0 && u < 1.0) ||
      std::abs(l2 - 1.0) < 1e-15)
    return std::nullopt;
  double mu = (lambda * e / f - 1.0) / (l2 - 1.0);
  if (!std::isfinite(mu) || mu < -1e-9 || mu > 1.000000001) return std::nullopt;
  mu = std::clamp(mu, 0.0, 1.0);
  const double w = std::sqrt(mu), l = std::sqrt(1.0 - mu);
  const double H = l2 * w * w + l * l;
  const double rho = (l * l + w * w) * H / (lead * e * e);
  const double tol = (std::abs(H) + 1.0) * 1e-7;
  struct Choice {
    double v, o, t, sigma;
  };
  const Choice choices[] = {{l, e * w - alpha * l, -alpha * w - e * l, 1.0},
                            {l, -e * w - alpha * l, -alpha * w + e * l, -1.0},
                            {-l, e * w + alpha * l, -alpha * w + e * l, 1.0},
                            {-l, -e * w + alpha * l, -alpha * w - e * l, -1.0}};
  for (const Choice& c : choices) {
    if (std::abs(w * c.o - c.v * c.t - c.sigma * e) <= 1e-7 &&
        std::abs(c.v * c.o + l2 * w * c.t + gamma * H) <= tol && rho > 0.0 && std::isfinite(rho))
      return TwoPairReduction{w, c.t, c.v, c.o, u, std::sqrt(rho)};
  }
  return std::nullopt;
}

namespace {

std::optional<LegendreForm> inverse_trig_form(std::span<const double> coeffs, ExprId x,
                                              ExprPool& pool, bool& unexact) {
  if (coeffs.size() != 4 && coeffs.size() != 5) return std::nullopt;
  const double lead = coeffs.back();
  const std::optional<RootShape> shape = root_shape(coeffs);
  if (!shape) return std::nullopt;
  const std::vector<double>& r = shape->reals;
  const auto& pairs = shape->pairs;
  const double M = 1.0 / std::sqrt(std::abs(lead));
  const Nodes b{pool, x, &unexact};
  if (coeffs.size() == 4 && r.size() == 1 && pairs.size() == 1) {
    const auto [re, im] = pairs[0];
    const double A2 = (r[0] - re) * (r[0] - re) + im * im;
    if (A2 == 0.0) return std::nullopt;
    const double A = std::sqrt(A2);
    const ExprId xr = b.x_minus(r[0]);
    const ExprId phi = b.fn("acos", b.quot(b.sub(b.closed(A), xr), pool.add({b.closed(A), xr})));
    return LegendreForm{M / std::sqrt(A), (A + re - r[0]) / (2.0 * A), phi};
  }
  if (coeffs.size() == 4 && r.size() == 3) {
    const double span13 = r[0] - r[2];
    if (!(span13 > 0.0)) return std::nullopt;
    const ExprId phi = b.fn("asin", b.fn("sqrt", b.quot(b.closed(span13), b.x_minus(r[2]))));
    return LegendreForm{-2.0 * M / std::sqrt(span13), (r[1] - r[2]) / span13, phi};
  }
  if (coeffs.size() == 5 && r.size() == 2 && pairs.size() == 1) {
    const auto [re, im] = pairs[0];
    const double A2 = im * im + (r[0] - re) * (r[0] - re);
    const double B2 = im * im + (r[1] - re) * (r[1] - re);
    if (A2 == 0.0 || B2 == 0.0) return std::nullopt;
    const double A = std::sqrt(A2), B = std::sqrt(B2);
    const ExprId left = b.scale(B, b.minus_x(r[0]));
    const ExprId right = b.scale(A, b.x_minus(r[1]));
    const ExprId phi = b.fn("acos", b.quot(b.sub(left, right), pool.add({left, right})));
    // With φ = 0 at r₁ and π at r₀, ∫ dx/√|P| over (r₁, r₀) is F(φ, m)/√(|L|·A·B) for
    // m = ((r₀ − r₁)² − (A − B)²)/(4AB).
    const double gap = r[0] - r[1];
    const double m = (gap * gap - (A - B) * (A - B)) / (4.0 * A * B);
    return LegendreForm{M / std::sqrt(A * B), m, phi};
  }
  if (coeffs.size() == 5 && r.size() == 4) {
    const double d12 = r[1] - r[2], d02 = r[0] - r[2], d13 = r[1] - r[3];
    if (!(d12 > 0.0 && d02 > 0.0 && d13 > 0.0)) return std::nullopt;
    const ExprId inner = b.quot(b.scale(d13, b.x_minus(r[2])), b.scale(d12, b.x_minus(r[3])));
    const ExprId phi = b.fn("asin", b.fn("sqrt", inner));
    return LegendreForm{2.0 * M / std::sqrt(d02 * d13), d12 * (r[0] - r[3]) / (d02 * d13), phi};
  }
  if (coeffs.size() == 5 && r.empty() && pairs.size() == 2) {
    const std::optional<TwoPairReduction> red =
        two_pair_reduction(pairs[0].first, pairs[0].second, pairs[1].first, pairs[1].second, lead);
    if (!red) return std::nullopt;
    double w = red->w, t = red->t, v = red->v, o = red->o;
    const double big = std::max({std::abs(w), std::abs(t), std::abs(v), std::abs(o)});
    if (big > 1e-300) {
      w /= big;
      t /= big;
      v /= big;
      o /= big;
    }
    const ExprId num = pool.add({pool.mul({b.closed(w), x}), b.closed(t)});
    const ExprId den = pool.add({pool.mul({b.closed(v), x}), b.closed(o)});
    return LegendreForm{red->prefactor, red->parameter, b.fn("atan", b.quot(num, den))};
  }
  return std::nullopt;
}

}  // namespace

// An amplitude whose constants have no recognised exact form is no amplitude: absent.
std::optional<LegendreForm> elliptic_inverse_trig_form(std::span<const double> coeffs, ExprId x,
                                                       ExprPool& pool) {
  bool unexact = false;
  std::optional<LegendreForm> form = inverse_trig_form(coeffs, x, pool, unexact);
  if (unexact) return std::nullopt;
  return form;
}

std::vector<double> amplitude_singular_points(std::span<const double> coeffs) {
  std::vector<double> out;
  if (coeffs.size() != 4 && coeffs.size() != 5) return out;
  const std::optional<RootShape> shape = root_shape(coeffs);
  if (!shape) return out;
  const std::vector<double>& r = shape->reals;
  const auto& pairs = shape->pairs;
  std::optional<double> pole;
  if (coeffs.size() == 4 && r.size() == 1 && pairs.size() == 1) {
    const auto [re, im] = pairs[0];
    pole = r[0] - std::sqrt((r[0] - re) * (r[0] - re) + im * im);
  } else if (coeffs.size() == 4 && r.size() == 3) {
    pole = r[2];
  } else if (coeffs.size() == 5 && r.size() == 2 && pairs.size() == 1) {
    const auto [re, im] = pairs[0];
    const double A = std::sqrt(im * im + (r[0] - re) * (r[0] - re));
    const double B = std::sqrt(im * im + (r[1] - re) * (r[1] - re));
    if (std::abs(A - B) > 1e-12) pole = (A * r[1] - B * r[0]) / (A - B);
  } else if (coeffs.size() == 5 && r.size() == 4) {
    pole = r[3];
  } else if (coeffs.size() == 5 && r.empty() && pairs.size() == 2) {
    const auto red = two_pair_reduction(pairs[0].first, pairs[0].second, pairs[1].first,
                                        pairs[1].second, coeffs.back());
    if (red && std::abs(red->v) > 1e-12) pole = -red->o / red->v;
  }
  if (pole && std::isfinite(*pole)) out.push_back(*pole);
  return out;
}

std::optional<ExprId> elliptic_firstkind_output(ExprId A, ExprId B, ExprId P, ExprId x,
                                                ExprPool& pool) {
  if (!is_zero_constant(A, pool)) return std::nullopt;
  const ExprId c_expr = simplify::simplify(pool.mul({B, P}), pool).value;
  if (!poly::expr_is_free_of(c_expr, x, pool)) return std::nullopt;
  const std::optional<double> c = constant_value_f64(c_expr, pool);
  if (!c || !std::isfinite(*c) || *c == 0.0) return std::nullopt;
  const std::optional<field::QPoly> p = poly::qpoly_from_expr(P, x, pool);
  if (!p || (p->size() != 4 && p->size() != 5) || p->leading() == 0) return std::nullopt;
  std::vector<double> coeffs;
  coeffs.reserve(p->size());
  for (const mpq_class& q : p->to_vector()) coeffs.push_back(q.get_d());
  const std::optional<LegendreForm> form = elliptic_inverse_trig_form(coeffs, x, pool);
  if (!form) return std::nullopt;
  const std::optional<ExprId> m = f64_to_closed_form(form->parameter, pool);
  const std::optional<ExprId> k = f64_to_closed_form(*c * form->prefactor, pool);
  if (!m || !k) return std::nullopt;
  const ExprId F = pool.func("EllipticF", {form->amplitude, *m});
  const ExprId answer = simplify::simplify(pool.mul({*k, F}), pool).value;
  if (!elliptic_firstkind_check(answer, coeffs, *c, x, pool)) return std::nullopt;
  return answer;
}

}  // namespace corvenna::integrate::algebraic
