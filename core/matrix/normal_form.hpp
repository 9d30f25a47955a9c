// corvenna/matrix: exact polynomials over Q and the exact matrices of the normal forms.
//
// RatUniPoly is a dense polynomial with GMP rational coefficients in ascending powers, always
// trimmed (the zero polynomial is the empty list); it carries no variable. RatPolyMatrix holds
// such entries and IntMatrix big integers, both flat and row-major. The Smith and Hermite forms
// over Q[x] (smith_poly.hpp) and over the integers (here and smith.hpp) work on them.
//
//   auto [q, r] = RatUniPoly::divrem(a, b);           // a = q·b + r
//   auto [s, t, g] = RatUniPoly::egcd(a, b);           // s·a + t·b = g, g monic
//   auto h = hermite_normal_form_int(a);               // h.u · a = h.h
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gmpxx.h>

#include "core/flint/mat.hpp"

namespace corvenna::matrix {

class RatUniPoly {
 public:
  std::vector<mpq_class> coeffs;  // ascending; last non-zero

  RatUniPoly() = default;

  static RatUniPoly zero() { return {}; }
  static RatUniPoly one() { return constant(mpq_class(1)); }
  static RatUniPoly x();
  static RatUniPoly constant(mpq_class c);
  // Removes zero coefficients from the end.
  static RatUniPoly trim(std::vector<mpq_class> coeffs);

  [[nodiscard]] bool is_zero() const noexcept { return coeffs.empty(); }
  // -1 for the zero polynomial.
  [[nodiscard]] std::int64_t degree() const noexcept {
    return static_cast<std::int64_t>(coeffs.size()) - 1;
  }
  // 0 for the zero polynomial.
  [[nodiscard]] mpq_class leading_coeff() const {
    return coeffs.empty() ? mpq_class(0) : coeffs.back();
  }
  friend bool operator==(const RatUniPoly&, const RatUniPoly&) = default;

  static RatUniPoly add(const RatUniPoly& a, const RatUniPoly& b);
  static RatUniPoly sub(const RatUniPoly& a, const RatUniPoly& b);
  static RatUniPoly neg(const RatUniPoly& a);
  static RatUniPoly mul(const RatUniPoly& a, const RatUniPoly& b);
  static RatUniPoly mul_owned(RatUniPoly a, RatUniPoly b) { return mul(a, b); }
  // a = q·b + r with deg r < deg b; a zero b stops with "assertion failed: !b.is_zero()".
  static std::pair<RatUniPoly, RatUniPoly> divrem(const RatUniPoly& a, const RatUniPoly& b);
  // The quotient; a non-zero remainder stops with "RatUniPoly::exquo: not divisible".
  static RatUniPoly exquo(const RatUniPoly& a, const RatUniPoly& b);
  // Monic gcd; gcd(0, 0) = 0.
  static RatUniPoly gcd(const RatUniPoly& a, const RatUniPoly& b);
  // (s, t, g): s·a + t·b = g monic, the cofactors of the plain Euclidean remainder sequence
  // scaled once at the end; (0, 1, 0) for two zeros.
  static std::tuple<RatUniPoly, RatUniPoly, RatUniPoly> egcd(const RatUniPoly& a,
                                                             const RatUniPoly& b);

  // c·p, trimmed.
  [[nodiscard]] RatUniPoly scaled(const mpq_class& c) const;
  // "x^2 + 1/2" style text, for test failures.
  [[nodiscard]] std::string to_string() const;
};

// A rational function over Q as numerator and denominator.
struct QRatFn {
  RatUniPoly num;
  RatUniPoly den;
};
// Divides both by their gcd when it has degree ≥ 1, then makes the denominator monic; a zero
// numerator is left as it is.
void qratfn_normalize(QRatFn& r);
// (a·d + c·b)/(b·d), normalised.
[[nodiscard]] QRatFn qratfn_add(QRatFn a, QRatFn b);

// ---- matrices -------------------------------------------------------------------------------

struct NormalFormShapeError {
  enum class Kind : std::uint8_t { DimensionMismatch, IncompatibleMultiply };
  Kind kind;
  std::size_t row = 0, expected_cols = 0, got = 0;  // DimensionMismatch
  std::size_t left_cols = 0, right_rows = 0;        // IncompatibleMultiply
  // "DimensionMismatch { row: 1, expected_cols: 2, got: 1 }".
  [[nodiscard]] std::string debug() const;
  bool operator==(const NormalFormShapeError&) const = default;
};

using PolyRows = std::vector<std::vector<RatUniPoly>>;
using IntRows = std::vector<std::vector<mpz_class>>;

struct RatPolyMatrix {
  std::vector<RatUniPoly> data;
  std::size_t rows = 0;
  std::size_t cols = 0;

  static std::expected<RatPolyMatrix, NormalFormShapeError> from_rows(PolyRows rows);
  static RatPolyMatrix identity(std::size_t n);
  [[nodiscard]] const RatUniPoly& get(std::size_t i, std::size_t j) const;
  [[nodiscard]] std::expected<RatPolyMatrix, NormalFormShapeError> mul(
      const RatPolyMatrix& b) const;
  [[nodiscard]] RatPolyMatrix transpose() const;
  [[nodiscard]] PolyRows to_rows() const;
  bool operator==(const RatPolyMatrix&) const = default;
};

struct IntMatrix {
  std::vector<mpz_class> data;
  std::size_t rows = 0;
  std::size_t cols = 0;

  static std::expected<IntMatrix, NormalFormShapeError> from_rows(IntRows rows);
  static std::expected<IntMatrix, NormalFormShapeError> from_i64_rows(
      std::vector<std::vector<std::int64_t>> rows);
  static IntMatrix identity(std::size_t n);
  static IntMatrix from_flint(const flint::FlintMat& m);
  [[nodiscard]] const mpz_class& get(std::size_t i, std::size_t j) const;
  void set(std::size_t i, std::size_t j, mpz_class v);
  [[nodiscard]] std::expected<IntMatrix, NormalFormShapeError> mul(const IntMatrix& b) const;
  [[nodiscard]] IntMatrix transpose() const;
  bool operator==(const IntMatrix&) const = default;
};

struct HermiteFormInt {
  IntMatrix h;  // m×n
  IntMatrix u;  // m×m, u·a = h
};
struct SmithFormInt {
  IntMatrix s;
  IntMatrix u;
  IntMatrix v;  // u·a·v = s
};

// FLINT's Hermite form: upper triangular, positive pivots, entries above a pivot in [0, pivot).
[[nodiscard]] HermiteFormInt hermite_normal_form_int(const IntMatrix& a);
[[nodiscard]] std::expected<SmithFormInt, NormalFormShapeError> smith_normal_form_int_matrix(
    const IntMatrix& a);

}  // namespace corvenna::matrix
