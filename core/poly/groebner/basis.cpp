#include "core/poly/groebner/basis.hpp"

#include <algorithm>

#include "core/poly/groebner/f5.hpp"
#include "core/poly/groebner/fglm.hpp"
#include "core/poly/groebner/reduce.hpp"

namespace corvenna::poly::groebner {

GroebnerBasis GroebnerBasis::compute(std::vector<GbPoly> polys, MonomialOrder order) {
  return {buchberger(std::move(polys), order), order};
}

GroebnerBasis GroebnerBasis::compute_lex(std::vector<GbPoly> polys) {
  if (!polys.empty() && polys.front().n_vars > 1) {
    const std::size_t n = polys.front().n_vars;
    std::vector<GbPoly> g = buchberger(polys, MonomialOrder::GrevLex);
    if (is_zero_dimensional(g, n)) {
      if (auto f = fglm(g, n)) return {std::move(*f), MonomialOrder::Lex};
    }
  }
  return {buchberger(std::move(polys), MonomialOrder::Lex), MonomialOrder::Lex};
}

GroebnerBasis GroebnerBasis::compute_f5(std::vector<GbPoly> polys, MonomialOrder order) {
  return {groebner_f5(std::move(polys), order), order};
}

GbPoly GroebnerBasis::reduce(const GbPoly& f) const { return normal_form(f, polys, order); }

bool GroebnerBasis::contains(const GbPoly& f) const { return reduce(f).is_zero(); }

GroebnerBasis GroebnerBasis::eliminate(std::span<const std::size_t> positions) const {
  GroebnerBasis r{{}, order};
  for (const auto& p : polys) {
    const bool free = std::all_of(p.terms.begin(), p.terms.end(), [&](const GbTerm& t) {
      return std::all_of(positions.begin(), positions.end(),
                         [&](std::size_t k) { return k >= t.exp.size() || t.exp[k] == 0; });
    });
    if (free) r.polys.push_back(p);
  }
  return r;
}

bool same_n_vars(std::span<const GbPoly> polys, std::size_t n) noexcept {
  return std::all_of(polys.begin(), polys.end(), [n](const GbPoly& p) { return p.n_vars == n; });
}

}  // namespace corvenna::poly::groebner
