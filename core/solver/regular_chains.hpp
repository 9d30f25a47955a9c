// corvenna/solver: triangular decomposition into regular chains.
//
//   auto chains = regular_chains::triangularize({x*x - 3*x + 2}, {x}, pool);  // (x - 1), (x - 2)
//
// A Lex basis, one polynomial per main variable (least degree in it, first among equals), and
// one chain per irreducible factor of the polynomial in the last variable alone when it has two
// or more.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <vector>

#include "core/kernel/pool.hpp"
#include "core/poly/groebner/gbpoly.hpp"
#include "core/solver/error.hpp"

namespace corvenna::solver::regular_chains {

struct RegularChain {
  std::vector<poly::groebner::GbPoly> polys;  // monic, ascending main variable
  std::size_t n_vars = 0;
};

[[nodiscard]] RegularChain triangular_set_from_basis(std::span<const poly::groebner::GbPoly> basis,
                                                     std::size_t n_vars,
                                                     poly::groebner::MonomialOrder order);

// NotPolynomial for a conversion failure or a failed factorisation.
[[nodiscard]] std::expected<std::vector<RegularChain>, SolverError> triangularize(
    std::vector<kernel::ExprId> equations, std::vector<kernel::ExprId> variables,
    const kernel::ExprPool& pool);

}  // namespace corvenna::solver::regular_chains
