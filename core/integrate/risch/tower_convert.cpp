// corvenna/integrate/risch: expressions to and from Q(x)(t).
#include "core/integrate/risch/tower_convert.hpp"

#include <expected>
#include <variant>

#include "core/base/stoppable_sort.hpp"
#include "core/calculus/diff.hpp"
#include "core/integrate/risch/radical_field.hpp"
#include "core/kernel/subs.hpp"
#include "core/kernel/walk.hpp"
#include "core/poly/conversion_walk.hpp"
#include "core/poly/qpoly_expr.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::integrate::risch {

using field::QPoly;
using field::RatFn;
using kernel::ExprNode;

namespace {

using Absent = std::monostate;

using poly::conversion::Op;

// Q(x)(t) on the conversion walk: x and t are its variables, Integer and Rational its other
// leaves, and a Pow is read when its exponent is an Integer of 64 bits.
struct TowerDomain {
  using Value = TExpr;
  using Error = Absent;
  using Exponent = std::int64_t;
  static constexpr bool kFoldEagerly = true;

  struct Acc {
    Op op;
    std::int64_t exponent;  // Pow
    TExpr value;
  };

  ExprId x;
  ExprId t;
  const ExprPool& pool;

  bool is_variable(ExprId id, const ExprNode&) const { return id == x || id == t; }
  std::expected<TExpr, Absent> variable(ExprId id, const ExprNode& n) const { return leaf(id, n); }
  std::expected<TExpr, Absent> leaf(ExprId id, const ExprNode&) const {
    std::optional<TExpr> v = texpr_from_leaf(id, x, t, pool);
    if (!v) return std::unexpected(Absent{});
    return std::move(*v);
  }
  std::expected<std::optional<TExpr>, Absent> power(ExprId, const ExprNode& n,
                                                    std::int64_t& exponent) const {
    const std::optional<std::int64_t> k = pool.as_i64(n.as<kernel::Pow>()->exp);
    if (!k) return std::unexpected(Absent{});
    exponent = *k;
    return std::optional<TExpr>();
  }
  static TExpr zero() { return TExpr{}; }
  static TExpr one() { return TExpr::from_i64(1); }
  static Acc open(Op op, std::int64_t exponent) {
    return Acc{op, exponent, op == Op::Mul ? one() : zero()};
  }
  static std::optional<Absent> fold(Acc& a, TExpr&& v) {
    switch (a.op) {
      case Op::Add: a.value = TExpr::add(a.value, v); break;
      case Op::Mul: a.value = TExpr::mul(a.value, v); break;
      case Op::Pow: a.value = std::move(v); break;
    }
    return std::nullopt;
  }
  static std::expected<TExpr, Absent> close(Acc&& a) {
    if (a.op != Op::Pow) return std::move(a.value);
    std::optional<TExpr> r = texpr_pow(a.value, a.exponent);
    if (!r) return std::unexpected(Absent{});
    return std::move(*r);
  }
};

bool is_one_ratfn(const RatFn& c) {
  return c.num.size() == 1 && c.num.coeff(0) == 1 && c.den.size() == 1 && c.den.coeff(0) == 1;
}

// (numerator, denominator) of every node on the conversion walk; every node but a sum, a product
// and a power with an Integer exponent of 64 bits is its own numerator. A node's pair is built
// once its operands are all in, in the order the operands stand.
struct NumDenDomain {
  using Value = std::pair<ExprId, ExprId>;
  using Error = Absent;
  struct Exponent {
    std::int64_t k = 0;
    ExprId node;
  };
  static constexpr bool kFoldEagerly = true;

  struct Acc {
    Op op;
    Exponent exponent;  // Pow
    std::vector<Value> operands;
  };

  ExprPool& pool;
  ExprId one_;

