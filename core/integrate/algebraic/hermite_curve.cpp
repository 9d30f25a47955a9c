#include "core/field/linear.hpp"
#include "core/integrate/algebraic/hermite_curve.hpp"

#include <cstddef>
#include <utility>

#include "core/base/fatal.hpp"
#include "core/integrate/algebraic/curves/linear_solve.hpp"
#include "core/integrate/algebraic/vanhoeij.hpp"
#include "core/field/number_field.hpp"

namespace corvenna::integrate::algebraic {

using field::QPoly;
using field::qpoly_one;
using field::RatFn;
using risch::AlgElem;
using risch::AlgField;

namespace {

// The inverse of a modulo the squarefree factor v, absent when they share a root.
std::optional<QPoly> inv_mod(const QPoly& a, const QPoly& v) {
  return field::nf_inv(field::NumberField{v}, a);
}

// A rational function whose denominator is prime to v, as the polynomial it is congruent to
// modulo v; absent when the denominator meets v.
std::optional<QPoly> ratfn_mod(const RatFn& r, const QPoly& v) {
  const auto inv = inv_mod(r.den, v);
  if (!inv) return std::nullopt;
  return hermite_qpoly_rem(qpoly_mul(r.num, *inv), v);
}

bool has_repeated_factor(const QPoly& p) { return qpoly_gcd(p, qpoly_derivative(p)).degree() >= 1; }

// 1/V^k as a rational function; absent past the dense caps.
std::optional<RatFn> inverse_power(const QPoly& v, std::uint32_t k) {
  const auto vk = field::qpoly_pow(v, k);
  if (!vk) return std::nullopt;
  return RatFn::make(qpoly_one(), *vk);
}

AlgElem scale_elem(const AlgElem& a, const RatFn& c) {
  AlgElem out;
  out.reserve(a.size());
  for (const RatFn& ai : a) out.push_back(RatFn::mul(ai, c));
  return out;
}

// The multiplicity m ≥ 2 and factor z_m of the entry chosen by `accept`, scanning from the highest
// multiplicity down; m = 0 when there is none.
template <class Accept>
std::pair<std::uint32_t, QPoly> pick_repeated(const SquarefreeDecomposition& z, Accept accept) {
  for (std::size_t i = z.size(); i >= 2; --i) {
    if (z[i - 1].degree() >= 1 && accept(z[i - 1]))
      return {static_cast<std::uint32_t>(i), z[i - 1]};
  }
  return {0, {}};
}

// Verified g′ + h = f in L.
bool check_reduction(const AlgField& L, const AlgElem& g, const AlgElem& h, const AlgElem& f) {
  return risch::alg_field_eq(risch::alg_field_add(L, risch::alg_field_derivative(L, g), h), f);
}

// One coordinate of the reduction on y^n = P: c·w_i with w_i′ = e·w_i. Returns (g, c) with
// (g·w_i)′ + c·w_i unchanged, or absent when an inverse modulo a factor is missing.
std::optional<std::pair<RatFn, RatFn>> reduce_coordinate(RatFn c, const RatFn& e) {
  RatFn g;
  const std::uint64_t limit = 4 * static_cast<std::uint64_t>(c.den.degree()) + 7;
  for (std::uint64_t step = 0; step < limit; ++step) {
    const auto [m, V] =
        pick_repeated(qpoly_squarefree_decomposition(c.den), [](const QPoly&) { return true; });
    if (m == 0) break;
    const auto Vm = field::qpoly_pow(V, m);
    if (!Vm) return std::nullopt;
    const QPoly U = qpoly_quo(c.den, *Vm);
    const auto Uinv = inv_mod(U, V);
    if (!Uinv) return std::nullopt;
    const QPoly a = hermite_qpoly_rem(qpoly_mul(c.num, *Uinv), V);
    // The congruence A/U ≡ B·(e·V − (m − 1)·V′) modulo V.
    const RatFn S = RatFn::sub(RatFn::mul(e, RatFn::from_qpoly(V)),
                               RatFn::from_qpoly(qpoly_scale(qpoly_derivative(V), m - 1)));
    const auto s = ratfn_mod(S, V);
    if (!s) return std::nullopt;
    const auto s_inv = inv_mod(*s, V);
    if (!s_inv) return std::nullopt;
    const QPoly B = hermite_qpoly_rem(qpoly_mul(a, *s_inv), V);
    if (B.empty()) break;
    const auto Vm1 = field::qpoly_pow(V, m - 1);
    if (!Vm1) return std::nullopt;
    const RatFn Gs = RatFn::make(B, *Vm1);
    g = RatFn::add(g, Gs);
    RatFn next = RatFn::sub(c, RatFn::add(RatFn::derivative(Gs), RatFn::mul(e, Gs)));
    const bool lowered = next.is_zero() || next.den.degree() < c.den.degree();
    c = std::move(next);
    if (!lowered) break;
  }
  return std::pair{std::move(g), std::move(c)};
}

}  // namespace

// ---- radical curves -----------------------------------------------------------------------------

QPoly hermite_qpoly_rem(const QPoly& a, const QPoly& b) {
  if (b.empty()) return a;
  return field::qpoly_rem(a, b);
}

std::vector<RatFn> divide_by_basis_denominators(std::span<const RatFn> a, std::span<const QPoly> d,
                                                std::size_t c) {
  std::vector<RatFn> out;
  out.reserve(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (c + i >= d.size()) fatal("divide_by_basis_denominators: offset past the denominators");
    out.push_back(RatFn::mul(a[i], RatFn::make(qpoly_one(), d[c + i])));
  }
  return out;
}

std::optional<CurveHermiteReduction> hermite_reduce_on_curve(std::uint64_t n, const QPoly& p,
                                                             const AlgIntegrand& f) {
  if (n < 2) return std::nullopt;
  const auto W = integral_basis_compute(n, p);
  if (!W) return std::nullopt;
  const auto L = risch::alg_field_for_radical(n, p);
  if (!L) return std::nullopt;
  std::vector<QPoly> d(n, qpoly_one());
  for (std::size_t i = 0; i < n; ++i)
    if ((*W)[i].size() > i) d[i] = (*W)[i][i].den;
  const RatFn log_p = RatFn::make(qpoly_derivative(p), p);  // P′/P

  std::vector<RatFn> G(n), H(n);
  for (std::size_t i = 0; i < n && i < f.size(); ++i) {
    if (f[i].is_zero()) continue;
    const RatFn c = RatFn::mul(f[i], RatFn::from_qpoly(d[i]));
    RatFn e = RatFn::mul(RatFn::from_rational(mpq_class(mpz_class(i), mpz_class(n))), log_p);
    if (d[i].degree() >= 1) e = RatFn::sub(e, RatFn::make(qpoly_derivative(d[i]), d[i]));
    auto r = reduce_coordinate(c, e);
    if (!r) return std::nullopt;
    G[i] = std::move(r->first);
    H[i] = std::move(r->second);
  }
  CurveHermiteReduction out{divide_by_basis_denominators(G, d, 0),
                            divide_by_basis_denominators(H, d, 0)};
  for (const RatFn& hi : out.h)
    if (has_repeated_factor(hi.den)) return std::nullopt;
  if (!check_reduction(*L, out.g, out.h, f)) return std::nullopt;
  return out;
}

// ---- general curves -----------------------------------------------------------------------------

std::optional<std::vector<RatFn>> basis_coords(const IntegralBasis& b, std::uint64_t n,
                                               const AlgElem& t) {
  auto entry = [](const AlgElem& v, std::size_t i) { return i < v.size() ? v[i] : RatFn{}; };
  std::vector<std::vector<RatFn>> rows(n, std::vector<RatFn>(n));
  std::vector<RatFn> rhs(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) rows[i][j] = entry(b[j], i);
    rhs[i] = entry(t, i);
  }
  std::size_t rank = 0;
  auto c =
      field::solve_linear_system(risch::RatFnField{}, std::move(rows), std::move(rhs), n, &rank);
  if (rank < n) return std::nullopt;  // a singular basis matrix
  return c;
}

