// cancel_to_fraction against exact arithmetic: random expression DAGs (shared subterms, negative
// powers, listed compound generators) are evaluated with mpq at random points and compared with
// numerator / denominator of the quotient there; and the conversion's errors, including which one
// is reported when two operands of one node would fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "core/kernel/pool.hpp"
#include "core/kernel/walk.hpp"
#include "core/poly/cancel.hpp"

namespace corvenna::poly {
namespace {

using kernel::Domain;
using kernel::NodeKind;

// The exact value of `id` with the listed generators (compound or not) taken from `at`; nullopt
// when a zero is inverted on the way.
std::optional<mpq_class> eval(ExprId id, const ExprPool& pool,
                              const absl::flat_hash_map<ExprId, mpq_class>& at,
                              absl::flat_hash_map<ExprId, std::optional<mpq_class>>& memo) {
  if (auto it = at.find(id); it != at.end()) return it->second;
  if (auto it = memo.find(id); it != memo.end()) return it->second;
  const kernel::ExprNode& n = pool.node(id);
  std::optional<mpq_class> v;
  switch (n.kind()) {
    case NodeKind::Integer: v = mpq_class(n.as<kernel::Integer>()->value); break;
    case NodeKind::Add:
    case NodeKind::Mul: {
      const bool sum = n.kind() == NodeKind::Add;
      v = mpq_class(sum ? 0 : 1);
      for (std::size_t i = 0; i < kernel::child_count(n) && v; ++i) {
        auto c = eval(kernel::child_at(n, i), pool, at, memo);
        if (!c) v.reset();
        else if (sum) *v += *c;
        else *v *= *c;
      }
      break;
    }
    case NodeKind::Pow: {
      auto b = eval(n.as<kernel::Pow>()->base, pool, at, memo);
      const long e = pool.node(n.as<kernel::Pow>()->exp).as<kernel::Integer>()->value.get_si();
      if (b && e < 0 && *b == 0) b.reset();
      if (b) {
        mpq_class r(1);
        for (long k = 0; k < (e < 0 ? -e : e); ++k) r *= *b;
        v = e < 0 ? mpq_class(1 / r) : r;
      }
      break;
    }
    default: ADD_FAILURE() << "unexpected node in a test expression";
  }
  memo.emplace(id, v);
  return v;
}

mpq_class eval_poly(const MultiPoly& p, const std::vector<mpq_class>& point) {
  mpq_class s(0);
  for (const auto& [key, c] : p.terms) {
    mpq_class t(c);
    for (std::size_t j = 0; j < key.size(); ++j)
      for (std::uint32_t k = 0; k < key[j]; ++k) t *= point[j];
    s += t;
  }
  return s;
}

// A random DAG over x, y, sin(x) and the listed compound generator x*y + 1: each new node takes
// its operands from all nodes built so far, so subterms are shared; the degree estimate keeps the
// quotients small.
ExprId random_dag(std::mt19937_64& rng, ExprPool& pool, const std::vector<ExprId>& leaves) {
  std::vector<ExprId> nodes = leaves;
  std::vector<int> degree(nodes.size(), 1);
  for (int v = -2; v <= 3; ++v) {
    nodes.push_back(pool.integer_i32(v));
    degree.push_back(0);
  }
  auto pick = [&]() {
    return std::uniform_int_distribution<std::size_t>(0, nodes.size() - 1)(rng);
  };
  const int steps = std::uniform_int_distribution<int>(3, 9)(rng);
  for (int s = 0; s < steps; ++s) {
    const int kind = std::uniform_int_distribution<int>(0, 2)(rng);
    if (kind == 2) {
      const std::size_t b = pick();
      const int e = std::array<int, 4>{-2, -1, 2, 3}[std::uniform_int_distribution<int>(0, 3)(rng)];
      if (degree[b] * (e < 0 ? -e : e) > 6) continue;
      nodes.push_back(pool.pow(nodes[b], pool.integer_i32(e)));
      degree.push_back(degree[b] * (e < 0 ? -e : e));
      continue;
    }
    const int arity = std::uniform_int_distribution<int>(2, 3)(rng);
    kernel::IdVec args;
    int d = 0;
    for (int a = 0; a < arity; ++a) {
      const std::size_t i = pick();
      args.push_back(nodes[i]);
      d = kind == 0 ? std::max(d, degree[i]) : d + degree[i];
    }
    if (d > 8) continue;
    nodes.push_back(kind == 0 ? pool.add(std::move(args)) : pool.mul(std::move(args)));
    degree.push_back(d);
  }
  return nodes.back();
}

TEST(CancelToFraction, RandomDagsMatchExactEvaluation) {
  ExprPool pool;
  const ExprId x = pool.symbol("x", Domain::Complex), y = pool.symbol("y", Domain::Complex);
  const ExprId sinx = pool.func("sin", {x});
  const ExprId xy1 = pool.add({pool.mul({x, y}), pool.integer_i32(1)});
  const VarList gens{x, y, sinx, xy1};
  std::mt19937_64 rng(20261216);
  std::uniform_int_distribution<int> num(-9, 9), den(1, 7);
  int checked = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const ExprId e = random_dag(rng, pool, {x, y, sinx, xy1});
    const auto r = cancel_to_fraction(e, gens, pool);
    for (int p = 0; p < 3; ++p) {
      std::vector<mpq_class> point;
      absl::flat_hash_map<ExprId, mpq_class> at;
      for (ExprId g : gens) {
        point.emplace_back(num(rng), den(rng));
        point.back().canonicalize();
        at.emplace(g, point.back());
      }
      absl::flat_hash_map<ExprId, std::optional<mpq_class>> memo;
      const std::optional<mpq_class> v = eval(e, pool, at, memo);
      if (!r) {
        // Only a subterm that is zero everywhere is refused; it is zero at this point too.
        ASSERT_EQ(r.error(), ConversionError::zero_denominator()) << trial;
        EXPECT_FALSE(v.has_value());
        continue;
      }
      if (!v) continue;  // the point is a pole of some subterm
      const mpq_class d = eval_poly(r->denom, point);
      ASSERT_NE(d, 0);
      EXPECT_EQ(eval_poly(r->numer, point) / d, *v) << trial;
      ++checked;
    }
  }
  EXPECT_GT(checked, 300);  // the table is not vacuous
}

// Every error, exactly as reported, and the ones reported when two causes meet.
TEST(CancelToFraction, Errors) {
  ExprPool pool;
  const ExprId x = pool.symbol("x", Domain::Complex), y = pool.symbol("y", Domain::Complex);
  const ExprId z = pool.symbol("z", Domain::Complex);
  const ExprId huge = pool.integer(mpz_class("100000000000000000000"));
  const ExprId minus_huge = pool.integer(mpz_class("-100000000000000000000"));
  const ExprId top = pool.integer_i64(4294967295);
  const ExprId m1 = pool.integer_i32(-1);
  const ExprId zero = pool.add({x, pool.mul({m1, x})});  // x - x
  const ExprId x_huge = pool.pow(x, huge);
  // A product whose operands convert but whose fold passes the exponent limit, and a sum whose
  // common denominator does.
  const ExprId bad_mul = pool.mul({pool.pow(x, top), x});
  const ExprId bad_add = pool.add({pool.pow(y, pool.integer_i64(-4294967295)),
                                   pool.pow(y, m1)});
  // Operands created after the failing ones, so that they stand after them in the stored order.
  const ExprId half = pool.rational_i32(1, 2);
  const ExprId sinx = pool.func("sin", {x});
  const ExprId inv_zero = pool.pow(zero, m1);
  ASSERT_TRUE(bad_mul < half && bad_add < sinx && bad_mul < inv_zero);

  struct Case {
    const char* what;
    ExprId expr;
    VarList gens;
    std::optional<ConversionError> error;  // nullopt: converts
  };
  const std::vector<Case> cases = {
      {"exponent past 64 bits", x_huge, {x}, ConversionError::non_constant_exponent()},
      {"negative exponent past 64 bits", pool.pow(x, minus_huge), {x},
       ConversionError::non_constant_exponent()},
      {"the exponent is read before the base", pool.pow(half, huge), {x},
       ConversionError::non_constant_exponent()},
      {"a listed power is a variable, whatever its exponent", pool.mul({x_huge, x}), {x, x_huge},
       std::nullopt},
      {"zero inverted", inv_zero, {x}, ConversionError::zero_denominator()},
      {"zero power inverted", pool.pow(pool.integer_i32(0), pool.integer_i32(-3)), {x},
       ConversionError::zero_denominator()},
      {"power past the limit", pool.pow(pool.pow(x, top), pool.integer_i32(2)), {x},
       ConversionError::exponent_too_large()},
      {"product past the limit", bad_mul, {x}, ConversionError::exponent_too_large()},
      {"sum past the limit", bad_add, {x, y}, ConversionError::exponent_too_large()},
      {"rational number", half, {x}, ConversionError::non_integer_coefficient()},
      {"unlisted symbol", pool.add({x, z}), {x}, ConversionError::unexpected_symbol("z")},
      {"unlisted function", pool.mul({x, sinx}), {x}, ConversionError::unsupported_function("sin")},
      {"symbolic exponent unlisted", pool.pow(x, y), {x}, ConversionError::non_constant_exponent()},
      {"symbolic exponent listed", pool.add({pool.pow(x, y), x}), {x, pool.pow(x, y)},
       std::nullopt},
      // A later operand's own error wins over the failed product or sum of the earlier ones.
      {"failed product inside, later operand fails", pool.mul({pool.pow(x, top), x, half}), {x},
       ConversionError::non_integer_coefficient()},
      {"later zero denominator after a failed product",
       pool.mul({pool.pow(x, top), x, inv_zero}), {x}, ConversionError::zero_denominator()},
      {"later function after a failed sum",
       pool.add({pool.pow(y, pool.integer_i64(-4294967295)), pool.pow(y, m1), sinx}),
       {x, y}, ConversionError::unsupported_function("sin")},
      // A failing operand ends the walk before the later ones are looked at.
      {"first of two failing operands", pool.add({bad_mul, half}), {x},
       ConversionError::exponent_too_large()},
  };
  for (const Case& c : cases) {
    const auto r = cancel_to_fraction(c.expr, c.gens, pool);
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << c.what;
      EXPECT_EQ(r.error(), *c.error) << c.what << ": " << r.error().message();
    } else {
      EXPECT_TRUE(r.has_value()) << c.what << ": " << r.error().message();
    }
  }
}

}  // namespace
}  // namespace corvenna::poly
