// corvenna/ode: the order dispatch, constants, verification, evaluator and helpers of dsolve.
#include "core/ode/dsolve.hpp"

#include <absl/container/btree_map.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "core/base/cancel.hpp"
#include "core/calculus/diff.hpp"
#include "core/kernel/display.hpp"
#include "core/kernel/eval_const.hpp"
#include "core/kernel/subs.hpp"
#include "core/kernel/walk.hpp"
#include "core/poly/cancel.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::ode {

using kernel::ExprNode;
using kernel::IdVec;

// --- helpers ----------------------------------------------------------------------------------

namespace {

ExprId simplify_value(ExprId e, ExprPool& pool) { return simplify::simplify(e, pool).value; }

// The least common multiple of the denominators of the Rational nodes below e, or nothing past
// 2^62 (then no rescaling is tried).
struct DenominatorLcm {
  using Result = char;
  struct TooLarge {};
  using Error = TooLarge;
  mpz_class lcm{1};

  std::expected<std::optional<char>, TooLarge> enter(ExprId, const ExprNode& n) {
    if (const auto* r = n.as<kernel::Rational>()) {
      mpz_lcm(lcm.get_mpz_t(), lcm.get_mpz_t(), r->value.get_den_mpz_t());
      if (mpz_sizeinbase(lcm.get_mpz_t(), 2) > 62) return std::unexpected(TooLarge{});
      return char{0};
    }
    if (!kernel::is_arith_kind(n.kind())) return char{0};
    return std::nullopt;
  }
  char finish(ExprId, const ExprNode&, std::span<const char>) const { return 0; }
};

std::size_t term_count(ExprId e, const ExprPool& pool) {
  if (const auto* a = pool.node(e).as<kernel::Add>()) return a->args.size();
  return 1;
}

}  // namespace

// The simplifier collects like terms with integer coefficients only, so x/3 - x/3 stays a sum.
// A sum with rational coefficients is scaled by their common denominator, simplified (the terms
// then cancel over the integers) and scaled back, when that leaves fewer terms.
ExprId simplify_expanded_value(ExprId e, ExprPool& pool) {
  const ExprId v = simplify::simplify_expanded(e, pool).value;
  if (pool.node(v).as<kernel::Add>() == nullptr) return v;
  DenominatorLcm d;
  if (!kernel::walk_post_order(pool, v, d) || d.lcm == 1) return v;
  const ExprId scaled = simplify::simplify_expanded(pool.mul({pool.integer(d.lcm), v}), pool).value;
  if (term_count(scaled, pool) >= term_count(v, pool)) return v;
  return simplify::simplify_expanded(pool.mul({pool.rational(1, d.lcm), scaled}), pool).value;
}

DsolveResult<ExprId> dsolve_diff(ExprId e, ExprId v, ExprPool& pool) {
  auto r = calculus::diff(pool, e, v);
  if (!r) return std::unexpected(DsolveError::diff(r.error().message()));
  return r->value;
}

ExprId sub_simplified(ExprId a, ExprId b, ExprPool& pool) {
  const ExprId neg = pool.mul({pool.integer_i32(-1), b});
  return simplify_expanded_value(pool.add({a, neg}), pool);
}

ExprId div_simplified(ExprId a, ExprId b, ExprPool& pool) {
  const ExprId inv = pool.pow(b, pool.integer_i32(-1));
  return simplify_expanded_value(pool.mul({a, inv}), pool);
}

ExprId subs_simplified(ExprId e, ExprId s, ExprId r, ExprPool& pool) {
  const kernel::SubsMap m{{s, r}};
  return simplify_expanded_value(kernel::substitute(e, m, pool), pool);
}

bool is_zero_simplified(ExprId e, ExprPool& pool) {
  const ExprId s = simplify_expanded_value(e, pool);
  if (pool.is_zero(s)) return true;
  const std::optional<double> v = kernel::const_to_f64(s, pool);
  return v.has_value() && *v == 0.0;
}

ExprId mul_simplified(IdVec args, ExprPool& pool) {
  if (args.size() == 1) return simplify_expanded_value(args[0], pool);
  return simplify_expanded_value(pool.mul(std::move(args)), pool);
}

