/*
 * Checks exact rational polynomial arithmetic, the conversion between expression nodes and
 * polynomials or fractions, and partial fractions built on both. Polynomials are written lowest
 * power first and compared whole, so a stray trailing zero or an unreduced fraction would show up
 * as a difference. Table-driven tests pair inputs with exact results, while the random ones
 * compare against identities, FLINT or GMP. The expression tests share a fixture that owns a node
 * pool, and they compare node ids, so two separately built equal expressions must get the same id.
 * Several tests pass small inputs that stand for huge results, where the expected answer is an
 * empty optional returned without doing the work.
 */
#include "core/field/qpoly.hpp"

#include <gtest/gtest.h>

#include <flint/fmpq_poly.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/base/fatal.hpp"
#include "core/base/limits.hpp"
#include "core/kernel/pool.hpp"
#include "core/poly/apart.hpp"
#include "core/poly/qpoly_expr.hpp"

namespace corvenna::poly {
using field::QPoly;
using field::qpoly_add;
using field::qpoly_gcd;
using field::qpoly_max_bits;
using field::qpoly_monic;
using field::qpoly_mul;
using field::qpoly_one;
using field::qpoly_pow;
using field::qpoly_quo;
using field::qpoly_sub;

namespace {

using kernel::Domain;

// Coefficients written as text ("1/2", "-3"), so a table row reads like the polynomial.
QPoly q(std::initializer_list<const char*> cs) {
  // GMP does not reduce a fraction parsed from text, so each entry is canonicalized before use.
  // Trailing "0" entries are passed on as written, which is how the tests hand untrimmed input to
  // the constructor.
  std::vector<mpq_class> p;
  for (const char* c : cs) p.emplace_back(c);
  for (mpq_class& c : p) c.canonicalize();
  return QPoly(p);
}

// Prints coefficients lowest power first for failure messages: x² − 1 becomes "[-1, 0, 1]" and the
// zero polynomial "[]".
std::string show(const QPoly& p) {
  std::string s = "[";
  for (std::size_t i = 0; i < p.size(); ++i) s += (i ? ", " : "") + p.coeff(i).get_str();
  return s + "]";
}

// --- dense arithmetic -----------------------------------------------------------------------

struct BinaryCase {
  // Serves twice: as text in the failure message and, with spaces replaced, as the generated
  // test's name. It must therefore be unique in the table and hold only letters, digits,
  // underscores and spaces.
  const char* name;
  // Holds any operation that takes two polynomials and returns one. An operation with an optional
  // or a pair as its result, such as qpoly_pow or qpoly_divrem, does not fit and has its own test.
  std::function<QPoly(const QPoly&, const QPoly&)> op;
  QPoly a, b, want;
};

class QPolyBinary : public ::testing::TestWithParam<BinaryCase> {};

TEST_P(QPolyBinary, GivesTrimmedResult) {
  const BinaryCase& c = GetParam();
  const QPoly got = c.op(c.a, c.b);
  EXPECT_EQ(got, c.want) << c.name << ": " << show(got);  // exact vectors: trimmed
}

// The gcd rows expect a monic result whatever the scale of the input: gcd(0, 2 + 2x) is 1 + x, and
// gcd(3, x) is 1 rather than 3. The plain row is (x − 1)(x + 1) against (x + 1)², which share x +
// 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, QPolyBinary,
    ::testing::Values(
        BinaryCase{"add cancels to a constant", qpoly_add, q({"1", "1"}), q({"0", "-1"}), q({"1"})},
        BinaryCase{"add cancels to zero", qpoly_add, q({"0", "1"}), q({"0", "-1"}), {}},
        BinaryCase{"sub of equal untrimmed", qpoly_sub, q({"1", "2", "0"}), q({"1", "2"}), {}},
        BinaryCase{"mul by untrimmed zero", qpoly_mul, q({"0"}), q({"1", "1"}), {}},
        BinaryCase{"mul", qpoly_mul, q({"1", "1"}), q({"-1", "1"}), q({"-1", "0", "1"})},
        BinaryCase{"gcd of zeros", qpoly_gcd, {}, q({"0", "0"}), {}},
        BinaryCase{"gcd with zero is monic", qpoly_gcd, {}, q({"2", "2"}), q({"1", "1"})},
        BinaryCase{"gcd", qpoly_gcd, q({"-1", "0", "1"}), q({"1", "2", "1"}), q({"1", "1"})},
        BinaryCase{"gcd of coprime", qpoly_gcd, q({"3"}), q({"0", "1"}), q({"1"})},
        BinaryCase{"quo", qpoly_quo, q({"-1", "0", "1"}), q({"1", "1"}), q({"-1", "1"})}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in a parameterized test name, so
      // the spaces have to go.
      std::string s = info.param.name;
      for (char& ch : s)
        if (ch == ' ') ch = '_';
      return s;
    });

TEST(QPoly, UnaryOperationsAcceptUntrimmedInput) {
  // The zero polynomial has degree −1, however many zeros it was written with. Degree comparisons
  // elsewhere rely on this, since it places zero below the nonzero constants, which have degree 0.
  EXPECT_EQ(QPoly{}.degree(), -1);
  EXPECT_EQ(q({"0", "0"}).degree(), -1);
  EXPECT_EQ(q({"0", "0", "3"}).degree(), 2);
  EXPECT_TRUE(q({"1", "2", "0"}) == q({"1", "2"}));
  EXPECT_TRUE(q({"0"}) == QPoly{});
  EXPECT_FALSE(q({"1", "2"}) == q({"1", "3"}));
  EXPECT_EQ(qpoly_scale(q({"1", "1"}), 0), QPoly{});
  EXPECT_EQ(qpoly_scale(q({"1", "0", "0"}), 2), q({"2"}));
  EXPECT_EQ(qpoly_derivative(q({"7"})), QPoly{});
  EXPECT_EQ(qpoly_derivative(q({"5", "0", "3"})), q({"0", "6"}));
  EXPECT_EQ(qpoly_antiderivative(q({"0", "0"})), QPoly{});
  // The constant of integration is taken as 0: 1 + x becomes 0 + x + x²/2.
  EXPECT_EQ(qpoly_antiderivative(q({"1", "1"})), q({"0", "1", "1/2"}));
  // A braced list has no type for argument-dependent lookup to use, so a call like this one relies
  // on the using-declaration above.
  EXPECT_EQ(qpoly_monic({}), QPoly{});  // zero stays zero, no division
  EXPECT_EQ(qpoly_monic(q({"2", "4", "0"})), q({"1/2", "1"}));
}

TEST(QPoly, DivremByCases) {
  // Each row is {{dividend, divisor}, {quotient, remainder}}. In the last one, 4x³ + 3x² + 2x + 1
  // over 2x² + 1 first gives 2x, leaving 3x² + 1, and then 3/2, leaving 1 − 3/2 = −1/2. Its
  // divisor carries a trailing zero, so dividing by the last written entry instead of the true
  // leading coefficient would divide by zero.
  const std::vector<std::pair<std::pair<QPoly, QPoly>, std::pair<QPoly, QPoly>>> cases = {
      {{q({"-1", "0", "1"}), q({"-1", "1"})}, {q({"1", "1"}), {}}},
      {{q({"3"}), q({"1", "1"})}, {{}, q({"3"})}},
      {{q({"0", "1", "0", "1"}), q({"0", "2"})}, {q({"1/2", "0", "1/2"}), {}}},
      {{q({"1", "2", "3", "4"}), q({"1", "0", "2", "0"})}, {q({"3/2", "2"}), q({"-1/2", "0"})}},
  };
  for (const auto& [in, want] : cases) {
    const auto [quo, rem] = qpoly_divrem(in.first, in.second);
    EXPECT_EQ(quo, want.first) << show(in.first) << " / " << show(in.second);
    EXPECT_EQ(rem, want.second) << show(in.first) << " / " << show(in.second);
  }
}

TEST(QPoly, DivisionByZeroStopsTheOperation) {
  // The divisor has two entries but is still zero, so the check must look at the trimmed value and
  // not at the length of the input.
  EXPECT_THROW((void)qpoly_divrem(q({"1", "1"}), q({"0", "0"})), FatalError);
  EXPECT_THROW((void)qpoly_quo(q({"1"}), {}), FatalError);
}

TEST(QPoly, PowerBySquaringWithinTheDenseLimits) {
  // 0⁰ is 1 by convention here. The result is an optional, and an empty one compares unequal to
  // any polynomial, so an unexpected refusal fails these checks too.
  EXPECT_EQ(qpoly_pow({}, 0), qpoly_one());
  EXPECT_EQ(qpoly_pow({}, 5), QPoly{});
  EXPECT_EQ(qpoly_pow(q({"1", "1"}), 3), q({"1", "3", "3", "1"}));
  // The shift binds tighter than the bitwise or, so the exponent is 2^63 + 1. It is odd, hence −1,
  // and it needs all 64 bits, so passing it through a signed type would break it.
  EXPECT_EQ(qpoly_pow(q({"-1"}), std::uint64_t{1} << 63 | 1), q({"-1"}));
  EXPECT_EQ(qpoly_pow(q({"1/2", "0"}), 10), q({"1/1024"}));
  // Past the limits the answer is absent at once, not after 2^63 products.
  EXPECT_FALSE(qpoly_pow(q({"0", "1"}), std::uint64_t{1} << 63));
  // The limit is inclusive: x to the power kMaxDenseDegree is still built, and one more is
  // refused.
  EXPECT_FALSE(qpoly_pow(q({"0", "1"}), kMaxDenseDegree + 1));
  EXPECT_TRUE(qpoly_pow(q({"0", "1"}), kMaxDenseDegree));
  // The degree stays 0 here, so a degree check alone would let it through. What has to be bounded
  // is the coefficient, since 3^(2^62) needs more than 2^62 bits.
  EXPECT_FALSE(qpoly_pow(q({"3"}), std::uint64_t{1} << 62));
}

// --- the canonical form and the cofactors ------------------------------------------------------

TEST(QPoly, CoefficientListsMeetInOneCanonicalForm) {
  // Unreduced fractions, a common content and trailing zeros all give the same polynomial.
  const std::vector<std::pair<std::vector<mpq_class>, std::vector<mpq_class>>> cases = {
      {{mpq_class(2, 4), mpq_class(6, 3), 0, 0}, {mpq_class(1, 2), 2}},
      {{0, 0}, {}},
      {{mpq_class(-3, 9), 0, mpq_class(10, 4)}, {mpq_class(-1, 3), 0, mpq_class(5, 2)}},
  };
  for (const auto& [in, want] : cases) {
    // The expected lists are already reduced and trimmed, so comparing to_vector() with them shows
    // that the constructor does both: 2/4 and 6/3 must come out as 1/2 and 2, and the two zeros
    // must vanish.
    const QPoly p(in);  // mpq_class(2, 4) is left unreduced, as a caller may write it
    EXPECT_EQ(p.to_vector(), want) << show(p);
    EXPECT_EQ(p.length(), static_cast<std::int64_t>(want.size()));
    EXPECT_EQ(p, QPoly(want));
    for (std::size_t i = 0; i < want.size(); ++i)
      EXPECT_EQ(p.coeff(static_cast<std::int64_t>(i)), want[i]);
    // Reading outside the stored range, below 0 or just past the last coefficient, gives 0 and is
    // not an error.
    EXPECT_EQ(p.coeff(-1), 0);
    EXPECT_EQ(p.coeff(static_cast<std::int64_t>(want.size())), 0);
  }
  QPoly x = QPoly::monomial(mpq_class(3, 2), 2);
  x.set_coeff(0, mpq_class(1, 3));
  EXPECT_EQ(x, q({"1/3", "0", "3/2"}));
  // Clearing the leading coefficient must also trim: 1/3 + (3/2)x² drops to the constant 1/3, not
  // to a list that ends in zeros.
  x.set_coeff(2, 0);
  EXPECT_EQ(x, q({"1/3"}));
}

// Each coefficient in lowest terms, read with GMP alone.
std::uint64_t reduced_bits(const QPoly& p) {
  // Stays 0 for the zero polynomial, which has no coefficients to visit. A zero coefficient inside
  // a nonzero polynomial counts as 1 bit, because mpz_sizeinbase returns 1 for 0 and the
  // denominator is 1. The sign does not count.
  std::uint64_t b = 0;
  for (const mpq_class& c : p.to_vector())
    b = std::max<std::uint64_t>({b, mpz_sizeinbase(c.get_num_mpz_t(), 2),
                                 mpz_sizeinbase(c.get_den_mpz_t(), 2)});
  return b;
}

TEST(QPoly, MaxBitsReadsEachCoefficientInLowestTerms) {
  // 1/6 + (1/3)·x stores 1 + 2x over 6: the reduced 1/3 has a 2-bit denominator, not 3 bits.
  EXPECT_EQ(qpoly_max_bits(q({"1/6", "1/3"})), 3u);
  EXPECT_EQ(qpoly_max_bits(q({"0", "1/3"})), 2u);
  EXPECT_EQ(qpoly_max_bits({}), 0u);
  EXPECT_EQ(qpoly_max_bits(q({"0", "5"})), 3u);
  // The seed fixes the engine's output, but the standard leaves the distributions' algorithm to
  // the library, so the polynomials may differ between platforms. The check holds for whatever is
  // drawn.
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<long> num(-100000, 100000), den(1, 3000);
  for (int round = 0; round < 200; ++round) {
    // Lengths run from 1 to 7. The last coefficient may be drawn as 0, so some polynomials are
    // shorter than their list.
    std::vector<mpq_class> c(static_cast<std::size_t>(round % 7 + 1));
    for (mpq_class& x : c) {
      x = mpq_class(num(rng), den(rng));
      x.canonicalize();
    }
    const QPoly p(c);
    EXPECT_EQ(qpoly_max_bits(p), reduced_bits(p)) << show(p);
  }
}

// FLINT's monic gcd, as an independent oracle for g.
QPoly flint_gcd(const QPoly& a, const QPoly& b) {
  fmpq_poly_t g;
  fmpq_poly_init(g);
  // FLINT returns the monic gcd, or zero when both operands are zero, which is the same convention
  // qpoly_gcd and qpoly_xgcd are held to. The polynomial g must be initialized before this call
  // and cleared only after r has been built from it.
  fmpq_poly_gcd(g, a.get(), b.get());
  QPoly r(g);
  fmpq_poly_clear(g);
  return r;
}

TEST(QPoly, XgcdGivesTheEuclideanCofactors) {
  // The remainder sequence's cofactors are the only ones with deg s < deg b − deg g and
  // deg t < deg a − deg g, so these bounds pin the documented choice down.
  std::mt19937_64 rng(5);
  std::uniform_int_distribution<int> coef(-6, 6), deg(0, 5);
  auto rnd = [&] {
    std::vector<mpq_class> c(static_cast<std::size_t>(deg(rng) + 1));
    // Fractions such as 3/3 are left unreduced, since the QPoly constructor reduces them. About
    // one denominator in thirteen is 1 and the rest are 3.
    for (mpq_class& x : c) x = mpq_class(coef(rng), coef(rng) == 0 ? 1 : 3);
    return QPoly(c);
  };
  for (int round = 0; round < 200; ++round) {
    const QPoly common = rnd();
    // Multiplying both operands by the same polynomial makes a nontrivial gcd common; two
    // independent random polynomials would nearly always be coprime. When the shared factor is
    // zero, both operands are zero and only the identity and the gcd are checked.
    const QPoly a = qpoly_mul(rnd(), common), b = qpoly_mul(rnd(), common);
    const auto [g, s, t] = field::qpoly_xgcd(a, b);
    // The Bézout identity alone does not fix s and t, because adding b/g to s and subtracting a/g
    // from t keeps the sum. The degree bounds below remove that freedom. For a = x² − 1 and b = (x
    // + 1)², g is x + 1 and both cofactors must be constants: s = −1/2, t = 1/2.
    EXPECT_EQ(qpoly_add(qpoly_mul(s, a), qpoly_mul(t, b)), g) << round;
    EXPECT_EQ(g, flint_gcd(a, b)) << round;
    // If g has the degree of a or b, that operand divides the other and a bound can become
    // unsatisfiable: with deg b = deg g it would ask for deg s < 0. Those inputs are pinned one by
    // one in the table below.
    if (g.degree() < a.degree() && g.degree() < b.degree()) {
      EXPECT_LT(s.degree(), b.degree() - g.degree()) << round;
      EXPECT_LT(t.degree(), a.degree() - g.degree()) << round;
    }
  }
  // Where one operand divides the other the bounds leave a choice: the remainder sequence's.
  struct Case {
    // The fields run a, b, s, t, g, whereas qpoly_xgcd returns g, s, t.
    QPoly a, b, s, t, g;
  };
  // The operand that divides the other gets the whole cofactor and the other gets 0. When each
  // divides the other, b is chosen: for 2 and 3 the answer is 0·2 + (1/3)·3 = 1. Two zeros follow
  // the same choice, giving t = 1 and g = 0.
  const std::vector<Case> degenerate = {
      {{}, {}, {}, q({"1"}), {}},
      {q({"2", "4"}), {}, q({"1/4"}), {}, q({"1/2", "1"})},
      {{}, q({"2", "4"}), {}, q({"1/4"}), q({"1/2", "1"})},
      {q({"2"}), q({"3"}), {}, q({"1/3"}), q({"1"})},
      {q({"0", "2"}), q({"0", "3"}), {}, q({"1/3"}), q({"0", "1"})},
      {q({"0", "1"}), q({"0", "0", "1"}), q({"1"}), {}, q({"0", "1"})},
      {q({"0", "0", "1"}), q({"0", "1"}), {}, q({"1"}), q({"0", "1"})},
  };
  for (const Case& c : degenerate) {
    const auto [g, s, t] = field::qpoly_xgcd(c.a, c.b);
    EXPECT_EQ(s, c.s) << show(c.a) << ", " << show(c.b) << ": s = " << show(s);
    EXPECT_EQ(t, c.t) << show(c.a) << ", " << show(c.b) << ": t = " << show(t);
    EXPECT_EQ(g, c.g) << show(c.a) << ", " << show(c.b) << ": g = " << show(g);
  }
}

// --- expressions ----------------------------------------------------------------------------

class QPolyExpr : public ::testing::Test {
 protected:
  // Must stay declared before the symbols, since members are initialized in declaration order and
  // theirs call into the pool. Each test gets a new fixture, so ids are not shared between tests.
  kernel::ExprPool pool;
  const ExprId x = pool.symbol("x", Domain::Real);
  const ExprId y = pool.symbol("y", Domain::Real);
  const ExprId a = pool.symbol("a", Domain::Real);

