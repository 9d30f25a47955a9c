// corvenna/ode: power-series and Frobenius solutions of p(x)·y'' + q(x)·y' + r(x)·y = 0 about x0,
// with exact rational coefficients.
//
// x0 is classified as an ordinary point (two series from the recurrence) or a regular singular
// point (the indicial equation, the Frobenius recurrence on the larger root, and a second
// solution: another Frobenius series, or a logarithmic one from frobenius.cpp when the roots
// differ by an integer). Every returned solution passes the exact-residual check: its residual
// series vanishes below the working order.
//
//   auto r = series_solve_core(x, one, zero, one, zero, 4, pool);  // y'' + y: [1, 0, -1/2, 0] …
//   ExprId e = series_solution_to_expr(r->solutions[0], x, zero, 4, pool);
#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/calculus/fps.hpp"
#include "core/calculus/series.hpp"
#include "core/kernel/expr.hpp"

namespace corvenna::ode {

using kernel::ExprId;
using kernel::ExprPool;

// The coefficients of p, q and r taken beyond the working order.
inline constexpr std::uint64_t kSeriesMargin = 8;
// The highest working order series_solve_core accepts; a larger request is refused before any
// node is made (the bracket method costs about order³ rational operations). It leaves room for
// the margin within the expansions' own order limit, so that an accepted order is never refused
// later by the expansion of a coefficient.
inline constexpr std::uint64_t kMaxSeriesOrder = calculus::kMaxTaylorOrder - kSeriesMargin;

struct SeriesLogPart {
  mpq_class log_coeff;
  mpq_class log_exponent;
  std::vector<mpq_class> log_series;
};

// y = u^exponent·Σ coeffs[n]·u^n (+ log_coeff·ln(u)·u^log_exponent·Σ log_series[n]·u^n), u = x − x0.
struct SeriesSolution {
  std::vector<mpq_class> coeffs;
  mpq_class exponent;
  std::optional<SeriesLogPart> log;
};

struct SeriesSolveResult {
  std::vector<SeriesSolution> solutions;
  std::uint64_t order = 0;  // the working order M = max(requested, 2)
  ExprId x0{};
  bool regular_singular = false;
};

struct SeriesSolveError {
  enum class Kind : std::uint8_t {
    NotAnalytic,
    Irregular,
    IrrationalRoots,
    ZeroLeading,
    ResidualFailed,
    SecondDeclined,
    OrderTooLarge,
  };
  Kind kind;
  std::string text{};

  std::string message() const;
  bool operator==(const SeriesSolveError&) const = default;
};

// ---- the driver ------------------------------------------------------------------------------

// Failures in this order: the Taylor coefficients of p, q, r (NotAnalytic); ZeroLeading; the
// quotients (NotAnalytic) or the Frobenius tests (Irregular, NotAnalytic, IrrationalRoots); the
// residual check of each solution (ResidualFailed). A declined second solution leaves the first
// alone. The series variable is a fresh symbol that occurs in none of the inputs.
[[nodiscard]] std::expected<SeriesSolveResult, SeriesSolveError> series_solve_core(
    ExprId x, ExprId p, ExprId q, ExprId r, ExprId x0, std::uint64_t order, ExprPool& pool);

// The truncated series in u = x − x0 (x itself when x0 is the integer 0), with O(u^order) on the
// main part.
[[nodiscard]] ExprId series_solution_to_expr(const SeriesSolution& s, ExprId x, ExprId x0,
                                             std::uint64_t order, ExprPool& pool);

// ---- steps (exposed for the logarithmic builders and for tests) ------------------------------

using Coeffs = std::vector<mpq_class>;

// c[i], or 0 past the end.
[[nodiscard]] inline const mpq_class& at_or_zero(const Coeffs& c, std::uint64_t i) {
  static const mpq_class zero;
  return i < c.size() ? c[i] : zero;
}

// The first `count` coefficients of A/B after dropping B's leading zeros from both; Irregular
// when A starts before B, ZeroLeading when B is all zero.
[[nodiscard]] std::expected<Coeffs, SeriesSolveError> series_quotient_with_valuation(
    const Coeffs& a, const Coeffs& b, std::uint64_t count);
// (ρ + n)(ρ + n − 1) + q0·(ρ + n) + r0.
[[nodiscard]] mpq_class indicial_value(const mpq_class& rho, std::uint64_t n, const mpq_class& q0,
                                       const mpq_class& r0);
[[nodiscard]] Coeffs frobenius_coefficients(const Coeffs& qh, const Coeffs& rh,
                                            const mpq_class& rho, std::uint64_t n);
// t^(2−ρ)·(P·y'' + Q·y' + R·y) for y = t^ρ·Σ c(n)·t^n, plus the non-logarithmic remainder of the
// log part when given.
[[nodiscard]] calculus::Fps residual_series(const calculus::Fps& p, const calculus::Fps& q,
                                            const calculus::Fps& r, const mpq_class& rho,
                                            const Coeffs& c, const SeriesLogPart* log);
[[nodiscard]] std::expected<void, SeriesSolveError> check_exact_residual(
    const Coeffs& pc, const Coeffs& qc, const Coeffs& rc, const SeriesSolution& s,
    std::uint64_t m);

// ---- logarithmic second solutions (frobenius.cpp) ---------------------------------------------

// Equal indicial roots: y2 = y1·ln(u) + u^ρ·Σ b(n)·u^n.
[[nodiscard]] std::expected<SeriesSolution, SeriesSolveError> frobenius_log_equal_roots(
    const Coeffs& qh, const Coeffs& rh, const mpq_class& rho, const Coeffs& a, std::uint64_t n);
// Roots differing by a positive integer: the bracket method fixes c(j) one at a time from the
// exact residual and, at the resonance, the log coefficient instead.
[[nodiscard]] std::expected<SeriesSolution, SeriesSolveError> frobenius_log_bracket(
    const Coeffs& pc, const Coeffs& qc, const Coeffs& rc, const mpq_class& rho1,
    const mpq_class& rho2, const Coeffs& a, std::uint64_t n);

}  // namespace corvenna::ode
