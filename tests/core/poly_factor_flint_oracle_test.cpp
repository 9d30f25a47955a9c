// Factorisation over the integers of random products of random factors with multiplicities,
// against FLINT's own factorisers (fmpz_poly_factor, fmpz_mpoly_factor): the same multiset of
// irreducible factors up to sign, every factor primitive and irreducible, and the factors
// multiplied back (with FLINT's arithmetic, not ours) give the input. Multivariate gcds and exact
// quotients against FLINT's: the gcd divides both operands and leaves coprime cofactors.
// The multivariate calls run twice: on the caller's thread, and with a host poll installed, where
// the large ones go to a worker and their operands and answers cross in packed form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

// GMP before FLINT: FLINT 3 declares its GMP conversions only then.
#include <gmpxx.h>

#include <flint/fmpz.h>
#include <flint/fmpz_mpoly.h>
#include <flint/fmpz_mpoly_factor.h>
#include <flint/fmpz_poly.h>
#include <flint/fmpz_poly_factor.h>

#include "core/base/cancel.hpp"
#include "core/poly/factor.hpp"
#include "core/poly/multipoly.hpp"

namespace corvenna::poly {
namespace {

// ---- univariate ------------------------------------------------------------------------------

struct ZPoly {
  fmpz_poly_t p;
  ZPoly() { fmpz_poly_init(p); }
  ~ZPoly() { fmpz_poly_clear(p); }
  ZPoly(const ZPoly&) = delete;
  ZPoly& operator=(const ZPoly&) = delete;
};

using Coeffs = std::vector<mpz_class>;

Coeffs coeffs_of(const fmpz_poly_t p) {
  Coeffs c(static_cast<std::size_t>(fmpz_poly_length(p)));
  fmpz_t t;
  fmpz_init(t);
  for (std::size_t i = 0; i < c.size(); ++i) {
    fmpz_poly_get_coeff_fmpz(t, p, static_cast<slong>(i));
    fmpz_get_mpz(c[i].get_mpz_t(), t);
  }
  fmpz_clear(t);
  return c;
}

// The factor with a positive leading coefficient, so that "up to sign" becomes equality.
Coeffs up_to_sign(Coeffs c) {
  if (!c.empty() && c.back() < 0)
    for (auto& v : c) v = -v;
  return c;
}

using FactorList = std::vector<std::pair<Coeffs, std::uint32_t>>;

FactorList flint_factors(const fmpz_poly_t p, mpz_class& content) {
  fmpz_poly_factor_t f;
  fmpz_poly_factor_init(f);
  fmpz_poly_factor(f, p);
  fmpz_get_mpz(content.get_mpz_t(), &f->c);
  FactorList out;
  for (slong i = 0; i < f->num; ++i)
    out.emplace_back(up_to_sign(coeffs_of(f->p + i)), static_cast<std::uint32_t>(f->exp[i]));
  fmpz_poly_factor_clear(f);
  std::sort(out.begin(), out.end());
  return out;
}

class UniFactorOracle : public ::testing::Test {
 protected:
  kernel::ExprPool pool;
  ExprId x = pool.symbol("x", kernel::Domain::Real);
  gmp_randclass gmp{gmp_randinit_default};
  std::mt19937_64 rng{20261216};

  UniFactorOracle() { gmp.seed(20261216UL); }

  std::uint64_t below(std::uint64_t n) { return rng() % n; }
  // A signed integer of up to `bits` bits, non-zero when asked.
  mpz_class signed_int(unsigned bits, bool nonzero) {
    for (;;) {
      mpz_class v = gmp.get_z_bits(1 + below(bits));
      if (rng() & 1) v = -v;
      if (!nonzero || v != 0) return v;
    }
  }
  // A random polynomial of exact degree d with coefficients of up to `bits` bits.
  void random_poly(fmpz_poly_t out, unsigned d, unsigned bits) {
    fmpz_poly_zero(out);
    fmpz_t c;
    fmpz_init(c);
    for (unsigned i = 0; i <= d; ++i) {
      const mpz_class v = signed_int(bits, i == d || i == 0);
      fmpz_set_mpz(c, v.get_mpz_t());
      fmpz_poly_set_coeff_fmpz(out, i, c);
    }
    fmpz_clear(c);
  }

