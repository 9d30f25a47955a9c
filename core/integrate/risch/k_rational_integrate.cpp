// corvenna/integrate/risch: rational-function integration over a number field.
//
// Hermite-type reduction over K (Bronstein, Symbolic Integration I, §2.2, with Yun's squarefree
// decomposition, §1.7) and the residues of the squarefree remainder at its roots in K.
#include "core/integrate/risch/k_rational_integrate.hpp"

#include <utility>

#include "core/field/multi_quadratic.hpp"

namespace corvenna::integrate::risch {

using field::KPoly;
using field::NfElem;
using field::NumberField;

namespace {

// Every step that can be absent makes the whole operation absent.
#define KRI_TRY_IMPL_(tmp, lhs, expr) \
  auto tmp = (expr);                  \
  if (!tmp) return std::nullopt;      \
  lhs = std::move(*tmp)
#define KRI_CONCAT_INNER_(a, b) a##b
#define KRI_CONCAT_(a, b) KRI_CONCAT_INNER_(a, b)
#define KRI_TRY(lhs, expr) KRI_TRY_IMPL_(KRI_CONCAT_(kri_try_, __COUNTER__), lhs, expr)

struct SquarefreeFactor {
  KPoly v;  // monic, non-constant
  std::uint64_t multiplicity;
};

KPoly kpoly_one(const NumberField& K) { return KPoly{nf_from_int(K, 1)}; }

KPoly scale_int(const NumberField& K, const KPoly& p, std::int64_t n) {
  return kpoly_scale(K, p, nf_from_int(K, n));
}

// Yun's algorithm on a monic D1 of degree ≥ 1: factors in increasing multiplicity.
std::optional<std::vector<SquarefreeFactor>> squarefree(const NumberField& K, const KPoly& d1) {
  const KPoly d1p = kpoly_derivative(K, d1);
  KRI_TRY(const KPoly g, kpoly_gcd(K, d1, d1p));
  if (kpoly_degree(g) == 0) return std::vector<SquarefreeFactor>{{d1, 1}};
  KRI_TRY(KPoly c, kpoly_exact_quo(K, d1, g));
  KRI_TRY(const KPoly w, kpoly_exact_quo(K, d1p, g));
  KPoly y = kpoly_sub(K, w, kpoly_derivative(K, c));
  const std::int64_t bound = kpoly_degree(d1) + 3;
  std::vector<SquarefreeFactor> out;
  for (std::int64_t i = 1; kpoly_degree(c) >= 1; ++i) {
    if (i == bound) return std::nullopt;
    KRI_TRY(const KPoly z, kpoly_gcd(K, c, y));
    if (kpoly_degree(z) >= 1) {
      KRI_TRY(KPoly zm, kpoly_monic(K, z));
      out.push_back({std::move(zm), static_cast<std::uint64_t>(i)});
    }
    KRI_TRY(c, kpoly_exact_quo(K, c, z));
    KRI_TRY(y, kpoly_exact_quo(K, y, z));
    y = kpoly_sub(K, y, kpoly_derivative(K, c));
  }
  return out;
}

// Numerators B_j with A/D1 = Σ B_j/P_j over pairwise coprime powers P_j.
std::optional<std::vector<KPoly>> partial_fractions(const NumberField& K, const KPoly& a,
                                                    const std::vector<KPoly>& powers) {
  if (powers.size() == 1) {
    KRI_TRY(KPoly b, kpoly_rem(K, a, powers[0]));
    return std::vector<KPoly>{std::move(b)};
  }
  // rests[i] = P_{i+1}·…·P_k, built from the back.
  std::vector<KPoly> rests(powers.size());
  rests.back() = kpoly_one(K);
  for (std::size_t i = powers.size() - 1; i-- > 0;)
    rests[i] = kpoly_mul(K, powers[i + 1], rests[i + 1]);
  std::vector<KPoly> out;
  KPoly r = kpoly_trim(a);
  for (std::size_t i = 0; i + 1 < powers.size(); ++i) {
    KRI_TRY(const auto egcd, kpoly_ext_gcd(K, powers[i], rests[i]));
    const auto& [g, s, t] = egcd;
    if (kpoly_degree(g) != 0) return std::nullopt;
    KRI_TRY(KPoly b, kpoly_rem(K, kpoly_mul(K, r, t), powers[i]));
    KRI_TRY(r, kpoly_exact_quo(K, kpoly_sub(K, r, kpoly_mul(K, b, rests[i])), powers[i]));
    out.push_back(std::move(b));
  }
  out.push_back(std::move(r));
  return out;
}

// Lowers B/v^m to B_new/v one power per pass: ∫ B/v^k = S/v^(k−1) + ∫ B_new/v^(k−1). Appends the
// non-zero S/v^e to `terms` and leaves B_new in `b`.
bool hermite_reduce(const NumberField& K, const KPoly& v, std::uint64_t m, KPoly& b,
                    std::vector<KRationalTerm>& terms) {
  const KPoly vp = kpoly_derivative(K, v);
  b = kpoly_trim(std::move(b));
  std::vector<std::pair<KPoly, std::uint64_t>> steps;
  for (std::uint64_t k = m; k >= 2; --k) {
    const auto km1 = static_cast<std::int64_t>(k - 1);
    const auto w_base = kpoly_rem(K, scale_int(K, vp, km1), v);
    if (!w_base) return false;
    const auto w = kpoly_inv_mod(K, *w_base, v);
    if (!w) return false;
    auto s = kpoly_rem(K, kpoly_mul(K, scale_int(K, b, -1), *w), v);
    if (!s) return false;
    const KPoly num = kpoly_sub(K, kpoly_add(K, b, kpoly_mul(K, scale_int(K, *s, km1), vp)),
                                kpoly_mul(K, kpoly_derivative(K, *s), v));
    auto next = kpoly_exact_quo(K, num, v);
    if (!next) return false;
    b = std::move(*next);
    steps.emplace_back(std::move(*s), k - 1);
  }
  for (auto& [s, e] : steps) {
    if (s.empty()) continue;
    auto ve = kpoly_pow(K, v, e);
    if (!ve) return false;
    terms.push_back({std::move(s), std::move(*ve), e});
  }
  return true;
}

// Δ's square root in K = Q(α), α² = n, from Δ's coordinates.
std::optional<NfElem> sqrt_in_quadratic(const NumberField& K, const NfElem& delta, std::int64_t n) {
  const mpq_class d0 = delta.size() > 0 ? delta.coeff(0) : mpq_class(0);
  const mpq_class d1 = delta.size() > 1 ? delta.coeff(1) : mpq_class(0);
  const mpq_class nq(static_cast<long>(n));
  NfElem rho;
  if (sgn(d1) != 0) {
    KRI_TRY(const mpq_class s, field::rational_sqrt(d0 * d0 - nq * d1 * d1));
    for (const int sigma : {1, -1}) {
      const mpq_class t = sigma > 0 ? mpq_class(d0 + s) : mpq_class(d0 - s);
      if (sgn(t) < 0) continue;
      const std::optional<mpq_class> u = field::rational_sqrt(t / 2);
      if (!u || sgn(*u) == 0) continue;
      rho = NfElem{*u, d1 / (2 * *u)};
      break;
    }
    if (rho.empty()) return std::nullopt;
  } else if (auto s = field::rational_sqrt(d0)) {
    rho = nf_from_rational(K, *s);
  } else if (sgn(d0) != 0 && n != 0) {
    KRI_TRY(const mpq_class w, field::rational_sqrt(d0 / nq));
    rho = NfElem{mpq_class(0), w};
  } else {
    return std::nullopt;
  }
  // The coordinates are a root only if K really is Q(√n); a mismatched field gives no root.
  rho = nf_reduce(K, std::move(rho));
  if (nf_mul(K, rho, rho) != nf_reduce(K, delta)) return std::nullopt;
  return rho;
}

// init times the denominators of the terms, in order.
KPoly kpoly_product_fold(std::span<const KRationalTerm> terms, KPoly init, const NumberField& K) {
  for (const KRationalTerm& t : terms) init = kpoly_mul(K, init, t.denominator);
  return init;
}

}  // namespace

NfElem kpoly_eval(const NumberField& K, const KPoly& p, const NfElem& x) {
  NfElem acc;
  for (std::size_t i = p.size(); i-- > 0;) acc = nf_add(K, nf_mul(K, acc, x), p[i]);
  return acc;
}

std::optional<std::vector<NfElem>> kpoly_roots_low_degree(const NumberField& K, const KPoly& p,
                                                          const ConstantFieldKind& kind,
                                                          std::int64_t n) {
  const std::int64_t deg = kpoly_degree(p);
  const NfElem p0 = kpoly_coeff(p, 0), p1 = kpoly_coeff(p, 1);
  if (deg == 1) return std::vector<NfElem>{nf_neg(K, p0)};
  if (deg != 2 || !std::holds_alternative<ConstantFieldKind::Quadratic>(kind.value))
    return std::nullopt;
  const NfElem delta = nf_sub(K, nf_mul(K, p1, p1), nf_mul(K, nf_from_int(K, 4), p0));
  KRI_TRY(const NfElem rho, sqrt_in_quadratic(K, delta, n));
  KRI_TRY(const NfElem half, nf_inv(K, nf_from_int(K, 2)));
  const NfElem minus_p1 = nf_neg(K, p1);
  NfElem r1 = nf_mul(K, nf_add(K, minus_p1, rho), half);
  NfElem r2 = nf_mul(K, nf_sub(K, minus_p1, rho), half);
  if (kpoly_eq(KPoly{r1}, KPoly{r2})) return std::nullopt;
  return std::vector<NfElem>{std::move(r1), std::move(r2)};
}

std::optional<KReduction> k_rational_integrate(const NumberField& K, const KPoly& A,
                                               const KPoly& D) {
  KRI_TRY(const KPoly d1, kpoly_monic(K, D));
  if (kpoly_degree(d1) < 1) return KReduction{{}, A, D};
  KRI_TRY(const std::vector<SquarefreeFactor> factors, squarefree(K, d1));
  if (factors.empty()) return std::nullopt;
  std::vector<KPoly> powers;
  powers.reserve(factors.size());
  for (const SquarefreeFactor& f : factors) {
    KRI_TRY(KPoly p, kpoly_pow(K, f.v, f.multiplicity));
    powers.push_back(std::move(p));
  }
  KRI_TRY(std::vector<KPoly> numerators, partial_fractions(K, A, powers));

  KReduction out;
  out.log_denominator = kpoly_one(K);
  for (const SquarefreeFactor& f : factors)
    out.log_denominator = kpoly_mul(K, out.log_denominator, f.v);
  KPoly a_star;
  for (std::size_t j = 0; j < factors.size(); ++j) {
    KRI_TRY(const KPoly cof, kpoly_exact_quo(K, out.log_denominator, factors[j].v));
    KPoly& b = numerators[j];
    if (factors[j].multiplicity >= 2 &&
        !hermite_reduce(K, factors[j].v, factors[j].multiplicity, b, out.rational_terms))
      return std::nullopt;
    a_star = kpoly_add(K, a_star, kpoly_mul(K, b, cof));
  }
  out.log_numerator = kpoly_trim(std::move(a_star));
  return out;
}

std::optional<KRationalIntegral> k_rational_integrate_driver(const NumberField& K,
                                                             const ConstantFieldKind& kind,
                                                             const KPoly& numerator,
                                                             const KPoly& denominator) {
  const KPoly p0 = kpoly_trim(numerator), q0 = kpoly_trim(denominator);
  if (kpoly_degree(q0) < 1) return std::nullopt;  // zero, or a polynomial integrand
  KRI_TRY(const KPoly g, kpoly_gcd(K, p0, q0));
  KRI_TRY(const KPoly p1, kpoly_exact_quo(K, p0, g));
  KRI_TRY(const KPoly q1, kpoly_exact_quo(K, q0, g));
  KRI_TRY(const KPoly q2, kpoly_monic(K, q1));
  if (kpoly_degree(q2) < 1) return std::nullopt;
  KRI_TRY(const NfElem lambda, nf_inv(K, q1.back()));
  const KPoly p2 = kpoly_scale(K, p1, lambda);
  KRI_TRY(auto qr, kpoly_divrem(K, p2, q2));
  const KPoly r0 = kpoly_trim(std::move(qr.second));
  if (r0.empty()) return std::nullopt;
  KRI_TRY(const KReduction red, k_rational_integrate(K, r0, q2));

  KRationalIntegral out;
  const KPoly& a_star = red.log_numerator;
  const KPoly& d_star = red.log_denominator;
  if (!a_star.empty() && kpoly_degree(d_star) >= 1) {
    KRI_TRY(const KPoly h, kpoly_gcd(K, a_star, d_star));
    KRI_TRY(const KPoly a, kpoly_exact_quo(K, a_star, h));
    KRI_TRY(const KPoly b, kpoly_exact_quo(K, d_star, h));
    KRI_TRY(const KPoly b1, kpoly_monic(K, b));  // D* and h monic: b1 = b, residues unscaled
    if (kpoly_degree(b1) >= 1) {
      const KPoly b1p = kpoly_derivative(K, b1);
      const auto* quad = std::get_if<ConstantFieldKind::Quadratic>(&kind.value);
      KRI_TRY(const std::vector<NfElem> roots,
              kpoly_roots_low_degree(K, b1, kind, quad ? quad->d : 0));
      if (static_cast<std::int64_t>(roots.size()) != kpoly_degree(b1)) return std::nullopt;
      for (const NfElem& r : roots) {
        KRI_TRY(const NfElem inv, nf_inv(K, kpoly_eval(K, b1p, r)));
        NfElem c = nf_mul(K, kpoly_eval(K, a, r), inv);
        if (!c.is_zero()) out.log_terms.push_back({std::move(c), r});
      }
    }
  }

  KPoly f = kpoly_antiderivative(K, kpoly_trim(std::move(qr.first)));
  if (red.rational_terms.empty()) {
    out.rational_numerator = std::move(f);
    out.rational_denominator = kpoly_one(K);
    return out;
  }
  out.rational_denominator = kpoly_product_fold(red.rational_terms, kpoly_one(K), K);
  KPoly n = kpoly_mul(K, f, out.rational_denominator);
  for (const KRationalTerm& t : red.rational_terms) {
    KRI_TRY(const KPoly cof, kpoly_exact_quo(K, out.rational_denominator, t.denominator));
    n = kpoly_add(K, n, kpoly_mul(K, t.numerator, cof));
  }
  out.rational_numerator = kpoly_trim(std::move(n));
  return out;
}

#undef KRI_TRY
#undef KRI_CONCAT_
#undef KRI_CONCAT_INNER_
#undef KRI_TRY_IMPL_

}  // namespace corvenna::integrate::risch
