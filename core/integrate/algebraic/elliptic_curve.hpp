// corvenna/integrate/algebraic: elliptic models of genus-one curves y² = P(x) (deg P = 3 or 4),
// the group law on their short form Y² = X³ + a·X + b over Q, and functions with a given
// principal divisor built as quotients of lines.
//
// Everything is exact rational arithmetic. Points handed to the group law must lie on the curve
// (ec_contains tests that); a point off it is the caller's fault.
//
//   auto m = elliptic_model_from_cubic({1, 0, 0, 1});            // Y² = X³ + 1
//   CurvePoint p = AffinePoint{2, 3};
//   ec_torsion_order(*m, p);                                      // 6
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <gmpxx.h>

#include "core/field/qpoly.hpp"

namespace corvenna::integrate::algebraic {

// Y² = X³ + a·X + b, with the x³ and x² coefficients of the source cubic that fix the change of
// variables (x, y) ↦ (lead·x + quad/3, lead·y). A built model has a non-zero discriminant.
struct EllipticModel {
  mpq_class a, b;
  mpq_class lead;  // never zero
  mpq_class quad;
};

// y² = P(x), deg P = 4, through the rational point (x0, y0), y0 ≠ 0: with s = x − x0 and
// w = (y − y0 − beta·s)/s² the curve becomes z² = D(w), D = cubic (four coefficients, D3 = −8·y0).
struct QuarticPointModel {
  field::QPoly cubic;
  mpq_class x0, y0;
  mpq_class beta;
  mpq_class c3, c4;  // s³ and s⁴ coefficients of P(x0 + s)
};

using RationalPoint = std::pair<mpq_class, mpq_class>;

// Absent unless P has degree exactly 3 and the model is non-singular.
[[nodiscard]] std::optional<EllipticModel> elliptic_model_from_cubic(const field::QPoly& p);
// R(t) = t⁴·P(α + 1/t) (four coefficients); absent unless deg P = 4 and P(α) = 0. The point
// (x, y) goes to (1/(x − α), y/(x − α)²), and (α, 0) to infinity.
[[nodiscard]] std::optional<field::QPoly> quartic_root_to_cubic(const field::QPoly& p,
                                                                const mpq_class& alpha);
[[nodiscard]] std::optional<std::pair<EllipticModel, mpq_class>> elliptic_model_from_quartic_root(
    const field::QPoly& p, const mpq_class& alpha);
// Absent unless deg P = 4, y0 ≠ 0 and P(x0) = y0².
[[nodiscard]] std::optional<QuarticPointModel> quartic_point_to_cubic(const field::QPoly& p,
                                                                      const mpq_class& x0,
                                                                      const mpq_class& y0);
// (w, z) on z² = D(w); absent when x = x0.
[[nodiscard]] std::optional<RationalPoint> quartic_point_map(const QuarticPointModel& model,
                                                             const mpq_class& x,
                                                             const mpq_class& y);
// −16·(4a³ + 27b²).
[[nodiscard]] mpq_class ec_discriminant(const EllipticModel& model);
[[nodiscard]] bool ec_is_nonsingular(const EllipticModel& model);
// The product by convolution, a.size() + b.size() − 1 entries (untrimmed); empty when either is.
[[nodiscard]] std::vector<mpq_class> qpoly_mul_slices(std::span<const mpq_class> a,
                                                      std::span<const mpq_class> b);

struct AffinePoint {
  mpq_class x, y;
};
// Absent is the point at infinity O, the neutral element.
using CurvePoint = std::optional<AffinePoint>;

// Y − coef·X − intercept, or the vertical X − coef when the intercept is absent.
struct LineFactor {
  mpq_class coef;
  std::optional<mpq_class> intercept;
  friend bool operator==(const LineFactor&, const LineFactor&) = default;
};

// Π numerator / Π denominator, in order of insertion; empty is the constant 1.
struct LineQuotient {
  std::vector<LineFactor> numerator;
  std::vector<LineFactor> denominator;
};

struct WeightedCurvePoint {
  CurvePoint point;
  std::int64_t multiplicity;
};

// Σ|mᵢ| accepted by divisor_function: each unit is one group addition on points whose height
// grows with it, so past this the work is not bounded by the input's size.
inline constexpr std::uint64_t kMaxDivisorSteps = 4096;
// Bits of a coordinate of divisor_function's running sum: the height of k·P grows as k², so a
// non-torsion point reaches megabit coordinates well within kMaxDivisorSteps.
inline constexpr std::uint64_t kMaxDivisorPointBits = std::uint64_t{1} << 14;

[[nodiscard]] CurvePoint ec_add(const EllipticModel& model, const CurvePoint& p,
                                const CurvePoint& q);
[[nodiscard]] CurvePoint ec_mul(const EllipticModel& model, std::uint64_t n, const CurvePoint& p);
[[nodiscard]] CurvePoint ec_neg(const CurvePoint& p);
// The smallest k in 1..12 with k·P = O.
[[nodiscard]] std::optional<std::uint32_t> ec_torsion_order(const EllipticModel& model,
                                                            const CurvePoint& p);
[[nodiscard]] bool ec_contains(const EllipticModel& model, const CurvePoint& p);

// The lines of ℓ/v with divisor (R) + (P) − (R + P) − (O), and R + P.
[[nodiscard]] std::pair<LineQuotient, CurvePoint> chord_step(const EllipticModel& model,
                                                             const CurvePoint& r,
                                                             const CurvePoint& p);
// The lines of ℓ/v for the tangent at R, and 2·R.
[[nodiscard]] std::pair<LineQuotient, CurvePoint> tangent_step(const EllipticModel& model,
                                                               const CurvePoint& r);
// f with div f = Σ mᵢ·(Pᵢ) − (Σ mᵢ)·(O); absent when the divisor is not principal, when
// Σ|mᵢ| passes kMaxDivisorSteps or a partial sum's coordinates pass kMaxDivisorPointBits.
[[nodiscard]] std::optional<LineQuotient> divisor_function(
    const EllipticModel& model, std::span<const WeightedCurvePoint> points);
// The function with divisor n·(P) − (n·P) − (n − 1)·(O).
[[nodiscard]] LineQuotient point_multiple_function(const EllipticModel& model, const CurvePoint& p,
                                                   std::uint32_t n);
// Removes each numerator factor together with the first equal denominator factor.
void line_quotient_cancel(LineQuotient& q);

}  // namespace corvenna::integrate::algebraic