ExprId add_simplified(IdVec args, ExprPool& pool) {
  if (args.empty()) return pool.integer_i32(0);
  if (args.size() == 1) return simplify_expanded_value(args[0], pool);
  return simplify_expanded_value(pool.add(std::move(args)), pool);
}

std::expected<std::optional<MonomialCoefficients>, std::string> polynomial_in(
    ExprId e, std::span<const ExprId> vars, std::uint32_t max_degree, ExprPool& pool) {
  const std::size_t m = vars.size();
  poly::VarList gens(vars.begin(), vars.end());
  poly::collect_generators(e, vars, pool, gens, poly::Numbers::Exact);
  auto r = poly::cancel_to_fraction(e, gens, pool, poly::Numbers::Exact);
  if (!r) return std::unexpected(r.error().message());
  // Exponent i of a key counts only where generator i is a var or holds one.
  std::vector<bool> held(gens.size(), true);
  for (std::size_t i = m; i < gens.size(); ++i) held[i] = false;
  for (std::size_t i = m; i < gens.size(); ++i)
    for (ExprId v : vars) held[i] = held[i] || depends_on(gens[i], v, pool);
  const auto holds_var = [&](const std::vector<std::uint32_t>& key) {
    for (std::size_t i = m; i < key.size(); ++i)
      if (key[i] != 0 && held[i]) return true;
    return false;
  };
  for (const auto& [key, c] : r->denom.terms) {
    for (std::size_t i = 0; i < std::min(m, key.size()); ++i)
      if (key[i] != 0) return std::optional<MonomialCoefficients>();
    if (holds_var(key)) return std::optional<MonomialCoefficients>();
  }
  // The numerator's terms grouped by their monomial in the vars.
  absl::btree_map<std::vector<std::uint32_t>, poly::MultiTerms> groups;
  for (const auto& [key, c] : r->numer.terms) {
    if (holds_var(key)) return std::optional<MonomialCoefficients>();
    std::vector<std::uint32_t> mono(m, 0);
    std::uint64_t degree = 0;
    for (std::size_t i = 0; i < std::min(m, key.size()); ++i) degree += mono[i] = key[i];
    if (degree > max_degree) return std::optional<MonomialCoefficients>();
    std::vector<std::uint32_t> rest(key);
    for (std::size_t i = 0; i < std::min(m, rest.size()); ++i) rest[i] = 0;
    while (!rest.empty() && rest.back() == 0) rest.pop_back();
    groups[std::move(mono)].emplace(std::move(rest), c);
  }
  MonomialCoefficients out;
  for (auto& [mono, terms] : groups) {
    auto q = poly::RationalFunction::make(poly::MultiPoly(gens, std::move(terms)), r->denom);
    if (!q) return std::unexpected(q.error().message());
    ExprId c = q->numer.to_expr(pool);
    if (!q->denom.is_one()) c = pool.mul({c, pool.pow(q->denom.to_expr(pool), pool.integer_i32(-1))});
    out.emplace_back(mono, simplify_expanded_value(c, pool));
  }
  return std::optional<MonomialCoefficients>(std::move(out));
}

std::expected<std::optional<AffineForm>, std::string> affine_in(ExprId e,
                                                                std::span<const ExprId> vars,
                                                                ExprPool& pool) {
  auto p = polynomial_in(e, vars, 1, pool);
  if (!p) return std::unexpected(std::move(p.error()));
  if (!*p) return std::optional<AffineForm>();
  AffineForm f{std::vector<ExprId>(vars.size(), pool.integer_i32(0)), pool.integer_i32(0)};
  for (const auto& [mono, c] : **p) {
    const auto at = std::find(mono.begin(), mono.end(), 1u);
    if (at == mono.end())
      f.constant = c;
    else
      f.coeffs[static_cast<std::size_t>(at - mono.begin())] = c;
  }
  return std::optional<AffineForm>(std::move(f));
}

// --- constants ----------------------------------------------------------------------------------

ExprId fresh_integration_constant(IntegrationConstants& c, ExprPool& pool) {
  for (;;) {
    cancel::tick();
    std::string name = "C" + std::to_string(c.next_index);
    ++c.next_index;
    if (c.used_names.contains(name)) continue;
    c.used_names.insert(name);
    return pool.symbol_owned(std::move(name), kernel::Domain::Real);
  }
}

