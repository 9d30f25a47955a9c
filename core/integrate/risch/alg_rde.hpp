// corvenna/integrate/risch: algebraic coefficient fields of the Risch integrator and the Risch
// differential equation over them.
//
// Three layers, each used by the exponential case and the algebraic strategies:
//   - QuadElem: a + b·y in Q(x)(y), y² = P, read from an expression holding one square-root node;
//   - solve_alg_rde: u′ + f·u = g in an algebraic function field K = Q(x)[y]/(q), by
//     undetermined coefficients over a few candidate denominators and exact elimination over Q;
//   - readers of an expression into K for the radical fields the integrator builds (y^n = P,
//     θ = √p + √q, y = √(a + √b)), and the exponential case's branch over a nested radical.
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
#include <expected>
#include <optional>
#include <vector>

#include "core/integrate/risch/alg_field.hpp"
#include "core/integrate/strategy/error.hpp"
#include "core/kernel/derivation.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"
#include "core/field/qpoly.hpp"

namespace corvenna::integrate::risch {

using kernel::ExprId;
using kernel::ExprPool;
using kernel::RewriteStep;

// ---------------------------------------------------------------------------------------------
// Elements a + b·y of Q(x)(y), y² = P

// num/den as fraction_from_expr reads it: neither reduced nor made monic. Not field::RatFn, which
// reduces by the full gcd after every operation: the reader's size limits are measured on these
// unreduced polynomials, and reducing would change both them and the cost. Sums keep a shared
// denominator and drop a zero operand instead of multiplying denominators out, so that the
// unreduced fractions grow additively, not exponentially, under repeated products.
struct QFrac {
  field::QPoly num;
  field::QPoly den = field::qpoly_one();

