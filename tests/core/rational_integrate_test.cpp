#include "core/integrate/risch/rational_integrate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "core/base/fatal.hpp"
#include "core/field/number_field.hpp"
#include "core/kernel/display.hpp"
#include "core/kernel/walk.hpp"
#include "core/parse/parse.hpp"
#include "core/poly/qpoly_expr.hpp"

namespace corvenna::integrate::risch {
namespace {

using kernel::Domain;
using kernel::ExprNode;
using kernel::NodeKind;

using field::NfElem;
using field::NumberField;
using field::QPoly;
using field::qpoly_one;

QPoly qp(std::initializer_list<mpq_class> cs) { return QPoly(cs); }

// ---- exact check that an answer differentiates back to its integrand --------------------------
//
// Each term of an answer is differentiated at a rational point x0 over Q[w]/(m): w is the one
// algebraic number the term holds (the generator of a sqrt, or the bound symbol of a RootSum, whose
// derivative is the trace of its body's). Only w² = r (resp. h(w) = 0) is used, so the arithmetic
// stays exact even where m happens to be reducible.

struct Dual {
  std::optional<NfElem> val;  // absent for log and atan, whose values are not needed
  NfElem der;
};

struct DerivativeAt {
  using Result = Dual;
  using Error = std::string;

  const ExprPool& pool;
  const NumberField& k;
  ExprId var;
  ExprId gen;  // the node standing for w (a sqrt node or the RootSum's symbol), or none
  mpq_class x0;

  std::expected<NfElem, Error> inv(const NfElem& a) const {
    auto r = nf_inv(k, a);
    if (!r) return std::unexpected("no inverse");
    return *r;
  }
  std::optional<NfElem> power(const NfElem& u, long m) const {
    NfElem p{1};
    for (long i = 0; i < std::abs(m); ++i) p = nf_mul(k, p, u);
    if (m >= 0) return p;
    return nf_inv(k, p);
  }

  std::optional<Dual> enter(ExprId id, const ExprNode&) {
    if (id == gen) return Dual{NfElem{0, 1}, {}};
    return std::nullopt;
  }

