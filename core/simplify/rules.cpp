// The identity, flattening and ordering rules, and the helpers every default rule shares.
#include <algorithm>
#include <array>
#include <type_traits>

#include "core/simplify/rules.hpp"

namespace corvenna::simplify {

using kernel::ExprNode;
using kernel::IdVec;

namespace {

// The arguments of every `Kind` argument of a list spliced in at its place. One read of each
// argument: measure() notes the first few arguments' inner lists and sizes the result, list()
// builds it in one list sized up front, handed straight to the pool.
template <typename Kind>
class Splice {
 public:
  Splice(const IdVec& args, const ExprPool& pool)
      : pool_(pool), ids_(args.data()), n_(args.size()) {}

  // The size of the spliced list; kNone when no argument is a `Kind` (nothing to splice).
  static constexpr std::size_t kNone = SIZE_MAX;
  std::size_t measure() {
    std::size_t size = 0;
    bool any = false;
    for (std::size_t i = 0; i < n_; ++i) {
      const IdVec* inner = inner_of(i);
      if (i < kNoted) noted_[i] = inner;
      if (inner != nullptr) {
        size += inner->size();
        any = true;
      } else {
        ++size;
      }
    }
    return any ? size : kNone;
  }

  IdVec list(std::size_t size) const {
    IdVec out(size);
    ExprId* at = out.data();
    for (std::size_t i = 0; i < n_; ++i) {
      const IdVec* inner = i < kNoted ? noted_[i] : inner_of(i);
      if (inner != nullptr) {
        const ExprId* from = inner->data();
        for (std::size_t j = 0, k = inner->size(); j < k; ++j) *at++ = from[j];
      } else {
        *at++ = ids_[i];
      }
    }
    return out;
  }

