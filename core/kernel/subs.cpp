// Substitution and clean-up are bottom-up rebuilds. Both run on an explicit stack of frames with a
// separate stack of finished child results, so the depth of an expression never reaches the C
// stack. A node whose children all come back unchanged keeps its own id without re-interning.
#include "core/kernel/subs.hpp"

#include <algorithm>
#include <deque>
#include <span>
#include <vector>

#include "core/kernel/eval_const.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::kernel {

namespace {

struct Frame {
  ExprId id;
  const SubsMap* map;  // substitute only
  bool expanded;
  std::size_t base;  // where this node's child results start
};

using Results = std::vector<ExprId>;

IdVec take(const Results& r, std::size_t base, std::size_t n) {
  return IdVec(r.begin() + static_cast<std::ptrdiff_t>(base),
               r.begin() + static_cast<std::ptrdiff_t>(base + n));
}

bool same(const IdVec& old, const Results& r, std::size_t base) {
  return std::equal(old.begin(), old.end(), r.begin() + static_cast<std::ptrdiff_t>(base));
}

// Rebuilds Add, Mul, Pow, Func from new children, as the constructors would.
ExprId rebuild_arith(ExprId id, const ExprNode& n, const Results& r, std::size_t base,
                     ExprPool& pool) {
  switch (n.kind()) {
    case NodeKind::Add: {
      const IdVec& old = n.as<Add>()->args;
      if (same(old, r, base) && std::is_sorted(old.begin(), old.end())) return id;
      return pool.add(take(r, base, old.size()));
    }
    case NodeKind::Mul: {
      const IdVec& old = n.as<Mul>()->args;
      if (same(old, r, base) &&
          (std::is_sorted(old.begin(), old.end()) || !pool.is_commutative(id)))
        return id;
      return pool.mul(take(r, base, old.size()));
    }
    case NodeKind::Pow: {
      const Pow& p = *n.as<Pow>();
      if (r[base] == p.base && r[base + 1] == p.exp) return id;
      return pool.pow(r[base], r[base + 1]);
    }
    case NodeKind::Func: {
      const Func& f = *n.as<Func>();
      if (same(f.args, r, base)) return id;
      return pool.intern(Func{f.name, take(r, base, f.args.size())});
    }
    default: return id;
  }
}

void push_ids(std::vector<Frame>& stack, const IdVec& ids, const SubsMap* map) {
  for (std::size_t i = ids.size(); i-- > 0;) stack.push_back(Frame{ids[i], map, false, 0});
}

void push_piecewise(std::vector<Frame>& stack, const Piecewise& pw, const SubsMap* map) {
  stack.push_back(Frame{pw.default_, map, false, 0});
  for (std::size_t i = pw.branches.size(); i-- > 0;) {
    stack.push_back(Frame{pw.branches[i].second, map, false, 0});
    stack.push_back(Frame{pw.branches[i].first, map, false, 0});
  }
}

std::vector<Branch> take_branches(const Results& r, std::size_t base, std::size_t count) {
  std::vector<Branch> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.emplace_back(r[base + 2 * i], r[base + 2 * i + 1]);
  return out;
}

bool same_piecewise(const Piecewise& pw, const Results& r, std::size_t base) {
  for (std::size_t i = 0; i < pw.branches.size(); ++i)
    if (r[base + 2 * i] != pw.branches[i].first || r[base + 2 * i + 1] != pw.branches[i].second)
      return false;
  return r[base + 2 * pw.branches.size()] == pw.default_;
}

bool is_pred_kind(const ExprPool& pool, ExprId id, PredicateKind k) {
  const Predicate* p = pool.node(id).as<Predicate>();
  return p != nullptr && p->kind == k;
}

}  // namespace

