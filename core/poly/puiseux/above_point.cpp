#include "core/poly/puiseux/above_point.hpp"
#include "core/base/stoppable_sort.hpp"

#include <algorithm>
#include <map>
#include <numeric>
#include <utility>

#include "core/poly/puiseux/nf_branch.hpp"
#include "core/poly/puiseux/nf_roots.hpp"

namespace corvenna::poly::puiseux {

using field::KPoly;
using field::NfElem;
using field::NumberField;
using field::QPoly;

namespace {

std::vector<mpq_class> trimmed(std::span<const mpq_class> v) {
  std::size_t n = v.size();
  while (n > 0 && sgn(v[n - 1]) == 0) --n;
  return {v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n)};
}

std::uint64_t degree_of(std::span<const mpq_class> p) {
  const std::size_t n = trimmed(p).size();
  return n == 0 ? 0 : n - 1;
}

// The expansions with rational coefficients above the rational centre of p (0 unless p is linear).
std::vector<PuiseuxExpansion> rational_centre(std::span<const BivariateTerm> curve,
                                              std::span<const mpq_class> p, std::uint32_t order) {
  const std::vector<mpq_class> m = trimmed(p);
  const mpq_class x0 = m.size() == 2 ? mpq_class(-m[0] / m[1]) : mpq_class(0);
  std::vector<PuiseuxExpansion> out;
  // Absent only past the size caps of the rational expansions: nothing to report then.
  std::optional<std::vector<RationalPuiseuxExpansion>> recs =
      rational_puiseux_expansions_at(curve, x0, order);
  if (!recs) return out;
  out.reserve(recs->size());
  for (RationalPuiseuxExpansion& r : *recs) {
    PuiseuxExpansion e{{mpq_class(1)}, {}, 1, r.ramification, std::move(r.order)};
    e.terms.reserve(r.terms.size());
    for (auto& [ex, c] : r.terms) e.terms.emplace_back(std::move(ex), NfElem{std::move(c)});
    out.push_back(std::move(e));
  }
  return out;
}

// f moved to the origin of the centre α over K = Q(α), and its characteristic polynomial there.
struct Centred {
  NumberField K;
  std::uint64_t degree = 0;
  NfBivariatePoly M;
  KPoly chi;
};

// Absent when the curve has no terms left at the centre (or passes a size cap).
std::optional<Centred> centre_curve(std::span<const BivariateTerm> curve,
                                    std::span<const mpq_class> p) {
  Centred c{NumberField{QPoly(p)}, degree_of(p), {}, {}};
  const NfElem alpha = nf_reduce(c.K, QPoly{mpq_class(0), mpq_class(1)});
  std::optional<NfBivariatePoly> shifted = nf_bivariate_shift_x(c.K, curve, alpha);
  if (!shifted || shifted->empty()) return std::nullopt;
  c.M = std::move(*shifted);
  nf_bivariate_normalize_x(c.M);
  std::map<std::uint32_t, NfElem> at_zero;
  for (const auto& [key, a] : c.M) {
    if (sgn(key.first) != 0) break;  // x-exponent 0 comes first in key order
    NfElem& slot = at_zero[key.second];
    slot = nf_add(c.K, slot, a);
  }
  std::optional<KPoly> chi = kexponent_map_to_kpoly(c.K, at_zero);
  if (!chi) return std::nullopt;
  c.chi = std::move(*chi);
  return c;
}

// M with the root r of its characteristic polynomial moved to y = 0 (M itself for r = 0);
// absent past a size cap.
std::optional<NfBivariatePoly> moved_to(const Centred& c, const NfElem& r) {
  if (r.is_zero()) return c.M;
  return kbivariate_shift_y(c.K, c.M, r);
}

// (0, lead) when lead is given, then the tail.
NfTerms with_constant(std::optional<NfElem> lead, NfTerms& tail) {
  NfTerms t;
  t.reserve(tail.size() + 1);
  if (lead) t.emplace_back(mpq_class(0), std::move(*lead));
  for (auto& term : tail) t.push_back(std::move(term));
  return t;
}

// Pushes the branches of N (the curve with its root c moved to y = 0) over L.
void push_branches(const NumberField& L, const NfBivariatePoly& N, std::uint64_t degree,
                   const NfElem& c, bool put_constant, std::span<const mpq_class> centre_poly,
                   const mpq_class& h, PuiseuxExpansions& out) {
  NewtonBranches found = puiseux_newton_step(L, N, h, 0, degree);
  out.skipped_roots += found.lost;
  for (NewtonBranch& b : found.branches) {
    std::optional<NfElem> lead;
    if (put_constant) lead = qpoly_eval_in_nf(NumberField{QPoly(b.field)}, c, b.generator_image);
    PuiseuxExpansion e = puiseux_expansion_new(centre_poly, b.degree,
                                               with_constant(std::move(lead), b.terms), b.exact, h);
    out.branches.push_back(PuiseuxBranch{std::move(e), std::move(b.field)});
  }
}

}  // namespace

