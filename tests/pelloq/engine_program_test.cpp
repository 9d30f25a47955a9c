// The program runner, the host interface, schedules and semi-naive runs, and the file commands.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pelloq/engine/egraph.hpp"
#include "pelloq/util/log.hpp"

namespace pelloq::engine {
namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

// Runs a program that should succeed and returns its texts. A failure is recorded with its message
// but does not stop the test, and the caller gets an empty list.
Texts run_ok(EGraph& e, std::string_view program) {
  auto r = e.parse_and_run_program(std::nullopt, program);
  EXPECT_TRUE(r.has_value()) << program << "\n" << (r ? "" : r.error().text());
  return r ? *r : Texts{};
}

EngineError run_err(EGraph& e, std::string_view program) {
  auto r = e.parse_and_run_program(std::nullopt, program);
  EXPECT_FALSE(r.has_value()) << program;
  return r ? EngineError::message("unexpected success") : r.error();
}

// Matches of one rule in the most recent run, not a total over all runs. A rule missing from the
// report counts as 0. The report is optional and is read without a check, so a run must have taken
// place first.
std::size_t matches(const EGraph& e, const char* rule) {
  const std::size_t* n = e.recent_run_report->rule_match_count.find(InternedSymbol::intern(rule));
  return n ? *n : 0;
}

// Records every log message of the engine while it lives.
class LogCapture final : public util::log::Sink {
 public:
  // Messages past the given level are refused, so a test that looks for a debug message has to
  // pass Debug.
  explicit LogCapture(util::log::Level max = util::log::Level::Info) : max_(max) {
    util::log::set_sink(this);
  }
  // Takes the sink away before the object dies, so that no later message is written to it. It sets
  // none and does not restore an earlier sink, so two captures must not overlap.
  ~LogCapture() override { util::log::set_sink(nullptr); }
  bool enabled(util::log::Level level, std::string_view) const override { return level <= max_; }
  void write(util::log::Level, std::string_view, std::string_view m) override {
    lines.emplace_back(m);
  }
  bool has(std::string_view m) const { return count(m) > 0; }
  std::size_t count(std::string_view m) const {
    // Compares whole messages, not parts of them. Leading spaces in the expected text matter.
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), m));
  }
  std::vector<std::string> lines;

 private:
  util::log::Level max_;
};

