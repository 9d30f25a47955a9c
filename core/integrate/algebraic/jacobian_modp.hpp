// corvenna/integrate/algebraic: one prime of the Jacobian torsion test. The curve y² = f(x) and a
// divisor on it are reduced modulo p; a prime of bad reduction for the curve or any part of the
// divisor is rejected, so that every order returned belongs to a good prime.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include <gmpxx.h>

#include "core/integrate/algebraic/mumford.hpp"

namespace corvenna::integrate::algebraic {

// A rational place of the divisor after normalisation, with a non-zero integer multiplicity.
struct WeightedPoint {
  mpq_class x;
  mpq_class y;
  mpz_class multiplicity;
};

// Conjugate places x = x_poly(t), y = y_poly(t) over the roots t of minpoly, of common
// multiplicity `coefficient`; when `all_conjugates` is clear only one root stands for a place.
struct AlgebraicPlace {
  field::QPoly minpoly;
  field::QPoly x_poly;
  field::QPoly y_poly;
  mpz_class coefficient;
  bool all_conjugates = true;
};

// The most divisor additions one prime's order search makes (about a second). The Hasse–Weil
// bound passes 10⁹ at genus 4 below 200; a prime whose order lies past the cap is rejected, which
// only costs the test a prime.
inline constexpr std::uint64_t kMaxOrderSearchSteps = std::uint64_t{1} << 18;

// a/b mod p, or nothing when p divides b. p must be non-zero.
[[nodiscard]] std::optional<std::uint64_t> rational_mod_p(const mpq_class& a, std::uint64_t p);
// Every coefficient through rational_mod_p, trimmed; nothing when any fails.
[[nodiscard]] std::optional<NmodPoly> qpoly_mod_p(const field::QPoly& a, std::uint64_t p);

// The monic square-free model Y² = F(X), X = c·x, Y = c^g·y (c the reduced leading coefficient),
// or nothing when f has bad reduction at p. f must have odd degree ≥ 5.
[[nodiscard]] std::optional<FpCurve> reduce_curve_mod_p(const field::QPoly& f, std::uint64_t p);

// The order of the divisor's class in the Jacobian over F_p, or nothing when p is rejected. The
// search makes at most max_steps additions (and never more than kMaxOrderSearchSteps); when
// `steps` is given it receives the number made.
[[nodiscard]] std::optional<std::uint64_t> divisor_order_mod_p(
    const field::QPoly& f, std::span<const WeightedPoint> points,
    std::span<const AlgebraicPlace> places, std::uint64_t p,
    std::uint64_t max_steps = kMaxOrderSearchSteps, std::uint64_t* steps = nullptr);

}  // namespace corvenna::integrate::algebraic