  // Factors `p` with our factoriser and checks it against FLINT's; `label` names the case.
  void check(const fmpz_poly_t p, const std::string& label) {
    SCOPED_TRACE(label);
    const UniPoly ours_in(flint::FlintPoly::from_integer_coeffs(coeffs_of(p)), x);
    const auto ours = factor_univariate_z(ours_in);
    ASSERT_TRUE(ours.has_value());

    // The product back with FLINT's arithmetic.
    ZPoly prod, pw;
    fmpz_t u;
    fmpz_init(u);
    fmpz_set_mpz(u, ours->unit.get_mpz_t());
    fmpz_poly_set_fmpz(prod.p, u);
    fmpz_clear(u);
    FactorList got;
    for (const auto& [g, m] : ours->factors) {
      EXPECT_EQ(g.var, x);
      const Coeffs c = g.poly.coefficients();
      ASSERT_GE(c.size(), 2u) << "a constant factor";
      EXPECT_GT(c.back(), 0) << "leading coefficient not positive";
      EXPECT_GE(m, 1u);
      // Primitive and irreducible: FLINT finds a single factor with exponent 1 and content 1.
      mpz_class content;
      const FactorList single = flint_factors(g.poly.raw(), content);
      EXPECT_EQ(content, 1) << g.to_string();
      EXPECT_EQ(single.size(), 1u) << g.to_string() << " is reducible";
      if (!single.empty()) {
        EXPECT_EQ(single[0].second, 1u) << g.to_string();
      }
      fmpz_poly_pow(pw.p, g.poly.raw(), m);
      fmpz_poly_mul(prod.p, prod.p, pw.p);
      got.emplace_back(c, m);
    }
    EXPECT_TRUE(fmpz_poly_equal(prod.p, p)) << "the factors do not multiply back";

    std::sort(got.begin(), got.end());
    mpz_class want_content;
    const FactorList want = flint_factors(p, want_content);
    EXPECT_EQ(mpz_class(abs(ours->unit)), mpz_class(abs(want_content)));
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, want[i].first) << "factor " << i;
      EXPECT_EQ(got[i].second, want[i].second) << "multiplicity of factor " << i;
    }
  }
};

// unit · Π f_i^m_i with random f_i (some linear, some repeated under another slot), total degree
// up to 40, factor coefficients up to 60 bits.
TEST_F(UniFactorOracle, RandomProductsWithMultiplicities) {
  for (int trial = 0; trial < 60; ++trial) {
    ZPoly p, f, pw;
    const mpz_class unit = signed_int(trial % 3 == 0 ? 40 : 4, true);
    fmpz_t u;
    fmpz_init(u);
    fmpz_set_mpz(u, unit.get_mpz_t());
    fmpz_poly_set_fmpz(p.p, u);
    fmpz_clear(u);
    const std::uint64_t max_degree = 40;
    std::uint64_t degree = 0;
    const std::uint64_t k = 1 + below(5);
    ZPoly previous;
    for (std::uint64_t i = 0; i < k; ++i) {
      const unsigned m = static_cast<unsigned>(1 + below(trial % 2 == 0 ? 3 : 2));
      const unsigned d = static_cast<unsigned>(1 + below(i == 0 ? 12 : 8));
      if (degree + std::uint64_t{d} * m > max_degree) break;
      // Fewer bits in products of many factors, so that every size shows up.
      const unsigned bits = (trial % 4 == 0) ? 60u : static_cast<unsigned>(4 + below(24));
      if (i > 0 && below(5) == 0 && fmpz_poly_degree(previous.p) * m + degree <= max_degree) {
        fmpz_poly_set(f.p, previous.p);  // the same factor again, from another slot
      } else {
        random_poly(f.p, d, bits);
      }
      fmpz_poly_set(previous.p, f.p);
      fmpz_poly_pow(pw.p, f.p, m);
      fmpz_poly_mul(p.p, p.p, pw.p);
      degree = static_cast<std::uint64_t>(fmpz_poly_degree(p.p));
    }
    if (trial % 7 == 3) fmpz_poly_shift_left(p.p, p.p, 1 + below(3));  // powers of x
    check(p.p, "trial " + std::to_string(trial));
  }
}

