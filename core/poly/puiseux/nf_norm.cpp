#include "core/poly/puiseux/nf_norm.hpp"

#include <cstdint>
#include <utility>

#include "core/base/limits.hpp"

namespace corvenna::poly::puiseux {

using namespace integrate::risch;

namespace {

// The Sylvester resultant Res(a, b) over Q by the Euclidean scheme.
mpq_class resultant_q(QPoly a, QPoly b) {
  a = qpoly_trim(std::move(a));
  b = qpoly_trim(std::move(b));
  mpq_class acc = 1;
  while (true) {
    if (a.empty() || b.empty()) return 0;
    const std::int64_t da = qpoly_degree(a);
    const std::int64_t db = qpoly_degree(b);
    if (db == 0) {
      mpq_class p = 1;
      for (std::int64_t i = 0; i < da; ++i) p *= b[0];
      return acc * p;
    }
    QPoly r = qpoly_trim(qpoly_divrem(a, b).second);
    if (r.empty()) return 0;
    if ((da * db) % 2 != 0) acc = -acc;
    const std::int64_t dr = qpoly_degree(r);
    for (std::int64_t i = 0; i < da - dr; ++i) acc *= b.back();
    a = std::move(b);
    b = std::move(r);
  }
}

}  // namespace

KPoly kpoly_taylor_shift(const NumberField& K, const KPoly& g, const NfElem& s) {
  const KPoly linear{nf_reduce(K, s), nf_from_int(K, 1)};
  KPoly w{nf_from_int(K, 1)};
  KPoly out;
  for (std::size_t i = 0; i < g.size(); ++i) {
    if (i > 0) w = kpoly_mul(K, w, linear);
    if (nf_is_zero(g[i])) continue;
    out = kpoly_add(K, out, kpoly_scale(K, w, g[i]));
  }
  return kpoly_normalize(std::move(out));
}

std::optional<QPoly> kpoly_norm(const NumberField& K, const KPoly& g) {
  const std::uint64_t d = K.minpoly.empty() ? 0 : K.minpoly.size() - 1;
  const std::uint64_t e = g.empty() ? 0 : g.size() - 1;
  std::uint64_t big_d = 0;
  if (__builtin_mul_overflow(d, e, &big_d) || big_d > kMaxDenseDegree) return std::nullopt;

  // Values at z = 0 … D, then Lagrange interpolation.
  std::vector<mpq_class> values(big_d + 1);
  for (std::uint64_t k = 0; k <= big_d; ++k) {
    QPoly h;
    mpq_class kp = 1;
    for (std::size_t i = 0; i < g.size(); ++i) {
      if (i > 0) kp *= k;
      if (h.size() < g[i].size()) h.resize(g[i].size());
      for (std::size_t j = 0; j < g[i].size(); ++j) h[j] += g[i][j] * kp;
    }
    values[k] = resultant_q(K.minpoly, std::move(h));
  }
  // Newton's divided differences on the points 0 … D, then the nested form expanded from the
  // top: quadratic in D where Lagrange's basis products would be cubic.
  for (std::uint64_t level = 1; level <= big_d; ++level) {
    for (std::uint64_t k = big_d; k >= level; --k) {
      values[k] = (values[k] - values[k - 1]) / level;
    }
  }
  QPoly out{values[big_d]};
  for (std::uint64_t j = big_d; j-- > 0;) {
    // out ← out·(z − j) + values[j]
    out.insert(out.begin(), mpq_class(0));
    for (std::size_t i = 0; i + 1 < out.size(); ++i) out[i] -= out[i + 1] * j;
    out[0] += values[j];
  }
  return qpoly_trim(std::move(out));
}

}  // namespace corvenna::poly::puiseux
