// corvenna/integrate/risch: the Risch differential equation y′ + f·y = g in a tower field Q(x)(t)
// and its coupled form in a radical extension of it, by undetermined coefficients.
//
// The numerator of y (of every coefficient of Y) is Σ c·x^i·t^j with j ≤ 3 and i ≤ w over one of a
// few candidate denominators built from those of f and g; the equation becomes a linear system
// over Q, solved exactly by Gauss–Jordan elimination, and the solution is checked by substitution.
#include <algorithm>
#include <span>
#include <utility>

#include <flint/fmpq.h>
#include <flint/fmpq_poly.h>
#include <flint/fmpq_vec.h>

#include "core/base/limits.hpp"
#include "core/field/linear.hpp"
#include "core/integrate/risch/tower_field.hpp"

namespace corvenna::integrate::risch {

using field::QPoly;
using field::qpoly_one;
using field::RatFn;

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

std::int64_t datum_degree(const RatFn& d) { return std::max(d.num.degree(), d.den.degree()); }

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


// The solution of Σ c_m·image_m = g, the images those of the ansatz basis (m = x^i·t^j at
// j·(w+1) + i) under y ↦ D(y·r) + f·y·r, i.e. D(m)·r + m·A with A = D(r) + f·r: n unknowns, those
// without a pivot 0; absent when there is none.
//
// Every image is spelled over one denominator, r.den·A.den in t and one polynomial in x for every
// coefficient, so it is the vector of its numerator's coefficients in t and x, a sum of shifted
// polynomials over Q: no image is normalised in Q(x)(t). g is taken over the same denominator (it
// is in no image's span when that leaves a denominator). The columns go to the incremental solver
// in ansatz order and are built only until g lies in their span: the solution over the first k
// columns, the later unknowns 0, is then the whole system's, whose pivots among those columns are
// the same.
template <TowerKind K>
std::optional<std::vector<mpq_class>> ansatz_solution(const RatFn& d, const TExpr& r,
                                                      const TExpr& A, std::uint64_t w,
                                                      const TExpr& g, std::size_t n) {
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

  // g·den·xden, a polynomial in t and x, or no solution.
  RatFnPoly gt;
  if (!g.is_zero()) {
    if (g.den == den) {
      gt = g.num;
    } else {
      auto [quo, rem] = ratfnpoly_divrem(den, g.den);
      if (!ratfnpoly_trim(std::move(rem)).empty()) return std::nullopt;
      gt = ratfnpoly_mul(g.num, quo);
    }
  }
  std::vector<QPoly> target(gt.size());
  for (std::size_t k = 0; k < gt.size(); ++k) {
    const RatFn& c = gt[k];
    if (c.num.empty()) continue;
    if (c.den.size() == 1) {
      target[k] = qpoly_mul(c.num, qpoly_scale(xden, 1 / c.den.coeff(0)));
      continue;
    }
    auto [quo, rem] = qpoly_divrem(xden, c.den);
    if (!rem.empty()) return std::nullopt;
    target[k] = qpoly_mul(c.num, quo);
  }

  // Entry k·stride + e is the coefficient of t^k·x^e.
  std::size_t stride = 0, t_len = target.size();
  for (const std::vector<QPoly>* p : {&rd, &sd, &rn}) {
    t_len = std::max(t_len, p->size() + kAnsatzTDegrees);
    for (const QPoly& q : *p) stride = std::max(stride, q.size() + static_cast<std::size_t>(w));
  }
  for (const QPoly& q : target) stride = std::max(stride, q.size());
  const std::size_t len = t_len * stride;
  // The column being spelled, and one coefficient.
  struct Scratch {
    slong len;
    fmpq* v = _fmpq_vec_init(len);
    fmpq_t c;
    Scratch(slong n) : len(n) { fmpq_init(c); }
    ~Scratch() {
      fmpq_clear(c);
      _fmpq_vec_clear(v, len);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
  } scratch(static_cast<slong>(len));
  fmpq* const v = scratch.v;
  fmpq* const c = scratch.c;
  const auto spell = [&](const std::vector<QPoly>& p, std::size_t shift_t, std::size_t shift_x,
                         slong by) {
    for (std::size_t k = 0; k < p.size(); ++k) {
      const slong terms = fmpq_poly_length(p[k].get());
      for (slong e = 0; e < terms; ++e) {
        fmpq_poly_get_coeff_fmpq(c, p[k].get(), e);
        if (fmpq_is_zero(c)) continue;
        if (by != 1) fmpq_mul_si(c, c, by);
        fmpq* at = v + (k + shift_t) * stride + shift_x + static_cast<std::size_t>(e);
        fmpq_add(at, at, c);
      }
    }
  };
  spell(target, 0, 0, 1);
  field::IncrementalSolverQ solver(std::span<const fmpq>(v, len));
  std::optional<std::vector<mpq_class>> sol = solver.solve();
  for (std::size_t j = 0; j < kAnsatzTDegrees && !sol; ++j) {
    const std::size_t jd = K == TowerKind::Exp ? j : j - 1;  // the t-power of the d term (j > 0)
    for (std::size_t i = 0; i <= w && !sol; ++i) {
      for (std::size_t k = 0; k < len; ++k) fmpq_zero(v + k);
      if (i > 0) spell(rd, j, i - 1, static_cast<slong>(i));
      spell(sd, j, i, 1);
      if (j > 0) spell(rn, jd, i, static_cast<slong>(j));
      solver.add_column(std::span<const fmpq>(v, len));
      sol = solver.solve();
    }
  }
  if (sol) sol->resize(n);
  return sol;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Tower field

std::uint64_t tower_rde_degree_bound(const TExpr& a, const TExpr& b, std::int64_t e) {
  std::int64_t deg = -1;
  for (const TExpr* v : {&a, &b})
    for (const RatFnPoly* side : {&v->num, &v->den})
      for (const RatFn& c : *side) deg = std::max({deg, c.num.degree(), c.den.degree()});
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
  // Over the candidate c, r = 1/c; on the first candidate, 1, D(r) = 0 and A is f itself.
  const auto attempt = [&](const TExpr& r, bool unit) -> std::optional<TExpr> {
    const TExpr A = unit ? f : TExpr::add(TExpr::derivative<K>(d, r), TExpr::mul(f, r));
    const auto sol = ansatz_solution<K>(d, r, A, w, g, n);
    if (!sol) return std::nullopt;
    // Σ c_m·B_m is the ansatz numerator over c.
    TExpr y = ansatz_numerator(*sol, w, 0);
    if (!unit) y = TExpr::mul(y, r);
    if (TExpr::eq(TExpr::add(TExpr::derivative<K>(d, y), TExpr::mul(f, y)), g)) return y;
    return std::nullopt;
  };
  // The first candidate is always 1; the others cost products of common denominators, so they are
  // built only when it fails.
  const TExpr one = TExpr::from_i64(1);
  if (std::optional<TExpr> y = attempt(one, true)) return y;
  for (const TExpr& c : tower_rde_denominator_candidates(f, g)) {
    if (c.is_zero() || TExpr::eq(c, one)) continue;
    if (std::optional<TExpr> y = attempt(*TExpr::recip(c), false)) return y;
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
