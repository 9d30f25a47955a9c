// corvenna/field: the exact linear solver, over Q on FLINT's fmpq_mat and fmpz_mat and over any
// other field by one Gauss–Jordan template.
//
// Where a system has many solutions the answer is the one of the reduced row echelon form in
// column order: the unknowns without a pivot are 0. That solution does not depend on how the
// elimination is carried out, so over Q a system dense from the start goes to FLINT's
// fraction-free elimination and a sparse one (the banded systems of undetermined coefficients)
// to an elimination over mpq that touches only non-zero entries.
//
//   // x + y = 3, x − y = 1 → (2, 1)
//   auto s = solve_linear_system_q({{1, 1}, {1, -1}}, {3, 1}, 2);
//   auto k = solve_linear_system(NfField{&K}, rows, rhs, n);   // the same over K
//
// Shapes that do not fit (a row shorter than the unknowns, a right-hand side per row missing) are
// a caller's bug and stop the operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <flint/fmpq.h>
#include <flint/fmpq_mat.h>
#include <gmpxx.h>

#include "core/base/cancel.hpp"
#include "core/base/fatal.hpp"
#include "core/field/concepts.hpp"

namespace corvenna::field {

// A vector over Q, and the one value type of a dense matrix over Q: its rows.
using QRow = std::vector<mpq_class>;
using QRows = std::vector<QRow>;

// The owner of one FLINT matrix over Q (fmpq_mat) for the length of one call.
struct QMat {
  fmpq_mat_t m;
  // The first `cols` entries of every row of g (each must hold that many).
  QMat(const QRows& g, std::size_t cols);
  // The rows × cols zero matrix.
  QMat(std::size_t rows, std::size_t cols);
  ~QMat();
  QMat(const QMat&) = delete;
  QMat& operator=(const QMat&) = delete;
  [[nodiscard]] QRows grid() const;
  // The rank, as that of the integer matrix with each row's denominators cleared.
  [[nodiscard]] std::size_t rank() const;
};

// ---- Over Q ---------------------------------------------------------------------------------

// x with rows·x = rhs (the first n entries of each row are read): the solution with every unknown
// without a pivot set to 0, or absent when the system is inconsistent.
[[nodiscard]] std::optional<QRow> solve_linear_system_q(QRows rows, QRow rhs, std::size_t n);

// The unique x with a·x = b for a square a (rows of at least a.size() entries); absent when a is
// singular.
[[nodiscard]] std::optional<QRow> solve_square_q(const QRows& a, std::span<const mpq_class> b);

// For every right-hand side r, the unique x with Σ xᵢ·columns[i] = r, from one factorisation.
// columns holds N columns of at least N entries (the first N read), each r at least N entries.
// Absent when the columns are dependent.
[[nodiscard]] std::optional<QRows> solve_columns_q(std::span<const QRow> columns,
                                                   std::span<const QRow> rhs, std::size_t N);

// The columns c₁ < … < c_s of the pivots of rows' reduced row echelon form (each row at least
// `width` entries, the first `width` read): the first column set, in order, that spans the rest.
[[nodiscard]] std::vector<std::size_t> pivot_columns_q(const QRows& rows, std::size_t width);

// Columns over Q added one at a time, and after each the solution of Σ xⱼ·columnⱼ = target over
// the columns so far: the one of the reduced row echelon form, with the unknowns of the columns
// dependent on earlier ones 0. A column is a coefficient list of any length (missing entries 0).
// Each column is reduced once against an echelon basis (each vector with a distinct last non-zero
// entry), and the target goes on reducing where the previous call stopped, so a growing ansatz
// costs one elimination in all. The entries are FLINT rationals, which hold small values without
// allocating; each basis vector keeps the multiples of earlier ones it was reduced by, and the
// solution is read back through them only when the target lies in the span.
class IncrementalSolverQ {
 public:
  explicit IncrementalSolverQ(const QRow& target);
  explicit IncrementalSolverQ(std::span<const fmpq> target);
  ~IncrementalSolverQ();
  IncrementalSolverQ(const IncrementalSolverQ&) = delete;
  IncrementalSolverQ& operator=(const IncrementalSolverQ&) = delete;
  void add_column(const QRow& column);
  void add_column(std::span<const fmpq> column);
  // Absent while the target is outside the span of the columns added.
  [[nodiscard]] std::optional<QRow> solve();

 private:
  // A vector of initialised fmpq entries, cleared on destruction.
  struct Vec {
    std::vector<fmpq> e;
    Vec() = default;
    Vec(Vec&&) noexcept = default;
    Vec& operator=(Vec&&) noexcept;
    ~Vec();
    void resize(std::size_t n);
    void trim();
  };
  [[nodiscard]] std::optional<std::size_t> basis_at(std::size_t row) const;
  void reduce_and_add(Vec v);

