// corvenna/logic: formula trees, their conversions and rewrites, and the clause search.
#include "core/logic/formula.hpp"

#include <cstdlib>
#include <span>
#include <utility>

#include "core/base/cancel.hpp"
#include "core/base/fatal.hpp"
#include "core/kernel/walk.hpp"

namespace corvenna::logic {

namespace {

using kernel::NodeKind;
using Kind = Formula::Kind;

Formula binary(Kind k, Formula left, Formula right) {
  Formula f(k);
  f.left = std::make_unique<Formula>(std::move(left));
  f.right = std::make_unique<Formula>(std::move(right));
  return f;
}

// A walk result that finish may move out of: every result is used exactly once, since the walk
// does not memoise (a formula is a tree, so shared sub-expressions are converted per occurrence).
struct Built {
  mutable Formula f;
};

struct ToFormula {
  using Result = Built;
  using Error = std::string_view;
  static constexpr bool kMemoize = false;

  std::expected<std::optional<Built>, Error> enter(ExprId, const kernel::ExprNode& n) {
    // A tree walk of a DAG: a formula of k shared levels converts 2^k occurrences.
    cancel::tick();
    if (const auto* p = n.as<kernel::Predicate>()) {
      switch (p->kind) {
        case PredicateKind::True: return Built{Formula::truth(true)};
        case PredicateKind::False: return Built{Formula::truth(false)};
        case PredicateKind::And:
          if (p->args.empty()) return Built{Formula::truth(true)};
          return std::nullopt;
        case PredicateKind::Or:
          if (p->args.empty()) return Built{Formula::truth(false)};
          return std::nullopt;
        case PredicateKind::Not:
          if (p->args.size() != 1) return std::unexpected("Not predicate arity must be 1");
          return std::nullopt;
        case PredicateKind::Lt:
        case PredicateKind::Le:
        case PredicateKind::Gt:
        case PredicateKind::Ge:
        case PredicateKind::Eq:
        case PredicateKind::Ne:
          if (p->args.size() != 2) return std::unexpected("relation arity must be 2");
          return std::nullopt;  // built by finish, without visiting the sides
      }
    }
    if (n.is<kernel::Forall>() || n.is<kernel::Exists>()) return std::nullopt;
    return std::unexpected("expression is not a predicate or quantified formula");
  }

  // A quantifier's children are (var, body): only the body is a formula. A relation's sides are
  // not formulas.
  std::optional<std::size_t> first_child(ExprId, const kernel::ExprNode& n) {
    if (const auto* p = n.as<kernel::Predicate>())
      return kernel::is_relation(p->kind) ? std::nullopt : std::optional<std::size_t>(0);
    return 1;
  }