// Inputs with many small factors: x^n - 1 (its cyclotomic factors), times (x^2 + x + 1)^2, a
// factor it already has when 3 divides n; and (x^4 + 1)^3, x^4 + 1 being irreducible yet split
// modulo every prime.
TEST_F(UniFactorOracle, ManySmallFactors) {
  for (unsigned n : {12u, 24u, 30u, 36u, 40u}) {
    ZPoly p;
    fmpz_poly_set_coeff_si(p.p, n, 1);
    fmpz_poly_set_coeff_si(p.p, 0, -1);
    check(p.p, "x^" + std::to_string(n) + " - 1");
    ZPoly q, s;
    fmpz_poly_set_coeff_si(q.p, 2, 1);
    fmpz_poly_set_coeff_si(q.p, 1, 1);
    fmpz_poly_set_coeff_si(q.p, 0, 1);
    fmpz_poly_pow(s.p, q.p, 2);
    fmpz_poly_mul(p.p, p.p, s.p);
    if (fmpz_poly_degree(p.p) <= 44) check(p.p, "(x^" + std::to_string(n) + " - 1)(x^2+x+1)^2");
  }
  ZPoly r, r4;
  fmpz_poly_set_coeff_si(r.p, 4, 1);
  fmpz_poly_set_coeff_si(r.p, 0, 1);
  fmpz_poly_pow(r4.p, r.p, 3);
  check(r4.p, "(x^4 + 1)^3");
}

// ---- multivariate ----------------------------------------------------------------------------

struct MCtx {
  fmpz_mpoly_ctx_t ctx;
  explicit MCtx(slong n) { fmpz_mpoly_ctx_init(ctx, n, ORD_LEX); }
  ~MCtx() { fmpz_mpoly_ctx_clear(ctx); }
  MCtx(const MCtx&) = delete;
  MCtx& operator=(const MCtx&) = delete;
};

struct MPoly {
  fmpz_mpoly_t p;
  const MCtx& c;
  explicit MPoly(const MCtx& ctx) : c(ctx) { fmpz_mpoly_init(p, c.ctx); }
  ~MPoly() { fmpz_mpoly_clear(p, c.ctx); }
  MPoly(const MPoly&) = delete;
  MPoly& operator=(const MPoly&) = delete;
};

// Term maps are read and written here, independently of the library's own conversions.
MultiTerms terms_of(const fmpz_mpoly_t a, const MCtx& c) {
  const auto n = static_cast<std::size_t>(fmpz_mpoly_ctx_nvars(c.ctx));
  MultiTerms out;
  std::vector<ulong> e(n);
  fmpz_t t;
  fmpz_init(t);
  for (slong i = 0; i < fmpz_mpoly_length(a, c.ctx); ++i) {
    fmpz_mpoly_get_term_coeff_fmpz(t, a, i, c.ctx);
    fmpz_mpoly_get_term_exp_ui(e.data(), a, i, c.ctx);
    std::vector<std::uint32_t> key(e.begin(), e.end());
    while (!key.empty() && key.back() == 0) key.pop_back();
    mpz_class v;
    fmpz_get_mpz(v.get_mpz_t(), t);
    out.emplace(std::move(key), std::move(v));
  }
  fmpz_clear(t);
  return out;
}

void set_terms(fmpz_mpoly_t a, const MultiTerms& terms, const MCtx& c) {
  const auto n = static_cast<std::size_t>(fmpz_mpoly_ctx_nvars(c.ctx));
  fmpz_mpoly_zero(a, c.ctx);
  fmpz_t t;
  fmpz_init(t);
  for (const auto& [key, v] : terms) {
    std::vector<ulong> e(n, 0);
    for (std::size_t i = 0; i < key.size(); ++i) e[i] = key[i];
    fmpz_set_mpz(t, v.get_mpz_t());
    fmpz_mpoly_set_coeff_fmpz_ui(a, t, e.data(), c.ctx);
  }
  fmpz_clear(t);
}

