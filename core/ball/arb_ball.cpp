#include "core/ball/arb_ball.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "core/base/fatal.hpp"

// How enclosure is kept. Each operation computes its ball with round-to-nearest by fixed formulas
// and then asks whether rounding can have left the ball short of the exact image:
//  - Sums and products carry the widening term |mid| 2^-p, which covers the half-ulp error of the
//    rounded midpoint; the ternary values of the radius steps show whether one rounded down. When
//    none did, the ball encloses; otherwise the radius is raised to a bound computed upward.
//  - Functions of the ends (exp, log, ...) compute f at the two ends, so any inexact value can
//    fall inside the image. The exact image is bounded by f at the outward-rounded ends, rounded
//    outward (a correctly rounded value and its ternary give both directed roundings, so an end
//    that was exact costs no second evaluation), and the radius grows until the ball covers it.
//  - Lipschitz rules (sin, cos, erf, erfc, abs) keep the argument's radius plus the widening term.
//    A cheap test shows enclosure when the midpoint error fits in the term; otherwise the exact
//    image is bounded from the ends (and the extrema of sin and cos inside), as above.
// The midpoint is never moved, so a ball the formulas already make enclosing is returned as is.

namespace corvenna::ball {

namespace {

constexpr mpfr_rnd_t kNear = MPFR_RNDN;

// Beyond this many bits the argument reduction of the pole and extremum tests gives up and
// answers "may contain" (ends above about 2^1000000).
constexpr mpfr_prec_t kMaxReductionBits = 1 << 20;

// 2/sqrt(pi) as the erf rule's factor (the double nearest, which lies below the true value) and
// the next double above, an upper bound used to check enclosure.
constexpr double kErfFactor = 1.1283791670955126;
constexpr double kErfFactorUp = 1.1283791670955128;

using MpfrFn = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);

void check_precision(std::uint64_t prec) {
  if (!ArbBall::is_valid_precision(prec)) corvenna::fatal("ArbBall: precision out of range");
}

mpfr_prec_t max_prec(const Mpfr& a, const Mpfr& b) { return std::max(a.prec(), b.prec()); }

// A value rounded to nearest together with its ternary (the sign of rounded - exact): both
// directed roundings of the exact value follow from it.
struct Rounded {
  Mpfr value;
  int ternary = 0;

