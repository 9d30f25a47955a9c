// The program's driver: files in one engine, failures and their statuses, the interactive loop,
// the export step and the names of the exported files.
#include "pelloq/cli/driver.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pelloq::cli {
namespace {

namespace fs = std::filesystem;

// A temporary working directory for the files of one test.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp overwrites the X's in the string it is given, so the name must sit in a writable
    // buffer rather than a literal.
    std::string tmpl = (fs::temp_directory_path() / "pelloq-cli-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The error_code overload reports a failed removal without throwing, which matters because an
    // exception leaving a destructor would end the test program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  // Creates missing parent directories, so a name may contain a slash, as in facts/edges.tsv, and
  // returns the full path for use as an argument. The temporary stream closes at the end of its
  // statement, so the text is written out before the program opens the file.
  std::string write(const std::string& name, const std::string& text) const {
    fs::create_directories((path / name).parent_path());
    std::ofstream(path / name, std::ios::binary) << text;
    return (path / name).string();
  }
};

// A file that cannot be opened reads as an empty string rather than an error.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One run of the program on a fresh engine.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the whole program in memory on an engine that no other run shares. Arguments without an
// input file make it read stdin_text as interactive input, which is how the loop is driven further
// down.
Outcome run_program(const std::vector<std::string>& args, const std::string& stdin_text = "") {
  engine::EGraph engine;
  std::istringstream in(stdin_text);
  std::ostringstream out, err;
  Outcome r;
  r.status = cli_main(engine, args, Streams{in, out, err});
  r.out = out.str();
  r.err = err.str();
  return r;
}

constexpr const char* kMath =
    "(datatype Math (Num i64) (Add Math Math))\n(extract (Add (Num 1) (Num 2)))\n";

// ---------------------------------------------------------------------------------------------
// Files

TEST(CliFiles, FilesRunInOrderInOneEngine) {
  // b.plq uses Num without declaring it, so it can run only because a.plq left the datatype in the
  // engine; the outputs follow the argument order.
  TempDir dir;
  const std::string a = dir.write("a.plq", kMath);
  const std::string b = dir.write("b.plq", "(extract (Num 7))\n(extract \"text\")\n");
  const Outcome r = run_program({a, b});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "(Add (Num 1) (Num 2))\n(Num 7)\n\"text\"\n");
}

// Deep terms, as the e-graph bridge writes them, go through every pass (reading, parsing,
// desugaring, type checking, lowering, global removal, running, extraction, printing) without
// recursing per level; the sanitizer build runs this with its large frames.
TEST(CliFiles, DeepTermsRunEndToEnd) {
  constexpr std::size_t kDepth = 100'000;
  // With a depth of 2 and the leaf (V 1) this would give (S (S (V 1))). The closing parentheses
  // are appended in one go.
  auto deep = [](std::string_view leaf) {
    std::string t;
    for (std::size_t i = 0; i < kDepth; ++i) t += "(S ";
    t += leaf;
    t.append(kDepth, ')');
    return t;
  };
  const std::string one = deep("(V 1)");
  const std::string three = deep("(V 3)");
  TempDir dir;
  // The union puts (V 2) in the class of t, so the extraction of t prints that short term. The (V
  // 3) chain is joined to nothing smaller and has to be printed at full depth.
  const std::string prog = dir.write("deep.plq", "(datatype E (V i64) (S E))\n(let t " + one +
                                                     ")\n(let u (S t))\n(union t (V 2))\n"
                                                     "(run 1)\n(extract t)\n(extract " +
                                                     three + ")\n(check (= (V 2) t))\n");
  const Outcome r = run_program({prog});
  // The error text may quote a term of hundreds of thousands of characters, so a failure shows the
  // first 500.
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 500);
  EXPECT_EQ(r.out, "(V 2)\n" + three + "\n");
  const std::string shown =
      dir.write("shown.plq", "(datatype E (V i64) (S E))\n(let t " + one + ")\n");
  const Outcome s = run_program({"--show", "desugared-pelloq", shown});
  ASSERT_EQ(s.status, 0) << s.err.substr(0, 500);
  EXPECT_NE(s.out.find("(set (t ) " + one + ")"), std::string::npos);
}

