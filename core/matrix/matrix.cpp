// corvenna/matrix: the Matrix type, its arithmetic, determinant and Jacobian.
#include "core/matrix/matrix.hpp"

#include <absl/container/flat_hash_map.h>

#include <cstdint>
#include <optional>
#include <utility>

#include <flint/fmpq.h>
#include <flint/fmpq_mat.h>
#include <flint/fmpz_vec.h>
#include <fmt/format.h>

#include "core/base/cancel.hpp"
#include "core/base/fatal.hpp"
#include "core/calculus/diff.hpp"
#include "core/flint/integer.hpp"
#include "core/flint/mat.hpp"
#include "core/kernel/display.hpp"
#include "core/matrix/exact.hpp"
#include "core/matrix/linear_algebra.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::matrix {

namespace {

// Gives text such as 2×3 for the mismatch messages of add, sub and mul.
std::string shape(std::size_t r, std::size_t c) { return fmt::format("{}\u00d7{}", r, c); }

}  // namespace

// The first row fixes the width, and every row is checked against it before anything is copied, so
// the flat array always holds rows × cols entries. No rows at all give the default matrix; two
// empty rows give a 2×0 one.
std::expected<Matrix, MatrixError> Matrix::from_rows(std::vector<std::vector<ExprId>> rows) {
  if (rows.empty()) return Matrix{};
  const std::size_t cols = rows[0].size();
  for (const auto& r : rows) {
    if (r.size() != cols)
      return std::unexpected(MatrixError::dimension_mismatch(
          fmt::format("expected {} columns, got {}", cols, r.size())));
  }
  std::vector<ExprId> data;
  data.reserve(rows.size() * cols);
  for (const auto& r : rows) data.insert(data.end(), r.begin(), r.end());
  return Matrix(std::move(data), rows.size(), cols);
}

// One pool node for 0 is shared by all r·c entries; entries are ids, so writing one later leaves
// the others alone.
Matrix Matrix::zeros(std::size_t r, std::size_t c, ExprPool& pool) {
  return Matrix(std::vector<ExprId>(r * c, pool.integer_i32(0)), r, c);
}

Matrix Matrix::identity(std::size_t n, ExprPool& pool) {
  Matrix m = zeros(n, n, pool);
  const ExprId one = pool.integer_i32(1);
  for (std::size_t i = 0; i < n; ++i) m.data[i * n + i] = one;
  return m;
}

// Every block must be square: n sums the row counts alone, and the same offset e serves for rows
// and columns. With blocks of size 2 and 1, n is 3 and the second block's entry lands at index
// (2+0)·3+2+0 = 8. No blocks give a 0×0 matrix.
Matrix Matrix::block_diagonal(const std::vector<Matrix>& blocks, ExprPool& pool) {
  std::size_t n = 0;
  for (const Matrix& b : blocks) n += b.rows;
  Matrix m = zeros(n, n, pool);
  std::size_t e = 0;
  for (const Matrix& b : blocks) {
    for (std::size_t i = 0; i < b.rows; ++i)
      for (std::size_t j = 0; j < b.cols; ++j) m.data[(e + i) * n + e + j] = b.at(i, j);
    e += b.rows;
  }
  return m;
}

// One row per function and one column per variable, so entry (i, j) is the derivative of f[i] by
// x[j]. The first derivative that fails ends the call with its error, and no partial matrix is
// returned. The entries are stored as diff returns them, without a simplify pass here.
std::expected<Matrix, calculus::DiffError> Matrix::jacobian(const std::vector<ExprId>& f,
                                                            const std::vector<ExprId>& x,
                                                            ExprPool& pool) {
  std::vector<ExprId> data;
  data.reserve(f.size() * x.size());
  for (ExprId fi : f) {
    for (ExprId xj : x) {
      auto d = calculus::diff(pool, fi, xj);
      if (!d) return std::unexpected(std::move(d).error());
      data.push_back(d->value);
    }
  }
  return Matrix(std::move(data), f.size(), x.size());
}

