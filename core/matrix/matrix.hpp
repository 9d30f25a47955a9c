// corvenna/matrix: Matrix, the one dense matrix of expression ids.
//
// A row-major grid of ids of one ExprPool; the pool is passed to every operation that makes
// nodes. Arithmetic (add, sub, mul, scale) builds raw nodes and never simplifies; the determinant
// and simplify() run the simplifier. Decompositions and canonical forms are declared here and
// carried out in linear_algebra.cpp and eigen.cpp.
//
//   auto m = Matrix::from_rows({{a, b}, {c, d}});     // DimensionMismatch on ragged rows
//   ExprId d = m->det(pool).value();                   // simplified a·d − b·c
//   auto inv = m->inverse(pool);                       // MatrixError on a singular matrix
//
// Every result is a new Matrix; inputs are never changed.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/calculus/error.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"
#include "core/matrix/error.hpp"

namespace corvenna::matrix {

using kernel::ExprId;
using kernel::ExprPool;
using kernel::IdVec;

// The failures of the inverse: NotSquare and SingularMatrix, or the refusal (Nullspace naming the
// determinant) when whether the determinant is 0 is not decided.
using InverseError = std::variant<MatrixError, LinearAlgebraError>;

struct LuResult;
struct QrResult;
struct Similarity;
struct CharPoly;
struct EigenValue;
struct EigenVectors;

class Matrix {
 public:
  std::vector<ExprId> data;  // entry (i, j) is data[i·cols + j]
  std::size_t rows = 0;
  std::size_t cols = 0;

  Matrix() = default;
  Matrix(std::vector<ExprId> d, std::size_t r, std::size_t c)
      : data(std::move(d)), rows(r), cols(c) {}

  // ---- construction ----------------------------------------------------------------------------

  // No rows: 0×0. Otherwise every row must be as long as the first ("expected {} columns, got {}").
  [[nodiscard]] static std::expected<Matrix, MatrixError> from_rows(
      std::vector<std::vector<ExprId>> rows);
  [[nodiscard]] static Matrix zeros(std::size_t r, std::size_t c, ExprPool& pool);
  [[nodiscard]] static Matrix identity(std::size_t n, ExprPool& pool);
  // The square blocks along the diagonal, Integer 0 elsewhere; no blocks: 0×0.
  [[nodiscard]] static Matrix block_diagonal(const std::vector<Matrix>& blocks, ExprPool& pool);
  // One row per f, one column per x: entry (i, j) = d f_i / d x_j; the first DiffError is returned.
  [[nodiscard]] static std::expected<Matrix, calculus::DiffError> jacobian(
      const std::vector<ExprId>& f, const std::vector<ExprId>& x, ExprPool& pool);

  // ---- queries ---------------------------------------------------------------------------------

  [[nodiscard]] ExprId at(std::size_t i, std::size_t j) const;
  [[nodiscard]] bool is_square() const noexcept { return rows == cols; }
  [[nodiscard]] std::vector<ExprId> row(std::size_t i) const;
  [[nodiscard]] std::vector<ExprId> column(std::size_t j) const;
  [[nodiscard]] std::vector<std::vector<ExprId>> to_rows() const;
  // Deletes row r and column c of a square matrix of size ≥ 1.
  [[nodiscard]] Matrix minor(std::size_t r, std::size_t c) const;
  // "[[1, 2], [3, 4]]"; the 0×0 matrix is "[]".
  [[nodiscard]] std::string display(const ExprPool& pool) const;
  friend bool operator==(const Matrix&, const Matrix&) = default;

  // ---- arithmetic (raw nodes, never simplified)
  // --------------------------------------------------

  [[nodiscard]] std::expected<Matrix, MatrixError> add(const Matrix& b, ExprPool& pool) const;
  [[nodiscard]] std::expected<Matrix, MatrixError> sub(const Matrix& b, ExprPool& pool) const;
  [[nodiscard]] std::expected<Matrix, MatrixError> mul(const Matrix& b, ExprPool& pool) const;
  [[nodiscard]] Matrix transpose() const;
  [[nodiscard]] Matrix simplify(ExprPool& pool) const;

