/*
 * Checks 64-bit prime-field arithmetic, the reduction of integer polynomials modulo a prime and
 * the ways back from residues to integers and fractions. The fixture parses text into a MultiPoly
 * over x and y, and pairs a reduced polynomial with its prime to form the images that the Chinese
 * remainder lift takes. Expected values are exact, so a change in term order, in the choice of
 * representatives or in error precedence shows up here.
 */
#include "core/poly/modular.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/parse/parse.hpp"
#include "core/poly/fp.hpp"

namespace corvenna::poly {
namespace {

class ModularTest : public ::testing::Test {
 protected:
  // The source text goes into both failure messages because one test parses many expressions.
  MultiPoly mp(const std::string& text) {
    auto e = parse::parse_expr(text, pool, names);
    EXPECT_TRUE(e.has_value()) << text;
    auto p = MultiPoly::from_expr(*e, vars, pool);
    EXPECT_TRUE(p.has_value()) << text;
    return *p;
  }
  ModularImage image(const std::string& text, std::uint64_t p) {
    return {*modular::modular_reduce(mp(text), p), p};
  }

  // The pool and the name map must be declared before vars: members are initialised in declaration
  // order, and the initialiser of vars parses into both.
  kernel::ExprPool pool;
  parse::NameMap names;
  VarList vars{*parse::parse_expr("x", pool, names), *parse::parse_expr("y", pool, names)};
};

TEST(FieldArithmetic, PrimalityTable) {
  // 3215031751 is the classic strong pseudoprime to the bases 2, 3, 5 and 7 together, so a
  // Miller-Rabin test with only those bases would call it prime.
  for (std::uint64_t n :
       {0ULL, 1ULL, 4ULL, 6ULL, 9ULL, 25ULL, 91ULL, 3215031751ULL, 18446744073709551615ULL}) {
    EXPECT_FALSE(is_prime_u64(n)) << n;
  }
  for (std::uint64_t n : {2ULL, 3ULL, 5ULL, 7ULL, 1000003ULL, 18446744073709551557ULL})
    EXPECT_TRUE(is_prime_u64(n)) << n;
}

// Residue sums of primes above 2^63 would wrap in 64 bits.
TEST(FieldArithmetic, SumsDoNotWrapForPrimesAbove2To63) {
  const std::uint64_t p = 18446744073709551557ULL;
  EXPECT_EQ(fp_add(p - 1, p - 2, p), p - 3);
  EXPECT_EQ(fp_sub(1, p - 1, p), 2u);
  EXPECT_EQ(fp_mul(fp_inverse(12345, p), 12345, p), 1u);
}

TEST(FieldArithmetic, PolynomialsAndRoots) {
  const std::uint64_t p = 1009;
  const auto P = [&](std::vector<std::uint64_t> c) { return NmodPoly::from_coeffs(p, c); };
  // Coefficients run from the constant term up, and p - 6 stands for -6: x^3 - 6x^2 + 11x - 6.
  const NmodPoly f = P({p - 6, 11, p - 6, 1});  // (x - 1)(x - 2)(x - 3)
  EXPECT_EQ(f.gcd(P({p - 1, 1})), P({p - 1, 1}));
  EXPECT_TRUE(f.divrem(P({p - 2, 1})).second.is_zero());
  std::uint64_t state = 99;
  std::vector<std::uint64_t> roots;
  ASSERT_TRUE(fp_split_roots(f, state, roots));
  std::sort(roots.begin(), roots.end());
  EXPECT_EQ(roots, (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(primitive_root(1009), 11u);
  // The unit group modulo 2 holds only 1, so 1 generates it.
  EXPECT_EQ(primitive_root(2), 1u);
  const std::uint64_t big = 18446744073709551557ULL;  // p - 1 has a large prime factor
  const std::uint64_t g = primitive_root(big);
  EXPECT_EQ(fp_discrete_log(g, fp_pow(g, 123456789, big), big), 123456789u);
  // Logarithms past 2^32 are not searched.
  EXPECT_FALSE(fp_discrete_log(g, fp_pow(g, std::uint64_t{1} << 40, big), big).has_value());
  // A repeated node makes the Vandermonde system singular.
  const std::vector<std::uint64_t> nodes{3, 3}, values{1, 2};
  const std::vector<std::uint32_t> exps{0, 1};
  EXPECT_FALSE(fp_vandermonde_solve(nodes, exps, values, p).has_value());
}

TEST_F(ModularTest, ReduceDisplaysAndRefusesComposites) {
  auto r = modular::modular_reduce(mp("3*x - 2"), 5);
  ASSERT_TRUE(r.has_value());
  // The constant -2 becomes the residue 3, and a residue is printed as stored, not as a signed
  // value.
  EXPECT_EQ(r->fmt(), "3 + 3*x0 (mod 5)");
  EXPECT_EQ(modular::modular_reduce(mp("5*x + 10"), 5)->fmt(), "0 (mod 5)");
  auto bad = modular::modular_reduce(mp("x"), 4);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "invalid modulus 4: must be prime \u2265 2");
  // Each term is an exponent vector with its coefficient: {} is the constant and {2, 1} is
  // x0^2*x1, hence the total degree 3.
  const MultiPolyFp m{vars, 7, {{{}, 3}, {{2, 1}, 2}}};
  EXPECT_EQ(m.fmt(), "3 + 2*x0^2*x1 (mod 7)");
  EXPECT_EQ(m.total_degree(), 3u);
}

TEST_F(ModularTest, CrtLiftsReduceBackToTheImages) {
  const MultiPoly f = mp("3*x - 2 + 1000*x*y^2 - 77*y");
  std::vector<ModularImage> images = {image("3*x - 2 + 1000*x*y^2 - 77*y", 101),
                                      image("3*x - 2 + 1000*x*y^2 - 77*y", 103)};
  auto lifted = modular::modular_lift_crt(images);
  ASSERT_TRUE(lifted.has_value());
  // The lift recovers f exactly because 101 * 103 = 10403 leaves symmetric representatives up to
  // 5201 in size, and the largest coefficient here is 1000.
  EXPECT_EQ(lifted->terms, f.terms);
  for (const ModularImage& im : images)
    EXPECT_EQ(modular::modular_reduce(*lifted, im.prime)->terms, im.image.terms);
  // One image: symmetric representatives (4 mod 5 is -1).
  auto one = modular::modular_lift_crt(std::vector<ModularImage>{image("4", 5)});
  EXPECT_EQ(one->terms.begin()->second, -1);
  // A repeated prime multiplies M but adds nothing.
  auto rep =
      modular::modular_lift_crt(std::vector<ModularImage>{image("x - 3", 5), image("x - 3", 5)});
  EXPECT_EQ(rep->terms, mp("x + 2").terms);  // 2 mod 25 stays 2
}

TEST_F(ModularTest, CrtErrors) {
  EXPECT_EQ(modular::modular_lift_crt({}).error(), ModularError::no_images());
  ModularImage other = image("x", 5);
  // Only the variable list is changed, so the two images differ in nothing but that and their
  // primes.
  other.image.vars = {vars[1]};
  EXPECT_EQ(modular::modular_lift_crt(std::vector<ModularImage>{image("x", 7), other}).error(),
            ModularError::incompatible_images());
  // Prime 0 used to divide by zero and a composite to lift wrongly.
  for (std::uint64_t bad : {0ULL, 1ULL, 4ULL}) {
    // The terms come from a valid reduction modulo 7 and only the stored prime is replaced, since
    // modular_reduce refuses a composite modulus.
    EXPECT_EQ(modular::modular_lift_crt(
                  std::vector<ModularImage>{image("x - 3", 5), {image("x - 3", 7).image, bad}})
                  .error(),
              ModularError::invalid_modulus(bad));
  }
}

TEST(Modular, RationalReconstruction) {
  using Pair = std::optional<std::pair<mpz_class, mpz_class>>;
  // 87 * 7 = 609 = 6 * 101 + 3, so 3/7 has the residue 87; -14 is the same residue. For the third
  // case 50 * 2 = 100, which is -1 modulo 101.
  EXPECT_EQ(modular::modular_rational_reconstruction(87, 101), (Pair{{3, 7}}));
  EXPECT_EQ(modular::modular_rational_reconstruction(-14, 101), (Pair{{3, 7}}));
  EXPECT_EQ(modular::modular_rational_reconstruction(50, 101), (Pair{{-1, 2}}));
  EXPECT_EQ(modular::modular_rational_reconstruction(0, 7), (Pair{{0, 1}}));
  EXPECT_FALSE(modular::modular_rational_reconstruction(5, 1).has_value());
  // The Euclidean steps end at -2/2 and -4/2, whose denominators have no inverse: no fraction.
  EXPECT_FALSE(modular::modular_rational_reconstruction(3, 8).has_value());
  EXPECT_FALSE(modular::modular_rational_reconstruction(14, 32).has_value());
}

TEST_F(ModularTest, LuckyPrimesAndBounds) {
  // Zero is a multiple of every prime, yet it rules none out here.
  EXPECT_EQ(select_lucky_prime(0, {}), 2u);
  EXPECT_EQ(select_lucky_prime(6, {}), 5u);
  EXPECT_EQ(select_lucky_prime(0, std::vector<std::uint64_t>{2, 3}), 5u);
  const std::vector<std::uint64_t> used = {2, 3};
  // 5 and 7 divide 35 while 2 and 3 are already used, which leaves 11.
  EXPECT_EQ(select_lucky_prime(35, used), 11u);
  // The primorial of all primes below 10^6 leaves none.
  mpz_class all = 1;
  for (std::uint64_t p = 2; p <= 1000000; ++p) {
    if (is_prime_u64(p)) all *= static_cast<unsigned long>(p);
  }
  EXPECT_FALSE(select_lucky_prime(all, {}).has_value());
  EXPECT_EQ(*modular::modular_mignotte_bound(MultiPoly(vars, {})), 1);
  // Both values equal 2^degree times the sum of the absolute coefficients: 4 * (1 + 3 + 2) = 24
  // and 4 * (3 + 4) = 28.
  EXPECT_EQ(*modular::modular_mignotte_bound(mp("x^2 - 3*x + 2")), 24);
  EXPECT_EQ(*modular::modular_mignotte_bound(mp("3*x^2 - 4")), 28);
  // x^4000000000 would make a bound of 2^(4*10^9).
  MultiPoly huge(vars, {});
  huge.terms[{4000000000u}] = 1;
  EXPECT_FALSE(modular::modular_mignotte_bound(huge).has_value());
}

}  // namespace
}  // namespace corvenna::poly
