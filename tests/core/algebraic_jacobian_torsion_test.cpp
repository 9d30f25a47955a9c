#include "core/integrate/algebraic/jacobian_torsion.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <flint/fmpz.h>
#include <flint/fq_nmod.h>
#include <flint/ulong_extras.h>

#include "tests/core/nf_fixtures.hpp"
#include "tests/core/risch_test_util.hpp"

namespace corvenna::integrate::algebraic {
using field::QPoly;

namespace {

using risch::nf_test::Q;
using risch::testutil::P;

ResidueDivisorEntry place(long x, long y, mpq_class residue) {
  return {mpq_class(y), mpq_class(x), std::move(residue)};
}
ResidueDivisorEntry infinity(long residue) {
  ResidueDivisorEntry e;
  e.residue = residue;
  e.at_infinity = true;
  return e;
}

using V = TorsionVerdict;

const QPoly kX5MinusX = P({0, -1, 0, 0, 0, 1});
// x(x − 1)(x + 1)(x − 2)(x + 2)(x − 3): even degree, the root 0 goes to infinity.
const QPoly kSextic = P({0, -12, 4, 15, -5, -3, 1});

TEST(JacobianTorsion, EntryAnswers) {
  struct Case {
    const char* what;
    std::uint64_t n;
    QPoly p;
    std::vector<ResidueDivisorEntry> places;
    TorsionAnswer answer;
  };
  std::vector<Case> cases{
      {"cube root", 3, kX5MinusX, {place(0, 0, 1), place(1, 0, -1)}, {V::Undecided, 1}},
      {"genus 1", 2, P({1, 0, 0, 1}), {place(2, 3, 1), infinity(-1)}, {V::Undecided, 1}},
      {"all multiplicities zero",
       2,
       kX5MinusX,
       {place(0, 0, 0), place(1, 0, 0)},
       {V::Undecided, 1}},
      // Verified over Q: (0, 0) − (1, 0), two Weierstrass points, has order 2.
      {"(0, 0) − (1, 0)", 2, kX5MinusX, {place(0, 0, 1), place(1, 0, -1)}, {V::Torsion, 2}},
      {"(1/2)·(0, 0) − (1/2)·(1, 0)",
       2,
       kX5MinusX,
       {place(0, 0, mpq_class(1, 2)), place(1, 0, mpq_class(-1, 2))},
       {V::Torsion, 2}},
      // Divided by the gcd 2 first: the order is that of (0, 0) − (1, 0), not of its double.
      {"2·(0, 0) − 2·(1, 0)", 2, kX5MinusX, {place(0, 0, 2), place(1, 0, -2)}, {V::Torsion, 2}},
      {"a single Weierstrass point", 2, kX5MinusX, {place(0, 0, 1)}, {V::Torsion, 2}},
      // On y² = x(x² − 1)(x² − 4) the five Weierstrass points sum to div(y) + 5·∞: order 1,
      // while any three of them are a class of order 2.
      {"all five Weierstrass points",
       2,
       P({0, 4, 0, -5, 0, 1}),
       {place(0, 0, 1), place(1, 0, 1), place(-1, 0, 1), place(2, 0, 1), place(-2, 0, 1)},
       {V::Torsion, 1}},
      {"three Weierstrass points",
       2,
       P({0, 4, 0, -5, 0, 1}),
       {place(0, 0, 1), place(2, 0, 1), place(-2, 0, -1)},
       {V::Torsion, 2}},
      {"even degree, root moved",
       2,
       kSextic,
       {place(1, 0, 1), place(-1, 0, -1), infinity(0)},
       {V::Torsion, 2}},
      {"even degree, residue at infinity",
       2,
       kSextic,
       {place(1, 0, 1), infinity(-1)},
       {V::Undecided, 1}},
      // The only rational root is the x of a point: it is divided out and nothing is left.
      {"even degree, no free root",
       2,
       P({0, 2, 0, 0, 0, 0, 1}),
       {place(0, 0, 1), place(1, 0, -1)},
       {V::Undecided, 1}},
  };
  // x^(2g + 3) + 1, one genus past the cap
  QPoly high = QPoly::monomial(1, 2 * kMaxJacobianGenus + 3);
  high.set_coeff(0, 1);
  cases.push_back(
      {"genus past the cap", 2, high, {place(0, 1, 1), infinity(-1)}, {V::Undecided, 1}});
  for (const Case& c : cases) {
    const TorsionAnswer a = jacobian_torsion_entry(c.n, c.p, c.places, {});
    EXPECT_EQ(a.first, c.answer.first) << c.what;
    if (a.first == V::Torsion) {
      EXPECT_EQ(a.second, c.answer.second) << c.what;
    }
  }
}

// (0, 1) − ∞ on y² = x⁵ + 1 has order 5 (div(y − 1) = 5·(0, 1) − 5·∞); (1, 1) − (0, 1) on
// y² = x⁵ − x + 1 must never come back as a false Torsion.
TEST(JacobianTorsion, NonTorsionIsNotClaimedTorsion) {
  const QPoly f = P({1, -1, 0, 0, 0, 1});
  const std::vector<ResidueDivisorEntry> d{place(1, 1, 1), place(0, 1, -1)};
  EXPECT_NE(jacobian_torsion_entry(2, f, d, {}).first, V::Torsion);
  const std::vector<ResidueDivisorEntry> t{place(0, 1, 1), infinity(-1)};
  const TorsionAnswer a = jacobian_torsion_entry(2, P({1, 0, 0, 0, 0, 1}), t, {});
  EXPECT_EQ(a.first, V::Torsion);
  EXPECT_EQ(a.second, 5u);
}

// The order search stops after max_steps additions: (0, 1) − ∞ on y² = x⁵ + 1 has order 5.
TEST(JacobianTorsion, OrderSearchLimit) {
  const QPoly f = P({1, 0, 0, 0, 0, 1});
  const std::vector<WeightedPoint> pt{{mpq_class(0), mpq_class(1), mpz_class(1)}};
  EXPECT_EQ(divisor_order_mod_p(f, pt, {}, 7), 5u);
  EXPECT_EQ(divisor_order_mod_p(f, pt, {}, 7, 5), 5u);
  std::uint64_t steps = 0;
  EXPECT_FALSE(divisor_order_mod_p(f, pt, {}, 7, 4, &steps));
  EXPECT_EQ(steps, 4u);
  EXPECT_FALSE(divisor_order_mod_p(f, pt, {}, 5, 4, &steps));  // x⁵ + 1 ≡ (x + 1)⁵: bad
  EXPECT_EQ(steps, 0u);
}

TEST(JacobianTorsion, CandidateOrder) {
  using Rec = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  const auto verdict = [](const Rec& r) {
    const auto c = torsion_order_candidate(r);
    return std::holds_alternative<TorsionAnswer>(c) ? std::get<TorsionAnswer>(c).first : V::Torsion;
  };
  EXPECT_EQ(verdict({{5, 6}, {7, 4}}), V::NonTorsion);   // 2-adic valuations 1 and 2
  EXPECT_EQ(verdict({{3, 5}, {5, 10}}), V::NonTorsion);  // v₂ over p ≠ 2: 0 and 1
  EXPECT_EQ(verdict({{3, 1}, {5, 1}}), V::Torsion);
  // The 3-part is read at p ≠ 3; at p = 3 it may be smaller, never larger.
  EXPECT_EQ(std::get<std::uint64_t>(torsion_order_candidate(Rec{{3, 4}, {5, 12}, {7, 12}})), 12u);
  EXPECT_EQ(verdict({{3, 12}, {5, 4}, {7, 4}}), V::NonTorsion);
  EXPECT_EQ(verdict({{3, 4}, {5, 12}, {7, 4}}), V::NonTorsion);
  const std::uint64_t big = std::uint64_t{1} << 33;
  EXPECT_EQ(verdict({{3, big}, {5, big}}), V::Undecided);
  // 3⁴⁰ and 5²⁷ both fit a word; the candidate 3⁴⁰·5²⁷ does not.
  std::uint64_t p3 = 1;
  for (int i = 0; i < 40; ++i) p3 *= 3;
  std::uint64_t p5 = 1;
  for (int i = 0; i < 27; ++i) p5 *= 5;
  EXPECT_EQ(verdict({{5, p3}, {3, p5}}), V::NonTorsion);
}

TEST(JacobianTorsion, MoveRootToInfinity) {
  const std::vector<WeightedPoint> pts{{mpq_class(1), mpq_class(0), mpz_class(1)},
                                       {mpq_class(2), mpq_class(8), mpz_class(-1)}};
  const auto moved = move_root_to_infinity(P({0, -1, 0, 0, 0, 0, 1}), mpq_class(0), pts);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->first, P({1, 0, 0, 0, 0, -1}));  // X⁶·P(1/X) = 1 − X⁵
  EXPECT_EQ(moved->second[1].x, mpq_class(1, 2));
  EXPECT_EQ(moved->second[1].y, 1);  // 8·(1/2)³
  EXPECT_EQ(moved->second[1].multiplicity, -1);
  // A double root, and a point over the root, fail the change.
  EXPECT_FALSE(move_root_to_infinity(P({0, 0, 1, 0, 0, 0, 1}), mpq_class(0), {}));
  EXPECT_FALSE(move_root_to_infinity(P({0, -1, 0, 0, 0, 0, 1}), mpq_class(1), pts));
}

// Conjugate places: without the exact check, a divisor of Weierstrass points is torsion of the
// candidate order, anything else torsion only when the candidate is 1.
TEST(JacobianTorsion, AlgebraicPlaces) {
  // y² = x⁵ − 2x = x(x⁴ − 2): the places (±t, 0) over t² = √2 are not defined over Q; with
  // m(t) = t⁴ − 2 one embedding (t, 0) against (0, 0).
  const QPoly f = P({0, -2, 0, 0, 0, 1});
  const std::vector<ResidueDivisorEntry> origin{place(0, 0, -1)};
  const std::vector<AlgebraicPlace> roots{
      {P({-2, 0, 0, 0, 1}), P({0, 1}), P({}), mpz_class(1), false}};
  const TorsionAnswer a = jacobian_torsion_entry(2, f, origin, roots);
  EXPECT_EQ(a.first, V::Torsion);
  EXPECT_EQ(a.second, 2u);
  // (0, ±√2) − (1, ±√2) on y² = x⁵ − x + 2, one embedding each, is div(x/(x − 1)): every prime
  // sees the zero class, so the candidate order 1 is the answer.
  const QPoly t2 = P({-2, 0, 1});
  const std::vector<AlgebraicPlace> principal{{t2, P({0}), P({0, 1}), mpz_class(1), false},
                                              {t2, P({0}), P({0, -1}), mpz_class(1), false},
                                              {t2, P({1}), P({0, 1}), mpz_class(-1), false},
                                              {t2, P({1}), P({0, -1}), mpz_class(-1), false}};
  EXPECT_EQ(jacobian_torsion_entry(2, P({2, -1, 0, 0, 0, 1}), {}, principal),
            (TorsionAnswer{V::Torsion, 1}));
  // Even degree with algebraic places is not handled.
  EXPECT_EQ(jacobian_torsion_entry(2, kSextic, origin, roots).first, V::Undecided);
}

// ---- Orders modulo p on random genus-2 curves ----------------------------------------------------

// #J(F_p) of y² = f(x), f of degree 5 with integer coefficients and good reduction at p, from the
// point counts over F_p and F_p² (FLINT's fields): L(1) with L(T) = 1 − s₁T + e₂T² − p·s₁T³ + p²T⁴.
std::int64_t jacobian_size(const std::vector<long>& f, std::uint64_t p) {
  std::int64_t counts[2] = {0, 0};
  fmpz_t fp;
  fmpz_init_set_ui(fp, p);
  for (slong d = 1; d <= 2; ++d) {
    fq_nmod_ctx_t ctx;
    fq_nmod_ctx_init(ctx, fp, d, "t");
    fq_nmod_t x, v, c;
    fq_nmod_init(x, ctx);
    fq_nmod_init(v, ctx);
    fq_nmod_init(c, ctx);
    std::int64_t n = 1;  // the point at infinity
    const std::uint64_t q = d == 1 ? p : p * p;
    for (std::uint64_t k = 0; k < q; ++k) {
      nmod_poly_zero(x);
      nmod_poly_set_coeff_ui(x, 0, k % p);
      if (d == 2) nmod_poly_set_coeff_ui(x, 1, k / p);
      fq_nmod_zero(v, ctx);
      for (std::size_t i = f.size(); i-- > 0;) {
        fq_nmod_mul(v, v, x, ctx);
        fq_nmod_set_si(c, f[i], ctx);
        fq_nmod_add(v, v, c, ctx);
      }
      if (fq_nmod_is_zero(v, ctx)) n += 1;
      else if (fq_nmod_is_square(v, ctx)) n += 2;
    }
    counts[d - 1] = n;
    fq_nmod_clear(c, ctx);
    fq_nmod_clear(v, ctx);
    fq_nmod_clear(x, ctx);
    fq_nmod_ctx_clear(ctx);
  }
  fmpz_clear(fp);
  const auto P = static_cast<std::int64_t>(p);
  const std::int64_t s1 = P + 1 - counts[0];
  const std::int64_t s2 = P * P + 1 - counts[1];
  const std::int64_t e2 = (s1 * s1 - s2) / 2;
  return 1 - s1 + e2 - P * s1 + P * P;
}

// f = v² + (x − x₁)(x − x₂)·w with w a monic cubic: (x₁, v(x₁)) and (x₂, v(x₂)) lie on y² = f.
// With v = 0 both are Weierstrass points and the divisor is 2-torsion (or zero).
struct RandomCurve {
  std::vector<long> f;
  std::vector<WeightedPoint> points;
};

RandomCurve random_curve(std::uint64_t& state, bool weierstrass) {
  auto next = [&state](long lo, long hi) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return lo + static_cast<long>((state >> 33) % static_cast<std::uint64_t>(hi - lo + 1));
  };
  for (;;) {
    long v[3] = {next(-3, 3), next(-3, 3), next(-2, 2)};
    if (weierstrass) v[0] = v[1] = v[2] = 0;
    const long x1 = next(-3, 3);
    long x2 = next(-3, 3);
    if (x2 == x1) continue;
    const long w[4] = {next(-3, 3), next(-3, 3), next(-3, 3), 1};
    std::vector<long> f(6, 0);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) f[static_cast<std::size_t>(i + j)] += v[i] * v[j];
    const long u[3] = {x1 * x2, -(x1 + x2), 1};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 4; ++j) f[static_cast<std::size_t>(i + j)] += u[i] * w[j];
    const QPoly fq(std::vector<mpq_class>(std::begin(f), std::end(f)));
    if (field::qpoly_gcd(fq, field::qpoly_derivative(fq)).degree() >= 1) continue;
    auto at = [&v](long x) { return v[0] + v[1] * x + v[2] * x * x; };
    const long m1 = next(1, 3);
    const long m2 = next(-3, 3);
    std::vector<WeightedPoint> pts{{mpq_class(x1), mpq_class(at(x1)), mpz_class(m1)}};
    if (m2 != 0) pts.push_back({mpq_class(x2), mpq_class(at(x2)), mpz_class(m2)});
    return {std::move(f), std::move(pts)};
  }
}

