#include "core/integrate/algebraic/jacobian_modp.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

#include <flint/fmpq_poly.h>

namespace corvenna::integrate::algebraic {

using field::QPoly;

namespace {

// z mod p in [0, p); an unsigned long is a 64-bit word on every supported target.
std::uint64_t mpz_mod_u64(const mpz_class& z, std::uint64_t p) {
  static_assert(sizeof(unsigned long) == sizeof(std::uint64_t));
  return mpz_fdiv_ui(z.get_mpz_t(), p);
}

// |z| as a word, or nothing from 2⁶⁴ on.
std::optional<std::uint64_t> abs_u64(const mpz_class& z) {
  if (mpz_sizeinbase(z.get_mpz_t(), 2) > 64) return std::nullopt;
  std::uint64_t out = 0;
  if (z != 0) mpz_export(&out, nullptr, -1, sizeof out, 0, 0, z.get_mpz_t());
  return out;
}

// Adds m·(X, Y) to D when (X, Y) lies on the curve; false rejects the prime.
bool add_point(const FpCurve& c, FpCantor& cantor, std::uint64_t X, std::uint64_t Y,
               const mpz_class& m, FpDivisor& D) {
  if (c.f.eval(X) != nmod_mul(Y, Y, c.f.mod())) return false;
  auto k = abs_u64(m);
  if (!k) return false;
  if (*k == 0) return true;
  // (X, Y) − ∞ on the curve's modulus; its negative is (X, −Y) − ∞.
  const nmod_t& mod = c.f.mod();
  FpDivisor e{NmodPoly(mod), NmodPoly(mod)};
  e.u.set_coeff(1, 1);
  e.u.set_coeff(0, nmod_neg(flint::nmod_reduce(X, mod), mod));
  const std::uint64_t y = flint::nmod_reduce(Y, mod);
  e.v.set_coeff(0, m < 0 ? nmod_neg(y, mod) : y);
  if (*k != 1) e = fp_divisor_mul(c, *k, e);
  cantor.add(D, D, e);
  return true;
}

// a/b modulo F's prime, or nothing when it divides b.
std::optional<std::uint64_t> rational_mod(const mpq_class& a, const flint::Nmod& F) {
  const std::uint64_t p = F.modulus();
  const std::uint64_t den = mpz_mod_u64(a.get_den(), p);
  if (den == 0) return std::nullopt;
  return F.mul(mpz_mod_u64(a.get_num(), p), F.inv(den));
}

std::optional<NmodPoly> qpoly_mod(const QPoly& a, const flint::Nmod& F) {
  NmodPoly out(F.raw());
  for (std::size_t i = a.size(); i-- > 0;) {
    auto r = rational_mod(a.coeff(static_cast<std::int64_t>(i)), F);
    if (!r) return std::nullopt;
    out.set_coeff(i, *r);
  }
  return out;
}

std::optional<FpCurve> reduce_curve(const QPoly& f, const flint::Nmod& F) {
  const std::int64_t deg = f.degree();
  assert(deg >= 5 && deg % 2 == 1);
  const auto n = static_cast<std::size_t>(deg);
  // f = N/d on one denominator, d the lcm of the coefficients' own: p divides d exactly when it
  // divides one of theirs, so reducing N and d rejects the same primes coefficient by coefficient
  // reduction would, without building a rational per coefficient.
  const fmpq_poly_struct* q = f.get();
  const std::uint64_t p = F.modulus();
  const std::uint64_t den = fmpz_fdiv_ui(fmpq_poly_denref(q), p);
  if (den == 0) return std::nullopt;
  const std::uint64_t den_inv = F.inv(den);
  NmodPoly fp(F.raw());
  nmod_poly_fit_length(fp.raw(), static_cast<slong>(n + 1));
  std::uint64_t* fbar = fp.raw()->coeffs;
  for (std::size_t i = 0; i <= n; ++i)
    fbar[i] = F.mul(fmpz_fdiv_ui(fmpq_poly_numref(q) + i, p), den_inv);
  const std::uint64_t c = fbar[n];
  if (c == 0 || F.mul(c, F.inv(c)) != 1) return std::nullopt;
  // fbar[i]·c^(n − 1 − i), the powers built from the top down.
  std::uint64_t scale = 1;
  for (std::size_t i = n; i-- > 0;) {
    fbar[i] = F.mul(fbar[i], scale);
    scale = F.mul(scale, c);
  }
  fbar[n] = 1;
  fp.raw()->length = static_cast<slong>(n + 1);
  FpCurve curve{std::move(fp), p, (n - 1) / 2};
  const NmodPoly df = curve.f.derivative();
  if (df.is_zero() || curve.f.gcd(df).degree() >= 1) return std::nullopt;
  return curve;
}

}  // namespace

std::optional<std::uint64_t> rational_mod_p(const mpq_class& a, std::uint64_t p) {
  assert(p != 0);
  return rational_mod(a, flint::Nmod(p));
}

std::optional<NmodPoly> qpoly_mod_p(const QPoly& a, std::uint64_t p) {
  return qpoly_mod(a, flint::Nmod(p));
}

std::optional<FpCurve> reduce_curve_mod_p(const QPoly& f, std::uint64_t p) {
  return reduce_curve(f, flint::Nmod(p));
}

std::optional<std::uint64_t> divisor_order_mod_p(const QPoly& f,
                                                 std::span<const WeightedPoint> points,
                                                 std::span<const AlgebraicPlace> places,
                                                 std::uint64_t p, std::uint64_t max_steps,
                                                 std::uint64_t* steps) {
  if (steps != nullptr) *steps = 0;
  const flint::Nmod F(p);
  auto curve = reduce_curve(f, F);
  if (!curve) return std::nullopt;
  const std::uint64_t c = *rational_mod(f.leading(), F);
  const std::uint64_t w = F.pow(c, curve->genus);
  FpCantor cantor(*curve);
  FpDivisor D = fp_divisor_zero(p);
  for (const auto& pt : points) {
    auto x = rational_mod(pt.x, F);
    auto y = rational_mod(pt.y, F);
    if (!x || !y) return std::nullopt;
    if (!add_point(*curve, cantor, F.mul(*x, c), F.mul(*y, w), pt.multiplicity, D))
      return std::nullopt;
  }
  for (const auto& pl : places) {
    if (pl.minpoly.degree() < 1) return std::nullopt;
    auto m = qpoly_mod(pl.minpoly, F);
    const auto len = static_cast<std::int64_t>(pl.minpoly.size());
    if (!m || m->length() != len) return std::nullopt;
    std::vector<std::uint64_t> roots;
    for (std::uint64_t t = 0; t < p; ++t)
      if (m->eval(t) == 0) roots.push_back(t);
    if (static_cast<std::int64_t>(roots.size()) + 1 != len) return std::nullopt;
    if (!abs_u64(pl.coefficient)) return std::nullopt;
    if (pl.coefficient == 0) continue;
    auto xp = qpoly_mod(pl.x_poly, F);
    auto yp = qpoly_mod(pl.y_poly, F);
    if (!xp || !yp) return std::nullopt;
    const std::size_t count = pl.all_conjugates ? roots.size() : 1;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint64_t X = F.mul(xp->eval(roots[i]), c);
      const std::uint64_t Y = F.mul(yp->eval(roots[i]), w);
      if (!add_point(*curve, cantor, X, Y, pl.coefficient, D)) return std::nullopt;
    }
  }
  if (D.u.degree() <= 0) return 1;
  // The Hasse–Weil bound on the size of the Jacobian; the +4 covers its rounding.
  const double bound = std::ceil(
      std::pow(std::sqrt(static_cast<double>(p)) + 1.0, 2.0 * static_cast<double>(curve->genus)));
  std::uint64_t limit = std::min(max_steps, kMaxOrderSearchSteps);
  if (std::isfinite(bound) && bound + 4.0 < static_cast<double>(limit))
    limit = static_cast<std::uint64_t>(bound) + 4;
  FpDivisor kD = D;
  for (std::uint64_t k = 1; k <= limit; ++k) {
    if (kD.u.degree() <= 0) return k;
    cantor.add(kD, kD, D);
    if (steps != nullptr) *steps = k;
  }
  return std::nullopt;
}

}  // namespace corvenna::integrate::algebraic
