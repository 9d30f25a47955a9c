#include "core/ideal/primary.hpp"

#include "core/ideal/quotient.hpp"
#include "core/ideal/radical.hpp"
#include "core/poly/groebner/buchberger.hpp"
#include "core/poly/groebner/reduce.hpp"

namespace corvenna::ideal {

namespace g = poly::groebner;
using g::Exponents;
using g::GbTerm;

namespace {

GbPoly variable_poly(std::size_t n, std::size_t i) {
  Exponents e(n, 0);
  e[i] = 1;
  return GbPoly::monomial(std::move(e), 1);
}

GbPoly prepend_variable(const GbPoly& p) {
  std::vector<GbTerm> t;
  t.reserve(p.terms.size());
  for (const auto& term : p.terms) {
    Exponents e;
    e.reserve(term.exp.size() + 1);
    e.push_back(0);
    e.insert(e.end(), term.exp.begin(), term.exp.end());
    t.push_back({std::move(e), term.coeff});
  }
  return GbPoly::from_sorted(std::move(t), p.n_vars + 1);  // a leading 0 keeps the key order
}

GbPoly mul_by_first_variable(const GbPoly& p) {
  std::vector<GbTerm> t = p.terms;
  for (auto& term : t) ++term.exp[0];
  return GbPoly::from_terms(std::move(t), p.n_vars);
}

GbPoly drop_first_variable(const GbPoly& p) {
  if (p.n_vars == 0) return GbPoly(0);
  std::vector<GbTerm> t;
  for (const auto& term : p.terms) {
    if (term.exp.size() != p.n_vars || term.exp[0] != 0) continue;
    t.push_back({Exponents(term.exp.begin() + 1, term.exp.end()), term.coeff});
  }
  return GbPoly::from_sorted(std::move(t), p.n_vars - 1);
}

bool has_unit_generator(const std::vector<GbPoly>& polys) {
  for (const auto& p : polys) {
    if (p.terms.size() == 1 && p.terms[0].coeff != 0 &&
        std::all_of(p.terms[0].exp.begin(), p.terms[0].exp.end(),
                    [](std::uint32_t e) { return e == 0; })) {
      return true;
    }
  }
  return false;
}

bool free_of_first(const GbPoly& p) {
  return std::all_of(p.terms.begin(), p.terms.end(),
                     [](const GbTerm& t) { return t.exp.empty() || t.exp[0] == 0; });
}

bool contained_in(const std::vector<GbPoly>& a, const g::GroebnerBasis& b) {
  g::DivisorSet d(b.order);
  for (const auto& p : b.polys) d.push_back(p);
  return std::all_of(a.begin(), a.end(),
                     [&](const GbPoly& p) { return d.normal_form(p).is_zero(); });
}

bool equal_ideals(const g::GroebnerBasis& a, const g::GroebnerBasis& b) {
  return contained_in(a.polys, b) && contained_in(b.polys, a);
}

// Eliminates t from the ideal of `l` (t at position 0).
std::vector<GbPoly> eliminate_first(std::vector<GbPoly> l, MonomialOrder order) {
  std::vector<GbPoly> out;
  for (auto& f : g::buchberger(std::move(l), order)) {
    if (free_of_first(f)) out.push_back(drop_first_variable(f));
  }
  return g::buchberger(std::move(out), order);
}

using Pieces = std::vector<std::vector<GbPoly>>;

// The pieces I + <f^m> for the factors f^m of a member in the first variable alone.
std::expected<std::optional<Pieces>, IdealError> split_by_univariate_factors(
    const std::vector<GbPoly>& polys, std::size_t n) {
  const GbPoly* p = nullptr;
  for (const auto& q : polys) {
    if (!q.terms.empty() && std::all_of(q.terms.begin(), q.terms.end(), [](const GbTerm& t) {
          return !t.exp.empty() && std::all_of(t.exp.begin() + 1, t.exp.end(),
                                               [](std::uint32_t e) { return e == 0; });
        })) {
      p = &q;
      break;
    }
  }
  if (p == nullptr) return std::optional<Pieces>();
  for (const auto& t : p->terms) {
    if (n == 0 || t.exp.size() != p->n_vars) {
      return std::unexpected(
          IdealError::factorization_failed("internal: expected univariate in var 0"));
    }
  }
  std::vector<mpq_class> c(p->degree_in(0) + std::size_t{1});
  for (const auto& t : p->terms) c[t.exp[0]] = t.coeff;
  const auto model = integer_model(c);
  if (!model)
    return std::unexpected(IdealError::factorization_failed("could not build integer model"));
  const auto factors = factor_over_z(*model);
  if (factors.size() < 2) return std::optional<Pieces>();
  Pieces pieces;
  for (const auto& [f, m] : factors) {
    const GbPoly gf = compose(f, variable_poly(n, 0)).make_monic(MonomialOrder::Lex);
    GbPoly power = GbPoly::constant(1, gf.n_vars);
    for (std::uint32_t k = 0; k < m; ++k) power = power.mul(gf);
    std::vector<GbPoly> piece = polys;
    piece.push_back(std::move(power));
    pieces.push_back(std::move(piece));
  }
  return std::optional<Pieces>(std::move(pieces));
}

// Pieces I + <f(a)^m> for the factors of a's minimal polynomial, when it has two or more.
std::optional<Pieces> split_by_minimal_polynomial(const std::vector<GbPoly>& polys,
                                                  MonomialOrder order, const GbPoly& a,
                                                  std::size_t* distinct_roots) {
  const auto m = minimal_polynomial(polys, order, a);
  if (!m) return std::nullopt;
  const flint::FlintPoly model = *integer_model(*m);
  if (distinct_roots != nullptr)
    *distinct_roots = static_cast<std::size_t>(squarefree(model).degree());
  const auto factors = factor_over_z(model);
  if (factors.size() < 2) return std::nullopt;
  Pieces pieces;
  for (const auto& [f, mult] : factors) {
    const GbPoly fa = compose(f, a);
    GbPoly power = GbPoly::constant(1, a.n_vars);
    for (std::uint32_t k = 0; k < mult; ++k) power = power.mul(fa);
    std::vector<GbPoly> piece = polys;
    piece.push_back(std::move(power));
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

// The zero-dimensional splits: each variable's eliminant, then linear forms x_0 + c x_1 + c^2 x_2
// + ... until one separates the points (its minimal polynomial then has as many distinct roots
// as the radical's quotient has dimension, and a single factor means one orbit of points).
std::optional<Pieces> split_zero_dimensional(const std::vector<GbPoly>& polys, MonomialOrder order,
                                             std::size_t n) {
  if (n == 0 || !quotient_dimension(polys, order)) return std::nullopt;
  for (std::size_t i = 0; i < n; ++i) {
    if (auto p = split_by_minimal_polynomial(polys, order, variable_poly(n, i), nullptr)) return p;
  }
  if (n == 1) return std::nullopt;
  const GroebnerBasis rad = radical_of_basis(polys, order);
  const auto points = quotient_dimension(rad.polys, order);
  if (!points) return std::nullopt;
  for (long c = 1; c <= 64; ++c) {
    GbPoly form(n);
    mpq_class w = 1;
    for (std::size_t i = 0; i < n; ++i, w *= c) form = form.add(variable_poly(n, i).scale(w));
    std::size_t roots = 0;
    if (auto p = split_by_minimal_polynomial(polys, order, form, &roots)) return p;
    if (roots == *points) return std::nullopt;  // separating and one factor: primary
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::vector<GroebnerBasis>, IdealError> decompose(GroebnerBasis b,
                                                                MonomialOrder order,
                                                                std::size_t depth) {
  if (depth > kMaxDecompositionDepth) return std::unexpected(IdealError::recursion_depth());
  if (has_unit_generator(b.polys)) return std::vector<GroebnerBasis>{};
  if (b.polys.empty()) return std::vector<GroebnerBasis>{std::move(b)};  // the zero ideal is prime
  const std::size_t n = b.polys.front().n_vars;
  std::vector<GroebnerBasis> out;
  auto recurse = [&](GroebnerBasis piece) -> std::expected<void, IdealError> {
    auto r = decompose(std::move(piece), order, depth + 1);
    if (!r) return std::unexpected(std::move(r.error()));
    out.insert(out.end(), std::make_move_iterator(r->begin()), std::make_move_iterator(r->end()));
    return {};
  };
  for (std::size_t i = 0; i < n; ++i) {
    const GbPoly x = variable_poly(n, i);
    std::vector<GbPoly> l1;
    for (const auto& p : b.polys) l1.push_back(prepend_variable(p));
    Exponents tx(n + 1, 0);
    tx[0] = 1;
    tx[i + 1] = 1;
    l1.push_back(GbPoly::constant(1, n + 1).add(GbPoly::monomial(tx, -1)));
    GroebnerBasis s{eliminate_first(std::move(l1), order), order};
    std::vector<GbPoly> jl = b.polys;
    jl.push_back(x);
    GroebnerBasis j{g::buchberger(std::move(jl), order), order};
    if (has_unit_generator(s.polys) || has_unit_generator(j.polys)) continue;
    if (equal_ideals(s, b) || equal_ideals(j, b)) continue;
    std::vector<GbPoly> l2;
    for (const auto& p : s.polys) l2.push_back(mul_by_first_variable(prepend_variable(p)));
    for (const auto& p : j.polys) {
      const GbPoly q = prepend_variable(p);
      l2.push_back(mul_by_first_variable(q).add(q.neg()));
    }
    const GroebnerBasis k{eliminate_first(std::move(l2), order), order};
    if (!equal_ideals(k, b)) continue;
    if (auto r = recurse(std::move(s)); !r) return std::unexpected(std::move(r.error()));
    if (auto r = recurse(std::move(j)); !r) return std::unexpected(std::move(r.error()));
    return out;
  }
  std::optional<Pieces> pieces;
  if (order == MonomialOrder::Lex) {
    auto r = split_by_univariate_factors(b.polys, n);
    if (!r) return std::unexpected(std::move(r.error()));
    pieces = std::move(*r);
  }
  if (!pieces) pieces = split_zero_dimensional(b.polys, order, n);
  if (pieces) {
    for (auto& piece : *pieces) {
      // The univariate rule recurses in Lex; the zero-dimensional splits keep the order.
      const MonomialOrder o = order == MonomialOrder::Lex ? MonomialOrder::Lex : order;
      if (auto r = recurse({g::buchberger(std::move(piece), o), o}); !r)
        return std::unexpected(std::move(r.error()));
    }
    return out;
  }
  out.push_back(std::move(b));
  return out;
}

std::expected<std::vector<PrimaryComponent>, IdealError> primary_decomposition(
    std::vector<GbPoly> generators, MonomialOrder order) {
  if (generators.empty()) return std::unexpected(IdealError::empty_generators());
  if (!g::same_n_vars(generators, generators.front().n_vars)) {
    return std::unexpected(IdealError::inconsistent_vars());
  }
  std::vector<GbPoly> basis = g::buchberger(std::move(generators), order);
  if (has_unit_generator(basis)) return std::vector<PrimaryComponent>{};
  auto comps = decompose({std::move(basis), order}, order, 0);
  if (!comps) return std::unexpected(std::move(comps.error()));
  std::size_t i = 1;
  while (i < comps->size()) {
    bool dup = false;
    for (std::size_t j = 0; j < i && !dup; ++j) dup = equal_ideals((*comps)[i], (*comps)[j]);
    if (dup) {
      comps->erase(comps->begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  std::vector<PrimaryComponent> out;
  for (auto& c : *comps) {
    GroebnerBasis prime = radical_of_basis(c.polys, order);
    out.push_back({std::move(c), std::move(prime)});
  }
  return out;
}

}  // namespace corvenna::ideal
