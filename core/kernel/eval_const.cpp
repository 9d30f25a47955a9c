#include "core/kernel/eval_const.hpp"

#include <absl/container/inlined_vector.h>

#include <cmath>
#include <limits>

#include "core/kernel/pool.hpp"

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
    default: return Truth::Unknown;
  }
}

// A connective (And, Or, Not) being evaluated: its arguments and the next one to look at.
struct Frame {
  PredicateKind kind;
  std::span<const ExprId> args;
  std::size_t next;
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

// Nested connectives are evaluated with an explicit stack of frames; a decided truth value travels
// up the stack until a frame needs its next argument.
Truth eval_predicate(PredicateKind kind, std::span<const ExprId> args, const ExprPool& pool) {
  absl::InlinedVector<Frame, 8> stack;

  auto start = [&](PredicateKind k, std::span<const ExprId> a) -> std::optional<Truth> {
    switch (k) {
      case PredicateKind::Lt:
      case PredicateKind::Le:
      case PredicateKind::Gt:
      case PredicateKind::Ge:
      case PredicateKind::Eq:
      case PredicateKind::Ne: return relation(k, a, pool);
      case PredicateKind::True: return Truth::True;
      case PredicateKind::False: return Truth::False;
      case PredicateKind::And:
      case PredicateKind::Or:
      case PredicateKind::Not: stack.push_back(Frame{k, a, 0}); return std::nullopt;
    }
    return Truth::Unknown;
  };

  std::optional<Truth> r = start(kind, args);
  for (;;) {
    if (r) {
      if (stack.empty()) return *r;
      Frame& f = stack.back();
      if (f.kind == PredicateKind::Not) {
        r = truth_not(*r);
        stack.pop_back();
      } else if ((f.kind == PredicateKind::And && *r != Truth::True) ||
                 (f.kind == PredicateKind::Or && *r != Truth::False)) {
        stack.pop_back();  // this argument decides
      } else {
        ++f.next;
        r.reset();
      }
      continue;
    }
    Frame& f = stack.back();
    ExprId child;
    if (f.kind == PredicateKind::Not) {
      if (f.args.empty()) {  // a hand-built Not without argument
        stack.pop_back();
        r = Truth::Unknown;
        continue;
      }
      child = f.args[0];
    } else {
      if (f.next == f.args.size()) {
        r = f.kind == PredicateKind::And ? Truth::True : Truth::False;
        stack.pop_back();
        continue;
      }
      child = f.args[f.next];
    }
    const Predicate* p = pool.node(child).as<Predicate>();
    if (p == nullptr) {
      r = Truth::Unknown;  // not a predicate node
      continue;
    }
    r = start(p->kind, std::span<const ExprId>(p->args.data(), p->args.size()));
  }
}

Truth eval_const_predicate(ExprId id, const ExprPool& pool) {
  const Predicate* p = pool.node(id).as<Predicate>();
  if (p == nullptr) return Truth::Unknown;
  return eval_predicate(p->kind, std::span<const ExprId>(p->args.data(), p->args.size()), pool);
}

}  // namespace corvenna::kernel
