// Reverse-mode gradient: one post-order walk, one backward sweep of adjoints.
//
// Walking the post-order backwards reaches every node after all of its parents, so a shared
// sub-expression has collected the contributions of all its uses before it passes its own on; every
// distinct node is handled once, which is what makes all partials cost about as much as one.
#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/cancel.hpp"
#include "core/calculus/diff.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/walk.hpp"
#include "core/primitive/registry.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::calculus {

namespace {

using kernel::ExprNode;
using kernel::IdVec;
using kernel::NodeKind;

using IdSet = absl::flat_hash_set<ExprId>;

// The distinct nodes reachable from `root` through ExprPool::children (operands of Add, Mul and
// Func, base and exponent of Pow), each after all of its children, depth-first in stored order.
std::vector<ExprId> collect_post_order(ExprId root, const ExprPool& pool) {
  struct Collect {
    using Result = unsigned char;  // nothing to carry: the walk's memo makes each node finish once
    using Error = std::monostate;
    std::vector<ExprId>& order;
    static std::optional<std::size_t> first_child(ExprId, const ExprNode& n) {
      if (!kernel::is_arith_kind(n.kind()) || kernel::child_count(n) == 0) return std::nullopt;
      return 0;
    }
    Result finish(ExprId id, const ExprNode&, std::span<const Result>) {
      order.push_back(id);
      return 0;
    }
  };
  std::vector<ExprId> order;
  Collect v{order};
  (void)kernel::walk_post_order(pool, root, v);
  return order;
}

// Every id below `root` through every kind of node (Piecewise conditions and values, quantifiers,
// BigO and RootSum included), `root` itself too, that is in `wanted`; in the order of a last-in
// first-out worklist, which fixes the order in which their derivatives are built.
std::vector<ExprId> occurring(ExprId root, const IdSet& wanted, const ExprPool& pool) {
  std::vector<ExprId> found;
  IdSet seen;
  std::vector<ExprId> todo{root};
  seen.insert(root);
  while (!todo.empty()) {
    const ExprId id = todo.back();
    todo.pop_back();
    if (wanted.contains(id)) found.push_back(id);
    kernel::for_each_child(pool.node(id), [&](ExprId c) {
      if (seen.insert(c).second) todo.push_back(c);
    });
  }
  return found;
}

class ReverseSweep {
 public:
  ReverseSweep(ExprPool& pool, std::span<const ExprId> vars) : pool_(pool) {
    for (ExprId v : vars) wanted_.insert(v);
  }

  std::expected<void, DiffError> run(ExprId root) {
    const std::vector<ExprId> order = collect_post_order(root, pool_);
    adjoint_.emplace(root, Adjoint(pool_.integer_i32(1)));
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      const auto a = adjoint_.find(*it);
      if (a == adjoint_.end()) continue;
      if (auto r = pass_on(*it, settle(a->second)); !r) return r;
    }
    return {};
  }

  // The accumulated adjoint of `id`, unsimplified; Integer 0 when nothing reached it.
  ExprId adjoint(ExprId id) {
    const auto it = adjoint_.find(id);
    return it == adjoint_.end() ? pool_.integer_i32(0) : settle(it->second);
  }

 private:
  // A node's adjoint: its first contributions added one by one as they come, the rest kept
  // apart and added in one sum when the adjoint is read. A node reached n times (a sum of n
  // copies of one term) would otherwise intern a chain of sums n deep.
  struct Adjoint {
    explicit Adjoint(ExprId first) : sum(first) {}
    ExprId sum;
    std::size_t chained = 0;
    std::vector<ExprId> more;  // not an IdVec: GCC 12 misreads its move into the map as unset
  };
  static constexpr std::size_t kChained = 16;

  void accumulate(ExprId node, ExprId contribution) {
    cancel::tick();
    auto [it, inserted] = adjoint_.try_emplace(node, contribution);
    if (inserted) return;
    Adjoint& a = it->second;
    if (a.chained < kChained) {
      a.sum = pool_.add({a.sum, contribution});
      ++a.chained;
    } else {
      a.more.push_back(contribution);
    }
  }

  ExprId settle(Adjoint& a) {
    if (!a.more.empty()) {
      IdVec parts;
      parts.reserve(a.more.size() + 1);
      parts.push_back(a.sum);
      parts.insert(parts.end(), a.more.begin(), a.more.end());
      a.more = {};
      a.sum = pool_.add(std::move(parts));
    }
    return a.sum;
  }

