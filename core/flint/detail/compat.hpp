// corvenna/flint: the FLINT headers, included in the one order both supported releases accept.
//
// Debian 12 ships FLINT 2.9; newer systems ship 3.x. Every difference between them that the
// owners meet is settled here, so no other file tests the version (cmake/CorvennaDeps.cmake reads
// the same __FLINT_RELEASE to report it and to refuse anything older than 2.9 at configure time):
//  - FLINT 3 declares its GMP conversions (fmpz_set_mpz, fmpq_get_mpq, ...) only when <gmp.h> was
//    included before the first FLINT header; 2.9 includes it itself. <gmp.h> therefore comes first.
//  - Both releases put the factorisation records in headers of their own.
#pragma once

#include <cstdint>

#include <gmp.h>

#include <flint/flint.h>

#if !defined(__FLINT_RELEASE) || __FLINT_RELEASE < 20900
#error "corvenna needs FLINT 2.9 or newer"
#endif

#include <flint/fmpq.h>
#include <flint/fmpz.h>
#include <flint/fmpz_factor.h>
#include <flint/fmpz_mpoly.h>
#include <flint/fmpz_mpoly_factor.h>
#include <flint/fmpz_poly.h>
#include <flint/fmpz_poly_factor.h>
#include <flint/ulong_extras.h>

// The owners pass 64-bit exponent and coefficient arrays to FLINT as ulong / slong arrays.
static_assert(sizeof(ulong) == sizeof(std::uint64_t) && sizeof(slong) == sizeof(std::int64_t),
              "FLINT words must be 64 bits");

#include <flint/fmpq_poly.h>

// Coefficient access between FLINT polynomials and GMP numbers. FLINT 3 turns its mpz/mpq forms of
// these (fmpq_poly_set_coeff_mpq, fmpz_poly_get_coeff_mpz, ...) into compile errors; these go
// through the fmpz/fmpq forms that both releases have.
namespace corvenna::flint::compat {

// c = coefficient i of p (0 past the length), read off the numerator and the common denominator.
inline void fmpq_poly_get_coeff(mpq_t c, const fmpq_poly_t p, slong i) {
  if (i < 0 || i >= fmpq_poly_length(p)) {
    mpq_set_ui(c, 0, 1);
    return;
  }
  fmpz_get_mpz(mpq_numref(c), fmpq_poly_numref(p) + i);
  fmpz_get_mpz(mpq_denref(c), fmpq_poly_denref(p));
  mpq_canonicalize(c);
}

inline void fmpq_poly_set_coeff(fmpq_poly_t p, slong i, const mpq_t c) {
  fmpq_t f;
  fmpq_init(f);
  fmpq_set_mpq(f, c);
  fmpq_poly_set_coeff_fmpq(p, i, f);
  fmpq_clear(f);
}

inline void fmpz_poly_get_coeff(mpz_t c, const fmpz_poly_t p, slong i) {
  if (i < 0 || i >= fmpz_poly_length(p)) {
    mpz_set_ui(c, 0);
    return;
  }
  fmpz_get_mpz(c, p->coeffs + i);
}

// p = the constant c.
inline void fmpz_poly_set_integer(fmpz_poly_t p, const mpz_t c) {
  fmpz_t f;
  fmpz_init(f);
  fmpz_set_mpz(f, c);
  fmpz_poly_set_fmpz(p, f);
  fmpz_clear(f);
}

}  // namespace corvenna::flint::compat
