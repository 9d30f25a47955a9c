// corvenna/solver: the homotopy solve, from the start systems to the certified real solutions.
#include "core/solver/homotopy.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/base/fatal.hpp"
#include "core/base/limits.hpp"
#include "core/base/stoppable_sort.hpp"
#include "core/solver/homotopy_detail.hpp"
#include "core/solver/poly_system.hpp"
#include "core/solver/polyhedral.hpp"

namespace corvenna::solver {

using namespace homotopy_detail;

namespace {

// Endpoints whose coordinates all have |imaginary part| below this are taken as real.
constexpr double kRealTol = 1e-6;
// Liftings of the polyhedral homotopy tried before the total-degree start.
constexpr std::uint32_t kLiftings = 4;
// Runs of the total-degree homotopy, each under its own gamma, while paths are lost.
constexpr std::uint64_t kGammaRuns = 3;

}  // namespace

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

}  // namespace

namespace homotopy_detail {

std::optional<ComplexPoint> regular_root_near(const CompiledSystem& f, ComplexPoint x,
                                              bool against_terms) {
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

}  // namespace homotopy_detail

namespace {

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
  cancel::sort(order.begin(), order.end());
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
  cancel::stable_sort(out.begin(), out.end(),
                   [](const CertifiedSolution& a, const CertifiedSolution& b) {
                     return coords_less(a.coordinates, b.coordinates);
                   });
  return HomotopyReport{std::move(out), paths, lost};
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

}  // namespace corvenna::solver