PuiseuxExpansion puiseux_expansion_new(std::span<const mpq_class> centre_poly,
                                       std::uint64_t field_degree, NfTerms terms, bool exact,
                                       const mpq_class& order) {
  std::erase_if(terms,
                [&](const auto& t) { return t.second.is_zero() || (!exact && t.first >= order); });
  cancel::stable_sort(terms.begin(), terms.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
  std::uint64_t r = 1;
  for (const auto& t : terms) {
    const mpz_class& den = t.first.get_den();
    const std::uint64_t d = den.fits_ulong_p() ? den.get_ui() : 1;
    if (r == 0) break;
    const std::uint64_t step = r / std::gcd(r, d);
    if (__builtin_mul_overflow(step, d, &r)) r = 0;
  }
  PuiseuxExpansion e{
      {centre_poly.begin(), centre_poly.end()}, std::move(terms), field_degree, r, std::nullopt};
  if (!exact) e.truncation = order;
  return e;
}

PuiseuxExpansions puiseux_expansions_at(std::span<const BivariateTerm> curve,
                                        std::span<const mpq_class> centre_poly,
                                        std::uint32_t order) {
  PuiseuxExpansions out;
  if (degree_of(centre_poly) <= 1) {
    std::vector<PuiseuxExpansion> rational = rational_centre(curve, centre_poly, order);
    out.branches.reserve(rational.size());
    for (PuiseuxExpansion& e : rational) out.branches.push_back({std::move(e), {mpq_class(1)}});
    return out;
  }
  std::optional<Centred> c = centre_curve(curve, centre_poly);
  if (!c) return out;
  const mpq_class h(order);
  const KRootsAndFactors split = kpoly_roots_and_factors(c->K, c->chi);
  for (const NfElem& r : split.roots) {
    std::optional<NfBivariatePoly> N = moved_to(*c, r);
    if (!N) {  // past a size cap: this root's branches are missing
      ++out.skipped_roots;
      continue;
    }
    push_branches(c->K, *N, c->degree, r, !r.is_zero(), centre_poly, h, out);
  }
  for (const auto& [g, d] : split.factors) {
    std::optional<FieldExtension> ext = number_field_adjoin_root(c->K, g);
    std::optional<NfBivariatePoly> N;
    if (ext) {
      const NumberField L{QPoly(ext->field_poly)};
      N = kbivariate_shift_y(L, nf_bivariate_embed(L, c->M, ext->alpha_image), ext->root);
    }
    if (!N) {
      out.skipped_roots += d;
      continue;
    }
    push_branches(NumberField{QPoly(ext->field_poly)}, *N, degree_of(ext->field_poly), ext->root,
                  true, centre_poly, h, out);
  }
  return out;
}

CentreFieldExpansions puiseux_expansions_in_centre_field(std::span<const BivariateTerm> curve,
                                                         std::span<const mpq_class> centre_poly,
                                                         std::uint32_t order) {
  if (degree_of(centre_poly) <= 1) return {rational_centre(curve, centre_poly, order), 0};
  CentreFieldExpansions out;
  std::optional<Centred> c = centre_curve(curve, centre_poly);
  if (!c) return out;
  const mpq_class o(order);
  FieldRoots found = kpoly_roots_in_field(c->K, c->chi);
  out.skipped_roots = found.skipped_roots;
  for (NfElem& r : found.roots) {
    std::optional<NfBivariatePoly> N = moved_to(*c, r);
    if (!N) {
      ++out.skipped_roots;
      continue;
    }
    FixedFieldBranches tails = puiseux_newton_step_in_field(c->K, *N, o, 0);
    out.skipped_roots += tails.lost;
    for (FixedFieldBranch& b : tails.branches) {
      std::optional<NfElem> lead;
      if (!r.is_zero()) lead = r;
      out.expansions.push_back(puiseux_expansion_new(
          centre_poly, c->degree, with_constant(std::move(lead), b.terms), b.exact, o));
    }
  }
  return out;
}

}  // namespace corvenna::poly::puiseux
