// corvenna/ode: logarithmic second Frobenius solutions, for indicial roots that are equal or
// differ by a positive integer (Coddington, ch. 4, §8; the bracket method fixes the unknowns one
// at a time from the exact residual).
#include <fmt/format.h>

#include "core/base/cancel.hpp"
#include "core/ode/series.hpp"

namespace corvenna::ode {

using calculus::Fps;

namespace {

// Sets up one probe for the bracket method: c is read as the series at rho2 and a as the log
// part's series at rho1. A log_coeff of 0 passes nullptr, so no log part enters the residual.
mpq_class bracket_residual_coefficient(const Fps& p, const Fps& q, const Fps& r,
                                       const mpq_class& rho1, const mpq_class& rho2,
                                       const Coeffs& a, const Coeffs& c, const mpq_class& log_coeff,
                                       std::uint64_t order) {
  if (log_coeff == 0) return residual_series(p, q, r, rho2, c, nullptr).coeff(order);
  const SeriesLogPart log{log_coeff, rho1, a};
  return residual_series(p, q, r, rho2, c, &log).coeff(order);
}

}  // namespace

// The log coefficient is fixed at 1 and b[0] stays 0, since another b[0] would just add a multiple
// of the first solution. Each later b[k] then follows from a and from the b's before it.
std::expected<SeriesSolution, SeriesSolveError> frobenius_log_equal_roots(
    const Coeffs& qh, const Coeffs& rh, const mpq_class& rho, const Coeffs& a_in, std::uint64_t n) {
  const Coeffs a = frobenius_coefficients(qh, rh, rho, n);
  const mpq_class& q0 = at_or_zero(qh, 0);
  const mpq_class& r0 = at_or_zero(rh, 0);
  Coeffs b(n);
  mpq_class s, f, w;
  for (std::uint64_t k = 1; k < n; ++k) {
    cancel::check();
    f = indicial_value(rho, k, q0, r0);
    if (f == 0)
      return std::unexpected(SeriesSolveError{
          SeriesSolveError::Kind::SecondDeclined,
          fmt::format("indicial obstruction at n={} (equal-root log path)", k)});
    const mpq_class e = rho + mpq_class(static_cast<unsigned long>(k));
    // 2e − 1 + q0 is the derivative of e(e − 1) + q0·e + r0, the share of the log term. For qh =
    // 1, rh = x^2, rho = 0 and a[2] = −1/4, k = 2 gives s = −1, and f = 4 yields b[2] = 1/4.
    s = (2 * e - 1 + q0) * a[k];
    for (std::uint64_t i = 1; i <= k; ++i) {
      const mpq_class& qi = at_or_zero(qh, i);
      if (qi != 0) s += qi * a[k - i];
      w = qi * (rho + mpq_class(static_cast<unsigned long>(k - i))) + at_or_zero(rh, i);
      if (w != 0) s += w * b[k - i];
    }
    b[k] = -s / f;
  }
  return SeriesSolution{std::move(b), rho, SeriesLogPart{1, rho, a_in}};
}

std::expected<SeriesSolution, SeriesSolveError> frobenius_log_bracket(
    const Coeffs& pc, const Coeffs& qc, const Coeffs& rc, const mpq_class& rho1,
    const mpq_class& rho2, const Coeffs& a, std::uint64_t n) {
  std::uint64_t m = 0;
  while (m < pc.size() && pc[m] == 0) ++m;
  if (m == pc.size()) return std::unexpected(SeriesSolveError{SeriesSolveError::Kind::ZeroLeading, {}});
  const Fps p = Fps::from_poly(pc), q = Fps::from_poly(qc), r = Fps::from_poly(rc);
  Coeffs c(n);
  if (n > 0) c[0] = 1;
  mpq_class big_c;
  for (std::uint64_t j = 1; j < n; ++j) {
    cancel::check();  // each unknown costs up to four residual coefficients
    const std::uint64_t o = m + j;
    // The residual is affine in c[j], so its values at c[j] = 0 and c[j] = 1 give the slope: r0 =
    // 3 and r1 = 5 mean slope 2 and c[j] = −3/2.
    const mpq_class r0 = bracket_residual_coefficient(p, q, r, rho1, rho2, a, c, big_c, o);
    c[j] = 1;
    const mpq_class r1 = bracket_residual_coefficient(p, q, r, rho1, rho2, a, c, big_c, o);
    c[j] = 0;
    if (r1 != r0) {
      c[j] = -r0 / (r1 - r0);
      continue;
    }
    // Here c[j] has no effect on this coefficient, so it stays 0 and the log coefficient is probed
    // the same way; s0 = 0 makes big_c 0.
    const mpq_class s0 = bracket_residual_coefficient(p, q, r, rho1, rho2, a, c, 0, o);
    const mpq_class s1 = bracket_residual_coefficient(p, q, r, rho1, rho2, a, c, 1, o);
    if (s1 == s0)
      return std::unexpected(SeriesSolveError{
          SeriesSolveError::Kind::SecondDeclined,
          fmt::format("indicial obstruction at bracket index {} cannot be resolved by a log term", j)});
    big_c = -s0 / (s1 - s0);
  }
  SeriesSolution out{std::move(c), rho2, std::nullopt};
  if (big_c != 0) out.log = SeriesLogPart{big_c, rho1, a};
  return out;
}

}  // namespace corvenna::ode
