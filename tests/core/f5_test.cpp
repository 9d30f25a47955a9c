// The signature-based completion against Buchberger's and against FLINT's own multivariate
// division over Q: the basis it returns must be the reduced basis of the inputs' ideal.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/poly/groebner/buchberger.hpp"
#include "core/poly/groebner/f5.hpp"
#include "tests/core/groebner_fixtures.hpp"
#include "tests/core/groebner_flint.hpp"

namespace {

using namespace corvenna::poly::groebner;
using O = MonomialOrder;
using fixtures::expect_reduced_basis_holding;
using fixtures::same_set;

GbPoly random_poly(std::mt19937& rng, std::size_t n, int max_deg, int terms, bool dense) {
  std::uniform_int_distribution<int> coeff(-4, 4), exp(0, max_deg);
  std::vector<GbTerm> ts;
  if (dense) {
    // Every monomial of degree at most max_deg in the first two variables, a random one in the rest.
    for (int a = 0; a <= max_deg; ++a) {
      for (int b = 0; a + b <= max_deg; ++b) {
        Exponents e(n, 0);
        e[0] = static_cast<std::uint32_t>(a);
        e[1] = static_cast<std::uint32_t>(b);
        for (std::size_t k = 2; k < n; ++k) e[k] = static_cast<std::uint32_t>(exp(rng) % 2);
        ts.push_back({e, coeff(rng)});
      }
    }
  } else {
    for (int t = 0; t < terms; ++t) {
      Exponents e(n);
      for (auto& x : e) x = static_cast<std::uint32_t>(exp(rng));
      ts.push_back({e, coeff(rng)});
    }
  }
  return GbPoly::from_terms(std::move(ts), n);
}

struct Case {
  std::string name;
  std::vector<GbPoly> inputs;
  std::size_t n;
  std::vector<O> orders;
};

std::vector<Case> cases() {
  const std::vector<O> all{O::Lex, O::GrLex, O::GrevLex};
  std::vector<Case> out{
      {"cyclic-4", fixtures::cyclic(4), 4, all},
      {"cyclic-5", fixtures::cyclic(5), 5, {O::GrLex, O::GrevLex}},
      {"katsura-3", fixtures::katsura(3), 4, all},
      {"katsura-4", fixtures::katsura(4), 5, all},
      // Under Lex the FLINT checks of these two take minutes; the graded orders show them.
      {"katsura-5", fixtures::katsura(5), 6, {O::GrLex, O::GrevLex}},
  };
  // Positive-dimensional, so that Lex runs the signature completion itself.
  std::vector<GbPoly> open = fixtures::cyclic(4);
  open.pop_back();
  out.push_back({"cyclic-4 without its last equation", open, 4, all});
  // Zero polynomials among the inputs and a repeated one.
  std::vector<GbPoly> padded = fixtures::cyclic(4);
  padded.insert(padded.begin() + 1, GbPoly(4));
  padded.push_back(padded[2]);
  padded.push_back(GbPoly(4));
  out.push_back({"cyclic-4 with zeros and a duplicate", padded, 4, all});
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    std::mt19937 rng(seed);
    for (std::size_t n : {2u, 3u, 4u}) {
      for (bool dense : {false, true}) {
        if (dense && n == 4) continue;
        std::vector<GbPoly> in;
        const int count = 2 + static_cast<int>(seed % 3);
        for (int k = 0; k < count; ++k) in.push_back(random_poly(rng, n, n == 4 ? 1 : 2, 3, dense));
        if (seed % 2 == 0) in.push_back(in.front());
        out.push_back({"random seed " + std::to_string(seed) + " n " + std::to_string(n) +
                           (dense ? " dense" : " sparse"),
                       in, n, all});
      }
    }
  }
  return out;
}

TEST(F5, GivesTheReducedBasisOfTheIdeal) {
  for (const Case& c : cases()) {
    for (O o : c.orders) {
      SCOPED_TRACE(c.name + " order " + std::to_string(static_cast<int>(o)));
      const std::vector<GbPoly> g = groebner_f5(c.inputs, o);
      EXPECT_TRUE(same_set(g, buchberger(c.inputs, o)));
      expect_reduced_basis_holding(g, c.inputs, c.n, o);
    }
  }
}

// The ideal (1) in several forms and a principal ideal: the reduced bases are known outright.
TEST(F5, KnownBases) {
  const GbPoly x = fixtures::variable(2, 0), y = fixtures::variable(2, 1);
  const GbPoly one = GbPoly::constant(1, 2);
  for (O o : {O::Lex, O::GrLex, O::GrevLex}) {
    // x*y - 1 and x: 1 = x*y - (x*y - 1).
    EXPECT_EQ(groebner_f5({x.mul(y).sub(one), x}, o), std::vector<GbPoly>{one});
    // Inputs that already form the reduced basis come back as they are, in their order.
    const std::vector<GbPoly> reduced{x.sub(y), y.mul(y).sub(one)};
    EXPECT_EQ(groebner_f5({reduced[0].scale(2), reduced[1]}, o), reduced);
    const GbPoly f = x.mul(x).add(y).scale(3);
    EXPECT_EQ(groebner_f5({GbPoly(2), f, f.mul(y), GbPoly(2)}, o), std::vector<GbPoly>{f.make_monic(o)});
  }
}

}  // namespace
