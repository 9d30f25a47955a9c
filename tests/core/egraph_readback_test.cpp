// Reading extracted terms back, and the three finishing passes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/kernel/display.hpp"
#include "core/simplify/egraph/egraph.hpp"
#include "support.hpp"

namespace corvenna::simplify::egraph {
namespace {

using test_support::PoolCtx;

struct Ctx : PoolCtx {
  ExprId x = sym("x"), y = sym("y"), z = sym("z");
  ExprId f(const char* name, ExprId a) { return pool.func(name, {a}); }
};

TEST(EgraphParseTerm, ReadsTermsIntoThePool) {
  Ctx c;
  EXPECT_EQ(egraph_parse_term("(Add (Add (Var \"x\") (Var \"y\")) (Var \"z\"))", c.pool),
            c.add({c.x, c.y, c.z}));
  EXPECT_EQ(egraph_parse_term("(Add (Var \"z\") (Add (Var \"y\") (Var \"x\")))", c.pool),
            c.add({c.x, c.y, c.z}));
  EXPECT_EQ(egraph_parse_term("(Mul (Mul (Num 2) (Var \"x\")) (Var \"y\"))", c.pool),
            c.mul({c.n(2), c.x, c.y}));
  EXPECT_EQ(egraph_parse_term("(Num -7)", c.pool), c.n(-7));
  EXPECT_EQ(egraph_parse_term(" 42 ", c.pool), c.n(42));
  EXPECT_EQ(egraph_parse_term("(Num +3)", c.pool), c.n(3));
  EXPECT_EQ(egraph_parse_term("(Num -9223372036854775808)", c.pool), c.big("-9223372036854775808"));
  EXPECT_EQ(egraph_parse_term("(Var \"x\")", c.pool), c.x);
  EXPECT_EQ(egraph_parse_term("(Pow (Sqrt (Var \"x\")) (Num 3))", c.pool),
            c.pow(c.f("sqrt", c.x), c.n(3)));
  EXPECT_EQ(egraph_parse_term("\u00a0(Exp (Log (Cos (Sin (Var \"x\")))))\u3000", c.pool),
            c.f("exp", c.f("log", c.f("cos", c.f("sin", c.x)))));
  // A sum inside a product stays a term of its own.
  EXPECT_EQ(egraph_parse_term("(Mul (Add (Var \"x\") (Num 1)) (Var \"y\"))", c.pool),
            c.mul({c.add({c.x, c.n(1)}), c.y}));
}

TEST(EgraphParseTerm, FailsOnMalformedText) {
  Ctx c;
  for (const char* text :
       {"", "  ", "+", "-", "(Foo (Var \"x\"))", "(Num 9223372036854775808)", "(Num 1.5)", "(Num)",
        "(Var \"x\"", "(Add (Var \"x\"))", "(Add (Var \"x\") (Var \"y\") (Var \"z\"))",
        "(Sin (Var \"x\") (Var \"y\"))", "(Var \"x\") (Var \"y\")",
        "(Add (Var \"x\") (Var \"y\")))", "()", "(Add", "(sin (Var \"x\"))", "(Var \"%4\")"}) {
    EXPECT_FALSE(egraph_parse_term(text, c.pool).has_value()) << text;
  }
}

// With the input's symbols, a name comes back as that symbol (its domain kept); unknown names fail.
TEST(EgraphParseTerm, NamesMapToTheInputsSymbols) {
  ExprPool pool;
  const ExprId p = pool.symbol("x", kernel::Domain::Positive);
  const ExprId odd = pool.symbol("a\") (b", kernel::Domain::Real);
  const SymbolMap symbols{{"x", p}, {"a\") (b", odd}};
  EXPECT_EQ(egraph_parse_term("(Var \"x\")", pool, &symbols), p);
  EXPECT_EQ(egraph_parse_term("(Add (Var \"a%22)%20(b\") (Var \"x\"))", pool, &symbols),
            pool.add({p, odd}));
  EXPECT_FALSE(egraph_parse_term("(Var \"y\")", pool, &symbols).has_value());
}

TEST(EgraphParseTerm, DeepTermsNeedNoStack) {
  Ctx c;
  std::string text;
  ExprId want = c.x;
  for (int k = 0; k < 100000; ++k) {
    text += "(Sin ";
    want = c.f("sin", want);
  }
  text += "(Var \"x\")" + std::string(100000, ')');
  EXPECT_EQ(egraph_parse_term(text, c.pool), want);
}

struct PassCase {
  std::string label;
  ExprId (*pass)(ExprId, ExprPool&);
  std::function<ExprId(Ctx&)> input;
  std::function<ExprId(Ctx&)> expected;  // empty: unchanged
};

class EgraphPass : public testing::TestWithParam<PassCase> {};

TEST_P(EgraphPass, RewritesAsTabled) {
  Ctx c;
  const PassCase& k = GetParam();
  const ExprId in = k.input(c);
  const ExprId want = k.expected ? k.expected(c) : in;
  const ExprId got = k.pass(in, c.pool);
  EXPECT_EQ(got, want) << kernel::to_plain(got, c.pool);
}

PassCase fold(std::string l, std::function<ExprId(Ctx&)> in, std::function<ExprId(Ctx&)> out = {}) {
  return {std::move(l), &egraph_fold_powers, std::move(in), std::move(out)};
}
PassCase regroup(std::string l, std::function<ExprId(Ctx&)> in,
                 std::function<ExprId(Ctx&)> out = {}) {
  return {std::move(l), &egraph_regroup_pass, std::move(in), std::move(out)};
}
PassCase basic(std::string l, std::function<ExprId(Ctx&)> in,
               std::function<ExprId(Ctx&)> out = {}) {
  return {std::move(l), &egraph_basic_rules_pass, std::move(in), std::move(out)};
}

INSTANTIATE_TEST_SUITE_P(
    Tables, EgraphPass,
    testing::Values(
        fold(
            "two_to_ten", [](Ctx& c) { return c.pow(c.n(2), c.n(10)); },
            [](Ctx& c) { return c.n(1024); }),
        fold(
            "minus_one_odd", [](Ctx& c) { return c.pow(c.n(-1), c.n(7)); },
            [](Ctx& c) { return c.n(-1); }),
        fold(
            "minus_one_huge_even",
            [](Ctx& c) { return c.pow(c.n(-1), c.big("100000000000000000000")); },
            [](Ctx& c) { return c.n(1); }),
        fold(
            "one_negative", [](Ctx& c) { return c.pow(c.n(1), c.n(-5)); },
            [](Ctx& c) { return c.n(1); }),
        fold(
            "zero_zero", [](Ctx& c) { return c.pow(c.n(0), c.n(0)); },
            [](Ctx& c) { return c.n(1); }),
        fold("negative_exponent", [](Ctx& c) { return c.pow(c.n(2), c.n(-1)); }),
        fold("exponent_past_range", [](Ctx& c) { return c.pow(c.n(3), c.big("4294967296")); }),
        fold("size_cap_two", [](Ctx& c) { return c.pow(c.n(2), c.big("4294967295")); }),
        fold("size_cap_ten", [](Ctx& c) { return c.pow(c.n(10), c.big("4294967295")); }),
        fold("symbolic_power", [](Ctx& c) { return c.pow(c.x, c.n(2)); }),
        fold(
            "inside_a_sum",
            [](Ctx& c) {
              return c.add({c.x, c.pow(c.n(3), c.n(2))});
            },
            [](Ctx& c) {
              return c.add({c.x, c.n(9)});
            }),
        fold(
            "sqrt_square", [](Ctx& c) { return c.f("sqrt", c.n(16)); },
            [](Ctx& c) { return c.n(4); }),
        fold("sqrt_non_square", [](Ctx& c) { return c.f("sqrt", c.n(8)); }),
        regroup(
            "x_plus_x",
            [](Ctx& c) {
              return c.add({c.x, c.x});
            },
            [](Ctx& c) {
              return c.mul({c.n(2), c.x});
            }),
        regroup(
            "cancel",
            [](Ctx& c) {
              return c.add({c.mul({c.n(3), c.x}), c.mul({c.n(-3), c.x})});
            },
            [](Ctx& c) { return c.n(0); }),
        regroup(
            "three_x_plus_y",
            [](Ctx& c) {
              return c.add({c.x, c.mul({c.n(2), c.x}), c.y});
            },
            [](Ctx& c) {
              return c.add({c.mul({c.n(3), c.x}), c.y});
            }),
        regroup(
            "y_cancels",
            [](Ctx& c) {
              return c.add({c.x, c.y, c.mul({c.n(-1), c.y})});
            },
            [](Ctx& c) { return c.x; }),
        regroup("kept_terms_stay",
                [](Ctx& c) {
                  return c.add({c.x, c.q(1, 2)});
                }),
        regroup("three_factors",
                [](Ctx& c) {
                  return c.add({c.mul({c.n(2), c.x, c.y}), c.z});
                }),
        regroup(
            "inside_a_function",
            [](Ctx& c) {
              return c.f("sin", c.add({c.x, c.x}));
            },
            [](Ctx& c) {
              return c.f("sin", c.mul({c.n(2), c.x}));
            }),
        basic(
            "mul_one_add_zero",
            [](Ctx& c) {
              return c.add({c.mul({c.x, c.n(1)}), c.n(0)});
            },
            [](Ctx& c) { return c.x; }),
        basic(
            "mul_zero",
            [](Ctx& c) {
              return c.add({c.mul({c.x, c.n(0)}), c.y});
            },
            [](Ctx& c) { return c.y; }),
        basic(
            "pow_zero_one",
            [](Ctx& c) {
              return c.mul({c.pow(c.x, c.n(0)), c.pow(c.y, c.n(1))});
            },
            [](Ctx& c) { return c.y; }),
        basic(
            "const_fold",
            [](Ctx& c) {
              return c.add({c.n(2), c.n(3), c.x});
            },
            [](Ctx& c) {
              return c.add({c.n(5), c.x});
            })),
    [](const testing::TestParamInfo<PassCase>& i) { return i.param.label; });

// A shared node is rebuilt once per pass: 2^60 occurrences in 61 nodes finish at once.
TEST(EgraphPasses, SharingIsWalkedOncePerNode) {
  Ctx c;
  ExprId e = c.add({c.x, c.n(0)});
  for (int k = 0; k < 60; ++k) e = c.mul({e, e, c.n(1)});
  ExprId r =
      egraph_basic_rules_pass(egraph_regroup_pass(egraph_fold_powers(e, c.pool), c.pool), c.pool);
  ExprId want = c.x;
  for (int k = 0; k < 60; ++k) want = c.mul({want, want});
  EXPECT_EQ(r, want);
  absl::flat_hash_set<ExprId> seen;
  egraph_count_nodes(e, c.pool, seen);
  EXPECT_EQ(seen.size(), 60u + 4u);  // the 60 products, the sum, x, 0 and 1
}

TEST(EgraphPasses, DeepNestingNeedsNoStack) {
  Ctx c;
  ExprId e = c.add({c.x, c.x});
  ExprId want = c.mul({c.n(2), c.x});
  for (int k = 0; k < 100000; ++k) {
    e = c.f("sin", e);
    want = c.f("sin", want);
  }
  EXPECT_EQ(
      egraph_basic_rules_pass(egraph_regroup_pass(egraph_fold_powers(e, c.pool), c.pool), c.pool),
      want);
}

TEST(EgraphCountNodes, VisitsEveryKind) {
  Ctx c;
  ExprPool& p = c.pool;
  const ExprId pw = p.piecewise({{p.lt(c.x, c.n(0)), c.y}}, c.z);
  const ExprId e = p.forall(c.x, p.big_o(p.root_sum(c.y, c.z, pw)));
  absl::flat_hash_set<ExprId> seen;
  egraph_count_nodes(e, p, seen);
  EXPECT_EQ(seen.size(), 9u);  // forall, big_o, root_sum, piecewise, lt, x, y, z, 0
}

}  // namespace
}  // namespace corvenna::simplify::egraph