// good.plq runs to its end first, so its output and export stay. The failure in bad.plq stops the
// run before bad.json is written and before never.plq gets its turn.
TEST(CliFiles, AFailingFileEndsTheRunAndLosesItsOutputs) {
  TempDir dir;
  const std::string good = dir.write("good.plq", kMath);
  // The extract ran before the failing check, but a file prints only when all of it ran.
  const std::string bad = dir.write("bad.plq", "(extract (Num 3))\n(check (= (Num 1) (Num 2)))\n");
  const std::string never = dir.write("never.plq", "(extract (Num 4))\n");
  const Outcome r = run_program({"--to-json", good, bad, never});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "(Add (Num 1) (Num 2))\n");
  EXPECT_NE(r.err.find("[ERROR]"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Check failed"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(dir.path / "good.json"));
  EXPECT_FALSE(fs::exists(dir.path / "bad.json"));
  EXPECT_FALSE(fs::exists(dir.path / "never.json"));
}

TEST(CliFiles, ParseErrorNamesTheFile) {
  TempDir dir;
  const std::string bad = dir.write("bad.plq", "(extract (Num 3)\n");
  const Outcome r = run_program({bad});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.empty());
  EXPECT_NE(r.err.find("bad.plq"), std::string::npos) << r.err;
}

