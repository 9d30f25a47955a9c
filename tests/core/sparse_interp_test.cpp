#include "core/poly/interp.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <flint/fmpz_vec.h>

#include "core/parse/parse.hpp"
#include "core/flint/mpoly.hpp"
#include "core/poly/gcd_sparse.hpp"

namespace corvenna::poly {
namespace {

// f(x) = sum c x^e mod p.
std::uint64_t eval_terms(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& f,
                         std::uint64_t x, std::uint64_t p) {
  std::uint64_t v = 0;
  for (auto [c, e] : f) v = fp_add(v, fp_mul(c, fp_pow(x, e, p), p), p);
  return v;
}

TEST(SparseInterpUnivariate, RecoversTermsInRootOrderWithExactCalls) {
  const std::uint64_t p = 997;
  std::vector<std::uint64_t> calls;
  auto oracle = [&](std::uint64_t x) -> OracleValue {
    calls.push_back(x);
    return eval_terms({{1, 100}, {3, 17}, {5, 0}}, x, p);
  };
  auto r = sparse_interp_univariate(oracle, 3, p);
  ASSERT_TRUE(r.has_value());
  // Ordered by the locator's roots g^-e: the constant's root 1 comes first.
  EXPECT_EQ(*r, (TermList{{5, 0}, {1, 100}, {3, 17}}));
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0], 1u);
  EXPECT_EQ(calls[1], primitive_root(p));
}

TEST(SparseInterpUnivariate, ChecksComeBeforeAnyCall) {
  int calls = 0;
  auto oracle = [&](std::uint64_t) -> OracleValue {
    ++calls;
    return 0;
  };
  EXPECT_EQ(std::get<SparseInterpError>(sparse_interp_univariate(oracle, 1, 9).error()),
            SparseInterpError::invalid_prime(9));
  auto small = sparse_interp_univariate(oracle, 4, 7);
  EXPECT_EQ(std::get<SparseInterpError>(small.error()).message(),
            "prime 7 is too small for term_bound 4: need prime > 2\u00b7T = 8");
  EXPECT_EQ(std::get<SparseInterpError>(sparse_interp_univariate(oracle, 1, 2).error()).kind,
            SparseInterpError::Kind::PrimeTooSmall);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(sparse_interp_univariate(oracle, 0, 2)->empty());  // T = 0: no call
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(sparse_interp_univariate(oracle, 3, 7)->empty());  // all values 0
  EXPECT_EQ(calls, 6);
}

TEST(SparseInterpUnivariate, OracleValuesAreReducedAndFailuresStopTheCalls) {
  const std::uint64_t p = 1009;
  // Values in [p, 2^64) stand for their residues.
  auto big = [&](std::uint64_t x) -> OracleValue { return eval_terms({{7, 5}}, x, p) + 3 * p; };
  EXPECT_EQ(*sparse_interp_univariate(big, 2, p), (TermList{{7, 5}}));
  int calls = 0;
  auto failing = [&](std::uint64_t) -> OracleValue {
    ++calls;
    return std::unexpected(OracleFailed{});
  };
  auto r = sparse_interp_univariate(failing, 3, p);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(std::holds_alternative<OracleFailed>(r.error()));
  EXPECT_EQ(calls, 1);
}

class SparseInterpTest : public ::testing::Test {
 protected:
  MultiPoly mp(const std::string& text) {
    auto p = MultiPoly::from_expr(*parse::parse_expr(text, pool, names), vars, pool);
    EXPECT_TRUE(p.has_value()) << text;
    return *p;
  }
  ExprId sym(const char* n) { return *parse::parse_expr(n, pool, names); }

  kernel::ExprPool pool;
  parse::NameMap names;
  VarList vars{sym("x"), sym("y"), sym("z")};
};

// The value of the terms (keys in variable order) at a point, mod p.
std::uint64_t eval_fp(const FpTerms& terms, std::span<const std::uint64_t> pt, std::uint64_t p) {
  std::uint64_t v = 0;
  for (const auto& [k, c] : terms) {
    std::uint64_t t = c;
    for (std::size_t i = 0; i < k.size(); ++i) t = fp_mul(t, fp_pow(pt[i], k[i], p), p);
    v = fp_add(v, t, p);
  }
  return v;
}

