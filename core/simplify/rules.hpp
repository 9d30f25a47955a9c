// corvenna/simplify: the rules of the default rule list and the helpers they share.
//
// Every rule here is a stateless SimplifyRule: `name` is its static snake_case text, `apply`
// looks at the given node (and, where stated, its children) and either declines or returns the
// rewritten id with one RewriteStep {name, before = the input, after = the result}. A rule never
// changes a node; it interns new ones through the pool. Besides running from rule lists, their
// `apply` may be called directly on any node of any pool, e.g. `ConstFold{}.apply(id, pool)`.
//
// "The Integer 0/1" below means an Integer node of that value only: a Rational or Float of the
// same value does not count. "Ascending" means ascending ExprId, the order ExprPool::add gives.
//
//   identities and order  FlattenMul FlattenAdd MulZero AddZero MulOne PowZero PowOne
//                         SqrtInteger CanonicalOrder                     (rules.cpp)
//   collecting, expansion SubSelf ("collect_add_terms") CollectMulFactors ExpandMul (collect.cpp)
//   constant folding      ConstFold                                      (const_fold.cpp)
#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/limits.hpp"
#include "core/simplify/engine.hpp"

namespace corvenna::simplify {

// --- shared helpers
// -------------------------------------------------------------------------------

// The value of an Integer node, else nullptr (a borrowed view).
[[nodiscard]] inline const mpz_class* integer_value(const kernel::ExprNode& n) {
  const auto* i = n.as<kernel::Integer>();
  return i != nullptr ? &i->value : nullptr;
}
[[nodiscard]] inline const mpz_class* integer_value(ExprId id, const ExprPool& pool) {
  return integer_value(pool.node(id));
}

// Whether an integer is 1 / −1, read off its limbs: the rules ask it at every node they look at.
[[nodiscard]] inline bool mpz_is_one(const mpz_class& v) noexcept {
  const __mpz_struct* z = v.get_mpz_t();
  return z->_mp_size == 1 && z->_mp_d[0] == 1;
}
[[nodiscard]] inline bool mpz_is_minus_one(const mpz_class& v) noexcept {
  const __mpz_struct* z = v.get_mpz_t();
  return z->_mp_size == -1 && z->_mp_d[0] == 1;
}

// Whether the node is the Integer 0 / the Integer 1.
[[nodiscard]] inline bool is_integer_zero(ExprId id, const ExprPool& pool) {
  const mpz_class* v = integer_value(id, pool);
  return v != nullptr && sgn(*v) == 0;
}
[[nodiscard]] inline bool is_integer_one(ExprId id, const ExprPool& pool) {
  const mpz_class* v = integer_value(id, pool);
  return v != nullptr && mpz_is_one(*v);
}

// ExprPool::is_imaginary_unit on a node already in hand, without looking its id up again.
[[nodiscard]] inline bool is_imaginary_unit_node(const kernel::ExprNode& n) {
  const auto* s = n.as<kernel::Symbol>();
  return s != nullptr && s->domain == kernel::Domain::Complex && s->name == "I";
}

// An Integer or a Rational node, and the bits it holds (numerator and denominator; 0 for any
// other node): what constant folding sizes its results by.
[[nodiscard]] inline bool is_rational_constant(const kernel::ExprNode& n) {
  return n.is<kernel::Integer>() || n.is<kernel::Rational>();
}
[[nodiscard]] std::uint64_t constant_bits(const kernel::ExprNode& n);

// Whether the node is a literal the identities x·0 = 0, x − x = 0 and x·x⁻¹ = 1 do not hold for:
// a NaN or infinite Float, or (for the last) a zero. The rules keep their symbolic reading and
// only refuse to fire on such literals.
[[nodiscard]] bool is_non_finite_float(ExprId id, const ExprPool& pool);
[[nodiscard]] bool is_zero_literal(ExprId id, const ExprPool& pool);

// Room for one id per operand of a node: on the stack for the few operands of most nodes, on the
// heap past them. The declining rules fill it without growth checks.
class IdScratch {
 public:
  explicit IdScratch(std::size_t n) {
    if (n > kOnStack) [[unlikely]] {
      heap_ = std::make_unique<ExprId[]>(n);
      data_ = heap_.get();
    }
  }
  IdScratch(const IdScratch&) = delete;
  IdScratch& operator=(const IdScratch&) = delete;
  ExprId* data() noexcept { return data_; }

