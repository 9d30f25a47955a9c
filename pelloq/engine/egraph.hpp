// pelloq/engine: the engine state and its host interface.
//
// An EGraph is one complete pelloq engine: the front end's state, the union-find, one table per
// declared function, the rulesets with their compiled rules, the type registry, run statistics
// and the output texts of commands. A host creates one, hands it program text and reads the
// texts that the commands produced:
//
//   pelloq::engine::EGraph engine(pelloq::engine::EngineOptions{.file_access = false});
//   auto out = engine.parse_and_run_program(std::nullopt, program_text);
//   if (!out) report(out.error().text());
//   else use(out->back());   // e.g. the text of the last `extract`
//
// Each command is desugared, type-checked, freed of global variables and executed before the
// next one is looked at; every command starts with a rebuild. The first failure ends the run and
// earlier commands keep their effects. push saves a snapshot of the state, pop restores it (run
// statistics, the extraction report and the output texts survive a pop).
//
// File access: the `input`, `output` and `include` commands open files named by the program.
// An engine made with file_access false refuses them with an IoError ("file access is disabled
// for this engine"); hosts that run programs they did not write (the e-graph simplifier) make
// their engines that way. With file access on, `input` and `output` names are taken relative to
// fact_directory when it is set.
//
// Out of memory: an allocation that fails while a command runs ends that command with the
// OutOfMemory error ("out of memory"); the engine may then hold half-written tables, so every
// later command is refused with an OutOfMemory error that says so.
//
// An engine is used by one thread at a time and starts no threads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "core/base/cancel.hpp"
#include "pelloq/actions/action.hpp"
#include "pelloq/ast/expr.hpp"
#include "pelloq/ast/parser.hpp"
#include "pelloq/core/resolved.hpp"
#include "pelloq/error/error.hpp"
#include "pelloq/engine/run_report.hpp"
#include "pelloq/extract/extract.hpp"
#include "pelloq/function/function.hpp"
#include "pelloq/gj/query.hpp"
#include "pelloq/sort/engine.hpp"
#include "pelloq/termdag/term_dag.hpp"
#include "pelloq/typechecking/type_info.hpp"
#include "pelloq/unionfind/union_find.hpp"

namespace pelloq::engine {

using core::ResolvedCommand;
using core::SortRef;
using function::Timestamp;

// Whether commands are executed or only shown as desugared program text.
enum class ShowMode : std::uint8_t { None, DesugaredPelloq };

// "none" / "desugared-pelloq"; any other text fails with "Unknown run mode: {}".
[[nodiscard]] std::expected<ShowMode, EngineError> parse_show_mode(std::string_view text);
[[nodiscard]] std::string_view show_mode_text(ShowMode mode) noexcept;

// A rule ready to run: its query and the action program compiled against the query's slots.
struct CompiledRule {
  gj::CompiledQuery query;
  actions::ActionProgram program;
  // The query slots the program reads, in order: a match keeps only these.
  std::vector<std::uint32_t> read_slots;
};

struct Ruleset {
  struct Rules {
    InternedSymbol name;
    util::InsertionOrderedMap<InternedSymbol, std::shared_ptr<const CompiledRule>> rules;
  };
  struct Combined {
    InternedSymbol name;
    std::vector<InternedSymbol> members;
  };
  std::variant<Rules, Combined> node;
};

// The matches of one rule in one iteration: tuples of `width` values (the variables the rule's
// actions read) laid end to end in chunks of a power-of-two number of tuples. Chunks never move
// and are kept when the buffer is reset, so a search of any size writes into memory the previous
// iterations already faulted in, and no growth copies what was found.
class RuleMatches {
 public:
  // Empties the buffer for tuples of `width` values; the chunks stay.
  void reset(std::size_t width) {
    count_ = 0;
    width_ = width;
    shift_ = 0;
    const std::size_t per = kChunkValues / std::max<std::size_t>(width, 1);
    while ((std::size_t{2} << shift_) <= per) ++shift_;
    mask_ = (std::size_t{1} << shift_) - 1;
  }
  // Appends the tuple of the values at `slots` (width() of them) of `match`.
  void push(std::span<const Value> match, std::span<const std::uint32_t> slots) {
    if (width_ == 0) {
      ++count_;
      return;
    }
    const std::size_t c = count_ >> shift_;
    if (c == chunks_.size()) {
      // Raw memory: pages are touched only as tuples arrive, so a rule with few matches costs
      // a page, not a chunk.
      chunks_.emplace_back(static_cast<Value*>(::operator new(kChunkValues * sizeof(Value))));
    }
    Value* out = chunks_[c].get() + (count_ & mask_) * width_;
    for (std::uint32_t s : slots) std::construct_at(out++, match[s]);
    ++count_;
  }
  [[nodiscard]] std::size_t count() const noexcept { return count_; }
  [[nodiscard]] std::size_t width() const noexcept { return width_; }
  // Tuple i (< count()).
  [[nodiscard]] std::span<const Value> at(std::size_t i) const noexcept {
    if (width_ == 0) return {};
    return {chunks_[i >> shift_].get() + (i & mask_) * width_, width_};
  }

