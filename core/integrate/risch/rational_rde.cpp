// The Risch differential equation over Q(x) and K(x), and the Q[x] services of the radical
// branches. See rational_rde.hpp.
#include "core/integrate/risch/rational_rde.hpp"

#include <algorithm>
#include <utility>

#include "core/integrate/risch/tower_field.hpp"

namespace corvenna::integrate::risch {

using poly::qpoly_add;
using poly::qpoly_degree;
using poly::qpoly_derivative;
using poly::qpoly_eq;
using poly::qpoly_gcd;
using poly::qpoly_monic;
using poly::qpoly_mul;
using poly::qpoly_quo;
using poly::qpoly_scale;
using poly::qpoly_sub;
using poly::qpoly_trim;

namespace {

std::int64_t deg_plus(std::int64_t d) { return std::max<std::int64_t>(d, 0); }

// rows·ncols within kMaxRdeSystemCells (and without overflow).
bool system_fits(std::int64_t rows, std::int64_t ncols) {
  std::uint64_t cells = 0;
  return rows > 0 && ncols > 0 &&
         !__builtin_mul_overflow(static_cast<std::uint64_t>(rows),
                                 static_cast<std::uint64_t>(ncols), &cells) &&
         cells <= kMaxRdeSystemCells;
}

// ---- Over Q -------------------------------------------------------------------------------------

// p[j], or zero outside p; a reference, so filling a matrix copies each coefficient once.
const mpq_class& coeff_ref(const QPoly& p, std::int64_t j) {
  static const mpq_class zero;
  return j < 0 || j >= static_cast<std::int64_t>(p.size()) ? zero
                                                           : p[static_cast<std::size_t>(j)];
}

// n/d in lowest terms with d monic (d trimmed and non-zero).
std::pair<QPoly, QPoly> normalise(const QPoly& n, const QPoly& d) {
  const QPoly g = qpoly_gcd(n, d);
  QPoly n0 = qpoly_quo(n, g), d0 = qpoly_quo(d, g);
  const mpq_class s = 1 / d0.back();
  return {qpoly_scale(n0, s), qpoly_scale(d0, s)};
}

// The candidate denominator of g = gn/gd: h = gcd(gd, gd′), E = gd/h, and h′.
struct CandidateDenominator {
  QPoly h, e, hp;
};
CandidateDenominator candidate_denominator(const QPoly& gd) {
  QPoly h = qpoly_gcd(gd, qpoly_derivative(gd));
  QPoly e = qpoly_quo(gd, h);
  QPoly hp = qpoly_derivative(h);
  return {std::move(h), std::move(e), std::move(hp)};
}

// The polynomial q of degree ≤ N with A·q′ + (C − B)·q = D, read off the coefficient of every
// power of x, or absent when that system is inconsistent or too large.
std::optional<QPoly> solve_for_q(const QPoly& A, const QPoly& B, const QPoly& C, const QPoly& D,
                                 std::int64_t N) {
  const QPoly cb = qpoly_sub(C, B);
  const std::int64_t ncols = N + 1;
  const std::int64_t rows =
      std::max({N + std::max({qpoly_degree(A), qpoly_degree(B), qpoly_degree(C)}),
                qpoly_degree(D), std::int64_t{0}}) +
      1;
  if (!system_fits(rows, ncols)) return std::nullopt;
  std::vector<std::vector<mpq_class>> m(static_cast<std::size_t>(rows),
                                        std::vector<mpq_class>(static_cast<std::size_t>(ncols)));
  std::vector<mpq_class> rhs(static_cast<std::size_t>(rows));
  for (std::int64_t i = 0; i < rows; ++i) {
    auto& row = m[static_cast<std::size_t>(i)];
    // Row i is the coefficient of x^i in A·(x^k)′ + (C − B)·x^k.
    for (std::int64_t k = 0; k <= N; ++k) {
      mpq_class& cell = row[static_cast<std::size_t>(k)];
      if (k > 0) {
        const mpq_class& a = coeff_ref(A, i - k + 1);
        if (sgn(a) != 0) cell = a * k;
      }
      const mpq_class& c = coeff_ref(cb, i - k);
      if (sgn(c) != 0) cell += c;
    }
    rhs[static_cast<std::size_t>(i)] = coeff_ref(D, i);
  }
  auto sol = solve_linear_system_q(std::move(m), std::move(rhs), static_cast<std::size_t>(ncols));
  if (!sol) return std::nullopt;
  return qpoly_trim(std::move(*sol));
}

// q/h in lowest terms, den monic; 0 as (empty, [1]).
QRdeSolution reduce_solution(const QPoly& q, const QPoly& h) {
  if (q.empty()) return {QPoly{}, poly::qpoly_one()};
  const QPoly z = qpoly_gcd(q, h);
  return {qpoly_quo(q, z), qpoly_monic(qpoly_quo(h, z))};
}

}  // namespace

std::optional<std::vector<mpq_class>> solve_linear_system_q(
    std::vector<std::vector<mpq_class>> matrix, std::vector<mpq_class> rhs, std::size_t ncols) {
  return solve_rational_linear_system(RationalLinearSystem{std::move(matrix), std::move(rhs)},
                                      ncols);
}

std::optional<QRdeSolution> solve_rational_rde(const QPoly& f_num, const QPoly& f_den,
                                               const QPoly& g_num, const QPoly& g_den) {
  const QPoly fden = qpoly_trim(f_den);
  if (fden.empty()) return std::nullopt;
  if (fden.size() == 1)
    return solve_rational_rde_poly(qpoly_scale(f_num, 1 / fden[0]), g_num, g_den);
  const auto [fn, fd] = normalise(qpoly_trim(f_num), fden);

  const QPoly r = qpoly_trim(g_num), s = qpoly_trim(g_den);
  if (r.empty()) return QRdeSolution{QPoly{}, poly::qpoly_one()};
  if (s.empty()) return std::nullopt;
  const auto [gn, gd] = normalise(r, s);
  const auto [h, e, hp] = candidate_denominator(gd);

  // y = q/h, the equation times fd·gd·h: A·q′ + (C − B)·q = D.
  const QPoly eh = qpoly_mul(e, h);
  const QPoly fe = qpoly_mul(fd, e);
  const QPoly A = qpoly_mul(fe, h);
  const QPoly B = qpoly_mul(fe, hp);
  const QPoly C = qpoly_mul(fn, eh);
  const QPoly D = qpoly_mul(qpoly_mul(fd, gn), h);
  const std::int64_t N =
      std::max(deg_plus(qpoly_degree(fd)) + deg_plus(qpoly_degree(h)) +
                   deg_plus(qpoly_degree(gn)) + 2,
               deg_plus(qpoly_degree(D)) + 1);
  const std::optional<QPoly> q = solve_for_q(A, B, C, D, N);
  if (!q) return std::nullopt;

  const QPoly lhs = qpoly_add(
      qpoly_mul(fe, qpoly_sub(qpoly_mul(qpoly_derivative(*q), h), qpoly_mul(*q, hp))),
      qpoly_mul(C, *q));
  if (!qpoly_eq(lhs, D)) return std::nullopt;
  return reduce_solution(*q, h);
}

std::optional<QRdeSolution> solve_rational_rde_poly(const QPoly& f, const QPoly& g_num,
                                                    const QPoly& g_den) {
  const QPoly r = qpoly_trim(g_num), s = qpoly_trim(g_den);
  if (r.empty()) return QRdeSolution{QPoly{}, poly::qpoly_one()};
  if (s.empty()) return std::nullopt;
  const QPoly fp = qpoly_trim(f);
  const auto [gn, gd] = normalise(r, s);
  const auto [h, e, hp] = candidate_denominator(gd);

  // y = q/h, the equation times gd·h: A·q′ + (C − B)·q = D.
  const QPoly A = qpoly_mul(e, h);
  const QPoly B = qpoly_mul(e, hp);
  const QPoly C = qpoly_mul(A, fp);
  const QPoly D = qpoly_mul(gn, h);
  const std::int64_t N =
      deg_plus(qpoly_degree(h)) + 2 +
      std::max({qpoly_degree(gn) - qpoly_degree(gd), deg_plus(qpoly_degree(fp)), std::int64_t{0}});
  const std::optional<QPoly> q = solve_for_q(A, B, C, D, N);
  if (!q) return std::nullopt;

  const QPoly lhs = qpoly_mul(
      qpoly_add(qpoly_sub(qpoly_mul(qpoly_derivative(*q), h), qpoly_mul(*q, hp)),
                qpoly_mul(qpoly_mul(fp, *q), h)),
      gd);
  if (!qpoly_eq(lhs, qpoly_mul(gn, qpoly_mul(h, h)))) return std::nullopt;
  return reduce_solution(*q, h);
}

}  // namespace corvenna::integrate::risch