// The interpolant reproduces the black box: the residues of an integer polynomial, through the
// dense univariate steps (D <= T) and through Ben-Or/Tiwari (D > T).
TEST_F(SparseInterpTest, InterpolantsReproduceTheBlackBox) {
  const std::uint64_t p = 1000003, T = 6;
  struct Case {
    const char* text;
    std::uint32_t degree;  // the largest exponent of any variable
  };
  bool dense = false, bot = false;
  for (const Case& c : {Case{"x*y + 3", 1}, Case{"5*x^3*y*z^2 + 7*z - 2*x*y^4 + 11", 4},
                        Case{"x^7 + y^7 + z^7", 7}, Case{"42", 0}}) {
    const MultiPolyFp want = *modular::modular_reduce(mp(c.text), p);
    auto oracle = [&](std::span<const std::uint64_t> pt) -> OracleValue {
      return eval_fp(want.terms, pt, p);
    };
    for (const std::uint32_t D : {c.degree, static_cast<std::uint32_t>(T) + 2}) {
      if (D < c.degree) continue;
      (D > T ? bot : dense) = true;
      auto got = sparse_interp(oracle, vars, T, D, p, D > T ? 17 : 0);
      ASSERT_TRUE(got.has_value()) << c.text << " D = " << D;
      EXPECT_EQ(got->terms, want.terms) << c.text << " D = " << D;
    }
  }
  EXPECT_TRUE(dense && bot);
}

// At the small primes the random anchors and nodes often give a wrong reconstruction: it must be
// caught, so every answer is the black box's polynomial (or an error, never a wrong polynomial).
TEST(SparseInterpSmallPrimes, SevenVariablesFourTermsAreRightOrRefused) {
  kernel::ExprPool pool;
  VarList vars;
  for (int i = 0; i < 7; ++i)
    vars.push_back(pool.symbol("v" + std::to_string(i), kernel::Domain::Complex));
  for (const std::uint64_t p : {19ull, 23ull, 29ull, 101ull}) {
    int right = 0;
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
      std::uint64_t state = seed * 0x9e3779b97f4a7c15ULL + p;
      FpTerms want;
      for (int t = 0; t < 4; ++t) {
        std::vector<std::uint32_t> key(7);
        for (auto& e : key) e = static_cast<std::uint32_t>(draw_mod(state, 3));
        while (!key.empty() && key.back() == 0) key.pop_back();
        want[key] = fp_add(want[key], 1 + draw_mod(state, p - 1), p);
      }
      absl::erase_if(want, [](const auto& kv) { return kv.second == 0; });
      auto oracle = [&](std::span<const std::uint64_t> pt) -> OracleValue {
        return eval_fp(want, pt, p);
      };
      auto got = sparse_interp(oracle, vars, 4, 2, p, seed);
      if (!got) {
        EXPECT_EQ(std::get<SparseInterpError>(got.error()).kind,
                  SparseInterpError::Kind::RootsNotFound);
        continue;
      }
      EXPECT_EQ(got->terms, want) << "p = " << p << " seed = " << seed;
      ++right;
    }
    if (p == 101) {
      EXPECT_EQ(right, 20);
    }
  }
}

TEST_F(SparseInterpTest, CallCountsOfTheSmallCases) {
  const std::uint64_t p = 1009;
  std::vector<std::vector<std::uint64_t>> calls;
  auto oracle = [&](std::span<const std::uint64_t> pt) -> OracleValue {
    calls.emplace_back(pt.begin(), pt.end());
    return pt.empty() ? 9 : (pt[0] * pt[0] + 1) % p;
  };
  auto c = sparse_interp(oracle, {}, 4, 3, p, 0);
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(c->fmt(), "9 (mod 1009)");
  calls.clear();
  auto u = sparse_interp(oracle, {vars[0]}, 4, 3, p, 0);
  EXPECT_EQ(calls, (std::vector<std::vector<std::uint64_t>>{{1}, {2}, {3}, {4}}));
  EXPECT_EQ(u->fmt(), "1 + 1*x0^2 (mod 1009)");
  // Seed 0 stands for 0xdeadbeefcafebabe.
  const VarList xy{vars[0], vars[1]};
  auto two = [&](std::span<const std::uint64_t> pt) -> OracleValue {
    return (pt[0] * pt[1] + 3) % p;
  };
  auto a = sparse_interp(two, xy, 4, 3, p, 0),
       b = sparse_interp(two, xy, 4, 3, p, 0xdeadbeefcafebabeULL);
  EXPECT_EQ(a->terms, b->terms);
  EXPECT_EQ(a->fmt(), "3 + 1*x0*x1 (mod 1009)");
}

