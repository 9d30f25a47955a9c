#include "core/poly/puiseux/nf_newton.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include "core/base/fatal.hpp"
#include "core/poly/puiseux/nf_branch.hpp"
#include "core/poly/puiseux/nf_roots.hpp"
#include "core/poly/puiseux/rational.hpp"

namespace corvenna::poly::puiseux {

using field::KPoly;
using field::NfElem;
using field::NumberField;
using field::QPoly;

namespace {

std::vector<mpq_class> trimmed(std::vector<mpq_class> v) {
  while (!v.empty() && sgn(v.back()) == 0) v.pop_back();
  return v;
}

NfElem generator_of(const NumberField& K) {
  return nf_reduce(K, QPoly{mpq_class(0), mpq_class(1)});
}

// What a level starts with: the zero test, the depth test, and y^s taken out.
enum class Start { kZero, kTooDeep, kDescend };

struct Level {
  Start start = Start::kDescend;
  bool y_divides = false;
  NfBivariatePoly g;
  std::vector<NewtonEdge> edges;
};

Level open_level(const NfBivariatePoly& P, std::uint32_t depth) {
  Level lv;
  for (const auto& [key, c] : P) {
    if (!c.is_zero()) lv.g.emplace_hint(lv.g.end(), key, c);
  }
  if (lv.g.empty()) {
    lv.start = Start::kZero;
    return lv;
  }
  if (depth > kNewtonMaxDepth) {
    lv.start = Start::kTooDeep;
    return lv;
  }
  std::uint32_t s = lv.g.begin()->first.second;
  for (const auto& e : lv.g) s = std::min(s, e.first.second);
  if (s > 0) {
    lv.y_divides = true;
    NfBivariatePoly divided;
    for (auto& [key, c] : lv.g) {
      divided.emplace_hint(divided.end(), NfBivariateKey{key.first, key.second - s}, std::move(c));
    }
    lv.g = std::move(divided);
  }
  std::vector<NfBivariateKey> keys;
  keys.reserve(lv.g.size());
  for (const auto& e : lv.g) keys.push_back(e.first);
  lv.edges = newton_polygon_edges(keys);
  return lv;
}

// φ(z) = Σ P[(i, j)]·z^j over the edge; absent when its degree passes the dense cap.
std::optional<KPoly> edge_polynomial(const NumberField& K, const NfBivariatePoly& g,
                                     const NewtonEdge& edge) {
  std::map<std::uint32_t, NfElem> phi;
  for (const NfBivariateKey& pt : edge.points) {
    auto it = g.find(pt);
    if (it == g.end()) corvenna::fatal("no entry found for key");
    NfElem& slot = phi[pt.second];
    slot = nf_add(K, slot, it->second);
  }
  return kexponent_map_to_kpoly(K, phi);
}

// The roots an edge would have given, for the count of what was not followed.
std::uint64_t edge_width(const NewtonEdge& edge) {
  std::uint32_t lo = edge.points.front().second;
  std::uint32_t hi = lo;
  for (const auto& pt : edge.points) {
    lo = std::min(lo, pt.second);
    hi = std::max(hi, pt.second);
  }
  return hi - lo;
}

// One level of either step: the empty, deep and y = 0 branches from `empty`(exact), then each
// edge polynomial handed to on_edge(g, edge, φ, out).
template <class Result, class Empty, class OnEdge>
Result descend(const NumberField& K, const NfBivariatePoly& P, std::uint32_t depth, Empty empty,
               OnEdge on_edge) {
  Result out;
  const Level lv = open_level(P, depth);
  if (lv.start != Start::kDescend || lv.y_divides) {
    out.branches.push_back(empty(lv.start != Start::kTooDeep));
    if (lv.start != Start::kDescend) return out;
  }
  for (const NewtonEdge& edge : lv.edges) {
    std::optional<KPoly> phi = edge_polynomial(K, lv.g, edge);
    if (!phi) {
      out.lost += edge_width(edge);
      continue;
    }
    on_edge(lv.g, edge, *phi, out);
  }
  return out;
}

// (μ, lead) followed by the tail's terms shifted by μ.
NfTerms prefixed(const mpq_class& mu, NfElem lead, NfTerms& tail) {
  NfTerms out;
  out.reserve(tail.size() + 1);
  out.emplace_back(mu, std::move(lead));
  for (auto& [e, a] : tail) out.emplace_back(mu + e, std::move(a));
  return out;
}

// Follows y = x^μ·(c + …) over L, appending the branches to `out`. alpha_image is the caller's
// α in L: α itself when L = K, else the image that `extended` says must be carried further.
void follow_root(const NumberField& L, const NfBivariatePoly& g, const mpq_class& mu,
                 const NfElem& c, const mpq_class& R, std::uint32_t depth, std::uint64_t degree,
                 const NfElem& alpha_image, bool extended, NewtonBranches& out) {
  const mpq_class rest = R - mu;
  std::optional<NfBivariatePoly> next;
  if (sgn(rest) > 0) next = nf_bivariate_substitute_branch(L, g, mu, c);
  if (!next) {  // cut by the order, or by the size cap
    out.branches.push_back(
        NewtonBranch{L.minpoly.to_vector(), alpha_image, {{mu, c}}, degree, false});
    return;
  }
  NewtonBranches tails = puiseux_newton_step(L, *next, rest, depth + 1, degree);
  out.lost += tails.lost;
  for (NewtonBranch& b : tails.branches) {
    const NumberField Kb{QPoly(b.field)};
    NfElem lead = qpoly_eval_in_nf(Kb, c, b.generator_image);
    NfElem image = extended ? qpoly_eval_in_nf(Kb, alpha_image, b.generator_image)
                            : std::move(b.generator_image);
    out.branches.push_back(NewtonBranch{std::move(b.field), std::move(image),
                                        prefixed(mu, std::move(lead), b.terms), b.degree, b.exact});
  }
}

}  // namespace

NewtonBranches puiseux_newton_step(const NumberField& K, const NfBivariatePoly& P,
                                   const mpq_class& R, std::uint32_t depth, std::uint64_t degree) {
  const NfElem alpha = generator_of(K);
  return descend<NewtonBranches>(
      K, P, depth,
      [&](bool exact) {
        return NewtonBranch{K.minpoly.to_vector(), alpha, {}, degree, exact};
      },
      [&](const NfBivariatePoly& g, const NewtonEdge& edge, const KPoly& phi, NewtonBranches& out) {
        KRootsAndFactors split = kpoly_roots_and_factors(K, phi);
        for (const NfElem& c : split.roots) {
          if (c.is_zero()) continue;
          follow_root(K, g, edge.slope, c, R, depth, degree, alpha, false, out);
        }
        for (const auto& [factor, fdeg] : split.factors) {
          std::optional<FieldExtension> ext = number_field_adjoin_root(K, factor);
          if (!ext) {
            out.lost += fdeg;
            continue;
          }
          const NumberField L{QPoly(ext->field_poly)};
          const std::vector<mpq_class> m = trimmed(ext->field_poly);
          const std::uint64_t dL = m.empty() ? 0 : m.size() - 1;
          follow_root(L, nf_bivariate_embed(L, g, ext->alpha_image), edge.slope, ext->root, R,
                      depth, dL, ext->alpha_image, true, out);
        }
      });
}

FixedFieldBranches puiseux_newton_step_in_field(const NumberField& K, const NfBivariatePoly& P,
                                                const mpq_class& R, std::uint32_t depth) {
  return descend<FixedFieldBranches>(
      K, P, depth,
      [](bool exact) {
        return FixedFieldBranch{{}, exact};
      },
      [&](const NfBivariatePoly& g, const NewtonEdge& edge, const KPoly& phi,
          FixedFieldBranches& out) {
        FieldRoots found = kpoly_roots_in_field(K, phi);
        out.lost += found.skipped_roots;
        const mpq_class rest = R - edge.slope;
        for (const NfElem& c : found.roots) {
          if (c.is_zero()) continue;
          std::optional<NfBivariatePoly> next;
          if (sgn(rest) > 0) next = nf_bivariate_substitute_branch(K, g, edge.slope, c);
          if (!next) {  // cut by the order, or by the size cap
            out.branches.push_back(FixedFieldBranch{{{edge.slope, c}}, false});
            continue;
          }
          FixedFieldBranches tails = puiseux_newton_step_in_field(K, *next, rest, depth + 1);
          out.lost += tails.lost;
          for (FixedFieldBranch& b : tails.branches) {
            out.branches.push_back(FixedFieldBranch{prefixed(edge.slope, c, b.terms), b.exact});
          }
        }
      });
}

NfElem qpoly_eval_in_nf(const NumberField& L, const QPoly& c, const NfElem& theta) {
  NfElem acc;
  const std::vector<mpq_class> cs = c.to_vector();
  for (auto i = cs.size(); i-- > 0;) {
    acc = nf_mul(L, acc, theta);
    if (sgn(cs[i]) != 0) acc = nf_add(L, acc, nf_reduce(L, QPoly{cs[i]}));
  }
  return acc;
}

NfBivariatePoly nf_bivariate_embed(const NumberField& L, const NfBivariatePoly& P,
                                   const NfElem& beta) {
  NfBivariatePoly out;
  for (const auto& [key, a] : P) {
    NfElem v = qpoly_eval_in_nf(L, a, beta);
    if (!v.is_zero()) out.emplace_hint(out.end(), key, std::move(v));
  }
  return out;
}

}  // namespace corvenna::poly::puiseux
