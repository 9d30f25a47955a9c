#include "core/poly/puiseux/origin.hpp"

#include <map>

#include "core/poly/puiseux/nf_branch.hpp"

namespace corvenna::poly::puiseux {

using field::NfElem;
using field::NumberField;
using field::QPoly;

std::optional<std::vector<OriginExpansion>> puiseux_expansions_at_origin(
    std::span<const BivariateTerm> curve, std::uint32_t order, const NfNewtonStep& step) {
  std::optional<std::vector<RationalPuiseuxExpansion>> rational =
      rational_puiseux_expansions(curve, order);
  if (!rational) return std::nullopt;
  std::vector<OriginExpansion> out;
  out.reserve(rational->size());
  for (RationalPuiseuxExpansion& r : *rational) {
    OriginExpansion e;
    e.terms.reserve(r.terms.size());
    for (auto& [x, c] : r.terms) e.terms.emplace_back(std::move(x), NfElem{std::move(c)});
    e.ramification = r.ramification;
    e.truncation = std::move(r.order);
    out.push_back(std::move(e));
  }

  QBivariatePoly m;
  for (const BivariateTerm& t : curve) {
    if (sgn(t.coeff) != 0) m[{mpq_class(t.x_exp), t.y_exp}] += t.coeff;
  }
  std::erase_if(m, [](const auto& e) { return sgn(e.second) == 0; });
  if (m.empty()) return out;
  q_bivariate_normalize_x(m);

  std::map<std::uint32_t, mpq_class> at_zero;
  for (const auto& [key, c] : m) {
    if (sgn(key.first) != 0) break;  // x-exponent 0 comes first in key order
    at_zero[key.second] += c;
  }
  const QPoly phi0 = qexponent_map_to_qpoly(at_zero);
  const mpq_class o(order);
  auto append = [&out](std::optional<std::vector<OriginExpansion>> more) {
    if (!more) return false;
    for (OriginExpansion& e : *more) out.push_back(std::move(e));
    return true;
  };

  if (!at_zero.contains(0) && !append(puiseux_algebraic_continuation(m, o, {}, step))) {
    return std::nullopt;
  }
  for (const auto& [g, d] : qpoly_factor_over_q(phi0)) {
    if (d == 1) {
      const mpq_class r = -g.coeff(0);
      std::optional<QBivariatePoly> shifted = qbivariate_shift_y(m, r);
      if (!shifted ||
          !append(puiseux_algebraic_continuation(*shifted, o, {{mpq_class(0), r}}, step))) {
        return std::nullopt;
      }
      continue;
    }
    const NumberField K{g};
    const NfElem beta = nf_reduce(K, NfElem{0, 1});
    NfBivariatePoly over_k;
    for (const auto& [key, c] : m) over_k.emplace_hint(over_k.end(), key, nf_reduce(K, NfElem{c}));
    std::optional<NfBivariatePoly> shifted = nf_bivariate_substitute_branch(K, over_k, 0, beta);
    if (!shifted) return std::nullopt;
    for (NfStepBranch& b : step(K, *shifted, o, d)) {
      out.push_back(origin_expansion_from_step(std::move(b), {}, 0, beta, o));
    }
  }
  return out;
}

namespace {

// The number-field Newton step (puiseux_newton_step) in the form the descent takes.
NfNewtonStep newton_step() {
  return [](const NumberField& K, const NfBivariatePoly& N, const mpq_class& order,
            std::uint64_t degree) {
    NewtonBranches r = puiseux_newton_step(K, N, order, 0, degree);
    std::vector<NfStepBranch> out;
    out.reserve(r.branches.size());
    for (NewtonBranch& b : r.branches)
      out.push_back(NfStepBranch{std::move(b.field), std::move(b.generator_image),
                                 std::move(b.terms), b.degree, b.exact});
    return out;
  };
}

}  // namespace

std::optional<std::vector<OriginExpansion>> puiseux_expansions_at_origin(
    std::span<const BivariateTerm> curve, std::uint32_t order) {
  return puiseux_expansions_at_origin(curve, order, newton_step());
}

std::optional<std::vector<OriginExpansion>> puiseux_algebraic_continuation(
    const QBivariatePoly& f, const mpq_class& order,
    const std::vector<std::pair<mpq_class, mpq_class>>& prefix) {
  return puiseux_algebraic_continuation(f, order, prefix, newton_step());
}

}  // namespace corvenna::poly::puiseux