// --- evaluation ---------------------------------------------------------------------------------

namespace {

// As eval_f64_with_values, plus the size of e's terms: Add and Mul combine the sizes of their
// arguments as sums and products of absolute values, so a residual can be judged against it.
struct EvalWithSize {
  double value;
  double size;
};

std::optional<double> apply_function(std::string_view name, double a) {
  if (name == "ln" || name == "log") return std::log(a);
  if (name == "sin") return std::sin(a);
  if (name == "cos") return std::cos(a);
  if (name == "tan") return std::tan(a);
  if (name == "exp") return std::exp(a);
  if (name == "sqrt") return std::sqrt(a);
  if (name == "sinh") return std::sinh(a);
  if (name == "cosh") return std::cosh(a);
  if (name == "tanh") return std::tanh(a);
  if (name == "asin") return std::asin(a);
  if (name == "acos") return std::acos(a);
  if (name == "atan") return std::atan(a);
  if (name == "abs") return std::fabs(a);
  return std::nullopt;
}

// Value and term size per node; an absent value ends the walk (the memo keeps shared nodes to one
// visit, so e = e*e repeated stays linear).
struct EvalSized {
  using Result = EvalWithSize;
  struct Absent {};
  using Error = Absent;

  const EvalMap& values;
  const ExprPool& pool;

  std::expected<std::optional<Result>, Absent> enter(ExprId id, const ExprNode& n) const {
    using kernel::NodeKind;
    switch (n.kind()) {
      case NodeKind::Symbol: {
        auto it = values.find(id);
        if (it == values.end()) return std::unexpected(Absent{});
        return Result{it->second, std::fabs(it->second)};
      }
      case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float: {
        const std::optional<double> v = kernel::const_to_f64(id, pool);
        if (!v) return std::unexpected(Absent{});
        return Result{*v, std::fabs(*v)};
      }
      case NodeKind::Add: case NodeKind::Mul: case NodeKind::Pow: return std::nullopt;
      case NodeKind::Func:
        if (n.as<kernel::Func>()->args.empty()) return std::unexpected(Absent{});
        return std::nullopt;
      case NodeKind::Piecewise: case NodeKind::Predicate: case NodeKind::Forall:
      case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum: break;
    }
    return std::unexpected(Absent{});
  }

  std::expected<Result, Absent> finish(ExprId, const ExprNode& n,
                                       std::span<const Result> kids) const {
    using kernel::NodeKind;
    switch (n.kind()) {
      case NodeKind::Add: {
        double v = 0.0, s = 0.0;
        for (const Result& k : kids) v += k.value, s += k.size;
        return Result{v, s};
      }
      case NodeKind::Mul: {
        double v = 1.0, s = 1.0;
        for (const Result& k : kids) v *= k.value, s *= k.size;
        return Result{v, s};
      }
      case NodeKind::Pow: {
        const double v = std::pow(kids[0].value, kids[1].value);
        return Result{v, std::fabs(v)};
      }
      case NodeKind::Func: {
        const std::optional<double> v = apply_function(n.as<kernel::Func>()->name, kids[0].value);
        if (!v) return std::unexpected(Absent{});
        return Result{*v, std::fabs(*v)};
      }
      case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float:
      case NodeKind::Piecewise: case NodeKind::Predicate: case NodeKind::Forall:
      case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum: break;
    }
    return std::unexpected(Absent{});
  }
};

std::optional<EvalWithSize> eval_f64_with_size(ExprId e, const EvalMap& values,
                                               const ExprPool& pool) {
  EvalSized v{values, pool};
  auto r = kernel::walk_post_order(pool, e, v);
  if (!r) return std::nullopt;
  return *r;
}

}  // namespace

std::optional<double> eval_f64_with_values(ExprId e, const EvalMap& values, const ExprPool& pool) {
  const std::optional<EvalWithSize> r = eval_f64_with_size(e, values, pool);
  if (!r) return std::nullopt;
  return r->value;
}

// --- verification -------------------------------------------------------------------------------

