#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "core/base/fatal.hpp"
#include "core/poly/groebner/basis.hpp"
#include "core/poly/groebner/buchberger.hpp"
#include "core/poly/groebner/f5.hpp"
#include "core/poly/groebner/fglm.hpp"
#include "core/poly/groebner/modular.hpp"
#include "core/poly/groebner/reduce.hpp"
#include "tests/core/groebner_fixtures.hpp"

namespace {

using namespace corvenna::poly::groebner;
using O = MonomialOrder;

using fixtures::P;
using fixtures::same_set;

// x, y in two variables.
const GbPoly kX = P(2, {{1, {1, 0}}});
const GbPoly kY = P(2, {{1, {0, 1}}});
GbPoly C2(long c) { return GbPoly::constant(c, 2); }

bool is_reduced_basis(const std::vector<GbPoly>& g, O order) {
  for (std::size_t i = 0; i < g.size(); ++i) {
    if (g[i].is_zero() || *g[i].leading_coeff(order) != 1) return false;
    for (std::size_t j = 0; j < g.size(); ++j) {
      if (i == j) continue;
      const Exponents lm = *g[j].leading_monomial(order);
      for (const auto& t : g[i].terms) {
        if (monomial_divides(lm, t.exp)) return false;
      }
    }
  }
  return true;
}

// A reduced Groebner basis of the ideal of `inputs`: monic, no term reducible by another
// element's leading monomial, every input and every S-polynomial reduces to zero (so <inputs>
// lies in <g> and g is a basis of <g>), and every element lies in <inputs>, decided by the
// basis of the signature route (so <g> lies in <inputs>: G = {1} no longer passes); the reduced
// basis is unique, so both routes must give the same set.
bool is_reduced_basis_of(const std::vector<GbPoly>& g, const std::vector<GbPoly>& inputs,
                         O order) {
  if (!is_reduced_basis(g, order)) return false;
  for (const auto& p : g)
    if (p.leading_coeff(order) != mpq_class(1)) return false;
  for (const auto& f : inputs)
    if (!normal_form(f, g, order).is_zero()) return false;
  for (std::size_t i = 0; i < g.size(); ++i) {
    for (std::size_t j = i + 1; j < g.size(); ++j) {
      if (!normal_form(s_polynomial(g[i], g[j], order), g, order).is_zero()) return false;
    }
  }
  const std::vector<GbPoly> other = groebner_f5(inputs, order);
  for (const auto& p : g)
    if (!normal_form(p, other, order).is_zero()) return false;
  return same_set(g, other);
}

void expect_reduced_basis_of(const std::vector<GbPoly>& g, const std::vector<GbPoly>& inputs,
                             O order) {
  EXPECT_TRUE(is_reduced_basis_of(g, inputs, order)) << ::testing::PrintToString(g);
}

// The checker itself fails on the wrong bases that a weaker one let through: {1} for a proper
// ideal, a basis of a larger ideal, and a basis that is not reduced.
TEST(Checker, RejectsBasesOfOtherIdeals) {
  const std::vector<GbPoly> in{P(2, {{1, {1, 1}}, {-1, {0, 0}}}), P(2, {{1, {0, 2}}, {-1, {0, 0}}})};
  EXPECT_FALSE(is_reduced_basis_of({C2(1)}, in, O::Lex));
  EXPECT_FALSE(is_reduced_basis_of({kX.sub(C2(1)), kY.sub(C2(1))}, in, O::Lex));
  const std::vector<GbPoly> right = buchberger(in, O::Lex);
  std::vector<GbPoly> unreduced = right;
  unreduced.push_back(right[0].mul(kX));
  EXPECT_FALSE(is_reduced_basis_of(unreduced, in, O::Lex));
  EXPECT_TRUE(is_reduced_basis_of(right, in, O::Lex));
}

// ---- orders and GbPoly ------------------------------------------------------------------------

TEST(MonomialOrder, ParseNamesIgnoringCaseOnly) {
  EXPECT_EQ(parse_monomial_order("LEX"), O::Lex);
  EXPECT_EQ(parse_monomial_order("GrLex"), O::GrLex);
  EXPECT_EQ(parse_monomial_order("DegRevLex"), O::GrevLex);
  EXPECT_EQ(parse_monomial_order("grevlex"), O::GrevLex);
  for (const char* bad : {"", "revlex", " lex", "lex "})
    EXPECT_EQ(parse_monomial_order(bad), std::nullopt) << bad;
}

TEST(MonomialOrder, GradedReverseLexBreaksTiesFromTheLastVariable) {
  const Exponents a{0, 3, 0}, b{1, 0, 2};
  EXPECT_TRUE(monomial_cmp(O::GrevLex, a, b) > 0);
  EXPECT_TRUE(monomial_cmp(O::Lex, a, b) < 0);
  EXPECT_TRUE(monomial_cmp(O::GrLex, a, b) < 0);
  EXPECT_TRUE(monomial_divides({}, {1, 2}));
  EXPECT_FALSE(monomial_divides({1, 2}, {1}));
}

TEST(GbPoly, ArithmeticStoresNoZeroTerms) {
  const GbPoly xp1 = P(1, {{1, {1}}, {1, {0}}}), xm1 = P(1, {{1, {1}}, {-1, {0}}});
  EXPECT_EQ(xp1.mul(xm1), P(1, {{1, {2}}, {-1, {0}}}));
  EXPECT_EQ(xp1.mul(xm1).size(), 2u);
  const GbPoly z = xp1.add(xp1.neg());
  EXPECT_TRUE(z.is_zero());
  EXPECT_EQ(z.n_vars, 1u);
  EXPECT_EQ(GbPoly::constant(0, 3).n_vars, 3u);
  EXPECT_TRUE(GbPoly::monomial({2, 0}, 0).is_zero());
  EXPECT_EQ(xp1.scale(0).n_vars, 1u);
  EXPECT_FALSE(GbPoly(2).leading_monomial(O::Lex).has_value());
  EXPECT_EQ(P(2, {{3, {1, 0}}, {6, {0, 2}}}).make_monic(O::GrevLex),
            P(2, {{1, 2, {1, 0}}, {1, {0, 2}}}));
}

TEST(GbPoly, ExponentOverflowStopsInsteadOfWrapping) {
  const GbPoly big = GbPoly::monomial({4294967295u}, 1);
  const GbPoly x = GbPoly::monomial({1}, 1);
  EXPECT_THROW((void)big.mul(x), corvenna::FatalError);
  EXPECT_THROW((void)big.mul_term({1}, 1), corvenna::FatalError);
}

// ---- reduction --------------------------------------------------------------------------------

TEST(NormalForm, ListOrderAndCyclicStartDecideForNonBases) {
  const GbPoly f = P(2, {{1, {1, 2}}, {-1, {1, 0}}});   // x*y^2 - x
  const GbPoly g1 = P(2, {{1, {1, 1}}, {-1, {0, 0}}});  // x*y - 1
  const GbPoly g2 = P(2, {{1, {0, 2}}, {-1, {0, 0}}});  // y^2 - 1
  EXPECT_EQ(normal_form(f, std::vector{g1, g2}, O::Lex), kY.sub(kX));
  EXPECT_TRUE(normal_form(f, std::vector{g2, g1}, O::Lex).is_zero());
  // x^3 + x^2*y^2 by (x*y - 1, x^2 - y): the start moves to x^2 - y after the first step.
  const GbPoly h = P(2, {{1, {3, 0}}, {1, {2, 2}}});
  const GbPoly d2 = P(2, {{1, {2, 0}}, {-1, {0, 1}}});
  EXPECT_EQ(normal_form(h, std::vector{g1, d2}, O::Lex), P(2, {{1, {0, 3}}, {1, {0, 0}}}));
  // Zeros among the divisors are passed over; no divisor leaves f.
  EXPECT_EQ(normal_form(h, std::vector{GbPoly(2), g1, d2}, O::Lex),
            P(2, {{1, {0, 3}}, {1, {0, 0}}}));
  EXPECT_EQ(normal_form(h, {}, O::GrevLex), h);
  // The remainder keeps its coefficients.
  EXPECT_EQ(normal_form(P(2, {{2, {1, 1}}}), std::vector{g1}, O::Lex), C2(2));
}

TEST(SPolynomial, CancelsTheLcm) {
  const GbPoly f = P(2, {{1, {2, 0}}, {1, {0, 1}}}), g = P(2, {{1, {1, 1}}, {1, {0, 0}}});
  EXPECT_EQ(s_polynomial(f, g, O::Lex), P(2, {{1, {0, 2}}, {-1, {1, 0}}}));
  EXPECT_TRUE(s_polynomial(f, f, O::Lex).is_zero());
  EXPECT_EQ(s_polynomial(GbPoly(3), f, O::Lex).n_vars, 3u);
}

// ---- critical pairs ---------------------------------------------------------------------------

TEST(CriticalPairs, CandidatesOffsetsAndChainCriterion) {
  const std::vector<GbPoly> basis{P(3, {{1, {1, 0, 3}}}), P(3, {{1, {0, 0, 3}}}), GbPoly(3)};
  const Exponents lm_j{2, 1, 0};
  for (auto [sugar, offset] : {std::pair{5u, 1u}, {4u, 0u}, {3u, 0u}}) {
    const std::vector<std::uint32_t> sugars{sugar, 3, 0};
    auto c = critical_pair_candidate(basis, O::Lex, lm_j, sugars, 0);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->lcm, (Exponents{2, 1, 3}));
    EXPECT_EQ(c->sugar_offset, offset);
  }
  const std::vector<std::uint32_t> sugars{5, 3, 0};
  EXPECT_FALSE(critical_pair_candidate(basis, O::Lex, lm_j, sugars, 1));  // coprime
  EXPECT_FALSE(critical_pair_candidate(basis, O::Lex, lm_j, sugars, 2));  // zero element
  const std::vector<PairCandidate> cands{{{2, 1, 3}, 0, 1}, {{2, 1, 0}, 1, 0}, {{2, 1, 0}, 2, 0}};
  EXPECT_FALSE(pair_lcm_is_minimal(cands, cands[0]));
  EXPECT_TRUE(pair_lcm_is_minimal(cands, cands[1]));
  EXPECT_TRUE(pair_lcm_is_minimal(cands, cands[2]));
  const std::vector<PairCandidate> cross{{{1, 2, 0}, 0, 0}, {{2, 1, 0}, 1, 0}};
  EXPECT_TRUE(pair_lcm_is_minimal(cross, cross[0]));
  EXPECT_TRUE(pair_lcm_is_minimal(cross, cross[1]));
  EXPECT_EQ(grevlex_leading_monomial(P(3, {{1, {3, 0, 0}}, {1, {1, 1, 1}}})), (Exponents{3, 0, 0}));
}

