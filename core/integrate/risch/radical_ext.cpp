// corvenna/integrate/risch: arithmetic, derivation and the Risch equation in F(y), y^n = b.
#include "core/integrate/risch/radical_ext.hpp"

#include <utility>

#include "core/base/fatal.hpp"
#include "core/base/limits.hpp"

namespace corvenna::integrate::risch {

using field::poly_add;
using field::poly_degree;
using field::poly_divrem;
using field::poly_mul;
using field::poly_trim;
using field::RatFn;

namespace {

template <TowerKind K>
std::optional<TExpr> log_derivative_of_radicand(const RadicalExt& e) {
  return TExpr::logarithmic_derivative<K>(e.gen_data, e.radicand);
}

template <TowerKind K>
std::optional<TExpr> solve_tower_bounded(const RatFn& d, const TExpr& f, const TExpr& g) {
  if constexpr (K == TowerKind::Exp)
    return solve_tower_rde_exp_bounded(d, f, g);
  else
    return solve_tower_rde_log_bounded(d, f, g);
}

template <TowerKind K>
std::optional<TExprPoly> solve_coupled(const RadicalExt& e, const TExprPoly& f,
                                       const TExprPoly& g) {
  if constexpr (K == TowerKind::Exp)
    return solve_radical_rde_coupled_exp(e.gen_data, e.n, e.radicand, f, g);
  else
    return solve_radical_rde_coupled_log(e.gen_data, e.n, e.radicand, f, g);
}

RadElem trimmed(RadElem p) { return poly_trim(TExprExpField{}, std::move(p)); }

template <TowerKind K>
RadElem radext_derivative(const RadicalExt& e, const RadElem& y) {
  if (y.empty()) return {};
  const std::optional<TExpr> b_log = log_derivative_of_radicand<K>(e);
  if (!b_log) fatal("RadicalExt: the radicand of a derivation is non-zero");
  RadElem r;
  r.reserve(y.size());
  r.push_back(TExpr::derivative<K>(e.gen_data, y[0]));
  for (std::size_t i = 1; i < y.size(); ++i) {
    const TExpr c = TExpr::mul(
        texpr_int_ratio(static_cast<std::int64_t>(e.n), static_cast<std::int64_t>(i)), *b_log);
    r.push_back(TExpr::add(TExpr::derivative<K>(e.gen_data, y[i]), TExpr::mul(c, y[i])));
  }
  return trimmed(std::move(r));
}

}  // namespace

// ---- types ------------------------------------------------------------------------------

RadicalExt RadicalExt::make(RatFn gen_data, TExpr radicand, std::uint64_t n) {
  if (n == 0) fatal("RadicalExt: degree n must be ≥ 1");
  return RadicalExt{std::move(gen_data), std::move(radicand), n};
}

std::optional<RadicalRing> RadicalRing::make(const RadicalExt& e) {
  if (e.n > kMaxDenseDegree) return std::nullopt;
  RadElem modulus(e.n + 1);
  modulus[0] = TExpr::neg(e.radicand);
  modulus[e.n] = TExpr::from_i64(1);
  return RadicalRing{e.gen_data, std::move(modulus)};
}

// ---- elements ---------------------------------------------------------------------------

RadElem radext_derivative_exp(const RadicalExt& e, const RadElem& y) {
  return radext_derivative<TowerKind::Exp>(e, y);
}
RadElem radext_derivative_log(const RadicalExt& e, const RadElem& y) {
  return radext_derivative<TowerKind::Log>(e, y);
}

RadElem radext_add(const RadElem& p, const RadElem& q) { return poly_add(TExprExpField{}, p, q); }

RadElem radext_mul_fold(const RadicalExt& e, const RadElem& p, const RadElem& q) {
  if (p.empty() || q.empty()) return {};
  RadElem r(p.size() + q.size() - 1);
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i].is_zero()) continue;
    for (std::size_t j = 0; j < q.size(); ++j)
      r[i + j] = TExpr::add(r[i + j], TExpr::mul(p[i], q[j]));
  }
  // Top down, so that a position filled by the fold is folded again while it lies at or above n.
  if (r.size() > e.n) {
    for (std::size_t k = r.size(); k-- > e.n;) {
      if (r[k].is_zero()) continue;
      r[k - e.n] = TExpr::add(r[k - e.n], TExpr::mul(r[k], e.radicand));
      r[k] = TExpr{};
    }
    r.resize(e.n);
  }
  return trimmed(std::move(r));
}

bool radext_eq(const RadElem& p, const RadElem& q) {
  const TExprExpField f;
  const std::int64_t d = poly_degree(f, p);
  if (d != poly_degree(f, q)) return false;
  for (std::int64_t i = 0; i <= d; ++i)
    if (!TExpr::eq(p[i], q[i])) return false;
  return true;
}

