// corvenna/flint: coefficients of FLINT polynomials read and written as GMP numbers.
//
// FLINT 3 turns the coefficient accessors that take GMP numbers directly into compile errors;
// these go through the fmpz/fmpq forms that both supported releases have.
#pragma once

#include "core/flint/detail/compat.hpp"  // <gmp.h> before the first FLINT header

#include <flint/fmpq.h>
#include <flint/fmpq_poly.h>
#include <flint/fmpz.h>
#include <flint/fmpz_poly.h>

namespace corvenna::flint {

// c = coefficient i of p (0 past the length), read off the numerator and the common denominator.
inline void get_coeff(mpq_t c, const fmpq_poly_t p, slong i) {
  if (i < 0 || i >= fmpq_poly_length(p)) {
    mpq_set_ui(c, 0, 1);
    return;
  }
  fmpz_get_mpz(mpq_numref(c), fmpq_poly_numref(p) + i);
  fmpz_get_mpz(mpq_denref(c), fmpq_poly_denref(p));
  mpq_canonicalize(c);
}

inline void set_coeff(fmpq_poly_t p, slong i, const mpq_t c) {
  fmpq_t f;
  fmpq_init(f);
  fmpq_set_mpq(f, c);
  fmpq_poly_set_coeff_fmpq(p, i, f);
  fmpq_clear(f);
}

inline void get_coeff(mpz_t c, const fmpz_poly_t p, slong i) {
  if (i < 0 || i >= fmpz_poly_length(p)) {
    mpz_set_ui(c, 0);
    return;
  }
  fmpz_get_mpz(c, p->coeffs + i);
}

inline void set_coeff(fmpz_poly_t p, slong i, const mpz_t c) {
  fmpz_t f;
  fmpz_init(f);
  fmpz_set_mpz(f, c);
  fmpz_poly_set_coeff_fmpz(p, i, f);
  fmpz_clear(f);
}

// p = the constant c.
inline void set_constant(fmpz_poly_t p, const mpz_t c) {
  fmpz_poly_zero(p);
  set_coeff(p, 0, c);
}

}  // namespace corvenna::flint