// Row-major lookup: in a matrix with 4 columns, entry (2, 1) is data[9]. Both indices are checked
// because a column index that is too large could still fall inside data and give an entry of a
// later row.
ExprId Matrix::at(std::size_t i, std::size_t j) const {
  if (i >= rows || j >= cols) fatal("Matrix: index out of bounds");
  return data[i * cols + j];
}

std::vector<ExprId> Matrix::row(std::size_t i) const {
  if (i >= rows) fatal("Matrix: index out of bounds");
  return {data.begin() + static_cast<std::ptrdiff_t>(i * cols),
          data.begin() + static_cast<std::ptrdiff_t>((i + 1) * cols)};
}

std::vector<ExprId> Matrix::column(std::size_t j) const {
  if (j >= cols) fatal("Matrix: index out of bounds");
  std::vector<ExprId> c;
  c.reserve(rows);
  for (std::size_t i = 0; i < rows; ++i) c.push_back(data[i * cols + j]);
  return c;
}

// Copies the entries into separate rows, so an elimination can swap and overwrite them without
// touching this matrix.
std::vector<std::vector<ExprId>> Matrix::to_rows() const {
  std::vector<std::vector<ExprId>> out;
  out.reserve(rows);
  for (std::size_t i = 0; i < rows; ++i) out.push_back(row(i));
  return out;
}

// Drops row r and column c, keeping the order of the rest. The matrix must be square and
// non-empty, which also keeps rows - 1 from wrapping; the minor of a 1×1 matrix is 0×0.
Matrix Matrix::minor(std::size_t r, std::size_t c) const {
  if (rows != cols || rows == 0 || r >= rows || c >= cols) fatal("Matrix: index out of bounds");
  std::vector<ExprId> d;
  d.reserve((rows - 1) * (cols - 1));
  for (std::size_t i = 0; i < rows; ++i) {
    if (i == r) continue;
    for (std::size_t j = 0; j < cols; ++j)
      if (j != c) d.push_back(data[i * cols + j]);
  }
  return Matrix(std::move(d), rows - 1, cols - 1);
}

// Rows are bracketed inside an outer bracket, as in [[a, b], [c, d]]. A matrix without rows prints
// as [], and one with rows but no columns as [[], []].
std::string Matrix::display(const ExprPool& pool) const {
  std::string out = "[";
  for (std::size_t i = 0; i < rows; ++i) {
    if (i > 0) out += ", ";
    out += "[";
    for (std::size_t j = 0; j < cols; ++j) {
      if (j > 0) out += ", ";
      out += kernel::to_plain(data[i * cols + j], pool);
    }
    out += "]";
  }
  return out + "]";
}

// Shapes must match exactly, with no broadcasting. The sums are built in the pool and not passed
// to the simplifier; the caller runs simplify when it needs that.
std::expected<Matrix, MatrixError> Matrix::add(const Matrix& b, ExprPool& pool) const {
  if (rows != b.rows || cols != b.cols)
    return std::unexpected(
        MatrixError::dimension_mismatch(shape(rows, cols) + " vs " + shape(b.rows, b.cols)));
  std::vector<ExprId> d;
  d.reserve(data.size());
  for (std::size_t k = 0; k < data.size(); ++k) d.push_back(pool.add({data[k], b.data[k]}));
  return Matrix(std::move(d), rows, cols);
}

std::expected<Matrix, MatrixError> Matrix::sub(const Matrix& b, ExprPool& pool) const {
  if (rows != b.rows || cols != b.cols)
    return std::unexpected(
        MatrixError::dimension_mismatch(shape(rows, cols) + " vs " + shape(b.rows, b.cols)));
  const ExprId minus_one = pool.integer_i32(-1);
  std::vector<ExprId> d;
  d.reserve(data.size());
  for (std::size_t k = 0; k < data.size(); ++k)
    d.push_back(pool.add({data[k], pool.mul({minus_one, b.data[k]})}));
  return Matrix(std::move(d), rows, cols);
}

