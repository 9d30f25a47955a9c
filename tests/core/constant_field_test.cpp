#include "core/integrate/risch/constant_field.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "tests/core/nf_fixtures.hpp"

namespace corvenna::integrate::risch {
using field::KPoly;
using field::NfElem;
using field::NumberField;
using field::QPoly;

namespace {

using namespace nf_test;
using kernel::Domain;
using kernel::ExprId;
using kernel::ExprPool;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// ---- integer tests ------------------------------------------------------------------------------

TEST(ConstantField, PerfectSquares) {
  struct Case {
    std::int64_t x;
    bool square;
  };
  // 3037000499² is the largest square below 2⁶³; its neighbours make b + 1 square past 2⁶³.
  const std::vector<Case> cases = {
      {0, true},
      {1, true},
      {2, false},
      {4, true},
      {8, false},
      {-4, false},
      {3037000499LL * 3037000499LL, true},
      {3037000499LL * 3037000499LL + 1, false},
      {kMax, false},
      {std::numeric_limits<std::int64_t>::min(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_perfect_square_small(c.x), c.square) << c.x;
}

TEST(ConstantField, PerfectPowers) {
  struct Case {
    std::int64_t a;
    std::uint32_t n;
    bool power;
  };
  const std::vector<Case> cases = {
      {8, 3, true},
      {5, 3, false},
      {16, 4, true},
      {5, 4, false},
      {1, 7, true},
      {std::int64_t{1} << 62, 62, true},
      {kMax, 2, false},
      {kMax, 3, false},
      {5, 4000000000u, false},
      {-8, 3, false},
      {1000000000000000000, 6, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_perfect_power_small(c.a, c.n), c.power) << c.a << "^(1/" << c.n << ")";
}

// ---- expressions --------------------------------------------------------------------------------

struct Ctx {
  ExprPool pool;
  ExprId x = pool.symbol("x", Domain::Real);
  ExprId n(std::int64_t v) { return pool.integer_i64(v); }
  ExprId q(std::int64_t a, std::int64_t b) { return pool.rational_i64(a, b); }
  ExprId sqrt(ExprId a) { return pool.func("sqrt", {a}); }
  ExprId sqrt(std::int64_t d) { return sqrt(n(d)); }
  ExprId cbrt(std::int64_t a) { return pool.func("cbrt", {n(a)}); }
  ExprId root(std::int64_t a, std::int64_t k) { return pool.pow(n(a), q(1, k)); }
  ExprId add(kernel::IdVec v) { return pool.add(std::move(v)); }
  ExprId mul(kernel::IdVec v) { return pool.mul(std::move(v)); }
  ExprId pow(ExprId b, std::int64_t e) { return pool.pow(b, n(e)); }
};

TEST(ConstantField, CollectorsWalkTheirShapes) {
  Ctx c;
  const ExprId s8 = c.sqrt(8), s2 = c.sqrt(2), r2 = c.root(2, 2);
  const ExprId e = c.add({
      c.mul({s8, c.x}),
      c.sqrt(4),
      c.sqrt(1),
      c.sqrt(-2),
      c.sqrt(c.add({c.x, c.n(1)})),
      c.sqrt(c.add({c.n(2), c.sqrt(3)})),  // nested: nothing at all
      c.pool.pow(c.n(2), c.q(3, 2)),       // not a root
      r2,                                  // a root written as a power
      c.pool.func("atan2", {s2, c.x}),     // two arguments: surd collector only
      c.pool.func("sin", {c.cbrt(5)}),
  });
  std::vector<SurdEntry> sqrts;
  collect_integer_sqrts(e, c.pool, sqrts);
  ASSERT_EQ(sqrts.size(), 2u);
  EXPECT_EQ(sqrts[0].node, s8);
  EXPECT_EQ(sqrts[0].d, 8);
  EXPECT_EQ(sqrts[1].node, s2);

  std::vector<SurdEntry> surds;
  std::vector<RootEntry> roots;
  collect_integer_radicals(e, c.pool, surds, roots);
  ASSERT_EQ(surds.size(), 1u);
  EXPECT_EQ(surds[0].node, s8);
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[0].node, r2);
  EXPECT_EQ(roots[0].n, 2u);
  EXPECT_EQ(roots[1].node, c.cbrt(5));
  EXPECT_EQ(roots[1].a, 5);
}

// A compact picture of a kind: "Q d", "B p q", "R a n", "U".
std::string describe(const ConstantFieldKind& k, ExprId* first_node = nullptr) {
  if (const auto* v = std::get_if<ConstantFieldKind::Quadratic>(&k.value)) {
    if (first_node) *first_node = v->generator;
    return "Q " + std::to_string(v->d);
  }
  if (const auto* v = std::get_if<ConstantFieldKind::Biquadratic>(&k.value)) {
    if (first_node) *first_node = v->generator_p;
    return "B " + std::to_string(v->p) + " " + std::to_string(v->q);
  }
  if (const auto* v = std::get_if<ConstantFieldKind::PureRoot>(&k.value)) {
    if (first_node) *first_node = v->generator;
    return "R " + std::to_string(v->a) + " " + std::to_string(v->n);
  }
  return "U";
}

TEST(ConstantField, Classifies) {
  struct Case {
    std::string label;
    std::function<ExprId(Ctx&)> build;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"same surd twice",
       [](Ctx& c) {
         return c.add({c.sqrt(2), c.mul({c.x, c.sqrt(2)})});
       },
       "Q 2"},
      {"√3 then √2",
       [](Ctx& c) {
         return c.add({c.mul({c.sqrt(3), c.x}), c.sqrt(2)});
       },
       "B 2 3"},
      {"three surds",
       [](Ctx& c) {
         return c.add({c.sqrt(2), c.sqrt(3), c.sqrt(5)});
       },
       "U"},
      {"surd and cube root",
       [](Ctx& c) {
         return c.add({c.sqrt(2), c.cbrt(5)});
       },
       "U"},
      {"cube root",
       [](Ctx& c) {
         return c.mul({c.cbrt(5), c.x});
       },
       "R 5 3"},
      {"perfect cube", [](Ctx& c) { return c.cbrt(8); }, "U"},
      {"negative radicand", [](Ctx& c) { return c.cbrt(-5); }, "U"},
      {"power square root", [](Ctx& c) { return c.root(2, 2); }, "R 2 2"},
      {"sqrt and power",
       [](Ctx& c) {
         return c.add({c.sqrt(2), c.root(2, 2)});
       },
       "U"},
      {"fourth root", [](Ctx& c) { return c.root(5, 4); }, "R 5 4"},
      {"perfect fourth power", [](Ctx& c) { return c.root(16, 4); }, "U"},
      {"cbrt and power alike",
       [](Ctx& c) {
         return c.add({c.cbrt(5), c.root(5, 3)});
       },
       "R 5 3"},
      {"root degree past the dense limit", [](Ctx& c) { return c.root(5, 4000000000LL); }, "U"},
      {"no constants",
       [](Ctx& c) {
         return c.add({c.x, c.n(1)});
       },
       "U"},
  };
  for (const Case& k : cases) {
    Ctx c;
    EXPECT_EQ(describe(classify_constant_field(k.build(c), c.pool)), k.want) << k.label;
  }
  // The node met first is the generator.
  Ctx c;
  const ExprId e = c.add({c.cbrt(5), c.root(5, 3)});
  ExprId first;
  (void)describe(classify_constant_field(e, c.pool), &first);
  EXPECT_EQ(first, c.pool.node(e).as<kernel::Add>()->args[0]);
}

// Every generator's value satisfies its defining relation in K: (√d)² = d, (a^(1/n))ⁿ = a.
TEST(ConstantField, BuildsFieldsWhoseGeneratorsHaveTheirValues) {
  Ctx c;
  const ExprId s2 = c.sqrt(2), s3 = c.sqrt(3), c5 = c.cbrt(5);
  {
    const auto [K, table] = constant_number_field(classify_constant_field(c.add({s3, s2}), c.pool));
    EXPECT_EQ(K.minpoly, (QPoly{Q(1), Q(0), Q(-10), Q(0), Q(1)}));
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].expr, s2);
    EXPECT_EQ(table[0].value, E({Q(0), Q(-9, 2), Q(0), Q(1, 2)}));
    EXPECT_EQ(table[1].expr, s3);
    EXPECT_EQ(table[1].value, E({Q(0), Q(11, 2), Q(0), Q(-1, 2)}));
    EXPECT_EQ(nf_mul(K, table[0].value, table[0].value), E({Q(2)}));
    EXPECT_EQ(nf_mul(K, table[1].value, table[1].value), E({Q(3)}));
    EXPECT_EQ(nf_add(K, table[0].value, table[1].value), E({Q(0), Q(1)}));
  }
  {
    const auto [K, table] = constant_number_field(classify_constant_field(c5, c.pool));
    EXPECT_EQ(K.minpoly, (QPoly{Q(-5), Q(0), Q(0), Q(1)}));
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].value, E({Q(0), Q(1), Q(0)}));
  }
  {
    const auto [K, table] = constant_number_field(classify_constant_field(s2, c.pool));
    EXPECT_EQ(K.minpoly, (QPoly{Q(-2), Q(0), Q(1)}));
    EXPECT_EQ(table[0].expr, s2);
  }
  // Radicands near 2⁶³ do not overflow the biquadratic coefficients.
  const ExprId big = c.sqrt(kMax), big2 = c.sqrt(kMax - 1);
  const auto [K, table] =
      constant_number_field(classify_constant_field(c.add({big, big2}), c.pool));
  EXPECT_EQ(nf_mul(K, table[1].value, table[1].value), E({Q(kMax)}));
}

