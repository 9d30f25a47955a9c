#include "core/integrate/algebraic/numeric.hpp"
#include "core/base/stoppable_sort.hpp"

#include <algorithm>
#include <cmath>
#include <expected>
#include <functional>
#include <numeric>
#include <string_view>
#include <variant>

#include "core/calculus/diff.hpp"
#include "core/kernel/walk.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::integrate::algebraic {

using kernel::ExprNode;
using kernel::NodeKind;

namespace {

using Complex = std::complex<double>;

using Unary = double (*)(double);
struct NamedUnary {
  std::string_view name;
  Unary apply;
};
// The functions of one argument that have a value at a point, by their library's semantics.
constexpr NamedUnary kUnaries[] = {
    {"sin", [](double a) { return std::sin(a); }},
    {"cos", [](double a) { return std::cos(a); }},
    {"tan", [](double a) { return std::tan(a); }},
    {"exp", [](double a) { return std::exp(a); }},
    {"log", [](double a) { return std::log(a); }},
    {"asin", [](double a) { return std::asin(a); }},
    {"acos", [](double a) { return std::acos(a); }},
    {"atan", [](double a) { return std::atan(a); }},
    {"sqrt", [](double a) { return std::sqrt(a); }},
    {"cbrt", [](double a) { return std::cbrt(a); }},
};

Unary unary_of(const kernel::Func& f) {
  if (f.args.size() != 1) return nullptr;
  for (const NamedUnary& u : kUnaries)
    if (u.name == f.name) return u.apply;
  return nullptr;
}

// One walk for both evaluators: with `has_var` false the variable is an ordinary symbol (absent)
// and no function has a value.
struct F64Walk {
  using Result = double;
  using Error = std::monostate;

  bool has_var;
  ExprId var;
  double x;

  std::expected<std::optional<Result>, Error> enter(ExprId id, const ExprNode& n) const {
    if (has_var && id == var) return std::optional<Result>(x);
    switch (n.kind()) {
      case NodeKind::Integer: return std::optional<Result>(n.as<kernel::Integer>()->value.get_d());
      case NodeKind::Rational:
        return std::optional<Result>(n.as<kernel::Rational>()->value.get_d());
      case NodeKind::Add: case NodeKind::Mul: case NodeKind::Pow: return std::optional<Result>();
      case NodeKind::Func:
        if (has_var && unary_of(*n.as<kernel::Func>()) != nullptr) return std::optional<Result>();
        break;
      case NodeKind::Symbol: case NodeKind::Float: case NodeKind::Piecewise:
      case NodeKind::Predicate: case NodeKind::Forall: case NodeKind::Exists: case NodeKind::BigO:
      case NodeKind::RootSum: break;
    }
    return std::unexpected(Error{});
  }

  // Only Add, Mul, Pow and the functions of kUnaries get here.
  Result finish(ExprId, const ExprNode& n, std::span<const Result> kids) const {
    switch (n.kind()) {
      case NodeKind::Add: return std::accumulate(kids.begin(), kids.end(), 0.0);
      case NodeKind::Mul:
        return std::accumulate(kids.begin(), kids.end(), 1.0, std::multiplies<>());
      case NodeKind::Pow: return std::pow(kids[0], kids[1]);
      default: return unary_of(*n.as<kernel::Func>())(kids[0]);  // Func: enter refused the rest
    }
  }
};

std::optional<double> run(const F64Walk& w, ExprId e, const ExprPool& pool) {
  F64Walk walk = w;
  std::expected<double, std::monostate> v = kernel::walk_post_order(pool, e, walk);
  if (!v) return std::nullopt;
  return *v;
}

// The shared loop of the two checks: expected(v) gives the integrand's value, absent to skip.
template <typename Expected>
bool check_derivative(ExprId F, std::span<const double> radicand, ExprId var, ExprPool& pool,
                      Expected&& expected) {
  auto d = calculus::diff(pool, F, var);
  if (!d) return false;
  const ExprId dF = simplify::simplify(d->value, pool).value;
  int agreeing = 0;
  for (double v : elliptic_check_points(radicand)) {
    const double p = horner_f64(radicand, v);
    if (!(p > 1e-6)) continue;
    const std::optional<double> e = expected(v, p);
    if (!e || !std::isfinite(*e)) continue;
    const std::optional<double> got = eval_f64_at_point(dF, var, v, pool);
    if (!got || !std::isfinite(*got)) continue;
    if (std::abs(*got - *e) > (std::abs(*e) + 1.0) * 1e-9) return false;
    ++agreeing;
  }
  return agreeing >= 3;
}

}  // namespace

