// corvenna/matrix: Smith and Hermite forms over Q[x].
#include "core/matrix/smith_poly.hpp"

#include <algorithm>
#include <utility>

#include "core/base/cancel.hpp"
#include "core/base/fatal.hpp"

namespace corvenna::matrix {

using field::QPoly;
using field::qpoly_one;
using P = QPoly;

namespace {

PolyRows poly_scalar_matrix(std::size_t n, const QPoly& q, const QPoly& r) {
  PolyRows m(n, std::vector<P>(n, q));
  for (std::size_t i = 0; i < n; ++i) m[i][i] = r;
  return m;
}

PolyRows poly_identity(std::size_t n) { return poly_scalar_matrix(n, P{}, qpoly_one()); }

// Row-list operations: rows (i, j) become (p·row_i + q·row_j, r·row_i + s·row_j), likewise columns.
void poly_row_op(PolyRows& m, std::size_t i, std::size_t j, const QPoly& p,
                 const QPoly& q, const QPoly& r, const QPoly& s) {
  if (m.empty()) return;
  for (std::size_t k = 0; k < m[0].size(); ++k) {
    // One entry's products can take milliseconds once the coefficients have grown.
    cancel::check();
    const P old_i = m[i][k];
    m[i][k] = qpoly_add(qpoly_mul(p, old_i), qpoly_mul(q, m[j][k]));
    m[j][k] = qpoly_add(qpoly_mul(r, old_i), qpoly_mul(s, m[j][k]));
  }
}

void poly_col_op(PolyRows& m, std::size_t c, std::size_t d, const QPoly& p,
                 const QPoly& q, const QPoly& r, const QPoly& s) {
  for (auto& row : m) {
    cancel::check();
    const P old_c = row[c];
    row[c] = qpoly_add(qpoly_mul(p, old_c), qpoly_mul(q, row[d]));
    row[d] = qpoly_add(qpoly_mul(r, old_c), qpoly_mul(s, row[d]));
  }
}

PolyRows poly_square_mul(const PolyRows& a, const PolyRows& b) {
  const std::size_t n = a.size();
  PolyRows out(n, std::vector<P>(n));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t k = 0; k < n; ++k) {
      if (a[i][k].empty()) continue;
      for (std::size_t j = 0; j < n; ++j) {
        cancel::check();
        out[i][j] = qpoly_add(out[i][j], qpoly_mul(a[i][k], b[k][j]));
      }
    }
  return out;
}

struct SmithCore {
  std::vector<P> d;
  PolyRows u;
  PolyRows v;
};

bool clear(const PolyRows& a) {
  for (std::size_t j = 1; j < a[0].size(); ++j)
    if (!a[0][j].empty()) return false;
  for (std::size_t i = 1; i < a.size(); ++i)
    if (!a[i][0].empty()) return false;
  return true;
}

SmithCore smith_qx_core(PolyRows a) {
  const std::size_t m = a.size(), n = a[0].size();
  PolyRows u = poly_scalar_matrix(m, P{}, qpoly_one());
  PolyRows v = poly_scalar_matrix(n, P{}, qpoly_one());
  const P one = qpoly_one(), zero = P{}, minus_one = P{mpq_class(-1)};

  std::size_t pi = 0;
  while (pi < m && a[pi][0].empty()) ++pi;
  if (pi < m) {
    if (pi != 0) {
      std::swap(a[0], a[pi]);
      std::swap(u[0], u[pi]);
    }
  } else {
    std::size_t pj = 0;
    while (pj < n && a[0][pj].empty()) ++pj;
    if (pj < n && pj != 0) {
      for (auto& row : a) std::swap(row[0], row[pj]);
      for (auto& row : v) std::swap(row[0], row[pj]);
    }
  }

  while (!clear(a)) {
    cancel::tick();
    P p = a[0][0];
    for (std::size_t i = 1; i < m; ++i) {
      if (a[i][0].empty()) continue;
      auto [q, r] = qpoly_divrem(a[i][0], p);
      if (r.empty()) {
        const P nq = qpoly_neg(q);
        poly_row_op(a, 0, i, one, zero, nq, one);
        poly_row_op(u, 0, i, one, zero, nq, one);
      } else {
        auto [g, s, t] = field::qpoly_xgcd(p, a[i][0]);
        const P alpha = qpoly_quo(a[i][0], g), beta = qpoly_neg(qpoly_quo(p, g));
        poly_row_op(a, 0, i, s, t, alpha, beta);
        poly_row_op(u, 0, i, s, t, alpha, beta);
        p = g;
      }
    }
    p = a[0][0];
    for (std::size_t j = 1; j < n; ++j) {
      if (a[0][j].empty()) continue;
      auto [q, r] = qpoly_divrem(a[0][j], p);
      if (r.empty()) {
        const P nq = qpoly_neg(q);
        poly_col_op(a, 0, j, one, zero, nq, one);
        poly_col_op(v, 0, j, one, zero, nq, one);
      } else {
        auto [g, s, t] = field::qpoly_xgcd(p, a[0][j]);
        const P alpha = qpoly_quo(a[0][j], g), beta = qpoly_neg(qpoly_quo(p, g));
        poly_col_op(a, 0, j, s, t, alpha, beta);
        poly_col_op(v, 0, j, s, t, alpha, beta);
        p = g;
      }
    }
  }

  if (!a[0][0].empty()) {
    const mpq_class c = 1 / a[0][0].leading();
    if (c != 1) {
      a[0][0] = qpoly_scale(a[0][0], c);
      for (auto& e : u[0]) e = qpoly_scale(e, c);
    }
  }

  std::vector<P> sub_d;
  if (m > 1 && n > 1) {
    PolyRows sub(m - 1);
    for (std::size_t i = 1; i < m; ++i) sub[i - 1].assign(a[i].begin() + 1, a[i].end());
    SmithCore inner = smith_qx_core(std::move(sub));
    sub_d = std::move(inner.d);
    PolyRows bu = poly_identity(m), bv = poly_identity(n);
    for (std::size_t i = 1; i < m; ++i)
      for (std::size_t j = 1; j < m; ++j) bu[i][j] = inner.u[i - 1][j - 1];
    for (std::size_t i = 1; i < n; ++i)
      for (std::size_t j = 1; j < n; ++j) bv[i][j] = inner.v[i - 1][j - 1];
    u = poly_square_mul(bu, u);
    v = poly_square_mul(v, bv);
  }

  std::vector<P> d;
  if (!a[0][0].empty()) {
    d.push_back(a[0][0]);
    for (auto& e : sub_d) d.push_back(std::move(e));
    for (std::size_t i = 0; i + 1 < d.size(); ++i) {
      const P dd = d[i], e = d[i + 1];
      if (e.empty() || qpoly_rem(e, dd).empty()) break;
      auto [g, s, t] = field::qpoly_xgcd(dd, e);
      const P alpha = qpoly_quo(dd, g), beta = qpoly_quo(e, g);
      poly_row_op(u, i, i + 1, one, zero, s, one);
      poly_row_op(u, i, i + 1, one, qpoly_neg(alpha), zero, one);
      poly_row_op(u, i, i + 1, zero, one, minus_one, zero);
      poly_col_op(v, i, i + 1, one, t, zero, one);
      poly_col_op(v, i, i + 1, one, zero, qpoly_neg(beta), one);
      d[i] = g;
      d[i + 1] = qpoly_mul(e, alpha);
    }
  } else {
    if (m > 1) std::rotate(u.begin(), u.begin() + 1, u.end());
    if (n > 1)
      for (auto& row : v) std::rotate(row.begin(), row.begin() + 1, row.end());
    d = std::move(sub_d);
    d.push_back(P{});
  }
  return {std::move(d), std::move(u), std::move(v)};
}

RatPolyMatrix must(std::expected<RatPolyMatrix, NormalFormShapeError> m) {
  if (!m) fatal("normal form: inconsistent shapes");
  return std::move(*m);
}

}  // namespace

