#include "core/poly/groebner/gbpoly.hpp"

#include <algorithm>
#include <limits>

#include "core/base/fatal.hpp"
#include "core/base/free_aside.hpp"
#include "core/base/stoppable_sort.hpp"

namespace corvenna::poly::groebner {

std::optional<MonomialOrder> parse_monomial_order(std::string_view text) {
  // Only ASCII letters can lower-case to an ASCII name; any other code point keeps the text
  // unrecognised, which is what full lower-casing gives for these four names too.
  std::string s(text);
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (s == "lex") return MonomialOrder::Lex;
  if (s == "grlex") return MonomialOrder::GrLex;
  if (s == "grevlex" || s == "degrevlex") return MonomialOrder::GrevLex;
  return std::nullopt;
}

std::uint64_t total_degree(const Exponents& e) noexcept {
  std::uint64_t d = 0;
  for (std::uint32_t x : e) d += x;
  return d;
}

namespace {

std::weak_ordering lex_cmp(const Exponents& a, const Exponents& b) noexcept {
  const std::size_t m = std::min(a.size(), b.size());
  for (std::size_t k = 0; k < m; ++k) {
    if (a[k] != b[k]) return a[k] < b[k] ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  return a.size() <=> b.size();
}

}  // namespace

std::weak_ordering monomial_cmp(MonomialOrder order, const Exponents& a,
                                const Exponents& b) noexcept {
  if (order == MonomialOrder::Lex) return lex_cmp(a, b);
  const std::uint64_t da = total_degree(a), db = total_degree(b);
  if (da != db) return da < db ? std::weak_ordering::less : std::weak_ordering::greater;
  if (order == MonomialOrder::GrLex) return lex_cmp(a, b);
  std::size_t ia = a.size(), ib = b.size();
  while (ia > 0 && ib > 0) {
    --ia;
    --ib;
    if (a[ia] != b[ib])
      return a[ia] > b[ib] ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  return std::weak_ordering::equivalent;
}

bool monomial_divides(const Exponents& a, const Exponents& b) noexcept {
  if (a.size() > b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (a[k] > b[k]) return false;
  }
  return true;
}

Exponents monomial_lcm(const Exponents& a, const Exponents& b) {
  const std::size_t m = std::min(a.size(), b.size());
  Exponents r(m);
  for (std::size_t k = 0; k < m; ++k) r[k] = std::max(a[k], b[k]);
  return r;
}

Exponents monomial_mul(const Exponents& a, const Exponents& b) {
  const std::size_t m = std::min(a.size(), b.size());
  Exponents r(m);
  for (std::size_t k = 0; k < m; ++k) {
    const std::uint64_t s = std::uint64_t{a[k]} + b[k];
    if (s > std::numeric_limits<std::uint32_t>::max()) corvenna::fatal("GbPoly: exponent overflow");
    r[k] = static_cast<std::uint32_t>(s);
  }
  return r;
}

namespace {

bool key_less(const GbTerm& a, const GbTerm& b) noexcept { return lex_cmp(a.exp, b.exp) < 0; }

// Sorts by key, adds the coefficients of equal keys and drops zeros.
std::vector<GbTerm> normalize(std::vector<GbTerm> t) {
  cancel::sort(t.begin(), t.end(), key_less);
  std::vector<GbTerm> out;
  out.reserve(t.size());
  for (auto& term : t) {
    cancel::tick();
    if (!out.empty() && out.back().exp == term.exp) {
      out.back().coeff += term.coeff;
    } else {
      if (!out.empty() && out.back().coeff == 0) out.pop_back();
      out.push_back(std::move(term));
    }
  }
  if (!out.empty() && out.back().coeff == 0) out.pop_back();
  // Millions of terms merged into a few take a second to free.
  if (t.size() > cancel::kSortBlock) memory::free_aside(std::move(t));
  return out;
}

}  // namespace

GbPoly GbPoly::constant(const mpq_class& c, std::size_t n) {
  GbPoly p(n);
  if (c != 0) p.terms.push_back({Exponents(n, 0), c});
  return p;
}

GbPoly GbPoly::monomial(Exponents e, const mpq_class& c) {
  GbPoly p(e.size());
  if (c != 0) p.terms.push_back({std::move(e), c});
  return p;
}

GbPoly GbPoly::from_sorted(std::vector<GbTerm> t, std::size_t n) {
  GbPoly p(n);
  p.terms = std::move(t);
#ifdef CORVENNA_CHECK_INVARIANTS
  for (std::size_t i = 0; i < p.terms.size(); ++i) {
    if (p.terms[i].coeff == 0 || (i > 0 && !key_less(p.terms[i - 1], p.terms[i]))) {
      corvenna::fatal("GbPoly::from_sorted: terms not sorted or zero");
    }
  }
#endif
  return p;
}

GbPoly GbPoly::from_terms(std::vector<GbTerm> t, std::size_t n) {
  GbPoly p(n);
  p.terms = normalize(std::move(t));
  return p;
}

const GbTerm* GbPoly::leading_term(MonomialOrder order) const noexcept {
  if (terms.empty()) return nullptr;
  if (order == MonomialOrder::Lex) return &terms.back();
  const GbTerm* best = &terms.front();
  for (std::size_t i = 1; i < terms.size(); ++i) {
    if (monomial_cmp(order, best->exp, terms[i].exp) <= 0) best = &terms[i];
  }
  return best;
}

std::optional<Exponents> GbPoly::leading_monomial(MonomialOrder order) const {
  const GbTerm* t = leading_term(order);
  if (t == nullptr) return std::nullopt;
  return t->exp;
}

std::optional<mpq_class> GbPoly::leading_coeff(MonomialOrder order) const {
  const GbTerm* t = leading_term(order);
  if (t == nullptr) return std::nullopt;
  return t->coeff;
}

GbPoly GbPoly::make_monic(MonomialOrder order) const {
  const GbTerm* t = leading_term(order);
  if (t == nullptr) return *this;
  if (t->coeff == 1) return *this;
  const mpq_class inv = 1 / t->coeff;
  return scale(inv);
}

GbPoly GbPoly::add(const GbPoly& other) const {
  GbPoly r(n_vars);
  r.terms.reserve(terms.size() + other.terms.size());
  std::size_t i = 0, j = 0;
  while (i < terms.size() && j < other.terms.size()) {
    const auto c = lex_cmp(terms[i].exp, other.terms[j].exp);
    if (c < 0) {
      r.terms.push_back(terms[i++]);
    } else if (c > 0) {
      r.terms.push_back(other.terms[j++]);
    } else {
      mpq_class s = terms[i].coeff + other.terms[j].coeff;
      if (s != 0) r.terms.push_back({terms[i].exp, std::move(s)});
      ++i;
      ++j;
    }
  }
  for (; i < terms.size(); ++i) r.terms.push_back(terms[i]);
  for (; j < other.terms.size(); ++j) r.terms.push_back(other.terms[j]);
  return r;
}

GbPoly GbPoly::scale(const mpq_class& c) const {
  GbPoly r(n_vars);
  if (c == 0) return r;
  r.terms.reserve(terms.size());
  for (const auto& t : terms) r.terms.push_back({t.exp, t.coeff * c});
  return r;
}

GbPoly GbPoly::neg() const { return scale(mpq_class(-1)); }

GbPoly GbPoly::sub(const GbPoly& other) const { return add(other.neg()); }

GbPoly GbPoly::mul_term(const Exponents& m, const mpq_class& c) const {
  GbPoly r(n_vars);
  if (c == 0) return r;
  r.terms.reserve(terms.size());
  bool same_length = true;
  for (const auto& t : terms) {
    cancel::tick();
    same_length = same_length && t.exp.size() == m.size();
    r.terms.push_back({monomial_mul(t.exp, m), t.coeff * c});
  }
  // A shift by one monomial keeps the key order among keys of its own length; truncated keys of
  // other lengths may collide and are merged.
  if (!same_length) r.terms = normalize(std::move(r.terms));
  return r;
}

GbPoly GbPoly::mul(const GbPoly& other) const {
  GbPoly r(n_vars);
  if (terms.empty() || other.terms.empty()) return r;
  std::vector<GbTerm> acc;
  acc.reserve(terms.size() * other.terms.size());
  for (const auto& a : terms) {
    for (const auto& b : other.terms) {
      cancel::tick();  // the operands of an expanded power have thousands of terms each
      acc.push_back({monomial_mul(a.exp, b.exp), a.coeff * b.coeff});
    }
  }
  r.terms = normalize(std::move(acc));
  return r;
}

std::uint32_t GbPoly::degree_in(std::size_t k) const noexcept {
  std::uint32_t d = 0;
  for (const auto& t : terms) {
    if (k < t.exp.size()) d = std::max(d, t.exp[k]);
  }
  return d;
}

std::optional<std::size_t> GbPoly::main_variable() const noexcept {
  std::optional<std::size_t> best;
  for (const auto& t : terms) {
    for (std::size_t k = 0; k < t.exp.size(); ++k) {
      if (t.exp[k] != 0) {
        if (!best || k < *best) best = k;
        break;
      }
    }
  }
  return best;
}

bool GbPoly::is_univariate_in(std::size_t k) const noexcept {
  if (terms.empty()) return false;
  for (const auto& t : terms) {
    const std::size_t m = std::min(k, t.exp.size());
    for (std::size_t i = 0; i < m; ++i) {
      if (t.exp[i] != 0) return false;
    }
  }
  return true;
}

bool GbPoly::is_univariate_at(std::size_t i) const noexcept {
  if (terms.empty()) return false;
  for (const auto& t : terms) {
    if (t.exp.size() != n_vars) return false;
    for (std::size_t k = 0; k < t.exp.size(); ++k) {
      if (k != i && t.exp[k] != 0) return false;
    }
  }
  return true;
}

std::uint64_t GbPoly::max_total_degree() const noexcept {
  std::uint64_t d = 0;
  for (const auto& t : terms) d = std::max(d, total_degree(t.exp));
  return d;
}

}  // namespace corvenna::poly::groebner
