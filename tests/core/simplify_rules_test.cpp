// The identity, flattening, ordering and collecting rules, one table of cases, and their helpers.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "core/kernel/kernel.hpp"
#include "core/simplify/rules.hpp"
#include "tests/core/support.hpp"

namespace corvenna::simplify {
namespace {

using kernel::Domain;
using kernel::IdVec;

// Members are initialised in declaration order, so x, y, z and then A to D are interned in that
// order and get ascending ids. The ordering cases lean on this: x·y counts as sorted and y·x does
// not. Reordering the members changes what those cases test.
struct Ctx : test_support::PoolCtx {
  ExprId x = pool.symbol("x", Domain::Real);
  ExprId y = pool.symbol("y", Domain::Real);
  ExprId z = pool.symbol("z", Domain::Real);
  ExprId A = nc("A");
  ExprId B = nc("B");
  ExprId C = nc("C");
  ExprId D = nc("D");

  // The false flag makes the symbol noncommutative, and a product holding such a symbol keeps its
  // factors in the order given. The node is interned directly because the flag is a field of the
  // node itself.
  ExprId nc(const char* name) { return pool.intern(kernel::Symbol{name, Domain::Real, false}); }
  ExprId sqrt(ExprId a) { return pool.func("sqrt", {a}); }
  // GCC 12 warns, wrongly, that copying or moving an empty inline vector reads its storage.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  ExprId empty_sum() { return pool.add(IdVec{}); }
  ExprId empty_product() { return pool.mul(IdVec{}); }
  // A product whose single factor is the empty product: the smallest input in which FlattenMul
  // finds a nested product but has nothing to put in its place.
  ExprId around_empty_product() { return pool.intern(kernel::Mul{{empty_product()}}); }
#pragma GCC diagnostic pop
};

using Table = test_support::RuleTable<Ctx>;
using RuleCase = Table::Case;
using test_support::make;
// The tables below are built before any pool exists, so each case stores functions rather than
// ids: one makes the rule, one builds the input and, for a firing case, one builds the expected
// value. An id means something only in its own pool, so they run later on the test's own Ctx.
constexpr auto fires = &Table::fires;
constexpr auto declines = &Table::declines;

class RuleTable : public ::testing::TestWithParam<RuleCase> {};

// The check receives the pool context and hands the rewrite back through rw, which stays empty
// when the rule declines. The side-condition test below therefore concerns firing cases alone.
TEST_P(RuleTable, RewritesInOneStepOrDeclines) {
  Ctx c;
  std::optional<RuleRewrite> rw;
  Table::check(GetParam(), c, rw);
  if (rw) {
    // No rule in these tables may attach a condition to its step. A firing PowZero does attach
    // one, so the tables hold just its declining cases and its firing has a test of its own
    // further down.
    EXPECT_TRUE(rw->steps[0].side_conditions.empty());
  }
}

// Inputs come in two forms. c.add and c.mul put commutative operands in ascending id order, while
// pool.intern of a raw Add or Mul keeps the operands exactly as listed. A case uses the raw form
// when the position or disorder of its operands is the point.
const RuleCase kIdentityCases[] = {
    fires(
        "flatten_mul_commutative", make<FlattenMul>,
        [](Ctx& c) {
          return c.mul({c.x, c.mul({c.y, c.z})});
        },
        [](Ctx& c) {
          return c.mul({c.x, c.y, c.z});
        }),
    fires(
        "flatten_mul_keeps_noncommutative_order", make<FlattenMul>,
        [](Ctx& c) {
          // A, B and C do not commute, so the inner factors must land exactly where the inner
          // product stood: A·(B·C) becomes A·B·C.
          return c.mul({c.A, c.mul({c.B, c.C})});
        },
        [](Ctx& c) {
          return c.mul({c.A, c.B, c.C});
        }),
    fires(
        "flatten_mul_splices_every_product", make<FlattenMul>,
        [](Ctx& c) {
          // Nested products stand at both ends with a plain factor between them, so a rule that
          // spliced just the first one would give a different id. The noncommutative factors pin
          // the order to A, B, x, C, D, y.
          return c.pool.intern(kernel::Mul{{c.mul({c.A, c.B}), c.x, c.mul({c.C, c.D, c.y})}});
        },
        [](Ctx& c) {
          return c.mul({c.A, c.B, c.x, c.C, c.D, c.y});
        }),
    declines("flatten_mul_flat", make<FlattenMul>,
             [](Ctx& c) {
               return c.mul({c.x, c.y});
             }),
    fires(
        "flatten_mul_splices_an_empty_product", make<FlattenMul>,
        [](Ctx& c) { return c.around_empty_product(); }, [](Ctx& c) { return c.empty_product(); }),
    fires(
        "flatten_add", make<FlattenAdd>,
        [](Ctx& c) {
          return c.add({c.x, c.add({c.y, c.z})});
        },
        [](Ctx& c) {
          return c.add({c.x, c.y, c.z});
        }),
    fires(
        "mul_zero", make<MulZero>,
        [](Ctx& c) {
          return c.mul({c.n(0), c.x});
        },
        [](Ctx& c) { return c.n(0); }),
    declines("mul_zero_times_undefined_power", make<MulZero>,
             [](Ctx& c) {
               // 0^-1 is a division by zero, so the product has no value and must not collapse to
               // 0. The next case has the exponent 2 instead: 0^2 is defined, and the rule fires.
               return c.mul({c.n(0), c.pow(c.n(0), c.n(-1))});
             }),
    fires(
        "mul_zero_times_zero_squared", make<MulZero>,
        [](Ctx& c) {
          return c.mul({c.n(0), c.pow(c.n(0), c.n(2))});
        },
        [](Ctx& c) { return c.n(0); }),
    declines("mul_zero_times_nan", make<MulZero>,
             [](Ctx& c) {
               // The zero comes last here and the NaN first; in the next case the zero comes first
               // and the infinity last. Together they require every factor to be examined: a rule
               // that stopped at the zero would miss the infinity.
               return c.pool.intern(kernel::Mul{
                   {c.pool.float_(std::numeric_limits<double>::quiet_NaN(), 53), c.x, c.n(0)}});
             }),
    declines("mul_zero_times_infinity_after_the_zero", make<MulZero>,
             [](Ctx& c) {
               return c.pool.intern(kernel::Mul{
                   {c.n(0), c.x, c.pool.float_(std::numeric_limits<double>::infinity(), 53)}});
             }),
    declines("mul_zero_rational_zero", make<MulZero>,
             [](Ctx& c) {
               // q(0, 1) remains a Rational node even though its value is 0, and the rule matches
               // Integer nodes alone.
               return c.mul({c.q(0, 1), c.x});
             }),
    fires(
        "add_zero", make<AddZero>,
        [](Ctx& c) {
          return c.add({c.n(0), c.x});
        },
        [](Ctx& c) { return c.x; }),
    fires(
        "add_zero_all_zero", make<AddZero>,
        [](Ctx& c) {
          // Dropping both terms leaves nothing, and the result must then be the Integer 0 and not
          // a sum without terms.
          return c.add({c.n(0), c.n(0)});
        },
        [](Ctx& c) { return c.n(0); }),
    fires(
        "add_zero_keeps_the_rest", make<AddZero>,
        [](Ctx& c) {
          return c.add({c.n(0), c.x, c.n(0), c.y});
        },
        [](Ctx& c) {
          return c.add({c.x, c.y});
        }),
    declines("add_zero_float_zero", make<AddZero>,
             [](Ctx& c) {
               // A floating zero is not an Integer node, so it stays in the sum.
               return c.add({c.pool.float_(0.0, 53), c.x});
             }),
    fires(
        "mul_one_all_one", make<MulOne>,
        [](Ctx& c) {
          return c.mul({c.n(1), c.n(1)});
        },
        [](Ctx& c) { return c.n(1); }),
    fires(
        "mul_one_removes_every_one", make<MulOne>,
        [](Ctx& c) {
          // Interned raw to keep the ones apart, at positions 0 and 2. Sorting by id would put the
          // two equal ids side by side.
          return c.pool.intern(kernel::Mul{{c.n(1), c.x, c.n(1), c.y}});
        },
        [](Ctx& c) {
          return c.mul({c.x, c.y});
        }),
    declines("pow_zero_zero_to_zero", make<PowZero>, [](Ctx& c) { return c.pow(c.n(0), c.n(0)); }),
    declines("pow_zero_rational_exponent", make<PowZero>,
             [](Ctx& c) { return c.pow(c.x, c.q(0, 1)); }),
    fires(
        "pow_one", make<PowOne>, [](Ctx& c) { return c.pow(c.x, c.n(1)); },
        [](Ctx& c) { return c.x; }),
    fires(
        "sqrt_16", make<SqrtInteger>, [](Ctx& c) { return c.sqrt(c.n(16)); },
        [](Ctx& c) { return c.n(4); }),
    fires(
        "sqrt_of_largest_64_bit_square", make<SqrtInteger>,
        [](Ctx& c) { return c.sqrt(c.big("18446744065119617025")); },  // (2^32 - 1)^2
        [](Ctx& c) { return c.n(4294967295); }),
    declines("sqrt_15", make<SqrtInteger>, [](Ctx& c) { return c.sqrt(c.n(15)); }),
    declines("sqrt_8", make<SqrtInteger>, [](Ctx& c) { return c.sqrt(c.n(8)); }),
    declines("sqrt_0", make<SqrtInteger>, [](Ctx& c) { return c.sqrt(c.n(0)); }),
    declines("sqrt_negative", make<SqrtInteger>, [](Ctx& c) { return c.sqrt(c.n(-4)); }),
    declines("sqrt_2_pow_64", make<SqrtInteger>,
             [](Ctx& c) { return c.sqrt(c.big("18446744073709551616")); }),
    declines("sqrt_two_arguments", make<SqrtInteger>,
             [](Ctx& c) {
               // Only the one-argument form is a square root to this rule; the name alone is not
               // enough, even though 16 is a perfect square.
               return c.pool.func("sqrt", {c.n(16), c.n(4)});
             }),
    fires(
        "canonical_order_sum", make<CanonicalOrder>,
        [](Ctx& c) {
          return c.pool.intern(kernel::Add{{c.z, c.y, c.x}});
        },
        [](Ctx& c) {
          return c.add({c.x, c.y, c.z});
        }),
    fires(
        "canonical_order_commutative_product", make<CanonicalOrder>,
        [](Ctx& c) {
          return c.pool.intern(kernel::Mul{{c.y, c.x}});
        },
        [](Ctx& c) {
          return c.mul({c.x, c.y});
        }),
    declines("canonical_order_noncommutative_product", make<CanonicalOrder>,
             [](Ctx& c) {
               // One noncommutative factor fixes the order of the whole product: y and x are out
               // of order, but B stands between them, so the rule leaves all three alone.
               return c.pool.intern(kernel::Mul{{c.y, c.B, c.x}});
             }),
    declines("canonical_order_sorted", make<CanonicalOrder>,
             [](Ctx& c) {
               // Declining on sorted operands is what lets repeated application come to rest.
               return c.add({c.x, c.y});
             }),
};
INSTANTIATE_TEST_SUITE_P(Identities, RuleTable, ::testing::ValuesIn(kIdentityCases), Table::label);

// SubSelf splits each term into an integer coefficient and a rest, then adds the coefficients of
// equal rests. CollectMulFactors does the same for products with bases and integer exponents. Each
// rule does just its own step, so some expected values are deliberately left unflattened or
// unfolded.
const RuleCase kCollectCases[] = {
    fires(
        "like_terms", make<SubSelf>,
        [](Ctx& c) {
          return c.add({c.mul({c.n(2), c.x}), c.mul({c.n(3), c.x})});
        },
        [](Ctx& c) {
          return c.mul({c.n(5), c.x});
        }),
    fires(
        "x_minus_x", make<SubSelf>,
        [](Ctx& c) {
          // A bare x counts as 1·x, so the coefficients are 1 and -1. Their sum of 0 removes the
          // group, and with no group left the value is the Integer 0.
          return c.add({c.x, c.mul({c.n(-1), c.x})});
        },
        [](Ctx& c) { return c.n(0); }),
    fires(
        "integer_group", make<SubSelf>,
        [](Ctx& c) {
          // A plain integer is its own coefficient over the rest 1, so 2 and 3 form one group
          // worth 5 and x stays as it was.
          return c.add({c.n(2), c.n(3), c.x});
        },
        [](Ctx& c) {
          return c.add({c.x, c.n(5)});
        }),
    declines("distinct_rests", make<SubSelf>,
             [](Ctx& c) {
               return c.add({c.x, c.y});
             }),
    fires(
        "every_integer_factor_multiplies", make<SubSelf>,
        [](Ctx& c) {
          // All integer factors of a term go into its coefficient: 2·3·x gives 6 over the rest x,
          // the bare x gives 1, and the total is 7.
          return c.add({c.pool.intern(kernel::Mul{{c.n(2), c.n(3), c.x}}), c.x});
        },
        [](Ctx& c) {
          return c.mul({c.n(7), c.x});
        }),
    fires(
        "rational_factor_stays_in_the_rest", make<SubSelf>,
        [](Ctx& c) {
          // Only Integer factors count as a coefficient. Each term is therefore 1 times the rest
          // ½·x, and the two collect to 2·(½·x) without multiplying out to x.
          const ExprId t = c.mul({c.q(1, 2), c.x});
          return c.add({t, t});
        },
        [](Ctx& c) {
          return c.mul({c.n(2), c.mul({c.q(1, 2), c.x})});
        }),
    fires(
        "product_rest_nests", make<SubSelf>,
        [](Ctx& c) {
          // Both products sort to the same rest x·y, so they group although written in different
          // orders. The result keeps that rest as a nested product, 5·(x·y); splicing it is
          // FlattenMul's work.
          return c.add({c.mul({c.n(2), c.x, c.y}), c.mul({c.n(3), c.y, c.x})});
        },
        [](Ctx& c) {
          return c.mul({c.n(5), c.mul({c.x, c.y})});
        }),
    fires(
        "zero_coefficient_group_vanishes", make<SubSelf>,
        [](Ctx& c) {
          // The group of y has a single term, yet the rule still fires: a zero coefficient is
          // reason enough to drop a group.
          return c.add({c.mul({c.n(0), c.y}), c.x});
        },
        [](Ctx& c) { return c.x; }),
    fires(
        "x_times_x", make<CollectMulFactors>,
        [](Ctx& c) {
          return c.mul({c.x, c.x});
        },
        [](Ctx& c) { return c.pow(c.x, c.n(2)); }),
    fires(
        "exponents_add", make<CollectMulFactors>,
        [](Ctx& c) {
          return c.mul({c.pow(c.x, c.n(2)), c.pow(c.x, c.n(3))});
        },
        [](Ctx& c) { return c.pow(c.x, c.n(5)); }),
    fires(
        "x_over_x", make<CollectMulFactors>,
        [](Ctx& c) {
          return c.mul({c.x, c.pow(c.x, c.n(-1))});
        },
        [](Ctx& c) { return c.n(1); }),
    fires(
        "rational_exponents_are_bases", make<CollectMulFactors>,
        [](Ctx& c) {
          // A power is split into base and exponent only when the exponent is an Integer. x^(1/2)
          // is thus a base in its own right with exponent 1, and two of them give (x^(1/2))^2.
          const ExprId r = c.pow(c.x, c.q(1, 2));
          return c.mul({r, r});
        },
        [](Ctx& c) { return c.pow(c.pow(c.x, c.q(1, 2)), c.n(2)); }),
    fires(
        "two_times_two", make<CollectMulFactors>,
        [](Ctx& c) {
          // Integers are bases like any other, so the result is the power 2^2 and not the number
          // 4.
          return c.mul({c.n(2), c.n(2)});
        },
        [](Ctx& c) { return c.pow(c.n(2), c.n(2)); }),
    fires(
        "zero_exponent_factor_vanishes", make<CollectMulFactors>,
        [](Ctx& c) {
          // Nothing repeats here; the exponent 0 alone makes the rule fire and drop the factor.
          return c.mul({c.y, c.pow(c.x, c.n(0))});
        },
        [](Ctx& c) { return c.y; }),
    fires(
        "power_base_repeats_a_factor_apart", make<CollectMulFactors>,
        [](Ctx& c) {
          // Sorted by id, y falls between x and x^2, so the repeat has to be found across another
          // factor. A bare x has exponent 1, and 1 + 2 = 3.
          return c.mul({c.x, c.y, c.pow(c.x, c.n(2))});
        },
        [](Ctx& c) {
          return c.mul({c.pow(c.x, c.n(3)), c.y});
        }),
    fires(
        "two_powers_of_one_base_apart", make<CollectMulFactors>,
        [](Ctx& c) {
          // The order of creation matters: the square, then w, then the cube. Creating w before or
          // after both powers would make them neighbours in the sorted product, and the case would
          // no longer test a repeat apart.
          const ExprId square = c.pow(c.x, c.n(2));
          const ExprId w = c.pool.symbol("w", Domain::Real);  // its id falls between the powers
          return c.mul({square, w, c.pow(c.x, c.n(3))});
        },
        [](Ctx& c) {
          return c.mul({c.pow(c.x, c.n(5)), c.pool.symbol("w", Domain::Real)});
        }),
    fires(
        "repeat_apart_in_a_product_out_of_order", make<CollectMulFactors>,
        [](Ctx& c) {
          // Interned raw because c.mul would sort the two y factors next to each other.
          return c.pool.intern(kernel::Mul{{c.y, c.x, c.y}});
        },
        [](Ctx& c) {
          return c.mul({c.pow(c.y, c.n(2)), c.x});
        }),
    fires(
        "exponent_sum_past_a_machine_word", make<CollectMulFactors>,
        [](Ctx& c) {
          // 2^62 + 2^62 = 2^63, one more than a signed 64-bit integer can hold, so the sum must
          // not be computed in such a word.
          const ExprId half = c.pow(c.x, c.big("4611686018427387904"));  // 2^62
          return c.mul({half, half});
        },
        [](Ctx& c) { return c.pow(c.x, c.big("9223372036854775808")); }),
    fires(
        "exponent_past_a_machine_word", make<CollectMulFactors>,
        [](Ctx& c) {
          // Here an exponent is already too large on its own: 1 + (-2^64) = -(2^64 - 1). Reading
          // only its low 64 bits would give 0 and a wrong sum.
          return c.mul({c.x, c.pow(c.x, c.big("-18446744073709551616"))});  // -2^64
        },
        [](Ctx& c) { return c.pow(c.x, c.big("-18446744073709551615")); }),
    fires(
        "exponents_cancel_at_the_word_limits", make<CollectMulFactors>,
        [](Ctx& c) {
          // The largest long and its negative add to exactly 0, so the base x disappears and y
          // remains by itself, not as a product of one factor.
          return c.mul({c.pow(c.x, c.n(std::numeric_limits<long>::max())),
                        c.pow(c.x, c.n(-std::numeric_limits<long>::max())), c.y});
        },
        [](Ctx& c) { return c.y; }),
    fires(
        "zero_exponent_first_of_two", make<CollectMulFactors>,
        [](Ctx& c) {
          // In zero_exponent_factor_vanishes the other factor has the lower id and x^0 comes last;
          // here x^0 comes first, so both places of a dropped factor are covered.
          const ExprId unit = c.pow(c.x, c.n(0));
          return c.mul({unit, c.pool.symbol("w", Domain::Real)});  // w's id is the higher
        },
        [](Ctx& c) { return c.pool.symbol("w", Domain::Real); }),
    declines("distinct_power_bases", make<CollectMulFactors>,
             [](Ctx& c) {
               return c.mul({c.pow(c.x, c.n(2)), c.y, c.pow(c.z, c.n(-1))});
             }),
    declines("power_of_a_power_factor", make<CollectMulFactors>,
             [](Ctx& c) {
               // The factors split into the base x with exponent 2 and the base x^2 with exponent
               // 3. These bases differ, even though the first factor as a whole is the base of the
               // second.
               const ExprId square = c.pow(c.x, c.n(2));  // the base of the cube, not a repeat of x
               return c.mul({square, c.y, c.pow(square, c.n(3))});
             }),
    declines("distinct_bases", make<CollectMulFactors>,
             [](Ctx& c) {
               return c.mul({c.x, c.y});
             }),
    fires(
        "noncommutative_neighbours", make<CollectMulFactors>,
        [](Ctx& c) {
          return c.mul({c.A, c.A, c.B});
        },
        [](Ctx& c) {
          return c.mul({c.pow(c.A, c.n(2)), c.B});
        }),
    declines("noncommutative_apart", make<CollectMulFactors>,
             [](Ctx& c) {
               // A cannot move past B, so equal noncommutative bases collect only when they are
               // neighbours.
               return c.mul({c.A, c.B, c.A});
             }),
    fires(
        "noncommutative_cancel", make<CollectMulFactors>,
        [](Ctx& c) {
          // B and B^-1 are neighbours and their exponents add to 0. The one factor left is
          // returned as A itself.
          return c.mul({c.A, c.B, c.pow(c.B, c.n(-1))});
        },
        [](Ctx& c) { return c.A; }),
    fires(
        "expand_commutative", make<ExpandMul>,
        [](Ctx& c) {
          // The term 1 of the sum yields 1·y, which stays as it is: removing the one is MulOne's
          // work.
          return c.mul({c.add({c.x, c.n(1)}), c.y});
        },
        [](Ctx& c) {
          return c.add({c.mul({c.x, c.y}), c.mul({c.n(1), c.y})});
        }),
    fires(
        "expand_term_goes_first", make<ExpandMul>,
        [](Ctx& c) {
          return c.mul({c.A, c.add({c.B, c.C}), c.D});
        },
        [](Ctx& c) {
          return c.add({c.mul({c.B, c.A, c.D}), c.mul({c.C, c.A, c.D})});
        }),
    fires(
        "expand_empty_sum", make<ExpandMul>,
        [](Ctx& c) {
          // A sum without terms distributes into no products at all, and the result is the Integer
          // 0.
          return c.mul({c.x, c.empty_sum()});
        },
        [](Ctx& c) { return c.n(0); }),
    declines("expand_without_sum", make<ExpandMul>,
             [](Ctx& c) {
               return c.mul({c.x, c.y});
             }),
};
INSTANTIATE_TEST_SUITE_P(Collecting, RuleTable, ::testing::ValuesIn(kCollectCases), Table::label);

// x^0 → 1 holds only for x ≠ 0. The test reads the rendered step log, so it covers the rule's
// name, the expression before and after, and the recorded condition.
TEST(RuleHelpers, PowZeroRecordsTheNonZeroCondition) {
  Ctx c;
  const ExprId e = c.pow(c.x, c.n(0));
  const std::optional<RuleRewrite> rw = PowZero{}.apply(e, c.pool);
  ASSERT_TRUE(rw.has_value());
  EXPECT_EQ(rw->value, c.n(1));
  EXPECT_EQ(kernel::step_log_text(rw->steps, c.pool),
            "step 1: pow_zero applied to x^0 → 1  [x ≠ 0]");
}

TEST(RuleHelpers, IntegerTestsAcceptOnlyIntegerNodes) {
  Ctx c;
  EXPECT_TRUE(is_integer_zero(c.n(0), c.pool));
  EXPECT_FALSE(is_integer_zero(c.q(0, 1), c.pool));
  EXPECT_FALSE(is_integer_zero(c.pool.float_(0.0, 53), c.pool));
  EXPECT_TRUE(is_integer_one(c.n(1), c.pool));
  EXPECT_FALSE(is_integer_one(c.q(1, 1), c.pool));
  EXPECT_FALSE(is_integer_one(c.n(-1), c.pool));
  EXPECT_FALSE(is_integer_one(c.n(0), c.pool));
  EXPECT_FALSE(is_integer_one(c.big("18446744073709551617"), c.pool));  // 2^64 + 1: low limb 1
  EXPECT_FALSE(is_integer_zero(c.big("18446744073709551616"), c.pool));
  // An exponent of 1 gives back the base itself, so no x^1 node appears that PowOne would then
  // have to remove.
  EXPECT_EQ(integer_power_node(c.x, mpz_class(1), c.pool), c.x);
  EXPECT_EQ(integer_power_node(c.x, mpz_class(3), c.pool), c.pow(c.x, c.n(3)));
}

// A declining rule interns exactly what it interned before declining: the rest of each term
// with an Integer coefficient and two other factors or more, in term order; nothing else.
TEST(RuleHelpers, DecliningCollectionInternsTheRestsOfTermsInOrder) {
  Ctx c;
  const ExprId w = c.pool.symbol("w", Domain::Real);
  // Built before minus_xw on purpose: the lower id puts it first in the sorted sum, although it is
  // listed last when the sum is made. This tells term order from the order of writing.
  const ExprId two_yz = c.mul({c.n(2), c.y, c.z});
  const ExprId minus_xw = c.mul({c.n(-1), c.x, w});
  const ExprId sum = c.add({minus_xw, c.mul({c.n(3), c.x}), c.pow(c.y, c.n(2)), two_yz});
  // Taken after the whole sum is built, so that any growth from here on is the rule's doing. New
  // ids are handed out in sequence, which makes this length the id of the next new node.
  const std::size_t before = c.pool.len();
  EXPECT_FALSE(SubSelf{}.apply(sum, c.pool).has_value());
  // The two new nodes are y·z and x·w. The rest of 3·x is x, which exists already, and y^2 has no
  // integer coefficient to split off.
  ASSERT_EQ(c.pool.len(), before + 2);
  // The sum holds its terms in ascending id order: 2·y·z first.
  ASSERT_LT(two_yz, minus_xw);
  // Interning an existing node returns its old id, so these calls look up what the rule made. They
  // have to follow the length check, since looking up a product that did not exist would create
  // it.
  EXPECT_EQ(c.mul({c.y, c.z}).value, before);
  EXPECT_EQ(c.mul({c.x, w}).value, before + 1);
  // Declining again interns nothing new.
  EXPECT_FALSE(SubSelf{}.apply(sum, c.pool).has_value());
  EXPECT_EQ(c.pool.len(), before + 2);
}

// Past the few operands the rules keep on the stack (16 inner lists, 64 dropped positions, 16
// rests or bases) they read the nodes again or use the heap: long lists, with the operands that
// matter at both ends, rewrite as short ones do.
TEST(RuleHelpers, LongOperandListsRewriteLikeShortOnes) {
  Ctx c;
  auto symbols = [&](const char* prefix, std::size_t n, bool commutative) {
    IdVec out;
    for (std::size_t i = 0; i < n; ++i) {
      const std::string name = prefix + std::to_string(i);
      out.push_back(commutative ? c.pool.symbol(name, Domain::Real) : c.nc(name.c_str()));
    }
    return out;
  };
  // Insertions happen one after another, so with ascending positions each number is the operand's
  // final index. The list is taken by value, leaving the caller's copy unchanged for later use.
  auto with_at = [](IdVec ids, std::initializer_list<std::pair<std::size_t, ExprId>> put) {
    for (auto [at, id] : put) ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(at), id);
    return ids;
  };
  // A declined rule gives back the input, which differs from every value expected below, so a rule
  // that wrongly declines on a long list fails the comparison.
  auto rewrite = [&](const SimplifyRule& rule, ExprId e) {
    const std::optional<RuleRewrite> rw = rule.apply(e, c.pool);
    return rw ? rw->value : e;
  };
  const IdVec s = symbols("s", 70, true);
  const IdVec a = symbols("a", 70, false);
  const IdVec b = symbols("b", 4, false);

