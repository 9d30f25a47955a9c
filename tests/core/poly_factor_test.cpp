/*
 * Checks factorisation, resultants, subresultant sequences, Horner forms and the FLINT wrappers
 * against small answers that can be worked out by hand. Most inputs start as text, are parsed into
 * the fixture's pool and then go to the function under test as expressions or as univariate
 * polynomials in x. Results are compared as strings, coefficient lists or expression ids; ids are
 * comparable only because both sides come from the same pool. Error cases compare the error kind
 * or its message.
 */
#include "core/poly/factor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/flint/mat.hpp"
#include "core/flint/nmod.hpp"
#include "core/kernel/display.hpp"
#include "core/parse/parse.hpp"
#include "core/poly/horner.hpp"
#include "core/poly/resultant.hpp"

namespace corvenna::poly {
namespace {

// GoogleTest builds a fresh fixture for each test, so symbols and names do not carry over. The
// helpers unwrap their results directly and therefore expect text that parses and converts.
class PolyFactorTest : public ::testing::Test {
 protected:
  ExprId parse(const std::string& text) {
    auto e = parse::parse_expr(text, pool, names);
    EXPECT_TRUE(e.has_value()) << text;
    return *e;
  }
  UniPoly uni(const std::string& text) {
    return *UniPoly::from_expr(parse(text), parse("x"), pool);
  }
  std::string plain(ExprId id) { return kernel::to_plain(id, pool); }
  // Puts an expected value through poly_normal, so that it can be compared by id with a computed
  // result; the variables are passed in the order listed.
  ExprId normal(const std::string& text, std::initializer_list<const char*> vars) {
    VarList v;
    for (const char* n : vars) v.push_back(parse(n));
    return *poly_normal(parse(text), v, pool);
  }

