// Taylor series, the limit utilities, limits and the Gruntz algorithm. Limits are checked against
// evaluation near the point and series against the function, besides their exact forms.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/calculus/limit.hpp"
#include "core/calculus/series.hpp"
#include "core/jit/eval_f64.hpp"
#include "core/kernel/display.hpp"
#include "core/parse/parse.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::calculus {
namespace {

using kernel::Domain;

struct Ctx {
  ExprPool pool;
  parse::NameMap names;
  ExprId x = pool.symbol("x", Domain::Real);
  ExprId y = pool.symbol("y", Domain::Real);
  ExprId zero = pool.integer_i32(0);
  ExprId inf = pool.pos_infinity();
  Ctx() {
    names.insert_or_assign("x", x);
    names.insert_or_assign("y", y);
  }
  ExprId p(std::string_view text) {
    auto e = parse::parse_expr(text, pool, names);
    EXPECT_TRUE(e.has_value()) << text;
    return *e;
  }
  std::string show(ExprId e) { return kernel::ExprDisplay::display(pool, e); }
  double at(ExprId e, double v) {
    auto r = jit::eval_f64(e, jit::F64Bindings{{x, v}}, pool);
    return r ? *r : NAN;
  }
  ExprId ninf() { return negative_infinity(pool); }
};

// ---- Taylor series ------------------------------------------------------------------------------

TEST(Taylor, ExactPathTermsAreUnsimplified) {
  Ctx c;
  auto s = series(c.pool, c.p("(1 + x)^2"), c.x, c.zero, 3);
  ASSERT_TRUE(s);
  ExprPool& p = c.pool;
  const ExprId want =
      p.add({p.mul({p.integer_i32(1), p.integer_i32(1)}), p.mul({p.integer_i32(2), c.x}),
             p.mul({p.integer_i32(1), p.pow(c.x, p.integer_i32(2))}),
             p.big_o(p.pow(c.x, p.integer_i32(3)))});
  EXPECT_EQ(*s, want) << c.show(*s);

  auto cube = series(p, c.p("x^3"), c.x, c.zero, 2);
  ASSERT_TRUE(cube);
  EXPECT_EQ(*cube, p.add({p.big_o(p.pow(c.x, p.integer_i32(2)))}));
}

TEST(Taylor, PoleHasNegativeValuationAndRemainderAfterIt) {
  Ctx c;
  ExprPool& p = c.pool;
  const ExprId f = p.pow(c.x, p.integer_i32(-1));
  auto tc = taylor_coefficients(p, f, c.x, c.zero, 3);
  ASSERT_TRUE(tc);
  EXPECT_EQ(tc->valuation, -1);
  ASSERT_EQ(tc->coeffs.size(), 3u);
  EXPECT_EQ(tc->coeffs[0], p.integer_i32(1));
  auto s = series(p, f, c.x, c.zero, 3);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, p.add({p.mul({p.integer_i32(1), p.pow(c.x, p.integer_i32(-1))}),
                       p.big_o(p.pow(c.x, p.integer_i32(2)))}));
}

TEST(Taylor, Errors) {
  Ctx c;
  auto zero_order = series(c.pool, c.x, c.x, c.zero, 0);
  ASSERT_FALSE(zero_order);
  EXPECT_EQ(zero_order.error().message(), "series order must be >= 1");
  auto bad = series(c.pool, c.p("x^y"), c.x, c.zero, 2);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, SeriesError::Kind::Diff);
  // Even one coefficient is refused: 0^y has no value for every y, and x^y is not analytic at 0.
  auto one = series(c.pool, c.p("x^y"), c.x, c.zero, 1);
  ASSERT_FALSE(one);
  EXPECT_TRUE(one.error().is_not_analytic());
  // Past the order limit, refused before any work.
  auto huge = series(c.pool, c.p("exp(x)"), c.x, c.zero, 100000);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message(), "series order 100000 exceeds the limit of 2000");
}

