#include "core/integrate/risch/rational_rde.hpp"
#include "core/field/multi_quadratic.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/base/fatal.hpp"
#include "core/integrate/risch/k_rational_integrate.hpp"
#include "core/integrate/risch/ratfn.hpp"
#include "core/parse/parse.hpp"
#include "core/poly/qpoly_expr.hpp"
#include "tests/core/nf_fixtures.hpp"

namespace corvenna::integrate::risch {
using field::KPoly;
using field::NfElem;
using field::NumberField;
using field::QPoly;
using field::RatFn;

namespace {

using namespace nf_test;

// y′ + f·y = g in Q(x), checked independently of the solver's own check.
bool solves_q(const QRdeSolution& y, const QPoly& fn, const QPoly& fd, const QPoly& gn,
              const QPoly& gd) {
  const RatFn yy = RatFn::make(y.first, y.second);
  const RatFn lhs = RatFn::add(RatFn::derivative(yy), RatFn::mul(RatFn::make(fn, fd), yy));
  return lhs == RatFn::make(gn, gd);
}

QPoly kOneQ() { return field::qpoly_one(); }

// The answer's normal form: den monic, coprime to num.
void expect_reduced(const QRdeSolution& y) {
  ASSERT_FALSE(y.second.empty());
  EXPECT_EQ(y.second.leading(), 1);
  EXPECT_TRUE(field::qpoly_gcd(y.first, y.second) == field::qpoly_one() || y.first.empty());
}

struct QRdeCase {
  std::string label;
  QPoly fn, fd, gn, gd;
  std::optional<QRdeSolution> y;
};

class SolveRationalRde : public ::testing::TestWithParam<QRdeCase> {};

// y and the expected answer differ by a solution of the homogeneous equation (0 when f is no
// logarithmic derivative of a rational function): any particular solution is an answer.
bool same_up_to_homogeneous(const QRdeSolution& y, const QRdeSolution& want, const QPoly& fn,
                            const QPoly& fd) {
  return solves_q({field::qpoly_sub(field::qpoly_mul(y.first, want.second),
                                    field::qpoly_mul(want.first, y.second)),
                   field::qpoly_mul(y.second, want.second)},
                  fn, fd, {}, kOneQ());
}

TEST_P(SolveRationalRde, SolvesOrRefuses) {
  const QRdeCase& c = GetParam();
  const auto y = solve_rational_rde(c.fn, c.fd, c.gn, c.gd);
  ASSERT_EQ(y.has_value(), c.y.has_value());
  if (!y) return;
  EXPECT_TRUE(same_up_to_homogeneous(*y, *c.y, c.fn, c.fd));
  expect_reduced(*y);
  EXPECT_TRUE(solves_q(*y, c.fn, c.fd, c.gn, c.gd));
}

const QPoly kOne{Q(1)}, kX{Q(0), Q(1)}, kX2{Q(0), Q(0), Q(1)};

INSTANTIATE_TEST_SUITE_P(
    Cases, SolveRationalRde,
    ::testing::Values(
        QRdeCase{"inverse_square", {}, kOne, kOne, kX2, QRdeSolution{{Q(-1)}, kX}},
        QRdeCase{"one_over_x_needs_a_log", {}, kOne, kOne, kX, std::nullopt},
        QRdeCase{"f_one", kOne, kOne, kOne, kOne, QRdeSolution{kOne, kOne}},
        QRdeCase{"f_over_x", kOne, kX, kOne, kOne, QRdeSolution{{Q(0), Q(1, 2)}, kOne}},
        QRdeCase{"homogeneous_gives_zero", kOne, kX, {}, kOne, QRdeSolution{{}, kOne}},
        QRdeCase{"zero_f_den_refused_even_for_zero_g", kOne, {Q(0)}, {}, kOne, std::nullopt},
        QRdeCase{"zero_g_den", kOne, kX, kOne, {Q(0), Q(0)}, std::nullopt},
        // 2x/2 is the polynomial x: y′ + x·y = x has y = 1.
        QRdeCase{"constant_f_den", {Q(0), Q(2)}, {Q(2)}, kX, kOne, QRdeSolution{kOne, kOne}},
        // (x² − 1)/(x − 1) = x + 1: y = x²/2 + x.
        QRdeCase{"unreduced_g",
                 {},
                 kOne,
                 {Q(-1), Q(0), Q(1)},
                 {Q(-1), Q(1)},
                 QRdeSolution{{Q(0), Q(1), Q(1, 2)}, kOne}},
        // y = 1/(x + 1) for y′ + y/x = 1/(x(x + 1)²): f and g share no denominator.
        QRdeCase{"denominator_from_g",
                 kOne,
                 kX,
                 kOne,
                 {Q(0), Q(1), Q(2), Q(1)},
                 QRdeSolution{kOne, {Q(1), Q(1)}}},
        // y′ + y/x = 1/x² would need log(x)/x.
        QRdeCase{"no_rational_solution", kOne, kX, kOne, kX2, std::nullopt}),
    [](const auto& info) { return info.param.label; });

TEST(SolveRationalRdePoly, MatchesGeneralEntryOnPolynomialF) {
  // y = x + 1/x: y′ + x·y = (x⁴ + 2x² − 1)/x².
  const QPoly gn{Q(-1), Q(0), Q(2), Q(0), Q(1)};
  const auto y = solve_rational_rde_poly(kX, gn, kX2);
  ASSERT_TRUE(y.has_value());
  EXPECT_EQ(*y, (QRdeSolution{{Q(1), Q(0), Q(1)}, kX}));
  EXPECT_TRUE(solves_q(*y, kX, kOne, gn, kX2));
  EXPECT_EQ(solve_rational_rde(kX, kOne, gn, kX2), y);
  EXPECT_EQ(solve_rational_rde_poly(kX, {}, {}), (QRdeSolution{{}, kOne}));
  EXPECT_EQ(solve_rational_rde_poly(kX, kOne, {}), std::nullopt);
}

TEST(SolveRationalRde, PastTheDegreeLimitIsUndecided) {
  // y′ = x^4096 is solved whole; y′ = x^(kMaxRdeDegree) would need a numerator past the limit.
  const QPoly p = QPoly::monomial(1, 4096);
  EXPECT_EQ(solve_rational_rde({}, kOne, p, kOne),
            (QRdeSolution{QPoly::monomial(Q(1, 4097), 4097), kOne}));
  EXPECT_EQ(decide_rational_rde({}, kOne, QPoly::monomial(1, kMaxRdeDegree), kOne).verdict,
            RdeVerdict::Undecided);
  // y′ − (2^20/x)·y = 1: the cancellation case raises the bound to 2^20 (y = x^(2^20)·c is the
  // homogeneous solution), past the limit.
  const QPoly big{Q(-(1L << 20))};
  EXPECT_EQ(decide_rational_rde(big, kX, kOne, kOne).verdict, RdeVerdict::Undecided);
  // A residue 2^20 at x = 0 asks for a weak normaliser x^(2^20): also past the limit.
  EXPECT_EQ(decide_rational_rde({Q(1L << 20)}, kX, kOne, kOne).verdict, RdeVerdict::Undecided);
  // Degree 300 through the cancellation case: y = x³⁰⁰ + 1 for f = −300/x.
  const QPoly y300 = field::qpoly_add(QPoly::monomial(1, 300), kOne);
  const RatFn g = RatFn::add(RatFn::derivative(RatFn::from_qpoly(y300)),
                             RatFn::mul(RatFn::make({Q(-300)}, kX), RatFn::from_qpoly(y300)));
  const auto y = solve_rational_rde({Q(-300)}, kX, g.num, g.den);
  ASSERT_TRUE(y.has_value());
  EXPECT_TRUE(solves_q(*y, {Q(-300)}, kX, g.num, g.den));
}

// Equations without a rational solution: the verdict is a proof, not a give-up.
TEST(DecideRationalRde, NoSolutionIsProved) {
  struct Case {
    const char* label;
    QPoly fn, fd, gn, gd;
  };
  const QPoly x_plus_half{Q(1, 2), Q(1)};
  const std::vector<Case> cases = {
      {"needs_a_log", {}, kOne, kOne, kX},
      {"erf_like", {Q(0), Q(2)}, kOne, kOne, kOne},  // y′ + 2x·y = 1
      // y′ + (1 + 1/(2x))·y = 1, the equation of √x·eˣ: the residue 1/2 is no integer.
      {"half_residue", x_plus_half, kX, kOne, kOne},
      // y′ + y/x = 1/x²: log(x)/x.
      {"log_over_x", kOne, kX, kOne, kX2},
      // A simple pole of g where f has none: y′ + y = 1/x is Ei.
      {"simple_pole_of_g", kOne, kOne, kOne, kX},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decide_rational_rde(c.fn, c.fd, c.gn, c.gd).verdict, RdeVerdict::NoSolution)
        << c.label;
}

// Random solutions v with poles at integers, at rationals, at irreducible quadratics and at the
// poles of f (with positive integer residues there, where v's pole is invisible in g), and random
// f: g = v′ + f·v must give v back (up to the homogeneous solution, when f has one).
TEST(DecideRationalRde, RandomSolutionsComeBack) {
  std::mt19937 rng(20240611);
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const auto random_poly = [&](int deg) {
    std::vector<mpq_class> c;
    for (int i = 0; i <= deg; ++i) c.push_back(Q(pick(-5, 5), pick(1, 3)));
    if (sgn(c.back()) == 0) c.back() = Q(1);
    return QPoly(c);
  };
  // One place: x − a (a an integer or a rational) or an irreducible quadratic.
  const auto random_place = [&]() -> QPoly {
    switch (pick(0, 2)) {
      case 0: return {Q(-pick(-3, 3)), Q(1)};
      case 1: return {Q(-pick(-5, 5), pick(2, 4)), Q(1)};
      default: return {Q(pick(1, 4)), Q(pick(0, 1)), Q(1)};
    }
  };
  const auto power = [](const QPoly& p, int e) { return *field::qpoly_pow(p, static_cast<unsigned>(e)); };
  for (int round = 0; round < 150; ++round) {
    // f = P + Σ r/place + maybe a double pole.
    RatFn f = RatFn::from_qpoly(pick(0, 2) == 0 ? QPoly{} : random_poly(pick(0, 2)));
    std::vector<QPoly> places;
    for (int i = pick(0, 2); i > 0; --i) {
      places.push_back(random_place());
      const QPoly& pl = places.back();
      // Residue per root: a positive integer, a negative one or a fraction.
      const int kind = pick(0, 2);
      const mpq_class r = kind == 0 ? Q(pick(1, 3)) : kind == 1 ? Q(-pick(1, 3)) : Q(pick(-3, 3), 2);
      f = RatFn::add(f, RatFn::mul(RatFn::from_rational(r),
                                   RatFn::make(field::qpoly_derivative(pl), pl)));
    }
    if (pick(0, 3) == 0)
      f = RatFn::add(f, RatFn::make({Q(pick(1, 3))}, power(random_place(), 2)));
    // v with poles at random places and at f's.
    QPoly vd = kOne;
    for (int i = pick(0, 2); i > 0; --i) vd = field::qpoly_mul(vd, power(random_place(), pick(1, 3)));
    for (const QPoly& pl : places)
      if (pick(0, 1) == 0) vd = field::qpoly_mul(vd, power(pl, pick(1, 3)));
    const RatFn v = RatFn::make(random_poly(pick(0, 4)), vd);
    const RatFn g = RatFn::add(RatFn::derivative(v), RatFn::mul(f, v));
    const QRdeDecision d = decide_rational_rde(f.num, f.den, g.num, g.den);
    ASSERT_EQ(d.verdict, RdeVerdict::Solved)
        << "round " << round << " f = " << f.num.degree() << "/" << f.den.degree();
    expect_reduced(d.solution);
    EXPECT_TRUE(solves_q(d.solution, f.num, f.den, g.num, g.den)) << round;
    EXPECT_TRUE(same_up_to_homogeneous(d.solution, {v.num, v.den}, f.num, f.den)) << round;
  }
}

// exp(η) is algebraic over Q(x) exactly when η′ is proper with simple poles and rational residues.
TEST(ExpIsAlgebraic, ResiduesDecide) {
  struct Case {
    const char* label;
    QPoly n, d;
    bool algebraic;
  };
  const QPoly x2p1{Q(1), Q(0), Q(1)}, x2m2{Q(-2), Q(0), Q(1)};
  const std::vector<Case> cases = {
      {"half_log_x", {Q(1, 2)}, kX, true},
      // (x/(x² + 1)) = ½·(x² + 1)′/(x² + 1): residue ½ at both roots ±i.
      {"half_log_quadratic", {Q(0), Q(1)}, x2p1, true},
      {"atan_derivative", kOne, x2p1, false},   // residues ∓i/2
      {"irrational_residues", kOne, x2m2, false},  // ±1/(2√2)
      {"polynomial_part", {Q(1), Q(1)}, kX, false},
      {"double_pole", kOne, kX2, false},
      {"zero", {}, kOne, true},
  };
  for (const Case& c : cases) EXPECT_EQ(exp_is_algebraic(c.n, c.d), c.algebraic) << c.label;
}

TEST(SolveLinearSystemQ, PivotsFreeUnknownsAndInconsistency) {
  using Rows = std::vector<std::vector<mpq_class>>;
  EXPECT_EQ(solve_linear_system_q(Rows{{Q(0), Q(0)}, {Q(0), Q(0)}}, {Q(0), Q(0)}, 2),
            (std::vector<mpq_class>{Q(0), Q(0)}));
  EXPECT_EQ(solve_linear_system_q(Rows{{Q(0), Q(0)}}, {Q(1)}, 2), std::nullopt);
  // x0 + x1 = 3 with x1 free gives x0 = 3, x1 = 0; the second row needs the first swapped down.
  EXPECT_EQ(solve_linear_system_q(Rows{{Q(1), Q(1)}, {Q(0), Q(0)}}, {Q(3), Q(0)}, 2),
            (std::vector<mpq_class>{Q(3), Q(0)}));
  EXPECT_EQ(solve_linear_system_q(Rows{{Q(0), Q(2)}, {Q(1), Q(1)}}, {Q(4), Q(3)}, 2),
            (std::vector<mpq_class>{Q(1), Q(2)}));
  EXPECT_THROW((void)solve_linear_system_q(Rows{{Q(1)}}, {Q(1)}, 2), FatalError);
}

// ---- Radicals over Q[x] -------------------------------------------------------------------------

TEST(RationalSqrtExact, SquaresOnly) {
  EXPECT_EQ(field::rational_sqrt(Q(9, 4)), Q(3, 2));
  EXPECT_EQ(field::rational_sqrt(Q(0)), Q(0));
  EXPECT_EQ(field::rational_sqrt(Q(2)), std::nullopt);
  EXPECT_EQ(field::rational_sqrt(Q(8, 9)), std::nullopt);
  EXPECT_EQ(field::rational_sqrt(Q(-4)), std::nullopt);
}

class RadicalCollectors : public ::testing::Test {
 protected:
  ExprId parse(const std::string& text) {
    auto e = parse::parse_expr(text, pool, names);
    EXPECT_TRUE(e.has_value()) << text;
    return *e;
  }
  ExprId pow(const std::string& base, long n, long d) {
    return pool.pow(parse(base), pool.rational_i64(n, d));
  }
  ExprId sqrt(const std::string& arg) { return pool.func("sqrt", {parse(arg)}); }

