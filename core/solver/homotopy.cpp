#include "core/solver/homotopy.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <numbers>
#include <utility>

#include <fmt/format.h>

#include "core/base/cancel.hpp"
#include "core/base/fatal.hpp"
#include "core/base/limits.hpp"
#include "core/base/try.hpp"
#include "core/field/linear.hpp"
#include "core/solver/poly_system.hpp"
#include "core/solver/polyhedral.hpp"

namespace corvenna::solver {

using poly::groebner::Exponents;
using poly::groebner::GbPoly;
using poly::groebner::GbTerm;

namespace {

constexpr std::uint64_t kDefaultGammaSeed = 31415926535897ull;
// Endpoints whose coordinates all have |imaginary part| below this are taken as real.
constexpr double kRealTol = 1e-6;
constexpr double kFinishT = 0.999999999999999;
constexpr std::uint64_t kOverflowSteps = std::numeric_limits<std::uint64_t>::max();
// The rigorous alpha bound expands every term at the point; past this many Taylor terms for one
// system it gives up (no certificate) rather than spend minutes in exact arithmetic.
constexpr std::uint64_t kMaxTaylorTerms = std::uint64_t{1} << 18;
// Liftings of the polyhedral homotopy tried before the total-degree start.
constexpr std::uint32_t kLiftings = 4;
// Runs of the total-degree homotopy, each under its own gamma, while paths are lost.
constexpr std::uint64_t kGammaRuns = 3;

// The NaN-ignoring maximum of the moduli (0 for none).
double complex_norm(std::span<const Complex64> v) noexcept {
  double m = 0.0;
  for (Complex64 z : v) m = std::fmax(m, modulus(z));
  return m;
}

double real_norm(std::span<const double> v) noexcept {
  double m = 0.0;
  for (double z : v) m = std::fmax(m, std::fabs(z));
  return m;
}

Complex64 scale(Complex64 z, double s) noexcept { return {z.re * s, z.im * s}; }

// x^e by square-and-multiply from the lowest bit, starting from 1 + 0i.
Complex64 cpow(Complex64 x, std::uint64_t e) noexcept {
  Complex64 acc{1.0, 0.0};
  Complex64 cur = x;
  while (e > 0) {
    if (e & 1u) acc = acc * cur;
    cur = cur * cur;
    e >>= 1;
  }
  return acc;
}

Complex64 coeff_double(const mpq_class& c) noexcept {
  // mpz_get_d truncates toward zero, as the evaluation's contract says.
  return {c.get_num().get_d() / c.get_den().get_d(), 0.0};
}

// The eliminations of the tracker, Newton and the condition estimates: a complex pivot needs
// |w|^2 >= 1e-30, a real one |p| >= 1e-18; a row whose multiplier is below 1e-30 (in both parts)
// or 1e-28 is left as it is.
constexpr field::FloatSolveOpts kComplexSolve{1e-15, 1e-30, field::FloatElimination::ScalePivotRow};
constexpr field::FloatSolveOpts kRealSolve{1e-18, 1e-28, field::FloatElimination::ScalePivotRow};

}  // namespace

// ---- gamma and the total-degree start
// ------------------------------------------------------------

double gamma_angle(std::optional<std::uint64_t> seed) noexcept {
  std::uint64_t x = seed.value_or(kDefaultGammaSeed) + 1469580727ull;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  const double u = static_cast<double>(x >> 11) * 0x1p-53;
  return u * (2.0 * std::numbers::pi);
}

Complex64 gamma_from_seed(std::optional<std::uint64_t> seed) noexcept {
  const double th = gamma_angle(seed);
  return {std::cos(th), std::sin(th)};
}

std::uint64_t poly_total_degree(const GbPoly& p) noexcept { return p.max_total_degree(); }

std::vector<ComplexPoint> total_degree_start_points(std::span<const std::uint32_t> degrees) {
  std::vector<std::vector<Complex64>> roots;
  roots.reserve(degrees.size());
  std::size_t count = 1;
  for (std::uint32_t d : degrees) {
    std::vector<Complex64> r;
    r.reserve(d);
    for (std::uint32_t k = 0; k < d; ++k) {
      const double angle = static_cast<double>(k + k) / static_cast<double>(d) * std::numbers::pi;
      r.push_back({std::cos(angle), std::sin(angle)});
    }
    count *= d;
    roots.push_back(std::move(r));
  }
  std::vector<ComplexPoint> points;
  if (degrees.empty()) return points;
  points.reserve(count);
  std::vector<std::size_t> idx(degrees.size(), 0);
  for (std::size_t c = 0; c < count; ++c) {
    ComplexPoint p(degrees.size());
    for (std::size_t i = 0; i < degrees.size(); ++i) p[i] = roots[i][idx[i]];
    points.push_back(std::move(p));
    for (std::size_t i = degrees.size(); i-- > 0;) {  // last equation's index fastest
      if (++idx[i] < degrees[i]) break;
      idx[i] = 0;
    }
  }
  return points;
}

// ---- evaluation --------------------------------------------------------------------------------

Complex64 eval_poly_complex(const GbPoly& p, std::span<const Complex64> x) {
  Complex64 sum{0.0, 0.0};
  for (const GbTerm& t : p.terms) {
    Complex64 term = coeff_double(t.coeff);
    for (std::size_t j = 0; j < t.exp.size(); ++j) {
      if (t.exp[j] == 0) continue;
      if (j >= x.size()) corvenna::fatal("eval_poly_complex: exponent beyond the point's length");
      term = term * cpow(x[j], t.exp[j]);
    }
    sum = sum + term;
  }
  return sum;
}

GbPoly poly_partial_derivative(const GbPoly& p, std::size_t j) {
  std::vector<GbTerm> out;
  for (const GbTerm& t : p.terms) {
    if (j >= t.exp.size() || t.exp[j] == 0) continue;
    GbTerm d{t.exp, t.coeff * t.exp[j]};
    d.exp[j] -= 1;
    out.push_back(std::move(d));
  }
  // Distinct exponent vectors stay distinct, so this equals adding the terms one by one.
  return GbPoly::from_terms(std::move(out), p.n_vars);
}

ComplexMatrix complex_jacobian(std::span<const GbPoly> polys, std::size_t n,
                               std::span<const Complex64> x) {
  ComplexMatrix jac(n, std::vector<Complex64>(n));
  for (std::size_t i = 0; i < n && i < polys.size(); ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      jac[i][j] = eval_poly_complex(poly_partial_derivative(polys[i], j), x);
    }
  }
  return jac;
}

CompiledSystem::CompiledSystem(std::span<const GbPoly> polys, bool with_jacobian) {
  n_vars_ = polys.empty() ? 0 : polys.front().n_vars;
  values_.reserve(polys.size());
  for (const GbPoly& p : polys) values_.push_back(add_poly(p));
  if (with_jacobian) {
    partials_.reserve(polys.size() * n_vars_);
    for (const GbPoly& p : polys) {
      for (std::size_t j = 0; j < n_vars_; ++j)
        partials_.push_back(add_poly(poly_partial_derivative(p, j)));
    }
  }
  // Each variable needs its squares up to the highest bit of its largest exponent.
  std::vector<std::uint32_t> bits(n_vars_, 0);
  for (const auto& [j, e] : slots_)
    bits[j] = std::max(bits[j], static_cast<std::uint32_t>(std::bit_width(e)));
  for (std::size_t j = 0; j < n_vars_; ++j) square_first_.push_back(square_first_.back() + bits[j]);
}

