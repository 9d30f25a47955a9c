// Substitution and clean-up are bottom-up rebuilds on the kernel's post-order walk, so the depth
// of an expression never reaches the C stack and a shared sub-expression is rebuilt once. A node
// whose children all come back unchanged keeps its own id without re-interning.
#include "core/kernel/subs.hpp"

#include <algorithm>
#include <deque>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "core/base/cancel.hpp"
#include "core/kernel/eval_const.hpp"
#include "core/kernel/pool.hpp"
#include "core/kernel/walk.hpp"

namespace corvenna::kernel {

namespace {

using Kids = std::span<const ExprId>;

IdVec take(Kids r, std::size_t n) {
  return IdVec(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(n));
}

bool same(const IdVec& old, Kids r) { return std::equal(old.begin(), old.end(), r.begin()); }

// Rebuilds Add, Mul, Pow, Func from new children, as the constructors would.
ExprId rebuild_arith(ExprId id, const ExprNode& n, Kids r, ExprPool& pool) {
  switch (n.kind()) {
    case NodeKind::Add: {
      const IdVec& old = n.as<Add>()->args;
      if (same(old, r) && std::is_sorted(old.begin(), old.end())) return id;
      return pool.add(take(r, old.size()));
    }
    case NodeKind::Mul: {
      const IdVec& old = n.as<Mul>()->args;
      if (same(old, r) && (std::is_sorted(old.begin(), old.end()) || !pool.is_commutative(id)))
        return id;
      return pool.mul(take(r, old.size()));
    }
    case NodeKind::Pow: {
      const Pow& p = *n.as<Pow>();
      if (r[0] == p.base && r[1] == p.exp) return id;
      return pool.pow(r[0], r[1]);
    }
    case NodeKind::Func: {
      const Func& f = *n.as<Func>();
      if (same(f.args, r)) return id;
      return pool.intern(Func{f.name, take(r, f.args.size())});
    }
    case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float:
    case NodeKind::Piecewise: case NodeKind::Predicate: case NodeKind::Forall:
    case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum: break;
  }
  return id;
}

std::vector<Branch> take_branches(Kids r, std::size_t count) {
  std::vector<Branch> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.emplace_back(r[2 * i], r[2 * i + 1]);
  return out;
}

bool same_piecewise(const Piecewise& pw, Kids r) {
  for (std::size_t i = 0; i < pw.branches.size(); ++i)
    if (r[2 * i] != pw.branches[i].first || r[2 * i + 1] != pw.branches[i].second) return false;
  return r[2 * pw.branches.size()] == pw.default_;
}

bool is_pred_kind(const ExprPool& pool, ExprId id, PredicateKind k) {
  const Predicate* p = pool.node(id).as<Predicate>();
  return p != nullptr && p->kind == k;
}

// The map in force is the context: a quantifier whose bound variable is a key hands its body a
// copy without that key.
struct Substitute {
  using Result = ExprId;
  using Error = std::monostate;
  using Context = const SubsMap*;

  ExprPool& pool;
  std::deque<SubsMap> scoped;  // the copies, at stable addresses (they key the memo)

  std::optional<ExprId> enter(ExprId id, const ExprNode& n, const SubsMap*& map) {
    if (!map->empty()) {
      if (auto it = map->find(id); it != map->end())
        return it->second;  // not substituted into again
    }
    if (is_leaf_kind(n.kind()) || n.is<RootSum>()) return id;
    if (is_quantifier_kind(n.kind())) {
      const ExprId var = n.is<Forall>() ? n.as<Forall>()->var : n.as<Exists>()->var;
      if (map->contains(var)) {  // the bound variable is never replaced inside
        scoped.emplace_back(*map);
        scoped.back().erase(var);
        map = &scoped.back();
      }
    }
    return std::nullopt;
  }

  // A quantifier's variable is not visited: only its body (child 1).
  std::optional<std::size_t> first_child(ExprId, const ExprNode& n) {
    if (is_quantifier_kind(n.kind())) return 1;
    return child_count(n) == 0 ? std::nullopt : std::optional<std::size_t>(0);
  }

