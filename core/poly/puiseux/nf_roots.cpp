#include "core/poly/puiseux/nf_roots.hpp"

#include <algorithm>

#include <flint/fmpz_poly.h>

#include "core/base/fatal.hpp"
#include "core/field/linear.hpp"
#include "core/flint/integer.hpp"
#include "core/flint/mat.hpp"
#include "core/poly/puiseux/divisors.hpp"
#include "core/poly/puiseux/nf_norm.hpp"
#include "core/poly/puiseux/rational.hpp"

namespace corvenna::poly::puiseux {

using field::KPoly;
using field::NfElem;
using field::NumberField;
using field::QPoly;

namespace {

// p with its trailing zeros and its power of y removed; `had_zero` tells whether y divided it.
KPoly strip_zero_root(KPoly p, bool& had_zero) {
  p = kpoly_trim(std::move(p));
  std::size_t k = 0;
  while (k < p.size() && p[k].is_zero()) ++k;
  had_zero = k > 0 && k < p.size();
  if (k > 0) p.erase(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(k));
  return p;
}

// −g0/g1 for a linear g, absent when g1 has no inverse.
std::optional<NfElem> linear_root(const NumberField& K, const KPoly& g) {
  const std::optional<NfElem> inv = nf_inv(K, g[1]);
  if (!inv) return std::nullopt;
  return nf_neg(K, nf_mul(K, g[0], *inv));
}

KPoly lift_to_k(const NumberField& K, const QPoly& f) {
  KPoly out(f.size());
  fmpq_t c;
  fmpq_init(c);
  for (std::size_t i = 0; i < out.size(); ++i) {
    fmpq_poly_get_coeff_fmpq(c, f.get(), static_cast<slong>(i));
    fmpq_poly_set_fmpq(out[i].get(), c);
    out[i] = nf_reduce(K, std::move(out[i]));  // zero in a field of degree 0
  }
  fmpq_clear(c);
  return out;
}

bool squarefree(const QPoly& f) {
  fmpz_poly_t z;
  fmpz_poly_init(z);
  fmpq_poly_get_numerator(z, f.get());
  const bool out = fmpz_poly_is_squarefree(z) != 0;
  fmpz_poly_clear(z);
  return out;
}

// Every coefficient rational: then the norm without a shift is p^n.
bool rational_coefficients(const KPoly& p) {
  return std::ranges::all_of(p, [](const NfElem& c) { return c.degree() < 1; });
}

// The factors of a monic squarefree p over K after shifting by s·α, each monic, or absent when
// this shift does not resolve p.
std::optional<std::vector<std::pair<KPoly, std::uint64_t>>> factor_with_shift(const NumberField& K,
                                                                              const KPoly& p,
                                                                              const NfElem& alpha,
                                                                              std::int64_t s) {
  const KPoly ps = s == 0 ? p : kpoly_taylor_shift(K, p, nf_mul(K, nf_from_int(K, -s), alpha));
  const std::optional<QPoly> norm = kpoly_norm(K, ps);
  if (!norm || norm->size() < 2) return std::nullopt;
  if (!squarefree(*norm)) return std::nullopt;
  std::vector<std::pair<KPoly, std::uint64_t>> out;
  const NfElem back = nf_mul(K, nf_from_int(K, s), alpha);
  for (const auto& [ni, deg] : qpoly_factor_over_q(*norm)) {
    std::optional<KPoly> g = kpoly_gcd(K, ps, lift_to_k(K, ni));
    if (!g || kpoly_degree(*g) < 1) return std::nullopt;
    if (s > 0) g = kpoly_monic(K, kpoly_taylor_shift(K, *g, back));
    if (!g) return std::nullopt;
    const auto dg = static_cast<std::uint64_t>(kpoly_degree(*g));
    out.emplace_back(std::move(*g), dg);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

std::vector<mpq_class> puiseux_qpoly_rem(const std::vector<mpq_class>& a,
                                         const std::vector<mpq_class>& b) {
  std::vector<mpq_class> r = a;
  std::vector<mpq_class> bh = b;
  while (!r.empty() && sgn(r.back()) == 0) r.pop_back();
  while (!bh.empty() && sgn(bh.back()) == 0) bh.pop_back();
  if (bh.empty()) fatal("division by zero");
  const mpq_class c = 1 / bh.back();
  mpq_class q;
  while (!r.empty() && r.size() >= bh.size()) {
    q = r.back() * c;
    const std::size_t off = r.size() - bh.size();
    for (std::size_t j = 0; j < bh.size(); ++j) r[off + j] -= q * bh[j];
    r.back() = 0;  // exact by construction
    while (!r.empty() && sgn(r.back()) == 0) r.pop_back();
  }
  return r;
}

KRootsAndFactors kpoly_roots_and_factors(const NumberField& K, const KPoly& p) {
  KRootsAndFactors out;
  bool had_zero = false;
  const KPoly q = strip_zero_root(p, had_zero);
  if (had_zero) out.roots.emplace_back();
  if (q.size() < 2) return out;
  std::optional<KPoly> monic = kpoly_monic(K, q);
  if (!monic) return out;
  // A repeated factor never gives a squarefree norm; its squarefree part has the same roots.
  if (std::optional<KPoly> g = kpoly_gcd(K, *monic, kpoly_derivative(K, *monic));
      g && kpoly_degree(*g) > 0) {
    if (std::optional<KPoly> sq = kpoly_exact_quo(K, *monic, *g)) monic = kpoly_monic(K, *sq);
    if (!monic) return out;
  }
  const NfElem alpha = nf_reduce(K, {0, 1});
  std::optional<std::vector<std::pair<KPoly, std::uint64_t>>> factors;
  // A rational p has the norm p^n unshifted, never squarefree in a field of degree n ≥ 2.
  const std::int64_t first = K.minpoly.degree() >= 2 && rational_coefficients(*monic) ? 1 : 0;
  for (std::int64_t s = first; s <= 8 && !factors; ++s)
    factors = factor_with_shift(K, *monic, alpha, s);
  if (!factors) {
    const auto d = static_cast<std::uint64_t>(kpoly_degree(*monic));
    factors.emplace();
    factors->emplace_back(std::move(*monic), d);
  }
  for (auto& [g, d] : *factors) {
    if (d == 1) {
      if (std::optional<NfElem> r = linear_root(K, g)) out.roots.push_back(std::move(*r));
    } else {
      out.factors.emplace_back(std::move(g), d);
    }
  }
  return out;
}

FieldRoots kpoly_roots_in_field(const NumberField& K, const KPoly& q) {
  FieldRoots out;
  bool had_zero = false;
  KPoly r = strip_zero_root(q, had_zero);
  if (had_zero) out.roots.emplace_back();
  for (NfElem& c : r) c = nf_reduce(K, std::move(c));
  r = kpoly_trim(std::move(r));
  if (r.size() < 2) return out;
  const std::optional<QPoly> norm = kpoly_norm(K, r);
  if (!norm) {  // too large to form: every root is left out
    out.skipped_roots += static_cast<std::uint64_t>(kpoly_degree(r));
    return out;
  }
  for (const auto& [f, deg] : qpoly_factor_over_q(*norm)) {
    const std::optional<KPoly> h = kpoly_gcd(K, r, lift_to_k(K, f));
    if (!h) continue;
    const std::int64_t dh = kpoly_degree(*h);
    if (dh == 1) {
      if (std::optional<NfElem> root = linear_root(K, *h)) {
        out.roots.push_back(std::move(*root));
      } else {
        out.skipped_roots += 1;
      }
    } else if (dh >= 2) {
      out.skipped_roots += static_cast<std::uint64_t>(dh);
    }
  }
  return out;
}

std::optional<std::vector<mpq_class>> solve_column_system_q(
    std::span<const std::vector<mpq_class>> columns, std::span<const mpq_class> rhs,
    std::size_t N) {
  if (columns.size() < N || rhs.size() < N) return std::nullopt;
  const field::QRows one{std::vector<mpq_class>(rhs.begin(), rhs.end())};
  auto x = field::solve_columns_q(columns, one, N);
  if (!x) return std::nullopt;
  return std::move(x->front());
}

std::vector<mpq_class> kquotient_coordinates(const KQuotientContext& ctx, const KPoly& p) {
  std::vector<mpq_class> out(ctx.N);
  const std::size_t count = std::min(p.size(), ctx.d);
  for (std::size_t j = 0; j < count; ++j) {
    const NfElem c = nf_reduce(*ctx.K, p[j]);
    for (std::size_t i = 0; i < c.size() && i < ctx.n; ++i) out[ctx.n * j + i] = c.coeff(i);
  }
  return out;
}

KPoly kpoly_reduce_mod(const NumberField& K, const KPoly& g, const KPoly& p) {
  auto qr = kpoly_divrem(K, p, g);
  if (!qr) return kpoly_trim(p);
  return kpoly_trim(std::move(qr->second));
}

namespace {

using flint::FlintInteger;
using flint::FlintMat;

fmpz* at(FlintMat& a, slong r, slong c) { return fmpz_mat_entry(a.raw(), r, c); }

// Multiplication by α and by y on K[y]/(g) over Q, in the basis α^i·y^j (index n·j + i), as the
// integer matrices `ma` and `my` over the one denominator `den`. g is monic and reduced.
void basis_maps(const NumberField& K, const KPoly& g, slong n, slong d, FlintMat& ma,
                FlintMat& my, FlintInteger& den) {
  const auto N = static_cast<std::size_t>(n * d);
  field::QMat a(N, N), b(N, N);
  QPoly m = K.minpoly;
  fmpq_poly_make_monic(m.get(), m.get());
  fmpq_t c;
  fmpq_init(c);
  for (slong j = 0; j < d; ++j) {
    for (slong i = 0; i + 1 < n; ++i) fmpq_one(fmpq_mat_entry(a.m, n * j + i + 1, n * j + i));
    for (slong l = 0; l < n; ++l) {  // α·α^(n−1) = −Σ m_l·α^l
      fmpq_poly_get_coeff_fmpq(c, m.get(), l);
      fmpq_neg(fmpq_mat_entry(a.m, n * j + l, n * j + n - 1), c);
    }
  }
  for (slong j = 0; j + 1 < d; ++j)
    for (slong i = 0; i < n; ++i) fmpq_one(fmpq_mat_entry(b.m, n * (j + 1) + i, n * j + i));
  QPoly u;
  for (slong l = 0; l < d; ++l) {  // y·α^i·y^(d−1) = −Σ_l α^i·g_l·y^l
    u = g[static_cast<std::size_t>(l)];
    for (slong i = 0; i < n; ++i) {
      if (i > 0) {
        fmpq_poly_shift_left(u.get(), u.get(), 1);
        if (u.degree() >= n) fmpq_poly_rem(u.get(), u.get(), K.minpoly.get());
      }
      for (slong r = 0; r < std::min<slong>(u.length(), n); ++r) {
        fmpq_poly_get_coeff_fmpq(c, u.get(), r);
        fmpq_neg(fmpq_mat_entry(b.m, n * l + r, n * (d - 1) + i), c);
      }
    }
  }
  fmpq_clear(c);
  FlintInteger da, db, t;
  fmpq_mat_get_fmpz_mat_matwise(ma.raw(), da.raw(), a.m);
  fmpq_mat_get_fmpz_mat_matwise(my.raw(), db.raw(), b.m);
  fmpz_lcm(den.raw(), da.raw(), db.raw());
  fmpz_divexact(t.raw(), den.raw(), da.raw());
  fmpz_mat_scalar_mul_fmpz(ma.raw(), ma.raw(), t.raw());
  fmpz_divexact(t.raw(), den.raw(), db.raw());
  fmpz_mat_scalar_mul_fmpz(my.raw(), my.raw(), t.raw());
}

// num·δ^e / (q·δ^f) as a rational.
mpq_class scaled(const fmpz* num, const fmpz* q, const FlintInteger& delta, ulong e, ulong f) {
  fmpq_t r;
  fmpq_init(r);
  fmpz_set(fmpq_numref(r), num);
  fmpz_set(fmpq_denref(r), q);
  if (!fmpz_is_one(delta.raw())) {
    FlintInteger p;
    fmpz_pow_ui(p.raw(), delta.raw(), e);
    fmpz_mul(fmpq_numref(r), fmpq_numref(r), p.raw());
    fmpz_pow_ui(p.raw(), delta.raw(), f);
    fmpz_mul(fmpq_denref(r), fmpq_denref(r), p.raw());
  }
  fmpq_canonicalise(r);
  mpq_class out;
  fmpq_get_mpq(out.get_mpq_t(), r);
  fmpq_clear(r);
  return out;
}

}  // namespace

// γ = α + k·y acts on K[y]/(g) as (A + k·B)/δ with integer A and B. Its integer Krylov vectors
// w_i = (A + k·B)^i·e_0 are δ^i times the coordinates of γ^i, so one integer system W·u = rhs,
// W = (w_0 … w_(N−1)), gives γ^N, α and y in powers of γ together (coordinate i scaled back by
// δ^i); a singular W means γ does not generate L.
std::optional<FieldExtension> number_field_adjoin_root(const NumberField& K, const KPoly& g) {
  const std::int64_t deg_m = K.minpoly.degree();
  const std::size_t n = deg_m < 0 ? 0 : static_cast<std::size_t>(deg_m);
  const std::optional<KPoly> monic = kpoly_monic(K, g);
  if (!monic) return std::nullopt;
  const std::int64_t deg_g = kpoly_degree(*monic);
  const std::size_t d = deg_g < 0 ? 0 : static_cast<std::size_t>(deg_g);
  if (d < 2 || n == 0 || d > kMaxExtensionDegree / n) return std::nullopt;
  const auto sn = static_cast<slong>(n);
  const auto N = static_cast<slong>(n * d);
  const auto uN = static_cast<std::uint64_t>(N);

  FlintMat ma(uN, uN), my(uN, uN), mk(uN, uN), w(uN, uN), rhs(uN, 3), x(uN, 3);
  FlintInteger delta, den;
  basis_maps(K, *monic, sn, static_cast<slong>(d), ma, my, delta);
  // Right-hand sides 1 and 2: α (the rational −m_0/m_1 when n = 1, kept over its denominator)
  // and y.
  const NfElem alpha = nf_reduce(K, {0, 1});
  for (slong i = 0; i < std::min<slong>(alpha.length(), sn); ++i)
    fmpz_set(at(rhs, i, 1), fmpq_poly_numref(alpha.get()) + i);
  fmpz_one(at(rhs, sn, 2));
  FlintInteger alpha_den;
  for (ulong k = 1; k <= 8; ++k) {
    fmpz_mat_set(mk.raw(), ma.raw());
    fmpz_mat_scalar_addmul_ui(mk.raw(), my.raw(), k);
    fmpz_mat_zero(w.raw());
    fmpz_one(at(w, 0, 0));
    for (slong c = 0; c < N; ++c) {  // column c + 1 is mk·(column c); the last goes to rhs 0
      for (slong r = 0; r < N; ++r) {
        fmpz* dst = c + 1 < N ? at(w, r, c + 1) : at(rhs, r, 0);
        fmpz_zero(dst);
        for (slong j = 0; j < N; ++j)
          if (!fmpz_is_zero(at(w, j, c))) fmpz_addmul(dst, at(mk, r, j), at(w, j, c));
      }
    }
    if (!fmpz_mat_solve(x.raw(), den.raw(), w.raw(), rhs.raw())) continue;
    fmpz_mul(alpha_den.raw(), den.raw(), fmpq_poly_denref(alpha.get()));
    FieldExtension ext;
    ext.field_poly.resize(uN + 1);
    std::vector<mpq_class> a(uN), b(uN);
    for (slong i = 0; i < N; ++i) {
      const auto e = static_cast<ulong>(i);
      const auto si = static_cast<std::size_t>(i);
      ext.field_poly[si] = -scaled(at(x, i, 0), den.raw(), delta, e, uN);
      a[si] = scaled(at(x, i, 1), alpha_den.raw(), delta, e, 0);
      b[si] = scaled(at(x, i, 2), den.raw(), delta, e, 0);
    }
    ext.field_poly.back() = 1;
    ext.alpha_image = QPoly(a);  // of degree below N: reduced modulo the new polynomial already
    ext.root = QPoly(b);
    return ext;
  }
  return std::nullopt;
}

}  // namespace corvenna::poly::puiseux
