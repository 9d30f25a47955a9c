/*
 * Searches an expression bottom-up for a part without a finite value: +∞ below the root, gamma at
 * an integer ≤ 0, or zero to a negative rational power.
 */
#include "core/sum/detail/undefined_form.hpp"

#include <span>
#include <variant>

#include "core/calculus/limit.hpp"
#include "core/kernel/walk.hpp"

namespace corvenna::sum::detail {

namespace {

using kernel::ExprId;
using kernel::ExprNode;
using kernel::ExprPool;
using kernel::NodeKind;

struct FindUndefined {
  using Result = std::optional<ExprId>;
  using Error = std::monostate;
  const ExprPool* pool;

  bool nonpositive_integer(ExprId x) const {
    // An argument that is not a known integer, such as a symbol n, does not count.
    const std::optional<mpz_class> v = pool->as_integer(x);
    return v && sgn(*v) <= 0;
  }

  Result finish(ExprId id, const ExprNode& n, std::span<const Result> kids) const {
    // A child's find wins over the node's own checks, so 1 + gamma(0) yields the id of gamma(0),
    // not of the sum.
    for (const Result& r : kids)
      if (r) return r;
    if (pool->is_pos_infinity(id)) return id;
    if (const kernel::Func* f = n.as<kernel::Func>())
      if (f->name == "gamma" && f->args.size() == 1 && nonpositive_integer(f->args[0])) return id;
    if (const kernel::Pow* p = n.as<kernel::Pow>()) {
      // 0^(−1/2) is reported; 0^0 and a symbolic exponent are not.
      const std::optional<mpq_class> e = pool->as_rational(p->exp);
      if (pool->is_zero(p->base) && e && sgn(*e) < 0) return id;
    }
    return std::nullopt;
  }
};

}  // namespace

std::optional<ExprId> undefined_part(const ExprPool& pool, ExprId e) {
  // ±∞ itself is an answer (a divergent sum of terms of one sign).
  if (pool.is_pos_infinity(e) || calculus::is_neg_infinity(pool, e)) return std::nullopt;
  FindUndefined v{&pool};
  return *kernel::walk_post_order(pool, e, v);
}

}  // namespace corvenna::sum::detail
