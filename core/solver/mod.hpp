// corvenna/solver: exact solutions of polynomial systems by a lex basis and back-substitution.
//
//   auto r = solve_polynomial_system({x*x - 2}, {x}, pool);
//   std::get<Solutions>(*r).values;   // [[sqrt(2)], [-1 * sqrt(2)]], the +sqrt root first
//
// The equations become a reduced Groebner basis in Lex order (the first unknown largest); the
// basis is solved one unknown at a time, each step a polynomial of degree one or two in one new
// unknown, the two roots of a quadratic as (-b + r) / 2a and then (-b - r) / 2a with r the
// principal square root of the discriminant.
//
// Every value is computed exactly, in a tower of quadratic extensions of Q that each branch
// grows (a new generator sqrt(D) only when D has no square root in the field so far, so the
// tower is a field and a zero test is exact). So a coefficient that vanishes at the branch is
// recognised as zero whatever form it would have as an expression, a polynomial that vanishes
// identically at the branch is passed over for the next one, and every candidate is kept only
// when each basis polynomial vanishes at it. The values returned are expressions of the tower
// elements (rationals times products of the generators); nothing is simplified here.
//
// A wrong answer is worse than a refusal: a branch whose tower would grow too large answers the
// basis instead of solutions.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <variant>
#include <vector>

#include "core/kernel/pool.hpp"
#include "core/poly/groebner/gbpoly.hpp"
#include "core/solver/error.hpp"

namespace corvenna::solver {

// One value per unknown, in the order of the unknowns, for every solution.
struct Solutions {
  std::vector<std::vector<kernel::ExprId>> values;
};
struct NoSolution {};
// The reduced Lex basis, when back-substitution cannot reach (or cannot decide) every unknown.
struct Basis {
  std::vector<poly::groebner::GbPoly> polys;
};
using SolveOutcome = std::variant<Solutions, NoSolution, Basis>;

// Errors: NotPolynomial from the conversion, DegreeTooLarge for an equation whose degree in an
// unknown passes the dense limit (kMaxDenseDegree), BackSubstitutionDegree (the largest exponent
// of the selected unknown in the selected polynomial, before substitution) from back-substitution.
[[nodiscard]] std::expected<SolveOutcome, SolverError> solve_polynomial_system(
    std::span<const kernel::ExprId> equations, std::span<const kernel::ExprId> unknowns,
    kernel::ExprPool& pool);

}  // namespace corvenna::solver
