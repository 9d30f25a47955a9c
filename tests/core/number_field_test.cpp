#include "core/field/kpoly.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <random>

#include <flint/fmpq.h>
#include <flint/fmpq_mpoly.h>
#include <flint/fmpq_poly.h>

#include "core/base/fatal.hpp"
#include "tests/core/nf_fixtures.hpp"

namespace corvenna::integrate::risch {
using field::KPoly;
using field::kpoly_degree;
using field::nf_slice_is_zero;
using field::NfElem;
using field::NumberField;
using field::QPoly;
using field::qpoly_divrem;

namespace {

using namespace nf_test;

const NumberField kSqrt2{{Q(-2), Q(0), Q(1)}};  // α² = 2

// ---- Elements -----------------------------------------------------------------------------------

TEST(NumberField, ArithmeticInSqrt2) {
  const NumberField& K = kSqrt2;
  const NfElem a = E({0, 1});
  EXPECT_EQ(nf_add(K, a, nf_neg(K, a)), kZero);
  EXPECT_EQ(nf_from_int(K, 0), kZero);
  EXPECT_EQ(nf_from_int(K, -3), E({-3}));
  EXPECT_EQ(nf_from_int(K, INT64_MIN), E({mpq_class(mpz_class("-9223372036854775808"))}));
  EXPECT_EQ(nf_from_rational(K, Q(5, 3)), E({Q(5, 3)}));
  EXPECT_EQ(nf_mul(K, a, a), E({2}));
  EXPECT_EQ(nf_add(K, E({0, 0, 1}), kZero), E({2}));  // unreduced argument accepted
  EXPECT_EQ(nf_sub(K, E({1, 1}), E({1, 1, 0})), kZero);
  EXPECT_EQ(nf_mul(K, E({1, 1}), E({-1, 1})), E({1}));  // (α + 1)(α − 1) = 1
  EXPECT_EQ(nf_inv(K, a), E({0, Q(1, 2)}));
  EXPECT_EQ(nf_inv(K, E({Q(3, 7)})), E({Q(7, 3)}));
  EXPECT_EQ(nf_inv(K, kZero), std::nullopt);
  EXPECT_EQ(nf_inv(K, E({-2, 0, 1})), std::nullopt);  // a multiple of m is zero
}

TEST(NumberField, ZeroTestDoesNotReduce) {
  EXPECT_TRUE(E({0, 0}).is_zero());
  EXPECT_TRUE(kZero.is_zero());
  EXPECT_FALSE(E({-2, 0, 1}).is_zero());
  EXPECT_EQ(nf_reduce(kSqrt2, E({-2, 0, 1})), kZero);
  const mpq_class coeffs[] = {Q(0), Q(0)};
  EXPECT_TRUE(nf_slice_is_zero(coeffs));
}

TEST(NumberField, MatrixTraceNorm) {
  const NumberField& K = kSqrt2;
  const field::QRows m = nf_mul_matrix(K, E({0, 1}));
  EXPECT_EQ(m, (field::QRows{{Q(0), Q(2)}, {Q(1), Q(0)}}));
  EXPECT_EQ(nf_trace(K, E({0, 1})), 0);
  EXPECT_EQ(nf_norm(K, E({0, 1})), -2);
  EXPECT_EQ(nf_trace(K, nf_from_int(K, 1)), 2);
  EXPECT_EQ(nf_trace(K, E({3})), 6);
  EXPECT_EQ(nf_norm(K, E({1, 1})), -1);
  EXPECT_EQ(nf_norm(K, kZero), 0);
}

TEST(NumberField, NonMonicAndReducibleMinimalPolynomials) {
  const NumberField half{{Q(-1), Q(0), Q(2)}};  // 2α² = 1
  EXPECT_EQ(nf_mul(half, E({0, 1}), E({0, 1})), E({Q(1, 2)}));
  EXPECT_EQ(nf_mul(half, E({0, 1}), *nf_inv(half, E({0, 1}))), E({1}));

  const NumberField split{{Q(-1), Q(0), Q(1)}};  // α² = 1: a ring with zero divisors
  EXPECT_EQ(nf_inv(split, E({-1, 1})), std::nullopt);
  EXPECT_EQ(nf_inv(split, E({0, 1})), E({0, 1}));
  EXPECT_EQ(nf_norm(split, E({-1, 1})), 0);
}

// Inverses in fields of every size the integrator meets, the large ones (a log part's field of
// degree 160) included: a·a⁻¹ ≡ 1 by FLINT's own product and remainder, and a factor shared with a reducible m
// is absent, whatever route the inverse takes.
TEST(NumberField, InversesInSmallAndLargeFields) {
  std::mt19937 rng(2026);
  std::uniform_int_distribution<int> coeff(-9, 9);
  for (const int n : {2, 5, 8, 9, 16, 40, 160}) {
    std::vector<mpq_class> m(static_cast<std::size_t>(n) + 1);
    m[0] = 1;  // α^n + cα + 1 (a leading 3/2 when n is odd), irreducible or not
    m[1] = (n % 3) - 1;
    m[static_cast<std::size_t>(n)] = (n % 2 == 0) ? 1 : Q(3, 2);
    const NumberField K{NfElem(m)};
    for (int trial = 0; trial < 6; ++trial) {
      // Dense elements of the largest field have inverses of thousands of digits: there only
      // elements of low degree, as a leading coefficient is.
      const int deg = (trial == 0) ? 0 : (n <= 40 ? (trial * (n - 1)) / 5 : trial);
      std::vector<mpq_class> c(static_cast<std::size_t>(deg) + 1);
      for (auto& q : c) q = Q(coeff(rng), 1 + (coeff(rng) + 9) % 4);
      if (c.back() == 0) c.back() = 1;
      const NfElem a = NfElem(c);
      const auto inv = nf_inv(K, a);
      fmpq_poly_t g;
      fmpq_poly_init(g);
      fmpq_poly_gcd(g, a.get(), K.minpoly.get());
      const bool unit = fmpq_poly_degree(g) == 0;
      fmpq_poly_clear(g);
      ASSERT_EQ(inv.has_value(), unit) << "n = " << n << ", trial " << trial;
      if (!unit) continue;
      fmpq_poly_t prod;
      fmpq_poly_init(prod);
      fmpq_poly_mul(prod, a.get(), inv->get());
      fmpq_poly_rem(prod, prod, K.minpoly.get());
      EXPECT_TRUE(fmpq_poly_is_one(prod)) << "n = " << n << ", trial " << trial;
      EXPECT_LT(fmpq_poly_degree(inv->get()), n);
      fmpq_poly_clear(prod);
    }
    // A factor shared with m: m itself times a unit, reduced to zero, and a proper divisor when m
    // is reducible (α^n − 1 has α − 1).
    const NumberField split{NfElem([&] {
      std::vector<mpq_class> v(static_cast<std::size_t>(n) + 1);
      v[0] = -1;
      v[static_cast<std::size_t>(n)] = 1;
      return v;
    }())};
    EXPECT_EQ(nf_inv(split, E({-1, 1})), std::nullopt) << "n = " << n;
    EXPECT_EQ(nf_inv(split, split.minpoly), std::nullopt) << "n = " << n;
  }
}

// A zero minimal polynomial is a caller's bug: a stop, never a GMP division by zero.
TEST(NumberField, ZeroMinimalPolynomialStops) {
  const NumberField bad{{Q(0), Q(0)}};
  EXPECT_THROW((void)nf_mul(bad, E({1}), E({1})), FatalError);
  EXPECT_THROW((void)nf_inv(bad, E({1})), FatalError);
}

// Q(√2 + √3), m = x⁴ − 10x² + 1: inverses, norm multiplicativity, trace linearity on seeded
// random elements.
TEST(NumberField, IdentitiesInDegreeFour) {
  const NumberField K{{Q(1), Q(0), Q(-10), Q(0), Q(1)}};
  std::mt19937 gen(7);
  std::uniform_int_distribution<long> num(-9, 9), den(1, 5);
  auto rand_elem = [&] {
    std::vector<mpq_class> v;
    for (int i = 0; i < 4; ++i) v.push_back(Q(num(gen), den(gen)));
    return nf_reduce(K, QPoly(v));
  };
  for (int round = 0; round < 20; ++round) {
    const NfElem a = rand_elem(), b = rand_elem();
    if (a.is_zero()) continue;
    EXPECT_EQ(nf_mul(K, a, *nf_inv(K, a)), E({1}));
    EXPECT_EQ(nf_norm(K, nf_mul(K, a, b)), nf_norm(K, a) * nf_norm(K, b));
    EXPECT_EQ(nf_trace(K, nf_add(K, a, b)), nf_trace(K, a) + nf_trace(K, b));
    EXPECT_EQ(nf_sub(K, nf_add(K, a, b), b), a);
  }
}

// The norm is the product of the conjugates a(α_i) over the roots of m, which FLINT's resultant
// gives as res(m, a) = lc(m)^deg(a) · ∏ a(α_i), and also as res(a, m) = (−1)^(deg a · deg m) ·
// res(m, a). Fields of odd and even degree with leading coefficients of both signs (the sign of
// a norm of odd degree and the leading-coefficient power are where a determinant goes wrong), a
// reducible m, and elements of every degree below n.
TEST(NumberField, NormIsTheResultantWithTheMinimalPolynomial) {
  std::mt19937 gen(2027);
  std::uniform_int_distribution<long> num(-7, 7), den(1, 4);
  const std::vector<std::vector<mpq_class>> minpolys = {
      {Q(-3), Q(2)},                               // 2α = 3
      {Q(-2), Q(0), Q(0), Q(1)},                   // α³ = 2
      {Q(1), Q(-1), Q(0), Q(-2)},                  // −2α³ − α + 1
      {Q(5), Q(0), Q(1), Q(0), Q(0), Q(3, 2)},     // 3/2 α⁵ + α² + 5
      {Q(1), Q(0), Q(-10), Q(0), Q(1)},            // (√2 + √3)
      {Q(-1), Q(3), Q(0), Q(0), Q(0), Q(0), Q(-5)},  // −5α⁶ + 3α − 1
      {Q(-1), Q(0), Q(0), Q(1)},                   // α³ − 1, reducible
      {Q(2), Q(1), Q(0), Q(0), Q(0), Q(0), Q(0), Q(-7, 3)},
  };
  fmpq_t res, res_swapped, lc_pow;
  fmpq_init(res);
  fmpq_init(res_swapped);
  fmpq_init(lc_pow);
  for (const auto& m : minpolys) {
    const NumberField K{NfElem(m)};
    const slong n = fmpq_poly_degree(K.minpoly.get());
    for (int trial = 0; trial < 12; ++trial) {
      std::vector<mpq_class> c(static_cast<std::size_t>(1 + trial % n));
      for (auto& q : c) q = Q(num(gen), den(gen));
      const NfElem a = nf_reduce(K, QPoly(c));
      const slong da = fmpq_poly_degree(a.get());
      mpq_class want(0);
      if (da >= 0) {
        fmpq_poly_resultant(res, K.minpoly.get(), a.get());
        fmpq_poly_resultant(res_swapped, a.get(), K.minpoly.get());
        if ((da * n) % 2 == 1) fmpq_neg(res_swapped, res_swapped);
        ASSERT_TRUE(fmpq_equal(res, res_swapped));
        fmpq_poly_get_coeff_fmpq(lc_pow, K.minpoly.get(), n);
        fmpq_pow_si(lc_pow, lc_pow, da);
        fmpq_div(res, res, lc_pow);
        fmpq_get_mpq(want.get_mpq_t(), res);
      }
      EXPECT_EQ(nf_norm(K, a), want) << "n = " << n << ", trial " << trial;
    }
  }
  fmpq_clear(res);
  fmpq_clear(res_swapped);
  fmpq_clear(lc_pow);
}

TEST(NumberField, RationalDivisionAndExtendedGcd) {
  auto [q, r] = qpoly_divrem({Q(0), Q(1), Q(0), Q(1)}, {Q(0), Q(2)});  // (x³ + x) / 2x
  EXPECT_EQ(q, (QPoly{Q(1, 2), Q(0), Q(1, 2)}));
  EXPECT_TRUE(r.empty());
  auto [g, s, t] = field::qpoly_xgcd({Q(0), Q(1)}, {Q(1), Q(0), Q(1)});  // x, x² + 1
  EXPECT_EQ(g, QPoly{Q(1)});
  EXPECT_EQ(s, (QPoly{Q(0), Q(-1)}));
  EXPECT_EQ(t, QPoly{Q(1)});
}

// ---- Polynomials over K -------------------------------------------------------------------------

class KPolyTest : public ::testing::Test {
 protected:
  const NumberField& K = kSqrt2;
  const NfElem alpha = E({0, 1});
  const NfElem one = E({1});
  KPoly x_minus_alpha = {E({0, -1}), one};   // x − α
  KPoly x2_minus_2 = {E({-2}), kZero, one};  // x² − 2
  KPoly x2_plus_1 = {E({1}), kZero, one};    // x² + 1
};

TEST_F(KPolyTest, GcdAndExactQuotient) {
  EXPECT_EQ(kpoly_gcd(K, {}, {}), std::nullopt);
  EXPECT_EQ(kpoly_gcd(K, {E({0, 2}), E({4})}, {}), (KPoly{E({0, Q(1, 2)}), one}));
  EXPECT_EQ(kpoly_gcd(K, x2_minus_2, x_minus_alpha), x_minus_alpha);
  EXPECT_EQ(kpoly_gcd(K, x2_plus_1, x_minus_alpha), KPoly{one});
  EXPECT_EQ(kpoly_exact_quo(K, x2_minus_2, x_minus_alpha), (KPoly{alpha, one}));
  EXPECT_EQ(kpoly_exact_quo(K, x2_plus_1, x_minus_alpha), std::nullopt);
  EXPECT_EQ(kpoly_rem(K, x2_plus_1, x_minus_alpha), KPoly{E({3})});
}

TEST_F(KPolyTest, DivisionEdges) {
  EXPECT_EQ(kpoly_divrem(K, x2_minus_2, {}), std::nullopt);
  EXPECT_EQ(kpoly_divrem(K, x2_minus_2, {kZero, E({0, 0})}), std::nullopt);
  auto low = kpoly_divrem(K, {one, kZero}, x_minus_alpha);
  ASSERT_TRUE(low);
  EXPECT_TRUE(low->first.empty());
  EXPECT_EQ(low->second, KPoly{one});
  // An untrimmed divisor divides like its trimmed form.
  KPoly padded = x_minus_alpha;
  padded.push_back(E({0, 0}));
  EXPECT_EQ(kpoly_exact_quo(K, x2_minus_2, padded), (KPoly{alpha, one}));
}

TEST_F(KPolyTest, MonicPowDerivativeAntiderivative) {
  EXPECT_EQ(kpoly_monic(K, {}), KPoly{});
  EXPECT_EQ(kpoly_monic(K, {one, E({0, 2})}), (KPoly{E({0, Q(1, 4)}), one}));  // x + α/4
  EXPECT_EQ(kpoly_pow(K, x_minus_alpha, 0), KPoly{one});
  EXPECT_EQ(kpoly_pow(K, x_minus_alpha, 2), (KPoly{E({2}), E({0, -2}), one}));
  EXPECT_EQ(kpoly_derivative(K, {E({5})}), KPoly{});
  EXPECT_EQ(kpoly_derivative(K, {kZero, kZero, kZero, alpha}), (KPoly{kZero, kZero, E({0, 3})}));
  EXPECT_EQ(kpoly_antiderivative(K, {}), KPoly{});
  EXPECT_EQ(kpoly_antiderivative(K, {alpha}), (KPoly{kZero, alpha}));
  EXPECT_EQ(kpoly_antiderivative(K, {kZero, one}), (KPoly{kZero, kZero, E({Q(1, 2)})}));
}

TEST_F(KPolyTest, TrimDegreeEquality) {
  EXPECT_EQ(kpoly_degree({kZero, E({0, 0})}), -1);
  EXPECT_EQ(kpoly_degree(x2_minus_2), 2);
  KPoly padded = x2_minus_2;
  padded.push_back(kZero);
  EXPECT_TRUE(kpoly_eq(padded, x2_minus_2));
  EXPECT_FALSE(kpoly_eq(x2_plus_1, x2_minus_2));
  EXPECT_EQ(kpoly_trim(padded), x2_minus_2);
  EXPECT_EQ(kpoly_coeff(x2_minus_2, -1), kZero);
  EXPECT_EQ(kpoly_coeff(x2_minus_2, 7), kZero);
  EXPECT_EQ(kpoly_coeff(x2_minus_2, 0), E({-2}));
  EXPECT_TRUE(kpoly_sub(K, x2_minus_2, padded).empty());
  EXPECT_TRUE(kpoly_mul(K, x2_minus_2, {kZero}).empty());
}

TEST_F(KPolyTest, ExtendedGcdAndModularInverse) {
  auto zz = kpoly_ext_gcd(K, {}, {});
  ASSERT_TRUE(zz);
  EXPECT_EQ(*zz, std::tuple(KPoly{}, KPoly{one}, KPoly{}));
  auto p0 = kpoly_ext_gcd(K, {one, E({0, 2})}, {});
  ASSERT_TRUE(p0);
  EXPECT_EQ(*p0, std::tuple(KPoly{E({0, Q(1, 4)}), one}, KPoly{E({0, Q(1, 4)})}, KPoly{}));
  EXPECT_EQ(kpoly_inv_mod(K, {kZero, one}, x2_minus_2), (KPoly{kZero, E({Q(1, 2)})}));
  EXPECT_EQ(kpoly_inv_mod(K, x_minus_alpha, x2_minus_2), std::nullopt);
}

// s·a + t·b = g and a = q·b + r on seeded random polynomials over Q(α).
TEST_F(KPolyTest, DivisionAndBezoutIdentities) {
  std::mt19937 gen(11);
  std::uniform_int_distribution<long> num(-5, 5);
  auto rand_poly = [&](int deg) {
    KPoly p;
    for (int i = 0; i <= deg; ++i) p.push_back(nf_reduce(K, E({Q(num(gen)), Q(num(gen), 3)})));
    return kpoly_trim(p);
  };
  for (int round = 0; round < 10; ++round) {
    const KPoly a = rand_poly(5), b = rand_poly(3);
    if (b.empty()) continue;
    auto qr = kpoly_divrem(K, a, b);
    ASSERT_TRUE(qr);
    EXPECT_TRUE(kpoly_eq(kpoly_add(K, kpoly_mul(K, qr->first, b), qr->second), a));
    EXPECT_LT(kpoly_degree(qr->second), kpoly_degree(b));
    auto egcd = kpoly_ext_gcd(K, a, b);
    ASSERT_TRUE(egcd);
    const auto& [g, s, t] = *egcd;
    EXPECT_TRUE(kpoly_eq(kpoly_add(K, kpoly_mul(K, s, a), kpoly_mul(K, t, b)), g));
    EXPECT_EQ(g.back(), one);
  }
}

// The norm Res_α(m, h(x, α)) ∈ Q[x] of h ∈ K[x], by FLINT's bivariate resultant: over a field,
// a common factor of p and r over K divides both norms, so coprime norms make p and r coprime.
class NormOracle {
 public:
  explicit NormOracle(const NumberField& K) : K_(K) {
    fmpq_mpoly_ctx_init(ctx_, 2, ORD_LEX);  // variable 0 is x, 1 is α
    fmpq_mpoly_init(m_, ctx_);
    set_elem(m_, K.minpoly, 0);
  }
  NormOracle(const NormOracle&) = delete;
  NormOracle& operator=(const NormOracle&) = delete;
  ~NormOracle() {
    fmpq_mpoly_clear(m_, ctx_);
    fmpq_mpoly_ctx_clear(ctx_);
  }

