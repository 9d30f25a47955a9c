#include "core/field/linear.hpp"

#include <utility>

#include <flint/fmpq.h>
#include <flint/fmpz_mat.h>
#include <flint/fmpz_vec.h>

#include "core/flint/mat.hpp"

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

// The reduced row echelon form over Z of a rational matrix whose rows are first scaled by the lcm
// of their denominators (which changes neither the solutions nor the pivots): den times the
// rational one, and the pivot column of each of its first rank rows.
struct IntegerRref {
  fmpz_mat_t red;
  fmpz_t den;
  std::vector<std::size_t> pivots;
  explicit IntegerRref(const QMat& a) {
    const slong m = fmpq_mat_nrows(a.m), n = fmpq_mat_ncols(a.m);
    fmpz_mat_t num;
    fmpz_mat_init(num, m, n);
    fmpz_mat_init(red, m, n);
    fmpz_init(den);
    fmpq_mat_get_fmpz_mat_rowwise(num, nullptr, a.m);
    const slong rank = fmpz_mat_rref(red, den, num);
    fmpz_mat_clear(num);
    for (slong i = 0, c = 0; i < rank; ++i, ++c) {
      while (fmpz_is_zero(fmpz_mat_entry(red, i, c))) ++c;  // a rank row has a pivot
      pivots.push_back(static_cast<std::size_t>(c));
    }
  }
  ~IntegerRref() {
    fmpz_clear(den);
    fmpz_mat_clear(red);
  }
  IntegerRref(const IntegerRref&) = delete;
  IntegerRref& operator=(const IntegerRref&) = delete;
};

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
  const slong rows = fmpq_mat_nrows(m), cols = fmpq_mat_ncols(m);
  if (rows == 0 || cols == 0) return 0;
  // Scaling each row by the lcm of its denominators keeps the rank; the integer rank needs no
  // rational arithmetic.
  flint::FlintMat num(static_cast<std::uint64_t>(rows), static_cast<std::uint64_t>(cols));
  fmpz* den = _fmpz_vec_init(rows);
  fmpq_mat_get_fmpz_mat_rowwise(num.raw(), den, m);
  _fmpz_vec_clear(den, rows);
  return static_cast<std::size_t>(num.rank());
}

namespace {

// Gauss–Jordan on rows·x = rhs in place over mpq, first non-zero pivot in column order, touching
// only the non-zero entries of each pivot row: on the sparse, banded systems of undetermined
// coefficients there is little fill-in and this beats a dense method.
std::optional<QRow> sparse_gauss_jordan(QRows& a, QRow& rhs, std::size_t n) {
  const std::size_t m = a.size();
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> pivot_row(n, kNone);
  std::vector<std::size_t> nonzero;
  mpq_class t, q, inv;
  std::size_t r = 0;
  for (std::size_t c = 0; c < n && r < m; ++c) {
    cancel::tick();
    std::size_t i = r;
    while (i < m && sgn(a[i][c]) == 0) ++i;
    if (i == m) continue;
    std::swap(a[i], a[r]);
    std::swap(rhs[i], rhs[r]);
    // Row r is zero left of c (earlier columns are pivots or were zero below), so only columns
    // from c on take part, and of those only its non-zero entries.
    inv = 1 / a[r][c];
    nonzero.clear();
    for (std::size_t j = c; j < n; ++j) {
      if (sgn(a[r][j]) == 0) continue;
      a[r][j] *= inv;
      nonzero.push_back(j);
    }
    rhs[r] *= inv;
    for (std::size_t k = 0; k < m; ++k) {
      if (k == r || sgn(a[k][c]) == 0) continue;
      q = a[k][c];
      for (const std::size_t j : nonzero) {
        mpq_mul(t.get_mpq_t(), q.get_mpq_t(), a[r][j].get_mpq_t());
        mpq_sub(a[k][j].get_mpq_t(), a[k][j].get_mpq_t(), t.get_mpq_t());
      }
      mpq_mul(t.get_mpq_t(), q.get_mpq_t(), rhs[r].get_mpq_t());
      mpq_sub(rhs[k].get_mpq_t(), rhs[k].get_mpq_t(), t.get_mpq_t());
    }
    pivot_row[c] = r++;
  }
  // Rows from r on are zero throughout; a non-zero right side there is a contradiction.
  for (std::size_t k = r; k < m; ++k)
    if (sgn(rhs[k]) != 0) return std::nullopt;
  QRow sol(n);
  for (std::size_t c = 0; c < n; ++c)
    if (pivot_row[c] != kNone) sol[c] = std::move(rhs[pivot_row[c]]);
  return sol;
}

// The same answer by FLINT: the reduced row echelon form of [rows | rhs], fraction-free over Z.
// A pivot in the last column is the contradiction 0 = 1. Only the last column is turned back
// into rationals.
std::optional<QRow> flint_gauss_jordan(const QRows& rows, const QRow& rhs, std::size_t n) {
  const std::size_t m = rows.size();
  QMat aug(m, n + 1);
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = 0; j < n; ++j) set_entry(aug.m, i, j, rows[i][j]);
    set_entry(aug.m, i, n, rhs[i]);
  }
  const IntegerRref r(aug);
  QRow sol(n);
  for (std::size_t i = 0; i < r.pivots.size(); ++i) {
    if (r.pivots[i] == n) return std::nullopt;
    mpq_class& x = sol[r.pivots[i]];
    fmpz_get_mpz(x.get_num_mpz_t(), fmpz_mat_entry(r.red, to_slong(i), to_slong(n)));
    fmpz_get_mpz(x.get_den_mpz_t(), r.den);
    x.canonicalize();
  }
  return sol;
}

}  // namespace