// The orders of (x₁, y₁)·m₁ + (x₂, y₂)·m₂ at p = 3, 5, …, 19 (0: rejected prime) on the curves of
// random_curve(seed 1), then the verdict and order of jacobian_torsion_test, recorded from the build before the Jacobian arithmetic was reworked.
// CORVENNA_RECORD_ORDERS=1 prints the table afresh.
constexpr std::uint64_t kPrimes[] = {3, 5, 7, 11, 13, 17, 19};
const std::vector<std::vector<std::uint64_t>> kRecordedOrders = {
    {0, 2, 2, 2, 2, 2, 2, 0, 2},
    {9, 29, 34, 199, 52, 50, 97, 1, 1},
    {0, 30, 17, 17, 73, 81, 358, 1, 1},
    {1, 27, 40, 76, 172, 7, 196, 1, 1},
    {0, 0, 2, 2, 2, 2, 2, 0, 2},
    {8, 0, 51, 63, 139, 6, 104, 1, 1},
    {29, 2, 0, 0, 170, 16, 458, 1, 1},
    {8, 1, 12, 41, 248, 70, 236, 1, 1},
    {0, 2, 2, 2, 2, 2, 2, 0, 2},
    {0, 14, 4, 36, 40, 105, 142, 1, 1},
    {4, 27, 59, 47, 101, 59, 449, 1, 1},
    {0, 14, 0, 0, 341, 64, 25, 1, 1},
    {2, 2, 0, 2, 2, 2, 2, 0, 2},
    {8, 0, 31, 91, 179, 111, 322, 1, 1},
    {0, 0, 24, 82, 67, 70, 172, 1, 1},
    {0, 2, 2, 2, 2, 2, 2, 0, 2},
    {2, 0, 0, 0, 2, 2, 2, 0, 2},
    {29, 0, 11, 30, 8, 139, 55, 1, 1},
    {22, 22, 0, 26, 38, 182, 422, 1, 1},
    {0, 40, 98, 22, 16, 54, 440, 1, 1},
    {0, 2, 2, 0, 2, 2, 2, 0, 2},
    {8, 51, 13, 0, 259, 10, 505, 1, 1},
    {1, 39, 67, 76, 46, 172, 324, 1, 1},
    {8, 26, 20, 72, 110, 82, 0, 1, 1},
    {2, 0, 2, 2, 2, 2, 0, 0, 2},
    {2, 69, 38, 39, 102, 182, 25, 1, 1},
    {0, 48, 83, 17, 167, 0, 243, 1, 1},
    {3, 8, 104, 20, 192, 70, 0, 1, 1},
    {2, 2, 2, 2, 2, 2, 2, 0, 2},
    {0, 0, 61, 126, 100, 20, 32, 1, 1},
    {0, 42, 34, 22, 92, 422, 211, 1, 1},
    {0, 0, 40, 37, 112, 31, 25, 1, 1},
    {0, 1, 1, 1, 0, 1, 1, 0, 1},
    {0, 13, 105, 64, 137, 187, 91, 1, 1},
    {29, 18, 79, 34, 282, 409, 389, 1, 1},
    {9, 5, 7, 88, 51, 0, 104, 1, 1},
    {1, 1, 1, 1, 1, 1, 0, 0, 1},
    {0, 33, 131, 60, 57, 399, 308, 1, 1},
    {16, 52, 7, 28, 76, 142, 458, 1, 1},
    {0, 20, 60, 2, 254, 289, 310, 1, 1},
};

