/*
 * Solves sort constraints by repeated propagation and turns failures into type errors. Signatures
 * produce constraint lists over a call's terms, with the result term last; Problem::solve applies
 * the constraints to one SortAssignment until a full sweep adds nothing. Assignments only grow
 * during a solve, and an update that fails leaves the assignment as it found it, which the nested
 * AllOf and OneOf cases depend on. An inference error is finally mapped to a TypecheckError, where
 * the result term is dropped again so that users see only arguments.
 */
#include "pelloq/constraint/constraint.hpp"

#include <atomic>
#include <random>

#include <fmt/format.h>

#include "core/base/cancel.hpp"
#include "pelloq/util/fatal.hpp"

namespace pelloq::constraint {
namespace {

// The base is drawn once per process and the atomic counter makes each call differ, also across
// threads. Because the multiplier is odd, seeds do not repeat until the 64-bit counter wraps.
// Relaxed order is enough, since only the uniqueness of the counter value matters.
std::uint64_t next_seed() {
  static const std::uint64_t base = [] {
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  }();
  static std::atomic<std::uint64_t> counter{0};
  return base + 0x9e3779b97f4a7c15ULL * counter.fetch_add(1, std::memory_order_relaxed);
}

std::expected<bool, InferenceError> fail(InferenceError e) { return std::unexpected(std::move(e)); }

std::string atom_debug(const core::GenericAtom<InternedSymbol, InternedSymbol>& a) {
  std::string args;
  for (std::size_t i = 0; i < a.args.size(); ++i) {
    if (i > 0) args += ", ";
    args += term_debug(a.args[i]);
  }
  // A Panic span is written as a plain word here and is not passed to fmt_span.
  const std::string span =
      a.span.kind() == Span::Kind::Panic ? std::string("Panic") : ast::fmt_span(a.span);
  return fmt::format("GenericAtom {{ span: {}, head: {}, args: [{}] }}", span, a.head.str(), args);
}

std::string sort_list_debug(const std::vector<SortRef>& sorts) {
  std::string out = "[";
  for (std::size_t i = 0; i < sorts.size(); ++i) {
    if (i > 0) out += ", ";
    out += sorts[i]->debug_text();
  }
  return out + "]";
}

}  // namespace

SortAssignment make_assignment() { return SortAssignment(next_seed()); }

// `args` and `expected` both count the result term as well as the arguments;
// constraint_error_to_type_error later takes it off both.
ConstraintError ConstraintError::arity_mismatch(Span span, InternedSymbol head,
                                                std::vector<Term> args, std::size_t expected) {
  return ConstraintError{ArityMismatch{
      core::GenericAtom<InternedSymbol, InternedSymbol>{std::move(span), head, std::move(args)},
      expected}};
}

std::string ConstraintError::debug_text() const {
  if (const auto* a = std::get_if<ArityMismatch>(&node)) {
    return fmt::format("ArityMismatch {{ atom: {}, expected: {} }}", atom_debug(a->atom),
                       a->expected);
  }
  const auto& f = std::get<FunctionMismatch>(node);
  return fmt::format(
      "FunctionMismatch {{ expected_output: {}, expected_input: {}, actual_output: {}, "
      "actual_input: {} }}",
      f.expected_output->debug_text(), sort_list_debug(f.expected_input),
      f.actual_output->debug_text(), sort_list_debug(f.actual_input));
}

Constraint Constraint::equal(Term x, Term y) {
  return Constraint{EqualSorts{std::move(x), std::move(y)}};
}
Constraint Constraint::assign(Term term, SortRef sort) {
  return Constraint{AssignSort{std::move(term), std::move(sort)}};
}
Constraint Constraint::all_of(ConstraintList members) {
  return Constraint{AllOf{std::move(members)}};
}
Constraint Constraint::one_of(ConstraintList alternatives) {
  return Constraint{OneOf{std::move(alternatives)}};
}
Constraint Constraint::impossible(ConstraintError error) {
  return Constraint{Impossible{std::move(error)}};
}

// Applies the constraint once. True means that at least one term gained a sort, false that nothing
// was added, and an error that the constraint contradicts the assignment. A new case must keep two
// rules: never replace a sort already assigned, and leave `a` unchanged on error.
std::expected<bool, InferenceError> Constraint::update(SortAssignment& a, SortKey key) const {
  switch (kind()) {
    case Kind::EqualSorts: {
      const auto& c = std::get<EqualSorts>(node);
      const SortRef* sx = a.find(c.x);
      const SortRef* sy = a.find(c.y);
      // With neither side known there is nothing to pass on yet; a later sweep tries again once
      // another constraint has fixed one of them.
      if (sx == nullptr && sy == nullptr) return false;
      if (sx == nullptr) {
        a.insert(c.x, *sy);
        return true;
      }
      if (sy == nullptr) {
        a.insert(c.y, *sx);
        return true;
      }
      // Sorts agree when their keys do, so the caller's `key` decides what counts as the same
      // sort.
      if (key(*sx) == key(*sy)) return false;
      return fail(InferenceError{InferenceError::SortConflict{c.x, *sx, *sy}});
    }
    case Kind::AssignSort: {
      const auto& c = std::get<AssignSort>(node);
      const SortRef* s = a.find(c.term);
      if (s == nullptr) {
        a.insert(c.term, c.sort);
        return true;
      }
      if (key(*s) == key(c.sort)) return false;
      return fail(InferenceError{InferenceError::SortConflict{c.term, c.sort, *s}});
    }
    case Kind::AllOf: {
      // Members run in order and each sees what the earlier ones added. If the second fails after
      // the first inserted a sort, the copy takes that insertion back, so the group applies
      // completely or not at all. An empty group holds and changes nothing.
      const SortAssignment snapshot = a;
      bool changed = false;
      for (const Constraint& m : std::get<AllOf>(node).members) {
        auto r = m.update(a, key);
        if (!r) {
          a = snapshot;
          return r;
        }
        changed = changed || *r;
      }
      return changed;
    }
    // Commits only when exactly one alternative holds. For example, with x unassigned, "x = i64"
    // and "x = String" both hold, so nothing is added; once another constraint gives x the sort
    // i64, the second fails and the first is the single choice.
    case Kind::OneOf: {
      // `entry` stays untouched as the state to return to, while `spare` ends up holding the
      // result of the one successful alternative.
      const SortAssignment entry = a;
      SortAssignment spare = a;
      std::vector<InferenceError> errors;
      bool succeeded = false;
      bool changed = false;
      for (const Constraint& alt : std::get<OneOf>(node).alternatives) {
        auto r = alt.update(a, key);
        if (!r) {
          // No restoring is needed here, because a failed update has already left `a` as it was.
          // The errors are kept in case every alternative fails.
          errors.push_back(std::move(r.error()));
          continue;
        }
        if (succeeded) {  // ambiguous: commit to nothing this sweep
          // The second success may have inserted sorts into `a`, so the entry state is put back.
          // Returning false keeps an undecided choice from counting as progress, which would make
          // solve() loop forever.
          a = entry;
          return false;
        }
        succeeded = true;
        changed = *r;
        // After a change, the swap parks the updated assignment in `spare` and gives the remaining
        // alternatives the entry state again. Without it they would be tested against the first
        // one's insertions and a real ambiguity could look like a single match. Without a change
        // the two are already equal.
        if (changed) std::swap(a, spare);
      }
      // An empty list of alternatives also ends here, with an empty error list.
      if (!succeeded)
        return fail(InferenceError{InferenceError::NoAlternativeHolds{std::move(errors)}});
      a = std::move(spare);
      return changed;
    }
    case Kind::Impossible:
      return fail(InferenceError{InferenceError::Unsatisfiable{std::get<Impossible>(node).error}});
  }
  return false;
}

std::string Constraint::pretty() const {
  switch (kind()) {
    case Kind::EqualSorts: {
      const auto& c = std::get<EqualSorts>(node);
      return fmt::format("{} = {}", term_debug(c.x), term_debug(c.y));
    }
    case Kind::AssignSort: {
      const auto& c = std::get<AssignSort>(node);
      return fmt::format("{} = {}", term_debug(c.term), c.sort->debug_text());
    }
    case Kind::AllOf:
    case Kind::OneOf: {
      const bool all = kind() == Kind::AllOf;
      const ConstraintList& list =
          all ? std::get<AllOf>(node).members : std::get<OneOf>(node).alternatives;
      std::string out = "(";
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += all ? " /\\ " : " \\/ ";
        out += list[i].pretty();
      }
      return out + ")";
    }
    case Kind::Impossible: return std::get<Impossible>(node).error.debug_text();
  }
  return {};
}

