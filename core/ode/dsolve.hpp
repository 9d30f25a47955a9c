// corvenna/ode: solving one scalar ODE, the types every scalar solver shares, and their helpers.
//
//   DsolveProblem p{eq, x, y, {yp}};                   // eq read as eq = 0; yp stands for y'
//   auto sols = dsolve_dispatch(p, pool);              // sols->front().y_of_x, .constants, .method
//
// The dispatcher picks one solver by the order (the length of derivs); every solver verifies its
// candidate by substituting it back (ode_verify_residual) before returning it.
#pragma once

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::ode {

using kernel::ExprId;
using kernel::ExprPool;

struct DsolveProblem {
  ExprId equation;
  ExprId x;
  ExprId y;
  std::vector<ExprId> derivs;  // derivs[k] is the (k+1)-th derivative of y
};

struct DsolveSolution {
  ExprId y_of_x;
  std::vector<ExprId> constants;  // in the order they were made
  std::string_view method;        // one of the fixed method names
};

// Naming state of the fresh constants of one dsolve call; names are never given back.
struct IntegrationConstants {
  absl::flat_hash_set<std::string> used_names;
  std::uint64_t next_index = 1;
};

struct DsolveError {
  enum class Kind : std::uint8_t { Unsupported, VerificationFailed, Diff };
  Kind kind;
  std::string text{};

  static DsolveError unsupported(std::string t) { return {Kind::Unsupported, std::move(t)}; }
  static DsolveError verification_failed(std::string t) {
    return {Kind::VerificationFailed, std::move(t)};
  }
  static DsolveError diff(std::string t) { return {Kind::Diff, std::move(t)}; }

  std::string message() const {
    switch (kind) {
      case Kind::Unsupported: return "dsolve: unsupported ODE: " + text;
      case Kind::VerificationFailed: return "dsolve: candidate failed verification: " + text;
      case Kind::Diff: return "dsolve: differentiation error: " + text;
    }
    return {};
  }
  bool operator==(const DsolveError&) const = default;
};

template <class T>
using DsolveResult = std::expected<T, DsolveError>;

using EvalMap = absl::flat_hash_map<ExprId, double>;

[[nodiscard]] DsolveResult<std::vector<DsolveSolution>> dsolve_dispatch(const DsolveProblem& p,
                                                                        ExprPool& pool);

[[nodiscard]] ExprId fresh_integration_constant(IntegrationConstants& c, ExprPool& pool);

// Substitutes the candidate and its derivatives into the equation; success when the residual
// simplifies to 0, or when it is small relative to the size of the equation's terms at the 15
// sample points (x and the constants bound), at least 6 of them evaluated: in balls at a precision
// that sees the numbers of the equation and the candidate (residual_at), or in doubles within
// 10^-6 when the equation holds floating-point numbers.
[[nodiscard]] DsolveResult<void> ode_verify_residual(const DsolveProblem& p, ExprId candidate,
                                                     const std::vector<ExprId>& constants,
                                                     ExprPool& pool);

// How a residual t, which should vanish, reads at one point binding its symbols: Unevaluable when
// its double has no value (an unbound symbol, an unknown function), Skipped when that double is
// not finite, the balls meet a domain failure, or the terms have size 0; otherwise t in balls at
// 2·bits + 64 bits of precision (doubled up to three times while undecided): Large when the ball
// excludes 0 or stays wider than 2^-(bits + 32) of the size of `terms` (the sum of their absolute
// values), Small when within it. `bits` should count the numbers t is built from (number_bits),
// so that a coefficient that differs from another in its last bits leaves a residual it sees.
enum class ResidualAt : std::uint8_t { Small, Large, Skipped, Unevaluable };
[[nodiscard]] ResidualAt residual_at(ExprId t, std::span<const ExprId> terms, const EvalMap& point,
                                     std::uint64_t bits, const ExprPool& pool);
// The bits of the numerators and denominators of the distinct Integer and Rational nodes of es.
[[nodiscard]] std::uint64_t number_bits(std::span<const ExprId> es, const ExprPool& pool);

// Double value of e with the symbols of `values` bound; absent for an unbound symbol, an unknown
// function or a node kind it does not read. Each distinct node is evaluated once.
[[nodiscard]] std::optional<double> eval_f64_with_values(ExprId e, const EvalMap& values,
                                                         const ExprPool& pool);

// --- expression helpers ---------------------------------------------------------------------
[[nodiscard]] ExprId simplify_expanded_value(ExprId e, ExprPool& pool);
[[nodiscard]] DsolveResult<ExprId> dsolve_diff(ExprId e, ExprId v, ExprPool& pool);
[[nodiscard]] ExprId sub_simplified(ExprId a, ExprId b, ExprPool& pool);
[[nodiscard]] ExprId div_simplified(ExprId a, ExprId b, ExprPool& pool);
[[nodiscard]] ExprId subs_simplified(ExprId e, ExprId s, ExprId r, ExprPool& pool);
[[nodiscard]] bool is_zero_simplified(ExprId e, ExprPool& pool);
// Whether an expression holds a Float node (an answer to an exact equation must not).
[[nodiscard]] bool holds_float(ExprId e, const ExprPool& pool);
[[nodiscard]] inline bool depends_on(ExprId a, ExprId b, const ExprPool& pool) {
  return a == b || pool.contains_symbol(a, b);
}

// e as Σ c_m·m over the monomials m in `vars` of total degree ≤ max_degree, each c_m free of the
// vars: the coefficients keyed by m's exponents (one entry per var), zero ones left out. Decided
// on e's exact fraction view over the vars and the generators of the rest, never on what a
// subtraction happens to cancel. Nothing when e is no such polynomial (a term of higher degree,
// a var under a function or in a denominator); the conversion's error when e cannot be read
// (a power past the size limits, a zero denominator).
using MonomialCoefficients = std::vector<std::pair<std::vector<std::uint32_t>, ExprId>>;
[[nodiscard]] std::expected<std::optional<MonomialCoefficients>, std::string> polynomial_in(
    ExprId e, std::span<const ExprId> vars, std::uint32_t max_degree, ExprPool& pool);

// e = constant + Σ coeffs[k]·vars[k] with every part free of the vars (polynomial_in of degree 1).
struct AffineForm {
  std::vector<ExprId> coeffs;
  ExprId constant;
};
[[nodiscard]] std::expected<std::optional<AffineForm>, std::string> affine_in(
    ExprId e, std::span<const ExprId> vars, ExprPool& pool);

// Simplified product and sum of a list (built with ExprPool::mul / add, then simplified).
[[nodiscard]] ExprId mul_simplified(kernel::IdVec args, ExprPool& pool);
[[nodiscard]] ExprId add_simplified(kernel::IdVec args, ExprPool& pool);

// --- solvers ----------------------------------------------------------------------------------
[[nodiscard]] DsolveResult<std::vector<DsolveSolution>> dsolve_first_order(const DsolveProblem& p,
                                                                           IntegrationConstants& c,
                                                                           ExprPool& pool);
[[nodiscard]] DsolveResult<std::vector<DsolveSolution>> constcoeff_second_order(
    const DsolveProblem& p, IntegrationConstants& c, ExprPool& pool);
[[nodiscard]] DsolveResult<std::vector<DsolveSolution>> constcoeff_higher_order(
    const DsolveProblem& p, std::size_t order, IntegrationConstants& c, ExprPool& pool);

}  // namespace corvenna::ode
