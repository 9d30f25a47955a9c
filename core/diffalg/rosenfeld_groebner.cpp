// corvenna/diffalg: Rosenfeld–Gröbner style prolongation rounds.
#include "core/diffalg/rosenfeld_groebner.hpp"

#include <algorithm>
#include <variant>

#include <absl/container/flat_hash_set.h>

#include "core/base/fatal.hpp"
#include "core/kernel/pool.hpp"
#include "core/kernel/walk.hpp"
#include "core/poly/groebner/buchberger.hpp"
#include "core/poly/groebner/reduce.hpp"
#include "core/solver/poly_system.hpp"

namespace corvenna::diffalg {

namespace {

using kernel::ExprNode;
using kernel::NodeKind;
namespace g = poly::groebner;

// Records symbols as the walk first enters them, so their order is the pre-order of first
// occurrence; the walk's memo keeps shared subtrees to one visit.
struct SymbolsInOrder {
  using Result = char;
  using Error = std::monostate;

  std::vector<ExprId>& out;
  absl::flat_hash_set<ExprId>& present;

  std::optional<char> enter(ExprId id, const ExprNode& n) const {
    if (n.kind() == NodeKind::Symbol) {
      if (present.insert(id).second) out.push_back(id);
      return char{0};
    }
    if (!kernel::is_arith_kind(n.kind()) && n.kind() != NodeKind::BigO) return char{0};
    return std::nullopt;
  }
  char finish(ExprId, const ExprNode&, std::span<const char>) const { return 0; }
};

void carry_into(GbPoly& p, std::size_t n) {
  if (p.n_vars == n) return;
  for (g::GbTerm& t : p.terms) t.exp.resize(n, 0);  // trailing zeros keep every order's ranking
  p.n_vars = n;
}

RosenfeldGroebnerResult result_from(dae::DAE w, std::vector<GbPoly> basis, MonomialOrder order,
                                    std::uint64_t rounds, bool truncated) {
  RosenfeldGroebnerResult r{std::move(w), {}, std::nullopt, rounds, false, truncated};
  if (has_nonzero_constant(basis)) return r;
  r.consistent = true;
  r.final_basis = g::GroebnerBasis{std::move(basis), order};
  r.components.push_back(*r.final_basis);
  return r;
}

}  // namespace

std::vector<ExprId> collect_vars(const dae::DAE& dae, std::span<const ExprId> equations,
                                 const ExprPool& pool) {
  std::vector<ExprId> out;
  absl::flat_hash_set<ExprId> present;
  auto add = [&](ExprId id) {
    if (present.insert(id).second) out.push_back(id);
  };
  add(dae.time_var);
  for (std::size_t i = 0; i < dae.variables.size(); ++i) {
    add(dae.variables[i]);
    add(dae.derivatives[i]);
  }
  SymbolsInOrder v{out, present};
  for (ExprId e : equations) (void)kernel::walk_post_order(pool, e, v);
  return out;
}

bool has_nonzero_constant(std::span<const GbPoly> polys) {
  return std::ranges::any_of(polys, [](const GbPoly& p) {
    return p.terms.size() == 1 && std::ranges::all_of(p.terms[0].exp, [](auto e) { return e == 0; }) &&
           p.terms[0].coeff != 0;
  });
}

std::expected<RosenfeldGroebnerResult, DiffAlgError> rosenfeld_groebner(
    const dae::DAE& dae, ExprPool& pool, MonomialOrder order, std::uint64_t max_rounds) {
  if (dae.derivatives.size() < dae.variables.size())
    fatal("rosenfeld_groebner: fewer derivatives than variables");
  if (dae.equations.empty()) return std::unexpected(DiffAlgError::empty_system());
  dae::DAE w{dae.equations, dae.variables, dae.derivatives, dae.time_var, dae.pantelides_rounds};
  const std::vector<ExprId>& e0 = w.equations;
  std::vector<ExprId> frontier = e0;
  std::vector<ExprId> vars = collect_vars(w, e0, pool);
  auto converted = solver::exprs_to_poly_system(e0, vars, pool);
  if (!converted) return std::unexpected(DiffAlgError::not_polynomial(converted.error().message()));
  std::vector<GbPoly> polys = std::move(*converted);
  if (max_rounds == 0) return result_from(std::move(w), g::buchberger(polys, order), order, 0, true);
  for (std::uint64_t r = 0;; ++r) {
    if (has_nonzero_constant(g::buchberger(polys, order)))
      return RosenfeldGroebnerResult{std::move(w), {}, std::nullopt, r, false, false};
    std::vector<ExprId> fresh;
    fresh.reserve(frontier.size());
    for (ExprId e : frontier) {
      auto d = dae::dae_differentiate_equation(e, w.variables, w.derivatives, w.time_var, pool);
      if (!d) return std::unexpected(DiffAlgError::diff(d.error().message()));
      w.promote_derivatives(*d, pool);
      fresh.push_back(*d);
    }
    std::vector<ExprId> seen_eqs(e0.begin(), e0.end());
    seen_eqs.insert(seen_eqs.end(), fresh.begin(), fresh.end());
    absl::flat_hash_set<ExprId> in_vars(vars.begin(), vars.end());
    for (ExprId s : collect_vars(w, seen_eqs, pool))
      if (in_vars.insert(s).second) vars.push_back(s);
    for (GbPoly& p : polys) carry_into(p, vars.size());
    const std::vector<GbPoly> basis = g::buchberger(polys, order);
    std::vector<GbPoly> added;
    for (ExprId d : fresh) {
      auto q = solver::expr_to_gb_poly(d, vars, pool);
      if (!q) return std::unexpected(DiffAlgError::not_polynomial(q.error().message()));
      GbPoly h = g::normal_form(*q, basis, order);
      if (!h.is_zero()) added.push_back(std::move(h));
    }
    if (added.empty()) return result_from(std::move(w), g::buchberger(polys, order), order, r, false);
    std::ranges::move(added, std::back_inserter(polys));
    if (r + 1 == max_rounds)
      return result_from(std::move(w), g::buchberger(polys, order), order, max_rounds, true);
    frontier = std::move(fresh);
  }
}

}  // namespace corvenna::diffalg
