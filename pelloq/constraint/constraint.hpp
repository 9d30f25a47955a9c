// pelloq/constraint: sort constraints over atom terms and their solver.
//
// Type inference collects constraints over the atom terms of a lowered rule, query or action
// list into a Problem and solves it into a SortAssignment, a map from each term to its sort.
// Constraints are applied in list order, sweep after sweep, until a sweep changes nothing.
// Overloads are a OneOf that commits to an alternative only once exactly one is still
// consistent, so the order of atoms never decides which overload is chosen.
//
//   Problem p;
//   p.constraints.push_back(Constraint::assign(x, i64));
//   p.constraints.push_back(Constraint::equal(y, x));
//   p.range.insert(y);
//   auto a = p.solve();          // *a->find(y) is i64
//
// The assignment is a persistent hash map, so the snapshots that AllOf and OneOf take on every
// update cost O(1) and an insert copies only one trie path. Sorts are compared through a key
// function; every caller passes the sort's name (sort_name_key).
//
// Primitives state their signatures as SignatureConstraints: FixedSignature (one sort per
// position) or AllEqualSignature (all arguments of one sort, optionally fixed, with an optional
// output sort and arity); the function sort adds its own kind.

#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "pelloq/constraint/persistent_hash_map.hpp"
#include "pelloq/core/atoms.hpp"
#include "pelloq/sort/sort.hpp"
#include "pelloq/sort/typecheck_error.hpp"
#include "pelloq/util/ordered_map.hpp"

namespace pelloq::constraint {

using ast::Literal;
using ast::Span;
using core::Term;
using sort::SortRef;
using typechecking::TypecheckError;
using sort::Registry;
using util::InternedSymbol;

using SortKey = InternedSymbol (*)(const SortRef&);
[[nodiscard]] inline InternedSymbol sort_name_key(const SortRef& s) { return s->name(); }

using SortAssignment = PersistentHashMap<Term, SortRef, core::AtomTermHash<InternedSymbol>>;
// A new empty assignment with a fresh randomly keyed hash.
[[nodiscard]] SortAssignment make_assignment();

// The error an Impossible constraint carries.
struct ConstraintError {
  // A call whose signature wants another number of terms (inputs and result together).
  struct ArityMismatch {
    core::GenericAtom<InternedSymbol, InternedSymbol> atom;  // the call; its result term last
    std::size_t expected = 0;
  };
  // A function value whose type differs from the one required.
  struct FunctionMismatch {
    SortRef expected_output;
    std::vector<SortRef> expected_input;
    SortRef actual_output;
    std::vector<SortRef> actual_input;
  };
  std::variant<ArityMismatch, FunctionMismatch> node;

  [[nodiscard]] static ConstraintError arity_mismatch(Span span, InternedSymbol head,
                                                      std::vector<Term> args, std::size_t expected);
  // ArityMismatch { atom: ..., expected: 2 } / FunctionMismatch { ... }
  [[nodiscard]] std::string debug_text() const;
};

struct InferenceError {
  struct SortConflict {
    Term term;
    SortRef expected;
    SortRef actual;
  };
  struct Undetermined {
    Term term;
  };
  struct NoAlternativeHolds {
    std::vector<InferenceError> errors;
  };
  struct Unsatisfiable {
    ConstraintError error;
  };
  std::variant<SortConflict, Undetermined, NoAlternativeHolds, Unsatisfiable> node;
};

class Constraint;
using ConstraintList = std::vector<Constraint>;

class Constraint {
 public:
  struct EqualSorts {
    Term x;
    Term y;
  };
  struct AssignSort {
    Term term;
    SortRef sort;
  };
  struct AllOf {
    ConstraintList members;
  };
  struct OneOf {
    ConstraintList alternatives;
  };
  struct Impossible {
    ConstraintError error;
  };
  enum class Kind : std::uint8_t { EqualSorts, AssignSort, AllOf, OneOf, Impossible };

  [[nodiscard]] static Constraint equal(Term x, Term y);
  [[nodiscard]] static Constraint assign(Term term, SortRef sort);
  [[nodiscard]] static Constraint all_of(ConstraintList members);
  [[nodiscard]] static Constraint one_of(ConstraintList alternatives);
  [[nodiscard]] static Constraint impossible(ConstraintError error);

  [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(node.index()); }

