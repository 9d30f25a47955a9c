// The recurrence solvers' stages that Python reaches only through whole answers: the normal form,
// the characteristic roots, the particular solutions, and the refusals of runaway inputs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/kernel/display.hpp"
#include "core/kernel/pool.hpp"
#include "core/parse/parse.hpp"
#include "core/sum/recurrence.hpp"
#include "core/sum/rsolve.hpp"

namespace corvenna::sum {
using field::QPoly;

namespace {

std::vector<mpq_class> qs(std::initializer_list<const char*> texts) {
  std::vector<mpq_class> out;
  for (const char* t : texts) out.emplace_back(t);
  return out;
}

constexpr std::string_view kSeq = "EllipticK";

class RsolveTest : public ::testing::Test {
 protected:
  // The parser calls only known functions: the sequence f and the stranger g stand in for two
  // that the simplifier leaves alone.
  ExprId parse(std::string text) {
    for (auto [from, to] : {std::pair{"f(", "EllipticK("}, std::pair{"g(", "EllipticE("}})
      for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
        text.replace(at, 2, to);
    auto e = parse::parse_expr(text, pool, names);
    EXPECT_TRUE(e.has_value()) << text;
    return *e;
  }
  ExprId simp(const std::string& text) { return simplified_value(pool, parse(text)); }
  std::string show(ExprId e) { return kernel::to_plain(e, pool); }

  ExprPool pool;
  parse::NameMap names;
  ExprId n = parse("n");
};

struct NormalCase {
  const char* equation;
  std::vector<mpq_class> coeffs;
  std::int64_t shift;
  std::vector<mpq_class> rhs;
};

TEST_F(RsolveTest, NormalFormReadsShiftsAndRhs) {
  const std::vector<NormalCase> cases = {
      {"f(n + 1) - 2*f(n)", qs({"1", "-2"}), 1, {}},
      {"2*f(n + 1) - 4*f(n) - 2*n", qs({"1", "-2"}), 1, qs({"0", "1"})},
      {"f(n + 1) - f(n) - n/2", qs({"1", "-1"}), 1, qs({"0", "1/2"})},
      {"f(n) - f(n - 1) - n", qs({"1", "-1"}), 0, qs({"0", "1"})},
      {"f(n + 3) - f(n + 1)", qs({"1", "0", "-1"}), 3, {}},
      {"f(n + 1) + f(1 + n) - f(n)", qs({"1", "-1/2"}), 1, {}},
      {"3*f(n + 2) - 3*n^2 + 6", qs({"1"}), 2, qs({"-2", "0", "1"})},
  };
  for (const NormalCase& c : cases) {
    auto nf = rsolve_normal_form(pool, parse(c.equation), n, kSeq);
    ASSERT_TRUE(nf) << c.equation << ": " << nf.error().message();
    EXPECT_EQ(nf->coeffs, c.coeffs) << c.equation;
    EXPECT_EQ(nf->max_shift, c.shift) << c.equation;
    EXPECT_EQ(nf->rhs, QPoly(c.rhs)) << c.equation;
  }
}

TEST_F(RsolveTest, NormalFormRefusals) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"f(2*n) - f(n)", "rsolve: recurrence variable must appear with coefficient 1 in each index"},
      {"f(3)", "rsolve: recurrence variable must appear with coefficient 1 in each index"},
      {"f(n + 1/2) - f(n)", "rsolve: index shift must be an integer"},
      {"f(n^2) - 1",
       "rsolve: sequence index must be an affine integer shift of the recurrence variable"},
      {"f(m) - 1",
       "rsolve: sequence index must be an affine integer shift of the recurrence variable"},
      {"f(n, 1)", "rsolve: sequence applications must have exactly one index argument"},
      {"n*f(n) - f(n + 1)", "rsolve: nonlinear term in sequence variable"},
      {"f(n)*f(n + 1) - 1", "rsolve: nonlinear term in sequence variable"},
      {"g(n) - n", "rsolve: no sequence term in equation"},
      {"f(n)^2 - f(n - 1)", "rsolve: right-hand side still references the sequence"},
      // Far shifts would otherwise allocate one coefficient per step.
      {"f(n + 1000000000000000000) - f(n)",
       "rsolve: recurrence order 1000000000000000000 exceeds the limit of 1024"},
      {"f(n + 10^20) - f(n)",
       "rsolve: index shift outside the signed 64-bit range"},
      {"f(n + 1) - f(n) - n^100000", "rsolve: right-hand side degree 100000 exceeds the limit of 16384"},
  };
  for (const auto& [text, message] : cases) {
    auto nf = rsolve_normal_form(pool, parse(text), n, kSeq);
    ASSERT_FALSE(nf) << text;
    EXPECT_EQ(nf.error().message(), message) << text;
  }
  auto exp_rhs = rsolve_normal_form(pool, parse("f(n + 2) - f(n) - exp(n)"), n, kSeq);
  ASSERT_FALSE(exp_rhs);
  EXPECT_EQ(exp_rhs.error().kind, RsolveError::Kind::NonPolynomialRhs);
}