// The map's last entry is the lexicographically leading term.
MultiTerms up_to_sign(MultiTerms t) {
  if (!t.empty() && t.rbegin()->second < 0)
    for (auto& [k, v] : t) v = -v;
  return t;
}

using MFactorList = std::vector<std::pair<MultiTerms, std::uint32_t>>;

MFactorList flint_mfactors(fmpz_mpoly_t a, const MCtx& c, mpz_class& constant) {
  fmpz_mpoly_factor_t f;
  fmpz_mpoly_factor_init(f, c.ctx);
  EXPECT_TRUE(fmpz_mpoly_factor(f, a, c.ctx));
  fmpz_t k;
  fmpz_init(k);
  fmpz_mpoly_factor_get_constant_fmpz(k, f, c.ctx);
  fmpz_get_mpz(constant.get_mpz_t(), k);
  fmpz_clear(k);
  MFactorList out;
  MPoly b(c);
  for (slong i = 0; i < fmpz_mpoly_factor_length(f, c.ctx); ++i) {
    fmpz_mpoly_factor_get_base(b.p, f, i, c.ctx);
    out.emplace_back(up_to_sign(terms_of(b.p, c)),
                     static_cast<std::uint32_t>(fmpz_mpoly_factor_get_exp_si(f, i, c.ctx)));
  }
  fmpz_mpoly_factor_clear(f, c.ctx);
  std::sort(out.begin(), out.end());
  return out;
}

// Random products in 2 and 3 variables: factors of total degree up to 4 with a few terms each,
// multiplicities up to 3, coefficients up to 24 bits, times a random integer.
// A host poll that never says stop, for the test's lifetime (worker mode): with it, calls on
// large operands run on a worker.
bool never_stop() noexcept { return false; }
class Mode : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) cancel::set_poll(&never_stop);
  }
  void TearDown() override { cancel::set_poll(nullptr); }
};
std::string mode_name(const ::testing::TestParamInfo<bool>& i) {
  return i.param ? "OnAWorker" : "Inline";
}

class MultiFactorOracle : public Mode {};
INSTANTIATE_TEST_SUITE_P(BothPaths, MultiFactorOracle, ::testing::Bool(), mode_name);