// The truncated series agrees with the function to its order near the point.
TEST(Taylor, AgreesWithTheFunction) {
  struct Case {
    const char* f;
    long a;
    unsigned order;
  };
  for (const Case& k : {Case{"exp(sin(x))", 0, 6}, Case{"cos(x)/(1 + x^2)", 0, 6},
                        Case{"log(x)", 1, 5}, Case{"1/(1 - x - x^2)", 0, 8}}) {
    Ctx c;
    const ExprId f = c.p(k.f);
    const ExprId a = c.pool.integer_i64(k.a);
    auto tc = taylor_coefficients(c.pool, f, c.x, a, k.order);
    ASSERT_TRUE(tc) << k.f;
    ExprId sum = c.pool.integer_i32(0);
    IdVec terms;
    for (std::size_t i = 0; i < tc->coeffs.size(); ++i)
      terms.push_back(c.pool.mul(
          {tc->coeffs[i],
           c.pool.pow(tc->center, c.pool.integer_i64(tc->valuation + static_cast<long>(i)))}));
    sum = c.pool.add(terms);
    const double h = 1e-2;
    const double err = std::abs(c.at(f, k.a + h) - c.at(sum, k.a + h));
    EXPECT_LT(err, 50 * std::pow(h, k.order)) << k.f << " " << c.show(sum);
  }
}

TEST(Taylor, ReservedNameInTheInputIsNotTheShift) {
  Ctx c;
  const ExprId user = c.pool.symbol("__xsp", Domain::Real);
  const ExprId f = c.pool.mul({user, c.x});
  auto tc = taylor_coefficients(c.pool, f, c.x, c.zero, 3);
  ASSERT_TRUE(tc);
  ASSERT_EQ(tc->coeffs.size(), 3u);
  EXPECT_EQ(tc->coeffs[0], c.pool.integer_i32(0));
  EXPECT_EQ(tc->coeffs[1], user);
  EXPECT_EQ(tc->coeffs[2], c.pool.integer_i32(0));
}

// ---- utilities ----------------------------------------------------------------------------------

TEST(LimitUtilities, Table) {
  Ctx c;
  ExprPool& p = c.pool;
  const ExprId real_inf = p.symbol("∞", Domain::Real);
  const ExprId complex_inf = p.symbol("∞", Domain::Complex);
  const ExprId m1 = p.integer_i32(-1);
  // +∞ is the pool's own node or a Real "∞"; a "∞" of any other domain is an ordinary symbol.
  EXPECT_TRUE(is_pos_infinity(p, c.inf));
  EXPECT_TRUE(is_pos_infinity(p, p.symbol("∞", Domain::Positive)));  // the same node
  EXPECT_TRUE(is_pos_infinity(p, real_inf));
  EXPECT_FALSE(is_pos_infinity(p, p.intern(kernel::Symbol{"∞", Domain::Real, false})));
  for (const Domain d : {Domain::Complex, Domain::Integer, Domain::NonNegative, Domain::NonZero})
    EXPECT_FALSE(is_pos_infinity(p, p.symbol("∞", d)));
  EXPECT_FALSE(is_neg_infinity(p, p.mul({m1, complex_inf})));
  EXPECT_TRUE(is_neg_infinity(p, p.mul({real_inf, m1})));
  EXPECT_TRUE(is_neg_infinity(p, p.mul({c.inf, m1})));
  EXPECT_FALSE(is_neg_infinity(p, p.mul({m1, c.inf, p.integer_i32(1)})));
  EXPECT_FALSE(is_neg_infinity(p, p.mul({p.integer_i32(2), c.inf})));

  EXPECT_EQ(known_sign(p, c.p("x^2")), Sign::Positive);
  EXPECT_EQ(known_sign(p, p.mul({p.integer_i32(-3), c.y})), std::nullopt);
  EXPECT_EQ(known_sign(p, p.rational_i64(-2, 5)), Sign::Negative);
  EXPECT_EQ(known_sign(p, c.zero), std::nullopt);
  EXPECT_TRUE(is_positive_form(p, c.p("exp(y)*x^4")));
  EXPECT_FALSE(is_positive_form(p, c.p("x^3")));

  EXPECT_TRUE(has_zero_division(p, p.func("sin", {p.pow(c.zero, p.integer_i32(-2))})));
  EXPECT_FALSE(has_zero_division(p, p.pow(c.zero, p.rational_i64(-1, 2))));
  EXPECT_FALSE(has_zero_division(p, p.pow(c.zero, p.integer_i32(2))));

  const ExprId z = p.symbol("z", Domain::Real);
  const auto [n, d] =
      fraction_parts(p, p.mul({c.x, p.pow(c.y, p.integer_i32(-2)), p.pow(z, c.zero)}));
  EXPECT_EQ(n, p.mul({c.x, p.integer_i32(1)}));
  EXPECT_EQ(d, p.pow(c.y, p.integer_i32(2)));
  const ExprId huge = p.pow(c.y, p.integer_i64(-5000000000));
  EXPECT_EQ(fraction_parts(p, p.mul({c.x, huge})).first, p.mul({c.x, huge}));

  EXPECT_EQ(fold_special_values(p, c.p("cos(sin(0)) + exp(tan(0))")), p.integer_i32(2));
  EXPECT_EQ(fold_special_values(p, p.pow(p.integer_i32(1), c.y)), p.integer_i32(1));
  EXPECT_EQ(merge_integer_powers(p, c.p("(x^2)^3")), c.p("x^6"));
  const ExprId half = p.pow(p.pow(c.x, p.rational_i64(1, 2)), p.integer_i32(2));
  EXPECT_EQ(merge_integer_powers(p, half), half);
  const ExprId t = p.symbol("t", Domain::Real);
  const ExprId osc = p.func("sin", {p.pow(t, p.integer_i32(-1))});
  EXPECT_EQ(clear_reciprocal_powers(p, osc, t), osc);
}

