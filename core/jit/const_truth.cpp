#include "core/jit/const_truth.hpp"

#include <optional>
#include <span>
#include <variant>

#include "core/kernel/pool.hpp"
#include "core/kernel/walk.hpp"

namespace corvenna::jit {

namespace {

using kernel::ExprId;
using kernel::ExprNode;
using kernel::PredicateKind;
using kernel::Truth;

bool is_connective(const kernel::Predicate& p) noexcept {
  return p.kind == PredicateKind::And || p.kind == PredicateKind::Or ||
         p.kind == PredicateKind::Not;
}

// eval_predicate's connective rule as walk hooks: a connective visits its arguments in order and
// stops at the first that decides it (Not: its first; And: the first not true; Or: the first not
// false), whose answer is then its own (inverted for Not). Everything else is decided on entry:
// an argument that is no Predicate is unknown, a relation compares its number operands.
struct ConstWalk {
  using Result = Truth;
  using Error = std::monostate;

  const kernel::ExprPool& pool;

  std::optional<Truth> enter(ExprId id, const ExprNode& n) const {
    const kernel::Predicate* p = n.as<kernel::Predicate>();
    if (p == nullptr) return Truth::Unknown;
    if (is_connective(*p) && !p->args.empty()) return std::nullopt;
    return kernel::eval_const_predicate(id, pool);
  }
  static std::optional<std::size_t> next_child(ExprId, const ExprNode& n, std::size_t i, Truth r) {
    const kernel::Predicate& p = *n.as<kernel::Predicate>();
    if (p.kind == PredicateKind::Not) return std::nullopt;
    const Truth settles_not = p.kind == PredicateKind::And ? Truth::True : Truth::False;
    if (r != settles_not || i + 1 == p.args.size()) return std::nullopt;
    return i + 1;
  }
  // The last argument visited decided, or all were true (And) / false (Or) and it is one of them.
  static Truth finish(ExprId, const ExprNode& n, std::span<const Truth> kids) {
    const Truth last = kids.back();
    return n.as<kernel::Predicate>()->kind == PredicateKind::Not ? kernel::truth_not(last) : last;
  }
};

}  // namespace

Truth ConstTruths::of(ExprId id) {
  // Relations, True, False and non-predicates are decided in constant time: no memo needed.
  const kernel::Predicate* p = pool_.node(id).as<kernel::Predicate>();
  if (p == nullptr || !is_connective(*p) || p->args.empty())
    return kernel::eval_const_predicate(id, pool_);
  if (auto it = memo_.find(id); it != memo_.end()) return it->second;
  ConstWalk walk{pool_};
  return *kernel::walk_post_order(pool_, id, walk, memo_);
}

}  // namespace corvenna::jit