// ---- Buchberger ------------------------------------------------------------------------------

TEST(Buchberger, WorkedCases) {
  const GbPoly g1 = P(2, {{1, {1, 1}}, {-1, {0, 0}}}), g2 = P(2, {{1, {0, 2}}, {-1, {0, 0}}});
  EXPECT_EQ(buchberger({g1, g2}, O::Lex), (std::vector{g2, kX.sub(kY)}));
  EXPECT_EQ(buchberger({g1, C2(7)}, O::GrevLex), (std::vector{C2(1)}));
  EXPECT_EQ(buchberger({g1.scale(3), g1}, O::Lex), (std::vector{g1}));
  EXPECT_TRUE(buchberger({GbPoly(2), GbPoly(2)}, O::Lex).empty());
  EXPECT_TRUE(buchberger({}, O::Lex).empty());
  // Coprime leading monomials: no pair, the monic inputs.
  const GbPoly a = P(2, {{2, {2, 0}}, {-2, {0, 0}}}), b = P(2, {{1, {0, 3}}, {-1, {0, 1}}});
  EXPECT_EQ(buchberger({a, b}, O::Lex), (std::vector{a.make_monic(O::Lex), b}));
}

TEST(Buchberger, BudgetEndsTheCompletion) {
  const auto in = fixtures::prolonged(5);
  BuchbergerStats stats;
  const auto full = buchberger(in, O::GrevLex, &stats);
  ASSERT_GT(stats.pairs, 10u);
  EXPECT_EQ(buchberger_within(in, O::GrevLex, BuchbergerBudget{}), full);
  EXPECT_FALSE(buchberger_within(in, O::GrevLex, BuchbergerBudget{.max_pairs = 10}));
  EXPECT_FALSE(buchberger_within(in, O::GrevLex, BuchbergerBudget{.max_terms = 20}));
  EXPECT_FALSE(buchberger_within(in, O::GrevLex, BuchbergerBudget{.max_coeff_bits = 4}));
  EXPECT_EQ(buchberger_within({}, O::Lex, BuchbergerBudget{}), std::vector<GbPoly>{});
}

