#include <gtest/gtest.h>

#include <random>

#include "core/ideal/ops.hpp"
#include "core/ideal/primary.hpp"
#include "core/ideal/quotient.hpp"
#include "core/ideal/radical.hpp"
#include "core/poly/groebner/buchberger.hpp"
#include "core/poly/groebner/reduce.hpp"
#include "tests/core/groebner_fixtures.hpp"
#include "tests/core/groebner_flint.hpp"

namespace {

using namespace corvenna::poly::groebner;
using namespace corvenna::ideal;
using fixtures::P;
using fixtures::same_set;
using O = MonomialOrder;

std::vector<GbPoly> basis_of(std::vector<GbPoly> g) { return buchberger(std::move(g), O::Lex); }

TEST(Ideal, IntegerModel) {
  const std::vector<mpq_class> a{mpq_class(1, 2), 0, mpq_class(3, 4), 0};
  EXPECT_EQ(integer_model(a)->coefficients(), (std::vector<mpz_class>{2, 0, 3}));
  EXPECT_EQ(integer_model(std::vector<mpq_class>{-4})->coefficients(), (std::vector<mpz_class>{1}));
  EXPECT_FALSE(integer_model(std::vector<mpq_class>{0, 0}));
}

TEST(Ideal, ErrorsComeBeforeAnyBasis) {
  EXPECT_EQ(radical({}, O::Lex).error().message(), "ideal generators must be non-empty");
  const std::vector mixed{P(2, {{1, {1, 0}}}), P(3, {{1, {0, 1, 0}}})};
  EXPECT_EQ(radical(mixed, O::Lex).error().message(), "inconsistent n_vars across generators");
  EXPECT_EQ(primary_decomposition(mixed, O::Lex).error().message(),
            "inconsistent n_vars across generators");
  EXPECT_EQ(primary_decomposition({}, O::Lex).error().kind, IdealError::Kind::EmptyGenerators);
  EXPECT_EQ(decompose({basis_of({P(1, {{1, {2}}})}), O::Lex}, O::Lex, 49).error().message(),
            "primary decomposition exceeded recursion depth");
  EXPECT_EQ(IdealError::factorization_failed("FLINT factor_over_z").message(),
            "univariate factorization failed: FLINT factor_over_z");
}

TEST(Ideal, RepeatsGoAndFirstOccurrencesKeepTheirOrder) {
  const GbPoly a = P(2, {{1, {1, 1}}, {-1, {0, 0}}});         // x*y - 1
  const GbPoly twice = P(2, {{2, {1, 1}}, {-2, {0, 0}}});     // 2*x*y - 2: a multiple, kept
  const GbPoly other = P(2, {{1, {1, 1}}, {-2, {0, 0}}});     // x*y - 2: same leading term
  const GbPoly half = P(2, {{1, {1, 1}}, {-1, 2, {0, 0}}});
  const GbPoly wider = P(3, {{1, {1, 1, 0}}, {-1, {0, 0, 0}}});  // x*y - 1 in three variables
  const GbPoly zero(2);
  const std::vector<GbPoly> in{a,    twice, a, other, zero, half, a,    zero,
                               wider, twice, half, other, wider, a};
  EXPECT_EQ(without_repeats(in), (std::vector<GbPoly>{a, twice, other, zero, half, wider}));
  EXPECT_EQ(without_repeats(std::vector<GbPoly>(5000, other)), std::vector<GbPoly>{other});
  EXPECT_TRUE(without_repeats({}).empty());
}

struct RadicalCase {
  const char* name;
  std::vector<GbPoly> in, expected;
};

class Radical : public ::testing::TestWithParam<RadicalCase> {};

TEST_P(Radical, GivesTheReducedBasisOfTheRadical) {
  const auto r = radical(GetParam().in, O::Lex);
  ASSERT_TRUE(r);
  EXPECT_TRUE(same_set(r->polys, basis_of(GetParam().expected)))
      << ::testing::PrintToString(r->polys);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Radical,
    ::testing::Values(
        RadicalCase{"square", {P(1, {{1, {2}}})}, {P(1, {{1, {1}}})}},
        RadicalCase{
            "double_root", {P(1, {{1, {2}}, {-2, {1}}, {1, {0}}})}, {P(1, {{1, {1}}, {-1, {0}}})}},
        RadicalCase{"two_squares",
                    {P(2, {{1, {2, 0}}}), P(2, {{1, {0, 2}}})},
                    {P(2, {{1, {1, 0}}}), P(2, {{1, {0, 1}}})}},
        RadicalCase{"xy_stays", {P(2, {{1, {1, 1}}})}, {P(2, {{1, {1, 1}}})}},
        RadicalCase{"unit", {P(2, {{3, {0, 0}}}), P(2, {{1, {1, 0}}})}, {P(2, {{1, {0, 0}}})}},
        RadicalCase{"all_zero", {GbPoly(2)}, {}},
        RadicalCase{"no_variables", {P(0, {{2, {}}})}, {P(0, {{1, {}}})}},
        // (x - y)^2, y^2 - y: no basis member is univariate in x; the eliminant of x is x^2(x-1)^2.
        RadicalCase{
            "eliminant_of_a_leading_variable",
            {P(2, {{1, {2, 0}}, {-2, {1, 1}}, {1, {0, 2}}}), P(2, {{1, {0, 2}}, {-1, {0, 1}}})},
            {P(2, {{1, {1, 0}}, {-1, {0, 1}}}), P(2, {{1, {0, 2}}, {-1, {0, 1}}})}}),
    [](const auto& info) { return std::string(info.param.name); });

struct PrimaryCase {
  const char* name;
  std::vector<GbPoly> in;
  std::vector<std::pair<std::vector<GbPoly>, std::vector<GbPoly>>> expected;  // primary, prime
};

class Primary : public ::testing::TestWithParam<PrimaryCase> {};

TEST_P(Primary, ComponentsInOrderWithTheirPrimes) {
  const auto r = primary_decomposition(GetParam().in, O::Lex);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), GetParam().expected.size());
  for (std::size_t i = 0; i < r->size(); ++i) {
    EXPECT_TRUE(same_set((*r)[i].primary.polys, basis_of(GetParam().expected[i].first)))
        << i << ::testing::PrintToString((*r)[i].primary.polys);
    EXPECT_TRUE(same_set((*r)[i].associated_prime.polys, basis_of(GetParam().expected[i].second)))
        << i;
  }
}

