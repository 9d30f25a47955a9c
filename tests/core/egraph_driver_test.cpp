// The e-graph simplification driver, end to end through the engine.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/jit/eval_f64.hpp"
#include "core/kernel/display.hpp"
#include "core/simplify/egraph/egraph.hpp"
#include "core/simplify/rulesets.hpp"
#include "support.hpp"

namespace corvenna::simplify::egraph {
namespace {

using kernel::RewriteStep;
using test_support::PoolCtx;

struct Ctx : PoolCtx {
  ExprId x = sym("x"), y = sym("y");
  ExprId f(const char* name, ExprId a) { return pool.func(name, {a}); }
  ExprId sin2_cos2() { return add({pow(f("sin", x), n(2)), pow(f("cos", x), n(2))}); }
};

EgraphConfig with(void (*set)(EgraphConfig&)) {
  EgraphConfig c;
  set(c);
  return c;
}

std::vector<RewriteStep> simplify_step(ExprId before, ExprId after) {
  return {RewriteStep{"egraph_simplify", before, after, {}}};
}

TEST(EgraphSimplify, DefaultPathRecordsOneStep) {
  Ctx c;
  const ExprId e = c.add({c.x, c.n(0)});
  DerivedResult r = egraph_simplify_default(e, c.pool);
  EXPECT_EQ(r.value, c.x);
  EXPECT_EQ(r.steps, simplify_step(e, c.x));

  r = egraph_simplify_default(c.x, c.pool);
  EXPECT_EQ(r.value, c.x);
  EXPECT_TRUE(r.steps.empty());

  const ExprId p = c.pow(c.n(2), c.n(10));
  r = egraph_simplify_default(p, c.pool);
  EXPECT_EQ(r.value, c.n(1024));
  EXPECT_EQ(r.steps, simplify_step(p, c.n(1024)));

  const ExprId el = c.f("exp", c.f("log", c.x));
  EXPECT_EQ(egraph_simplify_default(el, c.pool).value, c.x);
}

TEST(EgraphSimplify, PythagoreanRulesFollowTheConfiguration) {
  Ctx c;
  const ExprId squares = c.sin2_cos2();
  const ExprId products =
      c.add({c.mul({c.f("sin", c.x), c.f("sin", c.x)}), c.mul({c.f("cos", c.x), c.f("cos", c.x)})});
  const EgraphConfig configs[] = {
      EgraphConfig{}, with([](EgraphConfig& k) { k.disjoint_schedule = false; }),
      with([](EgraphConfig& k) { k.iter_limit = 7; }), with([](EgraphConfig& k) {
        k.iter_limit = 7;
        k.disjoint_schedule = false;
      })};
  for (const EgraphConfig& config : configs) {
    EXPECT_EQ(egraph_simplify(squares, c.pool, config).value, c.n(1));
    EXPECT_EQ(egraph_simplify(products, c.pool, config).value, c.n(1));
  }
  for (bool disjoint : {true, false}) {
    EgraphConfig off;
    off.include_trig_rules = false;
    off.disjoint_schedule = disjoint;
    DerivedResult r = egraph_simplify(squares, c.pool, off);
    EXPECT_EQ(r.value, squares);
    EXPECT_TRUE(r.steps.empty());
  }
  EgraphConfig no_log;
  no_log.include_log_exp_rules = false;
  const ExprId el = c.f("exp", c.f("log", c.x));
  EXPECT_EQ(egraph_simplify(el, c.pool, no_log).value, el);
}

// The iteration limit reaches the engine as capped run counts: a limit of 0 runs no rule, so
// only the finishing passes act.
TEST(EgraphSimplify, IterationLimitCapsEveryRun) {
  Ctx c;
  EgraphConfig zero;
  zero.iter_limit = 0;
  EXPECT_EQ(egraph_simplify(c.sin2_cos2(), c.pool, zero).value, c.sin2_cos2());
  EXPECT_EQ(egraph_simplify(c.add({c.x, c.n(0)}), c.pool, zero).value, c.x);  // the passes
}

TEST(EgraphSimplify, NonCommutativeInputGoesToTheRuleBasedSimplifier) {
  Ctx c;
  const ExprId y = c.pool.intern(kernel::Symbol{"Y", kernel::Domain::Real, false});
  const ExprId e = c.add({c.mul({c.x, y}), c.n(0)});
  const DerivedResult want = simplify::simplify(e, c.pool);
  const DerivedResult got = egraph_simplify_default(e, c.pool);
  EXPECT_EQ(got.value, want.value);
  EXPECT_EQ(got.steps, want.steps);
}

TEST(EgraphSimplify, NodeLimitGuardsTheEngine) {
  Ctx c;
  const ExprId e = c.add({c.x, c.n(0)});  // three distinct nodes
  EgraphConfig limit;
  limit.node_limit = 0;
  DerivedResult r = egraph_simplify(e, c.pool, limit);
  EXPECT_EQ(r.value, e);
  EXPECT_EQ(r.steps, (std::vector<RewriteStep>{{"egraph_node_limit_exceeded", e, e, {}}}));
  limit.node_limit = 2;
  EXPECT_EQ(egraph_simplify(e, c.pool, limit).steps[0].rule, "egraph_node_limit_exceeded");
  limit.node_limit = 3;
  EXPECT_EQ(egraph_simplify(e, c.pool, limit).steps, simplify_step(e, c.x));
}

TEST(EgraphSimplify, InexpressibleInputStillGetsThePasses) {
  Ctx c;
  const ExprId half = c.add({c.x, c.q(1, 2)});
  DerivedResult r = egraph_simplify_default(half, c.pool);
  EXPECT_EQ(r.value, half);
  EXPECT_TRUE(r.steps.empty());
  const ExprId doubled = c.add({c.x, c.x, c.q(1, 2)});
  const ExprId want = c.add({c.mul({c.n(2), c.x}), c.q(1, 2)});
  r = egraph_simplify_default(doubled, c.pool);
  EXPECT_EQ(r.value, want);
  EXPECT_EQ(r.steps, simplify_step(doubled, want));
}

// The engine's 64-bit folding yields nothing on overflow; the exact sum comes from the passes.
TEST(EgraphSimplify, EngineFoldingOverflowKeepsTheValueExact) {
  Ctx c;
  const ExprId e = c.add({c.big("9223372036854775807"), c.n(1), c.x});
  EXPECT_EQ(egraph_simplify_default(e, c.pool).value, c.add({c.big("9223372036854775808"), c.x}));
  const ExprId m = c.mul({c.big("4294967296"), c.big("4294967296"), c.x});
  EXPECT_EQ(egraph_simplify_default(m, c.pool).value, c.mul({c.big("18446744073709551616"), c.x}));
}

// Symbols come back as the input's own; symbols sharing a name are never merged.
TEST(EgraphSimplify, SymbolsKeepTheirDomains) {
  Ctx c;
  const ExprId xp = c.pool.symbol("x", kernel::Domain::Positive);
  EXPECT_EQ(egraph_simplify_default(c.pool.add({xp, c.n(0)}), c.pool).value, xp);
  const ExprId ratio = c.mul({c.x, c.pow(xp, c.n(-1))});  // x(Real) / x(Positive)
  EXPECT_EQ(egraph_simplify_default(ratio, c.pool).value, ratio);
  const ExprId same = c.mul({c.x, c.pow(c.x, c.n(-1))});
  EXPECT_EQ(egraph_simplify_default(same, c.pool).value, c.n(1));
}

TEST(EgraphSimplify, HostileNamesComeBackAsTheSameSymbol) {
  ExprPool pool;
  for (const char* name : {"x\") (extract (Num 7)) (\"", "a\\\" (output \"f\" (Num 1))", "\"", "\\",
                           "%", "", "(include \"/etc/passwd\")", "\u03b1\u2032 \t;comment"}) {
    const ExprId s = pool.symbol(name, kernel::Domain::Real);
    EXPECT_EQ(egraph_simplify_default(pool.add({s, pool.integer_i32(0)}), pool).value, s) << name;
  }
}

TEST(EgraphSimplify, SharedAndDeepInputsFinish) {
  Ctx c;
  ExprId shared = c.x;
  for (int k = 0; k < 60; ++k) shared = c.add({shared, shared});  // 61 nodes, 2^60 leaves
  DerivedResult r = egraph_simplify_default(shared, c.pool);
  EXPECT_EQ(r.value, egraph_basic_rules_pass(
                         egraph_regroup_pass(egraph_fold_powers(shared, c.pool), c.pool), c.pool));

  ExprId deep = c.sin2_cos2();  // only the engine turns this into 1
  ExprId want = c.n(1);
  for (int k = 0; k < 100000; ++k) {
    deep = c.f("sin", deep);
    want = c.f("sin", want);
  }
  EXPECT_EQ(egraph_simplify_default(deep, c.pool).value, want);
}

// Random expressions of the term language: the result equals the input at sample points.
ExprId random_expr(Ctx& c, std::mt19937& rng, int depth) {
  std::uniform_int_distribution<int> pick(0, depth <= 0 ? 2 : 11);
  switch (pick(rng)) {
    case 0: return c.x;
    case 1: return c.y;
    case 2: return c.n(std::uniform_int_distribution<int>(-3, 3)(rng));
    case 3:
    case 4:
      return c.add({random_expr(c, rng, depth - 1), random_expr(c, rng, depth - 1),
                    random_expr(c, rng, depth - 1)});
    case 5:
    case 6: return c.mul({random_expr(c, rng, depth - 1), random_expr(c, rng, depth - 1)});
    case 7:
      return c.pow(random_expr(c, rng, depth - 1),
                   c.n(std::uniform_int_distribution<int>(-1, 3)(rng)));
    case 8: return c.sin2_cos2();
    case 9: return c.f("sin", random_expr(c, rng, depth - 1));
    case 10: return c.f("exp", c.f("log", random_expr(c, rng, depth - 1)));
    default: return c.f("cos", random_expr(c, rng, depth - 1));
  }
}

TEST(EgraphSimplify, ResultsAgreeNumericallyWithTheInput) {
  Ctx c;
  std::mt19937 rng(20240611);
  const double points[][2] = {{0.7, 1.3}, {2.1, 0.4}, {1.7, 2.9}};
  int compared = 0;
  for (int k = 0; k < 200; ++k) {
    const ExprId e = random_expr(c, rng, 4);
    const ExprId r = egraph_simplify_default(e, c.pool).value;
    for (const auto& p : points) {
      const jit::F64Bindings env{{c.x, p[0]}, {c.y, p[1]}};
      const std::optional<double> a = jit::eval_f64(e, env, c.pool);
      if (!a || !std::isfinite(*a)) continue;  // exp(log(u)) = u only where log u is real
      const std::optional<double> b = jit::eval_f64(r, env, c.pool);
      ASSERT_TRUE(b.has_value()) << kernel::to_plain(e, c.pool) << " -> "
                                 << kernel::to_plain(r, c.pool);
      EXPECT_NEAR(*a, *b, 1e-9 * (1 + std::abs(*a)))
          << kernel::to_plain(e, c.pool) << " -> " << kernel::to_plain(r, c.pool);
      ++compared;
    }
  }
  EXPECT_GT(compared, 100);
}


// One e-class holding a wide shallow sum and a narrow deep chain: the models that count nodes
// take the chain (5 nodes against 7; 5 against 21), the ones that weigh depth or operators take
// the sum (depth 3 against 5; 3.4 against 20.1). A class holding a leaf and a sum gives the leaf
// under every model; the root's own binding is never a candidate.
TEST(EgraphExtract, FollowsTheCostModel) {
  const std::string sum = "(Add (Add (Var \"a\") (Var \"b\")) (Add (Var \"c\") (Var \"d\")))";
  const std::string chain = "(Sin (Sin (Sin (Sin (Var \"a\")))))";
  const std::string program =
      egraph_saturation_text(sum, {}) + "(union __expr " + chain + ")\n";
  struct Case {
    const cost::TermCost& model;
    const std::string& expected;
  };
  const cost::TermSizeCost size;
  const cost::TermDepthCost depth;
  const cost::OperatorWeightCost weight;
  const cost::ShapePenaltyCost shape;
  const cost::TermCost* const models[] = {&size, &depth, &weight, &shape};
  for (const Case& k : {Case{size, chain}, Case{depth, sum}, Case{weight, sum}, Case{shape, chain}})
    EXPECT_EQ(egraph_extract_text(program, k.model), k.expected);

  const std::string leaf = egraph_saturation_text("(Add (Var \"a\") (Var \"b\"))", {}) +
                           "(union __expr (Var \"a\"))\n";
  for (const cost::TermCost* m : models)
    EXPECT_EQ(egraph_extract_text(leaf, *m), "(Var \"a\")");

  const auto failed = std::unexpected(EgraphRunFailure::failed);
  EXPECT_EQ(egraph_extract_text("(datatype E (N i64))", size), failed);  // nothing bound
  EXPECT_EQ(egraph_extract_text("(let __expr 3)", size), failed);  // not an e-class
  EXPECT_EQ(egraph_extract_text("(datatype E (N i64)) (let __expr (M 1))", size), failed);
}

// The driver extracts under the model it is given: Pythagorean sums collapse under every model,
// and without rewrites that apply each model gives back the input's own term.
TEST(EgraphExtract, DriverHonoursTheModel) {
  Ctx c;
  const cost::TermDepthCost depth;
  const cost::OperatorWeightCost weight;
  const cost::ShapePenaltyCost shape;
  const cost::TermCost* const models[] = {&depth, &weight, &shape};
  for (const cost::TermCost* m : models) {
    EXPECT_EQ(egraph_simplify_with(c.sin2_cos2(), c.pool, {}, *m).value, c.n(1));
    const ExprId e = c.mul({c.f("sin", c.x), c.add({c.x, c.y})});
    EXPECT_EQ(egraph_simplify_with(e, c.pool, {}, *m).value, e);
  }
}

// A run whose classes refute it answers the input itself under every cost model and either
// layout: 0 * x -> 0 and x * x^-1 -> 1 on x = y*0 put 0 and 1 in one class (and congruence
// then x with 2); log(exp(7*sqrt(-1))) is 7i - 2pi*i, not 7i, so it is not rewritten; with the
// argument real it is.
TEST(EgraphSimplify, RefutedRunsAnswerTheInput) {
  Ctx c;
  const ExprId zero_y = c.mul({c.y, c.n(0)});
  const ExprId ratio = c.add({c.x, c.mul({zero_y, c.pow(zero_y, c.n(-1))})});
  const ExprId i7 = c.mul({c.n(7), c.f("sqrt", c.n(-1))});
  const ExprId log_exp_i7 = c.f("log", c.f("exp", i7));
  const cost::TermSizeCost size;
  const cost::TermDepthCost depth;
  const cost::OperatorWeightCost weight;
  const cost::ShapePenaltyCost shape;
  EgraphConfig combined;
  combined.disjoint_schedule = false;
  const cost::TermCost* const models[] = {&size, &depth, &weight, &shape};
  for (const cost::TermCost* m : models)
    for (const EgraphConfig& config : {EgraphConfig{}, combined}) {
      for (ExprId e : {ratio, log_exp_i7}) {
        const DerivedResult r = egraph_simplify_with(e, c.pool, config, *m);
        EXPECT_EQ(r.value, e) << kernel::to_plain(r.value, c.pool);
        EXPECT_TRUE(r.steps.empty());
      }
      const ExprId real = c.add({c.x, c.mul({c.n(7), c.y})});
      EXPECT_EQ(egraph_simplify_with(c.f("log", c.f("exp", real)), c.pool, config, *m).value,
                real);
    }
}

// The check reads the classes after the run: two integers in one class, 0 under a negative power
// or a log; a program that declares no Num is not checked.
TEST(EgraphExtract, ReportsRefutedClasses) {
  const cost::TermSizeCost size;
  const std::string plain = egraph_saturation_text("(Var \"x\")", {});
  EXPECT_EQ(egraph_extract_text(plain + "(union (Num 2) (Num 3))\n", size),
            std::unexpected(EgraphRunFailure::contradiction));
  EXPECT_EQ(egraph_extract_text(plain + "(union __expr (Pow (Num 0) (Num -2)))\n", size),
            std::unexpected(EgraphRunFailure::undefined));
  EXPECT_EQ(egraph_extract_text(plain + "(union __expr (Log (Num 0)))\n", size),
            std::unexpected(EgraphRunFailure::undefined));
  EXPECT_EQ(egraph_extract_text(plain + "(union __expr (Pow (Num 0) (Num 2)))\n", size),
            "(Var \"x\")");
  EXPECT_EQ(egraph_extract_text("(datatype E (N i64))\n(let __expr (N 0))\n(union (N 0) (N 1))\n", size),
            "(N 0)");
}

}  // namespace
}  // namespace corvenna::simplify::egraph
