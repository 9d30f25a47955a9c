// corvenna/transform: the shape tests and node builders the Laplace, Fourier and Z transforms
// share. Table entries are recognised by shape, not by algebra: an argument must be an affine form
// c·v + d of the transform variable, a product is split into the factor a rule consumes and the
// rest. Nothing here simplifies unless it says so, and nothing fails: a shape that does not match
// gives no result and the calling rule decides what to report.
//
//   auto split = affine_split(e, t, pool);   // 2·t + 3 -> (2, 3); t² -> nothing
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::transform {

using kernel::Add;
using kernel::ExprId;
using kernel::ExprNode;
using kernel::ExprPool;
using kernel::Func;
using kernel::IdVec;
using kernel::Integer;
using kernel::Mul;
using kernel::NodeKind;
using kernel::Pow;

// The largest n the transforms accept in tⁿ, nᵏ and the pole orders they turn into factorials and
// repeated differentiations; past it they refuse instead of working without bound.
inline constexpr std::uint64_t kMaxTransformPower = 2048;

// Recursion past this depth is refused ("expression nested deeper than 32 levels of transform
// rules").
inline constexpr std::uint32_t kMaxTransformDepth = 32;

// expr = coefficient·v + offset with both parts free of v, unsimplified: v + v is (1 + 1, 0).
struct AffineSplit {
  ExprId coefficient;
  ExprId offset;
};

[[nodiscard]] std::optional<AffineSplit> affine_split(ExprId expr, ExprId v, ExprPool& pool);
// The one-term case of affine_split: v, a term free of v, or a product with the factor v.
[[nodiscard]] std::optional<AffineSplit> linear_term(ExprId expr, ExprId v, ExprPool& pool);

// Integer 1 for no factors, the factor itself for one, else the product node in order.
[[nodiscard]] ExprId product_of(std::span<const ExprId> factors, ExprPool& pool);
// Integer 0 for no terms, the term itself for one, else the sum node.
[[nodiscard]] ExprId sum_of(std::span<const ExprId> terms, ExprPool& pool);
// The product of `factors` without its element at position k.
[[nodiscard]] ExprId product_except(std::span<const ExprId> factors, std::size_t k, ExprPool& pool);
// The arguments of a product, else the one-element list [e].
[[nodiscard]] IdVec factors_of(ExprId e, const ExprPool& pool);
// The factors of a product through nested products (a product built one factor at a time), in order
// and unfolded; [e] for anything else.
[[nodiscard]] IdVec flat_factors(ExprId e, const ExprPool& pool);
// The arguments of a sum, else [e].
[[nodiscard]] IdVec terms_of(ExprId e, const ExprPool& pool);

// (−1)·e, unfolded.
[[nodiscard]] ExprId negated(ExprId e, ExprPool& pool);
// e^(−1), unfolded.
[[nodiscard]] ExprId reciprocal(ExprId e, ExprPool& pool);
// The value of the default simplification of e, its steps dropped.
[[nodiscard]] ExprId simplified_value(ExprId e, ExprPool& pool);
// e with every occurrence of `old` replaced by `replacement`.
[[nodiscard]] ExprId substitute_one(ExprId e, ExprId old, ExprId replacement, ExprPool& pool);

// The value of an Integer node in 0 … 2⁶⁴ − 1.
[[nodiscard]] std::optional<std::uint64_t> small_natural(ExprId e, const ExprPool& pool);
// The Integer node n!; callers keep n within kMaxTransformPower.
[[nodiscard]] ExprId factorial_node(std::uint64_t n, ExprPool& pool);
// The degree of e as a monomial in v: v, free of v, v^k, or a product of those.
[[nodiscard]] std::optional<std::uint64_t> monomial_degree(ExprId e, ExprId v,
                                                           const ExprPool& pool);
// term divided by its factor key (the first one), when every other factor is free of v.
[[nodiscard]] std::optional<ExprId> factor_cofactor(ExprId term, ExprId key, ExprId v,
                                                    ExprPool& pool);

// Whether one of a transform's three arguments holds +∞ (ExprPool::is_pos_infinity). The rules
// take every symbol for a finite parameter, so such an input is refused with kInfiniteInput; a
// Complex "∞" is an ordinary symbol.
[[nodiscard]] bool holds_infinity(ExprId f, ExprId from, ExprId to, const ExprPool& pool);
inline constexpr std::string_view kInfiniteInput =
    "an input holding \u221e (the rules hold for finite values only)";

// Whether e is free of v (v itself is not).
[[nodiscard]] bool free_of(ExprId e, ExprId v, const ExprPool& pool);
// The one argument of a function application named `name`.
[[nodiscard]] std::optional<ExprId> unary_arg(ExprId e, std::string_view name,
                                              const ExprPool& pool);
// The sign of a literal number (Integer, Rational, Float): −1, 0 or 1; nothing for anything else,
// so a symbol of unknown sign keeps the caller's general rule.
[[nodiscard]] std::optional<int> literal_sign(ExprId e, const ExprPool& pool);

// The plain-text form of e, as the error texts embed it; past print::kMaxQuotedText bytes a note
// of its size instead.
[[nodiscard]] std::string shown(ExprId e, const ExprPool& pool);
// exp(arg), unfolded.
[[nodiscard]] ExprId exp_of(ExprId arg, ExprPool& pool);
// The degree in v of v, a monomial or a sum of monomials; 0 for anything free of v; nothing for
// every other shape (a factored form such as v·(v + 1) has none).
[[nodiscard]] std::optional<std::uint64_t> poly_degree_in(ExprId e, ExprId v, const ExprPool& pool);

// A partial fraction read as numerator · base^(−order): the one factor that is a power with a
// negative Integer exponent, and the product of the others.
struct PoleTerm {
  ExprId numerator;
  std::optional<ExprId> base;  // none: no such factor (a polynomial part)
  std::uint64_t order = 0;
};
// Nothing when two such factors have different bases or an order does not fit 64 bits.
[[nodiscard]] std::optional<PoleTerm> split_pole_term(ExprId term, ExprPool& pool);

}  // namespace corvenna::transform