  std::expected<Dual, Error> finish(ExprId id, const ExprNode& n, std::span<const Dual> kids) {
    switch (n.kind()) {
      case NodeKind::Integer:
      case NodeKind::Rational: {
        auto c = poly::fold_rational(id, pool);
        if (!c) return std::unexpected("number");
        return Dual{nf_from_rational(k, *c), {}};
      }
      case NodeKind::Symbol:
        if (id == var) return Dual{NfElem{x0}, NfElem{1}};
        return std::unexpected("unknown symbol");
      case NodeKind::Add: {
        Dual r{NfElem{}, {}};
        for (const Dual& d : kids) {
          if (r.val && d.val)
            r.val = nf_add(k, *r.val, *d.val);
          else
            r.val.reset();
          r.der = nf_add(k, r.der, d.der);
        }
        return r;
      }
      case NodeKind::Mul: {
        Dual r{NfElem{1}, {}};
        for (const Dual& d : kids) {
          // (r·d)' = r'·d + r·d'; a factor without a value may only meet constants.
          NfElem der;
          if (!r.der.is_zero()) {
            if (!d.val) return std::unexpected("product of two non-constants");
            der = nf_mul(k, r.der, *d.val);
          }
          if (!d.der.is_zero()) {
            if (!r.val) return std::unexpected("product of two non-constants");
            der = nf_add(k, der, nf_mul(k, *r.val, d.der));
          }
          r.val = (r.val && d.val) ? std::optional(nf_mul(k, *r.val, *d.val)) : std::nullopt;
          r.der = std::move(der);
        }
        return r;
      }
      case NodeKind::Pow: {
        // d(u^m) = m·u^(m−1)·u′ for an integer m
        auto e = poly::fold_rational(n.as<kernel::Pow>()->exp, pool);
        if (!e || e->get_den() != 1 || !kids[0].val) return std::unexpected("power");
        const long m = e->get_num().get_si();
        auto val = power(*kids[0].val, m);
        auto lower = power(*kids[0].val, m - 1);
        if (!val || !lower) return std::unexpected("no inverse");
        return Dual{*val, nf_mul(k, nf_mul(k, nf_from_int(k, m), *lower), kids[0].der)};
      }
      case NodeKind::Func: {
        const std::string& name = n.as<kernel::Func>()->name;
        if (kids.size() != 1 || !kids[0].val) return std::unexpected("function argument");
        const NfElem& u = *kids[0].val;
        if (name == "log") {
          auto ui = inv(u);
          if (!ui) return std::unexpected(ui.error());
          return Dual{std::nullopt, nf_mul(k, kids[0].der, *ui)};
        }
        if (name == "atan") {
          auto d = inv(nf_add(k, NfElem{1}, nf_mul(k, u, u)));
          if (!d) return std::unexpected(d.error());
          return Dual{std::nullopt, nf_mul(k, kids[0].der, *d)};
        }
        return std::unexpected("function " + name);
      }
      default: return std::unexpected("node kind");
    }
  }
};

// The sqrt nodes of e (each distinct one once).
struct CollectSqrts {
  using Result = int;
  using Error = std::monostate;
  const ExprPool& pool;
  std::vector<ExprId> found;
  int finish(ExprId id, const ExprNode& n, std::span<const int>) {
    if (n.kind() == NodeKind::Func && n.as<kernel::Func>()->name == "sqrt") found.push_back(id);
    return 0;
  }
};

// d/dx of one term at x0, a rational; absent (with a test failure) when the term is not of a shape
// the integrator builds.
std::optional<mpq_class> term_derivative_at(ExprId term, ExprId x, const mpq_class& x0,
                                            ExprPool& pool) {
  NumberField k{qp({0, 1})};
  ExprId gen{~std::uint32_t{0}};  // no node
  ExprId body = term;
  const bool is_root_sum = pool.kind(term) == NodeKind::RootSum;
  if (is_root_sum) {
    const kernel::RootSum& rs = *pool.node(term).as<kernel::RootSum>();
    auto h = poly::qpoly_from_expr(rs.poly, rs.var, pool);
    if (!h) return std::nullopt;
    k = NumberField{*h};
    gen = rs.var;
    body = rs.expr;
  } else {
    CollectSqrts c{pool, {}};
    (void)kernel::walk_post_order(pool, term, c);
    if (c.found.size() > 1) return std::nullopt;
    if (c.found.size() == 1) {
      auto r = poly::fold_rational(pool.node(c.found[0]).as<kernel::Func>()->args[0], pool);
      if (!r) return std::nullopt;
      k = NumberField{qp({-*r, 0, 1})};
      gen = c.found[0];
    }
  }
  DerivativeAt v{pool, k, x, gen, x0};
  auto d = kernel::walk_post_order(pool, body, v);
  EXPECT_TRUE(d.has_value()) << (d ? "" : d.error()) << " in " << kernel::to_plain(term, pool);
  if (!d) return std::nullopt;
  if (is_root_sum) return nf_trace(k, d->der);
  if (d->der.degree() > 0) return std::nullopt;  // an irrational derivative
  return d->der.coeff(0);
}

// Checks F′ = f at a few rational points where f is defined.
void expect_antiderivative(ExprId f, ExprId answer, ExprId x, ExprPool& pool) {
  auto nd = poly::fraction_from_expr(f, x, pool);
  ASSERT_TRUE(nd.has_value());
  kernel::IdVec terms{answer};
  if (pool.kind(answer) == NodeKind::Add) terms = pool.args(answer);
  int checked = 0;
  for (const mpq_class& x0 : {mpq_class(1, 3), mpq_class(5, 2), mpq_class(-7, 5), mpq_class(13)}) {
    auto eval = [&](const QPoly& p) {
      mpq_class v = 0;
      for (std::size_t i = p.size(); i-- > 0;) v = v * x0 + p.coeff(i);
      return v;
    };
    const mpq_class den = eval(nd->second);
    if (sgn(den) == 0) continue;
    mpq_class sum = 0;
    for (ExprId t : terms) {
      auto d = term_derivative_at(t, x, x0, pool);
      ASSERT_TRUE(d.has_value()) << kernel::to_plain(t, pool);
      sum += *d;
    }
    EXPECT_EQ(sum, eval(nd->first) / den)
        << "at x = " << x0.get_str() << " for " << kernel::to_plain(answer, pool);
    ++checked;
  }
  EXPECT_GE(checked, 3);
}

class RationalIntegrateTest : public ::testing::Test {
 protected:
  ExprId parse(const std::string& text) {
    auto e = parse::parse_expr(text, pool, names);
    EXPECT_TRUE(e.has_value()) << text;
    return *e;
  }
  ExprId ex(const QPoly& p) { return poly::qpoly_to_expr(p, x, pool); }
  ExprId num(long n, long d = 1) { return d == 1 ? pool.integer_i64(n) : pool.rational_i64(n, d); }
  ExprId log(ExprId u) { return pool.func("log", {u}); }
  std::vector<ExprId> sorted(std::vector<ExprId> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
  std::string plain(ExprId e) { return kernel::to_plain(e, pool); }

  ExprPool pool;
  parse::NameMap names;
  ExprId x = parse("x");
};

// ---- squarefree factorisation, partial fractions ----------------------------------------------

TEST(QpolySquarefreeFactor, Table) {
  struct Case {
    QPoly p;
    std::vector<SquarefreeFactor> want;
  };
  const QPoly x = qp({0, 1}), x1 = qp({1, 1}), x2p1 = qp({1, 0, 1}), xm2 = qp({-2, 1});
  auto pw = [](const QPoly& p, unsigned n) { return *field::qpoly_pow(p, n); };
  const std::vector<Case> cases = {
      {{}, {}},
      {qp({5}), {}},
      {qp({0, 0}), {}},
      {qp({-2, 0, 2}), {{qp({-1, 0, 1}), 1}}},
      {field::qpoly_mul(pw(x, 3), pw(x1, 2)), {{x1, 2}, {x, 3}}},
      {field::qpoly_mul(pw(x2p1, 2), xm2), {{xm2, 1}, {x2p1, 2}}},
      // multiplicities 1, 3, 4 with a gap, and a non-monic input
      {field::qpoly_scale(field::qpoly_mul(field::qpoly_mul(xm2, pw(x2p1, 3)), pw(x1, 4)), 7),
       {{xm2, 1}, {x2p1, 3}, {x1, 4}}},
  };
  for (const Case& c : cases) {
    auto got = qpoly_squarefree_factor(c.p);
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->size(), c.want.size());
    for (std::size_t i = 0; i < got->size(); ++i) {
      EXPECT_TRUE((*got)[i].factor == c.want[i].factor) << i;
      EXPECT_EQ((*got)[i].multiplicity, c.want[i].multiplicity) << i;
    }
  }
}

TEST(QpolyPartialFractions, Table) {
  struct Case {
    QPoly n;
    std::vector<QPoly> moduli;
    std::optional<std::vector<QPoly>> want;
  };
  const QPoly x = qp({0, 1}), x1 = qp({1, 1});
  const std::vector<Case> cases = {
      {qp({1}), {x, x1}, {{qp({1}), qp({-1})}}},
      {qp({1}), {qp({0, 0, 1}), x1}, {{qp({1, -1}), qp({1})}}},
      {qp({3, 0, 1}), {x1}, {{qp({4})}}},  // one modulus: the remainder
      {qp({1}), {}, std::nullopt},
      {qp({1}), {x, x}, std::nullopt},
      {qp({1}), {qp({0, 0, 1}), x, x1}, std::nullopt},  // x² and x share a factor
  };
  for (const Case& c : cases) {
    auto got = qpoly_partial_fractions(c.n, c.moduli);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    ASSERT_EQ(got->size(), c.want->size());
    for (std::size_t i = 0; i < got->size(); ++i) EXPECT_TRUE((*got)[i] == (*c.want)[i]) << i;
  }
  EXPECT_EQ(qp({1, 2}).coeff(5), 0);
  EXPECT_EQ(qp({1, 2}).coeff(1), 2);
}

TEST(QpolyPartialFractions, ThreeModuliRecombine) {
  // (x³ + 2)/(x²·(x + 1)·(x² + 1)): the numerators recombine to the numerator.
  const std::vector<QPoly> m = {qp({0, 0, 1}), qp({1, 1}), qp({1, 0, 1})};
  const QPoly n = qp({2, 0, 0, 1});
  auto parts = qpoly_partial_fractions(n, m);
  ASSERT_TRUE(parts.has_value());
  QPoly back;
  for (std::size_t i = 0; i < m.size(); ++i) {
    QPoly cof = qpoly_one();
    for (std::size_t j = 0; j < m.size(); ++j)
      if (j != i) cof = field::qpoly_mul(cof, m[j]);
    EXPECT_LT((*parts)[i].degree(), m[i].degree());
    back = field::qpoly_add(back, field::qpoly_mul((*parts)[i], cof));
  }
  EXPECT_TRUE(back == n);
}

TEST(QpolyPartialFractions, ZeroModulusStops) {
  EXPECT_THROW((void)qpoly_partial_fractions(qp({1}), std::vector<QPoly>{QPoly{}}), FatalError);
}

// ---- logarithmic parts --------------------------------------------------------------------------

TEST_F(RationalIntegrateTest, RothsteinTragerRationalResidues) {
  auto rt = [&](const QPoly& a, const QPoly& b) {
    return rothstein_trager_log_part(a, b, field::qpoly_derivative(b), x, pool);
  };
  auto t1 = rt(qp({1}), qp({0, 1}));
  ASSERT_TRUE(t1.has_value());
  EXPECT_EQ(*t1, std::vector<ExprId>{log(x)});

  auto t2 = rt(qp({0, 1}), qp({1, 0, 1}));
  ASSERT_TRUE(t2.has_value());
  EXPECT_EQ(*t2, std::vector<ExprId>{pool.mul({num(1, 2), log(ex(qp({1, 0, 1})))})});

  auto t3 = rt(qp({1}), qp({-1, 0, 1}));
  ASSERT_TRUE(t3.has_value());
  EXPECT_EQ(sorted(*t3), sorted({pool.mul({num(1, 2), log(ex(qp({-1, 1})))}),
                                 pool.mul({num(-1, 2), log(ex(qp({1, 1})))})}));

  auto t4 = rt(qp({mpq_class(1, 2)}), qp({mpq_class(-1, 3), 1}));
  ASSERT_TRUE(t4.has_value());
  EXPECT_EQ(*t4, std::vector<ExprId>{pool.mul({num(1, 2), log(ex(qp({mpq_class(-1, 3), 1})))})});

  EXPECT_FALSE(rt(qp({1}), qp({1, 0, 1})).has_value());     // 4z² + 1 is irreducible
  EXPECT_FALSE(rt(qp({1}), qp({1, 1, 0, 1})).has_value());  // a cubic resultant factor
}

TEST_F(RationalIntegrateTest, AlgebraicLogPartQuadratics) {
  const ExprId m1 = num(-1);
  // 1/(x² + 1): (2/sqrt(4))·atan((2x + 0)/sqrt(4))
  {
    const ExprId lx = pool.add({pool.mul({num(2), x}), num(0)});
    const ExprId t = pool.pow(pool.func("sqrt", {num(4)}), m1);
    const ExprId want = pool.mul({pool.mul({num(2), t}), pool.func("atan", {pool.mul({lx, t})})});
    auto got = rational_log_part_algebraic(qp({1}), qp({1, 0, 1}), x, pool);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, std::vector<ExprId>{want}) << plain((*got)[0]);
  }
  // 1/(x² − 2): (1·sqrt(8)^−1)·(log(2x + 0 − sqrt(8)) − log(2x + 0 + sqrt(8)))
  {
    const ExprId lx = pool.add({pool.mul({num(2), x}), num(0)});
    const ExprId s = pool.func("sqrt", {num(8)});
    const ExprId t = pool.pow(s, m1);
    const ExprId d =
        pool.add({log(pool.add({lx, pool.mul({m1, s})})), pool.mul({m1, log(pool.add({lx, s}))})});
    const ExprId want = pool.mul({pool.mul({num(1), t}), d});
    auto got = rational_log_part_algebraic(qp({1}), qp({-2, 0, 1}), x, pool);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, std::vector<ExprId>{want}) << plain((*got)[0]);
  }
  // x/(x² − 2): μ = 0, only (1/2)·log(x² − 2)
  {
    auto got = rational_log_part_algebraic(qp({0, 1}), qp({-2, 0, 1}), x, pool);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, std::vector<ExprId>{pool.mul({num(1, 2), log(ex(qp({-2, 0, 1})))})});
  }
  // 1/(x³ + x): log(x) and (−1/2)·log(x² + 1), no atan
  {
    auto got = rational_log_part_algebraic(qp({1}), qp({0, 1, 0, 1}), x, pool);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(sorted(*got), sorted({log(x), pool.mul({num(-1, 2), log(ex(qp({1, 0, 1})))})}));
  }
  EXPECT_FALSE(rational_log_part_algebraic(qp({1}), QPoly{}, x, pool).has_value());
  EXPECT_FALSE(rational_log_part_algebraic(qp({1}), qp({3}), x, pool).has_value());
}

