// The base sorts and their primitives: each table row is a program expression, type-checked
// against a fresh registry and evaluated, with the expected result written in the sort's own
// notation ("none" when the primitive gives no value).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <gmpxx.h>

#include "pelloq/constraint/constraint.hpp"
#include "pelloq/sort/bigint.hpp"
#include "pelloq/sort/bigrat.hpp"
#include "pelloq/sort/bool.hpp"
#include "pelloq/sort/detail/numeric.hpp"
#include "pelloq/sort/eq.hpp"
#include "pelloq/sort/f64.hpp"
#include "pelloq/sort/i64.hpp"
#include "pelloq/sort/string.hpp"
#include "pelloq/sort/unit.hpp"
#include "pelloq/util/fatal.hpp"
#include "sort_test_support.hpp"

namespace pelloq::testing {
namespace {

using sort::SortRef;

// A value written in its sort's notation: i64 decimal, f64 to-string text, String quoted,
// bool, Unit "()", BigInt decimal, BigRat "n/d" (or "n" when d = 1).
std::string show(Value v, const SortRef& s) {
  // The sort's registered name picks the decoder, because a Value is a bare word and the same bits
  // mean different things under different sorts. A sort that has no branch here shows as "?".
  const std::string name(s->name().str());
  if (name == "i64") return std::to_string(sort::i64_of(v));
  if (name == "f64") return sort::detail::f64_to_string(sort::f64_of(v));
  if (name == "String") return "\"" + std::string(sort::string_value_symbol(v).str()) + "\"";
  // A word other than 0 counts as true, the same reading the Bool test at the end of this file
  // asks of "not".
  if (name == "bool") return v.bits != 0 ? "true" : "false";
  if (name == "Unit") return "()";
  if (name == "BigInt") return sort::BigIntSort::load(v).get_str();
  // GMP leaves out a denominator of 1, so a zero rational reads "0" and 3/1 reads "3". A negative
  // rational carries its sign on the numerator, as in "-3/2".
  if (name == "BigRat") return sort::BigRatSort::load(v).get_str();
  return "?";
}

// Both texts are string literals, so the pointers stay valid for the whole run. The comparison is
// textual, so the expected column has to match the notation of show() to the character.
struct Case {
  const char* expr;
  const char* expected;
};

// The fixture holds no state. The suites below all run the same test body, and a new primitive
// needs only a new row.
class PrimitiveTable : public ::testing::TestWithParam<Case> {};

// Each row gets its own Harness, so nothing one row registers can reach the next. A row that fails
// type checking stops at the assertion with the checker's message and never counts as "none".
// "none" stands only for a well-typed call without a value: "(<< 1 64)" type-checks, eval returns
// an empty optional, and the text compared is "none".
TEST_P(PrimitiveTable, Evaluates) {
  Harness h;
  auto e = h.expr(GetParam().expr);
  ASSERT_TRUE(e.has_value()) << e.error();
  auto v = h.eval(*e);
  // The sort comes from the typed expression and not from its arguments. "(to-string 0)" takes an
  // i64 but is shown as a String, quotes included.
  const std::string got = v ? show(*v, core::expr_output_sort(*e)) : "none";
  EXPECT_EQ(got, GetParam().expected) << GetParam().expr;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(I64, PrimitiveTable, ::testing::Values(
    Case{"(+ 9223372036854775807 1)", "none"},
    Case{"(- -9223372036854775808 1)", "none"},
    Case{"(* 4611686018427387904 2)", "none"},
    Case{"(+ -1 1)", "0"},
    Case{"(/ -9223372036854775808 -1)", "none"},
    Case{"(% -9223372036854775808 -1)", "none"},
    Case{"(/ 5 0)", "none"},
    Case{"(% 5 0)", "none"},
    Case{"(/ -7 2)", "-3"},
    Case{"(% -7 2)", "-1"},
    Case{"(/ 7 -2)", "-3"},
    Case{"(% 7 -2)", "1"},
    Case{"(^ 6 3)", "5"},
    Case{"(& 12 10)", "8"},
    Case{"(| 12 10)", "14"},
    Case{"(<< 1 63)", "-9223372036854775808"},
    Case{"(<< 1 64)", "none"},
    Case{"(<< 1 -1)", "none"},
    Case{"(>> 5 64)", "none"},
    Case{"(>> -8 1)", "-4"},
    Case{"(>> -1 63)", "-1"},
    Case{"(not-i64 0)", "-1"},
    Case{"(log2 1)", "0"},
    Case{"(log2 9223372036854775807)", "62"},
    Case{"(log2 0)", "none"},
    Case{"(log2 -4)", "none"},
    Case{"(< 1 2)", "()"},
    Case{"(< 2 1)", "none"},
    Case{"(<= 3 3)", "()"},
    Case{"(>= 2 3)", "none"},
    Case{"(bool-< 2 1)", "false"},
    Case{"(bool-= 4 4)", "true"},
    Case{"(min 3 -5)", "-5"},
    Case{"(max 3 -5)", "3"},
    Case{"(ordering-max 3 5)", "5"},
    Case{"(ordering-min 3 5)", "3"},
    Case{"(ordering-max -1 1)", "-1"},
    Case{"(ordering-min -1 1)", "1"},
    Case{"(ordering-max 7 7)", "7"},
    Case{"(to-string -42)", "\"-42\""},
    Case{"(to-string 0)", "\"0\""},
    Case{"(count-matches \"aaaa\" \"aa\")", "2"},
    Case{"(count-matches \"abc\" \"\")", "4"},
    Case{"(count-matches \"\" \"\")", "1"},
    Case{"(count-matches \"abc\" \"d\")", "0"}));

// Two kinds of answer meet here. The logical operators return a bool either way, while "!=" and
// "value-eq" return Unit when they hold and no value when they don't. "(!= 1 1)" is therefore
// "none" and not "false".
INSTANTIATE_TEST_SUITE_P(BoolUnit, PrimitiveTable, ::testing::Values(
    Case{"(not true)", "false"},
    Case{"(not false)", "true"},
    Case{"(and true false)", "false"},
    Case{"(or true false)", "true"},
    Case{"(xor true true)", "false"},
    Case{"(xor true false)", "true"},
    Case{"(=> false false)", "true"},
    Case{"(=> true false)", "false"},
    Case{"(=> false true)", "true"},
    Case{"(!= 1 2)", "()"},
    Case{"(!= 1 1)", "none"},
    Case{"(!= \"a\" \"a\")", "none"},
    Case{"(value-eq 1 1)", "()"},
    Case{"(value-eq 1 2)", "none"}));

// A zero divisor of either sign gives no value, where IEEE division would give an infinity. NaN
// loses in "min", and of two zeros "max" returns the second: "(max 0.0 -0.0)" is "-0.0". "to-i64"
// drops the fraction, clamps to the i64 range and turns NaN into 0. The integer 9007199254740993
// is 2^53 + 1, halfway between two doubles, and goes to the even one. Text switches to an exponent
// at 1e16 and between 0.0001 and 0.00001.
INSTANTIATE_TEST_SUITE_P(F64, PrimitiveTable, ::testing::Values(
    Case{"(/ 1.0 0.0)", "none"},
    Case{"(/ 1.0 -0.0)", "none"},
    Case{"(/ 0.0 NaN)", "NaN"},
    Case{"(/ 1.0 inf)", "0.0"},
    Case{"(% 5.5 2.0)", "1.5"},
    Case{"(% -5.5 2.0)", "-1.5"},
    Case{"(% 1.0 0.0)", "none"},
    Case{"(% inf 2.0)", "NaN"},
    Case{"(^ NaN 0.0)", "1.0"},
    Case{"(^ 2.0 -1.0)", "0.5"},
    Case{"(neg 0.0)", "-0.0"},
    Case{"(abs -0.0)", "0.0"},
    Case{"(< 1.0 NaN)", "none"},
    Case{"(>= NaN NaN)", "none"},
    Case{"(<= -0.0 0.0)", "()"},
    Case{"(>= -0.0 0.0)", "()"},
    Case{"(min 1.0 NaN)", "1.0"},
    Case{"(min NaN 1.0)", "1.0"},
    Case{"(max 0.0 -0.0)", "-0.0"},
    Case{"(max -0.0 0.0)", "0.0"},
    Case{"(to-i64 -2.7)", "-2"},
    Case{"(to-i64 1e300)", "9223372036854775807"},
    Case{"(to-i64 -inf)", "-9223372036854775808"},
    Case{"(to-i64 NaN)", "0"},
    Case{"(to-f64 9007199254740993)", "9007199254740992.0"},
    Case{"(to-string 1.0)", "\"1.0\""},
    Case{"(to-string 0.1)", "\"0.1\""},
    Case{"(to-string 10000000000000000.0)", "\"1e16\""},
    Case{"(to-string 1000000000000000.0)", "\"1000000000000000.0\""},
    Case{"(to-string 0.00001)", "\"1e-5\""},
    Case{"(to-string 0.000015)", "\"1.5e-5\""},
    Case{"(to-string 0.0001)", "\"0.0001\""},
    Case{"(to-string -2.5)", "\"-2.5\""},
    Case{"(to-string NaN)", "\"NaN\""},
    Case{"(to-string inf)", "\"inf\""},
    Case{"(to-string -inf)", "\"-inf\""}));

// "replace" scans left to right without overlap: in "aaa" the first two letters become "b" and one
// "a" is left, giving "ba". An empty pattern matches before each character and once at the end,
// which makes four insertions in "abc".
INSTANTIATE_TEST_SUITE_P(String, PrimitiveTable, ::testing::Values(
    Case{"(+)", "\"\""},
    Case{"(+ \"ab\" \"cd\" \"e\")", "\"abcde\""},
    Case{"(replace \"aaa\" \"aa\" \"b\")", "\"ba\""},
    Case{"(replace \"abc\" \"\" \"-\")", "\"-a-b-c-\""},
    Case{"(replace \"abc\" \"x\" \"y\")", "\"abc\""}));

// Division truncates toward zero and the remainder takes the dividend's sign, but ">>" rounds
// down: -5 shifted by 1 is -3, not -2. The bitwise operators act on endless two's complement, so
// -8 | 3 is -5. "bits" measures the magnitude: 256 needs 9 bits, and so does -256. "from-string"
// takes at most one sign, then a digit, and after that digits and underscores.
INSTANTIATE_TEST_SUITE_P(BigInt, PrimitiveTable, ::testing::Values(
    Case{"(/ (bigint 7) (bigint -2))", "-3"},
    Case{"(% (bigint -7) (bigint 2))", "-1"},
    Case{"(% (bigint 7) (bigint -2))", "1"},
    Case{"(/ (bigint 7) (bigint 0))", "none"},
    Case{"(% (bigint 7) (bigint 0))", "none"},
    Case{"(>> (bigint -5) 1)", "-3"},
    Case{"(>> (bigint 5) 1)", "2"},
    Case{"(>> (bigint -1) 100)", "-1"},
    Case{"(<< (bigint -3) 2)", "-12"},
    Case{"(<< (bigint 1) -1)", "none"},
    Case{"(>> (bigint 1) -1)", "none"},
    Case{"(& (bigint -1) (bigint 12))", "12"},
    Case{"(| (bigint -8) (bigint 3))", "-5"},
    Case{"(^ (bigint -1) (bigint 5))", "-6"},
    Case{"(not-Z (bigint 0))", "-1"},
    Case{"(bits (bigint 0))", "0"},
    Case{"(bits (bigint 255))", "8"},
    Case{"(bits (bigint -256))", "9"},
    Case{"(bigint -9223372036854775808)", "-9223372036854775808"},
    Case{"(* (bigint 4611686018427387904) (bigint 4))", "18446744073709551616"},
    // Products stop at 2^24 bits, like shifts.
    Case{"(bits (* (<< (bigint 1) 16777000) (bigint 2)))", "16777002"},
    Case{"(* (<< (bigint 1) 16777215) (bigint 2))", "none"},
    Case{"(to-string (bigint -42))", "\"-42\""},
    Case{"(from-string \"1_000\")", "1000"},
    Case{"(from-string \"+5\")", "5"},
    Case{"(from-string \"007\")", "7"},
    Case{"(from-string \"-0\")", "0"},
    Case{"(from-string \"\")", "none"},
    Case{"(from-string \"-\")", "none"},
    Case{"(from-string \"-+5\")", "none"},
    Case{"(from-string \"_5\")", "none"},
    Case{"(from-string \"-_5\")", "none"},
    Case{"(from-string \"1e3\")", "none"},
    Case{"(from-string \"1 2\")", "none"},
    Case{"(< (bigint 2) (bigint 3))", "()"},
    Case{"(< (bigint 3) (bigint 2))", "none"},
    Case{"(bool-< (bigint 3) (bigint 2))", "false"},
    Case{"(min (bigint 3) (bigint -2))", "-2"}));

// The # operator turns each argument into text and the adjacent literals join, so Q(6, -4) becomes
// "(bigrat (bigint 6) (bigint -4))". It also joins with the literals around it, which is how it
// nests inside a longer expression.
#define Q(n, d) "(bigrat (bigint " #n ") (bigint " #d "))"
// Results are in lowest terms with a positive denominator: 6/-4 becomes -3/2. "round" sends halves
// away from zero, so 5/2 gives 3 and -5/2 gives -3. "sqrt" and "cbrt" answer only with an exact
// rational root: 8/18 reduces to 4/9, whose root is 2/3, while 2 has none. "pow" needs a whole
// exponent; bases 1 and -1 accept a huge one because the result stays small. The size limit holds
// for the parts of a rational too: 2^16777215 / 3 times 2 needs a numerator of 2^24 + 1 bits.
INSTANTIATE_TEST_SUITE_P(BigRat, PrimitiveTable, ::testing::Values(
    Case{Q(6, -4), "-3/2"},
    Case{"(numer " Q(6, -4) ")", "-3"},
    Case{"(denom " Q(6, -4) ")", "2"},
    Case{Q(0, -5), "0"},
    Case{"(denom " Q(0, -5) ")", "1"},
    Case{Q(1, 0), "none"},
    Case{"(/ " Q(1, 1) " " Q(0, 1) ")", "none"},
    Case{"(* (bigrat (<< (bigint 1) 16777215) (bigint 3)) " Q(2, 1) ")", "none"},
    Case{"(/ " Q(2, 1) " (bigrat (bigint 3) (<< (bigint 1) 16777215)))", "none"},
    Case{"(/ " Q(0, 1) " " Q(5, 1) ")", "0"},
    Case{"(floor " Q(-1, 2) ")", "-1"},
    Case{"(floor " Q(7, 2) ")", "3"},
    Case{"(floor " Q(-3, 1) ")", "-3"},
    Case{"(ceil " Q(-1, 2) ")", "0"},
    Case{"(ceil " Q(7, 2) ")", "4"},
    Case{"(round " Q(1, 2) ")", "1"},
    Case{"(round " Q(-1, 2) ")", "-1"},
    Case{"(round " Q(5, 2) ")", "3"},
    Case{"(round " Q(-5, 2) ")", "-3"},
    Case{"(round " Q(7, 3) ")", "2"},
    Case{"(round " Q(-2, 3) ")", "-1"},
    Case{"(round " Q(1, 3) ")", "0"},
    Case{"(pow " Q(0, 1) " " Q(0, 1) ")", "1"},
    Case{"(pow " Q(0, 1) " " Q(5, 1) ")", "0"},
    Case{"(pow " Q(0, 1) " " Q(-1, 1) ")", "none"},
    Case{"(pow " Q(2, 1) " " Q(10, 1) ")", "1024"},
    Case{"(pow " Q(2, 3) " " Q(-2, 1) ")", "9/4"},
    Case{"(pow " Q(-2, 1) " " Q(3, 1) ")", "-8"},
    Case{"(pow " Q(4, 1) " " Q(1, 2) ")", "none"},
    Case{"(pow " Q(1, 1) " " Q(9223372036854775807, 1) ")", "1"},
    Case{"(pow " Q(-1, 1) " " Q(9223372036854775807, 1) ")", "-1"},
    Case{"(pow " Q(2, 1) " (bigrat (+ (bigint 9223372036854775807) (bigint 1)) (bigint 1)))", "none"},
    Case{"(pow " Q(2, 1) " " Q(-9223372036854775808, 1) ")", "none"},
    // A result of billions of bits is refused rather than allocated.
    Case{"(pow " Q(2, 1) " " Q(4000000000, 1) ")", "none"},
    Case{"(sqrt " Q(4, 9) ")", "2/3"},
    Case{"(sqrt " Q(2, 1) ")", "none"},
    Case{"(sqrt " Q(8, 18) ")", "2/3"},
    Case{"(sqrt " Q(0, 1) ")", "none"},
    Case{"(sqrt " Q(-4, 1) ")", "none"},
    Case{"(log " Q(1, 1) ")", "0"},
    Case{"(log " Q(2, 1) ")", "none"},
    Case{"(cbrt " Q(1, 1) ")", "1"},
    Case{"(cbrt " Q(-8, 27) ")", "-2/3"},
    Case{"(cbrt " Q(2, 1) ")", "none"},
    Case{"(< " Q(1, 2) " " Q(1, 2) ")", "none"},
    Case{"(<= " Q(1, 2) " " Q(1, 2) ")", "()"},
    Case{"(min " Q(-1, 2) " " Q(-1, 3) ")", "-1/2"},
    Case{"(max " Q(-1, 2) " " Q(-1, 3) ")", "-1/3"},
    Case{"(to-f64 (bigrat (from-string \"9007199254740993\") (bigint 1)))", "9007199254740992.0"}));
#undef Q
// clang-format on

TEST(I64, ValueExtractsAsItsLiteral) {
  // The value is computed by a subtraction, so the extracted text can't simply be the source
  // literal handed back.
  Harness h;
  FakeTermDag dag;
  FakeExtractor ex(h.engine, h.engine.uf);
  auto v = h.eval("(- 0 5)");
  ASSERT_TRUE(v);
  // An i64 is stored as its two's complement word, so -5 is 2^64 - 5 when read as unsigned bits.
  EXPECT_EQ(v->bits, static_cast<std::uint64_t>(-5));
  auto t = h.types.lookup_sort_i64()->extract_term(h.engine, *v, ex, dag);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->cost, 1u);
  EXPECT_EQ(dag.text(t->term), "-5");
}

// Strings are compared by word throughout, which works only if equal texts share one interned
// symbol.
TEST(String, ConcatenationInternsAndKeepsWords) {
  Harness h;
  // A text never seen before, built by "+", is the same value as its literal read later.
  auto built = h.eval("(+ \"never-seen-\" \"before-42\")");
  // This has to come after the concatenation. Read first, the literal would put the text in the
  // table and "+" would merely find it there.
  auto lit = std::optional<Value>(sort::string_value(sym("never-seen-before-42")));
  ASSERT_TRUE(built && lit);
  // Comparing the raw words, not the texts, is the point: equal texts under two different words
  // would pass a text comparison.
  EXPECT_EQ(built->bits, lit->bits);
  // One argument, and a "from" that does not occur, give back the same word.
  EXPECT_EQ(h.eval("(+ \"x\")")->bits, sort::string_value(sym("x")).bits);
  // Nothing is replaced, so the result has to be the input's own word.
  EXPECT_EQ(h.eval("(replace \"abc\" \"q\" \"r\")")->bits, sort::string_value(sym("abc")).bits);
}

// The digits are the shortest that read back as the same double, and the layout depends on the
// size of the number.
TEST(F64, ToStringLayouts) {
  using sort::detail::f64_to_string;
  // The largest finite double needs all 17 significant digits.
  EXPECT_EQ(f64_to_string(1.7976931348623157e308), "1.7976931348623157e308");
  // The smallest subnormal is about 4.94e-324, yet one digit is enough to tell it from its
  // neighbours.
  EXPECT_EQ(f64_to_string(5e-324), "5e-324");
  EXPECT_EQ(f64_to_string(-0.0), "-0.0");
  EXPECT_EQ(f64_to_string(123.456), "123.456");
  // Doubles are 2 apart here, so this is the last one below 1e16 and the largest that still gets
  // the plain layout.
  EXPECT_EQ(f64_to_string(9999999999999998.0), "9999999999999998.0");
}

// GMP's own mpq_get_d truncates toward zero, so these cases pick inputs where truncating and
// rounding to nearest differ, along with both ends of the range.
TEST(BigRat, ToF64RoundsToNearestEven) {
  using sort::detail::rational_to_double;
  EXPECT_EQ(rational_to_double(mpq_class(1, 3)), 1.0 / 3.0);
  // 2^53 + 1 lies halfway between 2^53 and 2^53 + 2. The tie goes down, to the even significand.
  EXPECT_EQ(rational_to_double(mpq_class("9007199254740993")), 9007199254740992.0);
  // 2^53 + 3 is also a tie, between 2^53 + 2 and 2^53 + 4, but here the even neighbour is the
  // upper one. Truncation would give 9007199254740994.
  EXPECT_EQ(rational_to_double(mpq_class("9007199254740995")), 9007199254740996.0);
  mpz_class big;
  // 10^400 is beyond the largest double, about 1.8e308, so it must become an infinity, and its
  // inverse is far below half of the smallest subnormal.
  mpz_ui_pow_ui(big.get_mpz_t(), 10, 400);
  EXPECT_EQ(rational_to_double(mpq_class(big)), HUGE_VAL);
  EXPECT_EQ(rational_to_double(mpq_class(-big)), -HUGE_VAL);
  const double tiny = rational_to_double(mpq_class(mpz_class(1), big));
  EXPECT_EQ(tiny, 0.0);
  // 0.0 == -0.0 holds, so the equality check above can't see the sign of an underflowed result.
  // signbit can.
  EXPECT_FALSE(std::signbit(tiny));
  EXPECT_TRUE(std::signbit(rational_to_double(mpq_class(mpz_class(-1), big))));
  EXPECT_FALSE(std::signbit(rational_to_double(mpq_class(0))));
  // The smallest subnormal, and a value just above half of it, which rounds up to it.
  mpz_class two1074;
  // 2^-1074 is the smallest positive double, so fractions over this power probe the last rounding
  // step before zero.
  mpz_ui_pow_ui(two1074.get_mpz_t(), 2, 1074);
  EXPECT_EQ(rational_to_double(mpq_class(mpz_class(1), two1074)), 5e-324);
  // 3 / (4 * 2^1074) is three quarters of the smallest subnormal, nearer to it than to zero.
  EXPECT_EQ(rational_to_double(mpq_class(mpz_class(3), two1074 * 4)), 5e-324);
  EXPECT_EQ(rational_to_double(mpq_class(mpz_class(1), two1074 * 2)), 0.0);  // tie to even: 0
}

// Only the words are compared. Literal, parsed text and arithmetic must all end at the same word,
// or equality by word would fail for big numbers.
TEST(BigNumbers, EqualNumbersAreOneValueByAnyRoute) {
  Harness h;
  EXPECT_EQ(h.eval("(bigint 1000)")->bits, h.eval("(from-string \"1_000\")")->bits);
  EXPECT_EQ(h.eval("(* (bigint 10) (bigint 100))")->bits, h.eval("(bigint 1000)")->bits);
  // 1/2 + 1/2 and 7/7 are one rational.
  EXPECT_EQ(h.eval("(+ (bigrat (bigint 1) (bigint 2)) (bigrat (bigint 1) (bigint 2)))")->bits,
            h.eval("(bigrat (bigint 7) (bigint 7))")->bits);
}

// The size of the result has to be judged from the shift count before any shifting is done.
TEST(BigInt, HugeShiftIsRefusedWithoutAllocating) {
  Harness h;
  // 2^(2^62): an unbounded allocation if attempted.
  EXPECT_FALSE(h.eval("(<< (bigint 1) 4611686018427387904)"));
  // This is the largest i64. The result would have one bit more than the count, 2^63, which no
  // longer fits an i64, so a size check has to avoid that sum overflowing.
  EXPECT_FALSE(h.eval("(<< (bigint 1) 9223372036854775807)"));
  // Large but bounded shifts still work; zero shifts to zero however far.
  auto v = h.eval("(bits (<< (bigint 1) 100000))");
  ASSERT_TRUE(v);
  // 2^100000 is a one followed by 100000 zero bits, hence 100001.
  EXPECT_EQ(sort::BigIntSort::load(*v), 100001);
  // Zero needs a case of its own: a limit on the shift count alone would refuse this one, though
  // the result takes no space.
  EXPECT_EQ(h.eval("(<< (bigint 0) 9223372036854775807)")->bits, h.eval("(bigint 0)")->bits);
}

TEST(BigNumbers, ExtractAsReadableCalls) {
  Harness h;
  FakeTermDag dag;
  FakeExtractor ex(h.engine, h.engine.uf);
  // The helper dereferences the evaluation and the extraction unchecked, so it may only be given
  // expressions that have a value. A term costs 1 as a whole, even when it prints as three nested
  // calls.
  auto text = [&](std::string_view e, const SortRef& s) {
    auto t = s->extract_term(h.engine, *h.eval(e), ex, dag);
    EXPECT_EQ(t->cost, 1u);
    return dag.text(t->term);
  };
  const SortRef z = h.types.lookup_sort_bigint();
  const SortRef q = h.types.lookup_sort_bigrat();
  EXPECT_EQ(text("(bigint 12)", z), "(from-string \"12\")");
  EXPECT_EQ(text("(bigint -5)", z), "(from-string \"-5\")");
  // The parts come from the stored, reduced number and not from the call that made it: 6 and -4
  // come back as -3 and 2.
  EXPECT_EQ(text("(bigrat (bigint 6) (bigint -4))", q),
            "(bigrat (from-string \"-3\") (from-string \"2\"))");
  EXPECT_EQ(text("(bigrat (bigint 0) (bigint -5))", q),
            "(bigrat (from-string \"0\") (from-string \"1\"))");
}

// The words are made by hand, which tests extraction apart from parsing and evaluation.
TEST(BaseSorts, ExtractLiteralsAtCostOne) {
  Harness h;
  FakeTermDag dag;
  FakeExtractor ex(h.engine, h.engine.uf);
  auto text = [&](const SortRef& s, Value v) {
    auto t = s->extract_term(h.engine, v, ex, dag);
    EXPECT_EQ(t->cost, 1u);
    return dag.text(t->term);
  };
  EXPECT_EQ(text(h.types.lookup_sort_bool(), Value{1}), "true");
  EXPECT_EQ(text(h.types.lookup_sort_bool(), Value{0}), "false");
  EXPECT_EQ(text(h.types.lookup_sort_unit(), Value{0}), "()");
  EXPECT_EQ(text(h.types.lookup_sort_f64(), sort::f64_value(2.5)), "2.5");
  // The quotes belong to the term's text, so the output can be read back as a string literal.
  EXPECT_EQ(text(h.types.lookup_sort_string(), sort::string_value(sym("hi"))), "\"hi\"");
}

TEST(Bool, AnyNonzeroWordReadsAsTrue) {
  Harness h;
  const auto* nots = h.types.primitives_named(sym("not"));
  ASSERT_TRUE(nots != nullptr && nots->size() == 1);
  // 2 has its lowest bit clear. A "not" that only flipped that bit would return 3, which is still
  // true; the expected answer is 0.
  const Value two{2};
  // apply is called directly, past the type checker, because no bool literal produces the word 2.
  EXPECT_EQ(nots->front()->apply(std::span<const Value>(&two, 1), {}, nullptr, nullptr)->bits, 0u);
}

// A wrong count is a broken call and not a missing result, so it throws where a partial primitive
// would return no value.
TEST(FixedSignature, WrongArgumentCountStops) {
  Harness h;
  // The index relies on registration order: "+" of String comes first and the i64 one second.
  // Registering another "+" before it would silently change what this tests.
  const auto& plus = h.types.primitives_named(sym("+"))->at(1);  // the i64 overload
  const Value one{1};
  EXPECT_THROW((void)plus->apply(std::span<const Value>(&one, 1), {}, nullptr, nullptr),
               util::FatalError);
}

TEST(Values, DebugTexts) {
  Harness h;
  EXPECT_EQ(sort::value_debug(Value{5}), "Value { bits: 5 }");
  // front() is the String overload, but the text holds only the name, so overloads of one name
  // print alike.
  EXPECT_EQ(sort::primitive_debug(*h.types.primitives_named(sym("+"))->front()), "Prim(+)");
  EXPECT_EQ(h.types.lookup_sort_i64()->debug_text(), "I64Sort");
  EXPECT_EQ(sort::EqSort(sym("Expr")).debug_text(), "EqSort { name: Expr }");
}

// Literals are typed without a registry. Each call builds a new sort object, so code that compares
// sorts from this route must go by name and not by pointer.
TEST(LiteralSort, NewObjectsNamedAsTheRegisteredSorts) {
  const std::pair<ast::Literal, const char*> cases[] = {
      {ast::Literal::from_int(7), "i64"},
      {ast::Literal::from_float(1.5), "f64"},
      {ast::Literal::from_string(sym("s")), "String"},
      {ast::Literal::from_bool(true), "bool"},
      {ast::Literal::unit(), "Unit"}};
  for (const auto& [lit, name] : cases) {
    const SortRef a = sort::literal_sort(lit);
    const SortRef b = sort::literal_sort(lit);
    EXPECT_EQ(a->name().str(), name);
    // Both objects are alive at this point, so different addresses prove that nothing is cached.
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(a->name(), b->name());
  }
}

TEST(EqSort, CanonicalizesToTheRoot) {
  FakeUnionFind uf;
  for (int i = 0; i < 6; ++i) uf.make();
  // The first argument becomes the root in this union-find, so class 5 now leads to 3.
  uf.unite(3, 5);
  sort::EqSort s(sym("Expr"));
  Value root{3};
  // canonicalize reports whether it changed the word. A root is already canonical, so the answer
  // is false.
  EXPECT_FALSE(s.canonicalize(root, uf));
  Value v{5};
  EXPECT_TRUE(s.canonicalize(v, uf));
  EXPECT_EQ(v.bits, 3u);
  // A second pass finds nothing to do. A caller that repeats until nothing changes depends on this
  // to stop.
  EXPECT_FALSE(s.canonicalize(v, uf));
  EXPECT_TRUE(s.is_eq_sort());
  EXPECT_EQ(s.serialized_name(v), sym("Expr"));
}

// Iteration follows insertion order, and these lists pin it down, because overload lookup and
// output can depend on it.
TEST(Registry, FreshRegistryOrders) {
  typechecking::TypeInfo t;
  std::vector<std::string> sorts;
  for (const auto& [name, s] : t.sorts) sorts.emplace_back(name.str());
  EXPECT_EQ(sorts,
            (std::vector<std::string>{"Unit", "String", "bool", "i64", "f64", "BigInt", "BigRat"}));
  std::vector<std::string> presorts;
  for (const auto& [name, p] : t.presorts) presorts.emplace_back(name.str());
  EXPECT_EQ(presorts, (std::vector<std::string>{"Map", "Set", "Vec", "UnstableFn", "MultiSet"}));
  EXPECT_EQ(t.primitives.at_index(0).first, sym("!="));
  EXPECT_EQ(t.primitives.at_index(t.primitives.size() - 1).first, sym("value-eq"));
  // These names count as primitives before any container sort is declared. "multiset-pick",
  // checked below, is not among them in a fresh registry.
  for (const char* n :
       {"rebuild", "set-union", "unstable-fn", "unstable-multiset-map", "map-get"}) {
    EXPECT_TRUE(t.is_primitive_name(sym(n))) << n;
  }
  EXPECT_FALSE(t.is_primitive_name(sym("multiset-pick")));
  // "+" of String, i64, f64, BigInt, BigRat, in registration order.
  EXPECT_EQ(t.primitives_named(sym("+"))->size(), 5u);
}

TEST(Registry, AddSortRefusesATakenNameAndChangesNothing) {
  typechecking::TypeInfo t;
  // The count is taken before the refused call, to show that the name is checked before the sort's
  // primitives are registered.
  const std::size_t primitives = t.primitives.size();
  const ast::Span span = ast::Span::here();
  auto r = t.add_sort(std::make_shared<sort::I64Sort>(), span);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, typechecking::TypecheckError::Kind::SortAlreadyBound);
  EXPECT_EQ(r.error().named()->name, sym("i64"));
  EXPECT_EQ(t.sorts.size(), 7u);
  EXPECT_EQ(t.primitives.size(), primitives);
  // A sort may be named like a presort.
  EXPECT_TRUE(t.add_sort(std::make_shared<sort::EqSort>(sym("Map")), span));
  EXPECT_TRUE(t.lookup_presort(sym("Map")).has_value());
}

// An absent built-in sort is a fatal error and not an empty result. The registry is emptied by
// hand to reach that state.
TEST(Registry, LookupByTypeStopsWhenAbsent) {
  typechecking::TypeInfo t;
  t.sorts.clear();
  // The message is tested as well as the type, hence a try block with FAIL() for the case where
  // nothing is thrown.
  try {
    (void)t.lookup_sort_f64();
    FAIL();
  } catch (const util::FatalError& e) {
    EXPECT_STREQ(e.what(), "Failed to lookup sort: pelloq::sort::f64::F64Sort");
  }
}

// Adding is an append without any check for duplicates: the built-in "value-eq" plus the same
// object twice makes three entries, and the built-in stays first.
TEST(Registry, AddPrimitiveKeepsDuplicatesInOrder) {
  typechecking::TypeInfo t;
  const auto p = sort::make_value_eq_primitive();
  t.add_primitive(p);
  t.add_primitive(p);
  const auto& list = *t.primitives_named(sym("value-eq"));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1], p);
  EXPECT_EQ(list[2], p);
}

}  // namespace
}  // namespace pelloq::testing
