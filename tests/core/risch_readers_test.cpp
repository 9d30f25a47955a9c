// The integrator's expression readers (into Q(x)(t), a radical extension over it, Q(x)(√P), an
// algebraic function field, K[x] and K(x) over a number field, and the numerator/denominator
// split) checked by another route: the expression is evaluated exactly at rational points, the
// radicals at points where their radicands are perfect powers, and compared with the value of
// what the reader returned. Refusals are tabled and must stay refusals.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "core/integrate/risch/alg_field.hpp"
#include "core/integrate/risch/alg_rde.hpp"
#include "core/integrate/risch/constant_field.hpp"
#include "core/integrate/risch/radical_field.hpp"
#include "core/integrate/risch/tower_convert.hpp"
#include "core/kernel/display.hpp"
#include "core/kernel/walk.hpp"
#include "core/parse/parse.hpp"
#include "tests/core/radical_expr_fixture.hpp"

namespace corvenna::integrate::risch {
namespace {

using field::KPoly;
using field::NfElem;
using field::NumberField;
using field::QPoly;
using field::RatFn;
using kernel::ExprNode;
using kernel::NodeKind;

// The exact q-th root of a non-negative rational, when it has one.
std::optional<mpq_class> exact_root(const mpq_class& v, unsigned long q) {
  if (v < 0 && q % 2 == 0) return std::nullopt;
  mpz_class n, d;
  if (mpz_root(n.get_mpz_t(), v.get_num_mpz_t(), q) == 0) return std::nullopt;
  if (mpz_root(d.get_mpz_t(), v.get_den_mpz_t(), q) == 0) return std::nullopt;
  return mpq_class(n, d);
}

mpq_class power(const mpq_class& b, long k) {
  mpq_class r = 1;
  for (long i = 0; i < (k < 0 ? -k : k); ++i) r *= b;
  return k < 0 ? mpq_class(1 / r) : r;
}

// The exact value of an expression with the given nodes fixed; nothing at a pole or where a
// radical has no rational value.
struct PointValue {
  using Result = mpq_class;
  using Error = std::monostate;
  const absl::flat_hash_map<ExprId, mpq_class>& at;
  const ExprPool& pool;

  std::expected<std::optional<mpq_class>, Error> enter(ExprId id, const ExprNode& n) const {
    if (auto it = at.find(id); it != at.end()) return it->second;
    if (const auto* i = n.as<kernel::Integer>()) return mpq_class(i->value);
    if (const auto* q = n.as<kernel::Rational>()) return q->value;
    if (n.kind() == NodeKind::Add || n.kind() == NodeKind::Mul || n.kind() == NodeKind::Pow)
      return std::nullopt;
    if (const auto* f = n.as<kernel::Func>(); f != nullptr && f->args.size() == 1 &&
                                              (f->name == "sqrt" || f->name == "cbrt"))
      return std::nullopt;
    return std::unexpected(Error{});
  }
  std::expected<mpq_class, Error> finish(ExprId, const ExprNode& n,
                                         std::span<const mpq_class> kids) const {
    switch (n.kind()) {
      case NodeKind::Add: {
        mpq_class s = 0;
        for (const mpq_class& k : kids) s += k;
        return s;
      }
      case NodeKind::Mul: {
        mpq_class p = 1;
        for (const mpq_class& k : kids) p *= k;
        return p;
      }
      case NodeKind::Pow: return raise(kids[0], kids[1]);
      default: return raise(kids[0], mpq_class(1, n.as<kernel::Func>()->name == "sqrt" ? 2 : 3));
    }
  }
  static std::expected<mpq_class, Error> raise(const mpq_class& b, const mpq_class& e) {
    if (!e.get_num().fits_slong_p() || e.get_den() > 6 || abs(e.get_num()) > 64)
      return std::unexpected(Error{});
    if (b == 0 && e < 0) return std::unexpected(Error{});
    std::optional<mpq_class> r = exact_root(b, e.get_den().get_ui());
    if (!r) return std::unexpected(Error{});
    return power(*r, e.get_num().get_si());
  }
};

std::optional<mpq_class> ratio(const mpq_class& n, const mpq_class& d) {
  if (d == 0) return std::nullopt;
  return mpq_class(n / d);
}

std::optional<mpq_class> at(const RatFn& f, const mpq_class& a) {
  return ratio(field::qpoly_eval(f.num, a), field::qpoly_eval(f.den, a));
}

// Σ c_i·t^i with every c_i at x = a.
std::optional<mpq_class> at(const RatFnPoly& p, const mpq_class& a, const mpq_class& t) {
  mpq_class s = 0;
  for (std::size_t i = p.size(); i-- > 0;) {
    std::optional<mpq_class> c = at(p[i], a);
    if (!c) return std::nullopt;
    s = s * t + *c;
  }
  return s;
}

std::optional<mpq_class> at(const TExpr& v, const mpq_class& a, const mpq_class& t) {
  std::optional<mpq_class> n = at(v.num, a, t), d = at(v.den, a, t);
  if (!n || !d) return std::nullopt;
  return ratio(*n, *d);
}

class ReadersTest : public testutil::RadicalExprTest {
 protected:
  std::optional<mpq_class> value(ExprId e, const absl::flat_hash_map<ExprId, mpq_class>& fixed) {
    PointValue v{fixed, pool};
    auto r = kernel::walk_post_order(pool, e, v);
    if (!r) return std::nullopt;
    return *r;
  }