  ExprId finish(ExprId id, const ExprNode& n, Kids kids) {
    cancel::tick();
    if (is_arith_kind(n.kind())) return rebuild_arith(id, n, kids, pool);
    switch (n.kind()) {
      case NodeKind::Predicate: {
        const Predicate& p = *n.as<Predicate>();
        return same(p.args, kids) ? id : pool.predicate(p.kind, take(kids, p.args.size()));
      }
      case NodeKind::BigO: return kids[0] == n.as<BigO>()->arg ? id : pool.big_o(kids[0]);
      case NodeKind::Piecewise: {
        const Piecewise& pw = *n.as<Piecewise>();
        if (same_piecewise(pw, kids)) return id;
        return pool.piecewise(take_branches(kids, pw.branches.size()),
                              kids[2 * pw.branches.size()]);
      }
      case NodeKind::Forall: {
        const Forall& q = *n.as<Forall>();
        return kids[0] == q.body ? id : pool.forall(q.var, kids[0]);
      }
      case NodeKind::Exists: {
        const Exists& q = *n.as<Exists>();
        return kids[0] == q.body ? id : pool.exists(q.var, kids[0]);
      }
      case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float:
      case NodeKind::Add: case NodeKind::Mul: case NodeKind::Pow: case NodeKind::Func:
      case NodeKind::RootSum: break;
    }
    return id;  // the leaves and root sums finish on entry
  }
};

struct Cleanup {
  using Result = ExprId;
  using Error = std::monostate;

  ExprPool& pool;

  // Only the arithmetic kinds, predicates and piecewise expressions are rebuilt.
  std::optional<ExprId> enter(ExprId id, const ExprNode& n) {
    if (is_arith_kind(n.kind()) || n.is<Predicate>() || n.is<Piecewise>()) return std::nullopt;
    return id;
  }

  ExprId finish(ExprId id, const ExprNode& n, Kids kids) {
    cancel::tick();
    switch (n.kind()) {
      case NodeKind::Predicate: {
        const Predicate& p = *n.as<Predicate>();
        switch (truth_of(p.kind, kids.first(p.args.size()))) {
          case Truth::True: return pool.pred_true();
          case Truth::False: return pool.pred_false();
          case Truth::Unknown: break;
        }
        return same(p.args, kids) ? id : pool.predicate(p.kind, take(kids, p.args.size()));
      }
      case NodeKind::Piecewise: return collapse(*n.as<Piecewise>(), id, kids);
      case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float:
      case NodeKind::Add: case NodeKind::Mul: case NodeKind::Pow: case NodeKind::Func:
      case NodeKind::Forall: case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum:
        break;
    }
    return rebuild_arith(id, n, kids, pool);
  }

  // A connective's children are already cleaned, so each one that has a truth is the True or
  // False predicate: reading them directly keeps a deep chain of connectives linear, where
  // eval_predicate would walk the whole chain again at every level.
  Truth truth_of(PredicateKind k, Kids args) const {
    if (k != PredicateKind::And && k != PredicateKind::Or && k != PredicateKind::Not)
      return eval_predicate(k, args, pool);
    const auto arg_truth = [&](ExprId a) {
      if (is_pred_kind(pool, a, PredicateKind::True)) return Truth::True;
      if (is_pred_kind(pool, a, PredicateKind::False)) return Truth::False;
      return Truth::Unknown;
    };
    if (k == PredicateKind::Not) return args.empty() ? Truth::Unknown : truth_not(arg_truth(args[0]));
    const Truth neutral = k == PredicateKind::And ? Truth::True : Truth::False;
    for (const ExprId a : args) {
      const Truth r = arg_truth(a);
      if (r != neutral) return r;
    }
    return neutral;
  }

  ExprId collapse(const Piecewise& pw, ExprId id, Kids kids) {
    const std::size_t count = pw.branches.size();
    const ExprId deflt = kids[2 * count];
    std::vector<Branch> kept;
    for (std::size_t i = 0; i < count; ++i) {
      const ExprId cond = kids[2 * i];
      if (is_pred_kind(pool, cond, PredicateKind::True)) return kids[2 * i + 1];
      if (!is_pred_kind(pool, cond, PredicateKind::False)) kept.emplace_back(cond, kids[2 * i + 1]);
    }
    if (kept.empty()) return deflt;
    if (kept.size() != count || !same_piecewise(pw, kids))
      return pool.piecewise(std::move(kept), deflt);
    return id;
  }
};

}  // namespace

ExprId substitute(ExprId root, const SubsMap& mapping, ExprPool& pool) {
  if (mapping.empty()) return root;
  Substitute v{pool, {}};
  return *walk_post_order(pool, root, v, &mapping);
}

ExprId subs_cleanup(ExprId root, ExprPool& pool) {
  Cleanup v{pool};
  return *walk_post_order(pool, root, v);
}

}  // namespace corvenna::kernel
