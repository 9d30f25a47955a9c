#include "core/poly/groebner/reduce.hpp"

#include <algorithm>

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

void DivisorSet::push_back(const GbPoly& g) {
  Entry e;
  e.poly = &g;
  const GbTerm* lt = g.leading_term(order_);
  if (lt != nullptr) {
    e.zero = false;
    e.lm = lt->exp;
    e.lc = lt->coeff;
    e.degree = total_degree(lt->exp);
    e.tail.reserve(g.terms.size() - 1);
    for (const auto& t : g.terms) {
      if (&t != lt) e.tail.push_back(t);
      if (t.exp.size() != g.n_vars) e.uniform = false;
    }
    std::sort(e.tail.begin(), e.tail.end(), [this](const GbTerm& a, const GbTerm& b) {
      return monomial_cmp(order_, a.exp, b.exp) < 0;
    });
  }
  uniform_ = uniform_ && e.uniform && (e.zero || e.lm.size() == g.n_vars);
  entries_.push_back(std::move(e));
}

namespace {

// The plain reduction on the map itself: used only when keys of several lengths meet, where a
// shift by a monomial need not keep the order of a tail.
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

GbPoly DivisorSet::normal_form(const GbPoly& f) const {
  bool uniform = uniform_;
  for (const auto& t : f.terms) uniform = uniform && t.exp.size() == f.n_vars;
  for (const auto& e : entries_) uniform = uniform && (e.zero || e.poly->n_vars == f.n_vars);
  if (!uniform) {
    std::vector<const GbPoly*> divs;
    for (const auto& e : entries_) divs.push_back(e.poly);
    return normal_form_general(f, divs, order_);
  }

  const auto less = [this](const Exponents& a, const Exponents& b) {
    return monomial_cmp(order_, a, b) < 0;
  };
  // p ascending under the order: its leading term is at the back.
  std::vector<GbTerm> p = f.terms;
  if (order_ != MonomialOrder::Lex) {
    std::sort(p.begin(), p.end(),
              [&](const GbTerm& a, const GbTerm& b) { return less(a.exp, b.exp); });
  }
  std::vector<GbTerm> r;  // descending under the order
  std::vector<GbTerm> merged;
  std::size_t s = 0;
  const std::size_t n = entries_.size();
  Exponents u(f.n_vars);
  mpq_class factor;
  while (!p.empty()) {
    const GbTerm& lt = p.back();
    const std::uint64_t d = order_ == MonomialOrder::Lex ? 0 : total_degree(lt.exp);
    const Entry* taken = nullptr;
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t q = (s + k) % n;
      const Entry& e = entries_[q];
      if (e.zero) continue;
      if (order_ != MonomialOrder::Lex && e.degree > d) continue;
      if (e.lm.size() != lt.exp.size() || !monomial_divides(e.lm, lt.exp)) continue;
      taken = &e;
      s = q;
      break;
    }
    if (taken == nullptr) {
      r.push_back(std::move(p.back()));
      p.pop_back();
      continue;
    }
    for (std::size_t i = 0; i < u.size(); ++i) u[i] = lt.exp[i] - taken->lm[i];
    factor = lt.coeff / taken->lc;
    p.pop_back();
    // p - factor·u·tail, both ascending.
    const auto& tail = taken->tail;
    merged.clear();
    merged.reserve(p.size() + tail.size());
    std::size_t i = 0, j = 0;
    Exponents shifted;
    while (j < tail.size()) {
      shifted = monomial_mul(tail[j].exp, u);
      while (i < p.size() && less(p[i].exp, shifted)) merged.push_back(std::move(p[i++]));
      if (i < p.size() && p[i].exp == shifted) {
        p[i].coeff -= factor * tail[j].coeff;
        if (p[i].coeff != 0) merged.push_back(std::move(p[i]));
        ++i;
      } else {
        merged.push_back({std::move(shifted), -factor * tail[j].coeff});
      }
      ++j;
    }
    for (; i < p.size(); ++i) merged.push_back(std::move(p[i]));
    std::swap(p, merged);
  }
  if (order_ == MonomialOrder::Lex) {
    std::reverse(r.begin(), r.end());
  } else {
    std::sort(r.begin(), r.end(), [](const GbTerm& a, const GbTerm& b) { return a.exp < b.exp; });
  }
  return GbPoly::from_sorted(std::move(r), f.n_vars);
}

}  // namespace corvenna::poly::groebner