  kernel::ExprPool pool;
  // Shared by all parse calls of a test, so that "x" parsed alone is the same symbol as the x
  // inside an expression parsed separately.
  parse::NameMap names;
};

TEST_F(PolyFactorTest, FactorOverTheIntegers) {
  EXPECT_EQ(factor_univariate_z(uni("0")).error().kind, FactorError::Kind::ZeroPolynomial);
  // A constant goes wholly into the unit, sign included, and leaves the factor list empty.
  const auto c = factor_univariate_z(uni("-6"));
  EXPECT_EQ(c->unit, -6);
  EXPECT_TRUE(c->factors.empty());
  // x^3 - 3x + 2 = (x - 1)^2 (x + 2), the factors in FLINT's order.
  const auto f = factor_univariate_z(uni("x^3 - 3*x + 2"));
  std::vector<std::pair<std::string, std::uint32_t>> got;
  for (const auto& [g, k] : f->factors) got.emplace_back(g.to_string(), k);
  // Sorting removes the dependence on factor order; "x+2" comes first because '+' precedes '-' in
  // ASCII.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::uint32_t>>{{"x+2", 1}, {"x-1", 2}}));
  EXPECT_EQ(f->unit, 1);
  // The sign moves to the unit, which leaves the factor x with a positive leading coefficient.
  const auto m = factor_univariate_z(uni("-x"));
  EXPECT_EQ(m->unit, -1);
  EXPECT_EQ(m->factors.at(0).first.to_string(), "x");
  for (const char* e :
       {"2*x^2 - 2", "-12*x^7 + 3*x^5 - 9*x + 27", "(x^2 + 1)^3*(3*x - 2)^2", "-5"}) {
    const UniPoly p = uni(e);
    const auto g = factor_univariate_z(p);
    // The variable is passed in because a constant such as -5 has no factor to take it from. This
    // round trip checks unit and multiplicities, not irreducibility.
    EXPECT_EQ(g->expand(p.var), p) << e;
    for (const auto& [h, k] : g->factors) EXPECT_EQ(h.var, p.var);
  }
}

TEST_F(PolyFactorTest, FactorModuloAPrime) {
  using Factors = std::vector<std::pair<std::vector<std::uint64_t>, std::uint32_t>>;
  // Coefficients run from the constant term upwards, so this is x^2 - 1. Modulo 5 the factor x - 1
  // appears as {4, 1}, since -1 is 4.
  const std::vector<std::int64_t> x2m1{-1, 0, 1};
  EXPECT_EQ(factor_univariate_mod_p(x2m1, 5)->factors, (Factors{{{1, 1}, 1}, {{4, 1}, 1}}));
  EXPECT_EQ(factor_univariate_mod_p(std::vector<std::int64_t>{1, 2, 1}, 7)->factors,
            (Factors{{{1, 1}, 2}}));
  // Factors are monic: 4x + 2 times 2, the inverse of 4 modulo 7, is x + 4, and the leading 4 is
  // not in the list.
  EXPECT_EQ(factor_univariate_mod_p(std::vector<std::int64_t>{2, 4}, 7)->factors,
            (Factors{{{4, 1}, 1}}));
  EXPECT_TRUE(factor_univariate_mod_p(std::vector<std::int64_t>{5}, 7)->factors.empty());
  // Modulo 2, -1 equals 1, so x^2 - 1 becomes (x + 1)^2: one factor with multiplicity 2.
  EXPECT_EQ(factor_univariate_mod_p(std::vector<std::int64_t>{-1, 0, 1}, 2)->factors,
            (Factors{{{1, 1}, 2}}));
  // -2^63 and the largest 64-bit prime reduce without overflow: x - 2^63 mod (2^64 - 59).
  const std::uint64_t p = 18446744073709551557u;
  // The magnitude 2^63 does not fit in a signed 64-bit integer, so the value cannot be negated in
  // its own type. The expected residue is 2^63 - 59.
  const std::vector<std::int64_t> big{std::numeric_limits<std::int64_t>::min(), 1};
  EXPECT_EQ(factor_univariate_mod_p(big, p)->factors,
            (Factors{{{p - 9223372036854775808u, 1}, 1}}));
  EXPECT_EQ(factor_univariate_mod_p(std::vector<std::int64_t>{-1, 0, 1}, 7)->factors,
            factor_univariate_mod_p(std::vector<std::int64_t>{6, 0, 1}, 7)->factors);
  using K = FactorError::Kind;
  for (std::uint64_t bad : {0u, 1u})
    EXPECT_EQ(factor_univariate_mod_p(x2m1, bad).error().kind, K::ModulusTooSmall);
  // FLINT's factoriser may abort on a composite modulus: refused before it is called.
  for (std::uint64_t composite : {4u, 6u, 561u}) {
    // 561 = 3·11·17 is a Carmichael number: a plain Fermat test passes it for every base coprime
    // to it.
    EXPECT_EQ(factor_univariate_mod_p(x2m1, composite).error().kind, K::ModulusNotPrime);
  }
  // Both coefficients vanish modulo 3, so a polynomial that is non-zero over the integers gets the
  // same error as an empty list.
  EXPECT_EQ(factor_univariate_mod_p(std::vector<std::int64_t>{3, 6}, 3).error().kind,
            K::ZeroPolynomial);
  EXPECT_EQ(factor_univariate_mod_p({}, 3).error().kind, K::ZeroPolynomial);
}

TEST(FlintWordModulus, CoefficientsAreReduced) {
  flint::NmodPoly p(7);
  EXPECT_EQ(p.degree(), -1);
  // 23 = 3·7 + 2, so 2 is stored; reading beyond the degree gives 0.
  p.set_coeff(3, 23);
  EXPECT_EQ(p.coeff(3), 2u);
  EXPECT_EQ(p.coeff(10), 0u);
  EXPECT_EQ(p.degree(), 3);
  flint::NmodPoly q = std::move(p);
  EXPECT_EQ(q.degree(), 3);
  EXPECT_EQ(p.degree(), -1);  // NOLINT: a moved-from value is a valid zero
}

TEST(FlintMatrix, HermiteTransformSatisfiesUA) {
  const long a[3][3] = {{2, 3, 6}, {4, 9, 1}, {8, 0, 5}};
  flint::FlintMat m(3, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m.set_entry(i, j, flint::FlintInteger::from_i64(a[i][j]));
  flint::FlintMat h(3, 3), u(3, 3);
  m.hnf_transform(h, u);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      mpz_class s = 0;
      // Entry (i, j) of U·A, recomputed from m, which must still hold its original entries after
      // hnf_transform.
      for (int k = 0; k < 3; ++k) s += u.entry(i, k).to_integer() * m.entry(k, j).to_integer();
      EXPECT_EQ(s, h.entry(i, j).to_integer());
      if (j < i) {
        EXPECT_EQ(h.entry(i, j).to_integer(), 0);
      }
    }
  }
  // An empty matrix still remembers its column count.
  EXPECT_EQ(flint::FlintMat(0, 4).cols(), 4u);
}

TEST_F(PolyFactorTest, Resultants) {
  const ExprId x = parse("x"), y = parse("y");
  // Eliminating y amounts to substituting y = x, which turns x^2 + y^2 - 1 into 2x^2 - 1.
  const auto r = resultant(pool, parse("x^2 + y^2 - 1"), parse("y - x"), y);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->value, normal("2*x^2 - 1", {"x"}));
  ASSERT_EQ(r->steps.size(), 1u);
  EXPECT_EQ(r->steps[0].rule, "Resultant");
  EXPECT_EQ(r->steps[0].after, r->value);
  EXPECT_TRUE(r->steps[0].side_conditions.empty());
  // With the monic divisor x - 2 the resultant is x^2 + 1 taken at 2, which is 5. In the next
  // check the shared root 1 makes it 0.
  EXPECT_EQ(resultant(pool, parse("x^2 + 1"), parse("x - 2"), x)->value, pool.integer_i32(5));
  EXPECT_EQ(resultant(pool, parse("x^2 - 1"), parse("x - 1"), x)->value, pool.integer_i32(0));
  EXPECT_EQ(resultant(pool, parse("sin(x)"), x, x).error().kind,
            ResultantError::Kind::NotPolynomial);
  // The resultant vanishes where both polynomials have a common root: at y = 2, x = 1.
  const auto s = resultant(pool, parse("x*y - 2"), parse("x^2 + y - 3"), x);
  // Substituting x = 2/y and multiplying by y^2 gives 4 + y^3 - 3y^2; at y = 2 that is 8 - 12 + 4
  // = 0.
  EXPECT_EQ(s->value, normal("y^3 - 3*y^2 + 4", {"y"}));
}

