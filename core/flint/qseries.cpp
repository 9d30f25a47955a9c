// corvenna/flint: truncated power series over Q on FLINT's fmpq_poly routines (see qseries.hpp).
#include "core/flint/qseries.hpp"

namespace corvenna::flint {

namespace {

slong len(std::size_t n) { return static_cast<slong>(n); }

// An fmpz and an fmpq for the duration of one routine.
struct Z {
  fmpz_t v;
  Z() { fmpz_init(v); }
  ~Z() { fmpz_clear(v); }
  Z(const Z&) = delete;
  Z& operator=(const Z&) = delete;
};

// Only the fmpq forms of the coefficient and scalar routines exist in every supported release.
struct Q {
  fmpq_t v;
  Q() { fmpq_init(v); }
  explicit Q(const mpq_class& c) {
    fmpq_init(v);
    fmpq_set_mpq(v, c.get_mpq_t());
  }
  ~Q() { fmpq_clear(v); }
  Q(const Q&) = delete;
  Q& operator=(const Q&) = delete;
};

void get_coeff(mpq_class& out, const fmpq_poly_struct* p, slong i) {
  Q c;
  fmpq_poly_get_coeff_fmpq(c.v, p, i);
  fmpq_get_mpq(out.get_mpq_t(), c.v);
}

}  // namespace

QSeries QSeries::from_coeffs(std::size_t n,
                             const std::function<const mpq_class&(std::size_t)>& at) {
  QSeries r;
  if (n == 0) return r;
  // One common denominator, the lcm of the coefficients' own: every prime of it divides some
  // denominator to its full power, so the numerators and the lcm are coprime and the polynomial
  // is canonical without a content pass.
  Z lcm, d;
  fmpz_one(lcm.v);
  for (std::size_t i = 0; i < n; ++i) {
    const mpz_srcptr den = mpq_denref(at(i).get_mpq_t());
    if (mpz_cmp_ui(den, 1) == 0) continue;
    fmpz_set_mpz(d.v, den);
    fmpz_lcm(lcm.v, lcm.v, d.v);
  }
  fmpq_poly_fit_length(r.p_, len(n));
  for (std::size_t i = 0; i < n; ++i) {
    const mpq_srcptr q = at(i).get_mpq_t();
    fmpz* c = r.p_->coeffs + i;
    fmpz_set_mpz(c, mpq_numref(q));
    if (fmpz_is_zero(c)) continue;
    fmpz_set_mpz(d.v, mpq_denref(q));
    fmpz_divexact(d.v, lcm.v, d.v);
    fmpz_mul(c, c, d.v);
  }
  fmpz_set(r.p_->den, lcm.v);
  _fmpq_poly_set_length(r.p_, len(n));
  _fmpq_poly_normalise(r.p_);
  if (r.p_->length == 0) fmpz_one(r.p_->den);
  return r;
}

QSeries QSeries::constant(const mpq_class& c, std::size_t n) {
  QSeries r;
  if (n > 0) {
    const Q q(c);
    fmpq_poly_set_fmpq(r.p_, q.v);
  }
  return r;
}

QSeries QSeries::x(std::size_t n) {
  QSeries r;
  if (n > 1) fmpq_poly_set_coeff_si(r.p_, 1, 1);
  return r;
}

mpq_class QSeries::coeff(std::size_t i) const {
  mpq_class c;
  if (len(i) < p_->length) get_coeff(c, p_, len(i));
  return c;
}

QSeries QSeries::add(const QSeries& a, const QSeries& b) {
  QSeries r;
  fmpq_poly_add(r.p_, a.p_, b.p_);
  return r;
}

QSeries QSeries::pow(const QSeries& f, unsigned long e, std::size_t n) {
  QSeries r;
  if (n > 0) fmpq_poly_pow_trunc(r.p_, f.p_, e, len(n));
  return r;
}

QSeries QSeries::apply(Fn fn, const QSeries& f, std::size_t n) {
  QSeries r;
  if (n == 0) return r;
  switch (fn) {
    case Fn::Sin: fmpq_poly_sin_series(r.p_, f.p_, len(n)); break;
    case Fn::Cos: fmpq_poly_cos_series(r.p_, f.p_, len(n)); break;
    case Fn::Tan: fmpq_poly_tan_series(r.p_, f.p_, len(n)); break;
    case Fn::Sinh: fmpq_poly_sinh_series(r.p_, f.p_, len(n)); break;
    case Fn::Cosh: fmpq_poly_cosh_series(r.p_, f.p_, len(n)); break;
    case Fn::Atan: fmpq_poly_atan_series(r.p_, f.p_, len(n)); break;
    case Fn::Asin: fmpq_poly_asin_series(r.p_, f.p_, len(n)); break;
  }
  return r;
}

std::vector<mpq_class> QSeries::coeffs(std::size_t from, std::size_t to) const {
  std::vector<mpq_class> out(to > from ? to - from : 0);
  for (std::size_t i = from; i < to; ++i)
    if (len(i) < p_->length) get_coeff(out[i - from], p_, len(i));
  return out;
}

QSeries QSeries::mullow(const QSeries& a, const QSeries& b, std::size_t n) {
  QSeries r;
  if (n > 0) fmpq_poly_mullow(r.p_, a.p_, b.p_, len(n));
  return r;
}

QSeries QSeries::inverse(const QSeries& f, std::size_t n) {
  QSeries r;
  if (n > 0) fmpq_poly_inv_series(r.p_, f.p_, len(n));
  return r;
}

QSeries QSeries::compose(const QSeries& f, const QSeries& g, std::size_t n) {
  QSeries r;
  if (n > 0) fmpq_poly_compose_series(r.p_, f.p_, g.p_, len(n));
  return r;
}

QSeries QSeries::revert(const QSeries& f, std::size_t n) {
  QSeries r;
  // Coefficient 0 of the reversion is 0; FLINT wants at least the linear term.
  if (n >= 2) fmpq_poly_revert_series(r.p_, f.p_, len(n));
  return r;
}

QSeries QSeries::exp(const QSeries& f, std::size_t n) {
  QSeries r;
  if (n > 0) fmpq_poly_exp_series(r.p_, f.p_, len(n));
  return r;
}

QSeries QSeries::log(const QSeries& f, std::size_t n) {
  QSeries r;
  if (n > 0) fmpq_poly_log_series(r.p_, f.p_, len(n));
  return r;
}

QSeries QSeries::pow(const QSeries& f, const mpq_class& alpha, std::size_t n) {
  QSeries l = log(f, n);
  const Q a(alpha);
  fmpq_poly_scalar_mul_fmpq(l.p_, l.p_, a.v);
  return exp(l, n);
}

}  // namespace corvenna::flint
