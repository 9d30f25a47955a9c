// pelloq/actions: the stack machine behind every change to the database.
//
// Rule heads, action commands, `output` expressions, input rows, merge expressions and the
// application of function values are lowered to core actions and compiled into an
// ActionProgram: a flat list of instructions over a value stack and a substitution (the values
// of a query's variables). Variables are resolved at compile time to stack slots (the values the
// program itself binds, in order) and substitution positions (the bound variables, in order).
//
//   ActionProgram p = compile_action_list(engine, query_vars, core_actions);
//   std::vector<Value> stack;
//   for (each match) { stack.clear(); if (auto r = run_actions(engine, stack, match, p); !r) ... }
//
// Compilation cannot fail for type-checked input; what it relies on (no global terms, no set or
// delete of a primitive, every variable bound) stops the operation when broken.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "pelloq/core/atoms.hpp"
#include "pelloq/core/resolved.hpp"
#include "pelloq/error/error.hpp"
#include "pelloq/extract/extract.hpp"
#include "pelloq/function/function.hpp"
#include "pelloq/sort/engine.hpp"
#include "pelloq/unionfind/union_find.hpp"

namespace pelloq::actions {

using ast::Value;
using core::ResolvedVar;
using engine::EngineError;
using util::InternedSymbol;

// The part of the engine state that action programs read and change: the tables, the
// union-find, the clock, the output texts and the last extraction. The engine derives from it,
// so the interpreter reaches the engine without depending on it.
class EngineState : public sort::EGraph {
 public:
  unionfind::UnionFind unionfind;
  function::FunctionMap functions;
  std::optional<extract::ExtractReport> extract_report;
  std::optional<std::vector<std::string>> messages;
  function::Timestamp timestamp = 0;

  void add_message(std::string text) {
    if (messages) messages->push_back(std::move(text));
  }
};

enum class LoadSource : std::uint8_t { Stack, Subst };

// A value an instruction reads in place of a push just before it: a literal or a load.
struct Operand {
  bool literal = false;
  LoadSource source = LoadSource::Stack;
  std::uint32_t index = 0;
  Value value;
};

struct ActionInstruction {
  enum class Kind : std::uint8_t {
    Literal,
    Load,
    CallFunction,
    CallPrimitive,
    Change,
    Set,
    Union,
    Extract,
    Panic,
  };
  Kind kind = Kind::Literal;
  Value value;                                       // Literal
  LoadSource source = LoadSource::Stack;             // Load
  std::uint32_t index = 0;                           // Load
  InternedSymbol function;                           // CallFunction, Change, Set
  // The function's position in the engine's table order when compiled: a hint that spares the
  // name lookup on every run (checked against the name, so a stale hint only costs the lookup).
  std::uint32_t table_hint = 0;                      // CallFunction, Change, Set
  core::SpecializedPrimitive primitive;              // CallPrimitive (arity = its input count)
  ast::ChangeKind change = ast::ChangeKind::Delete;  // Change
  std::uint32_t arity = 0;                           // CallPrimitive, Union, Extract
  core::SortRef sort;                                // Union, Extract
  std::string message;                               // Panic
  // CallFunction and Union of few arguments read them from the program's operands
  // [first_operand, first_operand + operand_count) instead of the stack top, which spares a
  // push and a pop per argument on every run.
  bool fused = false;
  std::uint32_t first_operand = 0;
  std::uint32_t operand_count = 0;
};

class ActionProgram {
 public:
  std::vector<ActionInstruction> instructions;
  std::vector<Operand> operands;
};

// The most arguments a fused instruction reads.
inline constexpr std::size_t kMaxFusedOperands = 6;

using Binding = std::span<const ResolvedVar>;

// compile_actions: the program of `actions` whose free variables are `binding` (substitution
// index = position), ending with a load of `result`.
[[nodiscard]] ActionProgram compile_actions(const EngineState& engine, Binding binding,
                                            std::span<const core::ResolvedCoreAction> actions,
                                            const core::ResolvedTerm& result);
// compile_action_list: the same without the result load.
[[nodiscard]] ActionProgram compile_action_list(const EngineState& engine, Binding binding,
                                                std::span<const core::ResolvedCoreAction> actions);

// Renumbers the substitution loads of `program` to the variables it reads and returns their
// former indexes, ascending: the program then runs on the tuple of those values alone.
[[nodiscard]] std::vector<std::uint32_t> narrow_substitution(ActionProgram& program);

// run_actions: executes `program` on the engine; the first error ends the run, and what was done
// before it stays. The stack keeps what the program left.
[[nodiscard]] std::expected<void, EngineError> run_actions(EngineState& engine,
                                                           std::vector<Value>& stack,
                                                           std::span<const Value> subst,
                                                           const ActionProgram& program);

// prefetch_actions: runs the leading pushes and table calls of `program` for `subst` without
// changing anything: the first `calls - 1` calls are looked up (stopping at an absent row) and
// the index slot of the next one is prefetched. The apply loop issues this for matches ahead of
// the one it runs, so that their cache misses overlap.
void prefetch_actions(const EngineState& engine, std::vector<Value>& stack, std::span<const Value> subst,
                      const ActionProgram& program, std::size_t calls);

// The table calls of the leading pushes and calls of `program`: the deepest `calls` that
// prefetch_actions can reach. A look-ahead past them would only repeat the lookups the run does.
[[nodiscard]] std::size_t leading_calls(const ActionProgram& program) noexcept;

}  // namespace pelloq::actions