TEST_F(RationalIntegrateTest, AlgebraicLogPartRootSum) {
  auto got = rational_log_part_algebraic(qp({1}), qp({-2, 0, 0, 1}), x, pool);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 1u);
  const ExprId r = pool.symbol("$root$", Domain::Complex);
  const ExprId h = poly::qpoly_to_expr(qp({mpq_class(-1, 108), 0, 0, 1}), r, pool);
  const ExprId g = pool.add({poly::qpoly_to_expr(qp({0, -6}), r, pool), pool.mul({num(1), x})});
  EXPECT_EQ((*got)[0], pool.root_sum(h, r, pool.mul({r, log(g)}))) << plain((*got)[0]);
}

TEST_F(RationalIntegrateTest, ScaleExprByRational) {
  EXPECT_EQ(scale_expr_by_rational(1, x, pool), x);
  EXPECT_EQ(scale_expr_by_rational(mpq_class(1, 2), x, pool), pool.mul({num(1, 2), x}));
}

TEST_F(RationalIntegrateTest, MonicFactors) {
  auto f = qpoly_monic_factors(qp({0, 0, 2, 2}), x, pool);  // 2x²(x + 1)
  ASSERT_TRUE(f.has_value());
  ASSERT_EQ(f->size(), 3u);
  EXPECT_EQ(std::count_if(f->begin(), f->end(), [](const QPoly& p) { return p == qp({0, 1}); }), 2);
  EXPECT_TRUE(qpoly_monic_factors(qp({mpq_class(3, 7)}), x, pool)->empty());
  EXPECT_FALSE(qpoly_monic_factors(QPoly{}, x, pool).has_value());
}

