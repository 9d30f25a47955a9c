// corvenna/solver: the homotopies and the path tracker (Euler predictor, damped Newton corrector).
#include "core/solver/homotopy.hpp"

#include <algorithm>
#include <cmath>

#include "core/base/cancel.hpp"
#include "core/solver/homotopy_detail.hpp"

namespace corvenna::solver {

using namespace homotopy_detail;

namespace {

constexpr double kFinishT = 0.999999999999999;

// The NaN-ignoring maximum of the moduli (0 for none).
double complex_norm(std::span<const Complex64> v) noexcept {
  double m = 0.0;
  for (Complex64 z : v) m = std::fmax(m, modulus(z));
  return m;
}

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

std::optional<std::vector<Complex64>> solve_linear_complex(ComplexMatrix a,
                                                           std::vector<Complex64> b) {
  return field::solve_float(a, std::move(b), kComplexSolve);
}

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

}  // namespace corvenna::solver
