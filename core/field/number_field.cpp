// corvenna/integrate/risch: number-field elements and polynomials over them, exact and dense.
//
// Elements are reduced by long division by the minimal polynomial in place (no quotient is
// built); products are reduced once, after the whole convolution.
#include "core/field/number_field.hpp"

#include <algorithm>

#include "core/base/cancel.hpp"
#include "core/base/fatal.hpp"
#include "core/base/limits.hpp"
#include "core/field/dense.hpp"

namespace corvenna::integrate::risch {

using namespace poly;

namespace {

std::int64_t field_degree(const NumberField& K) {
  const std::int64_t n = qpoly_degree(K.minpoly);
  if (n < 0) fatal("NumberField: zero minimal polynomial");
  return n;
}

void trim_in_place(NfElem& v) {
  while (!v.empty() && sgn(v.back()) == 0) v.pop_back();
}

// v ← v mod m, trimmed.
void reduce_in_place(const NumberField& K, NfElem& v) {
  const auto n = static_cast<std::size_t>(field_degree(K));
  trim_in_place(v);
  if (v.size() <= n) return;
  const QPoly& m = K.minpoly;
  const bool monic = m[n] == 1;
  const mpq_class lc_inv = monic ? mpq_class(1) : mpq_class(1 / m[n]);
  mpq_class c, t;
  while (v.size() > n) {
    const std::size_t k = v.size() - 1 - n;
    if (sgn(v.back()) != 0) {
      if (monic)
        mpq_swap(c.get_mpq_t(), v.back().get_mpq_t());
      else
        mpq_mul(c.get_mpq_t(), v.back().get_mpq_t(), lc_inv.get_mpq_t());
      for (std::size_t i = 0; i < n; ++i) {
        if (sgn(m[i]) == 0) continue;
        mpq_mul(t.get_mpq_t(), c.get_mpq_t(), m[i].get_mpq_t());
        mpq_sub(v[k + i].get_mpq_t(), v[k + i].get_mpq_t(), t.get_mpq_t());
      }
    }
    v.pop_back();
  }
  trim_in_place(v);
}

// acc += a·b as polynomials in α, unreduced; acc grows as needed.
void add_product(QPoly& acc, const NfElem& a, const NfElem& b, mpq_class& t) {
  if (a.empty() || b.empty()) return;
  if (acc.size() < a.size() + b.size() - 1) acc.resize(a.size() + b.size() - 1);
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (sgn(a[i]) == 0) continue;
    for (std::size_t j = 0; j < b.size(); ++j) {
      if (sgn(b[j]) == 0) continue;
      mpq_mul(t.get_mpq_t(), a[i].get_mpq_t(), b[j].get_mpq_t());
      mpq_add(acc[i + j].get_mpq_t(), acc[i + j].get_mpq_t(), t.get_mpq_t());
    }
  }
}

// A monic minimal polynomial with integer coefficients (the usual case) keeps the reduction of
// an integer polynomial integral, so products can run on numerators over one common denominator
// and canonicalise only the n results, instead of a gcd per rational operation.
bool monic_integral(const QPoly& m) {
  const std::int64_t n = qpoly_degree(m);
  if (n < 1 || m[n] != 1) return false;
  return std::all_of(m.begin(), m.begin() + n,
                     [](const mpq_class& c) { return mpz_cmp_ui(c.get_den_mpz_t(), 1) == 0; });
}

// The numerators of v over the lcm of its denominators, which goes to `den`.
std::vector<mpz_class> common_denominator(const NfElem& v, mpz_class& den) {
  den = 1;
  for (const mpq_class& c : v) mpz_lcm(den.get_mpz_t(), den.get_mpz_t(), c.get_den_mpz_t());
  std::vector<mpz_class> nums(v.size());
  mpz_class f;
  for (std::size_t i = 0; i < v.size(); ++i) {
    mpz_divexact(f.get_mpz_t(), den.get_mpz_t(), v[i].get_den_mpz_t());
    mpz_mul(nums[i].get_mpz_t(), v[i].get_num_mpz_t(), f.get_mpz_t());
  }
  return nums;
}

NfElem mul_integral(const QPoly& m, const NfElem& a, const NfElem& b) {
  if (a.empty() || b.empty()) return {};
  const auto n = static_cast<std::size_t>(qpoly_degree(m));
  mpz_class da, db;
  const std::vector<mpz_class> ia = common_denominator(a, da), ib = common_denominator(b, db);
  std::vector<mpz_class> r(a.size() + b.size() - 1);
  for (std::size_t i = 0; i < ia.size(); ++i) {
    if (sgn(ia[i]) == 0) continue;
    for (std::size_t j = 0; j < ib.size(); ++j)
      mpz_addmul(r[i + j].get_mpz_t(), ia[i].get_mpz_t(), ib[j].get_mpz_t());
  }
  while (r.size() > n) {  // x^k ≡ x^k − x^(k−n)·m
    const std::size_t k = r.size() - 1 - n;
    if (sgn(r.back()) != 0)
      for (std::size_t i = 0; i < n; ++i)
        if (sgn(m[i]) != 0)
          mpz_submul(r[k + i].get_mpz_t(), r.back().get_mpz_t(), m[i].get_num_mpz_t());
    r.pop_back();
  }
  const mpz_class den = da * db;
  NfElem out(r.size());
  for (std::size_t i = 0; i < r.size(); ++i) {
    mpq_set_num(out[i].get_mpq_t(), r[i].get_mpz_t());
    mpq_set_den(out[i].get_mpq_t(), den.get_mpz_t());
    out[i].canonicalize();
  }
  trim_in_place(out);
  return out;
}

// r·a reduced, for a rational r (the integer and reciprocal scalings of derivatives).
NfElem scale_rational(const NumberField& K, const NfElem& a, const mpq_class& r) {
  NfElem out(a);
  for (mpq_class& c : out) c *= r;
  reduce_in_place(K, out);
  return out;
}

// Index of the highest non-zero coefficient, or -1.
std::int64_t top_index(const KPoly& p) {
  for (std::size_t i = p.size(); i-- > 0;)
    if (!nf_is_zero(p[i])) return static_cast<std::int64_t>(i);
  return -1;
}

KPoly kpoly_one(const NumberField& K) { return KPoly{nf_from_int(K, 1)}; }

bool elem_eq(const NfElem& a, const NfElem& b) { return qpoly_eq(a, b); }

}  // namespace

