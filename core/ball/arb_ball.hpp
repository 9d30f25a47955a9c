// corvenna/ball: midpoint-radius ball arithmetic on MPFR.
//
// An ArbBall is the closed interval [mid - rad, mid + rad], held as two MPFR numbers and a working
// precision in bits. It is the numeric value that travels with an error bound: the ball evaluator
// of expressions and the built-ins' `numeric_ball` compute with it, root refinement and certified
// solving hand out their enclosures as balls.
//
// Every ball this module returns encloses the exact image of its arguments. Each operation first
// computes its ball by fixed formulas with round-to-nearest (the midpoint, the radius, the
// widening term |mid| 2^-p of sums and products, the hull of the image of the ends); where
// rounding could leave that ball short of the exact image, it bounds the exact image with directed
// rounding and widens the radius (never moves the midpoint) just enough to cover it. A ball whose
// enclosure the formulas already guarantee, as with exact arithmetic, is returned unchanged.
//
//   ArbBall x(2.5, 0.001, 53);
//   std::string t = x.display();                              // "[2.500000 ± 1.00e-3]"
//   std::optional<ArbBall> q = x.div(ArbBall(0.5, 1.0, 53));   // nullopt: divisor contains 0
//   ArbBall s = x.sin().mul(x.exp());
//
// Operations that can fail (division by a ball containing 0, log, sqrt, asin, acos outside their
// domains, tan at or across a pole, and pow/div where a corner value is NaN) answer std::nullopt
// and never an error text; callers decide what to report. NaN and infinities otherwise flow
// through MPFR unchanged. Balls are plain values: copies are exact, operations build new balls and
// never change their arguments (widen_ulp excepted), and no state is shared between threads.
#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/mpfr.hpp"

namespace corvenna::ball {

// --- types ---------------------------------------------------------------------------------------

class ArbBall {
 public:
  // The largest valid working precision in bits (the smaller of 2^31 - 1 and MPFR's limit).
  static constexpr std::uint32_t kMaxPrecision =
      MPFR_PREC_MAX < 2147483647 ? static_cast<std::uint32_t>(MPFR_PREC_MAX) : 2147483647u;

  // True for 1 <= prec <= kMaxPrecision. Constructors given another precision stop the operation
  // with "ArbBall: precision out of range" (a programming error: callers taking a precision from
  // outside check it here first). from_rational also needs 2 * prec to be valid.
  [[nodiscard]] static bool is_valid_precision(std::uint64_t prec) noexcept;

  // --- construction ------------------------------------------------------------------------------

  // `ArbBall::new`: mid = `mid` at prec, rad = |rad| at prec (a NaN radius stays NaN). The radius
  // grows where prec is too small to hold the two doubles exactly.
  ArbBall(double mid, double rad, std::uint32_t prec);

  // mid = x at prec, radius 0 (or the rounding error of x when prec < 53 cannot hold it).
  [[nodiscard]] static ArbBall exact(double x, std::uint32_t prec);

  // mid = z at prec; the radius is |z - mid|, 0 when z fits in prec bits.
  [[nodiscard]] static ArbBall from_integer(const mpz_class& z, std::uint32_t prec);

  // mid = q at prec; radius |q2 - mid| with q2 = q at 2 prec, widened to |q - mid| where that is
  // larger, so 1/2 has radius 0 and 1/3 a positive radius below 2^-prec.
  [[nodiscard]] static ArbBall from_rational(const mpq_class& q, std::uint32_t prec);

  // [+0 ± +0] and [+0 ± +inf].
  [[nodiscard]] static ArbBall zero(std::uint32_t prec);
  [[nodiscard]] static ArbBall whole_line(std::uint32_t prec);

  // Copies (`ArbBall::clone`) keep each number exactly, at its own precision.
  ArbBall(const ArbBall&) = default;
  ArbBall& operator=(const ArbBall&) = default;
  ArbBall(ArbBall&&) noexcept = default;
  ArbBall& operator=(ArbBall&&) noexcept = default;

  // --- queries -----------------------------------------------------------------------------------

  // The midpoint and the radius as doubles, rounded to nearest.
  [[nodiscard]] double mid() const noexcept { return mid_.to_double(); }
  [[nodiscard]] double rad() const noexcept { return rad_.to_double(); }

  // The MPFR numbers themselves (the radius may have another precision than prec()).
  [[nodiscard]] const Mpfr& mid_mpfr() const noexcept { return mid_; }
  [[nodiscard]] const Mpfr& rad_mpfr() const noexcept { return rad_; }
  [[nodiscard]] std::uint32_t prec() const noexcept { return prec_; }

  // mid - rad and mid + rad at prec, rounded to nearest.
  [[nodiscard]] Mpfr lo() const;
  [[nodiscard]] Mpfr hi() const;

  // x >= lo and x <= hi, with x, lo and hi each taken at prec; false when any of them is NaN.
  [[nodiscard]] bool contains(double x) const;

