// corvenna/poly/puiseux: Puiseux expansions of plane curves with rational coefficients.
//
// A curve f(x, y) = 0 is a list of BivariateTerm; the working form is a QBivariatePoly, a map from
// (rational x-exponent, y-exponent) to a non-zero rational, so that the substitutions
// y → x^μ·(c + y) of the Newton–Puiseux descent stay exact. Only branches whose coefficients are
// rational are followed; irrational leading coefficients belong to the number-field expansions.
//
//   // y² − x at x = 0, order 3: y = x^(1/2) and y = −x^(1/2), both exact, ramification 2
//   auto e = rational_puiseux_expansions({{1, 0, -1}, {0, 2, 1}}, 3);
//
// Binomial expansions cost one term per unit of exponent, so a curve with an exponent past
// kMaxDenseDegree (core/base/limits.hpp) is refused: those operations answer absent.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <gmpxx.h>

#include "core/field/qpoly.hpp"

namespace corvenna::poly::puiseux {

// One term coeff·x^x_exp·y^y_exp of a curve; zero coefficients and repeated pairs are allowed.
struct BivariateTerm {
  std::uint32_t x_exp = 0;
  std::uint32_t y_exp = 0;
  mpq_class coeff;
};

// (x-exponent, y-exponent) → coefficient, ordered by x-exponent, then y-exponent; no zero value.
using QBivariateKey = std::pair<mpq_class, std::uint32_t>;
using QBivariatePoly = std::map<QBivariateKey, mpq_class>;

// One side of the lower Newton polygon: its slope γ > 0 and the input points on its line.
struct NewtonEdge {
  mpq_class slope;
  std::vector<QBivariateKey> points;
};

// A branch through y = 0: terms (exponent, coefficient) in ascending exponent; exact when the
// listed terms are the whole branch, inexact when it was cut at the order or the depth limit.
struct RationalBranch {
  std::vector<std::pair<mpq_class, mpq_class>> terms;
  bool exact = true;
};

// y = Σ coefficient·x^exponent (x measured from the centre); `order` is absent for an exact
// expansion, else the truncation N (terms of exponent N or more were dropped).
struct RationalPuiseuxExpansion {
  std::vector<std::pair<mpq_class, mpq_class>> terms;
  std::uint64_t ramification = 1;
  std::optional<mpq_class> order;
};

// Descent levels of the recursion; a deeper call answers one empty inexact branch.
inline constexpr std::uint32_t kPuiseuxMaxDepth = 64;

// ---- Rational polynomials -----------------------------------------------------------------------

// The distinct monic irreducible factors of p over Q with their degrees, in FLINT's order; the
// factor x is never listed; empty for a zero or constant remainder.
[[nodiscard]] std::vector<std::pair<field::QPoly, std::uint64_t>> qpoly_factor_over_q(
    const field::QPoly& p);

// Appends the distinct rational roots of p to `out`: 0 first (when x divides p), then the others
// in rational-root-theorem trial order.
void qpoly_rational_roots(std::vector<mpq_class>& out, const field::QPoly& p);

// Dense form of a sparse exponent map (no trimming; the callers store no zero values).
[[nodiscard]] field::QPoly qexponent_map_to_qpoly(const std::map<std::uint32_t, mpq_class>& m);

// ---- Bivariate operations -----------------------------------------------------------------------

// The edges of positive slope of the lower Newton polygon of the points (v, k), in descending
// slope; each edge lists every input point on its line, in input order.
[[nodiscard]] std::vector<NewtonEdge> newton_polygon_edges(std::span<const QBivariateKey> points);

// f(x, y + r). Absent when a y-exponent passes kMaxDenseDegree.
[[nodiscard]] std::optional<QBivariatePoly> qbivariate_shift_y(const QBivariatePoly& f,
                                                               const mpq_class& r);

// P(x, x^μ·(c + y)) divided by the lowest power of x. Absent when a y-exponent passes
// kMaxDenseDegree.
[[nodiscard]] std::optional<QBivariatePoly> q_bivariate_substitute_branch(const QBivariatePoly& p,
                                                                          const mpq_class& mu,
                                                                          const mpq_class& c);

// P divided by x^s, s its least x-exponent.
void q_bivariate_normalize_x(QBivariatePoly& p);

// ---- Newton–Puiseux over Q ----------------------------------------------------------------------

// The branches of f through y = 0 at x = 0 with rational coefficients, cut at `order`; the top
// call passes depth 0. Absent when a y-exponent passes kMaxDenseDegree.
[[nodiscard]] std::optional<std::vector<RationalBranch>> puiseux_rational_branches(
    const QBivariatePoly& f, const mpq_class& order, std::uint32_t depth);

// The expansions with rational coefficients above x = 0, cut at x-exponent n. Absent when an
// exponent of the curve passes kMaxDenseDegree.
[[nodiscard]] std::optional<std::vector<RationalPuiseuxExpansion>> rational_puiseux_expansions(
    std::span<const BivariateTerm> terms, std::uint32_t n);

// The same above x = c, in powers of x − c.
[[nodiscard]] std::optional<std::vector<RationalPuiseuxExpansion>> rational_puiseux_expansions_at(
    std::span<const BivariateTerm> terms, const mpq_class& c, std::uint32_t n);

}  // namespace corvenna::poly::puiseux
