// corvenna/matrix: the normal-form matrices and the integer normal forms.
#include "core/matrix/normal_form.hpp"

#include <fmt/format.h>

#include "core/base/cancel.hpp"
#include "core/base/fatal.hpp"
#include "core/flint/integer.hpp"
#include "core/matrix/smith.hpp"

namespace corvenna::matrix {

using field::QPoly;

std::string NormalFormShapeError::debug() const {
  if (kind == Kind::DimensionMismatch)
    return fmt::format("DimensionMismatch {{ row: {}, expected_cols: {}, got: {} }}", row,
                       expected_cols, got);
  return fmt::format("IncompatibleMultiply {{ left_cols: {}, right_rows: {} }}", left_cols,
                     right_rows);
}

namespace {

template <typename T, typename M, typename Rows>
std::expected<M, NormalFormShapeError> flat_from_rows(Rows rows) {
  M m;
  if (rows.empty()) return m;
  m.cols = rows[0].size();
  m.rows = rows.size();
  m.data.reserve(m.rows * m.cols);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    cancel::tick();
    if (rows[i].size() != m.cols)
      return std::unexpected(NormalFormShapeError{NormalFormShapeError::Kind::DimensionMismatch, i,
                                                  m.cols, rows[i].size()});
    for (auto& v : rows[i]) m.data.push_back(T(std::move(v)));
  }
  return m;
}

NormalFormShapeError incompatible(std::size_t l, std::size_t r) {
  NormalFormShapeError e{NormalFormShapeError::Kind::IncompatibleMultiply};
  e.left_cols = l;
  e.right_rows = r;
  return e;
}

}  // namespace

std::expected<RatPolyMatrix, NormalFormShapeError> RatPolyMatrix::from_rows(PolyRows rows) {
  return flat_from_rows<QPoly, RatPolyMatrix>(std::move(rows));
}

RatPolyMatrix RatPolyMatrix::identity(std::size_t n) {
  RatPolyMatrix m{std::vector<QPoly>(n * n), n, n};
  for (std::size_t i = 0; i < n; ++i) m.data[i * n + i] = field::qpoly_one();
  return m;
}

const QPoly& RatPolyMatrix::get(std::size_t i, std::size_t j) const {
  if (i >= rows || j >= cols) fatal("RatPolyMatrix: index out of bounds");
  return data[i * cols + j];
}

std::expected<RatPolyMatrix, NormalFormShapeError> RatPolyMatrix::mul(
    const RatPolyMatrix& b) const {
  if (cols != b.rows) return std::unexpected(incompatible(cols, b.rows));
  RatPolyMatrix out{std::vector<QPoly>(rows * b.cols), rows, b.cols};
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t j = 0; j < b.cols; ++j) {
      QPoly s;
      for (std::size_t k = 0; k < cols; ++k)
        s = field::qpoly_add(s, field::qpoly_mul(get(i, k), b.get(k, j)));
      out.data[i * b.cols + j] = std::move(s);
    }
  return out;
}

RatPolyMatrix RatPolyMatrix::transpose() const {
  RatPolyMatrix out{{}, cols, rows};
  out.data.reserve(data.size());
  for (std::size_t j = 0; j < cols; ++j)
    for (std::size_t i = 0; i < rows; ++i) out.data.push_back(get(i, j));
  return out;
}

PolyRows RatPolyMatrix::to_rows() const {
  PolyRows out(rows);
  for (std::size_t i = 0; i < rows; ++i)
    out[i].assign(data.begin() + static_cast<std::ptrdiff_t>(i * cols),
                  data.begin() + static_cast<std::ptrdiff_t>((i + 1) * cols));
  return out;
}

std::expected<IntMatrix, NormalFormShapeError> IntMatrix::from_rows(IntRows rows) {
  return flat_from_rows<mpz_class, IntMatrix>(std::move(rows));
}

