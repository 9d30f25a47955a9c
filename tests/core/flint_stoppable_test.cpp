// FLINT calls run through run_stoppable: their results are FLINT's own, and a stop leaves a long
// one at once while the next call still answers.
#include "core/flint/long_calls.hpp"
#include "core/flint/stoppable.hpp"

#include <flint/fmpz.h>
#include <flint/fmpz_factor.h>
#include <flint/fmpz_poly.h>
#include <flint/fmpz_poly_factor.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/cancel.hpp"
#include "core/base/fatal.hpp"
#include "core/flint/coeff.hpp"

namespace corvenna::flint {
namespace {

using Clock = std::chrono::steady_clock;

// The moment from which poll says stop; INT64_MAX means no stop. It is atomic because the poll may
// read it from a different thread than the one that sets it.
std::atomic<std::int64_t> g_stop_at{INT64_MAX};  // steady-clock nanoseconds

// The raw tick count is compared directly, which relies on steady_clock ticking in nanoseconds.
bool poll() noexcept { return Clock::now().time_since_epoch().count() >= g_stop_at.load(); }

// A host poll for the test's lifetime, so that calls go to a worker; it says stop from stop_in on.
class WithPoll {
 public:
  WithPoll() {
    // The deadline is reset before the poll is installed, so one left over from an earlier test
    // cannot stop this one.
    g_stop_at = INT64_MAX;
    cancel::begin_call();
    cancel::set_poll(&poll);
  }
  ~WithPoll() {
    // The poll is removed first, so later tests run without a host again.
    cancel::set_poll(nullptr);
    cancel::begin_call();
  }
  // The deadline stays in force once it has passed: further polls keep saying stop until no_stop
  // is called.
  static void stop_in(std::chrono::milliseconds d) {
    g_stop_at = (Clock::now() + d).time_since_epoch().count();
  }
  static void no_stop() {
    g_stop_at = INT64_MAX;
    cancel::begin_call();
  }
};

// FLINT's own factorisation, called directly: the oracle.
std::vector<std::pair<std::string, ulong>> flint_factors(const mpz_class& n) {
  fmpz_t m;
  fmpz_init(m);
  fmpz_set_mpz(m, n.get_mpz_t());
  fmpz_factor_t f;
  fmpz_factor_init(f);
  fmpz_factor(f, m);
  std::vector<std::pair<std::string, ulong>> out;
  for (slong i = 0; i < f->num; ++i) {
    // Given a null buffer, FLINT allocates the string. The vector takes its own copy, and the
    // original must go back through flint_free.
    char* s = fmpz_get_str(nullptr, 10, f->p + i);
    out.emplace_back(s, f->exp[i]);
    flint_free(s);
  }
  fmpz_factor_clear(f);
  fmpz_clear(m);
  return out;
}

// Brings the result into the shape of flint_factors without sorting, so comparing the two also
// compares the order of the primes.
std::vector<std::pair<std::string, ulong>> ours(const IntegerFactors& f) {
  std::vector<std::pair<std::string, ulong>> out;
  for (const auto& [p, e] : f.primes) out.emplace_back(p.get_str(), e);
  return out;
}

mpz_class next_prime(const mpz_class& n) {
  mpz_class r;
  mpz_nextprime(r.get_mpz_t(), n.get_mpz_t());
  return r;
}

const std::vector<mpz_class>& integers() {
  static const std::vector<mpz_class> v = {
      mpz_class(0), mpz_class(-1), mpz_class(-12), mpz_class("600851475143"),
      mpz_class("18446744073709551617"),                       // 2^64 + 1
      mpz_class("-340282366920938463463374607431768211457"),  // -(2^128 + 1)
      next_prime(mpz_class(1) << 70) * next_prime(mpz_class(1) << 71)};
  return v;
}

TEST(FlintStoppable, IntegerFactorsAreFlintsOnBothPaths) {
  for (const mpz_class& n : integers()) {
    const auto expected = flint_factors(n);
    const IntegerFactors inline_path = factor_integer(n);
    EXPECT_EQ(ours(inline_path), expected) << n.get_str();
    // The sign is checked by itself because flint_factors returns nothing but primes and
    // exponents.
    EXPECT_EQ(inline_path.sign, sgn(n));
  }
  // The loop above ran with no poll installed and covers the inline path. From here on the poll
  // exists, so the same integers take the worker path.
  const WithPoll host;
  for (const mpz_class& n : integers()) {
    const IntegerFactors worker_path = factor_integer(n);
    EXPECT_EQ(ours(worker_path), flint_factors(n)) << n.get_str();
    EXPECT_EQ(worker_path.sign, sgn(n));
  }
}

TEST(FlintStoppable, PolynomialFactorsAreFlints) {
  const WithPoll host;
  // (exponent, coefficient) terms: x^120 - 1 (many factors), 12x^2 - 6 (a content), and a
  // dense irreducible-looking one of degree 16.
  const std::vector<std::vector<std::pair<slong, slong>>> cases = {
      {{0, -1}, {120, 1}}, {{0, -6}, {2, 12}}, {{0, 4}, {1, -3}, {7, 5}, {16, 8}}};
  // x^120 - 1 has one irreducible factor per divisor of 120, so 16 in total; 12x^2 - 6 splits into
  // the content 6 and 2x^2 - 1.
  for (const auto& terms : cases) {
    fmpz_poly_t p;
    fmpz_poly_init(p);
    for (const auto& [e, c] : terms) fmpz_poly_set_coeff_si(p, e, c);
    FlintPoly ours_in = poly_from_coeffs([&] {
      std::vector<mpz_class> c(static_cast<std::size_t>(fmpz_poly_length(p)));
      for (std::size_t i = 0; i < c.size(); ++i)
        corvenna::flint::get_coeff(c[i].get_mpz_t(), p, static_cast<slong>(i));
      return c;
    }());
    // Confirms that the conversion through GMP coefficients kept the polynomial, so that a later
    // difference can be blamed on the factoring.
    ASSERT_TRUE(fmpz_poly_equal(ours_in.raw(), p));
    const IntPolyFactors got = factor_int_poly(ours_in);
    fmpz_poly_factor_t f;
    fmpz_poly_factor_init(f);
    fmpz_poly_factor(f, p);
    mpz_class content;
    fmpz_get_mpz(content.get_mpz_t(), &f->c);
    EXPECT_EQ(got.content, content);
    // The loop below indexes got.factors by FLINT's count, so a wrong size has to end the test
    // here.
    ASSERT_EQ(got.factors.size(), static_cast<std::size_t>(f->num));
    for (slong i = 0; i < f->num; ++i) {
      const auto& [coeffs, e] = got.factors[static_cast<std::size_t>(i)];
      // Factors are compared position by position, so they must come in FLINT's order as well.
      EXPECT_TRUE(fmpz_poly_equal(poly_from_coeffs(coeffs).raw(), f->p + i));
      EXPECT_EQ(e, static_cast<std::uint64_t>(f->exp[i]));
    }
    fmpz_poly_factor_clear(f);
    fmpz_poly_clear(p);
  }
}

TEST(FlintStoppable, StopLeavesALongFactorisationAtOnce) {
  const WithPoll host;
  // Two primes of 60 digits: no factoriser splits their product in our lifetime.
  const mpz_class n = next_prime(mpz_class("3" + std::string(59, '0'))) *
                      next_prime(mpz_class("7" + std::string(59, '0')));
  // The clock starts after n has been built, so the search for the two primes does not use up the
  // 100 ms.
  WithPoll::stop_in(std::chrono::milliseconds(100));
  const auto started = Clock::now();
  EXPECT_THROW((void)factor_integer(n), cancel::Interrupted);
  const auto took = Clock::now() - started;
  // The call may use the 100 ms before the stop is due plus 200 ms to notice it and return.
  EXPECT_LT(took, std::chrono::milliseconds(100 + 200));
  // The abandoned call runs on elsewhere; the next one answers.
  WithPoll::no_stop();
  const mpz_class m("340282366920938463463374607431768211457");
  EXPECT_EQ(ours(factor_integer(m)), flint_factors(m));
}

TEST(FlintStoppable, TheBodysExceptionReachesTheCaller) {
  const WithPoll host;
  // The lambda names its return type because a body that just throws would otherwise deduce void.
  EXPECT_THROW((void)run_stoppable([]() -> int { throw std::bad_alloc(); }), std::bad_alloc);
  // A call that ended in an exception must not spoil the next one.
  EXPECT_EQ(run_stoppable([] { return 7; }), 7);
}


// Processes this one started and has not reaped, over all its threads.
std::size_t children() {
  // Linux lists children per thread that started them, in /proc/<pid>/task/<tid>/children, so the
  // count is summed over the threads. If the directory cannot be opened the loop body does not run
  // and the result is 0.
  std::size_t n = 0;
  const std::string dir = "/proc/" + std::to_string(::getpid()) + "/task";
  DIR* d = ::opendir(dir.c_str());
  for (dirent* e = d == nullptr ? nullptr : ::readdir(d); e != nullptr; e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    // If a thread has ended in the meantime its file does not open, and it adds nothing to the
    // count.
    std::ifstream f(dir + "/" + e->d_name + "/children");
    std::string pid;
    while (f >> pid) ++n;
  }
  if (d != nullptr) ::closedir(d);
  return n;
}

// Puts several kinds of member into one struct, nested containers among them, so that one trip
// from the child process exercises them together.
struct Mixed {
  int sign = 0;
  std::vector<std::pair<mpz_class, std::uint64_t>> primes;
  std::optional<std::vector<mpq_class>> rationals;
  std::map<std::vector<std::uint32_t>, mpz_class> terms;
  std::string text;
};

TEST(FlintStoppable, AValueComesBackFromTheChildAsItWasMade) {
  const WithPoll host;
  const mpz_class big = (mpz_class(1) << 700) - 12345;
  const Mixed got = run_killable([big] {
    Mixed m;
    m.sign = -1;
    // A negative number of 700 bits, a zero and a small value cover the sign, the length and the
    // empty magnitude of an integer.
    m.primes = {{-big, 3}, {mpz_class(0), 0}, {mpz_class(7), 1}};
    m.rationals = std::vector<mpq_class>{mpq_class(-3, 4), mpq_class(big, 5), mpq_class(0)};
    m.terms = {{{}, big}, {{1, 0, 2}, mpz_class(-1)}, {{0, 5}, mpz_class(9)}};
    // The length 3 is given explicitly because the text contains a NUL byte; building it from the
    // literal alone would stop after "a".
    m.text = std::string("a\0b", 3);
    return m;
  });
  EXPECT_EQ(got.sign, -1);
  ASSERT_EQ(got.primes.size(), 3U);
  EXPECT_EQ(got.primes[0].first, -big);
  EXPECT_EQ(got.primes[0].second, 3U);
  EXPECT_EQ(got.primes[1].first, 0);
  ASSERT_TRUE(got.rationals.has_value());
  EXPECT_EQ((*got.rationals)[1], mpq_class(big, 5));
  EXPECT_EQ((*got.rationals)[0], mpq_class(-3, 4));
  EXPECT_EQ(got.terms.size(), 3U);
  EXPECT_EQ(got.terms.at({}), big);
  EXPECT_EQ(got.terms.at({1, 0, 2}), -1);
  EXPECT_EQ(got.text, std::string("a\0b", 3));
  // The child must already be reaped when the value is returned, or it would still be listed here.
  EXPECT_EQ(children(), 0U);
}

// An exception thrown in another process cannot unwind into this one, so its kind and message have
// to be carried over. Both bad_alloc and FatalError must arrive as their own types, the latter
// with its text.
TEST(FlintStoppable, TheChildsFailuresReachTheCaller) {
  const WithPoll host;
  EXPECT_THROW((void)run_killable([]() -> int { throw std::bad_alloc(); }), std::bad_alloc);
  try {
    (void)run_killable([]() -> int { corvenna::fatal("no such thing"); });
    // Reached when the call returns normally, which would otherwise let the test pass without
    // checking anything.
    ADD_FAILURE() << "no exception";
  } catch (const corvenna::FatalError& e) {
    EXPECT_STREQ(e.what(), "no such thing");
  }
  EXPECT_EQ(children(), 0U);
}

TEST(FlintStoppable, AStopKillsTheChildAndNothingIsLeft) {
  const WithPoll host;
  const mpz_class n = next_prime(mpz_class("3" + std::string(59, '0'))) *
                      next_prime(mpz_class("7" + std::string(59, '0')));
  // Repeating the stop shows up leftovers that build up. In each round the deadline is lifted
  // before the count, and the child must be gone as soon as the exception has arrived.
  for (int round = 0; round < 6; ++round) {
    WithPoll::stop_in(std::chrono::milliseconds(50));
    EXPECT_THROW((void)factor_integer(n), cancel::Interrupted);
    WithPoll::no_stop();
    EXPECT_EQ(children(), 0U) << "round " << round;
  }
  // After six killed children an ordinary factorisation must still give the full answer.
  const mpz_class m("340282366920938463463374607431768211457");
  EXPECT_EQ(ours(factor_integer(m)), flint_factors(m));
}

}  // namespace
}  // namespace corvenna::flint
