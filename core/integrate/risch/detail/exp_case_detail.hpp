// corvenna/integrate/risch internal: what the exponential case's files share (exp_case.cpp and
// exp_branches.cpp): the assembly of a term's answer and the small node tests.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/integrate/risch/tower.hpp"
#include "core/integrate/strategy/error.hpp"
#include "core/kernel/derivation.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"
#include "core/poly/qpoly_expr.hpp"

namespace corvenna::integrate::risch::detail {

using kernel::ExprId;
using kernel::ExprPool;

inline bool is_integer_value(ExprId e, const ExprPool& pool, long v) {
  const kernel::Integer* n = pool.node(e).as<kernel::Integer>();
  return n != nullptr && n->value == v;
}
inline bool is_integer_zero(ExprId e, const ExprPool& pool) { return is_integer_value(e, pool, 0); }

// 0 for no term, the term alone, else their Add.
inline ExprId sum_of_terms(std::span<const ExprId> terms, ExprPool& pool) {
  if (terms.empty()) return pool.integer_i32(0);
  if (terms.size() == 1) return terms.front();
  return pool.add(kernel::IdVec(terms.begin(), terms.end()));
}

// Every branch's answer: free·y·θ^k (e = θ^k as exp_power wrote it), with one step from c.
inline ExprId finish_exp_term(std::string_view rule, ExprId y, ExprId free, ExprId e, ExprId c,
                              ExprPool& pool, std::vector<kernel::RewriteStep>& steps) {
  ExprId answer = poly::mul_by_coeff(free, times_power(y, e, pool), pool);
  steps.push_back(kernel::RewriteStep{rule, c, answer, {}});
  return answer;
}

// The refusal for an equation without a solution found where that proves nothing: a size limit
// or an undefined number-field operation stopped the solver, the ansatz is of bounded shape, or
// the extension is no transcendental one (an algebraic exp(η), a radicand that is a square).
inline IntegrationError undecided_rde(std::string_view equation, std::string_view integrand) {
  return IntegrationError::not_implemented(fmt::format(
      "{}: no solution was found, which does not decide whether ∫ {} dx is elementary", equation,
      integrand));
}

}  // namespace corvenna::integrate::risch::detail
