#include <gtest/gtest.h>

#include <random>

#include "core/ideal/primary.hpp"
#include "core/ideal/quotient.hpp"
#include "core/ideal/radical.hpp"
#include "core/poly/groebner/buchberger.hpp"
#include "core/poly/groebner/reduce.hpp"
#include "tests/core/groebner_fixtures.hpp"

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
                     {{{z3}, {z3}}, {{x3, y3}, {x3, y3}}}}),
    [](const auto& info) { return std::string(info.param.name); });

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