// Sweeps until nothing changes, so the order of constraints affects the number of sweeps. Given "y
// = x" and then "x = i64", the first sweep assigns x, the second assigns y and the third finds no
// change. The loop ends because a sweep that reports a change has given a sort to a term that had
// none, and the terms are finite.
std::expected<SortAssignment, InferenceError> Problem::solve(SortKey key) const {
  SortAssignment a = make_assignment();
  if (!constraints.empty()) {
    for (;;) {
      bool changed = false;
      for (const Constraint& c : constraints) {
        corvenna::cancel::tick();
        auto r = c.update(a, key);
        if (!r) return std::unexpected(std::move(r.error()));
        changed = changed || *r;
      }
      if (!changed) break;
    }
  }
  // Reaching a fixed point does not mean that every term was decided, for instance when an
  // ambiguous OneOf stayed open. Terms in `range` must have a sort; others may remain unassigned.
  // With no constraints at all, a non-empty range therefore fails.
  for (const Term& t : range) {
    if (!a.contains(t)) return std::unexpected(InferenceError{InferenceError::Undetermined{t}});
  }
  return a;
}

std::string Problem::debug_text() const {
  std::string out = "Problem { constraints: [";
  for (std::size_t i = 0; i < constraints.size(); ++i) {
    if (i > 0) out += ", ";
    out += constraints[i].pretty();
  }
  out += "], range: {";
  for (std::size_t i = 0; i < range.size(); ++i) {
    if (i > 0) out += ", ";
    out += term_debug(range.at_index(i));
  }
  return out + "} }";
}

