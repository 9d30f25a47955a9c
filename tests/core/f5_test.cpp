// The signature-based completion against Buchberger's and against FLINT's own multivariate
// division over Q: the basis it returns must be the reduced basis of the inputs' ideal.
#include <flint/fmpq.h>
#include <flint/fmpq_mpoly.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/poly/groebner/buchberger.hpp"
#include "core/poly/groebner/f5.hpp"
#include "tests/core/groebner_fixtures.hpp"

namespace {

using namespace corvenna::poly::groebner;
using O = MonomialOrder;
using fixtures::same_set;

ordering_t flint_order(O o) {
  switch (o) {
    case O::Lex: return ORD_LEX;
    case O::GrLex: return ORD_DEGLEX;
    case O::GrevLex: break;
  }
  return ORD_DEGREVLEX;
}

// GbPolys as FLINT polynomials over Q in one context.
class FlintSystem {
 public:
  FlintSystem(std::size_t n, O order) : n_(n) {
    fmpq_mpoly_ctx_init(ctx_, static_cast<slong>(n), flint_order(order));
  }
  ~FlintSystem() {
    for (auto* p : polys_) {
      fmpq_mpoly_clear(p, ctx_);
      delete p;
    }
    fmpq_mpoly_ctx_clear(ctx_);
  }
  FlintSystem(const FlintSystem&) = delete;
  FlintSystem& operator=(const FlintSystem&) = delete;

  fmpq_mpoly_struct* make() {
    auto* p = new fmpq_mpoly_struct;
    fmpq_mpoly_init(p, ctx_);
    polys_.push_back(p);
    return p;
  }
  fmpq_mpoly_struct* from(const GbPoly& g) {
    fmpq_mpoly_struct* p = make();
    fmpq_t c;
    fmpq_init(c);
    std::vector<ulong> e(n_);
    for (const auto& t : g.terms) {
      for (std::size_t k = 0; k < n_; ++k) e[k] = t.exp[k];
      fmpq_set_mpq(c, t.coeff.get_mpq_t());
      fmpq_mpoly_set_coeff_fmpq_ui(p, c, e.data(), ctx_);
    }
    fmpq_clear(c);
    return p;
  }
  std::vector<ulong> lead_exp(const fmpq_mpoly_struct* p) {
    std::vector<ulong> e(n_);
    fmpq_mpoly_get_term_exp_ui(e.data(), p, 0, ctx_);
    return e;
  }
  // FLINT's remainder of a by the list is zero.
  bool reduces_to_zero(const fmpq_mpoly_struct* a, const std::vector<fmpq_mpoly_struct*>& by) {
    std::vector<fmpq_mpoly_struct*> q;
    for (std::size_t k = 0; k < by.size(); ++k) q.push_back(make());
    fmpq_mpoly_struct* r = make();
    fmpq_mpoly_divrem_ideal(q.data(), r, a, by.data(), static_cast<slong>(by.size()), ctx_);
    return fmpq_mpoly_is_zero(r, ctx_) != 0;
  }
  // lcm/lt(f) * f - lcm/lt(g) * g, both monic at the lcm.
  fmpq_mpoly_struct* s_polynomial(const fmpq_mpoly_struct* f, const fmpq_mpoly_struct* g) {
    const std::vector<ulong> ef = lead_exp(f), eg = lead_exp(g);
    std::vector<ulong> uf(n_), ug(n_);
    for (std::size_t k = 0; k < n_; ++k) {
      const ulong l = std::max(ef[k], eg[k]);
      uf[k] = l - ef[k];
      ug[k] = l - eg[k];
    }
    fmpq_mpoly_struct* a = mono_times(f, uf);
    fmpq_mpoly_struct* b = mono_times(g, ug);
    fmpq_mpoly_make_monic(a, a, ctx_);
    fmpq_mpoly_make_monic(b, b, ctx_);
    fmpq_mpoly_struct* s = make();
    fmpq_mpoly_sub(s, a, b, ctx_);
    return s;
  }
  bool is_monic(const fmpq_mpoly_struct* p) {
    fmpq_t c;
    fmpq_init(c);
    fmpq_mpoly_get_term_coeff_fmpq(c, p, 0, ctx_);
    const bool one = fmpq_is_one(c) != 0;
    fmpq_clear(c);
    return one;
  }
  std::vector<std::vector<ulong>> exps(const fmpq_mpoly_struct* p) {
    std::vector<std::vector<ulong>> out;
    for (slong i = 0; i < fmpq_mpoly_length(p, ctx_); ++i) {
      std::vector<ulong> e(n_);
      fmpq_mpoly_get_term_exp_ui(e.data(), p, i, ctx_);
      out.push_back(std::move(e));
    }
    return out;
  }

 private:
  fmpq_mpoly_struct* mono_times(const fmpq_mpoly_struct* f, const std::vector<ulong>& u) {
    fmpq_mpoly_struct* m = make();
    fmpq_t one;
    fmpq_init(one);
    fmpq_one(one);
    fmpq_mpoly_set_coeff_fmpq_ui(m, one, u.data(), ctx_);
    fmpq_clear(one);
    fmpq_mpoly_struct* r = make();
    fmpq_mpoly_mul(r, m, f, ctx_);
    return r;
  }
  std::size_t n_;
  fmpq_mpoly_ctx_t ctx_;
  std::vector<fmpq_mpoly_struct*> polys_;
};

bool divides(const std::vector<ulong>& a, const std::vector<ulong>& b) {
  for (std::size_t k = 0; k < a.size(); ++k)
    if (a[k] > b[k]) return false;
  return true;
}

// Checked by FLINT alone: every input reduces to zero by g, every S-polynomial of g does (so g
// is a basis of an ideal holding the inputs), every element is monic and no term of one is a
// multiple of another's leading monomial.
void expect_reduced_basis_holding(const std::vector<GbPoly>& g, const std::vector<GbPoly>& inputs,
                                  std::size_t n, O order) {
  FlintSystem fs(n, order);
  std::vector<fmpq_mpoly_struct*> basis;
  for (const auto& p : g) basis.push_back(fs.from(p));
  for (const auto& f : inputs) EXPECT_TRUE(fs.reduces_to_zero(fs.from(f), basis));
  for (std::size_t i = 0; i < basis.size(); ++i) {
    EXPECT_TRUE(fs.is_monic(basis[i])) << i;
    for (std::size_t j = 0; j < basis.size(); ++j) {
      if (i == j) continue;
      const std::vector<ulong> lm = fs.lead_exp(basis[j]);
      for (const auto& e : fs.exps(basis[i])) EXPECT_FALSE(divides(lm, e)) << i << " by " << j;
      if (j > i) {
        EXPECT_TRUE(fs.reduces_to_zero(fs.s_polynomial(basis[i], basis[j]), basis));
      }
    }
  }
}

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