  Mpfr down() const {
    Mpfr r(value);
    if (ternary > 0) mpfr_nextbelow(r.get());
    return r;
  }
  Mpfr up() const {
    Mpfr r(value);
    if (ternary < 0) mpfr_nextabove(r.get());
    return r;
  }
};

Rounded apply(MpfrFn f, const Mpfr& x, mpfr_prec_t p) {
  Rounded r{Mpfr(p)};
  r.ternary = f(r.value.get(), x.get(), kNear);
  return r;
}

// The ends mid - rad and mid + rad at p, rounded to nearest.
Rounded lower_end(const Mpfr& mid, const Mpfr& rad, mpfr_prec_t p) {
  Rounded r{Mpfr(p)};
  r.ternary = mpfr_sub(r.value.get(), mid.get(), rad.get(), kNear);
  return r;
}
Rounded upper_end(const Mpfr& mid, const Mpfr& rad, mpfr_prec_t p) {
  Rounded r{Mpfr(p)};
  r.ternary = mpfr_add(r.value.get(), mid.get(), rad.get(), kNear);
  return r;
}

// Adds (rounding up) a bound of |exact - v| for v, the exact value rounded to nearest with
// ternary t: nothing when exact, half an ulp of v otherwise; the smallest positive number for an
// underflow to zero, +inf for an overflow.
void add_rounding_error(Mpfr& acc, const Mpfr& v, int t) {
  if (t == 0) return;
  Mpfr h(2);
  if (v.is_inf() || v.is_nan()) {
    mpfr_set_inf(h.get(), 1);
  } else if (v.is_zero()) {
    mpfr_set_ui_2exp(h.get(), 1, mpfr_get_emin() - 1, MPFR_RNDU);
  } else {
    mpfr_set_ui_2exp(h.get(), 1, mpfr_get_exp(v.get()) - v.prec() - 1, MPFR_RNDU);
  }
  mpfr_add(acc.get(), acc.get(), h.get(), MPFR_RNDU);
}

// Raises r (at its own precision) to at least `need`, rounding up.
void raise_to(Mpfr& r, const Mpfr& need) {
  if (mpfr_less_p(r.get(), need.get())) mpfr_set(r.get(), need.get(), MPFR_RNDU);
}

// |a| * b at rop's precision for b >= 0, to nearest; returns the ternary of the absolute value.
int mul_abs(Mpfr& rop, const Mpfr& a, const Mpfr& b) {
  int t = mpfr_mul(rop.get(), a.get(), b.get(), kNear);
  if (mpfr_signbit(rop.get())) {
    mpfr_neg(rop.get(), rop.get(), kNear);
    t = -t;
  }
  return t;
}

// |a| * b rounded up, for b >= 0.
void mul_abs_up(Mpfr& rop, const Mpfr& a, const Mpfr& b) {
  mpfr_mul(rop.get(), a.get(), b.get(), MPFR_RNDA);
  mpfr_abs(rop.get(), rop.get(), kNear);
}

// The widening term at p for the midpoint m: |m| at p times 2^-p taken as a double (0 above 1074
// bits).
Mpfr widening_term(const Mpfr& m, mpfr_prec_t p) {
  Mpfr term(p);
  mpfr_abs(term.get(), m.get(), kNear);
  mpfr_mul_d(term.get(), term.get(), std::pow(2.0, -static_cast<double>(p)), kNear);
  return term;
}

// True when term >= the rounding error bound of the midpoint m (exact or rounded to nearest with
// ternary t).
bool term_covers(const Mpfr& term, const Mpfr& m, int t) {
  if (t == 0) return true;
  Mpfr bound(2);
  mpfr_set_zero(bound.get(), 1);
  add_rounding_error(bound, m, t);
  return mpfr_greaterequal_p(term.get(), bound.get());
}

// True when [mid - rad, mid + rad] contains [lo, hi] for certain.
bool covers(const Mpfr& mid, const Mpfr& rad, const Mpfr& lo, const Mpfr& hi) {
  Mpfr t(max_prec(mid, rad) + 64);
  mpfr_sub(t.get(), mid.get(), rad.get(), MPFR_RNDU);
  if (!mpfr_lessequal_p(t.get(), lo.get())) return false;
  mpfr_add(t.get(), mid.get(), rad.get(), MPFR_RNDD);
  return mpfr_greaterequal_p(t.get(), hi.get());
}

// Widens rad (never moves mid) until the ball contains [lo, hi], a bound of the exact image.
// NaN anywhere, an infinite midpoint or an infinite radius leave the ball as it is.
void cover(const Mpfr& mid, Mpfr& rad, const Mpfr& lo, const Mpfr& hi) {
  if (!mid.is_number() || !rad.is_number() || lo.is_nan() || hi.is_nan()) return;
  if (covers(mid, rad, lo, hi)) return;
  Mpfr need(rad.prec());
  mpfr_sub(need.get(), mid.get(), lo.get(), MPFR_RNDU);
  Mpfr need_hi(rad.prec());
  mpfr_sub(need_hi.get(), hi.get(), mid.get(), MPFR_RNDU);
  mpfr_max(need.get(), need.get(), need_hi.get(), MPFR_RNDU);
  raise_to(rad, need);
}

// mid = (a + b) / 2 and rad = (b - a) / 2 at p, sum and difference each rounded at p, then
// divided by 2.0. Returns true when every step was exact.
bool hull(Mpfr& mid, Mpfr& rad, const Mpfr& a, const Mpfr& b) {
  int t = mpfr_add(mid.get(), a.get(), b.get(), kNear);
  t |= mpfr_div_d(mid.get(), mid.get(), 2.0, kNear);
  t |= mpfr_sub(rad.get(), b.get(), a.get(), kNear);
  t |= mpfr_div_d(rad.get(), rad.get(), 2.0, kNear);
  return t == 0;
}

// Does [lo, hi] (exact values) possibly contain a point x with x / (periods pi) - shift an
// integer? False only when certainly not: pi is bracketed at a precision that resolves the ends,
// and an undecidable or non-finite case answers true.
bool may_contain_point(const Mpfr& lo, const Mpfr& hi, unsigned periods, double shift) {
  if (!lo.is_number() || !hi.is_number()) return true;
  const mpfr_exp_t e_lo = lo.is_zero() ? 0 : mpfr_get_exp(lo.get());
  const mpfr_exp_t e_hi = hi.is_zero() ? 0 : mpfr_get_exp(hi.get());
  const mpfr_exp_t e = std::max<mpfr_exp_t>({e_lo, e_hi, 0});
  const mpfr_exp_t w = std::max<mpfr_exp_t>(max_prec(lo, hi), 53) + e + 64;
  if (w > kMaxReductionBits) return true;
  Mpfr pi_down(w);
  Mpfr pi_up(w);
  mpfr_const_pi(pi_down.get(), MPFR_RNDD);
  mpfr_const_pi(pi_up.get(), MPFR_RNDU);
  mpfr_mul_ui(pi_down.get(), pi_down.get(), periods, MPFR_RNDD);
  mpfr_mul_ui(pi_up.get(), pi_up.get(), periods, MPFR_RNDU);
  // t(x) = x / (periods pi) - shift, bounded below at lo and above at hi.
  Mpfr t_lo(w);
  mpfr_div(t_lo.get(), lo.get(), mpfr_sgn(lo.get()) >= 0 ? pi_up.get() : pi_down.get(), MPFR_RNDD);
  mpfr_sub_d(t_lo.get(), t_lo.get(), shift, MPFR_RNDD);
  Mpfr t_hi(w);
  mpfr_div(t_hi.get(), hi.get(), mpfr_sgn(hi.get()) >= 0 ? pi_down.get() : pi_up.get(), MPFR_RNDU);
  mpfr_sub_d(t_hi.get(), t_hi.get(), shift, MPFR_RNDU);
  Mpfr k(w);
  mpfr_rint_ceil(k.get(), t_lo.get(), kNear);
  return mpfr_lessequal_p(k.get(), t_hi.get());
}

bool is_negative(const Mpfr& x) { return x.is_number() && mpfr_sgn(x.get()) < 0; }
bool is_positive(const Mpfr& x) { return x.is_number() && mpfr_sgn(x.get()) > 0; }

// Lower and upper folds of step values over corners: any NaN gives false.
bool min_max(const std::vector<Mpfr>& values, Mpfr& lo, Mpfr& hi) {
  for (const Mpfr& v : values) {
    if (v.is_nan()) return false;
  }
  mpfr_set(lo.get(), values[0].get(), kNear);
  mpfr_set(hi.get(), values[0].get(), kNear);
  for (std::size_t i = 1; i < values.size(); ++i) {
    if (!mpfr_lessequal_p(lo.get(), values[i].get())) mpfr_set(lo.get(), values[i].get(), kNear);
    if (mpfr_lessequal_p(hi.get(), values[i].get())) mpfr_set(hi.get(), values[i].get(), kNear);
  }
  return true;
}

std::string fixed6(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return fmt::format("{:.6f}", v);
}

// One digit, the point, two digits, "e" and the bare decimal exponent: "1.00e-3", "0.00e0".
std::string scientific2(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  const std::string s = fmt::format("{:.2e}", v);
  const std::size_t e = s.find('e');
  std::size_t i = e + 1;
  const bool negative = s[i] == '-';
  if (s[i] == '-' || s[i] == '+') ++i;
  int exponent = 0;
  for (; i < s.size(); ++i) exponent = exponent * 10 + (s[i] - '0');
  return fmt::format("{}e{}", s.substr(0, e), negative ? -exponent : exponent);
}

}  // namespace

