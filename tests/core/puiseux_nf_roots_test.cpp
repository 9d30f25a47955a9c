#include "core/poly/puiseux/nf_roots.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace corvenna::poly::puiseux {
using field::KPoly;
using field::NfElem;
using field::NumberField;
using field::QPoly;

namespace {

const NumberField kSqrt2{{-2, 0, 1}};  // α² = 2

const NumberField kQ{{0, 1}};  // α = 0: the rationals

TEST(RootsAndFactors, Table) {
  struct Case {
    const char* name;
    const NumberField* K;
    KPoly p;
    std::vector<NfElem> roots;
    std::vector<std::uint64_t> factor_degrees;
  };
  const Case cases[] = {
      {"zero", &kSqrt2, {{}, {}}, {}, {}},
      {"constant", &kSqrt2, {{3}}, {}, {}},
      {"y^3", &kSqrt2, {{}, {}, {}, {1}}, {{}}, {}},
      {"y^2 - 2 splits", &kSqrt2, {{-2}, {}, {1}}, {{0, 1}, {0, -1}}, {}},
      {"y^2 - alpha stays", &kSqrt2, {{0, -1}, {}, {1}}, {}, {2}},
      // A repeated root comes back once, as the root 0 does.
      {"(y - 1)^2", &kSqrt2, {{1}, {-2}, {1}}, {{1}}, {}},
      {"y^2 (y - alpha)^2", &kSqrt2, {{}, {}, {2}, {0, -2}, {1}}, {{}, {0, 1}}, {}},
      {"(y^2 + 1)^2 (y - 3)", &kSqrt2, {{-3}, {1}, {-6}, {2}, {-3}, {1}}, {{3}}, {2}},
  };
  for (const Case& c : cases) {
    const KRootsAndFactors r = kpoly_roots_and_factors(*c.K, c.p);
    auto roots = r.roots;
    auto want = c.roots;
    std::ranges::sort(roots, {}, &NfElem::to_vector);
    std::ranges::sort(want, {}, &NfElem::to_vector);
    EXPECT_EQ(roots, want) << c.name;
    std::vector<std::uint64_t> degs;
    for (const auto& [g, d] : r.factors) {
      EXPECT_EQ(static_cast<std::uint64_t>(field::kpoly_degree(g)), d) << c.name;
      EXPECT_EQ(g.back(), NfElem{1}) << c.name << ": factor not monic";
      degs.push_back(d);
    }
    EXPECT_EQ(degs, c.factor_degrees) << c.name;
  }
  // y³ − y: 0 first, then ±1 in factor order.
  const auto r = kpoly_roots_and_factors(kQ, {{}, {-1}, {}, {1}});
  ASSERT_EQ(r.roots.size(), 3u);
  EXPECT_TRUE(r.roots[0].empty());
}

TEST(RootsAndFactors, QuadraticFactorsOverSqrt2) {
  // y^4 − 2 over Q(√2) = (y² − α)(y² + α), each irreducible.
  const auto r = kpoly_roots_and_factors(kSqrt2, {{-2}, {}, {}, {}, {1}});
  EXPECT_TRUE(r.roots.empty());
  ASSERT_EQ(r.factors.size(), 2u);
  const KPoly prod = field::kpoly_mul(kSqrt2, r.factors[0].first, r.factors[1].first);
  EXPECT_EQ(prod, (KPoly{{-2}, {}, {}, {}, {1}}));
}

TEST(RootsAndFactors, RationalPolynomialNeedsAShift) {
  // Over θ = √2 + √3 the norm of a rational polynomial is its fourth power, never squarefree
  // without a shift; (y² − 3)(y − 1)(y + 2) splits completely since √3 = (11θ − θ³)/2.
  const NumberField K{{1, 0, -10, 0, 1}};
  const KPoly p{{6}, {-3}, {-5}, {1}, {1}};
  const auto r = kpoly_roots_and_factors(K, p);
  EXPECT_TRUE(r.factors.empty());
  ASSERT_EQ(r.roots.size(), 4u);
  for (const NfElem& root : r.roots) {
    NfElem v;  // p(root) by Horner
    for (auto c = p.rbegin(); c != p.rend(); ++c) {
      v = field::nf_add(K, nf_mul(K, v, root), *c);
    }
    EXPECT_TRUE(v.empty());
  }
}

TEST(QpolyRem, RemaindersTrimmed) {
  EXPECT_EQ(puiseux_qpoly_rem({1, 0, 1}, {1, 1}), (std::vector<mpq_class>{2}));
  EXPECT_EQ(puiseux_qpoly_rem({1, 2, 0}, {1, 0, 1, 0}), (std::vector<mpq_class>{1, 2}));
  EXPECT_TRUE(puiseux_qpoly_rem({-1, 0, 1}, {1, 1}).empty());
}

TEST(RootsInField, Table) {
  struct Case {
    const char* name;
    KPoly q;
    std::vector<NfElem> roots;
    std::uint64_t skipped;
  };
  const Case cases[] = {
      {"zero", {}, {}, 0},
      {"y^3", {{}, {}, {}, {1}}, {{}}, 0},
      {"y(y - 1)", {{}, {-1}, {1}}, {{}, {1}}, 0},
      {"y - alpha", {{0, -1}, {1}}, {{0, 1}}, 0},
      {"y^2 - 2 not split here", {{-2}, {}, {1}}, {}, 2},
      {"y^2 + 1", {{1}, {}, {1}}, {}, 2},
      {"(y - 3)(y^2 - alpha)", {{0, 3}, {0, -1}, {-3}, {1}}, {{3}}, 2},
  };
  for (const Case& c : cases) {
    const FieldRoots r = kpoly_roots_in_field(kSqrt2, c.q);
    EXPECT_EQ(r.roots, c.roots) << c.name;
    EXPECT_EQ(r.skipped_roots, c.skipped) << c.name;
  }
}

TEST(AdjoinRoot, Sqrt3OverSqrt2) {
  const auto ext = number_field_adjoin_root(kSqrt2, {{-3}, {}, {1}});
  ASSERT_TRUE(ext.has_value());
  EXPECT_EQ(ext->field_poly, (std::vector<mpq_class>{1, 0, -10, 0, 1}));
  EXPECT_EQ(ext->alpha_image, (NfElem{0, mpq_class(-9, 2), 0, mpq_class(1, 2)}));
  EXPECT_EQ(ext->root, (NfElem{0, mpq_class(11, 2), 0, mpq_class(-1, 2)}));
  // The images satisfy their equations in L.
  const NumberField L{QPoly(ext->field_poly)};
  EXPECT_EQ(nf_mul(L, ext->alpha_image, ext->alpha_image), NfElem{2});
  EXPECT_EQ(nf_mul(L, ext->root, ext->root), NfElem{3});
  // A non-monic g gives the same field as its monic multiple.
  const auto scaled = number_field_adjoin_root(kSqrt2, {{-6}, {}, {2}});
  ASSERT_TRUE(scaled.has_value());
  EXPECT_EQ(scaled->field_poly, ext->field_poly);
  EXPECT_EQ(scaled->root, ext->root);
}

TEST(AdjoinRoot, CubeRootOfAlphaHasDegreeSix) {
  // y³ − α over Q(√2): L = Q(2^(1/6)) of degree 6; the root cubed is α again.
  const auto ext = number_field_adjoin_root(kSqrt2, {{0, -1}, {}, {}, {1}});
  ASSERT_TRUE(ext.has_value());
  ASSERT_EQ(ext->field_poly.size(), 7u);
  const NumberField L{QPoly(ext->field_poly)};
  const NfElem b3 = nf_mul(L, nf_mul(L, ext->root, ext->root), ext->root);
  EXPECT_TRUE(nf_sub(L, b3, ext->alpha_image).empty());
}

TEST(AdjoinRoot, AbsentCases) {
  const NumberField cubic{{-2, 0, 0, 1}};
  KPoly deg6(7);
  deg6[0] = {-1};
  deg6[6] = {1};
  KPoly deg8(9);
  deg8[0] = {0, -1};
  deg8[8] = {1};
  EXPECT_FALSE(number_field_adjoin_root(kSqrt2, {{-1}, {1}}).has_value());     // degree 1
  EXPECT_FALSE(number_field_adjoin_root({{1}}, {{-3}, {}, {1}}).has_value());  // K of degree 0
  EXPECT_FALSE(number_field_adjoin_root(cubic, deg6).has_value());             // [L:Q] = 18
  EXPECT_FALSE(
      number_field_adjoin_root(kSqrt2, {{-3}, {}, {}}).has_value());  // degree 0 once trimmed
  // [L:Q] = 16 is attempted and built: y^8 − α gives 2^(1/16).
  const auto ext = number_field_adjoin_root(kSqrt2, deg8);
  ASSERT_TRUE(ext.has_value());
  EXPECT_EQ(ext->field_poly.size(), 17u);
}

TEST(SolveColumnSystem, SolvesAndRefusesSingular) {
  const std::vector<std::vector<mpq_class>> singular{{1, 0}, {0, 0}};
  const std::vector<mpq_class> rhs{3, 4};
  EXPECT_FALSE(solve_column_system_q(singular, rhs, 2).has_value());
  // 2·(1, 1) + 1·(0, 2) = (2, 4), with a row swap for the zero pivot.
  const std::vector<std::vector<mpq_class>> swap{{0, 1}, {1, 1}};
  EXPECT_EQ(solve_column_system_q(swap, std::vector<mpq_class>{1, 3}, 2).value(),
            (std::vector<mpq_class>{2, 1}));
}

TEST(KQuotient, CoordinatesAndReduction) {
  const KQuotientContext ctx{4, 2, &kSqrt2, 2};
  // (1 + α)·y + 3 and a y² term past the basis, ignored.
  EXPECT_EQ(kquotient_coordinates(ctx, {{3}, {1, 1}, {5}}), (std::vector<mpq_class>{3, 0, 1, 1}));
  const KPoly g{{-3}, {}, {1}};
  EXPECT_EQ(kpoly_reduce_mod(kSqrt2, g, {{}, {}, {1}}), (KPoly{{3}}));  // y² ≡ 3
  // A g without an invertible leading coefficient leaves p, trimmed.
  EXPECT_EQ(kpoly_reduce_mod(kSqrt2, {{1}, {-2, 0, 1}}, {{1}, {}, {1}, {}}), (KPoly{{1}, {}, {1}}));
}

}  // namespace
}  // namespace corvenna::poly::puiseux