  bool coprime_norms(const KPoly& p, const KPoly& r) {
    fmpq_mpoly_t np, nr, g;
    fmpq_mpoly_init(np, ctx_);
    fmpq_mpoly_init(nr, ctx_);
    fmpq_mpoly_init(g, ctx_);
    norm(np, p);
    norm(nr, r);
    const bool ok = fmpq_mpoly_gcd(g, np, nr, ctx_) && fmpq_mpoly_total_degree_si(g, ctx_) == 0;
    fmpq_mpoly_clear(np, ctx_);
    fmpq_mpoly_clear(nr, ctx_);
    fmpq_mpoly_clear(g, ctx_);
    return ok;
  }

 private:
  // out += c(α)·x^i.
  void set_elem(fmpq_mpoly_t out, const NfElem& c, ulong i) {
    for (std::int64_t k = 0; k <= c.degree(); ++k) {
      const mpq_class q = c.coeff(k);
      if (sgn(q) == 0) continue;
      fmpq_t f;
      fmpq_init(f);
      fmpq_set_mpq(f, q.get_mpq_t());
      ulong exps[2] = {i, static_cast<ulong>(k)};
      fmpq_mpoly_set_coeff_fmpq_ui(out, f, exps, ctx_);
      fmpq_clear(f);
    }
  }
  void norm(fmpq_mpoly_t out, const KPoly& h) {
    fmpq_mpoly_t H;
    fmpq_mpoly_init(H, ctx_);
    for (std::size_t i = 0; i < h.size(); ++i) set_elem(H, nf_reduce(K_, h[i]), i);
    ASSERT_TRUE(fmpq_mpoly_resultant(out, m_, H, 1, ctx_));
    fmpq_mpoly_clear(H, ctx_);
  }