// 2·v·d1 + v − 1 with its first five total derivatives (v′ = d1, d_k′ = d_{k+1}) in GrevLex:
// taking the newest equal-sugar pairs first once made its remainders swell past millions of bits.
TEST(Buchberger, ProlongedDifferentialSystemIsAReducedBasis) {
  const auto in = fixtures::prolonged(5);
  const auto g = buchberger(in, O::GrevLex);
  ASSERT_EQ(g.size(), 21u);
  for (const auto& f : in) EXPECT_TRUE(normal_form(f, g, O::GrevLex).is_zero());
  for (std::size_t i = 0; i < g.size(); ++i) {
    EXPECT_EQ(g[i].leading_coeff(O::GrevLex), mpq_class(1));
    std::vector<GbPoly> others = g;
    others.erase(others.begin() + static_cast<std::ptrdiff_t>(i));
    EXPECT_EQ(normal_form(g[i], others, O::GrevLex), g[i]) << i;  // interreduced
    for (std::size_t j = i + 1; j < g.size(); ++j)
      EXPECT_TRUE(normal_form(s_polynomial(g[i], g[j], O::GrevLex), g, O::GrevLex).is_zero());
  }
}

// ---- FGLM -------------------------------------------------------------------------------------

TEST(Fglm, StandardMonomialsAndConversion) {
  const GbPoly x2 = P(2, {{1, {2, 0}}, {-1, {0, 0}}}), y2 = P(2, {{1, {0, 2}}, {-1, {0, 0}}});
  const auto g = buchberger({x2, y2}, O::GrevLex);
  EXPECT_TRUE(is_zero_dimensional(g, 2));
  EXPECT_EQ(standard_monomials(g, 2), (std::vector<Exponents>{{0, 0}, {0, 1}, {1, 0}, {1, 1}}));
  EXPECT_EQ(fglm(g, 2), (std::vector{y2, x2}));
  const GbPoly xy = P(2, {{1, {1, 0}}, {1, {0, 1}}}), ym2 = P(2, {{1, {0, 2}}, {-2, {0, 0}}});
  EXPECT_EQ(fglm(buchberger({xy, ym2}, O::GrevLex), 2), (std::vector{ym2, xy}));
  EXPECT_EQ(fglm(std::vector{C2(1)}, 2), (std::vector{C2(1)}));
  EXPECT_FALSE(is_zero_dimensional(std::vector{P(2, {{1, {1, 1}}, {-1, {0, 0}}})}, 2));
  EXPECT_TRUE(is_zero_dimensional({}, 0));
  EXPECT_FALSE(is_zero_dimensional({}, 1));
  const std::vector one_var{P(1, {{1, {3}}})};
  EXPECT_EQ(fglm(one_var, 1), one_var);
  // A standard monomial of degree 50: absent.
  const std::vector deep{P(2, {{1, {51, 0}}}), P(2, {{1, {0, 1}}})};
  EXPECT_FALSE(standard_monomials(deep, 2));
  EXPECT_FALSE(fglm(deep, 2));
}

