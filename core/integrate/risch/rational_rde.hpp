// corvenna/integrate/risch: the Risch differential equation y′ + f·y = g over Q(x) and K(x).
//
// The base-field workhorse of the exponential case, the simple-radical integrator and the
// differential fields: one rational y with y′ + f·y = g, or a proof that none exists. The method
// is complete (Bronstein, Symbolic Integration I, §6.1–6.4): f is weakly normalised first (a
// simple pole of f with a positive integer residue n lets y have a pole of order n there that g
// does not show, so y = z/p^n moves it into the unknown), the denominator of z is then bounded by
// the normal part of g's denominator beside f's, and the polynomial equation a·q′ + b·q = c left
// for the numerator is solved to its degree bound, the cancellation case where −lc(b)/lc(a) is an
// integer included. That equation is triangular from its top coefficient down with at most one
// free unknown, so it costs (degree bound)·(deg a + deg b) field operations, not an elimination.
// Every candidate is checked against the whole equation before it is returned.
//
//   auto y = solve_rational_rde({}, {Q(1)}, {Q(1)}, {Q(0), Q(0), Q(1)});   // y′ = 1/x²
//   // (num, den) = ([−1], [0, 1]): y = −1/x
//
// The decide_* entries say which of three things happened: a solution, a proof that there is
// none (RdeVerdict::NoSolution, on which a caller may rest a proof of non-elementarity), or
// neither (Undecided: a size limit, a failed number-field operation or an invalid input stopped
// the solver first). The solve_* entries answer the solution or absent for the other two.
//
// Answers are (num, den) pairs: den monic, coprime to num, zero as (empty, [1]). Inputs need not
// be trimmed or reduced and are never changed.
//
// The same file holds the Q[x] services of the radical branches: collectors of the radicals of a
// coefficient, and the coordinates of √p in Q(x)(√p + √q). The exact square root of a rational is
// field::rational_sqrt (core/field/multi_quadratic.hpp), a quotient written as an expression
// ratfn_to_expr (core/poly/qpoly_expr.hpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <gmpxx.h>

#include "core/field/linear.hpp"
#include "core/field/kpoly.hpp"
#include "core/integrate/risch/ratfn.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"
#include "core/field/qpoly.hpp"

namespace corvenna::integrate::risch {

using kernel::ExprId;
using kernel::ExprPool;

// ---- Types --------------------------------------------------------------------------------------

// num/den with den monic and gcd(num, den) = 1.
using QRdeSolution = std::pair<field::QPoly, field::QPoly>;
using KRdeSolution = std::pair<field::KPoly, field::KPoly>;

// Largest linear system (rows × unknowns) the parametric equation may pose: past it the degree
// bound asks for more exact elimination than any integrand here warrants (about 2048² cells,
// cubic time), and the answer is Undecided.
inline constexpr std::uint64_t kMaxRdeSystemCells = std::uint64_t{1} << 22;

// A square root of a polynomial: its radicand (degree ≥ 1) and the radical node as it occurs
// (the sqrt call or the power with exponent m/2).
using SqrtRadical = std::pair<field::QPoly, ExprId>;
// P^(1/n): the root index n ≥ 2 and the radicand P (degree ≥ 1).
using Radical = std::pair<std::uint64_t, field::QPoly>;

// What a complete solver found. NoSolution is a proof; Undecided claims nothing.
enum class RdeVerdict : std::uint8_t { Solved, NoSolution, Undecided };

template <class Solution>
struct RdeDecision {
  RdeVerdict verdict = RdeVerdict::Undecided;
  Solution solution{};  // meaningful when verdict is Solved