  const NumberField& K_;
  fmpq_mpoly_ctx_t ctx_;
  fmpq_mpoly_t m_;
};

// gcd(g·p·c, g·r) = g for a monic g and p, r whose norms are coprime, over fields of degree 2 to 4
// with monic, integral and rational non-monic minimal polynomials; with unreduced coefficients
// (multiples of m, some of high degree in α) added to the inputs; and the edge cases.
TEST(KPolyGcdOracle, RandomCommonFactors) {
  const std::vector<NumberField> fields = {
      {{Q(-2), Q(0), Q(1)}},                  // α² = 2
      {{Q(-1), Q(-1), Q(0), Q(1)}},           // α³ = α + 1
      {{Q(1, 2), Q(-3), Q(0), Q(2)}},         // 2α³ = 3α − 1/2
      {{Q(-5), Q(0), Q(3)}},                  // 3α² = 5
      {{Q(1), Q(0), Q(-10), Q(0), Q(1)}},     // α = √2 + √3
  };
  std::mt19937 gen(2024);
  std::uniform_int_distribution<long> num(-6, 6), den(1, 4), deg(1, 3);
  for (const NumberField& K : fields) {
    const auto n = static_cast<int>(K.minpoly.degree());
    NormOracle oracle(K);
    auto rand_elem = [&] {
      std::vector<mpq_class> v;
      for (int i = 0; i < n; ++i) v.push_back(Q(num(gen), den(gen)));
      return nf_reduce(K, QPoly(v));
    };
    auto rand_poly = [&](long d, bool monic) {
      KPoly p;
      for (long i = 0; i < d; ++i) p.push_back(rand_elem());
      NfElem top = monic ? nf_from_int(K, 1) : rand_elem();
      while (top.is_zero()) top = rand_elem();
      p.push_back(top);
      return p;
    };
    for (int round = 0; round < 6; ++round) {
      const KPoly g = rand_poly(deg(gen), true);
      KPoly p, r;
      int tries = 0;
      do {
        p = rand_poly(deg(gen) + 1, false);
        r = rand_poly(deg(gen), round % 2 == 0);
        ASSERT_LT(++tries, 20);
      } while (!oracle.coprime_norms(p, r));
      NfElem c = rand_elem();
      while (c.is_zero()) c = rand_elem();
      const KPoly a = kpoly_scale(K, kpoly_mul(K, g, p), c), b = kpoly_mul(K, g, r);
      EXPECT_EQ(kpoly_gcd(K, a, b), g);
      EXPECT_EQ(kpoly_gcd(K, b, a), g);

      // The same values with multiples of m added: α^5·m reaches degree 2n and beyond.
      KPoly ua = a, ub = b;
      for (std::size_t i = 0; i < ua.size(); i += 2)
        ua[i] = qpoly_add(ua[i], qpoly_mul(K.minpoly, QPoly::monomial(Q(num(gen) | 1), 5)));
      ub[0] = qpoly_add(ub[0], K.minpoly);
      EXPECT_EQ(kpoly_gcd(K, ua, ub), g);

      // Edge cases: a monic polynomial is its own gcd with zero and with itself.
      const KPoly gp = kpoly_mul(K, g, rand_poly(deg(gen), true));
      EXPECT_EQ(kpoly_gcd(K, gp, {}), gp);
      EXPECT_EQ(kpoly_gcd(K, {}, gp), gp);
      EXPECT_EQ(kpoly_gcd(K, gp, gp), gp);
      EXPECT_EQ(kpoly_gcd(K, kpoly_scale(K, gp, c), gp), gp);
      EXPECT_EQ(kpoly_gcd(K, {c}, a), KPoly{nf_from_int(K, 1)});
      EXPECT_EQ(kpoly_gcd(K, a, {c}), KPoly{nf_from_int(K, 1)});
    }
  }
}

// Squaring must agree with repeated products; past the dense limits the power is absent at once.
TEST_F(KPolyTest, PowerBySquaringAndItsCap) {
  KPoly p = KPoly{one};
  for (int i = 0; i < 7; ++i) p = kpoly_mul(K, p, x_minus_alpha);
  EXPECT_EQ(kpoly_pow(K, x_minus_alpha, 7), p);
  EXPECT_EQ(kpoly_pow(K, x_minus_alpha, 4294967295u), std::nullopt);
  EXPECT_EQ(kpoly_pow(K, x_minus_alpha, std::uint64_t{1} << 63), std::nullopt);
  EXPECT_EQ(kpoly_pow(K, {E({3, 1})}, std::uint64_t{1} << 62), std::nullopt);  // bits, degree 0
  EXPECT_EQ(kpoly_pow(K, {E({-1})}, std::uint64_t{1} << 63), KPoly{one});
  EXPECT_EQ(kpoly_pow(K, {}, 5), KPoly{});
}

// Over α² = 1 the leading coefficient α − 1 has no inverse: every operation dividing by it is
// absent rather than a division by zero.
TEST(KPolyReducible, NonInvertibleLeadingCoefficientIsAbsent) {
  const NumberField split{{Q(-1), Q(0), Q(1)}};
  const KPoly p = {E({1}), E({-1, 1})};  // (α − 1)·x + 1
  const KPoly q = {E({0, 1}), E({1})};
  EXPECT_EQ(kpoly_monic(split, p), std::nullopt);
  EXPECT_EQ(kpoly_divrem(split, q, p), std::nullopt);
  EXPECT_EQ(kpoly_gcd(split, q, p), std::nullopt);
  EXPECT_EQ(kpoly_ext_gcd(split, p, {}), std::nullopt);
  EXPECT_EQ(kpoly_inv_mod(split, q, p), std::nullopt);
}

TEST(KPolyDegenerate, AntiderivativeOverConstantMinimalPolynomialStops) {
  const NumberField constant{{Q(3)}};
  try {
    (void)kpoly_antiderivative(constant, {E({1})});
    FAIL() << "expected a stop";
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.what(), "nonzero integer is invertible in a field");
  }
}

}  // namespace
}  // namespace corvenna::integrate::risch