TEST(Fglm, StaircaseWalkVisitsOnlyStandardMonomials) {
  // (x1^30, x2, ..., x10): 30 standard monomials; enumerating every monomial of each degree
  // would take some 10^8 steps at degree 30.
  std::vector<GbPoly> g;
  Exponents e(10, 0);
  e[0] = 30;
  g.push_back(GbPoly::monomial(e, 1));
  for (std::size_t k = 1; k < 10; ++k) {
    Exponents v(10, 0);
    v[k] = 1;
    g.push_back(GbPoly::monomial(v, 1));
  }
  auto s = standard_monomials(g, 10);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->size(), 30u);
  EXPECT_EQ(monomials_of_degree(2, 2), (std::vector<Exponents>{{0, 2}, {1, 1}, {2, 0}}));
}

// ---- GroebnerBasis and F5 ---------------------------------------------------------------------

TEST(GroebnerBasis, ComputeReduceContainsEliminate) {
  const GbPoly a = P(1, {{1, {2}}, {-1, {0}}}), b = P(1, {{1, {3}}, {-1, {0}}});
  EXPECT_EQ(GroebnerBasis::compute_lex({a, b}).polys, (std::vector{P(1, {{1, {1}}, {-1, {0}}})}));
  const GbPoly x2 = P(2, {{1, {2, 0}}, {-1, {0, 0}}}), y2 = P(2, {{1, {0, 2}}, {-1, {0, 0}}});
  const GroebnerBasis g = GroebnerBasis::compute_lex({x2, y2});
  EXPECT_EQ(g.polys, (std::vector{y2, x2}));
  EXPECT_EQ(g.reduce(P(2, {{1, {2, 1}}, {1, {1, 0}}})), kX.add(kY));
  EXPECT_TRUE(g.contains(P(2, {{1, {2, 1}}, {-1, {0, 1}}})));
  EXPECT_TRUE(g.contains(GbPoly(2)));
  EXPECT_FALSE(g.contains(kX));
  const std::size_t first[] = {0};
  EXPECT_EQ(g.eliminate(first).polys, (std::vector{y2}));
  EXPECT_EQ(g.eliminate({}).polys.size(), 2u);
  const GbPoly xy1 = P(2, {{1, {1, 1}}, {-1, {0, 0}}});
  EXPECT_EQ(GroebnerBasis::compute_lex({xy1}).polys, (std::vector{xy1}));
  EXPECT_TRUE(GroebnerBasis::compute_lex({}).polys.empty());
  EXPECT_EQ(GroebnerBasis::compute({}, O::GrLex).order, O::GrLex);
}

