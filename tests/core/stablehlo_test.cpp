#include "core/stablehlo/stablehlo.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/kernel.hpp"

namespace {

using namespace corvenna::kernel;
using corvenna::stablehlo::emit_stablehlo;
using corvenna::stablehlo::stablehlo_number_text;
using corvenna::stablehlo::stablehlo_symbol_ref;
using Kind = corvenna::stablehlo::StablehloError::Kind;

// An empty argument list the optimiser cannot see through (GCC 12 warns, wrongly, when it moves
// an InlinedVector it knows to be empty).
[[gnu::noinline]] IdVec no_args() { return IdVec(); }

class Stablehlo : public ::testing::Test {
 protected:
  // The module text of `e` over [x] named f, or the error message.
  std::string over_x(ExprId e) { return text(e, {x}, "f"); }
  std::string text(ExprId e, std::vector<ExprId> inputs, std::string_view name) {
    auto r = emit_stablehlo(e, inputs, name, pool);
    return r ? *r : "error: " + r.error().message();
  }
  // The module of a one-input function named f with these body lines and result.
  static std::string module(const std::string& body, const char* result) {
    return "module {\n  func.func @f(%arg0: tensor<f64>) -> tensor<f64> {\n    " + body +
           "\n    return " + result + " : tensor<f64>\n  }\n}";
  }
  ExprId i(long v) { return pool.integer_i64(v); }