  // 72 terms with zeros at indexes 2 and 66, the second beyond the first 64 positions. The raw
  // node keeps them there, where sorting would move them.
  const ExprId zeros = c.pool.intern(kernel::Add{with_at(s, {{2, c.n(0)}, {66, c.n(0)}})});
  EXPECT_EQ(rewrite(AddZero{}, zeros), c.pool.add(s));
  // The factors do not commute, so the comparison also checks that the 70 survivors keep their
  // order around the removed ones.
  const ExprId ones = c.pool.intern(kernel::Mul{with_at(a, {{3, c.n(1)}, {67, c.n(1)}})});
  EXPECT_EQ(rewrite(MulOne{}, ones), c.pool.mul(a));

  const IdVec a20(a.begin(), a.begin() + 20);
  const ExprId nested = c.pool.intern(kernel::Mul{with_at(
      a20, {{1, c.mul({b[0], b[1]})}, {19, c.mul({b[2], b[3]})}})});
  // Splicing the pair at index 1 lengthens the list by one, so the second pair, at index 19
  // before, starts at index 20 after.
  EXPECT_EQ(rewrite(FlattenMul{}, nested),
            c.pool.mul(with_at(a20, {{1, b[0]}, {2, b[1]}, {20, b[2]}, {21, b[3]}})));
  const IdVec s20(s.begin(), s.begin() + 20);
  const ExprId nested_sum = c.pool.intern(kernel::Add{with_at(s20, {{18, c.add({s[40], s[41]})}})});
  EXPECT_EQ(rewrite(FlattenAdd{}, nested_sum),
            c.pool.add(with_at(s20, {{18, s[40]}, {19, s[41]}})));