CompiledSystem::Range CompiledSystem::add_poly(const GbPoly& p) {
  const Range r{static_cast<std::uint32_t>(terms_.size()), static_cast<std::uint32_t>(p.size())};
  for (const GbTerm& t : p.terms) {
    Term ct{coeff_double(t.coeff), static_cast<std::uint32_t>(factors_.size()), 0};
    for (std::size_t j = 0; j < t.exp.size(); ++j) {
      if (t.exp[j] == 0) continue;
      if (j >= n_vars_) corvenna::fatal("eval_poly_complex: exponent beyond the point's length");
      const std::pair<std::uint32_t, std::uint32_t> slot{static_cast<std::uint32_t>(j), t.exp[j]};
      const auto it = std::find(slots_.begin(), slots_.end(), slot);
      factors_.push_back(static_cast<std::uint32_t>(it - slots_.begin()));
      if (it == slots_.end()) slots_.push_back(slot);
      ++ct.count;
    }
    terms_.push_back(ct);
  }
  return r;
}

template <class Power>
Complex64 CompiledSystem::eval_range(Range r, Power power) const {
  Complex64 sum{0.0, 0.0};
  for (std::uint32_t k = r.first; k < r.first + r.count; ++k) {
    const Term& t = terms_[k];
    Complex64 term = t.coeff;
    for (std::uint32_t q = t.first; q < t.first + t.count; ++q) term = term * power(factors_[q]);
    sum = sum + term;
  }
  return sum;
}

Complex64 CompiledSystem::eval_one(std::size_t i, std::span<const Complex64> x) const {
  return eval_range(values_[i], [&](std::uint32_t s) {
    return cpow(x[slots_[s].first], slots_[s].second);
  });
}

void CompiledSystem::eval(std::span<const Complex64> x, std::span<Complex64> out) const {
  for (std::size_t i = 0; i < values_.size(); ++i) out[i] = eval_one(i, x);
}

void CompiledSystem::magnitudes(std::span<const Complex64> x, std::span<double> out) const {
  for (std::size_t i = 0; i < values_.size(); ++i) out[i] = magnitude_range(values_[i], x);
}

void CompiledSystem::jacobian_magnitudes(std::span<const Complex64> x,
                                         std::span<double> jac) const {
  for (std::size_t k = 0; k < partials_.size(); ++k) jac[k] = magnitude_range(partials_[k], x);
}

double CompiledSystem::magnitude_range(Range r, std::span<const Complex64> x) const {
  double sum = 0.0;
  for (std::uint32_t k = r.first; k < r.first + r.count; ++k) {
    const Term& t = terms_[k];
    double term = modulus(t.coeff);
    for (std::uint32_t q = t.first; q < t.first + t.count; ++q) {
      const auto [j, e] = slots_[factors_[q]];
      term *= std::pow(modulus(x[j]), static_cast<double>(e));
    }
    sum += term;
  }
  return sum;
}

void CompiledSystem::jacobian(std::span<const Complex64> x, std::span<Complex64> jac) const {
  auto power = [&](std::uint32_t s) { return cpow(x[slots_[s].first], slots_[s].second); };
  for (std::size_t k = 0; k < partials_.size(); ++k) jac[k] = eval_range(partials_[k], power);
}

void CompiledSystem::power_table(std::span<const Complex64> x, std::span<Complex64> table) const {
  const std::size_t squares = slots_.size();
  for (std::size_t j = 0; j < n_vars_; ++j) {
    const std::size_t first = squares + square_first_[j], last = squares + square_first_[j + 1];
    if (first == last) continue;
    table[first] = x[j];
    for (std::size_t k = first + 1; k < last; ++k) table[k] = table[k - 1] * table[k - 1];
  }
  // The products cpow forms, in its order, from the shared squares.
  for (std::size_t s = 0; s < slots_.size(); ++s) {
    const auto [j, e0] = slots_[s];
    const Complex64* sq = &table[squares + square_first_[j]];
    Complex64 acc{1.0, 0.0};
    for (std::uint32_t e = e0; e > 0; e >>= 1, ++sq) {
      if (e & 1u) acc = acc * *sq;
    }
    table[s] = acc;
  }
}

void CompiledSystem::eval_from(std::span<const Complex64> table, std::span<Complex64> out) const {
  auto power = [&](std::uint32_t s) { return table[s]; };
  for (std::size_t i = 0; i < values_.size(); ++i) out[i] = eval_range(values_[i], power);
}

void CompiledSystem::jacobian_from(std::span<const Complex64> table,
                                   std::span<Complex64> jac) const {
  auto power = [&](std::uint32_t s) { return table[s]; };
  for (std::size_t k = 0; k < partials_.size(); ++k) jac[k] = eval_range(partials_[k], power);
}

// ---- homotopies --------------------------------------------------------------------------------

namespace {

// Bit for bit, so that -0 and +0 or two NaNs of different payloads count as different points.
bool same_point(std::span<const Complex64> a, std::span<const Complex64> b) noexcept {
  return std::memcmp(a.data(), b.data(), a.size() * sizeof(Complex64)) == 0;
}

// The power table of one system at the last point it was asked for.
class PointPowers {
 public:
  explicit PointPowers(const CompiledSystem* s)
      : s_(s), at_(s ? s->n_vars() : 0), table_(s ? s->power_table_size() : 0) {}
  // The table at x, formed again only when x differs from the last point in some bit.
  std::span<const Complex64> at(std::span<const Complex64> x) {
    if (!valid_ || !same_point(at_, x)) {
      s_->power_table(x, table_);
      std::copy_n(x.begin(), at_.size(), at_.begin());
      valid_ = true;
    }
    return table_;
  }

 private:
  const CompiledSystem* s_;
  std::vector<Complex64> at_, table_;
  bool valid_ = false;
};

// The workspace of one path: the homotopy's values, its Jacobian and the derivative in t, so that
// a step allocates nothing. The tracker asks for the values, the Jacobian and the derivative in t
// at one point in turn, so the powers of the point and the values of the two systems there are
// formed once for all three.
class HomotopyEvaluator {
 public:
  explicit HomotopyEvaluator(const Homotopy& h)
      : td_(std::get_if<TotalDegreeHomotopy>(&h)),
        lin_(std::get_if<LinearHomotopy>(&h)),
        f_sys_(std::visit([](const auto& v) { return v.target; }, h)),
        g_sys_(lin_ ? lin_->start : nullptr),
        target_(f_sys_),
        start_(g_sys_) {
    n_ = f_sys_->n_vars();
    if (const auto* ph = std::get_if<PolyhedralHomotopy>(&h)) {  // the variables x, t, u
      n_ -= 2;
      ph_gamma_ = ph->gamma;
      xt_.resize(n_ + 2);
      jxt_.resize(n_ * (n_ + 2));
    }
    point_.resize(n_);
    f_.resize(n_);
    g_.resize(n_);
    jf_.resize(n_ * n_);
    jg_.resize(n_ * n_);
  }
  [[nodiscard]] std::size_t n() const noexcept { return n_; }

  void eval(std::span<const Complex64> x, double t, std::span<Complex64> out) {
    if (!td_ && !lin_) {
      f_sys_->eval_from(target_.at(with_t(x, t)), out);
      return;
    }
    values(x);
    if (td_) {
      for (std::size_t i = 0; i < n_; ++i)
        out[i] = scale(td_->gamma * g_[i], 1.0 - t) + scale(f_[i], t);
    } else {
      for (std::size_t i = 0; i < n_; ++i) out[i] = scale(f_[i], t) + scale(g_[i], 1.0 - t);
    }
  }

  // t matters only to the polyhedral kind.
  void dt(std::span<const Complex64> x, double t, std::span<Complex64> out) {
    if (!td_ && !lin_) {
      // dH/dt = dP/dt + dP/du (1 - gamma).
      f_sys_->jacobian_from(target_.at(with_t(x, t)), jxt_);
      const Complex64 du{1.0 - ph_gamma_.re, -ph_gamma_.im};
      for (std::size_t i = 0; i < n_; ++i)
        out[i] = jxt_[i * (n_ + 2) + n_] + du * jxt_[i * (n_ + 2) + n_ + 1];
      return;
    }
    values(x);
    if (td_) {
      for (std::size_t i = 0; i < n_; ++i) out[i] = f_[i] - td_->gamma * g_[i];
    } else {
      for (std::size_t i = 0; i < n_; ++i) out[i] = f_[i] - g_[i];
    }
  }