 private:
  // Values per chunk (2 MiB); a chunk holds the largest power of two of tuples that fits (a
  // match has at most gj::kMaxJoinSteps values, far fewer).
  static constexpr std::size_t kChunkValues = std::size_t{1} << 18;
  static_assert(gj::kMaxJoinSteps <= kChunkValues);
  struct Release {
    void operator()(Value* p) const noexcept { ::operator delete(p); }
  };
  std::vector<std::unique_ptr<Value, Release>> chunks_;
  std::size_t count_ = 0;
  std::size_t width_ = 0;
  unsigned shift_ = 0;
  std::size_t mask_ = 0;
};
// A rule as the run loop keys its matches and its last run: its ruleset and its name. Two
// rulesets may each hold a rule of one name; keyed by the name alone they would share one match
// buffer (a combined run applied the second's matches for both) and one last run (the second
// would skip what only the first had seen).
using RuleKey = std::uint64_t;
[[nodiscard]] constexpr RuleKey rule_key(InternedSymbol ruleset, InternedSymbol rule) noexcept {
  return (RuleKey{ruleset.id()} << 32) | rule.id();
}
using MatchMap = util::InsertionOrderedMap<RuleKey, RuleMatches>;

struct EngineOptions {
  // Whether `input`, `output` and `include` may open files.
  bool file_access = true;
};

// A value with its sort, as EGraph::eval_expr answers.
struct SortedValue {
  SortRef sort;
  Value value;
};

// An extracted term with the DAG that holds it.
struct ExtractedTerm {
  termdag::TermDag termdag;
  sort::Cost cost = 0;
  termdag::TermId term = 0;
};

class EGraph final : public actions::EngineState {
 public:
  // EGraph::new: an empty engine (the type registry with the base sorts, the default ruleset
  // named "", messages collected, semi-naive evaluation on).
  explicit EGraph(EngineOptions options = {});
  EGraph(const EGraph&) = default;
  EGraph(EGraph&&) noexcept = default;
  EGraph& operator=(const EGraph&) = default;
  EGraph& operator=(EGraph&&) noexcept = default;
  ~EGraph() override;

  // --- Running programs ------------------------------------------------------------------------

  // EGraph::parse_and_run_program: reads `text` (spans name `file_name` when given) and runs it.
  // The result is the output texts of the commands, consecutive empty texts collapsed into one.
  [[nodiscard]] std::expected<std::vector<std::string>, EngineError> parse_and_run_program(
      std::optional<std::string> file_name, std::string_view text);
  // EGraph::run_parsed_program: the same for commands the host parsed itself.
  [[nodiscard]] std::expected<std::vector<std::string>, EngineError> run_parsed_program(
      std::vector<ast::Command> commands);
  // EGraph::run_command: executes one resolved command, after a rebuild.
  [[nodiscard]] std::expected<void, EngineError> run_command(ResolvedCommand command);

  // EGraph::push / EGraph::pop. A pushed state is an immutable snapshot that links to the one
  // saved before it, so each level costs one copy of the current state, not of the stack.
  void push() { push_levels(1); }
  [[nodiscard]] std::expected<void, EngineError> pop() { return pop_levels(1); }
  // `levels` pushes in a row save the same state each time: one snapshot stands for all of them.
  void push_levels(std::uint64_t levels);
  // `levels` pops in a row: only the state of the last is restored, the ones between are never
  // seen. Past the bottom of the stack the pops done stay done and the result is a Pop error.
  [[nodiscard]] std::expected<void, EngineError> pop_levels(std::uint64_t levels);
  // Number of saved states.
  [[nodiscard]] std::size_t stack_depth() const noexcept { return stack_depth_; }

  // --- Host operations ---------------------------------------------------------------------------