// Each product keeps the left matrix's entry first, which matters when entries do not commute.
std::expected<Matrix, MatrixError> Matrix::mul(const Matrix& b, ExprPool& pool) const {
  if (cols != b.rows)
    return std::unexpected(MatrixError::dimension_mismatch("cannot multiply " + shape(rows, cols) +
                                                           " by " + shape(b.rows, b.cols)));
  const ExprId zero = pool.integer_i32(0);
  std::vector<ExprId> d;
  d.reserve(rows * b.cols);
  IdVec terms;
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j < b.cols; ++j) {
      terms.clear();
      for (std::size_t k = 0; k < cols; ++k) {
        cancel::tick();
        terms.push_back(pool.mul({data[i * cols + k], b.data[k * b.cols + j]}));
      }
      // With no inner dimension the sum is empty: a 2×0 matrix times a 0×3 one is a 2×3 matrix of
      // zeros. A single product is stored as it is, without a sum around it.
      if (terms.empty())
        d.push_back(zero);
      else if (terms.size() == 1)
        d.push_back(terms[0]);
      else
        d.push_back(pool.add(terms));
    }
  }
  return Matrix(std::move(d), rows, b.cols);
}

// The column loop is the outer one because each column of the source is a row of the result, and
// data is filled row by row.
Matrix Matrix::transpose() const {
  std::vector<ExprId> d;
  d.reserve(data.size());
  for (std::size_t j = 0; j < cols; ++j)
    for (std::size_t i = 0; i < rows; ++i) d.push_back(data[i * cols + j]);
  return Matrix(std::move(d), cols, rows);
}

Matrix Matrix::simplify(ExprPool& pool) const {
  Matrix out = *this;
  for (ExprId& e : out.data) e = simp(pool, e);
  return out;
}

namespace {

// Cofactor expansion along the first row. The minor reached after deleting the first k rows
// depends only on the set of columns left, so each set's determinant is computed once: the same
// nodes as the plain expansion, in 2^n·n work instead of n!.
class CofactorDet {
 public:
  // One bit per column, rounded up to whole words: 64 columns need one word, 65 need two.
  CofactorDet(const Matrix& m, ExprPool& pool, simplify::FixpointMemo* memo)
      : m_(m), pool_(pool), memo_s_(memo), words_((m.rows + 63) / 64) {}

  // Needs at least one row: det has no case for an empty column set, and n - 1 would wrap there.
  // Both det_cofactor functions answer 1 for the 0×0 matrix before they get here.
  ExprId run() {
    std::vector<std::size_t> cols(m_.rows);
    for (std::size_t j = 0; j < cols.size(); ++j) cols[j] = j;
    return det(cols);
  }

 private:
  // The determinant of the last cols.size() rows on the given columns, which are kept in
  // increasing order. With 5 rows and 3 columns left, the minor starts at row 2. Sizes 1 and 2 are
  // computed directly and stay out of the memo.
  ExprId det(const std::vector<std::size_t>& cols) {
    const std::size_t n = cols.size();
    const std::size_t r0 = m_.rows - n;  // the first row of this minor
    if (n == 1) return m_.at(r0, cols[0]);
    if (n == 2) {
      const ExprId minus_one = pool_.integer_i32(-1);
      ExprId ad = pool_.mul({m_.at(r0, cols[0]), m_.at(r0 + 1, cols[1])});
      ExprId bc = pool_.mul({m_.at(r0, cols[1]), m_.at(r0 + 1, cols[0])});
      return simp(pool_.add({ad, pool_.mul({minus_one, bc})}));
    }
    // Column c is bit c % 64 of word c / 64, so column 70 sets bit 6 of word 1. The set alone is
    // enough as a key, since its size also fixes the first row.
    std::vector<std::uint64_t> key(words_, 0);
    for (std::size_t c : cols) key[c / 64] |= std::uint64_t{1} << (c % 64);
    if (auto it = memo_.find(key); it != memo_.end()) return it->second;
    IdVec terms;
    std::vector<std::size_t> sub(n - 1);
    // The sign follows the position in cols, not the column's number in the full matrix: with
    // columns {0, 2, 3} left, column 2 is at position 1 and gets -1.
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t k = 0, t = 0; k < n; ++k)
        if (k != i) sub[t++] = cols[k];
      ExprId d = det(sub);
      ExprId sign = pool_.integer_i32(i % 2 == 0 ? 1 : -1);
      terms.push_back(pool_.mul({sign, m_.at(r0, cols[i]), d}));
    }
    ExprId v = simp(pool_.add(terms));
    // Stored after the recursion, which itself adds entries and may rehash the map; that is why no
    // iterator or slot is held across the calls to det.
    memo_.emplace(std::move(key), v);
    return v;
  }

  // With a memo every minor's sum is simplified over it: the sub-determinants inside it, settled
  // by earlier calls, are not walked again. The values are the same either way.
  ExprId simp(ExprId e) {
    if (memo_s_ == nullptr) return matrix::simp(pool_, e);
    return simplify::simplify(e, pool_, *memo_s_).value;
  }

  // Held by reference, so the matrix, the pool and the simplifier's memo must outlive this object.
  const Matrix& m_;
  ExprPool& pool_;
  simplify::FixpointMemo* memo_s_;
  std::size_t words_;
  absl::flat_hash_map<std::vector<std::uint64_t>, ExprId> memo_;
};

}  // namespace