  // The helpers build nodes as written. The tests depend on the pool not simplifying them: 1 + 2,
  // x·x and x − x have to reach the recognisers in that form.
  ExprId i(std::int64_t v) { return pool.integer_i64(v); }
  ExprId r(std::int64_t n, std::int64_t d) { return pool.rational_i64(n, d); }
  ExprId pow(ExprId b, ExprId e) { return pool.pow(b, e); }
  ExprId add(kernel::IdVec v) { return pool.add(std::move(v)); }
  ExprId mul(kernel::IdVec v) { return pool.mul(std::move(v)); }
  ExprId sin(ExprId e) { return pool.func("sin", {e}); }
  ExprId big(unsigned bits) { return pool.integer(mpz_class(1) << bits); }
  // Builds "e if e > 0, otherwise 0", a node that mentions e but that the arithmetic walks do not
  // enter.
  ExprId piecewise_of(ExprId e) { return pool.piecewise({{pool.gt(e, i(0)), e}}, i(0)); }
};

TEST_F(QPolyExpr, FreeOfLooksInsideArithmeticOnly) {
  // The expected value is "free of x". Order terms, piecewise nodes, relations and root sums count
  // as free even though x occurs in them, because the walk stops there. A true answer therefore
  // does not prove that x is absent from such nodes.
  const std::vector<std::pair<ExprId, bool>> cases = {
      {x, false},
      {y, true},
      {pool.big_o(x), true},
      {piecewise_of(x), true},
      {pool.lt(x, i(1)), true},
      {pool.root_sum(add({pow(y, i(2)), x}), y, x), true},
      {sin(x), false},
      {pow(i(2), y), true},
      {add({i(1), mul({i(2), pow(sin(x), i(2))})}), false},
      {pool.func("f", {}), true},
  };
  for (const auto& [e, free] : cases) EXPECT_EQ(expr_is_free_of(e, x, pool), free) << e.value;
  // Any node may serve as the variable.
  EXPECT_FALSE(expr_is_free_of(add({sin(x), i(1)}), sin(x), pool));
  EXPECT_TRUE(expr_is_free_of(add({x, i(1)}), sin(x), pool));
}

TEST_F(QPolyExpr, ContainsLooksInsideArithmeticOnly) {
  const ExprId x1 = add({x, i(1)});
  EXPECT_TRUE(expr_contains(sin(x1), x1, pool));
  EXPECT_FALSE(expr_contains(x1, sin(x1), pool));
  // The node itself is compared before the walk decides whether to enter it. The piecewise node is
  // thus found in itself on the next line, though the x inside it is not found.
  EXPECT_FALSE(expr_contains(piecewise_of(x), x, pool));
  EXPECT_TRUE(expr_contains(piecewise_of(x), piecewise_of(x), pool));
  EXPECT_TRUE(expr_contains(pow(i(2), mul({i(3), x})), x, pool));  // the exponent is walked
}

TEST_F(QPolyExpr, FoldRationalFoldsProductsAndPowersOfNumbers) {
  const auto fold = [&](ExprId e) { return fold_rational(e, pool); };
  EXPECT_EQ(fold(mul({pow(i(2), i(3)), r(1, 3)})), mpq_class(8, 3));
  // A negative exponent inverts the base and keeps its sign: (−2/3)^−3 = (−3/2)³ = −27/8.
  EXPECT_EQ(fold(pow(r(-2, 3), i(-3))), mpq_class(-27, 8));
  EXPECT_EQ(fold(pow(i(0), i(0))), mpq_class(1));
  EXPECT_EQ(fold(mul({})), mpq_class(1));
  // Has no value, so the result is empty, unlike 0⁰ above, which folds to 1.
  EXPECT_FALSE(fold(pow(i(0), i(-1))));
  EXPECT_FALSE(fold(add({i(1), i(2)})));  // sums are not folded
  EXPECT_FALSE(fold(pow(i(2), r(1, 2))));
  EXPECT_FALSE(fold(big(70)));
  EXPECT_FALSE(fold(mul({i(2), x})));
  // Floats are refused even when, like 0.5, they equal a rational exactly.
  EXPECT_FALSE(fold(pool.float_(0.5, 53)));
}

TEST_F(QPolyExpr, QPolyFromExprAcceptsExpandedPolynomials) {
  // A zero result, as for x − x or 0·x, is a present optional holding the empty polynomial. That
  // differs from an empty optional, which means the expression was not accepted.
  const std::vector<std::pair<ExprId, QPoly>> present = {
      {add({mul({i(3), pow(x, i(2))}), mul({r(1, 2), x}), i(-1)}), q({"-1", "1/2", "3"})},
      {mul({i(3), add({x, i(1)})}), q({"3", "3"})},
      {add({x, mul({i(-1), x})}), {}},
      {mul({pow(i(2), i(3)), x}), q({"0", "8"})},
      {mul({pow(i(2), i(-1)), x}), q({"0", "1/2"})},
      {pow(x, i(0)), q({"1"})},
      {mul({i(0), x}), {}},
  };
  for (const auto& [e, want] : present) {
    const std::optional<QPoly> got = qpoly_from_expr(e, x, pool);
    ASSERT_TRUE(got) << e.value;
    EXPECT_EQ(*got, want) << e.value << ": " << show(*got);
  }
  // This reader collects terms but does not multiply polynomials out, so x·x and (x + 1)² are
  // refused although they are polynomials. A sum of numbers is not folded as a coefficient either,
  // which is why (1 + 2)·x is refused.
  const std::vector<ExprId> absent = {
      mul({x, x}),
      pow(add({x, i(1)}), i(2)),
      mul({a, x}),
      pow(x, i(-1)),
      pow(x, i(4294967296)),
      pow(x, i(4294967295)),  // 4 * 10^9 coefficients: past the dense degree limit
      big(70),
      mul({pool.float_(0.5, 53), x}),
      mul({add({i(1), i(2)}), x}),
      sin(x),
      pow(y, i(0)),  // a power of another symbol is not folded
  };
  for (ExprId e : absent) EXPECT_FALSE(qpoly_from_expr(e, x, pool)) << e.value;
}

TEST_F(QPolyExpr, RatFnFromExprMultipliesOutWithoutReducing) {
  using Pair = std::pair<QPoly, QPoly>;
  // Each pair is numerator, then denominator. Nothing is cancelled: x·x⁻¹ stays x/x, which keeps
  // the zero of the denominator visible to the caller. Here products and powers are multiplied
  // out, so (x + 1)²/2 is accepted.
  const std::vector<std::pair<ExprId, Pair>> present = {
      {pow(add({pow(x, i(2)), i(-1)}), i(-1)), {q({"1"}), q({"-1", "0", "1"})}},
      {add({x, pow(x, i(-1))}), {q({"1", "0", "1"}), q({"0", "1"})}},
      {mul({x, pow(x, i(-1))}), {q({"0", "1"}), q({"0", "1"})}},
      {i(0), {q({"0"}), q({"1"})}},
      {pow(x, i(0)), {q({"1"}), q({"1"})}},
      {mul({r(1, 2), pow(add({x, i(1)}), i(2))}), {q({"1/2", "1", "1/2"}), q({"1"})}},
  };
  for (const auto& [e, want] : present) {
    const std::optional<Pair> got = fraction_from_expr(e, x, pool);
    ASSERT_TRUE(got) << e.value;
    EXPECT_EQ(got->first, want.first) << show(got->first);
    EXPECT_EQ(got->second, want.second) << show(got->second);
  }
  // Refusals come from a zero denominator, found for (x − x)⁻² only after the base is collected,
  // from exponents that are not integers, from parts not rational in x, and from numbers that are
  // too large. An exponent of 2^32 is refused even over base 1, where the value would be trivial.
  const std::vector<ExprId> absent = {
      pow(i(0), i(-1)),
      pow(add({x, mul({i(-1), x})}), i(-2)),
      pow(x, y),
      pow(x, r(1, 2)),
      pow(x, i(4294967296)),
      pow(i(1), i(4294967296)),
      a,
      sin(x),
      big(64),
      mul({pool.float_(2.0, 53), x}),
  };
  for (ExprId e : absent) EXPECT_FALSE(ratfn_from_expr(e, x, pool)) << e.value;
}

// A sum of terms over denominators that share factors is read over their lcm: every zero of
// every denominator stays, none is multiplied in once per term. FLINT's arithmetic is the oracle.
TEST_F(QPolyExpr, SumsAreReadOverTheLcmOfTheirDenominators) {
  // Σ cₖ·xᵏ·D⁻¹ for 2000 terms over one D of degree 10, as expanding a fraction writes it: the
  // product of the terms' denominators has degree 20000, past the dense limit.
  const QPoly D = q({"4", "-8", "7", "-4", "3", "1", "-2", "3", "1", "-1", "1"});
  const ExprId inv = pow(qpoly_to_expr(D, x, pool), i(-1));
  kernel::IdVec terms;
  fmpq_poly_t num;
  fmpq_poly_init(num);
  std::mt19937 rng(7);
  for (int k = 0; k < 2000; ++k) {
    // Gives −9 to 9. Taking the remainder of the raw engine output, with no distribution in
    // between, produces the same terms on every platform.
    const long c = static_cast<long>(rng() % 19) - 9;
    if (c == 0) continue;
    fmpq_poly_set_coeff_si(num, k, c);
    // The inverse is one shared node across all terms. Powers 0 and 1 are written as 1 and x, as
    // an expanded expression would have them, and zero coefficients were skipped in both the sum
    // and the oracle.
    terms.push_back(mul({i(c), k == 0 ? i(1) : k == 1 ? x : pow(x, i(k)), inv}));
  }
  const ExprId sum = add(terms);
  const std::optional<std::pair<QPoly, QPoly>> nd = fraction_from_expr(sum, x, pool);
  ASSERT_TRUE(nd);
  EXPECT_EQ(nd->second.degree(), D.degree());
  // num/D = got.num/got.den: num·got.den = got.num·D.
  fmpq_poly_t lhs, rhs;
  fmpq_poly_init(lhs);
  fmpq_poly_init(rhs);
  fmpq_poly_mul(lhs, num, nd->second.get());
  fmpq_poly_mul(rhs, nd->first.get(), D.get());
  EXPECT_TRUE(fmpq_poly_equal(lhs, rhs));
  const std::optional<field::RatFn> f = ratfn_from_expr(sum, x, pool);
  ASSERT_TRUE(f);
  // Only an upper bound, because the reduced form may cancel a factor that the numerator happens
  // to share with D.
  EXPECT_LE(f->den.degree(), D.degree());

  // Denominators with common factors, spelled as different nodes: 1/(x(x − 1)) + 1/(x(x + 1))
  // + 1/x − 1/x. The lcm x(x − 1)(x + 1) keeps the zeros 0, 1, −1 once each.
  const ExprId xm = add({x, i(-1)}), xp = add({x, i(1)});
  const ExprId mixed = add({pow(mul({x, xm}), i(-1)), pow(mul({x, xp}), i(-1)), pow(x, i(-1)),
                            mul({i(-1), pow(x, i(-1))})});
  const auto m = fraction_from_expr(mixed, x, pool);
  ASSERT_TRUE(m);
  const QPoly lcm = q({"0", "-1", "0", "1"});  // x³ − x
  // The denominator is fixed only up to a constant factor, so it is made monic before the
  // comparison.
  EXPECT_EQ(qpoly_monic(m->second), lcm) << show(m->second);
  // The value: 2/(x² − 1) = 2x/(x³ − x).
  fmpq_poly_mul(lhs, m->first.get(), lcm.get());
  // Equality of the fractions is tested by cross-multiplying, so neither side has to be reduced.
  // The temporary polynomial lives until the end of this statement, which keeps the pointer from
  // get() valid during the call.
  fmpq_poly_mul(rhs, q({"0", "2"}).get(), m->second.get());
  EXPECT_TRUE(fmpq_poly_equal(lhs, rhs));
  // x/x stays unreduced, and 1/x − 1/x keeps its zero at 0.
  const auto same = fraction_from_expr(add({pow(x, i(-1)), mul({i(-1), pow(x, i(-1))})}), x, pool);
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->first.is_zero());
  EXPECT_EQ(same->second.degree(), 1);
  fmpq_poly_clear(lhs);
  fmpq_poly_clear(rhs);
  fmpq_poly_clear(num);
}