  ExprPool pool;
  ExprId x = pool.symbol("x", Domain::Real);
  ExprId y = pool.symbol("y", Domain::Real);
};

TEST_F(Stablehlo, SineModuleByteForByte) {
  EXPECT_EQ(over_x(pool.func("sin", {x})),
            "module {\n"
            "  func.func @f(%arg0: tensor<f64>) -> tensor<f64> {\n"
            "    %v0 = stablehlo.sine %arg0 : tensor<f64>\n"
            "    return %v0 : tensor<f64>\n"
            "  }\n"
            "}");
}

TEST_F(Stablehlo, Powers) {
  EXPECT_EQ(over_x(pool.pow(x, i(2))),
            module("%v0 = stablehlo.multiply %arg0, %arg0 : tensor<f64>", "%v0"));
  EXPECT_EQ(over_x(pool.pow(x, i(-1))),
            module("%v0 = stablehlo.constant dense<1> : tensor<f64>\n"
                   "    %v1 = stablehlo.divide %v0, %arg0 : tensor<f64>",
                   "%v1"));
  EXPECT_EQ(over_x(pool.pow(x, i(3))), module("%v0 = stablehlo.constant dense<3> : tensor<f64>\n"
                                              "    %v1 = stablehlo.power %arg0, %v0 : tensor<f64>",
                                              "%v1"));
  // x^0: the base is emitted first and left unused.
  EXPECT_EQ(over_x(pool.pow(pool.func("cos", {x}), i(0))),
            module("%v0 = stablehlo.cosine %arg0 : tensor<f64>\n"
                   "    %v1 = stablehlo.constant dense<1> : tensor<f64>",
                   "%v1"));
  EXPECT_EQ(over_x(pool.pow(x, pool.rational_i64(1, 2))),
            module("%v0 = stablehlo.constant dense<0.5> : tensor<f64>\n"
                   "    %v1 = stablehlo.power %arg0, %v0 : tensor<f64>",
                   "%v1"));
}

TEST_F(Stablehlo, SumsAndProductsFoldFromTheLeft) {
  const ExprId e = pool.intern(Add{{pool.func("exp", {x}), i(1), pool.func("log", {x})}});
  // Every argument first, then the additions.
  EXPECT_EQ(over_x(e), module("%v0 = stablehlo.exponential %arg0 : tensor<f64>\n"
                              "    %v1 = stablehlo.constant dense<1> : tensor<f64>\n"
                              "    %v2 = stablehlo.log %arg0 : tensor<f64>\n"
                              "    %v3 = stablehlo.add %v0, %v1 : tensor<f64>\n"
                              "    %v4 = stablehlo.add %v3, %v2 : tensor<f64>",
                              "%v4"));
  const ExprId s = pool.func("sin", {x});
  EXPECT_EQ(over_x(pool.mul({s, s})), module("%v0 = stablehlo.sine %arg0 : tensor<f64>\n"
                                             "    %v1 = stablehlo.sine %arg0 : tensor<f64>\n"
                                             "    %v2 = stablehlo.multiply %v0, %v1 : tensor<f64>",
                                             "%v2"));
  EXPECT_EQ(over_x(pool.mul({pool.func("sqrt", {x})})),
            module("%v0 = stablehlo.sqrt %arg0 : tensor<f64>", "%v0"));
}

TEST_F(Stablehlo, InputsStandForTheirSubExpressions) {
  EXPECT_EQ(over_x(x), module("", "%arg0"));  // an empty body leaves a line of four blanks
  const ExprId s = pool.func("sin", {x});
  EXPECT_EQ(text(pool.mul({s, i(2)}), {s}, "f"),
            module("%v0 = stablehlo.constant dense<2> : tensor<f64>\n"
                   "    %v1 = stablehlo.multiply %arg0, %v0 : tensor<f64>",
                   "%v1"));
  EXPECT_EQ(
      text(pool.add({x, y}), {x, y, x}, "g"),
      "module {\n  func.func @g(%arg0: tensor<f64>, %arg1: tensor<f64>, %arg2: tensor<f64>) -> "
      "tensor<f64> {\n"
      "    %v0 = stablehlo.add %arg2, %arg1 : tensor<f64>\n    return %v0 : tensor<f64>\n  }\n}");
}

TEST_F(Stablehlo, Constants) {
  EXPECT_EQ(over_x(pool.rational_i64(1, 3)),
            module("%v0 = stablehlo.constant dense<0.3333333333333333> : tensor<f64>", "%v0"));
  EXPECT_EQ(over_x(pool.float_(-2.5, 53)),
            module("%v0 = stablehlo.constant dense<-2.5> : tensor<f64>", "%v0"));
  EXPECT_EQ(over_x(pool.add(no_args())),
            module("%v0 = stablehlo.constant dense<0> : tensor<f64>", "%v0"));
  struct Num {
    double v;
    const char* text;
  };
  for (const Num& n : {Num{1.0, "1"},
                       {0.5, "0.5"},
                       {1e-7, "0.0000001"},
                       {1e21, "1000000000000000000000"},
                       {-0.0, "-0"},
                       {std::nan(""), "NaN"},
                       {std::numeric_limits<double>::infinity(), "inf"},
                       {-std::numeric_limits<double>::infinity(), "-inf"},
                       {0.1, "0.1"},
                       {123.25, "123.25"}}) {
    EXPECT_EQ(stablehlo_number_text(n.v), n.text);
  }
  EXPECT_EQ(stablehlo_number_text(std::numeric_limits<double>::max()).size(), 309u);
  EXPECT_EQ(stablehlo_number_text(std::numeric_limits<double>::denorm_min()).size(), 2u + 324u);
}

// Where a zero would silently take the place of a value, export fails instead.
TEST_F(Stablehlo, ValuesWithoutAFaithfulEmissionAreErrors) {
  struct Case {
    ExprId e;
    Kind kind;
    const char* message;
  };
  const mpz_class big = mpz_class(1) << 70;
  const mpz_class huge = mpz_class(1) << 1100;
  const ExprId lt = pool.lt(x, i(1));
  for (const Case& c : {
           Case{pool.func("foo", {x}), Kind::UnsupportedFunction, "unsupported function: foo"},
           Case{pool.add({pool.func("tan", {x}), x}), Kind::UnsupportedFunction,
                "unsupported function: tan"},
           Case{pool.func("sin", no_args()), Kind::MissingArgument,
                "function 'sin' has no argument"},
           Case{pool.mul({x, y}), Kind::UnboundSymbol, "symbol 'y' is not an input"},
           Case{pool.piecewise({{lt, x}}, x), Kind::UnsupportedNode,
                "unsupported node type: Piecewise"},
           Case{lt, Kind::UnsupportedNode, "unsupported node type: Predicate"},
           Case{pool.integer(big), Kind::IntegerOutOfRange,
                "integer 1180591620717411303424 does not fit a signed 64-bit integer"},
           Case{pool.pow(x, pool.integer(big)), Kind::IntegerOutOfRange,
                "integer 1180591620717411303424 does not fit a signed 64-bit integer"},
           Case{pool.rational(huge + 1, huge), Kind::RationalOutOfRange, nullptr},
       }) {
    auto r = emit_stablehlo(c.e, std::vector<ExprId>{x}, "f", pool);
    ASSERT_FALSE(r.has_value()) << to_plain(c.e, pool);
    EXPECT_EQ(r.error().kind, c.kind);
    if (c.message != nullptr) {
      EXPECT_EQ(r.error().message(), c.message);
    }
  }
}

TEST_F(Stablehlo, FunctionNamesCannotAddOperations) {
  EXPECT_EQ(stablehlo_symbol_ref("corvenna_fn"), "@corvenna_fn");
  EXPECT_EQ(stablehlo_symbol_ref("_a.b$1"), "@_a.b$1");
  EXPECT_EQ(stablehlo_symbol_ref("1f"), "@\"1f\"");
  EXPECT_EQ(stablehlo_symbol_ref("f-g"), "@\"f-g\"");
  EXPECT_EQ(stablehlo_symbol_ref("f\"() -> tensor<f64> {\n}\nfunc.func @g"),
            "@\"f\\22() -> tensor<f64> {\\0A}\\0Afunc.func @g\"");
  EXPECT_EQ(stablehlo_symbol_ref("f\\x"), "@\"f\\5Cx\"");
  EXPECT_EQ(stablehlo_symbol_ref("λ"), "@\"\\CE\\BB\"");
  const std::string m =
      text(x, {x}, "evil(%arg0: tensor<f64>) -> tensor<f64> {\n  }\n  func.func @g");
  EXPECT_EQ(m.find('\n'), std::string("module {").size());
  EXPECT_EQ(std::count(m.begin(), m.end(), '\n'), 5);  // no line was added
  auto empty = emit_stablehlo(x, std::vector<ExprId>{x}, "", pool);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(), "function name is empty");
}

TEST_F(Stablehlo, DeepExpressionEmitsWithoutRecursion) {
  ExprId e = x;
  constexpr int kDepth = 100000;
  for (int k = 0; k < kDepth; ++k) e = pool.func(k % 2 ? "sin" : "exp", {e});
  const std::string m = over_x(e);
  EXPECT_NE(
      m.find("    %v0 = stablehlo.exponential %arg0 : tensor<f64>\n    %v1 = stablehlo.sine %v0"),
      std::string::npos);
  EXPECT_NE(m.find("    return %v99999 : tensor<f64>"), std::string::npos);
}

}  // namespace
