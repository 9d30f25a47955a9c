/*
 * Builds the engine's errors and renders them as text. The factory functions pair a kind with the
 * payload type that belongs to it, and both renderers switch on the kind and then fetch that
 * payload with std::get. The two must therefore be set together, since a mismatch makes std::get
 * throw std::bad_variant_access. Several kinds share one payload type, so the payload alone does
 * not tell which error it is. A new kind needs a factory, a case in text() and one in
 * debug_text(), and a line in span() if its payload is a new type with a span.
 */
#include "pelloq/error/error.hpp"

#include <fmt/format.h>

#include "pelloq/ast/print.hpp"
#include "pelloq/sort/value.hpp"

namespace pelloq::engine {

EngineError EngineError::parse_error(ParseError e) { return {Kind::ParseError, std::move(e)}; }
EngineError EngineError::not_found(std::string m) {
  return {Kind::NotFoundError, NotFound{std::move(m)}};
}
EngineError EngineError::type_error(typechecking::TypecheckError e) {
  return {Kind::TypeError, std::move(e)};
}
EngineError EngineError::type_errors(std::vector<typechecking::TypecheckError> es) {
  return {Kind::TypeErrors, std::move(es)};
}
EngineError EngineError::check_error(std::vector<ast::Fact> facts, Span span) {
  return {Kind::CheckError, Check{std::move(facts), std::move(span)}};
}
// Shares the Ruleset payload with combined_ruleset_error; only the kind separates the two.
EngineError EngineError::no_such_ruleset(InternedSymbol name, Span span) {
  return {Kind::NoSuchRuleset, Ruleset{name, std::move(span)}};
}
EngineError EngineError::combined_ruleset_error(InternedSymbol name, Span span) {
  return {Kind::CombinedRulesetError, Ruleset{name, std::move(span)}};
}
// Both renderers dereference p, so it must not be null. The arguments are kept in call order,
// which is the order they are printed in.
EngineError EngineError::primitive_error(sort::PrimitiveRef p, std::vector<Value> args) {
  return {Kind::PrimitiveError, Primitive{std::move(p), std::move(args)}};
}
// The function name and both values are stored unrendered; they become text only when a renderer
// is called.
EngineError EngineError::merge_error(InternedSymbol function, Value first, Value second) {
  return {Kind::MergeError, Merge{function, first, second}};
}
// Pop and ExpectFail carry nothing but a location, so both use Located.
EngineError EngineError::pop_error(Span span) { return {Kind::Pop, Located{std::move(span)}}; }
EngineError EngineError::expect_fail(Span span) {
  return {Kind::ExpectFail, Located{std::move(span)}};
}
EngineError EngineError::io_error(std::string path, std::string error, Span span) {
  return {Kind::IoError, Io{std::move(path), std::move(error), std::move(span)}};
}
EngineError EngineError::subsume_merge_error(InternedSymbol function) {
  return {Kind::SubsumeMergeError, Name{function}};
}
// The emptied flag chooses the explanation in text(). Callers that report a failed extraction get
// it from extract::class_emptied.
EngineError EngineError::extract_error(Value value, bool emptied) {
  return {Kind::ExtractError, Extract{value, emptied}};
}
EngineError EngineError::message(std::string text) {
  return {Kind::Message, Text{std::move(text)}};
}
// Has the same kind as exhausted_engine, so code that tests the kind treats both alike and only
// the text tells the first failure from a later refusal.
EngineError EngineError::out_of_memory() { return {Kind::OutOfMemory, Text{"out of memory"}}; }
EngineError EngineError::exhausted_engine() {
  return {Kind::OutOfMemory, Text{"out of memory: the engine ran out of memory in an earlier "
                                  "command and runs no further commands"}};
}

// Looks at the payload type instead of the kind, so one test covers all kinds that share a
// payload. The pointer leads into this error: the caller can change the span through it, and it is
// valid only while the error lives and keeps its payload. Type errors give nullptr even though
// they may have been made from a span, because that span is inside the TypecheckError.
Span* EngineError::span() {
  if (auto* c = std::get_if<Check>(&data)) return &c->span;
  if (auto* r = std::get_if<Ruleset>(&data)) return &r->span;
  if (auto* l = std::get_if<Located>(&data)) return &l->span;
  if (auto* io = std::get_if<Io>(&data)) return &io->span;
  return nullptr;
}

std::string EngineError::text() const {
  // There is no default case, which lets a compiler warn when a new kind is not handled.
  switch (kind) {
    case Kind::ParseError: return std::get<ParseError>(data).text();
    case Kind::NotFoundError: return fmt::format("Not found: {}", std::get<NotFound>(data).message);
    case Kind::TypeError: return std::get<typechecking::TypecheckError>(data).text();
    case Kind::TypeErrors:
      return typechecking::errors_text(std::get<std::vector<typechecking::TypecheckError>>(data));
    case Kind::CheckError: {
      const Check& c = std::get<Check>(data);
      std::string facts;
      // One fact per line, with no newline after the last one. The span comes first, then "Check
      // failed: " with its trailing space, then the facts.
      for (std::size_t i = 0; i < c.facts.size(); ++i) {
        if (i > 0) facts += '\n';
        facts += ast::to_text(c.facts[i]);
      }
      return fmt::format("{}\nCheck failed: \n{}", ast::fmt_span(c.span), facts);
    }
    case Kind::NoSuchRuleset: {
      const Ruleset& r = std::get<Ruleset>(data);
      return fmt::format("{}\nNo such ruleset: {}", ast::fmt_span(r.span), r.name);
    }
    case Kind::CombinedRulesetError: {
      const Ruleset& r = std::get<Ruleset>(data);
      return fmt::format(
          "{}\nAttempted to add a rule to combined ruleset {}. Combined rulesets may only depend "
          "on other "
          "rulesets.",
          ast::fmt_span(r.span), r.name);
    }
    case Kind::PrimitiveError: {
      const Primitive& p = std::get<Primitive>(data);
      const std::string prim = sort::primitive_debug(*p.primitive);
      std::string args;
      for (std::size_t i = 0; i < p.args.size(); ++i) {
        if (i > 0) args += ' ';
        args += sort::value_debug(p.args[i]);
      }
      // Argument 0 is used twice, as the name and as the head of the call. For a primitive shown
      // as p with arguments a and b the text ends in "(p a b)"; with no arguments the space stays,
      // giving "(p )".
      return fmt::format("Evaluating primitive {0} failed. ({0} {1})", prim, args);
    }
    case Kind::MergeError: {
      const Merge& m = std::get<Merge>(data);
      return fmt::format("Illegal merge attempted for function {}, {} != {}", m.function,
                         sort::value_debug(m.first), sort::value_debug(m.second));
    }
    case Kind::Pop:
      return fmt::format("{}\nTried to pop too much", ast::fmt_span(std::get<Located>(data).span));
    case Kind::ExpectFail:
      return fmt::format("{}\nCommand should have failed.",
                         ast::fmt_span(std::get<Located>(data).span));
    case Kind::IoError: {
      const Io& io = std::get<Io>(data);
      return fmt::format("{}\nIO error: {}: {}", ast::fmt_span(io.span), io.path, io.error);
    }
    case Kind::SubsumeMergeError:
      return fmt::format("Cannot subsume function with merge: {}", std::get<Name>(data).name);
    // The flag separates a class with no candidate node from one whose nodes all wait for a child
    // without a term.
    case Kind::ExtractError: {
      const Extract& x = std::get<Extract>(data);
      return fmt::format("extraction failure: {}: {}", sort::value_debug(x.value),
                         x.emptied ? "its e-class has no node left (every node was deleted or "
                                     "subsumed, or is unextractable)"
                                   : "every node of its e-class needs a child that has no term");
    }
    // Both kinds hold their finished wording, so nothing is added around it.
    case Kind::Message:
    case Kind::OutOfMemory: return std::get<Text>(data).text;
  }
  // Each enumerator returns from the switch, so this is reached only for a kind value outside the
  // enumeration.
  return {};
}

// Strings formatted with {:?} come out quoted and escaped, so a newline in a message appears as a
// backslash and n. Spans and values are inserted as their own functions render them, without
// quotes.
std::string EngineError::debug_text() const {
  switch (kind) {
    case Kind::ParseError:
      return fmt::format("ParseError({})", std::get<ParseError>(data).debug_text());
    case Kind::NotFoundError:
      // The name is written twice on purpose of the format: a message x gives
      // NotFoundError(NotFoundError("x")).
      return fmt::format("NotFoundError(NotFoundError({:?}))", std::get<NotFound>(data).message);
    case Kind::TypeError:
      return fmt::format("TypeError({})",
                         std::get<typechecking::TypecheckError>(data).debug_text());
    case Kind::TypeErrors: {
      std::string s = "TypeErrors([";
      const auto& es = std::get<std::vector<typechecking::TypecheckError>>(data);
      // The separator precedes each element but the first, so two errors a and b read
      // TypeErrors([a, b]) and an empty list reads TypeErrors([]).
      for (std::size_t i = 0; i < es.size(); ++i) s += (i ? ", " : "") + es[i].debug_text();
      return s + "])";
    }
    case Kind::CheckError: {
      const Check& c = std::get<Check>(data);
      std::string s = "CheckError([";
      for (std::size_t i = 0; i < c.facts.size(); ++i)
        s += (i ? ", " : "") + ast::to_text(c.facts[i]);
      return s + "], " + ast::fmt_span(c.span) + ")";
    }
    case Kind::NoSuchRuleset:
    // The two kinds have the same fields, so one case serves both and the kind only picks the
    // printed name.
    case Kind::CombinedRulesetError: {
      const Ruleset& r = std::get<Ruleset>(data);
      return fmt::format("{}({:?}, {})",
                         kind == Kind::NoSuchRuleset ? "NoSuchRuleset" : "CombinedRulesetError",
                         r.name.str(), ast::fmt_span(r.span));
    }
    case Kind::PrimitiveError: {
      const Primitive& p = std::get<Primitive>(data);
      std::string s = fmt::format("PrimitiveError({}, [", sort::primitive_debug(*p.primitive));
      for (std::size_t i = 0; i < p.args.size(); ++i)
        s += (i ? ", " : "") + sort::value_debug(p.args[i]);
      return s + "])";
    }
    case Kind::MergeError: {
      const Merge& m = std::get<Merge>(data);
      return fmt::format("MergeError({:?}, {}, {})", m.function.str(), sort::value_debug(m.first),
                         sort::value_debug(m.second));
    }
    case Kind::Pop: return fmt::format("Pop({})", ast::fmt_span(std::get<Located>(data).span));
    case Kind::ExpectFail:
      return fmt::format("ExpectFail({})", ast::fmt_span(std::get<Located>(data).span));
    case Kind::IoError: {
      const Io& io = std::get<Io>(data);
      return fmt::format("IoError({:?}, {:?}, {})", io.path, io.error, ast::fmt_span(io.span));
    }
    case Kind::SubsumeMergeError:
      return fmt::format("SubsumeMergeError({:?})", std::get<Name>(data).name.str());
    // Prints the value alone; whether the class was emptied shows only in text().
    case Kind::ExtractError:
      return fmt::format("ExtractError({})", sort::value_debug(std::get<Extract>(data).value));
    case Kind::Message: return fmt::format("Message({:?})", std::get<Text>(data).text);
    case Kind::OutOfMemory: return fmt::format("OutOfMemory({:?})", std::get<Text>(data).text);
  }
  return {};
}

}  // namespace pelloq::engine
