// corvenna/ode: particular solutions of constant-coefficient equations.
#include <cmath>

#include "core/kernel/eval_const.hpp"
#include "core/ode/constant_coeff.hpp"
#include "core/ode/quadrature.hpp"

namespace corvenna::ode {

using kernel::IdVec;

namespace {

const char* const kNoParticular =
    "could not find a particular solution (RHS not handled / integral did not close)";

IdVec factors_of(ExprId e, const ExprPool& pool) {
  if (const auto* m = pool.node(e).as<kernel::Mul>()) return m->args;
  return {e};
}

struct Shape {
  double rate = 0.0;
  std::optional<double> freq;
  std::uint64_t degree = 0;
};

// P(x)·e^(α·x)·[cos or sin](ω·x), or nothing; a polynomial degree past the ansatz cap counts as
// another shape.
std::optional<Shape> shape_of(ExprId f, ExprId x, ExprPool& pool) {
  Shape s;
  if (pool.node(f).as<kernel::Add>() != nullptr) {
    const auto [poly, d] = polynomial_degree_in(f, x, pool);
    if (poly) {
      if (d > kMaxAnsatzDegree) return std::nullopt;
      s.degree = d;
      return s;
    }
  }
  IdVec poly;
  for (ExprId g : factors_of(f, pool)) {
    const auto* fn = pool.node(g).as<kernel::Func>();
    if (fn != nullptr && fn->args.size() == 1 && fn->name == "exp") {
      const std::optional<double> k = constcoeff_linear_rate(fn->args[0], x, pool);
      if (!k) return std::nullopt;
      s.rate += *k;
    } else if (fn != nullptr && fn->args.size() == 1 && (fn->name == "cos" || fn->name == "sin")) {
      const std::optional<double> w = constcoeff_linear_rate(fn->args[0], x, pool);
      if (!w) return std::nullopt;
      s.freq = std::fabs(*w);
    } else {
      if (depends_on(g, x, pool) && !polynomial_degree_in(g, x, pool).first) return std::nullopt;
      poly.push_back(g);
    }
  }
  const ExprId p = poly.empty() ? pool.integer_i32(1) : mul_simplified(poly, pool);
  const auto [is_poly, d] = polynomial_degree_in(p, x, pool);
  if (!is_poly || d > kMaxAnsatzDegree) return std::nullopt;
  s.degree = d;
  return s;
}

std::size_t resonance(const Shape& s, const kernel::IdVec& basis, ExprId x, ExprPool& pool) {
  std::size_t count = 0;
  for (ExprId b : basis) {
    double rate = 0.0;
    std::optional<double> w;
    for (ExprId g : factors_of(b, pool)) {
      const auto* fn = pool.node(g).as<kernel::Func>();
      if (fn == nullptr || fn->args.size() != 1) continue;
      if (fn->name == "exp") {
        if (auto k = constcoeff_linear_rate(fn->args[0], x, pool)) rate += *k;
      } else if (fn->name == "cos" || fn->name == "sin") {
        if (auto k = constcoeff_linear_rate(fn->args[0], x, pool)) w = std::fabs(*k);
      }
    }
    if (!(std::fabs(rate - s.rate) < 1e-7)) continue;
    if (!s.freq && !w) ++count;
    else if (s.freq && w && std::fabs(*w - *s.freq) < 1e-7) ++count;
  }
  return s.freq ? count / 2 : count;
}

DsolveResult<ExprId> variation_of_parameters(std::size_t n, ExprId x,
                                             const std::vector<ExprId>& coeffs,
                                             const kernel::IdVec& basis, ExprId f,
                                             ExprPool& pool) {
  if (n != 2 || basis.size() != 2) return std::unexpected(DsolveError::unsupported(kNoParticular));
  const ExprId g = div_simplified(f, coeffs[2], pool);
  const ExprId y1 = basis[0], y2 = basis[1];
  auto d1 = dsolve_diff(y1, x, pool);
  if (!d1) return std::unexpected(d1.error());
  auto d2 = dsolve_diff(y2, x, pool);
  if (!d2) return std::unexpected(d2.error());
  const ExprId w = sub_simplified(mul_simplified({y1, *d2}, pool), mul_simplified({y2, *d1}, pool),
                                  pool);
  if (is_zero_simplified(w, pool)) return std::unexpected(DsolveError::unsupported(kNoParticular));
  auto i1 = dsolve_quadrature(div_simplified(mul_simplified({y2, g}, pool), w, pool), x, pool);
  if (!i1) return std::unexpected(i1.error());
  auto i2 = dsolve_quadrature(div_simplified(mul_simplified({y1, g}, pool), w, pool), x, pool);
  if (!i2) return std::unexpected(i2.error());
  return simplify_expanded_value(
      pool.add({pool.mul({pool.integer_i32(-1), y1, *i1}), pool.mul({y2, *i2})}), pool);
}

}  // namespace

std::optional<double> constcoeff_linear_rate(ExprId e, ExprId x, ExprPool& pool) {
  auto c = dsolve_diff(e, x, pool);
  if (!c || depends_on(*c, x, pool)) return std::nullopt;
  if (!is_zero_simplified(sub_simplified(e, mul_simplified({*c, x}, pool), pool), pool))
    return std::nullopt;
  return kernel::const_to_f64(*c, pool);
}

DsolveResult<ExprId> constcoeff_particular(std::size_t n, ExprId x,
                                           const std::vector<ExprId>& coeffs,
                                           const kernel::IdVec& basis, ExprId f,
                                           ExprPool& pool) {
  const std::optional<Shape> s = shape_of(f, x, pool);
  if (!s) return variation_of_parameters(n, x, coeffs, basis, f, pool);
  std::optional<ExprId> e;
  if (s->rate != 0.0)
    e = simplify_expanded_value(
        pool.func("exp", {mul_simplified({constcoeff_number(s->rate, pool), x}, pool)}), pool);
  IdVec mods;
  if (s->freq) {
    const ExprId u = mul_simplified({constcoeff_number(*s->freq, pool), x}, pool);
    mods = {pool.func("cos", {u}), pool.func("sin", {u})};
  } else {
    mods = {pool.integer_i32(1)};
  }
  const std::size_t shift = resonance(*s, basis, x, pool);
  IdVec terms, images;
  for (std::uint64_t i = 0; i <= s->degree; ++i) {
    const std::uint64_t pw = i + shift;
    const ExprId xp = pw == 0 ? pool.integer_i32(1)
                              : pool.pow(x, pool.integer_i64(static_cast<std::int64_t>(pw)));
    for (ExprId m : mods) {
      IdVec parts{xp, m};
      if (e) parts.push_back(*e);
      const ExprId t = mul_simplified(std::move(parts), pool);
      IdVec sum{pool.mul({coeffs[0], t})};
      ExprId d = t;
      for (std::size_t k = 1; k < coeffs.size(); ++k) {
        auto dk = dsolve_diff(d, x, pool);
        if (!dk) return std::unexpected(dk.error());
        d = *dk;
        sum.push_back(pool.mul({coeffs[k], d}));
      }
      terms.push_back(t);
      images.push_back(add_simplified(std::move(sum), pool));
    }
  }
  const std::size_t m = terms.size();
  std::vector<std::vector<double>> a(m, std::vector<double>(m));
  std::vector<double> rhs(m);
  EvalMap vals;
  for (std::size_t i = 0; i < m; ++i) {
    vals[x] = 0.37 + 0.53 * static_cast<double>(i);
    for (std::size_t j = 0; j < m; ++j) {
      const std::optional<double> v = eval_f64_with_values(images[j], vals, pool);
      if (!v) return std::unexpected(DsolveError::unsupported("ansatz evaluation failed"));
      a[i][j] = *v;
    }
    const std::optional<double> v = eval_f64_with_values(f, vals, pool);
    if (!v) return std::unexpected(DsolveError::unsupported("rhs evaluation failed"));
    rhs[i] = *v;
  }
  const std::optional<std::vector<double>> c = solve_dense(std::move(a), std::move(rhs));
  if (!c) return variation_of_parameters(n, x, coeffs, basis, f, pool);
  IdVec sum;
  for (std::size_t j = 0; j < m; ++j)
    sum.push_back(pool.mul({constcoeff_number((*c)[j], pool), terms[j]}));
  return add_simplified(std::move(sum), pool);
}

}  // namespace corvenna::ode