TEST_F(SparseInterpTest, GcdSparseExamples) {
  const VarList xy{vars[0], vars[1]};
  auto gcd = [&](const char* f, const char* g, const VarList& v = {}) {
    vars = v.empty() ? VarList{sym("x"), sym("y")} : v;
    auto r = gcd_sparse(mp(f), mp(g), 4, 3, 0);
    EXPECT_TRUE(r.has_value()) << f;
    return r ? r->fmt() : std::string("<error>");
  };
  EXPECT_EQ(gcd("(x - 1)*(x + y)", "(x + 1)*(x + y)"), "x1 + x0");
  EXPECT_EQ(gcd("0", "-2*x"), "-2x0");
  EXPECT_EQ(gcd("x^2 - 1", "x^2 + 2*x + 1"), "1 + x0");
  // Non-monic gcds lifted from monic images used to come back wrong.
  EXPECT_EQ(gcd("(y*x + 1)*(x + 2)", "(y*x + 1)*(x + 3)"), "1 + x0x1");
  EXPECT_EQ(gcd("(2*x + 1)*(x + 1)", "(2*x + 1)*(x + 2)"), "1 + 2x0");
  // Content in the other variables belongs to the gcd.
  EXPECT_EQ(gcd("y*(x + 1)", "y*(x + 2)"), "x1");
  EXPECT_EQ(gcd("(x*y + y^3 + 2)*(x - y)*3", "(x*y + y^3 + 2)*(x + y)*6"), "2 + x1^3 + x0x1");
}

TEST_F(SparseInterpTest, GcdSparseRefusals) {
  MultiPoly f = mp("x");
  MultiPoly g = mp("y");
  g.vars = {vars[1], vars[0], vars[2]};
  EXPECT_EQ(std::get<SparseGcdError>(gcd_sparse(MultiPoly(g.vars, {}), f, 4, 3, 0).error()),
            SparseGcdError::incompatible_variables());
  MultiPoly huge(vars, {});
  huge.terms[{4000000000u}] = 1;
  EXPECT_TRUE(
      std::holds_alternative<flint::FlintError>(gcd_sparse(huge, mp("x + 1"), 4, 3, 0).error()));
}

// f as an fmpz_mpoly over its own list (one context variable per list entry).
flint::FlintMpoly to_fmpz_mpoly(const MultiPoly& f, const flint::FlintMpolyCtx& ctx) {
  flint::FlintMpoly out(ctx);
  std::vector<std::uint64_t> exps(ctx.nvars());
  for (const auto& [key, c] : f.terms) {
    std::fill(exps.begin(), exps.end(), 0);
    std::copy(key.begin(), key.end(), exps.begin());
    out.push_term(c, exps);
  }
  out.sort_and_combine();
  return out;
}

// h divides f and g, the cofactors have no common factor but an integer, and h is the primitive
// part of fmpz_mpoly_gcd(f, g) (whose leading coefficient, in the same lexicographic order, is
// positive).
void expect_the_gcd(const MultiPoly& f, const MultiPoly& g, const MultiPoly& h,
                    const std::string& what) {
  const flint::FlintMpolyCtx ctx(f.vars.size());
  const fmpz_mpoly_ctx_struct* c = ctx.raw();
  const flint::FlintMpoly F = to_fmpz_mpoly(f, ctx), G = to_fmpz_mpoly(g, ctx),
                          H = to_fmpz_mpoly(h, ctx);
  flint::FlintMpoly qf(ctx), qg(ctx), cof_gcd(ctx), want(ctx);
  ASSERT_TRUE(fmpz_mpoly_divides(qf.raw(), F.raw(), H.raw(), c)) << what;
  ASSERT_TRUE(fmpz_mpoly_divides(qg.raw(), G.raw(), H.raw(), c)) << what;
  ASSERT_TRUE(fmpz_mpoly_gcd(cof_gcd.raw(), qf.raw(), qg.raw(), c)) << what;
  EXPECT_TRUE(fmpz_mpoly_is_fmpz(cof_gcd.raw(), c)) << what;
  ASSERT_TRUE(fmpz_mpoly_gcd(want.raw(), F.raw(), G.raw(), c)) << what;
  fmpz_t content;
  fmpz_init(content);
  _fmpz_vec_content(content, want.raw()->coeffs, want.raw()->length);
  fmpz_mpoly_scalar_divexact_fmpz(want.raw(), want.raw(), content, c);
  fmpz_clear(content);
  EXPECT_TRUE(fmpz_mpoly_equal(want.raw(), H.raw(), c)) << what;
}

TEST_F(SparseInterpTest, GcdSparseAgreesWithFlint) {
  const char* cases[][2] = {{"(x^2*y + 3*z)*(x - z^2)", "(x^2*y + 3*z)*(y + 1)"},
                            {"(x*z - y)^2*(x + 1)", "(x*z - y)*(x - 1)"},
                            {"(3*x*y*z + 5)*(x^3 + y)", "(3*x*y*z + 5)*(x^3 - y)*7"},
                            {"-(2*y*z + 4)*(x + y)", "(y*z + 2)*(x - 1)*6"},
                            {"y^2*(x*z + 1)", "-y*(x*z + 1)*(z - 2)"}};
  for (auto& c : cases) {
    const MultiPoly f = mp(c[0]), g = mp(c[1]);
    auto got = gcd_sparse(f, g, 6, 4, 0);
    ASSERT_TRUE(got.has_value()) << c[0];
    expect_the_gcd(f, g, *got, c[0]);
  }
}