// The shared steps of the operations, with access to the ball's numbers.
struct ArbBall::Ops {
  enum class Domain { kAll, kPositive, kNonNegative, kUnit };
  enum class Lipschitz { kSin, kCos, kErf, kErfc, kAbs };

  static ArbBall add_or_sub(const ArbBall& x, const ArbBall& y, bool subtract);
  static std::optional<ArbBall> monotone(const ArbBall& x, MpfrFn f, bool increasing,
                                         Domain domain);
  static ArbBall lipschitz(const ArbBall& x, Lipschitz kind);
  static void bound_lipschitz(const ArbBall& x, Lipschitz kind, Mpfr& lo, Mpfr& hi);
  static ArbBall powi_unsigned(const ArbBall& x, std::uint64_t n);
};

// --- construction ----------------------------------------------------------------------------

bool ArbBall::is_valid_precision(std::uint64_t prec) noexcept {
  return prec >= 1 && prec <= kMaxPrecision && prec >= MPFR_PREC_MIN;
}

ArbBall::ArbBall(double mid, double rad, std::uint32_t prec)
    : mid_((check_precision(prec), Mpfr(prec))), rad_(prec), prec_(prec) {
  const int t_mid = mpfr_set_d(mid_.get(), mid, kNear);
  const int t_rad = mpfr_set_d(rad_.get(), std::fabs(rad), kNear);
  // Only below 53 bits can the doubles round; then cover [mid - |rad|, mid + |rad|] exactly.
  if ((t_mid != 0 || t_rad < 0) && rad_.is_number() && mid_.is_number()) {
    Mpfr need(prec);
    Mpfr error(64);
    mpfr_set_d(error.get(), mid, kNear);
    mpfr_sub(error.get(), error.get(), mid_.get(), MPFR_RNDA);
    mpfr_abs(error.get(), error.get(), kNear);
    mpfr_set_d(need.get(), std::fabs(rad), MPFR_RNDU);
    mpfr_add(need.get(), need.get(), error.get(), MPFR_RNDU);
    raise_to(rad_, need);
  }
}

ArbBall ArbBall::exact(double x, std::uint32_t prec) { return ArbBall(x, 0.0, prec); }

ArbBall ArbBall::from_integer(const mpz_class& z, std::uint32_t prec) {
  check_precision(prec);
  Mpfr mid(prec);
  Mpfr rad(prec);
  if (mpfr_set_z(mid.get(), z.get_mpz_t(), kNear) == 0) {
    mpfr_set_zero(rad.get(), 1);
  } else {
    // The rounding error |z - mid|, rounded up.
    mpfr_sub_z(rad.get(), mid.get(), z.get_mpz_t(), MPFR_RNDA);
    mpfr_abs(rad.get(), rad.get(), kNear);
  }
  return ArbBall(std::move(mid), std::move(rad), prec);
}

ArbBall ArbBall::from_rational(const mpq_class& q, std::uint32_t prec) {
  check_precision(prec);
  check_precision(2 * static_cast<std::uint64_t>(prec));
  Mpfr mid(prec);
  const int t_mid = mpfr_set_q(mid.get(), q.get_mpq_t(), kNear);
  Mpfr q2(2 * static_cast<mpfr_prec_t>(prec));
  mpfr_set_q(q2.get(), q.get_mpq_t(), kNear);
  Mpfr rad(prec);
  mpfr_sub(rad.get(), q2.get(), mid.get(), kNear);
  mpfr_abs(rad.get(), rad.get(), kNear);
  if (t_mid != 0 && mid.is_number()) {
    // q2 is itself rounded: compare with the exact error |q - mid| and take that when larger.
    mpq_class error;
    mpfr_get_q(error.get_mpq_t(), mid.get());
    error = q - error;
    mpq_abs(error.get_mpq_t(), error.get_mpq_t());
    if (mpfr_cmp_q(rad.get(), error.get_mpq_t()) < 0) {
      mpfr_set_q(rad.get(), error.get_mpq_t(), MPFR_RNDU);
    }
  }
  return ArbBall(std::move(mid), std::move(rad), prec);
}

ArbBall ArbBall::zero(std::uint32_t prec) { return ArbBall(0.0, 0.0, prec); }

ArbBall ArbBall::whole_line(std::uint32_t prec) {
  ArbBall b(0.0, 0.0, prec);
  mpfr_set_inf(b.rad_.get(), 1);
  return b;
}

// --- queries ---------------------------------------------------------------------------------

Mpfr ArbBall::lo() const { return lower_end(mid_, rad_, prec_).value; }

Mpfr ArbBall::hi() const { return upper_end(mid_, rad_, prec_).value; }

bool ArbBall::contains(double x) const {
  Mpfr v(prec_);
  mpfr_set_d(v.get(), x, kNear);
  const Mpfr l = lo();
  const Mpfr h = hi();
  return mpfr_greaterequal_p(v.get(), l.get()) && mpfr_lessequal_p(v.get(), h.get());
}

bool ArbBall::is_exact() const noexcept { return rad_.is_zero(); }

bool ArbBall::eq(const ArbBall& other) const noexcept {
  return mpfr_equal_p(mid_.get(), other.mid_.get()) && mpfr_equal_p(rad_.get(), other.rad_.get());
}

std::string ArbBall::display() const {
  return fmt::format("[{} ± {}]", fixed6(mid()), scientific2(rad()));
}