  static bool is_variable(ExprId, const ExprNode&) { return false; }
  std::expected<Value, Absent> variable(ExprId id, const ExprNode&) const { return Value{id, one_}; }
  std::expected<Value, Absent> leaf(ExprId id, const ExprNode&) const { return Value{id, one_}; }
  std::expected<std::optional<Value>, Absent> power(ExprId id, const ExprNode& n,
                                                    Exponent& exponent) const {
    const ExprId e = n.as<kernel::Pow>()->exp;
    const std::optional<std::int64_t> k = pool.as_i64(e);
    if (!k) return Value{id, one_};
    exponent = Exponent{*k, e};
    return std::optional<Value>();
  }
  Value zero() const { return pair_of(Acc{Op::Add, {}, {}}); }
  Value one() const { return pair_of(Acc{Op::Mul, {}, {}}); }
  static Acc open(Op op, Exponent exponent) { return Acc{op, exponent, {}}; }
  static std::optional<Absent> fold(Acc& a, Value&& v) {
    a.operands.push_back(v);
    return std::nullopt;
  }
  std::expected<Value, Absent> close(Acc&& a) const { return pair_of(a); }
  Value pair_of(const Acc& a) const {
    const std::vector<Value>& kids = a.operands;
    switch (a.op) {
      case Op::Add: {
        kernel::IdVec dens, nums;
        for (const Value& k : kids) dens.push_back(k.second);
        for (std::size_t i = 0; i < kids.size(); ++i) {
          kernel::IdVec term{kids[i].first};
          for (std::size_t j = 0; j < kids.size(); ++j)
            if (j != i) term.push_back(kids[j].second);
          nums.push_back(pool.mul(std::move(term)));
        }
        cancel::sort(nums.begin(), nums.end());
        return {pool.add(std::move(nums)), pool.mul(std::move(dens))};
      }
      case Op::Mul: {
        kernel::IdVec nums, dens;
        for (const Value& k : kids) {
          nums.push_back(k.first);
          dens.push_back(k.second);
        }
        return {pool.mul(std::move(nums)), pool.mul(std::move(dens))};
      }
      case Op::Pow: {
        const auto [k, e] = a.exponent;
        if (k >= 0) return {pool.pow(kids[0].first, e), pool.pow(kids[0].second, e)};
        const ExprId m = pool.integer(-mpz_class(static_cast<long>(k)));
        return {pool.pow(kids[0].second, m), pool.pow(kids[0].first, m)};
      }
    }
    return {};
  }
};

}  // namespace

std::optional<TExpr> texpr_from_leaf(ExprId e, ExprId x, ExprId t, const ExprPool& pool) {
  if (e == x) return TExpr::from_ratfn(RatFn::from_qpoly(QPoly{mpq_class(0), mpq_class(1)}));
  if (e == t) return TExpr::generator();
  const ExprNode& n = pool.node(e);
  if (const kernel::Integer* i = n.as<kernel::Integer>())
    return TExpr::from_ratfn(RatFn::from_rational(mpq_class(i->value)));
  if (const kernel::Rational* r = n.as<kernel::Rational>())
    return TExpr::from_ratfn(RatFn::from_rational(r->value));
  return std::nullopt;
}

std::optional<TExpr> texpr_from_expr(ExprId e, ExprId x, ExprId t, const ExprPool& pool) {
  TowerDomain d{x, t, pool};
  std::expected<TExpr, Absent> r = poly::conversion::convert(e, pool, d);
  if (!r) return std::nullopt;
  return std::move(*r);
}

ExprId ratfnpoly_to_expr(const RatFnPoly& c, ExprId x, ExprId t, ExprPool& pool) {
  kernel::IdVec terms;
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (c[i].num.empty()) continue;
    const ExprId ci = poly::ratfn_to_expr(c[i].num, c[i].den, x, pool);
    terms.push_back(
        i == 0 ? ci : pool.mul({ci, pool.pow(t, pool.integer_i64(static_cast<std::int64_t>(i)))}));
  }
  if (terms.empty()) return pool.integer_i64(0);
  if (terms.size() == 1) return terms[0];
  cancel::sort(terms.begin(), terms.end());
  return pool.add(std::move(terms));
}

ExprId texpr_to_expr(const TExpr& v, ExprId x, ExprId t, ExprPool& pool) {
  const ExprId num = ratfnpoly_to_expr(v.num, x, t, pool);
  if (v.den.size() == 1 && is_one_ratfn(v.den[0])) return num;
  return pool.mul({num, pool.pow(ratfnpoly_to_expr(v.den, x, t, pool), pool.integer_i64(-1))});
}

std::pair<ExprId, ExprId> expr_num_den(ExprId e, ExprPool& pool) {
  NumDenDomain d{pool, pool.integer_i64(1)};
  return *poly::conversion::convert(e, pool, d);
}

std::vector<ExprId> coefficients_in_symbol(ExprId e, ExprId z, std::uint64_t n, ExprPool& pool) {
  std::vector<ExprId> out;
  const kernel::SubsMap at_zero{{z, pool.integer_i64(0)}};
  mpz_class factorial = 1;
  ExprId cur = e;
  for (std::uint64_t k = 0; k <= n; ++k) {
    ExprId v = simplify::simplify(kernel::substitute(cur, at_zero, pool), pool).value;
    if (k >= 1) {
      factorial *= static_cast<unsigned long>(k);
      v = pool.mul({v, pool.pow(pool.integer(factorial), pool.integer_i64(-1))});
    }
    out.push_back(simplify::simplify(v, pool).value);
    if (k == n) break;
    auto d = calculus::diff(pool, cur, z);
    if (!d) break;
    cur = simplify::simplify(d->value, pool).value;
  }
  return out;
}

}  // namespace corvenna::integrate::risch
