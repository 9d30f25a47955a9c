#include "core/poly/ntheory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gmpxx.h>

#include "core/flint/detail/compat.hpp"

namespace corvenna::poly {
namespace {

using Kind = NumberTheoryError::Kind;

TEST(NumberTheory, ParsingTable) {
  EXPECT_EQ(*parse_decimal_integer(" 1_000_003 "), 1000003);
  EXPECT_EQ(*parse_decimal_integer("- 5"), -5);
  EXPECT_EQ(*parse_decimal_integer("\u00a0+42\u3000"), 42);
  for (const char* bad : {"", "12a", "_5", "+-5", "5-", "97.0", "True", "  "}) {
    auto r = parse_decimal_integer(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error(), NumberTheoryError::invalid_integer("invalid decimal integer string"))
        << bad;
  }
}

TEST(NumberTheory, PrimesFactorsTotients) {
  EXPECT_FALSE(*ntheory::nt_isprime("1"));
  EXPECT_TRUE(*ntheory::nt_isprime("97"));
  EXPECT_EQ(ntheory::nt_isprime("0").error().text, "isprime expects a positive integer");
  EXPECT_EQ(*ntheory::nt_factorint("-12"), (std::pair<int, FactorList>{-1, {{"2", 2}, {"3", 1}}}));
  EXPECT_EQ(*ntheory::nt_factorint("1"), (std::pair<int, FactorList>{1, {}}));
  EXPECT_EQ(ntheory::nt_factorint("0").error().text, "factorint(0) is undefined");
  EXPECT_EQ(*ntheory::nt_nextprime("7", true), "11");
  EXPECT_EQ(*ntheory::nt_totient("1"), "1");
  EXPECT_EQ(ntheory::nt_totient("0").error().text, "expected a positive integer");
  EXPECT_EQ(ntheory::nt_totient("-5").error().text, "expected a non-negative integer");
  EXPECT_EQ(*ntheory::nt_jacobi("2", "15"), 1);
  EXPECT_EQ(*ntheory::nt_jacobi("5", "15"), 0);
  EXPECT_EQ(*ntheory::nt_jacobi("-1", "7"), -1);
  EXPECT_EQ(ntheory::nt_jacobi("2", "4").error().text,
            "Jacobi denominator must be odd and greater than 1");
}

TEST(NumberTheory, ModularRoots) {
  EXPECT_EQ(*ntheory::nt_nthroot_mod("5", 3, "11"), "3");
  EXPECT_EQ(ntheory::nt_nthroot_mod("3", 2, "7").error().kind, Kind::NoSolution);
  // 2 is no cube modulo 7; 6 is, with roots 3, 5 and 6 (gcd(3, 6) = 3).
  EXPECT_EQ(ntheory::nt_nthroot_mod("2", 3, "7").error().kind, Kind::NoSolution);
  const mpz_class cube(*ntheory::nt_nthroot_mod("6", 3, "7"));
  EXPECT_EQ(cube * cube * cube % 7, 6);
  EXPECT_EQ(ntheory::nt_nthroot_mod("2", 0, "7").error(),
            NumberTheoryError::invalid_integer("root degree must be \u2265 1"));
  EXPECT_EQ(ntheory::nt_nthroot_mod("2", 3, "8").error().kind, Kind::NotPrimeModulus);
  EXPECT_EQ(ntheory::nt_nthroot_mod("2", 3, "0").error().text, "expected a positive integer");
  // A square root of a negative residue is a root of its reduction.
  const mpz_class r(*ntheory::nt_nthroot_mod("-3", 2, "7"));
  EXPECT_EQ((r * r - 4) % 7, 0);
  // 0 is its own cube root modulo 2 (the exponent 0 would have given 1).
  EXPECT_EQ(*ntheory::nt_nthroot_mod("4", 3, "2"), "0");
}

// FLINT's fmpz_sqrtmod of a residue in [0, p), or nothing when it finds no root.
std::optional<mpz_class> flint_sqrt(const mpz_class& a, const mpz_class& p) {
  fmpz_t fa, fp, root;
  fmpz_init(fa);
  fmpz_init(fp);
  fmpz_init(root);
  fmpz_set_mpz(fa, a.get_mpz_t());
  fmpz_set_mpz(fp, p.get_mpz_t());
  std::optional<mpz_class> out;
  if (fmpz_sqrtmod(root, fa, fp) != 0) {
    out.emplace();
    fmpz_get_mpz(out->get_mpz_t(), root);
  }
  fmpz_clear(fa);
  fmpz_clear(fp);
  fmpz_clear(root);
  return out;
}

// Of the two square roots the answer is the one FLINT picks: primes of every class modulo 8 and
// with 2^s || p - 1 from s = 1 to about half the bits, from a few bits through both sides of
// 2^62 (where FLINT's word routine gives way to its integer one) and 2^64 to 1024 bits. Squares,
// the residues as typed (negative, past p) and non-squares, refused exactly where FLINT finds
// no root (up to 521 bits: a refusal waits for a proof that p is prime, seconds at 1024).
TEST(NumberTheory, SquareRootsAreFlintsChoice) {
  EXPECT_EQ(*ntheory::nt_nthroot_mod("136978083361", 2, "698754401461"), "415758030218");
  gmp_randclass rng(gmp_randinit_default);
  rng.seed(8);
  std::vector<mpz_class> primes = {2, 3, 5, 7, 17, 97, 257, 65537};
  for (const unsigned bits : {10U, 20U, 40U, 61U, 62U, 63U, 64U, 65U, 100U, 128U, 200U, 521U,
                              1024U}) {
    for (const unsigned s : {1U, 2U, 3U, 4U, 8U, bits / 4, bits / 2}) {
      if (s + 2 >= bits) continue;
      // p = 2^s m + 1, m odd, of exactly `bits` bits.
      for (;;) {
        mpz_class m = rng.get_z_bits(bits - s - 1) | (mpz_class(1) << (bits - s - 1)) | 1;
        const mpz_class p = (m << s) + 1;
        if (mpz_probab_prime_p(p.get_mpz_t(), 30) != 0) {
          primes.push_back(p);
          break;
        }
      }
    }
  }
  for (const mpz_class& p : primes) {
    for (int round = 0; round < 6; ++round) {
      const mpz_class x = rng.get_z_range(p);
      // Squares, then any residue (half of them non-squares), then one typed as its negative
      // representative or past p.
      const bool squares_only = mpz_sizeinbase(p.get_mpz_t(), 2) > 521;
      const mpz_class a = round < 2 || squares_only ? mpz_class(x * x % p) : x;
      const mpz_class typed = round == 4 ? mpz_class(a - p) : round == 5 ? mpz_class(a + 3 * p) : a;
      const auto want = flint_sqrt(a, p);
      auto got = ntheory::nt_nthroot_mod(typed.get_str(), 2, p.get_str());
      if (!want) {
        ASSERT_FALSE(got.has_value()) << p << " " << a;
        EXPECT_EQ(got.error().kind, Kind::NoSolution);
        continue;
      }
      ASSERT_TRUE(got.has_value()) << p << " " << a << ": " << got.error().message();
      EXPECT_EQ(mpz_class(*got), *want) << "p = " << p << " (mod 8: " << p % 8 << "), a = " << a;
    }
  }
}

// A prime p = k^e m + 1 of about `bits` bits with k^e || p - 1 (k prime), found by GMP's test.
mpz_class prime_with_power(unsigned long k, unsigned long e, unsigned bits, gmp_randclass& rng) {
  mpz_class ke;
  mpz_ui_pow_ui(ke.get_mpz_t(), k, e);
  const long room = static_cast<long>(bits) - static_cast<long>(mpz_sizeinbase(ke.get_mpz_t(), 2));
  for (;;) {
    const mpz_class m = rng.get_z_bits(static_cast<mp_bitcnt_t>(std::max(room, 2L))) + 1;
    if (mpz_divisible_ui_p(m.get_mpz_t(), k) != 0) continue;
    const mpz_class p = ke * m + 1;
    if (mpz_probab_prime_p(p.get_mpz_t(), 30) != 0) return p;
  }
}

struct PowerCase {
  unsigned long q;  // the prime whose power divides p - 1
  unsigned long e;  // q^e || p - 1
  unsigned bits;
  std::vector<std::uint64_t> degrees;
};

class RootsWithHighPowers : public ::testing::TestWithParam<PowerCase> {};

// Roots where a high power of the degree's primes divides p - 1, the case the exponent
// inversion cannot reach: every answer raised to the k-th power gives a back (GMP's powm), and a
// residue is refused exactly when Euler's criterion a^((p-1)/g) = 1, g = gcd(k, p - 1), fails.
TEST_P(RootsWithHighPowers, RootsPowerBack) {
  const PowerCase& c = GetParam();
  gmp_randclass rng(gmp_randinit_default);
  rng.seed(c.q * 1000 + c.e);
  const mpz_class p = prime_with_power(c.q, c.e, c.bits, rng);
  for (const std::uint64_t k : c.degrees) {
    for (int round = 0; round < 4; ++round) {
      // Half the residues are k-th powers by construction, half are random.
      const mpz_class x = rng.get_z_range(p - 1) + 1;
      mpz_class a;
      if (round % 2 == 0)
        mpz_powm_ui(a.get_mpz_t(), x.get_mpz_t(), k, p.get_mpz_t());
      else
        a = x;
      auto r = ntheory::nt_nthroot_mod(a.get_str(), k, p.get_str());
      mpz_class g, crit;
      mpz_gcd_ui(g.get_mpz_t(), mpz_class(p - 1).get_mpz_t(), k);
      mpz_powm(crit.get_mpz_t(), a.get_mpz_t(), mpz_class((p - 1) / g).get_mpz_t(), p.get_mpz_t());
      if (crit != 1) {
        ASSERT_FALSE(r.has_value()) << p << " k=" << k << " a=" << a;
        EXPECT_EQ(r.error().kind, Kind::NoSolution);
        continue;
      }
      ASSERT_TRUE(r.has_value()) << p << " k=" << k << " a=" << a << ": " << r.error().message();
      const mpz_class root(*r);
      mpz_class back;
      mpz_powm_ui(back.get_mpz_t(), root.get_mpz_t(), k, p.get_mpz_t());
      EXPECT_TRUE(root >= 0 && root < p) << root;
      EXPECT_EQ(back, a) << p << " k=" << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    NumberTheory, RootsWithHighPowers,
    ::testing::Values(
        // Word-size moduli.
        PowerCase{2, 50, 62, {2, 4, 8, 1024, 6}}, PowerCase{3, 36, 63, {3, 9, 27, 6, 15}},
        PowerCase{5, 24, 64, {5, 25, 10, 125}}, PowerCase{7, 20, 64, {7, 49, 14, 21}},
        // A prime of 2^20 with its square in p - 1: the roots of unity are told apart by
        // baby-step giant-step, not by a scan.
        PowerCase{1048573, 2, 64, {1048573, 2 * 1048573}},
        PowerCase{1048573, 2, 200, {1048573}},
        // Past a word, up to 2048 bits with half the bits in the power.
        PowerCase{2, 120, 256, {2, 16, 12}}, PowerCase{3, 80, 256, {3, 81, 12}},
        PowerCase{5, 100, 512, {5, 25, 30}}, PowerCase{7, 90, 512, {7, 343}},
        PowerCase{2, 1000, 2048, {2, 8}}, PowerCase{3, 600, 2048, {3}}));

struct LogCase {
  const char *residue, *base, *modulus, *answer;
};

class DiscreteLogTable : public ::testing::TestWithParam<LogCase> {};

TEST_P(DiscreteLogTable, SmallestExponent) {
  const LogCase& c = GetParam();
  auto r = ntheory::nt_discrete_log(c.residue, c.base, c.modulus);
  if (c.answer == nullptr) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, Kind::NoSolution);
  } else {
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(*r, c.answer);
  }
}

INSTANTIATE_TEST_SUITE_P(
    NumberTheory, DiscreteLogTable,
    ::testing::Values(LogCase{"1", "3", "7", "0"}, LogCase{"6", "3", "7", "3"},
                      LogCase{"0", "0", "7", "1"}, LogCase{"5", "0", "7", nullptr},
                      LogCase{"2", "1", "7", nullptr}, LogCase{"-1", "2", "5", "2"},
                      // 2 has order 3 mod 7: 4 = 2^2, 3 is not a power of 2.
                      LogCase{"4", "2", "7", "2"}, LogCase{"3", "2", "7", nullptr},
                      // base^0 = 1 also for a base that is 0 modulo the modulus, and modulo 2.
                      LogCase{"1", "0", "7", "0"}, LogCase{"1", "7", "7", "0"},
                      LogCase{"1", "0", "2", "0"}, LogCase{"-1", "2", "2", "0"},
                      LogCase{"1", "3", "3", "0"}, LogCase{"0", "7", "7", "1"},
                      LogCase{"0", "1", "2", nullptr},
                      // 2^61 - 1 is prime and 2 has order 61 there: 2^100 = 2^39. A walk of
                      // the modulus would never end.
                      LogCase{"1267650600228229401496703205376", "2", "2305843009213693951",
                              "39"}));

TEST(NumberTheory, DiscreteLogAgreesWithPowers) {
  // 3^e mod 1000003 for a few e; the smallest answer comes back.
  const mpz_class p = 1000003;
  for (unsigned long e : {0UL, 1UL, 77UL, 500000UL, 1000001UL}) {
    mpz_class r;
    mpz_powm_ui(r.get_mpz_t(), mpz_class(3).get_mpz_t(), e, p.get_mpz_t());
    const mpz_class got(*ntheory::nt_discrete_log(r.get_str(), "3", "1000003"));
    mpz_class back;
    mpz_powm(back.get_mpz_t(), mpz_class(3).get_mpz_t(), got.get_mpz_t(), p.get_mpz_t());
    EXPECT_EQ(back, r);
    EXPECT_LE(got, e);
  }
}

// The order of b modulo the prime p, and the part of p - 1 made of primes from 2^40 on, from
// FLINT's factorisation of p - 1.
std::pair<mpz_class, mpz_class> order_and_rough_part(const mpz_class& b, const mpz_class& p) {
  fmpz_t pm1;
  fmpz_init(pm1);
  const mpz_class m = p - 1;
  fmpz_set_mpz(pm1, m.get_mpz_t());
  fmpz_factor_t f;
  fmpz_factor_init(f);
  fmpz_factor(f, pm1);
  mpz_class n = m, rough = 1, q, t;
  for (slong i = 0; i < f->num; ++i) {
    fmpz_get_mpz(q.get_mpz_t(), f->p + i);
    for (ulong k = 0; k < f->exp[i]; ++k) {
      if (q >= (mpz_class(1) << 40)) rough *= q;
      mpz_powm(t.get_mpz_t(), b.get_mpz_t(), mpz_class(n / q).get_mpz_t(), p.get_mpz_t());
      if (t == 1) n /= q;
    }
  }
  fmpz_factor_clear(f);
  fmpz_clear(pm1);
  return {n, rough};
}

// Random bases (most not generating the group) and exponents over primes of every size the
// logarithm treats apart: small (one table over the group), word-size, 2^61 - 1, and past a word
// with smooth p - 1 and with a large prime in it. The answer powers back to the residue and is the exponent reduced
// modulo the base's order; a residue outside <b> has no logarithm.
TEST(NumberTheory, DiscreteLogsPowerBack) {
  const char* primes[] = {"3",
                          "1009",
                          "65537",
                          "1000003",
                          "4294967311",
                          "1099511627791",
                          "2305843009213693951",
                          "18446744073709551629",
                          "18446744073709551653",
                          "340282366920938463463374607431768211507"};
  gmp_randclass rng(gmp_randinit_default);
  rng.seed(7);
  for (const char* text : primes) {
    const mpz_class p(text);
    for (int round = 0; round < 6; ++round) {
      mpz_class b = rng.get_z_range(p - 2) + 2;
      // Past 2^40 a prime of the order costs a walk of its square root: kept out of <b>.
      const mpz_class rough = order_and_rough_part(b, p).second;
      mpz_powm(b.get_mpz_t(), b.get_mpz_t(), rough.get_mpz_t(), p.get_mpz_t());
      const mpz_class n = order_and_rough_part(b, p).first;
      const mpz_class e = rng.get_z_range(p - 1);
      mpz_class r;
      mpz_powm(r.get_mpz_t(), b.get_mpz_t(), e.get_mpz_t(), p.get_mpz_t());
      auto got = ntheory::nt_discrete_log(r.get_str(), b.get_str(), text);
      ASSERT_TRUE(got.has_value()) << text << " " << b << " " << r;
      const mpz_class x(*got);
      mpz_class back;
      mpz_powm(back.get_mpz_t(), b.get_mpz_t(), x.get_mpz_t(), p.get_mpz_t());
      EXPECT_EQ(back, r) << text << " " << b;
      EXPECT_EQ(x, mpz_class(e % n)) << text << " " << b;
      // A quadratic non-residue is no power of a square.
      if (p > 3) {
        const mpz_class b2 = b * b % p;
        mpz_class z = rng.get_z_range(p - 1) + 1;
        while (mpz_legendre(z.get_mpz_t(), p.get_mpz_t()) != -1) z = rng.get_z_range(p - 1) + 1;
        auto none = ntheory::nt_discrete_log(z.get_str(), b2.get_str(), text);
        ASSERT_FALSE(none.has_value()) << text;
        EXPECT_EQ(none.error().kind, Kind::NoSolution);
      }
    }
  }
}

TEST(NumberTheory, DiscreteLogErrors) {
  EXPECT_EQ(ntheory::nt_discrete_log("1", "2", "1").error().text, "modulus must be at least 2");
  EXPECT_EQ(ntheory::nt_discrete_log("1", "2", "9").error().kind, Kind::NotPrimeModulus);
  EXPECT_EQ(ntheory::nt_discrete_log("1", "2", "-3").error().text,
            "expected a non-negative integer");
}

TEST(NumberTheory, DirichletCharacter) {
  auto q = quadratic_conductor_parse("15");
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(*dirichlet_chi_eval(*q, "2"), 1);
  EXPECT_EQ(*dirichlet_chi_eval(*q, "5"), 0);
  EXPECT_EQ(quadratic_conductor_parse("9").error().text, "conductor must be square-free");
  for (const char* bad : {"4", "2", "1"}) {
    EXPECT_EQ(quadratic_conductor_parse(bad).error().text,
              "quadratic Dirichlet conductor must be odd and \u2265 3");
  }
}

}  // namespace
}  // namespace corvenna::poly