std::optional<std::vector<Complex>> durand_kerner_roots(std::span<const double> coeffs) {
  if (coeffs.empty()) return std::nullopt;
  const std::size_t n = coeffs.size() - 1;
  std::vector<Complex> z(n);
  if (n == 0) return z;
  const double lead = coeffs.back();
  const Complex seed(0.4, 0.9);
  Complex power(1.0, 0.0);
  for (std::size_t j = 0; j < n; ++j) {
    z[j] = power;
    power *= seed;
  }
  for (int sweep = 0; sweep < 500; ++sweep) {
    double largest = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      Complex value(1.0, 0.0);  // the monic leading coefficient
      for (std::size_t i = n; i-- > 0;) value = value * z[k] + coeffs[i] / lead;
      Complex product(1.0, 0.0);
      for (std::size_t l = 0; l < n; ++l)
        if (l != k) product *= z[k] - z[l];
      const Complex delta = value / product;
      z[k] -= delta;
      largest = std::max(largest, std::abs(delta));
    }
    if (largest < 1e-14) break;
  }
  return z;
}

NumericRoots classify_numeric_roots(std::span<const Complex> roots) {
  NumericRoots out;
  std::vector<bool> used(roots.size(), false);
  for (std::size_t i = 0; i < roots.size(); ++i) {
    if (used[i]) continue;
    const Complex z = roots[i];
    if (std::abs(z.imag()) < 1e-7) {
      out.reals.push_back(z.real());
      used[i] = true;
      continue;
    }
    std::optional<std::size_t> best;
    double best_distance = 0.0;
    for (std::size_t j = i + 1; j < roots.size(); ++j) {
      if (used[j]) continue;
      const double d = std::abs(z.real() - roots[j].real()) + std::abs(z.imag() + roots[j].imag());
      if (!best || d < best_distance) {
        best = j;
        best_distance = d;
      }
    }
    if (best && best_distance < 1e-5) {
      out.pairs.emplace_back(z.real(), std::abs(z.imag()));
      used[i] = true;
      used[*best] = true;
    }
  }
  return out;
}

std::optional<double> constant_value_f64(ExprId e, const ExprPool& pool) {
  return run(F64Walk{false, ExprId{}, 0.0}, e, pool);
}

std::optional<double> eval_f64_at_point(ExprId e, ExprId var, double x, const ExprPool& pool) {
  return run(F64Walk{true, var, x}, e, pool);
}

double horner_f64(std::span<const double> coeffs, double x) {
  double v = 0.0;
  for (std::size_t i = coeffs.size(); i-- > 0;) v = v * x + coeffs[i];
  return v;
}

std::vector<double> elliptic_fit_points(std::span<const double> den) {
  std::vector<double> out;
  if (den.empty()) return out;
  for (double x = -4.0; x <= 6.0; x += 0.137)
    if (std::abs(horner_f64(den, x)) > 0.001) out.push_back(x);
  return out;
}

std::vector<double> elliptic_check_points(std::span<const double> radicand) {
  std::vector<double> out{-3.5, -2.7, -1.6, -0.9, -0.4, 0.15, 0.3, 0.55, 0.7,
                          0.9,  1.1,  1.4,  1.9,  2.6,  3.4,  4.7, 5.3};
  const auto roots = durand_kerner_roots(radicand);
  if (!roots) return out;
  std::vector<double> reals = classify_numeric_roots(*roots).reals;
  // A non-finite root has no place in the order: drop it.
  std::erase_if(reals, [](double r) { return !std::isfinite(r); });
  if (reals.empty()) return out;
  cancel::sort(reals.begin(), reals.end());
  const auto positive = [&](double v) { return horner_f64(radicand, v) > 1e-6; };
  const double lo = reals.front(), hi = reals.back();
  for (double s : {0.25, 0.5, 1.0, 2.0, 4.0, 8.0, 16.0}) {
    if (positive(hi + s)) out.push_back(hi + s);
    if (positive(lo - s)) out.push_back(lo - s);
  }
  for (std::size_t i = 0; i + 1 < reals.size(); ++i) {
    const double g = reals[i + 1] - reals[i];
    if (g < 1e-6) continue;
    for (double t : {0.15, 0.3, 0.45, 0.6, 0.75, 0.85}) {
      const double v = reals[i] + t * g;
      if (positive(v)) out.push_back(v);
    }
  }
  return out;
}

bool elliptic_firstkind_check(ExprId F, std::span<const double> radicand, double c, ExprId var,
                              ExprPool& pool) {
  return check_derivative(F, radicand, var, pool, [&](double, double p) -> std::optional<double> {
    return c / std::sqrt(p);
  });
}

bool elliptic_higherkind_check(ExprId F, std::span<const double> radicand,
                               std::span<const double> num, std::span<const double> den, ExprId var,
                               ExprPool& pool) {
  return check_derivative(F, radicand, var, pool, [&](double v, double p) -> std::optional<double> {
    const double d = horner_f64(den, v);
    if (std::abs(d) < 1e-12) return std::nullopt;
    return horner_f64(num, v) / d * std::sqrt(p);
  });
}

}  // namespace corvenna::integrate::algebraic