  void jacobian(std::span<const Complex64> x, double t, std::span<Complex64> out) {
    if (!td_ && !lin_) {
      f_sys_->jacobian_from(target_.at(with_t(x, t)), jxt_);
      for (std::size_t i = 0; i < n_; ++i)
        std::copy_n(jxt_.begin() + i * (n_ + 2), n_, out.begin() + i * n_);
      return;
    }
    f_sys_->jacobian_from(target_.at(x), jf_);
    if (td_) {
      for (std::size_t k = 0; k < n_ * n_; ++k) out[k] = scale(jf_[k], t);
      for (std::size_t i = 0; i < n_; ++i) {
        const std::uint32_t d = td_->degrees[i];
        const Complex64 dpow =
            d == 1 ? Complex64{1.0, 0.0} : scale(cpow(x[i], d - 1), static_cast<double>(d));
        out[i * n_ + i] = out[i * n_ + i] + scale(td_->gamma * dpow, 1.0 - t);
      }
    } else {
      g_sys_->jacobian_from(start_.at(x), jg_);
      for (std::size_t k = 0; k < n_ * n_; ++k) out[k] = scale(jg_[k], 1.0 - t) + scale(jf_[k], t);
    }
  }

 private:
  std::span<const Complex64> with_t(std::span<const Complex64> x, double t) {
    std::copy_n(x.begin(), n_, xt_.begin());
    xt_[n_] = {t, 0.0};
    xt_[n_ + 1] = ph_gamma_ + scale({1.0 - ph_gamma_.re, -ph_gamma_.im}, t);
    return xt_;
  }

  // f_ = target(x) and g_ = start(x), where the start of the total-degree homotopy is
  // x_i^d_i - 1 without gamma.
  void values(std::span<const Complex64> x) {
    if (have_point_ && same_point(point_, x)) return;
    f_sys_->eval_from(target_.at(x), f_);
    if (td_) {
      for (std::size_t i = 0; i < n_; ++i) {
        g_[i] = cpow(x[i], td_->degrees[i]);
        g_[i].re -= 1.0;
      }
    } else {
      g_sys_->eval_from(start_.at(x), g_);
    }
    std::copy_n(x.begin(), n_, point_.begin());
    have_point_ = true;
  }

  const TotalDegreeHomotopy* td_;  // null for the other kinds
  const LinearHomotopy* lin_;      // null for the other kinds
  const CompiledSystem* f_sys_;
  const CompiledSystem* g_sys_;  // the linear homotopy's start system
  PointPowers target_, start_;
  std::size_t n_ = 0;
  std::vector<Complex64> point_;  // where f_ and g_ were formed, once have_point_
  bool have_point_ = false;
  std::vector<Complex64> f_, g_, jf_, jg_;
  Complex64 ph_gamma_{1.0, 0.0};
  std::vector<Complex64> xt_, jxt_;  // the polyhedral kind's point (x, t, u) and its Jacobian
};

}  // namespace

std::vector<Complex64> homotopy_eval(const Homotopy& h, std::span<const Complex64> x, double t) {
  HomotopyEvaluator ev(h);
  std::vector<Complex64> out(ev.n());
  ev.eval(x, t, out);
  return out;
}

ComplexMatrix homotopy_jacobian(const Homotopy& h, std::span<const Complex64> x, double t) {
  HomotopyEvaluator ev(h);
  const std::size_t n = ev.n();
  std::vector<Complex64> flat(n * n);
  ev.jacobian(x, t, flat);
  ComplexMatrix m(n, std::vector<Complex64>(n));
  for (std::size_t i = 0; i < n; ++i) std::copy_n(flat.begin() + i * n, n, m[i].begin());
  return m;
}

std::optional<std::vector<Complex64>> solve_linear_complex(ComplexMatrix a,
                                                           std::vector<Complex64> b) {
  return field::solve_float(a, std::move(b), kComplexSolve);
}

// ---- path tracking -----------------------------------------------------------------------------

PathOutcome track_path(const Homotopy& h, ComplexPoint start, const HomotopyOpts& opts) {
  HomotopyEvaluator ev(h);
  const std::size_t n = ev.n();
  std::vector<Complex64> jac0(n * n), jac(n * n), v(n), rhs(n), hv(n), hz(n), y(n), z(n);
  PathOutcome out{std::unexpected(HomotopyError::tracker_failed("max_tracker_steps")), 0.0, 0};
  double t = 0.0;
  double dt = opts.dt_initial;
  ComplexPoint x = std::move(start);
  for (;;) {
    cancel::tick();
    if (out.steps > opts.max_tracker_steps) {
      out.t = t;
      out.end = std::unexpected(HomotopyError::tracker_failed("max_tracker_steps"));
      return out;
    }
    // Predictor: the matrix and dH/dt do not depend on the step length, so a retry after a
    // halving only forms the right side again.
    ev.jacobian(x, t, jac0);
    ev.dt(x, t, v);
    double t1 = 0.0;
    for (;;) {
      t1 = std::fmin(t + dt, 1.0);
      std::copy(jac0.begin(), jac0.end(), jac.begin());
      for (std::size_t i = 0; i < n; ++i) {
        const Complex64 p = scale(v[i], t1 - t);
        rhs[i] = {-p.re, -p.im};
      }
      if (field::solve_float_in_place(jac, rhs, n, kComplexSolve)) break;
      dt /= 2.0;
      if (dt < opts.dt_min) {
        out.t = t;
        out.end = std::unexpected(HomotopyError::singular_jacobian());
        return out;
      }
    }
    for (std::size_t i = 0; i < n; ++i) y[i] = x[i] + rhs[i];

    // Corrector at t1 from the predicted point.
    bool accepted = false;
    ev.eval(y, t1, hv);
    double r = complex_norm(hv);
    if (opts.newton_max_iters == 0) {
      accepted = r <= 8.0 * opts.corrector_tol;
    } else {
      std::uint64_t k = 0;
      for (;;) {
        if (r < opts.corrector_tol) {
          accepted = true;
          break;
        }
        ev.jacobian(y, t1, jac);
        for (std::size_t i = 0; i < n; ++i) rhs[i] = {-hv[i].re, -hv[i].im};
        if (!field::solve_float_in_place(jac, rhs, n, kComplexSolve)) break;
        ++k;
        double lambda = 1.0;
        bool moved = false;
        for (;;) {
          for (std::size_t i = 0; i < n; ++i) z[i] = y[i] + scale(rhs[i], lambda);
          ev.eval(z, t1, hz);
          const double rz = complex_norm(hz);
          if (rz < r || rz < opts.corrector_tol) {
            std::swap(y, z);
            std::swap(hv, hz);
            r = rz;
            moved = true;
            break;
          }
          lambda /= 2.0;
          if (lambda < 1e-12) break;
        }
        if (!moved) break;
        if (k == opts.newton_max_iters) {
          accepted = r <= 8.0 * opts.corrector_tol;
          break;
        }
      }
    }

    if (!accepted) {
      dt /= 2.0;
      if (dt < opts.dt_min) {
        out.t = t;
        out.end = std::unexpected(HomotopyError::tracker_failed("corrector"));
        return out;
      }
      ++out.steps;
      continue;
    }
    std::copy(y.begin(), y.end(), x.begin());
    t = t1;
    dt = std::fmin(dt * 1.15, opts.dt_initial);
    ++out.steps;
    if (t >= kFinishT) {
      out.t = t;
      out.end = std::move(x);
      return out;
    }
  }
}

// ---- endpoints ---------------------------------------------------------------------------------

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

}  // namespace