  // EGraph::eval_expr: evaluates `expr` through the whole command pipeline (it becomes a global
  // of a fresh name "$egraph_evalexpr<n>").
  [[nodiscard]] std::expected<SortedValue, EngineError> eval_expr(const ast::Expr& expr);
  // EGraph::extract: the least-cost term of `value` in a fresh term DAG.
  [[nodiscard]] std::expected<ExtractedTerm, EngineError> extract(const SortRef& sort, Value value);
  // EGraph::extract_value_to_string: the text of that term.
  [[nodiscard]] std::expected<std::string, EngineError> extract_value_to_string(const SortRef& sort,
                                                                                Value value);
  // rebuild_or_abort: a rebuild whose failure reads "Unsoundness detected during rebuild.
  // Exiting: {}".
  [[nodiscard]] std::expected<std::size_t, EngineError> rebuild_or_abort();

  // Output texts: drop what was collected; enable collects from now on, disable drops every
  // later text.
  void enable_messages() { messages.emplace(); }
  void disable_messages() { messages.reset(); }
  // EGraph::clear_tables: every table emptied; declarations, rules, ids and time stay.
  void clear_tables();
  // The prefix of generated names; refused once a name has been generated ("Reserved symbol
  // must be set before any symbols are generated").
  [[nodiscard]] std::expected<void, EngineError> set_reserved_symbol(std::string_view prefix);

  [[nodiscard]] bool file_access() const noexcept { return file_access_; }
  void set_file_access(bool on) noexcept { file_access_ = on; }

  // --- Engine operations (the engine's own layers use them; tests may too) ---------------------

  [[nodiscard]] std::expected<std::size_t, EngineError> rebuild();
  [[nodiscard]] std::expected<RunReport, EngineError> run_schedule(
      const core::ResolvedSchedule& schedule);
  [[nodiscard]] std::expected<RunReport, EngineError> step_rules(
      const ast::Span& span, InternedSymbol ruleset, const std::vector<core::ResolvedFact>* until);
  [[nodiscard]] std::expected<void, EngineError> search_rules(InternedSymbol ruleset,
                                                              const ast::Span& span,
                                                              RunReport& report, MatchMap& matches);
  [[nodiscard]] std::expected<void, EngineError> apply_rules(InternedSymbol ruleset,
                                                             RunReport& report, MatchMap& matches);
  [[nodiscard]] std::expected<void, EngineError> check_facts(
      const ast::Span& span, const std::vector<core::ResolvedFact>& facts);
  void run_query(const gj::CompiledQuery& q, Timestamp timestamp, bool include_subsumed,
                 gj::MatchCallback callback) const;
  [[nodiscard]] std::expected<void, EngineError> declare_function(
      const core::ResolvedFunctionDecl& decl);
  [[nodiscard]] std::expected<void, EngineError> print_function_rows(InternedSymbol name,
                                                                     std::size_t n);
  [[nodiscard]] std::expected<void, EngineError> print_size(std::optional<InternedSymbol> name);
  [[nodiscard]] std::expected<void, EngineError> run_input_command(const ast::Span& span,
                                                                   InternedSymbol name,
                                                                   const std::string& file);
  // The live rows of every table (subsumed rows count).
  [[nodiscard]] std::size_t database_size() const;
  [[nodiscard]] std::size_t live_row_count() const { return database_size(); }
  // sort::EGraph: what the sorts reach of the engine.
  [[nodiscard]] sort::UnionFind& union_find() override { return unionfind; }
  [[nodiscard]] typechecking::TypeInfo& type_info() override { return types; }
  [[nodiscard]] ast::SymbolGen& symbol_gen() override { return parser.symbol_gen; }
  [[nodiscard]] std::optional<Value> run_actions_for_value(
      std::span<const core::ResolvedVar> bound, std::span<const core::ResolvedCoreAction> actions,
      const core::ResolvedTerm& target, std::span<const Value> bound_values) override;

  // --- State
  // --------------------------------------------------------------------------------------

  // The tables, the union-find, the clock, the output texts and the extraction report are
  // actions::EngineState's.
  ast::Parser parser;
  util::InsertionOrderedMap<InternedSymbol, Ruleset> rulesets;
  util::InsertionOrderedMap<RuleKey, std::uint32_t> rule_last_run;
  typechecking::TypeInfo types;
  RunReport overall_run_report;
  std::optional<RunReport> recent_run_report;
  std::optional<std::filesystem::path> fact_directory;
  bool interactive_mode = false;
  ShowMode show_mode = ShowMode::None;
  bool seminaive = true;