// Random sparse gcds in 2 to 8 variables, planted and unplanted (a and b share a factor by
// chance only), against the mathematics and FLINT's fmpz_mpoly_gcd.
TEST_F(SparseInterpTest, RandomGcdsAgainstFlint) {
  std::uint64_t state = 12345;
  for (int round = 0; round < 28; ++round) {
    const std::size_t n = 2 + static_cast<std::size_t>(round) % 7;
    vars.clear();
    for (std::size_t i = 0; i < n; ++i) vars.push_back(sym(("v" + std::to_string(i)).c_str()));
    auto random_poly = [&](int terms, std::uint32_t deg, std::int64_t coeff) {
      MultiPoly out(vars, {});
      for (int t = 0; t < terms; ++t) {
        std::vector<std::uint32_t> key(vars.size());
        for (auto& e : key)
          e = draw_mod(state, 3) == 0 ? static_cast<std::uint32_t>(draw_mod(state, deg + 1)) : 0;
        while (!key.empty() && key.back() == 0) key.pop_back();
        const std::int64_t c =
            static_cast<std::int64_t>(draw_mod(state, 2 * static_cast<std::uint64_t>(coeff))) -
            coeff;
        out.terms[key] += c == 0 ? 1 : c;
      }
      absl::erase_if(out.terms, [](const auto& kv) { return kv.second == 0; });
      return out;
    };
    const bool planted = round % 4 != 3;
    const MultiPoly h = planted ? random_poly(6, 4, 1000) : MultiPoly::constant(vars, 1),
                    a = random_poly(8, 4, 1000), b = random_poly(8, 4, 1000);
    if (h.is_zero() || a.is_zero() || b.is_zero()) continue;
    const MultiPoly f = *MultiPoly::mul(h, a), g = *MultiPoly::mul(h, b);
    auto got = gcd_sparse(f, g, 1000, 100, static_cast<std::uint64_t>(round));
    ASSERT_TRUE(got.has_value()) << round;
    expect_the_gcd(f, g, *got, std::to_string(round));
  }
}

// T bounds the terms of each coefficient of the gcd in x, D its degree in each other variable:
// at the gcd's own figures it is found, one below it is an interpolation failure.
TEST_F(SparseInterpTest, GcdSparseBoundsAreThoseOfTheCoefficients) {
  struct Case {
    const char* gcd;
    std::uint64_t T;
    std::uint32_t D;
  };
  const Case cases[] = {{"x + y^3 + y^2 + y + 1", 4, 3},
                        {"x^2*(y*z + z^2) + x + 5*y^4", 2, 4},
                        {"(y - z)*x + y*z^2 + 1", 2, 2}};
  for (const Case& c : cases) {
    const std::string g = c.gcd;
    const MultiPoly f1 = mp("(" + g + ")*(x + 2)"), f2 = mp("(" + g + ")*(x*y + 3)");
    auto ok = gcd_sparse(f1, f2, c.T, c.D, 0);
    ASSERT_TRUE(ok.has_value()) << g;
    EXPECT_EQ(ok->terms, mp(g).terms) << g;
    const SparseGcdError failed = SparseGcdError::from_interp(SparseInterpError::roots_not_found());
    for (auto [T, D] : {std::pair{c.T - 1, c.D}, std::pair{c.T, c.D - 1}}) {
      auto r = gcd_sparse(f1, f2, T, D, 0);
      ASSERT_FALSE(r.has_value()) << g << " T=" << T << " D=" << D;
      EXPECT_EQ(std::get<SparseGcdError>(r.error()), failed) << g;
    }
  }
}

// A content in the other variables is not interpolated: only the primitive part's coefficients
// count, here x + 1's.
TEST_F(SparseInterpTest, GcdSparseBoundsLeaveTheContentOut) {
  const MultiPoly f = mp("(1 + y + y^2 + y^3 + y^4)*(x + 1)*(x - z)"),
                  g = mp("(1 + y + y^2 + y^3 + y^4)*(x + 1)*(x + 2)");
  auto got = gcd_sparse(f, g, 1, 0, 0);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->terms, mp("(1 + y + y^2 + y^3 + y^4)*(x + 1)").terms);
}

// The bounds are upper bounds: 10^9 terms and degree 10^9 cost what x*y + 1 needs.
TEST_F(SparseInterpTest, GcdSparseBoundsFollowTheInputs) {
  vars = {sym("x"), sym("y")};
  const MultiPoly a = mp("x*y + 1");
  auto got = gcd_sparse(a, a, 1000000000, 1000000000, 0);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->terms, a.terms);
}

}  // namespace
}  // namespace corvenna::poly