  Built finish(ExprId, const kernel::ExprNode& n, std::span<const Built> kids) {
    if (const auto* q = n.as<kernel::Forall>())
      return Built{Formula::quantifier(Kind::Forall, q->var, std::move(kids[0].f))};
    if (const auto* q = n.as<kernel::Exists>())
      return Built{Formula::quantifier(Kind::Exists, q->var, std::move(kids[0].f))};
    const auto* p = n.as<kernel::Predicate>();
    if (kernel::is_relation(p->kind)) return Built{Formula::atom(p->kind, {p->args.begin(), p->args.end()})};
    if (p->kind == PredicateKind::Not) return Built{make_not(std::move(kids[0].f))};
    const Kind k = p->kind == PredicateKind::And ? Kind::And : Kind::Or;
    Formula acc = std::move(kids[0].f);
    for (const Built& b : kids.subspan(1)) acc = binary(k, std::move(acc), std::move(b.f));
    return Built{std::move(acc)};
  }
};

}  // namespace

// The children are detached onto a list first, so that no destructor call reaches another.
Formula::~Formula() {
  if (!left && !right) return;
  std::vector<std::unique_ptr<Formula>> pending;
  if (left) pending.push_back(std::move(left));
  if (right) pending.push_back(std::move(right));
  while (!pending.empty()) {
    std::unique_ptr<Formula> n = std::move(pending.back());
    pending.pop_back();
    if (n->left) pending.push_back(std::move(n->left));
    if (n->right) pending.push_back(std::move(n->right));
  }
}

Formula Formula::quantifier(Kind k, ExprId v, Formula body) {
  Formula f(k);
  f.var = v;
  f.left = std::make_unique<Formula>(std::move(body));
  return f;
}

Formula make_not(Formula child) {
  Formula f(Kind::Not);
  f.left = std::make_unique<Formula>(std::move(child));
  return f;
}

PredicateKind complement(PredicateKind k) noexcept {
  switch (k) {
    case PredicateKind::Lt: return PredicateKind::Ge;
    case PredicateKind::Le: return PredicateKind::Gt;
    case PredicateKind::Gt: return PredicateKind::Le;
    case PredicateKind::Ge: return PredicateKind::Lt;
    case PredicateKind::Eq: return PredicateKind::Ne;
    case PredicateKind::Ne: return PredicateKind::Eq;
    case PredicateKind::And:
    case PredicateKind::Or:
    case PredicateKind::Not:
    case PredicateKind::True:
    case PredicateKind::False: return k;
  }
  return k;
}

std::expected<Formula, std::string_view> expr_to_formula(const ExprPool& pool, ExprId id) {
  ToFormula v;
  auto r = kernel::walk_post_order(pool, id, v);
  if (!r) return std::unexpected(r.error());
  return std::move(r->f);
}

ExprId formula_to_expr(ExprPool& pool, const Formula& root) {
  struct Frame {
    const Formula* f;
    bool expanded;
  };
  std::vector<Frame> stack{{&root, false}};
  std::vector<ExprId> built;  // the finished children, right above left
  while (!stack.empty()) {
    cancel::tick();
    const Frame fr = stack.back();
    stack.pop_back();
    const Formula& f = *fr.f;
    if (!fr.expanded && (f.left || f.right)) {
      stack.push_back({fr.f, true});
      if (f.right) stack.push_back({f.right.get(), false});
      if (f.left) stack.push_back({f.left.get(), false});
      continue;
    }
    ExprId id;
    switch (f.kind) {
      case Kind::Atom: id = pool.predicate(f.pred, kernel::IdVec(f.args.begin(), f.args.end())); break;
      case Kind::And:
      case Kind::Or: {
        const ExprId r = built.back();
        built.pop_back();
        const ExprId l = built.back();
        built.pop_back();
        id = pool.predicate(f.kind == Kind::And ? PredicateKind::And : PredicateKind::Or, {l, r});
        break;
      }
      case Kind::Not:
      case Kind::Forall:
      case Kind::Exists: {
        const ExprId c = built.back();
        built.pop_back();
        id = f.kind == Kind::Not      ? pool.pred_not(c)
             : f.kind == Kind::Forall ? pool.forall(f.var, c)
                                      : pool.exists(f.var, c);
        break;
      }
      case Kind::True: id = pool.pred_true(); break;
      case Kind::False: id = pool.pred_false(); break;
    }
    built.push_back(id);
  }
  return built.back();
}

// In place, top-down: each slot is visited with whether an odd number of Nots stands above it.
Formula negation_normal_form(Formula f) {
  std::vector<std::pair<Formula*, bool>> stack{{&f, false}};
  while (!stack.empty()) {
    cancel::tick();
    auto [slot, negated] = stack.back();
    stack.pop_back();
    while (slot->is(Kind::Not) &&
           !(slot->left->is(Kind::Atom) && !kernel::is_relation(slot->left->pred) &&
             slot->left->pred != PredicateKind::True && slot->left->pred != PredicateKind::False)) {
      Formula c = std::move(*slot->left);
      *slot = std::move(c);
      negated = !negated;
    }
    switch (slot->kind) {
      case Kind::And:
      case Kind::Or:
        if (negated) slot->kind = slot->is(Kind::And) ? Kind::Or : Kind::And;
        stack.emplace_back(slot->right.get(), negated);
        stack.emplace_back(slot->left.get(), negated);
        break;
      case Kind::Forall:
      case Kind::Exists:
        if (negated) slot->kind = slot->is(Kind::Forall) ? Kind::Exists : Kind::Forall;
        stack.emplace_back(slot->left.get(), negated);
        break;
      case Kind::True:
      case Kind::False:
        if (negated) slot->kind = slot->is(Kind::True) ? Kind::False : Kind::True;
        break;
      case Kind::Atom:
        if (!negated) break;
        if (kernel::is_relation(slot->pred)) {
          slot->pred = complement(slot->pred);
        } else if (slot->pred == PredicateKind::True || slot->pred == PredicateKind::False) {
          *slot = Formula::truth(slot->pred == PredicateKind::False);
        } else {
          *slot = make_not(std::move(*slot));  // an And/Or/Not atom has no complement
        }
        break;
      case Kind::Not:  // over an atom without complement
        if (negated) {
          Formula c = std::move(*slot->left);
          *slot = std::move(c);
        }
        break;
    }
  }
  return f;
}

// In place, bottom-up.
Formula fold_constants(Formula f) {
  std::vector<std::pair<Formula*, bool>> stack{{&f, false}};
  while (!stack.empty()) {
    cancel::tick();
    auto [node, expanded] = stack.back();
    stack.pop_back();
    if (!expanded) {
      stack.emplace_back(node, true);
      if (node->right) stack.emplace_back(node->right.get(), false);
      if (node->left) stack.emplace_back(node->left.get(), false);
      continue;
    }
    if (!node->is(Kind::And) && !node->is(Kind::Or)) continue;
    // The absorbing constant of the connective, and its unit.
    const Kind zero = node->is(Kind::And) ? Kind::False : Kind::True;
    const Kind unit = node->is(Kind::And) ? Kind::True : Kind::False;
    if (node->left->is(zero) || node->right->is(zero)) {
      *node = Formula(zero);
    } else if (node->left->is(unit)) {
      Formula keep = std::move(*node->right);
      *node = std::move(keep);
    } else if (node->right->is(unit)) {
      Formula keep = std::move(*node->left);
      *node = std::move(keep);
    }
  }
  return f;
}

bool has_quantifier(const Formula& root) {
  std::vector<const Formula*> stack;
  const Formula* f = &root;
  for (;;) {
    cancel::tick();
    switch (f->kind) {
      case Kind::Forall:
      case Kind::Exists: return true;
      case Kind::And:
      case Kind::Or:
        stack.push_back(f->right.get());
        f = f->left.get();
        continue;
      case Kind::Not: f = f->left.get(); continue;
      case Kind::Atom:
      case Kind::True:
      case Kind::False: break;
    }
    if (stack.empty()) return false;
    f = stack.back();
    stack.pop_back();
  }
}

absl::btree_set<ExprId> formula_symbols(const ExprPool& pool, const Formula& root) {
  absl::btree_set<ExprId> out;
  std::vector<const Formula*> stack{&root};
  while (!stack.empty()) {
    cancel::tick();
    const Formula& f = *stack.back();
    stack.pop_back();
    switch (f.kind) {
      case Kind::Atom:
        for (ExprId a : f.args) kernel::collect_free_symbols(pool, a, out);
        break;
      case Kind::Forall:
      case Kind::Exists:
        out.insert(f.var);
        stack.push_back(f.left.get());
        break;
      case Kind::And:
      case Kind::Or: stack.push_back(f.right.get()); [[fallthrough]];
      case Kind::Not: stack.push_back(f.left.get()); break;
      case Kind::True:
      case Kind::False: break;
    }
  }
  return out;
}

// ---- clause search ----------------------------------------------------------------------------

namespace {

enum class Value : std::uint8_t { Unassigned, False, True };

struct Search {
  const std::vector<std::vector<std::int32_t>>& clauses;
  std::vector<Value> value;  // index v for variable v (index 0 unused)
  std::vector<std::uint32_t> trail;  // assigned variables, in order, for undoing a branch

