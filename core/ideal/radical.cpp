#include "core/ideal/radical.hpp"

#include "core/base/cancel.hpp"
#include "core/ideal/ops.hpp"
#include "core/ideal/primary.hpp"
#include "core/ideal/quotient.hpp"
#include "core/poly/groebner/buchberger.hpp"

namespace corvenna::ideal {

namespace g = poly::groebner;

namespace {

// x_i^k terms of an integer polynomial, in n variables.
GbPoly in_variable(const flint::FlintPoly& f, std::size_t n, std::size_t i) {
  const std::vector<mpz_class> c = f.coefficients();
  std::vector<g::GbTerm> terms;
  for (std::size_t k = 0; k < c.size(); ++k) {
    if (c[k] == 0) continue;
    g::Exponents e(n, 0);
    e[i] = static_cast<std::uint32_t>(k);
    terms.push_back({std::move(e), mpq_class(c[k])});
  }
  return GbPoly::from_terms(std::move(terms), n);
}

std::vector<mpq_class> coefficients_in(const GbPoly& p, std::size_t i) {
  std::vector<mpq_class> c(p.degree_in(i) + std::size_t{1});
  for (const auto& t : p.terms) c[t.exp[i]] = t.coeff;
  return c;
}

}  // namespace

std::expected<GroebnerBasis, IdealError> radical(std::vector<GbPoly> generators,
                                                 MonomialOrder order) {
  if (generators.empty()) return std::unexpected(IdealError::empty_generators());
  if (!g::same_n_vars(generators, generators.front().n_vars)) {
    return std::unexpected(IdealError::inconsistent_vars());
  }
  // Repeats change neither the ideal nor the answer, but each copy would be paired and reduced.
  generators = without_repeats(std::move(generators));
  Polys b = g::buchberger(std::move(generators), order);
  const std::size_t n = b.empty() ? 0 : b.front().n_vars;
  const auto u = maximal_independent_set(b, order, n);
  if (!u) return std::unexpected(IdealError::undecided());
  if (u->empty() || is_unit_ideal(b) || b.empty()) return radical_of_basis(b, order);
  // Positive dimension: the intersection of the associated primes (the embedded ones contain
  // a minimal one and change nothing).
  auto comps = primary_decomposition(std::move(b), order);
  if (!comps) return std::unexpected(std::move(comps.error()));
  std::optional<Polys> r;
  for (auto& c : *comps) {
    r = r ? intersect(*r, c.associated_prime.polys, order) : std::move(c.associated_prime.polys);
  }
  return GroebnerBasis{r ? std::move(*r) : Polys{GbPoly::constant(1, n)}, order};
}

GroebnerBasis radical_of_basis(const std::vector<GbPoly>& polys, MonomialOrder order) {
  std::vector<GbPoly> gens = polys;
  const std::size_t n = polys.empty() ? 0 : polys.front().n_vars;
  if (n > 0) {
    const std::size_t limit = n + 4;
    for (std::size_t pass = 1;; ++pass) {
      cancel::check();
      bool changed = false;
      for (std::size_t i = 0; i < n; ++i) {
        const GbPoly* p = nullptr;
        for (const auto& q : gens) {
          if (q.is_univariate_at(i)) {
            p = &q;
            break;
          }
        }
        if (p == nullptr) continue;
        const auto model = integer_model(coefficients_in(*p, i));
        GbPoly q = in_variable(squarefree(*model), n, i).make_monic(order);
        if (q == *p) continue;
        gens.push_back(std::move(q));  // p may dangle from here on; it is not used again
        changed = true;
      }
      if (!changed) break;
      gens = g::buchberger(std::move(gens), order);
      if (pass >= limit) break;
    }
    gens = g::buchberger(std::move(gens), order);
    // Zero-dimensional: every variable's eliminant, made square-free.
    std::vector<GbPoly> extra;
    for (std::size_t i = 0; i < n; ++i) {
      g::Exponents e(n, 0);
      e[i] = 1;
      const auto m = minimal_polynomial(gens, order, GbPoly::monomial(std::move(e), 1));
      if (!m) break;
      const flint::FlintPoly model = *integer_model(*m);
      const flint::FlintPoly s = squarefree(model);
      if (s.degree() < model.degree()) extra.push_back(in_variable(s, n, i));
    }
    if (extra.empty()) return {std::move(gens), order};
    gens.insert(gens.end(), std::make_move_iterator(extra.begin()),
                std::make_move_iterator(extra.end()));
  }
  return {g::buchberger(std::move(gens), order), order};
}

}  // namespace corvenna::ideal