TEST_F(RsolveTest, AffineIndexAndMentions) {
  auto a = rsolve_affine_index(pool, parse("n + 3 + n - n"), n);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->first, 1);
  EXPECT_EQ(a->second, 3);
  EXPECT_FALSE(rsolve_affine_index(pool, parse("n*m"), n));
  EXPECT_TRUE(rsolve_mentions(pool, parse("2^(1 + sin(f(n)))"), kSeq));
  EXPECT_FALSE(rsolve_mentions(pool, parse("2^(1 + sin(g(n)))"), kSeq));
}

struct RootsCase {
  std::vector<mpq_class> coeffs;  // normal-form coefficients, highest shift first
  std::vector<CharacteristicRoot> roots;
};

TEST(CharacteristicRoots, RationalRootsInSearchOrder) {
  const std::vector<RootsCase> cases = {
      {qs({"1", "-6", "11", "-6"}), {{1, 1}, {2, 1}, {3, 1}}},
      {qs({"1", "-3", "3", "-1"}), {{1, 3}}},
      {qs({"1", "2", "-1", "-2"}), {{-2, 1}, {-1, 1}, {1, 1}}},
      {qs({"1", "-3/2", "-3/2", "1"}), {{-1, 1}, {mpq_class(1, 2), 1}, {2, 1}}},
      {qs({"1"}), {}},
      // 0 is found before the negative roots: its candidate is tried alone.
      {qs({"1", "1", "0", "0"}), {{0, 2}, {-1, 1}}},
      // A large prime root costs no trial division.
      {qs({"1", "-2305843009213693951", "0", "0"}), {{0, 2}, {mpq_class("2305843009213693951"), 1}}},
  };
  for (const RootsCase& c : cases) {
    auto r = rsolve_characteristic_roots(c.coeffs);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.roots);
  }
}

TEST(CharacteristicRoots, Refusals) {
  const std::vector<std::pair<std::vector<mpq_class>, std::string>> cases = {
      {qs({"1", "0", "0", "-2"}), "rsolve: unsupported: characteristic leftover degree 3"},
      {qs({"1", "-1", "1", "-1"}), "rsolve: unsupported: complex characteristic roots"},
      {qs({"1", "-1", "-2", "2"}),
       "rsolve: unsupported: order-3+ with irreducible quadratic characteristic tail"},
  };
  for (const auto& [coeffs, message] : cases) {
    auto r = rsolve_characteristic_roots(coeffs);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), message);
  }
}

TEST(CharacteristicRoots, PastSixtyFourRootsTheRemainderIsRead) {
  // Π_{i=1}^{66} (x − i): 64 roots found one by one, the last two from the quadratic remainder.
  QPoly chi = field::qpoly_one();
  for (int i = 1; i <= 66; ++i) chi = field::qpoly_mul(chi, QPoly{mpq_class(-i), mpq_class(1)});
  std::vector<mpq_class> coeffs = chi.to_vector();
  std::ranges::reverse(coeffs);
  auto r = rsolve_characteristic_roots(coeffs);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), 66u);
  EXPECT_EQ((*r)[63].value, 64);
  EXPECT_EQ((*r)[64].value, 66);  // (−c1 + √Δ)/(2·c2) first
  EXPECT_EQ((*r)[65].value, 65);
}