  // 3·…·2·… and the bare product collect to 7·(the product).
  const ExprId product = c.pool.mul(s);
  // The factors 3 and 2 sit at indexes 1 and 66 and give the coefficient 6. The other 70 factors
  // must form the very node of the bare product, coefficient 1, for the two terms to group: 6 + 1
  // = 7.
  const ExprId six_times =
      c.pool.intern(kernel::Mul{with_at(s, {{1, c.n(3)}, {66, c.n(2)}})});
  EXPECT_EQ(rewrite(SubSelf{}, c.pool.intern(kernel::Add{{six_times, product}})),
            c.mul({c.n(7), product}));

  const IdVec s19(s.begin(), s.begin() + 19);
  // The square is the twentieth factor, beyond the first 16 bases, and it repeats s[5] near the
  // front: 1 + 2 = 3.
  const ExprId repeated = c.pool.mul(with_at(s19, {{19, c.pow(s[5], c.n(2))}}));
  IdVec collected(s19.begin(), s19.begin() + 5);
  collected.push_back(c.pow(s[5], c.n(3)));
  collected.insert(collected.end(), s19.begin() + 6, s19.end());
  EXPECT_EQ(rewrite(CollectMulFactors{}, repeated), c.pool.mul(collected));
}

TEST(RuleHelpers, IntegerSqrt) {
  // The root is rounded down. (2^32 - 1)^2 = 18446744065119617025, so that value and the maximum
  // both give 4294967295, while one less gives 4294967294. A root taken through a double, with its
  // 53 bits, could come out one too high at this end.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {{0, 0},
                                                           {1, 1},
                                                           {2, 1},
                                                           {3, 1},
                                                           {4, 2},
                                                           {15, 3},
                                                           {16, 4},
                                                           {kMax, 4294967295},
                                                           {18446744065119617025ULL, 4294967295},
                                                           {18446744065119617024ULL, 4294967294}};
  for (auto [n, root] : cases) EXPECT_EQ(integer_sqrt_u64(n), root) << n;
}