class TempDir {
 public:
  explicit TempDir(const char* name) : path(fs::temp_directory_path() / name) {
    // Clears what an aborted earlier run may have left, since the directory name is fixed. Tests
    // must therefore use different names.
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
  void write(const char* file, std::string_view text) const {
    std::ofstream(path / file, std::ios::binary) << text;
  }
  // Returns an empty string when the file cannot be opened, so a test that cares about existence
  // has to ask for it separately.
  std::string read(const char* file) const {
    std::ifstream in(path / file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path path;
};

// --- The runner ----------------------------------------------------------------------------------

TEST(Runner, DeclarationsProduceNoTexts) {
  EGraph e;
  EXPECT_TRUE(run_ok(e, "").empty());
  EXPECT_TRUE(
      run_ok(e, "(datatype M (A)) (relation r (M)) (ruleset s) (rule ((r x)) ((r x)) :ruleset s)")
          .empty());
}

TEST(Runner, AFailureKeepsEarlierEffectsAndTheirTexts) {
  EGraph e;
  // The failed check ends the program, so the last print-size does not run. The row (r 1) stays in
  // the table; there is no rollback, which is why the next count is 2.
  EngineError err =
      run_err(e, "(relation r (i64)) (r 1) (print-size r) (check (r 2)) (print-size r)");
  EXPECT_EQ(err.kind, EngineError::Kind::CheckError);
  // The text of the third command waits for the next run that succeeds.
  EXPECT_EQ(run_ok(e, "(r 2) (print-size r)"), (Texts{"1", "2"}));
}

TEST(Runner, RunsOfEmptyTextsCollapse) {
  // Only neighbouring empty texts are merged, and one of them is kept as a separator. Empty input
  // texts do not vanish altogether.
  EXPECT_EQ(collapse_empty_messages({"a", "", "", "b"}), (Texts{"a", "", "b"}));
  EXPECT_EQ(collapse_empty_messages({"", ""}), (Texts{""}));
  EGraph e;
  // Without functions print-size gives an empty text, so two of them in a row come out as one.
  EXPECT_EQ(run_ok(e, "(print-size) (print-size)"), (Texts{""}));
}

TEST(Runner, InteractiveModeMarksEveryCommand) {
  EGraph e;
  // All three commands are marked, including the one that switches the mode on. A fail whose inner
  // command fails is itself a success.
  EXPECT_EQ(run_ok(e, "(set-option interactive_mode 1) (relation r (i64)) (fail (check (r 1)))"),
            (Texts{"(done)", "(done)", "(done)"}));
  EXPECT_EQ(run_err(e, "(check (r 1))").kind, EngineError::Kind::CheckError);
  // The "(error)" comes from the check above and was held back because that run failed. The
  // command that turns the mode off adds no mark of its own.
  EXPECT_EQ(run_ok(e, "(set-option interactive_mode 0)"), (Texts{"(error)"}));
}

TEST(Runner, MessagesSwitchedOffDropEveryText) {
  EGraph e;
  e.disable_messages();
  EXPECT_TRUE(run_ok(e, "(set-option interactive_mode 1) (print-size)").empty());
  e.enable_messages();
  // The option set while messages were off did take effect: the mark now follows the empty text of
  // print-size. Switching messages off drops texts, not the work of the commands.
  EXPECT_EQ(run_ok(e, "(print-size)"), (Texts{"", "(done)"}));
}

TEST(Runner, ShowModePrintsAndRunsOnlyPushAndPop) {
  EGraph e;
  ASSERT_FALSE(parse_show_mode("Desugared-pelloq").has_value());
  EXPECT_EQ(parse_show_mode("Desugared-pelloq").error().text(),
            "Unknown run mode: Desugared-pelloq");
  e.show_mode = *parse_show_mode("desugared-pelloq");
  // Pushes and pops are carried out even in show mode, so the third command finds an empty stack
  // and fails.
  EXPECT_EQ(run_err(e, "(push) (pop) (pop)").kind, EngineError::Kind::Pop);
  e.show_mode = ShowMode::None;
  // The shown texts of the first two commands waited through the failure. They are in normal form,
  // with the count 1 written out.
  EXPECT_EQ(run_ok(e, ""), (Texts{"(push 1)", "(pop 1)"}));
  e.show_mode = ShowMode::DesugaredPelloq;
  EXPECT_EQ(run_ok(e, "(relation r (i64)) (r 1)"), (Texts{"(relation r (i64))", "(r 1)"}));
  EXPECT_EQ(e.functions.size(), 0u);  // shown, not run
}

TEST(Runner, PushAndPopRestoreTheStateButKeepStatistics) {
  EGraph e;
  EXPECT_EQ(e.pop().error().kind, EngineError::Kind::Pop);
  run_ok(e,
         "(relation r (i64)) (r 1) (push) (relation q (i64)) (rule ((r x)) ((q x))) (run 1) (r 2)");
  EXPECT_TRUE(e.functions.contains(InternedSymbol::intern("q")));
  // Taken while the pushed level is still open, so the comparison after the pop can show that the
  // timestamp went back as well.
  const Timestamp inside = e.timestamp;
  run_ok(e, "(pop)");
  EXPECT_FALSE(e.functions.contains(InternedSymbol::intern("q")));
  EXPECT_FALSE(e.types.function_types.contains(InternedSymbol::intern("q")));
  // The row (r 2) was added after the push and is gone; (r 1) was there before and stays.
  EXPECT_EQ(e.functions.find(InternedSymbol::intern("r"))->nodes.live_size(), 1u);
  EXPECT_LT(e.timestamp, inside);
  // The reports describe work that was done, so a pop leaves them alone although it takes back the
  // tables.
  EXPECT_FALSE(e.overall_run_report.rule_search_time.empty());
  EXPECT_TRUE(e.recent_run_report.has_value());
  // The name q is free again.
  run_ok(e, "(relation q (i64))");
}

TEST(Runner, DeepPushesRestoreEveryLevelAndCopiesShareSavedStates) {
  const InternedSymbol r = InternedSymbol::intern("r");
  EGraph e;
  run_ok(e, "(relation r (i64))");
  std::string program;
  // Round i adds the row i and then saves, so the state saved at level i holds the rows 0 to i,
  // which is i + 1 of them.
  for (int i = 0; i < 2000; ++i) program += fmt::format("(r {}) (push)", i);
  run_ok(e, program);
  EXPECT_EQ(e.stack_depth(), 2000u);
  // Copied at full depth, before any pop, so both engines start from the same 2000 saved states.
  EGraph copy = e;
  // The test compares before it decrements, so level runs from 1999 down to 1990, ten pops in all.
  // Each one must give back the rows saved at that level.
  for (std::size_t level = 2000; level-- > 1990;) {
    run_ok(e, "(pop)");
    EXPECT_EQ(e.functions.find(r)->nodes.live_size(), level + 1);
  }
  // The copy's saved states are the same snapshots; the pops above must not have changed them.
  run_ok(copy, "(r -1) (pop 1000)");
  // Popping 1000 of 2000 levels restores the state saved at level 1000, with the rows 0 to 1000.
  // The row -1, added on top, is dropped.
  EXPECT_EQ(copy.functions.find(r)->nodes.live_size(), 1001u);
  EXPECT_EQ(copy.stack_depth(), 1000u);
  run_ok(e, "(pop 1990)");
  EXPECT_EQ(e.functions.find(r)->nodes.live_size(), 1u);
  EXPECT_EQ(e.pop().error().kind, EngineError::Kind::Pop);
}

// (push n) saves one snapshot for its n levels and (pop n) restores only the last state; both
// must still behave as n single pushes and pops, across snapshot boundaries and past the bottom.
TEST(Runner, MultiLevelPushAndPopActLikeSingleLevels) {
  const InternedSymbol r = InternedSymbol::intern("r");
  EGraph e;
  // Three levels now save {0}, two more save {0, 1}, and the current rows are {0, 1, 2}.
  run_ok(e, "(relation r (i64)) (r 0) (push 3) (r 1) (push 2) (r 2)");
  ASSERT_EQ(e.stack_depth(), 5u);
  EGraph copy = e;
  // Rows and depth expected after the program. Starting at depth 5, the first two steps pop the
  // levels that saved {0, 1} and leave two rows at depths 4 and 3. The third pops two levels that
  // saved {0} and leaves one row at depth 1. The last pushes and pops once and ends where it
  // began.
  struct Step {
    const char* program;
    std::size_t rows;
    std::size_t depth;
  };
  // Each pop lands inside a snapshot's run of levels, on its last level, or across two runs.
  for (const Step& s : {Step{"(pop)", 2, 4}, Step{"(r 9) (pop)", 2, 3}, Step{"(r 9) (pop 2)", 1, 1},
                        Step{"(push 1) (r 7) (pop 1)", 1, 1}}) {
    SCOPED_TRACE(s.program);
    run_ok(e, s.program);
    EXPECT_EQ(e.functions.find(r)->nodes.live_size(), s.rows);
    EXPECT_EQ(e.stack_depth(), s.depth);
  }
  // Past the bottom: the remaining level is popped, then the command fails.
  auto over = e.parse_and_run_program(std::nullopt, "(r 8) (pop 2)");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, EngineError::Kind::Pop);
  // The row 8 is gone, so the one level that was left really was restored before the error. A
  // failed pop is not undone.
  EXPECT_EQ(e.functions.find(r)->nodes.live_size(), 1u);
  EXPECT_EQ(e.stack_depth(), 0u);
  // The copy's snapshots were shared with e and stay as they were saved.
  run_ok(copy, "(pop 4)");
  EXPECT_EQ(copy.functions.find(r)->nodes.live_size(), 1u);
  run_ok(copy, "(r 5) (pop 1)");
  EXPECT_EQ(copy.functions.find(r)->nodes.live_size(), 1u);
  EXPECT_EQ(copy.stack_depth(), 0u);
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with a macro, Clang through __has_feature. The second test
// is nested, because a compiler without __has_feature could not parse it in a combined condition.
#define PELLOQ_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELLOQ_UNDER_ASAN 1
#endif
#endif

// A join whose matches cannot fit ends its command with "out of memory" instead of aborting, and
// the engine then refuses every command. Runs in a child under a 1 GB address-space limit.
TEST(Runner, OutOfMemoryEndsTheCommandAndTheEngineRefusesMore) {
#ifdef PELLOQ_UNDER_ASAN
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#else
  // In this style the child starts the test program anew instead of going on from a fork, so it
  // does not begin with the memory and threads that earlier tests left behind.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto child = [] {
    // Both the soft and the hard limit are set to 2^30 bytes, in the child alone, so the other
    // tests keep their memory.
    const rlimit limit{1u << 30, 1u << 30};
    if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
    EGraph e;
    std::string program = "(relation e (i64)) (relation out (i64 i64 i64 i64 i64))";
    // Five independent variables over 100 rows make 100^5, or ten thousand million, matches. That
    // cannot fit in the limit however compactly a match is stored.
    for (int i = 0; i < 100; ++i) program += fmt::format("(e {})", i);
    program += "(rule ((e a) (e b) (e c) (e d) (e f)) ((out a b c d f))) (run 1)";
    auto r = e.parse_and_run_program(std::nullopt, program);
    // Each step exits with its own code, 2 for the limit, 3 for the first error and 4 for the
    // second, so a failing test shows which step broke.
    if (r || r.error().kind != EngineError::Kind::OutOfMemory ||
        r.error().text() != "out of memory")
      std::_Exit(3);
    // Even a harmless command must be refused now, as the failed one may have stopped halfway
    // through its changes.
    auto again = e.parse_and_run_program(std::nullopt, "(print-size)");
    if (again || again.error().kind != EngineError::Kind::OutOfMemory) std::_Exit(4);
    // Leaves at once, without destructors or exit handlers that might need memory under the limit.
    std::_Exit(0);
  };
  // Only the exit code counts; the empty pattern accepts whatever the child wrote to stderr.
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
#endif
}

TEST(Runner, ReservedSymbolOnlyBeforeTheFirstName) {
  EGraph e;
  ASSERT_TRUE(e.set_reserved_symbol("@").has_value());
  // Processing this program generates names with the prefix "@". A change after that would leave
  // names with two prefixes in one engine, so it is refused and the old prefix stays.
  run_ok(e, "(datatype M (A)) (rewrite (A) (A))");
  EXPECT_EQ(e.set_reserved_symbol("%").error().text(),
            "Reserved symbol must be set before any symbols are generated");
  EXPECT_EQ(e.parser.symbol_gen.reserved_symbol, "@");
}

TEST(Host, EvalExprAddsOneGlobalPerCall) {
  EGraph e;
  run_ok(e, "(datatype M (Num i64))");
  ast::Span span;
  ast::Expr expr = ast::Expr::call(span, InternedSymbol::intern("Num"),
                                   {ast::Expr::lit(span, ast::Literal::from_int(3))});
  const std::size_t before = e.functions.size();
  auto a = e.eval_expr(expr);
  auto b = e.eval_expr(expr);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->sort->name(), InternedSymbol::intern("M"));
  // Evaluating the same term twice finds the row made the first time, so the values are equal.
  // Only the two globals that hold the results are new, which explains before + 2.
  EXPECT_EQ(a->value, b->value);
  EXPECT_EQ(e.functions.size(), before + 2);
  EXPECT_EQ(*e.extract_value_to_string(a->sort, a->value), "(Num 3)");
  ast::Expr bad = ast::Expr::call(span, InternedSymbol::intern("Num"),
                                  {ast::Expr::lit(span, ast::Literal::from_bool(true))});
  EXPECT_EQ(e.eval_expr(bad).error().kind, EngineError::Kind::TypeError);
  // Num takes an i64, so the Bool argument is refused while checking types, before a global is
  // added.
  EXPECT_EQ(e.functions.size(), before + 2);
}

TEST(Host, ClearTablesKeepsDeclarations) {
  EGraph e;
  run_ok(e, "(relation r (i64)) (r 1) (r 2)");
  e.clear_tables();
  EXPECT_EQ(e.database_size(), 0u);
  // Only the new row is counted, and r did not have to be declared again.
  EXPECT_EQ(run_ok(e, "(r 3) (print-size r)"), (Texts{"1"}));
}

// --- Schedules and semi-naive evaluation ---------------------------------------------------------

constexpr const char* kChain =
    "(relation edge (i64 i64)) (relation path (i64 i64))"
    "(rule ((edge x y)) ((path x y)) :name \"base\")"
    "(rule ((path x y) (edge y z)) ((path x z)) :name \"step\")"
    "(edge 1 2) (edge 2 3) (edge 3 4)";

// On the chain 1-2-3-4 the first run turns three edges into paths. The second extends them to 1-3
// and 2-4, two matches, and the third to 1-4, one match. After that no row is new, so the last run
// must match nothing at all.
TEST(Seminaive, RepeatedRunsDoNoRepeatedWork) {
  EGraph e;
  run_ok(e, kChain);
  run_ok(e, "(run 1)");
  EXPECT_EQ(matches(e, "base"), 3u);
  EXPECT_EQ(matches(e, "step"), 0u);  // step does not see what base wrote in the same iteration
  run_ok(e, "(run 1)");
  EXPECT_EQ(matches(e, "base"), 0u);
  EXPECT_EQ(matches(e, "step"), 2u);
  run_ok(e, "(run 10)");
  EXPECT_EQ(matches(e, "step"), 1u);
  run_ok(e, "(run 10)");
  EXPECT_EQ(matches(e, "base"), 0u);
  EXPECT_EQ(matches(e, "step"), 0u);
}

TEST(Seminaive, OffMatchesEverythingAgain) {
  EGraph e;
  e.seminaive = false;
  run_ok(e, kChain);
  run_ok(e, "(run 10)");
  run_ok(e, "(run 1)");
  EXPECT_EQ(matches(e, "base"), 3u);
  // With all rows taken as new, step matches again for the paths 1-2, 2-3 and 1-3, those that end
  // where an edge starts. The results are already present, so nothing counts as updated.
  EXPECT_EQ(matches(e, "step"), 3u);
  EXPECT_FALSE(e.recent_run_report->updated);
}

// A match keeps only the variables the actions read; every match is still counted and applied.
TEST(Seminaive, ActionsReadingFewOrNoVariablesSeeEveryMatch) {
  EGraph e;
  // The first rule leaves out y, the second reads no variable at all, yet both must count three
  // matches. Setting n three times is allowed in spite of :no-merge, because the value is 7 each
  // time.
  const Texts out = run_ok(e,
                           "(relation e (i64 i64 i64)) (e 1 2 3) (e 1 4 5) (e 6 7 8)"
                           "(relation last (i64 i64)) (function n () i64 :no-merge)"
                           "(rule ((e x y z)) ((last z x)) :name \"some\")"
                           "(rule ((e x y z)) ((set (n) 7)) :name \"none\")"
                           "(run 1) (print-function last 10) (extract (n))");
  EXPECT_EQ(matches(e, "some"), 3u);
  EXPECT_EQ(matches(e, "none"), 3u);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], "(\n   (last 3 1)\n   (last 5 1)\n   (last 8 6)\n)\n");
  EXPECT_EQ(out[1], "7");
}