// ---- Polynomials over Q -------------------------------------------------------------------------

std::pair<QPoly, QPoly> nf_divrem(const QPoly& a, const QPoly& b) { return qpoly_divrem(a, b); }

std::tuple<QPoly, QPoly, QPoly> nf_ext_gcd(const QPoly& a, const QPoly& b) {
  return poly_ext_gcd(QField{}, a, b);
}

// ---- Elements -----------------------------------------------------------------------------------

NfElem nf_reduce(const NumberField& K, NfElem v) {
  reduce_in_place(K, v);
  return v;
}

NfElem nf_add(const NumberField& K, const NfElem& a, const NfElem& b) {
  NfElem r(std::max(a.size(), b.size()));
  for (std::size_t i = 0; i < a.size(); ++i) r[i] = a[i];
  for (std::size_t i = 0; i < b.size(); ++i) r[i] += b[i];
  reduce_in_place(K, r);
  return r;
}

NfElem nf_sub(const NumberField& K, const NfElem& a, const NfElem& b) {
  NfElem r(std::max(a.size(), b.size()));
  for (std::size_t i = 0; i < a.size(); ++i) r[i] = a[i];
  for (std::size_t i = 0; i < b.size(); ++i) r[i] -= b[i];
  reduce_in_place(K, r);
  return r;
}

NfElem nf_mul(const NumberField& K, const NfElem& a, const NfElem& b) {
  if (monic_integral(K.minpoly)) return mul_integral(K.minpoly, a, b);
  NfElem r;
  mpq_class t;
  add_product(r, a, b, t);
  reduce_in_place(K, r);
  return r;
}

NfElem nf_neg(const NumberField& K, const NfElem& a) {
  NfElem r(a);
  for (mpq_class& c : r) mpq_neg(c.get_mpq_t(), c.get_mpq_t());
  reduce_in_place(K, r);
  return r;
}

