/*
 * Checks how the program's argument list becomes an Args value or a refusal that carries an exit
 * status and texts for the two output streams. Accepted lists go through parse_ok and are often
 * compared as whole Args values, so a field set by mistake also shows. Refused lists run through
 * one parameterised test, and help and version travel the same refusal path but with status 0 and
 * their text on standard output. The last tests look at the build tag and the number syntax on its
 * own.
 */
#include "pelloq/cli/args.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pelloq::cli {
namespace {

using Argv = std::vector<std::string>;

// A refusal is recorded as a failure with its error text but does not end the test; the caller
// then goes on with default Args instead of reading an empty result.
Args parse_ok(const Argv& argv) {
  auto r = parse_args(argv);
  EXPECT_TRUE(r.has_value()) << (r ? std::string() : r.error().err);
  return r ? *r : Args{};
}

TEST(CliArgs, NoArgumentsGiveTheDefaults) {
  const Args a = parse_ok({});
  EXPECT_EQ(a, Args{});
  EXPECT_FALSE(a.fact_directory.has_value());
  EXPECT_EQ(a.show, engine::ShowMode::None);
  EXPECT_EQ(a.reserved_symbol, "__");
  EXPECT_TRUE(a.inputs.empty());
  EXPECT_EQ(a.max_functions, 40u);
  EXPECT_EQ(a.max_calls_per_function, 40u);
  EXPECT_EQ(a.serialize_n_inline_leaves, 0u);
}

// Values here sit at the edges: 0 is a legal maximum, a leading plus is accepted, and
// 18446744073709551615 is the largest 64-bit unsigned number. Since whole structs are compared, an
// option that reached the wrong field would fail.
TEST(CliArgs, EveryOptionReachesItsField) {
  const Args a = parse_ok({"--fact-directory", "facts", "--naive", "--show", "desugared-pelloq",
                           "--reserved-symbol", "$", "--to-json", "--to-dot", "--to-svg",
                           "--serialize-split-primitive-outputs", "--max-functions", "0",
                           "--max-calls-per-function", "+7", "--serialize-n-inline-leaves",
                           "18446744073709551615", "--no-messages", "x.plq"});
  Args want;
  want.fact_directory = "facts";
  want.naive = true;
  want.show = engine::ShowMode::DesugaredPelloq;
  want.reserved_symbol = "$";
  want.inputs = {"x.plq"};
  want.to_json = want.to_dot = want.to_svg = want.serialize_split_primitive_outputs = true;
  want.max_functions = 0;
  want.max_calls_per_function = 7;
  want.serialize_n_inline_leaves = 18446744073709551615u;
  want.no_messages = true;
  EXPECT_EQ(a, want);
}

// All four spellings must give the same Args, whether the value is a separate argument, follows =
// or is attached to the short letter.
TEST(CliArgs, ShortAndLongFactDirectoryAreTheSame) {
  const Args a = parse_ok({"-F", "dir"});
  EXPECT_EQ(a.fact_directory, std::filesystem::path("dir"));
  EXPECT_EQ(parse_ok({"--fact-directory=dir"}), a);
  EXPECT_EQ(parse_ok({"-Fdir"}), a);
  EXPECT_EQ(parse_ok({"--fact-directory", "dir"}), a);
}

TEST(CliArgs, InputsKeepTheirOrderAmongOptions) {
  const Args a = parse_ok({"--to-dot", "a.pl", "--naive", "b.pl"});
  EXPECT_EQ(a.inputs, (std::vector<std::filesystem::path>{"a.pl", "b.pl"}));
  EXPECT_EQ(a, parse_ok({"--naive", "--to-dot", "a.pl", "b.pl"}));
  // After -- a leading dash no longer marks an option, so -odd.pl is an input.
  EXPECT_EQ(parse_ok({"--", "-odd.pl"}).inputs, (std::vector<std::filesystem::path>{"-odd.pl"}));
}

TEST(CliArgs, ShowNoneIsTheDefault) {
  EXPECT_EQ(parse_ok({"--show", "none"}), Args{});
  EXPECT_EQ(parse_ok({"--show=desugared-pelloq"}).show, engine::ShowMode::DesugaredPelloq);
}

// Each is a usage error: exit status 2, the parser's text and the usage line on standard error.
struct Refused {
  Argv argv;
  const char* message;  // a part of the error text
};

class CliArgsRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(CliArgsRefused, IsAUsageError) {
  auto r = parse_args(GetParam().argv);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().status, 2);
  EXPECT_TRUE(r.error().out.empty());
  EXPECT_NE(r.error().err.find(GetParam().message), std::string::npos) << r.error().err;
  EXPECT_NE(r.error().err.find("Usage: pelloq"), std::string::npos) << r.error().err;
}

