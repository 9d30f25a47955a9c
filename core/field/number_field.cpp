// corvenna/field: number-field elements, reduced by long division by the minimal polynomial in
// place (no quotient is built).
#include "core/field/number_field.hpp"

#include <algorithm>

#include <flint/fmpq_poly.h>
#include <flint/fmpz_poly.h>
#include <flint/fmpz_vec.h>

#include "core/base/cancel.hpp"
#include "core/base/fatal.hpp"
#include "core/base/limits.hpp"
#include "core/field/dense.hpp"
#include "core/flint/coeff.hpp"
#include "core/field/qpoly_parts.hpp"
#include "core/flint/stoppable.hpp"

namespace corvenna::field {

namespace {

// v ← v mod m.
void reduce_in_place(const NumberField& K, NfElem& v) {
  if (v.degree() >= nf_degree(K)) fmpq_poly_rem(v.get(), v.get(), K.minpoly.get());
}

}  // namespace

// ---- Elements -----------------------------------------------------------------------------------

std::int64_t nf_degree(const NumberField& K) {
  const std::int64_t n = K.minpoly.degree();
  if (n < 0) fatal("NumberField: zero minimal polynomial");
  return n;
}

NfElem nf_reduce(const NumberField& K, NfElem v) {
  reduce_in_place(K, v);
  return v;
}

NfElem nf_add(const NumberField& K, const NfElem& a, const NfElem& b) {
  NfElem r = qpoly_add(a, b);
  reduce_in_place(K, r);
  return r;
}

NfElem nf_sub(const NumberField& K, const NfElem& a, const NfElem& b) {
  NfElem r = qpoly_sub(a, b);
  reduce_in_place(K, r);
  return r;
}

NfElem nf_mul(const NumberField& K, const NfElem& a, const NfElem& b) {
  NfElem r = qpoly_mul(a, b);
  reduce_in_place(K, r);
  return r;
}

NfElem nf_neg(const NumberField& K, const NfElem& a) {
  NfElem r = qpoly_neg(a);
  reduce_in_place(K, r);
  return r;
}

namespace {

// The inverse of a = A/d modulo a monic integral m of small degree n: the integer system
// M_A·x = e_0, M_A the multiplication matrix of A (column j holds A·α^j), solved by Bareiss's
// fraction-free elimination, gives A⁻¹ = x, so a⁻¹ = d·x. det M_A = Res(m, A) vanishes exactly
// when A shares a factor with m. At these sizes this measured several times faster than FLINT's
// modular xgcd or its general solver.
std::optional<NfElem> inverse_mod_small(const QPoly& r, const QPoly& m) {
  const slong n = fmpq_poly_degree(m.get());
  const fmpz* mc = fmpq_poly_numref(m.get());
  const auto un = static_cast<std::size_t>(n);
  // a (row-major, n × n) and the right-hand side b, then n + 1 entries of scratch for a column.
  std::vector<fmpz> cells(un * un + un + un + 1);
  fmpz* a = cells.data();
  fmpz* b = a + un * un;
  fmpz* col = b + un;
  auto at = [&](slong i, slong j) { return a + i * n + j; };
  for (slong k = 0; k < fmpq_poly_length(r.get()); ++k)
    fmpz_set(col + k, fmpq_poly_numref(r.get()) + k);
  fmpz_t t, prev;
  fmpz_init(t);
  fmpz_init_set_ui(prev, 1);
  for (slong j = 0; j < n; ++j) {  // column j = A·α^j, shifted and reduced by the monic m
    if (j > 0) {
      for (slong k = n; k > 0; --k) fmpz_swap(col + k, col + k - 1);
      for (slong k = 0; k < n; ++k) fmpz_submul(col + k, col + n, mc + k);
      fmpz_zero(col + n);
    }
    for (slong k = 0; k < n; ++k) fmpz_set(at(k, j), col + k);
  }
  fmpz_one(b);
  bool regular = true;
  for (slong k = 0; k < n && regular; ++k) {
    slong p = k;
    while (p < n && fmpz_is_zero(at(p, k))) ++p;
    if (p == n) {
      regular = false;
      break;
    }
    if (p != k) {
      for (slong j = k; j < n; ++j) fmpz_swap(at(p, j), at(k, j));
      fmpz_swap(b + p, b + k);
    }
    for (slong i = k + 1; i < n; ++i) {
      for (slong j = k + 1; j < n; ++j) {
        fmpz_mul(t, at(k, k), at(i, j));
        fmpz_submul(t, at(i, k), at(k, j));
        fmpz_divexact(at(i, j), t, prev);
      }
      fmpz_mul(t, at(k, k), b + i);
      fmpz_submul(t, at(i, k), b + k);
      fmpz_divexact(b + i, t, prev);
    }
    fmpz_set(prev, at(k, k));
  }
  std::optional<NfElem> out;
  if (regular) {
    // prev = D = det of the permuted M_A; back substitution keeps D·x integral.
    NfElem s;
    fmpq_poly_fit_length(s.get(), n);
    fmpz* x = fmpq_poly_numref(s.get());
    for (slong i = n; i-- > 0;) {
      fmpz_mul(t, prev, b + i);
      for (slong j = i + 1; j < n; ++j) fmpz_submul(t, at(i, j), x + j);
      fmpz_divexact(x + i, t, at(i, i));
    }
    _fmpz_vec_scalar_mul_fmpz(x, x, n, fmpq_poly_denref(r.get()));
    _fmpq_poly_set_length(s.get(), n);
    fmpz_set(fmpq_poly_denref(s.get()), prev);
    if (fmpz_sgn(prev) < 0) {
      fmpz_neg(fmpq_poly_denref(s.get()), prev);
      _fmpz_vec_neg(x, x, n);
    }
    _fmpq_poly_normalise(s.get());
    fmpq_poly_canonicalise(s.get());
    out = std::move(s);
  }
  for (fmpz& c : cells) fmpz_clear(&c);
  fmpz_clear(t);
  fmpz_clear(prev);
  return out;
}

// The inverse of a non-zero r modulo m. In the small fields of the integrator's tables FLINT's
// extended gcd on the integer numerators measured fastest. Past them its cost follows the bound
// on the resultant, which for the large fields of a log part (degree 160 and more) is far above
// the size of the actual inverse; Euclid over Q, carrying only r's cofactor, pays for what the
// remainders really hold.
// r⁻¹ modulo m by the extended Euclidean algorithm, not reduced; nothing when r shares a factor
// with m. `checked`: a check point at each step (not on a worker of run_stoppable).
std::optional<QPoly> euclid_inverse(const QPoly& r, const QPoly& m, bool checked) {
  QPoly r0 = r, r1 = m, u0 = QPoly::constant(mpq_class(1)), u1, q, rem;
  while (!r1.is_zero()) {
    if (checked) cancel::check();  // one step divides polynomials of degree 9 and more
    fmpq_poly_divrem(q.get(), rem.get(), r0.get(), r1.get());
    fmpq_poly_mul(q.get(), q.get(), u1.get());
    fmpq_poly_sub(u0.get(), u0.get(), q.get());
    std::swap(u0, u1);
    std::swap(r0, r1);
    std::swap(r1, rem);
  }
  if (r0.degree() != 0) return std::nullopt;  // r shares a factor with m
  fmpq_t c;
  fmpq_init(c);
  fmpq_poly_get_coeff_fmpq(c, r0.get(), 0);
  fmpq_poly_scalar_div_fmpq(u0.get(), u0.get(), c);
  fmpq_clear(c);
  return u0;
}

std::optional<NfElem> inverse_mod(const NumberField& K, const QPoly& r, const QPoly& m) {
  if (fmpq_poly_degree(m.get()) > 8) {
    // One division step of large elements takes seconds: then on a worker a stop can leave.
    std::optional<QPoly> u;
    if (qpoly_size_bits(r) >= (std::uint64_t{1} << 18)) {
      std::optional<QPolyParts> v = flint::run_stoppable([a = qpoly_parts(r), b = qpoly_parts(m)] {
        std::optional<QPoly> w = euclid_inverse(qpoly_from_parts(a), qpoly_from_parts(b), false);
        return w ? std::optional(qpoly_parts(*w)) : std::nullopt;
      });
      if (v) u = qpoly_from_parts(*v);
    } else {
      u = euclid_inverse(r, m, true);
    }
    if (!u) return std::nullopt;
    reduce_in_place(K, *u);
    return u;
  }
  if (fmpz_is_one(fmpq_poly_denref(m.get())) &&
      fmpz_is_one(fmpq_poly_numref(m.get()) + fmpq_poly_degree(m.get())))
    return inverse_mod_small(r, m);
  // The inverse modulo m is unique, so FLINT's integer cofactor finds the same element as any
  // rational xgcd, without the rational one's canonical forms: v·A ≡ res(M, A) modulo the
  // numerator M of m, for a = A/d, so a⁻¹ = d·v / res. A zero resultant is a factor shared with m.
  fmpz_poly_t A, M, u, v;
  fmpz_t res;
  fmpz_poly_init(A);
  fmpz_poly_init(M);
  fmpz_poly_init(u);
  fmpz_poly_init(v);
  fmpz_init(res);
  fmpq_poly_get_numerator(A, r.get());
  fmpq_poly_get_numerator(M, m.get());
  fmpz_poly_xgcd(res, u, v, M, A);
  std::optional<NfElem> out;
  if (!fmpz_is_zero(res)) {
    NfElem s(v);
    fmpq_poly_scalar_mul_fmpz(s.get(), s.get(), fmpq_poly_denref(r.get()));
    fmpq_poly_scalar_div_fmpz(s.get(), s.get(), res);
    reduce_in_place(K, s);
    out = std::move(s);
  }
  fmpz_poly_clear(A);
  fmpz_poly_clear(M);
  fmpz_poly_clear(u);
  fmpz_poly_clear(v);
  fmpz_clear(res);
  return out;
}

}  // namespace

std::optional<NfElem> nf_inv(const NumberField& K, const NfElem& a) {
  QPoly r0 = nf_reduce(K, a);
  if (r0.is_zero()) return std::nullopt;
  // A non-zero rational c (most often the leading 1 of a monic divisor) has the inverse 1/c in
  // any Q[α]/(m): no gcd needed.
  if (r0.degree() == 0) {
    fmpq_poly_inv(r0.get(), r0.get());
    return r0;
  }
  return inverse_mod(K, r0, K.minpoly);
}

NfElem nf_from_int(const NumberField& K, std::int64_t n) {
  return nf_from_rational(K, mpq_class(static_cast<long>(n)));
}

NfElem nf_from_rational(const NumberField& K, const mpq_class& r) {
  NfElem v = QPoly::constant(r);
  reduce_in_place(K, v);
  return v;
}

bool nf_slice_is_zero(std::span<const mpq_class> a) {
  return std::all_of(a.begin(), a.end(), [](const mpq_class& c) { return sgn(c) == 0; });
}

QRows nf_mul_matrix(const NumberField& K, const NfElem& a) {
  const auto n = static_cast<std::size_t>(nf_degree(K));
  NfElem col = nf_reduce(K, a);  // a·α^0
  QRows mat(n, QRow(n));
  for (std::size_t j = 0; j < n; ++j) {
    const auto len = std::min(static_cast<std::size_t>(col.length()), n);
    for (std::size_t k = 0; k < len; ++k)
      flint::get_coeff(mat[k][j].get_mpq_t(), col.get(), static_cast<slong>(k));
    fmpq_poly_shift_left(col.get(), col.get(), 1);  // times α
    reduce_in_place(K, col);
  }
  return mat;
}

mpq_class nf_trace(const NumberField& K, const NfElem& a) {
  const QRows mat = nf_mul_matrix(K, a);
  mpq_class tr(0);
  for (std::size_t i = 0; i < mat.size(); ++i) tr += mat[i][i];
  return tr;
}

// The determinant of the multiplication matrix is Π a(α_i) over the roots of m, which is
// Res(m, a)/lc(m)^deg a; over a field of degree 0 it is the empty determinant 1.
mpq_class nf_norm(const NumberField& K, const NfElem& a) {
  const NfElem r = nf_reduce(K, a);
  if (nf_degree(K) == 0) return mpq_class(1);
  mpq_class norm;
  fmpq_t t;
  fmpq_init(t);
  fmpq_poly_resultant(t, K.minpoly.get(), r.get());
  fmpq_get_mpq(norm.get_mpq_t(), t);
  fmpq_clear(t);
  const mpq_class lead = K.minpoly.leading();
  for (std::int64_t i = 0; i < r.degree(); ++i) norm /= lead;
  return norm;
}

}  // namespace corvenna::field