TEST_P(MultiFactorOracle, RandomProductsWithMultiplicities) {
  kernel::ExprPool pool;
  const VarList all = {pool.symbol("x", kernel::Domain::Real),
                       pool.symbol("y", kernel::Domain::Real),
                       pool.symbol("z", kernel::Domain::Real)};
  std::mt19937_64 rng{77031};
  gmp_randclass gmp(gmp_randinit_default);
  gmp.seed(77031UL);
  auto below = [&](std::uint64_t n) { return rng() % n; };
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const std::size_t nvars = 2 + static_cast<std::size_t>(trial % 2);
    const VarList vars(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(nvars));
    MCtx c(static_cast<slong>(nvars));
    MPoly p(c), f(c), pw(c);
    const mpz_class unit = gmp.get_z_bits(1 + below(12)) + 1;
    fmpz_mpoly_set_si(p.p, 1, c.ctx);
    {
      fmpz_t u;
      fmpz_init(u);
      fmpz_set_mpz(u, unit.get_mpz_t());
      fmpz_mpoly_scalar_mul_fmpz(p.p, p.p, u, c.ctx);
      fmpz_clear(u);
    }
    if (rng() & 1) fmpz_mpoly_neg(p.p, p.p, c.ctx);
    const std::uint64_t k = 1 + below(4);
    for (std::uint64_t i = 0; i < k; ++i) {
      MultiTerms t;
      const std::uint64_t nterms = 2 + below(4);
      while (t.size() < nterms) {
        std::vector<std::uint32_t> e(nvars, 0);
        const std::uint64_t deg = 1 + below(4);
        for (std::uint64_t j = 0; j < deg; ++j) ++e[below(nvars)];
        if (t.empty()) e.assign(nvars, 0);  // a constant term, so that not every term shares x
        while (!e.empty() && e.back() == 0) e.pop_back();
        mpz_class v = gmp.get_z_bits(1 + below(24)) + 1;
        if (rng() & 1) v = -v;
        t[std::move(e)] = v;
      }
      set_terms(f.p, t, c);
      fmpz_mpoly_pow_ui(pw.p, f.p, 1 + below(3), c.ctx);
      fmpz_mpoly_mul(p.p, p.p, pw.p, c.ctx);
    }
    const MultiPoly input(vars, terms_of(p.p, c));
    const auto ours = input.factor_z();
    ASSERT_TRUE(ours.has_value());

    MPoly prod(c), g(c);
    fmpz_mpoly_set_si(prod.p, 1, c.ctx);
    {
      fmpz_t u;
      fmpz_init(u);
      fmpz_set_mpz(u, ours->unit.get_mpz_t());
      fmpz_mpoly_scalar_mul_fmpz(prod.p, prod.p, u, c.ctx);
      fmpz_clear(u);
    }
    MFactorList got;
    for (const auto& [h, m] : ours->factors) {
      EXPECT_TRUE(same_variable_list(h.vars, vars));
      EXPECT_GE(h.total_degree(), 1u) << "a constant factor";
      set_terms(g.p, h.terms, c);
      // Irreducible and primitive: FLINT finds the factor itself, once, with constant ±1.
      mpz_class k1;
      const MFactorList single = flint_mfactors(g.p, c, k1);
      EXPECT_EQ(mpz_class(abs(k1)), 1) << h.fmt();
      EXPECT_EQ(single.size(), 1u) << h.fmt() << " is reducible";
      if (!single.empty()) {
        EXPECT_EQ(single[0].second, 1u) << h.fmt();
      }
      fmpz_mpoly_pow_ui(pw.p, g.p, m, c.ctx);
      fmpz_mpoly_mul(prod.p, prod.p, pw.p, c.ctx);
      got.emplace_back(up_to_sign(h.terms), m);
    }
    EXPECT_TRUE(fmpz_mpoly_equal(prod.p, p.p, c.ctx)) << "the factors do not multiply back";

    std::sort(got.begin(), got.end());
    mpz_class want_constant;
    const MFactorList want = flint_mfactors(p.p, c, want_constant);
    EXPECT_EQ(mpz_class(abs(ours->unit)), mpz_class(abs(want_constant)));
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_TRUE(got[i].first == want[i].first) << "factor " << i;
      EXPECT_EQ(got[i].second, want[i].second) << "multiplicity of factor " << i;
    }
  }
}


// Random operands A = a·g and B = b·g (FLINT's random polynomials, FLINT's products): the gcd
// divides both and leaves coprime cofactors (FLINT's divisions and gcd), it is FLINT's own gcd
// with a positive leading coefficient, and the exact quotients are FLINT's. The cases reach past
// a word in the coefficients (the packed big coefficients) and past the sizes that stay on the
// caller's thread.
class MultiGcdOracle : public Mode {};
INSTANTIATE_TEST_SUITE_P(BothPaths, MultiGcdOracle, ::testing::Bool(), mode_name);

