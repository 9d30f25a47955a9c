#include "core/poly/groebner/reduce.hpp"

#include <algorithm>
#include <utility>

namespace corvenna::poly::groebner {

GbPoly s_polynomial(const GbPoly& f, const GbPoly& g, MonomialOrder order) {
  const GbTerm* tf = f.leading_term(order);
  const GbTerm* tg = g.leading_term(order);
  if (tf == nullptr || tg == nullptr) return GbPoly(f.n_vars);
  const Exponents l = monomial_lcm(tf->exp, tg->exp);
  Exponents uf(l.size()), ug(l.size());
  for (std::size_t k = 0; k < l.size(); ++k) {
    uf[k] = l[k] - (k < tf->exp.size() ? tf->exp[k] : 0);
    ug[k] = l[k] - (k < tg->exp.size() ? tg->exp[k] : 0);
  }
  const GbPoly a = f.mul_term(uf, 1 / tf->coeff);
  const GbPoly b = g.mul_term(ug, 1 / tg->coeff);
  return a.add(b.neg());
}

GbPoly normal_form(const GbPoly& f, std::span<const GbPoly> divisors, MonomialOrder order) {
  DivisorSet set(order);
  for (const GbPoly& g : divisors) set.push_back(g);
  return set.normal_form(f);
}

namespace {

using IntTerm = DivisorSet::IntTerm;

// The primitive integer multiple of the terms' coefficients: f = scale · (result). Denominators
// are cleared by their lcm, then the content is divided out.
std::vector<IntTerm> primitive_terms(const std::vector<GbTerm>& terms, mpq_class* scale) {
  std::vector<IntTerm> out;
  out.reserve(terms.size());
  mpz_class den = 1;
  for (const auto& t : terms) mpz_lcm(den.get_mpz_t(), den.get_mpz_t(), t.coeff.get_den_mpz_t());
  mpz_class content = 0;
  for (const auto& t : terms) {
    IntTerm z{t.exp, 0};
    mpz_divexact(z.coeff.get_mpz_t(), den.get_mpz_t(), t.coeff.get_den_mpz_t());
    z.coeff *= t.coeff.get_num();
    mpz_gcd(content.get_mpz_t(), content.get_mpz_t(), z.coeff.get_mpz_t());
    out.push_back(std::move(z));
  }
  if (content > 1) {
    for (auto& z : out) mpz_divexact(z.coeff.get_mpz_t(), z.coeff.get_mpz_t(), content.get_mpz_t());
  }
  if (scale != nullptr) {
    if (out.empty()) content = 1;
    *scale = mpq_class(content, den);
    scale->canonicalize();
  }
  return out;
}

// The gcd of all coefficients, stopping as soon as it reaches 1 (the usual case, after a few
// terms); taken from the top, where the coefficients have grown the most.
mpz_class content_of(const std::vector<IntTerm>& p) {
  mpz_class g = 0;
  for (auto it = p.rbegin(); it != p.rend(); ++it) {
    mpz_gcd(g.get_mpz_t(), g.get_mpz_t(), it->coeff.get_mpz_t());
    if (g == 1) break;
  }
  return g;
}

}  // namespace

DivisorSet::Entry DivisorSet::make_entry(const GbPoly& g) const {
  Entry e;
  e.poly = &g;
  const GbTerm* lt = g.leading_term(order_);
  if (lt == nullptr) return e;
  e.zero = false;
  e.lm = lt->exp;
  e.degree = total_degree(lt->exp);
  std::vector<IntTerm> z = primitive_terms(g.terms, nullptr);
  const std::size_t lead = static_cast<std::size_t>(lt - g.terms.data());
  e.lc = std::move(z[lead].coeff);
  e.tail.reserve(z.size() - 1);
  for (std::size_t k = 0; k < z.size(); ++k) {
    if (k != lead) e.tail.push_back(std::move(z[k]));
    if (g.terms[k].exp.size() != g.n_vars) e.uniform = false;
  }
  std::sort(e.tail.begin(), e.tail.end(), [this](const IntTerm& a, const IntTerm& b) {
    return monomial_cmp(order_, a.exp, b.exp) < 0;
  });
  return e;
}

void DivisorSet::push_back(const GbPoly& g) { entries_.push_back(make_entry(g)); }

void DivisorSet::replace(std::size_t k, const GbPoly& g) { entries_.at(k) = make_entry(g); }

namespace {

// The plain reduction on the polynomial itself: used only when keys of several lengths meet,
// where a shift by a monomial need not keep the order of a tail.
GbPoly normal_form_general(const GbPoly& f, const std::vector<const GbPoly*>& divs,
                           MonomialOrder order) {
  GbPoly p = f;
  std::vector<GbTerm> r;
  std::size_t s = 0;
  const std::size_t n = divs.size();
  while (!p.is_zero()) {
    const GbTerm lt = *p.leading_term(order);
    const std::uint64_t d = total_degree(lt.exp);
    bool reduced = false;
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t q = (s + k) % n;
      const GbTerm* g = divs[q]->leading_term(order);
      if (g == nullptr) continue;
      if (order != MonomialOrder::Lex && total_degree(g->exp) > d) continue;
      if (g->exp.size() != lt.exp.size() || !monomial_divides(g->exp, lt.exp)) continue;
      Exponents u(lt.exp.size());
      for (std::size_t i = 0; i < u.size(); ++i) u[i] = lt.exp[i] - g->exp[i];
      p = p.add(divs[q]->mul_term(u, lt.coeff / g->coeff).neg());
      s = q;
      reduced = true;
      break;
    }
    if (!reduced) {
      r.push_back(lt);
      p = p.add(GbPoly::monomial(lt.exp, -lt.coeff));
    }
  }
  return GbPoly::from_terms(std::move(r), f.n_vars);
}

}  // namespace

