// corvenna/ode: particular solutions of constant-coefficient equations.
#include <algorithm>
#include <cmath>

#include "core/calculus/diff.hpp"
#include "core/kernel/eval_const.hpp"
#include "core/ode/constant_coeff.hpp"
#include "core/ode/quadrature.hpp"

namespace corvenna::ode {

using kernel::IdVec;

namespace {

// Refusal text of variation_of_parameters, for an order other than two and for a Wronskian that
// vanishes.
const char* const kNoParticular =
    "could not find a particular solution (RHS not handled / integral did not close)";

// A lone factor comes back as a one-element list, so the resonance loops treat e^x and e^x·cos(x)
// alike.
IdVec factors_of(ExprId e, const ExprPool& pool) {
  if (const auto* m = pool.node(e).as<kernel::Mul>()) return m->args;
  return {e};
}

// k with e = k·x exactly, as a double; absent otherwise.
std::optional<double> constcoeff_linear_rate(ExprId e, ExprId x, ExprPool& pool) {
  auto c = dsolve_diff(e, x, pool);
  if (!c || depends_on(*c, x, pool)) return std::nullopt;
  // A derivative free of x also fits e = 2x + 1; subtracting 2x leaves 1, so an argument with a
  // constant term is turned away here.
  if (!is_zero_simplified(sub_simplified(e, mul_simplified({*c, x}, pool), pool), pool))
    return std::nullopt;
  return kernel::const_to_f64(*c, pool);
}

using Shape = ExpTrigPoly;

// A polynomial sum is read whole; anything else factor by factor, the last trig factor's |ω|
// counting.
std::optional<Shape> shape_of(ExprId f, ExprId x, ExprPool& pool) {
  if (pool.node(f).as<kernel::Add>() != nullptr) {
    const auto [poly, d] = polynomial_degree_in(f, x, pool);
    if (poly) {
      // Above the cap no ansatz is built: the absent shape sends constcoeff_particular to
      // variation_of_parameters.
      if (d > kMaxAnsatzDegree) return std::nullopt;
      Shape s;
      s.degree = d;
      return s;
    }
  }
  std::optional<Shape> s =
      read_exp_trig_poly(f, x, &constcoeff_linear_rate, SecondTrig::Replace, pool);
  if (s && s->freq) s->freq = std::fabs(*s->freq);
  return s;
}

// The number of basis functions of the right side's shape, its rate and |ω| compared exactly:
// as doubles, e^((1 + 10^-10)·x) would resonate with e^x.
std::optional<std::size_t> exact_resonance(const Shape& s, const kernel::IdVec& basis, ExprId x,
                                           ExprPool& pool) {
  // Without exact numbers for the right side there is nothing to compare exactly; the absent
  // result makes resonance() count in doubles instead.
  if (!s.exact_rate || (s.freq && !s.exact_freq)) return std::nullopt;
  const std::optional<mpq_class> want_w =
      s.exact_freq ? std::optional<mpq_class>(abs(*s.exact_freq)) : std::nullopt;
  std::size_t count = 0;
  for (ExprId b : basis) {
    mpq_class rate = 0;
    std::optional<mpq_class> w;
    for (ExprId g : factors_of(b, pool)) {
      const auto* fn = pool.node(g).as<kernel::Func>();
      if (fn == nullptr || fn->args.size() != 1) continue;
      const bool trig = fn->name == "cos" || fn->name == "sin";
      if (fn->name != "exp" && !trig) continue;
      const std::optional<mpq_class> k = exact_linear_rate(fn->args[0], x, pool);
      if (!k) return std::nullopt;
      if (trig) w = abs(*k);
      else rate += *k;
    }
    // The optionals are also equal when both are absent, so a right side without a trig factor
    // matches just the basis functions without one.
    if (rate == *s.exact_rate && w == want_w) ++count;
  }
  // The cos and sin of one frequency both match, so pairs are counted: cos(x) against the basis
  // {cos(x), sin(x)} gives 2 / 2 = 1.
  return s.freq ? count / 2 : count;
}

std::size_t resonance(const Shape& s, const kernel::IdVec& basis, ExprId x, ExprPool& pool) {
  if (std::optional<std::size_t> exact = exact_resonance(s, basis, x, pool)) return *exact;
  std::size_t count = 0;
  for (ExprId b : basis) {
    double rate = 0.0;
    std::optional<double> w;
    bool unread = false;  // a rate not read as a number (a radical): no resonance is claimed
    for (ExprId g : factors_of(b, pool)) {
      const auto* fn = pool.node(g).as<kernel::Func>();
      if (fn == nullptr || fn->args.size() != 1) continue;
      if (fn->name == "exp") {
        if (auto k = constcoeff_linear_rate(fn->args[0], x, pool)) rate += *k;
        else unread = true;
      } else if (fn->name == "cos" || fn->name == "sin") {
        if (auto k = constcoeff_linear_rate(fn->args[0], x, pool)) w = std::fabs(*k);
        else unread = true;
      }
    }
    // Written as a negated < so that a NaN rate is skipped as well.
    if (unread || !(std::fabs(rate - s.rate) < 1e-7)) continue;
    if (!s.freq && !w) ++count;
    else if (s.freq && w && std::fabs(*w - *s.freq) < 1e-7) ++count;
  }
  return s.freq ? count / 2 : count;
}

// Builds −y1·∫(y2·g/w) + y2·∫(y1·g/w), with w the Wronskian y1·y2' − y2·y1'. It covers order two
// alone, and an integral that does not close is passed on as the quadrature's own error.
DsolveResult<ExprId> variation_of_parameters(std::size_t n, ExprId x,
                                             const std::vector<ExprId>& coeffs,
                                             const kernel::IdVec& basis, ExprId f,
                                             ExprPool& pool) {
  if (n != 2 || basis.size() != 2) return std::unexpected(DsolveError::unsupported(kNoParticular));
  // The formula holds for a leading coefficient of 1, so the right side is divided by coeffs[2]
  // first.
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

// Undetermined coefficients come first: read the shape of f, build ansatz terms, apply the left
// side of the equation to each, and fit the combination of these images that equals f. A fitted
// candidate is returned only after solving() has confirmed it. An unread shape, a singular fit or
// an unconfirmed candidate goes to variation_of_parameters, whereas a failed evaluation in the
// double fit is an error.
DsolveResult<ExprId> constcoeff_particular(std::size_t n, ExprId x,
                                           const std::vector<ExprId>& coeffs,
                                           const kernel::IdVec& basis, ExprId f,
                                           ExprPool& pool) {
  const std::optional<Shape> s = shape_of(f, x, pool);
  if (!s) return variation_of_parameters(n, x, coeffs, basis, f, pool);
  // The shape's rate and frequency exactly where they are rational numbers.
  const bool exact = s->exact_rate && (!s->freq || s->exact_freq);
  const auto number = [&](double k, const std::optional<mpq_class>& q) {
    return exact ? calculus::rational_to_node(pool, *q) : constcoeff_number(k, pool);
  };
  std::optional<ExprId> e;
  if (exact ? sgn(*s->exact_rate) != 0 : s->rate != 0.0)
    e = simplify_expanded_value(
        pool.func("exp", {mul_simplified({number(s->rate, s->exact_rate), x}, pool)}), pool);
  IdVec mods;
  if (s->freq) {
    const ExprId u = mul_simplified(
        {number(*s->freq, s->exact_freq ? std::optional<mpq_class>(abs(*s->exact_freq))
                                        : std::nullopt),
         x},
        pool);
    mods = {pool.func("cos", {u}), pool.func("sin", {u})};
  } else {
    mods = {pool.integer_i32(1)};
  }
  // A term that solves the homogeneous equation has image 0 and could not be fitted, so the ansatz
  // starts at x^shift. For y'' − y = e^x the basis holds e^x, the shift is 1, the term x·e^x has
  // image 2·e^x, and its coefficient comes out as 1/2.
  const std::size_t shift = resonance(*s, basis, x, pool);
  const IdVec terms = ansatz_terms(x, shift, s->degree, mods, e, pool);
  IdVec images;
  for (ExprId t : terms) {
    IdVec sum{pool.mul({coeffs[0], t})};
    ExprId d = t;
    // coeffs[k] multiplies the k-th derivative; d carries the previous derivative forward, so each
    // round differentiates just once.
    for (std::size_t k = 1; k < coeffs.size(); ++k) {
      auto dk = dsolve_diff(d, x, pool);
      if (!dk) return std::unexpected(dk.error());
      d = *dk;
      sum.push_back(pool.mul({coeffs[k], d}));
    }
    images.push_back(add_simplified(std::move(sum), pool));
  }
  const std::size_t m = terms.size();
  // The particular solution with coefficients cs, when it satisfies the equation exactly.
  const auto solving = [&](const IdVec& cs) -> std::optional<ExprId> {
    IdVec sum, image_sum;
    for (std::size_t j = 0; j < m; ++j) {
      sum.push_back(pool.mul({cs[j], terms[j]}));
      image_sum.push_back(pool.mul({cs[j], images[j]}));
    }
    // Moving f to the left turns the check into one zero test of the whole residual.
    image_sum.push_back(pool.mul({pool.integer_i32(-1), f}));
    if (!is_zero_simplified(add_simplified(std::move(image_sum), pool), pool)) return std::nullopt;
    return add_simplified(std::move(sum), pool);
  };
  // First at a precision that sees the numbers (a coefficient 1/(2 + 10^-10) is read exactly),
  // then in doubles.
  const bool inexact = holds_float(f, pool) || std::any_of(coeffs.begin(), coeffs.end(), [&](ExprId a) {
                         return holds_float(a, pool);
                       });
  if (!inexact) {
    if (auto q = fit_rationals_at_points(images, f, x, 0.37, 0.53, pool)) {
      IdVec cs;
      for (const mpq_class& v : *q) cs.push_back(calculus::rational_to_node(pool, v));
      if (std::optional<ExprId> y = solving(cs)) return *y;
    }
  }
  const auto c = fit_at_points(images, f, x, 0.37, 0.53, pool);
  if (!c && c.error() == FitFailure::ImageAbsent)
    return std::unexpected(DsolveError::unsupported("ansatz evaluation failed"));
  if (!c && c.error() == FitFailure::RhsAbsent)
    return std::unexpected(DsolveError::unsupported("rhs evaluation failed"));
  // With both evaluation failures handled above, what is left is a singular fit, which says
  // nothing against the equation itself, so the integral method still gets its turn.
  if (!c) return variation_of_parameters(n, x, coeffs, basis, f, pool);
  // The fitted coefficients are numbers: read each as a rational (a denominator up to 10^4),
  // and keep the result only when it satisfies the equation exactly; otherwise variation of
  // parameters, which integrates exactly.
  IdVec cs;
  for (std::size_t j = 0; j < m; ++j) {
    const ExprId cj = exact_from_f64((*c)[j], 10000, pool);
    // A Float node is how exact_from_f64 reports that no denominator up to 10000 fits, so this
    // coefficient has no exact form to test.
    if (pool.kind(cj) == kernel::NodeKind::Float)
      return variation_of_parameters(n, x, coeffs, basis, f, pool);
    cs.push_back(cj);
  }
  if (std::optional<ExprId> y = solving(cs)) return *y;
  return variation_of_parameters(n, x, coeffs, basis, f, pool);
}

}  // namespace corvenna::ode