std::vector<double> eval_system_real(const CompiledSystem& f, std::span<const double> x) {
  std::vector<Complex64> v(f.size());
  f.eval(as_complex(x), v);
  std::vector<double> out(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = v[i].re;
  return out;
}

RealMatrix real_jacobian(const CompiledSystem& f, std::span<const double> x) {
  const std::size_t n = f.n_vars();
  const std::vector<double> flat = real_jacobian_flat(f, x);
  RealMatrix m(n, std::vector<double>(n));
  for (std::size_t i = 0; i < n; ++i) std::copy_n(flat.begin() + i * n, n, m[i].begin());
  return m;
}

namespace {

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

// ---- certification -----------------------------------------------------------------------------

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

// ---- the solve ---------------------------------------------------------------------------------

std::optional<std::string> check_homotopy_opts(const HomotopyOpts& opts) {
  if (!ball::ArbBall::is_valid_precision(opts.certify_prec_bits)) {
    return fmt::format("certify_prec_bits must be between 1 and {}, got {}",
                       ball::ArbBall::kMaxPrecision, opts.certify_prec_bits);
  }
  if (!(opts.dt_min > 0.0)) return std::string("dt_min must be positive");
  if (!(opts.dt_initial >= opts.dt_min)) return std::string("dt_initial must be at least dt_min");
  return std::nullopt;
}

namespace {

struct Candidate {
  RealPoint x;
  std::optional<EndpointCertificate> cert;
};

double distance(std::span<const double> a, std::span<const double> b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
  return std::sqrt(s);
}

// Both enclosures proven and apart in some coordinate, compared exactly.
bool provably_distinct(const Candidate& a, const Candidate& b) {
  if (!a.cert->proven_radius || !b.cert->proven_radius) return false;
  const mpq_class reach = mpq_class(a.cert->radius) + mpq_class(b.cert->radius);
  for (std::size_t i = 0; i < a.x.size(); ++i) {
    if (abs(mpq_class(a.x[i]) - mpq_class(b.x[i])) > reach) return true;
  }
  return false;
}

bool coords_less(const std::vector<double>& a, const std::vector<double>& b) {
  const std::size_t m = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < m; ++i) {
    if (a[i] < b[i]) return true;
    if (a[i] != b[i]) return false;  // greater, or not comparable
  }
  return a.size() < b.size();
}

std::vector<ComplexPoint> track_all(const Homotopy& h, const std::vector<ComplexPoint>& starts,
                                    const HomotopyOpts& opts) {
  std::vector<ComplexPoint> ends;
  for (const ComplexPoint& s : starts) {
    PathOutcome o = track_path(h, s, opts);
    if (o.end) ends.push_back(std::move(*o.end));
  }
  return ends;
}

// Complex Newton on f from an endpoint; the limit when it converges to a well-conditioned root,
// else nothing (singular or clustered roots, or no convergence). The condition number is that of
// J, or with `against_terms` that of J against the sizes of the terms that sum to its entries,
// which unlike the first also sees a double root of one equation (where J is small, not
// unbalanced).
std::optional<ComplexPoint> regular_root_near(const CompiledSystem& f, ComplexPoint x,
                                              bool against_terms = false) {
  constexpr int kIters = 8;
  constexpr double kMaxCondition = 1e8;
  const std::size_t n = x.size();
  std::vector<Complex64> fx(n), jac(n * n), a(n * n), step(n);
  std::vector<double> mag(against_terms ? n * n : 0);
  for (int it = 0; it < kIters; ++it) {
    f.eval(x, fx);
    f.jacobian(x, jac);
    a = jac;
    for (std::size_t i = 0; i < n; ++i) step[i] = {-fx[i].re, -fx[i].im};
    if (!field::solve_float_in_place(a, step, n, kComplexSolve)) return std::nullopt;
    double size = 0.0, scale_x = 1.0;
    for (std::size_t i = 0; i < n; ++i) {
      x[i] = x[i] + step[i];
      size = std::fmax(size, modulus(step[i]));
      scale_x = std::fmax(scale_x, modulus(x[i]));
    }
    if (!std::isfinite(size)) return std::nullopt;
    if (size > 1e-13 * scale_x) continue;
    // Converged: the 1-norm condition number of J, by unit solves.
    if (against_terms) f.jacobian_magnitudes(x, mag);
    double jnorm = 0.0, inorm = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      double col = 0.0;
      for (std::size_t i = 0; i < n; ++i)
        col += against_terms ? mag[i * n + k] : modulus(jac[i * n + k]);
      jnorm = std::fmax(jnorm, col);
      a = jac;
      std::vector<Complex64> e(n);
      e[k] = {1.0, 0.0};
      if (!field::solve_float_in_place(a, e, n, kComplexSolve)) return std::nullopt;
      double icol = 0.0;
      for (const Complex64& z : e) icol += modulus(z);
      inorm = std::fmax(inorm, icol);
    }
    if (!(jnorm * inorm < kMaxCondition)) return std::nullopt;
    return x;
  }
  return std::nullopt;
}

double max_dist(const ComplexPoint& u, const ComplexPoint& v) {
  double d = 0.0;
  for (std::size_t k = 0; k < u.size(); ++k) d = std::fmax(d, modulus(u[k] - v[k]));
  return d;
}

double scale_of(std::span<const Complex64> u) {
  double m = 1.0;
  for (const Complex64& z : u) m = std::fmax(m, modulus(z));
  return m;
}

// The paths that end on one regular root together with another path, in the order found.
std::vector<std::size_t> paths_sharing_a_regular_root(
    const CompiledSystem& f, const std::vector<std::optional<ComplexPoint>>& ends,
    bool against_terms = false) {
  // Endpoints sorted by a fixed projection with weights of modulus below 1: points within
  // `near` of each other in every coordinate have keys within 2 n near, while distinct roots
  // (also roots of unity sharing real parts) rarely share a key. Only close pairs pay for the
  // Newton refinement that decides whether they share a regular root.
  std::vector<std::pair<double, std::size_t>> order;
  for (std::size_t p = 0; p < ends.size(); ++p) {
    if (!ends[p]) continue;
    double key = 0.0, w = 0.7548776662466927;
    for (const Complex64& z : *ends[p]) {
      key += w * z.re + (1.0 - w) * z.im;
      w = w * 0.5698402909980532 + 0.1;
    }
    order.emplace_back(key, p);
  }
  std::sort(order.begin(), order.end());
  const double reach = 2.0 * static_cast<double>(f.n_vars());
  std::vector<std::optional<std::optional<ComplexPoint>>> refined(ends.size());
  auto root_of = [&](std::size_t p) -> const std::optional<ComplexPoint>& {
    if (!refined[p]) refined[p] = regular_root_near(f, *ends[p], against_terms);
    return *refined[p];
  };
  std::vector<std::size_t> shared;
  std::vector<bool> marked(ends.size(), false);
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::size_t pi = order[i].second;
    const ComplexPoint& ei = *ends[pi];
    const double near = 1e-6 * scale_of(ei);
    for (std::size_t j = i + 1; j < order.size(); ++j) {
      if (order[j].first - order[i].first > reach * near) break;
      const std::size_t pj = order[j].second;
      const ComplexPoint& ej = *ends[pj];
      if (max_dist(ei, ej) > near) continue;
      const auto& ri = root_of(pi);
      const auto& rj = root_of(pj);
      if (!ri || !rj || max_dist(*ri, *rj) > 1e-8 * scale_of(*ri)) continue;
      for (std::size_t m : {pi, pj}) {
        if (!marked[m]) shared.push_back(m);
        marked[m] = true;
      }
    }
  }
  return shared;
}