// sorts_ includes the output sort, so terms and sorts are compared one to one. A wrong count
// becomes an impossible constraint instead of an immediate error, which lets it sit inside a OneOf
// as one failing alternative among others.
ConstraintList FixedSignature::constraints_for(std::span<const Term> terms, const Registry&) const {
  ConstraintList out;
  if (terms.size() != sorts_.size()) {
    out.push_back(Constraint::impossible(ConstraintError::arity_mismatch(
        span_, name_, std::vector<Term>(terms.begin(), terms.end()), sorts_.size())));
    return out;
  }
  out.reserve(terms.size());
  for (std::size_t i = 0; i < terms.size(); ++i)
    out.push_back(Constraint::assign(terms[i], sorts_[i]));
  return out;
}

ConstraintList signature_constraints(sort::Signature signature, std::span<const Term> terms,
                                     const Registry& registry) {
  switch (signature.kind) {
    case sort::Signature::Kind::Fixed:
      return FixedSignature(std::move(signature.span), signature.name, std::move(signature.sorts))
          .constraints_for(terms, registry);
    case sort::Signature::Kind::AllEqual: {
      AllEqualSignature s(std::move(signature.span), signature.name);
      // The arity is set only when present, while the two sorts are passed on as they are: a null
      // one is read as "not fixed" by constraints_for.
      if (signature.arity) s.set_arity(*signature.arity);
      s.set_argument_sort(std::move(signature.argument_sort));
      s.set_output_sort(std::move(signature.output_sort));
      return s.constraints_for(terms, registry);
    }
    case sort::Signature::Kind::Own: return signature.own->constraints_for(terms, registry);
  }
  util::fatal("unknown signature kind");
}