SmithFormQx smith_normal_form_qx(const RatPolyMatrix& a) {
  const std::size_t m = a.rows, n = a.cols;
  if (m == 0 || n == 0)
    return {RatPolyMatrix{{}, m, n}, RatPolyMatrix::identity(m), RatPolyMatrix::identity(n)};
  SmithCore core = smith_qx_core(a.to_rows());
  PolyRows s(m, std::vector<P>(n));
  for (std::size_t i = 0; i < std::min({m, n, core.d.size()}); ++i) s[i][i] = core.d[i];
  return {must(RatPolyMatrix::from_rows(std::move(s))),
          must(RatPolyMatrix::from_rows(std::move(core.u))),
          must(RatPolyMatrix::from_rows(std::move(core.v)))};
}

HermiteFormQx hermite_normal_form_qx(const RatPolyMatrix& a) {
  const std::size_t m = a.rows, n = a.cols;
  if (m == 0 || n == 0) return {RatPolyMatrix{{}, m, n}, RatPolyMatrix::identity(m)};
  PolyRows t = a.transpose().to_rows();  // n rows of m entries
  PolyRows u = poly_identity(m);
  const P one = qpoly_one(), zero = P{};
  std::size_t k = m, i = n;
  while (k > 0) {
    --i;
    const std::size_t l = k - 1;
    for (std::size_t c = l; c-- > 0;) {
      if (t[i][c].empty()) continue;
      const P pp = t[i][l], q = t[i][c];
      auto [g, s, tt] = field::qpoly_xgcd(pp, q);
      if (!pp.empty() && qpoly_rem(q, pp).empty()) {
        s = P{1 / pp.leading()};
        tt = P{};
      }
      const P ea = qpoly_quo(pp, g), eb = qpoly_quo(q, g);
      poly_col_op(t, l, c, s, tt, qpoly_neg(eb), ea);
      poly_col_op(u, l, c, s, tt, qpoly_neg(eb), ea);
    }
    if (!t[i][l].empty()) {
      if (t[i][l].leading() < 0) {
        for (auto& row : t) row[l] = qpoly_neg(row[l]);
        for (auto& row : u) row[l] = qpoly_neg(row[l]);
      }
      for (std::size_t c = k; c < m; ++c) {
        const P q = qpoly_divrem(t[i][c], t[i][l]).first;
        poly_col_op(t, c, l, one, qpoly_neg(q), zero, one);
        poly_col_op(u, c, l, one, qpoly_neg(q), zero, one);
      }
      k = l;
    }
    if (i == 0) break;
  }
  return {must(RatPolyMatrix::from_rows(std::move(t))).transpose(),
          must(RatPolyMatrix::from_rows(std::move(u))).transpose()};
}

}  // namespace corvenna::matrix
