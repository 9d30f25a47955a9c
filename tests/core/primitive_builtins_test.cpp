// The 29 built-ins: printed forms, double and ball values, Lean names, and the derivative rules,
// checked both for their exact shape and numerically against finite differences.
#include "core/primitive/builtins.hpp"

#include <gtest/gtest.h>

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/kernel/display.hpp"
#include "core/kernel/eval_const.hpp"
#include "core/primitive/registry.hpp"

namespace corvenna::primitive {
namespace {

using kernel::Domain;

// NaN compares unequal to itself, so code that meets this value as an expected result has to test
// it with std::isnan instead of EXPECT_EQ.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Throws on an unknown name instead of handing back null, so a misspelled name in a test table
// ends that test with the name in the message, before any member call on the result.
const Primitive& builtin(std::string_view name) {
  const Primitive* p = GLOBAL_REGISTRY->get(name);
  if (p == nullptr) throw std::runtime_error("no built-in " + std::string(name));
  return *p;
}

// The value of an expression of numbers, symbols in `env`, Add, Mul, Pow and built-in functions;
// NaN where something has no value.
double eval(ExprId id, const absl::flat_hash_map<ExprId, double>& env, const ExprPool& pool) {
  // Whatever const_to_f64 can value is returned at once; the branches below see just the nodes it
  // declined.
  if (auto c = kernel::const_to_f64(id, pool)) return *c;
  const kernel::ExprNode& n = pool.node(id);
  if (n.is<kernel::Symbol>()) {
    const auto it = env.find(id);
    // An unbound symbol turns into NaN, which carries through sums and products and makes a later
    // EXPECT_NEAR fail. Not every step passes it on: std::pow(NaN, 0) is 1.
    return it == env.end() ? kNaN : it->second;
  }
  if (const auto* a = n.as<kernel::Add>()) {
    double s = 0;
    for (ExprId c : a->args) s += eval(c, env, pool);
    return s;
  }
  if (const auto* m = n.as<kernel::Mul>()) {
    double s = 1;
    for (ExprId c : m->args) s *= eval(c, env, pool);
    return s;
  }
  if (const auto* p = n.as<kernel::Pow>())
    return std::pow(eval(p->base, env, pool), eval(p->exp, env, pool));
  if (const auto* f = n.as<kernel::Func>()) {
    std::vector<double> args;
    for (ExprId c : f->args) args.push_back(eval(c, env, pool));
    // Calls are valued by name through the registry, the same numeric_f64 the built-ins are tested
    // with. A function without a double value, such as diracdelta, therefore yields NaN here.
    return GLOBAL_REGISTRY->numeric_f64(f->name, args).value_or(kNaN);
  }
  return kNaN;
}

// GoogleTest builds a new fixture, and so a new pool, for each test. The shape tests compare
// ExprIds directly, which relies on the same expression built twice in one pool getting the same
// id; ids from different pools must not be mixed.
class BuiltinsTest : public ::testing::Test {
 protected:
  // Must stay declared ahead of x, y and z: members are initialized in declaration order, and
  // their initializers call into the pool.
  ExprPool pool;
  ExprId x = pool.symbol("x", Domain::Real);
  ExprId y = pool.symbol("y", Domain::Real);
  ExprId z = pool.symbol("z", Domain::Real);
  ExprId n(int v) { return pool.integer_i32(v); }
  ExprId f(std::string_view name, ExprId a) { return pool.func(name, {a}); }

