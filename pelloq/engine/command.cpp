// Command execution: every resolved command after its opening rebuild.
#include <chrono>

#include <fmt/format.h>

#include "pelloq/ast/print.hpp"
#include "pelloq/ast/query.hpp"
#include "pelloq/core/lower.hpp"
#include "pelloq/core/rule.hpp"
#include "pelloq/engine/egraph.hpp"
#include "pelloq/util/fatal.hpp"
#include "pelloq/util/log.hpp"

namespace pelloq::engine {
namespace log = util::log;
using C = ResolvedCommand;

namespace {

// The one option name the SetOption case accepts, interned once so that the case compares symbols.
const InternedSymbol kInteractiveMode = InternedSymbol::intern("interactive_mode");

// The unbound-function error of a lookup, re-spanned to the command.
EngineError respan_unbound(EngineError e, const ast::Span& span) {
  if (e.kind == EngineError::Kind::TypeError) {
    // The kind is tested first because std::get throws when data holds another alternative.
    auto& te = std::get<typechecking::TypecheckError>(e.data);
    if (te.kind == typechecking::TypecheckError::Kind::UnboundFunction)
      return EngineError::type_error(
          typechecking::TypecheckError::unbound_function(te.named()->name, span));
  }
  // Other errors, including type errors of another kind, pass through with the span they already
  // carry.
  return e;
}

// Joins the texts with commas in brackets: two facts give "[f1, f2]", none gives "[]". Printing
// walks whole terms, so the Check case calls this only when info logging is on.
std::string facts_debug(const std::vector<core::ResolvedFact>& facts) {
  std::string s = "[";
  for (std::size_t i = 0; i < facts.size(); ++i) {
    if (i > 0) s += ", ";
    s += ast::to_text(facts[i]);
  }
  return s + "]";
}

// Refusals of queries that have no join program.
std::expected<void, EngineError> refuse_query(const gj::CompiledQuery& q) {
  // check_facts and add_rule both ask this straight after compiling a query, so a query that fails
  // either test is neither run nor stored in a ruleset.
  if (!gj::within_join_bound(q)) {
    return std::unexpected(EngineError::message(fmt::format(
        "Query too large: more than {} variables, atoms and primitive calls", gj::kMaxJoinSteps)));
  }
  if (!gj::primitives_schedulable(q)) {
    return std::unexpected(EngineError::message(fmt::format(
        "A primitive call of this query has an input that nothing binds:\n{}", q.text)));
  }
  return {};
}

}  // namespace

// Compiles the facts as the body of a rule without actions and searches for a match. One match is
// enough for success; the search only reads the tables, and the values it finds are discarded.
std::expected<void, EngineError> EGraph::check_facts(const ast::Span& span,
                                                     const std::vector<core::ResolvedFact>& facts) {
  core::ResolvedRule rule{span, {}, facts};
  auto lowered = core::lower_rule_to_core(rule, types, parser.symbol_gen);
  if (!lowered) return std::unexpected(EngineError::type_error(std::move(lowered.error())));
  gj::CompiledQuery q = gj::compile_gj_query(lowered->body, gj::query_get_vars(lowered->body));
  if (auto ok = refuse_query(q); !ok) return ok;
  const std::size_t n = q.vars.size();
  bool matched = false;
  // The `true` lets subsumed rows count as matches. The callback returns false because a single
  // match already decides the result.
  run_query(q, 0, true, [&](std::span<const Value> tuple) {
    // A match carries one value per query variable. Another length means the search and the
    // compiled query disagree, which no program text should cause, so it is fatal rather than a
    // command error.
    if (tuple.size() != n) util::fatal("match tuple of the wrong length");
    matched = true;
    return false;
  });
  if (matched) return {};
  // The error shows facts in their unresolved form, so the conversion is paid for only when the
  // check fails.
  std::vector<ast::Fact> unresolved;
  unresolved.reserve(facts.size());
  for (const core::ResolvedFact& f : facts) unresolved.push_back(ast::fact_to_unresolved(f));
  return std::unexpected(EngineError::check_error(std::move(unresolved), span));
}

// Lowers and compiles the whole rule before looking at the ruleset, so a rule refused at any step
// leaves the ruleset as it was.
std::expected<void, EngineError> EGraph::add_rule(InternedSymbol name, InternedSymbol ruleset,
                                                  const core::ResolvedRule& rule) {
  auto lowered = core::lower_rule_to_core(rule, types, parser.symbol_gen);
  if (!lowered) return std::unexpected(EngineError::type_error(std::move(lowered.error())));
  // One variable order serves both the query and its actions: position i of a match tuple belongs
  // to key i here. Compiling either side against a different order would make the actions read the
  // wrong values.
  const gj::QueryVars vars = gj::query_get_vars(lowered->body);
  auto compiled = std::make_shared<CompiledRule>();
  compiled->query = gj::compile_gj_query(lowered->body, vars);
  if (auto ok = refuse_query(compiled->query); !ok) return ok;
  compiled->program = actions::compile_action_list(*this, vars.keys(), lowered->head);
  // With read_slots {1, 4}, RuleMatches::push stores only match[1] and match[4], a tuple of width
  // 2, however many variables the query binds. This needs the finished program, so it follows
  // compile_action_list.
  compiled->read_slots = actions::narrow_substitution(compiled->program);
  Ruleset* rs = rulesets.find(ruleset);
  if (rs == nullptr) return std::unexpected(EngineError::no_such_ruleset(ruleset, rule.span));
  // A combined ruleset only lists the names of others and has no rule map to insert into.
  auto* rules = std::get_if<Ruleset::Rules>(&rs->node);
  if (rules == nullptr)
    return std::unexpected(EngineError::combined_ruleset_error(ruleset, rule.span));
  // Tested first because insert_or_assign would silently replace the earlier rule. Only this
  // ruleset's map is consulted, so another ruleset may hold a rule of the same name; rule_key
  // keeps the two apart.
  if (rules->rules.contains(name))
    return std::unexpected(
        EngineError::message(fmt::format("Rule '{}' was already present", name)));
  rules->rules.insert_or_assign(name, std::move(compiled));
  log::info(log::kTargetPelloq, "Declared rule {}.", name);
  return {};
}

// Runs one top-level action with nothing in scope: the bindings, the variable list and the
// substitution are all empty.
std::expected<void, EngineError> EGraph::run_one_action(const core::ResolvedAction& action) {
  core::ResolvedBindings bound;
  // The action itself, not a copy: the one action of a program can be a term of millions of nodes.
  auto lowered = core::actions_to_core(std::span(&action, 1), types, bound, parser.symbol_gen);
  if (!lowered) return std::unexpected(EngineError::type_error(std::move(lowered.error())));
  actions::ActionProgram program = actions::compile_action_list(*this, {}, lowered->actions);
  std::vector<Value> values;
  // The result is held until the program and the lowering are freed, so a failed action goes
  // through the same checked release. A stop at one of those checks throws and takes the place of
  // this result.
  auto r = actions::run_actions(*this, values, {}, program);
  // The compiled program and the lowering of such a term took a tenth of a second to free
  // together: freed one by one, with a check after each.
  { auto gone = std::move(program); }
  corvenna::cancel::check();
  { auto gone = std::move(*lowered); }
  corvenna::cancel::check();
  return r;
}

// The rebuild comes first so that the body works on rebuilt tables; if it fails, the body does not
// run. A command wrapped in `fail` passes through here a second time, with its own rebuild and its
// own guard.
std::expected<void, EngineError> EGraph::run_command(ResolvedCommand command) {
  return memory_guarded([&]() -> std::expected<void, EngineError> {
    const auto start = std::chrono::steady_clock::now();
    auto updates = rebuild();
    if (!updates) return std::unexpected(std::move(updates.error()));
    // A rebuild that reports no updates is not logged, which keeps quiet commands out of the log.
    if (*updates > 0) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
      log::info(log::kTargetPelloq, "Rebuild before command: {:>10}ms", ms.count());
    }
    return run_command_body(command);
  });
}