std::expected<ExprId, MatrixError> det_cofactor(const Matrix& m, ExprPool& pool) {
  if (!m.is_square()) return std::unexpected(MatrixError::not_square());
  if (m.rows == 0) return pool.integer_i32(1);
  return CofactorDet(m, pool, nullptr).run();
}

// Same expansion, but the simplifier's memo belongs to the caller and carries over from one call
// to the next.
std::expected<ExprId, MatrixError> detail::det_cofactor(const Matrix& m, ExprPool& pool,
                                                        simplify::FixpointMemo& memo) {
  if (!m.is_square()) return std::unexpected(MatrixError::not_square());
  if (m.rows == 0) return pool.integer_i32(1);
  return CofactorDet(m, pool, &memo).run();
}

namespace {

// A read-only mpz of an fmpz: FLINT's own for a big value, else one limb here (no allocation).
class MpzOf {
 public:
  explicit MpzOf(const fmpz_t f) {
    if (COEFF_IS_MPZ(*f)) {
      z_ = COEFF_TO_PTR(*f);
      return;
    }
    const slong v = *f;
    // The negation is done on the unsigned value, so the most negative slong does not overflow.
    // For -5 the limb is 5 and the size -1 carries the sign; zero has size 0.
    limb_ = v < 0 ? -static_cast<mp_limb_t>(v) : static_cast<mp_limb_t>(v);
    const mpz_t z = MPZ_ROINIT_N(&limb_, v < 0 ? -1 : (v > 0 ? 1 : 0));
    small_[0] = z[0];
    z_ = small_;
  }
  // Not copyable, because z_ may point at small_, whose limb pointer is limb_ in this same object;
  // a copy would still point into the old one.
  MpzOf(const MpzOf&) = delete;
  MpzOf& operator=(const MpzOf&) = delete;
  // Valid while this object lives and the fmpz is unchanged, since a big value is borrowed and not
  // copied.
  mpz_srcptr get() const noexcept { return z_; }

 private:
  mp_limb_t limb_ = 0;
  mpz_t small_;
  mpz_srcptr z_;
};

}  // namespace

ExprId detail::integer_node(ExprPool& pool, const fmpz_t v) {
  // The temporary lives until the end of the full expression, so its pointer holds for the whole
  // pool call.
  return pool.integer_from(MpzOf(v).get());
}

ExprId detail::rational_node(ExprPool& pool, const fmpz_t num, const fmpz_t den) {
  return pool.rational_from(MpzOf(num).get(), MpzOf(den).get());
}

// Relies on q being canonical, as the pool is told that the pair is already in lowest terms;
// callers that multiply up a denominator must canonicalise first.
ExprId detail::rational_node(ExprPool& pool, const fmpq_t q) {
  return pool.rational_in_lowest_terms(MpzOf(fmpq_numref(q)).get(), MpzOf(fmpq_denref(q)).get());
}