TEST(JacobianTorsion, RandomOrdersModP) {
  const bool record = std::getenv("CORVENNA_RECORD_ORDERS") != nullptr;
  std::uint64_t state = 1;
  std::size_t checked = 0;
  for (std::size_t n = 0; n < 40; ++n) {
    const RandomCurve rc = random_curve(state, n % 4 == 0);
    const QPoly f(std::vector<mpq_class>(rc.f.begin(), rc.f.end()));
    std::vector<std::uint64_t> row;
    for (const std::uint64_t p : kPrimes) {
      const auto order = divisor_order_mod_p(f, rc.points, {}, p);
      row.push_back(order.value_or(0));
      if (!order) continue;
      const auto curve = reduce_curve_mod_p(f, p);
      ASSERT_TRUE(curve);
      FpDivisor d = fp_divisor_zero(p);
      for (const auto& pt : rc.points) {
        const std::uint64_t x = *rational_mod_p(pt.x, p);
        const std::uint64_t y = *rational_mod_p(pt.y, p);
        const long m = pt.multiplicity.get_si();
        FpDivisor e = fp_divisor_mul(*curve, static_cast<std::uint64_t>(m < 0 ? -m : m),
                                     fp_point_divisor(p, x, y));
        if (m < 0) e = fp_divisor_neg(p, e);
        d = fp_divisor_add(*curve, d, e);
      }
      // The order divides #J(F_p); order·D is zero and (order/l)·D is not for each prime l.
      const std::int64_t size = jacobian_size(rc.f, p);
      EXPECT_EQ(size % static_cast<std::int64_t>(*order), 0) << "curve " << n << " p " << p;
      EXPECT_EQ(fp_divisor_mul(*curve, *order, d).u.degree(), 0) << "curve " << n << " p " << p;
      for (std::uint64_t l = 2; l <= *order; ++l) {
        if (*order % l != 0 || n_is_prime(l) == 0) continue;
        EXPECT_GT(fp_divisor_mul(*curve, *order / l, d).u.degree(), 0)
            << "curve " << n << " p " << p << " l " << l;
      }
      ++checked;
    }
    // The whole test: its verdict (Torsion 0, NonTorsion 1, Undecided 2) and order.
    const TorsionAnswer a = jacobian_torsion_test(f, rc.points, {});
    row.push_back(static_cast<std::uint64_t>(a.first));
    row.push_back(a.second);
    if (record) {
      std::printf("    {");
      for (std::size_t i = 0; i < row.size(); ++i) std::printf("%s%lu", i ? ", " : "", row[i]);
      std::printf("},\n");
    } else if (n < kRecordedOrders.size()) {
      EXPECT_EQ(row, kRecordedOrders[n]) << "curve " << n;
    }
  }
  if (!record) {
    EXPECT_EQ(kRecordedOrders.size(), 40u);
  }
  EXPECT_GT(checked, 100u);
}