  [[nodiscard]] bool solved() const { return verdict == RdeVerdict::Solved; }
  [[nodiscard]] std::optional<Solution> take() && {
    if (!solved()) return std::nullopt;
    return std::move(solution);
  }
};
using QRdeDecision = RdeDecision<QRdeSolution>;
using KRdeDecision = RdeDecision<KRdeSolution>;

// Largest degree bound (of a numerator, or of the weak normaliser) the solver works to: past it
// the answer is Undecided, never NoSolution.
inline constexpr std::int64_t kMaxRdeDegree = std::int64_t{1} << 14;

// ---- Over Q(x) ----------------------------------------------------------------------------------

// y′ + (f_num/f_den)·y = g_num/g_den. Undecided for a zero f_den (whatever g is) and for a zero
// g_den with g_num ≠ 0; g = 0 answers 0 at once. Where the equation has many solutions (f = 0,
// or f = −u′/u for a rational u) the one whose free constant is 0 is returned.
[[nodiscard]] QRdeDecision decide_rational_rde(const field::QPoly& f_num, const field::QPoly& f_den,
                                               const field::QPoly& g_num,
                                               const field::QPoly& g_den);
// The solution of decide_rational_rde; absent when it did not solve.
[[nodiscard]] std::optional<QRdeSolution> solve_rational_rde(const field::QPoly& f_num,
                                                             const field::QPoly& f_den,
                                                             const field::QPoly& g_num,
                                                             const field::QPoly& g_den);

// y′ + f·y = g_num/g_den with f a polynomial.
[[nodiscard]] QRdeDecision decide_rational_rde_poly(const field::QPoly& f,
                                                    const field::QPoly& g_num,
                                                    const field::QPoly& g_den);
[[nodiscard]] std::optional<QRdeSolution> solve_rational_rde_poly(const field::QPoly& f,
                                                                  const field::QPoly& g_num,
                                                                  const field::QPoly& g_den);

// Whether exp(η) with η′ = n/d (d ≠ 0) is algebraic over Q(x) (up to a constant factor):
// η′ = u′/(m·u) for a rational u and an integer m ≠ 0 exactly when η′ is proper with simple
// poles whose residues are all rational numbers, as exp(½·log x) = √x. Otherwise exp(η) is
// transcendental over Q̄(x), and only then does an equation without a rational solution prove
// a term of the exponential case non-elementary.
[[nodiscard]] bool exp_is_algebraic(const field::QPoly& n, const field::QPoly& d);

// The exact solver over Q (core/field): free unknowns are 0, absent when inconsistent.
using field::solve_linear_system_q;

// ---- Over K(x) ----------------------------------------------------------------------------------
//
// K = Q(α) a number field. Every failed K operation (a gcd, an exact quotient or an inverse that
// does not exist, as with a reducible minimal polynomial) is Undecided, never a proof.
// Coefficients need not be reduced modulo the minimal polynomial.

// y′ + f·y = g_num/g_den with f in K[x]: the twin of decide_rational_rde_poly, by the same
// method. Undecided for a zero g_den with g_num ≠ 0; g = 0 answers 0.
[[nodiscard]] KRdeDecision decide_rational_rde_over_k(const field::NumberField& K,
                                                      const field::KPoly& f,
                                                      const field::KPoly& g_num,
                                                      const field::KPoly& g_den);
[[nodiscard]] std::optional<KRdeSolution> solve_rational_rde_over_k(const field::NumberField& K,
                                                                    const field::KPoly& f,
                                                                    const field::KPoly& g_num,
                                                                    const field::KPoly& g_den);

// The exact solver over K (field::solve_linear_system) on the entries reduced modulo the minimal
// polynomial, so that an unreduced multiple of it counts as zero; absent also when a pivot has no
// inverse.
[[nodiscard]] std::optional<std::vector<field::NfElem>> solve_linear_system_k(
    const field::NumberField& K, std::vector<std::vector<field::NfElem>> matrix,
    std::vector<field::NfElem> rhs, std::size_t ncols);

// The constant c in K for which a − c·(k + 1)·w has an antiderivative in K(x) (the top coefficient
// of a polynomial in a logarithm t with t′ = w). Outer value absent: no such c (also for a zero
// a_den); inner value absent: no logarithmic term, because w is zero or has a zero denominator.
// a = 0 gives c = 0. The antiderivative is checked, not returned.
[[nodiscard]] std::optional<std::optional<field::NfElem>> solve_log_coeff_rde_over_k(
    const field::NumberField& K, const field::KPoly& a_num, const field::KPoly& a_den,
    const field::KPoly& w_num, const field::KPoly& w_den, std::uint64_t k);
// The same with its verdict: Solved with the inner value above, NoSolution only when the search
// was complete (w proper, as every logarithmic derivative is, the system within
// kMaxRdeSystemCells, every K operation defined), Undecided otherwise.
[[nodiscard]] RdeDecision<std::optional<field::NfElem>> decide_log_coeff_rde_over_k(
    const field::NumberField& K, const field::KPoly& a_num, const field::KPoly& a_den,
    const field::KPoly& w_num, const field::KPoly& w_den, std::uint64_t k);

// ---- Radicals over Q[x] -------------------------------------------------------------------------
//
// The collectors walk sums, products and the bases of powers (never an exponent) and append, in
// walk order, the radicals whose radicand is a polynomial in x of degree ≥ 1: powers whose
// exponent is a Rational m/n (the numerator is ignored, so (x + 1)^(3/2) is a square root of
// x + 1), and the one-argument calls "sqrt" (and "cbrt" for collect_poly_radicals). A radical node
// is not looked into; no other function and no other kind of node is entered, so the radical in
// exp(√x) is not collected. A node met twice (shared) is collected once; distinct nodes with the
// same radicand are all appended.

// The square roots: Pow(B, m/2) with B a polynomial, and sqrt(A) with A a polynomial (a sqrt
// call with any other argument is not entered either).
void collect_sqrt_poly_radicals(ExprId expr, ExprId x, const ExprPool& pool,
                                std::vector<SqrtRadical>& out);
// The square-root radicands only: every base of a power m/2 and argument of a sqrt goes through
// push_nonconstant_radicand and is never entered.
void collect_sqrt_radicands(ExprId expr, ExprId x, const ExprPool& pool,
                            std::vector<field::QPoly>& out);
// The radicals of every index: Pow(B, m/n) (n read as an unsigned 64-bit integer), sqrt(A) as
// n = 2, cbrt(A) as n = 3.
void collect_poly_radicals(ExprId expr, ExprId x, const ExprPool& pool, std::vector<Radical>& out);
// The one radical of expr: absent when it has none or two distinct ones (equal index and equal
// radicand count as one), so √x with √(x + 1), or √(x + 1) with ∛(x + 1), give none.
[[nodiscard]] std::optional<Radical> collect_radical_generators(ExprId expr, ExprId x,
                                                                const ExprPool& pool);

// The coordinates of √p over 1, θ, θ², θ³ in Q(x)(θ), θ = √p + √q: from
// θ³ = (p + 3q)·√p + (3p + q)·√q, √p = −(3p + q)/(2(q − p))·θ + θ³/(2(q − p)). √q is the same
// call with p and q exchanged. p = q is a caller's bug and stops with RatFn's zero denominator.
[[nodiscard]] std::array<field::RatFn, 4> sqrt_in_compositum(const field::QPoly& p,
                                                             const field::QPoly& q);

}  // namespace corvenna::integrate::risch
