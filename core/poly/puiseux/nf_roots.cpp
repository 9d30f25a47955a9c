#include "core/poly/puiseux/nf_roots.hpp"

#include <algorithm>

#include <flint/fmpz_poly.h>

#include "core/base/fatal.hpp"
#include "core/field/linear.hpp"
#include "core/poly/puiseux/divisors.hpp"
#include "core/poly/puiseux/nf_norm.hpp"
#include "core/poly/puiseux/rational.hpp"

namespace corvenna::poly::puiseux {

using integrate::risch::kpoly_add;
using integrate::risch::kpoly_degree;
using integrate::risch::kpoly_derivative;
using integrate::risch::kpoly_divrem;
using integrate::risch::kpoly_exact_quo;
using integrate::risch::kpoly_gcd;
using integrate::risch::kpoly_monic;
using integrate::risch::kpoly_mul;
using integrate::risch::kpoly_trim;
using integrate::risch::nf_divrem;
using integrate::risch::nf_from_int;
using integrate::risch::nf_from_rational;
using integrate::risch::nf_inv;
using integrate::risch::nf_is_zero;
using integrate::risch::nf_mul;
using integrate::risch::nf_neg;

namespace {

NfElem trimmed_mod(std::vector<mpq_class> v, const std::vector<mpq_class>& m) {
  while (!v.empty() && sgn(v.back()) == 0) v.pop_back();
  return nf_divrem(QPoly(v), QPoly(m)).second;
}

// p with its trailing zeros and its power of y removed; `had_zero` tells whether y divided it.
KPoly strip_zero_root(KPoly p, bool& had_zero) {
  p = kpoly_trim(std::move(p));
  std::size_t k = 0;
  while (k < p.size() && nf_is_zero(p[k])) ++k;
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
  KPoly out;
  out.reserve(f.size());
  for (const mpq_class& c : f.to_vector()) out.push_back(nf_from_rational(K, c));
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
  const NfElem alpha = nf_divrem({0, 1}, K.minpoly).second;
  std::optional<std::vector<std::pair<KPoly, std::uint64_t>>> factors;
  // A rational p has the norm p^n unshifted, never squarefree in a field of degree n ≥ 2.
  const std::int64_t first = qpoly_degree(K.minpoly) >= 2 && rational_coefficients(*monic) ? 1 : 0;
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
  for (NfElem& c : r) c = nf_divrem(c, K.minpoly).second;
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
    const NfElem c = nf_divrem(p[j], ctx.K->minpoly).second;
    for (std::size_t i = 0; i < c.size() && i < ctx.n; ++i) out[ctx.n * j + i] = c.coeff(i);
  }
  return out;
}

KPoly kpoly_reduce_mod(const NumberField& K, const KPoly& g, const KPoly& p) {
  auto qr = kpoly_divrem(K, p, g);
  if (!qr) return kpoly_trim(p);
  return kpoly_trim(std::move(qr->second));
}

std::optional<FieldExtension> number_field_adjoin_root(const NumberField& K, const KPoly& g) {
  const std::int64_t deg_m = qpoly_degree(K.minpoly);
  const std::size_t n = deg_m < 0 ? 0 : static_cast<std::size_t>(deg_m);
  const std::optional<KPoly> monic = kpoly_monic(K, g);
  if (!monic) return std::nullopt;
  const std::int64_t deg_g = kpoly_degree(*monic);
  const std::size_t d = deg_g < 0 ? 0 : static_cast<std::size_t>(deg_g);
  if (d < 2 || n == 0 || d > kMaxExtensionDegree / n) return std::nullopt;
  const std::size_t N = n * d;
  const KQuotientContext ctx{N, d, &K, n};

  const NfElem alpha = nf_divrem({0, 1}, K.minpoly).second;
  const KPoly y{{}, nf_from_int(K, 1)};
  // The right-hand sides besides γ^N do not depend on k.
  const std::vector<mpq_class> alpha_coords = kquotient_coordinates(ctx, KPoly{alpha});
  const std::vector<mpq_class> y_coords = kquotient_coordinates(ctx, y);

  std::vector<KPoly> powers;
  powers.reserve(N + 1);
  for (std::int64_t k = 1; k <= 8; ++k) {
    const KPoly gamma =
        kpoly_reduce_mod(K, *monic, kpoly_add(K, KPoly{alpha}, KPoly{{}, nf_from_int(K, k)}));
    powers.assign(1, KPoly{nf_from_int(K, 1)});
    for (std::size_t i = 0; i < N; ++i) {
      powers.push_back(kpoly_reduce_mod(K, *monic, kpoly_mul(K, powers.back(), gamma)));
    }
    const auto columns = kquotient_coordinates_batch(powers, 0, N, N, d, n, K.minpoly);
    const field::QRows rhs{kquotient_coordinates(ctx, powers[N]),
                                                  alpha_coords, y_coords};
    // One factorisation serves every right-hand side.
    auto sol = field::solve_columns_q(columns, rhs, N);
    if (!sol) continue;  // the powers of γ are dependent: γ does not generate L
    std::vector<mpq_class> m_l(N + 1);
    for (std::size_t i = 0; i < N; ++i) m_l[i] = -(*sol)[0][i];
    m_l[N] = 1;
    FieldExtension ext;
    ext.alpha_image = trimmed_mod(std::move((*sol)[1]), m_l);
    ext.root = trimmed_mod(std::move((*sol)[2]), m_l);
    ext.field_poly = std::move(m_l);
    return ext;
  }
  return std::nullopt;
}

}  // namespace corvenna::poly::puiseux