  // Updates `a` in place: success with whether an entry was added that stays, or the failure,
  // which leaves `a` as it was.
  [[nodiscard]] std::expected<bool, InferenceError> update(SortAssignment& a, SortKey key) const;

  // The debugging text: "x = y", "(c1 /\ c2)", "(c1 \/ c2)", or the error's debug text.
  [[nodiscard]] std::string pretty() const;

  std::variant<EqualSorts, AssignSort, AllOf, OneOf, Impossible> node;
};

struct Problem {
  ConstraintList constraints;
  // Terms that must all have a sort when solving ends.
  util::InsertionOrderedSet<Term, core::AtomTermHash<InternedSymbol>> range;

  // Sweeps the constraints until one sweep changes nothing, then checks the range.
  [[nodiscard]] std::expected<SortAssignment, InferenceError> solve(
      SortKey key = sort_name_key) const;

  // "Problem { constraints: [...], range: {...} }"
  [[nodiscard]] std::string debug_text() const;
};

// What a primitive accepts and gives at one call site. `terms` are the call's atom terms, the
// result last.
class SignatureConstraint {
 public:
  virtual ~SignatureConstraint() = default;
  [[nodiscard]] virtual ConstraintList constraints_for(std::span<const Term> terms,
                                                       const Registry& registry) const = 0;
};

// One sort per position, argument sorts then the result sort. Another number of terms gives a
// single Impossible arity mismatch.
class FixedSignature final : public SignatureConstraint {
 public:
  FixedSignature(Span span, InternedSymbol name, std::vector<SortRef> sorts)
      : span_(std::move(span)), name_(name), sorts_(std::move(sorts)) {}
  [[nodiscard]] ConstraintList constraints_for(std::span<const Term> terms,
                                               const Registry& registry) const override;
  [[nodiscard]] std::unique_ptr<SignatureConstraint> into_boxed() {
    return std::make_unique<FixedSignature>(std::move(*this));
  }

 private:
  Span span_;
  InternedSymbol name_;
  std::vector<SortRef> sorts_;
};

// Every argument of one sort (the argument sort when set, else the first argument's); the result
// of the output sort when set (else the result is one more argument); exactly `arity` terms when
// set.
class AllEqualSignature final : public SignatureConstraint {
 public:
  AllEqualSignature(Span span, InternedSymbol name) : span_(std::move(span)), name_(name) {}
  AllEqualSignature& set_arity(std::size_t arity) {
    arity_ = arity;
    return *this;
  }
  AllEqualSignature& set_argument_sort(SortRef sort) {
    argument_sort_ = std::move(sort);
    return *this;
  }
  AllEqualSignature& set_output_sort(SortRef sort) {
    output_sort_ = std::move(sort);
    return *this;
  }
  [[nodiscard]] ConstraintList constraints_for(std::span<const Term> terms,
                                               const Registry& registry) const override;
  [[nodiscard]] std::unique_ptr<SignatureConstraint> into_boxed() {
    return std::make_unique<AllEqualSignature>(std::move(*this));
  }

 private:
  std::optional<std::size_t> arity_;
  Span span_;
  SortRef argument_sort_;
  SortRef output_sort_;
  InternedSymbol name_;
};

// The constraints a primitive's signature (sort::Signature) puts on a call with `terms`, the
// result last.
[[nodiscard]] ConstraintList signature_constraints(sort::Signature signature,
                                                   std::span<const Term> terms,
                                                   const Registry& registry);

// EqualSorts(t, first) for each t of `terms`.
void pairwise_eq_constraints(ConstraintList& out, std::span<const Term> terms, const Term& first);
// AssignSort(t, sort) for each t of `terms`.
void assign_sort_constraints(ConstraintList& out, std::span<const Term> terms, const SortRef& sort);

// The term shown as an expression: a variable or global as its name, a literal as itself.
[[nodiscard]] ast::Expr term_to_expr(const Term& t);

// SortConflict -> Mismatch, Undetermined -> InferenceFailure, NoAlternativeHolds ->
// AllAlternativeFailed, ArityMismatch -> Arity (expected less the result), FunctionMismatch ->
// FunctionTypeMismatch.
[[nodiscard]] TypecheckError constraint_error_to_type_error(const InferenceError& e);

// The debug text of a term: "x", or the literal's text.
[[nodiscard]] std::string term_debug(const Term& t);

}  // namespace pelloq::constraint
