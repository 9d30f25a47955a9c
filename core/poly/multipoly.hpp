// corvenna/poly: MultiPoly, the sparse multivariate integer polynomial over a list of variables.
//
// The common currency of the multivariate code: expressions expand into it (from_expr,
// poly_normal), FLINT computes its gcd, exact quotients and factorisation, RationalFunction keeps
// two of them, and the resultant code reads it.
//
//   auto p = MultiPoly::from_expr(e, {x, y}, pool);   // e = (x + y)^2
//   p->fmt();                                          // "x1^2 + 2x0x1 + x0^2"
//   ExprId back = p->to_expr(pool);
//
// Representation: `terms` maps an exponent vector (entry i for variable i, trailing zeros
// removed, the constant monomial the empty vector) to a non-zero coefficient. The map's order is
// lexicographic with variable 0 most significant, so iteration runs from the constant term up and
// the last entry is the leading monomial. Exponents are 32-bit: a product or power whose exponents
// would pass 4294967295, or whose result would pass the size limits of core/flint/error.hpp, is
// refused with ConversionError ExponentTooLarge instead of wrapping or exhausting memory.
//
// Variable lists: the binary operations require equal lists (same_variable_list) and stop the
// operation otherwise; callers that take lists from a user check them first.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <absl/container/btree_set.h>
#include <gmpxx.h>

#include "core/flint/mpoly.hpp"
#include "core/flint/poly.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"
#include "core/poly/error.hpp"

namespace corvenna::poly {

using kernel::ExprId;
using kernel::ExprPool;

// Exponent vector -> non-zero coefficient (see the header comment).
using MultiTerms = flint::MpolyTerms;
using VarList = std::vector<ExprId>;

struct MultiPolyFactorization;

class MultiPoly {
 public:
  VarList vars;
  MultiTerms terms;

  MultiPoly() = default;
  MultiPoly(VarList v, MultiTerms t) : vars(std::move(v)), terms(std::move(t)) {}

  // ---- construction ----------------------------------------------------------------------------

  // {[] -> c}; the zero polynomial for c = 0.
  static MultiPoly constant(VarList vars, std::int64_t c);
  // The expression expanded over `vars` (see multipoly_from_expr_rec).
  [[nodiscard]] static std::expected<MultiPoly, ConversionError> from_expr(ExprId expr,
                                                                           VarList vars,
                                                                           const ExprPool& pool);

  // ---- arithmetic (operands consumed; the lists must be equal, else the operation stops) --------

  static MultiPoly add(MultiPoly a, MultiPoly b);
  static MultiPoly sub(MultiPoly a, MultiPoly b);
  // ExponentTooLarge when the product passes the exponent or size limits.
  [[nodiscard]] static std::expected<MultiPoly, ConversionError> mul(MultiPoly a, MultiPoly b);
  static MultiPoly neg(MultiPoly a);

  // Map level: acc + b (both consumed); a · b and m^n (operands only read; m^0 = 1, also for 0).
  static MultiTerms add_terms(MultiTerms acc, MultiTerms b);
  [[nodiscard]] static std::expected<MultiTerms, ConversionError> mul_terms(const MultiTerms& a,
                                                                            const MultiTerms& b);
  [[nodiscard]] static std::expected<MultiTerms, ConversionError> pow(const MultiTerms& m,
                                                                      std::uint32_t n);
  // The two strategies behind mul_terms, kept apart for tests and bench/: term by term, and
  // through FLINT's multivariate product. Both trust the caller's size check.
  static MultiTerms mul_terms_sparse(const MultiTerms& a, const MultiTerms& b);
  static MultiTerms mul_terms_flint(const MultiTerms& a, const MultiTerms& b);

  // ---- queries ---------------------------------------------------------------------------------

  [[nodiscard]] bool is_zero() const noexcept { return terms.empty(); }
  // Whether the polynomial is the constant 1 (or -1 with `signed_one`).
  [[nodiscard]] bool is_one(bool signed_one = false) const;
  // The gcd of the coefficients, >= 0; 0 for the zero polynomial.
  [[nodiscard]] mpz_class integer_content() const;
  // The coefficients divided by the content, signs kept; the zero polynomial stays zero.
  [[nodiscard]] MultiPoly primitive_part() const;
  // Every coefficient divided exactly by n (n = 0 stops the operation with "division by zero").
  [[nodiscard]] MultiPoly scalar_divexact(const mpz_class& n) const;
  // The largest exponent sum (exact, so a 64-bit value); 0 for the zero polynomial.
  [[nodiscard]] std::uint64_t total_degree() const;