TEST_F(QPolyExpr, BuildsExpressionsBack) {
  // Terms come out in ascending powers with zero coefficients left out. A coefficient of 1 is
  // dropped, giving x and not 1·x, while −1 is written as an explicit factor.
  EXPECT_EQ(qpoly_to_expr({}, x, pool), i(0));
  EXPECT_EQ(qpoly_to_expr(q({"0", "1"}), x, pool), x);
  EXPECT_EQ(qpoly_to_expr(q({"0", "1", "0"}), x, pool), x);
  EXPECT_EQ(qpoly_to_expr(q({"0", "0", "1"}), x, pool), pow(x, i(2)));
  EXPECT_EQ(qpoly_to_expr(q({"1/2"}), x, pool), r(1, 2));
  EXPECT_EQ(qpoly_to_expr(q({"-1", "0", "3"}), x, pool), add({i(-1), mul({i(3), pow(x, i(2))})}));
  EXPECT_EQ(qpoly_to_expr(q({"0", "-1"}), x, pool), mul({i(-1), x}));
  EXPECT_EQ(rational_to_expr(mpq_class(3), pool), i(3));
  EXPECT_EQ(rational_to_expr(mpq_class(-2, 3), pool), r(-2, 3));
  // An integral value must become an Integer node. A Rational 3/1 would be a different node, and
  // comparisons by id would then miss it.
  EXPECT_EQ(pool.kind(rational_to_expr(mpq_class(3), pool)), kernel::NodeKind::Integer);

  const ExprId n = qpoly_to_expr(q({"1", "1"}), x, pool);
  // The denominator is dropped when it is 1, even if written with a trailing zero, or empty. Any
  // other constant stays as a power, so 2 becomes 2⁻¹, and a zero numerator does not remove its
  // denominator.
  EXPECT_EQ(ratfn_to_expr(q({"1", "1"}), q({"1", "0"}), x, pool), n);
  EXPECT_EQ(ratfn_to_expr(q({"1", "1"}), {}, x, pool), n);
  EXPECT_EQ(ratfn_to_expr(q({"1", "1"}), q({"2"}), x, pool), mul({n, pow(i(2), i(-1))}));
  EXPECT_EQ(ratfn_to_expr({}, q({"0", "1"}), x, pool), mul({i(0), pow(x, i(-1))}));

  // Round trip through both recognisers.
  const QPoly p = q({"-7/3", "0", "5", "1"});
  EXPECT_EQ(qpoly_from_expr(qpoly_to_expr(p, x, pool), x, pool), p);
  // The denominator 1 + 2x must come back as it went in. Making it monic on the way would rescale
  // both parts.
  const auto nd = fraction_from_expr(ratfn_to_expr(p, q({"1", "2"}), x, pool), x, pool);
  ASSERT_TRUE(nd);
  EXPECT_EQ(nd->first, p);
  EXPECT_EQ(nd->second, q({"1", "2"}));
}