TEST(Schedules, IterationCountsAndTimestamps) {
  EGraph e;
  run_ok(e, "(relation r (i64)) (ruleset empty)");
  const Timestamp t0 = e.timestamp;
  run_ok(e, "(run-schedule (repeat 0 (run empty)))");
  EXPECT_EQ(e.timestamp, t0);
  run_ok(e, "(run empty 5)");  // nothing changes: one iteration
  // The limit is 5, but an iteration without changes ends the run. That one complete iteration
  // moves the timestamp by two, while the one that :until stops below moves it by one, from t0 + 2
  // to t0 + 3.
  EXPECT_EQ(e.timestamp, t0 + 2);
  EXPECT_FALSE(e.recent_run_report->updated);
  EXPECT_TRUE(e.recent_run_report->ruleset_rebuild_time.contains(InternedSymbol::intern("empty")));
  // :until facts that already hold stop the first iteration after its rebuild.
  run_ok(e, "(r 1) (rule ((r x) (< x 100)) ((r (+ x 1)))) (run 3 :until (r 1))");
  EXPECT_EQ(e.timestamp, t0 + 3);
  EXPECT_FALSE(e.recent_run_report->updated);
  // Three iterations of growth, exactly.
  run_ok(e, "(run 3)");
  // Starting from the row 1, three iterations add 2, 3 and 4. A rule that saw its own new rows
  // within one iteration would go further.
  EXPECT_EQ(run_ok(e, "(print-size r)"), (Texts{"4"}));
  // A seq runs every member; saturate runs until nothing changes.
  run_ok(e, "(run-schedule (seq (run empty) (run)))");
  // The report covers the whole seq: its first member changes nothing and its second does, so the
  // sum is an update.
  EXPECT_TRUE(e.recent_run_report->updated);
  run_ok(e, "(run-schedule (saturate (run)))");
  // The rule fires only below 100, so growth ends with the rows 1 to 100. Without that guard
  // saturate would not come to an end.
  EXPECT_EQ(run_ok(e, "(print-size r)"), (Texts{"100"}));
}

