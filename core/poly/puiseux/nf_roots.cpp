#include "core/poly/puiseux/nf_roots.hpp"

#include "core/poly/puiseux/divisors.hpp"

namespace corvenna::poly::puiseux {

using integrate::risch::kpoly_add;
using integrate::risch::kpoly_degree;
using integrate::risch::kpoly_divrem;
using integrate::risch::kpoly_monic;
using integrate::risch::kpoly_mul;
using integrate::risch::kpoly_trim;
using integrate::risch::nf_divrem;
using integrate::risch::nf_from_int;

namespace {

// Gauss–Jordan on the N×N matrix of `columns` with every right-hand side at once: one
// elimination serves all of them. Absent when the matrix is singular.
std::optional<std::vector<std::vector<mpq_class>>> solve_columns(
    std::span<const std::vector<mpq_class>> columns,
    std::span<const std::vector<mpq_class>> rhs, std::size_t N) {
  const std::size_t width = N + rhs.size();
  std::vector<std::vector<mpq_class>> a(N, std::vector<mpq_class>(width));
  for (std::size_t r = 0; r < N; ++r) {
    for (std::size_t c = 0; c < N; ++c) a[r][c] = columns[c][r];
    for (std::size_t k = 0; k < rhs.size(); ++k) a[r][N + k] = rhs[k][r];
  }
  mpq_class f;
  for (std::size_t o = 0; o < N; ++o) {
    std::size_t i = o;
    while (i < N && sgn(a[i][o]) == 0) ++i;
    if (i == N) return std::nullopt;
    std::swap(a[o], a[i]);
    const mpq_class inv = 1 / a[o][o];
    for (std::size_t c = o; c < width; ++c) a[o][c] *= inv;
    for (std::size_t r = 0; r < N; ++r) {
      if (r == o || sgn(a[r][o]) == 0) continue;
      f = a[r][o];
      for (std::size_t c = o; c < width; ++c) a[r][c] -= f * a[o][c];
    }
  }
  std::vector<std::vector<mpq_class>> out(rhs.size(), std::vector<mpq_class>(N));
  for (std::size_t k = 0; k < rhs.size(); ++k) {
    for (std::size_t r = 0; r < N; ++r) out[k][r] = std::move(a[r][N + k]);
  }
  return out;
}

NfElem trimmed_mod(std::vector<mpq_class> v, const std::vector<mpq_class>& m) {
  while (!v.empty() && sgn(v.back()) == 0) v.pop_back();
  return nf_divrem(v, m).second;
}

}  // namespace

std::optional<std::vector<mpq_class>> solve_column_system_q(
    std::span<const std::vector<mpq_class>> columns, std::span<const mpq_class> rhs,
    std::size_t N) {
  if (columns.size() < N || rhs.size() < N) return std::nullopt;
  const std::vector<std::vector<mpq_class>> one{std::vector<mpq_class>(rhs.begin(), rhs.end())};
  auto x = solve_columns(columns, one, N);
  if (!x) return std::nullopt;
  return std::move(x->front());
}

std::vector<mpq_class> kquotient_coordinates(const KQuotientContext& ctx, const KPoly& p) {
  std::vector<mpq_class> out(ctx.N);
  const std::size_t count = std::min(p.size(), ctx.d);
  for (std::size_t j = 0; j < count; ++j) {
    const NfElem c = nf_divrem(p[j], ctx.K->minpoly).second;
    for (std::size_t i = 0; i < c.size() && i < ctx.n; ++i) out[ctx.n * j + i] = c[i];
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
    const std::vector<std::vector<mpq_class>> rhs{kquotient_coordinates(ctx, powers[N]),
                                                  alpha_coords, y_coords};
    auto sol = solve_columns(columns, rhs, N);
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
