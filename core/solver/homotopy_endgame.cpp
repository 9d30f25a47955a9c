// corvenna/solver: paths tracked again in projective coordinates, with the Cauchy end game at t = 1.
#include "core/solver/homotopy.hpp"

#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

#include "core/base/cancel.hpp"
#include "core/solver/homotopy_detail.hpp"

namespace corvenna::solver {

using namespace homotopy_detail;

namespace {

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

}  // namespace

namespace homotopy_detail {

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

}  // namespace homotopy_detail

}  // namespace corvenna::solver
