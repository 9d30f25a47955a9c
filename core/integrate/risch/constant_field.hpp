// corvenna/integrate/risch: the algebraic constants of a coefficient, the number field they span,
// and expressions read into and written out of polynomials over that field.
//
// A coefficient such as √2·x + 1/√3 or ∛5/(x − 1) lives in K(x) for a number field K = Q(t)/(m).
// The classifier finds its radical constants (square roots of integers, integer n-th roots) and
// names one of four shapes: Q(√d), Q(√p, √q) with t = √p + √q, Q(a^(1/n)), or none it handles.
// The builder turns that answer into m and the value in K of every radical node; the readers then
// give the coefficient as a KPoly or a KFrac over K, and the writers put solutions back as
// expressions written with the same radical nodes.
//
//   const ConstantFieldKind kind = classify_constant_field(coeff, pool);   // √2 with √3
//   if (std::holds_alternative<ConstantFieldKind::Unsupported>(kind.value)) return std::nullopt;
//   const auto [K, table] = constant_number_field(kind);                  // t⁴ − 10t² + 1
//   std::optional<KFrac> g = kfrac_from_expr_table(coeff, x, table, K, pool);
//   ExprId back = kfrac_to_expr(g->num, g->den, x, kind, pool);
//
// Nothing here tests irreducibility: two distinct radicands are taken as independent square roots
// and tⁿ − a is used once a is no perfect n-th power. With a reducible m an inversion can fail,
// and the reader that needs it answers absent. Readers answer absent for anything outside their
// grammar and past the dense limits of core/base/limits.hpp; that is no error. Writers build with
// the pool's plain constructors and never simplify.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/integrate/risch/k_rational_integrate.hpp"
#include "core/field/kpoly.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::integrate::risch {

// ---- Types --------------------------------------------------------------------------------------

// sqrt(d), d > 1 no perfect square; node is the sqrt call.
struct SurdEntry {
  std::int64_t d;
  kernel::ExprId node;
};

// a^(1/n), a > 1 no perfect n-th power, 2 ≤ n < 2³²; node is the Pow(a, 1/n) or cbrt(a) node.
struct RootEntry {
  std::int64_t a;
  std::uint32_t n;
  kernel::ExprId node;
};

// A radical node and its value in K (coefficients of 1, t, t², …).
struct NfGenerator {
  kernel::ExprId expr;
  field::NfElem value;
};

// num/den over K, never reduced: no common factor is removed and den is not made monic.
struct KFrac {
  field::KPoly num;
  field::KPoly den;
};

// ---- Integer tests ------------------------------------------------------------------------------

// Whether x is c² for an integer c; false for negative x. Candidates around the double square
// root; a square that overflows 64 bits is no match.
[[nodiscard]] bool is_perfect_square_small(std::int64_t x);
// Whether a is cⁿ for a positive integer c (n ≥ 2); a power that overflows 64 bits is no match.
[[nodiscard]] bool is_perfect_power_small(std::int64_t a, std::uint32_t n);

// ---- Collecting and classifying constants -------------------------------------------------------

// Appends, in pre-order, every sqrt(d) of an Integer d that fits 64 bits, d > 1, d no perfect
// square. Walks Add, Mul, Pow and the arguments of every other Func; never enters a sqrt. Each
// distinct node is visited once, so a node repeated in the expression is appended once.
void collect_integer_sqrts(kernel::ExprId expr, const kernel::ExprPool& pool,
                           std::vector<SurdEntry>& surds);

// As collect_integer_sqrts for sqrt calls, and appends to `roots` every Pow(a, 1/n) (a an Integer
// of 64 bits, a > 1, 1 < n < 2³²) and cbrt(a) whose a is no perfect n-th power. Only one-argument
// Funcs are entered; a Pow radical is not entered (2^(3/2) is walked, its parts collect nothing).
void collect_integer_radicals(kernel::ExprId expr, const kernel::ExprPool& pool,
                              std::vector<SurdEntry>& surds, std::vector<RootEntry>& roots);

