// corvenna/sum: the polynomial and rational-function arithmetic of summation and products.
//
// Polynomials are the matrix module's RatUniPoly (dense, exact rational, ascending, trimmed) and
// rational functions its QRatFn {num, den}. The operations here add what summation needs: linear
// substitution, exact division, the shifted gcd, and a normal form in which the zero function is
// 0/1 and any other has a monic denominator coprime to its numerator. Products and gcds go
// through FLINT (core/poly/qpoly.hpp) once the operands are large enough to gain from it.
//
//   QRatFn r = qratfn_normalize({p, q});                  // p/q in normal form
//   QRatFn s = qratfn_compose_linear(r, 1, 1);            // r(x + 1)
//   RatUniPoly g = qpoly_gcd_shifted(a, b, 3);            // gcd(a(x), b(x + 3)), monic
//
// matrix::qratfn_normalize (in place, no 0/1 rule) is found by argument-dependent lookup too: call
// the functions here qualified, or with an rvalue.
#pragma once

#include <cstdint>
#include <optional>

#include <gmpxx.h>

#include "core/matrix/normal_form.hpp"

namespace corvenna::sum {

using matrix::QRatFn;
using matrix::RatUniPoly;

// ---- polynomials ----------------------------------------------------------------------------

// p·c; c = 0 gives the zero polynomial, c = 1 a copy.
[[nodiscard]] RatUniPoly qpoly_mul_rational(const RatUniPoly& p, const mpq_class& c);
// p(a·x + b).
[[nodiscard]] RatUniPoly qpoly_compose_linear(const RatUniPoly& p, const mpq_class& a,
                                              const mpq_class& b);
// The quotient p/d when d is non-zero and divides p exactly; absent otherwise.
[[nodiscard]] std::optional<RatUniPoly> qpoly_exact_div(const RatUniPoly& p, const RatUniPoly& d);
// The coefficient of x^i; 0 outside the stored range (negative i included).
[[nodiscard]] mpq_class qpoly_coeff(const RatUniPoly& p, std::int32_t i);
// The monic gcd of p(x) and q(x + j); zero when both are zero.
[[nodiscard]] RatUniPoly qpoly_gcd_shifted(const RatUniPoly& p, const RatUniPoly& q,
                                           std::int64_t j);

// Products and gcds of the module (FLINT past small degrees); the same values as RatUniPoly's.
[[nodiscard]] RatUniPoly qpoly_mul(const RatUniPoly& a, const RatUniPoly& b);
[[nodiscard]] RatUniPoly qpoly_gcd(const RatUniPoly& a, const RatUniPoly& b);

// ---- rational functions ---------------------------------------------------------------------

[[nodiscard]] QRatFn qratfn_zero();
[[nodiscard]] QRatFn qratfn_one();
[[nodiscard]] QRatFn qratfn_from_rational(const mpq_class& c);
// p/1 as it stands (already a normal form).
[[nodiscard]] QRatFn qratfn_from_poly(RatUniPoly p);
[[nodiscard]] QRatFn qratfn_clone(const QRatFn& f);
// The normal form. A zero denominator (a caller's error) is left zero.
[[nodiscard]] QRatFn qratfn_normalize(QRatFn f);
[[nodiscard]] QRatFn qratfn_mul(const QRatFn& f, const QRatFn& g);
[[nodiscard]] QRatFn qratfn_mul_owned(QRatFn f, QRatFn g);
// f^(-1); absent for the zero function.
[[nodiscard]] std::optional<QRatFn> qratfn_inv(const QRatFn& f);
// f(a·x + b), normalised.
[[nodiscard]] QRatFn qratfn_compose_linear(const QRatFn& f, const mpq_class& a,
                                           const mpq_class& b);

}  // namespace corvenna::sum
