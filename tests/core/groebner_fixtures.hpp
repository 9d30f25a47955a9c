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

inline GbPoly variable(std::size_t n, std::size_t i) {
  Exponents e(n, 0);
  e[i] = 1;
  return GbPoly::monomial(std::move(e), 1);
}

// Cyclic-n: the sums of k consecutive cyclic products of x0..x_{n-1} (k < n), and x0...x_{n-1} - 1.
inline std::vector<GbPoly> cyclic(std::size_t n) {
  std::vector<GbPoly> out;
  for (std::size_t k = 1; k < n; ++k) {
    GbPoly s(n);
    for (std::size_t i = 0; i < n; ++i) {
      GbPoly m = GbPoly::constant(1, n);
      for (std::size_t j = 0; j < k; ++j) m = m.mul(variable(n, (i + j) % n));
      s = s.add(m);
    }
    out.push_back(std::move(s));
  }
  GbPoly p = GbPoly::constant(1, n);
  for (std::size_t i = 0; i < n; ++i) p = p.mul(variable(n, i));
  out.push_back(p.sub(GbPoly::constant(1, n)));
  return out;
}

// Katsura-m in u0..u_m, with u_{-k} = u_k and u_k = 0 beyond m: sum_k u_k = 1 and
// sum_k u_k u_{l-k} = u_l for l < m.
inline std::vector<GbPoly> katsura(std::size_t m) {
  const std::size_t n = m + 1;
  const auto u = [&](long k) -> GbPoly {
    k = k < 0 ? -k : k;
    return static_cast<std::size_t>(k) < n ? variable(n, static_cast<std::size_t>(k)) : GbPoly(n);
  };
  const long lm = static_cast<long>(m);
  std::vector<GbPoly> out;
  GbPoly lin = GbPoly::constant(-1, n);
  for (long k = -lm; k <= lm; ++k) lin = lin.add(u(k));
  out.push_back(lin);
  for (long l = 0; l < lm; ++l) {
    GbPoly s(n);
    for (long k = -lm; k <= lm; ++k) s = s.add(u(k).mul(u(l - k)));
    out.push_back(s.sub(u(l)));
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
