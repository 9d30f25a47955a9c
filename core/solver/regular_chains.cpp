#include "core/solver/regular_chains.hpp"

#include <optional>

#include "core/base/fatal.hpp"
#include "core/flint/integer.hpp"
#include "core/poly/factor.hpp"
#include "core/poly/groebner/buchberger.hpp"
#include "core/poly/unipoly.hpp"
#include "core/solver/poly_system.hpp"

namespace corvenna::solver::regular_chains {

namespace g = poly::groebner;
using g::GbPoly;
using g::MonomialOrder;

RegularChain triangular_set_from_basis(std::span<const GbPoly> basis, std::size_t n_vars,
                                       MonomialOrder order) {
  std::vector<std::optional<std::pair<GbPoly, std::uint32_t>>> slots(n_vars);
  for (const auto& p : basis) {
    const auto v = p.main_variable();
    if (p.is_zero() || !v) continue;
    if (*v >= n_vars) corvenna::fatal("triangular_set_from_basis: main variable outside n_vars");
    const std::uint32_t d = p.degree_in(*v);
    if (!slots[*v] || d < slots[*v]->second) slots[*v].emplace(p.make_monic(order), d);
  }
  RegularChain chain{{}, n_vars};
  for (auto& s : slots) {
    if (s) chain.polys.push_back(std::move(s->first));
  }
  return chain;
}

std::expected<std::vector<RegularChain>, SolverError> triangularize(
    std::vector<kernel::ExprId> equations, std::vector<kernel::ExprId> variables,
    const kernel::ExprPool& pool) {
  if (variables.empty()) return std::vector<RegularChain>{};
  const std::size_t n = variables.size();
  auto polys = exprs_to_poly_system(equations, variables, pool);
  if (!polys) return std::unexpected(std::move(polys.error()));
  const std::vector<GbPoly> basis = g::buchberger(std::move(*polys), MonomialOrder::Lex);
  if (basis.size() == 1 && basis[0].terms.size() == 1 &&
      basis[0].terms[0].exp == g::Exponents(n, 0)) {
    return std::vector<RegularChain>{};
  }
  RegularChain t = triangular_set_from_basis(basis, n, MonomialOrder::Lex);
  if (t.polys.empty()) return std::vector<RegularChain>{std::move(t)};
  const std::size_t last = n - 1;
  if (!t.polys.back().is_univariate_in(last)) return std::vector<RegularChain>{std::move(t)};
  const GbPoly& u = t.polys.back();
  std::vector<mpq_class> c(u.degree_in(last) + std::size_t{1});
  for (const auto& term : u.terms) {
    for (std::size_t k = 0; k < last; ++k) {
      if (term.exp[k] != 0)
        return std::unexpected(
            SolverError::not_polynomial("expected univariate polynomial for factor split"));
    }
    c[term.exp[last]] = term.coeff;
  }
  mpz_class l = 1;
  for (const auto& q : c) mpz_lcm(l.get_mpz_t(), l.get_mpz_t(), q.get_den_mpz_t());
  std::vector<mpz_class> a;
  for (const auto& q : c) a.push_back(mpq_class(q * l).get_num());
  while (a.size() > 1 && a.back() == 0) a.pop_back();
  const poly::UniPoly up(flint::FlintPoly::from_integer_coeffs(a), variables[last]);
  const poly::UniPoly s = up.squarefree_part();
  if (s.poly.degree() < 2) return std::vector<RegularChain>{std::move(t)};
  auto f = poly::factor_univariate_z(s);
  if (!f)
    return std::unexpected(
        SolverError::not_polynomial("triangularize factorization: " + f.error().message()));
  std::vector<RegularChain> out;
  for (const auto& [factor, mult] : f->factors) {
    (void)mult;
    if (factor.poly.degree() < 1) continue;
    std::vector<g::GbTerm> terms;
    for (std::int64_t i = 0; i <= factor.poly.degree(); ++i) {
      const mpz_class ai = factor.poly.coeff(static_cast<std::uint64_t>(i)).to_integer();
      if (ai == 0) continue;
      g::Exponents e(n, 0);
      e[last] = static_cast<std::uint32_t>(i);
      terms.push_back({std::move(e), mpq_class(ai)});
    }
    RegularChain chain = t;
    chain.polys.back() = GbPoly::from_terms(std::move(terms), n).make_monic(MonomialOrder::Lex);
    out.push_back(std::move(chain));
  }
  if (out.size() < 2) return std::vector<RegularChain>{std::move(t)};
  return out;
}

}  // namespace corvenna::solver::regular_chains
