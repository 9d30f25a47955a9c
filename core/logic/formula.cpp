// corvenna/logic: formula trees, their conversions and rewrites, and the clause search.
#include "core/logic/formula.hpp"

#include <cstdlib>
#include <span>
#include <utility>

#include "core/base/fatal.hpp"
#include "core/kernel/walk.hpp"
#include "core/poly/resultant.hpp"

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
        default:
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

Formula Formula::quantifier(Kind k, ExprId v, Formula body) {
  Formula f(k);
  f.var = v;
  f.left = std::make_unique<Formula>(std::move(body));
  return f;
}

Formula make_and(Formula left, Formula right) {
  return binary(Kind::And, std::move(left), std::move(right));
}
Formula make_or(Formula left, Formula right) {
  return binary(Kind::Or, std::move(left), std::move(right));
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
    default: return k;
  }
}

std::expected<Formula, std::string_view> expr_to_formula(const ExprPool& pool, ExprId id) {
  ToFormula v;
  auto r = kernel::walk_post_order(pool, id, v);
  if (!r) return std::unexpected(r.error());
  return std::move(r->f);
}

ExprId formula_to_expr(ExprPool& pool, const Formula& f) {
  switch (f.kind) {
    case Kind::Atom: return pool.predicate(f.pred, kernel::IdVec(f.args.begin(), f.args.end()));
    case Kind::And:
    case Kind::Or: {
      const ExprId l = formula_to_expr(pool, *f.left);
      const ExprId r = formula_to_expr(pool, *f.right);
      return pool.predicate(f.kind == Kind::And ? PredicateKind::And : PredicateKind::Or, {l, r});
    }
    case Kind::Not: return pool.pred_not(formula_to_expr(pool, *f.left));
    case Kind::True: return pool.pred_true();
    case Kind::False: return pool.pred_false();
    case Kind::Forall: return pool.forall(f.var, formula_to_expr(pool, *f.left));
    case Kind::Exists: return pool.exists(f.var, formula_to_expr(pool, *f.left));
  }
  return pool.pred_true();
}

Formula negation_normal_form(Formula f) {
  switch (f.kind) {
    case Kind::And:
    case Kind::Or:
      return binary(f.kind, negation_normal_form(std::move(*f.left)),
                    negation_normal_form(std::move(*f.right)));
    case Kind::Forall:
    case Kind::Exists:
      return Formula::quantifier(f.kind, f.var, negation_normal_form(std::move(*f.left)));
    case Kind::Not: break;
    default: return f;
  }
  Formula& c = *f.left;
  switch (c.kind) {
    case Kind::And:
    case Kind::Or:
      return binary(c.kind == Kind::And ? Kind::Or : Kind::And,
                    negation_normal_form(make_not(std::move(*c.left))),
                    negation_normal_form(make_not(std::move(*c.right))));
    case Kind::Not: return negation_normal_form(std::move(*c.left));
    case Kind::True: return Formula::truth(false);
    case Kind::False: return Formula::truth(true);
    case Kind::Forall:
    case Kind::Exists:
      return Formula::quantifier(c.kind == Kind::Forall ? Kind::Exists : Kind::Forall, c.var,
                                 negation_normal_form(make_not(std::move(*c.left))));
    case Kind::Atom:
      if (kernel::is_relation(c.pred)) return Formula::atom(complement(c.pred), std::move(c.args));
      if (c.pred == PredicateKind::True) return Formula::truth(false);
      if (c.pred == PredicateKind::False) return Formula::truth(true);
      return f;  // an And/Or/Not atom has no complement
  }
  return f;
}

Formula fold_constants(Formula f) {
  switch (f.kind) {
    case Kind::And:
    case Kind::Or: {
      Formula a = fold_constants(std::move(*f.left));
      Formula b = fold_constants(std::move(*f.right));
      // The absorbing constant of the connective, and its unit.
      const Kind zero = f.kind == Kind::And ? Kind::False : Kind::True;
      const Kind unit = f.kind == Kind::And ? Kind::True : Kind::False;
      if (a.is(zero) || b.is(zero)) return Formula(zero);
      if (a.is(unit)) return b;
      if (b.is(unit)) return a;
      return binary(f.kind, std::move(a), std::move(b));
    }
    case Kind::Not: return make_not(fold_constants(std::move(*f.left)));
    case Kind::Forall:
    case Kind::Exists: return Formula::quantifier(f.kind, f.var, fold_constants(std::move(*f.left)));
    default: return f;
  }
}

bool has_quantifier(const Formula& f) noexcept {
  switch (f.kind) {
    case Kind::Forall:
    case Kind::Exists: return true;
    case Kind::And:
    case Kind::Or: return has_quantifier(*f.left) || has_quantifier(*f.right);
    case Kind::Not: return has_quantifier(*f.left);
    default: return false;
  }
}

namespace {
void add_symbols(const ExprPool& pool, const Formula& f, absl::btree_set<ExprId>& out) {
  switch (f.kind) {
    case Kind::Atom:
      for (ExprId a : f.args) poly::collect_free_symbols(pool, a, out);
      return;
    case Kind::And:
    case Kind::Or:
      add_symbols(pool, *f.left, out);
      add_symbols(pool, *f.right, out);
      return;
    case Kind::Not: add_symbols(pool, *f.left, out); return;
    case Kind::Forall:
    case Kind::Exists:
      out.insert(f.var);
      add_symbols(pool, *f.left, out);
      return;
    case Kind::True:
    case Kind::False: return;
  }
}
}  // namespace

absl::btree_set<ExprId> formula_symbols(const ExprPool& pool, const Formula& f) {
  absl::btree_set<ExprId> out;
  add_symbols(pool, f, out);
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