// Under the gamma homotopy every regular root ends exactly one path. Two paths that end on the
// same regular root mean one jumped to a neighbouring path and a root was missed: track those
// again with shorter steps, a few times at most.
// `track(p, opts)` tracks path p again. The same holds for the polyhedral homotopy, whose cells
// are branches of one homotopy.
template <class Track>
void retrack_jumped_paths(Track track, const CompiledSystem& f,
                          std::vector<std::optional<ComplexPoint>>& ends,
                          const HomotopyOpts& opts) {
  constexpr int kRounds = 3;
  HomotopyOpts fine = opts;
  for (int round = 0; round < kRounds; ++round) {
    const std::vector<std::size_t> again = paths_sharing_a_regular_root(f, ends);
    if (again.empty()) return;
    fine.dt_initial /= 4.0;
    fine.max_tracker_steps =
        fine.max_tracker_steps > kOverflowSteps / 4 ? kOverflowSteps : fine.max_tracker_steps * 4;
    if (fine.dt_initial < fine.dt_min) return;
    for (std::size_t p : again) {
      PathOutcome o = track(p, fine);
      ends[p] = o.end ? std::optional<ComplexPoint>(std::move(*o.end)) : std::nullopt;
    }
  }
}

// ---- paths tracked again: projective coordinates and the Cauchy end game -----------------------

Complex64 cdiv(Complex64 a, Complex64 b) noexcept {
  const double m = b.re * b.re + b.im * b.im;
  return {(a.re * b.re + a.im * b.im) / m, (a.im * b.re - a.re * b.im) / m};
}

// A homotopy P(x, t, u) over m unknowns, then t and u, with u = gamma + (1 - gamma) t, taken at
// complex t so that the end game can circle t = 1.
class ParamHomotopy {
 public:
  ParamHomotopy(const CompiledSystem& p, Complex64 gamma)
      : p_(&p), m_(p.size()), gamma_(gamma), pt_(m_ + 2), jac_(m_ * (m_ + 2)), powers_(&p) {}
  [[nodiscard]] std::size_t m() const noexcept { return m_; }
  void eval(std::span<const Complex64> x, Complex64 t, std::span<Complex64> out) {
    p_->eval_from(powers_.at(point(x, t)), out);
  }
  // jx = dH/dx (m x m, row-major) and ht = dH/dt.
  void jacobian(std::span<const Complex64> x, Complex64 t, std::span<Complex64> jx,
                std::span<Complex64> ht) {
    p_->jacobian_from(powers_.at(point(x, t)), jac_);
    const Complex64 du{1.0 - gamma_.re, -gamma_.im};
    const std::size_t w = m_ + 2;
    for (std::size_t i = 0; i < m_; ++i) {
      std::copy_n(jac_.begin() + static_cast<std::ptrdiff_t>(i * w), m_,
                  jx.begin() + static_cast<std::ptrdiff_t>(i * m_));
      ht[i] = jac_[i * w + m_] + du * jac_[i * w + m_ + 1];
    }
  }

 private:
  std::span<const Complex64> point(std::span<const Complex64> x, Complex64 t) {
    std::copy_n(x.begin(), m_, pt_.begin());
    pt_[m_] = t;
    pt_[m_ + 1] = gamma_ + Complex64{1.0 - gamma_.re, -gamma_.im} * t;
    return pt_;
  }

  const CompiledSystem* p_;
  std::size_t m_;
  Complex64 gamma_;
  std::vector<Complex64> pt_, jac_;
  PointPowers powers_;  // the values and the Jacobian at one point share its powers
};

// A cautious tracker for P(x, t(s), u): Heun predictor, at most three Newton corrections that
// must contract, judged by the size of the Newton step relative to the point (so roots of any
// magnitude are treated alike), and step halving down to a small floor. Slower than track_path,
// and used only on paths that track_path lost or ended badly.
class CarefulTracker {
 public:
  CarefulTracker(ParamHomotopy& h, std::uint64_t max_steps)
      : h_(h), m_(h.m()), jx_(m_ * m_), a_(m_ * m_), ht_(m_), k1_(m_), k2_(m_), y_(m_),
        hv_(m_), max_steps_(max_steps) {}

  // Follows x from s0 to s1 along t(s) = path(s).first with dt/ds = path(s).second; step is the
  // step length in s, kept between calls. False when the path is given up.
  template <class Path>
  bool follow(ComplexPoint& x, Path path, double s0, double s1, double& step, double max_step) {
    constexpr double kMinStep = 1e-13;
    int streak = 0;
    double s = s0;
    while (s < s1) {
      cancel::tick();
      if (++steps_ > max_steps_) return false;
      const double hs = std::fmin(step, s1 - s);
      const bool last = hs == s1 - s;
      if (try_step(x, path, s, last ? s1 : s + hs, hs)) {
        s = last ? s1 : s + hs;
        if (++streak >= 3) {
          step = std::fmin(step * 2.0, max_step);
          streak = 0;
        }
      } else {
        step /= 2.0;
        streak = 0;
        if (step < kMinStep * std::fmax(1.0, std::fabs(s1 - s0))) return false;
      }
    }
    return true;
  }

 private:
  // k = dx/ds at (y, s): -J^-1 dH/dt dt/ds.
  template <class Path>
  bool velocity(std::span<const Complex64> y, Path& path, double s, std::vector<Complex64>& k) {
    const auto [t, dt] = path(s);
    h_.jacobian(y, t, jx_, ht_);
    for (std::size_t i = 0; i < m_; ++i) {
      const Complex64 r = ht_[i] * dt;
      k[i] = {-r.re, -r.im};
    }
    return field::solve_float_in_place(jx_, k, m_, kComplexSolve);
  }

  template <class Path>
  bool try_step(ComplexPoint& x, Path& path, double s, double s_next, double hs) {
    constexpr double kTol = 1e-11;
    if (!velocity(x, path, s, k1_)) return false;
    for (std::size_t i = 0; i < m_; ++i) y_[i] = x[i] + scale(k1_[i], hs);
    if (!velocity(y_, path, s_next, k2_)) return false;
    double moved = 0.0;
    for (std::size_t i = 0; i < m_; ++i) {
      const Complex64 d = scale(k1_[i] + k2_[i], 0.5 * hs);
      y_[i] = x[i] + d;
      moved = std::fmax(moved, modulus(d));
    }
    if (!std::isfinite(moved)) return false;
    const Complex64 t = path(s_next).first;
    double prev = std::numeric_limits<double>::infinity();
    for (int it = 0; it < 3; ++it) {
      h_.eval(y_, t, hv_);
      h_.jacobian(y_, t, a_, ht_);
      for (std::size_t i = 0; i < m_; ++i) hv_[i] = {-hv_[i].re, -hv_[i].im};
      if (!field::solve_float_in_place(a_, hv_, m_, kComplexSolve)) return false;
      double size = 0.0;
      for (std::size_t i = 0; i < m_; ++i) {
        y_[i] = y_[i] + hv_[i];
        size = std::fmax(size, modulus(hv_[i]));
      }
      const double sc = scale_of(y_);
      if (!std::isfinite(size)) return false;
      // A first correction large against the predictor's move means the step left the path.
      if (it == 0 && size > 0.3 * moved + 1e-9 * sc) return false;
      if (it > 0 && size > 0.5 * prev) return false;
      if (size <= kTol * sc) {
        std::copy(y_.begin(), y_.end(), x.begin());
        return true;
      }
      prev = size;
    }
    return false;
  }

  ParamHomotopy& h_;
  std::size_t m_;
  std::vector<Complex64> jx_, a_, ht_, k1_, k2_, y_, hv_;
  std::uint64_t steps_ = 0;
  std::uint64_t max_steps_;
};