 private:
  static constexpr std::size_t kOnStack = 16;
  // Left unset: every id is written before it is read.
  union Stack {
    Stack() {}  // NOLINT(modernize-use-equals-default): = default would zero the ids
    ExprId ids[kOnStack];
  } stack_;
  std::unique_ptr<ExprId[]> heap_;
  ExprId* data_ = stack_.ids;
};

// The one-step log of a fired rule: that name, those ids, no side conditions. Every firing of
// every rule makes one, in place.
[[nodiscard]] inline RuleSteps rewrite_step(std::string_view rule, ExprId before, ExprId after) {
  RuleSteps steps;
  steps.push_back(RewriteStep{rule, before, after, {}});
  return steps;
}

// What a rule returns on firing: `after` with its one step; nothing when it is `before` itself.
[[nodiscard]] inline std::optional<RuleRewrite> rule_fired(std::string_view rule, ExprId before,
                                                           ExprId after) {
  if (after == before) return std::nullopt;
  return RuleRewrite{after, rewrite_step(rule, before, after)};
}

// The floor of the square root of n (0 for 0, 1 for 1), by Newton's iteration from above.
[[nodiscard]] std::uint64_t integer_sqrt_u64(std::uint64_t n) noexcept;

// `base` itself when k is 1, else Pow(base, Integer k).
[[nodiscard]] ExprId integer_power_node(ExprId base, const mpz_class& k, ExprPool& pool);

// An expression split into its integer coefficient c and the rest:
//   Mul with Integer factors and others: (product of the Integer factors, the only other factor
//     or ExprPool::mul of the others in their order);
//   Mul of Integers only: (their product, the Integer 1);
//   Mul without Integer factors (the empty Mul too): (1, the id itself);
//   Integer n: (n, the Integer 1);  any other node: (1, the id itself).
[[nodiscard]] std::pair<mpz_class, ExprId> split_integer_coefficient(ExprId id, ExprPool& pool);

// The node of a rational: an Integer when the denominator is 1, else a Rational (canonical).
[[nodiscard]] ExprId rational_to_node(const mpq_class& value, ExprPool& pool);

// The exponent of an imaginary-unit power: 1 for the Symbol "I" of domain Complex, k for
// Pow(I, Integer k); nothing for any other node.
[[nodiscard]] std::optional<mpz_class> imaginary_unit_exponent(ExprId id, const ExprPool& pool);

// A folded integer power b^e must hold at most about kMaxFoldedBits (core/base/limits.hpp; at
// most twice it): larger powers, which the exponent range alone still allows (10^4294967295),
// are left unevaluated. Products and sums of constants are folded only while a bound on their
// result's size stays within it.

// --- rules
// ----------------------------------------------------------------------------------------

// Declares a stateless built-in rule type `Type` whose name text is `text` and which fires only
// at nodes of the kernel::NodeKind names that follow; its apply() is defined in a .cpp. Other rule
// headers of this module use it too.
#define CORVENNA_SIMPLIFY_RULE(Type, text, ...)        \
  class Type final : public SimplifyRule {             \
    CORVENNA_SIMPLIFY_RULE_MEMBERS_(text, __VA_ARGS__) \
  }

// CORVENNA_SIMPLIFY_RULE with needs() declared too (defined in a .cpp; see SimplifyRule).
#define CORVENNA_SIMPLIFY_RULE_NEEDING(Type, text, ...)                             \
  class Type final : public SimplifyRule {                                          \
    CORVENNA_SIMPLIFY_RULE_MEMBERS_(text, __VA_ARGS__)                              \
    [[nodiscard]] OperandMask needs(kernel::NodeKind kind) const noexcept override; \
  }

// CORVENNA_SIMPLIFY_RULE_NEEDING with sweep_role() declared too (defined in a .cpp; see SweepRole).
#define CORVENNA_SIMPLIFY_RULE_SWEEPING(Type, text, ...)                               \
  class Type final : public SimplifyRule {                                             \
    CORVENNA_SIMPLIFY_RULE_MEMBERS_(text, __VA_ARGS__)                                 \
    [[nodiscard]] OperandMask needs(kernel::NodeKind kind) const noexcept override;    \
    [[nodiscard]] SweepRole sweep_role(kernel::NodeKind kind) const noexcept override; \
  }

// The members all declare.
#define CORVENNA_SIMPLIFY_RULE_MEMBERS_(text, ...)                                            \
 public:                                                                                      \
  static constexpr std::string_view kName = text;                                             \
  [[nodiscard]] std::string_view name() const noexcept override { return kName; }             \
  [[nodiscard]] std::optional<RuleRewrite> apply(ExprId expr, ExprPool& pool) const override; \
  [[nodiscard]] KindMask kinds() const noexcept override {                                    \
    using enum kernel::NodeKind;                                                              \
    return kinds_of(__VA_ARGS__);                                                             \
  }

// A Mul with a Mul argument: that argument's own arguments spliced in at its place (one level),
// rebuilt with ExprPool::mul (so a non-commutative product keeps its order).
CORVENNA_SIMPLIFY_RULE_SWEEPING(FlattenMul, "flatten_mul", Mul);
// The same for an Add, rebuilt with ExprPool::add.
CORVENNA_SIMPLIFY_RULE_SWEEPING(FlattenAdd, "flatten_add", Add);
// A Mul with an Integer 0 argument becomes the Integer 0, unless some argument is a Pow of the
// Integer 0 to a negative Integer (0 times an undefined power is left alone).
CORVENNA_SIMPLIFY_RULE_SWEEPING(MulZero, "mul_zero", Mul);
// An Add without its Integer 0 arguments (none left: 0; one left: that argument).
CORVENNA_SIMPLIFY_RULE_SWEEPING(AddZero, "add_zero", Add);
// A Mul without its Integer 1 arguments (none left: 1; one left: that argument).
CORVENNA_SIMPLIFY_RULE_SWEEPING(MulOne, "mul_one", Mul);
// x^0 becomes 1 for a base other than the Integer 0, with the side condition x ≠ 0.
CORVENNA_SIMPLIFY_RULE_SWEEPING(PowZero, "pow_zero", Pow);
// x^1 becomes x.
CORVENNA_SIMPLIFY_RULE_SWEEPING(PowOne, "pow_one", Pow);
// sqrt(n) of a perfect square n in 1 .. 2^64 − 1 becomes its integer root.
CORVENNA_SIMPLIFY_RULE_SWEEPING(SqrtInteger, "sqrt_integer", Func);
// An Add, or an all-commutative Mul, whose argument ids are out of ascending order, sorted.
CORVENNA_SIMPLIFY_RULE_SWEEPING(CanonicalOrder, "canonical_order", Add, Mul);

// Like terms of a sum merged: terms whose rest (split_integer_coefficient) is one id have their
// integer coefficients added exactly; groups in order of first appearance; a group summing to 0
// disappears.
CORVENNA_SIMPLIFY_RULE_SWEEPING(SubSelf, "collect_add_terms", Add);
// Like factors of a product merged: factors with one base have their Integer exponents added
// (a factor that is not such a power counts as base^1). All-commutative products group over the
// whole product, others only adjacent factors. An exponent summing to 0 removes the factor.
CORVENNA_SIMPLIFY_RULE_SWEEPING(CollectMulFactors, "collect_mul_factors", Mul);
// A Mul with an Add argument: the sum, over the terms t of the first such Add, of the product of
// t followed by the other arguments in their order.
CORVENNA_SIMPLIFY_RULE_NEEDING(ExpandMul, "expand_mul", Mul);

// Exact constant folding: Rational n/1 to Integer; sums and products of Integer and Rational
// constants; powers of the imaginary unit; integer powers of integers (bounded by
// kMaxFoldedBits) and a few power identities with integer exponents; exp, cos, cosh, sin,
// tan, sinh, atan, asin at 0 and log, ln at 1. Floats are never folded.
CORVENNA_SIMPLIFY_RULE_SWEEPING(ConstFold, "const_fold", Rational, Add, Mul, Pow, Func);

}  // namespace corvenna::simplify