  ExprPool pool;
  parse::NameMap names;
  ExprId x = parse("x");
  const QPoly x2p1{Q(1), Q(0), Q(1)};
  const QPoly xp1{Q(1), Q(1)};
};

TEST_F(RadicalCollectors, SqrtNodesKeepTheirNode) {
  const ExprId r = sqrt("x^2 + 1");
  std::vector<SqrtRadical> found;
  collect_sqrt_poly_radicals(pool.mul({r, x, sqrt("2")}), x, pool, found);
  EXPECT_EQ(found, (std::vector<SqrtRadical>{{x2p1, r}}));

  // Two powers with the same radicand are two nodes, two entries; the generator is one.
  const ExprId up = pow("x^2 + 1", 1, 2), down = pow("x^2 + 1", -1, 2);
  const ExprId e = pool.add({up, down});
  found.clear();
  collect_sqrt_poly_radicals(e, x, pool, found);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].first, x2p1);
  EXPECT_EQ(found[1].first, x2p1);
  EXPECT_NE(found[0].second, found[1].second);
  EXPECT_EQ(collect_radical_generators(e, x, pool), (Radical{2, x2p1}));
}

TEST_F(RadicalCollectors, WhatIsEnteredAndWhatIsNot) {
  std::vector<SqrtRadical> nodes;
  std::vector<QPoly> radicands;
  std::vector<Radical> radicals;
  const auto collect = [&](ExprId e) {
    nodes.clear();
    radicands.clear();
    radicals.clear();
    collect_sqrt_poly_radicals(e, x, pool, nodes);
    collect_sqrt_radicands(e, x, pool, radicands);
    collect_poly_radicals(e, x, pool, radicals);
  };
  // √(√x + 1): the outer radicand is no polynomial and a sqrt call is never entered.
  collect(pool.func("sqrt", {pool.add({sqrt("x"), pool.integer_i64(1)})}));
  EXPECT_TRUE(nodes.empty() && radicands.empty() && radicals.empty());
  // exp(√x): other functions are not entered.
  collect(pool.func("exp", {sqrt("x")}));
  EXPECT_TRUE(nodes.empty() && radicands.empty() && radicals.empty());
  // (√x + 1)^(1/2): the base of a power is walked when it is no polynomial, except for radicands.
  collect(pool.pow(pool.add({sqrt("x"), pool.integer_i64(1)}), pool.rational_i64(1, 2)));
  EXPECT_EQ(nodes.size(), 1u);
  EXPECT_TRUE(radicands.empty());
  EXPECT_EQ(radicals, (std::vector<Radical>{{2, {Q(0), Q(1)}}}));
  // (x + 1)^(3/2) counts as a square root; ∛ and (x + 1)^(2/5) only for every index.
  collect(pool.mul({pow("x + 1", 3, 2), pool.func("cbrt", {parse("x")}), pow("x + 1", 2, 5)}));
  EXPECT_EQ(nodes.size(), 1u);
  EXPECT_EQ(radicands, (std::vector<QPoly>{xp1}));
  ASSERT_EQ(radicals.size(), 3u);
  EXPECT_EQ(radicals[1], (Radical{3, {Q(0), Q(1)}}));
  EXPECT_EQ(radicals[2], (Radical{5, xp1}));
  // The exponent of a power is never walked.
  collect(pool.pow(parse("2"), sqrt("x")));
  EXPECT_TRUE(nodes.empty() && radicands.empty() && radicals.empty());
}

