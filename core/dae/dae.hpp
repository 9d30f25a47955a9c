// corvenna/dae: differential-algebraic systems and structural (Pantelides) index reduction.
//
// A DAE is a list of implicit equations F = 0 over variables and their derivative symbols
// ("dx/dt" for x). Entry i of `derivatives` is the derivative of entry i of `variables`; the
// operations use the common prefix of the two lists. None of them changes the DAE it is given.
//
//   DAE d{{pool.add({dx, neg_y}), pool.add({x, neg_sin_t})}, {x, y}, {dx, dy}, t};
//   std::expected<PantelidesResult, DaeError> r = pantelides_reduce(d, pool);
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/calculus/error.hpp"
#include "core/kernel/expr.hpp"

namespace corvenna::kernel {
class ExprPool;
}

namespace corvenna::dae {

using kernel::ExprId;
using kernel::ExprPool;

struct DaeError {
  enum class Kind : std::uint8_t { Diff, IndexTooHigh, Inconsistent };
  Kind kind;
  std::string text{};  // Diff: the display text of the failure that caused it

  static DaeError diff(std::string t) { return {Kind::Diff, std::move(t)}; }
  static DaeError index_too_high() { return {Kind::IndexTooHigh, {}}; }
  static DaeError inconsistent() { return {Kind::Inconsistent, {}}; }

  std::string display() const {
    switch (kind) {
      case Kind::Diff: return "differentiation error: " + text;
      case Kind::IndexTooHigh: return "DAE structural index too high (> 10)";
      case Kind::Inconsistent: return "DAE is structurally inconsistent";
    }
    return {};
  }
  bool operator==(const DaeError&) const = default;
};

struct DAE {
  std::vector<ExprId> equations;
  std::vector<ExprId> variables;
  std::vector<ExprId> derivatives;
  ExprId time_var{};
  // Set by pantelides_reduce to the number of rounds that differentiated equations.
  std::optional<std::uint64_t> pantelides_rounds{};

  // One line "  {equation} = 0" per equation, joined by line breaks.
  std::string display(const ExprPool& pool) const;
  void promote_derivatives(ExprId equation, ExprPool& pool);
};

struct PantelidesResult {
  DAE dae;
  std::vector<std::uint64_t> differentiation_counts;  // one per equation of `dae`
  std::uint64_t differentiation_steps = 0;
};

// Whether `e` is `target` or has it among its operands (BigO included; Piecewise, Predicate,
// Forall, Exists and RootSum are not entered). Each node is visited once per call.
bool dae_expr_contains(ExprId e, ExprId target, const ExprPool& pool);

// Entry (e, i): equation e involves variable i or derivative i.
std::vector<std::vector<bool>> dae_incidence(const DAE& dae, const ExprPool& pool);

// The simplified total time derivative of `equation`: ∂F/∂t + Σ ∂F/∂x_i·dx_i, plus ∂F/∂dx_i times
// the second-derivative symbol when dx_i is not itself a variable.
std::expected<ExprId, calculus::DiffError> dae_differentiate_equation(
    ExprId equation, const std::vector<ExprId>& variables, const std::vector<ExprId>& derivatives,
    ExprId time_var, ExprPool& pool);

// Appends each derivative that `equation` involves, and is not yet a variable, to `variables`, and
// its own derivative symbol to `derivatives`.
void dae_promote_derivatives(std::vector<ExprId>& variables, std::vector<ExprId>& derivatives,
                             ExprId equation, ExprPool& pool);

// Differentiates the equations a maximum matching leaves unmatched until every one is matched; a
// tenth differentiating round fails with IndexTooHigh.
std::expected<PantelidesResult, DaeError> pantelides_reduce(const DAE& dae, ExprPool& pool);

}  // namespace corvenna::dae
