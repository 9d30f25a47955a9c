// corvenna/field: dense square linear systems in doubles and in complex doubles, by Gauss–Jordan
// elimination with partial pivoting.
//
//   const FloatSolveOpts opts{.min_pivot = 1e-12, .negligible = 0.0,
//                             .elimination = FloatElimination::DivideAtEnd};
//   std::vector<double> a{0, 2, 4, 1}, b{2, 9};       // row-major 2 x 2
//   bool ok = solve_float_in_place(a, b, 2, opts);   // b = {2, 1}
//
// The callers fix how small a pivot may be and how the rows are reduced, so each keeps the
// decisions and the rounding its results were tuned to. The pivot of a column is its entry of
// greatest modulus from the diagonal down, the first of equals; a pivot below min_pivot, or NaN,
// means no solution. A NaN elsewhere is not refused by itself: reducing a row below the pivot by
// a NaN multiplier turns the row NaN, which refuses its own column later, while a row above it only
// gets a NaN solution entry, which the callers check for where it matters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace corvenna::field {

// A complex number as two doubles. The operations are the plain formulas on the pairs (no
// NaN/infinity recovery), so results are the same on every build.
struct Complex64 {
  double re = 0.0;
  double im = 0.0;
  friend constexpr Complex64 operator+(Complex64 a, Complex64 b) noexcept {
    return {a.re + b.re, a.im + b.im};
  }
  friend constexpr Complex64 operator-(Complex64 a, Complex64 b) noexcept {
    return {a.re - b.re, a.im - b.im};
  }
  friend constexpr Complex64 operator*(Complex64 a, Complex64 b) noexcept {
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
  }
  friend constexpr bool operator==(Complex64, Complex64) noexcept = default;
};
// hypot(re, im).
[[nodiscard]] double modulus(Complex64 z) noexcept;

// The one value type of a dense float matrix, real and complex: its rows, each of the same length.
using RealMatrix = std::vector<std::vector<double>>;
using ComplexMatrix = std::vector<std::vector<Complex64>>;

enum class FloatElimination : std::uint8_t {
  // The pivot row is divided by the pivot, then its multiples are subtracted from the others.
  ScalePivotRow,
  // Each other row subtracts (its entry / pivot) times the pivot row; the right side is divided
  // by the diagonal at the end.
  DivideAtEnd,
};

struct FloatSolveOpts {
  // A pivot of smaller modulus is no pivot. For complex entries the test is re^2 + im^2 against
  // min_pivot^2, which also keeps the division by the pivot clear of underflow.
  double min_pivot = 0.0;
  // A multiplier whose real and imaginary parts are both below this in magnitude leaves its row
  // as it is (0: every row is reduced; the least subnormal: exact zeros only).
  double negligible = 0.0;
  FloatElimination elimination = FloatElimination::ScalePivotRow;
};

// Solves a x = b for the row-major n x n matrix a (a.size() >= n * n, b.size() >= n): true with
// x in b, false when a pivot is refused. Both spans are overwritten either way.
[[nodiscard]] bool solve_float_in_place(std::span<double> a, std::span<double> b, std::size_t n,
                                        const FloatSolveOpts& opts);
[[nodiscard]] bool solve_float_in_place(std::span<Complex64> a, std::span<Complex64> b,
                                        std::size_t n, const FloatSolveOpts& opts);

// The same on a matrix given as n rows of n entries, n = b.size(); nothing when a pivot is
// refused.
[[nodiscard]] std::optional<std::vector<double>> solve_float(const RealMatrix& a,
                                                            std::vector<double> b,
                                                            const FloatSolveOpts& opts);
[[nodiscard]] std::optional<std::vector<Complex64>> solve_float(const ComplexMatrix& a,
                                                               std::vector<Complex64> b,
                                                               const FloatSolveOpts& opts);

}  // namespace corvenna::field
