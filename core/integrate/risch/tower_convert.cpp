// corvenna/integrate/risch: expressions to and from Q(x)(t).
#include "core/integrate/risch/tower_convert.hpp"

#include <expected>
#include <span>
#include <variant>

#include "core/calculus/diff.hpp"
#include "core/integrate/risch/radical_field.hpp"
#include "core/kernel/subs.hpp"
#include "core/kernel/walk.hpp"
#include "core/poly/qpoly_expr.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::integrate::risch {

using kernel::ExprNode;
using kernel::NodeKind;

namespace {

using Absent = std::monostate;

// The exponent of Pow(B, k) when k is an Integer of 64 bits.
std::optional<std::int64_t> small_integer_exponent(const ExprNode& n, const ExprPool& pool) {
  const kernel::Pow* p = n.as<kernel::Pow>();
  if (p == nullptr) return std::nullopt;
  const kernel::Integer* k = pool.node(p->exp).as<kernel::Integer>();
  if (k == nullptr || !mpz_fits_slong_p(k->value.get_mpz_t())) return std::nullopt;
  return static_cast<std::int64_t>(mpz_get_si(k->value.get_mpz_t()));
}

// e in Q(x)(t), bottom up; an unreadable node stops the walk.
struct TExprWalk {
  using Result = TExpr;
  using Error = Absent;
  ExprId x;
  ExprId t;
  const ExprPool& pool;

  std::expected<std::optional<TExpr>, Absent> enter(ExprId id, const ExprNode& n) const {
    if (std::optional<TExpr> leaf = texpr_from_leaf(id, x, t, pool)) return leaf;
    switch (n.kind()) {
      case NodeKind::Add:
      case NodeKind::Mul: return std::nullopt;
      case NodeKind::Pow:
        if (small_integer_exponent(n, pool)) return std::nullopt;
        return std::unexpected(Absent{});
      default: return std::unexpected(Absent{});
    }
  }
  // Only the base of a power is read; its exponent is known.
  std::optional<std::size_t> next_child(ExprId, const ExprNode& n, std::size_t i,
                                        const TExpr&) const {
    if (n.kind() == NodeKind::Pow || i + 1 >= kernel::child_count(n)) return std::nullopt;
    return i + 1;
  }
  std::expected<TExpr, Absent> finish(ExprId, const ExprNode& n,
                                      std::span<const TExpr> kids) const {
    switch (n.kind()) {
      case NodeKind::Add: {
        TExpr sum;
        for (const TExpr& k : kids) sum = TExpr::add(sum, k);
        return sum;
      }
      case NodeKind::Mul: {
        TExpr prod = TExpr::from_i64(1);
        for (const TExpr& k : kids) prod = TExpr::mul(prod, k);
        return prod;
      }
      case NodeKind::Pow: {
        std::optional<TExpr> r = texpr_pow(kids[0], *small_integer_exponent(n, pool));
        if (!r) return std::unexpected(Absent{});
        return std::move(*r);
      }
      default: return std::unexpected(Absent{});
    }
  }
};

bool is_one_ratfn(const RatFn& c) {
  return c.num.size() == 1 && c.num.coeff(0) == 1 && c.den.size() == 1 && c.den.coeff(0) == 1;
}

// (numerator, denominator) of every node, bottom up.
struct NumDenWalk {
  using Result = std::pair<ExprId, ExprId>;
  using Error = Absent;
  ExprPool& pool;
  ExprId one;

  std::optional<Result> enter(ExprId id, const ExprNode& n) const {
    switch (n.kind()) {
      case NodeKind::Add:
      case NodeKind::Mul: return std::nullopt;
      case NodeKind::Pow:
        if (small_integer_exponent(n, pool)) return std::nullopt;
        return Result{id, one};
      default: return Result{id, one};
    }
  }
  std::optional<std::size_t> next_child(ExprId, const ExprNode& n, std::size_t i,
                                        const Result&) const {
    if (n.kind() == NodeKind::Pow || i + 1 >= kernel::child_count(n)) return std::nullopt;
    return i + 1;
  }
  Result finish(ExprId, const ExprNode& n, std::span<const Result> kids) const {
    switch (n.kind()) {
      case NodeKind::Add: {
        kernel::IdVec dens, nums;
        for (const Result& k : kids) dens.push_back(k.second);
        for (std::size_t i = 0; i < kids.size(); ++i) {
          kernel::IdVec term{kids[i].first};
          for (std::size_t j = 0; j < kids.size(); ++j)
            if (j != i) term.push_back(kids[j].second);
          nums.push_back(pool.mul(std::move(term)));
        }
        std::sort(nums.begin(), nums.end());
        return {pool.add(std::move(nums)), pool.mul(std::move(dens))};
      }
      case NodeKind::Mul: {
        kernel::IdVec nums, dens;
        for (const Result& k : kids) {
          nums.push_back(k.first);
          dens.push_back(k.second);
        }
        return {pool.mul(std::move(nums)), pool.mul(std::move(dens))};
      }
      case NodeKind::Pow: {
        const std::int64_t k = *small_integer_exponent(n, pool);
        if (k >= 0) {
          const ExprId e = n.as<kernel::Pow>()->exp;
          return {pool.pow(kids[0].first, e), pool.pow(kids[0].second, e)};
        }
        const ExprId m = pool.integer(-mpz_class(static_cast<long>(k)));
        return {pool.pow(kids[0].second, m), pool.pow(kids[0].first, m)};
      }
      default: return {};
    }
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
  TExprWalk walk{x, t, pool};
  std::expected<TExpr, Absent> r = kernel::walk_post_order(pool, e, walk);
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
  std::sort(terms.begin(), terms.end());
  return pool.add(std::move(terms));
}

ExprId texpr_to_expr(const TExpr& v, ExprId x, ExprId t, ExprPool& pool) {
  const ExprId num = ratfnpoly_to_expr(v.num, x, t, pool);
  if (v.den.size() == 1 && is_one_ratfn(v.den[0])) return num;
  return pool.mul({num, pool.pow(ratfnpoly_to_expr(v.den, x, t, pool), pool.integer_i64(-1))});
}

std::pair<ExprId, ExprId> expr_num_den(ExprId e, ExprPool& pool) {
  NumDenWalk walk{pool, pool.integer_i64(1)};
  return *kernel::walk_post_order(pool, e, walk);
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
