/*
 * Checks the Lean 4 text produced from expressions: terms, quoted names, tactics, single proof
 * steps and whole certificates. Expressions are built in a pool owned by the fixture, passed with
 * that pool to the lean_ functions, and the resulting string is compared exactly in most cases.
 * Failures come back as error values, which the tests compare by kind and sometimes by message.
 * Lean itself is not run, so what is pinned is the wording of the statements and proofs, not
 * whether they are accepted.
 */
#include "core/lean/lean.hpp"

#include <string>

#include <gtest/gtest.h>

#include "core/kernel/kernel.hpp"

namespace {

using namespace corvenna::kernel;
using namespace corvenna::lean;

[[gnu::noinline]] IdVec no_args() { return IdVec(); }

class Lean : public ::testing::Test {
 protected:
  // An error is folded into the returned string, so a term that unexpectedly fails shows its
  // message in the comparison instead of dereferencing an empty result.
  std::string term(ExprId e) {
    auto r = lean_term(e, pool);
    return r ? *r : "error: " + r.error().message();
  }
  template <class R>
  static std::string text(const R& r) {
    return r ? *r : "error: " + r.error().message();
  }
  ExprId i(long v) { return pool.integer_i64(v); }
  ExprId sym(const char* name) { return pool.symbol(name, Domain::Real); }