const GbPoly kX1 = P(1, {{1, {1}}});
const GbPoly kX = P(2, {{1, {1, 0}}}), kY = P(2, {{1, {0, 1}}});
GbPoly c2(long c) { return GbPoly::constant(c, 2); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Primary,
    ::testing::Values(
        PrimaryCase{"square", {P(1, {{1, {2}}})}, {{{P(1, {{1, {2}}})}, {kX1}}}},
        PrimaryCase{"two_roots",
                    {P(1, {{1, {2}}, {-1, {0}}})},
                    {{{P(1, {{1, {1}}, {-1, {0}}})}, {P(1, {{1, {1}}, {-1, {0}}})}},
                     {{P(1, {{1, {1}}, {1, {0}}})}, {P(1, {{1, {1}}, {1, {0}}})}}}},
        PrimaryCase{"xy", {P(2, {{1, {1, 1}}})}, {{{kY}, {kY}}, {{kX}, {kX}}}},
        PrimaryCase{"unit", {c2(5)}, {}}, PrimaryCase{"all_zero", {GbPoly(2)}, {{{}, {}}}},
        // Zero-dimensional ideals that neither variable nor first-variable rule splits.
        PrimaryCase{"split_on_a_later_variable",
                    {kX, P(2, {{1, {0, 2}}, {-1, {0, 0}}})},
                    {{{kX, kY.sub(c2(1))}, {kX, kY.sub(c2(1))}},
                     {{kX, kY.add(c2(1))}, {kX, kY.add(c2(1))}}}},
        PrimaryCase{"split_on_a_linear_form",
                    {P(2, {{1, {2, 0}}, {-2, {0, 0}}}), P(2, {{1, {0, 2}}, {-2, {0, 0}}})},
                    // x + y has the minimal polynomial t^2 (t^2 - 8); FLINT lists t first.
                    {{{kX.add(kY), P(2, {{1, {0, 2}}, {-2, {0, 0}}})},
                      {kX.add(kY), P(2, {{1, {0, 2}}, {-2, {0, 0}}})}},
                     {{kX.sub(kY), P(2, {{1, {0, 2}}, {-2, {0, 0}}})},
                      {kX.sub(kY), P(2, {{1, {0, 2}}, {-2, {0, 0}}})}}}},
        // Positive dimension: x^2 - y^2 = (x - y)(x + y), two prime components.
        PrimaryCase{"positive_dimension_factors",
                    {P(2, {{1, {2, 0}}, {-1, {0, 2}}})},
                    {{{kX.sub(kY)}, {kX.sub(kY)}}, {{kX.add(kY)}, {kX.add(kY)}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Primary, ZeroDimensionalComponentsArePrimaryAndIntersectBack) {
  // (x^2 - 1)^2 (x - 2), y - x^2: the components are the points x = 1, -1 (multiplicity 2) and 2.
  const GbPoly f =
      P(2, {{1, {5, 0}}, {-2, {4, 0}}, {-2, {3, 0}}, {4, {2, 0}}, {1, {1, 0}}, {-2, {0, 0}}});
  const GbPoly g = P(2, {{1, {0, 1}}, {-1, {2, 0}}});
  const auto r = primary_decomposition({f, g}, O::Lex);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 3u);
  for (const auto& c : *r) {
    // One point each: the prime has a linear member in each variable.
    for (const auto& p : c.associated_prime.polys) EXPECT_EQ(p.max_total_degree(), 1u);
    EXPECT_EQ(c.associated_prime.polys.size(), 2u);
    // The ideal lies in each component.
    EXPECT_TRUE(c.primary.contains(f) && c.primary.contains(g));
  }
}

// ---- positive dimension -------------------------------------------------------------------------

GbPoly var(std::size_t n, std::size_t i) {
  Exponents e(n, 0);
  e[i] = 1;
  return GbPoly::monomial(std::move(e), 1);
}
GbPoly cst(std::size_t n, long c) { return GbPoly::constant(c, n); }
GbPoly pw(const GbPoly& p, unsigned k) {
  GbPoly r = GbPoly::constant(1, p.n_vars);
  for (unsigned i = 0; i < k; ++i) r = r.mul(p);
  return r;
}

bool inside(const std::vector<GbPoly>& a, const std::vector<GbPoly>& b) {
  const auto gb = basis_of(b);
  return std::ranges::all_of(a, [&](const GbPoly& p) { return normal_form(p, gb, O::Lex).is_zero(); });
}
bool same_ideal(const std::vector<GbPoly>& a, const std::vector<GbPoly>& b) {
  return inside(a, b) && inside(b, a);
}

// <a> ∩ <b> by elimination of a tag t: (t a + (1 - t) b) ∩ Q[x], t the first Lex variable.
std::vector<GbPoly> meet(const std::vector<GbPoly>& a, const std::vector<GbPoly>& b, std::size_t n) {
  auto lift = [n](const GbPoly& p, bool tagged) {
    std::vector<GbTerm> t;
    for (const auto& term : p.terms) {
      Exponents e(n + 1, 0);
      for (std::size_t i = 0; i < n; ++i) e[i + 1] = term.exp[i];
      t.push_back({e, term.coeff});
      if (tagged) {
        e[0] = 1;
        t.push_back({e, -term.coeff});
      }
    }
    return GbPoly::from_terms(std::move(t), n + 1);
  };
  std::vector<GbPoly> l;
  const GbPoly tag = var(n + 1, 0);
  for (const auto& p : a) l.push_back(lift(p, false).mul(tag));
  for (const auto& p : b) l.push_back(lift(p, true));
  std::vector<GbPoly> out;
  for (const auto& p : buchberger(std::move(l), O::Lex)) {
    if (p.degree_in(0) != 0) continue;
    std::vector<GbTerm> t;
    for (const auto& term : p.terms) t.push_back({Exponents(term.exp.begin() + 1, term.exp.end()), term.coeff});
    out.push_back(GbPoly::from_terms(std::move(t), n));
  }
  return out;
}

struct PositiveCase {
  const char* name;
  std::size_t n;
  std::vector<GbPoly> in;
  std::vector<std::pair<std::vector<GbPoly>, std::vector<GbPoly>>> expected;  // any order
};

class PositiveDimension : public ::testing::TestWithParam<PositiveCase> {};

// Each component is one of the known ones (equal ideals, both inclusions, and its prime too),
// no component is missing or repeated, and the components intersect back to the ideal.
TEST_P(PositiveDimension, ComponentsAreTheKnownOnesAndIntersectBack) {
  const auto& c = GetParam();
  const auto r = primary_decomposition(c.in, O::Lex);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), c.expected.size());
  std::vector<bool> seen(c.expected.size(), false);
  for (const auto& comp : *r) {
    bool found = false;
    for (std::size_t k = 0; k < c.expected.size() && !found; ++k) {
      if (seen[k] || !same_ideal(comp.primary.polys, c.expected[k].first)) continue;
      EXPECT_TRUE(same_ideal(comp.associated_prime.polys, c.expected[k].second)) << k;
      seen[k] = found = true;
    }
    EXPECT_TRUE(found) << ::testing::PrintToString(comp.primary.polys);
  }
  std::vector<GbPoly> all = (*r)[0].primary.polys;
  for (std::size_t k = 1; k < r->size(); ++k) all = meet(all, (*r)[k].primary.polys, c.n);
  EXPECT_TRUE(same_ideal(all, c.in));
}

const GbPoly x2 = var(2, 0), y2 = var(2, 1);
GbPoly twist() { return var(4, 1).mul(var(4, 2)).sub(var(4, 3).mul(var(4, 0))); }
const GbPoly x3 = var(3, 0), y3 = var(3, 1), z3 = var(3, 2);

INSTANTIATE_TEST_SUITE_P(
    Cases, PositiveDimension,
    ::testing::Values(
        // x^2 y, x y^2: two lines and the embedded point <x^2, y^2>.
        PositiveCase{"embedded_point",
                     2,
                     {pw(x2, 2).mul(y2), x2.mul(pw(y2, 2))},
                     {{{y2}, {y2}}, {{x2}, {x2}}, {{pw(x2, 2), pw(y2, 2)}, {x2, y2}}}},
        PositiveCase{"two_hyperbolas",
                     2,
                     {pw(x2.mul(y2), 2).sub(cst(2, 1))},
                     {{{x2.mul(y2).sub(cst(2, 1))}, {x2.mul(y2).sub(cst(2, 1))}},
                      {{x2.mul(y2).add(cst(2, 1))}, {x2.mul(y2).add(cst(2, 1))}}}},
        // x y, y z = <y> ∩ <x, z>; <x, y> is redundant.
        PositiveCase{"no_redundant_component",
                     3,
                     {x3.mul(y3), y3.mul(z3)},
                     {{{y3}, {y3}}, {{x3, z3}, {x3, z3}}}},
        // y^2 - 1 in (x, y): the split is along the second variable.
        PositiveCase{"second_variable",
                     2,
                     {pw(y2, 2).sub(cst(2, 1))},
                     {{{y2.sub(cst(2, 1))}, {y2.sub(cst(2, 1))}},
                      {{y2.add(cst(2, 1))}, {y2.add(cst(2, 1))}}}},
        PositiveCase{"double_line", 2, {pw(x2.sub(y2), 2)}, {{{pw(x2.sub(y2), 2)}, {x2.sub(y2)}}}},
        // x z, y z: the plane z = 0 and the line x = y = 0.
        PositiveCase{"curve_and_plane",
                     3,
                     {x3.mul(z3), y3.mul(z3)},
                     {{{z3}, {z3}}, {{x3, y3}, {x3, y3}}}},
        // (x^2 - y) f, (x^3 - z) f with f = y z - w x common to both: <f> and the twisted cubic.
        PositiveCase{"common_factor",
                     4,
                     {pw(var(4, 0), 2).sub(var(4, 1)).mul(twist()),
                      pw(var(4, 0), 3).sub(var(4, 2)).mul(twist())},
                     {{{twist()}, {twist()}},
                      {{pw(var(4, 0), 2).sub(var(4, 1)), var(4, 0).mul(var(4, 1)).sub(var(4, 2))},
                       {pw(var(4, 0), 2).sub(var(4, 1)), var(4, 0).mul(var(4, 1)).sub(var(4, 2))}}}},
        // x^2 = y^2 = z: prime over Q(z) only after y -> y + c x; the two sheets y = x, y = -x.
        PositiveCase{"sheets_over_the_field",
                     3,
                     {pw(x3, 2).sub(z3), pw(y3, 2).sub(z3)},
                     {{{pw(x3, 2).sub(z3), y3.sub(x3)}, {pw(x3, 2).sub(z3), y3.sub(x3)}},
                      {{pw(x3, 2).sub(z3), y3.add(x3)}, {pw(x3, 2).sub(z3), y3.add(x3)}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// z^3 (x y - z)^e, y^3 (x - y)^e, (y + z)^3: the line y = z = 0, the point (-1, -1, 1) and an
// embedded point at the origin, for e = 1 also one at (-2, 0, 0). Embedded components are not unique: they are
// checked by their prime, and all components by intersecting back to the ideal.
TEST(PositiveDimension, PowersOfFactorsDecomposeSoundly) {
  const GbPoly xy_z = x3.mul(y3).sub(z3), x_y = x3.sub(y3);
  const std::vector<GbPoly> line{y3, z3}, origin{x3, y3, z3};
  const std::vector<GbPoly> point{x3.add(cst(3, 1)), y3.add(cst(3, 1)), z3.sub(cst(3, 1))};
  const std::vector<GbPoly> on_line{x3.add(cst(3, 2)), y3, z3};
  for (unsigned e = 1; e <= 3; ++e) {
    SCOPED_TRACE(e);
    const std::vector<GbPoly> in{pw(z3, 3).mul(pw(xy_z, e)), pw(y3, 3).mul(pw(x_y, e)),
                                 pw(y3.add(z3), 3)};
    const auto r = primary_decomposition(in, O::Lex);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->size(), e == 1 ? 4u : 3u);
    std::vector<int> seen(4, 0);
    std::vector<GbPoly> at_point, elsewhere;
    for (const auto& comp : *r) {
      const auto& prime = comp.associated_prime.polys;
      EXPECT_TRUE(inside(comp.primary.polys, prime));
      for (const auto& p : prime) EXPECT_TRUE(inside({pw(p, 8)}, comp.primary.polys));
      const int k = same_ideal(prime, line)      ? 0
                    : same_ideal(prime, point)   ? 1
                    : same_ideal(prime, origin)  ? 2
                    : same_ideal(prime, on_line) ? 3
                                                 : -1;
      ASSERT_GE(k, 0) << ::testing::PrintToString(prime);
      ++seen[static_cast<std::size_t>(k)];
      if (k == 1) {
        at_point = comp.primary.polys;
      } else {
        elsewhere = elsewhere.empty() ? comp.primary.polys : meet(elsewhere, comp.primary.polys, 3);
      }
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 1, 1, e == 1 ? 1 : 0}));
    // The point's component is coprime to the others, whose intersection it meets in their
    // product: the lex elimination of a tag would take minutes on it.
    std::vector<GbPoly> sum = at_point, product;
    sum.insert(sum.end(), elsewhere.begin(), elsewhere.end());
    ASSERT_TRUE(inside({cst(3, 1)}, sum));
    for (const auto& a : at_point)
      for (const auto& b : elsewhere) product.push_back(a.mul(b));
    EXPECT_TRUE(same_ideal(product, in));
  }
}

TEST(PositiveDimension, RadicalHoldsTheReducedElements) {
  // x^3 y, x y^3: the radical is <x y>; (x - y)^2: it is <x - y>; <x^2, x y>: <x>.
  const std::vector<std::pair<std::vector<GbPoly>, std::vector<GbPoly>>> cases{
      {{pw(x2, 3).mul(y2), x2.mul(pw(y2, 3))}, {x2.mul(y2)}},
      {{pw(x2.sub(y2), 2)}, {x2.sub(y2)}},
      {{pw(x2, 2), x2.mul(y2)}, {x2}},
      {{pw(x2, 2).mul(y2).sub(pw(x2, 2))}, {x2.mul(y2).sub(x2)}},
  };
  for (const auto& [in, want] : cases) {
    const auto r = radical(in, O::Lex);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(same_ideal(r->polys, want)) << ::testing::PrintToString(r->polys);
  }
}

}  // namespace

namespace {

TEST(PositiveDimension, Cyclic4HasTwoCurvesAndSixEmbeddedPoints) {
  const std::size_t n = 4;
  const GbPoly a = var(n, 0), b = var(n, 1), c = var(n, 2), d = var(n, 3);
  const std::vector<GbPoly> in{a.add(b).add(c).add(d),
                               a.mul(b).add(b.mul(c)).add(c.mul(d)).add(d.mul(a)),
                               a.mul(b).mul(c).add(b.mul(c).mul(d)).add(c.mul(d).mul(a)).add(
                                   d.mul(a).mul(b)),
                               a.mul(b).mul(c).mul(d).sub(cst(n, 1))};
  const auto r = primary_decomposition(in, O::Lex);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), 8u);
  std::vector<GbPoly> all = (*r)[0].primary.polys;
  for (std::size_t k = 1; k < r->size(); ++k) all = meet(all, (*r)[k].primary.polys, n);
  EXPECT_TRUE(same_ideal(all, in));
  const std::vector<GbPoly> plus{a.add(c), b.add(d), c.mul(d).sub(cst(n, 1))};
  const std::vector<GbPoly> minus{a.add(c), b.add(d), c.mul(d).add(cst(n, 1))};
  int curves = 0;
  for (const auto& comp : *r) {
    if (same_ideal(comp.associated_prime.polys, plus) ||
        same_ideal(comp.associated_prime.polys, minus)) {
      ++curves;
      EXPECT_TRUE(same_ideal(comp.primary.polys, comp.associated_prime.polys));
    } else {
      // An embedded point: its prime contains one of the curves' primes.
      EXPECT_TRUE(inside(plus, comp.associated_prime.polys) ||
                  inside(minus, comp.associated_prime.polys));
    }
  }
  EXPECT_EQ(curves, 2);
  const auto rad = radical(in, O::Lex);
  ASSERT_TRUE(rad);
  EXPECT_TRUE(same_ideal(rad->polys, meet(plus, minus, n)));
}

}  // namespace