GbPoly DivisorSet::normal_form_without(const GbPoly& f, std::size_t skip) const {
  bool uniform = true;
  for (const auto& t : f.terms) uniform = uniform && t.exp.size() == f.n_vars;
  for (std::size_t k = 0; k < entries_.size(); ++k) {
    const Entry& e = entries_[k];
    if (k == skip || e.zero) continue;
    uniform = uniform && e.uniform && e.poly->n_vars == f.n_vars && e.lm.size() == f.n_vars;
  }
  if (!uniform) {
    std::vector<const GbPoly*> divs;
    for (std::size_t k = 0; k < entries_.size(); ++k) {
      if (k != skip) divs.push_back(entries_[k].poly);
    }
    return normal_form_general(f, divs, order_);
  }

  const auto less = [this](const Exponents& a, const Exponents& b) {
    return monomial_cmp(order_, a, b) < 0;
  };
  // f = sigma · p with p integer and primitive; every step keeps the true value sigma · p.
  mpq_class sigma;
  std::vector<IntTerm> p = primitive_terms(f.terms, &sigma);
  // p ascending under the order: its leading term is at the back.
  if (order_ != MonomialOrder::Lex) {
    std::sort(p.begin(), p.end(),
              [&](const IntTerm& a, const IntTerm& b) { return less(a.exp, b.exp); });
  }
  std::vector<GbTerm> r;  // descending under the order
  std::vector<IntTerm> merged;
  std::size_t s = 0;
  const std::size_t n = entries_.size();
  Exponents u(f.n_vars);
  Exponents shifted(f.n_vars);
  mpz_class h, ma, mc, t;
  mpq_class step;
  while (!p.empty()) {
    IntTerm& lt = p.back();
    const std::uint64_t d = order_ == MonomialOrder::Lex ? 0 : total_degree(lt.exp);
    const Entry* taken = nullptr;
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t q = (s + k) % n;
      const Entry& e = entries_[q];
      if (q == skip || e.zero) continue;
      if (order_ != MonomialOrder::Lex && e.degree > d) continue;
      if (!monomial_divides(e.lm, lt.exp)) continue;
      taken = &e;
      s = q;
      break;
    }
    if (taken == nullptr) {
      GbTerm out{std::move(lt.exp), mpq_class(lt.coeff)};
      out.coeff *= sigma;
      r.push_back(std::move(out));
      p.pop_back();
      continue;
    }
    for (std::size_t i = 0; i < u.size(); ++i) u[i] = lt.exp[i] - taken->lm[i];
    // lc(g)·p − c·u·g over their gcd: the leading terms cancel and sigma absorbs the factor.
    mpz_gcd(h.get_mpz_t(), taken->lc.get_mpz_t(), lt.coeff.get_mpz_t());
    mpz_divexact(ma.get_mpz_t(), taken->lc.get_mpz_t(), h.get_mpz_t());
    mpz_divexact(mc.get_mpz_t(), lt.coeff.get_mpz_t(), h.get_mpz_t());
    if (mpz_sgn(ma.get_mpz_t()) < 0) {
      ma = -ma;
      mc = -mc;
    }
    const bool scaled = ma != 1;
    if (scaled) {
      mpz_set(mpq_numref(step.get_mpq_t()), mpq_numref(sigma.get_mpq_t()));
      mpz_mul(mpq_denref(step.get_mpq_t()), mpq_denref(sigma.get_mpq_t()), ma.get_mpz_t());
      mpq_canonicalize(step.get_mpq_t());
      std::swap(sigma, step);
    }
    p.pop_back();
    // ma·p − mc·u·tail, both ascending.
    const auto& tail = taken->tail;
    merged.clear();
    merged.reserve(p.size() + tail.size());
    std::size_t i = 0;
    const auto carry = [&](IntTerm& term) {
      if (scaled) mpz_mul(term.coeff.get_mpz_t(), term.coeff.get_mpz_t(), ma.get_mpz_t());
      merged.push_back(std::move(term));
    };
    for (const IntTerm& g : tail) {
      for (std::size_t k = 0; k < shifted.size(); ++k) shifted[k] = g.exp[k] + u[k];
      while (i < p.size() && less(p[i].exp, shifted)) carry(p[i++]);
      if (i < p.size() && p[i].exp == shifted) {
        mpz_class& c = p[i].coeff;
        if (scaled) mpz_mul(c.get_mpz_t(), c.get_mpz_t(), ma.get_mpz_t());
        mpz_submul(c.get_mpz_t(), mc.get_mpz_t(), g.coeff.get_mpz_t());
        if (mpz_sgn(c.get_mpz_t()) != 0) merged.push_back(std::move(p[i]));
        ++i;
      } else {
        mpz_mul(t.get_mpz_t(), mc.get_mpz_t(), g.coeff.get_mpz_t());
        mpz_neg(t.get_mpz_t(), t.get_mpz_t());
        merged.push_back({shifted, std::move(t)});
      }
    }
    for (; i < p.size(); ++i) carry(p[i]);
    std::swap(p, merged);
    if (scaled && !p.empty()) {
      const mpz_class g = content_of(p);
      if (g > 1) {
        for (auto& term : p)
          mpz_divexact(term.coeff.get_mpz_t(), term.coeff.get_mpz_t(), g.get_mpz_t());
        sigma *= g;
      }
    }
  }
  if (order_ == MonomialOrder::Lex) {
    std::reverse(r.begin(), r.end());
  } else {
    std::sort(r.begin(), r.end(), [](const GbTerm& a, const GbTerm& b) { return a.exp < b.exp; });
  }
  return GbPoly::from_sorted(std::move(r), f.n_vars);
}

}  // namespace corvenna::poly::groebner
