// corvenna/logic: owned formula trees over expressions of a pool, their normal forms, and a small
// propositional clause search.
//
// The deciders do not work on the expression graph: they convert a predicate expression into a
// Formula, put it into negation normal form, fold its Boolean constants and read it.
//
//   auto f = expr_to_formula(pool, pool.pred_not(pool.lt(x, one)));   // Not(x < 1)
//   Formula g = negation_normal_form(std::move(*f));                   // x >= 1
//
// A Formula refers to the pool only through the ids it holds and owns its children. Conversion,
// the rewrites, the queries and destruction keep their own stacks, so a formula of any depth (a
// million binary Ands folded one by one) stays off the C stack.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <absl/container/btree_set.h>

#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::logic {

using kernel::ExprId;
using kernel::ExprPool;
using kernel::PredicateKind;

struct Formula {
  enum class Kind : std::uint8_t { Atom, And, Or, Not, True, False, Forall, Exists };

  Kind kind = Kind::True;
  PredicateKind pred = PredicateKind::True;  // Atom: the relation (any kind in a hand-built tree)
  // Atom: its argument ids, left side first. A std::vector: moving it through the walk's
  // expected/optional layers stays clear of a false maybe-uninitialized warning of GCC 12.
  std::vector<ExprId> args;
  ExprId var{};                              // Forall, Exists: the bound variable's id
  std::unique_ptr<Formula> left;             // And, Or: left; Not, Forall, Exists: the child
  std::unique_ptr<Formula> right;            // And, Or: right

  explicit Formula(Kind k = Kind::True) noexcept : kind(k) {}
  Formula(Formula&&) noexcept = default;
  Formula& operator=(Formula&&) noexcept = default;
  ~Formula();

  static Formula truth(bool value) { return Formula(value ? Kind::True : Kind::False); }
  static Formula atom(PredicateKind k, std::vector<ExprId> a) {
    Formula f(Kind::Atom);
    f.pred = k;
    f.args = std::move(a);
    return f;
  }
  static Formula quantifier(Kind k, ExprId v, Formula body);

  bool is(Kind k) const noexcept { return kind == k; }
  bool is_quantifier() const noexcept { return kind == Kind::Forall || kind == Kind::Exists; }
  const Formula& child() const noexcept { return *left; }
};

Formula make_not(Formula child);

// The complementary relation: Lt <-> Ge, Le <-> Gt, Eq <-> Ne. Only for Lt..Ne.
PredicateKind complement(PredicateKind k) noexcept;

// The formula of a predicate or quantifier expression, or the text of the first malformed node.
[[nodiscard]] std::expected<Formula, std::string_view> expr_to_formula(const ExprPool& pool,
                                                                       ExprId id);
// The inverse conversion: one interned node per formula node.
ExprId formula_to_expr(ExprPool& pool, const Formula& f);

// Not pushed down onto the atoms; relations under Not become their complements.
[[nodiscard]] Formula negation_normal_form(Formula f);
// And/Or with a True or False child simplified, bottom-up.
[[nodiscard]] Formula fold_constants(Formula f);
bool has_quantifier(const Formula& f);
// Every symbol the formula mentions, bound variables included.
absl::btree_set<ExprId> formula_symbols(const ExprPool& pool, const Formula& f);

// Clauses of signed literals over variables 1..n (+v: v true, -v: v false). None when the clauses
// are unsatisfiable, else a truth value per variable (index 0 is variable 1). A literal of 0 or
// beyond n is a programming error: it stops with "solve_clauses: literal out of range".
[[nodiscard]] std::optional<std::vector<bool>> solve_clauses(
    std::vector<std::vector<std::int32_t>> clauses, std::uint32_t n);

}  // namespace corvenna::logic
