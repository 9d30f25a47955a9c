#include "core/field/linear.hpp"

#include <flint/fmpq.h>

namespace corvenna::field {

namespace {

slong to_slong(std::size_t n) { return static_cast<slong>(n); }

void set_entry(fmpq_mat_t m, std::size_t i, std::size_t j, const mpq_class& v) {
  if (sgn(v) != 0) fmpq_set_mpq(fmpq_mat_entry(m, to_slong(i), to_slong(j)), v.get_mpq_t());
}

mpq_class get_entry(const fmpq_mat_t m, std::size_t i, std::size_t j) {
  mpq_class v;
  fmpq_get_mpq(v.get_mpq_t(), fmpq_mat_entry(m, to_slong(i), to_slong(j)));
  return v;
}

// The pivot column of each of the first `rank` rows of a reduced row echelon form.
std::vector<std::size_t> rref_pivots(const fmpq_mat_t r, std::size_t rank) {
  std::vector<std::size_t> pivots;
  pivots.reserve(rank);
  std::size_t c = 0;
  const auto cols = static_cast<std::size_t>(fmpq_mat_ncols(r));
  for (std::size_t i = 0; i < rank; ++i) {
    while (c < cols && fmpq_is_zero(fmpq_mat_entry(r, to_slong(i), to_slong(c)))) ++c;
    if (c == cols) fatal("reduced row echelon form: a rank row without a pivot");
    pivots.push_back(c++);
  }
  return pivots;
}

// x = the unique solution of a·x = b (x of b's shape); false when a is singular.
bool solve_unique(QMat& x, const QMat& a, const QMat& b) {
  return fmpq_mat_nrows(a.m) == 0 || fmpq_mat_solve(x.m, a.m, b.m) != 0;
}

}  // namespace

QMat::QMat(const QRows& g, std::size_t cols) {
  fmpq_mat_init(m, to_slong(g.size()), to_slong(cols));
  for (std::size_t i = 0; i < g.size(); ++i)
    for (std::size_t j = 0; j < cols; ++j) set_entry(m, i, j, g[i][j]);
}

QMat::QMat(std::size_t rows, std::size_t cols) { fmpq_mat_init(m, to_slong(rows), to_slong(cols)); }

QMat::~QMat() { fmpq_mat_clear(m); }

QRows QMat::grid() const {
  QRows g(static_cast<std::size_t>(fmpq_mat_nrows(m)));
  for (std::size_t i = 0; i < g.size(); ++i) {
    g[i].resize(static_cast<std::size_t>(fmpq_mat_ncols(m)));
    for (std::size_t j = 0; j < g[i].size(); ++j)
      fmpq_get_mpq(g[i][j].get_mpq_t(), fmpq_mat_entry(m, to_slong(i), to_slong(j)));
  }
  return g;
}

std::size_t QMat::rank() const {
  QMat b(static_cast<std::size_t>(fmpq_mat_nrows(m)), static_cast<std::size_t>(fmpq_mat_ncols(m)));
  return static_cast<std::size_t>(fmpq_mat_rref(b.m, m));
}

std::optional<QRow> solve_linear_system_q(const QRows& rows, const QRow& rhs, std::size_t n) {
  const std::size_t m = rows.size();
  if (rhs.size() != m) fatal("rational linear system: one right-hand entry per row");
  for (const auto& row : rows)
    if (row.size() < n) fatal("rational linear system: every row has one entry per unknown");
  QRow sol(n);
  if (m == 0) return sol;
  // Gauss–Jordan on [rows | rhs]: a pivot in the last column is the contradiction 0 = 1.
  QMat aug(m, n + 1);
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = 0; j < n; ++j) set_entry(aug.m, i, j, rows[i][j]);
    set_entry(aug.m, i, n, rhs[i]);
  }
  QMat red(m, n + 1);
  const auto rank = static_cast<std::size_t>(fmpq_mat_rref(red.m, aug.m));
  const std::vector<std::size_t> pivots = rref_pivots(red.m, rank);
  for (std::size_t i = 0; i < rank; ++i) {
    if (pivots[i] == n) return std::nullopt;
    sol[pivots[i]] = get_entry(red.m, i, n);
  }
  return sol;
}

std::optional<QRow> solve_square_q(const QRows& a, std::span<const mpq_class> b) {
  const std::size_t n = a.size();
  if (b.size() != n) fatal("rational linear system: one right-hand entry per row");
  for (const auto& row : a)
    if (row.size() < n) fatal("rational linear system: every row has one entry per unknown");
  QMat am(a, n), bm(n, 1);
  for (std::size_t i = 0; i < n; ++i) set_entry(bm.m, i, 0, b[i]);
  QMat x(n, 1);
  if (!solve_unique(x, am, bm)) return std::nullopt;
  QRow out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = get_entry(x.m, i, 0);
  return out;
}

std::optional<QRows> solve_columns_q(std::span<const QRow> columns, std::span<const QRow> rhs,
                                     std::size_t N) {
  if (columns.size() < N) fatal("rational linear system: one column per unknown");
  for (const auto& col : columns.first(N))
    if (col.size() < N) fatal("rational linear system: every column has one entry per row");
  for (const auto& r : rhs)
    if (r.size() < N) fatal("rational linear system: one right-hand entry per row");
  QMat a(N, N), b(N, rhs.size());
  for (std::size_t c = 0; c < N; ++c)
    for (std::size_t r = 0; r < N; ++r) set_entry(a.m, r, c, columns[c][r]);
  for (std::size_t k = 0; k < rhs.size(); ++k)
    for (std::size_t r = 0; r < N; ++r) set_entry(b.m, r, k, rhs[k][r]);
  QMat x(N, rhs.size());
  if (!solve_unique(x, a, b)) return std::nullopt;
  QRows out(rhs.size(), QRow(N));
  for (std::size_t k = 0; k < rhs.size(); ++k)
    for (std::size_t r = 0; r < N; ++r) out[k][r] = get_entry(x.m, r, k);
  return out;
}

std::vector<std::size_t> pivot_columns_q(const QRows& rows, std::size_t width) {
  for (const auto& row : rows)
    if (row.size() < width) fatal("rational linear system: every row has one entry per unknown");
  if (rows.empty() || width == 0) return {};
  const QMat a(rows, width);
  QMat red(rows.size(), width);
  const auto rank = static_cast<std::size_t>(fmpq_mat_rref(red.m, a.m));
  return rref_pivots(red.m, rank);
}

}  // namespace corvenna::field