TEST(CliFiles, UnreadableFiles) {
  TempDir dir;
  const Outcome missing = run_program({(dir.path / "missing.plq").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("Failed to read file " + (dir.path / "missing.plq").string()),
            std::string::npos)
      << missing.err;

  // The byte \xe9 on its own is not valid UTF-8, and such a file gets the same message as one that
  // does not exist.
  const std::string latin1 = dir.write("latin1.plq", "(extract \"caf\xe9\")\n");
  const Outcome not_utf8 = run_program({latin1});
  EXPECT_EQ(not_utf8.status, 1);
  EXPECT_NE(not_utf8.err.find("Failed to read file " + latin1), std::string::npos) << not_utf8.err;

  // A directory cannot be read as a program.
  const Outcome directory = run_program({dir.path.string()});
  EXPECT_EQ(directory.status, 1);
  EXPECT_NE(directory.err.find("Failed to read file " + dir.path.string()), std::string::npos)
      << directory.err;

  // The path of a file that cannot be read is shown with its ill-formed bytes replaced.
  const Outcome odd = run_program({(dir.path / "x\xff.plq").string()});
  EXPECT_EQ(odd.status, 1);
  // The bytes ef bf bd are the UTF-8 form of U+FFFD, the replacement character.
  EXPECT_NE(odd.err.find("x\xef\xbf\xbd.plq"), std::string::npos) << odd.err;
}

TEST(CliFiles, EmptyFilePrintsNothingAndStillExports) {
  TempDir dir;
  const std::string a = dir.write("a.plq", kMath);
  const std::string empty = dir.write("empty.plq", "");
  const Outcome r = run_program({a, empty, "--to-json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "(Add (Num 1) (Num 2))\n");
  // The empty file's export is the engine as the first file left it.
  EXPECT_EQ(read_text(dir.path / "empty.json"), read_text(dir.path / "a.json"));
  EXPECT_NE(read_text(dir.path / "a.json").find("\"function-0-Add\""), std::string::npos);
}

TEST(CliFiles, SettingsReachTheEngine) {
  TempDir dir;
  const std::string prog = dir.write("p.plq", kMath);
  EXPECT_EQ(run_program({"--no-messages", prog}).out, "");
  const Outcome shown = run_program({"--show", "desugared-pelloq", prog});
  EXPECT_EQ(shown.status, 0) << shown.err;
  // The desugared commands instead of the outputs: nothing ran.
  EXPECT_TRUE(shown.out.starts_with("(sort Math)\n(constructor Num (i64) Math)\n")) << shown.out;
  EXPECT_EQ(shown.out.find("\n(Add (Num 1) (Num 2))\n"), std::string::npos) << shown.out;

  // -F: the input command reads relative to the fact directory.
  dir.write("facts/edges.tsv", "1\t2\n2\t3\n");
  const std::string paths = dir.write(
      "paths.plq", "(relation edge (i64 i64))\n(input edge \"edges.tsv\")\n(print-size edge)\n");
  const Outcome facts = run_program({"-F", (dir.path / "facts").string(), paths});
  EXPECT_EQ(facts.status, 0) << facts.err;
  EXPECT_EQ(facts.out, "2\n");
  EXPECT_EQ(run_program({paths}).status, 1);  // without it the file is looked for elsewhere

  // Applies the settings directly, without cli_main, to look at the engine's own fields. The naive
  // flag arrives inverted as seminaive, and no_messages leaves messages empty.
  engine::EGraph e;
  Args args;
  args.reserved_symbol = "@";
  args.naive = true;
  args.fact_directory = "here";
  args.no_messages = true;
  ASSERT_TRUE(apply_settings(e, args).has_value());
  EXPECT_EQ(e.parser.symbol_gen.reserved_symbol, "@");
  EXPECT_FALSE(e.seminaive);
  EXPECT_EQ(e.fact_directory, fs::path("here"));
  EXPECT_FALSE(e.messages.has_value());
}

TEST(CliFiles, UsageErrorsHelpAndVersion) {
  const Outcome bad = run_program({"--show", "None"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(bad.out.empty());
  EXPECT_NE(bad.err.find("Unknown run mode: None"), std::string::npos) << bad.err;
  const Outcome help = run_program({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--fact-directory"), std::string::npos);
  const Outcome version = run_program({"-V"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "pelloq " + std::string(build_tag()) + "\n");
}

// ---------------------------------------------------------------------------------------------
// Export

struct PathCase {
  const char* input;
  bool split;
  const char* want;
};

class CliExportPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(CliExportPath, NameNextToTheInput) {
  EXPECT_EQ(export_path(GetParam().input, GetParam().split, "dot"), fs::path(GetParam().want));
}

// The extension replaces what follows the last dot of the file name; dots in a directory are left
// alone, and the leading dot of .hidden starts a name rather than an extension. With split, the
// suffix joins the stem first and the replacement comes after, which is why a.b.pl loses its .b.
INSTANTIATE_TEST_SUITE_P(Names, CliExportPath,
                         ::testing::Values(PathCase{"prog.pl", false, "prog.dot"},
                                           PathCase{"prog.pl", true, "prog-split.dot"},
                                           PathCase{"prog", false, "prog.dot"},
                                           PathCase{"prog", true, "prog-split.dot"},
                                           // the stem is a.b; "a.b-split" then loses ".b-split"
                                           PathCase{"a.b.pl", true, "a.dot"},
                                           PathCase{"a.b.pl", false, "a.b.dot"},
                                           PathCase{"dir/x.plq", false, "dir/x.dot"},
                                           PathCase{"dir.d/x", true, "dir.d/x-split.dot"},
                                           PathCase{".hidden", false, ".hidden.dot"}));

TEST(CliExport, WritesDotSvgJsonInOrderAndStopsAtAFailure) {
  TempDir dir;
  const std::string prog = dir.write("prog.plq", kMath);
  // No `dot` on the search path: the dot file is written, the svg fails, the json is not tried.
  const char* old = std::getenv("PATH");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  ::setenv("PATH", (dir.path / "no-such-dir").c_str(), 1);
  // The options are given in the reverse of the order in which the files are written, so the test
  // shows that argument order does not matter.
  const Outcome r = run_program({"--to-json", "--to-svg", "--to-dot", prog});
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "(Add (Num 1) (Num 2))\n");  // the outputs come before the export
  EXPECT_NE(r.err.find("dot"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(dir.path / "prog.dot"));
  EXPECT_FALSE(fs::exists(dir.path / "prog.svg"));
  EXPECT_FALSE(fs::exists(dir.path / "prog.json"));
}

TEST(CliExport, SplitAndInliningShapeTheExport) {
  TempDir dir;
  const std::string prog = dir.write("a.b.plq", kMath);
  // An inlining count far beyond what the graph needs ends once nothing is left to inline.
  const Outcome r = run_program({"--to-json", "--serialize-split-primitive-outputs",
                                 "--serialize-n-inline-leaves", "18446744073709551615", prog});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string json = read_text(dir.path / "a.json");
  // Inlining has folded both Num leaves and their numbers into the label of the Add node.
  EXPECT_NE(json.find("\"op\": \"Add(Num(1), Num(2))\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"cost\": 5.0"), std::string::npos) << json;

  // The sort name my-sort contains a hyphen, which the export refuses, so the program text is
  // valid but the status is 1.
  const std::string hyphen = dir.write("h.plq", "(datatype my-sort (B))\n(B)\n");
  const Outcome tag = run_program({"--to-dot", hyphen});
  EXPECT_EQ(tag.status, 1);
  EXPECT_NE(tag.err.find("Tag cannot contain '-' when serializing"), std::string::npos) << tag.err;
}

// ---------------------------------------------------------------------------------------------
// The interactive loop

TEST(CliRepl, InputIsCompleteWhenItReads) {
  EXPECT_TRUE(repl_input_complete(""));
  EXPECT_TRUE(repl_input_complete("\n"));
  EXPECT_TRUE(repl_input_complete("; a comment\n"));
  EXPECT_TRUE(repl_input_complete("(a b) (c)\n"));
  EXPECT_FALSE(repl_input_complete("(a\n"));
  // The open quote swallows the parenthesis, so both the string and the form are unfinished.
  EXPECT_FALSE(repl_input_complete("(a \"b)\n"));
  EXPECT_FALSE(repl_input_complete(")\n"));
}

// The datatype spans two lines and runs when its parenthesis closes; the blank line and the
// comment with a carriage return print nothing. Nope is undeclared, so that extract fails on the
// error stream, and the last form still prints with status 0.
TEST(CliRepl, CommandsRunWhenCompleteAndErrorsDoNotStopTheLoop) {
  const Outcome r = run_program(
      {}, "(datatype Math\n  (Num i64))\n\n; note\r\n(extract (Nope 1))\n(extract\n (Num 2))\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "(Num 2)\n");
  EXPECT_NE(r.err.find("Welcome to the pelloq interactive loop (pelloq " +
                       std::string(build_tag()) + ")"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("[ERROR]"), std::string::npos) << r.err;
}

// The extract and the failing check share a line and so form one chunk. Its (Num 1) is held back
// at the failure and printed ahead of (Num 3), unlike a failing file, whose outputs are lost.
TEST(CliRepl, OutputsOfAFailedChunkComeWithTheNextSuccess) {
  const Outcome r = run_program({},
                                "(datatype Math (Num i64))\n(extract (Num 1)) (check (= (Num 1) "
                                "(Num 2)))\n(extract (Num 3))\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "(Num 1)\n(Num 3)\n");
}

// The extra parenthesis makes the first line incomplete, and no later text can complete it, so the
// extract is gathered with it rather than run on its own.
TEST(CliRepl, UnmatchedParenthesisPilesUpUntilTheEnd) {
  const Outcome r = run_program({}, "(datatype Math (Num i64)))\n(extract (Num 1))\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");  // the whole input ran once, as one failing text
  EXPECT_NE(r.err.find("[ERROR]"), std::string::npos) << r.err;
  // The last line needs no line feed.
  EXPECT_EQ(run_program({}, "(datatype Math (Num i64))\n(extract (Num 1))").out, "(Num 1)\n");
}

// A form spread over many lines, one level of a deep term on each, runs once it closes; the
// loop then starts afresh with the next line.
TEST(CliRepl, ADeepFormOverManyLinesRunsWhenItCloses) {
  constexpr std::size_t kDepth = 100'000;
  std::string input = "(datatype E (V i64) (S E))\n(extract\n";
  std::string term;
  // The input has a line feed after each S and the expected term a blank, because the printed form
  // is a single line.
  for (std::size_t i = 0; i < kDepth; ++i) {
    input += "(S\n";
    term += "(S ";
  }
  input += "(V 1)" + std::string(kDepth, ')') + ")\n(extract (V 2))\n";
  term += "(V 1)" + std::string(kDepth, ')');
  const Outcome r = run_program({}, input);
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 500);
  EXPECT_EQ(r.out, term + "\n(V 2)\n");
}

TEST(CliRepl, OptionsApplyInTheLoop) {
  EXPECT_EQ(run_program({"--no-messages"}, "(datatype Math (Num i64))\n(extract (Num 1))\n").out,
            "");
  const Outcome naive = run_program({"--naive"}, "(datatype Math (Num i64))\n(extract (Num 1))\n");
  EXPECT_EQ(naive.status, 0);
  EXPECT_EQ(naive.out, "(Num 1)\n");
}

// Unlike a command error, ill-formed text ends the loop, so the valid extract after it does not
// run.
TEST(CliRepl, InputThatIsNotUtf8EndsWithStatusOne) {
  const Outcome r =
      run_program({}, "(datatype Math (Num i64))\n(extract \"\xff\")\n(extract (Num 1))\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("valid UTF-8"), std::string::npos) << r.err;
}

TEST(CliRepl, WriteErrorEndsTheLoop) {
  engine::EGraph engine;
  std::istringstream in("(datatype Math (Num i64))\n(extract (Num 1))\n");
  std::ostringstream out;
  // Makes the stream fail from the first write, so the error comes from output and not from a
  // command.
  out.setstate(std::ios::badbit);
  auto r = run_repl(engine, in, out);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "failed to write to standard output");
}

TEST(CliRepl, LossyPaths) {
  EXPECT_EQ(lossy_utf8("plain.plq"), "plain.plq");
  // The literal is split because b is a hex digit and would otherwise be read as part of the \xff
  // escape. The stray byte and the cut-off two-byte sequence at the end become one replacement
  // character apiece.
  EXPECT_EQ(lossy_utf8("a\xff"
                       "b\xc3"),
            "a\xef\xbf\xbd"
            "b\xef\xbf\xbd");
  EXPECT_EQ(lossy_utf8("\xe2\x82\xac"), "\xe2\x82\xac");
}

}  // namespace
}  // namespace pelloq::cli
