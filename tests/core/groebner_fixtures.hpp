// Test helpers for the Groebner and ideal suites: polynomials written as term lists.
#pragma once

#include <algorithm>
#include <ostream>
#include <vector>

#include "core/poly/groebner/gbpoly.hpp"

namespace corvenna::poly::groebner::fixtures {

struct T {
  long num, den;
  std::vector<std::uint32_t> e;
  T(long c, std::vector<std::uint32_t> ex) : num(c), den(1), e(std::move(ex)) {}
  T(long n, long d, std::vector<std::uint32_t> ex) : num(n), den(d), e(std::move(ex)) {}
};

// P(2, {{1, {1, 1}}, {-1, {0, 0}}}) is x*y - 1 in (x, y).
inline GbPoly P(std::size_t n, std::vector<T> ts) {
  std::vector<GbTerm> terms;
  for (auto& t : ts) terms.push_back({Exponents(t.e.begin(), t.e.end()), mpq_class(t.num, t.den)});
  return GbPoly::from_terms(std::move(terms), n);
}

// 2·v·d1 + v − 1 and its first m total derivatives in v, d1, …, d_{m+1}, where v′ = d1 and
// d_k′ = d_{k+1}: the prolongation a differential elimination hands over.
inline std::vector<GbPoly> prolonged(std::size_t m) {
  const std::size_t n = m + 2;
  Exponents vd(n, 0), v(n, 0);
  vd[0] = vd[1] = v[0] = 1;
  std::vector<GbPoly> out{GbPoly::from_terms({{vd, 2}, {v, 1}, {Exponents(n, 0), -1}}, n)};
  for (std::size_t d = 0; d < m; ++d) {
    std::vector<GbTerm> next;
    for (const auto& t : out.back().terms) {
      for (std::size_t k = 0; k + 1 < n; ++k) {
        if (t.exp[k] == 0) continue;
        Exponents e = t.exp;
        --e[k];
        ++e[k + 1];
        next.push_back({std::move(e), t.coeff * t.exp[k]});
      }
    }
    out.push_back(GbPoly::from_terms(std::move(next), n));
  }
  return out;
}

// The same polynomials, whatever their list order.
inline bool same_set(std::vector<GbPoly> a, std::vector<GbPoly> b) {
  auto key = [](const GbPoly& p, const GbPoly& q) {
    return std::lexicographical_compare(p.terms.begin(), p.terms.end(), q.terms.begin(),
                                        q.terms.end(), [](const GbTerm& s, const GbTerm& t) {
                                          return s.exp != t.exp ? s.exp < t.exp : s.coeff < t.coeff;
                                        });
  };
  std::sort(a.begin(), a.end(), key);
  std::sort(b.begin(), b.end(), key);
  return a == b;
}

}  // namespace corvenna::poly::groebner::fixtures

namespace corvenna::poly::groebner {
// Readable failures: "x0^2*x1 ... " with exponent vectors.
inline void PrintTo(const GbPoly& p, std::ostream* os) {
  if (p.is_zero()) *os << "0";
  for (const auto& t : p.terms) {
    *os << " + " << t.coeff.get_str() << "*[";
    for (std::size_t k = 0; k < t.exp.size(); ++k) *os << (k ? "," : "") << t.exp[k];
    *os << "]";
  }
}
}  // namespace corvenna::poly::groebner