  Value literal(std::int32_t lit) const {
    const Value v = value[static_cast<std::size_t>(std::abs(lit))];
    if (v == Value::Unassigned) return v;
    return (v == Value::True) == (lit > 0) ? Value::True : Value::False;
  }
  void assign(std::uint32_t var, bool truth) {
    value[var] = truth ? Value::True : Value::False;
    trail.push_back(var);
  }
  void undo_to(std::size_t mark) {
    while (trail.size() > mark) {
      value[trail.back()] = Value::Unassigned;
      trail.pop_back();
    }
  }

  // False on a conflict.
  bool propagate() {
    for (bool changed = true; changed;) {
      changed = false;
      for (const auto& clause : clauses) {
        std::int32_t open = 0;
        std::size_t n_open = 0;
        bool satisfied = false;
        for (std::int32_t lit : clause) {
          const Value v = literal(lit);
          if (v == Value::True) {
            satisfied = true;
            break;
          }
          if (v == Value::Unassigned) {
            open = lit;
            ++n_open;
          }
        }
        if (satisfied) continue;
        if (n_open == 0) return false;
        if (n_open == 1) {
          assign(static_cast<std::uint32_t>(std::abs(open)), open > 0);
          changed = true;
        }
      }
    }
    return true;
  }

  bool dpll() {
    const std::size_t mark = trail.size();
    if (!propagate()) {
      undo_to(mark);
      return false;
    }
    std::size_t var = 1;
    while (var < value.size() && value[var] != Value::Unassigned) ++var;
    if (var == value.size()) return true;
    for (bool truth : {false, true}) {
      const std::size_t branch = trail.size();
      assign(static_cast<std::uint32_t>(var), truth);
      if (dpll()) return true;
      undo_to(branch);
    }
    undo_to(mark);
    return false;
  }
};

}  // namespace

std::optional<std::vector<bool>> solve_clauses(std::vector<std::vector<std::int32_t>> clauses,
                                               std::uint32_t n) {
  for (const auto& clause : clauses)
    for (std::int32_t lit : clause)
      if (lit == 0 || static_cast<std::uint32_t>(std::abs(static_cast<std::int64_t>(lit))) > n)
        corvenna::fatal("solve_clauses: literal out of range");
  Search s{clauses, std::vector<Value>(std::size_t{n} + 1, Value::Unassigned), {}};
  if (!s.dpll()) return std::nullopt;
  std::vector<bool> out(n);
  for (std::uint32_t v = 1; v <= n; ++v) out[v - 1] = s.value[v] == Value::True;
  return out;
}

}  // namespace corvenna::logic
