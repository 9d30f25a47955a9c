#include "core/integrate/algebraic/vanhoeij.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>

#include "core/integrate/algebraic/curves/linear_solve.hpp"
#include "core/integrate/algebraic/curves/place_series.hpp"
#include "core/field/number_field.hpp"
#include "core/poly/puiseux/above_point.hpp"
#include "core/poly/puiseux/rational.hpp"

namespace corvenna::integrate::algebraic {

using field::NfElem;
using field::NumberField;
using field::RatFn;
using poly::puiseux::BivariateTerm;
using risch::AlgElem;
using risch::AlgField;

namespace {

// What one attempt at a place works with: the field, the curve, the basis so far.
struct Context {
  const AlgField& L;
  std::span<const BivariateTerm> curve;
  std::uint64_t n;
  std::span<const AlgElem> basis;  // b_0 … b_{d−1}
};

// a_B = M + n + 3 with M the largest denominator degree of the basis and the candidate.
std::optional<std::uint32_t> puiseux_order(const Context& cx, const AlgElem& candidate) {
  std::int64_t M = 0;
  auto scan = [&](const AlgElem& b) {
    for (const RatFn& c : b) M = std::max(M, c.den.degree());
  };
  for (const AlgElem& b : cx.basis) scan(b);
  scan(candidate);
  const std::uint64_t a = static_cast<std::uint64_t>(M) + cx.n + 3;
  if (a > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(a);
}

// e_max·(a_B + 3) + 4, absent past the signed 64-bit range.
std::optional<std::int64_t> series_order(std::uint64_t e_max, std::uint32_t a_b) {
  std::uint64_t o = 0;
  if (__builtin_mul_overflow(e_max, std::uint64_t{a_b} + 3, &o) ||
      __builtin_add_overflow(o, std::uint64_t{4}, &o) ||
      o > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::nullopt;
  return static_cast<std::int64_t>(o);
}

// The lowest exponent over all series, 0 when every one is empty.
template <class Series>
std::int64_t lowest_exponent(std::span<const Series> all) {
  std::optional<std::int64_t> k0;
  for (const Series& s : all)
    if (!s.empty()) k0 = std::min(k0.value_or(s.begin()->first), s.begin()->first);
  return k0.value_or(0);
}

AlgElem scale_elem(const AlgElem& a, const RatFn& c) {
  AlgElem out;
  out.reserve(a.size());
  for (const RatFn& ai : a) out.push_back(RatFn::mul(ai, c));
  return out;
}

// (candidate + Σ C_i·b_i)/divisor; C_i polynomial coefficients of the combination.
AlgElem improved(const Context& cx, const AlgElem& candidate, const std::vector<field::QPoly>& C,
                 const field::QPoly& divisor) {
  AlgElem N = candidate;
  for (std::size_t i = 0; i < C.size(); ++i) {
    const field::QPoly& ci = C[i];
    if (ci.empty()) continue;
    N = risch::alg_field_add(cx.L, N, scale_elem(cx.basis[i], RatFn::from_qpoly(ci)));
  }
  return scale_elem(N, RatFn::make(field::qpoly_one(), divisor));
}

// The quotient at x = a, or absent when the place gives no improvement.
std::optional<AlgElem> try_rational_place(const Context& cx, const AlgElem& candidate,
                                          const mpq_class& a) {
  const auto a_b = puiseux_order(cx, candidate);
  if (!a_b) return std::nullopt;
  const auto E = poly::puiseux::rational_puiseux_expansions_at(cx.curve, a, *a_b);
  if (!E || E->empty()) return std::nullopt;
  std::uint64_t e_max = 0;
  for (const auto& X : *E) {
    if (X.ramification == 0) return std::nullopt;
    e_max = std::max(e_max, X.ramification);
  }
  const auto order = series_order(e_max, *a_b);
  if (!order) return std::nullopt;
  const std::size_t d = cx.basis.size();
  field::QRows rows;
  std::vector<mpq_class> rhs;
  std::vector<QSeries> S(d + 1);
  for (const auto& X : *E) {
    const std::uint64_t e = X.ramification;
    // A key past 64 bits would have to be dropped or misfiled; the place is then left alone.
    const auto ys = rational_expansion_series(X);
    if (!ys) return std::nullopt;
    for (std::size_t i = 0; i <= d; ++i) {
      auto s = alg_field_series_at_place_q(i < d ? cx.basis[i] : candidate, a, e, *order, *ys);
      if (!s) return std::nullopt;
      S[i] = std::move(*s);
    }
    const std::int64_t k0 = lowest_exponent<QSeries>(S);
    for (std::int64_t k = k0; k < static_cast<std::int64_t>(e); ++k) {
      std::vector<mpq_class> row(d);
      for (std::size_t i = 0; i < d; ++i)
        if (auto it = S[i].find(k); it != S[i].end()) row[i] = it->second;
      rows.push_back(std::move(row));
      const auto it = S[d].find(k);
      rhs.push_back(it == S[d].end() ? mpq_class(0) : mpq_class(-it->second));
    }
  }
  const auto c = solve_linear_system_q(std::move(rows), std::move(rhs), d);
  if (!c) return std::nullopt;
  std::vector<field::QPoly> C(d);
  for (std::size_t i = 0; i < d; ++i) C[i] = {(*c)[i]};
  return improved(cx, candidate, C, {mpq_class(-a), 1});
}

// y at a place above a root of p as a series in t: the term c·(x − α)^r goes to key r·e; absent
// when a key is no integer in 64 bits.
std::optional<NfSeries> nf_expansion_series(const NumberField& K,
                                            const poly::puiseux::PuiseuxExpansion& X) {
  NfSeries ys;
  const mpz_class e(static_cast<unsigned long>(X.ramification));
  for (const auto& [r, c] : X.terms) {
    const mpq_class key = r * e;
    if (key.get_den() != 1 || !key.get_num().fits_slong_p()) return std::nullopt;
    NfElem& slot = ys[key.get_num().get_si()];
    slot = field::nf_add(K, slot, c);
  }
  std::erase_if(ys, [](const auto& kv) { return kv.second.is_zero(); });
  return ys;
}

// The quotient at the roots of the irreducible p (degree m ≥ 2), or absent.
std::optional<AlgElem> try_irreducible_place(const Context& cx, const AlgElem& candidate,
                                             const field::QPoly& p_in) {
  const field::QPoly p = p_in;
  const std::int64_t deg = p.degree();
  if (deg < 2) return std::nullopt;
  const std::size_t m = static_cast<std::size_t>(deg);
  const NumberField K{p};
  const NfElem alpha = field::qpoly_rem({mpq_class(0), mpq_class(1)}, p);
  const auto a_b = puiseux_order(cx, candidate);
  if (!a_b) return std::nullopt;
  const auto all = poly::puiseux::puiseux_expansions_at(cx.curve, p.to_vector(), *a_b);
  std::vector<const poly::puiseux::PuiseuxExpansion*> E;
  for (const auto& br : all.branches)
    // not over a proper extension of K
    if (field::QPoly(br.field_poly) == p) E.push_back(&br.expansion);
  if (E.empty()) return std::nullopt;
  std::uint64_t e_max = 0;
  for (const auto* X : E) {
    if (X->ramification == 0) return std::nullopt;  // lost past 64 bits
    e_max = std::max(e_max, X->ramification);
  }
  const auto order = series_order(e_max, *a_b);
  if (!order) return std::nullopt;

  const std::size_t d = cx.basis.size();
  field::QRows rows;
  std::vector<mpq_class> rhs;
  std::vector<NfSeries> S(d), P(d * m + 1);
  for (const auto* X : E) {
    const std::int64_t e = static_cast<std::int64_t>(X->ramification);
    const auto ys = nf_expansion_series(K, *X);
    if (!ys) return std::nullopt;
    const NfSeries xs{{0, alpha}, {e, {mpq_class(1)}}};
    std::vector<NfSeries> xpow(m);
    xpow[0] = {{0, {mpq_class(1)}}};
    for (std::size_t j = 1; j < m; ++j) xpow[j] = nf_series_mul(K, xpow[j - 1], xs, *order);
    for (std::size_t i = 0; i < d; ++i) {
      auto s = alg_field_series_at_place_nf(K, cx.basis[i], alpha, e, *order, *ys);
      if (!s) return std::nullopt;
      S[i] = std::move(*s);
    }
    auto sc = alg_field_series_at_place_nf(K, candidate, alpha, e, *order, *ys);
    if (!sc) return std::nullopt;
    for (std::size_t i = 0; i < d; ++i)
      for (std::size_t j = 0; j < m; ++j) P[i * m + j] = nf_series_mul(K, xpow[j], S[i], *order);
    P[d * m] = std::move(*sc);
    const std::int64_t k0 = lowest_exponent<NfSeries>(P);
    for (std::int64_t k = k0; k < e; ++k) {
      for (std::size_t l = 0; l < m; ++l) {
        std::vector<mpq_class> row(d * m);
        for (std::size_t u = 0; u < d * m; ++u) row[u] = nf_series_coordinate(P[u], k, l);
        rows.push_back(std::move(row));
        rhs.push_back(-nf_series_coordinate(P[d * m], k, l));
      }
    }
  }
  const auto c = solve_linear_system_q(std::move(rows), std::move(rhs), d * m);
  if (!c) return std::nullopt;
  std::vector<field::QPoly> C(d);
  for (std::size_t i = 0; i < d; ++i)
    C[i] = field::QPoly(c->begin() + static_cast<std::ptrdiff_t>(i * m),
                        c->begin() + static_cast<std::ptrdiff_t>((i + 1) * m));
  return improved(cx, candidate, C, p);
}

// y^n + q_0 with q_0 ≠ 0, exactly as given (no trailing entries, q_n the single coefficient 1).
bool is_pure_power(const std::vector<field::QPoly>& q, std::uint64_t n) {
  if (q.size() != n + 1 || q[n] != field::qpoly_one()) return false;
  for (std::size_t i = 1; i < n; ++i)
    if (!q[i].is_zero()) return false;
  return !q[0].is_zero();
}

}  // namespace

std::optional<IntegralBasis> van_hoeij_integral_basis(const std::vector<field::QPoly>& q) {
  const AlgField L = AlgField::make(q);
  const std::uint64_t n = L.modulus.empty() ? 0 : L.modulus.size() - 1;
  if (n == 0) return std::nullopt;
  if (is_pure_power(q, n)) {
    if (auto W = integral_basis_compute(n, field::qpoly_scale(q[0], -1))) return W;
  }

  std::vector<BivariateTerm> curve;
  for (std::size_t i = 0; i < q.size(); ++i) {
    for (std::size_t k = 0; k < q[i].size(); ++k) {
      if (sgn(q[i].coeff(k)) == 0) continue;
      if (k > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
      curve.push_back(
          {static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(i), q[i].coeff(k)});
    }
  }
  const field::QPoly D = power_basis_discriminant(q);
  const std::vector<mpq_class> R = repeated_rational_roots(D);
  std::vector<field::QPoly> F;
  const field::QPoly g = field::qpoly_gcd(D, field::qpoly_derivative(D));
  if (D.degree() > 1 && g.degree() > 1) {
    for (auto& [p, deg] : poly::puiseux::qpoly_factor_over_q(D))
      if (deg >= 2 && field::qpoly_gcd(g, p).degree() == static_cast<std::int64_t>(deg))
        F.push_back(std::move(p));
  }
  const std::uint64_t places = R.size() + F.size();
  const std::uint64_t delta = D.degree() >= 1 ? static_cast<std::uint64_t>(D.degree()) + 2 : 2;
  const std::uint64_t bound = std::max<std::uint64_t>(places, 1) * delta + 4;

  IntegralBasis basis;
  basis.reserve(n);
  basis.push_back(risch::alg_field_from_i64(L, 1));
  for (std::uint64_t d = 1; d < n; ++d) {
    AlgElem candidate = risch::alg_field_mul(L, basis.back(), risch::alg_field_generator());
    const Context cx{L, curve, n, basis};
    std::uint64_t accepted = 0;
    for (std::uint64_t place = 0; place < places && accepted < bound;) {
      const auto N = place < R.size() ? try_rational_place(cx, candidate, R[place])
                                      : try_irreducible_place(cx, candidate, F[place - R.size()]);
      if (N && !risch::alg_field_eq(*N, candidate) && alg_element_is_integral(L, *N)) {
        candidate = std::move(*N);
        ++accepted;
        place = 0;  // restart the scan at the first place
      } else {
        ++place;
      }
    }
    basis.push_back(std::move(candidate));
  }
  for (const AlgElem& b : basis)
    if (!alg_element_is_integral(L, b)) return std::nullopt;
  return basis;
}

}  // namespace corvenna::integrate::algebraic
