// Forward-mode differentiation by dual numbers.
//
// Every node becomes a pair (primal, tangent): the primal rebuilt from the primals of its
// children, the tangent its derivative. The walk is kernel::walk_post_order; a node's checks that
// need no child (the exponent of a power, the argument count of a function) run when it is entered,
// before any child is visited.
#include <cstddef>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/cancel.hpp"
#include "core/calculus/detail/rule_children.hpp"
#include "core/calculus/diff.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/walk.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::calculus {

namespace {

using kernel::ExprNode;
using kernel::NodeKind;

struct Dual {
  ExprId primal;
  ExprId tangent;
};

class ForwardDifferentiator {
 public:
  using Result = Dual;
  using Error = DiffError;

  ForwardDifferentiator(ExprPool& pool, ExprId var) : pool_(pool), var_(var) {}

  std::expected<std::optional<Dual>, DiffError> enter(ExprId id, const ExprNode& n) {
    switch (n.kind()) {
      case NodeKind::Symbol:
        return Dual{id, id == var_ ? pool_.integer_i32(1) : pool_.integer_i32(0)};
      case NodeKind::Add: case NodeKind::Mul: case NodeKind::Piecewise:
      case NodeKind::RootSum: return std::nullopt;
      case NodeKind::Pow: {
        const auto e = pool_.as_number(n.as<kernel::Pow>()->exp);
        if (!e) return std::unexpected(DiffError::forward_non_integer_exponent());
        if (const auto* k = std::get_if<mpz_class>(&*e); k != nullptr && *k == 0) {
          return Dual{pool_.integer_i32(1), pool_.integer_i32(0)};  // the base is not visited
        }
        return std::nullopt;
      }
      case NodeKind::Func: {
        const auto* f = n.as<kernel::Func>();
        if (f->args.size() != 1)
          return std::unexpected(DiffError::forward_unknown_function(f->name));
        return std::nullopt;
      }
      case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float:
      case NodeKind::Predicate: case NodeKind::Forall: case NodeKind::Exists: case NodeKind::BigO:
        break;
    }
    return Dual{id, pool_.integer_i32(0)};  // the numbers, logic and order terms
  }

  static std::optional<std::size_t> first_child(ExprId, const ExprNode& n) {
    return detail::first_rule_child(n);
  }
  static std::optional<std::size_t> next_child(ExprId, const ExprNode& n, std::size_t i,
                                               const Dual&) {
    return detail::next_rule_child(n, i);
  }

  std::expected<Dual, DiffError> finish(ExprId id, const ExprNode& n, std::span<const Dual> d) {
    switch (n.kind()) {
      case NodeKind::Add: {
        // One sum of each kind: adding term by term would flatten the sum so far at every term,
        // quadratic in the number of terms.
        kernel::IdVec p;
        kernel::IdVec t;
        p.reserve(d.size());
        t.reserve(d.size());
        for (const Dual& term : d) {
          cancel::tick();
          p.push_back(term.primal);
          t.push_back(term.tangent);
        }
        return Dual{pool_.add(std::move(p)), pool_.add(std::move(t))};
      }
      case NodeKind::Mul: {
        // (P · p_i)' = P · t_i + p_i · T, P and T the product so far and its tangent.
        ExprId p = pool_.integer_i32(1);
        ExprId t = pool_.integer_i32(0);
        for (std::size_t i = 0; i < d.size(); ++i) {
          cancel::tick();
          const ExprId left = pool_.mul({p, d[i].tangent});
          const ExprId right = pool_.mul({d[i].primal, t});
          t = pool_.add({left, right});
          p = pool_.mul({p, d[i].primal});
        }
        return Dual{p, t};
      }
      case NodeKind::Pow: return power(n.as<kernel::Pow>()->exp, d[0]);
      case NodeKind::Func: return function(n.as<kernel::Func>()->name, d[0]);
      case NodeKind::Piecewise: {
        // Branch by branch, the conditions kept: the derivative of the value that applies.
        const auto* pw = n.as<kernel::Piecewise>();
        const std::size_t k = pw->branches.size();
        std::vector<kernel::Branch> primals;
        std::vector<kernel::Branch> tangents;
        primals.reserve(k);
        tangents.reserve(k);
        for (std::size_t i = 0; i < k; ++i) {
          primals.emplace_back(pw->branches[i].first, d[i].primal);
          tangents.emplace_back(pw->branches[i].first, d[i].tangent);
        }
        const ExprId p = pool_.piecewise(std::move(primals), d[k].primal);
        const ExprId t = pool_.piecewise(std::move(tangents), d[k].tangent);
        return Dual{p, t};
      }
      case NodeKind::RootSum: {
        const auto* r = n.as<kernel::RootSum>();
        const ExprId p = pool_.root_sum(r->poly, r->var, d[0].primal);
        const ExprId t = pool_.root_sum(r->poly, r->var, d[0].tangent);
        return Dual{p, t};
      }
      case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float:
      case NodeKind::Predicate: case NodeKind::Forall: case NodeKind::Exists: case NodeKind::BigO:
        break;
    }
    return Dual{id, pool_.integer_i32(0)};  // not reached: leaves finish in enter
  }

