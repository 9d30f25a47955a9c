#include "core/integrate/algebraic/jacobian_torsion.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include <flint/fmpq_poly.h>
#include <flint/fmpz_vec.h>
#include <flint/ulong_extras.h>

#include "core/integrate/algebraic/find_order.hpp"

namespace corvenna::integrate::algebraic {

using field::QPoly;

namespace {

constexpr TorsionAnswer kUndecided{TorsionVerdict::Undecided, 1};
constexpr TorsionAnswer kNonTorsion{TorsionVerdict::NonTorsion, 1};

// Word operations (additions times (g + 1)²) the order searches of all primes may spend
// together: a high genus would otherwise cost 45 primes × kMaxOrderSearchSteps Cantor steps of
// quadratic size each. Measured on y² = x^(2g+1) − x + 1 for g = 2 … 64: at most about a second.
constexpr std::uint64_t kSearchWorkBudget = std::uint64_t{1} << 23;

constexpr std::size_t kMaxRecordedPrimes = 4;

constexpr bool is_small_prime(std::uint64_t n) {
  if (n < 2) return false;
  for (std::uint64_t d = 2; d * d <= n; ++d)
    if (n % d == 0) return false;
  return true;
}

// The odd primes below 200: the candidates of good reduction.
constexpr auto kCandidatePrimes = [] {
  std::array<std::uint64_t, 45> out{};
  std::size_t k = 0;
  for (std::uint64_t n = 3; n < 200; n += 2)
    if (is_small_prime(n)) out[k++] = n;
  return out;
}();

std::uint64_t valuation(std::uint64_t n, std::uint64_t l) {
  std::uint64_t v = 0;
  for (; n % l == 0; n /= l) ++v;
  return v;
}

bool divisor_too_big(const QDivisor& d) {
  return field::qpoly_max_bits(d.u) > kMaxVerifyBits || field::qpoly_max_bits(d.v) > kMaxVerifyBits;
}

// k·d over Q by doubling and adding; absent when a coefficient passes kMaxVerifyBits.
std::optional<QDivisor> bounded_q_mul(const QCurve& c, std::uint64_t k, const QDivisor& d) {
  QDivisor acc;
  QDivisor r = d;
  while (k != 0) {
    if ((k & 1U) != 0) {
      acc = q_divisor_add(c, acc, r);
      if (divisor_too_big(acc)) return std::nullopt;
    }
    k >>= 1U;
    if (k != 0) {
      r = q_divisor_add(c, r, r);
      if (divisor_too_big(r)) return std::nullopt;
    }
  }
  return acc;
}

// Y² = F(X) with F(X) = lc^(deg − 1)·f(X/lc), monic: X = lc·x, Y = lc^g·y.
QCurve monic_model(const QPoly& f) {
  const auto deg = static_cast<std::size_t>(f.degree());
  const mpq_class lc = f.leading();
  QCurve curve{QPoly(), (deg - 1) / 2};
  fmpq_t t;
  fmpq_init(t);
  fmpq_set_mpq(t, lc.get_mpq_t());
  fmpq_inv(t, t);
  fmpq_poly_rescale(curve.f.get(), f.get(), t);
  fmpq_pow_si(t, t, -static_cast<slong>(deg - 1));
  fmpq_poly_scalar_mul_fmpq(curve.f.get(), curve.f.get(), t);
  fmpq_clear(t);
  return curve;
}

bool on_curve(const QPoly& f, const mpq_class& x, const mpq_class& y) {
  return field::qpoly_eval(f, x) == y * y;
}

// Whether every divisor the exact check could build stays within kMaxVerifyBits, when all the
// points are Weierstrass points: each u met there is then a monic factor of F, so its
// coefficients have denominators dividing the leading coefficient of F's primitive numerator N
// and numerators at most 2^deg·‖N‖₂ (Mignotte), and v stays 0.
bool weierstrass_check_fits(const QCurve& c) {
  const slong n = fmpq_poly_length(c.f.get());
  const auto coeff_bits =
      static_cast<std::uint64_t>(std::abs(_fmpz_vec_max_bits(fmpq_poly_numref(c.f.get()), n)));
  // ‖N‖₂ ≤ √n·max|Nᵢ| < 2^(coeff_bits + bits(n)).
  const auto len_bits = static_cast<std::uint64_t>(FLINT_BIT_COUNT(static_cast<ulong>(n)));
  return coeff_bits + len_bits + static_cast<std::uint64_t>(n) + 1 <= kMaxVerifyBits;
}

// N·D = 0 over Q, on the monic model.
TorsionAnswer verify_over_q(const QPoly& f, const QCurve& curve,
                            std::span<const WeightedPoint> points, std::uint64_t order) {
  const mpq_class lc = f.leading();
  mpq_class lc_g = 1;
  for (std::uint64_t i = 0; i < curve.genus; ++i) lc_g *= lc;
  QDivisor d;
  for (const auto& pt : points) {
    const mpq_class X = lc * pt.x;
    const mpq_class Y = lc_g * pt.y;
    if (!on_curve(curve.f, X, Y)) return kUndecided;
    QDivisor e{{-X, mpq_class(1)}, {}};
    if (Y != 0) e.v = {Y};
    const mpz_class k = abs(pt.multiplicity);
    if (!k.fits_ulong_p()) return kUndecided;
    auto multiple = bounded_q_mul(curve, k.get_ui(), e);
    if (!multiple) return kUndecided;
    if (pt.multiplicity < 0 && !multiple->v.empty())
      multiple->v = field::qpoly_rem(field::qpoly_scale(multiple->v, -1), multiple->u);
    d = q_divisor_add(curve, d, *multiple);
    if (divisor_too_big(d)) return kUndecided;
  }
  const auto nd = bounded_q_mul(curve, order, d);
  if (!nd) return kUndecided;
  if (nd->u.degree() == 0) return {TorsionVerdict::Torsion, static_cast<std::uint32_t>(order)};
  return kNonTorsion;
}

}  // namespace

std::variant<std::uint64_t, TorsionAnswer> torsion_order_candidate(
    std::span<const std::pair<std::uint64_t, std::uint64_t>> recorded) {
  std::vector<std::uint64_t> primes;
  for (const auto& [p, n] : recorded) {
    if (n <= 1) continue;
    n_factor_t f;
    n_factor_init(&f);
    n_factor(&f, n, 1);
    for (int i = 0; i < f.num; ++i) {
      const std::uint64_t l = f.p[i];
      if (std::ranges::find(primes, l) == primes.end()) primes.push_back(l);
    }
  }
  unsigned __int128 order = 1;
  for (const std::uint64_t l : primes) {
    std::optional<std::uint64_t> e;
    for (const auto& [p, n] : recorded) {
      if (p == l) continue;
      const std::uint64_t v = valuation(n, l);
      if (e && *e != v) return kNonTorsion;
      e = v;
    }
    for (const auto& [p, n] : recorded)
      if (p == l && valuation(n, l) > *e) return kNonTorsion;
    for (std::uint64_t i = 0; i < *e; ++i) {
      order *= l;
      if (order >> 64 != 0) return kNonTorsion;
    }
  }
  if (order >> 32 != 0) return kUndecided;
  return static_cast<std::uint64_t>(order);
}

TorsionAnswer jacobian_torsion_test(const QPoly& f, std::span<const WeightedPoint> points,
                                    std::span<const AlgebraicPlace> algebraic) {
  const std::int64_t deg = f.degree();
  if (deg < 5 || deg % 2 == 0) return kUndecided;
  const auto genus = static_cast<std::uint64_t>(deg - 1) / 2;
  if (genus > kMaxJacobianGenus) return kUndecided;
  const QPoly& ft = f;
  const std::uint64_t step_cost = (genus + 1) * (genus + 1);
  std::uint64_t budget = kSearchWorkBudget / step_cost;

  // A divisor on rational Weierstrass points is killed by 2, and the 2-torsion maps injectively
  // into the Jacobian modulo each odd prime of good reduction, so every prime finds its order:
  // the first two recorded primes decide what four would, and the exact check would only
  // confirm it, provided the points lie on the curve and the check would not have given up on
  // the size of its coefficients.
  std::optional<QCurve> curve;
  bool weierstrass = false;
  if (algebraic.empty()) {
    curve = monic_model(ft);
    weierstrass = std::ranges::all_of(points, [&ft](const WeightedPoint& pt) {
      return pt.y == 0 && mpz_sizeinbase(pt.multiplicity.get_mpz_t(), 2) <= 64 &&
             on_curve(ft, pt.x, pt.y);
    }) && weierstrass_check_fits(*curve);
  }
  const std::size_t wanted = weierstrass ? 2 : kMaxRecordedPrimes;

  std::vector<std::pair<std::uint64_t, std::uint64_t>> recorded;
  for (const std::uint64_t p : kCandidatePrimes) {
    if (recorded.size() == wanted || budget == 0) break;
    const std::uint64_t limit = std::min(budget, kMaxOrderSearchSteps);
    std::uint64_t spent = 0;
    const auto order = divisor_order_mod_p(ft, points, algebraic, p, limit, &spent);
    budget -= spent;
    if (order) recorded.emplace_back(p, *order);
  }
  if (recorded.size() < 2) return kUndecided;

  const auto candidate = torsion_order_candidate(recorded);
  if (const auto* answer = std::get_if<TorsionAnswer>(&candidate)) return *answer;
  const std::uint64_t order = std::get<std::uint64_t>(candidate);

  if (!algebraic.empty()) {
    const bool on_weierstrass_points =
        std::ranges::all_of(points, [](const auto& pt) { return pt.y == 0; }) &&
        std::ranges::all_of(algebraic,
                            [](const AlgebraicPlace& pl) { return pl.y_poly.degree() < 0; });
    if (on_weierstrass_points) return {TorsionVerdict::Torsion, static_cast<std::uint32_t>(order)};
    return order == 1 ? TorsionAnswer{TorsionVerdict::Torsion, 1} : kUndecided;
  }
  if (weierstrass) return {TorsionVerdict::Torsion, static_cast<std::uint32_t>(order)};
  return verify_over_q(ft, *curve, points, order);
}

std::optional<std::pair<QPoly, std::vector<WeightedPoint>>> move_root_to_infinity(
    const QPoly& p, const mpq_class& r, std::span<const WeightedPoint> points) {
  const QPoly c = p;
  const std::int64_t deg = c.degree();
  if (deg < 1 || deg % 2 != 0) return std::nullopt;
  const auto d = static_cast<std::size_t>(deg);
  // Q(x) = P(x + r) by Horner in x + r.
  QPoly q;
  const QPoly shift{r, mpq_class(1)};
  for (std::size_t i = d + 1; i-- > 0;)
    q = field::qpoly_add(field::qpoly_mul(q, shift), {c.coeff(i)});
  std::vector<mpq_class> qc = q.to_vector();
  qc.resize(d + 1);
  std::reverse(qc.begin(), qc.end());
  const QPoly reversed(qc);
  if (reversed.degree() != deg - 1) return std::nullopt;
  std::vector<WeightedPoint> moved;
  moved.reserve(points.size());
  for (const auto& pt : points) {
    if (pt.x == r) return std::nullopt;
    const mpq_class t = 1 / (pt.x - r);
    mpq_class y = pt.y;
    for (std::size_t i = 0; i < d / 2; ++i) y *= t;
    moved.push_back({t, std::move(y), pt.multiplicity});
  }
  return std::pair{std::move(reversed), std::move(moved)};
}

TorsionAnswer jacobian_torsion_entry(std::uint64_t n, const QPoly& p,
                                     std::span<const ResidueDivisorEntry> places,
                                     std::span<const AlgebraicPlace> algebraic) {
  if (n != 2) return kUndecided;
  const QPoly c = p;
  const std::int64_t deg = c.degree();
  if (deg < 5 || static_cast<std::uint64_t>(deg - 1) / 2 > kMaxJacobianGenus) return kUndecided;

  mpz_class lden = 1;
  for (const auto& e : places)
    if (!e.at_infinity) mpz_lcm(lden.get_mpz_t(), lden.get_mpz_t(), e.residue.get_den_mpz_t());
  std::vector<mpz_class> m;
  m.reserve(places.size());
  mpz_class g = 0;
  for (const auto& e : places) {
    if (e.at_infinity) continue;
    m.emplace_back(e.residue.get_num() * (lden / e.residue.get_den()));
    mpz_gcd(g.get_mpz_t(), g.get_mpz_t(), m.back().get_mpz_t());
  }
  std::vector<mpz_class> s;
  s.reserve(algebraic.size());
  for (const auto& pl : algebraic) {
    s.emplace_back(pl.coefficient * lden);
    mpz_gcd(g.get_mpz_t(), g.get_mpz_t(), s.back().get_mpz_t());
  }
  if (g == 0) return kUndecided;

  std::vector<WeightedPoint> points;
  std::size_t i = 0;
  for (const auto& e : places) {
    if (e.at_infinity) continue;
    mpz_class k = m[i++] / g;
    if (k != 0) points.push_back({e.x, e.y, std::move(k)});
  }
  std::vector<AlgebraicPlace> kept;
  for (std::size_t j = 0; j < algebraic.size(); ++j) {
    mpz_class k = s[j] / g;
    if (k == 0) continue;
    const auto& pl = algebraic[j];
    kept.push_back({pl.minpoly, pl.x_poly, pl.y_poly, std::move(k), pl.all_conjugates});
  }
  if (points.empty() && kept.empty()) return kUndecided;

  if (deg % 2 == 1) return jacobian_torsion_test(c, points, kept);

  if (!kept.empty()) return kUndecided;
  for (const auto& e : places)
    if (e.at_infinity && e.residue != 0) return kUndecided;
  QPoly search = c;
  for (;;) {
    const auto r = qpoly_rational_root(search);
    if (!r) return kUndecided;
    if (std::ranges::none_of(points, [&](const WeightedPoint& pt) { return pt.x == *r; })) {
      const auto moved = move_root_to_infinity(c, *r, points);
      if (!moved) return kUndecided;
      return jacobian_torsion_test(moved->first, moved->second, {});
    }
    search = field::qpoly_divrem(search, {-*r, mpq_class(1)}).first;
    if (search.degree() < 1) return kUndecided;
  }
}

}  // namespace corvenna::integrate::algebraic