TEST(F5, ZerosCountForIndicesAndCoprimeInputsFormNoPair) {
  const GbPoly f = P(2, {{1, {2, 0}}, {1, {0, 1}}}), g = P(2, {{1, {1, 1}}, {1, {0, 0}}});
  EXPECT_EQ(groebner_f5({GbPoly(2), f, g}, O::Lex), groebner_f5({f, g}, O::Lex));
  EXPECT_EQ(pair_signature({Signature::unit(2, 1), f}, {Signature::unit(2, 2), g}, O::Lex),
            (Signature{2, {1, 0}}));
  const GbPoly h = P(2, {{1, {0, 3}}, {1, {0, 0}}});
  EXPECT_EQ(groebner_f5({f, h}, O::Lex), reduce_basis({f, h}, O::Lex));
  EXPECT_TRUE(groebner_f5({GbPoly(2)}, O::Lex).empty());
}

// Random small systems: every route gives the reduced basis of the ideal.
TEST(GroebnerBasis, AllRoutesAgreeOnRandomSystems) {
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> coeff(-3, 3), exp(0, 2), count(1, 3), nterms(1, 4);
  for (int trial = 0; trial < 60; ++trial) {
    const std::size_t n = 2 + trial % 2;
    std::vector<GbPoly> in;
    for (int k = count(rng); k > 0; --k) {
      std::vector<GbTerm> ts;
      for (int t = nterms(rng); t > 0; --t) {
        Exponents e(n);
        for (auto& x : e) x = static_cast<std::uint32_t>(exp(rng));
        ts.push_back({e, coeff(rng)});
      }
      in.push_back(GbPoly::from_terms(std::move(ts), n));
    }
    SCOPED_TRACE(trial);
    const auto lex = buchberger(in, O::Lex);
    expect_reduced_basis_of(lex, in, O::Lex);
    EXPECT_TRUE(same_set(GroebnerBasis::compute_lex(in).polys, lex));
    for (O o : {O::Lex, O::GrLex, O::GrevLex}) {
      const auto b = buchberger(in, o);
      expect_reduced_basis_of(b, in, o);
      EXPECT_TRUE(same_set(groebner_f5(in, o), b));
    }
  }
}

// The reduction step by step on rational GbPoly arithmetic, the cyclic search as stated: the
// fraction-free reducer must give exactly this remainder, coefficients included.
GbPoly reference_normal_form(const GbPoly& f, const std::vector<GbPoly>& divs, O order) {
  GbPoly p = f, r(f.n_vars);
  std::size_t s = 0;
  while (!p.is_zero()) {
    const GbTerm lt = *p.leading_term(order);
    bool reduced = false;
    for (std::size_t k = 0; k < divs.size() && !reduced; ++k) {
      const std::size_t q = (s + k) % divs.size();
      const GbTerm* g = divs[q].leading_term(order);
      if (g == nullptr || !monomial_divides(g->exp, lt.exp)) continue;
      Exponents u(lt.exp.size());
      for (std::size_t i = 0; i < u.size(); ++i) u[i] = lt.exp[i] - g->exp[i];
      p = p.sub(divs[q].mul_term(u, lt.coeff / g->coeff));
      s = q;
      reduced = true;
    }
    if (!reduced) {
      const GbPoly m = GbPoly::monomial(lt.exp, lt.coeff);
      r = r.add(m);
      p = p.sub(m);
    }
  }
  return r;
}

