// corvenna/diffalg: Rosenfeld–Gröbner style prolongation rounds.
#include "core/diffalg/rosenfeld_groebner.hpp"

#include <algorithm>
#include <span>
#include <variant>

#include <absl/container/flat_hash_set.h>

#include "core/base/cancel.hpp"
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

// Every basis of the elimination within the default budget.
std::expected<std::vector<GbPoly>, DiffAlgError> bounded_basis(std::vector<GbPoly> polys,
                                                               MonomialOrder order) {
  auto b = g::buchberger_within(std::move(polys), order, g::BuchbergerBudget{});
  if (!b) return std::unexpected(DiffAlgError::budget());
  return std::move(*b);
}

bool occurs(const GbPoly& p, std::size_t k) {
  return std::ranges::any_of(p.terms, [k](const g::GbTerm& t) { return k < t.exp.size() && t.exp[k] != 0; });
}

// A position k where q is c x_k + (terms free of x_k), c a non-zero rational.
bool linear_with_constant_coefficient(const GbPoly& q, std::size_t k) {
  bool found = false;
  for (const auto& t : q.terms) {
    if (k >= t.exp.size() || t.exp[k] == 0) continue;
    if (t.exp[k] != 1) return false;
    for (std::size_t i = 0; i < t.exp.size(); ++i)
      if (i != k && t.exp[i] != 0) return false;
    found = true;
  }
  return found;
}

// True when each new derivative q_i is linear, with a constant coefficient, in a symbol s_i
// that no polynomial of the list and no other new derivative holds, and s_i is a variable of the
// working DAE whose own derivative symbol is not yet in use. Differentiating q_i then gives
// c D(s_i) + (terms free of D(s_i)) with D(s_i) again of that kind, so every later round only
// names new highest derivatives: the round cannot change the constraints on the other symbols.
bool only_defines_new_derivatives(const std::vector<GbPoly>& list, const std::vector<GbPoly>& fresh,
                                  const std::vector<ExprId>& vars, const dae::DAE& w) {
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    bool ok = false;
    for (std::size_t k = 0; k < vars.size() && !ok; ++k) {
      if (!linear_with_constant_coefficient(fresh[i], k)) continue;
      if (std::ranges::any_of(list, [k](const GbPoly& p) { return occurs(p, k); })) continue;
      bool shared = false;
      for (std::size_t j = 0; j < fresh.size() && !shared; ++j) shared = j != i && occurs(fresh[j], k);
      if (shared) continue;
      const auto v = std::ranges::find(w.variables, vars[k]);
      if (v == w.variables.end()) continue;
      const auto idx = static_cast<std::size_t>(v - w.variables.begin());
      if (idx >= w.derivatives.size()) continue;
      // Its derivative symbol is held by no polynomial yet (the variable list may name it).
      const auto dv = std::ranges::find(vars, w.derivatives[idx]);
      if (dv != vars.end()) {
        const auto dk = static_cast<std::size_t>(dv - vars.begin());
        auto holds = [dk](const GbPoly& p) { return occurs(p, dk); };
        if (std::ranges::any_of(list, holds) || std::ranges::any_of(fresh, holds)) continue;
      }
      ok = true;
    }
    if (!ok) return false;
  }
  return !fresh.empty();
}

void carry_into(GbPoly& p, std::size_t n) {
  if (p.n_vars == n) return;
  for (g::GbTerm& t : p.terms) t.exp.resize(n, 0);  // trailing zeros keep every order's ranking
  p.n_vars = n;
}

// Some polynomial is a single non-zero constant term.
bool has_nonzero_constant(std::span<const GbPoly> polys) {
  return std::ranges::any_of(polys, [](const GbPoly& p) {
    return p.terms.size() == 1 && std::ranges::all_of(p.terms[0].exp, [](auto e) { return e == 0; }) &&
           p.terms[0].coeff != 0;
  });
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

// The time variable, each variable with its derivative, then the other symbols of `equations` in
// pre-order of first occurrence; each symbol once.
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

}  // namespace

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
  auto finish = [&](std::uint64_t rounds, bool truncated)
      -> std::expected<RosenfeldGroebnerResult, DiffAlgError> {
    auto b = bounded_basis(polys, order);
    if (!b) return std::unexpected(std::move(b.error()));
    return result_from(std::move(w), std::move(*b), order, rounds, truncated);
  };
  if (max_rounds == 0) return finish(0, true);
  for (std::uint64_t r = 0;; ++r) {
    cancel::check();
    auto first = bounded_basis(polys, order);
    if (!first) return std::unexpected(std::move(first.error()));
    if (has_nonzero_constant(*first))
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
    auto basis = bounded_basis(polys, order);
    if (!basis) return std::unexpected(std::move(basis.error()));
    std::vector<GbPoly> derivs, added;
    for (ExprId d : fresh) {
      auto q = solver::expr_to_gb_poly(d, vars, pool);
      if (!q) return std::unexpected(DiffAlgError::not_polynomial(q.error().message()));
      GbPoly h = g::normal_form(*q, *basis, order);
      if (!h.is_zero()) added.push_back(std::move(h));
      derivs.push_back(std::move(*q));
    }
    if (added.empty()) return finish(r, false);
    const bool settled = only_defines_new_derivatives(polys, derivs, vars, w);
    std::ranges::move(added, std::back_inserter(polys));
    if (settled) return finish(r + 1, false);
    if (r + 1 == max_rounds) return finish(max_rounds, true);
    frontier = std::move(fresh);
  }
}

}  // namespace corvenna::diffalg
