// corvenna/matrix: the QR decomposition by Gram–Schmidt.
#include "core/matrix/linear_algebra.hpp"

#include <utility>

#include "core/kernel/walk.hpp"
#include "core/matrix/eigen.hpp"
#include "core/matrix/exact.hpp"
#include "core/matrix/quadratic_field.hpp"

namespace corvenna::matrix {

namespace {

ExprId inner(const Matrix& a, const Matrix& b, ExprPool& pool) {
  IdVec terms;
  for (std::size_t k = 0; k < a.rows; ++k)
    terms.push_back(simp(pool, pool.mul({a.data[k], b.data[k]})));
  return simp(pool, pool.add(terms));
}

ExprId number_node(const mpq_class& q, ExprPool& pool) {
  return q.get_den() == 1 ? pool.integer(q.get_num()) : pool.rational(q.get_num(), q.get_den());
}

// √q for a rational q ≥ 0 as s·√m with m an integer; the square factors of m that are found
// cheaply (small primes, a square cofactor) are taken out, so m need not be squarefree.
std::pair<mpq_class, mpz_class> split_root(const mpq_class& q) {
  mpz_class m = q.get_num() * q.get_den();  // √(a/b) = √(a·b)/b
  mpz_class s = 1;
  for (unsigned long p = 2; p < 1000 && m > 1; ++p) {
    const mpz_class pp = p * p;
    while (mpz_divisible_p(m.get_mpz_t(), pp.get_mpz_t()) != 0) {
      m /= pp;
      s *= p;
    }
  }
  if (auto r = integer_sqrt_exact(m)) {
    s *= *r;
    m = 1;
  }
  mpq_class c(s, q.get_den());
  c.canonicalize();
  return {c, m};
}

// t·√q as one simplified expression.
ExprId times_root(const mpq_class& t, const mpq_class& q, ExprPool& pool) {
  if (t == 0 || q == 0) return pool.integer_i32(0);
  auto [c, m] = split_root(q);
  const mpq_class coef = t * c;
  if (m == 1) return number_node(coef, pool);
  return simp(pool, pool.mul({number_node(coef, pool), pool.func("sqrt", {pool.integer(m)})}));
}

// Gram–Schmidt over the rationals with the normalisation postponed: the orthogonal vectors u_j and
// their squared lengths n_j stay rational, q_j = u_j/√n_j and R(i, j) = ⟨u_i, v⟩/√n_i, so every
// entry is one rational times one square root.
QrResult qr_rational(const QRows& g, std::size_t rows, std::size_t n, ExprPool& pool) {
  field::QRows u;
  std::vector<mpq_class> len2;
  Matrix q = Matrix::zeros(rows, n, pool), r = Matrix::zeros(n, n, pool);
  const auto dot = [](const std::vector<mpq_class>& a, const std::vector<mpq_class>& b) {
    mpq_class s = 0;
    for (std::size_t k = 0; k < a.size(); ++k) s += a[k] * b[k];
    return s;
  };
  for (std::size_t j = 0; j < n; ++j) {
    std::vector<mpq_class> v(rows);
    for (std::size_t k = 0; k < rows; ++k) v[k] = g[k][j];
    for (std::size_t i = 0; i < j; ++i) {
      if (len2[i] == 0) continue;
      const mpq_class c = dot(u[i], v) / len2[i];
      r.data[i * n + j] = times_root(c, len2[i], pool);
      for (std::size_t k = 0; k < rows; ++k) v[k] -= c * u[i][k];
    }
    const mpq_class l2 = dot(v, v);
    r.data[j * n + j] = times_root(1, l2, pool);
    if (l2 != 0)
      for (std::size_t k = 0; k < rows; ++k) q.data[k * n + j] = times_root(v[k] / l2, l2, pool);
    u.push_back(std::move(v));
    len2.push_back(l2);
  }
  return {std::move(q), std::move(r)};
}

// The one field Q(√d) that holds every entry, when the entries are constants of rationals and
// square roots of rationals with a single irrational radicand among them (i·√m counts as √−m).
std::optional<detail::QuadField> single_quadratic_field(const Matrix& m, ExprPool& pool) {
  detail::QuadraticValue v{pool};
  kernel::WalkMemo<detail::QuadraticValue> memo;
  std::optional<mpz_class> d;
  for (ExprId e : m.data) {
    auto r = kernel::walk_post_order(pool, e, v, memo);
    if (!r) return std::nullopt;
    for (const auto& t : *r) {
      if (t.mono.empty()) continue;
      const mpz_class signed_radicand = v.radicand(t.mono);
      if (d && *d != signed_radicand) return std::nullopt;
      d = signed_radicand;
    }
  }
  if (!d) return std::nullopt;
  return detail::QuadField(mpq_class(*d), simp(pool, pool.func("sqrt", {pool.integer(*d)})));
}

// Gram–Schmidt in Q(√d) with the normalisation postponed, as over the rationals: u_j and
// n_j = ⟨u_j, u_j⟩ stay in the field, q_j = (u_j/n_j)·√n_j and R(i, j) = (⟨u_i, v⟩/n_i)·√n_i, so
// every entry is one field element times one square root.
std::optional<QrResult> qr_in_field(const detail::QuadField& k, const Matrix& mat, ExprPool& pool) {
  auto a = detail::matrix_in_field(k, mat, pool);
  if (!a) return std::nullopt;
  const std::size_t rows = mat.rows, n = mat.cols;
  using field::NfElem;
  const auto f = k.arith();
  std::vector<std::vector<NfElem>> u;
  std::vector<NfElem> len2;
  std::vector<ExprId> root_len;
  Matrix q = Matrix::zeros(rows, n, pool), r = Matrix::zeros(n, n, pool);
  const auto dot = [&](const std::vector<NfElem>& x, const std::vector<NfElem>& y) {
    NfElem s;
    for (std::size_t t = 0; t < x.size(); ++t) s = f.add(s, f.mul(x[t], y[t]));
    return s;
  };
  const auto times_len = [&](const NfElem& c, std::size_t i) {
    if (c.is_zero()) return pool.integer_i32(0);
    return simp(pool, pool.mul({k.to_expr(c, pool), root_len[i]}));
  };
  for (std::size_t j = 0; j < n; ++j) {
    std::vector<NfElem> v(rows);
    for (std::size_t t = 0; t < rows; ++t) v[t] = (*a)[t][j];
    for (std::size_t i = 0; i < j; ++i) {
      if (len2[i].is_zero()) continue;
      const NfElem c = f.mul(dot(u[i], v), k.inverse(len2[i]));
      r.data[i * n + j] = times_len(c, i);
      for (std::size_t t = 0; t < rows; ++t) v[t] = f.sub(v[t], f.mul(c, u[i][t]));
    }
    const NfElem l2 = dot(v, v);
    len2.push_back(l2);
    if (l2.is_zero()) {
      root_len.push_back(pool.integer_i32(0));
    } else if (l2.degree() == 0 && sgn(l2.coeff(0)) > 0) {
      root_len.push_back(times_root(1, l2.coeff(0), pool));
    } else {
      root_len.push_back(simp(pool, pool.func("sqrt", {k.to_expr(l2, pool)})));
    }
    r.data[j * n + j] = root_len.back();
    if (!l2.is_zero()) {
      const NfElem inv = k.inverse(l2);
      for (std::size_t t = 0; t < rows; ++t) q.data[t * n + j] = times_len(f.mul(v[t], inv), j);
    }
    u.push_back(std::move(v));
  }
  return QrResult{std::move(q), std::move(r)};
}

}  // namespace

// Gram–Schmidt without conjugation. Over the rationals or one field Q(√d) the lengths are taken
// only at the end, so each entry is one number times one square root; other entries are
// simplified at every step.
std::expected<QrResult, LinearAlgebraError> Matrix::qr(ExprPool& pool) const {
  const Matrix& m = *this;
  const std::size_t n = m.cols;
  if (n == 0) return QrResult{Matrix({}, m.rows, 0), Matrix()};
  if (auto g = rational_grid(m, pool)) return qr_rational(*g, m.rows, n, pool);
  if (auto k = single_quadratic_field(m, pool))
    if (auto qr = qr_in_field(*k, m, pool)) return std::move(*qr);
  Matrix r = Matrix::zeros(n, n, pool);
  const ExprId minus_one = pool.integer_i32(-1);
  std::vector<Matrix> qs;
  for (std::size_t j = 0; j < n; ++j) {
    Matrix v(m.column(j), m.rows, 1);
    for (std::size_t i = 0; i < j; ++i) {
      const ExprId c = inner(qs[i], v, pool);
      r.data[i * n + j] = c;
      // Each remainder entry is simplified: left raw, later columns carry the whole history of
      // their projections and the sizes multiply with every column.
      if (!is_literal_zero(pool, c))
        for (std::size_t k = 0; k < m.rows; ++k)
          v.data[k] = simp(pool, pool.add({v.data[k], pool.mul({minus_one, c, qs[i].data[k]})}));
    }
    // A remainder whose squared length is exactly zero is not normalised (its length would be
    // divided by); the simplifier need not reduce sqrt of it to the literal 0.
    // A squared length left undecided refuses: dividing by its root could divide by 0.
    const ExprId sq = inner(v, v, pool);
    const auto zero_length = entry_is_zero(pool, sq);
    if (!zero_length) return std::unexpected(zero_length.error());
    const ExprId len = *zero_length ? pool.integer_i32(0) : simp(pool, pool.func("sqrt", {sq}));
    if (!*zero_length) {
      r.data[j * n + j] = len;
      const ExprId inv = simp(pool, pool.pow(len, minus_one));
      Matrix qj = v;
      for (ExprId& e : qj.data) e = simp(pool, pool.mul({inv, e}));
      qs.push_back(std::move(qj));
    } else {
      r.data[j * n + j] = pool.integer_i32(0);
      qs.push_back(Matrix::zeros(m.rows, 1, pool));
    }
  }
  auto q = matrix_from_columns(qs);
  if (!q) return std::unexpected(LinearAlgebraError::nullspace());
  return QrResult{std::move(*q), std::move(r)};
}

}  // namespace corvenna::matrix
