#include "core/poly/puiseux/origin.hpp"

#include <gtest/gtest.h>

#include "core/poly/puiseux/nf_branch.hpp"
#include "core/poly/puiseux/nf_roots.hpp"

namespace corvenna::poly::puiseux {
using field::NfElem;
using field::NumberField;

namespace {

using Terms = std::vector<std::pair<mpq_class, NfElem>>;

// Stand-in for the number-field Newton step: it follows only the roots that lie in K itself,
// which is all the cases below need, and never builds a larger field.
std::vector<std::pair<Terms, bool>> in_field(const NumberField& K, const NfBivariatePoly& f,
                                             const mpq_class& order, std::uint32_t depth) {
  NfBivariatePoly g;
  for (const auto& [key, c] : f) {
    if (c.degree() >= 0) g.emplace(key, c);
  }
  if (g.empty()) return {{{}, true}};
  if (depth > kPuiseuxMaxDepth) return {{{}, false}};
  std::vector<std::pair<Terms, bool>> out;
  std::uint32_t q = g.begin()->first.second;
  for (const auto& e : g) q = std::min(q, e.first.second);
  if (q > 0) {
    out.push_back({{}, true});
    NfBivariatePoly divided;
    for (const auto& [key, c] : g) divided.emplace(NfBivariateKey{key.first, key.second - q}, c);
    g = std::move(divided);
  }
  std::vector<QBivariateKey> keys;
  for (const auto& e : g) keys.push_back(e.first);
  for (const NewtonEdge& edge : newton_polygon_edges(keys)) {
    std::map<std::uint32_t, NfElem> phi;
    for (const auto& pt : edge.points) phi[pt.second] = g.at(pt);
    for (const NfElem& rho : kpoly_roots_in_field(K, *kexponent_map_to_kpoly(K, phi)).roots) {
      if (rho.degree() < 0) continue;
      const mpq_class rest = order - edge.slope;
      if (sgn(rest) <= 0) {
        out.push_back({{{edge.slope, rho}}, false});
        continue;
      }
      auto next = nf_bivariate_substitute_branch(K, g, edge.slope, rho);
      for (auto& [terms, exact] : in_field(K, *next, rest, depth + 1)) {
        Terms t{{edge.slope, rho}};
        for (auto& [e, c] : terms) t.emplace_back(edge.slope + e, c);
        out.push_back({std::move(t), exact});
      }
    }
  }
  return out;
}

const NfNewtonStep kStep = [](const NumberField& K, const NfBivariatePoly& f,
                              const mpq_class& order, std::uint64_t degree) {
  std::vector<NfStepBranch> out;
  for (auto& [terms, exact] : in_field(K, f, order, 0)) {
    out.push_back({K.minpoly.to_vector(), {0, 1}, std::move(terms), degree, exact});
  }
  return out;
};

const std::vector<mpq_class> kSqrt2Poly{-2, 0, 1};
const NfElem kBeta{0, 1};

QBivariatePoly bivariate(std::initializer_list<BivariateTerm> terms) {
  QBivariatePoly p;
  for (const auto& t : terms) p[{mpq_class(t.x_exp), t.y_exp}] += t.coeff;
  return p;
}

TEST(AlgebraicContinuation, WorkedCases) {
  const QBivariatePoly node = bivariate({{2, 0, -2}, {0, 2, 1}});  // y² − 2x²
  EXPECT_TRUE(puiseux_algebraic_continuation({}, 5, {}, kStep)->empty());
  EXPECT_TRUE(puiseux_algebraic_continuation(bivariate({{3, 0, -1}, {0, 2, 1}}), 10, {}, kStep)
                  ->empty());  // y² − x³: every branch rational

  auto exact = *puiseux_algebraic_continuation(node, 5, {}, kStep);
  ASSERT_EQ(exact.size(), 1u);
  EXPECT_EQ(exact[0].terms, (Terms{{1, kBeta}}));
  EXPECT_EQ(exact[0].field_poly, kSqrt2Poly);
  EXPECT_EQ(exact[0].field_degree, 2u);
  EXPECT_EQ(exact[0].ramification, 1u);
  EXPECT_FALSE(exact[0].truncation);

  // The order is used up on the first term: it is dropped on closing, the bound recorded.
  auto cut = *puiseux_algebraic_continuation(node, 1, {}, kStep);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_TRUE(cut[0].terms.empty());
  EXPECT_EQ(cut[0].truncation, mpq_class(1));

  // y² − 2x² − x³: the second slope adds to the first; 1/(2β) = β/4.
  auto two =
      *puiseux_algebraic_continuation(bivariate({{2, 0, -2}, {3, 0, -1}, {0, 2, 1}}), 5, {}, kStep);
  ASSERT_EQ(two.size(), 1u);
  ASSERT_GE(two[0].terms.size(), 2u);
  EXPECT_EQ(two[0].terms[0], (std::pair<mpq_class, NfElem>{1, kBeta}));
  EXPECT_EQ(two[0].terms[1], (std::pair<mpq_class, NfElem>{2, {0, mpq_class(1, 4)}}));
  EXPECT_EQ(two[0].truncation, mpq_class(5));
  for (const auto& t : two[0].terms) EXPECT_LT(t.first, 5);

  // A prefix term stays first; the first level's exponents count from it.
  auto prefixed = *puiseux_algebraic_continuation(node, 5, {{0, 3}}, kStep);
  ASSERT_EQ(prefixed.size(), 1u);
  EXPECT_EQ(prefixed[0].terms, (Terms{{0, {3}}, {1, kBeta}}));
}

TEST(AlgebraicContinuation, RationalPathBelowAlgebraicTerm) {
  // y = x + β·x², β² = 2: the rational term is followed, then K opens at the second level.
  // (y − x)² − 2x⁴ = y² − 2xy + x² − 2x⁴.
  auto r = *puiseux_algebraic_continuation(
      bivariate({{0, 2, 1}, {1, 1, -2}, {2, 0, 1}, {4, 0, -2}}), 6, {}, kStep);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].terms, (Terms{{1, {1}}, {2, kBeta}}));
  EXPECT_FALSE(r[0].truncation);
}