TEST_F(QPolyExpr, SplitFreeFactorAndMulByCoeff) {
  const ExprId one = i(1);
  const ExprId e = mul({i(2), a, x, sin(x)});
  // The pair is the part free of x, then the part that depends on it, with factors in their given
  // order. An empty part is 1, and a part with a single factor is that factor itself, not a
  // product of one.
  EXPECT_EQ(split_free_factor(e, x, pool), std::pair(mul({i(2), a}), mul({x, sin(x)})));
  EXPECT_EQ(split_free_factor(x, x, pool), std::pair(one, x));
  EXPECT_EQ(split_free_factor(i(3), x, pool), std::pair(i(3), one));
  const ExprId dep = mul({x, sin(x)});
  EXPECT_EQ(split_free_factor(dep, x, pool), std::pair(one, dep));
  EXPECT_EQ(split_free_factor(mul({a, i(2)}), x, pool), std::pair(mul({a, i(2)}), one));
  EXPECT_EQ(split_free_factor(mul({a, x}), x, pool), std::pair(a, x));

  EXPECT_EQ(mul_by_coeff(one, e, pool), e);
  EXPECT_EQ(mul_by_coeff(i(2), x, pool), mul({i(2), x}));
  EXPECT_EQ(mul_by_coeff(r(1, 1), x, pool), mul({r(1, 1), x}));  // only the Integer 1 is dropped
}