 private:
  static constexpr std::size_t kNoted = 16;
  const IdVec* inner_of(std::size_t i) const {
    const auto* inner = pool_.node(ids_[i]).as<Kind>();
    return inner != nullptr ? &inner->args : nullptr;
  }
  const ExprPool& pool_;
  const ExprId* ids_;
  std::size_t n_;
  std::array<const IdVec*, kNoted> noted_;
};

// The rewrite of a sum or product `expr` of `args` without the operands `drop` picks, which are
// all one identity node: that node when none is left, the one left, or `rebuild` of those left in
// their order. Nothing when `drop` picks none. One read of each operand: the first 64 picks are
// marked for the rebuild.
template <typename Drop, typename Rebuild>
std::optional<RuleRewrite> without_identities(std::string_view rule, ExprId expr, const IdVec& args,
                                              Drop drop, Rebuild rebuild) {
  const ExprId* ids = args.data();
  const std::size_t n = args.size();
  std::size_t dropped = 0;
  std::uint64_t dropped_at = 0;
  ExprId kept = expr;
  for (std::size_t i = 0; i < n; ++i) {
    if (drop(ids[i])) {
      ++dropped;
      if (i < 64) dropped_at |= std::uint64_t{1} << i;
    } else {
      kept = ids[i];
    }
  }
  if (dropped == 0) return std::nullopt;
  const std::size_t left = n - dropped;
  // Every operand is the identity, of which the pool holds one node.
  if (left == 0) return rule_fired(rule, expr, ids[0]);
  if (left == 1) return rule_fired(rule, expr, kept);
  IdVec rest(left);
  ExprId* at = rest.data();
  for (std::size_t i = 0; i < n; ++i) {
    if (!(i < 64 ? (dropped_at >> i & 1) != 0 : drop(ids[i]))) *at++ = ids[i];
  }
  return rule_fired(rule, expr, rebuild(std::move(rest)));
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
  Splice<kernel::Mul> splice(m->args, pool);
  const std::size_t size = splice.measure();
  if (size == Splice<kernel::Mul>::kNone) return std::nullopt;
  return rule_fired(kName, expr, pool.mul(splice.list(size)));
}

std::optional<RuleRewrite> FlattenAdd::apply(ExprId expr, ExprPool& pool) const {
  const auto* a = pool.node(expr).as<kernel::Add>();
  if (a == nullptr) return std::nullopt;
  Splice<kernel::Add> splice(a->args, pool);
  const std::size_t size = splice.measure();
  if (size == Splice<kernel::Add>::kNone) return std::nullopt;
  return rule_fired(kName, expr, pool.add(splice.list(size)));
}

// One read of each factor decides: some Integer 0, and neither a non-finite Float (0·NaN and 0·∞
// are not 0) nor a power of the Integer 0 to a negative Integer among the factors.
std::optional<RuleRewrite> MulZero::apply(ExprId expr, ExprPool& pool) const {
  const auto* m = pool.node(expr).as<kernel::Mul>();
  if (m == nullptr) return std::nullopt;
  bool zero = false;
  ExprId zero_node;  // the pool holds one node of the Integer 0: the result
  for (ExprId a : m->args) {
    const ExprNode& n = pool.node(a);
    if (const mpz_class* v = integer_value(n)) {
      if (sgn(*v) == 0) {
        zero = true;
        zero_node = a;
      }
    } else if (const auto* f = n.as<kernel::Float>()) {
      if (f->value.is_nan() || f->value.is_inf()) return std::nullopt;
    } else if (const auto* p = n.as<kernel::Pow>();
               p != nullptr && is_integer_zero(p->base, pool)) {
      const mpz_class* e = integer_value(p->exp, pool);
      if (e != nullptr && sgn(*e) < 0) return std::nullopt;
    }
  }
  if (!zero) return std::nullopt;
  return rule_fired(kName, expr, zero_node);
}

std::optional<RuleRewrite> AddZero::apply(ExprId expr, ExprPool& pool) const {
  const auto* a = pool.node(expr).as<kernel::Add>();
  if (a == nullptr) return std::nullopt;
  return without_identities(
      kName, expr, a->args, [&](ExprId t) { return is_integer_zero(t, pool); },
      [&](IdVec rest) { return pool.add(std::move(rest)); });
}

std::optional<RuleRewrite> MulOne::apply(ExprId expr, ExprPool& pool) const {
  const auto* m = pool.node(expr).as<kernel::Mul>();
  if (m == nullptr) return std::nullopt;
  return without_identities(
      kName, expr, m->args, [&](ExprId f) { return is_integer_one(f, pool); },
      [&](IdVec rest) { return pool.mul(std::move(rest)); });
}

namespace {

// The firings of PowZero and SqrtInteger, out of line: a declining scan then needs no frame for
// the step or the number.
[[gnu::noinline]] std::optional<RuleRewrite> pow_zero_fired(ExprId expr, ExprId base,
                                                            ExprPool& pool) {
  const ExprId one = pool.integer_i32(1);
  RuleSteps steps;
  steps.push_back(RewriteStep{PowZero::kName, expr, one, {SideCondition::non_zero(base)}});
  return RuleRewrite{one, std::move(steps)};
}

[[gnu::noinline]] std::optional<RuleRewrite> integer_root(ExprId expr, const mpz_class& v,
                                                          ExprPool& pool) {
  if (sgn(v) <= 0 || mpz_sizeinbase(v.get_mpz_t(), 2) > 64) return std::nullopt;
  std::uint64_t n = 0;
  mpz_export(&n, nullptr, -1, sizeof n, 0, 0, v.get_mpz_t());
  const std::uint64_t m = integer_sqrt_u64(n);
  if (m * m != n) return std::nullopt;
  mpz_class root;
  mpz_import(root.get_mpz_t(), 1, -1, sizeof m, 0, 0, &m);
  return rule_fired(SqrtInteger::kName, expr, pool.integer(std::move(root)));
}

}  // namespace

std::optional<RuleRewrite> PowZero::apply(ExprId expr, ExprPool& pool) const {
  const auto* p = pool.node(expr).as<kernel::Pow>();
  if (p == nullptr || !is_integer_zero(p->exp, pool) || is_integer_zero(p->base, pool)) {
    return std::nullopt;
  }
  return pow_zero_fired(expr, p->base, pool);
}

std::optional<RuleRewrite> PowOne::apply(ExprId expr, ExprPool& pool) const {
  const auto* p = pool.node(expr).as<kernel::Pow>();
  if (p == nullptr || !is_integer_one(p->exp, pool)) return std::nullopt;
  return rule_fired(kName, expr, p->base);
}

std::optional<RuleRewrite> SqrtInteger::apply(ExprId expr, ExprPool& pool) const {
  const auto* f = pool.node(expr).as<kernel::Func>();
  if (f == nullptr || f->args.size() != 1 || std::string_view(f->name) != "sqrt") {
    return std::nullopt;
  }
  const mpz_class* v = integer_value(f->args[0], pool);
  if (v == nullptr) return std::nullopt;
  return integer_root(expr, *v, pool);
}

namespace {

// The firings of CanonicalOrder, out of line: the scan of a node in order (nearly every node)
// then needs no frame for the rebuilt list.
template <typename Kind>
[[gnu::noinline]] std::optional<RuleRewrite> sorted_copy(ExprId expr, const Kind& node,
                                                         ExprPool& pool) {
  if constexpr (std::is_same_v<Kind, kernel::Add>) {
    return rule_fired(CanonicalOrder::kName, expr, pool.add(node.args));
  } else {
    return rule_fired(CanonicalOrder::kName, expr, pool.mul(node.args));
  }
}

}  // namespace

std::optional<RuleRewrite> CanonicalOrder::apply(ExprId expr, ExprPool& pool) const {
  const ExprNode& n = pool.node(expr);
  if (const auto* a = n.as<kernel::Add>()) {
    if (std::is_sorted(a->args.begin(), a->args.end())) return std::nullopt;
    return sorted_copy(expr, *a, pool);
  }
  if (const auto* m = n.as<kernel::Mul>()) {
    // The pool's flag (every factor is commutative) is read only for a product out of order.
    if (std::is_sorted(m->args.begin(), m->args.end()) || !pool.is_commutative(expr)) {
      return std::nullopt;
    }
    return sorted_copy(expr, *m, pool);
  }
  return std::nullopt;
}

}  // namespace corvenna::simplify
