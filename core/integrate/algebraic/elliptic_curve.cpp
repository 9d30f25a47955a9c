#include "core/integrate/algebraic/elliptic_curve.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include <flint/fmpq_poly.h>

#include "core/flint/integer.hpp"

namespace corvenna::integrate::algebraic {

using field::QPoly;

namespace {

std::uint64_t magnitude(std::int64_t m) {
  // −2⁶³ has no positive int64 counterpart; its magnitude is computed unsigned.
  return m < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(m) : static_cast<std::uint64_t>(m);
}

void append(LineQuotient& into, const LineQuotient& q, bool inverted) {
  const auto& num = inverted ? q.denominator : q.numerator;
  const auto& den = inverted ? q.numerator : q.denominator;
  into.numerator.insert(into.numerator.end(), num.begin(), num.end());
  into.denominator.insert(into.denominator.end(), den.begin(), den.end());
}

std::uint64_t point_bits(const CurvePoint& p) {
  if (!p) return 0;
  return std::max({mpz_sizeinbase(p->x.get_num_mpz_t(), 2), mpz_sizeinbase(p->x.get_den_mpz_t(), 2),
                   mpz_sizeinbase(p->y.get_num_mpz_t(), 2),
                   mpz_sizeinbase(p->y.get_den_mpz_t(), 2)});
}

LineFactor vertical(const mpq_class& x) { return LineFactor{x, std::nullopt}; }

// The line of slope λ through R over the vertical through S, the sum that line defines.
std::pair<LineQuotient, CurvePoint> line_over_vertical(const AffinePoint& r,
                                                       const mpq_class& lambda, CurvePoint s) {
  LineQuotient q{{LineFactor{lambda, r.y - lambda * r.x}}, {}};
  if (s) q.denominator.push_back(vertical(s->x));
  return {std::move(q), std::move(s)};
}

}  // namespace

std::vector<mpq_class> qpoly_mul_slices(std::span<const mpq_class> a,
                                        std::span<const mpq_class> b) {
  if (a.empty() || b.empty()) return {};
  std::vector<mpq_class> out(a.size() + b.size() - 1);
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < b.size(); ++j) out[i + j] += a[i] * b[j];
  return out;
}

mpq_class ec_discriminant(const EllipticModel& model) {
  const mpq_class a3 = model.a * model.a * model.a;
  const mpq_class b2 = model.b * model.b;
  return mpq_class(-16) * (4 * a3 + 27 * b2);
}

bool ec_is_nonsingular(const EllipticModel& model) { return ec_discriminant(model) != 0; }

std::optional<EllipticModel> elliptic_model_from_cubic(const QPoly& p) {
  if (p.size() != 4) return std::nullopt;
  // On the numerator: with aᵢ = nᵢ/d, a = A/(3d²) and b = B/(27d³) for the integers
  // A = 3n₁n₃ − n₂², B = 27n₀n₃² − 9n₁n₂n₃ + 2n₂³, and 4a³ + 27b² = (4A³ + B²)/(27d⁶), so the
  // integers decide the discriminant and one canonicalisation each gives a and b. FLINT integers
  // keep small values in the word: the products allocate nothing.
  const fmpz* n = fmpq_poly_numref(p.get());
  const fmpz* d = fmpq_poly_denref(p.get());
  flint::FlintInteger A, B, n22, t, disc;
  fmpz_mul(n22.raw(), n + 2, n + 2);
  fmpz_mul(A.raw(), n + 1, n + 3);
  fmpz_mul_ui(A.raw(), A.raw(), 3);
  fmpz_sub(A.raw(), A.raw(), n22.raw());
  fmpz_mul(B.raw(), n, n + 3);
  fmpz_mul(B.raw(), B.raw(), n + 3);
  fmpz_mul_ui(B.raw(), B.raw(), 27);
  fmpz_mul(t.raw(), n + 1, n + 2);
  fmpz_mul(t.raw(), t.raw(), n + 3);
  fmpz_submul_ui(B.raw(), t.raw(), 9);
  fmpz_mul(t.raw(), n22.raw(), n + 2);
  fmpz_addmul_ui(B.raw(), t.raw(), 2);
  fmpz_mul(disc.raw(), A.raw(), A.raw());
  fmpz_mul(disc.raw(), disc.raw(), A.raw());
  fmpz_mul_ui(disc.raw(), disc.raw(), 4);
  fmpz_addmul(disc.raw(), B.raw(), B.raw());
  if (fmpz_is_zero(disc.raw())) return std::nullopt;
  fmpq_t q;
  fmpq_init(q);
  const auto to_mpq = [&q](mpq_class& out, const fmpz* num, const fmpz* den, ulong k,
                           ulong den_power) {
    fmpz_set(fmpq_numref(q), num);
    fmpz_pow_ui(fmpq_denref(q), den, den_power);
    fmpz_mul_ui(fmpq_denref(q), fmpq_denref(q), k);
    fmpq_canonicalise(q);
    fmpq_get_mpq(out.get_mpq_t(), q);
  };
  EllipticModel m;
  to_mpq(m.a, A.raw(), d, 3, 2);
  to_mpq(m.b, B.raw(), d, 27, 3);
  to_mpq(m.lead, n + 3, d, 1, 1);
  to_mpq(m.quad, n + 2, d, 1, 1);
  fmpq_clear(q);
  return m;
}