// The limit at t = 1 of the path through x at t = 1 - r0 (on the real segment), by Cauchy's
// integral: near a root of multiplicity c the path is a power series in (1 - t)^(1/c), so after c
// turns around t = 1 it closes and the mean of equally spaced samples over those turns is its
// value at t = 1, however singular the root. The radius shrinks until two estimates agree; a
// path that never closes or never settles (a positive-dimensional set, a cycle too long) gives
// nothing.
std::optional<ComplexPoint> cauchy_endpoint(CarefulTracker& tr, ComplexPoint x, double r0,
                                            double& step) {
  constexpr int kSamples = 16;     // per turn
  constexpr int kMaxCycle = 64;    // turns before a loop counts as not closing
  constexpr int kRadii = 16;
  constexpr double kShrink = 0.25;
  const double two_pi = 2.0 * std::numbers::pi;
  const std::size_t m = x.size();
  std::optional<ComplexPoint> prev;
  double r = r0;
  for (int k = 0; k < kRadii; ++k) {
    if (k > 0) {
      const double r_next = r * kShrink;
      auto seg = [](double s) { return std::pair<Complex64, Complex64>{{s, 0.0}, {1.0, 0.0}}; };
      double seg_step = std::fmin(step, r - r_next);
      if (!tr.follow(x, seg, 1.0 - r, 1.0 - r_next, seg_step, r - r_next)) return std::nullopt;
      r = r_next;
    }
    auto arc = [r](double th) {
      const Complex64 e{std::cos(th), std::sin(th)};
      return std::pair<Complex64, Complex64>{{1.0 - r * e.re, -r * e.im},
                                             {r * e.im, -r * e.re}};  // -i r e^(i th)
    };
    const ComplexPoint x0 = x;
    ComplexPoint y = x, sum(m, Complex64{0.0, 0.0});
    double arc_step = two_pi / kSamples;
    double spread = 0.0;
    int turns = 0;
    bool closed = false;
    for (int c = 1; c <= kMaxCycle && !closed; ++c) {
      for (int j = 0; j < kSamples; ++j) {
        for (std::size_t i = 0; i < m; ++i) sum[i] = sum[i] + y[i];
        spread = std::fmax(spread, max_dist(y, x0));
        const double th = two_pi * ((c - 1) * kSamples + j) / kSamples;
        if (!tr.follow(y, arc, th, th + two_pi / kSamples, arc_step, two_pi / kSamples)) {
          return std::nullopt;
        }
      }
      turns = c;
      closed = max_dist(y, x0) <= std::fmax(1e-3 * spread, 1e-10 * scale_of(x0));
    }
    if (closed) {
      ComplexPoint est(m);
      const double w = 1.0 / (turns * kSamples);
      for (std::size_t i = 0; i < m; ++i) est[i] = scale(sum[i], w);
      if (prev && max_dist(est, *prev) <= 1e-8 * scale_of(est)) return est;
      prev = std::move(est);
    } else {
      prev.reset();
    }
    x = x0;  // the loop may have ended on another branch
  }
  return std::nullopt;
}

// The total-degree homotopy in projective coordinates (X_0, X_1 ... X_n) on a fixed affine chart
// a . X = 1, as a system over (X, t, u): equation i is (u - t)(X_i^d_i - X_0^d_i) + t F_i(X)
// with F_i the homogenised f_i and u - t = gamma (1 - t), the last equation is the chart. Its
// paths are those of the affine homotopy seen through x = X / X_0, so start point k still leads
// to the root path k leads to, but a root of large modulus stays at a moderate point and a path
// to infinity ends at X_0 = 0 instead of failing.
struct ProjectiveSystem {
  CompiledSystem p;
  std::vector<Complex64> chart;  // a
};

ProjectiveSystem projective_total_degree(std::span<const GbPoly> polys,
                                         std::span<const std::uint32_t> degrees) {
  const std::size_t n = polys.size(), nv = n + 3, t_var = n + 1, u_var = n + 2;
  // Chart weights in [0.25, 0.75] / n after a leading 1, from a fixed xorshift: X_0 weighs more
  // than all others together, so every start point lies on the chart.
  std::vector<mpq_class> a(n + 1);
  a[0] = 1;
  std::uint64_t st = 0x9E3779B97F4A7C15ull;
  for (std::size_t j = 1; j <= n; ++j) {
    st ^= st >> 12;
    st ^= st << 25;
    st ^= st >> 27;
    const auto k = static_cast<long>((st * 2685821657736338717ull) >> 54);  // 0 ... 1023
    a[j] = mpq_class(mpz_class(1024 + k), mpz_class(4096 * static_cast<long>(n)));
    a[j].canonicalize();
  }
  std::vector<GbPoly> eqs;
  eqs.reserve(n + 1);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t d = degrees[i];
    std::vector<GbTerm> terms;
    for (const GbTerm& tm : polys[i].terms) {
      Exponents e(nv, 0);
      std::uint32_t deg = 0;
      for (std::size_t j = 0; j < tm.exp.size() && j < n; ++j) {
        e[j + 1] = tm.exp[j];
        deg += tm.exp[j];
      }
      e[0] = d - deg;
      e[t_var] = 1;
      terms.push_back({std::move(e), tm.coeff});
    }
    for (const auto& [var, coeff] : {std::pair<std::size_t, int>{i + 1, 1}, {0, -1}}) {
      Exponents eu(nv, 0), et(nv, 0);
      eu[var] = d;
      eu[u_var] = 1;
      et[var] = d;
      et[t_var] = 1;
      terms.push_back({std::move(eu), mpq_class(coeff)});
      terms.push_back({std::move(et), mpq_class(-coeff)});
    }
    eqs.push_back(GbPoly::from_terms(std::move(terms), nv));
  }
  std::vector<GbTerm> chart_terms;
  for (std::size_t j = 0; j <= n; ++j) {
    Exponents e(nv, 0);
    e[j] = 1;
    chart_terms.push_back({std::move(e), a[j]});
  }
  chart_terms.push_back({Exponents(nv, 0), mpq_class(-1)});
  eqs.push_back(GbPoly::from_terms(std::move(chart_terms), nv));
  ProjectiveSystem out{CompiledSystem(eqs), {}};
  for (const mpq_class& q : a) out.chart.push_back(coeff_double(q));
  return out;
}

struct CarefulEnd {
  enum class Kind { Finite, AtInfinity, Lost } kind = Kind::Lost;
  ComplexPoint x;  // the affine endpoint when Finite
};

// Tracks total-degree path `start` again in projective coordinates with the Cauchy end game.
CarefulEnd track_carefully(const ProjectiveSystem& ps, const CompiledSystem& target,
                           Complex64 gamma, std::span<const Complex64> start,
                           const HomotopyOpts& opts) {
  constexpr double kEndGameRadius = 0.05;
  constexpr std::uint64_t kDirectSteps = 400;
  const std::size_t n = start.size();
  ComplexPoint x(n + 1);
  Complex64 s = ps.chart[0];
  for (std::size_t j = 0; j < n; ++j) s = s + ps.chart[j + 1] * start[j];
  x[0] = cdiv({1.0, 0.0}, s);
  for (std::size_t j = 0; j < n; ++j) x[j + 1] = cdiv(start[j], s);
  ParamHomotopy h(ps.p, gamma);
  const std::uint64_t budget = opts.max_tracker_steps > kOverflowSteps / 4
                                   ? kOverflowSteps
                                   : opts.max_tracker_steps * 4;
  CarefulTracker tr(h, budget);
  auto seg = [](double v) { return std::pair<Complex64, Complex64>{{v, 0.0}, {1.0, 0.0}}; };
  double step = opts.dt_initial / 4.0;
  if (!tr.follow(x, seg, 0.0, 1.0 - kEndGameRadius, step, 2.5 * opts.dt_initial)) return {};
  CarefulEnd out;
  {
    // Most paths tracked again end at a regular finite root (of large modulus, say) and need no
    // end game: straight on to t = 1, kept when the end is a well-conditioned root.
    CarefulTracker direct(h, kDirectSteps);
    ComplexPoint y = x;
    double direct_step = step;
    if (direct.follow(y, seg, 1.0 - kEndGameRadius, 1.0, direct_step, 2.5 * opts.dt_initial) &&
        modulus(y[0]) > 1e-8 * scale_of(y)) {
      ComplexPoint affine(n);
      for (std::size_t j = 0; j < n; ++j) affine[j] = cdiv(y[j + 1], y[0]);
      if (auto r = regular_root_near(target, std::move(affine), true)) {
        out.kind = CarefulEnd::Kind::Finite;
        out.x = std::move(*r);
        return out;
      }
    }
  }
  std::optional<ComplexPoint> end = cauchy_endpoint(tr, std::move(x), kEndGameRadius, step);
  if (!end) return {};
  const double x0 = modulus((*end)[0]);
  double big = 0.0;
  for (std::size_t j = 1; j <= n; ++j) big = std::fmax(big, modulus((*end)[j]));
  if (!std::isfinite(x0) || !std::isfinite(big)) return {};
  if (!(x0 > 1e-8 * big)) {
    out.kind = CarefulEnd::Kind::AtInfinity;
    return out;
  }
  out.kind = CarefulEnd::Kind::Finite;
  out.x.resize(n);
  for (std::size_t j = 0; j < n; ++j) out.x[j] = cdiv((*end)[j + 1], (*end)[0]);
  return out;
}

