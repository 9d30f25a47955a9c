// Roots, factors and adjoined roots over number fields on seeded random inputs, checked against
// FLINT's own bivariate arithmetic: a polynomial over K = Q[t]/(m) is read as one in Q[y, t], a
// norm is FLINT's resultant in t, divisibility by a monic g is reduction to zero by {g, m} (a
// Gröbner basis in lex y > t, since the leading terms y^d and t^n are coprime), and
// irreducibility over Q is fmpz_poly_factor's.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/flint/detail/compat.hpp"

#include <flint/fmpq_mpoly.h>

#include "core/poly/puiseux/nf_roots.hpp"

namespace corvenna::poly::puiseux {
using field::KPoly;
using field::NfElem;
using field::NumberField;
using field::QPoly;

namespace {

// Q[y, t] in lex order, y before t.
class Bivariate {
 public:
  Bivariate() { fmpq_mpoly_ctx_init(ctx_, 2, ORD_LEX); }
  ~Bivariate() { fmpq_mpoly_ctx_clear(ctx_); }
  Bivariate(const Bivariate&) = delete;
  Bivariate& operator=(const Bivariate&) = delete;

  struct Poly {
    const Bivariate* ring;
    fmpq_mpoly_t p;
    explicit Poly(const Bivariate& r) : ring(&r) { fmpq_mpoly_init(p, r.ctx_); }
    Poly(const Poly&) = delete;
    Poly& operator=(const Poly&) = delete;
    ~Poly() { fmpq_mpoly_clear(p, ring->ctx_); }
  };

  // Σ c_i(t)·y^i, each c_i read as a polynomial in t.
  void from_kpoly(Poly& out, const KPoly& p) const {
    fmpq_mpoly_zero(out.p, ctx_);
    fmpq_t c;
    fmpq_init(c);
    for (std::size_t i = 0; i < p.size(); ++i) {
      for (slong j = 0; j < p[i].length(); ++j) {
        fmpq_poly_get_coeff_fmpq(c, p[i].get(), j);
        ulong e[2] = {i, static_cast<ulong>(j)};
        fmpq_mpoly_set_coeff_fmpq_ui(out.p, c, e, ctx_);
      }
    }
    fmpq_clear(c);
  }
  void from_t_poly(Poly& out, const QPoly& m) const { from_kpoly(out, KPoly{m}); }

  // Res_t(m, G(y − c·t, t)) as an integer polynomial in y (primitive part of the numerator).
  void shifted_norm(fmpz_poly_t out, const Poly& m, const Poly& g, long c) const {
    Poly y(*this), t(*this), gc(*this), r(*this);
    fmpq_mpoly_gen(y.p, 0, ctx_);
    fmpq_mpoly_gen(t.p, 1, ctx_);
    fmpq_mpoly_scalar_mul_si(gc.p, t.p, -c, ctx_);
    fmpq_mpoly_add(y.p, y.p, gc.p, ctx_);  // y − c·t
    fmpq_mpoly_struct* subs[2] = {y.p, t.p};
    fmpq_mpoly_compose_fmpq_mpoly(gc.p, g.p, subs, ctx_, ctx_);
    fmpq_mpoly_resultant(r.p, m.p, gc.p, 1, ctx_);
    fmpq_poly_t q;
    fmpq_poly_init(q);
    fmpq_t coef;
    fmpq_init(coef);
    ulong e[2];
    for (slong k = 0; k < fmpq_mpoly_length(r.p, ctx_); ++k) {
      fmpq_mpoly_get_term_exp_ui(e, r.p, k, ctx_);
      fmpq_mpoly_get_term_coeff_fmpq(coef, r.p, k, ctx_);
      fmpq_poly_set_coeff_fmpq(q, static_cast<slong>(e[0]), coef);
    }
    fmpq_poly_get_numerator(out, q);
    fmpz_poly_primitive_part(out, out);
    fmpq_clear(coef);
    fmpq_poly_clear(q);
  }

  // p reduced to zero by {g, m}: the monic g divides p over K.
  bool divides(const Poly& g, const Poly& m, const Poly& p) const {
    Poly q0(*this), q1(*this), r(*this);
    fmpq_mpoly_struct* q[2] = {q0.p, q1.p};
    fmpq_mpoly_struct* basis[2] = {const_cast<fmpq_mpoly_struct*>(g.p),
                                   const_cast<fmpq_mpoly_struct*>(m.p)};
    fmpq_mpoly_divrem_ideal(q, r.p, p.p, basis, 2, ctx_);
    return fmpq_mpoly_is_zero(r.p, ctx_) != 0;
  }

