// corvenna/integrate/algebraic: elementary antiderivatives G(x, y) + c·log f(x, y) of A + B·y on
// genus-one curves y² = P(x), P squarefree of degree 3 or 4.
//
// Hermite reduction on the curve leaves the algebraic part G and a remainder whose residue
// divisor must be torsion (FIND-ORDER). The divisor is carried to an elliptic model, its class
// summed there; k times it is principal, and its function, a quotient of lines, is pulled back to
// the curve. A candidate is kept only after a numeric check of its derivative.
//
//   auto F = genus1_elliptic_log(P, {A, B}, x, pool);   // nothing when any stage fails
#pragma once

#include <functional>
#include <optional>
#include <span>

#include "core/integrate/algebraic/elliptic_curve.hpp"
#include "core/integrate/algebraic/residue_records.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::integrate::algebraic {

using kernel::ExprId;
using kernel::ExprPool;

// ---- Entry --------------------------------------------------------------------------------------

// The simplified antiderivative of Σ coefficients[i]·yⁱ, present only when it was built and
// passed genus1_check_antiderivative. Records no step.
[[nodiscard]] std::optional<ExprId> genus1_elliptic_log(const field::QPoly& P,
                                                        const AlgIntegrand& coefficients,
                                                        ExprId var, ExprPool& pool);

// ---- Numeric check ------------------------------------------------------------------------------

// Whether F′ matches Σ coefficients[j]·(√P)ʲ at the points 0.3, 1.4, 2.7, 3.6, 4.9 where
// P > 1e-6: no usable point may fail and at least two must be usable.
[[nodiscard]] bool genus1_check_antiderivative(ExprId F, const AlgIntegrand& coefficients,
                                               const field::QPoly& P, ExprId var, ExprPool& pool);
// e at var = t for the variable, numbers, Add, Mul, Pow and one-argument exp, log, sqrt, cbrt;
// nothing for any other node. Values are not tested for finiteness.
[[nodiscard]] std::optional<double> genus1_eval_f64_at(ExprId e, ExprId var, double t,
                                                       const ExprPool& pool);

// ---- Pieces -------------------------------------------------------------------------------------

// A place of the residue divisor on the chosen model; places without an affine image go to O.
using PlaceMap = std::function<CurvePoint(const ResidueDivisorEntry&)>;
// A line of the model as an expression in x and √P.
using LineMap = std::function<ExprId(const LineFactor&)>;

// Σᵢ Rᵢ(x)·yⁱ, unsimplified; zero coefficients are skipped and no term gives 0.
[[nodiscard]] ExprId curve_function_to_expr(std::span<const field::RatFn> coefficients, ExprId y,
                                            ExprId var, ExprPool& pool);
// The product of the lines' images in order; 1 for no lines.
[[nodiscard]] ExprId line_product_to_expr(ExprPool& pool, const LineMap& map,
                                          std::span<const LineFactor> lines);

// The place maps of y² = cubic and of a quartic with a rational root α sent to infinity, and the
// line map of y² = cubic.
[[nodiscard]] PlaceMap log_place_cubic(const mpq_class& lead, const mpq_class& quad);
[[nodiscard]] PlaceMap log_place_via_root(const mpq_class& alpha, const mpq_class& lead,
                                          const mpq_class& quad);
[[nodiscard]] LineMap log_line_cubic(ExprPool& pool, const mpq_class& lead, const mpq_class& quad,
                                     ExprId var, ExprId sqrt_node);

}  // namespace corvenna::integrate::algebraic