// Calls and unions read few arguments in place and many from the stack; both read the values
// the rule bound earlier and the literals it names.
TEST(Schedules, ActionArgumentsOfEveryKindAndCount) {
  EGraph e;
  // P takes two arguments and W seven, to reach both ways of reading arguments. The action mixes
  // p, bound by let, x from the match, and literals nested in L.
  run_ok(e,
         "(datatype E (L i64) (P E E) (W E E E E E E E))"
         "(rule ((= x (L 1))) ((let p (P x (L 5))) (union (P p x) (W p x p x p x (L 2)))))"
         "(L 1) (run 1)");
  run_ok(e,
         "(check (= (P (P (L 1) (L 5)) (L 1))"
         "          (W (P (L 1) (L 5)) (L 1) (P (L 1) (L 5)) (L 1) (P (L 1) (L 5)) (L 1) (L 2))))");
  // Two terms that no rule joined must stay apart. Without this, a union that merged too much
  // would pass the check above.
  run_err(e, "(check (= (P (L 1) (L 5)) (L 2)))");
}

TEST(Schedules, AUnionAloneCountsAsAnUpdate) {
  EGraph e;
  // Both rows exist before the run, so the rule adds none, and the union is the only change it can
  // make. If only new rows counted as updates, a saturating schedule would stop too early.
  run_ok(e, "(datatype M (A) (B)) (A) (B) (rule ((= a (A)) (= b (B))) ((union a b)))");
  run_ok(e, "(run 1)");
  EXPECT_TRUE(e.recent_run_report->updated);
  run_ok(e, "(run 1)");  // the rule matches again (rebuilt rows are new) but unions nothing
  EXPECT_FALSE(e.recent_run_report->updated);
}

