// corvenna/integrate/risch: the DiffField implementations for Q(x), algebraic function fields and
// the two kinds of tower.
#include "core/integrate/risch/diff_field.hpp"

#include <algorithm>
#include <utility>

#include "core/integrate/risch/alg_rde.hpp"
#include "core/integrate/risch/rational_rde.hpp"

namespace corvenna::integrate::risch {

using field::QPoly;
using field::RatFn;

namespace {

std::uint64_t positive_degree(const QPoly& p) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(p.degree(), 0));
}

// The element of `field` whose first min(n, coeffs.size()) coefficients are the given ones (the
// others zero), reduced modulo the defining polynomial.
AlgElem alg_field_from_coeffs(std::uint64_t n, const AlgField& field,
                              std::span<const RatFn> coeffs) {
  AlgElem a(std::min<std::uint64_t>(n, coeffs.size()));
  std::copy_n(coeffs.begin(), a.size(), a.begin());
  return alg_field_reduce(field, a);
}

}  // namespace

// ---- Q(x) ------------------------------------------------------------------------------------

std::optional<RatFn> QxField::solve_rde(const RatFn& f, const RatFn& g) const {
  std::optional<QRdeSolution> y = solve_rational_rde(f.num, f.den, g.num, g.den);
  if (!y) return std::nullopt;
  return RatFn::make(std::move(y->first), std::move(y->second));
}

std::optional<std::uint64_t> QxField::rde_degree_bound(const RatFn& f, const RatFn& g) const {
  const QPoly &num = g.num, &den = g.den;
  if (num.empty()) return 0;
  if (den.empty()) return std::nullopt;
  const QPoly common = qpoly_gcd(num, den);
  const QPoly gn = qpoly_quo(num, common), gd = qpoly_quo(den, common);
  const QPoly h = qpoly_gcd(gd, qpoly_derivative(gd));
  const std::int64_t excess =
      std::max<std::int64_t>({gn.degree() - gd.degree(), f.num.degree(), 0});
  return positive_degree(h) + 2 + positive_degree(f.den) + static_cast<std::uint64_t>(excess);
}

std::optional<std::vector<RatFn>> QxField::solve_rde_over_radical(std::uint64_t n,
                                                                  const RatFn& radicand,
                                                                  std::span<const RatFn> f,
                                                                  std::span<const RatFn> g) const {
  const QPoly& den = radicand.den;
  if (n < 2 || den.degree() != 0 || radicand.num.degree() < 0) return std::nullopt;
  const std::optional<AlgField> field =
      alg_field_for_radical(n, qpoly_scale(radicand.num, 1 / den.coeff(0)));
  if (!field) return std::nullopt;
  const std::optional<AlgElem> y = solve_alg_rde(*field, alg_field_from_coeffs(n, *field, f),
                                                 alg_field_from_coeffs(n, *field, g));
  if (!y) return std::nullopt;
  std::vector<RatFn> out(n);
  std::copy_n(y->begin(), std::min<std::size_t>(n, y->size()), out.begin());
  return out;
}

// ---- Q(x)[y]/(q) -----------------------------------------------------------------------------

std::optional<AlgElem> AlgDiffField::solve_rde(const AlgElem& f, const AlgElem& g) const {
  std::optional<AlgElem> y = solve_alg_rde(*field, f, g);
  if (!y || !eq(add(derivative(*y), mul(f, *y)), g)) return std::nullopt;
  return y;
}

std::optional<std::uint64_t> AlgDiffField::rde_degree_bound(const AlgElem& f,
                                                            const AlgElem& g) const {
  return alg_rde_degree_bound(*field, f, g);
}

std::optional<std::vector<AlgElem>> AlgDiffField::solve_rde_over_radical(
    std::uint64_t, const AlgElem&, std::span<const AlgElem>, std::span<const AlgElem>) const {
  return std::nullopt;
}

// ---- Q(x)(t) ---------------------------------------------------------------------------------

template <TowerKind K>
TExpr TowerDiffField<K>::derivative(const TExpr& a) const {
  return TExpr::derivative<K>(datum, a);
}

template <TowerKind K>
std::optional<TExpr> TowerDiffField<K>::solve_rde(const TExpr& f, const TExpr& g) const {
  return solve_tower_rde<K>(datum, f, g, rde_degree_bound(f, g));
}

template <TowerKind K>
std::optional<std::uint64_t> TowerDiffField<K>::rde_degree_bound(const TExpr& f,
                                                                 const TExpr& g) const {
  return tower_rde_degree_bound(f, g, std::max(datum.num.degree(), datum.den.degree()));
}

template <TowerKind K>
std::optional<std::vector<TExpr>> TowerDiffField<K>::solve_rde_over_radical(
    std::uint64_t n, const TExpr& radicand, std::span<const TExpr> f,
    std::span<const TExpr> g) const {
  return solve_radical_rde_coupled<K>(datum, n, radicand, TExprList(f.begin(), f.end()),
                                      TExprList(g.begin(), g.end()));
}

template struct TowerDiffField<TowerKind::Exp>;
template struct TowerDiffField<TowerKind::Log>;

}  // namespace corvenna::integrate::risch
