// corvenna/matrix: the determinant of a FLINT integer matrix (see exact.hpp).
//
// For 20 ≤ n < 60 with entries below 2^31 in absolute value, the determinant is taken modulo
// primes just under 2^61 and lifted by the Chinese remainder theorem until the product of the
// primes exceeds twice the Hadamard bound. That bound is summed in floating point from exact row
// norms (with a margin far above the rounding error), so it needs no big-integer work, and the
// residues of small entries are written without divisions. The primes below 2^61 keep FLINT's
// two-word delayed elimination on its fast path. Elsewhere FLINT's own choice is faster.
#include <cmath>
#include <vector>

#include "core/flint/detail/compat.hpp"  // <gmp.h> before the first FLINT header

#include <flint/fmpz.h>
#include <flint/fmpz_mat.h>
#include <flint/nmod_mat.h>
#include <flint/ulong_extras.h>

#include "core/base/fatal.hpp"
#include "core/matrix/exact.hpp"

namespace corvenna::matrix::detail {

namespace {

constexpr slong kMinFfluDim = 5;  // below, FLINT's cofactor expansion is faster
constexpr slong kMinModularDim = 20;
constexpr slong kMaxModularDim = 60;  // from here FLINT's divisor-accelerated method is faster
constexpr slong kMaxEntryMag = slong{1} << 31;
constexpr double kPrimeLog2Floor = 60.999;  // every prime below is above 2^60.999

// Descending primes below 2^61: enough for any matrix the modular route takes, since
// |det| ≤ (√n·2^31)^n < 2^2000 for n < 60 and each prime gives 61 bits.
const std::vector<mp_limb_t>& modular_primes() {
  static const std::vector<mp_limb_t> primes = [] {
    std::vector<mp_limb_t> out;
    mp_limb_t p = (mp_limb_t{1} << 61) - 1;
    while (out.size() < 34) {
      if (n_is_prime(p) != 0) out.push_back(p);
      p -= 2;
    }
    if (std::log2(static_cast<double>(out.back())) < kPrimeLog2Floor)
      fatal("integer_det: modular prime table below its bound");
    return out;
  }();
  return primes;
}

// log2 of the Hadamard bound Π |row_i|, rounded up; nothing when an entry is too large for the
// modular route. A zero row gives −∞ (the determinant is 0).
std::optional<double> hadamard_log2(const fmpz_mat_t a) {
  const slong n = fmpz_mat_nrows(a);
  double h = 0;
  for (slong i = 0; i < n; ++i) {
    unsigned __int128 s = 0;
    for (slong j = 0; j < n; ++j) {
      const fmpz e = *fmpz_mat_entry(a, i, j);
      if (COEFF_IS_MPZ(e) || e >= kMaxEntryMag || e <= -kMaxEntryMag) return std::nullopt;
      s += static_cast<unsigned __int128>(e * e);
    }
    if (s == 0) return -HUGE_VAL;
    // The conversion and log2 are off by a few ulps at most; the margin dwarfs that.
    h += 0.5 * (std::log2(static_cast<double>(s)) + 1e-9);
  }
  return h;
}

bool modular_det(fmpz_t det, const fmpz_mat_t a) {
  const slong n = fmpz_mat_nrows(a);
  const std::optional<double> h = hadamard_log2(a);
  if (!h) return false;
  if (std::isinf(*h)) {
    fmpz_zero(det);
    return true;
  }
  // Residues in the symmetric range recover det once Π p > 2·|det|, i.e. Σ log2 p > h + 1.
  const double need = *h + 1.0 + 1e-6;
  const std::vector<mp_limb_t>& primes = modular_primes();
  fmpz_t x, next, prod;
  fmpz_init(x);
  fmpz_init(next);
  fmpz_init_set_ui(prod, 1);
  double have = 0;
  for (std::size_t k = 0; have <= need; ++k) {
    if (k == primes.size()) fatal("integer_det: modular prime table exhausted");
    const mp_limb_t p = primes[k];
    // A matrix per prime: FLINT's public API has no way to change a matrix's modulus that both
    // supported releases share, and the allocation is small beside the elimination.
    nmod_mat_t m;
    nmod_mat_init(m, n, n, p);
    for (slong i = 0; i < n; ++i)
      for (slong j = 0; j < n; ++j) {
        const slong e = *fmpz_mat_entry(a, i, j);
        nmod_mat_entry(m, i, j) =
            e < 0 ? p - static_cast<mp_limb_t>(-e) : static_cast<mp_limb_t>(e);
      }
    const mp_limb_t r = nmod_mat_det(m);
    nmod_mat_clear(m);
    fmpz_CRT_ui(next, x, prod, r, p, 1);
    fmpz_swap(x, next);
    fmpz_mul_ui(prod, prod, p);
    have += kPrimeLog2Floor;
  }
  fmpz_swap(det, x);
  fmpz_clear(x);
  fmpz_clear(next);
  fmpz_clear(prod);
  return true;
}

}  // namespace

void integer_det_in_place(fmpz_t det, fmpz_mat_t a) {
  const slong n = fmpz_mat_nrows(a);
  // Where FLINT's determinant is fraction-free elimination on a copy, the elimination runs on a
  // itself: den of the decomposition is det up to the sign of the row permutation.
  if (n < kMinFfluDim || n >= kMinModularDim) {
    integer_det(det, a);
    return;
  }
  std::vector<slong> perm(static_cast<std::size_t>(n));
  for (slong i = 0; i < n; ++i) perm[static_cast<std::size_t>(i)] = i;
  if (fmpz_mat_fflu(a, det, perm.data(), a, 1) < n) {
    fmpz_zero(det);
    return;
  }
  // The parity of a permutation is that of n minus its number of cycles.
  slong cycles = 0;
  for (slong i = 0; i < n; ++i) {
    if (perm[static_cast<std::size_t>(i)] < 0) continue;
    ++cycles;
    for (slong j = i; perm[static_cast<std::size_t>(j)] >= 0;) {
      const slong next = perm[static_cast<std::size_t>(j)];
      perm[static_cast<std::size_t>(j)] = -1;
      j = next;
    }
  }
  if ((n - cycles) % 2 != 0) fmpz_neg(det, det);
}

void integer_det(fmpz_t det, const fmpz_mat_t a) {
  const slong n = fmpz_mat_nrows(a);
  if (n >= kMinModularDim && n < kMaxModularDim && modular_det(det, a)) return;
  if (n >= static_cast<slong>(kLongCallDim)) {
    const mpz_class d = stoppable_det(a);
    fmpz_set_mpz(det, d.get_mpz_t());
    return;
  }
  fmpz_mat_det(det, a);
}

}  // namespace corvenna::matrix::detail