// Expects the rebuild of run_command to have run. The command is taken by mutable reference
// because the Fail case moves the wrapped command out of it.
std::expected<void, EngineError> EGraph::run_command_body(ResolvedCommand& command) {
  switch (command.kind()) {
    case C::Kind::SetOption: {
      const auto& c = std::get<C::SetOption>(command.node);
      const std::string text = fmt::format("Set option {} to {}", c.name, ast::to_text(c.value));
      if (c.name != kInteractiveMode)
        return std::unexpected(EngineError::message(fmt::format("Unknown option '{}'", c.name)));
      const auto* lit = c.value.as_lit();
      if (lit == nullptr || lit->value.kind() != ast::LiteralKind::Int)
        return std::unexpected(EngineError::message("interactive_mode must be an integer"));
      // Zero turns the mode off and any other integer, such as 2 or -1, turns it on. run_resolved
      // reads the flag after the command, so the command that turns it on already answers "(done)"
      // and the one that turns it off does not.
      interactive_mode = lit->value.as_int() != 0;
      log::info(log::kTargetPelloq, "{}", text);
      return {};
    }
    case C::Kind::Sort:
      log::info(log::kTargetPelloq, "Declared sort {}.", std::get<C::Sort>(command.node).name);
      return {};
    case C::Kind::Function: {
      const auto& c = std::get<C::Function>(command.node);
      if (auto r = declare_function(c.decl); !r) return r;
      log::info(log::kTargetPelloq, "Declared function {}.", c.decl.name);
      return {};
    }
    case C::Kind::DeclareRuleset: {
      const InternedSymbol name = std::get<C::DeclareRuleset>(command.node).name;
      // Without this test insert_or_assign would replace the existing ruleset with an empty one
      // and lose its rules. Plain and combined rulesets share one map and therefore one set of
      // names.
      if (rulesets.contains(name))
        return std::unexpected(
            EngineError::message(fmt::format("Ruleset '{}' was already present", name)));
      rulesets.insert_or_assign(name, Ruleset{Ruleset::Rules{name, {}}});
      log::info(log::kTargetPelloq, "Declared ruleset {}.", name);
      return {};
    }
    case C::Kind::CombinedRuleset: {
      auto& c = std::get<C::CombinedRuleset>(command.node);
      if (rulesets.contains(c.name))
        return std::unexpected(
            EngineError::message(fmt::format("Ruleset '{}' was already present", c.name)));
      // Members are stored as names and are not looked up in this case.
      rulesets.insert_or_assign(c.name, Ruleset{Ruleset::Combined{c.name, c.rulesets}});
      log::info(log::kTargetPelloq, "Declared ruleset {}.", c.name);
      return {};
    }
    case C::Kind::Rule: {
      const auto& c = std::get<C::Rule>(command.node);
      return add_rule(c.name, c.ruleset, c.rule);
    }
    case C::Kind::Action: {
      const auto& c = std::get<C::Action>(command.node);
      // remove_globals turns a top-level let into a function table before execution, so a Let
      // arriving here means that step was skipped.
      if (c.action.kind() == core::ResolvedAction::Kind::Let)
        util::fatal("top-level let should have been removed with the globals");
      return run_one_action(c.action);
    }
    case C::Kind::RunSchedule: {
      const auto& c = std::get<C::RunSchedule>(command.node);
      auto report = run_schedule(c.schedule);
      // Dropped before the result is looked at, so a schedule that returns an error gives its
      // match buffers back too.
      match_scratch_ = MatchScratch{};
      if (!report) return std::unexpected(std::move(report.error()));
      if (log::enabled(log::Level::Info, log::kTargetPelloq)) {
        log::info(log::kTargetPelloq, "Ran schedule {}.", ast::to_text(c.schedule));
        log::info(log::kTargetPelloq, "Report: {}", fmt_run_report(*report));
      }
      // The merge reads the report and the next line moves it away, so the order matters.
      overall_run_report = RunReport::merged_with(overall_run_report, *report);
      recent_run_report = std::move(*report);
      return {};
    }
    case C::Kind::PrintStats: {
      std::string text = fmt::format("Overall statistics:\n{}", fmt_run_report(overall_run_report));
      log::info(log::kTargetPelloq, "{}", text);
      add_message(std::move(text));
      return {};
    }
    case C::Kind::Check: {
      const auto& c = std::get<C::Check>(command.node);
      if (auto r = check_facts(c.span, c.facts); !r) return r;
      if (log::enabled(log::Level::Info, log::kTargetPelloq))
        log::info(log::kTargetPelloq, "Checked fact {}.", facts_debug(c.facts));
      return {};
    }
    case C::Kind::PrintFunction: {
      const auto& c = std::get<C::PrintFunction>(command.node);
      // print_function_rows is given no span, so an unbound name is reported at the command's own
      // place in the program.
      if (auto r = print_function_rows(c.name, c.rows); !r)
        return std::unexpected(respan_unbound(std::move(r.error()), c.span));
      return {};
    }
    case C::Kind::PrintSize: {
      const auto& c = std::get<C::PrintSize>(command.node);
      if (auto r = print_size(c.name); !r)
        return std::unexpected(respan_unbound(std::move(r.error()), c.span));
      return {};
    }
    case C::Kind::Output: {
      const auto& c = std::get<C::Output>(command.node);
      return run_output(c.span, c.file, c.exprs);
    }
    case C::Kind::Push: {
      const auto n = std::get<C::Push>(command.node).count;
      // The rebuild has already run, so the snapshot holds rebuilt tables. A count of 0 saves
      // nothing but is still logged.
      push_levels(n);
      log::info(log::kTargetPelloq, "Pushed {} levels.", n);
      return {};
    }
    case C::Kind::Pop: {
      const auto& c = std::get<C::Pop>(command.node);
      const ast::Span span = c.span;
      const std::uint64_t n = c.count;
      // pop_levels knows no place in the program, so its error is replaced by one with this span.
      // Popping past the bottom still restores the oldest snapshot before the error comes back.
      if (auto r = pop_levels(n); !r) return std::unexpected(EngineError::pop_error(span));
      log::info(log::kTargetPelloq, "Popped {} levels.", n);
      return {};
    }
    case C::Kind::Fail: {
      auto& c = std::get<C::Fail>(command.node);
      const ast::Span span = c.span;
      ResolvedCommand inner = std::move(*c.command);
      // Whatever the wrapped command changed before it failed is not undone here. Nesting inverts
      // the outcome each time: in `fail (fail X)` a succeeding X makes the inner fail an error,
      // and the outer one succeeds.
      auto r = run_command(std::move(inner));
      if (r) return std::unexpected(EngineError::expect_fail(span));
      // Running out of memory is no failure a program can expect.
      if (r.error().kind == EngineError::Kind::OutOfMemory) return r;
      log::info(log::kTargetPelloq, "Command failed as expected: {}", r.error().text());
      return {};
    }
    case C::Kind::Input: {
      const auto& c = std::get<C::Input>(command.node);
      return run_input_command(c.span, c.name, c.file);
    }
  }
  // Each case above returns, so only a kind without a case gets here, and it counts as success.
  return {};
}

}  // namespace pelloq::engine