  // The determinant: simplified cofactor expansion along the first row, each minor's determinant
  // computed once per column set; a grid of rational constants of size ≥ 3 goes to FLINT and
  // gives the same node. NotSquare for a non-square matrix.
  [[nodiscard]] std::expected<ExprId, MatrixError> det(ExprPool& pool) const;

  // ---- forwarded operations (linear_algebra.cpp, eigen.cpp)
  // --------------------------------------

  [[nodiscard]] std::expected<std::size_t, LinearAlgebraError> rank(ExprPool& pool) const;
  [[nodiscard]] std::expected<std::vector<Matrix>, LinearAlgebraError> row_space(
      ExprPool& pool) const;
  [[nodiscard]] std::expected<std::vector<Matrix>, LinearAlgebraError> column_space(
      ExprPool& pool) const;
  // The refusal of a pivot candidate whose zero is not decided is the only error.
  [[nodiscard]] std::expected<LuResult, LinearAlgebraError> lu(ExprPool& pool) const;
  [[nodiscard]] std::expected<QrResult, LinearAlgebraError> qr(ExprPool& pool) const;
  [[nodiscard]] std::expected<Matrix, InverseError> inverse(ExprPool& pool) const;
  [[nodiscard]] std::expected<Matrix, LinearAlgebraError> cholesky(ExprPool& pool) const;
  [[nodiscard]] std::expected<std::vector<Matrix>, LinearAlgebraError> nullspace(
      ExprPool& pool) const;
  [[nodiscard]] std::expected<CharPoly, EigenError> characteristic_polynomial(ExprPool& pool) const;
  [[nodiscard]] std::expected<std::vector<EigenValue>, EigenError> eigenvals(ExprPool& pool) const;
  [[nodiscard]] std::expected<std::vector<EigenVectors>, EigenError> eigenvects(
      ExprPool& pool) const;
  [[nodiscard]] std::expected<Similarity, EigenError> diagonalize(ExprPool& pool) const;
  [[nodiscard]] std::expected<Similarity, LinearAlgebraError> jordan_form(ExprPool& pool) const;
  [[nodiscard]] std::expected<Similarity, LinearAlgebraError> rational_canonical_form(
      ExprPool& pool) const;
  [[nodiscard]] std::expected<CharPoly, LinearAlgebraError> minimal_polynomial(
      ExprPool& pool) const;
  [[nodiscard]] std::expected<Matrix, LinearAlgebraError> matrix_exp(ExprPool& pool) const;
};

// P·M = L·U; perm[i] is the row of M at position i.
struct LuResult {
  Matrix l;
  Matrix u;
  std::vector<std::size_t> perm;
};
struct QrResult {
  Matrix q;
  Matrix r;
};
// A similarity decomposition, transform first: (P, D), (P, J), (P, C).
struct Similarity {
  Matrix p;
  Matrix form;
};
// A polynomial expression in the fresh symbol lambda.
struct CharPoly {
  ExprId poly;
  ExprId lambda;
};
struct EigenValue {
  ExprId value;
  std::size_t multiplicity;
};
struct EigenVectors {
  ExprId value;
  std::size_t multiplicity;
  std::vector<Matrix> vectors;  // n×1 each
};

// Integer 1 for no factor, the factor itself for one, else one Mul of them all.
[[nodiscard]] ExprId mul_all_or_one(IdVec factors, ExprPool& pool);

// The plain cofactor expansion behind Matrix::det, without the FLINT path (kept for the tests
// and benchmarks that compare the two).
[[nodiscard]] std::expected<ExprId, MatrixError> det_cofactor(const Matrix& m, ExprPool& pool);

}  // namespace corvenna::matrix