TEST(RuleHelpers, SplitIntegerCoefficient) {
  Ctx c;
  struct Case {
    ExprId in;
    long coeff;
    ExprId rest;
  };
  // In each case the coefficient times the rest equals the input. Integer factors are gathered
  // from any position (2·x·3·y gives 6 and x·y), and a purely numeric input leaves the rest 1. The
  // empty product has nothing to split, so it is its own rest with coefficient 1.
  const Case cases[] = {
      {c.mul({c.n(2), c.x}), 2, c.x},
      {c.pool.intern(kernel::Mul{{c.n(2), c.x, c.n(3), c.y}}), 6, c.mul({c.x, c.y})},
      {c.mul({c.n(2), c.n(5)}), 10, c.n(1)},
      {c.mul({c.q(1, 2), c.x}), 1, c.mul({c.q(1, 2), c.x})},
      {c.mul({}), 1, c.mul({})},
      {c.n(-7), -7, c.n(1)},
      {c.x, 1, c.x},
  };
  for (const Case& k : cases) {
    const auto [coeff, rest] = split_integer_coefficient(k.in, c.pool);
    EXPECT_EQ(coeff, k.coeff) << kernel::to_plain(k.in, c.pool);
    EXPECT_EQ(rest, k.rest) << kernel::to_plain(k.in, c.pool);
  }
}

}  // namespace
}  // namespace corvenna::simplify