// Arbitrary divisor lists (not bases, so the search order shows) with rational coefficients, in
// every order; also the S-polynomial remainders a basis keeps, made monic.
TEST(NormalForm, FractionFreeMatchesRationalReduction) {
  std::mt19937 rng(2024);
  std::uniform_int_distribution<int> num(-9, 9), den(1, 4), exp(0, 3), nterms(1, 5), ndivs(0, 4);
  const auto random_poly = [&](std::size_t n) {
    std::vector<GbTerm> ts;
    for (int t = nterms(rng); t > 0; --t) {
      Exponents e(n);
      for (auto& x : e) x = static_cast<std::uint32_t>(exp(rng));
      ts.push_back({e, mpq_class(num(rng), den(rng))});
    }
    for (auto& t : ts) t.coeff.canonicalize();
    return GbPoly::from_terms(std::move(ts), n);
  };
  for (int trial = 0; trial < 150; ++trial) {
    SCOPED_TRACE(trial);
    const std::size_t n = 1 + trial % 3;
    std::vector<GbPoly> divs;
    for (int k = ndivs(rng); k > 0; --k) divs.push_back(random_poly(n));
    if (trial % 7 == 0) divs.push_back(GbPoly(n));
    const GbPoly f = random_poly(n).mul(random_poly(n));
    for (O o : {O::Lex, O::GrLex, O::GrevLex}) {
      EXPECT_EQ(normal_form(f, divs, o), reference_normal_form(f, divs, o));
      DivisorSet d(o);
      for (const auto& g : divs) d.push_back(g);
      for (std::size_t i = 0; i < divs.size(); ++i) {
        for (std::size_t j = i + 1; j < divs.size(); ++j) {
          const GbPoly want = reference_normal_form(s_polynomial(divs[i], divs[j], o), divs, o);
          EXPECT_EQ(d.s_polynomial_normal_form(i, j).make_monic(o), want.make_monic(o));
        }
        std::vector<GbPoly> others = divs;
        others.erase(others.begin() + static_cast<std::ptrdiff_t>(i));
        EXPECT_EQ(d.normal_form_without(f, i), reference_normal_form(f, others, o));
      }
    }
  }
}

// The reducer modulo the prime, run as a completion runs it (each non-zero remainder joins the
// divisors), against the rational reduction step by step: with small coefficients no leading
// coefficient vanishes modulo 2^61 - 1, so zero remainders, leading monomials and top degrees
// agree. Up to five variables, so the dense GrevLex layout sees every word of a monomial.
TEST(ModularReduction, MatchesTheRationalRemainders) {
  std::mt19937 rng(77);
  std::uniform_int_distribution<int> num(-9, 9), exp(0, 2), nterms(2, 4), ndivs(2, 3);
  const auto random_poly = [&](std::size_t n) {
    std::vector<GbTerm> ts;
    for (int t = nterms(rng); t > 0; --t) {
      Exponents e(n);
      for (auto& x : e) x = static_cast<std::uint32_t>(exp(rng));
      ts.push_back({e, mpq_class(num(rng))});
    }
    return GbPoly::from_terms(std::move(ts), n);
  };
  for (int trial = 0; trial < 60; ++trial) {
    SCOPED_TRACE(trial);
    const std::size_t n = 1 + trial % 5;
    std::vector<GbPoly> start;
    for (int k = ndivs(rng); k > 0; --k) {
      GbPoly g = random_poly(n);
      if (!g.is_zero()) start.push_back(std::move(g));
    }
    for (O o : {O::Lex, O::GrLex, O::GrevLex}) {
      std::vector<GbPoly> divs;
      ModularDivisorSet m(o, n);
      for (const auto& g : start) {
        divs.push_back(g.make_monic(o));
        ASSERT_TRUE(m.push_back(g));
      }
      // The first pairs in order, the list growing as it goes.
      std::size_t formed = 0;
      for (std::size_t j = 1; j < divs.size() && formed < 12; ++j) {
        for (std::size_t i = 0; i < j && formed < 12; ++i, ++formed) {
          const GbPoly want =
              reference_normal_form(s_polynomial(divs[i], divs[j], o), divs, o).make_monic(o);
          const ModularRemainder got = m.s_polynomial_normal_form(i, j);
          ASSERT_EQ(got.zero, want.is_zero()) << i << "," << j;
          if (got.zero) continue;
          EXPECT_EQ(got.lm, want.leading_term(o)->exp);
          EXPECT_EQ(got.max_degree, want.max_total_degree());
          divs.push_back(want);
          m.push_remainder();
        }
      }
      EXPECT_FALSE(m.overflowed());
    }
  }
}

