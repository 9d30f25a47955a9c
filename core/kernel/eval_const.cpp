#include "core/kernel/eval_const.hpp"

#include <limits>
#include <variant>

#include "core/kernel/pool.hpp"
#include "core/kernel/walk.hpp"

namespace corvenna::kernel {

namespace {

// Truncation toward zero. mpz_get_d is system-dependent beyond the double range, so that case is
// decided here: 1024 bits or fewer always truncate to a finite double.
double mpz_to_double(mpz_srcptr z) {
  if (mpz_sizeinbase(z, 2) > 1024)
    return mpz_sgn(z) < 0 ? -std::numeric_limits<double>::infinity()
                          : std::numeric_limits<double>::infinity();
  return mpz_get_d(z);
}

Truth from_bool(bool b) noexcept { return b ? Truth::True : Truth::False; }

Truth relation(PredicateKind kind, std::span<const ExprId> args, const ExprPool& pool) {
  if (args.empty()) return Truth::Unknown;
  const std::optional<double> a = const_to_f64(args[0], pool);
  if (!a || args.size() < 2) return Truth::Unknown;
  const std::optional<double> b = const_to_f64(args[1], pool);
  if (!b) return Truth::Unknown;
  switch (kind) {
    case PredicateKind::Lt: return from_bool(*a < *b);
    case PredicateKind::Le: return from_bool(*a <= *b);
    case PredicateKind::Gt: return from_bool(*a > *b);
    case PredicateKind::Ge: return from_bool(*a >= *b);
    case PredicateKind::Eq: return from_bool(*a == *b);
    case PredicateKind::Ne: return from_bool(*a != *b);
    case PredicateKind::And:
    case PredicateKind::Or:
    case PredicateKind::Not:
    case PredicateKind::True:
    case PredicateKind::False: return Truth::Unknown;
  }
  return Truth::Unknown;
}

// The value a predicate node has without looking at its arguments' truth: relations and the
// constants; nothing for And/Or/Not. Whatever is not a predicate node is unknown.
std::optional<Truth> direct_truth(PredicateKind k, std::span<const ExprId> args,
                                  const ExprPool& pool) {
  switch (k) {
    case PredicateKind::Lt:
    case PredicateKind::Le:
    case PredicateKind::Gt:
    case PredicateKind::Ge:
    case PredicateKind::Eq:
    case PredicateKind::Ne: return relation(k, args, pool);
    case PredicateKind::True: return Truth::True;
    case PredicateKind::False: return Truth::False;
    case PredicateKind::And:
    case PredicateKind::Or:
    case PredicateKind::Not: return std::nullopt;
  }
  return Truth::Unknown;
}

std::optional<Truth> direct_truth(const ExprNode& n, const ExprPool& pool) {
  const Predicate* p = n.as<Predicate>();
  if (p == nullptr) return Truth::Unknown;
  return direct_truth(p->kind, std::span<const ExprId>(p->args.data(), p->args.size()), pool);
}

// And stops at the first argument that is not true, Or at the first that is not false; that
// argument's truth is the answer, and the neutral value when there is none.
Truth neutral_of(PredicateKind k) { return k == PredicateKind::And ? Truth::True : Truth::False; }

// Nested connectives on the kernel walk: each child is read only until one decides, and the memo
// makes a connective shared by several parents count once per call.
struct Connectives {
  using Result = Truth;
  using Error = std::monostate;

  const ExprPool& pool;

  std::optional<Truth> enter(ExprId, const ExprNode& n) { return direct_truth(n, pool); }

  std::optional<std::size_t> next_child(ExprId, const ExprNode& n, std::size_t i, Truth r) {
    const Predicate& p = *n.as<Predicate>();
    if (p.kind == PredicateKind::Not || r != neutral_of(p.kind)) return std::nullopt;
    return i + 1 < p.args.size() ? std::optional<std::size_t>(i + 1) : std::nullopt;
  }

  Truth finish(ExprId, const ExprNode& n, std::span<const Truth> kids) {
    const PredicateKind k = n.as<Predicate>()->kind;
    if (k == PredicateKind::Not) return kids.empty() ? Truth::Unknown : truth_not(kids[0]);
    return kids.empty() ? neutral_of(k) : kids.back();
  }
};

}  // namespace

std::optional<double> const_to_f64(ExprId id, const ExprPool& pool) {
  const ExprNode& n = pool.node(id);
  if (const Integer* i = n.as<Integer>()) return mpz_to_double(i->value.get_mpz_t());
  if (const Rational* r = n.as<Rational>())
    return mpz_to_double(r->value.get_num_mpz_t()) / mpz_to_double(r->value.get_den_mpz_t());
  if (const Float* f = n.as<Float>()) return f->value.to_double();
  return std::nullopt;
}

Truth eval_predicate(PredicateKind kind, std::span<const ExprId> args, const ExprPool& pool) {
  if (const std::optional<Truth> t = direct_truth(kind, args, pool)) return *t;
  Connectives v{pool};
  WalkMemo<Connectives> memo;
  // An argument that is itself a connective is walked; the common flat cases never build a walk.
  const auto arg_truth = [&](ExprId a) {
    const ExprNode& n = pool.node(a);
    if (const std::optional<Truth> t = direct_truth(n, pool)) return *t;
    return *walk_post_order(pool, a, v, memo);
  };
  if (kind == PredicateKind::Not)
    return args.empty() ? Truth::Unknown : truth_not(arg_truth(args[0]));
  const Truth neutral = neutral_of(kind);
  for (const ExprId a : args) {
    const Truth r = arg_truth(a);
    if (r != neutral) return r;
  }
  return neutral;
}

Truth eval_const_predicate(ExprId id, const ExprPool& pool) {
  const Predicate* p = pool.node(id).as<Predicate>();
  if (p == nullptr) return Truth::Unknown;
  return eval_predicate(p->kind, std::span<const ExprId>(p->args.data(), p->args.size()), pool);
}

}  // namespace corvenna::kernel