// The lowest power of x in either part is what has to be cleared; the quotient keeps its value.
TEST(LimitUtilities, ClearReciprocalPowersClearsTheLowestPower) {
  Ctx c;
  for (const char* text : {"x^-2 + x^-1", "(x^-1 - x^-1 + 2)/(3 + x^-3)", "(x^-40 + 1)/(x + 2)",
                           "(1 + x^-1)^3/(x^2 + x^-2)", "(2*x^-5 + x)/(x^-1 + 1)^2"}) {
    const ExprId e = c.p(text);
    const ExprId r = clear_reciprocal_powers(c.pool, e, c.x);
    EXPECT_NE(r, e) << text;
    for (double v : {0.7, 1.9, -2.3})
      EXPECT_NEAR(c.at(r, v), c.at(e, v), 1e-9 * std::abs(c.at(e, v))) << text << " at " << v;
  }
  // Past x^-40, rational coefficients and other symbols are left alone.
  for (const char* text : {"x^-41 + 1", "x^-1/2 + 1", "y*x^-1 + 1", "(x + 1)^-1*x^-1 + 1"}) {
    const ExprId e = c.p(text);
    EXPECT_EQ(clear_reciprocal_powers(c.pool, e, c.x), e) << text;
  }
}

TEST(LimitUtilities, SoundValues) {
  Ctx c;
  for (const char* ok : {"log(2)", "sin(0)", "sqrt(0)", "y*cos(0)", "floor(1/2)"})
    EXPECT_TRUE(is_sound_value(c.pool, c.p(ok))) << ok;
  for (const char* bad : {"log(0)", "log(0^2)", "1/0", "tan(0)*0^(-1)"})
    EXPECT_FALSE(is_sound_value(c.pool, c.p(bad))) << bad;
  EXPECT_FALSE(is_sound_value(c.pool, c.pool.func("sign", {c.zero})));
  EXPECT_FALSE(is_sound_value(c.pool, c.pool.func("floor", {c.pool.integer_i32(1)})));
  EXPECT_FALSE(is_sound_value(c.pool, c.pool.pow(c.zero, c.pool.rational_i64(-1, 2))));
}

// ---- limits -------------------------------------------------------------------------------------

struct LimitCase {
  const char* f;
  const char* point;  // "inf", "-inf" or a number
  Direction dir;
  const char* want;  // display text of the limit
};

