// corvenna/integrate/risch: the polynomial Risch differential equation, one solver written once
// over the rationals and over a number field.
#include "core/integrate/risch/poly_rde.hpp"

#include <utility>

#include "core/base/fatal.hpp"

namespace corvenna::integrate::risch {

using field::KPoly;
using field::NfElem;
using field::NumberField;
using field::QPoly;

namespace {

// The pass fills y in as a coefficient list; over Q it reads a and b off their QPoly.
struct QOps {
  using Elem = mpq_class;
  using Poly = QPoly;
  static constexpr const char* kZeroK = "solve_poly_rde called with k=0: caller bug";

  const Poly& normalize(const Poly& p) const { return p; }
  Poly normalize(const std::vector<Elem>& c) const { return QPoly(c); }
  std::int64_t degree(const Poly& p) const { return p.degree(); }
  Elem coeff(const Poly& p, std::int64_t i) const { return p.coeff(i); }
  Poly antiderivative(const Poly& p) const { return qpoly_antiderivative(p); }
  Elem zero() const { return Elem(0); }
  Elem from_int(std::int64_t n) const { return Elem(static_cast<long>(n)); }
  Elem mul(const Elem& a, const Elem& b) const { return a * b; }
  Elem sub(const Elem& a, const Elem& b) const { return a - b; }
  // Never zero here: k ≠ 0 and a trimmed leading coefficient.
  std::optional<Elem> inv(const Elem& a) const { return Elem(1 / a); }
  bool satisfies(const Poly& y, const Elem& k, const Poly& a, const Poly& b) const {
    return qpoly_add(qpoly_derivative(y), qpoly_scale(qpoly_mul(a, y), k)) == b;
  }
};

struct KOps {
  using Elem = NfElem;
  using Poly = KPoly;
  static constexpr const char* kZeroK = "solve_poly_rde_k called with k=0: caller bug";
  const NumberField& K;

  // Reduced coefficients, so that the final comparison sees equal elements as equal.
  Poly normalize(const Poly& p) const {
    Poly r;
    r.reserve(p.size());
    for (const NfElem& c : p) r.push_back(nf_reduce(K, c));
    return kpoly_trim(std::move(r));
  }
  std::int64_t degree(const Poly& p) const { return kpoly_degree(p); }
  // The pass reads only coefficients up to the degree.
  const Elem& coeff(const Poly& p, std::int64_t i) const { return p[static_cast<std::size_t>(i)]; }
  Poly antiderivative(const Poly& p) const { return kpoly_antiderivative(K, p); }
  Elem zero() const { return {}; }
  Elem from_int(std::int64_t n) const { return nf_from_int(K, n); }
  Elem mul(const Elem& a, const Elem& b) const { return nf_mul(K, a, b); }
  Elem sub(const Elem& a, const Elem& b) const { return nf_sub(K, a, b); }
  std::optional<Elem> inv(const Elem& a) const { return nf_inv(K, a); }
  bool satisfies(const Poly& y, const Elem& k, const Poly& a, const Poly& b) const {
    return kpoly_eq(kpoly_add(K, kpoly_derivative(K, y), kpoly_scale(K, kpoly_mul(K, a, y), k)), b);
  }
};

template <class Ops>
std::optional<typename Ops::Poly> solve(const Ops& ops, std::int64_t k,
                                        const typename Ops::Poly& a_in,
                                        const typename Ops::Poly& b_in) {
  using Elem = typename Ops::Elem;
  using Poly = typename Ops::Poly;
  const auto &a = ops.normalize(a_in), &b = ops.normalize(b_in);
  if (b.empty()) return Poly{};
  if (a.empty()) return ops.antiderivative(b);
  if (k == 0) fatal(Ops::kZeroK);
  const std::int64_t m = ops.degree(a);
  const std::int64_t n = ops.degree(b) - m;  // deg y
  if (n < 0) return std::nullopt;            // deg(y′ + k·a·y) = deg y + m
  const Elem kk = ops.from_int(k);
  std::vector<Elem> ka;  // k·a_j
  ka.reserve(static_cast<std::size_t>(m) + 1);
  for (std::int64_t j = 0; j <= m; ++j) ka.push_back(ops.mul(kk, ops.coeff(a, j)));
  const std::optional<Elem> c_inv = ops.inv(ka.back());
  if (!c_inv) return std::nullopt;

  // Match the coefficient of x^(i+m), i = n … 0; y_(i+m+1) and y_(i+m-j) are already fixed.
  std::vector<Elem> y(static_cast<std::size_t>(n) + 1, ops.zero());
  for (std::int64_t i = n; i >= 0; --i) {
    Elem r = ops.coeff(b, i + m);
    if (i + m + 1 <= n) r = ops.sub(r, ops.mul(ops.from_int(i + m + 1), y[i + m + 1]));
    for (std::int64_t j = 0; j < m; ++j)
      if (i + m - j <= n) r = ops.sub(r, ops.mul(ka[j], y[i + m - j]));
    y[i] = ops.mul(r, *c_inv);
  }
  Poly yp = ops.normalize(y);
  // The pass never looked at b's m lowest coefficients: the check decides.
  if (!ops.satisfies(yp, kk, a, b)) return std::nullopt;
  return yp;
}

}  // namespace

std::optional<QPoly> solve_poly_rde(std::int64_t k, const QPoly& a, const QPoly& b) {
  return solve(QOps{}, k, a, b);
}

std::optional<KPoly> solve_poly_rde_k(const NumberField& K, std::int64_t k, const KPoly& a,
                                      const KPoly& b) {
  return solve(KOps{K}, k, a, b);
}

}  // namespace corvenna::integrate::risch