  std::expected<void, DiffError> pass_on(ExprId id, ExprId a) {
    const ExprNode& n = pool_.node(id);
    switch (n.kind()) {
      case NodeKind::Add:
        for (ExprId c : n.as<kernel::Add>()->args) accumulate(c, a);
        return {};
      case NodeKind::Mul: {
        const IdVec& f = n.as<kernel::Mul>()->args;
        for (std::size_t i = 0; i < f.size(); ++i) {
          cancel::tick();  // each factor's adjoint interns a product of the others
          ExprId rest;
          if (f.size() == 1) {
            rest = pool_.integer_i32(1);
          } else if (f.size() == 2) {
            rest = f[1 - i];
          } else {
            IdVec others;
            others.reserve(f.size() - 1);
            for (std::size_t j = 0; j < f.size(); ++j) {
              if (j != i) others.push_back(f[j]);
            }
            rest = pool_.mul(std::move(others));
          }
          accumulate(f[i], pool_.mul({a, rest}));
        }
        return {};
      }
      case NodeKind::Pow: {
        const auto* p = n.as<kernel::Pow>();
        const NodeKind k = pool_.kind(p->exp);
        if (k != NodeKind::Integer && k != NodeKind::Rational) {
          return through_derivative(id, a, DiffError::non_integer_exponent());
        }
        const ExprId lowered = pool_.pow(p->base, exponent_less_one(pool_, p->exp));
        accumulate(p->base, pool_.mul({a, p->exp, lowered}));
        return {};
      }
      case NodeKind::Func: {
        const auto* f = n.as<kernel::Func>();
        if (f->args.size() == 1 && own_rule(id, f->name, f->args[0], a)) return {};
        // The built-ins' reverse rules: one seed-times-partial contribution per covered argument.
        if (auto r = primitive::GLOBAL_REGISTRY->diff_reverse(f->name, f->args, a, pool_)) {
          for (std::size_t i = 0; i < r->size() && i < f->args.size(); ++i) {
            accumulate(f->args[i], (*r)[i]);
          }
          return {};
        }
        return through_derivative(id, a, DiffError::unknown_function(f->name));
      }
      case NodeKind::Piecewise: case NodeKind::RootSum:
        return through_derivative(id, a,
                                  DiffError::unknown_function(std::string(display(n.kind()))));
      case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float:
      case NodeKind::Predicate: case NodeKind::Forall: case NodeKind::Exists: case NodeKind::BigO:
        break;
    }
    return {};  // the leaves, logic and order terms pass nothing on
  }

  // The rules of the sweep's own functions at the node `id` = name(u); false for any other name.
  // exp(u) and √u are `id` itself, which interning them again would give.
  bool own_rule(ExprId id, std::string_view name, ExprId u, ExprId a) {
    if (name == "sin") {
      accumulate(u, pool_.mul({a, pool_.func("cos", {u})}));
    } else if (name == "cos") {
      const ExprId minus_sin = pool_.mul({pool_.integer_i32(-1), pool_.func("sin", {u})});
      accumulate(u, pool_.mul({a, minus_sin}));
    } else if (name == "exp") {
      accumulate(u, pool_.mul({a, id}));
    } else if (name == "log") {
      accumulate(u, pool_.mul({a, pool_.pow(u, pool_.integer_i32(-1))}));
    } else if (name == "tan") {
      // tan' = cos^−2
      const ExprId c = pool_.func("cos", {u});
      accumulate(u, pool_.mul({a, pool_.pow(c, pool_.integer_i32(-2))}));
    } else if (name == "sqrt") {
      const ExprId twice = pool_.mul({pool_.integer_i32(2), id});
      accumulate(u, pool_.mul({a, pool_.pow(twice, pool_.integer_i32(-1))}));
    } else if (name == "atan") {
      const ExprId denom = pool_.add({pool_.integer_i32(1), pool_.pow(u, pool_.integer_i32(2))});
      accumulate(u, pool_.mul({a, pool_.pow(denom, pool_.integer_i32(-1))}));
    } else {
      return false;
    }
    return true;
  }

  // A node the sweep has no local rule for. Passing nothing on would make every partial through
  // it 0, which is wrong wherever the node depends on a requested id; instead each requested
  // Symbol below it receives a · (d node / d symbol) from the symbolic differentiator (whose errors
  // are returned). A requested compound sub-expression below it has no such derivative: `refusal`.
  std::expected<void, DiffError> through_derivative(ExprId id, ExprId a, DiffError refusal) {
    for (ExprId v : occurring(id, wanted_, pool_)) {
      if (v == id) continue;
      if (!pool_.is_symbol(v)) return std::unexpected(std::move(refusal));
      auto d = diff(pool_, id, v);
      if (!d) return std::unexpected(std::move(d.error()));
      accumulate(v, pool_.mul({a, d->value}));
    }
    return {};
  }

  ExprPool& pool_;
  IdSet wanted_;
  absl::flat_hash_map<ExprId, Adjoint> adjoint_;
};

}  // namespace

std::expected<std::vector<ExprId>, DiffError> grad(ExprPool& pool, ExprId expr,
                                                   std::span<const ExprId> vars) {
  std::vector<ExprId> out;
  if (vars.empty()) return out;
  ReverseSweep sweep(pool, vars);
  if (auto r = sweep.run(expr); !r) return std::unexpected(std::move(r.error()));
  out.reserve(vars.size());
  absl::flat_hash_map<ExprId, ExprId> done;  // a variable requested twice is simplified once
  simplify::FixpointMemo settled(pool, simplify::default_rule_list());  // adjoints share sub-trees
  for (ExprId v : vars) {
    auto [it, fresh] = done.try_emplace(v, v);
    if (fresh) it->second = simplify::simplify(sweep.adjoint(v), pool, settled).value;
    out.push_back(it->second);
  }
  return out;
}

}  // namespace corvenna::calculus