// Inputs a few nodes big whose naive answer costs unbounded time or memory: each must return at
// once (a hang or an allocation failure is the fault).
TEST_F(QPolyExpr, HugeResultsAreRefusedBeforeTheyAreBuilt) {
  const ExprId e62 = i(std::int64_t{1} << 62);
  EXPECT_FALSE(fold_rational(pow(i(2), e62), pool));
  // The magnitude of INT64_MIN does not fit in an int64, so the exponent cannot simply be negated
  // to handle the inverse.
  EXPECT_FALSE(fold_rational(pow(r(1, 3), i(INT64_MIN)), pool));
  // Size is judged by the result and not by the exponent: a base of −1 stays small, and the even
  // exponent makes it 1.
  EXPECT_EQ(fold_rational(pow(i(-1), e62), pool), mpq_class(1));
  EXPECT_FALSE(qpoly_from_expr(mul({pow(i(3), e62), x}), x, pool));
  EXPECT_FALSE(ratfn_from_expr(pow(add({x, i(1)}), i(4294967295)), x, pool));
  EXPECT_FALSE(ratfn_from_expr(pow(add({x, i(1)}), i(-4294967295)), x, pool));
  // A constant base has degree 0 at any power, so this refusal has to come from the size of the
  // number.
  EXPECT_FALSE(ratfn_from_expr(pow(i(3), i(4294967295)), x, pool));
  EXPECT_EQ(fraction_from_expr(pow(i(-1), i(4294967295)), x, pool)->first, q({"-1"}));

  // Sharing squares the size at every level: 64 nodes stand for degree 2^64, or 3^(2^64).
  ExprId grow = x;
  ExprId three = i(3);
  for (int k = 0; k < 64; ++k) {
    grow = mul({grow, grow});
    three = mul({three, three});
  }
  EXPECT_FALSE(ratfn_from_expr(grow, x, pool));
  EXPECT_FALSE(ratfn_from_expr(three, x, pool));
  EXPECT_FALSE(fold_rational(three, pool));
}

