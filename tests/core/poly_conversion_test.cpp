#include "core/poly/conversion.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/base/cancel.hpp"
#include "core/base/fatal.hpp"
#include "core/kernel/pool.hpp"
#include "core/poly/conversion_cache.hpp"
#include "core/poly/qpoly_expr.hpp"

namespace corvenna::poly {
namespace {

using kernel::Domain;
using Kind = ConversionError::Kind;

class ConversionTest : public ::testing::Test {
 protected:
  kernel::ExprPool pool;
  const ExprId x = pool.symbol("x", Domain::Real);
  const ExprId y = pool.symbol("y", Domain::Real);

  ExprId i(std::int64_t v) { return pool.integer_i64(v); }
  ExprId pow(ExprId b, ExprId e) { return pool.pow(b, e); }
  ExprId add(kernel::IdVec v) { return pool.add(std::move(v)); }
  ExprId mul(kernel::IdVec v) { return pool.mul(std::move(v)); }

  IntCoeffMap int_map(ExprId e) {
    auto m = expr_to_int_coeff_map(e, x, pool);
    EXPECT_TRUE(m.has_value()) << m.error().message();
    return m ? *m : IntCoeffMap{};
  }
  ConversionError int_error(ExprId e) {
    auto m = expr_to_int_coeff_map(e, x, pool);
    EXPECT_FALSE(m.has_value());
    return m ? ConversionError{Kind::ZeroDenominator, "<converted>"} : m.error();
  }
  ConversionError rat_error(ExprId e) {
    auto m = expr_to_rat_coeff_map(e, x, pool);
    EXPECT_FALSE(m.has_value());
    return m ? ConversionError{Kind::ZeroDenominator, "<converted>"} : m.error();
  }
};

TEST_F(ConversionTest, Polynomials) {
  EXPECT_EQ(int_map(i(0)), IntCoeffMap{});
  EXPECT_EQ(int_map(add({x, mul({i(-1), x})})), IntCoeffMap{});  // cancelled entries go
  EXPECT_EQ(int_map(pow(x, i(0))), (IntCoeffMap{{0, 1}}));
  EXPECT_EQ(int_map(pow(add({x, i(1)}), i(3))), (IntCoeffMap{{0, 1}, {1, 3}, {2, 3}, {3, 1}}));
  EXPECT_EQ(int_map(pow(i(0), i(0))), (IntCoeffMap{{0, 1}}));
  EXPECT_EQ(int_map(pool.add({})), IntCoeffMap{});
  EXPECT_EQ(int_map(pool.mul({})), (IntCoeffMap{{0, 1}}));
  EXPECT_EQ(int_map(pool.rational_i32(4, 2)), (IntCoeffMap{{0, 2}}));  // a Rational 2/1
  EXPECT_EQ(int_map(pow(x, i(4294967295))), (IntCoeffMap{{4294967295u, 1}}));
  EXPECT_EQ(int_map(mul({i(3), pow(x, i(1000000)), pow(x, i(1000000))})),
            (IntCoeffMap{{2000000, 3}}));
}

TEST_F(ConversionTest, RationalCoefficients) {
  const ExprId three_quarters_x = mul({pool.rational_i32(3, 4), x});
  EXPECT_EQ(int_error(three_quarters_x).kind, Kind::NonIntegerCoefficient);
  auto m = expr_to_rat_coeff_map(three_quarters_x, x, pool);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(*m, (RatCoeffMap{{1, mpq_class(3, 4)}}));
  auto sq = expr_to_rat_coeff_map(pow(add({x, pool.rational_i32(1, 2)}), i(2)), x, pool);
  ASSERT_TRUE(sq.has_value());
  EXPECT_EQ(*sq, (RatCoeffMap{{0, mpq_class(1, 4)}, {1, 1}, {2, 1}}));
  const ExprId float_x = mul({pool.float_(2.5, 53), x});
  EXPECT_EQ(int_error(float_x).kind, Kind::NonIntegerCoefficient);
  EXPECT_EQ(rat_error(float_x).kind, Kind::NonIntegerCoefficient);
}

TEST_F(ConversionTest, ErrorsInEvaluationOrder) {
  const ExprId sin_x = pool.func("sin", {x});
  struct Case {
    std::string what;
    ExprId expr;
    ConversionError want;
  };
  const std::vector<Case> cases = {
      {"y^0", pow(y, i(0)), ConversionError::unexpected_symbol("y")},
      {"y^-1", pow(y, i(-1)), ConversionError::negative_exponent()},
      {"x^4294967296", pow(x, i(4294967296)), ConversionError::exponent_too_large()},
      {"x^y", pow(x, y), ConversionError::non_constant_exponent()},
      {"x^(1/2)", pow(x, pool.rational_i32(1, 2)), ConversionError::non_constant_exponent()},
      {"x^2.0", pow(x, pool.float_(2.0, 53)), ConversionError::non_constant_exponent()},
      {"sin(x)^x", pow(sin_x, x), ConversionError::non_constant_exponent()},
      {"sin(x)", sin_x, ConversionError::unsupported_function("sin")},
      {"x + y + sin(x)", add({x, y, sin_x}), ConversionError::unexpected_symbol("y")},
      {"sin(x)·y", mul({sin_x, y}), ConversionError::unexpected_symbol("y")},
      {"piecewise", pool.piecewise({{pool.pred_true(), x}}, i(0)),
       ConversionError::unsupported_function("Piecewise")},
      {"x < 1", pool.lt(x, i(1)), ConversionError::unsupported_function("Predicate")},
      {"forall", pool.forall(x, x), ConversionError::unsupported_function("quantifier")},
      {"exists", pool.exists(x, x), ConversionError::unsupported_function("quantifier")},
      {"O(x)", pool.big_o(x), ConversionError::unsupported_function("BigO")},
      {"RootSum", pool.root_sum(x, x, x), ConversionError::unsupported_function("RootSum")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(int_error(c.expr), c.want);
    EXPECT_EQ(rat_error(c.expr), c.want);
  }
  EXPECT_EQ(int_error(sin_x).message(), "function 'sin' cannot appear in a polynomial");
}

// A variable id that is not a Symbol node never matches, even the very node it names.
TEST_F(ConversionTest, OnlySymbolIdsMatchTheVariable) {
  const ExprId sum = add({y, i(1)});
  EXPECT_EQ(expr_to_int_coeff_map(sum, sum, pool).error(), ConversionError::unexpected_symbol("y"));
  EXPECT_EQ(expr_to_int_coeff_map(x, y, pool).error(), ConversionError::unexpected_symbol("x"));
}

// Exponents are 32-bit: a product or power past 4294967295 must not wrap around silently, and a
// power whose coefficients would exhaust memory (GMP aborts past 2^37 bits) is refused for its
// size, not for an exponent.
TEST_F(ConversionTest, ResultsOutsideTheDataModelAreRefused) {
  EXPECT_EQ(int_error(mul({pow(x, i(4294967295)), x})), ConversionError::exponent_too_large());
  EXPECT_EQ(int_error(pow(pow(x, i(65536)), i(65536))), ConversionError::exponent_too_large());
  EXPECT_EQ(int_error(pow(i(3), i(4294967295))), ConversionError::result_too_large());
  EXPECT_EQ(rat_error(pow(pool.rational_i32(2, 3), i(4294967295))),
            ConversionError::result_too_large());
  EXPECT_EQ(int_error(pow(add({x, i(1)}), i(1000000))), ConversionError::result_too_large());
  EXPECT_EQ(int_map(pow(i(-1), i(4294967295))), (IntCoeffMap{{0, -1}}));
  EXPECT_EQ(int_map(pow(pow(x, i(65536)), i(65535))), (IntCoeffMap{{4294901760u, 1}}));
}

// The walk must not recurse on the expression depth.
TEST_F(ConversionTest, DeepExpressionDoesNotOverflowTheStack) {
  ExprId e = x;
  for (int k = 0; k < 200000; ++k) e = add({e, i(1)});
  EXPECT_EQ(int_map(e), (IntCoeffMap{{0, 200000}, {1, 1}}));
  ExprId bad = y;
  for (int k = 0; k < 200000; ++k) bad = mul({bad, x});
  EXPECT_EQ(int_error(bad), ConversionError::unexpected_symbol("y"));
}

// e_{k+1} = e_k + e_k shares its operand: 300 levels are 2^300 paths, which only a walk that
// converts each node once finishes.
TEST_F(ConversionTest, SharedSubexpressionsAreConvertedOnce) {
  ExprId e = add({x, i(1)});
  for (int k = 0; k < 300; ++k) e = add({e, e});
  const mpz_class c = mpz_class(1) << 300;
  EXPECT_EQ(int_map(e), (IntCoeffMap{{0, c}, {1, c}}));
  ExprId p = x;
  for (int k = 0; k < 40; ++k) p = mul({add({p, i(0)}), i(1), add({p, i(0)})});
  EXPECT_EQ(expr_to_int_coeff_map(p, x, pool).error(), ConversionError::exponent_too_large());
}

// A product of two small maps can be enormous: 2^16 · 2^16 distinct terms would need about
// 2^32 map entries, and memory runs out long before. The size bound refuses it up front.
TEST(TermMaps, HugeProductsAreRefused) {
  IntCoeffMap a, b;
  for (std::uint32_t k = 0; k < 65536; ++k) {
    a.emplace(k * 65536, 1);
    b.emplace(k, 1);
  }
  EXPECT_EQ(term_map_mul_z(a, b).error(), ConversionError::result_too_large());
  RatCoeffMap qa, qb;
  for (std::uint32_t k = 0; k < 65536; ++k) {
    qa.emplace(k * 65536, mpq_class(1, 3));
    qb.emplace(k, 1);
  }
  EXPECT_EQ(term_map_mul_q(qa, qb).error(), ConversionError::result_too_large());
  // Many shared denominators do not make a product look huge.
  RatCoeffMap qc;
  for (std::uint32_t k = 0; k < 400; ++k) qc.emplace(k, mpq_class(1, 6));
  EXPECT_EQ(term_map_mul_q(qc, qc).value().size(), 799u);
}

// Random DAGs that reuse earlier nodes as operands, several times in one node too: the walk hands
// a shared node's value to every parent (copied, and moved to the last), so the map must agree
// with the value of the expression computed directly, at several points.
TEST_F(ConversionTest, SharedOperandsAgreeWithDirectEvaluation) {
  std::mt19937_64 rng(11);
  const std::vector<mpq_class> points = {mpq_class(3), mpq_class(-2), mpq_class(5, 7)};
  for (int round = 0; round < 40; ++round) {
    const bool rational = round % 2 == 1;
    std::vector<ExprId> nodes = {x, i(2), i(-1), rational ? pool.rational_i32(1, 3) : i(3)};
    std::vector<int> degree = {1, 0, 0, 0};
    std::vector<std::vector<mpq_class>> value;  // value[node][point]
    for (ExprId n : nodes) {
      std::vector<mpq_class> v;
      for (const mpq_class& p : points) v.push_back(n == x ? p : *pool.as_rational(n));
      value.push_back(v);
    }
    for (int step = 0; step < 25; ++step) {
      const auto pick = [&] { return rng() % nodes.size(); };
      const int op = static_cast<int>(rng() % 3);
      std::vector<std::size_t> args = {pick(), pick()};
      if (rng() % 2) args.push_back(args[0]);  // the same operand twice in one node
      std::vector<mpq_class> v(points.size(), op == 1 ? 1 : 0);
      int d = 0;
      ExprId e;
      if (op == 2) {
        const int k = static_cast<int>(rng() % 4);
        d = degree[args[0]] * k;
        for (std::size_t j = 0; j < points.size(); ++j) {
          mpz_pow_ui(v[j].get_num_mpz_t(), value[args[0]][j].get_num_mpz_t(), k);
          mpz_pow_ui(v[j].get_den_mpz_t(), value[args[0]][j].get_den_mpz_t(), k);
        }
        e = pow(nodes[args[0]], i(k));
      } else {
        kernel::IdVec ops;
        for (std::size_t a : args) {
          ops.push_back(nodes[a]);
          d = op == 0 ? std::max(d, degree[a]) : d + degree[a];
          for (std::size_t j = 0; j < points.size(); ++j) {
            if (op == 0) v[j] += value[a][j];
            else v[j] *= value[a][j];
          }
        }
        e = op == 0 ? add(std::move(ops)) : mul(std::move(ops));
      }
      if (d > 40) continue;
      nodes.push_back(e);
      degree.push_back(d);
      value.push_back(v);
    }
    const std::size_t root = nodes.size() - 1;
    SCOPED_TRACE(round);
    const auto eval = [&](const auto& map, const mpq_class& p) {
      mpq_class s = 0;
      for (const auto& [k, c] : map) {
        mpq_class t = 1;
        for (std::uint32_t j = 0; j < k; ++j) t *= p;
        s += t * mpq_class(c);
      }
      return s;
    };
    auto q = expr_to_rat_coeff_map(nodes[root], x, pool);
    ASSERT_TRUE(q.has_value()) << q.error().message();
    for (std::size_t j = 0; j < points.size(); ++j) EXPECT_EQ(eval(*q, points[j]), value[root][j]);
    if (!rational) {
      for (std::size_t j = 0; j < points.size(); ++j)
        EXPECT_EQ(eval(int_map(nodes[root]), points[j]), value[root][j]);
    }
  }
}

// A failed product ends the conversion at once: the later operand's symbol is never reached
// (operands are stored in id order, so the symbol made last comes last).
TEST_F(ConversionTest, AFailedProductWinsOverALaterOperand) {
  const ExprId big = pow(x, i(4294967295));
  const ExprId huge = mul({pow(add({x, i(1)}), i(1000)), pow(add({x, i(2)}), i(40000000))});
  const ExprId z = pool.symbol("z", Domain::Real);
  EXPECT_EQ(int_error(mul({big, x, z})), ConversionError::exponent_too_large());
  EXPECT_EQ(rat_error(add({huge, z})), ConversionError::result_too_large());
}

// The rational-constant reader: sums, products and (when asked) small powers of numbers.
TEST_F(ConversionTest, RationalConstants) {
  struct Case {
    std::string what;
    ExprId expr;
    bool powers;
    std::optional<mpq_class> want;
  };
  const ExprId half = pool.rational_i32(1, 2);
  const std::vector<Case> cases = {
      {"1/2 + 3·(2/3)", add({half, mul({i(3), pool.rational_i32(2, 3)})}), false, mpq_class(5, 2)},
      {"empty sum and product", add({pool.add({}), pool.mul({})}), false, mpq_class(1)},
      {"(1/2)^3 with powers", pow(half, i(3)), true, mpq_class(1, 8)},
      {"(1/2)^3 without", pow(half, i(3)), false, std::nullopt},
      {"shared (2/3)^2·(2/3)^2", mul({pow(pool.rational_i32(2, 3), i(2)),
                                      pow(pool.rational_i32(2, 3), i(2))}),
       true, mpq_class(16, 81)},
      {"2^-1", pow(i(2), i(-1)), true, std::nullopt},
      {"2^(2^31)", pow(i(2), i(2147483648)), true, std::nullopt},
      {"(1/2)^(2^25)", pow(half, i(33554432)), true, std::nullopt},
      {"2^(2^24)", pow(i(2), i(16777216)), true, mpz_class(1) << 16777216},
      {"3^(2^30): past the number size", pow(i(3), i(1073741824)), true, std::nullopt},
      {"x", add({x, i(1)}), true, std::nullopt},
      {"2.5", pool.float_(2.5, 53), true, std::nullopt},
      {"sin(1)", pool.func("sin", {i(1)}), true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(expr_to_rational_constant(c.expr, pool, c.powers), c.want);
  }
}

// Many constants in one walk (the entries of a matrix): a node shared within and between them, a
// root met twice or again inside a later root, is valued once and handed to every slot, in the
// order of the roots; the first refusal ends the walk after the values before it.
TEST_F(ConversionTest, RationalConstantsOfManyExpressions) {
  const ExprId s = add({pool.rational_i32(1, 2), mul({i(3), pool.rational_i32(2, 3)})});  // 5/2
  const ExprId t = mul({s, add({s, i(1)}), add({s, i(-2)})});  // 5/2 · 7/2 · 1/2
  const ExprId u = pow(add({t, s}), i(2));
  const mpq_class vs(5, 2), vt(35, 8), vu = (vt + vs) * (vt + vs);
  const auto read = [&](const std::vector<ExprId>& roots, bool powers) {
    std::vector<mpq_class> got;
    const bool ok = expr_to_rational_constants(roots, pool, powers, [&](std::size_t k, mpq_class&& v) {
      EXPECT_EQ(k, got.size());
      got.push_back(std::move(v));
    });
    return std::pair(ok, got);
  };
  using R = std::pair<bool, std::vector<mpq_class>>;
  EXPECT_EQ(read({t, s, i(4), add({t, s}), t, u, pool.add({}), mul({u, s, t}), u}, true),
            (R{true, {vt, vs, 4, vt + vs, vt, vu, 0, vu * vs * vt, vu}}));
  EXPECT_EQ(read({t, u, s}, false), (R{false, {vt}}));
  EXPECT_EQ(read({s, add({s, x}), t}, true), (R{false, {vs}}));
  EXPECT_EQ(read({}, true), (R{true, {}}));
}

// The per-call memo: one conversion per key while the scope lives, none kept after it, nothing
// kept from a conversion that was interrupted, and the same results as without it.
TEST_F(ConversionTest, ConversionCacheScope) {
  int runs = 0;
  const auto lookup = [&](ExprId e, const kernel::ExprPool& p) {
    ConversionMemo<int> memo(ConversionKind::QPoly, e, x, p);
    if (!memo) return ++runs, -1;
    return memo.get([&] { return ++runs; });
  };
  EXPECT_EQ(lookup(x, pool), -1);  // no scope: no memo
  {
    ConversionCacheScope scope(pool);
    EXPECT_EQ(lookup(x, pool), 2);
    EXPECT_EQ(lookup(x, pool), 2);  // kept
    EXPECT_EQ(lookup(y, pool), 3);  // another key
    kernel::ExprPool other;
    (void)other.symbol("x", Domain::Real);
    EXPECT_EQ(lookup(x, other), -1);  // another pool is not served
    {
      ConversionCacheScope nested(pool);  // the outer scope stays in charge
      EXPECT_EQ(lookup(x, pool), 2);
    }
    EXPECT_EQ(lookup(x, pool), 2);
    // An interrupted conversion leaves no mark: the key converts again, then is kept.
    const ExprId z = pool.symbol("z", Domain::Real);
    EXPECT_THROW(
        {
          ConversionMemo<int> memo(ConversionKind::QPoly, z, x, pool);
          ASSERT_TRUE(memo);
          (void)memo.get([]() -> int { throw cancel::Interrupted{}; });
        },
        cancel::Interrupted);
    EXPECT_EQ(lookup(z, pool), 5);
    EXPECT_EQ(lookup(z, pool), 5);
    // The conversion's own call finds its key in progress and runs unmemoised.
    ConversionMemo<int> outer(ConversionKind::RatFn, x, x, pool);
    EXPECT_EQ(outer.get([&] {
      ConversionMemo<int> inner(ConversionKind::RatFn, x, x, pool);
      return inner ? -2 : 7;
    }), 7);
  }
  EXPECT_EQ(lookup(x, pool), -1);  // nothing survives the scope
  // An interrupt unwinding the scope closes it.
  try {
    ConversionCacheScope scope(pool);
    throw cancel::Interrupted{};
  } catch (const cancel::Interrupted&) {
  }
  EXPECT_EQ(lookup(x, pool), -1);

  // The conversions give the same results through the memo, the second time from it.
  const ExprId p = add({mul({pool.rational_i32(1, 2), pow(x, i(2))}), i(3)});
  const ExprId q = mul({p, pow(add({x, i(1)}), i(-1))});
  const auto qp = qpoly_from_expr(p, x, pool);
  const auto rq = ratfn_from_expr(q, x, pool);
  ASSERT_TRUE(qp && rq);
  ConversionCacheScope scope(pool);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(qpoly_from_expr(p, x, pool), qp);
    EXPECT_EQ(ratfn_from_expr(q, x, pool), rq);
    EXPECT_EQ(qpoly_from_expr(q, x, pool), std::nullopt);
  }
}

TEST_F(ConversionTest, OutOfRangeIdStops) {
  EXPECT_THROW((void)expr_to_int_coeff_map(ExprId(1u << 30), x, pool), corvenna::FatalError);
}

TEST(TermMaps, DenseAndSparseProductsAgree) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 60; ++round) {
    IntCoeffMap a, b;
    const int spread = 1 + round % 7 * 9;
    for (int k = 0; k < 1 + round % 13; ++k) {
      a[static_cast<std::uint32_t>(rng() % spread)] = static_cast<long>(rng() % 21) - 10;
    }
    for (int k = 0; k < 1 + round % 11; ++k) {
      b[static_cast<std::uint32_t>(rng() % (2 * spread))] =
          mpz_class(static_cast<long>(rng() % 2001) - 1000) << (round % 3 * 70);
    }
    absl::erase_if(a, [](const auto& kv) { return kv.second == 0; });
    absl::erase_if(b, [](const auto& kv) { return kv.second == 0; });
    const IntCoeffMap sparse = term_map_mul_z_sparse(a, b);
    EXPECT_EQ(term_map_mul_z_dense(a, b), sparse);
    EXPECT_EQ(term_map_mul_z(a, b).value(), sparse);
    EXPECT_EQ(term_map_mul_z_dense(a, a), term_map_mul_z_sparse(a, a));
  }
  EXPECT_EQ(term_map_pow_z({}, 0).value(), (IntCoeffMap{{0, 1}}));
  EXPECT_EQ(term_map_pow_z({}, 5).value(), IntCoeffMap{});
  EXPECT_EQ(term_map_pow_q({}, 0).value(), (RatCoeffMap{{0, 1}}));
}

TEST(TermMaps, DenseFormIsBounded) {
  EXPECT_TRUE(coeff_map_to_flint_poly({}).value().is_zero());
  EXPECT_EQ(coeff_map_to_flint_poly({{2, 5}, {0, -1}}).value().to_string(), "5*x^2-1");
  EXPECT_EQ(coeff_map_to_flint_poly({{4294967295u, 1}}).error(),
            ConversionError::result_too_large());
}

}  // namespace
}  // namespace corvenna::poly