void ArbBall::widen_ulp() {
  if (!mid_.is_number()) {
    Mpfr r(prec_);
    mpfr_set_inf(r.get(), 1);
    rad_ = std::move(r);
    return;
  }
  const Mpfr term = widening_term(mid_, prec_);
  mpfr_add(rad_.get(), rad_.get(), term.get(), kNear);
}

// --- arithmetic ------------------------------------------------------------------------------

ArbBall ArbBall::Ops::add_or_sub(const ArbBall& x, const ArbBall& y, bool subtract) {
  const std::uint32_t p = std::max(x.prec_, y.prec_);
  Mpfr mid(p);
  const int t_mid = subtract ? mpfr_sub(mid.get(), x.mid_.get(), y.mid_.get(), kNear)
                             : mpfr_add(mid.get(), x.mid_.get(), y.mid_.get(), kNear);
  Mpfr sum(p);
  const int t_sum = mpfr_add(sum.get(), x.rad_.get(), y.rad_.get(), kNear);
  const Mpfr term = widening_term(mid, p);
  Mpfr rad(p);
  const int t_rad = mpfr_add(rad.get(), sum.get(), term.get(), kNear);
  // rad >= sum always; the term covers the midpoint's error unless the last step rounded down.
  const bool encloses = t_sum >= 0 && (t_mid == 0 || (t_rad >= 0 && term_covers(term, mid, t_mid)));
  if (!encloses && rad.is_number()) {
    Mpfr need(p);
    mpfr_add(need.get(), x.rad_.get(), y.rad_.get(), MPFR_RNDU);
    add_rounding_error(need, mid, t_mid);
    raise_to(rad, need);
  }
  return ArbBall(std::move(mid), std::move(rad), p);
}

ArbBall ArbBall::add(const ArbBall& y) const { return Ops::add_or_sub(*this, y, false); }

ArbBall ArbBall::sub(const ArbBall& y) const { return Ops::add_or_sub(*this, y, true); }

ArbBall ArbBall::mul(const ArbBall& y) const {
  const ArbBall& x = *this;
  const std::uint32_t p = std::max(x.prec_, y.prec_);
  Mpfr mid(p);
  const int t_mid = mpfr_mul(mid.get(), x.mid_.get(), y.mid_.get(), kNear);
  Mpfr s(p);
  Mpfr u(p);
  int worst = std::min(0, mul_abs(s, x.mid_, y.rad_));
  worst = std::min(worst, mul_abs(u, y.mid_, x.rad_));
  worst = std::min(worst, mpfr_add(s.get(), s.get(), u.get(), kNear));
  worst = std::min(worst, mpfr_mul(u.get(), x.rad_.get(), y.rad_.get(), kNear));
  worst = std::min(worst, mpfr_add(s.get(), s.get(), u.get(), kNear));
  const Mpfr term = widening_term(mid, p);
  Mpfr rad(p);
  const int t_rad = mpfr_add(rad.get(), s.get(), term.get(), kNear);
  const bool encloses = worst == 0 && (t_mid == 0 || (t_rad >= 0 && term_covers(term, mid, t_mid)));
  if (!encloses && rad.is_number()) {
    Mpfr need(p);
    mul_abs_up(need, x.mid_, y.rad_);
    mul_abs_up(u, y.mid_, x.rad_);
    mpfr_add(need.get(), need.get(), u.get(), MPFR_RNDU);
    mpfr_mul(u.get(), x.rad_.get(), y.rad_.get(), MPFR_RNDU);
    mpfr_add(need.get(), need.get(), u.get(), MPFR_RNDU);
    add_rounding_error(need, mid, t_mid);
    raise_to(rad, need);
  }
  return ArbBall(std::move(mid), std::move(rad), p);
}

std::optional<ArbBall> ArbBall::div(const ArbBall& y) const {
  const ArbBall& x = *this;
  if (y.contains(0.0)) return std::nullopt;
  const std::uint32_t p = std::max(x.prec_, y.prec_);
  const Rounded x_ends[2] = {lower_end(x.mid_, x.rad_, x.prec_),
                             upper_end(x.mid_, x.rad_, x.prec_)};
  const Rounded y_ends[2] = {lower_end(y.mid_, y.rad_, y.prec_),
                             upper_end(y.mid_, y.rad_, y.prec_)};
  // Corners x.lo/y.lo, x.lo/y.hi, x.hi/y.lo, x.hi/y.hi at x's precision (exact at p >= it).
  std::vector<Mpfr> corners;
  corners.reserve(4);
  int ternaries[4];
  for (int i = 0; i < 4; ++i) {
    Mpfr q(x.prec_);
    ternaries[i] = mpfr_div(q.get(), x_ends[i / 2].value.get(), y_ends[i % 2].value.get(), kNear);
    corners.push_back(std::move(q));
  }
  Mpfr lower(p);
  Mpfr upper(p);
  if (!min_max(corners, lower, upper)) return std::nullopt;
  Mpfr mid(p);
  Mpfr rad(p);
  const bool exact = hull(mid, rad, lower, upper);

  // Bound x / y over the box of outward-rounded ends; a corner whose ends rounded outward (or not
  // at all) reuses the quotient above.
  const Mpfr x_out[2] = {x_ends[0].down(), x_ends[1].up()};
  const Mpfr y_out[2] = {y_ends[0].down(), y_ends[1].up()};
  const bool x_same[2] = {x_ends[0].ternary <= 0, x_ends[1].ternary >= 0};
  const bool y_same[2] = {y_ends[0].ternary <= 0, y_ends[1].ternary >= 0};
  bool all_exact = exact;
  for (int i = 0; i < 4; ++i) {
    all_exact = all_exact && ternaries[i] == 0 && x_same[i / 2] && y_same[i % 2];
  }
  if (all_exact) return ArbBall(std::move(mid), std::move(rad), p);
  if (!is_positive(y_out[0]) && !is_negative(y_out[1])) return std::nullopt;
  std::vector<Mpfr> downs;
  std::vector<Mpfr> ups;
  for (int i = 0; i < 4; ++i) {
    if (x_same[i / 2] && y_same[i % 2]) {
      const Rounded q{corners[i], ternaries[i]};
      downs.push_back(q.down());
      ups.push_back(q.up());
    } else {
      Rounded q{Mpfr(p)};
      q.ternary = mpfr_div(q.value.get(), x_out[i / 2].get(), y_out[i % 2].get(), kNear);
      downs.push_back(q.down());
      ups.push_back(q.up());
    }
  }
  Mpfr lo_bound(p);
  Mpfr hi_bound(p);
  Mpfr unused(p);
  if (!min_max(downs, lo_bound, unused) || !min_max(ups, unused, hi_bound)) return std::nullopt;
  cover(mid, rad, lo_bound, hi_bound);
  return ArbBall(std::move(mid), std::move(rad), p);
}

