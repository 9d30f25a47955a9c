// corvenna/integrate/risch: AlgField, the algebraic function field Q(x)[y]/(q) with its derivation.
//
// Where the integrator meets a radical y^n = P(x) it computes in Q(x)[y]/(q), q separable in y,
// with d/dx extended by y' = -q_x/q_y. An element is a RatFnPoly: RatFn coefficients of y^0,
// y^1, ... in ascending order. Every operation that returns an element reduces it modulo q, so
// results are trimmed and have fewer than deg_y q coefficients; inputs may be untrimmed or
// unreduced. For a reducible but separable q the same arithmetic runs, and an element sharing a
// factor with q has no inverse.
//
//   auto F = alg_field_for_radical(3, {mpq_class(0), 1});        // y^3 = x
//   auto y3 = alg_field_pow(*F, alg_field_generator(), 3);       // the constant x
//   auto yi = alg_field_pow(*F, alg_field_generator(), -1);      // y^2/x
//
// A missing inverse is an answer (absent), not an error: callers read it as "this expression has
// no representation here". A q that is not separable is a caller's bug and stops the operation.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/integrate/risch/ratfn.hpp"

namespace corvenna::integrate::risch {

// Σ a_i·y^i with a_i ∈ Q(x), ascending in i.
using AlgElem = RatFnPoly;

// ---- the field --------------------------------------------------------------------------

struct AlgField {
  RatFnPoly modulus;  // q_0, ..., q_d in powers of y, trimmed
  AlgElem y_prime;    // y' = -q_x·q_y⁻¹ mod q

  // The field of q = Σ q_coeffs[i]·y^i (each coefficient a polynomial in x). Stops with
  // "q is separable (squarefree, char 0): q_y is invertible mod q" when q_y has no inverse
  // modulo q; a q with no non-zero coefficient is outside the contract and stops as well.
  [[nodiscard]] static AlgField make(const std::vector<field::QPoly>& q_coeffs);
};

// The field of y^n = P(x), q = y^n - P. P must be non-zero. Absent when n passes
// kMaxDenseDegree: every element would carry that many coefficients.
[[nodiscard]] std::optional<AlgField> alg_field_for_radical(std::uint64_t n, const field::QPoly& p);

// ---- construction -----------------------------------------------------------------------

// y as (0, 1), not reduced (for deg_y q >= 2 it already is).
[[nodiscard]] AlgElem alg_field_generator();
[[nodiscard]] AlgElem alg_field_from_i64(const AlgField& f, std::int64_t k);
[[nodiscard]] AlgElem alg_field_from_ratfn(const AlgField& f, const field::RatFn& r);

// ---- queries ----------------------------------------------------------------------------

[[nodiscard]] bool alg_field_is_zero(const AlgElem& a);
// Equal once trailing zero coefficients are dropped; inputs are not reduced first.
[[nodiscard]] bool alg_field_eq(const AlgElem& a, const AlgElem& b);

// ---- operations -------------------------------------------------------------------------

// Any coefficient sequence modulo q.
[[nodiscard]] AlgElem alg_field_reduce(const AlgField& f, const AlgElem& a);
[[nodiscard]] AlgElem alg_field_add(const AlgField& f, const AlgElem& a, const AlgElem& b);
[[nodiscard]] AlgElem alg_field_sub(const AlgField& f, const AlgElem& a, const AlgElem& b);
[[nodiscard]] AlgElem alg_field_neg(const AlgField& f, const AlgElem& a);
[[nodiscard]] AlgElem alg_field_mul(const AlgField& f, const AlgElem& a, const AlgElem& b);
// a⁻¹, absent when gcd(a, q) is not 1 (in particular for zero).
[[nodiscard]] std::optional<AlgElem> alg_field_inv(const AlgField& f, const AlgElem& a);
// a^e by squaring; e = 0 gives 1 for every a. Absent when e < 0 and a has no inverse, and when
// the result would pass the dense limits of core/base/limits.hpp (a base 0 or ±1 never does).
[[nodiscard]] std::optional<AlgElem> alg_field_pow(const AlgField& f, const AlgElem& a,
                                                   std::int64_t e);
// D(a) = Σ a_i'·y^i + (∂a/∂y)·y', reduced.
[[nodiscard]] AlgElem alg_field_derivative(const AlgField& f, const AlgElem& a);

}  // namespace corvenna::integrate::risch