// ---- readers and writers ------------------------------------------------------------------------

const NumberField kQ2{{Q(-2), Q(0), Q(1)}};
const NfElem kT = E({Q(0), Q(1)});

TEST(ConstantField, ReadsAndWritesOverQuadraticField) {
  Ctx c;
  const ExprId s2 = c.sqrt(2), x = c.x;
  // x² + √2·x
  const ExprId e = c.add({c.pow(x, 2), c.mul({s2, x})});
  const auto p = kpoly_from_expr(e, x, s2, kQ2, c.pool);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (KPoly{kZero, kT, E({Q(1)})}));
  EXPECT_EQ(kpoly_to_expr_quadratic(*p, x, s2, c.pool),
            c.add({c.mul({s2, x}), c.pool.pow(x, c.n(2))}));

  // 1/√2 is t/2, written Mul[1/2, √2].
  const auto inv = kpoly_from_expr(c.pow(s2, -1), x, s2, kQ2, c.pool);
  ASSERT_TRUE(inv);
  EXPECT_EQ(*inv, (KPoly{E({Q(0), Q(1, 2)})}));
  EXPECT_EQ(nf_elem_to_expr_quadratic((*inv)[0], s2, c.pool), c.mul({c.q(1, 2), s2}));

  // 1/(x + √2): only a quotient, written without simplification.
  const ExprId shifted = c.add({x, s2});
  const ExprId recip = c.pow(shifted, -1);
  EXPECT_FALSE(kpoly_from_expr(recip, x, s2, kQ2, c.pool));
  const auto f = kfrac_from_expr(recip, x, s2, kQ2, c.pool);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->num, (KPoly{E({Q(1)})}));
  EXPECT_EQ(f->den, (KPoly{kT, E({Q(1)})}));
  EXPECT_EQ(kfrac_to_expr_quadratic(f->num, f->den, x, s2, c.pool),
            c.mul({c.n(1), c.pool.pow(c.add({s2, x}), c.n(-1))}));

  // Only the constant 1 is left out as a denominator; zero writes as the Integer 0.
  const KPoly one{E({Q(1)})}, two{E({Q(2)})};
  EXPECT_EQ(kfrac_to_expr_quadratic({kT}, one, x, s2, c.pool), s2);
  EXPECT_EQ(kfrac_to_expr_quadratic({kT}, two, x, s2, c.pool),
            c.mul({s2, c.pool.pow(c.n(2), c.n(-1))}));
  EXPECT_EQ(kpoly_to_expr_quadratic({}, x, s2, c.pool), c.n(0));
  EXPECT_EQ(nf_elem_to_expr_quadratic(kZero, s2, c.pool), c.n(0));
}