TEST(Schedules, CombinedRulesetsRunTheirMembers) {
  EGraph e;
  run_ok(e,
         "(relation r (i64)) (relation q (i64)) (ruleset a) (ruleset b) (unstable-combined-ruleset "
         "ab a b z)"
         "(rule ((r x)) ((q x)) :ruleset a :name \"ra\") (rule ((q x)) ((r (+ x 1))) :ruleset b "
         ":name \"rb\")"
         "(r 1)");
  // A member never declared fails only when the combined ruleset runs.
  EXPECT_EQ(run_err(e, "(run ab 1)").kind, EngineError::Kind::NoSuchRuleset);
  // A new engine, since the first one still has the combination with the missing member.
  EGraph f;
  run_ok(f,
         "(relation r (i64)) (relation q (i64)) (ruleset a) (ruleset b) (unstable-combined-ruleset "
         "ab a b)"
         "(rule ((r x)) ((q x)) :ruleset a :name \"ra\") (rule ((q x)) ((r (+ x 1))) :ruleset b "
         ":name \"rb\")"
         "(r 1) (run ab 1)");
  EXPECT_EQ(matches(f, "ra"), 1u);
  // All members are searched before any action is applied, so rb cannot see the q row that ra
  // writes in this iteration.
  EXPECT_EQ(matches(f, "rb"), 0u);  // searched before ra's actions ran
  for (const char* name : {"a", "b", "ab"})
    EXPECT_TRUE(f.recent_run_report->ruleset_search_time.contains(InternedSymbol::intern(name)))
        << name;
}

