// pelloq/sort: the errors a program can cause while it is type-checked.
//
// Every failure the type checker reports is one TypecheckError. Typechecking stops at the first
// error of a command; the engine wraps the error into its own error type and the caller reads
// its text:
//
//   TypecheckError e = TypecheckError::undefined_sort(name, span);
//   e.text()   // "In 1:9-11: Foo\nUndefined sort Foo"
//
// The variants keep the order of their identity (Kind); the located ones carry a Span, and
// Arity, Mismatch and InferenceFailure take their location from their expression.
//
// The type lives with the sorts, the lowest layer that reports it (a presort refuses an argument
// list with it); it keeps the type checker's namespace.

#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "pelloq/ast/expr.hpp"
#include "pelloq/ast/span.hpp"
#include "pelloq/sort/sort.hpp"
#include "pelloq/util/symbol.hpp"

namespace pelloq::typechecking {

using ast::Span;
using sort::SortRef;
using util::InternedSymbol;

struct TypecheckError {
  enum class Kind : std::uint8_t {
    Arity,
    Mismatch,
    Unbound,
    UndefinedSort,
    DisallowedSort,
    UnboundFunction,
    FunctionAlreadyBound,
    SortAlreadyBound,
    PrimitiveAlreadyBound,
    FunctionTypeMismatch,
    PresortNotFound,
    InferenceFailure,
    AlreadyDefined,
    ConstructorOutputNotSort,
    LookupInRuleDisallowed,
    AllAlternativeFailed,
  };

  // A name with its location (the variants Unbound to PrimitiveAlreadyBound, PresortNotFound,
  // AlreadyDefined, ConstructorOutputNotSort, LookupInRuleDisallowed).
  struct Named {
    InternedSymbol name;
    Span span;
  };
  struct Arity {
    ast::Expr expr;
    std::size_t expected = 0;
  };
  struct Mismatch {
    ast::Expr expr;
    SortRef expected;
    SortRef actual;
  };
  struct Disallowed {
    InternedSymbol name;
    std::string message;
    Span span;
  };
  struct FunctionType {
    SortRef expected_output;
    std::vector<SortRef> expected_input;
    SortRef actual_output;
    std::vector<SortRef> actual_input;
  };
  struct Inference {
    ast::Expr expr;
  };
  struct Alternatives {
    std::vector<TypecheckError> errors;
  };

  Kind kind = Kind::Unbound;
  std::variant<Named, Arity, Mismatch, Disallowed, FunctionType, Inference, Alternatives> data;

  [[nodiscard]] static TypecheckError arity(ast::Expr expr, std::size_t expected);
  [[nodiscard]] static TypecheckError mismatch(ast::Expr expr, SortRef expected, SortRef actual);
  [[nodiscard]] static TypecheckError unbound(InternedSymbol name, Span span);
  [[nodiscard]] static TypecheckError undefined_sort(InternedSymbol name, Span span);
  [[nodiscard]] static TypecheckError disallowed_sort(InternedSymbol name, std::string message,
                                                      Span span);
  [[nodiscard]] static TypecheckError unbound_function(InternedSymbol name, Span span);
  [[nodiscard]] static TypecheckError function_already_bound(InternedSymbol name, Span span);
  [[nodiscard]] static TypecheckError sort_already_bound(InternedSymbol name, Span span);
  [[nodiscard]] static TypecheckError primitive_already_bound(InternedSymbol name, Span span);
  [[nodiscard]] static TypecheckError function_type_mismatch(SortRef expected_output,
                                                             std::vector<SortRef> expected_input,
                                                             SortRef actual_output,
                                                             std::vector<SortRef> actual_input);
  [[nodiscard]] static TypecheckError presort_not_found(InternedSymbol name, Span span);
  [[nodiscard]] static TypecheckError inference_failure(ast::Expr expr);
  [[nodiscard]] static TypecheckError already_defined(InternedSymbol name, Span span);
  [[nodiscard]] static TypecheckError constructor_output_not_sort(InternedSymbol name, Span span);
  [[nodiscard]] static TypecheckError lookup_in_rule_disallowed(InternedSymbol name, Span span);
  [[nodiscard]] static TypecheckError all_alternative_failed(std::vector<TypecheckError> errors);

  // The payload of the variants that carry one name and a span.
  [[nodiscard]] const Named* named() const { return std::get_if<Named>(&data); }

  // The user's message (one template per variant; see error.cpp).
  [[nodiscard]] std::string text() const;
  void append_text(std::string& out) const;
  // The variant name with its fields, for debugging.
  [[nodiscard]] std::string debug_text() const;
};

// The text form of an unresolved expression inside messages: a literal's text, a variable's
// name, a call "(head args...)" with one blank after the head even when there are no arguments.
[[nodiscard]] std::string expr_text(const ast::Expr& e);

// The engine's joined form of several errors: "Errors:\n" and the texts separated by line feeds.
[[nodiscard]] std::string errors_text(const std::vector<TypecheckError>& errors);

}  // namespace pelloq::typechecking
