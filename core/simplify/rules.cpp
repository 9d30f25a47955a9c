// The identity, flattening and ordering rules, and the helpers every default rule shares.
#include <algorithm>

#include "core/simplify/rules.hpp"

namespace corvenna::simplify {

using kernel::ExprNode;
using kernel::IdVec;

namespace {

std::optional<RuleRewrite> fired(std::string_view rule, ExprId before, ExprId after) {
  if (after == before) return std::nullopt;
  return RuleRewrite{after, rewrite_step(rule, before, after)};
}

// The Integer node's value when `id` is an Integer, else nullptr (a borrowed view).
const mpz_class* integer_value(ExprId id, const ExprPool& pool) {
  const auto* i = pool.node(id).as<kernel::Integer>();
  return i != nullptr ? &i->value : nullptr;
}

// Splices the arguments of every `Kind` argument of `args` in at its place; false when none was.
template <typename Kind>
bool splice_one_level(const IdVec& args, const ExprPool& pool, IdVec& out) {
  if (std::none_of(args.begin(), args.end(), [&](ExprId a) { return pool.node(a).is<Kind>(); })) {
    return false;
  }
  bool spliced = false;
  for (ExprId a : args) {
    if (const auto* inner = pool.node(a).as<Kind>()) {
      out.insert(out.end(), inner->args.begin(), inner->args.end());
      spliced = true;
    } else {
      out.push_back(a);
    }
  }
  return spliced;
}

}  // namespace

// --- helpers
// --------------------------------------------------------------------------------------

bool is_non_finite_float(ExprId id, const ExprPool& pool) {
  const auto* f = pool.node(id).as<kernel::Float>();
  return f != nullptr && (f->value.is_nan() || f->value.is_inf());
}

bool is_zero_literal(ExprId id, const ExprPool& pool) {
  const kernel::ExprNode& n = pool.node(id);
  if (const auto* i = n.as<kernel::Integer>()) return sgn(i->value) == 0;
  if (const auto* f = n.as<kernel::Float>()) return mpfr_zero_p(f->value.get()) != 0;
  return false;
}

bool is_integer_zero(ExprId id, const ExprPool& pool) {
  const mpz_class* v = integer_value(id, pool);
  return v != nullptr && sgn(*v) == 0;
}

bool is_integer_one(ExprId id, const ExprPool& pool) {
  const mpz_class* v = integer_value(id, pool);
  return v != nullptr && *v == 1;
}

std::vector<RewriteStep> rewrite_step(std::string_view rule, ExprId before, ExprId after) {
  return kernel::one_step(rule, before, after);
}

std::uint64_t integer_sqrt_u64(std::uint64_t n) noexcept {
  std::uint64_t hi = n;
  std::uint64_t x = n - n / 2;
  while (x < hi) {
    hi = x;
    x = (hi + n / hi) / 2;
  }
  return hi;
}

ExprId integer_power_node(ExprId base, const mpz_class& k, ExprPool& pool) {
  if (k == 1) return base;
  return pool.pow(base, pool.integer(k));
}

// --- rules
// ----------------------------------------------------------------------------------------

// Each declines, without interning, at a node whose operands lack the fact named.
OperandMask FlattenMul::needs(kernel::NodeKind) const noexcept { return operand::kProduct; }
OperandMask FlattenAdd::needs(kernel::NodeKind) const noexcept { return operand::kSum; }
OperandMask MulZero::needs(kernel::NodeKind) const noexcept { return operand::kIntegerZero; }
OperandMask AddZero::needs(kernel::NodeKind) const noexcept { return operand::kIntegerZero; }
OperandMask MulOne::needs(kernel::NodeKind) const noexcept { return operand::kIntegerOne; }

// The flattening rules splice nested operands in, which the one-sweep flattening does for a whole
// cluster; the other rules at sums and products read their operands as a multiset (in order for
// a non-commutative product, which the sweep leaves to the level-by-level walk): merging, folding
// and dropping operands there, all at once, gives what doing it level by level gives. The sweep
// keeps the cases where it would not (see simplify_with) level by level.
SweepRole FlattenMul::sweep_role(kernel::NodeKind) const noexcept { return SweepRole::Flattens; }
SweepRole FlattenAdd::sweep_role(kernel::NodeKind) const noexcept { return SweepRole::Flattens; }
SweepRole MulZero::sweep_role(kernel::NodeKind) const noexcept { return SweepRole::Commutes; }
SweepRole AddZero::sweep_role(kernel::NodeKind) const noexcept { return SweepRole::Commutes; }
SweepRole MulOne::sweep_role(kernel::NodeKind) const noexcept { return SweepRole::Commutes; }
SweepRole CanonicalOrder::sweep_role(kernel::NodeKind) const noexcept {
  return SweepRole::Commutes;
}
OperandMask CanonicalOrder::needs(kernel::NodeKind) const noexcept { return 0; }
// Neither fires at a sum or a product, nor at what collecting a level makes of one.
SweepRole PowZero::sweep_role(kernel::NodeKind) const noexcept { return SweepRole::Commutes; }
SweepRole PowOne::sweep_role(kernel::NodeKind) const noexcept { return SweepRole::Commutes; }
SweepRole SqrtInteger::sweep_role(kernel::NodeKind) const noexcept { return SweepRole::Commutes; }
OperandMask PowZero::needs(kernel::NodeKind) const noexcept { return 0; }
OperandMask PowOne::needs(kernel::NodeKind) const noexcept { return 0; }
OperandMask SqrtInteger::needs(kernel::NodeKind) const noexcept { return 0; }

std::optional<RuleRewrite> FlattenMul::apply(ExprId expr, ExprPool& pool) const {
  const auto* m = pool.node(expr).as<kernel::Mul>();
  if (m == nullptr) return std::nullopt;
  IdVec out;
  if (!splice_one_level<kernel::Mul>(m->args, pool, out)) return std::nullopt;
  return fired(kName, expr, pool.mul(std::move(out)));
}

std::optional<RuleRewrite> FlattenAdd::apply(ExprId expr, ExprPool& pool) const {
  const auto* a = pool.node(expr).as<kernel::Add>();
  if (a == nullptr) return std::nullopt;
  IdVec out;
  if (!splice_one_level<kernel::Add>(a->args, pool, out)) return std::nullopt;
  return fired(kName, expr, pool.add(std::move(out)));
}

std::optional<RuleRewrite> MulZero::apply(ExprId expr, ExprPool& pool) const {
  const auto* m = pool.node(expr).as<kernel::Mul>();
  if (m == nullptr) return std::nullopt;
  if (std::none_of(m->args.begin(), m->args.end(),
                   [&](ExprId a) { return is_integer_zero(a, pool); })) {
    return std::nullopt;
  }
  // 0·NaN and 0·∞ are not 0.
  if (std::any_of(m->args.begin(), m->args.end(),
                  [&](ExprId a) { return is_non_finite_float(a, pool); })) {
    return std::nullopt;
  }
  for (ExprId a : m->args) {
    const auto* p = pool.node(a).as<kernel::Pow>();
    if (p == nullptr || !is_integer_zero(p->base, pool)) continue;
    const mpz_class* e = integer_value(p->exp, pool);
    if (e != nullptr && sgn(*e) < 0) return std::nullopt;
  }
  return fired(kName, expr, pool.integer_i32(0));
}

std::optional<RuleRewrite> AddZero::apply(ExprId expr, ExprPool& pool) const {
  const auto* a = pool.node(expr).as<kernel::Add>();
  if (a == nullptr) return std::nullopt;
  auto zero = [&](ExprId t) { return is_integer_zero(t, pool); };
  if (std::none_of(a->args.begin(), a->args.end(), zero)) return std::nullopt;
  IdVec rest;
  for (ExprId t : a->args) {
    if (!zero(t)) rest.push_back(t);
  }
  if (rest.empty()) return fired(kName, expr, pool.integer_i32(0));
  if (rest.size() == 1) return fired(kName, expr, rest[0]);
  return fired(kName, expr, pool.add(std::move(rest)));
}

std::optional<RuleRewrite> MulOne::apply(ExprId expr, ExprPool& pool) const {
  const auto* m = pool.node(expr).as<kernel::Mul>();
  if (m == nullptr) return std::nullopt;
  auto one = [&](ExprId f) { return is_integer_one(f, pool); };
  if (std::none_of(m->args.begin(), m->args.end(), one)) return std::nullopt;
  IdVec rest;
  for (ExprId f : m->args) {
    if (!one(f)) rest.push_back(f);
  }
  if (rest.empty()) return fired(kName, expr, pool.integer_i32(1));
  if (rest.size() == 1) return fired(kName, expr, rest[0]);
  return fired(kName, expr, pool.mul(std::move(rest)));
}

std::optional<RuleRewrite> PowZero::apply(ExprId expr, ExprPool& pool) const {
  const auto* p = pool.node(expr).as<kernel::Pow>();
  if (p == nullptr || !is_integer_zero(p->exp, pool) || is_integer_zero(p->base, pool)) {
    return std::nullopt;
  }
  const ExprId base = p->base;
  const ExprId one = pool.integer_i32(1);
  std::vector<RewriteStep> steps;
  steps.push_back(RewriteStep{kName, expr, one, {SideCondition::non_zero(base)}});
  return RuleRewrite{one, std::move(steps)};
}

std::optional<RuleRewrite> PowOne::apply(ExprId expr, ExprPool& pool) const {
  const auto* p = pool.node(expr).as<kernel::Pow>();
  if (p == nullptr || !is_integer_one(p->exp, pool)) return std::nullopt;
  return fired(kName, expr, p->base);
}

std::optional<RuleRewrite> SqrtInteger::apply(ExprId expr, ExprPool& pool) const {
  const auto* f = pool.node(expr).as<kernel::Func>();
  if (f == nullptr || f->name != "sqrt" || f->args.size() != 1) return std::nullopt;
  const mpz_class* v = integer_value(f->args[0], pool);
  if (v == nullptr || sgn(*v) <= 0 || mpz_sizeinbase(v->get_mpz_t(), 2) > 64) return std::nullopt;
  std::uint64_t n = 0;
  mpz_export(&n, nullptr, -1, sizeof n, 0, 0, v->get_mpz_t());
  const std::uint64_t m = integer_sqrt_u64(n);
  if (m * m != n) return std::nullopt;
  mpz_class root;
  mpz_import(root.get_mpz_t(), 1, -1, sizeof m, 0, 0, &m);
  return fired(kName, expr, pool.integer(std::move(root)));
}

std::optional<RuleRewrite> CanonicalOrder::apply(ExprId expr, ExprPool& pool) const {
  const ExprNode& n = pool.node(expr);
  if (const auto* a = n.as<kernel::Add>()) {
    if (std::is_sorted(a->args.begin(), a->args.end())) return std::nullopt;
    return fired(kName, expr, pool.add(a->args));
  }
  if (const auto* m = n.as<kernel::Mul>()) {
    if (!pool.is_commutative(expr)) {  // the pool's flag: every factor is
      return std::nullopt;
    }
    if (std::is_sorted(m->args.begin(), m->args.end())) return std::nullopt;
    return fired(kName, expr, pool.mul(m->args));
  }
  return std::nullopt;
}

}  // namespace corvenna::simplify
