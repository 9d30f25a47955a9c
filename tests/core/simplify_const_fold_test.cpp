// Constant folding as one table of cases, the number helpers, and the bounded integer power.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "core/base/fatal.hpp"
#include "core/kernel/kernel.hpp"
#include "core/simplify/rules.hpp"
#include "tests/core/support.hpp"

namespace corvenna::simplify {
namespace {

using kernel::Domain;
using kernel::IdVec;

struct Ctx : test_support::PoolCtx {
  ExprId x = pool.symbol("x", Domain::Real);
  ExprId y = pool.symbol("y", Domain::Real);
  ExprId I = pool.imaginary_unit();

  ExprId f(double v) { return pool.float_(v, 53); }
  ExprId raw_mul(IdVec v) { return pool.intern(kernel::Mul{std::move(v)}); }
  ExprId fn(const char* name, ExprId a) { return pool.func(name, {a}); }
};

using Table = test_support::RuleTable<Ctx>;
using FoldCase = Table::Case;

FoldCase folds(std::string label, Table::Build in, Table::Build out) {
  return Table::fires(std::move(label), test_support::make<ConstFold>, std::move(in),
                      std::move(out));
}
FoldCase stays(std::string label, Table::Build in) {
  return Table::declines(std::move(label), test_support::make<ConstFold>, std::move(in));
}

class ConstFoldTable : public ::testing::TestWithParam<FoldCase> {};

TEST_P(ConstFoldTable, FoldsInOneStepOrStays) {
  Ctx c;
  std::optional<RuleRewrite> rw;
  Table::check(GetParam(), c, rw);
  if (rw) {
    EXPECT_EQ(rw->steps[0].rule, "const_fold");
  }
}

const FoldCase kCases[] = {
    // Rational nodes
    folds(
        "rational_over_one", [](Ctx& c) { return c.q(4, 1); }, [](Ctx& c) { return c.n(4); }),
    stays("rational_proper", [](Ctx& c) { return c.q(3, 4); }),
    // sums
    folds(
        "integers_in_sum",
        [](Ctx& c) {
          return c.add({c.n(2), c.n(3), c.x});
        },
        [](Ctx& c) {
          return c.add({c.n(5), c.x});
        }),
    folds(
        "integer_sum_past_a_word",
        [](Ctx& c) {
          return c.add({c.n(9223372036854775807L), c.n(1), c.x});
        },
        [](Ctx& c) {
          return c.add({c.big("9223372036854775808"), c.x});
        }),
    folds(
        "least_word_in_a_sum",
        [](Ctx& c) {
          return c.add({c.big("-9223372036854775808"), c.n(1), c.x, c.y});
        },
        [](Ctx& c) {
          return c.add({c.n(-9223372036854775807L), c.x, c.y});
        }),
    folds(
        "integer_sum_back_to_a_word",
        [](Ctx& c) {
          return c.add({c.big("18446744073709551616"), c.big("-18446744073709551615"), c.x});
        },
        [](Ctx& c) {
          return c.add({c.n(1), c.x});
        }),
    folds(
        "half_plus_third",
        [](Ctx& c) {
          return c.add({c.q(1, 2), c.q(1, 3)});
        },
        [](Ctx& c) { return c.q(5, 6); }),
    folds(
        "constants_cancel",
        [](Ctx& c) {
          return c.add({c.n(2), c.n(-2), c.x});
        },
        [](Ctx& c) { return c.x; }),
    folds(
        "constants_cancel_two_others",
        [](Ctx& c) {
          return c.add({c.n(2), c.n(-2), c.x, c.y});
        },
        [](Ctx& c) {
          return c.add({c.x, c.y});
        }),
    folds(
        "sum_to_integer",
        [](Ctx& c) {
          return c.add({c.q(1, 2), c.q(1, 2)});
        },
        [](Ctx& c) { return c.n(1); }),
    stays("one_constant_in_sum",
          [](Ctx& c) {
            return c.add({c.n(2), c.x});
          }),
    stays("floats_in_sum",
          [](Ctx& c) {
            return c.add({c.f(0.5), c.f(0.25)});
          }),
    // products
    folds(
        "integers_in_product",
        [](Ctx& c) {
          return c.mul({c.n(2), c.n(3), c.x});
        },
        [](Ctx& c) {
          return c.mul({c.n(6), c.x});
        }),
    folds(
        "product_to_one",
        [](Ctx& c) {
          return c.mul({c.n(2), c.q(1, 2), c.x});
        },
        [](Ctx& c) { return c.x; }),
    folds(
        "zero_product",
        [](Ctx& c) {
          return c.mul({c.n(0), c.n(2), c.x});
        },
        [](Ctx& c) { return c.n(0); }),
    folds(
        "zero_times_undefined_power",
        [](Ctx& c) {
          return c.mul({c.n(0), c.n(2), c.pow(c.n(0), c.n(-1))});
        },
        [](Ctx& c) { return c.n(0); }),
    folds(
        "i_squared",
        [](Ctx& c) {
          return c.mul({c.I, c.I});
        },
        [](Ctx& c) { return c.n(-1); }),
    folds(
        "two_i_i_x",
        [](Ctx& c) {
          return c.mul({c.n(2), c.I, c.I, c.x});
        },
        [](Ctx& c) {
          return c.mul({c.n(-2), c.x});
        }),
    folds(
        "i_cubed",
        [](Ctx& c) {
          return c.mul({c.I, c.I, c.I});
        },
        [](Ctx& c) {
          return c.mul({c.n(-1), c.I});
        }),
    folds(
        "i_times_i_power",
        [](Ctx& c) {
          return c.mul({c.I, c.pow(c.I, c.n(3)), c.x});
        },
        [](Ctx& c) { return c.x; }),
    stays("three_i",
          [](Ctx& c) {
            return c.mul({c.n(3), c.I});
          }),
    stays("two_x_i",
          [](Ctx& c) {
            return c.mul({c.n(2), c.x, c.I});
          }),
    stays("float_product",
          [](Ctx& c) {
            return c.mul({c.f(2.0), c.f(3.0)});
          }),
    // products at the edge of a machine word: the exact value on either side of an overflow
    folds(
        "word_product_with_i",
        [](Ctx& c) {
          return c.mul({c.n(2), c.n(-3), c.I, c.x});
        },
        [](Ctx& c) {
          return c.mul({c.n(-6), c.x, c.I});
        }),
    folds(
        "product_to_least_word",
        [](Ctx& c) {
          return c.mul({c.n(-4611686018427387904L), c.n(2), c.x});
        },
        [](Ctx& c) {
          return c.mul({c.big("-9223372036854775808"), c.x});
        }),
    folds(
        "product_past_a_word",
        [](Ctx& c) {
          return c.mul({c.n(4611686018427387904L), c.n(2), c.x});
        },
        [](Ctx& c) {
          return c.mul({c.big("9223372036854775808"), c.x});
        }),
    folds(
        "least_word_factor",
        [](Ctx& c) {
          return c.mul({c.big("-9223372036854775808"), c.n(-1), c.x});
        },
        [](Ctx& c) {
          return c.mul({c.big("9223372036854775808"), c.x});
        }),
    folds(
        "rational_with_i_pair",
        [](Ctx& c) {
          return c.mul({c.q(1, 2), c.I, c.n(2), c.I, c.x});
        },
        [](Ctx& c) {
          return c.mul({c.n(-1), c.x});
        }),
    folds(
        "big_factor_back_to_a_word",
        [](Ctx& c) {
          return c.mul({c.big("18446744073709551616"), c.q(1, 4), c.n(-1), c.I});
        },
        [](Ctx& c) {
          return c.mul({c.n(-4611686018427387904L), c.I});
        }),
    folds(
        "word_product_of_one_to_a_lone_i",
        [](Ctx& c) {
          return c.mul({c.n(-1), c.I, c.n(-1)});
        },
        [](Ctx& c) { return c.I; }),
    folds(
        "word_product_of_one_keeps_the_rest",
        [](Ctx& c) {
          return c.mul({c.n(-1), c.x, c.I, c.n(-1), c.y});
        },
        [](Ctx& c) {
          return c.mul({c.x, c.y, c.I});
        }),
    folds(
        "word_product_of_many_factors",
        [](Ctx& c) {
          IdVec factors{c.n(2), c.n(3)};
          for (int k = 0; k < 20; ++k)
            factors.push_back(c.pool.symbol("s" + std::to_string(k), Domain::Real));
          return c.raw_mul(factors);
        },
        [](Ctx& c) {
          IdVec factors{c.n(6)};
          for (int k = 0; k < 20; ++k)
            factors.push_back(c.pool.symbol("s" + std::to_string(k), Domain::Real));
          return c.mul(factors);
        }),
    // powers of I
    folds(
        "i_pow_5", [](Ctx& c) { return c.pow(c.I, c.n(5)); }, [](Ctx& c) { return c.I; }),
    folds(
        "i_pow_minus_1", [](Ctx& c) { return c.pow(c.I, c.n(-1)); },
        [](Ctx& c) {
          return c.mul({c.n(-1), c.I});
        }),
    folds(
        "i_pow_4", [](Ctx& c) { return c.pow(c.I, c.n(4)); }, [](Ctx& c) { return c.n(1); }),
    folds(
        "i_pow_minus_4", [](Ctx& c) { return c.pow(c.I, c.n(-4)); }, [](Ctx& c) { return c.n(1); }),
    folds(
        "i_pow_huge", [](Ctx& c) { return c.pow(c.I, c.big("1000000000000000000000000000002")); },
        [](Ctx& c) { return c.n(-1); }),
    stays("i_pow_half", [](Ctx& c) { return c.pow(c.I, c.q(1, 2)); }),
    // integer powers
    folds(
        "two_pow_10", [](Ctx& c) { return c.pow(c.n(2), c.n(10)); },
        [](Ctx& c) { return c.n(1024); }),
    // powers at the edge of a machine word: the exact value on either side of an overflow
    folds(
        "three_pow_39_fills_a_word", [](Ctx& c) { return c.pow(c.n(3), c.n(39)); },
        [](Ctx& c) { return c.big("4052555153018976267"); }),
    folds(
        "three_pow_40_past_a_word", [](Ctx& c) { return c.pow(c.n(3), c.n(40)); },
        [](Ctx& c) { return c.big("12157665459056928801"); }),
    folds(
        "minus_two_pow_63_is_the_least_word", [](Ctx& c) { return c.pow(c.n(-2), c.n(63)); },
        [](Ctx& c) { return c.big("-9223372036854775808"); }),
    folds(
        "two_pow_63_past_a_word", [](Ctx& c) { return c.pow(c.n(2), c.n(63)); },
        [](Ctx& c) { return c.big("9223372036854775808"); }),
    folds(
        "big_base_squared", [](Ctx& c) { return c.pow(c.big("9223372036854775808"), c.n(2)); },
        [](Ctx& c) { return c.big("85070591730234615865843651857942052864"); }),
    folds(
        "zero_pow_zero", [](Ctx& c) { return c.pow(c.n(0), c.n(0)); },
        [](Ctx& c) { return c.n(1); }),
    folds(
        "zero_pow_3", [](Ctx& c) { return c.pow(c.n(0), c.n(3)); }, [](Ctx& c) { return c.n(0); }),
    stays("zero_pow_minus_1", [](Ctx& c) { return c.pow(c.n(0), c.n(-1)); }),
    folds(
        "two_pow_minus_3", [](Ctx& c) { return c.pow(c.n(2), c.n(-3)); },
        [](Ctx& c) { return c.q(1, 8); }),
    folds(
        "minus_two_pow_minus_3", [](Ctx& c) { return c.pow(c.n(-2), c.n(-3)); },
        [](Ctx& c) { return c.q(-1, 8); }),
    folds(
        "minus_one_pow_10_30",
        [](Ctx& c) { return c.pow(c.n(-1), c.big("1000000000000000000000000000000")); },
        [](Ctx& c) { return c.n(1); }),
    folds(
        "minus_one_pow_odd_huge",
        [](Ctx& c) { return c.pow(c.n(-1), c.big("-1000000000000000000000000000001")); },
        [](Ctx& c) { return c.n(-1); }),
    folds(
        "one_pow_huge", [](Ctx& c) { return c.pow(c.n(1), c.big("1099511627776")); },
        [](Ctx& c) { return c.n(1); }),
    stays("two_pow_2_pow_40", [](Ctx& c) { return c.pow(c.n(2), c.big("1099511627776")); }),
    folds(
        "largest_exponent_of_a_unit_free_base",
        [](Ctx& c) { return c.pow(c.n(0), c.n(4294967295)); }, [](Ctx& c) { return c.n(0); }),
    stays("exponent_above_u32", [](Ctx& c) { return c.pow(c.n(0), c.n(4294967296)); }),
    stays("rational_base", [](Ctx& c) { return c.pow(c.q(1, 2), c.n(3)); }),
    stays("rational_power_of_integer", [](Ctx& c) { return c.pow(c.n(4), c.q(1, 2)); }),
    // power identities
    folds(
        "one_pow_rational", [](Ctx& c) { return c.pow(c.n(1), c.q(1, 2)); },
        [](Ctx& c) { return c.n(1); }),
    stays("one_pow_symbol", [](Ctx& c) { return c.pow(c.n(1), c.x); }),
    folds(
        "power_of_power", [](Ctx& c) { return c.pow(c.pow(c.x, c.n(2)), c.n(3)); },
        [](Ctx& c) { return c.pow(c.x, c.n(6)); }),
    stays("power_of_rational_power", [](Ctx& c) { return c.pow(c.pow(c.x, c.q(1, 2)), c.n(2)); }),
    folds(
        "coefficient_power_splits",
        [](Ctx& c) {
          return c.pow(c.mul({c.n(3), c.x}), c.n(2));
        },
        [](Ctx& c) {
          return c.mul({c.pow(c.n(3), c.n(2)), c.pow(c.x, c.n(2))});
        }),
    folds(
        "minus_x_to_even_power",
        [](Ctx& c) {
          return c.pow(c.mul({c.n(-1), c.x}), c.n(4));
        },
        [](Ctx& c) { return c.pow(c.x, c.n(4)); }),
    folds(
        "minus_xy_squared",
        [](Ctx& c) {
          return c.pow(c.raw_mul({c.x, c.n(-1), c.y}), c.n(2));
        },
        [](Ctx& c) {
          return c.pow(c.raw_mul({c.x, c.y}), c.n(2));
        }),
    stays("minus_x_to_odd_power",
          [](Ctx& c) {
            return c.pow(c.mul({c.n(-1), c.x}), c.n(3));
          }),
    // functions at special points
    folds(
        "exp_0", [](Ctx& c) { return c.fn("exp", c.n(0)); }, [](Ctx& c) { return c.n(1); }),
    folds(
        "cosh_0", [](Ctx& c) { return c.fn("cosh", c.n(0)); }, [](Ctx& c) { return c.n(1); }),
    folds(
        "sin_0", [](Ctx& c) { return c.fn("sin", c.n(0)); }, [](Ctx& c) { return c.n(0); }),
    folds(
        "asin_0", [](Ctx& c) { return c.fn("asin", c.n(0)); }, [](Ctx& c) { return c.n(0); }),
    folds(
        "log_1", [](Ctx& c) { return c.fn("log", c.n(1)); }, [](Ctx& c) { return c.n(0); }),
    folds(
        "ln_1", [](Ctx& c) { return c.fn("ln", c.n(1)); }, [](Ctx& c) { return c.n(0); }),
    stays("cos_1", [](Ctx& c) { return c.fn("cos", c.n(1)); }),
    stays("sqrt_0", [](Ctx& c) { return c.fn("sqrt", c.n(0)); }),
    stays("acos_0", [](Ctx& c) { return c.fn("acos", c.n(0)); }),
    stays("exp_float_0", [](Ctx& c) { return c.fn("exp", c.f(0.0)); }),
    stays("exp_two_arguments",
          [](Ctx& c) {
            return c.pool.func("exp", {c.n(0), c.n(0)});
          }),
    stays("symbol", [](Ctx& c) { return c.x; }),
};
INSTANTIATE_TEST_SUITE_P(ConstFold, ConstFoldTable, ::testing::ValuesIn(kCases), Table::label);

// Fault: 10^4294967295 passes the exponent check and would be computed in full (about 1.7 GB,
// minutes under the interpreter lock). Powers beyond the size cap are left unevaluated, quickly.
TEST(ConstFoldPowerCap, AstronomicalPowersStayUnevaluated) {
  Ctx c;
  const auto start = std::chrono::steady_clock::now();
  const ExprId cases[] = {
      c.pow(c.n(10), c.n(4294967295)),
      c.pow(c.n(-10), c.n(-4294967295)),
      c.pow(c.big("123456789123456789123456789"), c.n(1000000)),
  };
  for (ExprId e : cases)
    EXPECT_FALSE(ConstFold{}.apply(e, c.pool).has_value()) << kernel::to_plain(e, c.pool);
  // Not a timing assertion on the fold itself: a full evaluation would run for minutes.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  // Up to the cap the power is exact: 2^(2^20) has 2^20 + 1 bits.
  const std::optional<RuleRewrite> rw = ConstFold{}.apply(c.pow(c.n(2), c.n(1 << 20)), c.pool);
  ASSERT_TRUE(rw.has_value());
  const std::optional<mpz_class> v = c.pool.as_integer(rw->value);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(mpz_sizeinbase(v->get_mpz_t(), 2), (std::size_t{1} << 20) + 1);
  EXPECT_EQ(mpz_scan1(v->get_mpz_t(), 0), std::size_t{1} << 20);
  // 7^1000 exactly, and its reciprocal.
  mpz_class seven_1000;
  mpz_ui_pow_ui(seven_1000.get_mpz_t(), 7, 1000);
  EXPECT_EQ(ConstFold{}.apply(c.pow(c.n(7), c.n(1000)), c.pool)->value, c.pool.integer(seven_1000));
  EXPECT_EQ(ConstFold{}.apply(c.pow(c.n(-7), c.n(-1000)), c.pool)->value,
            c.pool.rational(mpz_class(1), seven_1000));
}

TEST(ConstFoldHelpers, NumberNodes) {
  Ctx c;
  EXPECT_EQ(c.pool.as_rational(c.n(3)), mpq_class(3));
  EXPECT_EQ(c.pool.as_rational(c.q(-6, 8)), mpq_class(-3, 4));
  EXPECT_FALSE(c.pool.as_rational(c.f(0.5)).has_value());
  EXPECT_FALSE(c.pool.as_rational(c.add({c.n(1), c.n(2)})).has_value());
  EXPECT_THROW((void)c.pool.as_rational(ExprId{static_cast<std::uint32_t>(c.pool.len())}),
               FatalError);

  EXPECT_EQ(rational_to_node(mpq_class(6) / 3, c.pool), c.n(2));
  EXPECT_EQ(rational_to_node(mpq_class(-1, 8), c.pool), c.q(-1, 8));

  EXPECT_EQ(imaginary_unit_exponent(c.I, c.pool), mpz_class(1));
  EXPECT_EQ(imaginary_unit_exponent(c.pow(c.I, c.n(-3)), c.pool), mpz_class(-3));
  EXPECT_FALSE(imaginary_unit_exponent(c.pool.symbol("I", Domain::Real), c.pool).has_value());
  EXPECT_FALSE(imaginary_unit_exponent(c.pow(c.I, c.q(1, 2)), c.pool).has_value());
}

TEST(ConstFoldHelpers, LongRationalSumIsExact) {
  // The harmonic number H_200, folded in one firing.
  Ctx c;
  IdVec terms;
  mpq_class h;
  for (long k = 1; k <= 200; ++k) {
    terms.push_back(c.q(1, k));
    h += mpq_class(1, k);
  }
  terms.push_back(c.n(-3));
  h -= 3;
  const std::optional<RuleRewrite> rw = ConstFold{}.apply(c.add(terms), c.pool);
  ASSERT_TRUE(rw.has_value());
  EXPECT_EQ(c.pool.as_rational(rw->value), h);
}

// (c·rest)^n interns the rest first, whether or not c lets it fire, then c^n, rest^n and their
// product, in that order; a coefficient of several Integer factors is interned as their product.
TEST(ConstFoldCoefficientPower, InternsTheRestFirstAndThenTheFactors) {
  struct Row {
    const char* label;
    std::vector<long> integers;  // the Integer factors beside x and y
    bool fires;
  };
  for (const Row& row : std::vector<Row>{{"three", {3}, true},
                                         {"one", {1}, false},
                                         {"zero", {0}, false},
                                         {"minus_one", {-1}, false},
                                         {"two_times_three", {2, 3}, true},
                                         {"two_times_minus_one", {2, -1}, true}}) {
    SCOPED_TRACE(row.label);
    Ctx c;
    IdVec factors{c.x, c.y};
    mpz_class product = 1;
    for (long k : row.integers) {
      factors.push_back(c.n(k));
      product *= k;
    }
    const ExprId power = c.pow(c.mul(factors), c.n(3));  // odd: (−1·rest)^n stays as it is
    const std::size_t before = c.pool.len();
    const std::optional<RuleRewrite> rw = ConstFold{}.apply(power, c.pool);
    const std::size_t after = c.pool.len();
    const ExprId rest = c.mul({c.x, c.y});
    EXPECT_EQ(rest.value, before);
    if (!row.fires) {
      EXPECT_FALSE(rw.has_value());
      EXPECT_EQ(after, before + 1);
      continue;
    }
    ASSERT_TRUE(rw.has_value());
    const bool new_coefficient = row.integers.size() > 1;
    const ExprId coefficient = c.pool.integer(product);
    if (new_coefficient) {
      EXPECT_EQ(coefficient.value, before + 1);
    }
    const ExprId coefficient_power = c.pow(coefficient, c.n(3));
    const ExprId rest_power = c.pow(rest, c.n(3));
    const std::size_t first = before + (new_coefficient ? 2 : 1);
    EXPECT_EQ(coefficient_power.value, first);
    EXPECT_EQ(rest_power.value, first + 1);
    EXPECT_EQ(rw->value, c.mul({coefficient_power, rest_power}));
    EXPECT_EQ(rw->value.value, first + 2);
    EXPECT_EQ(after, first + 3);
  }
}

}  // namespace
}  // namespace corvenna::simplify