  // The pool must stay declared before x and y: members are initialised in declaration order, and
  // both initialisers call sym, which interns into the pool.
  ExprPool pool;
  ExprId x = sym("x");
  ExprId y = sym("y");
};

TEST_F(Lean, Terms) {
  struct Case {
    ExprId e;
    const char* text;
  };
  const mpz_class two70 = mpz_class(1) << 70;
  // As an exponent, −2^63 still fits a signed 64-bit integer, but its magnitude
  // 9223372036854775808 does not. The expected text shows that the magnitude must be formed
  // without overflow.
  const mpz_class two63 = mpz_class(1) << 63;
  // Negative integer powers are written as an inverse raised to the positive count, and −1 drops
  // the count altogether. A positive exponent of 2^70 is printed in full as a natural number,
  // although the same integer as a real term is an error in the next test. Relations, piecewise
  // values and big-O have no term form and become sorry, even inside a sum.
  for (const Case& c : {
           Case{x, "(x : ℝ)"},
           {i(-7), "(-7 : ℝ)"},
           {pool.rational_i64(-1, 2), "(-1 / 2 : ℝ)"},
           {pool.float_(1.5, 53), "(1.5000000000000000 : ℝ)"},
           {pool.add({x, i(1)}), "((x : ℝ) + (1 : ℝ))"},
           {pool.mul({x, y, i(2)}), "((x : ℝ) * (y : ℝ) * (2 : ℝ))"},
           {pool.add(no_args()), "(0 : ℝ)"},  // an empty sum or product is 0 or 1, never "()"
           {pool.mul(no_args()), "(1 : ℝ)"},
           {pool.pow(x, i(2)), "((x : ℝ)) ^ (2 : ℕ)"},
           {pool.pow(x, i(-1)), "((x : ℝ))⁻¹"},
           {pool.pow(x, i(-3)), "((x : ℝ))⁻¹ ^ (3 : ℕ)"},
           {pool.pow(x, pool.integer(-two63)), "((x : ℝ))⁻¹ ^ (9223372036854775808 : ℕ)"},
           {pool.pow(x, pool.rational_i64(1, 2)), "((x : ℝ)) ^ (1 / 2 : ℝ)"},
           {pool.pow(x, y), "((x : ℝ)) ^ (y : ℝ)"},
           {pool.pow(x, pool.integer(two70)), "((x : ℝ)) ^ (1180591620717411303424 : ℕ)"},
           {pool.pow(pool.add({x, i(1)}), i(0)), "(((x : ℝ) + (1 : ℝ))) ^ (0 : ℕ)"},
           {pool.func("sin", {x}), "Real.sin (x : ℝ)"},
           // Application binds tighter than ^: without the brackets Lean reads (sin x)^2.
           {pool.func("sin", {pool.pow(x, i(2))}), "Real.sin (((x : ℝ)) ^ (2 : ℕ))"},
           {pool.func("exp", {pool.pow(x, i(-1))}), "Real.exp (((x : ℝ))⁻¹)"},
           {pool.func("sqrt", {pool.add({x, i(1)})}), "Real.sqrt ((x : ℝ) + (1 : ℝ))"},
           {pool.func("exp", {x, pool.integer(two70)}),
            "Real.exp (x : ℝ)"},  // further arguments unused
           {pool.func("log", no_args()), "Real.log"},
           {pool.func("f", {x, y}), "f ((x : ℝ), (y : ℝ))"},
           {pool.func("g", no_args()), "g ()"},
           {pool.piecewise({{pool.lt(x, i(0)), x}}, y), "sorry"},
           {pool.lt(x, y), "sorry"},
           {pool.big_o(x), "sorry"},
           {pool.add({pool.lt(x, y), x}), "((x : ℝ) + sorry)"},
       }) {
    EXPECT_EQ(term(c.e), c.text);
  }
}

// A value the literal range cannot hold must not become a 0 that states a false equation.
TEST_F(Lean, NumbersBeyondSixtyFourBitsAreErrors) {
  const mpz_class two70 = mpz_class(1) << 70;
  const mpz_class two64 = mpz_class(1) << 64;
  struct Case {
    ExprId e;
    LeanError::Kind kind;
    const char* message;
  };
  // The sum shows that a failing operand fails the whole term. The power shows that a negative
  // exponent must fit even though a large positive one need not. The two rationals overflow in the
  // denominator and in the numerator respectively, and either is enough for an error.
  for (const Case& c : {
           Case{pool.integer(two70), LeanError::Kind::IntegerOutOfRange,
                "integer 1180591620717411303424 does not fit a signed 64-bit literal"},
           {pool.add({x, pool.integer(-two70)}), LeanError::Kind::IntegerOutOfRange,
            "integer -1180591620717411303424 does not fit a signed 64-bit literal"},
           {pool.pow(x, pool.integer(-two64)), LeanError::Kind::IntegerOutOfRange,
            "integer -18446744073709551616 does not fit a signed 64-bit literal"},
           {pool.rational(1, two64), LeanError::Kind::RationalOutOfRange,
            "rational 1/18446744073709551616 does not fit signed 64-bit literals"},
           {pool.rational(two70, 3), LeanError::Kind::RationalOutOfRange,
            "rational 1180591620717411303424/3 does not fit signed 64-bit literals"},
       }) {
    auto r = lean_term(c.e, pool);
    // The streamed *r is evaluated only when the assertion fails, which is just when r holds a
    // value.
    ASSERT_FALSE(r.has_value()) << *r;
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST_F(Lean, Identifiers) {
  struct Case {
    const char* name;
    const char* text;
  };
  // The first eight names are legal Lean identifiers and stay bare. The others go inside «», for
  // reasons such as a reserved word, a leading digit, a space, or a dot that Lean would read as
  // separating name components. An underscore may start a name, as in _t, but alone it is a
  // placeholder and needs quoting.
  for (const Case& c : {Case{"x", "x"},
                        {"x_1", "x_1"},
                        {"x'", "x'"},
                        {"_t", "_t"},
                        {"α", "α"},
                        {"x₁", "x₁"},
                        {"ℓ", "ℓ"},
                        {"h!?", "h!?"},
                        {"λ", "«λ»"},
                        {"∞", "«∞»"},
                        {"2x", "«2x»"},
                        {"a b", "«a b»"},
                        {"x.y", "«x.y»"},
                        {"$euler_t", "«$euler_t»"},
                        {"fun", "«fun»"},
                        {"sorry", "«sorry»"},
                        {"_", "«_»"},
                        {"x : ℝ) #eval 1 --", "«x : ℝ) #eval 1 --»"}}) {
    EXPECT_EQ(text(lean_identifier(c.name)), c.text) << c.name;
  }
  // Quoting cannot rescue these: the name is empty, breaks the line, holds a control character,
  // contains a guillemet that would clash with the quotes, or is not valid UTF-8, where the byte
  // 0xff cannot occur.
  for (const std::string& bad :
       {std::string(""), std::string("x\n#eval IO.println 1"), std::string("a»b"),
        std::string("«a"), std::string("a\rb"), std::string("t\x01"), std::string("\xff")}) {
    auto r = lean_identifier(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().kind, LeanError::Kind::InvalidName);
  }
}

TEST_F(Lean, NamesCannotInjectCommands) {
  // The line breaks make this name an error. The names below have equally odd punctuation but stay
  // on one line, so they are quoted and the term succeeds.
  const ExprId evil = sym("x : ℝ) = 0 := rfl\n#eval IO.println \"owned\"\nexample : (0");
  auto r = lean_term(pool.add({evil, i(1)}), pool);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, LeanError::Kind::InvalidName);
  EXPECT_EQ(term(pool.func("f (x) #eval", {x})), "«f (x) #eval» ((x : ℝ))");
  EXPECT_EQ(term(sym("a + b")), "(«a + b» : ℝ)");
  // The variable of a derivative statement is a binder name, quoted the same way.
  EXPECT_EQ(text(lean_deriv_statement(sym("∞"), i(0), sym("∞"), pool)),
            "example : deriv (fun («∞» : ℝ) => («∞» : ℝ)) «∞» = (0 : ℝ)");
}

TEST_F(Lean, Headers) {
  // Sizes are in bytes. The general header is also compared in full below, whereas for the other
  // two the length is the direct check on their text.
  EXPECT_EQ(lean_general_header().size(), 215u);
  EXPECT_EQ(lean_derivative_header().size(), 284u);
  EXPECT_EQ(lean_limit_header().size(), 201u);
  EXPECT_EQ(lean_general_header(),
            "import Mathlib.Tactic\nimport Mathlib.Analysis.SpecialFunctions.Trigonometric.Basic\n"
            "import Mathlib.Analysis.SpecialFunctions.Log.Basic\nimport "
            "Mathlib.MeasureTheory.Integral.IntervalIntegral\n"
            "\nopen Real MeasureTheory\n\n");
}

TEST_F(Lean, Tactics) {
  struct Case {
    const char* rule;
    const char* derivative;
    const char* rewrite;
  };
  // The second argument of lean_tactic selects between the derivative and the rewrite proof of the
  // same rule. A rule without an entry falls back to "by sorry" for a derivative and to "by
  // ring_nf; simp" for a rewrite. Matching is case-sensitive, so Sum_rule gets both fallbacks, and
  // exact, so power_rule_n1 does not inherit the "by ring" of power_rule.
  for (const Case& c : {
           Case{"sum_rule", "by simp [deriv_add]; ring", "by ring"},
           {"power_rule", "by simp [deriv_pow, deriv_mul]; ring", "by ring"},
           {"power_rule_n1", "by simp [deriv_pow, deriv_mul]; ring", "by ring_nf; simp"},
           {"power_rule_n0", "by simp [deriv_const]", "by ring_nf; simp"},
           {"diff_const", "by simp [deriv_const]", "by ring_nf; simp"},
           {"diff_identity", "by simp [deriv_id]", "by ring_nf; simp"},
           {"product_rule", "by simp [deriv_mul]; ring", "by ring_nf; simp"},
           {"diff_univariate_poly", "by simp [deriv_pow, deriv_add, deriv_mul, deriv_const]; ring",
            "by ring_nf; simp"},
           {"diff_sin", "by sorry", "by ring_nf; simp"},
           {"const_fold", "by sorry", "by norm_num"},
           {"exp_of_log", "by sorry", "by simp [Real.exp_log (by positivity)]"},
           {"log_of_product", "by sorry", "by rw [Real.log_mul (by positivity) (by positivity)]"},
           {"log_rule", "by sorry", "by simp [MeasureTheory.integral_inv_of_pos (by positivity)]"},
           {"tan_expand", "by sorry", "by rw [Real.tan_eq_sin_div_cos]"},
           {"canonical_order", "by sorry", "by ring"},
           {"expand_mul", "by sorry", "by ring"},
           {"Sum_rule", "by sorry", "by ring_nf; simp"},
           {"unlisted_rule", "by sorry", "by ring_nf; simp"},
       }) {
    EXPECT_EQ(lean_tactic(c.rule, true), c.derivative) << c.rule;
    EXPECT_EQ(lean_tactic(c.rule, false), c.rewrite) << c.rule;
  }
}

TEST_F(Lean, StepExamples) {
  // The pool keeps x^1 as a power instead of folding it to x; otherwise both sides of the expected
  // equation would read the same.
  const RewriteStep pow_one{"pow_one", pool.pow(x, i(1)), x, {}};
  EXPECT_EQ(text(lean_rewrite_step_example(pow_one, pool)),
            "example : ((x : ℝ)) ^ (1 : ℕ) = (x : ℝ) :=\n  by simp [pow_one]");
  const RewriteStep identity{"diff_identity", x, i(1), {}};
  // With the flag set, the step's left side is wrapped in deriv over the given variable and its
  // right side is taken as the derivative.
  EXPECT_EQ(text(lean_step_example(identity, pool, true, x)),
            "example : deriv (fun (x : ℝ) => (x : ℝ)) x = (1 : ℝ) :=\n  by simp [deriv_id]");
  // Both conditions land on one comment line after the proof, joined by a comma. They are notes
  // for the reader and do not become hypotheses of the example.
  const RewriteStep conditioned{"log_of_product",
                                pool.func("log", {pool.mul({x, y})}),
                                pool.add({pool.func("log", {x}), pool.func("log", {y})}),
                                {SideCondition::non_zero(x), SideCondition::positive(y)}};
  EXPECT_EQ(text(lean_rewrite_step_example(conditioned, pool)),
            "example : Real.log ((x : ℝ) * (y : ℝ)) = (Real.log (x : ℝ) + Real.log (y : ℝ)) :=\n"
            "  by rw [Real.log_mul (by positivity) (by positivity)]\n"
            "  -- Side conditions: x ≠ 0, y > 0");
  // A condition's text cannot end its comment line.
  const ExprId odd = sym("z\n#eval 1");
  // The same line break makes a name in a term an error, but in a condition it is written as a
  // backslash and an n, so the step still succeeds and the text stays within the comment.
  const RewriteStep sneaky{
      "mul_one", pool.mul({x, i(1)}), x, {SideCondition::in_domain(odd, Domain::Positive)}};
  EXPECT_EQ(text(lean_rewrite_step_example(sneaky, pool)),
            "example : ((x : ℝ) * (1 : ℝ)) = (x : ℝ) :=\n  by simp [mul_one]\n"
            "  -- Side conditions: z\\n#eval 1 ∈ Positive");
  // A variable that is not a symbol is named x.
  EXPECT_EQ(text(lean_deriv_statement(i(3), i(0), i(2), pool)),
            "example : deriv (fun (x : ℝ) => (3 : ℝ)) x = (0 : ℝ)");
}

TEST_F(Lean, Certificates) {
  const ExprId sq = pool.pow(x, i(2));
  // The factors are given as 2, x but printed as x * 2 in the texts below: the output follows the
  // operand order held by the pool, not the order written here.
  const ExprId two_x = pool.mul({i(2), x});
  DerivedResult d{
      two_x,
      {RewriteStep{"power_rule", sq, two_x, {}}, RewriteStep{"const_fold", two_x, two_x, {}}}};
  // The flag applies step by step. The power_rule step is stated with deriv and gets the
  // derivative tactic, while const_fold is stated as a plain equality and gets the rewrite tactic.
  EXPECT_EQ(text(lean_certificate(d, pool, true, x)),
            lean_derivative_header() +
                "-- Step 1: power_rule\n"
                "example : deriv (fun (x : ℝ) => ((x : ℝ)) ^ (2 : ℕ)) x = ((x : ℝ) * (2 : ℝ)) :=\n"
                "  by simp [deriv_pow, deriv_mul]; ring\n\n"
                // A rewrite of the derivative is an equality: deriv (fun x => 2x) x = 2x is false.
                "-- Step 2: const_fold\n"
                "example : ((x : ℝ) * (2 : ℝ)) = ((x : ℝ) * (2 : ℝ)) :=\n"
                "  by norm_num\n\n");
  // The same steps without the flag use the general header, and power_rule becomes an equality
  // between its two sides, proved with "by ring".
  EXPECT_EQ(text(lean_rewrite_certificate(d, pool)),
            lean_general_header() +
                "-- Step 1: power_rule\n"
                "example : ((x : ℝ)) ^ (2 : ℕ) = ((x : ℝ) * (2 : ℝ)) :=\n  by ring\n\n"
                "-- Step 2: const_fold\n"
                "example : ((x : ℝ) * (2 : ℝ)) = ((x : ℝ) * (2 : ℝ)) :=\n  by norm_num\n\n");
  // With no steps, the certificate states that the value equals itself, which rfl closes. The flag
  // then changes just the header, as the second expectation shows.
  const DerivedResult none{pool.add({x, i(1)}), {}};
  EXPECT_EQ(text(lean_rewrite_certificate(none, pool)),
            lean_general_header() +
                "-- No rewrite steps recorded.\n"
                "example : ((x : ℝ) + (1 : ℝ)) = ((x : ℝ) + (1 : ℝ)) :=\n  rfl\n");
  EXPECT_EQ(text(lean_certificate(none, pool, true, x)),
            lean_derivative_header() +
                "-- No rewrite steps recorded.\nexample : ((x : ℝ) + (1 : ℝ)) = ((x : ℝ) + (1 : "
                "ℝ)) :=\n  rfl\n");
  // A step that cannot be written fails the whole certificate.
  const DerivedResult big{x, {RewriteStep{"const_fold", pool.integer(mpz_class(1) << 80), x, {}}}};
  EXPECT_FALSE(lean_rewrite_certificate(big, pool).has_value());
}

TEST_F(Lean, LimitCertificates) {
  const ExprId inf = pool.pos_infinity();
  // Interning the Mul node directly fixes the operand order as −1, x, which the expected texts
  // below repeat.
  const ExprId exp_neg = pool.func("exp", {pool.intern(Mul{{i(-1), x}})});
  const std::string head = lean_limit_header();
  EXPECT_EQ(text(lean_limit_certificate(exp_neg, x, i(0), pool)),
            head +
                "-- Filter.Tendsto certificate: lim_{x→+∞} f(x) = (0 : ℝ)\n"
                "example : Filter.Tendsto (fun (x : ℝ) => Real.exp ((-1 : ℝ) * (x : ℝ))) "
                "Filter.atTop (nhds (0 : ℝ)) :=\n"
                "  tendsto_exp_neg_atTop_nhds_zero\n");
  // An infinite limit is expressed by the target filter Filter.atTop, and a finite one by nhds of
  // the value.
  EXPECT_EQ(text(lean_limit_certificate(pool.func("exp", {x}), x, inf, pool)),
            head +
                "-- Filter.Tendsto certificate: lim_{x→+∞} f(x) = +∞\n"
                "example : Filter.Tendsto (fun (x : ℝ) => Real.exp (x : ℝ)) Filter.atTop "
                "Filter.atTop :=\n"
                "  tendsto_exp_atTop\n");
  // This limit is true but matches none of the known shapes, so the statement is written with
  // sorry in place of a proof.
  EXPECT_EQ(text(lean_limit_certificate(x, x, inf, pool)),
            head +
                "-- Filter.Tendsto certificate: lim_{x→+∞} f(x) = +∞\n"
                "example : Filter.Tendsto (fun (x : ℝ) => (x : ℝ)) Filter.atTop Filter.atTop :=\n  "
                "by sorry\n");
  // The expression has the shape of the first case, but the lemma proves a limit of 0. With 1 as
  // the claimed limit the proof must fall back to sorry.
  EXPECT_EQ(text(lean_limit_certificate(exp_neg, x, i(1), pool)),
            head +
                "-- Filter.Tendsto certificate: lim_{x→+∞} f(x) = (1 : ℝ)\n"
                "example : Filter.Tendsto (fun (x : ℝ) => Real.exp ((-1 : ℝ) * (x : ℝ))) "
                "Filter.atTop (nhds (1 : ℝ)) :=\n"
                "  by sorry\n");
  const ExprId t = sym("t");
  const ExprId pow_exp = pool.mul({pool.pow(t, i(3)), pool.func("exp", {pool.mul({t, i(-1)})})});
  // The comment line keeps its fixed wording with x and f(x), while the binder in the statement
  // follows the real variable, t.
  EXPECT_EQ(text(lean_limit_certificate(pow_exp, t, i(0), pool)),
            head +
                "-- Filter.Tendsto certificate: lim_{x→+∞} f(x) = (0 : ℝ)\n"
                "example : Filter.Tendsto (fun (t : ℝ) => (((t : ℝ)) ^ (3 : ℕ) * Real.exp ((-1 : "
                "ℝ) * (t : ℝ)))) "
                "Filter.atTop (nhds (0 : ℝ)) :=\n"
                "  by\n    have := tendsto_pow_mul_exp_neg_atTop_nhds_zero\n    exact this\n");
  // Two exponential factors select the generic exponential proof. Only the end of the certificate
  // is compared, so the statement's own text is left open.
  const ExprId two_exps =
      pool.mul({pool.func("exp", {x}), pool.func("exp", {pool.mul({i(-2), x})})});
  const std::string cert = text(lean_limit_certificate(two_exps, x, i(0), pool));
  EXPECT_TRUE(
      cert.ends_with(":=\n  by\n    simp only [div_eq_mul_inv, ← Real.exp_neg]\n    exact "
                     "tendsto_exp_neg_atTop_nhds_zero.comp tendsto_id\n"))
      << cert;
  // The shape is unknown and the claimed limit 0 is false; the statement is still written, with
  // sorry as its proof.
  EXPECT_TRUE(text(lean_limit_certificate(x, x, i(0), pool)).ends_with(":=\n  by sorry\n"));
  EXPECT_EQ(text(lean_limit_certificate(x, x, pool.rational_i64(1, 2), pool))
                    .find("(nhds (1 / 2 : ℝ))") != std::string::npos,
            true);
}

TEST_F(Lean, ShapeTests) {
  const ExprId m1 = i(-1);
  // To match, exp must have one argument, and that argument must be a product of exactly −1 and
  // the given variable, in either order. The refusals below change one thing at a time: the
  // coefficient, an extra factor, a second argument to exp, and the variable.
  EXPECT_TRUE(lean_is_exp_neg_var(pool.func("exp", {pool.mul({m1, x})}), x, pool));
  EXPECT_TRUE(lean_is_exp_neg_var(pool.func("exp", {pool.intern(Mul{{x, m1}})}), x, pool));
  EXPECT_FALSE(lean_is_exp_neg_var(pool.func("exp", {pool.mul({i(-2), x})}), x, pool));
  EXPECT_FALSE(lean_is_exp_neg_var(pool.func("exp", {pool.mul({m1, x, y})}), x, pool));
  EXPECT_FALSE(lean_is_exp_neg_var(pool.func("exp", {pool.mul({m1, x}), y}), x, pool));
  EXPECT_FALSE(lean_is_exp_neg_var(pool.func("exp", {pool.mul({m1, y})}), x, pool));
  const ExprId en = pool.func("exp", {pool.mul({m1, x})});
  // The exponent may be any expression, here the symbol y, but the factor must be a power node: a
  // bare x in the next line is refused although it equals x^1.
  EXPECT_TRUE(lean_is_pow_mul_exp_neg(pool.mul({pool.pow(x, y), en}), x, pool));
  EXPECT_FALSE(lean_is_pow_mul_exp_neg(pool.mul({x, en}), x, pool));
  EXPECT_FALSE(lean_is_pow_mul_exp_neg(pool.pow(x, i(2)), x, pool));
  // This test looks at how many factors are exp calls, not at their arguments, so calls with no
  // argument or with two count as well. One exp beside x is not enough.
  EXPECT_TRUE(lean_is_mul_with_exp(
      pool.mul({pool.func("exp", no_args()), pool.func("exp", {x, y})}), pool));
  EXPECT_FALSE(lean_is_mul_with_exp(pool.mul({en, x}), pool));
}

TEST_F(Lean, DeepAndSharedTermsBuildOnce) {
  ExprId e = x;
  // The nesting is deep enough to exhaust the stack of a walk that recurses once per level. The
  // length then checks that each level adds its function name exactly once.
  for (int k = 0; k < 100000; ++k) e = pool.func("sin", {e});
  const std::string t = term(e);
  EXPECT_EQ(t.size(), 100000u * std::string("Real.sin ").size() + std::string("(x : ℝ)").size());
  ExprId s = x;
  // Each round adds one node whose two operands are the same id, so 12 nodes describe a text with
  // 2^12 = 4096 leaves. Work must follow the nodes, but the text grows with the leaves.
  for (int k = 0; k < 12; ++k) s = pool.add({s, s});
  // 4096 leaves, 4095 joints " + " and 4095 pairs of parentheses.
  EXPECT_EQ(term(s).size(), 4096u * std::string("(x : ℝ)").size() + 4095u * 3 + 4095u * 2);
  // 2^60 leaves: refused from the fragments' lengths before anything is written.
  for (int k = 12; k < 60; ++k) s = pool.add({s, s});
  const auto r = lean_term(s, pool);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, LeanError::Kind::TextTooLong);
}

}  // namespace
