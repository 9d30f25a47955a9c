#include "core/poly/puiseux/continuation.hpp"
#include "core/base/stoppable_sort.hpp"

#include <algorithm>
#include <map>
#include <numeric>

#include "core/poly/puiseux/nf_branch.hpp"
#include "core/poly/puiseux/nf_newton.hpp"

namespace corvenna::poly::puiseux {

using field::NfElem;
using field::NumberField;
using field::QPoly;

namespace {

// Closes a record: zero coefficients dropped, unless exact every term at or above `bound`
// dropped, stable sort by exponent, ramification the lcm of the denominators.
void close_origin_expansion(OriginExpansion& e, bool exact, const mpq_class& bound) {
  std::erase_if(e.terms, [&](const auto& t) {
    return t.second.degree() < 0 || (!exact && t.first >= bound);
  });
  cancel::stable_sort(e.terms.begin(), e.terms.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
  std::uint64_t l = 1;
  for (const auto& t : e.terms) {
    const mpz_class& den = t.first.get_den();
    if (!den.fits_ulong_p()) continue;  // counts as 1
    const std::uint64_t d = den.get_ui();
    std::uint64_t next = 0;
    // A product past 64 bits leaves the lcm where it was rather than wrapping.
    if (!__builtin_mul_overflow(l / std::gcd(l, d), d, &next)) l = next;
  }
  e.ramification = l;
  if (exact) {
    e.truncation.reset();
  } else {
    e.truncation = bound;
  }
}

}  // namespace

OriginExpansion origin_expansion_from_step(
    NfStepBranch&& b, const std::vector<std::pair<mpq_class, mpq_class>>& prefix,
    const mpq_class& at, const NfElem& beta, const mpq_class& bound) {
  const NumberField L{QPoly(b.field_poly)};
  OriginExpansion e;
  e.terms.reserve(prefix.size() + 1 + b.terms.size());
  for (const auto& [x, c] : prefix) e.terms.emplace_back(x, nf_reduce(L, NfElem{c}));
  e.terms.emplace_back(at, qpoly_eval_in_nf(L, beta, b.alpha_image));
  for (auto& [x, c] : b.terms) e.terms.emplace_back(at + x, std::move(c));
  e.field_poly = std::move(b.field_poly);
  e.field_degree = b.field_degree;
  close_origin_expansion(e, b.exact, bound);
  return e;
}

namespace {

// The constant [c] of L: the remainder of c modulo L's polynomial.
NfElem constant_in(const NumberField& L, const mpq_class& c) { return nf_reduce(L, NfElem{c}); }

}  // namespace

std::optional<std::vector<OriginExpansion>> puiseux_algebraic_continuation(
    const QBivariatePoly& f, const mpq_class& order,
    const std::vector<std::pair<mpq_class, mpq_class>>& prefix, const NfNewtonStep& step,
    std::uint32_t depth) {
  std::vector<OriginExpansion> out;
  QBivariatePoly g;
  for (const auto& [key, c] : f) {
    if (sgn(c) != 0) g.emplace_hint(g.end(), key, c);
  }
  // An empty remainder is a rational exact branch; past the depth limit the descent stops, as
  // the rational recursion does, rather than walking one level per unit of order.
  if (g.empty() || depth > kPuiseuxMaxDepth) return out;

  std::uint32_t q = g.begin()->first.second;
  for (const auto& e : g) q = std::min(q, e.first.second);
  if (q > 0) {
    QBivariatePoly divided;
    for (auto& [key, c] : g) {
      divided.emplace_hint(divided.end(), QBivariateKey{key.first, key.second - q}, std::move(c));
    }
    g = std::move(divided);
  }

  const mpq_class last = prefix.empty() ? mpq_class(0) : prefix.back().first;
  const mpq_class bound = order + last;
  std::vector<QBivariateKey> keys;
  keys.reserve(g.size());
  for (const auto& e : g) keys.push_back(e.first);

  for (const NewtonEdge& edge : newton_polygon_edges(keys)) {
    std::map<std::uint32_t, mpq_class> phi;
    for (const QBivariateKey& pt : edge.points) phi[pt.second] += g.at(pt);
    const mpq_class rest = order - edge.slope;
    const mpq_class at = last + edge.slope;
    for (const auto& [h, d] : qpoly_factor_over_q(qexponent_map_to_qpoly(phi))) {
      if (d == 1) {
        if (sgn(rest) <= 0) continue;  // the path holds rational terms only
        const mpq_class rho = -h.coeff(0);
        std::optional<QBivariatePoly> next = q_bivariate_substitute_branch(g, edge.slope, rho);
        if (!next) return std::nullopt;
        std::vector<std::pair<mpq_class, mpq_class>> longer = prefix;
        longer.emplace_back(at, rho);
        auto tails = puiseux_algebraic_continuation(*next, rest, longer, step, depth + 1);
        if (!tails) return std::nullopt;
        for (OriginExpansion& e : *tails) out.push_back(std::move(e));
        continue;
      }

      const NumberField K{h};
      const NfElem beta = nf_reduce(K, NfElem{0, 1});
      if (sgn(rest) <= 0) {
        OriginExpansion e;
        e.terms.reserve(prefix.size() + 1);
        for (const auto& [x, c] : prefix) e.terms.emplace_back(x, constant_in(K, c));
        e.terms.emplace_back(at, beta);
        e.field_poly = h.to_vector();
        e.field_degree = d;
        close_origin_expansion(e, false, bound);
        out.push_back(std::move(e));
        continue;
      }
      NfBivariatePoly over_k;
      for (const auto& [key, c] : g) over_k.emplace_hint(over_k.end(), key, constant_in(K, c));
      std::optional<NfBivariatePoly> next =
          nf_bivariate_substitute_branch(K, over_k, edge.slope, beta);
      if (!next) return std::nullopt;
      for (NfStepBranch& b : step(K, *next, rest, d)) {
        out.push_back(origin_expansion_from_step(std::move(b), prefix, at, beta, bound));
      }
    }
  }
  return out;
}

}  // namespace corvenna::poly::puiseux