ArbBall ArbBall::neg() const {
  Mpfr mid(mid_);
  mpfr_neg(mid.get(), mid.get(), kNear);
  return ArbBall(std::move(mid), Mpfr(rad_), prec_);
}

ArbBall ArbBall::Ops::powi_unsigned(const ArbBall& x, std::uint64_t n) {
  ArbBall acc = ArbBall::exact(1.0, x.prec_);
  ArbBall base = x;
  while (n != 0) {
    if (n & 1) acc = acc.mul(base);
    n >>= 1;
    if (n != 0) base = base.mul(base);  // the square after the top bit is never used
  }
  return acc;
}

ArbBall ArbBall::powi(std::int64_t n) const {
  if (n == 0) return exact(1.0, prec_);
  if (n > 0) return Ops::powi_unsigned(*this, static_cast<std::uint64_t>(n));
  const std::uint64_t magnitude = 0 - static_cast<std::uint64_t>(n);
  std::optional<ArbBall> q = exact(1.0, prec_).div(Ops::powi_unsigned(*this, magnitude));
  if (!q) return whole_line(prec_);
  return std::move(*q);
}

std::optional<ArbBall> ArbBall::pow(const ArbBall& e) const {
  const ArbBall& x = *this;
  const std::uint32_t p = x.prec_;
  const Rounded x_ends[2] = {lower_end(x.mid_, x.rad_, p), upper_end(x.mid_, x.rad_, p)};
  const bool negative_base = is_negative(x_ends[0].value);
  if (negative_base && !e.rad_.is_zero()) return whole_line(p);
  const Rounded e_ends[2] = {lower_end(e.mid_, e.rad_, e.prec_),
                             upper_end(e.mid_, e.rad_, e.prec_)};
  std::vector<Mpfr> corners;
  corners.reserve(4);
  int ternaries[4];
  for (int i = 0; i < 4; ++i) {
    Mpfr v(p);
    ternaries[i] = mpfr_pow(v.get(), x_ends[i / 2].value.get(), e_ends[i % 2].value.get(), kNear);
    corners.push_back(std::move(v));
  }
  Mpfr lower(p);
  Mpfr upper(p);
  if (!min_max(corners, lower, upper)) return std::nullopt;
  Mpfr mid(p);
  Mpfr rad(p);
  const bool exact = hull(mid, rad, lower, upper);

  // Bound x^e over the box of outward ends. x^e is monotone in each argument on x >= 0, so the
  // extremes sit at corners; a base reaching below 0 (integral exact exponent) also takes the
  // values at -0 and +0, which catch the minimum 0 of an even power and a pole at 0.
  Mpfr x_out[2] = {x_ends[0].down(), x_ends[1].up()};
  const Mpfr e_out[2] = {e_ends[0].down(), e_ends[1].up()};
  if (!negative_base && is_negative(x_out[0])) mpfr_set_zero(x_out[0].get(), 1);
  const bool x_same[2] = {mpfr_equal_p(x_out[0].get(), x_ends[0].value.get()) != 0,
                          x_ends[1].ternary >= 0};
  const bool e_same[2] = {e_ends[0].ternary <= 0, e_ends[1].ternary >= 0};
  const bool zero_inside = negative_base && !is_negative(x_out[1]);
  bool all_exact = exact && !zero_inside;
  for (int i = 0; i < 4; ++i) {
    all_exact = all_exact && ternaries[i] == 0 && x_same[i / 2] && e_same[i % 2];
  }
  if (all_exact) return ArbBall(std::move(mid), std::move(rad), p);
  std::vector<Mpfr> downs;
  std::vector<Mpfr> ups;
  auto add_value = [&](const Mpfr& base, const Mpfr& exponent) {
    Rounded v{Mpfr(p)};
    v.ternary = mpfr_pow(v.value.get(), base.get(), exponent.get(), kNear);
    downs.push_back(v.down());
    ups.push_back(v.up());
  };
  for (int i = 0; i < 4; ++i) {
    if (x_same[i / 2] && e_same[i % 2]) {
      const Rounded v{corners[i], ternaries[i]};
      downs.push_back(v.down());
      ups.push_back(v.up());
    } else {
      add_value(x_out[i / 2], e_out[i % 2]);
    }
  }
  if (zero_inside) {
    Mpfr zero(p);
    for (int sign : {-1, 1}) {
      mpfr_set_zero(zero.get(), sign);
      add_value(zero, e_out[0]);
      add_value(zero, e_out[1]);
    }
  }
  Mpfr lo_bound(p);
  Mpfr hi_bound(p);
  Mpfr unused(p);
  if (!min_max(downs, lo_bound, unused) || !min_max(ups, unused, hi_bound)) return std::nullopt;
  cover(mid, rad, lo_bound, hi_bound);
  return ArbBall(std::move(mid), std::move(rad), p);
}

// --- functions of the ends -------------------------------------------------------------------