TEST(Schedules, MergeFunctionsKeepTheirMergedValue) {
  EGraph e;
  // The values arrive in both orders, 5 then 3 and 3 then 5, and max gives 5 each time. The count
  // 1 shows that a merge replaces the row and does not add one.
  EXPECT_EQ(run_ok(e,
                   "(function hi (i64) i64 :merge (max old new)) (set (hi 1) 5) (set (hi 1) 3) "
                   "(print-size hi)"
                   "(set (hi 2) 3) (set (hi 2) 5) (print-function hi 5)"),
            (Texts{"1", "(\n   (hi 1) -> 5\n   (hi 2) -> 5\n)\n"}));
  // Merging rows after a union runs the merge program on both outputs.
  EXPECT_EQ(
      run_ok(e,
             "(datatype M (A) (B)) (function lo (M) i64 :merge (min old new)) (set (lo (A)) 4)"
             "(set (lo (B)) 2) (union (A) (B)) (print-function lo 5)"),
      (Texts{"(\n   (lo (A)) -> 2\n)\n"}));
}

TEST(Schedules, PrintFunctionShowsSubsumedRowsAndNothingStale) {
  LogCapture log;
  EGraph e;
  // A limit of 0 prints just the brackets, and the log has "(none)" for it. With room for five
  // rows the subsumed r 1 is listed, but the deleted r 3 is not.
  EXPECT_EQ(run_ok(e,
                   "(relation r (i64)) (r 1) (r 2) (subsume (r 1)) (r 3) (delete (r 3))"
                   "(print-function r 0) (print-function r 5)"),
            (Texts{"(\n)\n", "(\n   (r 1)\n   (r 2)\n)\n"}));
  EXPECT_TRUE(log.has("   (none)"));
  // A subsumed row takes no part in rules and extraction, but a check sees it.
  run_ok(e, "(relation seen (i64)) (rule ((r x)) ((seen x))) (run 1) (check (r 1))");
  // Only r 2 reaches the rule, as r 1 is subsumed and r 3 deleted, so seen holds one row.
  EXPECT_EQ(run_ok(e, "(print-size seen)"), (Texts{"1"}));
  // The only row of the term is subsumed, and with no other node in its class there is nothing to
  // extract.
  EXPECT_EQ(run_err(e, "(datatype M (A i64)) (A 1) (subsume (A 1)) (extract (A 1))").kind,
            EngineError::Kind::ExtractError);
}

