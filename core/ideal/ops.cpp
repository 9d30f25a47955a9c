#include "core/ideal/ops.hpp"

#include <algorithm>
#include <bit>

#include "core/base/cancel.hpp"
#include "core/base/stoppable_sort.hpp"
#include "core/flint/long_calls.hpp"
#include "core/flint/mpoly.hpp"
#include "core/poly/groebner/buchberger.hpp"
#include "core/poly/groebner/reduce.hpp"

namespace corvenna::ideal {

namespace g = poly::groebner;
using g::Exponents;
using g::GbTerm;

namespace {

std::uint32_t exponent_at(const Exponents& e, std::size_t i) { return i < e.size() ? e[i] : 0; }

// p in n + 1 variables, the new one first.
GbPoly with_tag(const GbPoly& p, std::size_t n) {
  std::vector<GbTerm> t;
  t.reserve(p.terms.size());
  for (const auto& term : p.terms) {
    Exponents e(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) e[i + 1] = exponent_at(term.exp, i);
    t.push_back({std::move(e), term.coeff});
  }
  return GbPoly::from_terms(std::move(t), n + 1);
}

GbPoly times_tag(const GbPoly& p) {
  std::vector<GbTerm> t = p.terms;
  for (auto& term : t) ++term.exp[0];
  return GbPoly::from_terms(std::move(t), p.n_vars);
}

// The members of a Lex basis free of the tag, with the tag dropped, reduced in `order`.
Polys eliminate_tag(Polys l, std::size_t n, MonomialOrder order) {
  Polys out;
  for (auto& f : g::buchberger(std::move(l), MonomialOrder::Lex)) {
    if (std::ranges::any_of(f.terms, [](const GbTerm& t) { return exponent_at(t.exp, 0) != 0; }))
      continue;
    std::vector<GbTerm> t;
    for (const auto& term : f.terms) {
      Exponents e(n, 0);
      for (std::size_t i = 0; i < n; ++i) e[i] = exponent_at(term.exp, i + 1);
      t.push_back({std::move(e), term.coeff});
    }
    out.push_back(GbPoly::from_terms(std::move(t), n));
  }
  return g::buchberger(std::move(out), order);
}

std::uint64_t mix(std::uint64_t h, std::uint64_t v) noexcept {
  // splitmix64's finaliser over the running value.
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebULL;
  return h ^ (h >> 31);
}

std::uint64_t mix_mpz(std::uint64_t h, const mpz_t z) noexcept {
  h = mix(h, static_cast<std::uint64_t>(static_cast<std::int64_t>(mpz_sgn(z))));
  for (std::size_t i = 0, n = mpz_size(z); i < n; ++i)
    h = mix(h, static_cast<std::uint64_t>(mpz_getlimbn(z, static_cast<mp_size_t>(i))));
  return h;
}

std::uint64_t hash_of(const GbPoly& p) noexcept {
  std::uint64_t h = mix(0, p.n_vars);
  for (const auto& t : p.terms) {
    h = mix(h, t.exp.size());
    for (std::uint32_t e : t.exp) h = mix(h, e);
    h = mix_mpz(h, t.coeff.get_num_mpz_t());
    h = mix_mpz(h, t.coeff.get_den_mpz_t());
  }
  return h;
}

std::size_t n_vars_of(const Polys& a, const Polys& b) {
  if (!a.empty()) return a.front().n_vars;
  return b.empty() ? 0 : b.front().n_vars;
}

}  // namespace

Polys basis(Polys polys, MonomialOrder order) { return g::buchberger(std::move(polys), order); }

bool is_unit_ideal(const Polys& b) {
  return std::ranges::any_of(b, [](const GbPoly& p) {
    return p.terms.size() == 1 && p.terms[0].coeff != 0 &&
           std::ranges::all_of(p.terms[0].exp, [](std::uint32_t e) { return e == 0; });
  });
}

bool contained(const Polys& a, const Polys& b, MonomialOrder order) {
  g::DivisorSet d(order);
  for (const auto& p : b) d.push_back(p);
  return std::ranges::all_of(a, [&](const GbPoly& p) { return d.normal_form(p).is_zero(); });
}

bool same_ideal(const Polys& a, const Polys& b, MonomialOrder order) {
  return contained(a, b, order) && contained(b, a, order);
}

Polys sum_with(const Polys& a, const GbPoly& f, MonomialOrder order) {
  Polys l = a;
  l.push_back(f);
  return basis(std::move(l), order);
}

Polys intersect(const Polys& a, const Polys& b, MonomialOrder order) {
  const std::size_t n = n_vars_of(a, b);
  // <a> ∩ <b> = (t <a> + (1 - t) <b>) ∩ Q[x].
  Polys l;
  for (const auto& p : a) l.push_back(times_tag(with_tag(p, n)));
  for (const auto& p : b) {
    const GbPoly q = with_tag(p, n);
    l.push_back(q.sub(times_tag(q)));
  }
  return eliminate_tag(std::move(l), n, order);
}

Polys saturate(const Polys& a, const GbPoly& h, MonomialOrder order) {
  const std::size_t n = h.n_vars;
  // <a> : h^inf = (<a> + <1 - t h>) ∩ Q[x].
  Polys l;
  for (const auto& p : a) l.push_back(with_tag(p, n));
  l.push_back(GbPoly::constant(1, n + 1).sub(times_tag(with_tag(h, n))));
  return eliminate_tag(std::move(l), n, order);
}

std::optional<std::vector<std::size_t>> maximal_independent_set(const Polys& b,
                                                                MonomialOrder order,
                                                                std::size_t n) {
  if (n > 20) return std::nullopt;
  std::vector<std::uint32_t> supports;
  for (const auto& p : b) {
    const auto lm = p.leading_monomial(order);
    if (!lm) continue;
    std::uint32_t s = 0;
    for (std::size_t i = 0; i < n; ++i)
      if (exponent_at(*lm, i) != 0) s |= 1u << i;
    supports.push_back(s);
  }
  // Of the largest sets the one on the last variables: a Lex basis with the others first is then
  // the caller's basis, or near it, where other choices can make it large.
  std::optional<std::uint32_t> best;
  for (std::uint32_t u = (1u << n); u-- > 0;) {
    if (best && std::popcount(u) <= std::popcount(*best)) continue;
    // Independent: no leading monomial lies on the variables of u alone.
    if (std::ranges::none_of(supports, [u](std::uint32_t s) { return (s & ~u) == 0; })) best = u;
  }
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < n; ++i)
    if (best && (*best >> i & 1u) != 0) out.push_back(i);
  return out;
}