 private:
  Dual power(ExprId exp, const Dual& b) {
    // An Integer exponent is its own rational_to_node.
    const bool integer = pool_.kind(exp) == NodeKind::Integer;
    if (integer && pool_.is_one(exp)) return b;
    const ExprId q_node = integer ? exp : rational_to_node(pool_, *pool_.as_rational(exp));
    const ExprId p = pool_.pow(b.primal, q_node);
    const ExprId lowered = pool_.pow(b.primal, exponent_less_one(pool_, exp));
    return Dual{p, pool_.mul({q_node, lowered, b.tangent})};
  }

  std::expected<Dual, DiffError> function(const std::string& name, const Dual& u) {
    const ExprId p = u.primal;
    const ExprId t = u.tangent;
    if (name == "sin") {
      const ExprId primal = pool_.func("sin", {p});
      return Dual{primal, pool_.mul({pool_.func("cos", {p}), t})};
    }
    if (name == "cos") {
      const ExprId primal = pool_.func("cos", {p});
      const ExprId minus = pool_.integer_i32(-1);
      return Dual{primal, pool_.mul({minus, pool_.func("sin", {p}), t})};
    }
    if (name == "exp") {
      const ExprId primal = pool_.func("exp", {p});
      return Dual{primal, pool_.mul({primal, t})};
    }
    if (name == "log") {
      const ExprId primal = pool_.func("log", {p});
      return Dual{primal, pool_.mul({t, pool_.pow(p, pool_.integer_i32(-1))})};
    }
    if (name == "sqrt") {
      // (√p)' = t · (2√p)^−1
      const ExprId primal = pool_.func("sqrt", {p});
      const ExprId twice = pool_.mul({pool_.integer_i32(2), primal});
      return Dual{primal, pool_.mul({t, pool_.pow(twice, pool_.integer_i32(-1))})};
    }
    if (name == "atan") {
      // (atan p)' = t · (1 + p²)^−1
      const ExprId primal = pool_.func("atan", {p});
      const ExprId one = pool_.integer_i32(1);
      const ExprId sq = pool_.pow(p, pool_.integer_i32(2));
      const ExprId denom = pool_.add({one, sq});
      return Dual{primal, pool_.mul({t, pool_.pow(denom, pool_.integer_i32(-1))})};
    }
    return std::unexpected(DiffError::forward_unknown_function(name));
  }

  ExprPool& pool_;
  ExprId var_;
};

}  // namespace

std::expected<DerivedResult, DiffError> diff_forward(ExprPool& pool, ExprId expr, ExprId var) {
  ForwardDifferentiator worker(pool, var);
  auto dual = kernel::walk_post_order(pool, expr, worker);
  if (!dual) return std::unexpected(std::move(dual.error()));
  DerivedResult s = simplify::simplify(dual->tangent, pool);
  std::vector<kernel::RewriteStep> steps;
  steps.reserve(s.steps.size() + 1);
  steps.push_back(kernel::RewriteStep{"diff_forward", expr, s.value, {}});
  steps.insert(steps.end(), std::make_move_iterator(s.steps.begin()),
               std::make_move_iterator(s.steps.end()));
  return DerivedResult{s.value, std::move(steps)};
}

}  // namespace corvenna::calculus