TEST(Rebuild, PassesUntilNothingChanges) {
  EGraph e;
  run_ok(e, "(datatype M (A) (B) (F M)) (let fa (F (A))) (let fb (F (B)))");
  {
    // This message is looked for at the level Debug, which the default of the capture would
    // refuse. The block limits the capture to this one call.
    LogCapture log(util::log::Level::Debug);
    EXPECT_EQ(e.rebuild().value(), 0u);
    EXPECT_EQ(log.count("0 rebuilds?"), 1u);
  }
  ast::Span span;
  auto a = e.eval_expr(ast::Expr::call(span, InternedSymbol::intern("A"), {}));
  auto b = e.eval_expr(ast::Expr::call(span, InternedSymbol::intern("B"), {}));
  ASSERT_TRUE(a && b);
  // Read after the two evaluations, since those are commands of their own and could move the
  // timestamp.
  const Timestamp t = e.timestamp;
  // Joins the ids directly in the union-find, past the commands, so the tables stay out of date
  // until rebuild is called.
  e.unionfind.union_ids(a->value.bits, b->value.bits, InternedSymbol::intern("M"));
  // Pass 1 moves (F B) onto (F A) and unions their outputs; pass 2 finds nothing to move.
  EXPECT_EQ(e.rebuild().value(), 1u);
  EXPECT_EQ(e.rebuild().value(), 0u);
  // A rebuild called by the host does not advance the timestamp.
  EXPECT_EQ(e.timestamp, t);
  EXPECT_EQ(run_ok(e, "(print-size F)"), (Texts{"1"}));
  run_ok(e, "(check (= fa fb))");
}

// --- Files ---------------------------------------------------------------------------------------

TEST(Files, InputReadsTabSeparatedRows) {
  TempDir dir("pelloq_engine_input");
  dir.write("edges.tsv", "1\t2\n2\t3");
  // The same two rows with Windows line ends. The count stays at 2, so the carriage return is not
  // read as part of the second field, and repeated rows are not added twice.
  dir.write("crlf.tsv", "1\t2\r\n2\t3\r\n");
  // An empty line in the middle is an error, whereas the line break at the end of a file is not.
  dir.write("gap.tsv", "1\t2\n\n2\t3\n");
  dir.write("floats.tsv", "3.0\t1e2\tnan\n");
  // Whole numbers without a point are refused for an f64 column; forms like 3.0, 1e2 and nan are
  // accepted.
  dir.write("ints.tsv", "3\t1\t2\n");
  dir.write("named.tsv", "a\t1\na\t2\n");
  LogCapture log;
  EGraph e;
  e.fact_directory = dir.path;
  run_ok(e, "(relation edge (i64 i64)) (input edge \"edges.tsv\")");
  EXPECT_TRUE(log.has("Read 2 facts into edge from 'edges.tsv'."));
  EXPECT_EQ(run_ok(e, "(input edge \"crlf.tsv\") (print-size edge)"), (Texts{"2"}));
  EXPECT_EQ(run_err(e, "(input edge \"gap.tsv\")").kind, EngineError::Kind::TypeError);
  EXPECT_EQ(run_ok(e, "(print-size edge)"), (Texts{"2"}));  // nothing of that file went in
  EXPECT_EQ(run_ok(e, "(relation fl (f64 f64 f64)) (input fl \"floats.tsv\") (print-size fl)"),
            (Texts{"1"}));
  EXPECT_EQ(run_err(e, "(input fl \"ints.tsv\")").kind, EngineError::Kind::TypeError);
  // A :no-merge function given two outputs: the first row stays.
  EngineError merge = run_err(e, "(function f (String) i64 :no-merge) (input f \"named.tsv\")");
  EXPECT_EQ(merge.kind, EngineError::Kind::MergeError);
  EXPECT_EQ(run_ok(e, "(print-function f 3)"), (Texts{"(\n   (f \"a\") -> 1\n)\n"}));
  EngineError missing = run_err(e, "(input edge \"missing.tsv\")");
  EXPECT_EQ(missing.kind, EngineError::Kind::IoError);
  // The message has the path joined from the fact directory and the given name, so the user sees
  // where the engine looked. The reason after it comes from the system and is not compared.
  EXPECT_NE(missing.text().find("IO error: " + (dir.path / "missing.tsv").string() + ": "),
            std::string::npos);
}