TEST_F(RadicalCollectors, GeneratorNeedsOneDistinctRadical) {
  EXPECT_EQ(collect_radical_generators(pool.add({sqrt("x + 1"), pow("x + 1", 1, 3)}), x, pool),
            std::nullopt);
  EXPECT_EQ(collect_radical_generators(pool.add({sqrt("x"), sqrt("x + 1")}), x, pool),
            std::nullopt);
  EXPECT_EQ(collect_radical_generators(parse("x^2 + 1"), x, pool), std::nullopt);
  EXPECT_EQ(collect_radical_generators(pool.mul({x, pow("x", 1, 3), pow("x", -2, 3)}), x, pool),
            (Radical{3, {Q(0), Q(1)}}));
}

TEST_F(RadicalCollectors, DeepNestingDoesNotOverflowTheStack) {
  ExprId e = sqrt("x + 1");
  for (int i = 0; i < 200000; ++i) e = pool.mul({e, pool.add({e, x})});
  EXPECT_EQ(collect_radical_generators(e, x, pool), (Radical{2, xp1}));
}

TEST(SqrtInCompositum, CoordinatesSatisfyTheMinimalIdentity) {
  // √x over θ = √x + √(x + 1): d = 2, c₁ = −(4x + 1)/2, c₃ = 1/2.
  const QPoly p{Q(0), Q(1)}, q{Q(1), Q(1)};
  const auto c = sqrt_in_compositum(p, q);
  EXPECT_TRUE(c[0].is_zero());
  EXPECT_EQ(c[1], RatFn::make({Q(-1, 2), Q(-2)}, {Q(1)}));
  EXPECT_TRUE(c[2].is_zero());
  EXPECT_EQ(c[3], RatFn::from_rational(Q(1, 2)));
  // With s = √p, t = √q: c₁·(s + t) + c₃·(s + t)³ = s, i.e. the t-part cancels and the s-part is 1.
  const auto cq = sqrt_in_compositum(q, p);
  const RatFn P = RatFn::from_qpoly(p), Qr = RatFn::from_qpoly(q);
  const RatFn three = RatFn::from_i64(3);
  // (s + t)³ = (p + 3q)·s + (3p + q)·t.
  const RatFn s_part = RatFn::add(c[1], RatFn::mul(c[3], RatFn::add(P, RatFn::mul(three, Qr))));
  const RatFn t_part = RatFn::add(c[1], RatFn::mul(c[3], RatFn::add(RatFn::mul(three, P), Qr)));
  EXPECT_EQ(s_part, RatFn::from_i64(1));
  EXPECT_TRUE(t_part.is_zero());
  EXPECT_EQ(cq[1], RatFn::make({Q(-3, 2), Q(-2)}, {Q(-1)}));
}