class Limits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(Limits, ValueAgreesWithEvaluationNearThePoint) {
  const LimitCase& k = GetParam();
  Ctx c;
  const std::string pt = k.point;
  const ExprId point = pt == "inf" ? c.inf : pt == "-inf" ? c.ninf() : c.p(k.point);
  auto l = limit(c.pool, c.p(k.f), c.x, point, k.dir);
  ASSERT_TRUE(l) << k.f << ": " << l.error().message();
  EXPECT_EQ(c.show(*l), std::string(k.want) == "-inf" ? c.show(c.ninf()) : k.want) << k.f;
  // Numeric agreement for finite limits.
  auto v = jit::eval_f64(*l, {}, c.pool);
  if (!v || !std::isfinite(*v)) return;
  if (pt == "inf" || pt == "-inf") {
    // The farthest sample that still evaluates in doubles.
    const double sign = pt == "inf" ? 1 : -1;
    for (double far : {1e6, 1e4, 1e3, 1e2}) {
      const double got = c.at(c.p(k.f), sign * far);
      if (!std::isfinite(got)) continue;
      EXPECT_NEAR(got, *v, 1e-2 * (1 + std::abs(*v))) << k.f;
      return;
    }
    ADD_FAILURE() << k.f << " has no finite sample";
    return;
  }
  const double near = std::stod(pt) + (k.dir == LimitDirection::Minus ? -1e-5 : 1e-5);
  EXPECT_NEAR(c.at(c.p(k.f), near), *v, 1e-3 * (1 + std::abs(*v))) << k.f;
}

INSTANTIATE_TEST_SUITE_P(Cases, Limits,
                         ::testing::Values(LimitCase{"sin(x)/x", "0", std::nullopt, "1"},
                                           LimitCase{"exp(x)", "inf", std::nullopt, "∞"},
                                           LimitCase{"exp(x)", "-inf", std::nullopt, "0"},
                                           LimitCase{"exp(x)", "0", std::nullopt, "1"},
                                           LimitCase{"log(x)", "inf", std::nullopt, "∞"},
                                           LimitCase{"(1 - cos(x))/x^2", "0", std::nullopt, "1/2"},
                                           LimitCase{"x*log(x)", "0", LimitDirection::Plus, "0"},
                                           LimitCase{"(1 + 1/x)^x", "inf", std::nullopt, "exp(1)"},
                                           LimitCase{"x^10*exp(-x)", "inf", std::nullopt, "0"},
                                           LimitCase{"1/x^2", "0", std::nullopt, "∞"},
                                           LimitCase{"1/x", "0", LimitDirection::Plus, "∞"},
                                           LimitCase{"1/x", "0", LimitDirection::Minus, "-inf"},
                                           LimitCase{"(x^2 - 1)/(x - 1)", "1", std::nullopt, "2"},
                                           LimitCase{"exp(x)/exp(x^2)", "inf", std::nullopt, "0"},
                                           LimitCase{"(2*x + 1)/(x + 3)", "inf", std::nullopt,
                                                     "2"}));

TEST(LimitErrors, PolesAndNonValues) {
  Ctx c;
  ExprPool& p = c.pool;
  const ExprId log_x = p.func("log", {c.x});
  auto plus = limit(p, log_x, c.x, c.zero, LimitDirection::Plus);
  ASSERT_TRUE(plus);
  EXPECT_EQ(*plus, c.ninf());
  for (Direction d : {Direction{}, Direction{LimitDirection::Minus}}) {
    auto r = limit(p, log_x, c.x, c.zero, d);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "two-sided limit undefined at this pole; pass direction Plus or Minus");
  }
  auto pole = limit(p, p.pow(c.x, p.integer_i32(-1)), c.x, c.zero, std::nullopt);
  ASSERT_FALSE(pole);
  EXPECT_EQ(pole.error().kind, LimitError::Kind::TwoSidedPole);

  auto div0 = limit(p, p.pow(c.zero, p.integer_i32(-1)), c.x, c.zero, std::nullopt);
  ASSERT_FALSE(div0);
  EXPECT_EQ(div0.error().kind, LimitError::Kind::NotComputable);

  auto deep = limit_rec(p, c.x, c.x, c.zero, std::nullopt, 49);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(), "limit refinement depth exceeded");
  EXPECT_TRUE(limit_rec(p, c.x, c.x, c.zero, std::nullopt, 48));
}