std::optional<QPoly> quartic_root_to_cubic(const QPoly& p, const mpq_class& alpha) {
  const QPoly c = p;
  if (c.size() != 5) return std::nullopt;
  // P = (x − α)·(b3·x³ + b2·x² + b1·x + b0) by Horner from the top.
  std::array<mpq_class, 4> q;
  q[3] = c.coeff(4);
  for (std::size_t i = 3; i-- > 0;) q[i] = c.coeff(i + 1) + alpha * q[i + 1];
  if (c.coeff(0) + alpha * q[0] != 0) return std::nullopt;
  // R(t) = Σ bᵢ·t^(3−i)·(1 + α·t)^i.
  std::vector<mpq_class> r(4);
  std::vector<mpq_class> power{mpq_class(1)};
  const std::array<mpq_class, 2> step{mpq_class(1), alpha};
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t j = 0; j < power.size(); ++j) r[3 - i + j] += q[i] * power[j];
    if (i < 3) power = qpoly_mul_slices(power, step);
  }
  return QPoly(r);
}

std::optional<std::pair<EllipticModel, mpq_class>> elliptic_model_from_quartic_root(
    const QPoly& p, const mpq_class& alpha) {
  const auto r = quartic_root_to_cubic(p, alpha);
  if (!r) return std::nullopt;
  auto m = elliptic_model_from_cubic(*r);
  if (!m) return std::nullopt;
  return std::pair{std::move(*m), alpha};
}

std::optional<QuarticPointModel> quartic_point_to_cubic(const QPoly& p, const mpq_class& x0,
                                                        const mpq_class& y0) {
  const QPoly c = p;
  if (c.size() != 5 || y0 == 0) return std::nullopt;
  // Coefficients of P(x0 + s).
  std::vector<mpq_class> shifted(5);
  std::vector<mpq_class> power{mpq_class(1)};
  const std::array<mpq_class, 2> step{x0, mpq_class(1)};
  for (std::size_t k = 0; k < 5; ++k) {
    for (std::size_t j = 0; j < power.size(); ++j) shifted[j] += c.coeff(k) * power[j];
    if (k < 4) power = qpoly_mul_slices(power, step);
  }
  if (shifted[0] != y0 * y0) return std::nullopt;
  const mpq_class beta = shifted[1] / (2 * y0);
  const mpq_class gamma = shifted[2] - beta * beta;
  const mpq_class &c2 = shifted[2], &c3 = shifted[3], &c4 = shifted[4];
  QPoly d{c3 * c3 - 4 * c4 * gamma, 8 * y0 * c4 - 4 * beta * c3, 4 * c2, -8 * y0};
  return QuarticPointModel{std::move(d), x0, y0, beta, c3, c4};
}

std::optional<RationalPoint> quartic_point_map(const QuarticPointModel& m, const mpq_class& x,
                                               const mpq_class& y) {
  const mpq_class s = x - m.x0;
  if (s == 0) return std::nullopt;
  mpq_class w = (y - m.y0 - m.beta * s) / (s * s);
  mpq_class z = 2 * (w * w - m.c4) * s + 2 * m.beta * w - m.c3;
  return RationalPoint{std::move(w), std::move(z)};
}

CurvePoint ec_add(const EllipticModel& model, const CurvePoint& p, const CurvePoint& q) {
  if (!p) return q;
  if (!q) return p;
  mpq_class lambda;
  if (p->x == q->x) {
    if (p->y + q->y == 0) return std::nullopt;
    lambda = (3 * p->x * p->x + model.a) / (2 * p->y);
  } else {
    lambda = (q->y - p->y) / (q->x - p->x);
  }
  mpq_class x3 = lambda * lambda - p->x - q->x;
  mpq_class y3 = lambda * (p->x - x3) - p->y;
  return AffinePoint{std::move(x3), std::move(y3)};
}

CurvePoint ec_mul(const EllipticModel& model, std::uint64_t n, const CurvePoint& p) {
  CurvePoint acc;
  CurvePoint r = p;
  while (n != 0) {
    if ((n & 1U) != 0) acc = ec_add(model, acc, r);
    n >>= 1U;
    // The last doubling would be thrown away.
    if (n != 0) r = ec_add(model, r, r);
  }
  return acc;
}

CurvePoint ec_neg(const CurvePoint& p) {
  if (!p) return p;
  return AffinePoint{p->x, -p->y};
}

std::optional<std::uint32_t> ec_torsion_order(const EllipticModel& model, const CurvePoint& p) {
  CurvePoint q = p;
  for (std::uint32_t k = 1;; ++k) {
    if (!q) return k;
    if (k == 12) return std::nullopt;
    q = ec_add(model, q, p);
  }
}