std::optional<ArbBall> ArbBall::Ops::monotone(const ArbBall& x, MpfrFn f, bool increasing,
                                              Domain domain) {
  const std::uint32_t p = x.prec_;
  const Rounded lo = lower_end(x.mid_, x.rad_, p);
  const Rounded hi = upper_end(x.mid_, x.rad_, p);
  // Domain tests on the ends as computed; a NaN end passes them.
  switch (domain) {
    case Domain::kAll: break;
    case Domain::kPositive:
      if (lo.value.is_number() && mpfr_sgn(lo.value.get()) <= 0) return std::nullopt;
      break;
    case Domain::kNonNegative:
      if (lo.value.is_number() && mpfr_sgn(lo.value.get()) < 0) return std::nullopt;
      break;
    case Domain::kUnit:
      if (lo.value.is_number() && mpfr_cmp_si(lo.value.get(), -1) < 0) return std::nullopt;
      if (hi.value.is_number() && mpfr_cmp_si(hi.value.get(), 1) > 0) return std::nullopt;
      break;
  }
  const Rounded f_lo = apply(f, lo.value, p);
  const Rounded f_hi = apply(f, hi.value, p);
  Mpfr mid(p);
  Mpfr rad(p);
  const bool exact =
      increasing ? hull(mid, rad, f_lo.value, f_hi.value) : hull(mid, rad, f_hi.value, f_lo.value);
  if (exact && lo.ternary == 0 && hi.ternary == 0 && f_lo.ternary == 0 && f_hi.ternary == 0) {
    return ArbBall(std::move(mid), std::move(rad), p);
  }
  // f at the outward ends, clamped into the domain where the rounding stepped out of it.
  Mpfr lo_out = lo.down();
  Mpfr hi_out = hi.up();
  bool lo_same = lo.ternary <= 0;
  bool hi_same = hi.ternary >= 0;
  if ((domain == Domain::kNonNegative || domain == Domain::kPositive) && is_negative(lo_out)) {
    mpfr_set_zero(lo_out.get(), 1);
    lo_same = false;
  }
  if (domain == Domain::kUnit) {
    if (mpfr_cmp_si(lo_out.get(), -1) < 0) {
      mpfr_set_si(lo_out.get(), -1, kNear);
      lo_same = false;
    }
    if (mpfr_cmp_si(hi_out.get(), 1) > 0) {
      mpfr_set_si(hi_out.get(), 1, kNear);
      hi_same = false;
    }
  }
  const Rounded at_lo = lo_same ? f_lo : apply(f, lo_out, p);
  const Rounded at_hi = hi_same ? f_hi : apply(f, hi_out, p);
  if (increasing) {
    cover(mid, rad, at_lo.down(), at_hi.up());
  } else {
    cover(mid, rad, at_hi.down(), at_lo.up());
  }
  return ArbBall(std::move(mid), std::move(rad), p);
}

ArbBall ArbBall::exp() const { return *Ops::monotone(*this, mpfr_exp, true, Ops::Domain::kAll); }

std::optional<ArbBall> ArbBall::log() const {
  return Ops::monotone(*this, mpfr_log, true, Ops::Domain::kPositive);
}

std::optional<ArbBall> ArbBall::sqrt() const {
  return Ops::monotone(*this, mpfr_sqrt, true, Ops::Domain::kNonNegative);
}

ArbBall ArbBall::atan() const { return *Ops::monotone(*this, mpfr_atan, true, Ops::Domain::kAll); }

std::optional<ArbBall> ArbBall::asin() const {
  return Ops::monotone(*this, mpfr_asin, true, Ops::Domain::kUnit);
}

std::optional<ArbBall> ArbBall::acos() const {
  return Ops::monotone(*this, mpfr_acos, false, Ops::Domain::kUnit);
}

ArbBall ArbBall::sinh() const { return *Ops::monotone(*this, mpfr_sinh, true, Ops::Domain::kAll); }

ArbBall ArbBall::tanh() const { return *Ops::monotone(*this, mpfr_tanh, true, Ops::Domain::kAll); }

ArbBall ArbBall::floor() const {
  return *Ops::monotone(*this, mpfr_rint_floor, true, Ops::Domain::kAll);
}

ArbBall ArbBall::ceil() const {
  return *Ops::monotone(*this, mpfr_rint_ceil, true, Ops::Domain::kAll);
}

std::optional<ArbBall> ArbBall::tan() const {
  const std::uint32_t p = prec_;
  const Rounded lo = lower_end(mid_, rad_, p);
  const Rounded hi = upper_end(mid_, rad_, p);
  for (const Rounded* end : {&lo, &hi}) {
    const double r = std::fmod(end->value.to_double(), 3.141592653589793);
    if (std::fabs(std::fabs(r) - 1.5707963267948966) < 1e-9) return std::nullopt;
  }
  const Rounded t_lo = apply(mpfr_tan, lo.value, p);
  const Rounded t_hi = apply(mpfr_tan, hi.value, p);
  if (mpfr_greater_p(t_lo.value.get(), t_hi.value.get())) return std::nullopt;
  Mpfr mid(p);
  Mpfr rad(p);
  hull(mid, rad, t_lo.value, t_hi.value);
  if (!lo.value.is_number() || !hi.value.is_number()) {
    return ArbBall(std::move(mid), std::move(rad), p);
  }
  // The double tests above miss a ball that spans a pole with tan(lo) <= tan(hi); bracket the
  // poles pi/2 + k pi properly. Without one inside, tan increases over the ball.
  const Mpfr lo_out = lo.down();
  const Mpfr hi_out = hi.up();
  if (may_contain_point(lo_out, hi_out, 1, 0.5)) return std::nullopt;
  const Rounded at_lo = lo.ternary <= 0 ? t_lo : apply(mpfr_tan, lo_out, p);
  const Rounded at_hi = hi.ternary >= 0 ? t_hi : apply(mpfr_tan, hi_out, p);
  cover(mid, rad, at_lo.down(), at_hi.up());
  return ArbBall(std::move(mid), std::move(rad), p);
}