// A walk over shared subexpressions costs once per distinct node, not once per path.
TEST_F(QPolyExpr, SharedSubexpressionsAreWalkedOnce) {
  ExprId s = x;
  for (int k = 0; k < 64; ++k) s = add({s, s});  // 2^64 paths to x
  EXPECT_FALSE(expr_is_free_of(s, x, pool));
  EXPECT_TRUE(expr_is_free_of(s, y, pool));
  EXPECT_TRUE(expr_contains(s, x, pool));
  EXPECT_FALSE(expr_contains(s, y, pool));
  const std::optional<QPoly> p = qpoly_from_expr(s, x, pool);
  ASSERT_TRUE(p);
  mpq_class two64(1);
  // Doubling 64 times gives the coefficient 2^64, one past what 64 bits hold, so it is built by
  // shifting the numerator. With the denominator at 1 the fraction stays reduced.
  mpz_mul_2exp(two64.get_num_mpz_t(), two64.get_num_mpz_t(), 64);
  // The inner parentheses keep the macro from splitting the braced list at its comma.
  EXPECT_EQ(*p, (QPoly{0, two64}));
}

TEST_F(QPolyExpr, DeepNestingDoesNotReachTheCStack) {
  constexpr int kDepth = 100000;
  ExprId sum = x, prod = x, consts = i(2);
  for (int k = 0; k < kDepth; ++k) {
    sum = add({i(1), sum});
    prod = mul({i(-1), prod});
    consts = mul({i(-1), consts});
  }
  // Each level adds 1, so the constant term equals the depth. For the products below, the depth is
  // even and the factors −1 cancel out; an odd depth would flip both expected signs.
  EXPECT_EQ(qpoly_from_expr(sum, x, pool), (QPoly{kDepth, 1}));
  const auto nd = fraction_from_expr(sum, x, pool);
  ASSERT_TRUE(nd);
  EXPECT_EQ(nd->first, (QPoly{kDepth, 1}));
  EXPECT_EQ(qpoly_from_expr(prod, x, pool), (QPoly{0, 1}));
  EXPECT_EQ(fold_rational(consts, pool), mpq_class(2));
  EXPECT_FALSE(expr_is_free_of(sum, x, pool));
  EXPECT_TRUE(expr_contains(prod, x, pool));
  EXPECT_FALSE(expr_contains(sum, y, pool));
  // Only the outermost product is split. The factors −1 further down stay inside the dependent
  // part.
  EXPECT_EQ(split_free_factor(prod, x, pool).first, i(-1));
}