TEST_F(PolyFactorTest, SubresultantSequences) {
  const ExprId x = parse("x");
  // An error becomes a one-entry list holding its message, so a failed call shows up as a readable
  // mismatch.
  auto seq = [&](const char* p, const char* q) {
    std::vector<std::string> out;
    const auto s = subresultant_prs(pool, parse(p), parse(q), x);
    if (!s) return std::vector<std::string>{s.error().message()};
    for (ExprId id : s->sequence) out.push_back(UniPoly::from_expr(id, x, pool)->to_string());
    return out;
  };
  using V = std::vector<std::string>;
  // x - 1 divides x^2 - 1, and the zero remainder is not appended.
  EXPECT_EQ(seq("x^2 - 1", "x - 1"), (V{"x^2-1", "x-1"}));
  EXPECT_EQ(seq("x^2 + 1", "x - 2"), (V{"x^2+1", "x-2", "5"}));
  // The operand of higher degree comes first whatever the argument order. A zero operand, as in
  // the next check, goes last.
  EXPECT_EQ(seq("x - 2", "x^2 + 1"), (V{"x^2+1", "x-2", "5"}));
  EXPECT_EQ(seq("0", "x + 3"), (V{"x+3", "0"}));
  // The degrees fall 8, 6, 4, 2, 1, 0; the non-zero constant at the end shows that the inputs have
  // no common root.
  EXPECT_EQ(seq("x^8 + x^6 - 3*x^4 - 3*x^3 + 8*x^2 + 2*x - 5", "3*x^6 + 5*x^4 - 4*x^2 - 9*x + 21"),
            (V{"x^8+x^6-3*x^4-3*x^3+8*x^2+2*x-5", "3*x^6+5*x^4-4*x^2-9*x+21", "15*x^4-3*x^2+9",
               "65*x^2+125*x-245", "9326*x-12300", "260708"}));
  const auto err = subresultant_prs(pool, parse("x*y"), x, x);
  EXPECT_EQ(err.error().kind, ResultantError::Kind::NotPolynomial);
  const auto s = subresultant_prs(pool, parse("x^2 + 1"), parse("x - 2"), x);
  EXPECT_EQ(s->steps.at(0).rule, "SubresultantPRS");
  EXPECT_EQ(s->steps.at(0).after, s->sequence.back());
}