  // Small rationals, the same on every run.
  mpq_class random_rational() {
    std::uniform_int_distribution<int> num(-40, 40), den(1, 12);
    mpq_class q(num(rng), den(rng));
    q.canonicalize();
    return q;
  }

  // Calls check(point) at random points until `wanted` of them could be compared (a point where
  // either side has no value is skipped).
  template <typename Check>
  void at_points(const std::string& what, Check&& check, int wanted = 8) {
    int compared = 0;
    for (int tries = 0; tries < 400 && compared < wanted; ++tries) {
      if (check()) ++compared;
    }
    EXPECT_EQ(compared, wanted) << what << ": too few points with a value";
  }

  std::mt19937 rng{20261216};
};

// ---- Q(x)(t) ------------------------------------------------------------------------------------

TEST_F(ReadersTest, TowerElementsTakeTheExpressionsValueWithXAndTIndependent) {
  const ExprId t = parse("exp(x)");
  const ExprId u = parse("x + exp(x)");
  const std::vector<ExprId> read = {
      parse("x*exp(x) + 1"),
      parse("(exp(x) + x)^3/(x - exp(x))^2"),
      parse("1/(exp(x)^2 - x) + 3/7"),
      pool.add({pool.mul({pool.pow(t, pool.integer_i64(-3)), parse("x^2")}), parse("5")}),
      pool.mul({parse("x^2*exp(x) + 1"), pool.pow(parse("exp(x) - 1/2"), pool.integer_i64(-1)),
                parse("(x + 1)^0")}),
      // A DAG whose nodes are shared by several parents.
      pool.mul({pool.pow(pool.add({pool.mul({u, u}), u}), pool.integer_i64(2)), u,
                pool.pow(u, pool.integer_i64(-1))}),
      pool.add({}),
      pool.mul({}),
  };
  for (ExprId e : read) {
    const std::string text = kernel::to_plain(e, pool);
    const std::optional<TExpr> v = texpr_from_expr(e, x, t, pool);
    ASSERT_TRUE(v.has_value()) << text;
    at_points(text, [&] {
      const mpq_class a = random_rational(), c = random_rational();
      const std::optional<mpq_class> want = value(e, {{x, a}, {t, c}});
      const std::optional<mpq_class> got = at(*v, a, c);
      if (!want || !got) return false;
      EXPECT_EQ(*got, *want) << text << " at x = " << a << ", t = " << c;
      return true;
    });
  }
}

TEST_F(ReadersTest, TowerRefusals) {
  const ExprId t = parse("exp(x)");
  const std::vector<ExprId> refused = {
      parse("sin(x) + exp(x)"),
      parse("y*exp(x)"),
      parse("exp(2*x) + exp(x)"),  // another call than t
      parse("1.5*x"),
      root(parse("x + exp(x)"), 1, 2),
      pool.pow(parse("x + exp(x)"), parse("x")),
      pool.pow(parse("x + exp(x)"), pool.integer(mpz_class(1) << 70)),  // past 64 bits
      pool.pow(parse("x + exp(x)"), pool.integer_i64(100000000)),      // past the dense limits
      pool.pow(pool.add({t, pool.mul({pool.integer_i64(-1), t})}), pool.integer_i64(-1)),  // 1/0
      pool.mul({x, pool.add({t, parse("sin(x)")}), t}),  // refused below the top
  };
  for (ExprId e : refused)
    EXPECT_FALSE(texpr_from_expr(e, x, t, pool).has_value()) << kernel::to_plain(e, pool);
}

TEST_F(ReadersTest, DeepExpressionsReadWithoutRecursion) {
  const ExprId t = parse("exp(x)");
  ExprId f = x;
  for (int i = 0; i < 100000; ++i) f = pool.add({pool.mul({f, pool.integer_i64(1)}), t});
  const std::optional<TExpr> v = texpr_from_expr(f, x, t, pool);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(at(*v, mpq_class(3), mpq_class(1, 2)), mpq_class(50003));
}

TEST_F(ReadersTest, NumeratorOverDenominatorIsTheExpression) {
  for (const char* text : {"1/(x + 1) + x/(x - 2)^2", "(x/(x + 3))^(-2)*sin(x) + 1/x",
                           "((1 + 1/x)^3 + 2/(x^2 + 1))/(x - 1/x)", "exp(x)/(x + 1)^3 + 1"}) {
    const ExprId e = parse(text);
    const auto [n, d] = expr_num_den(e, pool);
    at_points(text, [&] {
      const mpq_class a = random_rational();
      // sin(x) and exp(x) stay whole: give them values of their own.
      absl::flat_hash_map<ExprId, mpq_class> fixed{
          {x, a}, {parse("sin(x)"), mpq_class(2, 7)}, {parse("exp(x)"), mpq_class(-5, 3)}};
      const std::optional<mpq_class> want = value(e, fixed);
      const std::optional<mpq_class> num = value(n, fixed), den = value(d, fixed);
      if (!want || !num || !den || *den == 0) return false;
      EXPECT_EQ(*num / *den, *want) << text << " at x = " << a;
      return true;
    });
  }
}

// ---- yⁿ = b over Q(x)(t) ------------------------------------------------------------------------

TEST_F(ReadersTest, RadicalExtensionElementsMatchAtPointsWhereTheRadicandIsAPower) {
  const ExprId t = parse("exp(x)");
  const ExprId b = parse("exp(x) + x");
  const TExpr bt = *texpr_from_expr(b, x, t, pool);
  struct Case {
    std::uint64_t n;
    std::vector<ExprId> read;
    std::vector<ExprId> refused;
  };
  const std::vector<Case> cases = {
      {2,
       {pool.add({pool.mul({root(b, 1, 2), x}), root(b, 3, 2)}),
        pool.pow(pool.add({root(b, 1, 2), pool.integer_i64(1)}), pool.integer_i64(-1)),
        pool.mul({pool.func("sqrt", {b}), pool.pow(root(b, -1, 2), pool.integer_i64(3)), t}),
        pool.pow(pool.add({root(b, 1, 2), x}), pool.integer_i64(-3)),
        pool.add({pool.pow(pool.add({root(b, 1, 2), x}), pool.integer_i64(3)), parse("1/x")})},
       {root(b, 1, 3), pool.func("cbrt", {b}), root(x, 1, 2), pool.func("sin", {b}),
        pool.pow(root(b, 1, 2), parse("x"))}},
      {3,
       {pool.add({pool.mul({pool.func("cbrt", {b}), x}), root(b, 2, 3)}),
        pool.pow(pool.add({root(b, 1, 3), t}), pool.integer_i64(-2))},
       {root(b, 1, 2), pool.func("sqrt", {b})}},
  };
  for (const Case& c : cases) {
    const std::optional<RadicalExtField> field = radical_ext_field(RatFn::from_i64(1), bt, c.n);
    ASSERT_TRUE(field.has_value());
    for (ExprId e : c.read) {
      const std::string text = kernel::to_plain(e, pool);
      const std::optional<RadElem> v = radext_from_expr_exp(e, c.n, b, *field, x, t, pool);
      ASSERT_TRUE(v.has_value()) << text;
      at_points(text, [&] {
        // t = sⁿ − a makes b = sⁿ, so y = s.
        const mpq_class a = random_rational(), s = random_rational();
        if (s <= 0) return false;
        const mpq_class tv = power(s, static_cast<long>(c.n)) - a;
        const std::optional<mpq_class> want = value(e, {{x, a}, {t, tv}});
        std::optional<mpq_class> got = mpq_class(0);
        for (std::size_t j = v->size(); j-- > 0 && got;) {
          std::optional<mpq_class> cj = at((*v)[j], a, tv);
          got = cj ? std::optional<mpq_class>(*got * s + *cj) : std::nullopt;
        }
        if (!want || !got) return false;
        EXPECT_EQ(*got, *want) << text << " at x = " << a << ", y = " << s;
        return true;
      });
    }
    for (ExprId e : c.refused)
      EXPECT_FALSE(radext_from_expr_exp(e, c.n, b, *field, x, t, pool).has_value())
          << kernel::to_plain(e, pool);
  }
}

// ---- Q(x)(√P) and Q(x)[y]/(y² − P) ----------------------------------------------------------------

// P = x² + 1 is a square at x = (m² − 1)/(2m): there √P = (m² + 1)/(2m).
struct SquarePoint {
  mpq_class x, y;
};

class RadicandReadersTest : public ReadersTest {
 protected:
  std::optional<SquarePoint> square_point() {
    const mpq_class m = random_rational();
    if (m <= 0) return std::nullopt;
    return SquarePoint{(m * m - 1) / (2 * m), (m * m + 1) / (2 * m)};
  }
  ExprId radicand = parse("x^2 + 1");
  QPoly p{mpq_class(1), mpq_class(0), mpq_class(1)};
  std::vector<ExprId> roots = {pool.func("sqrt", {radicand}), root(radicand, 1, 2)};
};

TEST_F(RadicandReadersTest, QuadraticElementsMatchWhereTheRadicandIsASquare) {
  for (ExprId r : roots) {
    const std::vector<ExprId> read = {
        pool.add({pool.mul({pool.pow(pool.add({x, r}), pool.integer_i64(3)),
                            pool.pow(pool.add({x, pool.mul({pool.integer_i64(-1), r})}),
                                     pool.integer_i64(-1))}),
                  pool.mul({r, pool.pow(x, pool.integer_i64(2))})}),
        pool.pow(pool.add({r, pool.integer_i64(1)}), pool.integer_i64(-1)),
        pool.mul({pool.pow(r, pool.integer_i64(-2)), parse("1/(x - 3) + x"), r}),
        pool.add({r, pool.mul({parse("(x + 1)^2/x"), pool.pow(r, pool.integer_i64(5))})}),
        parse("x/(x + 2)"),  // free of r
    };
    for (ExprId e : read) {
      const std::string text = kernel::to_plain(e, pool);
      const std::optional<QuadElem> v = quad_elem_from_expr(e, r, p, x, pool);
      ASSERT_TRUE(v.has_value()) << text;
      at_points(text, [&] {
        const std::optional<SquarePoint> pt = square_point();
        if (!pt) return false;
        const std::optional<mpq_class> want = value(e, {{x, pt->x}, {r, pt->y}});
        const std::optional<mpq_class> a = at(RatFn{v->a.num, v->a.den}, pt->x);
        const std::optional<mpq_class> b = at(RatFn{v->b.num, v->b.den}, pt->x);
        if (!want || !a || !b) return false;
        EXPECT_EQ(*a + *b * pt->y, *want) << text << " at x = " << pt->x;
        return true;
      });
    }
    const std::vector<ExprId> refused = {
        pool.func("sin", {r}),
        root(r, 1, 3),                    // a non-integer power of r
        pool.pow(x, r),                   // r in an exponent
        pool.pow(r, x),
        pool.mul({root(x, 1, 2), r}),     // an r-free part that is not rational
        pool.add({r, parse("exp(x)")}),
    };
    for (ExprId e : refused)
      EXPECT_FALSE(quad_elem_from_expr(e, r, p, x, pool).has_value()) << kernel::to_plain(e, pool);
  }
}

TEST_F(RadicandReadersTest, AlgebraicFieldElementsMatchWhereTheRadicandIsASquare) {
  const AlgField k =
      AlgField::make({field::qpoly_scale(p, mpq_class(-1)), QPoly{}, field::qpoly_one()});
  for (ExprId r : roots) {
    const std::vector<ExprId> read = {
        pool.add({pool.mul({r, x}), pool.pow(r, pool.integer_i64(3)), parse("1/(x - 1)")}),
        pool.pow(pool.add({r, x, pool.integer_i64(2)}), pool.integer_i64(-2)),
        pool.mul({root(radicand, 3, 2), root(radicand, -1, 2), parse("x^3")}),
    };
    for (ExprId e : read) {
      const std::string text = kernel::to_plain(e, pool);
      const std::optional<AlgElem> v = alg_field_from_expr(e, 2, p, k, x, pool);
      ASSERT_TRUE(v.has_value()) << text;
      at_points(text, [&] {
        const std::optional<SquarePoint> pt = square_point();
        if (!pt) return false;
        const std::optional<mpq_class> want = value(e, {{x, pt->x}});
        const std::optional<mpq_class> got = at(*v, pt->x, pt->y);
        if (!want || !got) return false;
        EXPECT_EQ(*got, *want) << text << " at x = " << pt->x;
        return true;
      });
    }
    for (ExprId e : {pool.func("cbrt", {radicand}), root(parse("x^2 + 2"), 1, 2),
                     pool.pow(r, pool.integer(mpz_class(1) << 70)), pool.func("sin", {r}),
                     parse("y + x")})
      EXPECT_FALSE(alg_field_from_expr(e, 2, p, k, x, pool).has_value())
          << kernel::to_plain(e, pool);
  }
}

// ---- K[x] and K(x) ------------------------------------------------------------------------------

// With m = t² − 4 the map t ↦ 2 is a ring map Q[t]/(m) → Q, so an element read with the generator
// g standing for t must take the value of the expression with g = 2 (m is reducible, which the
// readers do not look at; only inverses of zero divisors would fail).
TEST_F(ReadersTest, NumberFieldPolynomialsAndFractionsMatchUnderAnEvaluation) {
  const NumberField K{QPoly{mpq_class(-4), mpq_class(0), mpq_class(1)}};
  const ExprId g = parse("w");
  const auto nf_at = [](const NfElem& c) { return field::qpoly_eval(c, mpq_class(2)); };
  const auto kpoly_at = [&](const KPoly& q, const mpq_class& a) {
    mpq_class s = 0;
    for (std::size_t i = q.size(); i-- > 0;) s = s * a + nf_at(q[i]);
    return s;
  };
  // The parser writes −2 as 2·(−1): negative Integer exponents are built here.
  const ExprId negative_powers = pool.add({pool.mul({pool.pow(g, pool.integer_i64(-2)), x}),
                                           pool.pow(pool.integer_i64(7), pool.integer_i64(-1))});
  for (const ExprId e : {parse("w*x^2 + 3/5*x - w^3"), parse("(w + x)^3*(x - 1/2)"), negative_powers}) {
    const std::string text = kernel::to_plain(e, pool);
    const std::optional<KPoly> v = kpoly_from_expr(e, x, g, K, pool);
    ASSERT_TRUE(v.has_value()) << text;
    at_points(text, [&] {
      const mpq_class a = random_rational();
      EXPECT_EQ(kpoly_at(*v, a), value(e, {{x, a}, {g, mpq_class(2)}})) << text << " at " << a;
      return true;
    });
  }
  const ExprId inverse_cube = pool.pow(parse("(x - w)/(x^2 + 1)"), pool.integer_i64(-3));
  for (const ExprId e : {parse("1/(x + w) + x^2/(w*x - 1)"), inverse_cube, parse("w*x^2 + 3")}) {
    const std::string text = kernel::to_plain(e, pool);
    const std::optional<KFrac> v = kfrac_from_expr(e, x, g, K, pool);
    ASSERT_TRUE(v.has_value()) << text;
    at_points(text, [&] {
      const mpq_class a = random_rational();
      const std::optional<mpq_class> want = value(e, {{x, a}, {g, mpq_class(2)}});
      const std::optional<mpq_class> got = ratio(kpoly_at(v->num, a), kpoly_at(v->den, a));
      if (!want || !got) return false;
      EXPECT_EQ(*got, *want) << text << " at " << a;
      return true;
    });
  }
  for (const char* text : {"1/(x + 1)", "w + y", "sin(x)", "x^(2^70)", "x^100000000"})
    EXPECT_FALSE(kpoly_from_expr(parse(text), x, g, K, pool).has_value()) << text;
  for (const char* text : {"(x - x)^(-1)", "w + y", "x^(1/2)"})
    EXPECT_FALSE(kfrac_from_expr(parse(text), x, g, K, pool).has_value()) << text;
}

}  // namespace
}  // namespace corvenna::integrate::risch
