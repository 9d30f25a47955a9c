#include "core/flint/mat.hpp"

#include <limits>

#include <flint/fmpz_poly.h>
#include <flint/nmod_poly.h>
#include <flint/ulong_extras.h>

#include "core/base/fatal.hpp"

namespace corvenna::flint {

FlintMat::FlintMat(std::uint64_t rows, std::uint64_t cols) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (rows > kMax || cols > kMax) corvenna::fatal("FlintMat: dimension does not fit in i64");
  fmpz_mat_init(m_, static_cast<slong>(rows), static_cast<slong>(cols));
}

FlintMat::FlintMat(FlintMat&& other) noexcept {
  fmpz_mat_init(m_, 0, 0);
  fmpz_mat_swap(m_, other.m_);
}

FlintMat& FlintMat::operator=(FlintMat&& other) noexcept {
  if (this != &other) {
    fmpz_mat_clear(m_);
    fmpz_mat_init(m_, 0, 0);
    fmpz_mat_swap(m_, other.m_);
  }
  return *this;
}

void FlintMat::check_index(std::uint64_t i, std::uint64_t j) const {
  if (i >= rows() || j >= cols()) corvenna::fatal("FlintMat: index out of range");
}

FlintInteger FlintMat::entry(std::uint64_t i, std::uint64_t j) const {
  check_index(i, j);
  return FlintInteger::from_fmpz(fmpz_mat_entry(m_, static_cast<slong>(i), static_cast<slong>(j)));
}

void FlintMat::set_entry(std::uint64_t i, std::uint64_t j, const FlintInteger& v) {
  check_index(i, j);
  fmpz_set(fmpz_mat_entry(m_, static_cast<slong>(i), static_cast<slong>(j)), v.raw());
}

std::uint64_t FlintMat::rank() const {
  constexpr slong kMultimodularRank = 10;
  if (fmpz_mat_nrows(m_) < kMultimodularRank || fmpz_mat_ncols(m_) < kMultimodularRank)
    return static_cast<std::uint64_t>(fmpz_mat_rank(m_));
  fmpz_mat_t r;
  fmpz_mat_init(r, fmpz_mat_nrows(m_), fmpz_mat_ncols(m_));
  fmpz_t den;
  fmpz_init(den);
  const slong k = fmpz_mat_rref_mul(r, den, m_);
  fmpz_clear(den);
  fmpz_mat_clear(r);
  return static_cast<std::uint64_t>(k);
}

void FlintMat::hnf_transform(FlintMat& h, FlintMat& u) const {
  if (h.rows() != rows() || h.cols() != cols() || u.rows() != rows() || u.cols() != rows()) {
    corvenna::fatal("FlintMat::hnf_transform: output sizes do not match");
  }
  fmpz_mat_hnf_transform(h.m_, u.m_, m_);
}

namespace {

// Whether p (of positive degree) is proved squarefree modulo a word-sized prime not dividing its
// leading coefficient: a repeated factor of p stays one of its image, so an image prime to its
// derivative proves it. False when not proved.
bool squarefree_proved(const fmpz_poly_t p) {
  static const mp_limb_t first = n_nextprime(UWORD(1) << 62, 1);
  mp_limb_t q = first;
  while (fmpz_fdiv_ui(fmpz_poly_lead(p), q) == 0) q = n_nextprime(q, 1);
  nmod_poly_t a, d;
  nmod_poly_init(a, q);
  nmod_poly_init(d, q);
  fmpz_poly_get_nmod_poly(a, p);
  nmod_poly_derivative(d, a);
  nmod_poly_gcd(d, a, d);
  const bool coprime = nmod_poly_degree(d) == 0;
  nmod_poly_clear(a);
  nmod_poly_clear(d);
  return coprime;
}

// Up to this size the characteristic polynomial costs less than the minimal one; past it, about
// as much, so trying it first would only add work.
constexpr slong kCharpolyFirst = 100;

}  // namespace

void minpoly(fmpq_poly_t out, const fmpq_mat_t a) {
  const slong n = fmpq_mat_nrows(a);
  if (n == 0 || n != fmpq_mat_ncols(a))
    corvenna::fatal("minpoly: the matrix is not square of size at least 1");
  if (fmpq_mat_is_zero(a)) {
    fmpq_poly_zero(out);
    fmpq_poly_set_coeff_si(out, 1, 1);
    return;
  }
  if (fmpq_mat_is_integral(a) != 0) {
    // An integer matrix goes to the integer routines, which carry no denominators; its minimal
    // polynomial is monic over Z, so it is the same polynomial.
    fmpz_mat_t z;
    fmpz_mat_init(z, n, n);
    fmpq_mat_get_fmpz_mat(z, a);
    fmpz_poly_t p;
    fmpz_poly_init(p);
    if (n <= kCharpolyFirst) {
      fmpz_mat_charpoly(p, z);
      if (!squarefree_proved(p)) fmpz_mat_minpoly(p, z);
    } else {
      fmpz_mat_minpoly(p, z);
    }
    fmpq_poly_set_fmpz_poly(out, p);
    fmpz_poly_clear(p);
    fmpz_mat_clear(z);
    return;
  }
  if (n <= kCharpolyFirst) {
    // A squarefree characteristic polynomial is the minimal one: every eigenvalue is simple.
    fmpq_mat_charpoly(out, a);
    fmpz_poly_t num;
    fmpz_poly_init(num);
    fmpq_poly_get_numerator(num, out);
    const bool done = squarefree_proved(num);
    fmpz_poly_clear(num);
    if (done) return;
  }
  fmpq_mat_minpoly(out, a);
}

}  // namespace corvenna::flint