  // The radius is a number equal to 0 (a NaN radius gives false).
  [[nodiscard]] bool is_exact() const noexcept;

  // Equal midpoints and equal radii by MPFR numeric equality (NaN equals nothing).
  [[nodiscard]] bool eq(const ArbBall& other) const noexcept;

  // "[", the midpoint as a double in fixed notation with 6 decimals, " ± ", the radius as a double
  // in scientific notation with 2 decimals and a bare exponent ("1.00e-3", "0.00e0"), "]".
  // Non-finite values print as "NaN", "inf", "-inf".
  [[nodiscard]] std::string display() const;

  // Adds the rounding allowance |mid| 2^-prec to the radius, at the radius's own precision (the
  // allowance is 0 above 1074 bits); a NaN or infinite midpoint makes the radius +inf.
  void widen_ulp();

  // --- arithmetic (results at the larger of the two precisions) ----------------------------------

  [[nodiscard]] ArbBall add(const ArbBall& y) const;
  [[nodiscard]] ArbBall sub(const ArbBall& y) const;
  [[nodiscard]] ArbBall mul(const ArbBall& y) const;
  // No value when the divisor contains 0 (or a corner quotient is NaN).
  [[nodiscard]] std::optional<ArbBall> div(const ArbBall& divisor) const;
  // Exact: the midpoint's sign flips, radius and precision stay.
  [[nodiscard]] ArbBall neg() const;
  // Binary powering by mul; n = 0 gives exactly [1 ± 0]; n < 0 gives 1 / x^|n|, or the whole line
  // when x^|n| contains 0.
  [[nodiscard]] ArbBall powi(std::int64_t n) const;
  // x^e at x's precision, by the four corners. The whole line when x reaches below 0 and e is not
  // exact; with an exact integral e a base reaching below 0 is fine (a pole inside gives the whole
  // line); no value when a corner is NaN (a negative base to a non-integral power).
  [[nodiscard]] std::optional<ArbBall> pow(const ArbBall& e) const;

  // --- functions (results at the argument's precision) -------------------------------------------

  [[nodiscard]] ArbBall exp() const;
  [[nodiscard]] std::optional<ArbBall> log() const;   // no value when lo <= 0
  [[nodiscard]] std::optional<ArbBall> sqrt() const;  // no value when lo < 0
  [[nodiscard]] ArbBall atan() const;
  [[nodiscard]] std::optional<ArbBall> asin() const;  // no value when lo < -1 or hi > 1
  [[nodiscard]] std::optional<ArbBall> acos() const;  // no value when lo < -1 or hi > 1
  [[nodiscard]] ArbBall sinh() const;
  [[nodiscard]] ArbBall cosh() const;
  [[nodiscard]] ArbBall tanh() const;
  // No value when an end lies within 1e-9 of a pole (a double test), when tan(lo) > tan(hi), or
  // when a pole pi/2 + k pi may lie in the ball.
  [[nodiscard]] std::optional<ArbBall> tan() const;
  // Lipschitz rules: mid = f(mid), radius = rad (sin, cos) or rad 2/sqrt(pi) (erf, erfc), widened
  // by widen_ulp; the radius is never clamped, so sin([0 ± 10]) is [0 ± 10].
  [[nodiscard]] ArbBall sin() const;
  [[nodiscard]] ArbBall cos() const;
  [[nodiscard]] ArbBall erf() const;
  [[nodiscard]] ArbBall erfc() const;
  // The integers spanned by the ends: floor([1.5 ± 1]) is [1 ± 1].
  [[nodiscard]] ArbBall floor() const;
  [[nodiscard]] ArbBall ceil() const;
  [[nodiscard]] ArbBall abs() const;

 private:
  ArbBall(Mpfr mid, Mpfr rad, std::uint32_t prec) noexcept
      : mid_(std::move(mid)), rad_(std::move(rad)), prec_(prec) {}
  struct Ops;  // the shared steps of the operations (arb_ball.cpp)

  Mpfr mid_;
  Mpfr rad_;
  std::uint32_t prec_;
};

// A rectangle in the complex plane.
class ComplexBall {
 public:
  // (exact(re), exact(im)) at prec (`ComplexBall::new`).
  ComplexBall(double re, double im, std::uint32_t prec);
  ComplexBall(ArbBall re, ArbBall im) noexcept : re(std::move(re)), im(std::move(im)) {}

  // (b, zero at b's precision).
  [[nodiscard]] static ComplexBall from_real(const ArbBall& b);

  // The modulus sqrt(re^2 + im^2); the whole line at re's precision when the sum's lower end is
  // below 0.
  [[nodiscard]] ArbBall abs() const;

  // The text of re, " + ", the text of im, "·i".
  [[nodiscard]] std::string display() const;

  ArbBall re;
  ArbBall im;
};

}  // namespace corvenna::ball