TEST(RatfnToExpr, WritesQuotientsAsTheyStand) {
  ExprPool pool;
  const ExprId x = pool.symbol("x", kernel::Domain::Real);
  const QPoly n{Q(1), Q(1)};
  EXPECT_EQ(poly::ratfn_to_expr(n, {Q(1), Q(0)}, x, pool), poly::qpoly_to_expr(n, x, pool));
  EXPECT_EQ(poly::ratfn_to_expr(n, {Q(2)}, x, pool),
            pool.mul({poly::qpoly_to_expr(n, x, pool),
                      pool.pow(pool.integer_i64(2), pool.integer_i64(-1))}));
  EXPECT_EQ(poly::ratfn_to_expr({}, {Q(2)}, x, pool),
            pool.mul({pool.integer_i64(0), pool.pow(pool.integer_i64(2), pool.integer_i64(-1))}));
}

// ---- Over K(x) ----------------------------------------------------------------------------------

const NumberField kSqrt2{{Q(-2), Q(0), Q(1)}};  // α = √2
const NfElem kAlpha{Q(0), Q(1)};

KPoly kp(std::initializer_list<NfElem> c) { return KPoly(c); }

// y′ + f·y = g over K(x), cross-multiplied: (n′·d − n·d′ + f·n·d)·g_den = g_num·d².
bool solves_k(const NumberField& K, const KRdeSolution& y, const KPoly& f, const KPoly& gn,
              const KPoly& gd) {
  const auto& [n, d] = y;
  const KPoly lhs = kpoly_add(K,
                              kpoly_sub(K, kpoly_mul(K, kpoly_derivative(K, n), d),
                                        kpoly_mul(K, n, kpoly_derivative(K, d))),
                              kpoly_mul(K, kpoly_mul(K, f, n), d));
  return kpoly_eq(kpoly_mul(K, lhs, gd), kpoly_mul(K, gn, kpoly_mul(K, d, d)));
}

