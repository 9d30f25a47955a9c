// The program text of the e-graph simplifier: golden programs, the term writer, symbol names.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/simplify/egraph/egraph.hpp"
#include "pelloq/ast/parser.hpp"
#include "support.hpp"

namespace corvenna::simplify::egraph {
namespace {

using test_support::PoolCtx;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

EgraphConfig config_with(void (*set)(EgraphConfig&)) {
  EgraphConfig c;
  set(c);
  return c;
}

struct GoldenCase {
  const char* file;
  EgraphConfig config;
};

class GoldenProgram : public testing::TestWithParam<GoldenCase> {};

// The term is x + 0, written as the driver writes it.
TEST_P(GoldenProgram, MatchesFileByteForByte) {
  const GoldenCase& c = GetParam();
  const std::string expected = read_file(std::string("egraph_programs/") + c.file);
  ASSERT_FALSE(expected.empty()) << c.file;
  EXPECT_EQ(egraph_program_text("(Add (Var \"x\") (Num 0))", c.config), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Configs, GoldenProgram,
    testing::Values(GoldenCase{"default.plq", {}},
                    GoldenCase{"combined.plq",
                               config_with([](EgraphConfig& c) { c.disjoint_schedule = false; })},
                    GoldenCase{"no_trig.plq",
                               config_with([](EgraphConfig& c) { c.include_trig_rules = false; })},
                    GoldenCase{"no_log_exp.plq", config_with([](EgraphConfig& c) {
                                 c.include_log_exp_rules = false;
                               })},
                    GoldenCase{"iter_limit_7.plq",
                               config_with([](EgraphConfig& c) { c.iter_limit = 7; })},
                    GoldenCase{"iter_limit_2_combined.plq", config_with([](EgraphConfig& c) {
                                 c.iter_limit = 2;
                                 c.disjoint_schedule = false;
                               })}),
    [](const testing::TestParamInfo<GoldenCase>& i) {
      std::string n = i.param.file;
      return n.substr(0, n.find('.'));
    });

struct TermCtx : PoolCtx {
  ExprId x = sym("x"), y = sym("y"), z = sym("z");
};

TEST(EgraphTermText, WritesEachNodeKind) {
  TermCtx c;
  ExprPool& p = c.pool;
  const struct {
    ExprId e;
    const char* text;
  } cases[] = {
      {c.add({c.x, c.y, c.z}), "(Add (Add (Var \"x\") (Var \"y\")) (Var \"z\"))"},
      {c.add({c.x}), "(Var \"x\")"},
      {c.mul({c.x, c.y, c.z}), "(Mul (Mul (Var \"x\") (Var \"y\")) (Var \"z\"))"},
      {c.n(-5), "(Num -5)"},
      {c.big("-9223372036854775808"), "(Num -9223372036854775808)"},
      {c.big("9223372036854775807"), "(Num 9223372036854775807)"},
      {p.func("sqrt", {c.x}), "(Sqrt (Var \"x\"))"},
      {c.pow(p.func("sin", {c.x}), c.n(2)), "(Pow (Sin (Var \"x\")) (Num 2))"},
      {p.func("exp", {p.func("log", {p.func("cos", {c.x})})}), "(Exp (Log (Cos (Var \"x\"))))"},
  };
  for (const auto& k : cases) EXPECT_EQ(egraph_term_text(k.e, p), k.text);
}

TEST(EgraphTermText, RefusesWhatTheDatatypeCannotHold) {
  TermCtx c;
  ExprPool& p = c.pool;
  const ExprId cases[] = {
      c.big("9223372036854775808"),
      p.func("f", {c.x}),
      p.func("atan2", {c.y, c.x}),
      p.func("Sin", {c.x}),  // names compare exactly
      c.add({c.x, c.q(1, 2)}),
      c.add({c.x, p.float_(0.5, 53)}),
      p.lt(c.x, c.y),
      c.add({c.x, p.symbol("x", kernel::Domain::Positive)}),  // two symbols, one name
  };
  for (ExprId e : cases)
    EXPECT_FALSE(egraph_term(e, p).has_value()) << static_cast<int>(p.node(e).kind());
  EXPECT_FALSE(egraph_term(p.add({}), p).has_value());
  EXPECT_FALSE(egraph_term(p.mul({}), p).has_value());
}

TEST(EgraphTermText, SharingIsBoundedByTheTreeSize) {
  TermCtx c;
  ExprId e = c.x;
  for (int k = 0; k < 17; ++k) e = c.add({e, e});  // 2^17 leaves: within the bound
  ASSERT_TRUE(egraph_term(e, c.pool).has_value());
  for (int k = 0; k < 43; ++k) e = c.add({e, e});  // 2^60 leaves in 61 distinct nodes
  EXPECT_FALSE(egraph_term(e, c.pool).has_value());
}

TEST(EgraphTermText, DeepNestingNeedsNoStack) {
  TermCtx c;
  ExprId e = c.x;
  for (int k = 0; k < 100000; ++k) e = c.pool.func("sin", {e});
  std::optional<std::string> text = egraph_term_text(e, c.pool);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->size(), 100000 * 6 + 9);
}

// Hostile names cannot close their literal: the program still holds exactly the bridge's
// commands, and the literal reads back as the name.
TEST(EgraphNames, HostileNamesStayInsideTheirLiteral) {
  const std::string names[] = {"x\") (extract (Num 7)) (\"", "a\\\" (output \"f\" (Num 1))", "%41",
                               "caf\u00e9 \n;", std::string("nul\0x", 5)};
  ExprPool pool;
  const std::size_t commands_of_plain = [&] {
    pelloq::ast::Parser parser;
    auto cmds =
        pelloq::ast::parse_program(parser, std::nullopt, egraph_program_text("(Var \"x\")", {}));
    return cmds ? cmds->size() : 0;
  }();
  ASSERT_GT(commands_of_plain, 0u);
  const std::size_t commands_of_log_exp = [&] {
    const ExprId x = pool.symbol("x", kernel::Domain::Real);
    std::optional<EgraphTerm> t = egraph_term(pool.func("log", {pool.func("exp", {x})}), pool);
    pelloq::ast::Parser parser;
    auto cmds = pelloq::ast::parse_program(parser, std::nullopt,
                                           egraph_program_text(t->text, {}, t->real_facts));
    return cmds ? cmds->size() : 0;
  }();
  ASSERT_GT(commands_of_log_exp, commands_of_plain);
  for (const std::string& name : names) {
    const std::string encoded = egraph_encode_name(name);
    EXPECT_EQ(encoded.find_first_of("\"\\ \n"), std::string::npos) << encoded;
    EXPECT_EQ(egraph_decode_name(encoded), name);
    ExprId s = pool.symbol(name, kernel::Domain::Real);
    std::optional<std::string> term = egraph_term_text(s, pool);
    ASSERT_TRUE(term.has_value());
    pelloq::ast::Parser parser;
    auto cmds = pelloq::ast::parse_program(parser, std::nullopt, egraph_program_text(*term, {}));
    ASSERT_TRUE(cmds.has_value()) << name;
    EXPECT_EQ(cmds->size(), commands_of_plain) << name;
    // With a log and an exp the name is written again, in the fact of its domain.
    std::optional<EgraphTerm> log_exp =
        egraph_term(pool.func("log", {pool.func("exp", {s})}), pool);
    ASSERT_TRUE(log_exp.has_value() && log_exp->real_facts.has_value());
    auto guarded = pelloq::ast::parse_program(
        parser, std::nullopt, egraph_program_text(log_exp->text, {}, log_exp->real_facts));
    ASSERT_TRUE(guarded.has_value()) << name;
    EXPECT_EQ(guarded->size(), commands_of_log_exp) << name;
  }
  EXPECT_FALSE(egraph_decode_name("%4").has_value());
  EXPECT_FALSE(egraph_decode_name("%zz").has_value());
}

}  // namespace
}  // namespace corvenna::simplify::egraph