// Rational vectors, some dependent on the earlier ones: each dependent one is expressed by the
// exact coefficients it was built with, the zero vector by zeros, and the others become rows.
TEST(Fglm, IncrementalEchelonExpressesExactCombinations) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> num(-20, 20), den(1, 9);
  const auto q = [&] {
    mpq_class r(num(rng), den(rng));
    r.canonicalize();
    return r;
  };
  const std::size_t d = 5;
  IncrementalEchelon ech(d);
  std::vector<std::vector<mpq_class>> added;
  for (std::size_t k = 0; k < 4; ++k) {
    std::vector<mpq_class> v(d);
    for (std::size_t i = 0; i < d; ++i) v[i] = k == 1 && i == 0 ? mpq_class(0) : q();
    v[k] += 1000;  // keeps the four independent
    EXPECT_FALSE(ech.add_or_express(v).has_value());
    added.push_back(std::move(v));
  }
  EXPECT_EQ(ech.add_or_express(std::vector<mpq_class>(d)), std::vector<mpq_class>(4));
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<mpq_class> coef(4), v(d);
    for (std::size_t m = 0; m < 4; ++m) {
      coef[m] = trial % 3 == 0 && m == 2 ? mpq_class(0) : q();
      for (std::size_t i = 0; i < d; ++i) v[i] += coef[m] * added[m][i];
    }
    EXPECT_EQ(ech.add_or_express(v), coef);
  }
  EXPECT_EQ(ech.count(), 4u);
}

}  // namespace

namespace {

// g is a reduced Lex basis of the ideal whose GrevLex basis is `grevlex`: reduced, every
// S-polynomial reduces to zero, the ideal's generators reduce to zero by g and every element of
// g reduces to zero by the GrevLex basis (both inclusions).
void expect_reduced_lex_basis_of(const std::vector<GbPoly>& g,
                                 const std::vector<GbPoly>& grevlex) {
  EXPECT_TRUE(is_reduced_basis(g, O::Lex));
  for (std::size_t i = 0; i < g.size(); ++i) {
    for (std::size_t j = i + 1; j < g.size(); ++j)
      EXPECT_TRUE(normal_form(s_polynomial(g[i], g[j], O::Lex), g, O::Lex).is_zero());
  }
  for (const auto& f : grevlex) EXPECT_TRUE(normal_form(f, g, O::Lex).is_zero());
  for (const auto& p : g) EXPECT_TRUE(normal_form(p, grevlex, O::GrevLex).is_zero());
}

}  // namespace

// The conversion decides dependence modulo a prime and solves for the new elements by
// remaindering: the result must still be the reduced Lex basis, with the leading monomials in
// the order the walk finds them (the univariate element first, in shape position).
TEST(Fglm, ModularConversionGivesTheReducedLexBasis) {
  const auto in = fixtures::katsura(3);
  const auto grevlex = buchberger(in, O::GrevLex);
  const auto lex = fglm(grevlex, 4);
  ASSERT_TRUE(lex);
  expect_reduced_lex_basis_of(*lex, grevlex);
  std::vector<Exponents> lms;
  for (const auto& g : *lex) lms.push_back(*g.leading_monomial(O::Lex));
  EXPECT_EQ(lms, (std::vector<Exponents>{{0, 0, 0, 8}, {0, 0, 1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}}));
  EXPECT_TRUE(same_set(*lex, buchberger(in, O::Lex)));

  // Zero-dimensional by construction (x_i^3 leads each generator in GrevLex), with coefficients
  // and denominators large enough that the solve needs several primes; some systems are not in
  // shape position, so non-minimal leading monomials are met and dropped.
  std::mt19937 rng(2024);
  std::uniform_int_distribution<int> num(-900, 900), den(1, 97), exp(0, 2), nterms(1, 4);
  for (int trial = 0; trial < 25; ++trial) {
    SCOPED_TRACE(trial);
    const std::size_t n = 2 + trial % 2;
    std::vector<GbPoly> sys;
    for (std::size_t i = 0; i < n; ++i) {
      Exponents lead(n, 0);
      lead[i] = 3;
      std::vector<GbTerm> ts{{lead, 1}};
      for (int t = nterms(rng); t > 0; --t) {
        Exponents e(n, 0);
        std::uint32_t d = 0;
        for (auto& x : e) d += x = static_cast<std::uint32_t>(exp(rng));
        if (d > 2) continue;
        ts.push_back({e, mpq_class(num(rng), den(rng))});
      }
      sys.push_back(GbPoly::from_terms(std::move(ts), n));
    }
    const auto g = buchberger(sys, O::GrevLex);
    const auto l = fglm(g, n);
    ASSERT_TRUE(l);
    expect_reduced_lex_basis_of(*l, g);
    EXPECT_TRUE(same_set(*l, buchberger(sys, O::Lex)));
  }
}

