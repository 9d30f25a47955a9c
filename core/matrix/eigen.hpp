// corvenna/matrix: characteristic polynomial, eigenvalues, nullspaces, eigenvectors and
// diagonalisation.
//
// Eigenvalues come from factoring det(λI − M) over the integers: linear factors give rational
// eigenvalues (Rational nodes), quadratic ones two square-root expressions, anything of degree 3
// or more is IrreducibleDegree. Lists are ordered by the plain text of each eigenvalue (bytewise,
// stable), not by value: 10 comes before 2. The eigenspaces of an irrational eigenvalue are found
// by elimination in its field Q(√d) (quadratic_field.hpp), where zero is decided exactly; vectors
// found by elimination on expressions are listed only once A·v = λ·v is proved.
//
//   auto ev = m.eigenvals(pool);               // [(10, 1), (2, 1)] for diag(2, 10)
//   auto pd = eigen_diagonalize(m, pool);      // checked M·P = P·D
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include <gmpxx.h>

#include "core/field/number_field.hpp"
#include "core/matrix/matrix.hpp"

namespace corvenna::matrix {

// An eigenvalue with the field that holds it: none for a rational one; for a root of an
// irreducible quadratic, Q(√d) with d, the expression of √d that the value is written with and
// the value there, a + b·√d as the polynomial a + b·α.
struct FieldEigenvalue {
  EigenValue ev;
  std::optional<mpq_class> d;
  ExprId root{};
  field::NfElem in_field;
};
// The list of Matrix::eigenvals (same values, same order), each with its field.
[[nodiscard]] std::expected<std::vector<FieldEigenvalue>, EigenError> eigen_eigenvals_with_fields(
    const Matrix& m, ExprPool& pool);

// A nullspace basis (n×1 vectors, empty for full column rank). Route 1, the 2×2 closed form,
// assumes a singular matrix: the eigen callers pass shifted matrices M − λI that are singular by
// construction even where the simplifier cannot show it. The error is elimination's refusal of
// an entry whose zero is not decided.
[[nodiscard]] std::expected<std::vector<Matrix>, LinearAlgebraError> eigen_nullspace(
    const Matrix& m, ExprPool& pool);

[[nodiscard]] std::expected<Similarity, EigenError> eigen_diagonalize(const Matrix& m,
                                                                      ExprPool& pool);

// M − λI, unsimplified.
[[nodiscard]] Matrix shift_by_eigenvalue(const Matrix& m, ExprId lambda, ExprPool& pool);
// Columns side by side; nothing for no columns or mismatched shapes.
[[nodiscard]] std::optional<Matrix> matrix_from_columns(const std::vector<Matrix>& cols);
[[nodiscard]] ExprId normalise_for_comparison(ExprId e, ExprPool& pool);
[[nodiscard]] ExprId rewrite_i_squared(ExprId e, ExprPool& pool);

}  // namespace corvenna::matrix
