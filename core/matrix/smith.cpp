// corvenna/matrix: the integer Smith normal form.
#include "core/matrix/smith.hpp"

#include <algorithm>
#include <utility>

#include "core/base/cancel.hpp"
#include "core/base/fatal.hpp"

namespace corvenna::matrix {

namespace {

// (M[i1], M[i2]) := (p·M[i1] + q·M[i2], r·M[i1] + s·M[i2]), and the same on columns.
void smith_row_op(IntRows& m, std::size_t i1, std::size_t i2, const mpz_class& p,
                  const mpz_class& q, const mpz_class& r, const mpz_class& s) {
  for (std::size_t c = 0; c < m[i1].size(); ++c) {
    mpz_class a = m[i1][c], b = m[i2][c];
    m[i1][c] = p * a + q * b;
    m[i2][c] = r * a + s * b;
  }
}

void smith_col_op(IntRows& m, std::size_t c1, std::size_t c2, const mpz_class& p,
                  const mpz_class& q, const mpz_class& r, const mpz_class& s) {
  for (auto& row : m) {
    mpz_class a = row[c1], b = row[c2];
    row[c1] = p * a + q * b;
    row[c2] = r * a + s * b;
  }
}

IntRows int_square_mat_mul(const IntRows& a, const IntRows& b) {
  const std::size_t n = a.size();
  IntRows out(n, std::vector<mpz_class>(n, 0));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t k = 0; k < n; ++k) {
      if (a[i][k] == 0) continue;
      for (std::size_t j = 0; j < n; ++j)
        mpz_addmul(out[i][j].get_mpz_t(), a[i][k].get_mpz_t(), b[k][j].get_mpz_t());
    }
  return out;
}

IntRows int_identity_rows(std::size_t n) {
  IntRows m(n, std::vector<mpz_class>(n, 0));
  for (std::size_t i = 0; i < n; ++i) m[i][i] = 1;
  return m;
}

// a/b; stops with "division by zero in Smith step" or "exact quotient required in Smith step".
mpz_class smith_exact_div(const mpz_class& a, const mpz_class& b) {
  if (b == 0) fatal("division by zero in Smith step");
  if (!mpz_divisible_p(a.get_mpz_t(), b.get_mpz_t()))
    fatal("exact quotient required in Smith step");
  mpz_class q;
  mpz_divexact(q.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
  return q;
}

struct GcdStep {
  mpz_class g, s, t, x, y;
};

GcdStep gcd_step(const mpz_class& a, const mpz_class& b) {
  GcdStep st;
  mpz_gcdext(st.g.get_mpz_t(), st.s.get_mpz_t(), st.t.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
  st.x = smith_exact_div(a, st.g);
  st.y = smith_exact_div(b, st.g);
  return st;
}

bool divides(const mpz_class& a, const mpz_class& b) {
  return a != 0 && mpz_divisible_p(b.get_mpz_t(), a.get_mpz_t());
}

bool first_row_and_column_clear(const IntRows& a) {
  for (std::size_t j = 1; j < a[0].size(); ++j)
    if (a[0][j] != 0) return false;
  for (std::size_t i = 1; i < a.size(); ++i)
    if (a[i][0] != 0) return false;
  return true;
}

// The diagonal (min(m, n) entries) and the transforms.
std::tuple<std::vector<mpz_class>, IntRows, IntRows> smith_int_core(IntRows a,
                                                                          std::size_t m,
                                                                          std::size_t n) {
  if (m == 0 || n == 0) return {{}, int_identity_rows(m), int_identity_rows(n)};
  IntRows u = int_identity_rows(m), v = int_identity_rows(n);
  const mpz_class one = 1, zero = 0, minus_one = -1;

  std::size_t pi = 0;
  while (pi < m && a[pi][0] == 0) ++pi;
  if (pi < m) {
    if (pi != 0) {
      std::swap(a[0], a[pi]);
      std::swap(u[0], u[pi]);
    }
  } else {
    std::size_t pj = 0;
    while (pj < n && a[0][pj] == 0) ++pj;
    if (pj < n && pj != 0) {
      smith_col_op(a, 0, pj, zero, one, one, zero);
      smith_col_op(v, 0, pj, zero, one, one, zero);
    }
  }

  // One pass over column 0 (rows) or row 0 (columns): divide out or take a gcd step.
  auto clear_pass = [&](bool rows_pass) {
    const std::size_t count = rows_pass ? m : n;
    auto op = rows_pass ? &smith_row_op : &smith_col_op;
    IntRows& t = rows_pass ? u : v;
    for (std::size_t i = 1; i < count; ++i) {
      const mpz_class b = rows_pass ? a[i][0] : a[0][i];
      if (b == 0) continue;
      const mpz_class p = a[0][0];
      if (divides(p, b)) {
        const mpz_class q = smith_exact_div(b, p);
        op(a, 0, i, one, zero, -q, one);
        op(t, 0, i, one, zero, -q, one);
      } else {
        const GcdStep st = gcd_step(p, b);
        op(a, 0, i, st.s, st.t, st.y, -st.x);
        op(t, 0, i, st.s, st.t, st.y, -st.x);
      }
    }
  };
  while (!first_row_and_column_clear(a) && a[0][0] != 0) {
    cancel::tick();
    clear_pass(true);
    if (a[0][0] == 0) break;
    clear_pass(false);
  }

  if (a[0][0] < 0) {
    a[0][0] = -a[0][0];
    for (auto& e : u[0]) e = -e;
  }

  std::vector<mpz_class> sub_d;
  if (m >= 2 && n >= 2) {
    IntRows sub(m - 1);
    for (std::size_t i = 1; i < m; ++i) sub[i - 1].assign(a[i].begin() + 1, a[i].end());
    auto [d2, u2, v2] = smith_int_core(std::move(sub), m - 1, n - 1);
    sub_d = std::move(d2);
    IntRows bu = int_identity_rows(m), bv = int_identity_rows(n);
    for (std::size_t i = 1; i < m; ++i)
      for (std::size_t j = 1; j < m; ++j) bu[i][j] = u2[i - 1][j - 1];
    for (std::size_t i = 1; i < n; ++i)
      for (std::size_t j = 1; j < n; ++j) bv[i][j] = v2[i - 1][j - 1];
    u = int_square_mat_mul(bu, u);
    v = int_square_mat_mul(v, bv);
  }

  std::vector<mpz_class> d;
  if (a[0][0] != 0) {
    d.push_back(a[0][0]);
    for (auto& e : sub_d) d.push_back(std::move(e));
    for (std::size_t k = 1; k < d.size(); ++k) {
      const mpz_class x0 = d[k - 1], b = d[k];
      if (b == 0 || divides(x0, b)) break;
      const GcdStep st = gcd_step(x0, b);
      smith_row_op(u, k - 1, k, one, zero, st.s, one);
      smith_row_op(u, k - 1, k, one, -st.x, zero, one);
      smith_row_op(u, k - 1, k, zero, one, minus_one, zero);
      smith_col_op(v, k - 1, k, one, st.t, zero, one);
      smith_col_op(v, k - 1, k, one, zero, -st.y, one);
      d[k - 1] = st.g;
      d[k] = st.x * b;
    }
  } else {
    if (m >= 2) std::rotate(u.begin(), u.begin() + 1, u.end());
    if (n >= 2)
      for (auto& row : v) std::rotate(row.begin(), row.begin() + 1, row.end());
    d = std::move(sub_d);
    d.push_back(0);
  }
  return {std::move(d), std::move(u), std::move(v)};
}

}  // namespace

std::tuple<IntRows, IntRows, IntRows> smith_normal_form_int(IntRows a) {
  const std::size_t m = a.size(), n = m == 0 ? 0 : a[0].size();
  auto [d, u, v] = smith_int_core(std::move(a), m, n);
  IntRows s(m, std::vector<mpz_class>(n, 0));
  for (std::size_t i = 0; i < d.size(); ++i) s[i][i] = d[i];
  return {std::move(s), std::move(u), std::move(v)};
}

}  // namespace corvenna::matrix