ArbBall ArbBall::cosh() const {
  const std::uint32_t p = prec_;
  const Rounded lo = lower_end(mid_, rad_, p);
  const Rounded hi = upper_end(mid_, rad_, p);
  const Rounded c1 = apply(mpfr_cosh, lo.value, p);
  const Rounded c2 = apply(mpfr_cosh, hi.value, p);
  const bool spans_zero = lo.value.is_number() && hi.value.is_number() &&
                          mpfr_sgn(lo.value.get()) <= 0 && mpfr_sgn(hi.value.get()) >= 0;
  Mpfr mid(p);
  Mpfr rad(p);
  if (spans_zero) {
    Mpfr one(p);
    mpfr_set_ui(one.get(), 1, kNear);
    hull(mid, rad, one, mpfr_greater_p(c1.value.get(), c2.value.get()) ? c1.value : c2.value);
  } else if (mpfr_less_p(c1.value.get(), c2.value.get())) {
    hull(mid, rad, c1.value, c2.value);
  } else {
    hull(mid, rad, c2.value, c1.value);
  }
  // cosh over the outward ends: 1 at the bottom when 0 lies inside, else the end nearer 0.
  const Mpfr lo_out = lo.down();
  const Mpfr hi_out = hi.up();
  const Rounded at_lo = lo.ternary <= 0 ? c1 : apply(mpfr_cosh, lo_out, p);
  const Rounded at_hi = hi.ternary >= 0 ? c2 : apply(mpfr_cosh, hi_out, p);
  Mpfr lo_bound(p);
  if (is_positive(lo_out)) {
    lo_bound = at_lo.down();
  } else if (is_negative(hi_out)) {
    lo_bound = at_hi.down();
  } else {
    mpfr_set_ui(lo_bound.get(), 1, kNear);
  }
  Mpfr hi_bound = at_lo.up();
  const Mpfr up_hi = at_hi.up();
  mpfr_max(hi_bound.get(), hi_bound.get(), up_hi.get(), MPFR_RNDU);
  cover(mid, rad, lo_bound, hi_bound);
  return ArbBall(std::move(mid), std::move(rad), p);
}

// --- Lipschitz rules -------------------------------------------------------------------------

// Bounds the exact image of x under the rule's function from the outward ends: monotone for erf,
// erfc and abs (away from 0), and for sin and cos the ends together with any extremum inside.
void ArbBall::Ops::bound_lipschitz(const ArbBall& x, Lipschitz kind, Mpfr& lo, Mpfr& hi) {
  const std::uint32_t p = x.prec_;
  const Mpfr lo_out = lower_end(x.mid_, x.rad_, p).down();
  const Mpfr hi_out = upper_end(x.mid_, x.rad_, p).up();
  MpfrFn f = mpfr_abs;
  switch (kind) {
    case Lipschitz::kSin: f = mpfr_sin; break;
    case Lipschitz::kCos: f = mpfr_cos; break;
    case Lipschitz::kErf: f = mpfr_erf; break;
    case Lipschitz::kErfc: f = mpfr_erfc; break;
    case Lipschitz::kAbs: f = mpfr_abs; break;
  }
  const Rounded at_lo = apply(f, lo_out, p);
  const Rounded at_hi = apply(f, hi_out, p);
  lo = at_lo.down();
  hi = at_lo.up();
  const Mpfr down_hi = at_hi.down();
  const Mpfr up_hi = at_hi.up();
  mpfr_min(lo.get(), lo.get(), down_hi.get(), MPFR_RNDD);
  mpfr_max(hi.get(), hi.get(), up_hi.get(), MPFR_RNDU);
  switch (kind) {
    case Lipschitz::kSin:
      // Maxima at pi/2 + 2k pi, minima at -pi/2 + 2k pi.
      if (may_contain_point(lo_out, hi_out, 2, 0.25)) mpfr_set_ui(hi.get(), 1, kNear);
      if (may_contain_point(lo_out, hi_out, 2, -0.25)) mpfr_set_si(lo.get(), -1, kNear);
      break;
    case Lipschitz::kCos:
      // Maxima at 2k pi, minima at pi + 2k pi.
      if (may_contain_point(lo_out, hi_out, 2, 0.0)) mpfr_set_ui(hi.get(), 1, kNear);
      if (may_contain_point(lo_out, hi_out, 2, 0.5)) mpfr_set_si(lo.get(), -1, kNear);
      break;
    case Lipschitz::kAbs:
      if (!is_positive(lo_out) && !is_negative(hi_out)) mpfr_set_zero(lo.get(), 1);
      break;
    case Lipschitz::kErf:
    case Lipschitz::kErfc: break;
  }
}

