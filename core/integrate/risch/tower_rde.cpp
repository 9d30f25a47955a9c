// corvenna/integrate/risch: the Risch differential equation y′ + f·y = g in a tower field Q(x)(t)
// and its coupled form in a radical extension of it, by undetermined coefficients.
//
// The numerator of y (of every coefficient of Y) is Σ c·x^i·t^j with j ≤ 3 and i ≤ w over one of a
// few candidate denominators built from those of f and g; the equation becomes a linear system
// over Q, solved exactly by Gauss–Jordan elimination, and the solution is checked by substitution.
#include <algorithm>
#include <utility>

#include "core/base/limits.hpp"
#include "core/field/linear.hpp"
#include "core/integrate/risch/tower_field.hpp"

namespace corvenna::integrate::risch {

using namespace poly;

namespace {

// Powers of t in the ansatz: numerators of degree ≤ 3 in t.
constexpr std::size_t kAnsatzTDegrees = 4;

const TExpr& zero_texpr() {
  static const TExpr z;
  return z;
}
const RatFn& zero_ratfn() {
  static const RatFn z;
  return z;
}

std::int64_t datum_degree(const RatFn& d) {
  return std::max(qpoly_degree(d.num), qpoly_degree(d.den));
}

// Appends the rows of Σ_m c_m·image(m) = g, m < count, to sys: t-denominators cleared with their
// lcm M, then, for each power of t, x-denominators with their lcm Lx.
template <class Image>
void append_tower_rows(std::size_t count, const Image& image, const TExpr& g,
                       RationalLinearSystem& sys) {
  // Entry `count` stands for g throughout.
  const auto elem = [&](std::size_t m) -> const TExpr& { return m < count ? image(m) : g; };

  RatFnPoly mden{RatFn::from_i64(1)};
  for (std::size_t m = 0; m <= count; ++m) {
    const RatFnPoly& den = elem(m).den;
    // lcm with [1] or with M itself is M (both monic).
    if (den.size() > 1 && den != mden) mden = mden.size() == 1 ? den : ratfnpoly_lcm(mden, den);
  }
  std::vector<RatFnPoly> owned(count + 1);
  std::vector<const RatFnPoly*> nums(count + 1);
  std::size_t t_len = 0;
  for (std::size_t m = 0; m <= count; ++m) {
    const TExpr& e = elem(m);
    if (e.den == mden) {
      nums[m] = &e.num;
    } else {
      owned[m] = ratfnpoly_mul(e.num, ratfnpoly_divrem(mden, e.den).first);
      nums[m] = &owned[m];
    }
    t_len = std::max(t_len, nums[m]->size());
  }

  const std::size_t n = count;
  std::vector<QPoly> owned_x(count + 1);
  std::vector<const QPoly*> polys(count + 1);
  for (std::size_t j = 0; j < t_len; ++j) {
    const auto coeff = [&](std::size_t m) -> const RatFn& {
      return j < nums[m]->size() ? (*nums[m])[j] : zero_ratfn();
    };
    QPoly lx = qpoly_one();
    for (std::size_t m = 0; m <= count; ++m) {
      const QPoly& den = coeff(m).den;
      if (den.size() > 1 && den != lx) lx = lx.size() == 1 ? den : qpoly_lcm(lx, den);
    }
    std::size_t x_len = 0;
    for (std::size_t m = 0; m <= count; ++m) {
      const RatFn& a = coeff(m);
      if (a.den == lx) {
        polys[m] = &a.num;
      } else {
        owned_x[m] = qpoly_mul(a.num, qpoly_quo(lx, a.den));
        polys[m] = &owned_x[m];
      }
      x_len = std::max(x_len, polys[m]->size());
    }
    field::QRows dense(count + 1);
    for (std::size_t m = 0; m <= count; ++m) dense[m] = polys[m]->to_vector();
    for (std::size_t i = 0; i < x_len; ++i) {
      std::vector<mpq_class> row(n);
      for (std::size_t m = 0; m < n; ++m)
        if (i < dense[m].size()) row[m] = dense[m][i];
      sys.rows.push_back(std::move(row));
      sys.rhs.push_back(i < dense[n].size() ? dense[n][i] : mpq_class(0));
    }
  }
}

// Σ_{j,i} sol[offset + j·(w+1) + i]·x^i·t^j, the numerator the solution spells.
TExpr ansatz_numerator(const std::vector<mpq_class>& sol, std::uint64_t w, std::size_t offset) {
  RatFnPoly num(kAnsatzTDegrees);
  for (std::size_t j = 0; j < kAnsatzTDegrees; ++j) {
    const auto first = sol.begin() + static_cast<std::ptrdiff_t>(offset + j * (w + 1));
    num[j] = RatFn::from_qpoly(QPoly(first, first + static_cast<std::ptrdiff_t>(w + 1)));
  }
  return TExpr::make(std::move(num), RatFnPoly{RatFn::from_i64(1)});
}

// The ansatz basis element x^i·t^j·r.
TExpr basis_element(std::size_t j, std::size_t i, const TExpr& r) {
  return TExpr::mul(TExpr::monomial(j, i, mpq_class(1)), r);
}


// The images D(m·r) + f·m·r of the ansatz basis (m = x^i·t^j, at j·(w+1) + i), with A = D(r) + f·r,
// as D(m)·r + m·A. The system needs only their values, and normalising each of them in Q(x)(t) was
// most of the solver's time, so they are spelled over one denominator, r.den·A.den in t and one
// polynomial in x for every coefficient, and the numerators are sums of shifted polynomials over Q.
template <TowerKind K>
void tower_rde_images(const RatFn& d, const TExpr& r, const TExpr& A, std::uint64_t w,
                      std::vector<TExpr>& images) {
  // r is 1 on the first candidate, and a product with [1] is the other factor.
  const auto times = [](const RatFnPoly& p, const RatFnPoly& q) {
    const auto is_one = [](const RatFnPoly& v) {
      return v.size() == 1 && v[0].num.size() == 1 && v[0].num.coeff(0) == 1 &&
             v[0].den.size() == 1 && v[0].den.coeff(0) == 1;
    };
    return is_one(p) ? q : is_one(q) ? p : ratfnpoly_mul(p, q);
  };
  const RatFnPoly over_r = times(r.num, A.den);
  const RatFnPoly over_a = times(A.num, r.den);
  const RatFnPoly den = times(r.den, A.den);
  QPoly lx = qpoly_one();
  for (const RatFnPoly* p : {&over_r, &over_a})
    for (const RatFn& a : *p)
      if (a.den.size() > 1 && a.den != lx) lx = qpoly_lcm(lx, a.den);
  // Coefficients of p·lx·by, polynomials in x.
  const auto lifted = [&lx](const RatFnPoly& p, const QPoly& by) {
    std::vector<QPoly> out;
    out.reserve(p.size());
    for (const RatFn& a : p)
      out.push_back(a.num.empty() || by.empty()
                        ? QPoly{}
                        : qpoly_mul(qpoly_mul(a.num, qpoly_quo(lx, a.den)), by));
    return out;
  };
  // D(x^i·t^j) = i·x^(i−1)·t^j + j·d·x^i·t^(j or j−1); d = d.num/d.den is cleared with the rest.
  const std::vector<QPoly> rd = lifted(over_r, d.den);
  const std::vector<QPoly> sd = lifted(over_a, d.den);
  const std::vector<QPoly> rn = lifted(over_r, d.num);
  const QPoly xden = qpoly_mul(lx, d.den);
  // acc[k + shift_t] += c·x^shift_x·p[k].
  QPoly term;
  const auto add_shifted = [&term](std::vector<QPoly>& acc, const std::vector<QPoly>& p,
                                   std::size_t shift_t, std::size_t shift_x, slong c) {
    for (std::size_t k = 0; k < p.size(); ++k) {
      if (p[k].empty()) continue;
      fmpq_poly_shift_left(term.get(), p[k].get(), static_cast<slong>(shift_x));
      if (c != 1) fmpq_poly_scalar_mul_si(term.get(), term.get(), c);
      QPoly& e = acc[k + shift_t];
      fmpq_poly_add(e.get(), e.get(), term.get());
    }
  };
  const slong one = 1;
  images.clear();
  for (std::size_t j = 0; j < kAnsatzTDegrees; ++j) {
    const std::size_t jd = K == TowerKind::Exp ? j : j - 1;  // the t-power of the d term (j > 0)
    const std::size_t len = j + std::max({rd.size(), sd.size(), rn.size()});
    for (std::size_t i = 0; i <= w; ++i) {
      std::vector<QPoly> acc(len);
      if (i > 0) add_shifted(acc, rd, j, i - 1, static_cast<slong>(i));
      add_shifted(acc, sd, j, i, one);
      if (j > 0) add_shifted(acc, rn, jd, i, static_cast<slong>(j));
      RatFnPoly num(len, zero_ratfn());  // copies of one zero: cheaper than building each
      for (std::size_t k = 0; k < len; ++k) {
        QPoly e = qpoly_trim(std::move(acc[k]));
        if (!e.empty()) num[k] = RatFn{std::move(e), xden};
      }
      images.push_back(TExpr{ratfnpoly_trim(std::move(num)), den});  // at j·(w + 1) + i
    }
  }
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Tower field

std::uint64_t tower_rde_degree_bound(const TExpr& a, const TExpr& b, std::int64_t e) {
  std::int64_t deg = -1;
  for (const TExpr* v : {&a, &b})
    for (const RatFnPoly* side : {&v->num, &v->den})
      for (const RatFn& c : *side) deg = std::max({deg, qpoly_degree(c.num), qpoly_degree(c.den)});
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, deg)) +
         static_cast<std::uint64_t>(std::max<std::int64_t>(0, e)) + 2;
}

std::uint64_t tower_rde_x_degree_limit(std::optional<std::uint64_t> bound) {
  if (!bound || *bound < 6) return 5;
  return std::min<std::uint64_t>(*bound, 48);
}

std::vector<TExpr> tower_rde_denominator_candidates(const TExpr& f, const TExpr& g) {
  const TExpr fd = TExpr::common_denominator(f);
  const TExpr gd = TExpr::common_denominator(g);
  const TExpr gf = TExpr::mul(gd, fd);
  const TExpr gg = TExpr::mul(gd, gd);
  std::vector<TExpr> all{TExpr::from_i64(1), gd, fd, gf, gg, TExpr::mul(gg, fd),
                         TExpr::mul(gf, fd)};
  std::vector<TExpr> out;
  out.reserve(all.size());
  for (TExpr& c : all)
    if (out.empty() || !TExpr::eq(out.back(), c)) out.push_back(std::move(c));
  return out;
}

RationalLinearSystem tower_rde_linear_system(std::span<const TExpr> images, const TExpr& g) {
  RationalLinearSystem sys;
  append_tower_rows(
      images.size(), [&](std::size_t m) -> const TExpr& { return images[m]; }, g, sys);
  return sys;
}

std::optional<std::vector<mpq_class>> solve_rational_linear_system(RationalLinearSystem sys,
                                                                   std::size_t n) {
  return field::solve_linear_system_q(std::move(sys.rows), std::move(sys.rhs), n);
}

template <TowerKind K>
std::optional<TExpr> solve_tower_rde(const RatFn& d, const TExpr& f, const TExpr& g,
                                     std::optional<std::uint64_t> bound) {
  const std::uint64_t w = tower_rde_x_degree_limit(bound);
  const std::size_t n = kAnsatzTDegrees * (w + 1);
  std::vector<TExpr> images;
  images.reserve(n);
  const auto attempt = [&](const TExpr& c) -> std::optional<TExpr> {
    const TExpr r = *TExpr::recip(c);
    const TExpr A = TExpr::add(TExpr::derivative<K>(d, r), TExpr::mul(f, r));
    tower_rde_images<K>(d, r, A, w, images);
    const auto sol = solve_rational_linear_system(tower_rde_linear_system(images, g), n);
    if (!sol) return std::nullopt;
    // Σ c_m·B_m is the ansatz numerator over c.
    TExpr y = TExpr::mul(ansatz_numerator(*sol, w, 0), r);
    if (TExpr::eq(TExpr::add(TExpr::derivative<K>(d, y), TExpr::mul(f, y)), g)) return y;
    return std::nullopt;
  };
  // The first candidate is always 1; the others cost products of common denominators, so they are
  // built only when it fails.
  const TExpr one = TExpr::from_i64(1);
  if (std::optional<TExpr> y = attempt(one)) return y;
  for (const TExpr& c : tower_rde_denominator_candidates(f, g)) {
    if (c.is_zero() || TExpr::eq(c, one)) continue;
    if (std::optional<TExpr> y = attempt(c)) return y;
  }
  return std::nullopt;
}
template std::optional<TExpr> solve_tower_rde<TowerKind::Exp>(const RatFn&, const TExpr&,
                                                              const TExpr&,
                                                              std::optional<std::uint64_t>);
template std::optional<TExpr> solve_tower_rde<TowerKind::Log>(const RatFn&, const TExpr&,
                                                              const TExpr&,
                                                              std::optional<std::uint64_t>);

std::optional<TExpr> solve_tower_rde_exp(const RatFn& d, const TExpr& f, const TExpr& g,
                                         std::optional<std::uint64_t> bound) {
  return solve_tower_rde<TowerKind::Exp>(d, f, g, bound);
}
std::optional<TExpr> solve_tower_rde_log(const RatFn& d, const TExpr& f, const TExpr& g,
                                         std::optional<std::uint64_t> bound) {
  return solve_tower_rde<TowerKind::Log>(d, f, g, bound);
}
std::optional<TExpr> solve_tower_rde_exp_bounded(const RatFn& d, const TExpr& f, const TExpr& g) {
  return solve_tower_rde<TowerKind::Exp>(d, f, g, tower_rde_degree_bound(f, g, datum_degree(d)));
}
std::optional<TExpr> solve_tower_rde_log_bounded(const RatFn& d, const TExpr& f, const TExpr& g) {
  return solve_tower_rde<TowerKind::Log>(d, f, g, tower_rde_degree_bound(f, g, datum_degree(d)));
}
std::optional<TExpr> solve_tower_rde_exp_unbounded(const RatFn& d, const TExpr& f, const TExpr& g) {
  return solve_tower_rde<TowerKind::Exp>(d, f, g, std::nullopt);
}
std::optional<TExpr> solve_tower_rde_log_unbounded(const RatFn& d, const TExpr& f, const TExpr& g) {
  return solve_tower_rde<TowerKind::Log>(d, f, g, std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Radical extension, coupled

namespace {

// The constant k/n.
TExpr int_ratio(std::size_t k, std::size_t n) {
  mpq_class r{static_cast<unsigned long>(k), static_cast<unsigned long>(n)};
  r.canonicalize();
  return TExpr::from_ratfn(RatFn::from_rational(r));
}

}  // namespace

TExprList texprs_padded(std::size_t n, const TExprList& v) {
  TExprList out(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(n, v.size())));
  out.resize(n);
  return out;
}

TExprList radical_coeffs_mul(const TExpr& b, std::size_t n, const TExprList& a,
                             const TExprList& c) {
  if (a.empty() || c.empty()) return TExprList(n);
  TExprList p(a.size() + c.size() - 1);
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].is_zero()) continue;
    for (std::size_t j = 0; j < c.size(); ++j)
      if (!c[j].is_zero()) p[i + j] = TExpr::add(p[i + j], TExpr::mul(a[i], c[j]));
  }
  if (p.size() < n) p.resize(n);
  // Downwards, so that an entry the folding fills at or above n is folded in turn.
  for (std::size_t k = p.size(); n > 0 && k-- > n;) {
    if (p[k].is_zero()) continue;
    p[k - n] = TExpr::add(p[k - n], TExpr::mul(p[k], b));
    p[k] = TExpr{};
  }
  p.resize(n);
  return p;
}

