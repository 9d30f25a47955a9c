#include "core/poly/puiseux/nf_norm.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include <flint/fmpq.h>
#include <flint/fmpz_poly.h>
#include <flint/fmpz_vec.h>

#include "core/base/limits.hpp"

namespace corvenna::poly::puiseux {

using field::KPoly;
using field::NfElem;
using field::NumberField;
using field::QPoly;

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

// v ← v mod m for a non-zero m.
void reduce_mod(fmpq_poly_struct* v, const fmpq_poly_struct* m) {
  if (fmpq_poly_length(v) >= fmpq_poly_length(m)) fmpq_poly_rem(v, v, m);
}

bool monic_integral(const QPoly& m) {
  const fmpq_poly_struct* p = m.get();
  return p->length >= 2 && fmpz_is_one(p->den) && fmpz_is_one(p->coeffs + p->length - 1);
}

// The norm over a monic integral m of degree n, in integers: g = G/δ with G(z, t) integral, and
// Res_t(m, G) = δ^n·N is integral, so its values at z = 0 … D are integer resultants and the
// interpolation is exact. G is reduced modulo m first (m monic keeps it integral), which leaves
// every resultant the same and small.
QPoly norm_monic_integral(const fmpq_poly_struct* m, const KPoly& g, std::uint64_t big_d) {
  const slong n = fmpq_poly_degree(m);
  fmpz_poly_t mz, h;
  fmpz_poly_init(mz);
  fmpz_poly_init(h);
  fmpq_poly_get_numerator(mz, m);
  fmpz_t delta, s;
  fmpz_init_set_ui(delta, 1);
  fmpz_init(s);
  for (const NfElem& c : g) fmpz_lcm(delta, delta, fmpq_poly_denref(c.get()));
  std::vector<fmpz_poly_struct> gz(g.size());
  for (std::size_t j = 0; j < g.size(); ++j) {
    fmpz_poly_struct* gj = &gz[j];
    fmpz_poly_init(gj);
    fmpq_poly_get_numerator(gj, g[j].get());
    fmpz_divexact(s, delta, fmpq_poly_denref(g[j].get()));
    fmpz_poly_scalar_mul_fmpz(gj, gj, s);
    if (gj->length > n) fmpz_poly_rem(gj, gj, mz);
  }
  const auto points = static_cast<slong>(big_d + 1);
  fmpz* xs = _fmpz_vec_init(points);
  fmpz* ys = _fmpz_vec_init(points);
  for (slong k = 0; k < points; ++k) {
    fmpz_set_si(xs + k, k);
    fmpz_poly_zero(h);  // G(k, t) by Horner in z
    for (std::size_t j = g.size(); j-- > 0;) {
      fmpz_poly_scalar_mul_si(h, h, k);
      fmpz_poly_add(h, h, &gz[j]);
    }
    if (h->length > 0) fmpz_poly_resultant(ys + k, mz, h);
  }
  fmpz_poly_interpolate_fmpz_vec(h, xs, ys, points);
  QPoly out(h);
  fmpz_pow_ui(s, delta, static_cast<ulong>(n));
  fmpq_poly_scalar_div_fmpz(out.get(), out.get(), s);
  _fmpz_vec_clear(xs, points);
  _fmpz_vec_clear(ys, points);
  for (fmpz_poly_struct& gj : gz) fmpz_poly_clear(&gj);
  fmpz_clear(delta);
  fmpz_clear(s);
  fmpz_poly_clear(mz);
  fmpz_poly_clear(h);
  return out;
}

}  // namespace

// Ruffini–Horner: c_j += s·c_(j+1) from the top, once per degree, each sum reduced at once so no
// coefficient grows past deg m.
KPoly kpoly_taylor_shift(const NumberField& K, const KPoly& g, const NfElem& s) {
  const NfElem sr = nf_reduce(K, s);  // first: a zero minimal polynomial stops here
  const fmpq_poly_struct* m = K.minpoly.get();
  KPoly c = g;
  for (NfElem& e : c) reduce_mod(e.get(), m);
  if (!sr.is_zero()) {
    QPoly t;
    for (std::size_t i = 0; i + 1 < c.size(); ++i) {
      for (std::size_t j = c.size() - 1; j-- > i;) {
        if (c[j + 1].is_zero()) continue;
        fmpq_poly_mul(t.get(), sr.get(), c[j + 1].get());
        fmpq_poly_add(c[j].get(), c[j].get(), t.get());
        reduce_mod(c[j].get(), m);
      }
    }
  }
  return kpoly_trim(std::move(c));
}

std::optional<QPoly> kpoly_norm(const NumberField& K, const KPoly& g) {
  const std::uint64_t d = K.minpoly.empty() ? 0 : K.minpoly.size() - 1;
  const std::uint64_t e = g.empty() ? 0 : g.size() - 1;
  std::uint64_t big_d = 0;
  if (__builtin_mul_overflow(d, e, &big_d) || big_d > kMaxDenseDegree) return std::nullopt;
  if (monic_integral(K.minpoly)) return norm_monic_integral(K.minpoly.get(), g, big_d);

  // Values at z = 0 … D, then Lagrange interpolation. Res(m, h) = lc(m)^deg h·Π h(α_i), and deg h
  // drops at a z where the top t-coefficient of g vanishes, so each value is brought to the one
  // power lc(m)^δ, δ the t-degree of g: otherwise a non-monic m interpolates a polynomial that is
  // no norm at all.
  std::int64_t t_degree = -1;
  for (const NfElem& c : g) t_degree = std::max(t_degree, c.degree());
  const mpq_class lead = K.minpoly.leading();
  std::vector<mpq_class> values(big_d + 1);
  for (std::uint64_t k = 0; k <= big_d; ++k) {
    QPoly h;
    mpq_class kp = 1;
    for (std::size_t i = 0; i < g.size(); ++i) {
      if (i > 0) kp *= k;
      fmpq_poly_add(h.get(), h.get(), qpoly_scale(g[i], kp).get());
    }
    values[k] = resultant_q(K.minpoly, h);
    for (std::int64_t j = h.degree(); j < t_degree && !h.is_zero(); ++j) values[k] *= lead;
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