// The mode names are case-sensitive and must be complete, and flags without a value refuse one
// given with =. 18446744073709551616 is one more than a 64-bit unsigned number can hold, and \xff
// is not valid UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Options, CliArgsRefused,
    ::testing::Values(
        Refused{{"--show", "None"}, "Unknown run mode: None"},
        Refused{{"--show", "desugared"}, "Unknown run mode: desugared"},
        Refused{{"--show"}, "--show"}, Refused{{"--max-functions", "-1"}, "--max-functions"},
        Refused{{"--max-functions", "18446744073709551616"}, "--max-functions"},
        Refused{{"--max-calls-per-function", ""}, "--max-calls-per-function"},
        // An empty value never takes the next argument in its place.
        Refused{
            {"--fact-directory=", "prog.plq"},
            "a value is required for '--fact-directory <FACT_DIRECTORY>' but none was supplied"},
        Refused{{"-F", "", "prog.plq"},
                "a value is required for '--fact-directory <FACT_DIRECTORY>'"},
        Refused{{"--reserved-symbol=", "prog.plq"},
                "a value is required for '--reserved-symbol <RESERVED_SYMBOL>'"},
        Refused{{"--reserved-symbol", ""},
                "a value is required for '--reserved-symbol <RESERVED_SYMBOL>'"},
        Refused{{"--show=", "prog.plq"}, "a value is required for '--show <SHOW>'"},
        Refused{{"--max-functions=", "7"},
                "a value is required for '--max-functions <MAX_FUNCTIONS>'"},
        Refused{{"--max-calls-per-function", "+"}, "--max-calls-per-function"},
        Refused{{"--serialize-n-inline-leaves", "0x10"}, "--serialize-n-inline-leaves"},
        Refused{{"--serialize-n-inline-leaves", " 1"}, "--serialize-n-inline-leaves"},
        Refused{{"--reserved-symbol", "\xff"}, "--reserved-symbol"},
        Refused{{"--naive=true"}, "--naive"}, Refused{{"--to-json=false"}, "--to-json"},
        Refused{{"--bogus"}, "--bogus"}, Refused{{"-n"}, "-n"},
        Refused{{"--fact-directory"}, "--fact-directory"}));

TEST(CliArgs, HelpAndVersionEndWithStatusZeroOnStandardOutput) {
  for (const char* flag : {"-h", "--help"}) {
    auto r = parse_args({flag});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().status, 0);
    EXPECT_TRUE(r.error().err.empty());
    for (const char* text :
         {"Directory for files when using `input` and `output` commands", "FACT_DIRECTORY",
          "Turns off the seminaive optimization", "Prevents pelloq from printing messages",
          "Number of times to inline leaves", "equality saturation and Datalog"})
      EXPECT_NE(r.error().out.find(text), std::string::npos) << text;
  }
  for (const char* flag : {"-V", "--version"}) {
    // The version flag wins although an input file comes before it.
    auto r = parse_args({"a.plq", flag});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().status, 0);
    EXPECT_EQ(r.error().out, "pelloq " + std::string(build_tag()) + "\n");
  }
}

TEST(CliArgs, BuildTagIsVersionDateAndRevision) {
  const std::string tag(build_tag());
  // Two underscores separate the three parts, so none of the parts may contain one.
  EXPECT_EQ(std::count(tag.begin(), tag.end(), '_'), 2) << tag;
}

// Digits are read as decimal, so 007 is 7, with one optional plus. A minus is refused even for -0,
// as are exponents, trailing blanks and numbers past 18446744073709551615, which have to be
// rejected rather than wrapped.
TEST(CliArgs, UnsignedOptionTexts) {
  EXPECT_EQ(parse_unsigned_option("0"), 0u);
  EXPECT_EQ(parse_unsigned_option("+7"), 7u);
  EXPECT_EQ(parse_unsigned_option("007"), 7u);
  EXPECT_EQ(parse_unsigned_option("18446744073709551615"), 18446744073709551615u);
  for (const char* bad :
       {"", "+", "-", "-0", "18446744073709551616", "99999999999999999999", "1e3", "1 ", "++1"})
    EXPECT_FALSE(parse_unsigned_option(bad).has_value()) << bad;
}

}  // namespace
}  // namespace pelloq::cli