// Over Q the multiples k·D (k = 1, 2, 3) of the same divisors are reduced Mumford pairs
// (u monic of degree ≤ 2, deg v < deg u, u | f − v²), and reducing them modulo a good prime gives
// the multiples computed over F_p: reduction is a homomorphism and reduced pairs are unique.
TEST(JacobianTorsion, RandomMultiplesOverQ) {
  std::uint64_t state = 7;
  for (std::size_t n = 0; n < 20; ++n) {
    const RandomCurve rc = random_curve(state, false);
    QCurve curve;
    curve.f = QPoly(std::vector<mpq_class>(rc.f.begin(), rc.f.end()));
    curve.genus = 2;
    QDivisor d;
    for (const auto& pt : rc.points) {
      QDivisor e{{-pt.x, mpq_class(1)}, {}};
      if (pt.y != 0) e.v = {pt.y};
      const long m = pt.multiplicity.get_si();
      QDivisor me = q_divisor_mul(curve, static_cast<std::uint64_t>(m < 0 ? -m : m), e);
      if (m < 0 && !me.v.empty())
        me.v = field::qpoly_rem(field::qpoly_scale(me.v, -1), me.u);
      d = q_divisor_add(curve, d, me);
    }
    for (std::uint64_t k = 1; k <= 3; ++k) {
      const QDivisor kd = q_divisor_mul(curve, k, d);
      const std::int64_t du = kd.u.degree();
      ASSERT_GE(du, 0);
      EXPECT_LE(du, 2) << "curve " << n << " k " << k;
      EXPECT_EQ(kd.u.leading(), 1);
      EXPECT_LT(kd.v.degree(), du);
      const QPoly rest = field::qpoly_sub(curve.f, field::qpoly_mul(kd.v, kd.v));
      EXPECT_LT(field::qpoly_rem(rest, kd.u).degree(), 0) << "curve " << n << " k " << k;
      for (const std::uint64_t p : {101ULL, 103ULL}) {
        const auto fc = reduce_curve_mod_p(curve.f, p);
        const auto u = qpoly_mod_p(kd.u, p);
        const auto v = qpoly_mod_p(kd.v, p);
        if (!fc || !u || !v) continue;
        FpDivisor dp = fp_divisor_zero(p);
        for (const auto& pt : rc.points) {
          const long m = pt.multiplicity.get_si();
          FpDivisor e = fp_divisor_mul(
              *fc, static_cast<std::uint64_t>(m < 0 ? -m : m),
              fp_point_divisor(p, *rational_mod_p(pt.x, p), *rational_mod_p(pt.y, p)));
          if (m < 0) e = fp_divisor_neg(p, e);
          dp = fp_divisor_add(*fc, dp, e);
        }
        const FpDivisor kdp = fp_divisor_mul(*fc, k, dp);
        EXPECT_EQ(kdp.u, *u) << "curve " << n << " k " << k << " p " << p;
        EXPECT_EQ(kdp.v, *v) << "curve " << n << " k " << k << " p " << p;
      }
    }
  }
}

}  // namespace
}  // namespace corvenna::integrate::algebraic