// ---- the integrator -----------------------------------------------------------------------------

TEST_F(RationalIntegrateTest, WorkedExamples) {
  struct Case {
    const char* integrand;
    std::vector<ExprId> want;  // the terms, in any order
  };
  const ExprId m1 = num(-1);
  const ExprId lx = pool.add({pool.mul({num(2), x}), num(0)});
  const ExprId t4 = pool.pow(pool.func("sqrt", {num(4)}), m1);
  const ExprId atan_x = pool.mul({pool.mul({num(2), t4}), pool.func("atan", {pool.mul({lx, t4})})});
  const ExprId x2p1 = ex(qp({1, 0, 1}));
  const std::vector<Case> cases = {
      {"1/x", {log(x)}},
      {"2/(2*x + 2)", {log(ex(qp({1, 1})))}},
      {"1/x^2", {pool.mul({m1, pool.pow(x, m1)})}},
      {"1/x^3",
       {pool.mul({num(-1, 2), pool.pow(x, num(-2))}), pool.mul({num(0), pool.pow(x, m1)})}},
      {"(x^2 + 1)/x", {ex(qp({0, 0, mpq_class(1, 2)})), log(x)}},
      {"x/(x^2 + 1)", {pool.mul({num(1, 2), log(x2p1)})}},
      {"1/(x^2 + 1)", {atan_x}},
      {"1/(x^2 + 1)^2",
       {pool.mul({ex(qp({0, mpq_class(1, 2)})), pool.pow(x2p1, m1)}),
        pool.mul({pool.mul({num(1), t4}), pool.func("atan", {pool.mul({lx, t4})})})}},
  };
  for (const Case& c : cases) {
    const ExprId f = parse(c.integrand);
    auto got = rational_integrate(f, x, pool);
    ASSERT_TRUE(got.has_value()) << c.integrand;
    const ExprId want =
        c.want.size() == 1 ? c.want[0] : pool.add(kernel::IdVec(c.want.begin(), c.want.end()));
    EXPECT_EQ(*got, want) << c.integrand << ": " << plain(*got) << " vs " << plain(want);
    expect_antiderivative(f, *got, x, pool);
  }
}