// Half-extended Euclid on (a mod m, m): only the cofactor of a is carried.
std::optional<NfElem> nf_inv(const NumberField& K, const NfElem& a) {
  QPoly r0 = nf_reduce(K, a);
  if (r0.empty()) return std::nullopt;
  QPoly r1 = qpoly_trim(K.minpoly);
  QPoly u0 = qpoly_one(), u1;
  while (!r1.empty()) {
    auto [q, r] = qpoly_divrem(r0, r1);
    QPoly u = qpoly_sub(u0, qpoly_mul(q, u1));
    r0 = std::move(r1);
    r1 = std::move(r);
    u0 = std::move(u1);
    u1 = std::move(u);
  }
  if (r0.size() != 1) return std::nullopt;  // a shares a factor with m
  return scale_rational(K, u0, mpq_class(1 / r0[0]));
}

NfElem nf_from_int(const NumberField& K, std::int64_t n) {
  return nf_from_rational(K, QField{}.from_i64(n));
}

NfElem nf_from_rational(const NumberField& K, const mpq_class& r) {
  NfElem v;
  if (sgn(r) != 0) v.push_back(r);
  reduce_in_place(K, v);
  return v;
}

bool nf_is_zero(const NfElem& a) { return nf_slice_is_zero(a); }

bool nf_slice_is_zero(std::span<const mpq_class> a) {
  return std::all_of(a.begin(), a.end(), [](const mpq_class& c) { return sgn(c) == 0; });
}

QMatrix nf_mul_matrix(const NumberField& K, const NfElem& a) {
  const auto n = static_cast<std::size_t>(field_degree(K));
  NfElem col = nf_reduce(K, a);  // a·α^0
  QMatrix mat(n, std::vector<mpq_class>(n));
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t k = 0; k < col.size() && k < n; ++k) mat[k][j] = col[k];
    col.insert(col.begin(), mpq_class(0));  // times α
    reduce_in_place(K, col);
  }
  return mat;
}

mpq_class nf_trace(const NumberField& K, const NfElem& a) {
  const QMatrix mat = nf_mul_matrix(K, a);
  mpq_class tr(0);
  for (std::size_t i = 0; i < mat.size(); ++i) tr += mat[i][i];
  return tr;
}

// Determinant of the multiplication matrix by Gaussian elimination over Q.
mpq_class nf_norm(const NumberField& K, const NfElem& a) {
  QMatrix mat = nf_mul_matrix(K, a);
  const std::size_t n = mat.size();
  mpq_class det(1), f, t;
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t r = c;
    while (r < n && sgn(mat[r][c]) == 0) ++r;
    if (r == n) return mpq_class(0);
    if (r != c) {
      std::swap(mat[r], mat[c]);
      det = -det;
    }
    det *= mat[c][c];
    for (std::size_t r2 = c + 1; r2 < n; ++r2) {
      if (sgn(mat[r2][c]) == 0) continue;
      f = mat[r2][c] / mat[c][c];
      for (std::size_t k = c; k < n; ++k) {
        t = f * mat[c][k];
        mat[r2][k] -= t;
      }
    }
  }
  return det;
}

// ---- Polynomials over K -------------------------------------------------------------------------

KPoly kpoly_trim(KPoly p) {
  while (!p.empty() && nf_is_zero(p.back())) p.pop_back();
  return p;
}

KPoly kpoly_normalize(KPoly p) { return kpoly_trim(std::move(p)); }

std::int64_t kpoly_degree(const KPoly& p) { return top_index(p); }

bool kpoly_eq(const KPoly& p, const KPoly& q) {
  const std::int64_t d = top_index(p);
  if (d != top_index(q)) return false;
  for (std::int64_t i = 0; i <= d; ++i)
    if (!elem_eq(p[i], q[i])) return false;
  return true;
}

NfElem kpoly_coeff(const KPoly& p, std::int64_t i) {
  if (i < 0 || static_cast<std::size_t>(i) >= p.size()) return {};
  return p[static_cast<std::size_t>(i)];
}

namespace {
// Coefficientwise p ∘ q with `op` nf_add or nf_sub, a missing coefficient read as zero.
KPoly combine(const NumberField& K, const KPoly& p, const KPoly& q,
              NfElem (*op)(const NumberField&, const NfElem&, const NfElem&)) {
  static const NfElem zero;
  KPoly r(std::max(p.size(), q.size()));
  for (std::size_t i = 0; i < r.size(); ++i)
    r[i] = op(K, i < p.size() ? p[i] : zero, i < q.size() ? q[i] : zero);
  return kpoly_trim(std::move(r));
}
}  // namespace