  [[nodiscard]] bool is_zero() const { return num.is_zero(); }
  // (n₁·d₂ + n₂·d₁, d₁·d₂); (n₁ + n₂, d) when both denominators are d; the other operand
  // unchanged when one numerator is zero.
  [[nodiscard]] QFrac add(const QFrac& v) const;
  [[nodiscard]] QFrac mul(const QFrac& v) const;
};

// a + b·y over Q(x), not over a number field, so not an NfElem; and not an AlgElem of y² − P,
// whose coefficients are reduced RatFns (see QFrac).
struct QuadElem {
  QFrac a;  // the rational part
  QFrac b;  // the coefficient of y
};

// (1, 0) and (0, 1), each part over the denominator 1.
[[nodiscard]] QuadElem quad_elem_one();
[[nodiscard]] QuadElem quad_elem_generator();

// (a₁a₂ + b₁b₂P) + (a₁b₂ + b₁a₂)·y.
[[nodiscard]] QuadElem quad_elem_mul(const QuadElem& u, const QuadElem& v, const field::QPoly& p);

// u^n by squaring; a negative n inverts through the norm a² − b²·P first. Absent when the norm is
// zero (n < 0) or when the result would pass the dense limits.
[[nodiscard]] std::optional<QuadElem> quad_elem_pow(const QuadElem& u, std::int64_t n,
                                                    const field::QPoly& p);

// e as a + b·y, the node r standing for y (r must be sqrt(w) or Pow(w, 1/2); that r squares to P
// is the caller's promise). An expression free of r reads through fraction_from_expr; one holding r
// is built from r, sums, products and Integer powers only. Absent outside that grammar, for an
// r of any other form, and past the dense limits. Writes nothing to the pool.
[[nodiscard]] std::optional<QuadElem> quad_elem_from_expr(ExprId e, ExprId r, const field::QPoly& p,
                                                          ExprId x, const ExprPool& pool);

// ---------------------------------------------------------------------------------------------
// The Risch differential equation u′ + f·u = g in K = Q(x)[y]/(q)

// max(h, 0) + 2, h the largest x-degree of a numerator or denominator among the coefficients of
// f, g and of (y^e)′ for e < deg_y q.
[[nodiscard]] std::uint64_t alg_rde_degree_bound(const AlgField& k, const AlgElem& f,
                                                 const AlgElem& g);

// The lcm D of the denominators of every coefficient of (y^l)′ (l < deg_y q), f and g; the
// candidate denominators of the ansatz are 1, D, D², D³.
[[nodiscard]] field::QPoly alg_rde_common_denominator(const AlgField& k, const AlgElem& f,
                                                      const AlgElem& g);

// One trial of the ansatz u = Σ c_{j,i}·x^i·y^j/E, j < deg_y q, i ≤ n: the exact linear system
// over Q, eliminated; the candidate when it satisfies the equation, absent otherwise.
[[nodiscard]] std::optional<AlgElem> alg_rde_trial(const AlgField& k, const AlgElem& f,
                                                   const AlgElem& g, const field::QPoly& e,
                                                   std::uint64_t n);

// u with u′ + f·u = g: the candidates E = 1, D, D², D³ in turn and, for each, the least x-degree
// n ≤ min(max(bound, 6), 48) whose trial succeeds. Absent when q has no y or nothing is found.
[[nodiscard]] std::optional<AlgElem> solve_alg_rde(const AlgField& k, const AlgElem& f,
                                                   const AlgElem& g);
// The same with f ∈ Q(x).
[[nodiscard]] std::optional<AlgElem> solve_alg_rde_ratfn_coeff(const AlgField& k,
                                                               const field::RatFn& f,
                                                               const AlgElem& g);

// ---------------------------------------------------------------------------------------------
// Expressions as elements of radical fields
//
// One reader for the three fields: a rational function of x embeds; sums, products and Integer
// powers (a negative one inverts) are the field's; the radicals map as the field says, and any
// other node, or a radical the field does not hold, reads as absent. Past the dense limits the
// answer is absent too.

// √(a + √b): b non-zero and no square in Q[x], a possibly zero.
struct NestedRadicand {
  field::QPoly a;
  field::QPoly b;
  bool operator==(const NestedRadicand&) const = default;
};

// Pow(w, p/q), sqrt(w) as (1, 2) and cbrt(w) as (1, 3) map to y^((n/q)·p) when q > 1 divides n
// and w reads as the polynomial P itself.
[[nodiscard]] std::optional<AlgElem> alg_field_from_expr(ExprId e, std::uint64_t n,
                                                         const field::QPoly& p, const AlgField& k,
                                                         ExprId x, const ExprPool& pool);

// Only square roots: sqrt(w) and Pow(w, m/2) map to (√p)^m or (√q)^m as w reads as p or q.
[[nodiscard]] std::optional<AlgElem> alg_field_from_expr_compositum(
    ExprId e, ExprId x, const ExprPool& pool, const field::QPoly& p, const field::QPoly& q,
    const AlgElem& sqrt_p, const AlgElem& sqrt_q, const AlgField& k);

// Only square roots: √(a + √b) maps to y, √b to s, and Pow(w, m/2) to (√w)^m.
[[nodiscard]] std::optional<AlgElem> alg_field_from_expr_nested(
    ExprId e, ExprId x, const ExprPool& pool, const field::QPoly& a, const field::QPoly& b,
    const AlgElem& y, const AlgElem& s, const AlgField& k);

// An Add of polynomial terms and exactly one sqrt(w) or Pow(w, 1/2), w a polynomial that is no
// square, as (sum of the polynomial terms, w); absent otherwise.
[[nodiscard]] std::optional<NestedRadicand> nested_radicand_parts(ExprId e, ExprId x,
                                                                  const ExprPool& pool);

// The exponential case's last branch: ∫ c·θ^k dx for a coefficient c = free·d with d in
// Q(x)(√(a + √b)), e = θ^k as exp_power writes it. Absent (not applicable) unless d holds exactly
// one nested radicand and reads in its field; NotImplemented when solve_alg_rde finds no
// solution of v′ + k·η′·v = d there (its ansatz is bounded, so that is no proof); otherwise the
// answer, with one step "risch_exp_nested_radical_poly" from c.
[[nodiscard]] std::optional<std::expected<ExprId, IntegrationError>> risch_exp_nested_radical_poly(
    ExprId d, std::int64_t k, const field::QPoly& eta_prime, ExprId e, ExprId free, ExprId c,
    ExprId x, ExprPool& pool, std::vector<RewriteStep>& steps);

}  // namespace corvenna::integrate::risch
