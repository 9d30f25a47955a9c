// Test helpers for the Groebner suites: FLINT's polynomials over Q as the oracle, so that a basis
// is checked by FLINT's division alone.
#pragma once

#include <flint/fmpq.h>
#include <flint/fmpq_mpoly.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/poly/groebner/gbpoly.hpp"

namespace corvenna::poly::groebner::fixtures {

using O = MonomialOrder;

inline ordering_t flint_order(O o) {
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

inline bool divides(const std::vector<ulong>& a, const std::vector<ulong>& b) {
  for (std::size_t k = 0; k < a.size(); ++k)
    if (a[k] > b[k]) return false;
  return true;
}

// Checked by FLINT alone: every input reduces to zero by g, every S-polynomial of g does (so g
// is a basis of an ideal holding the inputs), every element is monic and no term of one is a
// multiple of another's leading monomial.
inline void expect_reduced_basis_holding(const std::vector<GbPoly>& g,
                                         const std::vector<GbPoly>& inputs, std::size_t n,
                                         O order) {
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

}  // namespace corvenna::poly::groebner::fixtures
