/*
 * Builds type errors and renders them as text. Each named factory pairs a kind with the payload
 * struct that belongs to it, and both renderers rely on that pairing. append_text switches on the
 * kind and writes the message for the user, usually a location line followed by the explanation;
 * debug_text writes the kind's name and then visits the payload by its type. Both recurse through
 * the errors held by a failed set of alternatives. The remaining functions wrap these two for a
 * single expression or a list of errors.
 */
#include "pelloq/sort/typecheck_error.hpp"

#include <fmt/format.h>

#include "pelloq/ast/literal.hpp"
#include "pelloq/ast/print.hpp"

namespace pelloq::typechecking {
namespace {

// The payload's static type selects the alternative stored in `data`, while `kind` is passed
// separately and is not checked against it. Callers must keep the two in step, because append_text
// reads the payload with std::get, which throws when the variant holds another type.
TypecheckError make(TypecheckError::Kind kind, auto data) {
  TypecheckError e;
  e.kind = kind;
  e.data = std::move(data);
  return e;
}

// Shared by the kinds whose whole payload is a name and a place; they differ only in the kind and,
// later, in the wording that append_text chooses for it.
TypecheckError make_named(TypecheckError::Kind kind, InternedSymbol name, Span span) {
  return make(kind, TypecheckError::Named{name, std::move(span)});
}

// The location line of a message. A span without a location has no text form; such spans only
// occur in problems built internally (signature tests) whose errors are never shown, so they
// render as nothing rather than stopping.
void append_location(std::string& out, const Span& span) {
  if (span.kind() != Span::Kind::Panic) ast::append_span(out, span);
}

void append_expr(std::string& out, const ast::Expr& e) {
  // The sink is built over `out`, so the expression lands directly after the text already written
  // there.
  ast::StringSink sink(out);
  (void)ast::fmt_expr(e, sink);
}

// Separators go before every name but the first, so two sorts named i64 and String give "i64,
// String" and an empty list adds nothing.
void append_sort_names(std::string& out, const std::vector<SortRef>& sorts) {
  for (std::size_t i = 0; i < sorts.size(); ++i) {
    if (i > 0) out += ", ";
    out += sorts[i]->name().str();
  }
}

// These names open the debug text, so a new kind needs a case here as well as one in append_text.
constexpr const char* kind_name(TypecheckError::Kind k) {
  switch (k) {
    case TypecheckError::Kind::Arity: return "Arity";
    case TypecheckError::Kind::Mismatch: return "Mismatch";
    case TypecheckError::Kind::Unbound: return "Unbound";
    case TypecheckError::Kind::UndefinedSort: return "UndefinedSort";
    case TypecheckError::Kind::DisallowedSort: return "DisallowedSort";
    case TypecheckError::Kind::UnboundFunction: return "UnboundFunction";
    case TypecheckError::Kind::FunctionAlreadyBound: return "FunctionAlreadyBound";
    case TypecheckError::Kind::SortAlreadyBound: return "SortAlreadyBound";
    case TypecheckError::Kind::PrimitiveAlreadyBound: return "PrimitiveAlreadyBound";
    case TypecheckError::Kind::FunctionTypeMismatch: return "FunctionTypeMismatch";
    case TypecheckError::Kind::PresortNotFound: return "PresortNotFound";
    case TypecheckError::Kind::InferenceFailure: return "InferenceFailure";
    case TypecheckError::Kind::AlreadyDefined: return "AlreadyDefined";
    case TypecheckError::Kind::ConstructorOutputNotSort: return "ConstructorOutputNotSort";
    case TypecheckError::Kind::LookupInRuleDisallowed: return "LookupInRuleDisallowed";
    case TypecheckError::Kind::AllAlternativeFailed: return "AllAlternativeFailed";
  }
  // Reached only for a value outside the cases above; debug_text would then show the payload
  // without a kind name.
  return "";
}

}  // namespace

using K = TypecheckError::Kind;

TypecheckError TypecheckError::arity(ast::Expr expr, std::size_t expected) {
  return make(K::Arity, Arity{std::move(expr), expected});
}
// The two sorts have the same type, so swapping them compiles and silently reverses the message.
// Neither may be null, since both renderers read through them.
TypecheckError TypecheckError::mismatch(ast::Expr expr, SortRef expected, SortRef actual) {
  return make(K::Mismatch, Mismatch{std::move(expr), std::move(expected), std::move(actual)});
}
TypecheckError TypecheckError::unbound(InternedSymbol name, Span span) {
  return make_named(K::Unbound, name, std::move(span));
}
TypecheckError TypecheckError::undefined_sort(InternedSymbol name, Span span) {
  return make_named(K::UndefinedSort, name, std::move(span));
}
TypecheckError TypecheckError::disallowed_sort(InternedSymbol name, std::string message,
                                               Span span) {
  return make(K::DisallowedSort, Disallowed{name, std::move(message), std::move(span)});
}
TypecheckError TypecheckError::unbound_function(InternedSymbol name, Span span) {
  return make_named(K::UnboundFunction, name, std::move(span));
}
TypecheckError TypecheckError::function_already_bound(InternedSymbol name, Span span) {
  return make_named(K::FunctionAlreadyBound, name, std::move(span));
}
TypecheckError TypecheckError::sort_already_bound(InternedSymbol name, Span span) {
  return make_named(K::SortAlreadyBound, name, std::move(span));
}
TypecheckError TypecheckError::primitive_already_bound(InternedSymbol name, Span span) {
  return make_named(K::PrimitiveAlreadyBound, name, std::move(span));
}
// Each signature is passed output first and inputs second, although the message prints inputs
// before the output. The expected and actual halves have identical types, so only their order
// tells them apart.
TypecheckError TypecheckError::function_type_mismatch(SortRef expected_output,
                                                      std::vector<SortRef> expected_input,
                                                      SortRef actual_output,
                                                      std::vector<SortRef> actual_input) {
  return make(K::FunctionTypeMismatch,
              FunctionType{std::move(expected_output), std::move(expected_input),
                           std::move(actual_output), std::move(actual_input)});
}
TypecheckError TypecheckError::presort_not_found(InternedSymbol name, Span span) {
  return make_named(K::PresortNotFound, name, std::move(span));
}
TypecheckError TypecheckError::inference_failure(ast::Expr expr) {
  return make(K::InferenceFailure, Inference{std::move(expr)});
}
TypecheckError TypecheckError::already_defined(InternedSymbol name, Span span) {
  return make_named(K::AlreadyDefined, name, std::move(span));
}
TypecheckError TypecheckError::constructor_output_not_sort(InternedSymbol name, Span span) {
  return make_named(K::ConstructorOutputNotSort, name, std::move(span));
}
TypecheckError TypecheckError::lookup_in_rule_disallowed(InternedSymbol name, Span span) {
  return make_named(K::LookupInRuleDisallowed, name, std::move(span));
}
// Takes over the errors of the alternatives that were tried, in the order in which both renderers
// will list them.
TypecheckError TypecheckError::all_alternative_failed(std::vector<TypecheckError> errors) {
  return make(K::AllAlternativeFailed, Alternatives{std::move(errors)});
}

// Appends rather than returning a string so that nested errors write into the same buffer. Each
// case takes the payload its factory stored and returns once its message is complete.
void TypecheckError::append_text(std::string& out) const {
  // Common layout for Named payloads: location, line break, text, name, optional tail. The line
  // break is written even when the span renders as nothing, so such a message starts with an empty
  // line.
  auto located = [&](const Span& span, std::string_view text, InternedSymbol name,
                     std::string_view tail = {}) {
    append_location(out, span);
    out += '\n';
    out += text;
    out += name.str();
    out += tail;
  };
  switch (kind) {
    case K::Arity: {
      const auto& a = std::get<Arity>(data);
      // This payload has no span of its own; the location is that of the offending expression.
      // Mismatch and InferenceFailure do the same.
      append_location(out, a.expr.span());
      out += fmt::format("\nArity mismatch, expected {} args: ", a.expected);
      append_expr(out, a.expr);
      return;
    }
    case K::Mismatch: {
      const auto& m = std::get<Mismatch>(data);
      append_location(out, m.expr.span());
      out += "\n Expect expression ";
      append_expr(out, m.expr);
      out += " to have type ";
      // Sorts appear here under their declared names, whereas debug_text shows their debug form,
      // for example String here and StringSort there.
      out += m.expected->name().str();
      out += ", but get type ";
      out += m.actual->name().str();
      return;
    }
    case K::Unbound: {
      const auto& n = std::get<Named>(data);
      return located(n.span, "Unbound symbol ", n.name);
    }
    case K::UndefinedSort: {
      const auto& n = std::get<Named>(data);
      return located(n.span, "Undefined sort ", n.name);
    }
    case K::DisallowedSort: {
      // Handled apart from `located` because the free-form message follows the name and comes from
      // a different payload type.
      const auto& d = std::get<Disallowed>(data);
      append_location(out, d.span);
      out += "\nSort ";
      out += d.name.str();
      out += " definition is disallowed: ";
      out += d.message;
      return;
    }
    case K::UnboundFunction: {
      const auto& n = std::get<Named>(data);
      return located(n.span, "Unbound function ", n.name);
    }
    case K::FunctionAlreadyBound: {
      const auto& n = std::get<Named>(data);
      return located(n.span, "Function already bound ", n.name);
    }
    case K::SortAlreadyBound: {
      const auto& n = std::get<Named>(data);
      return located(n.span, "Sort ", n.name, " already declared.");
    }
    case K::PrimitiveAlreadyBound: {
      const auto& n = std::get<Named>(data);
      return located(n.span, "Primitive ", n.name, " already declared.");
    }
    case K::FunctionTypeMismatch: {
      const auto& f = std::get<FunctionType>(data);
      // The payload carries no span, so this message has no location line. Two i64 inputs and an
      // i64 output against one i64 input and a String output read "expected i64, i64 => i64,
      // actual i64 => String".
      out += "Function type mismatch: expected ";
      append_sort_names(out, f.expected_input);
      out += " => ";
      out += f.expected_output->name().str();
      out += ", actual ";
      append_sort_names(out, f.actual_input);
      out += " => ";
      out += f.actual_output->name().str();
      return;
    }
    case K::PresortNotFound: {
      const auto& n = std::get<Named>(data);
      return located(n.span, "Presort ", n.name, " not found.");
    }
    case K::InferenceFailure: {
      const auto& i = std::get<Inference>(data);
      append_location(out, i.expr.span());
      out += "\nFailed to infer a type for: ";
      append_expr(out, i.expr);
      return;
    }
    case K::AlreadyDefined: {
      const auto& n = std::get<Named>(data);
      return located(n.span, "Variable ", n.name, " was already defined");
    }
    case K::ConstructorOutputNotSort: {
      const auto& n = std::get<Named>(data);
      return located(n.span, "The output type of constructor function ", n.name, " must be sort");
    }
    case K::LookupInRuleDisallowed: {
      const auto& n = std::get<Named>(data);
      return located(n.span, "Value lookup of non-constructor function ", n.name,
                     " in rule is disallowed.");
    }
    case K::AllAlternativeFailed: {
      out += "All alternative definitions considered failed\n";
      for (const TypecheckError& e : std::get<Alternatives>(data).errors) {
        // Only the first line of a nested error is indented; its later lines start at the margin.
        // The line break after each error means this message ends with one.
        out += "  ";
        e.append_text(out);
        out += '\n';
      }
      return;
    }
  }
}

std::string TypecheckError::text() const {
  std::string out;
  append_text(out);
  return out;
}

std::string TypecheckError::debug_text() const {
  std::string out = kind_name(kind);
  // Dispatches on the payload type instead of the kind, so all kinds with a Named payload share
  // one branch. An unbound x whose span has no location gives "Unbound(x, Panic)".
  std::visit(
      [&](const auto& d) {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, Named>) {
          // A Panic span has no text form, so the word stands in for the call to fmt_span, as
          // append_location avoids printing such a span.
          out += fmt::format("({}, {})", d.name.str(),
                             d.span.kind() == Span::Kind::Panic ? "Panic" : ast::fmt_span(d.span));
        } else if constexpr (std::is_same_v<D, Arity>) {
          out += fmt::format(" {{ expr: {}, expected: {} }}", expr_text(d.expr), d.expected);
        } else if constexpr (std::is_same_v<D, Mismatch>) {
          out += fmt::format(" {{ expr: {}, expected: {}, actual: {} }}", expr_text(d.expr),
                             d.expected->debug_text(), d.actual->debug_text());
        } else if constexpr (std::is_same_v<D, Disallowed>) {
          out += fmt::format("({}, \"{}\")", d.name.str(), d.message);
        } else if constexpr (std::is_same_v<D, FunctionType>) {
          // The lists are rendered first because append_sort_names writes into a string, while the
          // format call needs finished pieces. Output comes before inputs here, as in the factory.
          std::string ei, ai;
          append_sort_names(ei, d.expected_input);
          append_sort_names(ai, d.actual_input);
          out += fmt::format("({}, [{}], {}, [{}])", d.expected_output->name().str(), ei,
                             d.actual_output->name().str(), ai);
        } else if constexpr (std::is_same_v<D, Inference>) {
          out += fmt::format("({})", expr_text(d.expr));
        } else {
          // Takes the payload type not named above, the list of alternatives. A further payload
          // type would also land here, and would compile only if it had a matching `errors`
          // member.
          out += "([";
          for (std::size_t i = 0; i < d.errors.size(); ++i) {
            if (i > 0) out += ", ";
            out += d.errors[i].debug_text();
          }
          out += "])";
        }
      },
      data);
  return out;
}

std::string expr_text(const ast::Expr& e) {
  std::string out;
  append_expr(out, e);
  return out;
}

std::string errors_text(const std::vector<TypecheckError>& errors) {
  std::string out = "Errors:\n";
  for (std::size_t i = 0; i < errors.size(); ++i) {
    // The break goes between errors, not after the last one. An empty list leaves just the
    // "Errors:" line.
    if (i > 0) out += '\n';
    errors[i].append_text(out);
  }
  return out;
}

}  // namespace pelloq::typechecking