std::expected<IntMatrix, NormalFormShapeError> IntMatrix::from_i64_rows(
    std::vector<std::vector<std::int64_t>> rows) {
  IntRows big(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::int64_t v : rows[i]) big[i].push_back(flint::FlintInteger::from_i64(v).to_integer());
  return from_rows(std::move(big));
}

IntMatrix IntMatrix::identity(std::size_t n) {
  IntMatrix m{std::vector<mpz_class>(n * n, 0), n, n};
  for (std::size_t i = 0; i < n; ++i) m.data[i * (n + 1)] = 1;
  return m;
}

IntMatrix IntMatrix::from_flint(const flint::FlintMat& f) {
  IntMatrix m{{}, static_cast<std::size_t>(f.rows()), static_cast<std::size_t>(f.cols())};
  m.data.reserve(m.rows * m.cols);
  for (std::size_t i = 0; i < m.rows; ++i)
    for (std::size_t j = 0; j < m.cols; ++j) m.data.push_back(f.entry(i, j).to_integer());
  return m;
}

const mpz_class& IntMatrix::get(std::size_t i, std::size_t j) const {
  if (i >= rows || j >= cols) fatal("IntMatrix: index out of bounds");
  return data[i * cols + j];
}

void IntMatrix::set(std::size_t i, std::size_t j, mpz_class v) {
  if (i >= rows || j >= cols) fatal("IntMatrix: index out of bounds");
  data[i * cols + j] = std::move(v);
}

std::expected<IntMatrix, NormalFormShapeError> IntMatrix::mul(const IntMatrix& b) const {
  if (cols != b.rows) return std::unexpected(incompatible(cols, b.rows));
  IntMatrix out{std::vector<mpz_class>(rows * b.cols, 0), rows, b.cols};
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t j = 0; j < b.cols; ++j) {
      mpz_class s = 0;
      for (std::size_t k = 0; k < cols; ++k)
        mpz_addmul(s.get_mpz_t(), get(i, k).get_mpz_t(), b.get(k, j).get_mpz_t());
      out.set(i, j, std::move(s));
    }
  return out;
}

HermiteFormInt hermite_normal_form_int(const IntMatrix& a) {
  if (a.rows == 0 || a.cols == 0)
    return {IntMatrix{{}, a.rows, a.cols}, IntMatrix::identity(a.rows)};
  flint::FlintMat fa(a.rows, a.cols), h(a.rows, a.cols), u(a.rows, a.rows);
  for (std::size_t i = 0; i < a.rows; ++i)
    for (std::size_t j = 0; j < a.cols; ++j)
      fa.set_entry(i, j, flint::FlintInteger::from_integer(a.get(i, j)));
  fa.hnf_transform(h, u);
  return {IntMatrix::from_flint(h), IntMatrix::from_flint(u)};
}

std::expected<SmithFormInt, NormalFormShapeError> smith_normal_form_int_matrix(const IntMatrix& a) {
  if (a.rows == 0 || a.cols == 0)
    return SmithFormInt{IntMatrix{{}, a.rows, a.cols}, IntMatrix::identity(a.rows),
                        IntMatrix::identity(a.cols)};
  IntRows rows(a.rows);
  for (std::size_t i = 0; i < a.rows; ++i)
    rows[i].assign(a.data.begin() + static_cast<std::ptrdiff_t>(i * a.cols),
                   a.data.begin() + static_cast<std::ptrdiff_t>((i + 1) * a.cols));
  auto [s, u, v] = smith_normal_form_int(std::move(rows));
  auto ms = IntMatrix::from_rows(std::move(s));
  if (!ms) return std::unexpected(ms.error());
  auto mu = IntMatrix::from_rows(std::move(u));
  if (!mu) return std::unexpected(mu.error());
  auto mv = IntMatrix::from_rows(std::move(v));
  if (!mv) return std::unexpected(mv.error());
  return SmithFormInt{std::move(*ms), std::move(*mu), std::move(*mv)};
}

}  // namespace corvenna::matrix