TEST(ConstantField, ReadersRefuseWhatIsOutsideTheirGrammar) {
  Ctx c;
  const ExprId s2 = c.sqrt(2), x = c.x;
  const ExprId y = c.pool.symbol("y", Domain::Real);
  const std::vector<std::pair<std::string, ExprId>> cases = {
      {"0^-1", c.pow(c.n(0), -1)},
      {"x^(1/2)", c.pool.pow(x, c.q(1, 2))},
      {"2^70·x", c.mul({c.pool.integer(mpz_class(1) << 70), x})},
      {"another symbol", c.add({x, y})},
      {"another function", c.pool.func("sin", {x})},
      {"another surd", c.sqrt(3)},
      {"huge power", c.pool.pow(c.add({x, c.n(1)}), c.pool.integer(mpz_class(1) << 62))},
      {"huge negative power of a constant", c.pool.pow(c.n(3), c.n(-(std::int64_t{1} << 62)))},
  };
  for (const auto& [label, e] : cases) {
    EXPECT_FALSE(kpoly_from_expr(e, x, s2, kQ2, c.pool)) << label;
    EXPECT_FALSE(kfrac_from_expr(e, x, s2, kQ2, c.pool)) << label;
  }
  // A node reused in a product or sum doubles the degree (per level of a DAG): a result past the
  // dense limit is refused before it is multiplied out.
  const ExprId big = c.pow(x, 9000), small = c.pow(x, 7000);
  EXPECT_TRUE(kpoly_from_expr(c.mul({big, small}), x, s2, kQ2, c.pool));
  EXPECT_FALSE(kpoly_from_expr(c.mul({big, big}), x, s2, kQ2, c.pool));
  const ExprId recip = c.pow(x, -9000);
  EXPECT_FALSE(kfrac_from_expr(c.add({recip, recip}), x, s2, kQ2, c.pool));
}

