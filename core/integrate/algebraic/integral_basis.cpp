#include "core/integrate/algebraic/integral_basis.hpp"

#include <cstddef>
#include <utility>

#include "core/base/fatal.hpp"
#include "core/field/linear.hpp"
#include "core/poly/puiseux/rational.hpp"

namespace corvenna::integrate::algebraic {

using field::QPoly;
using field::RatFn;
using risch::AlgElem;
using risch::AlgField;

namespace {

// Radical degrees up to which the closed-form basis is re-verified by traces (about 0.1 s at 16).
constexpr std::uint64_t kMaxTraceVerifiedDegree = 16;

// The triangular basis stores n(n + 1)/2 coefficients: half a million at this degree (about a
// tenth of a second), where y^16384 = x would ask for 10 GB.
constexpr std::uint64_t kMaxRadicalBasisDegree = 1024;

std::size_t field_degree(const AlgField& L) { return L.modulus.empty() ? 0 : L.modulus.size() - 1; }

// The trace of multiplication by β in the power basis 1, y, …, y^{n−1}.
RatFn alg_field_trace(const AlgField& L, const AlgElem& beta) {
  const std::size_t n = field_degree(L);
  RatFn acc;
  AlgElem p = risch::alg_field_from_i64(L, 1);
  const AlgElem y = risch::alg_field_generator();
  for (std::size_t i = 0; i < n; ++i) {
    const AlgElem r = risch::alg_field_mul(L, beta, p);
    if (r.size() > i) acc = RatFn::add(acc, r[i]);
    if (i + 1 < n) p = risch::alg_field_mul(L, p, y);
  }
  return acc;
}

}  // namespace

bool alg_element_is_integral(const AlgField& L, const AlgElem& alpha) {
  const std::size_t n = field_degree(L);
  if (n == 0) return true;
  // Power sums p_k = Tr(α^k), then Newton's identities for the elementary symmetric e_k.
  std::vector<RatFn> p(n + 1);
  AlgElem v = risch::alg_field_from_i64(L, 1);
  for (std::size_t k = 1; k <= n; ++k) {
    v = risch::alg_field_mul(L, v, alpha);
    p[k] = alg_field_trace(L, v);
  }
  std::vector<RatFn> e(n + 1);
  e[0] = RatFn::from_i64(1);
  for (std::size_t k = 1; k <= n; ++k) {
    RatFn s;
    for (std::size_t i = 1; i <= k; ++i) {
      RatFn term = RatFn::mul(e[k - i], p[i]);
      if (i % 2 == 0) term = RatFn::neg(term);
      s = RatFn::add(s, term);
    }
    const auto inv_k = RatFn::recip(RatFn::from_i64(static_cast<std::int64_t>(k)));
    if (!inv_k) fatal("k≠0 is invertible in ℚ(x)");
    e[k] = RatFn::mul(s, *inv_k);
    if (!e[k].is_zero() && e[k].den.degree() > 0) return false;
  }
  return true;
}

bool alg_element_is_integral(const std::vector<QPoly>& F, const AlgElem& alpha) {
  return alg_element_is_integral(AlgField::make(F), alpha);
}

QPoly power_basis_discriminant(const std::vector<QPoly>& F) {
  const AlgField L = AlgField::make(F);
  const std::size_t n = field_degree(L);
  if (n == 0) return {mpq_class(1)};  // the empty determinant
  std::vector<RatFn> t;
  t.reserve(2 * n - 1);
  AlgElem yk = risch::alg_field_from_i64(L, 1);
  const AlgElem y = risch::alg_field_generator();
  for (std::size_t k = 0; k + 1 < 2 * n; ++k) {
    if (k > 0) yk = risch::alg_field_mul(L, yk, y);
    t.push_back(alg_field_trace(L, yk));
  }
  std::vector<std::vector<RatFn>> M(n, std::vector<RatFn>(n));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) M[i][j] = t[i + j];
  // Q(x) is a field: every non-zero pivot is invertible.
  const std::optional<RatFn> det = field::determinant(risch::RatFnField{}, std::move(M));
  if (!det) fatal("nonzero pivot invertible");
  return det->num;
}

SquarefreeDecomposition qpoly_squarefree_decomposition(const QPoly& p_in) {
  const QPoly p = p_in;
  if (p.degree() < 1) return {};
  SquarefreeDecomposition out;
  QPoly c = field::qpoly_gcd(p, field::qpoly_derivative(p));
  QPoly w = field::qpoly_quo(p, c);
  for (;;) {
    const QPoly y = field::qpoly_gcd(c, w);
    out.push_back(field::qpoly_quo(w, y));
    if (c.degree() < 1) break;
    c = field::qpoly_quo(c, y);
    w = y;
    if (w.degree() < 1) break;
  }
  return out;
}

std::optional<IntegralBasis> integral_basis_compute(std::uint64_t n, const QPoly& p) {
  if (n < 2 || n > kMaxRadicalBasisDegree) return std::nullopt;
  const auto L = risch::alg_field_for_radical(n, p);
  if (!L) return std::nullopt;
  const SquarefreeDecomposition z = qpoly_squarefree_decomposition(p);
  IntegralBasis basis;
  basis.reserve(n);
  for (std::uint64_t j = 0; j < n; ++j) {
    QPoly d = field::qpoly_one();
    for (std::size_t i = 1; i <= z.size(); ++i) {
      // i ≤ deg P and j < n ≤ kMaxDenseDegree: the product stays far inside 64 bits.
      const std::uint64_t k = i * j / n;
      if (k == 0) continue;
      const auto zk = field::qpoly_pow(z[i - 1], k);
      if (!zk) return std::nullopt;
      d = field::qpoly_mul(d, *zk);
    }
    AlgElem w(j + 1);
    w[j] = RatFn::make(field::qpoly_one(), std::move(d));
    // The trace test costs about n⁵ products of Q(x); past the threshold the element is a monomial
    // y^j/d_j whose n-th power P^j/d_j^n is a polynomial exactly when n·⌊i·j/n⌋ ≤ i·j for each
    // multiplicity i, which the exponents above satisfy by construction.
    if (n <= kMaxTraceVerifiedDegree && !alg_element_is_integral(*L, w)) return std::nullopt;
    basis.push_back(std::move(w));
  }
  return basis;
}

std::vector<mpq_class> repeated_rational_roots(const QPoly& d_in) {
  const QPoly d = d_in;
  if (d.degree() < 2) return {};
  const QPoly g = field::qpoly_gcd(d, field::qpoly_derivative(d));
  if (g.degree() < 1) return {};
  std::vector<mpq_class> out;
  poly::puiseux::qpoly_rational_roots(out, g);
  return out;
}

}  // namespace corvenna::integrate::algebraic
