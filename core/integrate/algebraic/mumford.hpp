// corvenna/integrate/algebraic: divisor classes on y² = F(x) (F monic of odd degree 2g + 1) in
// Mumford form (u, v), added by Cantor's composition and reduction. One copy works with residues
// modulo a word-size prime, one over the rationals; both take the same steps in the same order so
// that a class found torsion modulo p can be re-checked exactly.
#pragma once

#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "core/poly/qpoly.hpp"

namespace corvenna::integrate::algebraic {

using poly::QPoly;

// Residues in [0, p), ascending powers, trimmed (zero is empty).
using FpPoly = std::vector<std::uint64_t>;

struct FpCurve {
  FpPoly f;  // monic, degree 2g + 1
  std::uint64_t p = 0;
  std::uint64_t genus = 0;
};

// The class of the common zeros of u and y − v against the point at infinity; zero is u = 1, v = 0.
struct FpDivisor {
  FpPoly u{1};
  FpPoly v;
};

struct QCurve {
  QPoly f;
  std::uint64_t genus = 0;
};

struct QDivisor {
  QPoly u{mpq_class(1)};
  QPoly v;
};

[[nodiscard]] std::uint64_t fp_mul(std::uint64_t a, std::uint64_t b, std::uint64_t p);
// a^e mod p by squaring.
[[nodiscard]] std::uint64_t fp_pow(std::uint64_t a, std::uint64_t e, std::uint64_t p);
// Fermat inverse a^(p−2); a must be non-zero mod p.
[[nodiscard]] std::uint64_t fp_inv(std::uint64_t a, std::uint64_t p);

[[nodiscard]] FpPoly fp_poly_trim(FpPoly a);
[[nodiscard]] std::optional<std::uint64_t> fp_poly_degree(const FpPoly& a);
[[nodiscard]] FpPoly fp_poly_add(const FpPoly& a, const FpPoly& b, std::uint64_t p);
[[nodiscard]] FpPoly fp_poly_sub(const FpPoly& a, const FpPoly& b, std::uint64_t p);
[[nodiscard]] FpPoly fp_poly_mul(const FpPoly& a, const FpPoly& b, std::uint64_t p);
// (quotient, remainder); b must not be zero.
[[nodiscard]] std::pair<FpPoly, FpPoly> fp_poly_divrem(const FpPoly& a, const FpPoly& b,
                                                       std::uint64_t p);
// (a / lc(a), lc(a)); zero gives (empty, 0).
[[nodiscard]] std::pair<FpPoly, std::uint64_t> fp_poly_monic(const FpPoly& a, std::uint64_t p);
// (g, s, t) with s·a + t·b = g, g monic; both zero gives three empty polynomials.
[[nodiscard]] std::tuple<FpPoly, FpPoly, FpPoly> fp_poly_xgcd(const FpPoly& a, const FpPoly& b,
                                                              std::uint64_t p);
// Horner from the top coefficient; the empty polynomial gives 0.
[[nodiscard]] std::uint64_t fp_poly_eval(const FpPoly& a, std::uint64_t t, std::uint64_t p);

// The class of the point (X, Y) minus the point at infinity.
[[nodiscard]] FpDivisor fp_point_divisor(std::uint64_t p, std::uint64_t X, std::uint64_t Y);
[[nodiscard]] FpDivisor fp_divisor_add(const FpCurve& c, const FpDivisor& d1, const FpDivisor& d2);
[[nodiscard]] FpDivisor fp_divisor_mul(const FpCurve& c, std::uint64_t k, const FpDivisor& d);
[[nodiscard]] FpDivisor fp_divisor_neg(std::uint64_t p, const FpDivisor& d);

// (g, s, t) with s·a + t·b = g, g monic; both zero gives three empty polynomials.
[[nodiscard]] std::tuple<QPoly, QPoly, QPoly> qpoly_xgcd(const QPoly& a, const QPoly& b);
[[nodiscard]] QDivisor q_divisor_add(const QCurve& c, const QDivisor& d1, const QDivisor& d2);
[[nodiscard]] QDivisor q_divisor_mul(const QCurve& c, std::uint64_t k, const QDivisor& d);

}  // namespace corvenna::integrate::algebraic
