// corvenna/matrix: the exact matrices of the normal forms.
//
// RatPolyMatrix holds polynomials over Q (field::QPoly, trimmed) and IntMatrix big integers, both
// flat and row-major with their shape. The Smith and Hermite forms over Q[x] (smith_poly.hpp) and
// over the integers (here and smith.hpp) take and return them, and work on the row lists PolyRows
// and IntRows inside. The shaped types exist beside the row lists because a list of no
// rows has no column count, and the forms of an empty m×n matrix still need n (the Smith form's V
// is the n×n identity).
//
//   auto h = hermite_normal_form_int(a);               // h.u · a = h.h
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <gmpxx.h>

#include "core/base/int_rows.hpp"
#include "core/field/qpoly.hpp"
#include "core/flint/mat.hpp"

namespace corvenna::matrix {

struct NormalFormShapeError {
  enum class Kind : std::uint8_t { DimensionMismatch, IncompatibleMultiply };
  Kind kind;
  std::size_t row = 0, expected_cols = 0, got = 0;  // DimensionMismatch
  std::size_t left_cols = 0, right_rows = 0;        // IncompatibleMultiply
  // "DimensionMismatch { row: 1, expected_cols: 2, got: 1 }".
  [[nodiscard]] std::string debug() const;
  bool operator==(const NormalFormShapeError&) const = default;
};

// A dense matrix over Q[x] as its rows, each of the same length.
using PolyRows = std::vector<std::vector<field::QPoly>>;

// A matrix over Q[x] with its shape, entry (i, j) at data[i·cols + j].
struct RatPolyMatrix {
  std::vector<field::QPoly> data;
  std::size_t rows = 0;
  std::size_t cols = 0;

  static std::expected<RatPolyMatrix, NormalFormShapeError> from_rows(PolyRows rows);
  static RatPolyMatrix identity(std::size_t n);
  [[nodiscard]] const field::QPoly& get(std::size_t i, std::size_t j) const;
  [[nodiscard]] std::expected<RatPolyMatrix, NormalFormShapeError> mul(
      const RatPolyMatrix& b) const;
  [[nodiscard]] RatPolyMatrix transpose() const;
  [[nodiscard]] PolyRows to_rows() const;
  bool operator==(const RatPolyMatrix&) const = default;
};

// A matrix over Z with its shape, entry (i, j) at data[i·cols + j]; a copyable value, where
// flint::FlintMat is the move-only owner of one FLINT matrix for a computation.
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