// The constant p/q directly rather than as sums of ones: equal in the normal form, and constant
// time whatever the radical's degree.
TExpr texpr_int_ratio(std::int64_t q, std::int64_t p) {
  if (q == 0) fatal("n ≥ 1 ⇒ nonzero base integer is invertible");
  mpq_class r(mpz_class(static_cast<long>(p)), mpz_class(static_cast<long>(q)));
  r.canonicalize();
  return TExpr::from_ratfn(RatFn::from_rational(r));
}

template <TowerKind K>
RadElem radext_mul(const RadicalRing& r, const RadElem& p, const RadElem& q) {
  const TExprField<K> f;
  return poly_divrem(f, poly_mul(f, p, q), r.modulus).second;
}

template <TowerKind K>
RadElem radext_from_i64(const RadicalRing& r, std::int64_t k) {
  const TExprField<K> f;
  return poly_divrem(f, RadElem{TExpr::from_i64(k)}, r.modulus).second;
}

template RadElem radext_mul<TowerKind::Exp>(const RadicalRing&, const RadElem&, const RadElem&);
template RadElem radext_mul<TowerKind::Log>(const RadicalRing&, const RadElem&, const RadElem&);
template RadElem radext_from_i64<TowerKind::Exp>(const RadicalRing&, std::int64_t);
template RadElem radext_from_i64<TowerKind::Log>(const RadicalRing&, std::int64_t);

RadElem radext_mul_exp(const RadicalRing& r, const RadElem& p, const RadElem& q) {
  return radext_mul<TowerKind::Exp>(r, p, q);
}
RadElem radext_mul_log(const RadicalRing& r, const RadElem& p, const RadElem& q) {
  return radext_mul<TowerKind::Log>(r, p, q);
}
RadElem radext_from_i64_exp(const RadicalRing& r, std::int64_t k) {
  return radext_from_i64<TowerKind::Exp>(r, k);
}
RadElem radext_from_i64_log(const RadicalRing& r, std::int64_t k) {
  return radext_from_i64<TowerKind::Log>(r, k);
}

// ---- the Risch differential equation ----------------------------------------------------

template <TowerKind K>
std::optional<RadElem> radical_ext_solve_rde(const RadicalExt& e, const RadElem& f,
                                             const RadElem& g) {
  const RadElem f_star = trimmed(f);
  RadElem y;
  if (f_star.size() >= 2) {
    // f involves y: the powers of y are coupled through y^n = b. The padded lists hold n
    // entries each, so a degree past the dense limit is refused before they are built.
    if (e.n > kMaxDenseDegree) return std::nullopt;
    std::optional<TExprPoly> cand =
        solve_coupled<K>(e, texprs_padded(e.n, f), texprs_padded(e.n, g));
    if (!cand) return std::nullopt;
    y = trimmed(std::move(*cand));
  } else {
    // f in F: one tower equation per power of y, y_i' + (f_0 + (i/n)·b'/b)·y_i = g_i.
    const TExpr f0 = f_star.empty() ? TExpr{} : f_star[0];
    const std::optional<TExpr> b_log = log_derivative_of_radicand<K>(e);
    if (!b_log) return std::nullopt;
    const RadElem g_star = trimmed(g);
    y.assign(g_star.size(), TExpr{});
    for (std::size_t i = 0; i < g_star.size(); ++i) {
      if (g_star[i].is_zero()) continue;
      const TExpr fi =
          i == 0 ? f0
                 : TExpr::add(f0, TExpr::mul(texpr_int_ratio(static_cast<std::int64_t>(e.n),
                                                             static_cast<std::int64_t>(i)),
                                             *b_log));
      std::optional<TExpr> yi = solve_tower_bounded<K>(e.gen_data, fi, g_star[i]);
      if (!yi) return std::nullopt;
      y[i] = std::move(*yi);
    }
    y = trimmed(std::move(y));
  }
  const RadElem lhs = radext_add(radext_derivative<K>(e, y), radext_mul_fold(e, f, y));
  if (!radext_eq(lhs, g)) return std::nullopt;
  return y;
}

template std::optional<RadElem> radical_ext_solve_rde<TowerKind::Exp>(const RadicalExt&,
                                                                      const RadElem&,
                                                                      const RadElem&);
template std::optional<RadElem> radical_ext_solve_rde<TowerKind::Log>(const RadicalExt&,
                                                                      const RadElem&,
                                                                      const RadElem&);

std::optional<RadElem> radical_ext_solve_rde_exp(const RadicalExt& e, const RadElem& f,
                                                 const RadElem& g) {
  return radical_ext_solve_rde<TowerKind::Exp>(e, f, g);
}
std::optional<RadElem> radical_ext_solve_rde_log(const RadicalExt& e, const RadElem& f,
                                                 const RadElem& g) {
  return radical_ext_solve_rde<TowerKind::Log>(e, f, g);
}

}  // namespace corvenna::integrate::risch