  // ---- text ------------------------------------------------------------------------------------

  // "5 - x1 + 3x0^2x1": terms in map order, variables named x0, x1, ...
  [[nodiscard]] std::string fmt() const;
  // The same with the names of the pool's Symbol nodes ("x{j}" for other kinds of variable).
  [[nodiscard]] std::string display_named(const ExprPool& pool) const;
  // "MultiPoly(vars=[ExprId(3), ExprId(5)], " + fmt() + ")".
  [[nodiscard]] std::string debug_fmt() const;

  // ---- conversions -----------------------------------------------------------------------------

  // Sum of coefficient · variables products built through the pool (see poly_normal).
  [[nodiscard]] ExprId to_expr(ExprPool& pool) const;
  [[nodiscard]] flint::FlintMpoly to_flint_mpoly(const flint::FlintMpolyCtx& ctx) const;
  // Nothing when a variable other than variable 0 occurs.
  [[nodiscard]] std::optional<flint::FlintPoly> to_flint_poly() const;
  static MultiPoly from_flint_poly(VarList vars, const flint::FlintPoly& f);

  // ---- FLINT operations ------------------------------------------------------------------------

  // The gcd with a positive leading coefficient; nothing for different lists, a zero operand or
  // when FLINT gives up.
  [[nodiscard]] static std::optional<MultiPoly> gcd(const MultiPoly& a, const MultiPoly& b);
  // a / b when exact; nothing otherwise (the lists are not compared).
  [[nodiscard]] static std::optional<MultiPoly> div_exact(const MultiPoly& a, const MultiPoly& b);
  // ZeroPolynomial for 0, FlintFailure when FLINT fails.
  [[nodiscard]] std::expected<MultiPolyFactorization, FactorError> factor_z() const;
};

// unit · Π factor^exponent, factors in FLINT's order over copies of the input's list.
struct MultiPolyFactorization {
  std::vector<std::pair<MultiPoly, std::uint32_t>> factors;
  mpz_class unit;

  // The product back (over the first factor's list; the empty list without factors).
  [[nodiscard]] MultiPoly expand() const;
};

// Same length and the same ids in order.
[[nodiscard]] bool same_variable_list(std::span<const ExprId> a,
                                      std::span<const ExprId> b) noexcept;
// Stops the operation with the variable-list assertion (both lists shown) when they differ.
void require_same_variable_list(std::span<const ExprId> a, std::span<const ExprId> b);

// A variable list without its repeats, in order of first occurrence, and where each entry first
// occurs in the list. Variable i of a polynomial over the list is its first occurrence, so a
// repeat only widens the exponent vectors (and FLINT's contexts); work over `vars` and spread the
// result back with spread_terms to answer as over the whole list.
struct DistinctVariables {
  VarList vars;
  std::vector<std::size_t> positions;  // ascending
  [[nodiscard]] bool has_repeats(std::size_t list_length) const {
    return vars.size() != list_length;
  }
};
[[nodiscard]] DistinctVariables distinct_variables(std::span<const ExprId> vars);
// Terms over d.vars as terms over the list d came from.
[[nodiscard]] MultiTerms spread_terms(MultiTerms m, const DistinctVariables& d);

// The expression as a term map over `vars`: Symbol nodes of the list are variables (first
// occurrence), integers constants; Add, Mul and Pow with a constant integer exponent in [0, 2^32)
// are expanded. Errors, the first in evaluation order (for a Pow the exponent before the base):
// UnexpectedSymbol, NonIntegerCoefficient, NonConstantExponent, NegativeExponent,
// ExponentTooLarge, UnsupportedFunction (the function's name, or "piecewise_or_predicate").
// Iterative, and each distinct node is converted once.
[[nodiscard]] std::expected<MultiTerms, ConversionError> multipoly_from_expr_rec(
    ExprId expr, std::span<const ExprId> vars, const ExprPool& pool);

// The expanded form of a polynomial expression over `vars`; equal polynomials give equal ids.
[[nodiscard]] std::expected<ExprId, ConversionError> poly_normal(ExprId expr,
                                                                 std::span<const ExprId> vars,
                                                                 ExprPool& pool);

// One step of the free-symbol walk: records `id` in `symbols` when it is a Symbol and returns its
// children (every node kind; quantifier variables included).
[[nodiscard]] std::vector<ExprId> symbol_walk_step(const ExprPool& pool, ExprId id,
                                                   absl::btree_set<ExprId>& symbols);

}  // namespace corvenna::poly