ArbBall ArbBall::Ops::lipschitz(const ArbBall& x, Lipschitz kind) {
  const std::uint32_t p = x.prec_;
  MpfrFn f = mpfr_abs;
  bool unit_factor = true;
  switch (kind) {
    case Lipschitz::kSin: f = mpfr_sin; break;
    case Lipschitz::kCos: f = mpfr_cos; break;
    case Lipschitz::kErf:
      f = mpfr_erf;
      unit_factor = false;
      break;
    case Lipschitz::kErfc:
      f = mpfr_erfc;
      unit_factor = false;
      break;
    case Lipschitz::kAbs: f = mpfr_abs; break;
  }
  // f(mid) at the midpoint's own precision, then rounded to p (abs directly at p).
  Rounded at_mid = kind == Lipschitz::kAbs ? Rounded{Mpfr(1)} : apply(f, x.mid_, x.mid_.prec());
  Mpfr mid(p);
  int t_mid = 0;
  if (kind == Lipschitz::kAbs) {
    t_mid = mpfr_abs(mid.get(), x.mid_.get(), kNear);
  } else {
    t_mid = mpfr_set(mid.get(), at_mid.value.get(), kNear);
  }
  Mpfr rad(unit_factor ? x.rad_ : Mpfr(p));
  if (!unit_factor) {
    Mpfr c(p);
    mpfr_set_d(c.get(), kErfFactor, kNear);
    mpfr_mul(rad.get(), x.rad_.get(), c.get(), kNear);
  }
  if (!mid.is_number()) {
    Mpfr r(p);
    mpfr_set_inf(r.get(), 1);
    return ArbBall(std::move(mid), std::move(r), p);
  }
  const Mpfr term = widening_term(mid, p);
  const int t_rad = mpfr_add(rad.get(), rad.get(), term.get(), kNear);
  if (!rad.is_number()) return ArbBall(std::move(mid), std::move(rad), p);

  // Cheap test: rad >= L x.rad + |mid - f(x.mid)|, with the error of the midpoint bounded by
  // half an ulp per rounding.
  Mpfr error(64);
  mpfr_set_zero(error.get(), 1);
  if (kind != Lipschitz::kAbs) add_rounding_error(error, at_mid.value, at_mid.ternary);
  add_rounding_error(error, mid, t_mid);
  if (unit_factor) {
    if (error.is_zero()) return ArbBall(std::move(mid), std::move(rad), p);
    if (t_rad >= 0 && mpfr_greaterequal_p(term.get(), error.get())) {
      return ArbBall(std::move(mid), std::move(rad), p);
    }
  }
  Mpfr need(rad.prec());
  if (unit_factor) {
    mpfr_set(need.get(), x.rad_.get(), MPFR_RNDU);
  } else {
    Mpfr c(p);
    mpfr_set_d(c.get(), kErfFactorUp, MPFR_RNDU);
    mpfr_mul(need.get(), x.rad_.get(), c.get(), MPFR_RNDU);
  }
  mpfr_add(need.get(), need.get(), error.get(), MPFR_RNDU);
  if (mpfr_greaterequal_p(rad.get(), need.get())) return ArbBall(std::move(mid), std::move(rad), p);

  // The ball may still hold the whole range of sin, cos, erf or erfc.
  if (kind != Lipschitz::kAbs) {
    Mpfr range_lo(2);
    Mpfr range_hi(2);
    mpfr_set_si(range_lo.get(), kind == Lipschitz::kErfc ? 0 : -1, kNear);
    mpfr_set_si(range_hi.get(), kind == Lipschitz::kErfc ? 2 : 1, kNear);
    if (covers(mid, rad, range_lo, range_hi)) return ArbBall(std::move(mid), std::move(rad), p);
  }
  Mpfr lo(p);
  Mpfr hi(p);
  bound_lipschitz(x, kind, lo, hi);
  cover(mid, rad, lo, hi);
  return ArbBall(std::move(mid), std::move(rad), p);
}

ArbBall ArbBall::sin() const { return Ops::lipschitz(*this, Ops::Lipschitz::kSin); }

ArbBall ArbBall::cos() const { return Ops::lipschitz(*this, Ops::Lipschitz::kCos); }

ArbBall ArbBall::erf() const { return Ops::lipschitz(*this, Ops::Lipschitz::kErf); }

ArbBall ArbBall::erfc() const { return Ops::lipschitz(*this, Ops::Lipschitz::kErfc); }

ArbBall ArbBall::abs() const {
  const std::uint32_t p = prec_;
  const Rounded lo = lower_end(mid_, rad_, p);
  const Rounded hi = upper_end(mid_, rad_, p);
  const bool spans_zero = lo.value.is_number() && hi.value.is_number() &&
                          mpfr_sgn(lo.value.get()) <= 0 && mpfr_sgn(hi.value.get()) >= 0;
  if (!spans_zero) return Ops::lipschitz(*this, Ops::Lipschitz::kAbs);
  // [0, m] with m the larger magnitude of the ends.
  Mpfr m(p);
  mpfr_abs(m.get(), lo.value.get(), kNear);
  Mpfr m_hi(p);
  mpfr_abs(m_hi.get(), hi.value.get(), kNear);
  mpfr_max(m.get(), m.get(), m_hi.get(), kNear);
  Mpfr mid(m);
  mpfr_div_d(mid.get(), mid.get(), 2.0, kNear);
  Mpfr rad(m);
  mpfr_div_d(rad.get(), rad.get(), 2.0, kNear);
  if (lo.ternary != 0 || hi.ternary != 0) {
    Mpfr bound = lo.down();
    mpfr_abs(bound.get(), bound.get(), kNear);
    const Mpfr up = hi.up();
    mpfr_max(bound.get(), bound.get(), up.get(), MPFR_RNDU);
    Mpfr zero(2);
    mpfr_set_zero(zero.get(), 1);
    cover(mid, rad, zero, bound);
  }
  return ArbBall(std::move(mid), std::move(rad), p);
}

// --- complex rectangle -----------------------------------------------------------------------

ComplexBall::ComplexBall(double re_value, double im_value, std::uint32_t prec)
    : re(ArbBall::exact(re_value, prec)), im(ArbBall::exact(im_value, prec)) {}

ComplexBall ComplexBall::from_real(const ArbBall& b) {
  return ComplexBall(b, ArbBall::zero(b.prec()));
}

ArbBall ComplexBall::abs() const {
  const ArbBall s = re.mul(re).add(im.mul(im));
  std::optional<ArbBall> r = s.sqrt();
  if (!r) return ArbBall::whole_line(re.prec());
  return std::move(*r);
}

std::string ComplexBall::display() const {
  return fmt::format("{} + {}·i", re.display(), im.display());
}

}  // namespace corvenna::ball