TEST_F(RationalIntegrateTest, CubeRootResiduesGiveOneRootSum) {
  const ExprId f = parse("1/(x^3 - 2)");
  auto got = rational_integrate(f, x, pool);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(pool.kind(*got), NodeKind::RootSum) << plain(*got);
  expect_antiderivative(f, *got, x, pool);
}

// Answers differentiate back: repeated and irreducible factors of every degree, real and complex
// quadratics, RootSums beside logs, rational coefficients.
TEST_F(RationalIntegrateTest, DifferentiatesBack) {
  for (const char* text : {
           "1/(x^3 + 1)",
           "(3*x^4 + 2*x + 1)/((x^2 + 1)^2*(x - 2)^3)",
           "1/(x^5 - x + 1)",
           "1/(x^4 + 1)",
           "(x^7 - 3*x + 1)/((x - 1)^3*(x^2 + x + 1)^2*(x^3 - 2)*(x + 3)^2)",
           "(x^5 + 1/3)/((2*x^2 - 1)*(x^2 + x + 5/4)^3)",
           "x^3/(x^2 - 1)",
           "(x^4 - 1)/(x^3 + x)",
           "1/(x^4 - 2)",
           "(x + 1)/(x^3 - 2)^2",
       }) {
    const ExprId f = parse(text);
    auto got = rational_integrate(f, x, pool);
    ASSERT_TRUE(got.has_value()) << text;
    expect_antiderivative(f, *got, x, pool);
  }
}

