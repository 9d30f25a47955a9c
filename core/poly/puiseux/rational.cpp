#include "core/poly/puiseux/rational.hpp"

#include <algorithm>
#include <numeric>

#include <flint/fmpz_vec.h>

#include "core/base/limits.hpp"
#include "core/base/stoppable_sort.hpp"
#include "core/flint/long_calls.hpp"
#include "core/flint/poly.hpp"
#include "core/poly/puiseux/detail/expand.hpp"
#include "core/poly/puiseux/divisors.hpp"

namespace corvenna::poly::puiseux {

using field::QPoly;

namespace {

// c^0 … c^n by running products (n is capped by the callers).
std::vector<mpq_class> powers_of(const mpq_class& c, std::uint32_t n) {
  std::vector<mpq_class> pw(std::size_t{n} + 1);
  pw[0] = 1;
  for (std::uint32_t i = 1; i <= n; ++i) pw[i] = pw[i - 1] * c;
  return pw;
}

void erase_zeros(QBivariatePoly& p) {
  std::erase_if(p, [](const auto& e) { return sgn(e.second) == 0; });
}

bool y_exponents_fit(const QBivariatePoly& p) {
  return std::ranges::all_of(p, [](const auto& e) { return e.first.second <= kMaxDenseDegree; });
}

// p without trailing zeros and without its factor x^v, as primitive-free integer coefficients;
// v is returned through `shift`. Empty for the zero polynomial.
std::vector<mpz_class> integer_part(const QPoly& p, std::size_t& shift) {
  std::vector<mpz_class> z = qpoly_numerator(p);
  shift = 0;
  while (shift < z.size() && sgn(z[shift]) == 0) ++shift;
  z.erase(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(shift));
  return z;
}

std::uint64_t lcm_u64(std::uint64_t a, std::uint64_t b) { return a / std::gcd(a, b) * b; }

}  // namespace

// ---- Rational polynomials -----------------------------------------------------------------------

std::vector<std::pair<QPoly, std::uint64_t>> qpoly_factor_over_q(const QPoly& p) {
  // FLINT factors the numerator without its power of x, read in place.
  const fmpq_poly_struct* q = p.get();
  slong shift = 0;
  while (shift < q->length && fmpz_is_zero(q->coeffs + shift)) ++shift;
  const slong len = q->length - shift;
  if (len < 2) return {};
  flint::FlintPoly z;
  fmpz_poly_fit_length(z.raw(), len);
  _fmpz_vec_set(z.raw()->coeffs, q->coeffs + shift, len);
  _fmpz_poly_set_length(z.raw(), len);
  // A stop can leave the factorisation (core/flint/long_calls.hpp).
  const flint::IntPolyFactors fac = flint::factor_int_poly(z);
  std::vector<std::pair<QPoly, std::uint64_t>> out;
  for (const auto& [coeffs, e] : fac.factors) {
    QPoly g(flint::poly_from_coeffs(coeffs).raw());
    if (g.degree() < 1) continue;
    fmpq_poly_make_monic(g.get(), g.get());
    const auto deg = static_cast<std::uint64_t>(g.degree());
    out.emplace_back(std::move(g), deg);
  }
  return out;
}

void qpoly_rational_roots(std::vector<mpq_class>& out, const QPoly& p) {
  std::size_t shift = 0;
  std::vector<mpz_class> a = integer_part(p, shift);
  if (a.empty()) return;
  if (shift > 0) out.emplace_back(0);
  if (a.size() < 2) return;
  if (a.size() == 2) {
    // One root, so the trial order is moot: skip factoring the coefficients, which grow large
    // deep in a Newton–Puiseux descent where edge polynomials are mostly linear.
    mpq_class r(-a[0], a[1]);
    r.canonicalize();
    out.push_back(std::move(r));
    return;
  }
  const std::vector<mpz_class> ps = integer_divisors(a.front());
  const std::vector<mpz_class> qs = integer_divisors(a.back());
  const std::size_t first = out.size();
  mpq_class value;
  for (const mpz_class& num : ps) {
    for (const mpz_class& den : qs) {
      for (int s : {1, -1}) {
        mpq_class r(s * num, den);
        r.canonicalize();
        if (std::find(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(), r) !=
            out.end()) {
          continue;
        }
        value = 0;
        for (auto it = a.rbegin(); it != a.rend(); ++it) value = value * r + *it;
        if (sgn(value) == 0) out.push_back(std::move(r));
      }
    }
  }
}

QPoly qexponent_map_to_qpoly(const std::map<std::uint32_t, mpq_class>& m) {
  if (m.empty()) return {};
  std::vector<mpq_class> out(std::size_t{m.rbegin()->first} + 1);
  for (const auto& [k, c] : m) out[k] = c;
  return QPoly(out);
}

// ---- Bivariate operations -----------------------------------------------------------------------

std::vector<NewtonEdge> newton_polygon_edges(std::span<const QBivariateKey> points) {
  std::map<std::uint32_t, mpq_class> least;
  for (const auto& [v, k] : points) {
    auto [it, inserted] = least.try_emplace(k, v);
    if (!inserted && v < it->second) it->second = v;
  }
  if (least.size() < 2) return {};
  struct Vertex {
    mpq_class k, v;
  };
  std::vector<Vertex> hull;
  for (const auto& [k, v] : least) {
    Vertex p{mpq_class(k), v};
    while (hull.size() >= 2) {
      const Vertex& b = hull[hull.size() - 1];
      const Vertex& a = hull[hull.size() - 2];
      mpq_class d = (b.k - a.k) * (p.v - b.v) - (p.k - b.k) * (b.v - a.v);
      if (sgn(d) > 0) break;
      hull.pop_back();
    }
    hull.push_back(std::move(p));
  }
  std::vector<NewtonEdge> edges;
  for (std::size_t i = 0; i + 1 < hull.size(); ++i) {
    const Vertex& a = hull[i];
    const Vertex& b = hull[i + 1];
    mpq_class gamma = (a.v - b.v) / (b.k - a.k);
    if (sgn(gamma) <= 0) continue;
    const mpq_class line = a.v + gamma * a.k;
    NewtonEdge e{gamma, {}};
    for (const auto& pt : points) {
      if (pt.first + gamma * pt.second == line) e.points.push_back(pt);
    }
    edges.push_back(std::move(e));
  }
  return edges;
}

std::optional<QBivariatePoly> qbivariate_shift_y(const QBivariatePoly& f, const mpq_class& r) {
  if (!y_exponents_fit(f)) return std::nullopt;
  if (sgn(r) == 0) return f;
  QBivariatePoly out;
  for (const auto& [key, c] : f) {
    const std::uint32_t k = key.second;
    const std::vector<mpz_class> binom = detail::binomial_row(k);
    const std::vector<mpq_class> pw = powers_of(r, k);
    for (std::uint32_t j = 0; j <= k; ++j) {
      mpq_class t = c * pw[k - j] * binom[j];
      if (sgn(t) == 0) continue;
      out[{key.first, j}] += t;
    }
  }
  erase_zeros(out);
  return out;
}

std::optional<QBivariatePoly> q_bivariate_substitute_branch(const QBivariatePoly& p,
                                                            const mpq_class& mu,
                                                            const mpq_class& c) {
  if (!y_exponents_fit(p)) return std::nullopt;
  QBivariatePoly out;
  for (const auto& [key, a] : p) {
    const std::uint32_t j = key.second;
    const mpq_class e = key.first + mu * j;
    if (sgn(c) == 0) {
      // Only k = j contributes (c⁰ = 1): skip the binomial row.
      out[{e, j}] += a;
      continue;
    }
    const std::vector<mpz_class> binom = detail::binomial_row(j);
    const std::vector<mpq_class> pw = powers_of(c, j);
    for (std::uint32_t k = 0; k <= j; ++k) {
      mpq_class t = a * pw[j - k] * binom[k];
      if (sgn(t) == 0) continue;
      out[{e, k}] += t;
    }
  }
  erase_zeros(out);
  q_bivariate_normalize_x(out);
  return out;
}

void q_bivariate_normalize_x(QBivariatePoly& p) { detail::normalize_x(p); }

// ---- Newton–Puiseux over Q ----------------------------------------------------------------------

std::optional<std::vector<RationalBranch>> puiseux_rational_branches(const QBivariatePoly& f,
                                                                     const mpq_class& order,
                                                                     std::uint32_t depth) {
  QBivariatePoly g = f;
  erase_zeros(g);
  if (g.empty()) return std::vector<RationalBranch>{RationalBranch{{}, true}};
  if (depth > kPuiseuxMaxDepth) return std::vector<RationalBranch>{RationalBranch{{}, false}};
  if (!y_exponents_fit(g)) return std::nullopt;

  std::vector<RationalBranch> out;
  std::uint32_t q = g.begin()->first.second;
  for (const auto& e : g) q = std::min(q, e.first.second);
  if (q > 0) {
    out.push_back(RationalBranch{{}, true});
    QBivariatePoly divided;
    for (auto& [key, c] : g) {
      divided.emplace_hint(divided.end(), QBivariateKey{key.first, key.second - q}, std::move(c));
    }
    g = std::move(divided);
  }

  std::vector<QBivariateKey> keys;
  keys.reserve(g.size());
  for (const auto& e : g) keys.push_back(e.first);
  std::vector<mpq_class> roots;
  for (const NewtonEdge& edge : newton_polygon_edges(keys)) {
    std::map<std::uint32_t, mpq_class> phi;
    for (const QBivariateKey& pt : edge.points) phi[pt.second] += g.at(pt);
    roots.clear();
    qpoly_rational_roots(roots, qexponent_map_to_qpoly(phi));
    for (const mpq_class& rho : roots) {
      if (sgn(rho) == 0) continue;
      const mpq_class delta = order - edge.slope;
      if (sgn(delta) <= 0) {
        out.push_back(RationalBranch{{{edge.slope, rho}}, false});
        continue;
      }
      std::optional<QBivariatePoly> next = q_bivariate_substitute_branch(g, edge.slope, rho);
      if (!next) return std::nullopt;
      std::optional<std::vector<RationalBranch>> tails =
          puiseux_rational_branches(*next, delta, depth + 1);
      if (!tails) return std::nullopt;
      for (RationalBranch& tail : *tails) {
        RationalBranch b{{}, tail.exact};
        b.terms.reserve(tail.terms.size() + 1);
        b.terms.emplace_back(edge.slope, rho);
        for (auto& [e, c] : tail.terms) b.terms.emplace_back(edge.slope + e, std::move(c));
        out.push_back(std::move(b));
      }
    }
  }
  return out;
}

std::optional<std::vector<RationalPuiseuxExpansion>> rational_puiseux_expansions(
    std::span<const BivariateTerm> terms, std::uint32_t n) {
  QBivariatePoly m;
  for (const BivariateTerm& t : terms) {
    if (sgn(t.coeff) != 0) m[{mpq_class(t.x_exp), t.y_exp}] += t.coeff;
  }
  erase_zeros(m);
  std::vector<RationalPuiseuxExpansion> out;
  if (m.empty()) return out;
  if (!y_exponents_fit(m)) return std::nullopt;
  q_bivariate_normalize_x(m);

  std::map<std::uint32_t, mpq_class> at_zero;
  for (const auto& [key, c] : m) {
    if (sgn(key.first) != 0) break;  // x-exponent 0 comes first in key order
    at_zero[key.second] += c;
  }
  std::vector<mpq_class> roots;
  qpoly_rational_roots(roots, qexponent_map_to_qpoly(at_zero));

  const mpq_class order(n);
  for (const mpq_class& r : roots) {
    std::optional<QBivariatePoly> shifted = qbivariate_shift_y(m, r);
    if (!shifted) return std::nullopt;
    std::optional<std::vector<RationalBranch>> tails =
        puiseux_rational_branches(*shifted, order, 0);
    if (!tails) return std::nullopt;
    for (RationalBranch& tail : *tails) {
      RationalPuiseuxExpansion e;
      if (sgn(r) != 0) e.terms.emplace_back(mpq_class(0), r);
      for (auto& t : tail.terms) e.terms.push_back(std::move(t));
      if (!tail.exact) std::erase_if(e.terms, [&](const auto& t) { return t.first >= order; });
      cancel::stable_sort(e.terms.begin(), e.terms.end(),
                          [](const auto& a, const auto& b) { return a.first < b.first; });
      for (const auto& t : e.terms) {
        e.ramification = lcm_u64(e.ramification, t.first.get_den().get_ui());
      }
      if (!tail.exact) e.order = order;
      out.push_back(std::move(e));
    }
  }
  return out;
}

std::optional<std::vector<RationalPuiseuxExpansion>> rational_puiseux_expansions_at(
    std::span<const BivariateTerm> terms, const mpq_class& c, std::uint32_t n) {
  if (sgn(c) == 0) return rational_puiseux_expansions(terms, n);
  // Each term x^a spreads over a + 1 binomial terms: refuse exponents past the dense cap.
  std::map<std::pair<std::uint32_t, std::uint32_t>, mpq_class> shifted;
  for (const BivariateTerm& t : terms) {
    if (sgn(t.coeff) == 0) continue;
    if (t.x_exp > kMaxDenseDegree) return std::nullopt;
    const std::vector<mpz_class> binom = detail::binomial_row(t.x_exp);
    const std::vector<mpq_class> pw = powers_of(c, t.x_exp);
    for (std::uint32_t k = 0; k <= t.x_exp; ++k) {
      mpq_class v = t.coeff * pw[t.x_exp - k] * binom[k];
      if (sgn(v) != 0) shifted[{k, t.y_exp}] += v;
    }
  }
  std::vector<BivariateTerm> list;
  list.reserve(shifted.size());
  for (auto& [key, v] : shifted) list.push_back(BivariateTerm{key.first, key.second, std::move(v)});
  return rational_puiseux_expansions(list, n);
}

}  // namespace corvenna::poly::puiseux