// --- partial fractions ----------------------------------------------------------------------

TEST_F(QPolyExpr, ApartWorkedExamples) {
  // An ASSERT macro cannot be used in a lambda that returns a value, so a failure is recorded and
  // a default id is returned, which lets the remaining examples run.
  const auto ap = [&](ExprId e) {
    auto r = apart(e, x, pool);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : ExprId{};
  };
  const auto inv = [&](ExprId e, std::int64_t k) { return pow(e, i(-k)); };
  const ExprId xm1 = add({i(-1), x}), xp1 = add({i(1), x});
  // The factor is made monic: 1/(2x + 1) = (1/2) (x + 1/2)^-1.
  EXPECT_EQ(ap(inv(add({mul({i(2), x}), i(1)}), 1)), mul({r(1, 2), inv(add({r(1, 2), x}), 1)}));
  // Division comes first: x³/(x² − 1) = x + x/(x² − 1), and the proper part splits into 1/2 over
  // each of x − 1 and x + 1.
  EXPECT_EQ(ap(mul({pow(x, i(3)), inv(add({pow(x, i(2)), i(-1)}), 1)})),
            add({x, mul({r(1, 2), inv(xm1, 1)}), mul({r(1, 2), inv(xp1, 1)})}));
  // The digit of power 1 is zero and left out.
  EXPECT_EQ(ap(inv(pow(xm1, i(2)), 1)), mul({i(1), inv(xm1, 2)}));
  const ExprId x2p1 = add({i(1), pow(x, i(2))});
  // x² + 1 does not factor over the rationals, so it stays one block. A block keeps its
  // coefficient even when it is 1, unlike the polynomial terms.
  EXPECT_EQ(ap(inv(x2p1, 1)), mul({i(1), inv(x2p1, 1)}));
  // Constant denominators after cancelling: the polynomial itself.
  EXPECT_EQ(ap(mul({x, inv(x, 1)})), i(1));
  EXPECT_EQ(ap(mul({i(0), inv(xp1, 1)})), i(0));
  EXPECT_EQ(ap(mul({x2p1, r(1, 2)})), add({r(1, 2), mul({r(1, 2), pow(x, i(2))})}));
  EXPECT_EQ(ap(mul({add({pow(x, i(2)), i(-1)}), inv(xm1, 1)})), xp1);
}