  Vec rem_;
  Vec lambda_;  // the target's multiple of each basis vector so far
  std::size_t columns_ = 0;
  std::vector<Vec> vecs_;
  std::vector<std::size_t> column_of_;  // the column each basis vector started as
  // Basis vector b is its column minus Σ mu·vecs_[k] over its steps [step_begin_[b], [b + 1]).
  std::vector<std::size_t> step_basis_;
  Vec step_mu_;
  std::vector<std::size_t> step_begin_{0};
  std::vector<std::int64_t> top_;  // last non-zero row -> basis index, −1 for none
  fmpq_t mu_, tmp_;
};

// ---- Over any field -------------------------------------------------------------------------

// Gauss–Jordan elimination of rows·x = rhs over F, first non-zero pivot in column order, the
// pivot row scaled by the pivot's inverse: the solution with every unknown without a pivot 0.
// Absent when the system is inconsistent and when a pivot has no inverse. Only the first ncols
// entries of each row are read. `rank`, when given, receives the number of pivots.
template <CoeffField F>
[[nodiscard]] std::optional<std::vector<typename F::Elem>> solve_linear_system(
    const F& f, std::vector<std::vector<typename F::Elem>> rows,
    std::vector<typename F::Elem> rhs, std::size_t ncols, std::size_t* rank = nullptr) {
  using Elem = typename F::Elem;
  auto& a = rows;
  const std::size_t m = a.size();
  if (rhs.size() != m) fatal("linear system over K: one right-hand entry per row");
  for (const auto& row : a)
    if (row.size() < ncols) fatal("linear system over K: every row has one entry per unknown");

  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> pivot_row(ncols, kNone);
  std::vector<std::size_t> nonzero;
  std::size_t r = 0;
  for (std::size_t c = 0; c < ncols && r < m; ++c) {
    cancel::tick();
    std::size_t p = r;
    while (p < m && f.is_zero(a[p][c])) ++p;
    if (p == m) continue;
    std::swap(a[p], a[r]);
    std::swap(rhs[p], rhs[r]);
    const std::optional<Elem> inv = f.inv(a[r][c]);
    if (!inv) return std::nullopt;
    // Row r is zero left of c, so only its non-zero entries from c on take part.
    nonzero.clear();
    for (std::size_t j = c; j < ncols; ++j) {
      if (f.is_zero(a[r][j])) continue;
      a[r][j] = f.mul(a[r][j], *inv);
      nonzero.push_back(j);
    }
    rhs[r] = f.mul(rhs[r], *inv);
    for (std::size_t i = 0; i < m; ++i) {
      if (i == r || f.is_zero(a[i][c])) continue;
      const Elem fac = a[i][c];
      for (const std::size_t j : nonzero) a[i][j] = f.sub(a[i][j], f.mul(fac, a[r][j]));
      rhs[i] = f.sub(rhs[i], f.mul(fac, rhs[r]));
    }
    pivot_row[c] = r++;
  }
  if (rank != nullptr) *rank = r;
  // Rows from r on are zero throughout; a non-zero right side there is a contradiction.
  for (std::size_t i = r; i < m; ++i)
    if (!f.is_zero(rhs[i])) return std::nullopt;
  std::vector<Elem> sol(ncols, f.zero());
  for (std::size_t c = 0; c < ncols; ++c)
    if (pivot_row[c] != kNone) sol[c] = std::move(rhs[pivot_row[c]]);
  return sol;
}

// det(m) of a square matrix over F by Gaussian elimination (rows of at least m.size() entries);
// absent when a non-zero pivot has no inverse.
template <CoeffField F>
[[nodiscard]] std::optional<typename F::Elem> determinant(
    const F& f, std::vector<std::vector<typename F::Elem>> m) {
  using Elem = typename F::Elem;
  const std::size_t n = m.size();
  for (const auto& row : m)
    if (row.size() < n) fatal("determinant: the matrix is not square");
  Elem det = f.one();
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t r = c;
    while (r < n && f.is_zero(m[r][c])) ++r;
    if (r == n) return f.zero();
    if (r != c) {
      std::swap(m[r], m[c]);
      det = f.neg(det);
    }
    det = f.mul(det, m[c][c]);
    const std::optional<Elem> inv = f.inv(m[c][c]);
    if (!inv) return std::nullopt;
    for (std::size_t k = c + 1; k < n; ++k) {
      if (f.is_zero(m[k][c])) continue;
      const Elem fac = f.mul(m[k][c], *inv);
      for (std::size_t j = c; j < n; ++j) m[k][j] = f.sub(m[k][j], f.mul(fac, m[c][j]));
    }
  }
  return det;
}

}  // namespace corvenna::field