std::optional<QRow> solve_linear_system_q(QRows rows, QRow rhs, std::size_t n) {
  const std::size_t m = rows.size();
  if (rhs.size() != m) fatal("rational linear system: one right-hand entry per row");
  std::size_t nonzero = 0;
  for (const auto& row : rows) {
    if (row.size() < n) fatal("rational linear system: every row has one entry per unknown");
    for (std::size_t j = 0; j < n; ++j) nonzero += sgn(row[j]) != 0;
  }
  // FLINT for a system dense from the start (more than a quarter of the entries non-zero), where
  // fraction-free elimination over Z beats mpq at every size; the sparse elimination for the rest.
  // Either way the answer is the same.
  if (4 * nonzero <= m * n) return sparse_gauss_jordan(rows, rhs, n);
  return flint_gauss_jordan(rows, rhs, n);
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
  return IntegerRref(QMat(rows, width)).pivots;
}

IncrementalSolverQ::Vec& IncrementalSolverQ::Vec::operator=(Vec&& o) noexcept {
  e.swap(o.e);
  return *this;
}

IncrementalSolverQ::Vec::~Vec() { resize(0); }

void IncrementalSolverQ::Vec::resize(std::size_t n) {
  while (e.size() > n) {
    fmpq_clear(&e.back());
    e.pop_back();
  }
  while (e.size() < n) {
    e.emplace_back();
    fmpq_init(&e.back());
  }
}

void IncrementalSolverQ::Vec::trim() {
  std::size_t n = e.size();
  while (n > 0 && fmpq_is_zero(&e[n - 1])) --n;
  resize(n);
}

namespace {

// dst −= mu·src, trimmed; src's entries past dst's length are taken as they are.
template <class Vec>
void axpy(Vec& dst, const fmpq_t mu, const Vec& src) {
  if (dst.e.size() < src.e.size()) dst.resize(src.e.size());
  for (std::size_t i = 0; i < src.e.size(); ++i)
    if (!fmpq_is_zero(&src.e[i])) fmpq_submul(&dst.e[i], mu, &src.e[i]);
  dst.trim();
}

}  // namespace