TEST(AlgebraicContinuation, DepthLimitStopsRationalDescent) {
  // (1 − x)·y − x: y = x + x² + …, one rational level per unit of order; it emits nothing,
  // and must stop at the depth limit rather than recurse a million times.
  const QBivariatePoly f = bivariate({{0, 1, 1}, {1, 1, -1}, {1, 0, -1}});
  EXPECT_TRUE(puiseux_algebraic_continuation(f, 1000000, {}, kStep)->empty());
  EXPECT_TRUE(puiseux_algebraic_continuation(bivariate({{2, 0, -2}, {0, 2, 1}}), 5, {}, kStep,
                                             kPuiseuxMaxDepth + 1)
                  ->empty());
}

TEST(ExpansionsAtOrigin, Cases) {
  using Curve = std::vector<BivariateTerm>;
  EXPECT_TRUE(puiseux_expansions_at_origin(Curve{{1, 2, 0}, {0, 0, 0}}, 5, kStep)->empty());

  auto cusp = *puiseux_expansions_at_origin(Curve{{1, 0, -1}, {0, 2, 1}}, 3, kStep);  // y² − x
  ASSERT_EQ(cusp.size(), 2u);
  for (const auto& e : cusp) {
    EXPECT_FALSE(e.field_poly);
    EXPECT_EQ(e.field_degree, 1u);
    EXPECT_EQ(e.ramification, 2u);
  }
  EXPECT_EQ(cusp[0].terms, (Terms{{mpq_class(1, 2), {1}}}));

  auto constant = *puiseux_expansions_at_origin(Curve{{0, 0, -2}, {0, 2, 1}}, 5, kStep);  // y² − 2
  ASSERT_EQ(constant.size(), 1u);
  EXPECT_EQ(constant[0].terms, (Terms{{0, kBeta}}));
  EXPECT_EQ(constant[0].field_poly, kSqrt2Poly);
  EXPECT_EQ(constant[0].field_degree, 2u);
  EXPECT_FALSE(constant[0].truncation);

  auto ramified = *puiseux_expansions_at_origin(Curve{{1, 0, -2}, {0, 2, 1}}, 5, kStep);  // y² − 2x
  ASSERT_EQ(ramified.size(), 1u);
  EXPECT_EQ(ramified[0].terms, (Terms{{mpq_class(1, 2), kBeta}}));
  EXPECT_EQ(ramified[0].ramification, 2u);
  EXPECT_EQ(ramified[0].field_poly, kSqrt2Poly);
  EXPECT_FALSE(ramified[0].truncation);

  // (y − 1)(y² − 2x): y = 1 once from the rational side, the ramified pair from the origin.
  auto mixed =
      *puiseux_expansions_at_origin(Curve{{0, 3, 1}, {0, 2, -1}, {1, 1, -2}, {1, 0, 2}}, 5, kStep);
  ASSERT_EQ(mixed.size(), 2u);
  EXPECT_EQ(mixed[0].terms, (Terms{{0, {1}}}));
  EXPECT_FALSE(mixed[0].truncation);
  EXPECT_EQ(mixed[1].terms, (Terms{{mpq_class(1, 2), kBeta}}));

  // Exponents past the cap are refused.
  EXPECT_FALSE(puiseux_expansions_at_origin(Curve{{0, 4000000000u, 1}, {1, 0, 1}}, 5, kStep));
}

// The worked cases again through the number-field Newton step itself.
TEST(ExpansionsAtOrigin, WorkedCasesWithNewtonStep) {
  const QBivariatePoly node = bivariate({{2, 0, -2}, {0, 2, 1}});  // y² − 2x²
  auto exact = *puiseux_algebraic_continuation(node, 5, {});
  ASSERT_EQ(exact.size(), 1u);
  EXPECT_EQ(exact[0].terms, (Terms{{1, kBeta}}));
  EXPECT_EQ(exact[0].field_poly, kSqrt2Poly);
  EXPECT_FALSE(exact[0].truncation);

  auto cut = *puiseux_algebraic_continuation(node, 1, {});
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_TRUE(cut[0].terms.empty());
  EXPECT_EQ(cut[0].truncation, mpq_class(1));

  auto two = *puiseux_algebraic_continuation(bivariate({{2, 0, -2}, {3, 0, -1}, {0, 2, 1}}), 5, {});
  ASSERT_EQ(two.size(), 1u);
  ASSERT_GE(two[0].terms.size(), 2u);
  EXPECT_EQ(two[0].terms[0], (std::pair<mpq_class, NfElem>{1, kBeta}));
  EXPECT_EQ(two[0].terms[1], (std::pair<mpq_class, NfElem>{2, {0, mpq_class(1, 4)}}));

  using Curve = std::vector<BivariateTerm>;
  auto ramified = *puiseux_expansions_at_origin(Curve{{1, 0, -2}, {0, 2, 1}}, 5);  // y² − 2x
  ASSERT_EQ(ramified.size(), 1u);
  ASSERT_FALSE(ramified[0].terms.empty());
  EXPECT_EQ(ramified[0].terms[0], (std::pair<mpq_class, NfElem>{mpq_class(1, 2), kBeta}));
  EXPECT_EQ(ramified[0].ramification, 2u);
}

}  // namespace
}  // namespace corvenna::poly::puiseux