std::optional<std::vector<std::pair<GbPoly, std::uint32_t>>> factor_over_q(const GbPoly& f) {
  const std::size_t n = f.n_vars;
  if (f.is_zero()) return std::nullopt;
  std::vector<std::pair<GbPoly, std::uint32_t>> out;
  if (n == 0) return out;
  mpz_class den = 1;
  for (const auto& t : f.terms) mpz_lcm(den.get_mpz_t(), den.get_mpz_t(), t.coeff.get_den_mpz_t());
  // On the stoppable runner: a long factorisation can be left on Ctrl-C.
  flint::MpolyTerms p;
  for (const auto& t : f.terms) {
    std::vector<std::uint32_t> e(n);
    for (std::size_t i = 0; i < n; ++i) e[i] = exponent_at(t.exp, i);
    while (!e.empty() && e.back() == 0) e.pop_back();
    const mpq_class c = t.coeff * den;
    p[std::move(e)] += c.get_num();
  }
  auto fac = flint::mpoly_factor(p, n);
  if (!fac) return std::nullopt;
  for (const auto& [base, mult] : fac->factors) {
    std::vector<GbTerm> terms;
    for (const auto& [exps, c] : base) {
      Exponents x(n, 0);
      for (std::size_t k = 0; k < exps.size() && k < n; ++k) x[k] = exps[k];
      terms.push_back({std::move(x), mpq_class(c)});
    }
    GbPoly q = GbPoly::from_terms(std::move(terms), n);
    if (q.max_total_degree() == 0) continue;
    out.emplace_back(std::move(q), static_cast<std::uint32_t>(mult));
  }
  return out;
}

Polys without_repeats(Polys polys) {
  // Sorted by hash, equal polynomials sit together, and within a run the first occurrence comes
  // first.
  std::vector<std::pair<std::uint64_t, std::size_t>> keys(polys.size());
  for (std::size_t i = 0; i < polys.size(); ++i) {
    cancel::tick();
    keys[i] = {hash_of(polys[i]), i};
  }
  cancel::sort(keys.begin(), keys.end());
  std::vector<bool> repeat(polys.size(), false);
  for (std::size_t a = 0; a < keys.size();) {
    std::size_t b = a + 1;
    while (b < keys.size() && keys[b].first == keys[a].first) ++b;
    for (std::size_t i = a; i < b; ++i) {
      cancel::tick();
      const std::size_t at = keys[i].second;
      for (std::size_t j = a; j < i && !repeat[at]; ++j)
        repeat[at] = !repeat[keys[j].second] && polys[keys[j].second] == polys[at];
    }
    a = b;
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < polys.size(); ++i) {
    if (repeat[i]) continue;
    if (kept != i) polys[kept] = std::move(polys[i]);
    ++kept;
  }
  polys.resize(kept);
  return polys;
}

GbPoly permute_variables(const GbPoly& p, const std::vector<std::size_t>& perm) {
  std::vector<GbTerm> t;
  t.reserve(p.terms.size());
  for (const auto& term : p.terms) {
    Exponents e(p.n_vars, 0);
    for (std::size_t i = 0; i < p.n_vars; ++i) e[perm[i]] = exponent_at(term.exp, i);
    t.push_back({std::move(e), term.coeff});
  }
  return GbPoly::from_terms(std::move(t), p.n_vars);
}

}  // namespace corvenna::ideal