IncrementalSolverQ::IncrementalSolverQ(const QRow& target) {
  fmpq_init(mu_);
  fmpq_init(tmp_);
  rem_.resize(target.size());
  for (std::size_t i = 0; i < target.size(); ++i)
    fmpq_set_mpq(&rem_.e[i], target[i].get_mpq_t());
  rem_.trim();
}

IncrementalSolverQ::IncrementalSolverQ(std::span<const fmpq> target) {
  fmpq_init(mu_);
  fmpq_init(tmp_);
  rem_.resize(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) fmpq_set(&rem_.e[i], &target[i]);
  rem_.trim();
}

IncrementalSolverQ::~IncrementalSolverQ() {
  fmpq_clear(mu_);
  fmpq_clear(tmp_);
}

std::optional<std::size_t> IncrementalSolverQ::basis_at(std::size_t row) const {
  if (row >= top_.size() || top_[row] < 0) return std::nullopt;
  return static_cast<std::size_t>(top_[row]);
}

void IncrementalSolverQ::add_column(const QRow& column) {
  Vec v;
  v.resize(column.size());
  for (std::size_t i = 0; i < column.size(); ++i) fmpq_set_mpq(&v.e[i], column[i].get_mpq_t());
  reduce_and_add(std::move(v));
}

void IncrementalSolverQ::add_column(std::span<const fmpq> column) {
  Vec v;
  v.resize(column.size());
  for (std::size_t i = 0; i < column.size(); ++i) fmpq_set(&v.e[i], &column[i]);
  reduce_and_add(std::move(v));
}

void IncrementalSolverQ::reduce_and_add(Vec v) {
  const std::size_t j = columns_++;
  v.trim();
  const std::size_t steps = step_basis_.size();
  while (!v.e.empty()) {
    cancel::check();  // each elimination step is a pass over a row of rationals
    const std::optional<std::size_t> b = basis_at(v.e.size() - 1);
    if (!b) break;
    fmpq_div(mu_, &v.e.back(), &vecs_[*b].e.back());
    axpy(v, mu_, vecs_[*b]);
    step_basis_.push_back(*b);
    step_mu_.resize(step_basis_.size());
    fmpq_set(&step_mu_.e.back(), mu_);
  }
  if (v.e.empty()) {  // dependent on the earlier columns: no pivot
    step_basis_.resize(steps);
    step_mu_.resize(steps);
    return;
  }
  if (top_.size() < v.e.size()) top_.resize(v.e.size(), -1);
  top_[v.e.size() - 1] = static_cast<std::int64_t>(vecs_.size());
  vecs_.push_back(std::move(v));
  column_of_.push_back(j);
  step_begin_.push_back(step_basis_.size());
  lambda_.resize(vecs_.size());
}

std::optional<QRow> IncrementalSolverQ::solve() {
  while (!rem_.e.empty()) {
    cancel::check();
    const std::optional<std::size_t> b = basis_at(rem_.e.size() - 1);
    if (!b) return std::nullopt;
    fmpq_div(mu_, &rem_.e.back(), &vecs_[*b].e.back());
    axpy(rem_, mu_, vecs_[*b]);
    fmpq_add(&lambda_.e[*b], &lambda_.e[*b], mu_);
  }
  // target = Σ λ_b·vecs_b and vecs_b = column_of_b − Σ mu·vecs_k (k < b): unwinding from the last
  // basis vector down leaves the coefficient of each column.
  Vec lam;
  lam.resize(lambda_.e.size());
  for (std::size_t b = 0; b < lam.e.size(); ++b) fmpq_set(&lam.e[b], &lambda_.e[b]);
  QRow x(columns_);
  for (std::size_t b = lam.e.size(); b-- > 0;) {
    if (fmpq_is_zero(&lam.e[b])) continue;
    fmpq_get_mpq(x[column_of_[b]].get_mpq_t(), &lam.e[b]);
    for (std::size_t s = step_begin_[b]; s < step_begin_[b + 1]; ++s)
      fmpq_submul(&lam.e[step_basis_[s]], &lam.e[b], &step_mu_.e[s]);
  }
  return x;
}

}  // namespace corvenna::field