namespace {

// FNV-1a over the basis written term by term as "coeff*[e0,e1,...,] ", one line per element.
std::uint64_t basis_digest(const std::vector<GbPoly>& g) {
  std::string text;
  for (const auto& p : g) {
    for (const auto& t : p.terms) {
      text += t.coeff.get_str() + "*[";
      for (auto x : t.exp) text += std::to_string(x) + ",";
      text += "] ";
    }
    text += "\n";
  }
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

}  // namespace

// The completion passes over the pairs a run modulo a prime saw reduce to zero and checks its
// result: on the bench systems the basis must stay the one the plain completion gave, element
// order and coefficients included (digests recorded from it), with the same pair counts.
TEST(Buchberger, TracedCompletionKeepsTheBasisOfThePlainOne) {
  struct Case {
    const char* name;
    std::vector<GbPoly> in;
    std::uint64_t digest;
    std::size_t size;
    std::uint64_t pairs, zeros;
  };
  const Case cases[] = {
      {"cyclic-5", fixtures::cyclic(5), 0x3663c80d5501a527ull, 20, 177, 136},
      {"katsura-6", fixtures::katsura(6), 0x317e9aba9bc30fd7ull, 41, 243, 207},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BuchbergerStats st;
    const auto g = buchberger(c.in, O::GrevLex, &st);
    EXPECT_EQ(g.size(), c.size);
    EXPECT_EQ(basis_digest(g), c.digest);
    EXPECT_EQ(st.pairs, c.pairs);
    EXPECT_EQ(st.zero_reductions, c.zeros);
  }
}

// Coefficients that vanish modulo the trace's prime (2^61 - 1) make the run there follow other
// pairs: the completion must notice and still return the reduced basis of the ideal.
TEST(Buchberger, UnluckyPrimeStillGivesTheReducedBasis) {
  const mpz_class p = (mpz_class(1) << 61) - 1;
  const mpq_class big(p), tiny(mpz_class(1), p);
  const std::vector<std::vector<GbPoly>> systems = {
      // x*y - p*y - 1, x^2 - y: modulo p the first loses its y term.
      {GbPoly::from_terms({{{1, 1}, 1}, {{0, 1}, -big}, {{0, 0}, -1}}, 2),
       GbPoly::from_terms({{{2, 0}, 1}, {{0, 1}, -1}}, 2)},
      // x^2 + p*x*y, y^2 - p*x + 1, x*y - 2: pairs that reduce to zero only modulo p.
      {GbPoly::from_terms({{{2, 0}, 1}, {{1, 1}, big}}, 2),
       GbPoly::from_terms({{{0, 2}, 1}, {{1, 0}, -big}, {{0, 0}, 1}}, 2),
       GbPoly::from_terms({{{1, 1}, 1}, {{0, 0}, -2}}, 2)},
      // x*y - y, y^2 - y + p*x: under GrevLex their S-polynomial reduces to -p*x^2 + ..., zero
      // modulo p, so the trace passes over a pair that adds an element over Q.
      {GbPoly::from_terms({{{1, 1}, 1}, {{0, 1}, -1}}, 2),
       GbPoly::from_terms({{{0, 2}, 1}, {{0, 1}, -1}, {{1, 0}, big}}, 2)},
      // A denominator divisible by p: no trace at all.
      {GbPoly::from_terms({{{1, 1}, 1}, {{1, 0}, tiny}}, 2),
       GbPoly::from_terms({{{0, 2}, 1}, {{0, 0}, -3}}, 2)},
  };
  for (std::size_t k = 0; k < systems.size(); ++k) {
    SCOPED_TRACE(k);
    for (O o : {O::Lex, O::GrevLex})
      expect_reduced_basis_of(buchberger(systems[k], o), systems[k], o);
  }
}
