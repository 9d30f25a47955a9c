/*
 * Takes program text through parsing, desugaring, type checking and execution, and keeps the stack
 * of saved states. Commands go through these stages one at a time over the same parser and type
 * registry, so what one declares is there when the next is checked. Output texts gather in the
 * engine and are handed over when a whole run succeeds. A push copies the engine into a linked
 * snapshot with a repeat count; a pop puts a snapshot back but carries reports, texts and the file
 * setting across. Evaluating an expression for the host reuses the same path.
 */
#include "pelloq/engine/egraph.hpp"

#include <fmt/format.h>

#include "core/base/cancel.hpp"
#include "pelloq/ast/desugar.hpp"
#include "pelloq/ast/print.hpp"
#include "pelloq/ast/remove_globals.hpp"
#include "pelloq/typechecking/typecheck.hpp"
#include "pelloq/util/fatal.hpp"
#include "pelloq/util/log.hpp"

namespace pelloq::engine {
namespace log = util::log;

// Matches exactly, including case. The accepted texts are those show_mode_text returns, so the two
// functions must change together.
std::expected<ShowMode, EngineError> parse_show_mode(std::string_view text) {
  if (text == "none") return ShowMode::None;
  if (text == "desugared-pelloq") return ShowMode::DesugaredPelloq;
  return std::unexpected(EngineError::message(fmt::format("Unknown run mode: {}", text)));
}

std::string_view show_mode_text(ShowMode mode) noexcept {
  return mode == ShowMode::None ? "none" : "desugared-pelloq";
}

EGraph::EGraph(EngineOptions options) : file_access_(options.file_access) {
  messages.emplace();
  const InternedSymbol def;
  // add_rule refuses a rule whose ruleset is not in this map, so the default one must exist before
  // any program runs.
  rulesets.insert_or_assign(def, Ruleset{Ruleset::Rules{def, {}}});
}

namespace {

// The include command inside `c` (c itself, or the command a `fail` wraps), or nullptr.
const ast::Command::Include* include_in(const ast::Command& c) {
  const ast::Command* at = &c;
  // Follows nested `fail` wrappers to any depth. The result points into `c`, so it must be used
  // before the command is moved.
  for (;;) {
    if (const auto* inc = std::get_if<ast::Command::Include>(&at->node)) return inc;
    const auto* fail = std::get_if<ast::Command::Fail>(&at->node);
    if (fail == nullptr) return nullptr;
    at = &*fail->command;
  }
}

}  // namespace

// For example "a", "", "", "b", "" becomes "a", "", "b", "": an empty text is skipped only when
// the last one kept is empty too.
std::vector<std::string> collapse_empty_messages(std::vector<std::string> texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (std::string& t : texts) {
    if (t.empty() && !out.empty() && out.back().empty()) continue;
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<std::string> EGraph::take_messages() {
  if (!messages) return {};
  std::vector<std::string> out = collapse_empty_messages(std::move(*messages));
  // Collection goes on with a fresh list. When it is turned off, the early return above leaves it
  // off.
  messages.emplace();
  return out;
}

std::expected<std::vector<std::string>, EngineError> EGraph::parse_and_run_program(
    std::optional<std::string> file_name, std::string_view text) {
  return memory_guarded([&]() -> std::expected<std::vector<std::string>, EngineError> {
    // The whole text is parsed before anything runs, so a syntax error near its end means that
    // none of its commands ran.
    auto commands = ast::parse_program(parser, std::move(file_name), text);
    if (!commands) return std::unexpected(EngineError::parse_error(std::move(commands.error())));
    return run_parsed_commands(std::move(*commands));
  });
}

std::expected<std::vector<std::string>, EngineError> EGraph::run_parsed_program(
    std::vector<ast::Command> commands) {
  return memory_guarded([&] { return run_parsed_commands(std::move(commands)); });
}

std::expected<void, EngineError> EGraph::run_resolved(std::vector<ResolvedCommand> commands) {
  for (ResolvedCommand& c : commands) {
    if (show_mode == ShowMode::DesugaredPelloq) {
      const auto kind = c.kind();
      // Push and pop run even when commands are only shown, because they save and restore the
      // parser and type registry that later commands are checked with. They get a copy, as `c` is
      // printed afterwards.
      if (kind == ResolvedCommand::Kind::Push || kind == ResolvedCommand::Kind::Pop) {
        if (auto r = run_command(c); !r) return r;
      }
      add_message(ast::to_text(c.to_command()));
      continue;
    }
    auto r = run_command(std::move(c));
    corvenna::cancel::check();  // after the command is freed, which for a large term is long
    if (interactive_mode) add_message(r ? "(done)" : "(error)");
    if (!r) return r;
  }
  return {};
}

std::expected<std::vector<std::string>, EngineError> EGraph::run_parsed_commands(
    std::vector<ast::Command> commands) {
  for (ast::Command& command : commands) {
    corvenna::cancel::check();
    // Execution has no case for an include, so it must be refused here, before desugaring;
    // include_in also finds one hidden inside `fail`.
    if (const ast::Command::Include* inc = include_in(command); inc != nullptr && !file_access_) {
      return std::unexpected(
          EngineError::io_error(inc->file, std::string(kFileAccessDisabled), inc->span));
    }
    std::vector<ast::Command> one;
    one.push_back(std::move(command));
    auto normalized = ast::desugar_program(std::move(one), parser);
    if (!normalized) {
      ast::DesugarError& e = normalized.error();
      // A syntax error met while desugaring stays a parse error; other failures become a plain
      // message.
      if (e.kind == ast::DesugarError::Kind::Parse && e.parse)
        return std::unexpected(EngineError::parse_error(*e.parse));
      return std::unexpected(EngineError::message(e.message()));
    }
    auto resolved = typechecking::typecheck_program(types, parser.symbol_gen, *normalized);
    if (!resolved) return std::unexpected(EngineError::type_error(std::move(resolved.error())));
    std::vector<ResolvedCommand> runnable =
        ast::remove_globals<sort::Types>(std::move(*resolved), parser.symbol_gen);
    if (auto r = run_resolved(std::move(runnable)); !r)
      return std::unexpected(std::move(r.error()));
    // The desugared command, as large as the resolved one, is freed before the next check.
    { auto gone = std::move(*normalized); }
  }
  // Reached only when every command succeeded. After a failure the collected texts stay in the
  // engine until a later successful run takes them.
  return take_messages();
}

// A use count of 1 means this chain alone owns the snapshot. The walk stops at the first one
// shared with another engine, whose own reference keeps the rest alive.
EGraph::~EGraph() {
  // Unlink the chain of snapshots one by one: dropping it whole would recurse once per level.
  std::shared_ptr<EGraph> next = std::move(saved_);
  while (next && next.use_count() == 1) next = std::move(next->saved_);
}

// Pushing 3 levels and then 2 makes snapshot A with 3 repeats, then B with 2 repeats linking to A,
// at depth 5. The counters change after the copy, so B keeps the 3 that belongs to its link to A.
void EGraph::push_levels(std::uint64_t levels) {
  if (levels == 0) return;
  // The snapshot's own saved_ is the previous top, so the copy links the chain.
  saved_ = std::make_shared<EGraph>(*this);
  saved_repeats_ = levels;
  stack_depth_ += levels;
}

// With B (2 repeats) over A (3 repeats), popping 4 steps past B, leaving 2 levels to take from A:
// A is restored, stays saved with 1 repeat, and the depth is 1. Popping 6 restores A, empties the
// stack and returns the error.
std::expected<void, EngineError> EGraph::pop_levels(std::uint64_t levels) {
  if (levels == 0) return {};
  if (!saved_) return std::unexpected(EngineError::pop_error(ast::Span::here()));
  // Walk down to the snapshot the last pop restores; what lies above it is dropped unseen.
  std::shared_ptr<EGraph> top = saved_;
  std::uint64_t repeats = saved_repeats_;
  std::uint64_t depth = stack_depth_;
  std::uint64_t left = levels;
  while (left > repeats && top->saved_) {
    left -= repeats;
    depth -= repeats;
    // The repeat count for the next snapshot is stored in the current one, so it is read before
    // `top` moves on.
    repeats = top->saved_repeats_;
    top = top->saved_;
  }
  const bool overrun = left > repeats;
  if (overrun) left = repeats;
  // The restored state keeps the snapshot below `top` unless `top` itself stands for more levels.
  std::shared_ptr<EGraph> below = left < repeats ? top : top->saved_;
  const std::uint64_t below_repeats = left < repeats ? repeats - left : top->saved_repeats_;
  depth -= left;
  // Released now so that the use count of `top` can fall to 1; while this link is held, the
  // contents would have to be copied.
  saved_.reset();
  // Snapshots are never written; one no other engine shares may give up its contents.
  EGraph saved = top.use_count() == 1 && below != top ? std::move(*top) : EGraph(*top);
  top.reset();
  // Moved out now because assigning the snapshot overwrites these members.
  std::optional<extract::ExtractReport> report = std::move(extract_report);
  std::optional<RunReport> recent = std::move(recent_run_report);
  RunReport overall = std::move(overall_run_report);
  std::optional<std::vector<std::string>> texts = std::move(messages);
  const bool files = file_access_;
  *this = std::move(saved);
  // The assignment also brought in the snapshot's own stack fields, so the values worked out above
  // must be written after it.
  saved_ = std::move(below);
  saved_repeats_ = saved_ ? below_repeats : 0;
  stack_depth_ = depth;
  // An absent report leaves the snapshot's one in place, while the texts are replaced either way,
  // so collection that was turned off stays off.
  if (report) extract_report = std::move(report);
  if (recent) recent_run_report = std::move(recent);
  overall_run_report = std::move(overall);
  messages = std::move(texts);
  // A host's file-access setting is not the program's to undo.
  file_access_ = files;
  if (overrun) return std::unexpected(EngineError::pop_error(ast::Span::here()));
  return {};
}

std::expected<void, EngineError> EGraph::set_reserved_symbol(std::string_view prefix) {
  // Names already generated carry the old prefix, so a change is accepted only while the count is
  // zero. An earlier eval_expr counts, since it generates a name.
  if (parser.symbol_gen.count != 0)
    return std::unexpected(
        EngineError::message("Reserved symbol must be set before any symbols are generated"));
  parser.symbol_gen.reserved_symbol = std::string(prefix);
  parser.symbol_gen.count = 0;
  return {};
}

// The target's value is the last one the program leaves. A failed run and a run without values
// both give nullopt, and the error text is dropped.
std::optional<Value> EGraph::run_actions_for_value(
    std::span<const core::ResolvedVar> bound, std::span<const core::ResolvedCoreAction> actions,
    const core::ResolvedTerm& target, std::span<const Value> bound_values) {
  actions::ActionProgram program = actions::compile_actions(*this, bound, actions, target);
  std::vector<Value> values;
  if (auto r = actions::run_actions(*this, values, bound_values, program); !r || values.empty())
    return std::nullopt;
  return values.back();
}

std::expected<ExtractedTerm, EngineError> EGraph::extract(const SortRef& sort, Value value) {
  ExtractedTerm out;
  // The term is an id into the DAG filled here, so it has meaning only together with
  // `out.termdag`.
  auto best = extract::extract_best(*this, functions, unionfind, value, out.termdag, sort);
  if (!best)
    return std::unexpected(EngineError::extract_error(
        best.error(), extract::class_emptied(functions, unionfind, best.error(), sort)));
  out.cost = best->cost;
  out.term = best->term;
  return out;
}

std::expected<std::string, EngineError> EGraph::extract_value_to_string(const SortRef& sort,
                                                                        Value value) {
  auto e = extract(sort, value);
  if (!e) return std::unexpected(std::move(e.error()));
  return e->termdag.to_string(e->term);
}

// Does not end the process: the failure is returned as a plain message that keeps the original
// text but not its kind.
std::expected<std::size_t, EngineError> EGraph::rebuild_or_abort() {
  auto r = rebuild();
  if (!r) {
    return std::unexpected(EngineError::message(
        fmt::format("Unsoundness detected during rebuild. Exiting: {}", r.error().text())));
  }
  return r;
}

void EGraph::clear_tables() {
  for (auto& [name, f] : functions) f.clear();
}

std::size_t EGraph::database_size() const {
  std::size_t n = 0;
  for (const auto& [name, f] : functions) n += f.nodes.live_size();
  return n;
}

void EGraph::run_query(const gj::CompiledQuery& q, Timestamp ts, bool include_subsumed,
                       gj::MatchCallback callback) const {
  // Adds the tables and the engine's seminaive setting to what the caller chose.
  gj::run_query(functions, q, ts, include_subsumed, seminaive, callback);
}

// Wraps the expression in a top-level let, which remove_globals turns into a function without
// arguments, and then reads that function's table. The global stays declared afterwards, so each
// call needs a fresh name.
std::expected<SortedValue, EngineError> EGraph::eval_expr(const ast::Expr& expr) {
  const InternedSymbol name = parser.symbol_gen.fresh(InternedSymbol::intern("egraph_evalexpr"));
  ast::Command let{ast::Command::Action{ast::Action{ast::Action::Let{expr.span(), name, expr}}}};
  std::vector<ast::Command> one;
  one.push_back(std::move(let));
  if (auto r = run_parsed_program(std::move(one)); !r) return std::unexpected(std::move(r.error()));
  if (messages) messages->clear();
  const function::Function* f = functions.find(name);
  if (f == nullptr) util::fatal(fmt::format("eval_expr: no table for {}", name));
  // The function takes no arguments, so its single row sits under the empty key.
  std::optional<Value> v = f->get({});
  if (!v) util::fatal(fmt::format("eval_expr: no value for {}", name));
  return SortedValue{f->schema.output, *v};
}

}  // namespace pelloq::engine
