// pelloq/error: the one error type of the engine.
//
// Every engine operation that a program's text or data can make fail returns an EngineError; a
// host receives it from EGraph::parse_and_run_program and shows text(). Each kind has one fixed
// text template; the last kind, Message, carries the orderly refusals whose whole text is fixed
// ("Unknown option 'x'", "Panic: boom", a desugaring error other than a parse error,
// "Unsupported type bool for input", ...).
//
//   EngineError e = EngineError::pop_error(span);
//   e.text()   // "In 3:1-5: (pop)\nTried to pop too much"
//
// Broken invariants between the engine's passes are not EngineErrors: they stop the operation
// with util::fatal. The type is a library of its own because the action interpreter, a layer
// below the engine, reports it too.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "pelloq/ast/expr.hpp"
#include "pelloq/ast/span.hpp"
#include "pelloq/sort/sort.hpp"
#include "pelloq/sort/typecheck_error.hpp"

namespace pelloq::engine {

using ast::Span;
using ast::Value;
using util::InternedSymbol;

struct EngineError {
  enum class Kind : std::uint8_t {
    ParseError,
    NotFoundError,
    TypeError,
    TypeErrors,
    CheckError,
    NoSuchRuleset,
    CombinedRulesetError,
    PrimitiveError,
    MergeError,
    Pop,
    ExpectFail,
    IoError,
    SubsumeMergeError,
    ExtractError,
    Message,
    OutOfMemory,
  };

  struct NotFound {
    std::string message;
  };
  struct Check {
    std::vector<ast::Fact> facts;
    Span span;
  };
  struct Ruleset {
    InternedSymbol name;
    Span span;
  };
  struct Primitive {
    sort::PrimitiveRef primitive;
    std::vector<Value> args;
  };
  struct Merge {
    InternedSymbol function;
    Value first;
    Value second;
  };
  struct Io {
    std::string path;
    std::string error;  // the system's text of the failure
    Span span;
  };
  struct Located {
    Span span;
  };
  struct Name {
    InternedSymbol name;
  };
  struct Extract {
    Value value;
    // Whether the value's e-class has no extractable node left (all deleted or subsumed), rather
    // than nodes that each need a child without a term: the text names which.
    bool emptied = false;
  };
  struct Text {
    std::string text;
  };

  Kind kind = Kind::Message;
  std::variant<ParseError, NotFound, typechecking::TypecheckError,
               std::vector<typechecking::TypecheckError>, Check, Ruleset, Primitive, Merge, Located,
               Io, Name, Extract, Text>
      data;

  [[nodiscard]] static EngineError parse_error(ParseError e);
  [[nodiscard]] static EngineError not_found(std::string message);
  [[nodiscard]] static EngineError type_error(typechecking::TypecheckError e);
  [[nodiscard]] static EngineError type_errors(std::vector<typechecking::TypecheckError> es);
  [[nodiscard]] static EngineError check_error(std::vector<ast::Fact> facts, Span span);
  [[nodiscard]] static EngineError no_such_ruleset(InternedSymbol name, Span span);
  [[nodiscard]] static EngineError combined_ruleset_error(InternedSymbol name, Span span);
  [[nodiscard]] static EngineError primitive_error(sort::PrimitiveRef p, std::vector<Value> args);
  [[nodiscard]] static EngineError merge_error(InternedSymbol function, Value first, Value second);
  [[nodiscard]] static EngineError pop_error(Span span);
  [[nodiscard]] static EngineError expect_fail(Span span);
  [[nodiscard]] static EngineError io_error(std::string path, std::string error, Span span);
  [[nodiscard]] static EngineError subsume_merge_error(InternedSymbol function);
  [[nodiscard]] static EngineError extract_error(Value value, bool emptied);
  [[nodiscard]] static EngineError message(std::string text);
  // An allocation failed while a command ran ("out of memory"), or a later command was refused
  // because of that.
  [[nodiscard]] static EngineError out_of_memory();
  [[nodiscard]] static EngineError exhausted_engine();

  // The text a user sees (one fixed template per kind).
  [[nodiscard]] std::string text() const;
  // The kind's name followed by its fields.
  [[nodiscard]] std::string debug_text() const;

  // The span of the kinds that carry one directly (Pop, ExpectFail, IoError, CheckError,
  // NoSuchRuleset, CombinedRulesetError), or nullptr.
  [[nodiscard]] Span* span();
};

// The text that file commands fail with when the engine was made without file access.
inline constexpr std::string_view kFileAccessDisabled = "file access is disabled for this engine";

}  // namespace pelloq::engine