TEST_P(MultiGcdOracle, GcdDividesBothAndLeavesCoprimeCofactors) {
  kernel::ExprPool pool;
  VarList all;
  for (int i = 0; i < 4; ++i)
    all.push_back(pool.symbol("v" + std::to_string(i), kernel::Domain::Real));
  struct Case {
    slong nvars, terms, degree;
    flint_bitcnt_t bits;
  };
  flint_rand_t st;
  flint_randinit(st);
  for (const Case& k : {Case{2, 12, 6, 8}, Case{2, 60, 30, 150}, Case{3, 8, 4, 70},
                        Case{3, 30, 10, 20}, Case{4, 10, 5, 200}}) {
    SCOPED_TRACE(::testing::Message() << k.nvars << " variables, " << k.terms << " terms, "
                                      << k.bits << " bits");
    const VarList vars(all.begin(), all.begin() + k.nvars);
    MCtx c(k.nvars);
    MPoly a(c), b(c), g(c), A(c), B(c), G(c), q(c), r(c), one(c);
    fmpz_mpoly_set_si(one.p, 1, c.ctx);
    do {
      fmpz_mpoly_randtest_bound(g.p, st, k.terms, k.bits, static_cast<ulong>(k.degree), c.ctx);
    } while (fmpz_mpoly_total_degree_si(g.p, c.ctx) < 1);
    fmpz_mpoly_randtest_bound(a.p, st, k.terms, k.bits, static_cast<ulong>(k.degree), c.ctx);
    fmpz_mpoly_randtest_bound(b.p, st, k.terms, k.bits, static_cast<ulong>(k.degree), c.ctx);
    if (fmpz_mpoly_is_zero(a.p, c.ctx)) fmpz_mpoly_set_si(a.p, 3, c.ctx);
    if (fmpz_mpoly_is_zero(b.p, c.ctx)) fmpz_mpoly_set_si(b.p, -5, c.ctx);
    fmpz_mpoly_mul(A.p, a.p, g.p, c.ctx);
    fmpz_mpoly_mul(B.p, b.p, g.p, c.ctx);
    const MultiPoly pa(vars, terms_of(A.p, c)), pb(vars, terms_of(B.p, c));

    const auto ours = MultiPoly::gcd(pa, pb);
    ASSERT_TRUE(ours.has_value());
    ASSERT_FALSE(ours->terms.empty());
    EXPECT_GT(ours->terms.rbegin()->second, 0) << "leading coefficient";
    set_terms(G.p, ours->terms, c);
    ASSERT_TRUE(fmpz_mpoly_divides(q.p, A.p, G.p, c.ctx)) << "the gcd does not divide A";
    ASSERT_TRUE(fmpz_mpoly_divides(r.p, B.p, G.p, c.ctx)) << "the gcd does not divide B";
    MPoly h(c);
    ASSERT_TRUE(fmpz_mpoly_gcd(h.p, q.p, r.p, c.ctx));
    EXPECT_TRUE(fmpz_mpoly_equal(h.p, one.p, c.ctx)) << "the cofactors share a factor";
    ASSERT_TRUE(fmpz_mpoly_gcd(h.p, A.p, B.p, c.ctx));
    EXPECT_TRUE(terms_of(h.p, c) == up_to_sign(ours->terms)) << "not FLINT's gcd";

    // Exact quotients: the cofactor, and nothing for A + 1 (not a multiple of G, of degree >= 1).
    const auto quotient = MultiPoly::div_exact(pa, *ours);
    ASSERT_TRUE(quotient.has_value());
    EXPECT_TRUE(quotient->terms == terms_of(q.p, c));
    MPoly A1(c);
    fmpz_mpoly_add_ui(A1.p, A.p, 1, c.ctx);
    EXPECT_FALSE(MultiPoly::div_exact(MultiPoly(vars, terms_of(A1.p, c)), *ours).has_value());
  }
  flint_randclear(st);
}

// A quotient large enough for the worker (a divisor and a quotient of some hundred terms each,
// coefficients of three words): FLINT's quotient, term for term.
TEST_P(MultiGcdOracle, LargeExactQuotientIsFlints) {
  kernel::ExprPool pool;
  const VarList vars = {pool.symbol("x", kernel::Domain::Real),
                        pool.symbol("y", kernel::Domain::Real),
                        pool.symbol("z", kernel::Domain::Real)};
  MCtx c(3);
  MPoly g(c), f(c), A(c);
  flint_rand_t st;
  flint_randinit(st);
  fmpz_mpoly_randtest_bound(g.p, st, 300, 190, 30, c.ctx);
  fmpz_mpoly_randtest_bound(f.p, st, 300, 190, 30, c.ctx);
  fmpz_mpoly_add_ui(g.p, g.p, 1, c.ctx);
  fmpz_mpoly_mul(A.p, g.p, f.p, c.ctx);
  const auto q = MultiPoly::div_exact(MultiPoly(vars, terms_of(A.p, c)),
                                      MultiPoly(vars, terms_of(g.p, c)));
  ASSERT_TRUE(q.has_value());
  EXPECT_TRUE(q->terms == terms_of(f.p, c));
  flint_randclear(st);
}

}  // namespace
}  // namespace corvenna::poly