template <TowerKind K>
std::optional<TExprList> radical_coeffs_derivative(const RatFn& d, const TExpr& b, std::size_t n,
                                                   const TExprList& v) {
  const std::optional<TExpr> bp = TExpr::logarithmic_derivative<K>(d, b);
  if (!bp) return std::nullopt;
  TExprList out(n);
  for (std::size_t k = 0; k < std::min(n, v.size()); ++k) {
    if (v[k].is_zero()) continue;
    out[k] = TExpr::derivative<K>(d, v[k]);
    if (k > 0) out[k] = TExpr::add(out[k], TExpr::mul(TExpr::mul(int_ratio(k, n), *bp), v[k]));
  }
  return out;
}
template std::optional<TExprList> radical_coeffs_derivative<TowerKind::Exp>(const RatFn&,
                                                                            const TExpr&,
                                                                            std::size_t,
                                                                            const TExprList&);
template std::optional<TExprList> radical_coeffs_derivative<TowerKind::Log>(const RatFn&,
                                                                            const TExpr&,
                                                                            std::size_t,
                                                                            const TExprList&);

std::optional<TExprList> radical_coeffs_derivative_exp(const RatFn& d, const TExpr& b,
                                                       std::size_t n, const TExprList& v) {
  return radical_coeffs_derivative<TowerKind::Exp>(d, b, n, v);
}
std::optional<TExprList> radical_coeffs_derivative_log(const RatFn& d, const TExpr& b,
                                                       std::size_t n, const TExprList& v) {
  return radical_coeffs_derivative<TowerKind::Log>(d, b, n, v);
}