namespace {

// The determinant of a grid of Integer and Rational leaves, or nothing when an entry is another
// node: det = det(scaled) / Π lcm with each row scaled by the lcm of its denominators, as FLINT's
// rational determinant does it, without building the rational matrix. An integer grid has no
// denominators to clear.
std::optional<ExprId> leaf_det(const Matrix& m, ExprPool& pool) {
  const auto n = static_cast<slong>(m.rows);
  flint::FlintMat num(m.rows, m.cols);
  fmpz* den = _fmpz_vec_init(n);
  std::optional<ExprId> out;
  // On a false answer out stays empty, and den is still freed below.
  if (detail::fill_scaled_leaves(num.raw(), den, m, pool)) {
    fmpq_t d;
    fmpq_init(d);
    detail::integer_det_in_place(fmpq_numref(d), num.raw());
    // fmpq_init leaves 0/1, so the denominator product starts from 1. For the diagonal 1/2, 1/3, 2
    // the scaled determinant is 2 and the product 2·3·1 = 6, which canonicalises to 1/3. A zero
    // determinant skips this and is already canonical as 0/1.
    if (!fmpz_is_zero(fmpq_numref(d))) {
      for (slong i = 0; i < n; ++i) fmpz_mul(fmpq_denref(d), fmpq_denref(d), den + i);
      fmpq_canonicalise(d);
    }
    out = fmpz_is_one(fmpq_denref(d)) ? detail::integer_node(pool, fmpq_numref(d))
                                      : detail::rational_node(pool, d);
    fmpq_clear(d);
  }
  _fmpz_vec_clear(den, n);
  return out;
}

// The determinant of a grid of rational constants (sums and products of them among the entries),
// or nothing when an entry is not one.
std::optional<mpq_class> rational_det(const Matrix& m, const ExprPool& pool) {
  field::QMat a(m.rows, m.cols);
  if (!detail::fill_constants(a, m, pool)) return std::nullopt;
  // Each row scaled by the lcm of its denominators: det = det(scaled) / Π lcm, as FLINT's
  // rational determinant does it.
  flint::FlintMat num(m.rows, m.cols);
  fmpz* den = _fmpz_vec_init(static_cast<slong>(m.rows));
  // A row 1/2, 1/3, 1 becomes 3, 2, 6 with 6 in den.
  fmpq_mat_get_fmpz_mat_rowwise(num.raw(), den, a.m);
  fmpq_t d;
  fmpq_init(d);
  detail::integer_det(fmpq_numref(d), num.raw());
  for (std::size_t i = 0; i < m.rows; ++i) fmpz_mul(fmpq_denref(d), fmpq_denref(d), den + i);
  _fmpz_vec_clear(den, static_cast<slong>(m.rows));
  // Needed before the value goes on: det tests for a denominator of 1 and passes the pair on as
  // being in lowest terms.
  fmpq_canonicalise(d);
  mpq_class v;
  fmpq_get_mpq(v.get_mpq_t(), d);
  fmpq_clear(d);
  return v;
}

}  // namespace

// Tries the cheapest route first: a grid of number leaves, then entries that evaluate to
// rationals, then cofactor expansion for the rest. Matrices with fewer than 3 rows go straight to
// the expansion, which handles them without recursion.
std::expected<ExprId, MatrixError> Matrix::det(ExprPool& pool) const {
  if (!is_square()) return std::unexpected(MatrixError::not_square());
  if (rows >= 3) {
    // The expansion's sum folds to this number, and the simplifier leaves a number in lowest
    // terms (an integer as an Integer node) as it is: the same node.
    if (auto d = leaf_det(*this, pool)) return *d;
    if (auto v = rational_det(*this, pool)) {
      // An integral value becomes an Integer node here, unlike in grid_to_matrix, which keeps 1 as
      // 1/1.
      return v->get_den() == 1 ? pool.integer_from(v->get_num_mpz_t())
                               : pool.rational_in_lowest_terms(v->get_num_mpz_t(),
                                                                v->get_den_mpz_t());
    }
  }
  return det_cofactor(*this, pool);
}

// The empty product is 1, and a single factor is returned as it is, without a product node around
// it.
ExprId mul_all_or_one(IdVec factors, ExprPool& pool) {
  if (factors.empty()) return pool.integer_i32(1);
  if (factors.size() == 1) return factors[0];
  return pool.mul(std::move(factors));
}

}  // namespace corvenna::matrix