// apart(N/D) read back as one fraction equals N/D, and every block term is proper.
TEST_F(QPolyExpr, ApartSumsBackToTheInput) {
  const auto from = [&](const QPoly& n, const QPoly& d) {
    return mul({qpoly_to_expr(n, x, pool), pow(qpoly_to_expr(d, x, pool), i(-1))});
  };
  const QPoly x2p1 = q({"1", "0", "1"}), xm2 = q({"-2", "1"});
  const QPoly den12 = qpoly_mul(*qpoly_pow(q({"1", "0", "1"}), 3),
                                qpoly_mul(*qpoly_pow(q({"-1", "1"}), 3), q({"3", "0", "0", "1"})));
  // The denominators mix linear and higher-degree factors, repeated and simple, and some that do
  // not split at all, such as x⁴ + 1. The numerator of degree 13 over den12 forces a polynomial
  // part, since den12 has degree 6 + 3 + 3 = 12.
  const std::vector<std::pair<QPoly, QPoly>> cases = {
      {q({"1"}), q({"1", "0", "0", "1"})},
      {q({"1", "2", "0", "0", "3"}), qpoly_mul(qpoly_mul(x2p1, x2p1), *qpoly_pow(xm2, 3))},
      {q({"1"}), q({"1", "-1", "0", "0", "0", "1"})},
      {q({"1"}), q({"1", "0", "0", "0", "1"})},
      {q({"5", "0", "-1", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "7"}), den12},
      {q({"0", "1"}), qpoly_mul(*qpoly_pow(q({"-1", "1"}), 2), q({"1", "1"}))},
  };
  ASSERT_EQ(den12.degree(), 12);
  for (const auto& [n, d] : cases) {
    const auto out = apart(from(n, d), x, pool);
    ASSERT_TRUE(out) << show(d);
    const auto back = fraction_from_expr(*out, x, pool);
    ASSERT_TRUE(back) << show(d);
    // The fraction read back may differ from n/d by a common factor, so equality is tested by
    // cross-multiplying.
    EXPECT_TRUE(qpoly_mul(n, back->second) == qpoly_mul(back->first, d)) << show(d);
    // A result made of one term is not a sum, so only its value is checked.
    if (pool.kind(*out) != kernel::NodeKind::Add) continue;
    for (ExprId t : pool.node(*out).as<kernel::Add>()->args) {
      // A block term is Mul(c, Pow(f, -k)); anything else belongs to the polynomial part.
      const kernel::Mul* m = pool.node(t).as<kernel::Mul>();
      if (m == nullptr || m->args.size() != 2) continue;
      // The power may be either factor, so both positions are tried. An exponent that is not an
      // integer falls back to 0 and is skipped, together with the positive powers of the
      // polynomial part.
      for (std::size_t j = 0; j < 2; ++j) {
        const kernel::Pow* w = pool.node(m->args[j]).as<kernel::Pow>();
        if (w == nullptr || pool.as_i64(w->exp).value_or(0) >= 0) continue;
        const auto c = qpoly_from_expr(m->args[1 - j], x, pool);
        const auto f = qpoly_from_expr(w->base, x, pool);
        ASSERT_TRUE(c && f);
        // The numerator is measured against the factor f itself, not f^k. Over (x − 2)³, each
        // numerator must be a constant.
        EXPECT_LT(c->degree(), f->degree()) << show(*c) << " over " << show(*f);
      }
    }
  }
}

TEST_F(QPolyExpr, ApartRefusesWhatIsNotRationalInTheVariable) {
  for (ExprId e : {sin(x), mul({a, x}), mul({pool.float_(0.5, 53), x}), pow(x, r(1, 2))}) {
    const auto r = apart(e, x, pool);
    ASSERT_FALSE(r) << e.value;
    EXPECT_EQ(r.error().kind, ApartError::Kind::NotRational);
    EXPECT_EQ(r.error().message(), "apart: input is not a rational function of the variable");
  }
  // Rational functions the reading refuses say why.
  const auto why = [&](ExprId e) { return apart(e, x, pool).error().kind; };
  // The expression is rational in x, so the error has to name the size limit and not report
  // NotRational.
  EXPECT_EQ(why(pow(add({x, i(1)}), i(4294967295))), ApartError::Kind::PastLimits);
  EXPECT_EQ(why(pow(i(0), i(-1))), ApartError::Kind::ZeroDenominator);
  EXPECT_EQ(why(pow(add({x, mul({i(-1), x})}), i(-2))), ApartError::Kind::ZeroDenominator);
  // The messages are checked on errors built by hand, which needs no input that makes
  // factorization fail.
  EXPECT_EQ((ApartError{ApartError::Kind::ZeroDenominator}.message()), "apart: zero denominator");
  EXPECT_EQ((ApartError{ApartError::Kind::FactorizationFailed}.message()),
            "apart: denominator factorization failed");
}

}  // namespace
}  // namespace corvenna::poly