ExprId substitute(ExprId root, const SubsMap& mapping, ExprPool& pool) {
  if (mapping.empty()) return root;
  std::vector<Frame> stack{Frame{root, &mapping, false, 0}};
  Results results;
  std::deque<SubsMap> scoped;  // copies without a quantifier's bound variable (stable addresses)

  while (!stack.empty()) {
    Frame& f = stack.back();
    if (!f.expanded) {
      const SubsMap* map = f.map;
      if (!map->empty()) {
        if (auto it = map->find(f.id); it != map->end()) {
          results.push_back(it->second);  // not substituted into again
          stack.pop_back();
          continue;
        }
      }
      const ExprNode& n = pool.node(f.id);
      f.expanded = true;
      f.base = results.size();
      switch (n.kind()) {
        case NodeKind::Symbol:
        case NodeKind::Integer:
        case NodeKind::Rational:
        case NodeKind::Float:
        case NodeKind::RootSum:
          results.push_back(f.id);
          stack.pop_back();
          break;
        case NodeKind::Add: push_ids(stack, n.as<Add>()->args, map); break;
        case NodeKind::Mul: push_ids(stack, n.as<Mul>()->args, map); break;
        case NodeKind::Func: push_ids(stack, n.as<Func>()->args, map); break;
        case NodeKind::Predicate: push_ids(stack, n.as<Predicate>()->args, map); break;
        case NodeKind::Pow:
          stack.push_back(Frame{n.as<Pow>()->exp, map, false, 0});
          stack.push_back(Frame{n.as<Pow>()->base, map, false, 0});
          break;
        case NodeKind::BigO: stack.push_back(Frame{n.as<BigO>()->arg, map, false, 0}); break;
        case NodeKind::Piecewise: push_piecewise(stack, *n.as<Piecewise>(), map); break;
        case NodeKind::Forall:
        case NodeKind::Exists: {
          const ExprId var = n.is<Forall>() ? n.as<Forall>()->var : n.as<Exists>()->var;
          const ExprId body = n.is<Forall>() ? n.as<Forall>()->body : n.as<Exists>()->body;
          const SubsMap* inner = map;
          if (map->contains(var)) {  // the bound variable is never replaced inside
            scoped.emplace_back(*map);
            scoped.back().erase(var);
            inner = &scoped.back();
          }
          stack.push_back(Frame{body, inner, false, 0});
          break;
        }
      }
      continue;
    }

    const ExprId id = f.id;
    const std::size_t base = f.base;
    stack.pop_back();
    const ExprNode& n = pool.node(id);
    ExprId out = id;
    switch (n.kind()) {
      case NodeKind::Add:
      case NodeKind::Mul:
      case NodeKind::Pow:
      case NodeKind::Func: out = rebuild_arith(id, n, results, base, pool); break;
      case NodeKind::Predicate: {
        const Predicate& p = *n.as<Predicate>();
        if (!same(p.args, results, base))
          out = pool.predicate(p.kind, take(results, base, p.args.size()));
        break;
      }
      case NodeKind::BigO:
        if (results[base] != n.as<BigO>()->arg) out = pool.big_o(results[base]);
        break;
      case NodeKind::Piecewise: {
        const Piecewise& pw = *n.as<Piecewise>();
        if (!same_piecewise(pw, results, base))
          out = pool.piecewise(take_branches(results, base, pw.branches.size()),
                               results[base + 2 * pw.branches.size()]);
        break;
      }
      case NodeKind::Forall: {
        const Forall& q = *n.as<Forall>();
        if (results[base] != q.body) out = pool.forall(q.var, results[base]);
        break;
      }
      case NodeKind::Exists: {
        const Exists& q = *n.as<Exists>();
        if (results[base] != q.body) out = pool.exists(q.var, results[base]);
        break;
      }
      case NodeKind::Symbol:
      case NodeKind::Integer:
      case NodeKind::Rational:
      case NodeKind::Float:
      case NodeKind::RootSum: break;  // never expanded
    }
    results.resize(base);
    results.push_back(out);
  }
  return results.back();
}

ExprId subs_cleanup(ExprId root, ExprPool& pool) {
  std::vector<Frame> stack{Frame{root, nullptr, false, 0}};
  Results results;

  while (!stack.empty()) {
    Frame& f = stack.back();
    if (!f.expanded) {
      const ExprNode& n = pool.node(f.id);
      f.expanded = true;
      f.base = results.size();
      switch (n.kind()) {
        case NodeKind::Add: push_ids(stack, n.as<Add>()->args, nullptr); break;
        case NodeKind::Mul: push_ids(stack, n.as<Mul>()->args, nullptr); break;
        case NodeKind::Func: push_ids(stack, n.as<Func>()->args, nullptr); break;
        case NodeKind::Predicate: push_ids(stack, n.as<Predicate>()->args, nullptr); break;
        case NodeKind::Pow:
          stack.push_back(Frame{n.as<Pow>()->exp, nullptr, false, 0});
          stack.push_back(Frame{n.as<Pow>()->base, nullptr, false, 0});
          break;
        case NodeKind::Piecewise: push_piecewise(stack, *n.as<Piecewise>(), nullptr); break;
        case NodeKind::Symbol:
        case NodeKind::Integer:
        case NodeKind::Rational:
        case NodeKind::Float:
        case NodeKind::Forall:
        case NodeKind::Exists:
        case NodeKind::BigO:
        case NodeKind::RootSum:
          results.push_back(f.id);
          stack.pop_back();
          break;
      }
      continue;
    }

    const ExprId id = f.id;
    const std::size_t base = f.base;
    stack.pop_back();
    const ExprNode& n = pool.node(id);
    ExprId out = id;
    switch (n.kind()) {
      case NodeKind::Add:
      case NodeKind::Mul:
      case NodeKind::Pow:
      case NodeKind::Func: out = rebuild_arith(id, n, results, base, pool); break;
      case NodeKind::Predicate: {
        const Predicate& p = *n.as<Predicate>();
        const auto args = std::span<const ExprId>(results.data() + base, p.args.size());
        switch (eval_predicate(p.kind, args, pool)) {
          case Truth::True: out = pool.pred_true(); break;
          case Truth::False: out = pool.pred_false(); break;
          case Truth::Unknown:
            if (!same(p.args, results, base))
              out = pool.predicate(p.kind, take(results, base, p.args.size()));
            break;
        }
        break;
      }
      case NodeKind::Piecewise: {
        const Piecewise& pw = *n.as<Piecewise>();
        const std::size_t count = pw.branches.size();
        const ExprId deflt = results[base + 2 * count];
        std::vector<Branch> kept;
        bool decided = false;
        for (std::size_t i = 0; i < count && !decided; ++i) {
          const ExprId cond = results[base + 2 * i];
          if (is_pred_kind(pool, cond, PredicateKind::True)) {
            out = results[base + 2 * i + 1];
            decided = true;
          } else if (!is_pred_kind(pool, cond, PredicateKind::False)) {
            kept.emplace_back(cond, results[base + 2 * i + 1]);
          }
        }
        if (decided) break;
        if (kept.empty())
          out = deflt;
        else if (kept.size() != count || !same_piecewise(pw, results, base))
          out = pool.piecewise(std::move(kept), deflt);
        break;
      }
      case NodeKind::Symbol:
      case NodeKind::Integer:
      case NodeKind::Rational:
      case NodeKind::Float:
      case NodeKind::Forall:
      case NodeKind::Exists:
      case NodeKind::BigO:
      case NodeKind::RootSum: break;  // never expanded
    }
    results.resize(base);
    results.push_back(out);
  }
  return results.back();
}

}  // namespace corvenna::kernel
