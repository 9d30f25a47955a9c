// corvenna/matrix: exact elimination and the decompositions built on it.
//
// Two regimes, chosen once per call: when every entry is a rational constant (an Integer or
// Rational, or sums and products of them) the matrix becomes a grid of GMP rationals, the work is
// exact and the results are Rational nodes (1 comes back as 1/1); otherwise the work runs on
// expression nodes with the simplifier after every step, and whether a value is zero is
// decide_zero's answer: proved zero, proved non-zero, or undecided, which the operation refuses.
//
//   auto g = rational_grid(m, pool);        // nothing when an entry is symbolic
//   auto r = linalg_rank(m, pool);          // pivot columns and pivot rows
//   auto l = m.cholesky(pool);              // NotSpd on a non-positive pivot
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include <gmpxx.h>

#include "core/field/linear.hpp"
#include "core/matrix/matrix.hpp"

namespace corvenna::matrix {

// A grid of rationals, row by row: the exact solver's row list.
using field::QRows;

struct RankProfile {
  std::vector<std::size_t> pivot_columns;  // strictly increasing
  std::vector<bool> pivot_rows;            // one flag per input row
};

// ---- exact helpers --------------------------------------------------------------------------

// Integer, Rational, and Add/Mul of them; nothing for anything else (floats, powers included).
// Shared sub-expressions are valued once.
[[nodiscard]] std::optional<mpq_class> expr_to_rational(const ExprPool& pool, ExprId e);
[[nodiscard]] std::optional<QRows> rational_grid(const Matrix& m, const ExprPool& pool);
[[nodiscard]] bool is_literal_zero(const ExprPool& pool, ExprId e);
// Whether e is zero: the literal 0, or a constant of rationals, finite floats (the binary
// rationals they hold) and square roots of rationals whose exact value is 0. False whenever zero
// is not proved.
[[nodiscard]] bool is_exact_zero(const ExprPool& pool, ExprId e);
// The zero test of every decision the matrix code makes about an entry (pivots, singular
// determinants, the checks of eigenvectors and similarities). Zero only when proved: exactly for
// rational functions of symbols, i and square roots of rationals (their normal form), otherwise
// by exact identities (trigonometric and hyperbolic functions as exponentials, exponentials of
// sums as products, roots u^(p/d) with (u^(1/d))^d = u, logarithms of positive rationals over
// their primes). Non-zero when proved so, or when a ball of the entry excludes 0 at one of six
// points of its symbols' domains (both signs for real and complex symbols, positive points for
// positive and non-negative ones, integers for integer ones) at 64 to kMaxZeroTestBits bits.
// Undecided otherwise, and for entries with i, ∞ or non-commutative symbols that no proof
// settles. A finite float is the binary rational it holds (0.0 and −0.0 are 0); an entry with a
// NaN or an infinity is undecided.
enum class Zeroness : std::uint8_t { Zero, NonZero, Undecided };
inline constexpr std::uint32_t kMaxZeroTestBits = 4096;
[[nodiscard]] Zeroness decide_zero(ExprPool& pool, ExprId e);
// true for Zero, false for NonZero, the refusal naming e for Undecided.
[[nodiscard]] std::expected<bool, LinearAlgebraError> entry_is_zero(ExprPool& pool, ExprId e);
// Whether e holds a NaN or an infinite float, which stands for no number: an answer computed
// from one is refused like an undecided entry.
[[nodiscard]] bool holds_non_finite(ExprPool& pool, ExprId e);
// The refusal of an operation whose answer hangs on whether e is 0: Nullspace, naming e.
[[nodiscard]] LinearAlgebraError undecided_entry(const ExprPool& pool, ExprId e);
// Whether e is a constant of that kind whose exact value is not 0. False whenever it is not proved.
[[nodiscard]] bool is_exact_nonzero(const ExprPool& pool, ExprId e);
// The sign (−1, 0 or 1) of a real constant of rationals, finite floats and square roots of
// rationals, decided exactly; nothing for anything else (symbols, imaginary parts, or a value it
// cannot bound).
[[nodiscard]] std::optional<int> exact_real_sign(const ExprPool& pool, ExprId e);
// Every value as a Rational node (also integral ones).
[[nodiscard]] Matrix grid_to_matrix(const QRows& g, std::size_t cols, ExprPool& pool);
[[nodiscard]] std::optional<mpz_class> integer_sqrt_exact(const mpz_class& x);
[[nodiscard]] Matrix unit_column(std::size_t n, std::size_t i, ExprPool& pool);
// The value of simplify() alone.
[[nodiscard]] ExprId simp(ExprPool& pool, ExprId e);

// ---- elimination ----------------------------------------------------------------------------

[[nodiscard]] std::expected<RankProfile, LinearAlgebraError> linalg_rank(const Matrix& m,
                                                                         ExprPool& pool);

// ---- decompositions -------------------------------------------------------------------------

// NotSquare or SingularMatrix, or the refusal of a determinant whose zero is not decided.
[[nodiscard]] std::expected<Matrix, InverseError> linalg_inverse(const Matrix& m, ExprPool& pool);

// ---- canonical forms ------------------------------------------------------------------------

// The minimal polynomial in a fresh lambda, built from integer irreducible factors (not monic).
[[nodiscard]] std::expected<CharPoly, LinearAlgebraError> linalg_minimal_polynomial(const Matrix& m,
                                                                                    ExprPool& pool);
// (P, C) with C the Frobenius form; every chain taken satisfies f(M)·v = 0 and is independent of
// the columns before it, so M·P = P·C with P invertible.
[[nodiscard]] std::expected<Similarity, LinearAlgebraError> linalg_rational_canonical_form(
    const Matrix& m, ExprPool& pool);

}  // namespace corvenna::matrix