KPoly reduced_k(const NumberField& K, const KPoly& p) {
  KPoly r;
  for (const NfElem& c : p) r.push_back(nf_reduce(K, c));
  return kpoly_trim(std::move(r));
}

struct KRdeCase {
  std::string label;
  KPoly f, gn, gd;
  std::optional<KRdeSolution> y;
};

class SolveRationalRdeOverK : public ::testing::TestWithParam<KRdeCase> {};

TEST_P(SolveRationalRdeOverK, SolvesOrRefuses) {
  const KRdeCase& c = GetParam();
  const auto y = solve_rational_rde_over_k(kSqrt2, c.f, c.gn, c.gd);
  ASSERT_EQ(y.has_value(), c.y.has_value());
  if (!y) return;
  EXPECT_TRUE(kpoly_eq(y->first, c.y->first));
  EXPECT_TRUE(kpoly_eq(y->second, c.y->second));
  EXPECT_TRUE(solves_k(kSqrt2, *y, c.f, c.gn, c.gd));
}

const KPoly kKOne = kp({E({Q(1)})});
const KPoly kKX = kp({kZero, E({Q(1)})});

INSTANTIATE_TEST_SUITE_P(
    Cases, SolveRationalRdeOverK,
    ::testing::Values(
        // α/x² → −α/x.
        KRdeCase{"alpha_over_x_squared",
                 {},
                 kp({kAlpha}),
                 kp({kZero, kZero, E({Q(1)})}),
                 KRdeSolution{kp({E({Q(0), Q(-1)})}), kKX}},
        KRdeCase{"log_needed", {}, kKOne, kp({E({Q(0), Q(-1)}), E({Q(1)})}), std::nullopt},
        KRdeCase{"zero_g", kKX, {}, kKOne, KRdeSolution{{}, kKOne}},
        KRdeCase{"zero_g_den", kKX, kKOne, {}, std::nullopt},
        // y′ + α·y = α·x: y = x − α/2.
        KRdeCase{"constant_alpha_f", kp({kAlpha}), kp({kZero, kAlpha}), kKOne,
                 KRdeSolution{kp({E({Q(0), Q(-1, 2)}), E({Q(1)})}), kKOne}},
        // An unreduced coefficient (α² written out) is the number 2: y′ = 2·x·α²/2 … y = x².
        KRdeCase{"unreduced_coefficients",
                 {},
                 kp({kZero, E({Q(0), Q(0), Q(1)})}),
                 kKOne,
                 KRdeSolution{kp({kZero, kZero, E({Q(1)})}), kKOne}}),
    [](const auto& info) { return info.param.label; });