 private:
  fmpq_mpoly_ctx_t ctx_;
};

// (number of distinct irreducible factors, their degree sum, whether all exponents are 1).
struct Shape {
  slong count = 0, degree = 0;
  bool squarefree = true;
};
Shape factor_shape(const fmpz_poly_t f) {
  fmpz_poly_factor_t fac;
  fmpz_poly_factor_init(fac);
  fmpz_poly_factor(fac, f);
  Shape s;
  for (slong i = 0; i < fac->num; ++i) {
    ++s.count;
    s.degree += fmpz_poly_degree(fac->p + i);
    s.squarefree = s.squarefree && fac->exp[i] == 1;
  }
  fmpz_poly_factor_clear(fac);
  return s;
}

struct Rng {
  std::mt19937_64 gen{20261216};
  long in(long lo, long hi) { return std::uniform_int_distribution<long>(lo, hi)(gen); }
  NfElem elem(const NumberField& K, long bound) {
    std::vector<mpq_class> c;
    for (std::int64_t i = 0; i < K.minpoly.degree(); ++i) {
      const long num = in(-bound, bound);
      c.emplace_back(num, in(1, 2));
    }
    return nf_reduce(K, QPoly(c));
  }
  // A monic polynomial of degree d over K, or over Q.
  KPoly monic(const NumberField& K, std::size_t d, bool rational) {
    KPoly p;
    for (std::size_t i = 0; i < d; ++i)
      p.push_back(rational ? nf_from_rational(K, mpq_class(in(-6, 6))) : elem(K, 3));
    p.push_back(NfElem{1});
    return p;
  }
};

const NumberField kFields[] = {
    {{-2, 0, 1}},          // √2
    {{1, 0, -10, 0, 1}},   // √2 + √3
    {{-2, 0, 0, 1}},       // ∛2
    {{1, 0, 1}},           // i
    {{-1, 0, 2}},          // 1/√2, through a minimal polynomial that is not monic
};

// p of degree ≥ 1 built from a few random factors, some rational, some repeated, maybe y^k.
KPoly random_poly(Rng& rng, const NumberField& K) {
  const long lead = rng.in(1, 3);
  KPoly p{NfElem{mpq_class(lead, rng.in(1, 2))}};  // a leading coefficient to remove
  const long pieces = rng.in(1, 3);
  for (long i = 0; i < pieces; ++i) {
    const auto d = static_cast<std::size_t>(rng.in(1, 2));
    KPoly f = rng.monic(K, d, rng.in(0, 2) == 0);
    p = kpoly_mul(K, p, f);
    if (rng.in(0, 4) == 0) p = kpoly_mul(K, p, f);
  }
  if (rng.in(0, 3) == 0) p.insert(p.begin(), static_cast<std::size_t>(rng.in(1, 2)), NfElem{});
  return p;
}

// The roots and factors of p over K are exactly its distinct irreducible factors.
void check_roots_and_factors(const Bivariate& R, const NumberField& K, const KPoly& p) {
  const std::int64_t n = K.minpoly.degree();
  Bivariate::Poly m(R), P(R);
  R.from_t_poly(m, K.minpoly);
  R.from_kpoly(P, p);
  const KRootsAndFactors out = kpoly_roots_and_factors(K, p);
  std::vector<KPoly> listed;
  for (const NfElem& r : out.roots) listed.push_back({nf_neg(K, r), NfElem{1}});
  for (const auto& [g, d] : out.factors) {
    ASSERT_GE(d, 2u);
    ASSERT_EQ(kpoly_degree(g), static_cast<std::int64_t>(d));
    EXPECT_EQ(g.back(), NfElem{1}) << "factor not monic";
    listed.push_back(g);
  }
  fmpz_poly_t N;
  fmpz_poly_init(N);
  slong listed_degree = 0;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const KPoly& g = listed[i];
    listed_degree += kpoly_degree(g);
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(g, listed[j]) << "listed twice";
    Bivariate::Poly G(R);
    R.from_kpoly(G, g);
    EXPECT_TRUE(R.divides(G, m, P)) << "listed factor " << i << " does not divide p";
    // Irreducible over K: its norm is a power of one irreducible polynomial, and for some shift
    // the norm is irreducible of full degree, so K[y]/(g) is a field.
    R.shifted_norm(N, m, G, 0);
    EXPECT_EQ(factor_shape(N).count, 1) << "the norm of factor " << i << " splits";
    bool field = false;
    for (long c = 1; c <= 40 && !field; ++c) {
      R.shifted_norm(N, m, G, c);
      const Shape s = factor_shape(N);
      field = s.count == 1 && s.squarefree && s.degree == n * kpoly_degree(g);
    }
    EXPECT_TRUE(field) << "factor " << i << " is reducible over K";
  }
  // Nothing is missing: the distinct roots of p number deg(rad N_c)/n for a generic shift c.
  slong distinct = 0;
  for (long c = 1; c <= 12; ++c) {
    R.shifted_norm(N, m, P, c);
    distinct = std::max(distinct, factor_shape(N).degree / n);
  }
  fmpz_poly_clear(N);
  EXPECT_EQ(listed_degree, distinct);
}

TEST(NumberFieldOracle, RootsAndFactorsAreTheDistinctIrreducibleFactors) {
  Rng rng;
  const Bivariate R;
  for (const NumberField& K : kFields) {
    for (int round = 0; round < 25; ++round) {
      SCOPED_TRACE(::testing::Message() << "field " << K.minpoly.degree() << ", round " << round);
      check_roots_and_factors(R, K, random_poly(rng, K));
    }
  }
  // Over 2α² = 1 the t-coefficient of (y − 1)(y − 1 + α) = y² + (α − 2)·y + 1 − α vanishes at
  // y = 1, where a norm interpolated from plain resultants goes wrong.
  check_roots_and_factors(R, kFields[4], {{1, -1}, {-2, 1}, {1}});
}

// a(b) modulo f for polynomials over Q.
QPoly compose_mod(const QPoly& a, const QPoly& b, const QPoly& f) {
  QPoly r;
  fmpq_poly_compose(r.get(), a.get(), b.get());
  fmpq_poly_rem(r.get(), r.get(), f.get());
  return r;
}

TEST(NumberFieldOracle, AdjoinedRootsSatisfyTheirEquationsInAFieldOfFullDegree) {
  Rng rng;
  int built = 0;
  for (const NumberField& K : kFields) {
    const std::int64_t n = K.minpoly.degree();
    for (int round = 0; round < 12; ++round) {
      // An irreducible g: a factor of degree ≥ 2 of a random polynomial.
      const auto deg = static_cast<std::size_t>(rng.in(2, 4));
      const KPoly p = rng.monic(K, deg, rng.in(0, 1) != 0);
      const auto split = kpoly_roots_and_factors(K, p);
      for (const auto& [g0, d] : split.factors) {
        KPoly g = g0;
        for (NfElem& c : g) c = nf_mul(K, c, NfElem{mpq_class(3, 2)});  // not monic
        const auto ext = number_field_adjoin_root(K, g);
        if (n * static_cast<std::int64_t>(d) > 16) {
          EXPECT_FALSE(ext.has_value());
          continue;
        }
        ASSERT_TRUE(ext.has_value());
        ++built;
        const QPoly F(ext->field_poly);
        ASSERT_EQ(F.degree(), n * static_cast<std::int64_t>(d));
        fmpz_poly_t z;
        fmpz_poly_init(z);
        fmpq_poly_get_numerator(z, F.get());
        const Shape s = factor_shape(z);
        fmpz_poly_clear(z);
        EXPECT_TRUE(s.count == 1 && s.squarefree) << "the new minimal polynomial is reducible";
        EXPECT_TRUE(compose_mod(K.minpoly, ext->alpha_image, F).is_zero());
        QPoly v;  // g at the images, by Horner in the root
        for (std::size_t i = g.size(); i-- > 0;) {
          fmpq_poly_mul(v.get(), v.get(), ext->root.get());
          fmpq_poly_add(v.get(), v.get(), compose_mod(g[i], ext->alpha_image, F).get());
          fmpq_poly_rem(v.get(), v.get(), F.get());
        }
        EXPECT_TRUE(v.is_zero()) << "the root's image is not a root of g";
        // The generator is α + k·β for one k of 1 … 8.
        bool generator = false;
        for (long k = 1; k <= 8 && !generator; ++k) {
          QPoly gam;
          fmpq_poly_scalar_mul_si(gam.get(), ext->root.get(), k);
          fmpq_poly_add(gam.get(), gam.get(), ext->alpha_image.get());
          generator = gam == QPoly{0, 1};
        }
        EXPECT_TRUE(generator);
      }
    }
  }
  EXPECT_GT(built, 20);
}

}  // namespace
}  // namespace corvenna::poly::puiseux