bool ec_contains(const EllipticModel& model, const CurvePoint& p) {
  if (!p) return true;
  // y² = (x² + a)·x + b on FLINT rationals, whose small values allocate nothing.
  fmpq_t x, lhs, rhs, t;
  fmpq_init(x);
  fmpq_init(lhs);
  fmpq_init(rhs);
  fmpq_init(t);
  fmpq_set_mpq(x, p->x.get_mpq_t());
  fmpq_set_mpq(lhs, p->y.get_mpq_t());
  fmpq_mul(lhs, lhs, lhs);
  fmpq_set_mpq(t, model.a.get_mpq_t());
  fmpq_mul(rhs, x, x);
  fmpq_add(rhs, rhs, t);
  fmpq_mul(rhs, rhs, x);
  fmpq_set_mpq(t, model.b.get_mpq_t());
  fmpq_add(rhs, rhs, t);
  const bool on = fmpq_equal(lhs, rhs) != 0;
  fmpq_clear(x);
  fmpq_clear(lhs);
  fmpq_clear(rhs);
  fmpq_clear(t);
  return on;
}

std::pair<LineQuotient, CurvePoint> tangent_step(const EllipticModel& model, const CurvePoint& r) {
  if (!r) return {LineQuotient{}, std::nullopt};
  if (r->y == 0) return {LineQuotient{{vertical(r->x)}, {}}, std::nullopt};
  const mpq_class lambda = (3 * r->x * r->x + model.a) / (2 * r->y);
  return line_over_vertical(*r, lambda, ec_add(model, r, r));
}

std::pair<LineQuotient, CurvePoint> chord_step(const EllipticModel& model, const CurvePoint& r,
                                               const CurvePoint& p) {
  if (!r || !p) return {LineQuotient{}, ec_add(model, r, p)};
  if (r->x == p->x) {
    if (r->y + p->y != 0) return tangent_step(model, r);
    return {LineQuotient{{vertical(r->x)}, {}}, std::nullopt};
  }
  const mpq_class lambda = (p->y - r->y) / (p->x - r->x);
  return line_over_vertical(*r, lambda, ec_add(model, r, p));
}

std::optional<LineQuotient> divisor_function(const EllipticModel& model,
                                             std::span<const WeightedCurvePoint> points) {
  std::uint64_t steps = 0;
  for (const WeightedCurvePoint& wp : points) {
    const std::uint64_t m = magnitude(wp.multiplicity);
    if (m > kMaxDivisorSteps - steps) return std::nullopt;
    steps += m;
  }
  LineQuotient f;
  CurvePoint r;
  for (const WeightedCurvePoint& wp : points) {
    const std::uint64_t m = magnitude(wp.multiplicity);
    for (std::uint64_t k = 0; k < m; ++k) {
      if (wp.multiplicity > 0) {
        auto [q, s] = chord_step(model, r, wp.point);
        append(f, q, false);
        r = std::move(s);
      } else {
        // Divide by the line through T = R − Pᵢ and Pᵢ, which passes through R.
        CurvePoint t = ec_add(model, r, ec_neg(wp.point));
        append(f, chord_step(model, t, wp.point).first, true);
        r = std::move(t);
      }
      if (point_bits(r) > kMaxDivisorPointBits) return std::nullopt;
    }
  }
  line_quotient_cancel(f);
  if (r) return std::nullopt;
  return f;
}

LineQuotient point_multiple_function(const EllipticModel& model, const CurvePoint& p,
                                     std::uint32_t n) {
  LineQuotient f;
  if (n == 0) return f;
  int bit = 31;
  while (((n >> bit) & 1U) == 0) --bit;
  CurvePoint t = p;
  for (--bit; bit >= 0; --bit) {
    const std::size_t nn = f.numerator.size(), nd = f.denominator.size();
    f.numerator.reserve(2 * nn + 2);
    f.denominator.reserve(2 * nd + 2);
    for (std::size_t i = 0; i < nn; ++i) f.numerator.push_back(f.numerator[i]);
    for (std::size_t i = 0; i < nd; ++i) f.denominator.push_back(f.denominator[i]);
    auto [q, s] = tangent_step(model, t);
    append(f, q, false);
    t = std::move(s);
    if (((n >> bit) & 1U) != 0) {
      auto [q2, s2] = chord_step(model, t, p);
      append(f, q2, false);
      t = std::move(s2);
    }
  }
  line_quotient_cancel(f);
  return f;
}

void line_quotient_cancel(LineQuotient& q) {
  std::size_t j = 0;
  while (j < q.numerator.size()) {
    auto it = std::find(q.denominator.begin(), q.denominator.end(), q.numerator[j]);
    if (it != q.denominator.end()) {
      q.denominator.erase(it);
      q.numerator.erase(q.numerator.begin() + static_cast<std::ptrdiff_t>(j));
    } else {
      ++j;
    }
  }
}

}  // namespace corvenna::integrate::algebraic