// Random v in K(x) (poles at x − a, at x − α and at x² − 3) and f in K[x]: g = v′ + f·v gives v
// back; f = 0 leaves v up to a constant.
TEST(DecideRationalRdeOverK, RandomSolutionsComeBack) {
  const NumberField& K = kSqrt2;
  std::mt19937 rng(7);
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const auto elem = [&] { return nf_reduce(K, E({Q(pick(-3, 3), pick(1, 2)), Q(pick(-2, 2))})); };
  const auto poly = [&](int deg) {
    KPoly p;
    for (int i = 0; i <= deg; ++i) p.push_back(elem());
    if (p.back().is_zero()) p.back() = E({Q(1)});
    return kpoly_trim(p);
  };
  const std::vector<KPoly> places = {kp({E({Q(-1)}), E({Q(1)})}), kp({E({Q(0), Q(-1)}), E({Q(1)})}),
                                     kp({E({Q(-3)}), kZero, E({Q(1)})})};
  for (int round = 0; round < 40; ++round) {
    const KPoly f = pick(0, 3) == 0 ? KPoly{} : poly(pick(0, 2));
    KPoly vd = kKOne;
    for (int i = pick(0, 3); i > 0; --i)
      vd = kpoly_mul(K, vd, places[static_cast<std::size_t>(pick(0, 2))]);
    const KPoly vn = poly(pick(0, 3));
    // g = v′ + f·v = (vn′·vd − vn·vd′ + f·vn·vd)/vd².
    const KPoly gn = kpoly_add(K,
                               kpoly_sub(K, kpoly_mul(K, kpoly_derivative(K, vn), vd),
                                         kpoly_mul(K, vn, kpoly_derivative(K, vd))),
                               kpoly_mul(K, kpoly_mul(K, f, vn), vd));
    const KPoly gd = kpoly_mul(K, vd, vd);
    const KRdeDecision d = decide_rational_rde_over_k(K, f, gn, gd);
    ASSERT_EQ(d.verdict, RdeVerdict::Solved) << round;
    EXPECT_TRUE(solves_k(K, d.solution, f, gn, gd)) << round;
    if (!f.empty()) {  // the solution is unique
      const auto& [n, den] = d.solution;
      EXPECT_TRUE(kpoly_eq(reduced_k(K, kpoly_mul(K, n, vd)), reduced_k(K, kpoly_mul(K, vn, den))))
          << round;
    }
  }
  // y′ + α·x·y = 1 has no solution in K(x) (erf-like), proved.
  EXPECT_EQ(decide_rational_rde_over_k(K, kp({kZero, kAlpha}), kKOne, kKOne).verdict,
            RdeVerdict::NoSolution);
  // A simple pole of g: y′ = 1/(x − α) needs a logarithm.
  EXPECT_EQ(decide_rational_rde_over_k(K, {}, kKOne, places[1]).verdict, RdeVerdict::NoSolution);
}