TEST(ConstantField, WritesOverBiquadraticAndPureRootFields) {
  Ctx c;
  const ExprId s2 = c.sqrt(2), s3 = c.sqrt(3), x = c.x;
  const ConstantFieldKind bi = classify_constant_field(c.add({s2, s3}), c.pool);
  const auto [K, table] = constant_number_field(bi);
  EXPECT_EQ(nf_elem_to_expr(kT, bi, c.pool), c.add({s2, s3}));
  EXPECT_EQ(nf_elem_to_expr(E({Q(0), Q(0), Q(1)}), bi, c.pool),
            c.add({c.n(5), c.mul({c.n(2), c.mul({s2, s3})})}));
  // Reading through the table and writing back gives the same constants.
  const ExprId e = c.add({c.mul({s3, x}), c.pow(s2, -1)});
  const auto f = kfrac_from_expr_table(e, x, table, K, c.pool);
  ASSERT_TRUE(f);
  const ExprId back = kfrac_to_expr(f->num, f->den, x, bi, c.pool);
  const auto again = kfrac_from_expr_table(back, x, table, K, c.pool);
  ASSERT_TRUE(again);
  EXPECT_TRUE(kpoly_eq(kpoly_mul(K, f->num, again->den), kpoly_mul(K, again->num, f->den)));

  const ExprId c5 = c.cbrt(5);
  const ConstantFieldKind pr = classify_constant_field(c5, c.pool);
  EXPECT_EQ(nf_elem_to_expr(E({Q(0), Q(0), Q(3)}), pr, c.pool),
            c.mul({c.n(3), c.pool.pow(c5, c.n(2))}));
  EXPECT_EQ(kpoly_to_expr(KPoly{E({Q(1)}), E({Q(0), Q(1)})}, x, pr, c.pool),
            c.add({c.n(1), c.mul({c5, x})}));

  // With the table of 2^(1/3), 2^(2/3) is a power with a non-integer exponent: not read.
  const ExprId r = c.root(2, 3);
  const ConstantFieldKind cube2 = classify_constant_field(r, c.pool);
  const auto [K3, table3] = constant_number_field(cube2);
  EXPECT_FALSE(kpoly_from_expr_table(c.pool.pow(c.n(2), c.q(2, 3)), x, table3, K3, c.pool));
  const auto sq = kpoly_from_expr_table(c.pow(r, 2), x, table3, K3, c.pool);
  ASSERT_TRUE(sq);
  EXPECT_EQ(*sq, (KPoly{E({Q(0), Q(0), Q(1)})}));
  // (2^(1/3))³ = 2 is reduced modulo t³ − 2.
  EXPECT_EQ(kpoly_from_expr_table(c.pow(r, 3), x, table3, K3, c.pool), (KPoly{E({Q(2)})}));
}

}  // namespace
}  // namespace corvenna::integrate::risch
