#include "core/integrate/risch/exp_algebraic.hpp"

#include <cmath>
#include <cstdint>
#include <span>
#include <utility>
#include <variant>

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "core/calculus/diff.hpp"
#include "core/integrate/risch/alg_field.hpp"
#include "core/integrate/risch/alg_rde.hpp"
#include "core/integrate/risch/radical_subst.hpp"
#include "core/integrate/risch/rational_rde.hpp"
#include "core/integrate/risch/tower.hpp"
#include "core/integrate/strategy/error.hpp"
#include "core/kernel/derivation.hpp"
#include "core/kernel/display.hpp"
#include "core/kernel/walk.hpp"
#include "core/poly/qpoly_expr.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::integrate::risch {

using field::QPoly;

namespace {

using kernel::ExprNode;
using kernel::NodeKind;

// Whether η depends on x, holds no exp or log generator, and has exactly one radical of a
// polynomial in x (collect_radical_generators).
bool is_algebraic_exponent(ExprId eta, ExprId x, const ExprPool& pool) {
  if (poly::expr_is_free_of(eta, x, pool)) return false;
  std::vector<TowerGenerator> gens;
  collect_tower_generators(eta, x, pool, gens);
  if (!gens.empty()) return false;
  return collect_radical_generators(eta, x, pool).has_value();
}

// Pre-order collection: enter() sees each distinct node once, in walk order, and decides there
// whether to descend.
struct AlgebraicExpCollector {
  using Result = std::monostate;
  using Error = std::monostate;
  ExprId x;
  const ExprPool& pool;
  std::vector<ExprId>& out;
  absl::flat_hash_set<ExprId> seen;

  std::optional<Result> enter(ExprId id, const ExprNode& n) {
    switch (n.kind()) {
      case NodeKind::Add: case NodeKind::Mul: case NodeKind::Pow: return std::nullopt;
      case NodeKind::Func: {
        const kernel::Func& fn = *n.as<kernel::Func>();
        if (fn.name == "exp" && fn.args.size() == 1 && is_algebraic_exponent(fn.args[0], x, pool) &&
            seen.insert(id).second)
          out.push_back(id);
        return Result{};
      }
      case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float:
      case NodeKind::Piecewise: case NodeKind::Predicate: case NodeKind::Forall:
      case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum: break;
    }
    return Result{};
  }
  Result finish(ExprId, const ExprNode&, std::span<const Result>) { return {}; }
};

// u = Σ u_j·y^j written back as Σ u_j·P^(j/n), ascending j, zero coefficients skipped.
ExprId alg_elem_to_expr(const AlgElem& u, std::uint64_t n, const QPoly& p, ExprId x,
                        ExprPool& pool) {
  const ExprId p_expr = poly::qpoly_to_expr(p, x, pool);
  kernel::IdVec terms;
  for (std::size_t j = 0; j < u.size(); ++j) {
    if (u[j].is_zero()) continue;
    const ExprId c = poly::ratfn_to_expr(u[j].num, u[j].den, x, pool);
    if (j == 0) {
      terms.push_back(c);
      continue;
    }
    // j < n ≤ kMaxDenseDegree, so both fit 32 bits.
    const ExprId r = pool.rational_i32(static_cast<std::int32_t>(j), static_cast<std::int32_t>(n));
    terms.push_back(pool.mul({c, pool.pow(p_expr, r)}));
  }
  if (terms.empty()) return pool.integer_i32(0);
  if (terms.size() == 1) return terms[0];
  return pool.add(std::move(terms));
}

// simplify(t·inverse): the cofactor of one term once the exp node is divided out.
ExprId exp_cofactor(ExprId t, ExprId inverse, ExprPool& pool) {
  return simplify::simplify(pool.mul({t, inverse}), pool).value;
}

}  // namespace

void collect_algebraic_exp_nodes(ExprId e, ExprId x, const ExprPool& pool,
                                 std::vector<ExprId>& out) {
  AlgebraicExpCollector c{x, pool, out, {}};
  for (ExprId id : out) c.seen.insert(id);
  (void)kernel::walk_post_order(pool, e, c);
}