// The field of the distinct radicals of expr (first occurrence of each radicand kept): one surd is
// Quadratic, two are Biquadratic (the smaller radicand first), one root alone is PureRoot; every
// other mixture, none at all, and a root of degree past kMaxDenseDegree is Unsupported.
[[nodiscard]] ConstantFieldKind classify_constant_field(kernel::ExprId expr,
                                                        const kernel::ExprPool& pool);

// K and the value of each generator node: t² − d with √d = t; t⁴ − 2(p + q)t² + (p − q)² with
// √p and √q in the basis 1, t, t², t³; tⁿ − a with a^(1/n) = t (n coefficients). kind must come
// from classify_constant_field and not be Unsupported; anything else stops the operation.
[[nodiscard]] std::pair<field::NumberField, std::vector<NfGenerator>> constant_number_field(
    const ConstantFieldKind& kind);

// ---- Reading into K[x] and K(x) -----------------------------------------------------------------

// expr as a polynomial in x over K: x, the generator node g (standing for t), Integers of 64 bits,
// Rationals, sums, products and integer powers (a negative power only of a non-zero constant).
[[nodiscard]] std::optional<field::KPoly> kpoly_from_expr(kernel::ExprId expr, kernel::ExprId x,
                                                          kernel::ExprId g,
                                                          const field::NumberField& K,
                                                          const kernel::ExprPool& pool);
// The same with every node of the table standing for its value (first match in table order).
[[nodiscard]] std::optional<field::KPoly> kpoly_from_expr_table(kernel::ExprId expr,
                                                                kernel::ExprId x,
                                                                std::span<const NfGenerator> table,
                                                                const field::NumberField& K,
                                                                const kernel::ExprPool& pool);
// expr as an unreduced quotient over K: the grammar of kpoly_from_expr with any integer power of a
// non-zero quotient.
[[nodiscard]] std::optional<KFrac> kfrac_from_expr(kernel::ExprId expr, kernel::ExprId x,
                                                   kernel::ExprId g, const field::NumberField& K,
                                                   const kernel::ExprPool& pool);
[[nodiscard]] std::optional<KFrac> kfrac_from_expr_table(kernel::ExprId expr, kernel::ExprId x,
                                                         std::span<const NfGenerator> table,
                                                         const field::NumberField& K,
                                                         const kernel::ExprPool& pool);

// ---- Writing back -------------------------------------------------------------------------------

// a0 + a1·√d over Q(√d), g the node of √d; later coefficients are not read. Zero is the Integer 0.
[[nodiscard]] kernel::ExprId nf_elem_to_expr_quadratic(const field::NfElem& a, kernel::ExprId g,
                                                       kernel::ExprPool& pool);
// An element of the field of kind (not Unsupported) in the radical nodes of kind: Biquadratic in
// the basis 1, √p, √q, √p·√q; PureRoot as Σ aᵢ·gⁱ.
[[nodiscard]] kernel::ExprId nf_elem_to_expr(const field::NfElem& a, const ConstantFieldKind& kind,
                                             kernel::ExprPool& pool);
// Σ cᵢ·xⁱ, each cᵢ written as an element; the zero polynomial is the Integer 0.
[[nodiscard]] kernel::ExprId kpoly_to_expr_quadratic(const field::KPoly& p, kernel::ExprId x,
                                                     kernel::ExprId g, kernel::ExprPool& pool);
[[nodiscard]] kernel::ExprId kpoly_to_expr(const field::KPoly& p, kernel::ExprId x,
                                           const ConstantFieldKind& kind, kernel::ExprPool& pool);
// N, or Mul(N, Pow(D, −1)) unless den is empty or the constant 1.
[[nodiscard]] kernel::ExprId kfrac_to_expr_quadratic(const field::KPoly& num,
                                                     const field::KPoly& den, kernel::ExprId x,
                                                     kernel::ExprId g, kernel::ExprPool& pool);
[[nodiscard]] kernel::ExprId kfrac_to_expr(const field::KPoly& num, const field::KPoly& den,
                                           kernel::ExprId x, const ConstantFieldKind& kind,
                                           kernel::ExprPool& pool);

}  // namespace corvenna::integrate::risch