 private:
  // A file path named by a command, relative to fact_directory; an IoError when files are off.
  [[nodiscard]] std::expected<std::filesystem::path, EngineError> command_path(
      const std::string& file, const ast::Span& span) const;
  [[nodiscard]] std::expected<void, EngineError> run_command_body(ResolvedCommand& command);
  [[nodiscard]] std::expected<std::vector<std::string>, EngineError> run_parsed_commands(
      std::vector<ast::Command> commands);
  // Runs `body` unless an earlier allocation failure left the engine refusing work; an
  // allocation failure inside it becomes the OutOfMemory error and leaves the engine refusing.
  // A host's stop (corvenna::cancel::Interrupted) passes through and leaves it refusing too: the
  // check points of the run loop sit between whole table writes, but a stop may still end a
  // rebuild or a rule's actions half done, and nothing must read those tables again.
  template <class Body>
  auto memory_guarded(Body&& body) -> decltype(body());
  [[nodiscard]] std::expected<void, EngineError> run_output(
      const ast::Span& span, const std::string& file, const std::vector<core::ResolvedExpr>& exprs);
  [[nodiscard]] std::expected<void, EngineError> add_rule(InternedSymbol name,
                                                          InternedSymbol ruleset,
                                                          const core::ResolvedRule& rule);
  [[nodiscard]] std::expected<void, EngineError> run_one_action(const core::ResolvedAction& action);
  [[nodiscard]] std::expected<void, EngineError> run_resolved(
      std::vector<ResolvedCommand> commands);
  [[nodiscard]] std::vector<std::string> take_messages();

  bool file_access_ = true;
  // Which tables were written since their last rebuild. A copy of the engine starts a log of its
  // own; its tables still point at the original's until the next rebuild visits them all and
  // relinks them.
  struct WriteTracking {
    std::shared_ptr<function::WriteLog> log = std::make_shared<function::WriteLog>();
    bool relink = false;
    WriteTracking() = default;
    WriteTracking(const WriteTracking&) : relink(true) {}
    WriteTracking& operator=(const WriteTracking& other) {
      if (this != &other) {
        log = std::make_shared<function::WriteLog>();
        relink = true;
      }
      return *this;
    }
    WriteTracking(WriteTracking&&) noexcept = default;
    WriteTracking& operator=(WriteTracking&&) noexcept = default;
    ~WriteTracking() = default;
  };
  WriteTracking writes_;

  // The match buffers of the iterations of one run-schedule command, kept between iterations so
  // that each iteration writes into memory it already has instead of faulting in fresh pages. A
  // copy of the engine starts with none; the command drops them when the schedule ends.
  struct MatchScratch {
    MatchMap matches;
    MatchScratch() = default;
    MatchScratch(const MatchScratch&) {}
    MatchScratch& operator=(const MatchScratch&) {
      matches = MatchMap{};
      return *this;
    }
    MatchScratch(MatchScratch&&) noexcept = default;
    MatchScratch& operator=(MatchScratch&&) noexcept = default;
    ~MatchScratch() = default;
  };
  MatchScratch match_scratch_;

  // The latest saved state (which holds the one before it); shared by copies of this engine.
  std::shared_ptr<EGraph> saved_;
  // How many levels of the stack saved_ stands for.
  std::uint64_t saved_repeats_ = 0;
  std::size_t stack_depth_ = 0;
  // An allocation failed mid-command: the tables may be half written, so no command runs again.
  bool exhausted_ = false;
  bool stopped_ = false;  // a host's stop ended a command part way
  std::vector<InternedSymbol> expanding_;  // combined rulesets being searched, outermost first
};

template <class Body>
inline auto EGraph::memory_guarded(Body&& body) -> decltype(body()) {
  if (exhausted_) return std::unexpected(EngineError::exhausted_engine());
  if (stopped_)
    return std::unexpected(EngineError::message(
        "stopped: an earlier command was stopped part way, and the engine runs no further commands"));
  try {
    return body();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {  // a container asked for more than it can ever hold
  } catch (const corvenna::cancel::Interrupted&) {
    stopped_ = true;
    throw;
  }
  exhausted_ = true;
  return std::unexpected(EngineError::out_of_memory());
}

// Messages with each run of consecutive empty texts collapsed into one.
[[nodiscard]] std::vector<std::string> collapse_empty_messages(std::vector<std::string> texts);

}  // namespace pelloq::engine
