// corvenna/integrate/risch: algebraic coefficient fields of the Risch integrator and the Risch
// differential equation over them.
//
// Three layers, each used by the exponential case and the algebraic strategies:
//   - QuadElem: a + b·y in Q(x)(y), y² = P, read from an expression holding one square-root node;
//   - solve_alg_rde: u′ + f·u = g in an algebraic function field K = Q(x)[y]/(q), by
//     undetermined coefficients over a few candidate denominators and exact elimination over Q;
//
//   AlgField K = *alg_field_for_radical(2, {mpq_class(0), 1});             // y² = x
//   AlgElem g{RatFn{}, RatFn::make({mpq_class(-1, 2)}, {0, 0, 1})};        // −y/(2x²)
//   std::optional<AlgElem> u = solve_alg_rde(K, AlgElem{}, g);             // y/x
//
// An absent answer means "no solution of the searched shape" (or an input outside the reader's
// grammar), never an error; every solution is checked against the whole equation before it is
// returned. Sizes are capped by core/base/limits.hpp: past the cap the answer is absent.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "core/integrate/risch/alg_field.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"
#include "core/poly/qpoly.hpp"

namespace corvenna::integrate::risch {

using kernel::ExprId;
using kernel::ExprPool;

// ---------------------------------------------------------------------------------------------
// Elements a + b·y of Q(x)(y), y² = P

// num/den as ratfn_from_expr reads it: neither reduced nor made monic. Sums keep a shared
// denominator and drop a zero operand instead of multiplying denominators out, so that the
// unreduced fractions grow additively, not exponentially, under repeated products.
using QFrac = std::pair<QPoly, QPoly>;

struct QuadElem {
  QFrac a;  // the rational part
  QFrac b;  // the coefficient of y
};

// (n₁·d₂ + n₂·d₁, d₁·d₂); (n₁ + n₂, d) when both denominators are d; the other operand unchanged
// when one numerator is zero.
[[nodiscard]] QFrac qfrac_add(const QFrac& u, const QFrac& v);

// (1, 0) and (0, 1), each part over the denominator 1.
[[nodiscard]] QuadElem quad_elem_one();
[[nodiscard]] QuadElem quad_elem_generator();

// (a₁a₂ + b₁b₂P) + (a₁b₂ + b₁a₂)·y.
[[nodiscard]] QuadElem quad_elem_mul(const QuadElem& u, const QuadElem& v, const QPoly& p);

// u^n by squaring; a negative n inverts through the norm a² − b²·P first. Absent when the norm is
// zero (n < 0) or when the result would pass the dense limits.
[[nodiscard]] std::optional<QuadElem> quad_elem_pow(const QuadElem& u, std::int64_t n,
                                                    const QPoly& p);

// e as a + b·y, the node r standing for y (r must be sqrt(w) or Pow(w, 1/2); that r squares to P
// is the caller's promise). An expression free of r reads through ratfn_from_expr; one holding r
// is built from r, sums, products and Integer powers only. Absent outside that grammar, for an
// r of any other form, and past the dense limits. Writes nothing to the pool.
[[nodiscard]] std::optional<QuadElem> quad_elem_from_expr(ExprId e, ExprId r, const QPoly& p,
                                                          ExprId x, const ExprPool& pool);

// ---------------------------------------------------------------------------------------------
// The Risch differential equation u′ + f·u = g in K = Q(x)[y]/(q)

// x^k.
[[nodiscard]] QPoly qpoly_monomial(std::uint64_t k);

// max(h, 0) + 2, h the largest x-degree of a numerator or denominator among the coefficients of
// f, g and of (y^e)′ for e < deg_y q.
[[nodiscard]] std::uint64_t alg_rde_degree_bound(const AlgField& k, const AlgElem& f,
                                                 const AlgElem& g);

// The lcm D of the denominators of every coefficient of (y^l)′ (l < deg_y q), f and g; the
// candidate denominators of the ansatz are 1, D, D², D³.
[[nodiscard]] QPoly alg_rde_common_denominator(const AlgField& k, const AlgElem& f,
                                               const AlgElem& g);

// One trial of the ansatz u = Σ c_{j,i}·x^i·y^j/E, j < deg_y q, i ≤ n: the exact linear system
// over Q, eliminated; the candidate when it satisfies the equation, absent otherwise.
[[nodiscard]] std::optional<AlgElem> alg_rde_trial(const AlgField& k, const AlgElem& f,
                                                   const AlgElem& g, const QPoly& e,
                                                   std::uint64_t n);

// u with u′ + f·u = g: the candidates E = 1, D, D², D³ in turn and, for each, the least x-degree
// n ≤ min(max(bound, 6), 48) whose trial succeeds. Absent when q has no y or nothing is found.
[[nodiscard]] std::optional<AlgElem> solve_alg_rde(const AlgField& k, const AlgElem& f,
                                                   const AlgElem& g);
// The same with f ∈ Q(x).
[[nodiscard]] std::optional<AlgElem> solve_alg_rde_ratfn_coeff(const AlgField& k, const RatFn& f,
                                                               const AlgElem& g);

}  // namespace corvenna::integrate::risch