TEST_F(RationalIntegrateTest, RefusesWhatIsNotARationalFunction) {
  for (const char* text : {"x*y/(x + 1)", "sin(x)/x", "1/(x^2 + 1)^(1/2)"})
    EXPECT_FALSE(rational_integrate(parse(text), x, pool).has_value()) << text;
}

// A denominator that cancels completely leaves the quotient polynomial to integrate.
TEST_F(RationalIntegrateTest, QuotientsThatArePolynomialsIntegrate) {
  for (const char* text : {"(4 + 4*x)/(x + 1)", "(x^2 - 1)/(x - 1)", "(x^2 + 3*x + 2)/(x + 1)",
                           "(x^3 + 1)/(x + 1)", "x/x", "x^2", "(x^2 - 4)/(2*x - 4)"}) {
    const ExprId f = parse(text);
    auto got = rational_integrate(f, x, pool);
    ASSERT_TRUE(got.has_value()) << text;
    expect_antiderivative(f, *got, x, pool);
  }
  auto zero = rational_integrate(parse("0"), x, pool);
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(*zero, num(0));
}

// Inputs that are small to write but whose dense form is huge come back absent at once.
TEST_F(RationalIntegrateTest, HugeDegreesAreRefusedAtOnce) {
  for (const char* text : {"1/x^4294967295", "1/(x^4294967295 + 1)", "1/(x^40000 + 1)",
                           "1/(x + 1)^9223372036854775807"})
    EXPECT_FALSE(rational_integrate(parse(text), x, pool).has_value()) << text;
}

TEST_F(RationalIntegrateTest, DeepNestingDoesNotExhaustTheStack) {
  ExprId e = x;
  for (int i = 0; i < 200000; ++i) e = pool.add({e, num(1)});
  auto got = rational_integrate(pool.pow(e, num(-1)), x, pool);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, log(ex(qp({200000, 1}))));
}

}  // namespace
}  // namespace corvenna::integrate::risch
