// corvenna/integrate/risch: radical extensions F(y), y^n = b, of a tower field F = Q(x)(t), and
// the Risch differential equation Y' + f·Y = g in them.
//
// The tower integrator meets integrands exp(η)·R where R holds one radical b^(1/n) with b in F.
// An element of the extension is a RadElem: TExpr coefficients of y^0, y^1, ..., trimmed (zero is
// the empty sequence), at most n of them once reduced. The derivation of F extends by
// y' = (1/n)·(b'/b)·y, so (c·y^i)' = (c' + (i/n)·(b'/b)·c)·y^i. Everything whose result depends on
// the kind of t (exp or log) exists once per TowerKind, with _exp / _log names beside it.
//
//   RadicalExt E = RadicalExt::make(eta_prime, b, 2);               // y^2 = b over t = exp(η)
//   auto Y = radical_ext_solve_rde_exp(E, {TExpr::from_ratfn(eta_prime)}, g);
//   // Y' + η'·Y = g holds exactly when Y is present
//
// n = 0 is a caller's bug and stops the operation; "no solution found" is an absent answer.
#pragma once

#include <cstdint>
#include <optional>

#include "core/integrate/risch/ratfn.hpp"
#include "core/integrate/risch/tower_field.hpp"

namespace corvenna::integrate::risch {

// Σ c_i·y^i with c_i in the tower field, ascending in i.
using RadElem = TExprPoly;

// ---- types ------------------------------------------------------------------------------

struct RadicalExt {
  field::RatFn gen_data;  // the tower datum: η' for t = exp(η), u'/u for t = log(u)
  TExpr radicand;  // b
  std::uint64_t n = 1;

  // Moves the three values in. Stops with "RadicalExt: degree n must be ≥ 1" for n = 0.
  [[nodiscard]] static RadicalExt make(field::RatFn gen_data, TExpr radicand, std::uint64_t n);
};

// The extension as the quotient ring F[y]/(y^n - b), for the generic dense routines.
struct RadicalRing {
  field::RatFn datum;  // the same value as RadicalExt::gen_data
  RadElem modulus;  // [-b, 0, ..., 0, 1], n + 1 coefficients

  // The ring of E. Absent when n passes kMaxDenseDegree: the modulus alone would hold n + 1
  // coefficients.
  [[nodiscard]] static std::optional<RadicalRing> make(const RadicalExt& e);
};

// ---- elements ---------------------------------------------------------------------------

// Y', trimmed and not reduced (no more coefficients than Y). E's radicand must be non-zero when
// Y is; a zero radicand stops the operation.
[[nodiscard]] RadElem radext_derivative_exp(const RadicalExt& e, const RadElem& y);
[[nodiscard]] RadElem radext_derivative_log(const RadicalExt& e, const RadElem& y);

[[nodiscard]] RadElem radext_add(const RadElem& p, const RadElem& q);
// P·Q with y^n folded back to b, trimmed.
[[nodiscard]] RadElem radext_mul_fold(const RadicalExt& e, const RadElem& p, const RadElem& q);
// The same element once trailing zero coefficients are dropped.
[[nodiscard]] bool radext_eq(const RadElem& p, const RadElem& q);
// p/q as a constant of the tower field. Stops with "n ≥ 1 ⇒ nonzero base integer is
// invertible" for q = 0.
[[nodiscard]] TExpr texpr_int_ratio(std::int64_t q, std::int64_t p);

// The remainder of P·Q, and of the constant k, by y^n - b (generic ring code, one instance per
// tower kind; the two give the same results).
template <TowerKind K>
[[nodiscard]] RadElem radext_mul(const RadicalRing& r, const RadElem& p, const RadElem& q);
[[nodiscard]] RadElem radext_mul_exp(const RadicalRing& r, const RadElem& p, const RadElem& q);
[[nodiscard]] RadElem radext_mul_log(const RadicalRing& r, const RadElem& p, const RadElem& q);
template <TowerKind K>
[[nodiscard]] RadElem radext_from_i64(const RadicalRing& r, std::int64_t k);
[[nodiscard]] RadElem radext_from_i64_exp(const RadicalRing& r, std::int64_t k);
[[nodiscard]] RadElem radext_from_i64_log(const RadicalRing& r, std::int64_t k);

// ---- the Risch differential equation ----------------------------------------------------

// Y with Y' + f·Y = g in E, trimmed, or absent when none was found. An f in F (at most one
// non-zero coefficient) splits the equation into one tower equation per power of y; an f that
// involves y goes to the coupled solver. Every answer is checked against the whole equation.
template <TowerKind K>
[[nodiscard]] std::optional<RadElem> radical_ext_solve_rde(const RadicalExt& e, const RadElem& f,
                                                           const RadElem& g);
[[nodiscard]] std::optional<RadElem> radical_ext_solve_rde_exp(const RadicalExt& e,
                                                               const RadElem& f, const RadElem& g);
[[nodiscard]] std::optional<RadElem> radical_ext_solve_rde_log(const RadicalExt& e,
                                                               const RadElem& f, const RadElem& g);

}  // namespace corvenna::integrate::risch