// No non-value is returned as a limit, and no sign is guessed.
TEST(LimitErrors, NoNonValueAndNoGuessedSign) {
  Ctx c;
  ExprPool& p = c.pool;
  for (ExprId f : {c.p("y/x^2"), p.func("sign", {c.x})}) {
    auto r = limit(p, f, c.x, c.zero, std::nullopt);
    if (r) ADD_FAILURE() << c.show(f) << " gave " << c.show(*r);
  }
  // log(x²) tends to −∞ from both sides: that is a limit, not a guessed sign.
  auto log_sq = limit(p, c.p("log(x^2)"), c.x, c.zero, std::nullopt);
  ASSERT_TRUE(log_sq) << log_sq.error().message();
  EXPECT_EQ(*log_sq, c.ninf());
  // -sin(1)·exp(x) tends to −∞: the constant's sign comes from its ball.
  auto neg = limit(p, c.p("-sin(1)*exp(x)"), c.x, c.inf, std::nullopt);
  ASSERT_TRUE(neg) << neg.error().message();
  EXPECT_EQ(*neg, c.ninf());
  // A coefficient of unknown sign is no answer.
  auto unknown = limit(p, c.p("y*exp(x)"), c.x, c.inf, std::nullopt);
  EXPECT_FALSE(unknown && (is_pos_infinity(p, *unknown) || is_neg_infinity(p, *unknown)));
  // A Positive parameter settles it.
  const ExprId a = p.symbol("a", Domain::Positive);
  auto pos = limit(p, p.mul({a, p.func("exp", {c.x})}), c.x, c.inf, std::nullopt);
  ASSERT_TRUE(pos) << pos.error().message();
  EXPECT_EQ(*pos, c.inf);
}

// Nested exponentials end (with a value or an error) within the work budget.
TEST(LimitErrors, NestedExponentialsEndQuickly) {
  Ctx c;
  for (const char* f : {"exp(exp(exp(x)))/exp(exp(x))", "exp(exp(x) - exp(x - 1/x))",
                        "exp(exp(exp(exp(x))))*exp(-exp(exp(x)))"}) {
    auto r = limit(c.pool, c.p(f), c.x, c.inf, std::nullopt);
    if (r) {
      EXPECT_TRUE(is_pos_infinity(c.pool, *r) || is_neg_infinity(c.pool, *r) ||
                  !depends_on_var(c.pool, *r, c.x))
          << f;
    }
  }
}

// A symbol named ∞ outside the Real domain is a finite point and a finite value like any other
// symbol: the limit is the value at it, checked by evaluation with the symbol bound to numbers.
TEST(LimitErrors, SymbolsNamedInfinityAreFinite) {
  for (const Domain d : {Domain::Complex, Domain::Integer, Domain::NonNegative}) {
    Ctx c;
    ExprPool& p = c.pool;
    const ExprId s = p.symbol("∞", d);
    ASSERT_NE(s, c.inf);
    struct Case {
      ExprId f;
      ExprId point;
      double (*want)(double);  // the limit as a function of the value of s
    };
    const Case cases[] = {
        {p.pow(c.x, p.integer_i32(-1)), s, [](double v) { return 1 / v; }},
        {p.add({c.x, p.integer_i32(1)}), s, [](double v) { return v + 1; }},
        {p.mul({s, c.x}), p.integer_i32(2), [](double v) { return 2 * v; }},
        {p.add({s, p.func("exp", {p.mul({p.integer_i32(-1), c.x})})}), c.inf,
         [](double v) { return v; }},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(c.show(k.f) + " at " + c.show(k.point));
      auto l = limit(p, k.f, c.x, k.point, std::nullopt);
      ASSERT_TRUE(l) << l.error().message();
      EXPECT_FALSE(is_pos_infinity(p, *l) || is_neg_infinity(p, *l)) << c.show(*l);
      for (const double v : {2.5, -3.0, 0.75}) {
        auto got = jit::eval_f64(*l, jit::F64Bindings{{s, v}}, p);
        ASSERT_TRUE(got) << c.show(*l);
        EXPECT_NEAR(*got, k.want(v), 1e-12 * (1 + std::abs(k.want(v)))) << c.show(*l);
      }
    }
  }
}

TEST(LimitErrors, ReservedNamesStayUserSymbols) {
  Ctx c;
  ExprPool& p = c.pool;
  const ExprId user = p.symbol("__lt_inf", Domain::Real);
  // (user + 1/x) at +∞ is user itself.
  auto r = limit(p, p.add({user, p.pow(c.x, p.integer_i32(-1))}), c.x, c.inf, std::nullopt);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, user);
}

