// Out of memory inside GMP, MPFR or FLINT reaches the caller as std::bad_alloc, and the libraries
// keep working afterwards. Each case runs in a child process under a 1 GiB address-space limit.
#include "core/flint/alloc.hpp"

#include <flint/fmpz_poly.h>
#include <gmpxx.h>
#include <gtest/gtest.h>
#include <mpfr.h>
#include <sys/resource.h>

#include <cstdlib>
#include <new>

namespace corvenna::flint {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // the sanitizer's shadow memory needs more address space
#else
constexpr bool kSanitized = false;
#endif

template <typename F>
[[noreturn]] void run_limited(F&& f) {
  rlimit rl{std::size_t{1} << 30, std::size_t{1} << 30};
  if (setrlimit(RLIMIT_AS, &rl) != 0) std::_Exit(3);
  install_throwing_allocators();
  int caught = 0;
  try {
    f();
  } catch (const std::bad_alloc&) {
    caught = 1;
  }
  // The libraries still work after the failure.
  mpz_class a(12345);
  a *= a;
  mpfr_t x;
  mpfr_init2(x, 128);
  mpfr_set_ui(x, 2, MPFR_RNDN);
  mpfr_sqrt(x, x, MPFR_RNDN);
  const bool ok = a == 152399025 && mpfr_cmp_d(x, 1.4142135) > 0;
  mpfr_clear(x);
  std::_Exit(caught == 1 && ok ? 0 : 1);
}

TEST(ThrowingAllocators, GmpFailureThrows) {
  if (kSanitized) GTEST_SKIP() << "address-space limits do not apply under the sanitizer";
  EXPECT_EXIT(run_limited([] {
                mpz_class z(3);
                mpz_mul_2exp(z.get_mpz_t(), z.get_mpz_t(), std::size_t{1} << 31);  // 256 MiB
                for (int i = 0; i < 4; ++i) z *= z;  // the product needs more than is left
              }),
              ::testing::ExitedWithCode(0), "");
}

TEST(ThrowingAllocators, MpfrFailureThrows) {
  if (kSanitized) GTEST_SKIP() << "address-space limits do not apply under the sanitizer";
  EXPECT_EXIT(run_limited([] {
                mpfr_t a, b;
                mpfr_init2(a, (mpfr_prec_t{1} << 31) - 257);  // 256 MiB each
                mpfr_init2(b, (mpfr_prec_t{1} << 31) - 257);
                mpfr_set_ui(a, 1, MPFR_RNDN);
                mpfr_div_ui(b, a, 3, MPFR_RNDN);
                mpfr_sqrt(b, b, MPFR_RNDN);
                mpfr_clear(a);
                mpfr_clear(b);
              }),
              ::testing::ExitedWithCode(0), "");
}

TEST(ThrowingAllocators, FlintFailureThrows) {
  if (kSanitized) GTEST_SKIP() << "address-space limits do not apply under the sanitizer";
  EXPECT_EXIT(run_limited([] {
                fmpz_poly_t p;
                fmpz_poly_init(p);
                fmpz_poly_fit_length(p, slong{1} << 28);  // 2 GiB of coefficients
                fmpz_poly_clear(p);
              }),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace corvenna::flint
