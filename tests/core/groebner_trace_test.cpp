// The completion that passes over the pairs a run modulo 2^61 - 1 saw reduce to zero, checked by
// FLINT's division over Q alone: what it returns must be a reduced basis holding the inputs,
// also when coefficients divisible by the prime make that run follow other pairs.
#include <flint/fmpq.h>
#include <flint/fmpq_mpoly.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "core/poly/groebner/buchberger.hpp"
#include "tests/core/groebner_fixtures.hpp"

namespace {

using namespace corvenna::poly::groebner;
using O = MonomialOrder;

const mpq_class kP((mpz_class(1) << 61) - 1);

ordering_t flint_order(O o) {
  if (o == O::Lex) return ORD_LEX;
  return o == O::GrLex ? ORD_DEGLEX : ORD_DEGREVLEX;
}

// Polynomials of one FLINT context over Q, freed with it.
class Flint {
 public:
  Flint(std::size_t n, O order) : n_(n) {
    fmpq_mpoly_ctx_init(ctx_, static_cast<slong>(n), flint_order(order));
  }
  ~Flint() {
    for (auto& p : polys_) fmpq_mpoly_clear(p.get(), ctx_);
    fmpq_mpoly_ctx_clear(ctx_);
  }
  Flint(const Flint&) = delete;
  Flint& operator=(const Flint&) = delete;

  fmpq_mpoly_struct* make() {
    polys_.push_back(std::make_unique<fmpq_mpoly_struct>());
    fmpq_mpoly_init(polys_.back().get(), ctx_);
    return polys_.back().get();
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
  std::vector<ulong> exp(const fmpq_mpoly_struct* p, slong i) {
    std::vector<ulong> e(n_);
    fmpq_mpoly_get_term_exp_ui(e.data(), p, i, ctx_);
    return e;
  }
  bool reduces_to_zero(const fmpq_mpoly_struct* a, std::vector<fmpq_mpoly_struct*> by) {
    std::vector<fmpq_mpoly_struct*> q;
    for (std::size_t k = 0; k < by.size(); ++k) q.push_back(make());
    fmpq_mpoly_struct* r = make();
    fmpq_mpoly_divrem_ideal(q.data(), r, a, by.data(), static_cast<slong>(by.size()), ctx_);
    return fmpq_mpoly_is_zero(r, ctx_) != 0;
  }
  // The S-polynomial of f and g, each made monic at the lcm of their leading monomials.
  fmpq_mpoly_struct* s_polynomial(const fmpq_mpoly_struct* f, const fmpq_mpoly_struct* g) {
    const std::vector<ulong> ef = exp(f, 0), eg = exp(g, 0);
    fmpq_mpoly_struct* s = make();
    for (const auto& [p, e, other] : {std::tuple{f, ef, eg}, std::tuple{g, eg, ef}}) {
      std::vector<ulong> u(n_);
      for (std::size_t k = 0; k < n_; ++k) u[k] = std::max(e[k], other[k]) - e[k];
      fmpq_mpoly_struct* m = make();
      fmpq_t one;
      fmpq_init(one);
      fmpq_one(one);
      fmpq_mpoly_set_coeff_fmpq_ui(m, one, u.data(), ctx_);
      fmpq_clear(one);
      fmpq_mpoly_mul(m, m, p, ctx_);
      fmpq_mpoly_make_monic(m, m, ctx_);
      if (p == f) {
        fmpq_mpoly_add(s, s, m, ctx_);
      } else {
        fmpq_mpoly_sub(s, s, m, ctx_);
      }
    }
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
  slong length(const fmpq_mpoly_struct* p) { return fmpq_mpoly_length(p, ctx_); }

 private:
  std::size_t n_;
  fmpq_mpoly_ctx_t ctx_;
  std::vector<std::unique_ptr<fmpq_mpoly_struct>> polys_;
};

// Every input and every S-polynomial of g reduces to zero by g under FLINT's division, every
// element is monic and no term of one is a multiple of another's leading monomial.
void expect_reduced_basis_holding(const std::vector<GbPoly>& g, const std::vector<GbPoly>& inputs,
                                  std::size_t n, O order) {
  Flint fl(n, order);
  std::vector<fmpq_mpoly_struct*> basis;
  for (const auto& p : g) basis.push_back(fl.from(p));
  for (const auto& f : inputs) EXPECT_TRUE(fl.reduces_to_zero(fl.from(f), basis));
  for (std::size_t i = 0; i < basis.size(); ++i) {
    EXPECT_TRUE(fl.is_monic(basis[i])) << i;
    for (std::size_t j = 0; j < basis.size(); ++j) {
      if (i == j) continue;
      const std::vector<ulong> lm = fl.exp(basis[j], 0);
      for (slong t = 0; t < fl.length(basis[i]); ++t) {
        const std::vector<ulong> e = fl.exp(basis[i], t);
        bool divides = true;
        for (std::size_t k = 0; k < n; ++k) divides = divides && lm[k] <= e[k];
        EXPECT_FALSE(divides) << i << " by " << j;
      }
      if (j > i) {
        EXPECT_TRUE(fl.reduces_to_zero(fl.s_polynomial(basis[i], basis[j]), basis));
      }
    }
  }
}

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
  std::uniform_int_distribution<int> coeff(-5, 5), exp(0, 2), nterms(2, 4), npolys(2, 3), pick(0, 5);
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
