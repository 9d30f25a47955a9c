// corvenna/solver: real endpoints refined by Newton and certified by the alpha theorem.
#include "core/solver/homotopy.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "core/field/linear.hpp"
#include "core/solver/homotopy_detail.hpp"

namespace corvenna::solver {

using namespace homotopy_detail;

namespace {

// The rigorous alpha bound expands every term at the point; past this many Taylor terms for one
// system it gives up (no certificate) rather than spend minutes in exact arithmetic.
constexpr std::uint64_t kMaxTaylorTerms = std::uint64_t{1} << 18;

double real_norm(std::span<const double> v) noexcept {
  double m = 0.0;
  for (double z : v) m = std::fmax(m, std::fabs(z));
  return m;
}

}  // namespace

std::optional<std::vector<double>> solve_linear_real(RealMatrix a, std::vector<double> b) {
  return field::solve_float(a, std::move(b), kRealSolve);
}

namespace {

std::vector<Complex64> as_complex(std::span<const double> x) {
  std::vector<Complex64> c(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) c[i] = {x[i], 0.0};
  return c;
}

std::vector<double> real_jacobian_flat(const CompiledSystem& f, std::span<const double> x) {
  const std::size_t n = f.n_vars();
  std::vector<Complex64> jac(f.size() * n);
  f.jacobian(as_complex(x), jac);
  std::vector<double> out(n * n, 0.0);
  for (std::size_t k = 0; k < std::min(jac.size(), n * n); ++k) out[k] = jac[k].re;
  return out;
}

std::vector<double> eval_system_real(const CompiledSystem& f, std::span<const double> x) {
  std::vector<Complex64> v(f.size());
  f.eval(as_complex(x), v);
  std::vector<double> out(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = v[i].re;
  return out;
}

// Every |f_i(x)| within the rounding error bound of summing its terms in doubles.
bool within_rounding(const CompiledSystem& f, std::span<const double> x,
                     std::span<const double> fx) {
  std::vector<double> mag(f.size());
  f.magnitudes(as_complex(x), mag);
  for (std::size_t k = 0; k < fx.size(); ++k) {
    if (!(std::fabs(fx[k]) <= 64.0 * std::numeric_limits<double>::epsilon() * mag[k]))
      return false;
  }
  return true;
}

}  // namespace

std::optional<RealPoint> homotopy_newton_refine(const CompiledSystem& f, RealPoint x, double tol,
                                                std::uint64_t max_iters) {
  if (max_iters == 0) return x;
  const std::size_t n = x.size();
  std::vector<double> fx = eval_system_real(f, x);
  // A start already at the rounding floor stays: near a multiple root the Newton steps from
  // there are rounding divided by a tiny Jacobian and walk away from the root.
  if (!(real_norm(fx) < tol) && within_rounding(f, x, fx)) return x;
  for (std::uint64_t i = 0;;) {
    const double h = real_norm(fx);
    if (h < tol) return x;
    std::vector<double> jac = real_jacobian_flat(f, x);
    std::vector<double> delta(n);
    for (std::size_t k = 0; k < n; ++k) delta[k] = -fx[k];
    if (!field::solve_float_in_place(jac, delta, n, kRealSolve)) return std::nullopt;
    ++i;
    double lambda = 1.0;
    for (;;) {
      RealPoint z(n);
      for (std::size_t k = 0; k < n; ++k) z[k] = x[k] + lambda * delta[k];
      std::vector<double> fz = eval_system_real(f, z);
      if (real_norm(fz) < h) {
        x = std::move(z);
        fx = std::move(fz);
        break;
      }
      lambda /= 2.0;
      if (lambda < 1e-14) {
        // A full step within a few units in the last place of x: x is where Newton stops in
        // doubles, and the residual is rounding that no step can lower. The root is kept.
        bool at_floor = true;
        for (std::size_t k = 0; k < n; ++k)
          at_floor = at_floor && std::fabs(delta[k]) <= 0x1p-50 * std::fabs(x[k]);
        if (at_floor) return x;
        // Or every value is as small as the rounding of its terms allows: at a root of large
        // modulus the terms reach 1e4 and more, and their rounding alone exceeds tol.
        if (within_rounding(f, x, fx)) return x;
        return std::nullopt;
      }
    }
    if (i == max_iters) return x;
  }
}

namespace {

std::vector<GbPoly> second_derivatives(std::span<const GbPoly> polys) {
  const std::size_t n = polys.empty() ? 0 : polys.front().n_vars;
  std::vector<GbPoly> out;
  out.reserve(polys.size() * n * n);
  for (const GbPoly& p : polys) {
    for (std::size_t j = 0; j < n; ++j) {
      const GbPoly dj = poly_partial_derivative(p, j);
      for (std::size_t k = 0; k < n; ++k) out.push_back(poly_partial_derivative(dj, k));
    }
  }
  return out;
}

// The least double not below the non-negative rational q; nothing when q exceeds every double.
std::optional<double> double_above(const mpq_class& q) {
  if (q > mpq_class(std::numeric_limits<double>::max())) return std::nullopt;
  double d = q.get_d();
  while (mpq_class(d) < q) d = std::nextafter(d, std::numeric_limits<double>::infinity());
  return d;
}

}  // namespace

EndpointCertifier::EndpointCertifier(std::span<const GbPoly> polys, const CompiledSystem& f)
    : polys_(polys), f_(&f), second_(second_derivatives(polys), false) {}

EndpointCertificate EndpointCertifier::certify(std::span<const double> x,
                                               std::uint32_t prec) const {
  const std::size_t n = x.size();
  EndpointCertificate c;
  const std::vector<double> fx = eval_system_real(*f_, x);
  c.max_residual = real_norm(fx);
  const std::vector<double> jac = real_jacobian_flat(*f_, x);
  std::optional<double> alpha;
  double beta = 0.0;
  [&] {
    std::vector<double> a = jac;
    std::vector<double> delta(n);
    for (std::size_t k = 0; k < n; ++k) delta[k] = -fx[k];
    if (!field::solve_float_in_place(a, delta, n, kRealSolve)) return;
    beta = real_norm(delta);
    double inv_norm = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      a = jac;
      std::vector<double> e(n, 0.0);
      e[k] = 1.0;
      if (!field::solve_float_in_place(a, e, n, kRealSolve)) return;
      double col = 0.0;
      for (double v : e) col += std::fabs(v);
      inv_norm = std::fmax(inv_norm, col);
    }
    double m = 0.0;
    const std::vector<Complex64> xc = as_complex(x);
    for (std::size_t k = 0; k < second_.size(); ++k) {
      const Complex64 v = second_.eval_one(k, xc);
      m = std::fmax(m, std::fmax(std::fabs(v.re), std::fabs(v.im)));
    }
    alpha = std::fmax(std::sqrt(static_cast<double>(n)), 1.0) * (inv_norm * m) * beta;
  }();
  c.smale_alpha = alpha;
  if (alpha && *alpha < 0.125) {
    // The double estimate only looks at second derivatives and ignores rounding; the flag and
    // the radius rest on the exact bound.
    c.proven_radius = rigorous_alpha_radius(polys_, x);
    if (c.proven_radius) {
      c.smale_certified = true;
      c.radius = std::fmax(std::fmin(0.05, std::fmax(1e-12, beta)), *c.proven_radius);
    }
  }
  c.enclosures.reserve(n);
  for (double xi : x) c.enclosures.emplace_back(xi, c.radius, prec);
  return c;
}

EndpointCertificate certify_endpoint(std::span<const GbPoly> polys, std::span<const double> x,
                                     std::uint32_t prec) {
  const CompiledSystem f(polys);
  return EndpointCertifier(polys, f).certify(x, prec);
}

std::optional<double> rigorous_alpha_radius(std::span<const GbPoly> polys,
                                            std::span<const double> x) {
  const std::size_t n = x.size();
  if (polys.size() != n) return std::nullopt;
  for (double v : x) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  // Taylor expansion f_l(x + v) = sum over alpha of c[l][alpha] v^alpha, exact over Q.
  std::uint64_t work = 0;
  std::vector<std::uint32_t> max_exp(n, 0);
  for (const GbPoly& p : polys) {
    for (const GbTerm& t : p.terms) {
      std::uint64_t w = 1;
      for (std::size_t j = 0; j < t.exp.size() && j < n; ++j) {
        max_exp[j] = std::max(max_exp[j], t.exp[j]);
        w *= std::uint64_t{t.exp[j]} + 1;
        if (w > kMaxTaylorTerms) return std::nullopt;
      }
      work += w;
      if (work > kMaxTaylorTerms) return std::nullopt;
    }
  }
  // x_j = m_j / d_j exactly. The expansion is summed in integers over one denominator per
  // polynomial, B_l · prod_j d_j^E_j (B_l the lcm of the coefficients' denominators, E_j the
  // largest exponent of x_j): canonicalising a rational per term and per product would cost a
  // gcd each, which was most of the certification's time.
  std::vector<std::vector<mpz_class>> num_pw(n), den_pw(n);
  mpz_class den_all = 1;
  for (std::size_t j = 0; j < n; ++j) {
    const mpq_class xj(x[j]);
    num_pw[j].resize(max_exp[j] + 1);
    den_pw[j].resize(max_exp[j] + 1);
    num_pw[j][0] = 1;
    den_pw[j][0] = 1;
    for (std::uint32_t k = 1; k <= max_exp[j]; ++k) {
      num_pw[j][k] = num_pw[j][k - 1] * xj.get_num();
      den_pw[j][k] = den_pw[j][k - 1] * xj.get_den();
    }
    den_all *= den_pw[j][max_exp[j]];
  }
  std::vector<std::map<Exponents, mpz_class>> taylor(n);  // numerators over tden[l]
  std::vector<mpz_class> tden(n);
  Exponents alpha(n, 0);
  mpz_class binom, c, scale;
  for (std::size_t l = 0; l < n; ++l) {
    mpz_class& den = tden[l];
    den = 1;
    for (const GbTerm& t : polys[l].terms)
      mpz_lcm(den.get_mpz_t(), den.get_mpz_t(), t.coeff.get_den_mpz_t());
    for (const GbTerm& t : polys[l].terms) {
      Exponents e(n, 0);
      for (std::size_t j = 0; j < t.exp.size() && j < n; ++j) e[j] = t.exp[j];
      std::fill(alpha.begin(), alpha.end(), 0u);
      mpz_divexact(scale.get_mpz_t(), den.get_mpz_t(), t.coeff.get_den_mpz_t());
      scale *= t.coeff.get_num();
      for (;;) {
        c = scale;
        for (std::size_t j = 0; j < n; ++j) {
          const std::uint32_t k = e[j] - alpha[j];
          mpz_bin_uiui(binom.get_mpz_t(), e[j], alpha[j]);
          c *= binom;
          c *= num_pw[j][k];
          c *= den_pw[j][max_exp[j] - k];
        }
        taylor[l][alpha] += c;
        std::size_t j = 0;
        while (j < n && alpha[j] == e[j]) alpha[j++] = 0;
        if (j == n) break;
        ++alpha[j];
      }
    }
    den *= den_all;
  }
  auto coefficient = [&](std::size_t l, const Exponents& al) {
    const auto it = taylor[l].find(al);
    if (it == taylor[l].end()) return mpq_class(0);
    mpq_class q(it->second, tden[l]);
    q.canonicalize();
    return q;
  };
  // J exactly, then its inverse B: column k of B solves J·b = e_k.
  std::vector<mpq_class> fx(n);
  std::vector<field::QRow> jcols(n, field::QRow(n)), units(n, field::QRow(n));
  for (std::size_t l = 0; l < n; ++l) {
    Exponents unit(n, 0);
    fx[l] = coefficient(l, unit);
    for (std::size_t j = 0; j < n; ++j) {
      unit[j] = 1;
      jcols[j][l] = coefficient(l, unit);
      unit[j] = 0;
    }
    units[l][l] = 1;
  }
  const auto b = field::solve_columns_q(jcols, units, n);
  if (!b) return std::nullopt;
  std::vector<mpq_class> inv(n * n);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t k = 0; k < n; ++k) inv[i * n + k] = (*b)[k][i];
  // beta-bar = |B f(x)| in the max norm.
  mpq_class beta = 0;
  for (std::size_t i = 0; i < n; ++i) {
    mpq_class s = 0;
    for (std::size_t l = 0; l < n; ++l) s += inv[i * n + l] * fx[l];
    beta = std::max(beta, mpq_class(abs(s)));
  }
  // For every order k >= 2: g_k = max_i sum over |alpha| = k of |sum_l B_il c[l][alpha]| bounds
  // the norm of B D^k f / k! as a k-linear map in the max norm; alpha < 1/8 exactly when
  // g_k (8 beta)^(k - 1) < 1 for every k. The sums are integers over one denominator
  // (lcm of B's denominators times lcm of the tden), so no term pays for a gcd.
  mpz_class bden = 1, tden_all = 1;
  for (const mpq_class& v : inv) mpz_lcm(bden.get_mpz_t(), bden.get_mpz_t(), v.get_den_mpz_t());
  for (const mpz_class& d : tden) mpz_lcm(tden_all.get_mpz_t(), tden_all.get_mpz_t(), d.get_mpz_t());
  std::vector<mpz_class> weight(n * n);  // B_il · bden · tden_all / tden[l]
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t l = 0; l < n; ++l) {
      mpz_class& w = weight[i * n + l];
      mpz_divexact(w.get_mpz_t(), bden.get_mpz_t(), inv[i * n + l].get_den_mpz_t());
      w *= inv[i * n + l].get_num();
      mpz_divexact(c.get_mpz_t(), tden_all.get_mpz_t(), tden[l].get_mpz_t());
      w *= c;
    }
  std::map<Exponents, std::vector<const mpz_class*>> by_alpha;
  for (std::size_t l = 0; l < n; ++l) {
    for (const auto& [al, v] : taylor[l]) {
      if (poly::groebner::total_degree(al) < 2) continue;
      auto& col = by_alpha[al];
      col.resize(n, nullptr);
      col[l] = &v;
    }
  }
  std::map<std::uint64_t, std::vector<mpz_class>> order_sums;  // k -> per-row numerators
  for (const auto& [al, col] : by_alpha) {
    auto& sums = order_sums[poly::groebner::total_degree(al)];
    sums.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      c = 0;
      for (std::size_t l = 0; l < n; ++l) {
        if (col[l] != nullptr) mpz_addmul(c.get_mpz_t(), weight[i * n + l].get_mpz_t(),
                                          col[l]->get_mpz_t());
      }
      mpz_abs(c.get_mpz_t(), c.get_mpz_t());
      sums[i] += c;
    }
  }
  // g / sum_den · (8 beta)^(k - 1) < 1, compared in integers with the powers kept from one
  // order to the next.
  const mpz_class sum_den = bden * tden_all;
  const mpq_class eight_beta = 8 * beta;
  mpz_class pnum = 1, pden = 1, step, lhs, rhs;
  std::uint64_t have = 1;  // pnum / pden = (8 beta)^(have - 1)
  for (const auto& [k, sums] : order_sums) {
    mpz_class g = 0;
    for (const mpz_class& s : sums) g = std::max(g, s);
    mpz_pow_ui(step.get_mpz_t(), eight_beta.get_num_mpz_t(), k - have);
    pnum *= step;
    mpz_pow_ui(step.get_mpz_t(), eight_beta.get_den_mpz_t(), k - have);
    pden *= step;
    have = k;
    lhs = g * pnum;
    rhs = sum_den * pden;
    if (!(lhs < rhs)) return std::nullopt;
  }
  return double_above(2 * beta);
}

}  // namespace corvenna::solver
