// Forward-mode differentiation by dual numbers.
//
// Every node becomes a pair (primal, tangent): the primal rebuilt from the primals of its
// children, the tangent its derivative. The walk is iterative; a node's checks that need no child
// (the exponent of a power, the argument count of a function) run when it is entered, before any
// child is visited.
#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/calculus/diff.hpp"
#include "core/kernel/expr.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::calculus {

namespace {

using kernel::ExprNode;
using kernel::IdVec;
using kernel::NodeKind;

struct Dual {
  ExprId primal;
  ExprId tangent;
};

class ForwardDifferentiator {
 public:
  ForwardDifferentiator(ExprPool& pool, ExprId var) : pool_(pool), var_(var) {}

  std::expected<Dual, DiffError> run(ExprId root) {
    auto first = enter(root);
    if (!first) return std::unexpected(std::move(first.error()));
    if (*first) return **first;
    while (true) {
      Frame& f = stack_.back();
      if (f.next < f.count) {
        const ExprId c = child(f, f.next++);
        auto r = enter(c);
        if (!r) return std::unexpected(std::move(r.error()));
        if (*r) results_.push_back(**r);
        continue;
      }
      auto d = finish(f);
      if (!d) return std::unexpected(std::move(d.error()));
      memo_.emplace(f.id, *d);
      results_.resize(f.base);
      stack_.pop_back();
      if (stack_.empty()) return *d;
      results_.push_back(*d);
    }
  }

 private:
  struct Frame {
    ExprId id;
    const ExprNode* node;
    std::uint32_t next;
    std::uint32_t count;
    std::size_t base;
  };

  static ExprId child(const Frame& f, std::uint32_t i) {
    const ExprNode& n = *f.node;
    switch (n.kind()) {
      case NodeKind::Add: return n.as<kernel::Add>()->args[i];
      case NodeKind::Mul: return n.as<kernel::Mul>()->args[i];
      case NodeKind::Func: return n.as<kernel::Func>()->args[i];
      case NodeKind::Pow: return n.as<kernel::Pow>()->base;
      case NodeKind::Piecewise: {
        const auto* p = n.as<kernel::Piecewise>();
        return i < p->branches.size() ? p->branches[i].second : p->default_;
      }
      default: return n.as<kernel::RootSum>()->expr;
    }
  }

  Dual leaf(ExprId id, ExprId tangent) {
    const Dual d{id, tangent};
    memo_.emplace(id, d);
    return d;
  }

  void open(ExprId id, const ExprNode& n, std::size_t count) {
    stack_.push_back({id, &n, 0, static_cast<std::uint32_t>(count), results_.size()});
  }

  std::expected<std::optional<Dual>, DiffError> enter(ExprId id) {
    if (auto it = memo_.find(id); it != memo_.end()) return it->second;
    const ExprNode& n = pool_.node(id);
    switch (n.kind()) {
      case NodeKind::Symbol:
        return leaf(id, id == var_ ? pool_.integer_i32(1) : pool_.integer_i32(0));
      case NodeKind::Integer:
      case NodeKind::Rational:
      case NodeKind::Float:
      case NodeKind::Predicate:
      case NodeKind::Forall:
      case NodeKind::Exists:
      case NodeKind::BigO: return leaf(id, pool_.integer_i32(0));
      case NodeKind::Add: open(id, n, n.as<kernel::Add>()->args.size()); return std::nullopt;
      case NodeKind::Mul: open(id, n, n.as<kernel::Mul>()->args.size()); return std::nullopt;
      case NodeKind::Pow: {
        const auto e = pool_.as_number(n.as<kernel::Pow>()->exp);
        if (!e) return std::unexpected(DiffError::forward_non_integer_exponent());
        if (const auto* k = std::get_if<mpz_class>(&*e); k != nullptr && *k == 0) {
          const Dual one{pool_.integer_i32(1), pool_.integer_i32(0)};  // the base is not visited
          memo_.emplace(id, one);
          return one;
        }
        open(id, n, 1);
        return std::nullopt;
      }
      case NodeKind::Func: {
        const auto* f = n.as<kernel::Func>();
        if (f->args.size() != 1) return std::unexpected(DiffError::forward_unknown_function(f->name));
        open(id, n, 1);
        return std::nullopt;
      }
      case NodeKind::Piecewise:
        open(id, n, n.as<kernel::Piecewise>()->branches.size() + 1);
        return std::nullopt;
      case NodeKind::RootSum: open(id, n, 1); return std::nullopt;
    }
    return leaf(id, pool_.integer_i32(0));
  }

  std::expected<Dual, DiffError> finish(const Frame& f) {
    const ExprNode& n = *f.node;
    const Dual* d = results_.data() + f.base;
    switch (n.kind()) {
      case NodeKind::Add: {
        ExprId p = pool_.integer_i32(0);
        ExprId t = pool_.integer_i32(0);
        for (std::uint32_t i = 0; i < f.count; ++i) {
          p = pool_.add({p, d[i].primal});
          t = pool_.add({t, d[i].tangent});
        }
        return Dual{p, t};
      }
      case NodeKind::Mul: {
        // (P · p_i)' = P · t_i + p_i · T, P and T the product so far and its tangent.
        ExprId p = pool_.integer_i32(1);
        ExprId t = pool_.integer_i32(0);
        for (std::uint32_t i = 0; i < f.count; ++i) {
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
      default: break;
    }
    return Dual{f.id, pool_.integer_i32(0)};  // not reached: leaves open no frame
  }

  Dual power(ExprId exp, const Dual& b) {
    const mpq_class q = *pool_.as_rational(exp);
    if (q == 1 && pool_.kind(exp) == NodeKind::Integer) return b;
    const ExprId q_node = rational_to_node(pool_, q);
    const ExprId p = pool_.pow(b.primal, q_node);
    const ExprId lowered = pool_.pow(b.primal, rational_to_node(pool_, q - 1));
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
  absl::flat_hash_map<ExprId, Dual> memo_;
  std::vector<Frame> stack_;
  std::vector<Dual> results_;
};

}  // namespace

std::expected<DerivedResult, DiffError> diff_forward(ExprPool& pool, ExprId expr, ExprId var) {
  auto dual = ForwardDifferentiator(pool, var).run(expr);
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