// The file does not exist, so an error of kind Message, not IoError, shows that the column sorts
// are checked before the file is opened. The third declaration covers the output: f64 can be read
// as an input column but not as a function's result.
TEST(Files, InputRefusesSortsItCannotRead) {
  EGraph e;
  for (const char* decl : {"(datatype M (A)) (relation r (M))", "(relation r (bool))",
                           "(function r (i64) f64 :no-merge)"}) {
    // Each declaration reuses the name r, so it needs an engine of its own.
    EGraph f;
    run_ok(f, decl);
    EngineError err = run_err(f, "(input r \"never-opened.tsv\")");
    EXPECT_EQ(err.kind, EngineError::Kind::Message) << decl;
    EXPECT_TRUE(err.text().starts_with("Unsupported type ")) << err.text();
  }
  EXPECT_EQ(run_err(e, "(input nope \"x.tsv\")").kind, EngineError::Kind::TypeError);
}

TEST(Files, OutputAppendsOneLinePerExpression) {
  TempDir dir("pelloq_engine_output");
  dir.write("old.txt", "kept\n");
  EGraph e;
  e.fact_directory = dir.path;
  // The first output adds to a file that already has a line. The second has no expressions and
  // still creates its file.
  run_ok(e, "(datatype M (Num i64)) (output \"old.txt\" (Num 1) 7 \"s\") (output \"new.txt\")");
  // String literals are written with their quotes, as in program text, and each expression ends
  // its own line.
  EXPECT_EQ(dir.read("old.txt"), "kept\n(Num 1)\n7\n\"s\"\n");
  EXPECT_TRUE(fs::exists(dir.path / "new.txt"));
  // An absolute name ignores the fact directory.
  const fs::path abs = dir.path / "abs.txt";
  // Joining an absolute path onto a directory gives the absolute path alone, so the file ends up
  // in dir although the fact directory now points elsewhere.
  e.fact_directory = fs::temp_directory_path();
  run_ok(e, "(output \"" + abs.string() + "\" (Num 2))");
  EXPECT_EQ(dir.read("abs.txt"), "(Num 2)\n");
}

TEST(Files, AnEngineWithoutFileAccessRefusesEveryFileCommand) {
  TempDir dir("pelloq_engine_nofiles");
  dir.write("edges.tsv", "1\t2\n");
  dir.write("lib.plq", "(relation r (i64))");
  EGraph e(EngineOptions{.file_access = false});
  e.fact_directory = dir.path;
  run_ok(e, "(relation edge (i64 i64))");
  // The last command wraps the include in a fail. Includes are read while the program is
  // desugared, before anything runs, so the fail cannot turn the refusal into a success.
  for (const std::string& cmd :
       std::vector<std::string>{"(input edge \"edges.tsv\")", "(output \"out.txt\" 1)",
                                "(include \"" + (dir.path / "lib.plq").string() + "\")",
                                "(fail (include \"" + (dir.path / "lib.plq").string() + "\"))"}) {
    EngineError err = run_err(e, cmd);
    EXPECT_EQ(err.kind, EngineError::Kind::IoError) << cmd;
    EXPECT_TRUE(err.text().ends_with(": file access is disabled for this engine")) << err.text();
  }
  // The output was refused before the file was created, and the count of 0 below shows that the
  // input added no row.
  EXPECT_FALSE(fs::exists(dir.path / "out.txt"));
  EXPECT_EQ(run_ok(e, "(print-size)"), (Texts{"edge: 0"}));
  // A pop cannot turn file access back on.
  run_ok(e, "(push) (pop)");
  // Pop restores a saved state of the engine, so the switch must be either saved as off or left
  // alone by it.
  EXPECT_FALSE(e.file_access());
  // With access on the same commands work.
  EGraph f;
  f.fact_directory = dir.path;
  run_ok(f, "(relation edge (i64 i64)) (input edge \"edges.tsv\") (output \"out.txt\" 1)");
  EXPECT_EQ(dir.read("out.txt"), "1\n");
}

}  // namespace
}  // namespace pelloq::engine
