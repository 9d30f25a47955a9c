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
