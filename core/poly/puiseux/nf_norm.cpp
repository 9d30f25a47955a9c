#include "core/poly/puiseux/nf_norm.hpp"

#include <cstdint>
#include <utility>

#include <flint/fmpq.h>

#include "core/base/limits.hpp"

namespace corvenna::poly::puiseux {

using namespace integrate::risch;

namespace {

// Res(a, b) over Q.
mpq_class resultant_q(const QPoly& a, const QPoly& b) {
  mpq_class r;
  fmpq_t t;
  fmpq_init(t);
  fmpq_poly_resultant(t, a.get(), b.get());
  fmpq_get_mpq(r.get_mpq_t(), t);
  fmpq_clear(t);
  return r;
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
      fmpq_poly_add(h.get(), h.get(), qpoly_scale(g[i], kp).get());
    }
    values[k] = resultant_q(K.minpoly, h);
  }
  // Newton's divided differences on the points 0 … D, then the nested form expanded from the
  // top: quadratic in D where Lagrange's basis products would be cubic.
  for (std::uint64_t level = 1; level <= big_d; ++level) {
    for (std::uint64_t k = big_d; k >= level; --k) {
      values[k] = (values[k] - values[k - 1]) / level;
    }
  }
  QPoly out = QPoly::constant(values[big_d]), t;
  for (std::uint64_t j = big_d; j-- > 0;) {
    // out ← out·(z − j) + values[j]
    fmpq_poly_scalar_mul_ui(t.get(), out.get(), static_cast<ulong>(j));
    fmpq_poly_shift_left(out.get(), out.get(), 1);
    fmpq_poly_sub(out.get(), out.get(), t.get());
    fmpq_poly_add(out.get(), out.get(), QPoly::constant(values[j]).get());
  }
  return out;
}

}  // namespace corvenna::poly::puiseux