KPoly kpoly_add(const NumberField& K, const KPoly& p, const KPoly& q) {
  return combine(K, p, q, nf_add);
}

KPoly kpoly_sub(const NumberField& K, const KPoly& p, const KPoly& q) {
  return combine(K, p, q, nf_sub);
}

// Each output coefficient collects its unreduced products and is reduced once: reduction is
// linear, so this is the same value as reducing every product.
KPoly kpoly_mul(const NumberField& K, const KPoly& p, const KPoly& q) {
  if (top_index(p) < 0 || top_index(q) < 0) return {};
  KPoly r(p.size() + q.size() - 1);
  mpq_class t;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (nf_is_zero(p[i])) continue;
    for (std::size_t j = 0; j < q.size(); ++j) add_product(r[i + j], p[i], q[j], t);
  }
  for (NfElem& c : r) reduce_in_place(K, c);
  return kpoly_trim(std::move(r));
}

KPoly kpoly_scale(const NumberField& K, const KPoly& p, const NfElem& c) {
  if (nf_is_zero(c)) return {};
  KPoly r;
  r.reserve(p.size());
  for (const NfElem& e : p) r.push_back(nf_mul(K, e, c));
  return kpoly_trim(std::move(r));
}

std::optional<KPoly> kpoly_pow(const NumberField& K, const KPoly& p, std::uint64_t e) {
  if (e == 0) return kpoly_one(K);
  KPoly base = kpoly_trim(p);
  if (base.empty()) return KPoly{};
  if (base.size() == 1) {  // a constant ±1 never grows
    const NfElem c = nf_reduce(K, base[0]);
    if (c.size() == 1 && abs(c[0]) == 1) return KPoly{(e & 1) ? c : nf_from_int(K, 1)};
  }
  std::uint64_t bits = 0;
  for (const NfElem& c : base) bits = std::max(bits, qpoly_max_bits(c));
  if (!dense_power_fits(base.size() - 1, e, bits)) return std::nullopt;
  KPoly result = kpoly_one(K);
  while (true) {
    cancel::tick();
    if (e & 1) result = kpoly_mul(K, result, base);
    e >>= 1;
    if (e == 0) break;
    base = kpoly_mul(K, base, base);
  }
  return result;
}

std::optional<KPoly> kpoly_monic(const NumberField& K, const KPoly& p) {
  const std::int64_t d = top_index(p);
  if (d < 0) return KPoly{};
  const std::optional<NfElem> inv = nf_inv(K, p[static_cast<std::size_t>(d)]);
  if (!inv) return std::nullopt;
  return kpoly_scale(K, p, *inv);
}

KPoly kpoly_derivative(const NumberField& K, const KPoly& p) {
  if (p.size() < 2) return {};
  KPoly r(p.size() - 1);
  for (std::size_t j = 0; j + 1 < p.size(); ++j)
    r[j] = scale_rational(K, p[j + 1], mpq_class(static_cast<unsigned long>(j + 1)));
  return kpoly_trim(std::move(r));
}

KPoly kpoly_antiderivative(const NumberField& K, const KPoly& p) {
  const std::int64_t d = top_index(p);
  if (d < 0) return {};
  // In a field of degree 0 every integer is zero, so 1/i does not exist.
  if (field_degree(K) < 1) fatal("nonzero integer is invertible in a field");
  KPoly r(static_cast<std::size_t>(d) + 2);
  for (std::int64_t i = 0; i <= d; ++i)
    r[i + 1] = scale_rational(K, p[i], mpq_class(1, static_cast<unsigned long>(i + 1)));
  return kpoly_trim(std::move(r));
}

