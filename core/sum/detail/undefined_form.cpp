#include "core/sum/detail/undefined_form.hpp"

#include <cstdint>
#include <span>
#include <variant>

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
    const std::optional<mpz_class> v = pool->as_integer(x);
    return v && sgn(*v) <= 0;
  }

  Result finish(ExprId id, const ExprNode& n, std::span<const Result> kids) const {
    for (const Result& r : kids)
      if (r) return r;
    if (pool->is_pos_infinity(id)) return id;
    if (const kernel::Func* f = n.as<kernel::Func>())
      if (f->name == "gamma" && f->args.size() == 1 && nonpositive_integer(f->args[0])) return id;
    if (const kernel::Pow* p = n.as<kernel::Pow>()) {
      const std::optional<mpq_class> e = pool->as_rational(p->exp);
      if (pool->is_zero(p->base) && e && sgn(*e) < 0) return id;
    }
    return std::nullopt;
  }
};

struct HoldsInfinity {
  using Result = std::uint8_t;
  using Error = std::monostate;
  const ExprPool* pool;
  std::uint8_t finish(ExprId id, const ExprNode&, std::span<const std::uint8_t> kids) const {
    if (pool->is_pos_infinity(id)) return 1;
    for (std::uint8_t k : kids)
      if (k) return 1;
    return 0;
  }
};

}  // namespace

bool holds_infinity(const ExprPool& pool, ExprId e) {
  HoldsInfinity v{&pool};
  return *kernel::walk_post_order(pool, e, v) != 0;
}

std::optional<ExprId> undefined_part(const ExprPool& pool, ExprId e) {
  // ±∞ itself is an answer (a divergent sum of terms of one sign).
  if (pool.is_pos_infinity(e)) return std::nullopt;
  if (const kernel::Mul* m = pool.node(e).as<kernel::Mul>();
      m != nullptr && m->args.size() == 2 &&
      ((pool.is_minus_one(m->args[0]) && pool.is_pos_infinity(m->args[1])) ||
       (pool.is_minus_one(m->args[1]) && pool.is_pos_infinity(m->args[0]))))
    return std::nullopt;
  FindUndefined v{&pool};
  return *kernel::walk_post_order(pool, e, v);
}

}  // namespace corvenna::sum::detail
