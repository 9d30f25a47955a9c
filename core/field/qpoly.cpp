// corvenna/field: Q[x] arithmetic, each operation one FLINT call on the owned fmpq_poly.
#include "core/field/qpoly.hpp"
#include "core/field/qpoly_parts.hpp"

#include <algorithm>
#include <utility>

#include <flint/fmpz.h>
#include <flint/fmpz_poly.h>
#include <flint/fmpz_vec.h>

#include "core/base/fatal.hpp"
#include "core/base/limits.hpp"
#include "core/flint/coeff.hpp"

namespace corvenna::field {

namespace {

// An fmpq copy of a GMP rational, for the FLINT calls that take one (both supported releases
// have the fmpq forms).
struct Fmpq {
  fmpq_t v;
  explicit Fmpq(const mpq_class& q) {
    fmpq_init(v);
    fmpq_set_mpq(v, q.get_mpq_t());
  }
  ~Fmpq() { fmpq_clear(v); }
  // v owns its limbs, so a member-wise copy would make two destructors clear the same fmpq.
  Fmpq(const Fmpq&) = delete;
  Fmpq& operator=(const Fmpq&) = delete;
};

}  // namespace

// Over the common denominator in one pass: setting coefficient by coefficient would rescale the
// whole polynomial at every step.
QPoly::QPoly(std::span<const mpq_class> coeffs) : QPoly() {
  // Trailing zeros are cut before anything is written, since an fmpq_poly must end in a non-zero
  // coefficient: {1, 0, 0} gives n = 1. An empty or all-zero list leaves the zero polynomial of
  // the delegated constructor.
  auto n = static_cast<slong>(coeffs.size());
  while (n > 0 && sgn(coeffs[static_cast<std::size_t>(n - 1)]) == 0) --n;
  if (n == 0) return;
  fmpq_poly_fit_length(p_, n);
  const bool integral = std::all_of(coeffs.begin(), coeffs.begin() + n, [](const mpq_class& c) {
    return mpz_cmp_ui(c.get_den_mpz_t(), 1) == 0;
  });
  if (integral) {  // already canonical: denominator 1, no trailing zero
    for (slong i = 0; i < n; ++i)
      fmpz_set_mpz(fmpq_poly_numref(p_) + i, coeffs[static_cast<std::size_t>(i)].get_num_mpz_t());
    _fmpq_poly_set_length(p_, n);
    return;
  }
  // l becomes the least common denominator and each numerator is scaled by l/den: {1/2, 1/3} gives
  // l = 6 and numerators 3, 2.
  mpz_class l = 1, t;
  for (slong i = 0; i < n; ++i)
    mpz_lcm(l.get_mpz_t(), l.get_mpz_t(), coeffs[static_cast<std::size_t>(i)].get_den_mpz_t());
  for (slong i = 0; i < n; ++i) {
    const mpq_class& c = coeffs[static_cast<std::size_t>(i)];
    mpz_divexact(t.get_mpz_t(), l.get_mpz_t(), c.get_den_mpz_t());
    t *= c.get_num();
    fmpz_set_mpz(fmpq_poly_numref(p_) + i, t.get_mpz_t());
  }
  _fmpq_poly_set_length(p_, n);
  fmpz_set_mpz(fmpq_poly_denref(p_), l.get_mpz_t());
  // Takes out what numerators and denominator still share when an input was not in lowest terms: a
  // lone 2/4 arrives as 2 over 4 and leaves as 1/2.
  fmpq_poly_canonicalise(p_);
}

QPoly QPoly::constant(const mpq_class& c) {
  QPoly r;
  const Fmpq f(c);
  fmpq_poly_set_fmpq(r.p_, f.v);
  return r;
}

QPoly QPoly::monomial(const mpq_class& c, std::int64_t k) {
  QPoly r;
  flint::set_coeff(r.p_, static_cast<slong>(k), c.get_mpq_t());
  return r;
}

mpq_class QPoly::coeff(std::int64_t i) const {
  mpq_class c;
  flint::get_coeff(c.get_mpq_t(), p_, static_cast<slong>(i));
  return c;
}

void QPoly::set_coeff(std::int64_t i, const mpq_class& c) {
  flint::set_coeff(p_, static_cast<slong>(i), c.get_mpq_t());
}

// Entry i is the coefficient of x^i, zeros inside included; the zero polynomial gives an empty
// vector.
std::vector<mpq_class> QPoly::to_vector() const {
  std::vector<mpq_class> r(static_cast<std::size_t>(length()));
  for (std::size_t i = 0; i < r.size(); ++i)
    flint::get_coeff(r[i].get_mpq_t(), p_, static_cast<slong>(i));
  return r;
}

QPoly qpoly_one() { return QPoly::constant(1); }

QPoly qpoly_neg(const QPoly& p) {
  QPoly r;
  fmpq_poly_neg(r.get(), p.get());
  return r;
}

QPoly qpoly_add(const QPoly& a, const QPoly& b) {
  QPoly r;
  fmpq_poly_add(r.get(), a.get(), b.get());
  return r;
}

QPoly qpoly_sub(const QPoly& a, const QPoly& b) {
  QPoly r;
  fmpq_poly_sub(r.get(), a.get(), b.get());
  return r;
}

QPoly qpoly_scale(const QPoly& p, const mpq_class& s) {
  QPoly r;
  const Fmpq f(s);
  fmpq_poly_scalar_mul_fmpq(r.get(), p.get(), f.v);
  return r;
}

QPoly qpoly_mul(const QPoly& a, const QPoly& b) {
  QPoly r;
  fmpq_poly_mul(r.get(), a.get(), b.get());
  return r;
}

QPoly qpoly_derivative(const QPoly& p) {
  QPoly r;
  fmpq_poly_derivative(r.get(), p.get());
  return r;
}

// The constant term of the result is zero: x gives x²/2.
QPoly qpoly_antiderivative(const QPoly& p) {
  QPoly r;
  fmpq_poly_integral(r.get(), p.get());
  return r;
}

QPoly qpoly_monic(const QPoly& p) {
  QPoly r;
  fmpq_poly_make_monic(r.get(), p.get());
  return r;
}

std::pair<QPoly, QPoly> qpoly_divrem(const QPoly& a, const QPoly& b) {
  if (b.is_zero()) fatal("QPoly: division by the zero polynomial");
  QPoly q, r;
  fmpq_poly_divrem(q.get(), r.get(), a.get(), b.get());
  return {std::move(q), std::move(r)};
}

QPoly qpoly_rem(const QPoly& a, const QPoly& b) {
  if (b.is_zero()) fatal("QPoly: division by the zero polynomial");
  QPoly r;
  fmpq_poly_rem(r.get(), a.get(), b.get());
  return r;
}

QPoly qpoly_quo(const QPoly& a, const QPoly& b) {
  if (b.is_zero()) fatal("QPoly: division by the zero polynomial");
  QPoly q;
  fmpq_poly_div(q.get(), a.get(), b.get());
  return q;
}

// Unlike the other divisions, a zero divisor answers nothing here, so it must be tested before
// qpoly_divrem, which treats it as fatal. x² − 1 by x − 1 gives x + 1; x² by x − 1 leaves
// remainder 1 and gives nothing.
std::optional<QPoly> qpoly_exact_div(const QPoly& a, const QPoly& b) {
  if (b.is_zero()) return std::nullopt;
  auto [q, r] = qpoly_divrem(a, b);
  if (!r.is_zero()) return std::nullopt;
  // q is a structured binding, which a return statement does not move by itself; without std::move
  // the polynomial would be copied.
  return std::move(q);
}

QPoly qpoly_gcd(const QPoly& a, const QPoly& b) {
  QPoly g;
  fmpq_poly_gcd(g.get(), a.get(), b.get());
  return g;
}

// Returns (g, s, t) with s·a + t·b = g, g monic or zero. For a = x, b = x − 1 the quotients are 1
// and x − 1, and the way back gives s = 1, t = −1, g = 1.
std::tuple<QPoly, QPoly, QPoly> qpoly_xgcd(const QPoly& a, const QPoly& b) {
  // The quotients of the remainder sequence, then the cofactors back up from its last step.
  std::vector<QPoly> quotients;
  QPoly u = a, v = b;
  while (!v.is_zero()) {
    auto [q, r] = qpoly_divrem(u, v);
    quotients.push_back(std::move(q));
    u = std::exchange(v, std::move(r));
  }
  QPoly s, t, g;
  if (u.is_zero()) {
    // Reached only when a and b are both zero: g and s stay zero and t = 1.
    t = qpoly_one();
  } else {
    // Scaling the starting cofactor by 1/leading makes g monic once; the steps back are linear, so
    // both final cofactors carry the factor.
    mpq_class inv = u.leading();
    mpq_inv(inv.get_mpq_t(), inv.get_mpq_t());
    s = QPoly::constant(inv);
    g = qpoly_scale(u, inv);
  }
  QPoly prod;
  // Before step k, s·v + t·r = g for that division u = q·v + r. Putting r = u − q·v gives t·u + (s
  // − q·t)·v = g, hence the subtraction and then the swap. The quotients must be used last to
  // first.
  for (std::size_t k = quotients.size(); k-- > 0;) {
    fmpq_poly_mul(prod.get(), quotients[k].get(), t.get());
    fmpq_poly_sub(s.get(), s.get(), prod.get());
    s.swap(t);
  }
  return {std::move(g), std::move(s), std::move(t)};
}

mpq_class qpoly_eval(const QPoly& p, const mpq_class& x) {
  const Fmpq fx(x);
  fmpq_t v;
  fmpq_init(v);
  fmpq_poly_evaluate_fmpq(v, p.get(), fx.v);
  mpq_class r;
  fmpq_get_mpq(r.get_mpq_t(), v);
  fmpq_clear(v);
  return r;
}

// These are the numerators over the common denominator, not those of the single coefficients: 1/2
// + x/3 gives {3, 2}.
std::vector<mpz_class> qpoly_numerator(const QPoly& p) {
  std::vector<mpz_class> z(p.size());
  for (std::size_t i = 0; i < z.size(); ++i)
    fmpz_get_mpz(z[i].get_mpz_t(), fmpq_poly_numref(p.get()) + i);
  return z;
}

// The largest bit length among numerators and denominators, each coefficient taken in its own
// lowest terms. 1/2 + x/3 is stored as (3 + 2x)/6, whose denominator has 3 bits, but the answer is
// 2.
std::uint64_t qpoly_max_bits(const QPoly& p) {
  const slong n = p.length();
  if (n == 0) return 0;
  const fmpz* num = fmpq_poly_numref(p.get());
  const fmpz* den = fmpq_poly_denref(p.get());
  auto bits = [](const fmpz_t z) -> std::uint64_t { return fmpz_is_zero(z) ? 1 : fmpz_bits(z); };
  if (fmpz_is_one(den)) {  // integral: every coefficient is its own numerator over 1
    std::uint64_t b = 1;
    for (slong i = 0; i < n; ++i) b = std::max(b, bits(num + i));
    return b;
  }
  std::uint64_t b = 0;
  fmpz_t g, t;
  fmpz_init(g);
  fmpz_init(t);
  for (slong i = 0; i < n; ++i) {
    if (fmpz_is_zero(num + i)) {
      b = std::max<std::uint64_t>(b, 1);
      continue;
    }
    fmpz_gcd(g, num + i, den);
    fmpz_divexact(t, num + i, g);
    b = std::max(b, bits(t));
    fmpz_divexact(t, den, g);
    b = std::max(b, bits(t));
  }
  fmpz_clear(g);
  fmpz_clear(t);
  return b;
}

// The order of the tests matters: n = 0 comes first, so 0⁰ is 1, and zero is answered before its
// negative degree could be cast to unsigned.
std::optional<QPoly> qpoly_pow(const QPoly& p, std::uint64_t n) {
  if (n == 0) return qpoly_one();
  if (p.is_zero()) return QPoly{};
  const auto deg = static_cast<std::uint64_t>(p.degree());
  if (deg == 0) {
    const mpq_class c = p.coeff(0);
    if (abs(c) == 1) return QPoly::constant((n & 1) ? c : mpq_class(1));  // ±1 never grows
  }
  // The size is judged from degree, exponent and coefficient bits before any multiplication, so a
  // power over the limit costs nothing and answers nothing.
  if (!dense_power_fits(deg, n, qpoly_max_bits(p))) return std::nullopt;
  QPoly r;
  fmpq_poly_pow(r.get(), p.get(), static_cast<ulong>(n));
  return r;
}

// Copies into GMP integers, the form in which inverse_mod passes polynomials to and from its
// worker. Zero becomes an empty num with den 1.
QPolyParts qpoly_parts(const QPoly& p) {
  const slong n = p.length();
  QPolyParts out{std::vector<mpz_class>(static_cast<std::size_t>(n)), mpz_class(1)};
  for (slong i = 0; i < n; ++i)
    fmpz_get_mpz(out.num[static_cast<std::size_t>(i)].get_mpz_t(), fmpq_poly_numref(p.get()) + i);
  if (n > 0) fmpz_get_mpz(out.den.get_mpz_t(), fmpq_poly_denref(p.get()));
  return out;
}

// The inverse of qpoly_parts. Only zero top coefficients are stripped and no common factor is
// removed, so num and den must already be in lowest terms with den positive, as qpoly_parts
// delivers them.
QPoly qpoly_from_parts(const QPolyParts& parts) {
  QPoly r;
  const auto n = static_cast<slong>(parts.num.size());
  if (n == 0) return r;
  fmpq_poly_fit_length(r.get(), n);
  for (slong i = 0; i < n; ++i)
    fmpz_set_mpz(fmpq_poly_numref(r.get()) + i, parts.num[static_cast<std::size_t>(i)].get_mpz_t());
  fmpz_set_mpz(fmpq_poly_denref(r.get()), parts.den.get_mpz_t());
  _fmpq_poly_set_length(r.get(), n);
  _fmpq_poly_normalise(r.get());
  return r;
}

std::uint64_t qpoly_size_bits(const QPoly& p) {
  const slong n = p.length();
  if (n == 0) return 0;
  const slong bits = _fmpz_vec_max_bits(fmpq_poly_numref(p.get()), n);
  // FLINT returns the bit count negated when an entry is negative, so the sign is dropped. 3 − 4x
  // gives −3, then 3 bits times 2 coefficients = 6; the denominator is not counted.
  return static_cast<std::uint64_t>(bits < 0 ? -bits : bits) * static_cast<std::uint64_t>(n);
}

}  // namespace corvenna::field