DsolveResult<void> ode_verify_residual(const DsolveProblem& p, ExprId candidate,
                                       const std::vector<ExprId>& constants, ExprPool& pool) {
  kernel::SubsMap whole{{p.y, candidate}};
  ExprId r = subs_simplified(p.equation, p.y, candidate, pool);
  ExprId h = candidate;
  for (ExprId d : p.derivs) {
    auto dh = dsolve_diff(h, p.x, pool);
    if (!dh) return std::unexpected(dh.error());
    h = *dh;
    whole.emplace(d, h);
    r = subs_simplified(r, d, h, pool);
  }
  const ExprId t = simplify_expanded_value(r, pool);
  if (pool.is_zero(t)) return {};
  if (pool.is_zero(simplify_value(t, pool))) return {};

  // The substituted equation, unsimplified, gives the size of its terms at each point: a residual
  // is small only relative to that size, so scaling the equation does not change the verdict.
  const ExprId sized = kernel::substitute(p.equation, whole, pool);
  static constexpr std::array<std::array<double, 5>, 3> kSets{{
      {5.7, 4.3, 6.4, 5.1, 4.9},
      {8.5, 7.8, 6.6, 9.2, 7.1},
      {12.3, 10.0, 11.7, 10.5, 9.4},
  }};
  static constexpr std::array<double, 5> kPoints{0.11, 0.27, 0.43, 0.61, 0.79};
  std::size_t finite = 0;
  bool all_small = true;
  for (const auto& set : kSets) {
    EvalMap m;
    for (std::size_t k = 0; k < constants.size(); ++k) m[constants[k]] = set[k % 5];
    for (double xv : kPoints) {
      m[p.x] = xv;
      const std::optional<double> v = eval_f64_with_values(t, m, pool);
      if (!v) {
        all_small = false;
        finite = 0;
        goto done;
      }
      if (!std::isfinite(*v)) continue;
      ++finite;
      const std::optional<EvalWithSize> s = eval_f64_with_size(sized, m, pool);
      const double scale = (s && std::isfinite(s->size)) ? s->size : 1.0;
      if (!(std::fabs(*v) <= 1e-6 * scale)) all_small = false;
    }
  }
done:
  if (finite >= 6 && all_small) return {};
  return std::unexpected(DsolveError::verification_failed(
      "residual did not reduce to zero: " + kernel::ExprDisplay::display(pool, t)));
}

// --- dispatch -----------------------------------------------------------------------------------

namespace {

struct HoldsFloat {
  using Result = std::uint8_t;
  using Error = std::monostate;
  std::uint8_t finish(ExprId, const kernel::ExprNode& n, std::span<const std::uint8_t> kids) const {
    if (n.kind() == kernel::NodeKind::Float) return 1;
    for (std::uint8_t k : kids)
      if (k) return 1;
    return 0;
  }
};

DsolveResult<std::vector<DsolveSolution>> dispatch_by_order(const DsolveProblem& p,
                                                            IntegrationConstants& c,
                                                            ExprPool& pool) {
  switch (p.derivs.size()) {
    case 0: return std::unexpected(DsolveError::unsupported("order 0 ODE"));
    case 1: return dsolve_first_order(p, c, pool);
    case 2: return constcoeff_second_order(p, c, pool);
    default: return constcoeff_higher_order(p, p.derivs.size(), c, pool);
  }
}

}  // namespace

bool holds_float(ExprId e, const ExprPool& pool) {
  HoldsFloat v;
  return *kernel::walk_post_order(pool, e, v) != 0;
}

DsolveResult<std::vector<DsolveSolution>> dsolve_dispatch(const DsolveProblem& p, ExprPool& pool) {
  IntegrationConstants c;
  kernel::collect_symbol_names(p.equation, c.used_names, pool);
  auto r = dispatch_by_order(p, c, pool);
  // A numeric fit that found no exact number leaves a float in the answer: to an equation
  // without floats that is an inexact answer, refused.
  if (r && !holds_float(p.equation, pool))
    for (const DsolveSolution& s : *r)
      if (holds_float(s.y_of_x, pool))
        return std::unexpected(DsolveError::unsupported(
            "no exact solution found (the method's numeric fit gave floating-point constants)"));
  return r;
}

}  // namespace corvenna::ode
