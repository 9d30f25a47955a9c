#include "core/sum/detail/range.hpp"

#include <span>
#include <variant>

#include "core/calculus/diff.hpp"
#include "core/kernel/walk.hpp"
#include "core/poly/cancel.hpp"
#include "core/transform/shapes.hpp"

namespace corvenna::sum::detail {

namespace {

using kernel::ExprId;
using kernel::ExprNode;
using kernel::NodeKind;

// The expression with every power's exponent split, b^(c + a·m + r) = b^c·(b^m)^a·b^r for
// integers c and a, so that 2^(n+1) and 2·2^n, or 2^(2n) and (2^n)², meet in one generator of
// the fraction view. Sums, products and powers are rebuilt; every other node is kept whole.
struct SplitExponents {
  using Result = ExprId;
  using Error = std::monostate;
  kernel::ExprPool& pool;

  std::optional<ExprId> enter(ExprId id, const ExprNode& n) const {
    const NodeKind k = n.kind();
    if (k == NodeKind::Add || k == NodeKind::Mul || k == NodeKind::Pow) return std::nullopt;
    return id;
  }

  ExprId finish(ExprId, const ExprNode& n, std::span<const ExprId> kids) const {
    if (n.kind() == NodeKind::Add) return pool.add(kernel::IdVec(kids.begin(), kids.end()));
    if (n.kind() == NodeKind::Mul) return pool.mul(kernel::IdVec(kids.begin(), kids.end()));
    const ExprId base = kids[0], exp = kids[1];
    if (pool.kind(exp) == NodeKind::Integer) return pool.pow(base, exp);
    const kernel::Add* sum = pool.node(exp).as<kernel::Add>();
    const kernel::IdVec terms = sum != nullptr ? sum->args : kernel::IdVec{exp};
    kernel::IdVec factors;
    for (ExprId t : terms) {
      if (pool.kind(t) == NodeKind::Integer) {
        factors.push_back(pool.pow(base, t));
        continue;
      }
      // a·m with an Integer a: (b^m)^a.
      if (const kernel::Mul* m = pool.node(t).as<kernel::Mul>()) {
        kernel::IdVec rest;
        std::optional<ExprId> a;
        for (ExprId f : m->args)
          if (!a && pool.kind(f) == NodeKind::Integer)
            a = f;
          else
            rest.push_back(f);
        if (a && !rest.empty()) {
          const ExprId mono = rest.size() == 1 ? rest[0] : pool.mul(std::move(rest));
          factors.push_back(pool.pow(pool.pow(base, mono), *a));
          continue;
        }
      }
      factors.push_back(pool.pow(base, t));
    }
    return factors.size() == 1 ? factors[0] : pool.mul(std::move(factors));
  }
};

// The count as an exact rational when its fraction view over every symbol and opaque node is a
// constant: powers multiplied out, rationals exact, 2^(n+1) read as 2·2^n.
std::optional<mpq_class> constant_count(kernel::ExprPool& pool, ExprId diff) {
  SplitExponents split{pool};
  const ExprId e = *kernel::walk_post_order(pool, diff, split);
  poly::VarList gens;
  poly::collect_generators(e, {}, pool, gens, poly::Numbers::Exact);
  auto r = poly::cancel_to_fraction(e, gens, pool, poly::Numbers::Exact);
  if (!r) return std::nullopt;
  const auto constant = [](const poly::MultiPoly& p) -> std::optional<mpz_class> {
    if (p.terms.empty()) return mpz_class(0);
    if (p.terms.size() != 1 || !p.terms.begin()->first.empty()) return std::nullopt;
    return p.terms.begin()->second;
  };
  const std::optional<mpz_class> num = constant(r->numer), den = constant(r->denom);
  if (!num || !den) return std::nullopt;
  mpq_class q(*num, *den);
  q.canonicalize();
  return q;
}

}  // namespace

std::optional<Range> read_range(kernel::ExprPool& pool, kernel::ExprId lo, kernel::ExprId hi) {
  if (kernel::holds_pos_infinity(lo, pool)) return std::nullopt;
  if (pool.is_pos_infinity(hi)) return Range{RangeKind::ToInfinity, std::nullopt};
  if (kernel::holds_pos_infinity(hi, pool)) return std::nullopt;
  const kernel::ExprId minus_one = pool.integer_i32(-1);
  const kernel::ExprId diff = pool.add({hi, pool.mul({lo, minus_one}), pool.integer_i32(1)});
  kernel::ExprId count = transform::simplified_value(diff, pool);
  // Whether the symbols cancel is decided on the count's normal form, not on what the default
  // rules leave of n + 1 + (−1)·(n + 1) or of (n + 1)² − n² − 2n.
  if (pool.kind(count) != kernel::NodeKind::Integer)
    if (const std::optional<mpq_class> q = constant_count(pool, diff))
      count = calculus::rational_to_node(pool, *q);
  const std::optional<mpz_class> n = pool.as_integer(count);
  RangeKind kind = RangeKind::Finite;
  if (n && sgn(*n) == 0) kind = RangeKind::Empty;
  if (n && sgn(*n) < 0) kind = RangeKind::Reversed;
  return Range{kind, count};
}

}  // namespace corvenna::sum::detail