AlgElem basis_element_from_coords(const IntegralBasis& b, std::span<const RatFn> c,
                                  const AlgField& l, std::uint64_t n) {
  AlgElem acc = risch::alg_field_from_i64(l, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (c[i].is_zero()) continue;
    acc = risch::alg_field_add(l, acc, scale_elem(b[i], c[i]));
  }
  return acc;
}

std::uint64_t basis_denominator_degree(const IntegralBasis& b, std::uint64_t n, const AlgElem& t) {
  const auto c = basis_coords(b, n, t);
  if (!c) return 0;
  std::uint64_t sum = 0;
  for (const RatFn& ci : *c) sum += static_cast<std::uint64_t>(ci.den.degree());
  return sum;
}

namespace {

// Step B: V meets the discriminant, so the basis derivative may have a pole at V; solve
// A + U·((m − 1)·V′·b − V·b′) ≡ 0 modulo V for the d·n rational coefficients of b exactly.
std::optional<std::vector<RatFn>> step_b_coordinates(const IntegralBasis& B, const AlgField& L,
                                                     std::uint64_t n, const std::vector<QPoly>& a,
                                                     const QPoly& U, const QPoly& V,
                                                     std::uint32_t m) {
  const std::size_t d = static_cast<std::size_t>(V.degree());
  const std::size_t N = d * n;
  const RatFn Ur = RatFn::from_qpoly(U);
  const RatFn Vr = RatFn::from_qpoly(V);
  const RatFn dV = RatFn::from_qpoly(qpoly_scale(qpoly_derivative(V), m - 1));
  field::QRows rows(N, std::vector<mpq_class>(N));
  std::vector<RatFn> unit(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < d; ++k) {
      unit[i] = RatFn::from_qpoly(QPoly::monomial(1, static_cast<std::int64_t>(k)));
      const AlgElem t = basis_element_from_coords(B, unit, L, n);
      unit[i] = RatFn{};
      const AlgElem r =
          scale_elem(risch::alg_field_sub(L, scale_elem(t, dV),
                                          scale_elem(risch::alg_field_derivative(L, t), Vr)),
                     Ur);
      const auto rc = basis_coords(B, n, r);
      if (!rc) return std::nullopt;
      for (std::size_t j = 0; j < n; ++j) {
        const auto pj = ratfn_mod((*rc)[j], V);
        if (!pj) return std::nullopt;
        for (std::size_t l = 0; l < pj->size(); ++l) rows[j * d + l][i * d + k] = pj->coeff(l);
      }
    }
  }
  std::vector<mpq_class> rhs(N);
  for (std::size_t j = 0; j < n; ++j) {
    const QPoly r = hermite_qpoly_rem(qpoly_scale(a[j], -1), V);
    for (std::size_t l = 0; l < r.size(); ++l) rhs[j * d + l] = r.coeff(l);
  }
  const auto u = solve_linear_system_q(std::move(rows), std::move(rhs), N);
  if (!u) return std::nullopt;
  std::vector<RatFn> b(n);
  for (std::size_t i = 0; i < n; ++i)
    b[i] = RatFn::from_qpoly(QPoly(u->begin() + static_cast<std::ptrdiff_t>(i * d),
                                   u->begin() + static_cast<std::ptrdiff_t>((i + 1) * d)));
  return b;
}

}  // namespace

