// corvenna/solver: integer solutions of one polynomial equation in two unknowns. Linear equations
// give a family in one integer parameter "_t"; x² + y² = n its non-negative representations;
// u² − D·v² = N the fundamental unit and one particular solution. A claim that no solution exists
// is always a proof; where the work would have no bound the answer is Unsupported instead.
//
//   auto s = diophantine_solve(pool, pool_parse("3*x + 6*y - 9"), {x, y});   // x = 3 + 2t, ...
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include <gmpxx.h>

#include "core/kernel/pool.hpp"
#include "core/solver/error.hpp"

namespace corvenna::solver {

using kernel::ExprId;
using kernel::ExprPool;

struct ParametricLinear {
  std::array<ExprId, 2> parametric;  // x then y, in the parameter
  ExprId parameter;
};
struct Finite {
  std::vector<std::array<ExprId, 2>> points;
};
struct PellFundamental {
  ExprId d, x, y;
};
struct PellGeneralized {
  ExprId d, n, particular_x, particular_y, unit_x, unit_y;
};
struct NoSolution {};

using DiophantineSolution =
    std::variant<ParametricLinear, Finite, PellFundamental, PellGeneralized, NoSolution>;

// "parametric_linear", "finite", "pell_fundamental", "pell_generalized", "no_solution".
[[nodiscard]] const char* diophantine_kind(const DiophantineSolution& s) noexcept;

[[nodiscard]] std::expected<DiophantineSolution, DiophantineError> diophantine_solve(
    ExprPool& pool, ExprId equation, std::span<const ExprId> unknowns);

// x² + y² = n: Finite or NoSolution; Unsupported when factoring n or listing its representations
// passes the work budget.
[[nodiscard]] std::expected<DiophantineSolution, DiophantineError> sum_of_two_squares_solve(
    ExprPool& pool, const mpz_class& n);
// The representation list of n (pairs of non-negative entries, each once per order): the one
// built from the Gaussian factorisation first in both orders, then the others in scan order
// (increasing smaller entry). Empty when there is none or when the work budget ran out.
[[nodiscard]] std::vector<std::pair<mpz_class, mpz_class>> diophantine_sum_of_squares(
    const mpz_class& n);

// P·u² − Q·v² = N, P, Q > 0, N ≠ 0, gcd(P, Q, N) = 1.
[[nodiscard]] std::expected<DiophantineSolution, DiophantineError> diophantine_pell(
    ExprPool& pool, const mpz_class& p, const mpz_class& q, const mpz_class& n);
// The first convergent (p, q) of √D with p² − D·q² = N, searched over two periods of the expansion
// (p² − D·q² repeats with the period, so a later convergent cannot match first).
[[nodiscard]] std::optional<std::pair<mpz_class, mpz_class>> pell_convergent_search(
    const mpz_class& d, const mpz_class& n);

// --- integer routines ---
[[nodiscard]] std::optional<mpz_class> integer_div_exact(const mpz_class& a, const mpz_class& b);
[[nodiscard]] mpz_class gcd_of_three(const mpz_class& a, const mpz_class& b, const mpz_class& c);
[[nodiscard]] bool is_perfect_square(const mpz_class& n);
// (a/p) for an odd prime p: 1, −1 or 0.
[[nodiscard]] int legendre_symbol(const mpz_class& a, const mpz_class& p);
using Gaussian = std::pair<mpz_class, mpz_class>;
[[nodiscard]] Gaussian gaussian_mul(const Gaussian& a, const Gaussian& b);

// The most Gaussian divisor choices the representation list is built from (beyond it: Unsupported).
inline constexpr std::uint64_t kMaxSquareRepresentations = std::uint64_t{1} << 16;
// The most values of y the particular-solution search of a Pell-type equation tries.
inline constexpr std::uint64_t kMaxPellSearch = 2'000'000;

}  // namespace corvenna::solver