TEST_F(RsolveTest, Order2Roots) {
  auto fib = rsolve_order2_roots(pool, qs({"1", "-1", "-1"}));
  ASSERT_TRUE(fib);
  EXPECT_EQ(fib->first, simp("(1 + sqrt(5))/2"));
  EXPECT_EQ(fib->second, simp("(1 - sqrt(5))/2"));
  auto twice = rsolve_order2_roots(pool, qs({"1", "-2", "1"}));
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->first, pool.integer_i32(1));
  EXPECT_EQ(twice->second, pool.integer_i32(1));
  auto complex = rsolve_order2_roots(pool, qs({"1", "0", "1"}));
  ASSERT_FALSE(complex);
  EXPECT_EQ(complex.error().message(), "rsolve: unsupported: complex roots");
}

TEST_F(RsolveTest, ParticularSolutions) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"f(n + 1) - f(n) - n", "n^2/2 - n/2"},
      {"f(n) - f(n - 1) - n", "n^2/2 + n/2"},
      {"f(n + 1) - 2*f(n) - 1", "-1"},
      {"f(n + 1) - 2*f(n) - n", "-n - 1"},
      {"f(n + 2) - f(n + 1) - f(n) - 1", "-1"},
  };
  for (const auto& [eq, want] : cases) {
    auto nf = rsolve_normal_form(pool, parse(eq), n, kSeq);
    ASSERT_TRUE(nf) << eq;
    auto p = rsolve_particular(pool, *nf, n);
    ASSERT_TRUE(p) << eq << ": " << p.error().message();
    EXPECT_EQ(simplified_value(pool, *p), simp(want)) << eq << " gave " << show(*p);
  }
  auto roots_one_two = rsolve_normal_form(pool, parse("f(n + 2) - 3*f(n + 1) + 2*f(n) - 1"), n, kSeq);
  ASSERT_TRUE(roots_one_two);
  auto failed = rsolve_particular(pool, *roots_one_two, n);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "rsolve: unsupported: particular solution (order 2) failed");
}

TEST_F(RsolveTest, ParticularDegreeLimits) {
  struct Limit {
    const char* lhs;
    int degree;
    bool works;
  };
  for (const Limit& c : {Limit{"f(n + 1) - 2*f(n)", 40, true}, Limit{"f(n + 1) - 2*f(n)", 41, false},
                         Limit{"f(n + 1) - f(n)", 39, true}, Limit{"f(n + 1) - f(n)", 40, false},
                         Limit{"f(n + 2) - f(n + 1) - f(n)", 42, true},
                         Limit{"f(n + 2) - f(n + 1) - f(n)", 43, false}}) {
    const std::string eq = fmt::format("{} - n^{}", c.lhs, c.degree);
    auto nf = rsolve_normal_form(pool, parse(eq), n, kSeq);
    ASSERT_TRUE(nf) << eq;
    EXPECT_EQ(rsolve_particular(pool, *nf, n).has_value(), c.works) << eq;
  }
}

TEST(ParticularHelpers, ShiftPowerAndLinearSolve) {
  EXPECT_EQ(rsolve_shift_power(0, mpz_class(5)), QPoly(qs({"1"})));
  EXPECT_EQ(rsolve_shift_power(3, mpz_class(2)), QPoly(qs({"-8", "12", "-6", "1"})));
  EXPECT_EQ(rsolve_shift_power(2, mpz_class(-1)), QPoly(qs({"1", "2", "1"})));
  auto x = field::solve_square_q({qs({"0", "2"}), qs({"1", "1"})}, qs({"4", "3"}));
  ASSERT_TRUE(x);
  EXPECT_EQ(*x, qs({"1", "2"}));
  EXPECT_FALSE(field::solve_square_q({qs({"1", "2"}), qs({"2", "4"})}, qs({"1", "1"})));
}

}  // namespace
}  // namespace corvenna::sum
