// Integer and Rational nodes from borrowed GMP values: the same node (the same id) as the
// builders that take the values over, whichever of the two interns it first, with a pair reduced
// or refused as ExprPool::rational does it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/base/fatal.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::kernel {
namespace {

mpz_class z(const char* text) { return mpz_class(text); }

// Word edges, the small-integer cache's edges, and values of two and more limbs.
std::vector<mpz_class> integers() {
  return {z("0"),
          z("1"),
          z("-1"),
          z("16"),
          z("-16"),
          z("17"),
          z("-17"),
          z("2147483647"),
          z("-2147483648"),
          z("9223372036854775807"),
          z("-9223372036854775808"),
          z("18446744073709551615"),
          z("-18446744073709551615"),
          z("18446744073709551616"),
          z("-18446744073709551616"),
          z("340282366920938463463374607431768211457"),
          z("-1606938044258990275541962092341162602522202993782792835301377")};
}

struct Pair {
  const char* num;
  const char* den;
};

// In lowest terms, and not: a common factor, a negative denominator, 0 over anything, each on
// one word and on several.
const Pair kPairs[] = {
    {"0", "1"},
    {"1", "1"},
    {"-1", "1"},
    {"5", "1"},
    {"1", "2"},
    {"-3", "4"},
    {"18446744073709551615", "2"},
    {"-18446744073709551615", "18446744073709551614"},
    {"18446744073709551617", "3"},
    {"7", "340282366920938463463374607431768211457"},
    {"340282366920938463463374607431768211457", "18446744073709551616"},
    {"2", "4"},
    {"-6", "-4"},
    {"6", "-4"},
    {"0", "5"},
    {"0", "-7"},
    {"3", "-1"},
    {"-9223372036854775808", "9223372036854775808"},
    {"36893488147419103232", "73786976294838206464"},
    {"55340232221128654848", "110680464442257309696"},
    {"6", "36893488147419103232"},
    {"36893488147419103232", "6"},
    {"-340282366920938463463374607431768211456", "-18446744073709551616"},
};

TEST(KernelNumberFromTest, IntegersAreTheNodesOfInteger) {
  for (const mpz_class& v : integers()) {
    const std::string text = v.get_str();
    {
      ExprPool pool;
      const ExprId old = pool.integer(v);
      const std::size_t len = pool.len();
      EXPECT_EQ(pool.integer_from(v.get_mpz_t()), old) << text;
      EXPECT_EQ(pool.len(), len) << text;
    }
    ExprPool pool;
    const ExprId fresh = pool.integer_from(v.get_mpz_t());
    const std::size_t len = pool.len();
    EXPECT_EQ(pool.integer(v), fresh) << text;
    EXPECT_EQ(pool.intern(Integer{v}), fresh) << text;
    EXPECT_EQ(pool.len(), len) << text;
    EXPECT_EQ(pool.as_integer(fresh), v) << text;
    // The Rational of the same value is another node, found by both builders alike.
    const mpz_class one = 1;
    const ExprId q = pool.rational_from(v.get_mpz_t(), one.get_mpz_t());
    EXPECT_NE(q, fresh) << text;
    EXPECT_EQ(pool.kind(q), NodeKind::Rational) << text;
    EXPECT_EQ(pool.rational(v, one), q) << text;
  }
}

TEST(KernelNumberFromTest, RationalsAreTheNodesOfRational) {
  for (const Pair& p : kPairs) {
    const mpz_class num = z(p.num), den = z(p.den);
    const std::string text = std::string(p.num) + "/" + p.den;
    // The value GMP reduces the pair to, compared with the node's own.
    mpq_class want(num, den);
    want.canonicalize();
    {
      ExprPool pool;
      const ExprId old = pool.rational(num, den);
      const std::size_t len = pool.len();
      EXPECT_EQ(pool.rational_from(num.get_mpz_t(), den.get_mpz_t()), old) << text;
      EXPECT_EQ(pool.len(), len) << text;
    }
    ExprPool pool;
    const ExprId fresh = pool.rational_from(num.get_mpz_t(), den.get_mpz_t());
    const std::size_t len = pool.len();
    EXPECT_EQ(pool.rational(num, den), fresh) << text;
    EXPECT_EQ(pool.intern(Rational{want}), fresh) << text;
    // The reduced pair as it is, read in place.
    EXPECT_EQ(pool.rational_in_lowest_terms(want.get_num_mpz_t(), want.get_den_mpz_t()), fresh)
        << text;
    EXPECT_EQ(pool.len(), len) << text;
    {
      ExprPool first;
      const ExprId q = first.rational_in_lowest_terms(want.get_num_mpz_t(), want.get_den_mpz_t());
      EXPECT_EQ(first.rational(num, den), q) << text;
      EXPECT_EQ(first.len(), 1u) << text;
    }
    EXPECT_EQ(pool.kind(fresh), NodeKind::Rational) << text;
    const mpq_class& got = pool.node(fresh).as<Rational>()->value;
    EXPECT_EQ(mpz_cmp(got.get_num_mpz_t(), want.get_num_mpz_t()), 0) << text;
    EXPECT_EQ(mpz_cmp(got.get_den_mpz_t(), want.get_den_mpz_t()), 0) << text;
  }
}

TEST(KernelNumberFromTest, ZeroDenominatorStopsAsRationalDoes) {
  ExprPool pool;
  for (const char* num : {"0", "3", "-18446744073709551617"}) {
    const mpz_class n = z(num), zero = 0;
    try {
      (void)pool.rational_from(n.get_mpz_t(), zero.get_mpz_t());
      ADD_FAILURE() << "no stop for " << num << "/0";
    } catch (const FatalError& e) {
      EXPECT_STREQ(e.what(), "division by zero");
    }
  }
  EXPECT_EQ(pool.len(), 0u);
}

// Many numbers, so that the index grows several times between the two lookups: each one interned
// from borrowed values is found again by the owning builders, and the other way round.
TEST(KernelNumberFromTest, IndexFindsBorrowedAndOwnedAlikeAcrossGrowth) {
  std::mt19937_64 rng(5);
  struct Value {
    mpz_class num, den;
    mpq_class reduced;
  };
  std::vector<Value> values;
  for (int k = 0; k < 4000; ++k) {
    mpz_class n(static_cast<unsigned long>(rng() >> (rng() % 64)));
    if (k % 5 == 0) n = n * n * n;  // past one limb
    if (rng() & 1) n = -n;
    mpz_class d(static_cast<unsigned long>(rng() % 1000 + 1));
    if (k % 7 == 0) d = d * d * mpz_class("18446744073709551629");
    mpq_class q(n, d);
    q.canonicalize();
    values.push_back({n, d, q});
  }
  // Borrowed: the pair as given, or its reduced form as it is.
  const auto borrowed = [](ExprPool& pool, const Value& v, std::size_t k) {
    return k % 2 == 0 ? pool.rational_from(v.num.get_mpz_t(), v.den.get_mpz_t())
                      : pool.rational_in_lowest_terms(v.reduced.get_num_mpz_t(),
                                                      v.reduced.get_den_mpz_t());
  };
  for (bool borrowed_first : {true, false}) {
    ExprPool pool;
    std::vector<ExprId> ids;
    for (std::size_t k = 0; k < values.size(); ++k) {
      const Value& v = values[k];
      ids.push_back(borrowed_first ? borrowed(pool, v, k) : pool.rational(v.num, v.den));
      ids.push_back(borrowed_first ? pool.integer_from(v.num.get_mpz_t()) : pool.integer(v.num));
    }
    const std::size_t len = pool.len();
    for (std::size_t k = values.size(); k-- > 0;) {
      const Value& v = values[k];
      const ExprId q = borrowed_first ? pool.rational(v.num, v.den) : borrowed(pool, v, k);
      const ExprId i = borrowed_first ? pool.integer(v.num) : pool.integer_from(v.num.get_mpz_t());
      ASSERT_EQ(q, ids[2 * k]) << v.num.get_str() << "/" << v.den.get_str();
      ASSERT_EQ(i, ids[2 * k + 1]) << v.num.get_str();
    }
    EXPECT_EQ(pool.len(), len);
  }
}

}  // namespace
}  // namespace corvenna::kernel