std::optional<CurveHermiteReduction> hermite_reduce_on_curve_vh(const std::vector<QPoly>& F,
                                                                const AlgElem& f) {
  const AlgField L = AlgField::make(F);
  const std::uint64_t n = L.modulus.empty() ? 0 : L.modulus.size() - 1;
  if (n < 2) return std::nullopt;
  const auto B = van_hoeij_integral_basis(F);
  if (!B) return std::nullopt;
  const QPoly delta = power_basis_discriminant(F);

  AlgElem h = f;
  if (h.size() < n) h.resize(n);
  AlgElem g;
  std::uint64_t measure = basis_denominator_degree(*B, n, h);
  const std::uint64_t limit = 4 * measure + 8;
  for (std::uint64_t step = 0; step < limit; ++step) {
    const auto c = basis_coords(*B, n, h);
    if (!c) return std::nullopt;
    QPoly D = qpoly_one();
    for (const RatFn& ci : *c) D = qpoly_quo(qpoly_mul(D, ci.den), qpoly_gcd(D, ci.den));
    std::vector<QPoly> a(n);
    for (std::size_t j = 0; j < n; ++j) a[j] = qpoly_mul((*c)[j].num, qpoly_quo(D, (*c)[j].den));
    const SquarefreeDecomposition z = qpoly_squarefree_decomposition(D);
    bool step_a = true;
    auto [m, V] =
        pick_repeated(z, [&](const QPoly& v) { return qpoly_gcd(v, delta).degree() < 1; });
    if (m == 0) {
      step_a = false;
      std::tie(m, V) = pick_repeated(z, [](const QPoly&) { return true; });
    }
    if (m == 0) break;
    const auto Vm = field::qpoly_pow(V, m);
    const auto scale = inverse_power(V, m - 1);
    if (!Vm || !scale) break;
    const QPoly U = qpoly_quo(D, *Vm);
    std::vector<RatFn> b(n);
    if (step_a) {
      const auto inv = inv_mod(qpoly_scale(qpoly_mul(U, qpoly_derivative(V)), m - 1), V);
      if (!inv) return std::nullopt;
      for (std::size_t j = 0; j < n; ++j)
        b[j] = RatFn::from_qpoly(qpoly_scale(hermite_qpoly_rem(qpoly_mul(a[j], *inv), V), -1));
    } else {
      auto sb = step_b_coordinates(*B, L, n, a, U, V, m);
      if (!sb) break;
      b = std::move(*sb);
    }
    const AlgElem e = scale_elem(basis_element_from_coords(*B, b, L, n), *scale);
    if (risch::alg_field_eq(e, {})) break;
    AlgElem h_new = risch::alg_field_sub(L, h, risch::alg_field_derivative(L, e));
    g = risch::alg_field_add(L, g, e);
    const std::uint64_t next = basis_denominator_degree(*B, n, h_new);
    h = std::move(h_new);
    if (next >= measure) break;
    measure = next;
  }
  const auto c = basis_coords(*B, n, h);
  if (!c) return std::nullopt;
  for (const RatFn& ci : *c) {
    const QPoly s = qpoly_gcd(ci.den, qpoly_derivative(ci.den));
    if (qpoly_gcd(s, delta).degree() < s.degree()) return std::nullopt;
  }
  if (!check_reduction(L, g, h, f)) return std::nullopt;
  return CurveHermiteReduction{std::move(g), std::move(h)};
}

}  // namespace corvenna::integrate::algebraic