std::optional<double> exp_algebraic_eval_f64(ExprId e, ExprId x, double value,
                                             const ExprPool& pool) {
  // The radical-of-exponential substitution's evaluator has exactly these rules.
  return eval_f64_at(e, x, value, pool);
}

bool exp_algebraic_check_antiderivative(ExprId F, ExprId f, ExprId x, ExprPool& pool) {
  auto d = calculus::diff(pool, F, x);
  if (!d) return false;
  const ExprId dF = simplify::simplify(d->value, pool).value;
  int counted = 0;
  for (double at : {0.55, 1.3, 2.1, 3.4}) {
    const std::optional<double> a = exp_algebraic_eval_f64(dF, x, at, pool);
    const std::optional<double> b = exp_algebraic_eval_f64(f, x, at, pool);
    if (!a || !b || !std::isfinite(*a) || !std::isfinite(*b)) continue;
    if (std::abs(*a - *b) > (std::abs(*b) + 1) * 1e-6) return false;
    ++counted;
  }
  return counted >= 2;
}

StrategyOutcome risch_exp_of_algebraic(ExprId f, ExprId x, ExprPool& pool, const Driver&) {
  std::vector<ExprId> nodes;
  collect_algebraic_exp_nodes(f, x, pool, nodes);
  if (nodes.size() != 1) return StrategyOutcome::not_applicable();
  const ExprId theta = nodes[0];
  const ExprId eta = pool.node(theta).as<kernel::Func>()->args[0];

  const auto radical = collect_radical_generators(eta, x, pool);
  if (!radical || radical->first < 2) return StrategyOutcome::not_applicable();
  const std::uint64_t n = radical->first;
  const QPoly& p = radical->second;
  const std::optional<AlgField> field = alg_field_for_radical(n, p);
  if (!field) return StrategyOutcome::not_applicable();

  const std::optional<AlgElem> eta_k = alg_field_from_expr(eta, n, p, *field, x, pool);
  if (!eta_k) return StrategyOutcome::not_applicable();
  const AlgElem eta_prime = alg_field_derivative(*field, *eta_k);

  // R = f·θ⁻¹, term by term so that each product's like factors combine.
  const ExprId inverse = pool.pow(theta, pool.integer_i32(-1));
  ExprId r;
  if (const auto* add = pool.node(f).as<kernel::Add>()) {
    kernel::IdVec terms;
    terms.reserve(add->args.size());
    for (ExprId t : add->args) terms.push_back(exp_cofactor(t, inverse, pool));
    r = simplify::simplify(pool.add(std::move(terms)), pool).value;
  } else {
    r = exp_cofactor(f, inverse, pool);
  }
  if (poly::expr_contains(r, theta, pool)) return StrategyOutcome::not_applicable();
  const std::optional<AlgElem> r_k = alg_field_from_expr(r, n, p, *field, x, pool);
  if (!r_k) return StrategyOutcome::not_applicable();

  const std::optional<AlgElem> u = solve_alg_rde(*field, eta_prime, *r_k);
  // The ansatz tries a bounded family of denominators and degrees: its "none" proves nothing.
  if (!u)
    return StrategyOutcome(IntegrationError::not_implemented(fmt::format(
        "∫ {} dx: the Risch differential equation D(v)+D(β)·v=R over ℚ(x)(α): no solution was "
        "found, but the search was not complete",
        kernel::ExprDisplay::display(pool, f))));

  const ExprId u_expr = alg_elem_to_expr(*u, n, p, x, pool);
  const ExprId F = simplify::simplify(pool.mul({u_expr, theta}), pool).value;
  if (!exp_algebraic_check_antiderivative(F, f, x, pool)) return StrategyOutcome::not_applicable();
  return StrategyOutcome(
      kernel::DerivedResult{F, kernel::one_step("risch_exp_of_algebraic", f, F)});
}

}  // namespace corvenna::integrate::risch