std::uint64_t radical_rde_degree_bound(const TExpr& b, const TExprList& f, const TExprList& g,
                                       std::int64_t e) {
  std::uint64_t best = tower_rde_degree_bound(b, b, e);
  for (const TExprList* list : {&f, &g})
    for (const TExpr& t : *list) best = std::max(best, tower_rde_degree_bound(t, t, e));
  return best;
}

RationalLinearSystem radical_rde_linear_system(std::span<const TExprList> images,
                                               const TExprList& g, std::size_t n) {
  RationalLinearSystem sys;
  for (std::size_t k = 0; k < n; ++k) {
    const auto image = [&](std::size_t m) -> const TExpr& {
      return k < images[m].size() ? images[m][k] : zero_texpr();
    };
    append_tower_rows(images.size(), image, k < g.size() ? g[k] : zero_texpr(), sys);
  }
  return sys;
}

template <TowerKind K>
std::optional<TExprList> solve_radical_rde_coupled(const RatFn& d, std::size_t n, const TExpr& b,
                                                   const TExprList& f, const TExprList& g) {
  const std::uint64_t bound = radical_rde_degree_bound(b, f, g, datum_degree(d));
  if (n < 2 || b.is_zero()) return std::nullopt;
  const std::uint64_t w = tower_rde_x_degree_limit(bound);
  const std::size_t per = kAnsatzTDegrees * (w + 1);
  // Every basis element has an image of n entries: n²·per of them, each a normalised element.
  // Past the dense size limit that is more than a small input may ask for.
  if (n > kMaxDenseDegree / per || n * n * per > kMaxDenseDegree) return std::nullopt;

  const TExprList fp = texprs_padded(n, f);
  const TExprList gp = texprs_padded(n, g);
  const TExpr bp = *TExpr::logarithmic_derivative<K>(d, b);
  TExpr gsum;
  for (const TExpr& e : gp) gsum = TExpr::add(gsum, e);
  TExpr s = TExpr::add(b, bp);
  for (const TExpr& e : fp) s = TExpr::add(s, e);
  s = TExpr::add(s, gsum);

  // (k/n)·b′/b, the shift of the derivation on component k.
  TExprList shift(n);
  for (std::size_t k = 1; k < n; ++k) shift[k] = TExpr::mul(int_ratio(k, n), bp);

  const std::size_t unknowns = n * per;
  std::vector<TExprList> images(unknowns);
  TExprList v(n);
  for (const TExpr& c : tower_rde_denominator_candidates(s, gsum)) {
    if (c.is_zero()) continue;
    const TExpr r = *TExpr::recip(c);
    for (std::size_t k = 0; k < n; ++k) {
      for (std::size_t j = 0; j < kAnsatzTDegrees; ++j) {
        for (std::size_t i = 0; i <= w; ++i) {
          v[k] = basis_element(j, i, r);
          TExprList& img = images[k * per + j * (w + 1) + i];
          img = radical_coeffs_mul(b, n, fp, v);
          const TExpr dv = TExpr::add(TExpr::derivative<K>(d, v[k]), TExpr::mul(shift[k], v[k]));
          img[k] = TExpr::add(img[k], dv);
        }
      }
      v[k] = TExpr{};
    }
    const auto sol =
        solve_rational_linear_system(radical_rde_linear_system(images, gp, n), unknowns);
    if (!sol) continue;
    TExprList y(n);
    for (std::size_t k = 0; k < n; ++k) y[k] = TExpr::mul(ansatz_numerator(*sol, w, k * per), r);
    const TExprList dy = *radical_coeffs_derivative<K>(d, b, n, y);
    const TExprList py = radical_coeffs_mul(b, n, fp, y);
    bool holds = true;
    for (std::size_t k = 0; k < n && holds; ++k) holds = TExpr::eq(TExpr::add(dy[k], py[k]), gp[k]);
    if (holds) return y;
  }
  return std::nullopt;
}
template std::optional<TExprList> solve_radical_rde_coupled<TowerKind::Exp>(
    const RatFn&, std::size_t, const TExpr&, const TExprList&, const TExprList&);
template std::optional<TExprList> solve_radical_rde_coupled<TowerKind::Log>(
    const RatFn&, std::size_t, const TExpr&, const TExprList&, const TExprList&);

std::optional<TExprList> solve_radical_rde_coupled_exp(const RatFn& d, std::size_t n,
                                                       const TExpr& b, const TExprList& f,
                                                       const TExprList& g) {
  return solve_radical_rde_coupled<TowerKind::Exp>(d, n, b, f, g);
}
std::optional<TExprList> solve_radical_rde_coupled_log(const RatFn& d, std::size_t n,
                                                       const TExpr& b, const TExprList& f,
                                                       const TExprList& g) {
  return solve_radical_rde_coupled<TowerKind::Log>(d, n, b, f, g);
}

}  // namespace corvenna::integrate::risch
