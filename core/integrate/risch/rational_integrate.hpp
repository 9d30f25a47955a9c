// corvenna/integrate/risch: integration of rational functions over Q.
//
// The exact pipeline for Q(x) (Bronstein, Symbolic Integration I, ch. 2): cancel, split off the
// polynomial part, factor the denominator into squarefree powers (Yun), split the proper part into
// partial fractions over those powers, Hermite-reduce every repeated factor (the rational part),
// and integrate the squarefree rest into logarithms, by the Rothstein–Trager resultant when every
// residue is rational, otherwise factor by factor: atan or log closed forms for quadratics, RootSum
// nodes over the irreducible resultant factors of higher degree.
//
//   auto F = rational_integrate(e, x, pool);   // e = x/(x^2 + 1)  ->  (1/2)·log(x^2 + 1)
//
// Absent means "not a rational function of x over Q" or "a stage could not finish"; nothing here
// reports an error or prints. Answers are built in the pool unsimplified (Mul(1/2, log(u)), zero
// coefficients kept where the reduction produced them); callers simplify. The fresh symbols are
// "$rt_param$" (the resultant parameter) and "$root$" (the bound symbol of every RootSum), both
// commutative of domain Complex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <gmpxx.h>

#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"
#include "core/field/qpoly.hpp"

namespace corvenna::integrate::risch {

using kernel::ExprId;
using kernel::ExprPool;

// ---- Squarefree factorisation and partial fractions -------------------------------------------

// One factor of a squarefree factorisation: monic, squarefree, of degree ≥ 1.
struct SquarefreeFactor {
  field::QPoly factor;
  std::uint64_t multiplicity = 0;
};

// Yun's squarefree factorisation of monic(p): pairwise coprime factors in increasing multiplicity,
// no multiplicity twice, monic(p) = Π factor^multiplicity. Empty for zero and constants; absent
// only when the loop passes its guard of deg p + 3 rounds (it cannot in exact arithmetic).
[[nodiscard]] std::optional<std::vector<SquarefreeFactor>> qpoly_squarefree_factor(
    const field::QPoly& p);

// Numerators N_i with n/(M_0·…·M_{s−1}) = Σ N_i/M_i, one per modulus and in their order. Each
// modulus is of degree ≥ 1; N_0 … N_{s−2} are reduced below their modulus and the last is what
// remains (below its modulus when n is proper). Absent for no moduli and when a modulus is not
// coprime to the product of those after it. A zero modulus stops the operation.
[[nodiscard]] std::optional<std::vector<field::QPoly>> qpoly_partial_fractions(
    const field::QPoly& n, std::span<const field::QPoly> moduli);

// ---- Logarithmic parts ------------------------------------------------------------------------

// The terms c·log(gcd(a − c·b′, b)) over the rational roots c of res_x(a − z·b′, b), in the order
// the integer factoriser lists them (c = 1 gives the bare log). b is monic, squarefree, of degree
// ≥ 1 and coprime to a, with deg a < deg b; bp is b′. Absent when some residue is irrational or
// the resultant, its conversion or its factorisation fails.
[[nodiscard]] std::optional<std::vector<ExprId>> rothstein_trager_log_part(const field::QPoly& a,
                                                                           const field::QPoly& b,
                                                                           const field::QPoly& bp,
                                                                           ExprId var,
                                                                           ExprPool& pool);

// The logarithmic part of a/b (b squarefree, deg a < deg b) factor by factor over the irreducible
// factors of b: c·log(f) for linear f; the atan form (complex roots) or a difference of logs (real
// roots) for quadratic f; for higher degree the rational residues as logs and one RootSum per
// irreducible resultant factor of degree ≥ 2, its gcd taken over Q[$root$]/(h). Absent when a
// factorisation, split, resultant or gcd fails.
[[nodiscard]] std::optional<std::vector<ExprId>> rational_log_part_algebraic(const field::QPoly& a,
                                                                             const field::QPoly& b,
                                                                             ExprId var,
                                                                             ExprPool& pool);

// The monic irreducible factors of p over Q, each repeated by its multiplicity, in the order of
// the integer factoriser; `symbol` is the Symbol to convert through. Empty for a non-zero
// constant, absent for zero or when the conversion or the factoriser fails.
[[nodiscard]] std::optional<std::vector<field::QPoly>> qpoly_monic_factors(const field::QPoly& p,
                                                                           ExprId symbol,
                                                                           ExprPool& pool);

// e when c = 1, else Mul(c, e).
[[nodiscard]] ExprId scale_expr_by_rational(const mpq_class& c, ExprId e, ExprPool& pool);

// ---- The integrator ---------------------------------------------------------------------------

// An antiderivative of a rational function of `var` (a Symbol) with rational coefficients, without
// a constant of integration: one term as it is, several as one Add; a polynomial, also one written
// as a quotient that cancels (x/x, (x^2 - 1)/(x - 1)), gives its polynomial antiderivative and zero
// gives the Integer 0. Absent for anything else and when a stage fails.
[[nodiscard]] std::optional<ExprId> rational_integrate(ExprId integrand, ExprId var,
                                                       ExprPool& pool);

}  // namespace corvenna::integrate::risch