  // The argument derivatives a differentiator by `var` would hand over: 1 or 0 for a symbol, the
  // listed derivative of a compound argument, nothing for any other.
  std::function<std::optional<ExprId>(ExprId)> by(ExprId var,
                                                  absl::flat_hash_map<ExprId, ExprId> known = {}) {
    // `known` is moved into the closure because the returned function outlives this call. It also
    // holds `this`, so it may be used only while the fixture is alive.
    return [this, var, known = std::move(known)](ExprId a) -> std::optional<ExprId> {
      // Symbols are settled before the map is consulted, so a `known` entry for a bare symbol has
      // no effect. With by(x, {{x2, 2·x}}), x gives 1, y gives 0, x2 gives 2·x, and abs(x) gives
      // nothing.
      if (pool.is_symbol(a)) return n(a == var ? 1 : 0);
      if (auto it = known.find(a); it != known.end()) return it->second;
      return std::nullopt;
    };
  }
};

// ---- display, values, Lean names ----------------------------------------------------------------

TEST_F(BuiltinsTest, Display) {
  const ExprId sum = pool.add({x, n(1)});
  struct Case {
    std::string_view name;
    std::vector<ExprId> args;
    std::string_view text;
  };
  // EllipticE appears with one and with two arguments because both counts are accepted, and the
  // printed form must follow the count given.
  const Case cases[] = {
      {"sin", {x}, "sin(x)"},
      {"abs", {x}, "|x|"},
      {"heaviside", {x}, "θ(x)"},
      {"diracdelta", {x}, "δ(x)"},
      {"gamma", {x}, "Γ(x)"},
      {"EllipticE", {x}, "EllipticE(x)"},
      {"EllipticE", {x, y}, "EllipticE(x, y)"},
      {"EllipticPi", {x, y, z}, "EllipticPi(x, y, z)"},
      {"atan2", {y, x}, "atan2(y, x)"},
      {"max", {x, y}, "max(x, y)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(builtin(c.name).display(c.args, pool), c.text);
  }
  // Arguments print with the plain-text printer.
  EXPECT_EQ(builtin("log").display(std::array{sum}, pool),
            "log(" + kernel::to_plain(sum, pool) + ")");
  EXPECT_EQ(builtin("abs").display(std::array{sum}, pool), "|" + kernel::to_plain(sum, pool) + "|");
}

TEST(BuiltinValues, NumericF64) {
  struct Case {
    std::string_view name;
    std::vector<double> args;
    // An empty optional means the built-in declines to answer, which differs from answering NaN:
    // sqrt(-1) has the value NaN, while EllipticK(1) has no value at all.
    std::optional<double> value;
  };
  // The rows pin edge behaviour: round takes halves away from zero (2.5 to 3, -2.5 to -3), max
  // drops a NaN on either side, and heaviside gives 0.5 for both zeros and for NaN.
  const Case cases[] = {
      {"sin", {1.0, 2.0}, std::sin(1.0)},  // a one-argument built-in reads its first argument
      {"sqrt", {-1.0}, kNaN},
      {"log", {0.0}, -INFINITY},
      {"heaviside", {0.0}, 0.5},
      {"heaviside", {-0.0}, 0.5},
      {"heaviside", {kNaN}, 0.5},
      {"heaviside", {-2.0}, 0.0},
      {"sign", {-0.0}, 0.0},
      {"sign", {-3.0}, -1.0},
      {"sign", {kNaN}, 0.0},
      {"round", {2.5}, 3.0},
      {"round", {-2.5}, -3.0},
      {"abs", {-2.0}, 2.0},
      {"floor", {-1.5}, -2.0},
      {"ceil", {-1.5}, -1.0},
      {"max", {kNaN, 1.0}, 1.0},
      {"max", {1.0, kNaN}, 1.0},
      {"min", {2.0, 1.0}, 1.0},
      {"min", {1.0}, std::nullopt},
      {"max", {1.0, 2.0, 3.0}, std::nullopt},
      {"diracdelta", {0.0}, std::nullopt},
      {"diracdelta", {1.0}, std::nullopt},
      {"atan2", {1.0, 1.0}, std::atan2(1.0, 1.0)},
      {"atan2", {1.0}, std::nullopt},
      {"EllipticK", {0.0}, 1.5707963267948966},
      {"EllipticK", {1.0}, std::nullopt},
      {"EllipticK", {0.5, 0.5}, std::nullopt},
      {"EllipticE", {1.0}, 1.0},
      {"EllipticE", {0.0, 0.3}, 0.0},
      {"EllipticE", {1.0, 2.0, 3.0}, std::nullopt},
      {"EllipticF", {0.5}, std::nullopt},
      {"EllipticF", {1.0, 2.0}, std::nullopt},
      {"EllipticPi", {0.2, 0.0, 0.4}, 0.0},
      {"EllipticPi", {0.2, 0.3}, std::nullopt},
      {"gamma", {0.0}, INFINITY},
      {"sin", {}, std::nullopt},
      {"erf", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = builtin(c.name).numeric_f64(c.args);
    // Presence has to agree before either optional is dereferenced; a mismatch ends the whole test
    // here, so later rows are not run.
    ASSERT_EQ(got.has_value(), c.value.has_value()) << c.name;
    if (!got) continue;
    if (std::isnan(*c.value)) {
      EXPECT_TRUE(std::isnan(*got)) << c.name;
    } else {
      EXPECT_EQ(*got, *c.value) << c.name;
      // Equality alone cannot tell -0.0 from 0.0. The sign check makes sign(-0.0) return a
      // positive zero, as its row demands.
      EXPECT_EQ(std::signbit(*got), std::signbit(*c.value)) << c.name;
    }
  }
  EXPECT_NEAR(*builtin("gamma").numeric_f64(std::array{0.5}), 1.772453851, 1e-9);
  EXPECT_NEAR(*builtin("EllipticF").numeric_f64(std::array{0.5, 0.3}), 0.506140212, 1e-9);
  EXPECT_NEAR(*builtin("erf").numeric_f64(std::array{1.0}), 0.8427007929497149, 1e-15);
}

TEST(BuiltinValues, NumericBall) {
  // The midpoint 0.5 with radius 1e-10 lies inside the domains of log, sqrt, asin and acos, and
  // far enough from an integer that floor and ceil are constant over the ball.
  const ArbBall b(0.5, 1e-10, 128);
  for (std::string_view name : {"sin", "cos", "exp", "log", "sqrt", "tan", "sinh", "cosh", "tanh",
                                "asin", "acos", "atan", "erf", "erfc", "floor", "ceil", "abs"}) {
    // The extra ball 7 must be ignored. Were it read in place of the first, asin and acos would be
    // asked for a value outside [-1, 1].
    const auto got = builtin(name).numeric_ball(std::array{b, ArbBall::exact(7.0, 128)});
    ASSERT_TRUE(got) << name;
    const double v = *builtin(name).numeric_f64(std::array{0.5});
    if (name != "erf" && name != "erfc") {
      // The double result carries a rounding error near 1e-16, far below the spread that the 1e-10
      // input radius gives the smooth functions, so it should fall inside the ball.
      EXPECT_TRUE(got->contains(v)) << name;
    }
    EXPECT_EQ(got->prec(), 128u) << name;
  }
  // The ball operation's own answer, absent where it has none.
  EXPECT_TRUE(builtin("sin").numeric_ball(std::array{b})->eq(b.sin()));
  // The ball 0 ± 1 reaches zero and negative numbers, where log has no real value, so there is no
  // enclosure to return; asin fails likewise at exactly 2.
  EXPECT_FALSE(builtin("log").numeric_ball(std::array{ArbBall(0.0, 1.0, 64)}));
  EXPECT_FALSE(builtin("asin").numeric_ball(std::array{ArbBall::exact(2.0, 64)}));
  EXPECT_FALSE(builtin("sin").numeric_ball(std::span<const ArbBall>{}));
  for (std::string_view name :
       {"EllipticK", "EllipticE", "EllipticF", "EllipticPi", "sign", "heaviside", "diracdelta",
        "round", "atan2", "gamma", "min", "max"}) {
    EXPECT_FALSE(builtin(name).numeric_ball(std::array{b, b, b})) << name;
  }
}

TEST(BuiltinValues, LeanTheorems) {
  // Having a Lean name is independent of having a derivative rule: gamma has a name here but no
  // rule in either direction, while asin has rules and no name.
  const std::pair<std::string_view, std::string_view> named[] = {
      {"sin", "Real.sin_deriv"},     {"cos", "Real.cos_deriv"},   {"exp", "Real.exp_deriv"},
      {"log", "Real.log_deriv"},     {"sqrt", "Real.sqrt_deriv"}, {"tan", "Real.tan_deriv"},
      {"sinh", "Real.sinh_deriv"},   {"cosh", "Real.cosh_deriv"}, {"tanh", "Real.tanh_deriv"},
      {"atan", "Real.arctan_deriv"}, {"atan2", "Real.arctan2"},   {"gamma", "Real.Gamma"},
  };
  for (const auto& [name, theorem] : named) EXPECT_EQ(builtin(name).lean_theorem(), theorem);
  for (std::string_view name : {"asin", "acos", "erf", "erfc", "EllipticK", "EllipticE",
                                "EllipticF", "EllipticPi", "abs", "heaviside", "min"}) {
    EXPECT_FALSE(builtin(name).lean_theorem()) << name;
  }
  // Adding or removing a built-in changes this count, so the number must be updated together with
  // make_builtins.
  EXPECT_EQ(make_builtins().size(), 29u);
}

// ---- derivative rules: exact shapes
// --------------------------------------------------------------

TEST_F(BuiltinsTest, ForwardRulesBuildUnsimplifiedProducts) {
  // sin at [x] by x: the product of cos(x) and the integer 1 as ExprPool::mul builds it.
  EXPECT_EQ(builtin("sin").diff_forward(std::array{x}, by(x), pool), pool.mul({f("cos", x), n(1)}));
  // The derivative of tan is expected as 1 + tan(x)^2. An equal form such as cos(x)^(-2) would be
  // a different expression and fail the id comparison.
  const ExprId tan_sq = pool.pow(f("tan", x), n(2));
  EXPECT_EQ(builtin("tan").diff_forward(std::array{x}, by(x), pool),
            pool.mul({pool.add({n(1), tan_sq}), n(1)}));
  // The chain-rule factor is the derivative of the argument as handed over: d(x^2) = 2·x.
  const ExprId x2 = pool.pow(x, n(2));
  // Both sides go through pool.mul with the same factors, so any reordering or flattening the pool
  // does applies equally to the rule's result and to the expectation.
  EXPECT_EQ(builtin("cos").diff_forward(std::array{x2}, by(x, {{x2, pool.mul({n(2), x})}}), pool),
            pool.mul({n(-1), f("sin", x2), pool.mul({n(2), x})}));
  // erf and erfc carry 2/√π exactly, as atan(1)^(−1/2) = (π/4)^(−1/2), erfc with the negative sign.
  const ExprId gauss = f("exp", pool.mul({n(-1), pool.pow(x, n(2))}));
  const ExprId factor = pool.pow(f("atan", n(1)), pool.rational_i32(-1, 2));
  EXPECT_EQ(builtin("erf").diff_forward(std::array{x}, by(x), pool),
            pool.mul({factor, gauss, n(1)}));
  EXPECT_EQ(builtin("erfc").diff_forward(std::array{x}, by(x), pool),
            pool.mul({pool.mul({n(-1), factor}), gauss, n(1)}));
  // This rule is checked by shape alone, since diracdelta has no double value to set against a
  // finite difference.
  EXPECT_EQ(builtin("heaviside").diff_forward(std::array{x}, by(x), pool),
            pool.mul({f("diracdelta", x), n(1)}));
}

TEST_F(BuiltinsTest, ForwardRulesAnswerNothing) {
  // abs(x) is neither a symbol nor listed in `known`, so by(x) answers nothing for it and sin must
  // pass that failure on.
  const ExprId abs_x = f("abs", x);
  // A failing derivative of the argument, a wrong count, no argument, no rule at all.
  EXPECT_FALSE(builtin("sin").diff_forward(std::array{abs_x}, by(x), pool));
  EXPECT_FALSE(builtin("atan2").diff_forward(std::array{x, y, z}, by(x), pool));
  EXPECT_FALSE(builtin("EllipticF").diff_forward(std::array{x}, by(x), pool));
  EXPECT_FALSE(builtin("sin").diff_forward(std::span<const ExprId>{}, by(x), pool));
  for (std::string_view name :
       {"abs", "sign", "diracdelta", "floor", "ceil", "round", "gamma", "min", "max"}) {
    EXPECT_FALSE(builtin(name).diff_forward(std::array{x, y}, by(x), pool)) << name;
    EXPECT_FALSE(builtin(name).diff_reverse(std::array{x, y}, x, pool)) << name;
  }
}

TEST_F(BuiltinsTest, EllipticPiDependsOnlyThroughTheAmplitude) {
  const Primitive& pi = builtin("EllipticPi");
  const std::array args{x, y, z};                    // n, φ, m
  EXPECT_FALSE(pi.diff_forward(args, by(x), pool));  // n depends on x
  EXPECT_FALSE(pi.diff_forward(args, by(z), pool));  // m depends on z
  // by(y) hands over 0 for n and m and 1 for φ, which is the combination the rule accepts: the two
  // other derivatives have to be zero.
  const auto by_phi = pi.diff_forward(args, by(y), pool);
  ASSERT_TRUE(by_phi);
  const auto* m = pool.node(*by_phi).as<kernel::Mul>();
  ASSERT_NE(m, nullptr);
  // The factor is searched for instead of indexed, because its position among the product's
  // arguments is not part of what is tested. It is d(φ) = 1, left in unsimplified.
  EXPECT_NE(std::find(m->args.begin(), m->args.end(), n(1)), m->args.end());
  // A symbol none of the three holds: the rule with d(φ) = 0.
  const ExprId w = pool.symbol("w", Domain::Real);
  const auto by_w = pi.diff_forward(args, by(w), pool);
  ASSERT_TRUE(by_w);
  const auto* mw = pool.node(*by_w).as<kernel::Mul>();
  ASSERT_NE(mw, nullptr);
  // The zero stays as a factor: the result is still a Mul node, not folded to the integer 0.
  EXPECT_NE(std::find(mw->args.begin(), mw->args.end(), n(0)), mw->args.end());
}

TEST_F(BuiltinsTest, ReverseRules) {
  // `s` stands for the adjoint of the result. A reverse rule returns one entry per argument, each
  // being s times the partial derivative by that argument.
  const ExprId s = pool.symbol("s", Domain::Real);
  EXPECT_EQ(builtin("sin").diff_reverse(std::array{x}, s, pool), IdVec{pool.mul({s, f("cos", x)})});
  EXPECT_EQ(builtin("cos").diff_reverse(std::array{x}, s, pool),
            IdVec{pool.mul({s, n(-1), f("sin", x)})});
  EXPECT_EQ(builtin("EllipticE").diff_reverse(std::array{x}, s, pool)->size(), 1u);
  EXPECT_EQ(builtin("EllipticE").diff_reverse(std::array{x, y}, s, pool)->size(), 2u);
  EXPECT_EQ(builtin("EllipticF").diff_reverse(std::array{x, y}, s, pool)->size(), 2u);
  EXPECT_FALSE(builtin("EllipticF").diff_reverse(std::array{x}, s, pool));
  // EllipticPi and atan2 have forward rules but no reverse ones, which is why their numeric cases
  // further down set `reverse` to false.
  EXPECT_FALSE(builtin("EllipticPi").diff_reverse(std::array{x, y, z}, s, pool));
  EXPECT_FALSE(builtin("atan2").diff_reverse(std::array{x, y}, s, pool));
  EXPECT_FALSE(builtin("sin").diff_reverse(std::span<const ExprId>{}, s, pool));
}

// ---- derivative rules: numerically -------------------------------------------------------------

// Each rule against a central difference of the built-in's own double value, for every argument
// that the rule covers. erf and erfc are left out: their double values are a 1e-7 approximation
// whose difference quotient is not their derivative.
struct NumericCase {
  std::string_view name;
  // The point of evaluation, one value per argument. Its length also selects the form tested, as
  // with one-argument and two-argument EllipticE.
  std::vector<double> at;
  std::vector<std::size_t> forward_args;  // the arguments diff_forward differentiates by
  bool reverse;
};

// The fixture supplies the pool and by(); WithParamInterface adds GetParam(), which TEST_P needs.
class NumericRuleTest : public BuiltinsTest, public ::testing::WithParamInterface<NumericCase> {};

TEST_P(NumericRuleTest, MatchesFiniteDifferences) {
  const NumericCase& c = GetParam();
  const Primitive& p = builtin(c.name);
  std::vector<ExprId> syms;
  absl::flat_hash_map<ExprId, double> env;
  for (std::size_t i = 0; i < c.at.size(); ++i) {
    // Each argument becomes its own symbol, a0, a1 and so on, so differentiating by one of them
    // isolates a single partial derivative.
    syms.push_back(pool.symbol("a" + std::to_string(i), Domain::Real));
    env[syms.back()] = c.at[i];
  }
  // Central difference (p(a+h) − p(a−h)) / 2h, with an error of order h². For sin at 0.3 that
  // error is about 1.6e-9 against cos(0.3) ≈ 0.9553. Both shifted points must have a value, since
  // the optionals are dereferenced unchecked; keep each point more than h inside the domain.
  auto partial = [&](std::size_t i) {
    constexpr double h = 1e-4;
    std::vector<double> lo = c.at, hi = c.at;
    lo[i] -= h;
    hi[i] += h;
    return (*p.numeric_f64(hi) - *p.numeric_f64(lo)) / (2 * h);
  };
  for (std::size_t i : c.forward_args) {
    const auto d = p.diff_forward(syms, by(syms[i]), pool);
    ASSERT_TRUE(d) << c.name << " by argument " << i;
    // The tolerance grows with the derivative: for log at 0.3 the slope is about 3.33, allowing
    // about 4.3e-6. A NaN from eval fails the comparison too.
    EXPECT_NEAR(eval(*d, env, pool), partial(i), 1e-6 * (1 + std::fabs(partial(i))))
        << c.name << " by argument " << i << ": " << kernel::to_plain(*d, pool);
  }
  if (c.reverse) {
    // Seeding with 1 makes each returned adjoint equal the plain partial derivative, so entry i
    // can be compared with partial(i) directly.
    const auto r = p.diff_reverse(syms, pool.integer_i32(1), pool);
    ASSERT_TRUE(r) << c.name;
    for (std::size_t i = 0; i < r->size(); ++i) {
      EXPECT_NEAR(eval((*r)[i], env, pool), partial(i), 1e-6 * (1 + std::fabs(partial(i))))
          << c.name << " adjoint " << i;
    }
  }
}

// EllipticPi is differentiated by argument 1 alone, the amplitude, because its forward rule
// declines when n or m varies.
INSTANTIATE_TEST_SUITE_P(
    Builtins, NumericRuleTest,
    ::testing::Values(NumericCase{"sin", {0.3}, {0}, true}, NumericCase{"cos", {0.3}, {0}, true},
                      NumericCase{"exp", {0.3}, {0}, true}, NumericCase{"log", {0.3}, {0}, true},
                      NumericCase{"sqrt", {0.3}, {0}, true}, NumericCase{"tan", {0.3}, {0}, true},
                      NumericCase{"sinh", {0.3}, {0}, true}, NumericCase{"cosh", {0.3}, {0}, true},
                      NumericCase{"tanh", {0.3}, {0}, true}, NumericCase{"asin", {0.3}, {0}, true},
                      NumericCase{"acos", {0.3}, {0}, true}, NumericCase{"atan", {0.3}, {0}, true},
                      NumericCase{"EllipticK", {0.3}, {0}, true},
                      NumericCase{"EllipticE", {0.3}, {0}, true},
                      NumericCase{"EllipticE", {0.7, 0.4}, {0, 1}, true},
                      NumericCase{"EllipticF", {0.7, 0.4}, {0, 1}, true},
                      NumericCase{"EllipticPi", {0.2, 0.7, 0.4}, {1}, false},
                      NumericCase{"atan2", {0.7, 0.4}, {0, 1}, false}),
    [](const auto& info) {
      // Test names within a suite must be unique, and EllipticE occurs twice; appending the
      // argument count gives EllipticE1 and EllipticE2.
      return std::string(info.param.name) + std::to_string(info.param.at.size());
    });

// The chain rule through a non-trivial argument: d/dx EllipticF(x², x/3).
TEST_F(BuiltinsTest, ChainRuleThroughArguments) {
  // Neither argument is a symbol, so both derivatives have to be listed for by(); leaving one out
  // would make the rule answer nothing.
  const ExprId phi = pool.pow(x, n(2));
  const ExprId m = pool.mul({x, pool.rational_i32(1, 3)});
  const ExprId d_phi = pool.mul({n(2), x});
  const auto d = builtin("EllipticF")
                     .diff_forward(std::array{phi, m},
                                   by(x, {{phi, d_phi}, {m, pool.rational_i32(1, 3)}}), pool);
  ASSERT_TRUE(d);
  const double x0 = 0.8, h = 1e-4;
  // Both arguments move with t, so the difference measures the total derivative, F_φ·2x + F_m/3.
  // At x = 0.8 the arguments are φ = 0.64 and m ≈ 0.267.
  auto F = [&](double t) { return *builtin("EllipticF").numeric_f64(std::array{t * t, t / 3}); };
  // Binding x is enough, as φ and m are themselves expressions in x and eval descends into them.
  EXPECT_NEAR(eval(*d, {{x, x0}}, pool), (F(x0 + h) - F(x0 - h)) / (2 * h), 1e-6);
}

}  // namespace
}  // namespace corvenna::primitive