// ---- Gruntz -------------------------------------------------------------------------------------

TEST(Gruntz, NestingCounterBoundsAndIsRestored) {
  Ctx c;
  ExprPool& p = c.pool;
  const ExprId f = p.func("exp", {c.x});
  gruntz_nesting() = 8;
  const std::size_t before = p.len();
  auto none = gruntz_limit(p, f, c.x);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(gruntz_nesting(), 8u);
  EXPECT_EQ(p.len(), before);
  gruntz_nesting() = 0;
  auto value = gruntz_limit(p, f, c.x);
  ASSERT_TRUE(value && *value);
  EXPECT_EQ(**value, c.inf);
  EXPECT_EQ(gruntz_nesting(), 0u);
  (void)gruntz_limit(p, c.p("x/(x + 1)"), c.x);  // absent
  EXPECT_EQ(gruntz_nesting(), 0u);
  (void)gruntz_limit(p, c.p("exp(x)*y"), c.x);  // an error
  EXPECT_EQ(gruntz_nesting(), 0u);
}

TEST(Gruntz, CandidatesAndDomination) {
  Ctx c;
  ExprPool& p = c.pool;
  // collect_exp merges exp(x)·exp(−x) into exp(0) first: no candidate is left.
  auto merged = gruntz_limit(p, c.p("exp(x)*exp(-x)"), c.x);
  ASSERT_TRUE(merged && *merged);
  EXPECT_EQ(**merged, p.integer_i32(1));
  std::vector<MrvCandidate> cands;
  ASSERT_TRUE(mrv_candidates(p, c.p("exp(x) + exp(x^2)"), c.x, cands));
  ASSERT_EQ(cands.size(), 2u);
  auto dominated = gruntz_limit(p, c.p("exp(x)/exp(x^2)"), c.x);
  ASSERT_TRUE(dominated && *dominated);
  EXPECT_EQ(**dominated, p.integer_i32(0));
  // x·sin(x) has no limit: exp(x·sin(x)) may be of any class, so the set is not known; taken
  // for a coefficient beside exp(-x) it would make exp(x·sin(x) - x) tend to 0.
  std::vector<MrvCandidate> unknown;
  EXPECT_FALSE(mrv_candidates(p, c.p("exp(-x) + exp(x*sin(x))"), c.x, unknown));
}

TEST(Gruntz, LowerClassBesideAnExponentialOfOmega) {
  // e^x and e^√x at once: exp(1 - exp(-x)) is a coefficient tending to e, tanh(√x) a quotient
  // of the lower class tending to 1.
  Ctx c;
  ExprPool& p = c.pool;
  const ExprId e = p.func("exp", {p.integer_i32(1)});
  for (const char* text : {"exp(1 - exp(-x))*tanh(sqrt(x))", "exp(tanh(x))*tanh(sqrt(x))",
                           "exp(1 - exp(-x))*tanh(x^(1/3))"}) {
    auto l = limit(p, c.p(text), c.x, c.inf, std::nullopt);
    ASSERT_TRUE(l) << text;
    EXPECT_EQ(*l, e) << text << " gave " << c.show(*l);
  }
  // x is exp(log x), of the class of exp(log x) and faster than exp(√log x): no coefficient.
  for (auto [text, value] : {std::pair{"exp(log(x))/x", p.integer_i32(1)},
                             std::pair{"x*exp(-log(x))", p.integer_i32(1)},
                             std::pair{"exp(sqrt(log(x)))/x", p.integer_i32(0)}}) {
    auto l = limit(p, c.p(text), c.x, c.inf, std::nullopt);
    ASSERT_TRUE(l) << text;
    EXPECT_EQ(*l, value) << text << " gave " << c.show(*l);
  }
  // A fractional power of a candidate is an integer power of ω = exp(-x/2).
  for (const char* text : {"1 + sqrt(x)", "x - 2*sqrt(x)", "1 + x^(1/3)"}) {
    auto l = limit(p, c.p(text), c.x, c.inf, std::nullopt);
    ASSERT_TRUE(l) << text;
    EXPECT_EQ(*l, c.inf) << text << " gave " << c.show(*l);
  }
}

}  // namespace
}  // namespace corvenna::calculus