std::optional<std::pair<KPoly, KPoly>> kpoly_divrem(const NumberField& K, const KPoly& a,
                                                    const KPoly& b) {
  const std::int64_t db = top_index(b);
  if (db < 0) return std::nullopt;
  const std::optional<NfElem> inv = nf_inv(K, b[static_cast<std::size_t>(db)]);
  if (!inv) return std::nullopt;
  KPoly r = kpoly_trim(a);
  const auto n = static_cast<std::int64_t>(r.size()) - 1;
  if (n < db) return std::pair{KPoly{}, std::move(r)};
  KPoly q(static_cast<std::size_t>(n - db + 1));
  const auto lb = static_cast<std::size_t>(db) + 1;
  const bool monic = *inv == NfElem{mpq_class(1)};
  mpq_class t;
  while (!r.empty() && static_cast<std::int64_t>(r.size()) - 1 >= db) {
    const std::size_t k = r.size() - lb;
    NfElem coef = monic ? nf_reduce(K, r.back()) : nf_mul(K, r.back(), *inv);
    const NfElem neg = nf_neg(K, coef);
    // r_(k+j) − coef·b_j, reduced once.
    for (std::size_t j = 0; j < lb; ++j) {
      if (nf_is_zero(b[j])) continue;
      add_product(r[k + j], neg, b[j], t);
      reduce_in_place(K, r[k + j]);
    }
    q[k] = std::move(coef);
    r = kpoly_trim(std::move(r));
  }
  return std::pair{kpoly_trim(std::move(q)), std::move(r)};
}

std::optional<KPoly> kpoly_rem(const NumberField& K, const KPoly& a, const KPoly& b) {
  auto qr = kpoly_divrem(K, a, b);
  if (!qr) return std::nullopt;
  return std::move(qr->second);
}

std::optional<KPoly> kpoly_exact_quo(const NumberField& K, const KPoly& a, const KPoly& b) {
  auto qr = kpoly_divrem(K, a, b);
  if (!qr || top_index(qr->second) >= 0) return std::nullopt;
  return std::move(qr->first);
}

std::optional<KPoly> kpoly_gcd(const NumberField& K, const KPoly& a, const KPoly& b) {
  // Each divisor is made monic: the same gcd, and division by a monic divisor needs no
  // inverse per quotient coefficient. Its leading coefficient had to be inverted anyway.
  std::optional<KPoly> x = kpoly_trim(a), y = kpoly_monic(K, b);
  if (!y) return std::nullopt;
  while (!y->empty()) {
    auto qr = kpoly_divrem(K, *x, *y);
    if (!qr) return std::nullopt;
    x = std::move(y);
    y = kpoly_monic(K, qr->second);
    if (!y) return std::nullopt;
  }
  if (x->empty()) return std::nullopt;
  return kpoly_monic(K, *x);  // a no-op unless b was zero
}

std::optional<std::tuple<KPoly, KPoly, KPoly>> kpoly_ext_gcd(const NumberField& K, const KPoly& a,
                                                             const KPoly& b) {
  KPoly r0 = kpoly_trim(a), r1 = kpoly_trim(b);
  KPoly s0 = kpoly_one(K), s1, t0, t1 = kpoly_one(K);
  while (!r1.empty()) {
    auto qr = kpoly_divrem(K, r0, r1);
    if (!qr) return std::nullopt;
    KPoly s = kpoly_sub(K, s0, kpoly_mul(K, qr->first, s1));
    KPoly t = kpoly_sub(K, t0, kpoly_mul(K, qr->first, t1));
    r0 = std::move(r1);
    r1 = std::move(qr->second);
    s0 = std::move(s1);
    s1 = std::move(s);
    t0 = std::move(t1);
    t1 = std::move(t);
  }
  if (r0.empty()) return std::tuple{std::move(r0), std::move(s0), std::move(t0)};
  const std::optional<NfElem> inv = nf_inv(K, r0.back());
  if (!inv) return std::nullopt;
  return std::tuple{kpoly_scale(K, r0, *inv), kpoly_scale(K, s0, *inv), kpoly_scale(K, t0, *inv)};
}

std::optional<KPoly> kpoly_inv_mod(const NumberField& K, const KPoly& a, const KPoly& f) {
  auto egcd = kpoly_ext_gcd(K, a, f);
  if (!egcd) return std::nullopt;
  auto& [g, s, t] = *egcd;
  if (top_index(g) != 0) return std::nullopt;
  const std::optional<NfElem> inv = nf_inv(K, g[0]);
  if (!inv) return std::nullopt;
  return kpoly_rem(K, kpoly_scale(K, s, *inv), f);
}

}  // namespace corvenna::integrate::risch