namespace {

// Random ideals of two and three variables, generated as products and sums of small factors so
// that splits, embedded and repeated components occur. Every decomposition that is given must
// intersect back to the ideal, each component must lie in its prime with a power of each prime
// generator inside the component (the prime is its radical), and the primes must differ. A
// refusal is allowed; a wrong answer is not.
TEST(PositiveDimension, RandomIdealsDecomposeSoundly) {
  std::mt19937 rng(48);
  std::uniform_int_distribution<int> coeff(-2, 2), exp(0, 2), nfac(1, 3), ngen(1, 2), nterm(1, 3);
  int answered = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const std::size_t n = 2 + trial % 2;
    auto factor = [&] {
      std::vector<GbTerm> ts;
      for (int t = nterm(rng); t > 0; --t) {
        Exponents e(n, 0);
        e[static_cast<std::size_t>(rng() % n)] = static_cast<std::uint32_t>(exp(rng));
        ts.push_back({e, coeff(rng)});
      }
      ts.push_back({Exponents(n, 0), coeff(rng)});
      return GbPoly::from_terms(std::move(ts), n);
    };
    std::vector<GbPoly> in;
    for (int g = ngen(rng); g > 0; --g) {
      GbPoly p = GbPoly::constant(1, n);
      for (int k = nfac(rng); k > 0; --k) p = p.mul(factor());
      if (!p.is_zero() && p.max_total_degree() > 0) in.push_back(p);
    }
    if (in.empty()) continue;
    SCOPED_TRACE(trial);
    const auto r = primary_decomposition(in, O::Lex);
    if (!r) {
      EXPECT_EQ(r.error().kind, IdealError::Kind::Undecided);
      continue;
    }
    ++answered;
    if (r->empty()) {
      EXPECT_TRUE(inside({cst(n, 1)}, in));
      continue;
    }
    std::vector<GbPoly> all = (*r)[0].primary.polys;
    for (std::size_t k = 1; k < r->size(); ++k) all = meet(all, (*r)[k].primary.polys, n);
    EXPECT_TRUE(same_ideal(all, in));
    for (std::size_t k = 0; k < r->size(); ++k) {
      const auto& comp = (*r)[k];
      EXPECT_TRUE(inside(comp.primary.polys, comp.associated_prime.polys));
      for (const auto& p : comp.associated_prime.polys) {
        bool nilpotent = false;
        GbPoly q = p;
        for (int e = 1; e <= 12 && !nilpotent; ++e, q = q.mul(p)) nilpotent = inside({q}, comp.primary.polys);
        EXPECT_TRUE(nilpotent);
      }
      for (std::size_t j = 0; j < k; ++j)
        EXPECT_FALSE(same_ideal(comp.associated_prime.polys, (*r)[j].associated_prime.polys));
    }
  }
  EXPECT_GT(answered, 300);  // of about 340 proper ideals: the test is not passed by refusing
}

}  // namespace

