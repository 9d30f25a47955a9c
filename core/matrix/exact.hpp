// corvenna/matrix: private helpers of the exact regime, shared by the module's .cpp files.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include <flint/fmpq_mat.h>
#include <flint/fmpz_mat.h>
#include <gmpxx.h>

#include "core/base/limits.hpp"
#include "core/field/linear.hpp"
#include "core/field/multi_quadratic.hpp"
#include "core/matrix/linear_algebra.hpp"
#include "core/poly/unipoly.hpp"
#include "core/simplify/engine.hpp"

namespace corvenna::matrix::detail {

// The exact value of a constant built from rationals, square roots of rationals, sums, products
// and small integer powers, as an element of the field Q(i, √p, ...) of the primes p met in the
// radicands, each adjoined when first met: its terms are the c·√m and c·i·√m, m squarefree. They
// are linearly independent over Q, so the value is zero exactly when no term is left. Anything else
// (symbols, other functions, inverses of sums) is refused, and so are floats unless
// `exact_floats`, with which a finite float is the binary rational it holds. The values one
// visitor finds are elements of its field.
struct QuadraticValue {
  using Result = field::MqElem;
  using Error = std::monostate;
  explicit QuadraticValue(const ExprPool& p, bool floats = false) : pool(p), exact_floats(floats) {}
  const ExprPool& pool;
  bool exact_floats;
  field::MultiQuadratic field;
  std::map<mpz_class, std::size_t> primes;  // p -> the generator √p
  std::optional<std::size_t> imaginary;     // the generator i
  std::expected<std::optional<Result>, std::monostate> enter(ExprId id, const kernel::ExprNode& n);
  std::expected<Result, std::monostate> finish(ExprId id, const kernel::ExprNode& n,
                                               std::span<const Result> kids);
  // The m of the terms c·√m with this set of generators, negative for those with i.
  [[nodiscard]] mpz_class radicand(const field::MqMonomial& s) const;

 private:
  std::optional<Result> sqrt_of_rational(const mpq_class& q);
  std::optional<Result> mul(const Result& x, const Result& y) const;
};

// The exact binary rational a finite float holds; nothing for NaN and the infinities.
[[nodiscard]] std::optional<mpq_class> float_rational(const kernel::Float& f);

[[nodiscard]] std::optional<QRows> grid_of(const Matrix& m, const ExprPool& pool,
                                                  bool powers);

// det_cofactor with its simplifications over `memo` (of default_rule_list() in pool): the same
// node, and a caller that simplifies the result again over the memo finds it settled.
[[nodiscard]] std::expected<ExprId, MatrixError> det_cofactor(const Matrix& m, ExprPool& pool,
                                                              simplify::FixpointMemo& memo);

// The next eigenvalue symbol "__eigen_lambda_{n}" (one process-wide counter, moved once per call).
[[nodiscard]] ExprId fresh_lambda(ExprPool& pool);

// det(λI − M) as an integer polynomial in a fresh λ (a positive multiple of it: only its factors
// are read). A rational matrix goes to FLINT; the others through the symbolic determinant.
[[nodiscard]] std::expected<poly::UniPoly, EigenError> char_poly_z(const Matrix& m, ExprPool& pool,
                                                                   ExprId& lambda);

// Gauss–Jordan on expression nodes, simplifying every step; a pivot is the first entry of its
// column that decide_zero proves non-zero, after entries proved zero. rows[k] is the reduced
// pivot row k, which was input row origin[k]. An undecided candidate refuses (naming it).
struct SymbolicRref {
  std::vector<std::vector<ExprId>> rows;
  std::vector<std::size_t> pivot_columns;
  std::vector<std::size_t> origin;
};
[[nodiscard]] std::expected<SymbolicRref, LinearAlgebraError> symbolic_rref(const Matrix& m,
                                                                           ExprPool& pool);

// det(a) of a square FLINT integer matrix, the value fmpz_mat_det gives, faster for mid-sized
// matrices of word-sized entries (integer_det.cpp).
void integer_det(fmpz_t det, const fmpz_mat_t a);
// The same value, with a used as scratch (left overwritten): no copy of the matrix is made.
void integer_det_in_place(fmpz_t det, fmpz_mat_t a);

// FLINT's matrix calls that run for seconds on large input, through flint::run_stoppable: on a
// worker that a stop abandons from kLongCallDim rows or columns on, inline below. Each copies its
// input into GMP values and answers in them (long_calls.cpp).
inline constexpr std::size_t kLongCallDim = 32;
// fmpq_mat_inv: nothing when a is singular.
[[nodiscard]] std::optional<QRows> stoppable_inverse(const fmpq_mat_t a);
// fmpq_mat_rref, its rank in `rank`.
[[nodiscard]] QRows stoppable_rref(const fmpq_mat_t a, slong& rank);
// The numerators of fmpq_mat_charpoly and of flint::minpoly, ascending coefficients; nothing when
// flint::minpoly's polynomial fails its check.
[[nodiscard]] std::vector<mpz_class> stoppable_charpoly(const fmpq_mat_t a);
[[nodiscard]] std::optional<std::vector<mpz_class>> stoppable_minpoly(const fmpq_mat_t a);
// fmpz_mat_fflu of num: its rank, row permutation and the column of each pivot.
struct FfluProfile {
  std::size_t rank = 0;
  std::vector<slong> perm;
  std::vector<std::size_t> pivot_columns;
};
[[nodiscard]] FfluProfile stoppable_fflu_profile(const fmpz_mat_t num);
// FlintMat::rank and fmpz_mat_det.
[[nodiscard]] std::size_t stoppable_rank(const fmpz_mat_t num);
[[nodiscard]] mpz_class stoppable_det(const fmpz_mat_t a);

// Writes the values of a grid of rational constants into out (of m's shape); false when an entry
// is not one (out is then partly written). Integer and Rational leaves are read in place; the
// compound entries are valued together, a node they share once.
[[nodiscard]] bool fill_constants(field::QMat& out, const Matrix& m, const ExprPool& pool);

// Writes row i of a grid of Integer and Rational leaves times den[i], the lcm of its
// denominators, into num (of m's shape): the integer matrix that FLINT's rational determinant and
// rank work on, read straight from the nodes. False when an entry is any other node (num and den
// are then partly written); fill_constants still values compound constants.
[[nodiscard]] bool fill_scaled_leaves(fmpz_mat_t num, fmpz* den, const Matrix& m,
                                      const ExprPool& pool);

// Nodes of FLINT's values read in place, so nothing is copied for a node the pool already holds:
// the Integer v, the Rational num/den reduced as ExprPool::rational reduces it, and the Rational
// q, which FLINT keeps in lowest terms.
[[nodiscard]] ExprId integer_node(ExprPool& pool, const fmpz_t v);
[[nodiscard]] ExprId rational_node(ExprPool& pool, const fmpz_t num, const fmpz_t den);
[[nodiscard]] ExprId rational_node(ExprPool& pool, const fmpq_t q);

}  // namespace corvenna::matrix::detail