TEST(DecideLogCoeffRdeOverK, ProvesOnlyOverAField) {
  // a = 1/(x + 1) and w = 1/x: no c, proved over Q(√2).
  const KPoly x_plus_1 = kp({E({Q(1)}), E({Q(1)})});
  EXPECT_EQ(decide_log_coeff_rde_over_k(kSqrt2, kKOne, x_plus_1, kKOne, kKX, 0).verdict,
            RdeVerdict::NoSolution);
  // Over Q[t]/(t² − 1), no field, a failed elimination proves nothing.
  const NumberField reducible{{Q(-1), Q(0), Q(1)}};
  EXPECT_NE(decide_log_coeff_rde_over_k(reducible, kKOne, x_plus_1, kKOne, kKX, 0).verdict,
            RdeVerdict::NoSolution);
}

TEST(SolveLogCoeffRdeOverK, FindsTheConstant) {
  const KPoly x_plus_1 = kp({E({Q(1)}), E({Q(1)})});
  // k = 0, w = 1/x, a = 2/x: c = 2 and y is a constant.
  const auto c = solve_log_coeff_rde_over_k(kSqrt2, kp({E({Q(2)})}), kKX, kKOne, kKX, 0);
  ASSERT_TRUE(c.has_value() && c->has_value());
  EXPECT_EQ(**c, E({Q(2)}));
  // k = 1, w = 1/x, a = 1 + α/x: c = α/2 and a − 2c/x = 1 integrates to x.
  const KPoly a_num = kp({kAlpha, E({Q(1)})});
  const auto c2 = solve_log_coeff_rde_over_k(kSqrt2, a_num, kKX, kKOne, kKX, 1);
  ASSERT_TRUE(c2.has_value() && c2->has_value());
  EXPECT_EQ(**c2, E({Q(0), Q(1, 2)}));
  const KPoly rest = kpoly_sub(kSqrt2, a_num, kp({nf_mul(kSqrt2, **c2, E({Q(2)}))}));
  EXPECT_TRUE(solve_rational_rde_over_k(kSqrt2, {}, rest, kKX).has_value());

  // a = 1/(x + 1) with w = 1/x: log(x + 1) is no multiple of log x.
  EXPECT_EQ(solve_log_coeff_rde_over_k(kSqrt2, kKOne, x_plus_1, kKOne, kKX, 0), std::nullopt);
  // a = 0: c = 0. w = 0 or a zero w_den: no logarithmic term. A zero a_den: no solution.
  const auto zero = solve_log_coeff_rde_over_k(kSqrt2, {}, kKOne, kKOne, kKX, 0);
  ASSERT_TRUE(zero.has_value() && zero->has_value());
  EXPECT_TRUE((**zero).is_zero());
  const auto no_log = std::optional<std::optional<NfElem>>{std::optional<NfElem>{}};
  EXPECT_EQ(solve_log_coeff_rde_over_k(kSqrt2, kKOne, kKX, {}, kKX, 0), no_log);
  EXPECT_EQ(solve_log_coeff_rde_over_k(kSqrt2, kKOne, kKX, kKOne, {}, 0), no_log);
  EXPECT_EQ(solve_log_coeff_rde_over_k(kSqrt2, kKOne, {}, kKOne, kKX, 0), std::nullopt);
}

TEST(SolveLinearSystemK, FreeUnknownsZeroAndFailedInverse) {
  using Rows = std::vector<std::vector<NfElem>>;
  // α·x0 + x1 = 2 with x1 free: x0 = 2/α = α.
  EXPECT_EQ(solve_linear_system_k(kSqrt2, Rows{{kAlpha, E({Q(1)})}}, {E({Q(2)})}, 2),
            (std::vector<NfElem>{kAlpha, kZero}));
  EXPECT_EQ(solve_linear_system_k(kSqrt2, Rows{{kZero}}, {E({Q(1)})}, 1), std::nullopt);
  // Over Q[t]/(t² − 1) the pivot t − 1 is a zero divisor.
  const NumberField reducible{{Q(-1), Q(0), Q(1)}};
  EXPECT_EQ(solve_linear_system_k(reducible, Rows{{E({Q(-1), Q(1)})}}, {E({Q(1)})}, 1),
            std::nullopt);
  EXPECT_THROW((void)solve_linear_system_k(kSqrt2, Rows{{kZero}}, {}, 1), FatalError);
}

}  // namespace
}  // namespace corvenna::integrate::risch