bool all_finite(std::span<const Complex64> x) {
  for (Complex64 z : x) {
    if (!std::isfinite(z.re) || !std::isfinite(z.im)) return false;
  }
  return true;
}

// One run of the total-degree homotopy with one gamma: the endpoints by path, and how many paths
// were lost (their end stayed unknown, so a root may be missing).
struct TotalDegreeRun {
  std::vector<std::optional<ComplexPoint>> ends;
  std::uint64_t lost = 0;
};

TotalDegreeRun total_degree_run(std::span<const GbPoly> polys, const CompiledSystem& target,
                                std::span<const std::uint32_t> degrees,
                                const std::vector<ComplexPoint>& starts, Complex64 gamma,
                                const HomotopyOpts& opts,
                                std::optional<ProjectiveSystem>& projective) {
  const Homotopy h = TotalDegreeHomotopy{&target, degrees, gamma};
  TotalDegreeRun run;
  auto& by_path = run.ends;
  by_path.resize(starts.size());
  for (std::size_t p = 0; p < starts.size(); ++p) {
    PathOutcome o = track_path(h, starts[p], opts);
    if (o.end) by_path[p] = std::move(*o.end);
  }
  retrack_jumped_paths(
      [&](std::size_t p, const HomotopyOpts& o) { return track_path(h, starts[p], o); }, target,
      by_path, opts);
  // Failed paths, endpoints that are not at a well-conditioned root (near a singular root the
  // endpoint is only as good as the square root of the tolerance, often not real within the
  // real test), and paths still sharing a regular root are tracked again carefully.
  std::vector<bool> again(starts.size(), false);
  for (std::size_t p : paths_sharing_a_regular_root(target, by_path, true)) again[p] = true;
  for (std::size_t p = 0; p < starts.size(); ++p) {
    if (!by_path[p] || !all_finite(*by_path[p]) || !regular_root_near(target, *by_path[p], true))
      again[p] = true;
  }
  std::vector<bool> lost(starts.size(), false);
  for (std::size_t p = 0; p < starts.size(); ++p) {
    if (!again[p]) continue;
    if (!projective) projective = projective_total_degree(polys, degrees);
    CarefulEnd e = track_carefully(*projective, target, gamma, starts[p], opts);
    switch (e.kind) {
      case CarefulEnd::Kind::Finite: {
        if (auto r = regular_root_near(target, e.x)) e.x = std::move(*r);
        // A real end that real Newton cannot turn into a root gives no point: lost.
        bool real = true;
        for (Complex64 z : e.x) real = real && std::fabs(z.im) < kRealTol;
        if (real) {
          RealPoint xr(e.x.size());
          for (std::size_t i = 0; i < xr.size(); ++i) xr[i] = e.x[i].re;
          lost[p] = !homotopy_newton_refine(target, std::move(xr), opts.endpoint_tol,
                                            opts.newton_max_iters);
        }
        by_path[p] = std::move(e.x);
        break;
      }
      case CarefulEnd::Kind::AtInfinity:
        by_path[p].reset();
        break;
      case CarefulEnd::Kind::Lost:
        // A first endpoint stays a candidate: whatever it gives is still refined and checked.
        lost[p] = true;
        break;
    }
  }
  // Paths that still meet on a regular root: all but one of each root are lost.
  const std::vector<std::size_t> shared = paths_sharing_a_regular_root(target, by_path, true);
  std::vector<ComplexPoint> roots;
  for (std::size_t p : shared) {
    const std::optional<ComplexPoint> r = regular_root_near(target, *by_path[p], true);
    if (!r) continue;
    bool seen = false;
    for (const ComplexPoint& q : roots) seen = seen || max_dist(q, *r) <= 1e-8 * scale_of(q);
    if (seen) {
      lost[p] = true;
    } else {
      roots.push_back(*r);
    }
  }
  run.lost = static_cast<std::uint64_t>(std::count(lost.begin(), lost.end(), true));
  return run;
}

std::size_t distinct_finite(const std::vector<ComplexPoint>& ends, double tol) {
  std::vector<const ComplexPoint*> kept;
  for (const ComplexPoint& e : ends) {
    bool finite = true;
    for (Complex64 z : e) finite = finite && std::isfinite(z.re) && std::isfinite(z.im);
    if (!finite) continue;
    bool repeat = false;
    for (const ComplexPoint* k : kept) {
      double s = 0.0;
      for (std::size_t i = 0; i < e.size(); ++i) {
        const Complex64 d = e[i] - (*k)[i];
        s += d.re * d.re + d.im * d.im;
      }
      if (std::sqrt(s) < tol) {
        repeat = true;
        break;
      }
    }
    if (!repeat) kept.push_back(&e);
  }
  return kept.size();
}

// The number of endpoints whose Newton limits are well-conditioned roots at least tol apart from
// each other.
std::size_t distinct_regular(const CompiledSystem& f, const std::vector<ComplexPoint>& ends,
                             double tol) {
  std::vector<ComplexPoint> kept;
  for (const ComplexPoint& e : ends) {
    std::optional<ComplexPoint> r = regular_root_near(f, e);
    if (!r) continue;
    bool repeat = false;
    for (const ComplexPoint& k : kept) {
      double s = 0.0;
      for (std::size_t i = 0; i < k.size(); ++i) {
        const Complex64 d = (*r)[i] - k[i];
        s += d.re * d.re + d.im * d.im;
      }
      if (!(std::sqrt(s) >= tol)) {
        repeat = true;
        break;
      }
    }
    if (!repeat) kept.push_back(std::move(*r));
  }
  return kept.size();
}

}  // namespace

std::expected<std::vector<CertifiedSolution>, HomotopyError> homotopy_solve(
    std::span<const kernel::ExprId> equations, std::span<const kernel::ExprId> unknowns,
    const kernel::ExprPool& pool, const HomotopyOpts& opts) {
  auto r = homotopy_solve_report(equations, unknowns, pool, opts);
  if (!r) return std::unexpected(std::move(r).error());
  return std::move(r->solutions);
}

std::expected<HomotopyReport, HomotopyError> homotopy_solve_report(
    std::span<const kernel::ExprId> equations, std::span<const kernel::ExprId> unknowns,
    const kernel::ExprPool& pool, const HomotopyOpts& opts) {
  if (equations.size() != unknowns.size()) {
    return std::unexpected(HomotopyError::from_solver(SolverError::equation_count()));
  }
  auto polys = exprs_to_poly_system(equations, unknowns, pool);
  if (!polys) return std::unexpected(HomotopyError::from_solver(std::move(polys).error()));
  return homotopy_solve_polys_report(*polys, opts);
}