namespace {

using fixtures::FlintSystem;

// FLINT's division by a basis leaves zero for every polynomial of a (gb checked as a Groebner
// basis by FLINT wherever it is used).
bool flint_inside(const std::vector<GbPoly>& a, const std::vector<GbPoly>& gb, std::size_t n) {
  if (gb.empty()) return std::ranges::all_of(a, [](const GbPoly& p) { return p.is_zero(); });
  FlintSystem fs(n, O::Lex);
  std::vector<fmpq_mpoly_struct*> by;
  for (const auto& p : gb) by.push_back(fs.from(p));
  return std::ranges::all_of(a, [&](const GbPoly& p) { return fs.reduces_to_zero(fs.from(p), by); });
}

// Some power p^k, k <= 16, lies in the ideal of gb.
bool power_inside(const GbPoly& p, const std::vector<GbPoly>& gb, std::size_t n) {
  GbPoly q = p;
  for (int k = 1; k <= 16; ++k, q = q.mul(p))
    if (flint_inside({q}, gb, n)) return true;
  return false;
}

// <a> : h^inf = (<a> + <1 - t h>) ∩ Q[x], t the first Lex variable.
std::vector<GbPoly> saturation(const std::vector<GbPoly>& a, const GbPoly& h, std::size_t n) {
  auto lift = [n](const GbPoly& p) {
    std::vector<GbTerm> t;
    for (const auto& term : p.terms) {
      Exponents e(n + 1, 0);
      for (std::size_t i = 0; i < n; ++i) e[i + 1] = term.exp[i];
      t.push_back({e, term.coeff});
    }
    return GbPoly::from_terms(std::move(t), n + 1);
  };
  std::vector<GbPoly> l;
  for (const auto& p : a) l.push_back(lift(p));
  l.push_back(cst(n + 1, 1).sub(lift(h).mul(var(n + 1, 0))));
  std::vector<GbPoly> out;
  for (const auto& p : buchberger(std::move(l), O::Lex)) {
    if (p.degree_in(0) != 0) continue;
    std::vector<GbTerm> t;
    for (const auto& term : p.terms)
      t.push_back({Exponents(term.exp.begin() + 1, term.exp.end()), term.coeff});
    out.push_back(GbPoly::from_terms(std::move(t), n));
  }
  return out;
}

GbPoly moved(const GbPoly& p, const std::vector<std::size_t>& to) {
  std::vector<GbTerm> t;
  for (const auto& term : p.terms) {
    Exponents e(p.n_vars, 0);
    for (std::size_t i = 0; i < p.n_vars; ++i) e[to[i]] = term.exp[i];
    t.push_back({std::move(e), term.coeff});
  }
  return GbPoly::from_terms(std::move(t), p.n_vars);
}

// q is primary to the prime p generated by linear forms: with V the leading variables of p and
// U the others, p Q(U)[V] is maximal, so q is p-primary once its radical is p and q is the
// contraction of q Q(U)[V], that is q : h^inf = q for h the product of the leading coefficients
// in Q[U] of a Lex basis of q with V first.
void expect_primary_to_linear_prime(const std::vector<GbPoly>& q, const std::vector<GbPoly>& p,
                                    std::size_t n) {
  ASSERT_FALSE(p.empty());
  std::vector<bool> lead(n, false);
  for (const auto& f : p) {
    ASSERT_EQ(f.max_total_degree(), 1u) << "a prime with a non-linear member";
    lead[*f.main_variable()] = true;
  }
  EXPECT_TRUE(flint_inside(q, p, n));
  for (const auto& f : p) EXPECT_TRUE(power_inside(f, q, n)) << "the radical is larger";
  std::vector<std::size_t> to(n), back(n);
  std::size_t pos = 0, r = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (lead[i]) to[i] = pos++;
  r = pos;
  for (std::size_t i = 0; i < n; ++i)
    if (!lead[i]) to[i] = pos++;
  for (std::size_t i = 0; i < n; ++i) back[to[i]] = i;
  std::vector<GbPoly> block;
  for (const auto& f : q) block.push_back(moved(f, to));
  block = buchberger(std::move(block), O::Lex);
  GbPoly h = cst(n, 1);
  for (const auto& f : block) {
    const Exponents lm = *f.leading_monomial(O::Lex);
    std::vector<GbTerm> lc;
    for (const auto& t : f.terms) {
      if (!std::equal(t.exp.begin(), t.exp.begin() + static_cast<std::ptrdiff_t>(r), lm.begin()))
        continue;
      Exponents e = t.exp;
      std::fill(e.begin(), e.begin() + static_cast<std::ptrdiff_t>(r), 0);
      lc.push_back({std::move(e), t.coeff});
    }
    h = h.mul(GbPoly::from_terms(std::move(lc), n));
  }
  std::vector<GbPoly> sat;
  for (const auto& f : saturation(block, h, n)) sat.push_back(moved(f, back));
  EXPECT_TRUE(flint_inside(sat, q, n)) << "an embedded component remains";
}

struct SmallCase {
  const char* name;
  std::size_t n;
  std::vector<GbPoly> in;
  std::vector<std::vector<GbPoly>> minimal_primes;
};

class SmallPositiveDimension : public ::testing::TestWithParam<SmallCase> {};

// The decomposition is checked as mathematics, by FLINT's division against bases FLINT checks:
// the ideal lies in every component and the components intersect into it (their intersection
// by elimination, and every product of one generator from each), each component is primary to
// its prime, the primes differ and the minimal ones are the known ones, and the radical is the
// intersection of the primes with each of its members nilpotent modulo the ideal.
TEST_P(SmallPositiveDimension, DecomposesAndTheRadicalIsTheIntersectionOfThePrimes) {
  const auto& c = GetParam();
  const std::size_t n = c.n;
  const auto gb = basis_of(c.in);
  fixtures::expect_reduced_basis_holding(gb, c.in, n, O::Lex);
  const auto r = primary_decomposition(c.in, O::Lex);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_FALSE(r->empty());
  for (std::size_t k = 0; k < r->size(); ++k) {
    SCOPED_TRACE(k);
    const auto& comp = (*r)[k];
    fixtures::expect_reduced_basis_holding(comp.primary.polys, c.in, n, O::Lex);
    fixtures::expect_reduced_basis_holding(comp.associated_prime.polys, comp.primary.polys, n,
                                           O::Lex);
    expect_primary_to_linear_prime(comp.primary.polys, comp.associated_prime.polys, n);
    for (std::size_t j = 0; j < k; ++j) {
      const auto& other = (*r)[j].associated_prime.polys;
      EXPECT_FALSE(flint_inside(other, comp.associated_prime.polys, n) &&
                   flint_inside(comp.associated_prime.polys, other, n))
          << "two components of one prime " << j;
    }
  }
  std::vector<GbPoly> all = (*r)[0].primary.polys;
  for (std::size_t k = 1; k < r->size(); ++k) all = meet(all, (*r)[k].primary.polys, n);
  EXPECT_TRUE(flint_inside(all, gb, n));
  std::vector<GbPoly> products{cst(n, 1)};
  for (const auto& comp : *r) {
    std::vector<GbPoly> next;
    for (const auto& a : products)
      for (const auto& b : comp.primary.polys) next.push_back(a.mul(b));
    products = std::move(next);
  }
  EXPECT_TRUE(flint_inside(products, gb, n));
  for (const auto& want : c.minimal_primes) {
    const auto w = basis_of(want);
    EXPECT_TRUE(std::ranges::any_of(*r, [&](const PrimaryComponent& comp) {
      return flint_inside(w, comp.associated_prime.polys, n) &&
             flint_inside(comp.associated_prime.polys, w, n);
    })) << "missing minimal prime " << ::testing::PrintToString(want);
  }
  for (const auto& comp : *r) {
    EXPECT_TRUE(std::ranges::any_of(c.minimal_primes, [&](const std::vector<GbPoly>& want) {
      return flint_inside(want, comp.associated_prime.polys, n);
    })) << "a prime over no minimal one";
  }
  const auto rad = radical(c.in, O::Lex);
  ASSERT_TRUE(rad) << rad.error().message();
  fixtures::expect_reduced_basis_holding(rad->polys, c.in, n, O::Lex);
  for (const auto& f : rad->polys) EXPECT_TRUE(power_inside(f, gb, n)) << "not in the radical";
  std::vector<GbPoly> primes = (*r)[0].associated_prime.polys;
  for (std::size_t k = 1; k < r->size(); ++k) primes = meet(primes, (*r)[k].associated_prime.polys, n);
  EXPECT_TRUE(flint_inside(primes, rad->polys, n));
  // f = a product of one member of each prime is nilpotent modulo I, and so lies in the radical.
  GbPoly f = cst(n, 1);
  for (const auto& comp : *r) f = f.mul(comp.associated_prime.polys.front());
  EXPECT_TRUE(power_inside(f, gb, n));
  EXPECT_TRUE(flint_inside({f}, rad->polys, n));
}

GbPoly mono(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  return GbPoly::monomial(Exponents{a, b, c}, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SmallPositiveDimension,
    ::testing::Values(
        SmallCase{"x2_y2", 3, {mono(2, 0, 0), mono(0, 2, 0)}, {{x3, y3}}},
        SmallCase{"x2y_xy2", 3, {mono(2, 1, 0), mono(1, 2, 0)}, {{x3}, {y3}}},
        SmallCase{"z2_x2y", 3, {mono(0, 0, 2), mono(2, 1, 0)}, {{x3, z3}, {y3, z3}}},
        SmallCase{"x3_xy3", 3, {mono(3, 0, 0), mono(1, 3, 0)}, {{x3}}},
        SmallCase{"x_ymz2_yz",
                  3,
                  {x3.mul(pw(y3.sub(z3), 2)), y3.mul(z3)},
                  {{x3, y3}, {x3, z3}, {y3, z3}}},
        SmallCase{"xyz2_xy3z", 3, {mono(1, 1, 2), mono(1, 3, 1)}, {{x3}, {y3}, {z3}}},
        // Embedded components of monomial ideals.
        SmallCase{"x2_xy", 3, {mono(2, 0, 0), mono(1, 1, 0)}, {{x3}}},
        SmallCase{"x2_xy_xz", 3, {mono(2, 0, 0), mono(1, 1, 0), mono(1, 0, 1)}, {{x3}}},
        SmallCase{"x3_y3_x2y2", 3, {mono(3, 0, 0), mono(0, 3, 0), mono(2, 2, 0)}, {{x3, y3}}},
        SmallCase{"cyclic_squares",
                  3,
                  {mono(2, 1, 0), mono(0, 2, 1), mono(1, 0, 2)},
                  {{x3, y3}, {y3, z3}, {x3, z3}}},
        SmallCase{"x2_y2z", 3, {mono(2, 0, 0), mono(0, 2, 1)}, {{x3, y3}, {x3, z3}}},
        // Embedded components along linear forms and off the origin.
        SmallCase{"double_plane_with_line",
                  3,
                  {pw(x3.sub(y3), 2), x3.sub(y3).mul(z3)},
                  {{x3.sub(y3)}}},
        SmallCase{"x2_x_ypz", 3, {pw(x3, 2), x3.mul(y3.add(z3))}, {{x3}}},
        SmallCase{"shifted",
                  3,
                  {x3.mul(pw(y3.sub(cst(3, 1)), 2)), y3.sub(cst(3, 1)).mul(z3)},
                  {{y3.sub(cst(3, 1))}, {x3, z3}}},
        SmallCase{"x2_ymz2", 3, {pw(x3, 2), pw(y3.sub(z3), 2)}, {{x3, y3.sub(z3)}}},
        SmallCase{"x2y_x_ym1_2", 3, {pw(x3, 2).mul(y3), x3.mul(pw(y3.sub(cst(3, 1)), 2))}, {{x3}}},
        SmallCase{"xpy2_xz", 3, {pw(x3.add(y3), 2), x3.mul(z3)}, {{x3, y3}, {x3.add(y3), z3}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