// Without fixed sorts, all terms, the result included, must share one sort. A fixed output sort
// takes the last term out of that group: for terms a, b, r with output Bool this gives r = Bool
// and b = a. A fixed argument sort replaces the equalities with direct assignments. The arity,
// when set, counts the result.
ConstraintList AllEqualSignature::constraints_for(std::span<const Term> terms,
                                                  const Registry&) const {
  if (terms.empty()) util::fatal("all arguments should have length > 0");
  ConstraintList out;
  if (arity_ && *arity_ != terms.size()) {
    out.push_back(Constraint::impossible(ConstraintError::arity_mismatch(
        span_, name_, std::vector<Term>(terms.begin(), terms.end()), *arity_)));
    return out;
  }
  std::span<const Term> args = terms;
  if (output_sort_) {
    // terms.back() exists because of the check for an empty list above; the arguments left after
    // removing it may be none.
    out.push_back(Constraint::assign(terms.back(), output_sort_));
    args = terms.first(terms.size() - 1);
  }
  if (argument_sort_) {
    assign_sort_constraints(out, args, argument_sort_);
  } else if (args.size() > 1) {
    // Each term is linked to the first, which is enough for all to agree. The size test protects
    // front() and subspan(1) when no arguments are left; a single argument needs no equality.
    pairwise_eq_constraints(out, args.subspan(1), args.front());
  }
  return out;
}

void pairwise_eq_constraints(ConstraintList& out, std::span<const Term> terms, const Term& first) {
  for (const Term& t : terms) out.push_back(Constraint::equal(t, first));
}

void assign_sort_constraints(ConstraintList& out, std::span<const Term> terms,
                             const SortRef& sort) {
  for (const Term& t : terms) out.push_back(Constraint::assign(t, sort));
}

// A term that is not a literal is taken to be a variable, so term_var is dereferenced without a
// check. The span is carried over so that the type error points at the source.
ast::Expr term_to_expr(const Term& t) {
  if (const Literal* l = core::term_literal(t)) return ast::Expr::lit(t.span(), *l);
  return ast::Expr::var(t.span(), *core::term_var(t));
}

std::string term_debug(const Term& t) {
  if (const Literal* l = core::term_literal(t)) return ast::fmt_literal(*l);
  return std::string(core::term_var(t)->str());
}

// Chooses the type error by the kind of inference error. A failed OneOf is converted recursively,
// so nested alternatives keep the reasons for each branch.
TypecheckError constraint_error_to_type_error(const InferenceError& e) {
  return std::visit(
      [](const auto& v) -> TypecheckError {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, InferenceError::SortConflict>) {
          return TypecheckError::mismatch(term_to_expr(v.term), v.expected, v.actual);
        } else if constexpr (std::is_same_v<V, InferenceError::Undetermined>) {
          return TypecheckError::inference_failure(term_to_expr(v.term));
        } else if constexpr (std::is_same_v<V, InferenceError::NoAlternativeHolds>) {
          std::vector<TypecheckError> errors;
          errors.reserve(v.errors.size());
          for (const InferenceError& inner : v.errors) {
            errors.push_back(constraint_error_to_type_error(inner));
          }
          return TypecheckError::all_alternative_failed(std::move(errors));
        } else {
          if (const auto* a = std::get_if<ConstraintError::ArityMismatch>(&v.error.node)) {
            std::vector<ast::Expr> args;
            // The last term is the call's result and is left out of the reported call. Writing i +
            // 1 < size also avoids an unsigned wrap when the list is empty.
            for (std::size_t i = 0; i + 1 < a->atom.args.size(); ++i) {
              args.push_back(term_to_expr(a->atom.args[i]));
            }
            // The expected count includes the result, so one is subtracted: a signature of three
            // sorts applied to four terms is shown as a call with three arguments where two were
            // expected.
            return TypecheckError::arity(
                ast::Expr::call(a->atom.span, a->atom.head, std::move(args)), a->expected - 1);
          }
          const auto& f = std::get<ConstraintError::FunctionMismatch>(v.error.node);
          return TypecheckError::function_type_mismatch(f.expected_output, f.expected_input,
                                                        f.actual_output, f.actual_input);
        }
      },
      e.node);
}

}  // namespace pelloq::constraint