std::expected<std::vector<CertifiedSolution>, HomotopyError> homotopy_solve_polys(
    std::span<const GbPoly> polys, const HomotopyOpts& opts) {
  auto r = homotopy_solve_polys_report(polys, opts);
  if (!r) return std::unexpected(std::move(r).error());
  return std::move(r->solutions);
}

std::expected<HomotopyReport, HomotopyError> homotopy_solve_polys_report(
    std::span<const GbPoly> polys, const HomotopyOpts& opts) {
  if (auto bad = check_homotopy_opts(opts)) corvenna::fatal(*bad);
  const std::size_t n = polys.size();
  for (const GbPoly& p : polys) {
    if (p.n_vars != n) {
      return std::unexpected(HomotopyError::from_solver(SolverError::equation_count()));
    }
  }
  constexpr std::uint64_t kOverflow = std::numeric_limits<std::uint64_t>::max();
  std::vector<std::uint64_t> deg64(n);
  std::uint64_t bezout = 1;
  for (std::size_t i = 0; i < n; ++i) {
    deg64[i] = std::max<std::uint64_t>(poly_total_degree(polys[i]), 1);
    if (bezout > kOverflow / deg64[i])
      return std::unexpected(HomotopyError::bezout_budget(kOverflow));
    bezout *= deg64[i];
  }
  // Start points are materialised before tracking, so the point limit caps any budget.
  const std::uint64_t budget = std::min<std::uint64_t>(opts.max_bezout_paths, kMaxPoints);
  const CompiledSystem target(polys);
  std::vector<ComplexPoint> ends;
  bool have_ends = false;

  if (polyhedral_applicable(polys)) {
    const std::uint64_t paths = mixed_volume_2x2(polys).value_or(bezout);
    if (paths > budget) return std::unexpected(HomotopyError::bezout_budget(paths));
    const std::vector<PolyhedralCell> cells = polyhedral_start_system(polys[0], polys[1]);
    std::uint64_t points = 0;
    for (const PolyhedralCell& c : cells) points += c.start_points.size();
    if (points == paths) {
      for (const PolyhedralCell& c : cells) {
        const CompiledSystem start(c.start_system);
        const Homotopy h = LinearHomotopy{&target, &start};
        std::vector<ComplexPoint> e = track_all(h, c.start_points, opts);
        std::move(e.begin(), e.end(), std::back_inserter(ends));
      }
      // Paths from binomial starts may meet: unless every root the count promises was reached,
      // try the polyhedral homotopy, then the total degree.
      have_ends = distinct_finite(ends, opts.dedup_tol) >= paths;
      if (!have_ends) ends.clear();
    }
    // Under a generic lifting the cells' paths are branches of one homotopy and end on distinct
    // roots; a lifting whose paths still meet is replaced by the next.
    const Complex64 gamma = gamma_from_seed(opts.gamma_angle_seed);
    for (std::uint32_t lifting = 0; !have_ends && lifting < kLiftings; ++lifting) {
      const std::vector<LiftedCell> cells =
          polyhedral_lifted_cells(polys[0], polys[1], paths, lifting);
      if (cells.empty()) continue;
      std::vector<CompiledSystem> lifted;
      lifted.reserve(cells.size());
      std::vector<std::pair<std::size_t, const ComplexPoint*>> starts;  // (cell, start point)
      for (std::size_t k = 0; k < cells.size(); ++k) {
        lifted.emplace_back(cells[k].homotopy);
        for (const ComplexPoint& s : cells[k].cell.start_points) starts.emplace_back(k, &s);
      }
      auto track = [&](std::size_t p, const HomotopyOpts& o) {
        return track_path(PolyhedralHomotopy{&lifted[starts[p].first], gamma},
                          *starts[p].second, o);
      };
      // A failed path is not tracked again, so it leaves a root unreached: the lifting is given up
      // at the first one.
      std::vector<std::optional<ComplexPoint>> by_path(starts.size());
      bool failed = false;
      for (std::size_t p = 0; p < starts.size() && !failed; ++p) {
        PathOutcome o = track(p, opts);
        if (o.end) by_path[p] = std::move(*o.end);
        failed = !o.end;
      }
      if (failed) continue;
      retrack_jumped_paths(track, target, by_path, opts);
      for (auto& e : by_path) {
        if (e) ends.push_back(std::move(*e));
      }
      // Counted with multiplicity, the roots in C^2 number at most the mixed volume (both
      // equations have a constant term): that many distinct regular roots are all of them. An
      // endpoint near a singular root, or far out where a small residual proves nothing, leaves
      // the count short and the total degree decides.
      have_ends = distinct_regular(target, ends, opts.dedup_tol) >= paths;
      if (!have_ends) ends.clear();
    }
  }
  std::uint64_t paths = 0, lost = 0;
  if (have_ends) {
    paths = ends.size();
  } else {
    if (bezout > budget) return std::unexpected(HomotopyError::bezout_budget(bezout));
    std::vector<std::uint32_t> degrees(n);
    for (std::size_t i = 0; i < n; ++i) degrees[i] = static_cast<std::uint32_t>(deg64[i]);
    const std::vector<ComplexPoint> starts = total_degree_start_points(degrees);
    paths = starts.size();
    std::optional<ProjectiveSystem> projective;
    // A run that lost paths is followed by runs under other gammas, whose paths take other
    // routes; their endpoints join the candidates, and the root set is complete as soon as one
    // run lost nothing.
    const std::uint64_t seed = opts.gamma_angle_seed.value_or(kDefaultGammaSeed);
    ends.clear();
    for (std::uint64_t k = 0; k < kGammaRuns; ++k) {
      TotalDegreeRun run = total_degree_run(polys, target, degrees, starts,
                                            gamma_from_seed(seed + k), opts, projective);
      for (auto& e : run.ends) {
        if (e) ends.push_back(std::move(*e));
      }
      lost = k == 0 ? run.lost : std::min(lost, run.lost);
      if (lost == 0) break;
    }
  }

  // Real end game: nearly real endpoints, polished by real Newton.
  std::vector<Candidate> cands;
  for (const ComplexPoint& e : ends) {
    bool real = true;
    for (Complex64 z : e) real = real && std::fabs(z.im) < kRealTol;
    if (!real) continue;
    RealPoint x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = e[i].re;
    if (auto r = homotopy_newton_refine(target, std::move(x), opts.endpoint_tol,
                                        opts.newton_max_iters)) {
      cands.push_back({std::move(*r), std::nullopt});
    }
  }

  // Repeats: within dedup_tol of a kept solution, unless both enclosures are proven and apart.
  const EndpointCertifier certifier(polys, target);
  auto certify = [&](Candidate& c) {
    if (!c.cert) c.cert = certifier.certify(c.x, opts.certify_prec_bits);
  };
  std::vector<Candidate> kept;
  for (Candidate& c : cands) {
    bool repeat = false;
    for (Candidate& k : kept) {
      if (!(distance(c.x, k.x) < opts.dedup_tol)) continue;
      certify(c);
      certify(k);
      if (!provably_distinct(c, k)) {
        repeat = true;
        break;
      }
    }
    if (!repeat) kept.push_back(std::move(c));
  }

  std::vector<CertifiedSolution> out;
  out.reserve(kept.size());
  for (Candidate& k : kept) {
    certify(k);
    EndpointCertificate& c = *k.cert;
    out.push_back({std::move(k.x), c.max_residual, c.smale_alpha, c.smale_certified,
                   std::move(c.enclosures)});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const CertifiedSolution& a, const CertifiedSolution& b) {
                     return coords_less(a.coordinates, b.coordinates);
                   });
  return HomotopyReport{std::move(out), paths, lost};
}

}  // namespace corvenna::solver