TEST_F(PolyFactorTest, HornerForm) {
  const ExprId x = parse("x");
  const ExprId one = pool.integer_i32(1), zero = pool.integer_i32(0);
  // x^2 = 0 + x·(0 + x·1): zero terms and the factor 1 stay.
  const ExprId inner = pool.add({zero, pool.mul({x, one})});
  EXPECT_EQ(*horner::horner(pool, parse("x^2"), x), pool.add({zero, pool.mul({x, inner})}));
  EXPECT_EQ(*horner::horner(pool, parse("7"), x), pool.integer_i32(7));
  EXPECT_EQ(*horner::horner(pool, parse("0"), x), zero);
  // Coefficients past 64 bits stay exact.
  const ExprId two64 = pool.integer(mpz_class("18446744073709551616"));
  EXPECT_EQ(*horner::horner(pool, pool.mul({two64, x}), x), pool.add({zero, pool.mul({x, two64})}));
  EXPECT_EQ(horner::horner(pool, parse("x*y"), x).error().kind,
            ConversionError::Kind::UnexpectedSymbol);

  // Returns either the C source or the error message, so both outcomes are checked as plain
  // strings.
  auto c = [&](const char* e, const char* v = "x", const char* f = "eval_poly") {
    auto r = horner::emit_c(pool, parse(e), x, v, f);
    return r ? *r : r.error().message();
  };
  EXPECT_EQ(c("3*x^2 - 2*x + 5"),
            "double eval_poly(double x) {\n    return 5.0 + x * (-2.0 + x * (3.0));\n}\n");
  // The missing x term is written as 0.0, because every power down to the constant needs its own
  // nesting level.
  EXPECT_EQ(c("x^2 - 2"),
            "double eval_poly(double x) {\n    return -2.0 + x * (0.0 + x * (1.0));\n}\n");
  EXPECT_EQ(c("x + 1", "t", "f"), "double f(double t) {\n    return 1.0 + t * (1.0);\n}\n");
  EXPECT_EQ(c("0"), "double eval_poly(double x) {\n    return 0.0;\n}\n");
  // 2^64 + 1 has no exact double, so passing through one would end the digits in 616 instead of
  // 617.
  const auto big =
      horner::emit_c(pool, pool.integer(mpz_class("-18446744073709551617")), x, "x", "f");
  EXPECT_EQ(*big, "double f(double x) {\n    return -18446744073709551617.0;\n}\n");
  // Names are pasted into C only when they are identifiers and not keywords.
  for (const char* bad : {"", "1x", "x;system(\"rm\")", "double", "while", "a-b"}) {
    EXPECT_EQ(c("x", bad),
              std::string("emit_c: var_name must be a C identifier that is not a keyword, got \"") +
                  bad + "\"");
  }
  EXPECT_EQ(c("x", "x", "int"),
            "emit_c: fn_name must be a C identifier that is not a keyword, got \"int\"");
  EXPECT_EQ(c("x*y"), "unexpected free symbol 'y' in polynomial expression");

  // Lowest degree first: 1 + 2x + 3x^2 gives 1 + 4 + 12 = 17 at 2 and 1 + 1 + 0.75 = 2.75 at 0.5.
  // These values are exact in binary, so plain equality is enough.
  const std::vector<double> coeffs{1, 2, 3}, pts{0, 1, 2, -1, 0.5};
  // Sized beforehand, with one slot per point.
  std::vector<double> out(pts.size());
  horner::eval_f64_batch(coeffs, pts, out);
  EXPECT_EQ(out, (std::vector<double>{1, 6, 17, 2, 2.75}));
}

}  // namespace
}  // namespace corvenna::poly
