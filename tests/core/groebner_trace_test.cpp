// The completion that passes over the pairs a run modulo 2^61 - 1 saw reduce to zero, checked by
// FLINT's division over Q alone: what it returns must be a reduced basis holding the inputs,
// also when coefficients divisible by the prime make that run follow other pairs.
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "core/poly/groebner/buchberger.hpp"
#include "tests/core/groebner_fixtures.hpp"
#include "tests/core/groebner_flint.hpp"

namespace {

using namespace corvenna::poly::groebner;
using O = MonomialOrder;
using fixtures::expect_reduced_basis_holding;

const mpq_class kP((mpz_class(1) << 61) - 1);

GbPoly poly(std::size_t n, std::vector<std::pair<Exponents, mpq_class>> terms) {
  std::vector<GbTerm> ts;
  for (auto& [e, c] : terms) ts.push_back({std::move(e), std::move(c)});
  return GbPoly::from_terms(std::move(ts), n);
}

// Inputs whose S-polynomial is a non-zero multiple of the prime: the run modulo it passes over
// the pair, and the elements whose leading monomial another's divides would drop an input that
// the others do not generate. The reduced bases are known.
TEST(TracedCompletion, KeepsTheInputsAPassedOverPairWouldDrop) {
  struct Case {
    const char* name;
    std::size_t n;
    std::vector<GbPoly> in;
    std::vector<GbPoly> want;  // the same under every order
  };
  const GbPoly one1 = GbPoly::constant(1, 1), one2 = GbPoly::constant(1, 2);
  const Case cases[] = {
      {"x, x + p", 1, {poly(1, {{{1}, 1}}), poly(1, {{{1}, 1}, {{0}, kP}})}, {one1}},
      {"xy - 1, xy + p x - 1",
       2,
       {poly(2, {{{1, 1}, 1}, {{0, 0}, -1}}), poly(2, {{{1, 1}, 1}, {{1, 0}, kP}, {{0, 0}, -1}})},
       {one2}},
      {"x^2 - y, x^2 + p y^2 - y",
       2,
       {poly(2, {{{2, 0}, 1}, {{0, 1}, -1}}), poly(2, {{{2, 0}, 1}, {{0, 2}, kP}, {{0, 1}, -1}})},
       {poly(2, {{{0, 2}, 1}}), poly(2, {{{2, 0}, 1}, {{0, 1}, -1}})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (O o : {O::Lex, O::GrLex, O::GrevLex}) {
      SCOPED_TRACE(static_cast<int>(o));
      const std::vector<GbPoly> g = buchberger(c.in, o);
      expect_reduced_basis_holding(g, c.in, c.n, o);
      EXPECT_TRUE(fixtures::same_set(g, c.want));
    }
  }
}

// Random systems in three variables, some coefficients multiples of the prime so that the run
// modulo it goes astray now and then, in every order.
TEST(TracedCompletion, RandomSystemsGiveReducedBasesHoldingTheInputs) {
  std::mt19937 rng(61);
  std::uniform_int_distribution<int> coeff(-5, 5), exp(0, 2), nterms(2, 4), npolys(2, 3);
  std::uniform_int_distribution<int> pick(0, 5);
  const std::size_t n = 3;
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE(trial);
    std::vector<GbPoly> in;
    for (int k = npolys(rng); k > 0; --k) {
      std::vector<std::pair<Exponents, mpq_class>> ts;
      for (int t = nterms(rng); t > 0; --t) {
        Exponents e(n);
        for (auto& x : e) x = static_cast<std::uint32_t>(exp(rng));
        mpq_class c = coeff(rng);
        if (pick(rng) == 0) c *= kP;
        ts.emplace_back(std::move(e), std::move(c));
      }
      in.push_back(poly(n, std::move(ts)));
    }
    for (O o : {O::Lex, O::GrLex, O::GrevLex})
      expect_reduced_basis_holding(buchberger(in, o), in, n, o);
  }
}

}  // namespace
