// corvenna/solver: real solutions of square polynomial systems by homotopy continuation.
//
//   HomotopyOpts opts;                                     // the defaults
//   auto sols = homotopy_solve({eq}, {x}, pool, opts);     // x^2 - 2: [-sqrt 2, +sqrt 2]
//   sols->front().smale_certified;                         // true
//
// The equations become GbPoly values over the unknowns (core/solver/poly_system.hpp). A start
// system with known roots (x_i^d_i = 1 under a gamma rotation, or for two equations the binomial
// cells of core/solver/polyhedral.hpp) is deformed into the target along t in [0, 1]; every path
// is followed by an Euler predictor and a damped Newton corrector with adaptive step length. When
// the linear homotopies from the binomial cells miss roots (their paths may meet), the polyhedral
// homotopy of a second lifting is tracked from its cells; it counts as complete only with as many
// distinct regular roots as the mixed volume, else the solve starts from the total degree. Under
// the gamma homotopy each regular root ends exactly one path, so two paths ending on one regular
// root have jumped: they are tracked again with shorter steps. Real endpoints are polished by
// real Newton, repeats are removed, and each solution gets a Smale alpha estimate and ball
// enclosures. Everything runs in doubles except the enclosures (MPFR balls). A total-degree path
// that fails, ends away from a well-conditioned root or still shares one with another path is
// tracked again carefully in projective coordinates (roots of large modulus and paths to infinity
// stay at moderate points) with a Cauchy end game at t = 1 (singular roots); paths still lost
// then send the solve through other gammas, and the count of lost paths is reported with the
// solutions (homotopy_solve_report), so a missing root is never silent nor replaced by a wrong one.
//
// `smale_certified` is a proof, not an estimate: besides the double alpha estimate below 0.125 it
// needs a rigorous upper bound of alpha = beta * gamma below 0.125, computed exactly over Q from
// the full Taylor expansion at the point (every derivative order), and the enclosure radius is
// then at least 2 * beta, the proven distance to the true root (Blum, Cucker, Shub and Smale,
// "Complexity and Real Computation", ch. 8, the alpha theorem, which holds in the max norm). Two
// nearby endpoints whose certified enclosures are disjoint are different roots and both stay.
//
// Fallible entries return std::expected<..., HomotopyError>; a failed path is not an error of the
// solve (it is dropped). Pure functions of their arguments; nothing is kept between calls.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/ball/arb_ball.hpp"
#include "core/field/float_linear.hpp"
#include "core/kernel/pool.hpp"
#include "core/poly/groebner/gbpoly.hpp"
#include "core/solver/error.hpp"

namespace corvenna::solver {

// ---- types -----------------------------------------------------------------------------------

using field::Complex64;
using field::ComplexMatrix;  // the Jacobians: n rows of n entries
using field::modulus;
using field::RealMatrix;

using ComplexPoint = std::vector<Complex64>;
using RealPoint = std::vector<double>;

struct HomotopyOpts {
  std::optional<std::uint64_t> gamma_angle_seed = 31415926535897ull;  // absent = this default
  std::uint64_t max_tracker_steps = 50000;
  double dt_initial = 0.02;      // first and largest step length in t
  double dt_min = 1e-8;          // a path is given up below this step length; must be positive
  double corrector_tol = 1e-10;  // 8 x this accepts after the corrector's iteration budget
  double endpoint_tol = 1e-12;
  std::uint64_t newton_max_iters = 48;  // corrector and endpoint refinement
  double dedup_tol = 1e-5;
  std::uint64_t max_bezout_paths = 20000;
  std::uint32_t certify_prec_bits = 128;
};

struct CertifiedSolution {
  std::vector<double> coordinates;  // in the order of the unknowns
  double max_residual = 0.0;
  std::optional<double> smale_alpha;
  bool smale_certified = false;
  std::vector<ball::ArbBall> enclosures;  // one per coordinate, at certify_prec_bits
};

// ---- the entry -------------------------------------------------------------------------------

// The text of the first option that homotopy_solve cannot run with, or nothing: certify_prec_bits
// outside 1 ... ArbBall::kMaxPrecision, dt_min not positive, dt_initial below dt_min. The binding
// raises it as ValueError before solving; homotopy_solve stops with it as a fatal error.
[[nodiscard]] std::optional<std::string> check_homotopy_opts(const HomotopyOpts& opts);

// The real solutions of equations = 0 in the unknowns, sorted by coordinates. Errors: Solver
// (EquationCount before any conversion, NotPolynomial from the conversion) and BezoutBudget (path
// count above opts.max_bezout_paths, before any path is tracked). At least one equation.
[[nodiscard]] std::expected<std::vector<CertifiedSolution>, HomotopyError> homotopy_solve(
    std::span<const kernel::ExprId> equations, std::span<const kernel::ExprId> unknowns,
    const kernel::ExprPool& pool, const HomotopyOpts& opts);

// The solutions with the number of paths of the homotopy whose endpoints they come from and how
// many of those paths were lost: given up even after tracking again in projective coordinates
// with an end game and under other gammas, or still sharing a regular root with another path.
// Each lost path may hide a root, so a caller must not present the solutions as complete then.
struct HomotopyReport {
  std::vector<CertifiedSolution> solutions;
  std::uint64_t paths = 0;
  std::uint64_t lost = 0;
};
[[nodiscard]] std::expected<HomotopyReport, HomotopyError> homotopy_solve_report(
    std::span<const kernel::ExprId> equations, std::span<const kernel::ExprId> unknowns,
    const kernel::ExprPool& pool, const HomotopyOpts& opts);

// ---- gamma and the total-degree start ----------------------------------------------------------

// The angle of gamma from the seed (absent = the default seed) by a fixed xorshift step.
[[nodiscard]] double gamma_angle(std::optional<std::uint64_t> seed) noexcept;
[[nodiscard]] Complex64 gamma_from_seed(std::optional<std::uint64_t> seed) noexcept;
// The largest exponent sum over the terms; 0 for the zero polynomial.
[[nodiscard]] std::uint64_t poly_total_degree(const poly::groebner::GbPoly& p) noexcept;
// Every tuple of d_i-th roots of unity, first equation's index slowest. The caller bounds the
// count (the product of the degrees).
[[nodiscard]] std::vector<ComplexPoint> total_degree_start_points(
    std::span<const std::uint32_t> degrees);

// ---- evaluation ------------------------------------------------------------------------------

// p(x) in complex doubles, terms in the polynomial's order, coefficient num/den as doubles.
[[nodiscard]] Complex64 eval_poly_complex(const poly::groebner::GbPoly& p,
                                          std::span<const Complex64> x);
// The exact partial derivative with respect to variable j, over the same variables.
[[nodiscard]] poly::groebner::GbPoly poly_partial_derivative(const poly::groebner::GbPoly& p,
                                                             std::size_t j);
[[nodiscard]] ComplexMatrix complex_jacobian(std::span<const poly::groebner::GbPoly> polys,
                                             std::size_t n, std::span<const Complex64> x);

// A polynomial list with its coefficients as doubles and, unless asked not to, its first partial
// derivatives, prepared once per solve so that the tracker and the certification do not redo
// exact arithmetic. Its values are bit-identical to eval_poly_complex and complex_jacobian.
class CompiledSystem {
 public:
  explicit CompiledSystem(std::span<const poly::groebner::GbPoly> polys, bool with_jacobian = true);
  [[nodiscard]] std::size_t size() const noexcept { return values_.size(); }
  [[nodiscard]] std::size_t n_vars() const noexcept { return n_vars_; }
  // out[i] = f_i(x), out.size() >= size().
  void eval(std::span<const Complex64> x, std::span<Complex64> out) const;
  // jac[i * n_vars() + j] = d f_i / d x_j at x (row-major, size() rows).
  void jacobian(std::span<const Complex64> x, std::span<Complex64> jac) const;
  [[nodiscard]] Complex64 eval_one(std::size_t i, std::span<const Complex64> x) const;
  // The sums of the terms' moduli, sum |c| |x^e|, of each value and of each partial derivative
  // (laid out as jacobian): the scale against which rounding and conditioning are judged.
  void magnitudes(std::span<const Complex64> x, std::span<double> out) const;
  void jacobian_magnitudes(std::span<const Complex64> x, std::span<double> jac) const;

  // The same values from a table of the powers x_j^e the terms use, filled once per point by
  // power_table, so that the values and the derivatives at one point share it. Bit-identical to
  // eval and jacobian.
  [[nodiscard]] std::size_t power_table_size() const noexcept {
    return slots_.size() + square_first_.back();
  }
  // table.size() >= power_table_size().
  void power_table(std::span<const Complex64> x, std::span<Complex64> table) const;
  void eval_from(std::span<const Complex64> table, std::span<Complex64> out) const;
  void jacobian_from(std::span<const Complex64> table, std::span<Complex64> jac) const;

 private:
  struct Term {
    Complex64 coeff;
    std::uint32_t first;  // factors_[first, first + count): slots
    std::uint32_t count;
  };
  struct Range {
    std::uint32_t first;  // terms_[first, first + count)
    std::uint32_t count;
  };
  template <class Power>
  [[nodiscard]] Complex64 eval_range(Range r, Power power) const;
  [[nodiscard]] double magnitude_range(Range r, std::span<const Complex64> x) const;
  Range add_poly(const poly::groebner::GbPoly& p);

  std::size_t n_vars_ = 0;
  // The distinct (variable, exponent) pairs of the terms. A power table holds x_j^e at each
  // slot's index, then for each variable j the squares x_j^(2^k) the slots multiply, from
  // slots_.size() + square_first_[j] on.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> slots_;
  std::vector<std::uint32_t> factors_;  // the slot of each factor of each term
  std::vector<std::uint32_t> square_first_{0};
  std::vector<Term> terms_;
  std::vector<Range> values_;
  std::vector<Range> partials_;  // row-major: i * n_vars + j
};

// ---- path tracking ---------------------------------------------------------------------------

// H_i = (1 - t) gamma (x_i^d_i - 1) + t f_i(x).
struct TotalDegreeHomotopy {
  const CompiledSystem* target;
  std::span<const std::uint32_t> degrees;  // each at least 1
  Complex64 gamma;
};
// H_i = (1 - t) g_i(x) + t f_i(x).
struct LinearHomotopy {
  const CompiledSystem* target;
  const CompiledSystem* start;
};
// H_i(x, t) = P_i(x, t, u(t)) with u(t) = gamma + (1 - gamma) t: one polynomial over the n
// unknowns, t and u per equation, as polyhedral_lifted_cells makes them. u scales the terms that
// vanish at t = 0 by a complex factor that is 1 at t = 1, so that for real coefficients the paths
// do not meet at real values of t.
struct PolyhedralHomotopy {
  const CompiledSystem* target;  // over n + 2 variables: x, t, u
  Complex64 gamma;
};
using Homotopy = std::variant<TotalDegreeHomotopy, LinearHomotopy, PolyhedralHomotopy>;

// How one path ended: the endpoint or SingularJacobian / TrackerFailed, with the last t reached
// and the number of counted steps.
struct PathOutcome {
  std::expected<ComplexPoint, HomotopyError> end;
  double t = 0.0;
  std::uint64_t steps = 0;
};
[[nodiscard]] PathOutcome track_path(const Homotopy& h, ComplexPoint start,
                                     const HomotopyOpts& opts);

// Gauss-Jordan with partial pivoting on the modulus; nothing when a pivot is too small.
[[nodiscard]] std::optional<std::vector<Complex64>> solve_linear_complex(ComplexMatrix a,
                                                                         std::vector<Complex64> b);

// ---- endpoints and certification -------------------------------------------------------------

[[nodiscard]] std::optional<std::vector<double>> solve_linear_real(RealMatrix a,
                                                                   std::vector<double> b);
// Damped real Newton; nothing when the Jacobian is singular or the line search stalls.
[[nodiscard]] std::optional<RealPoint> homotopy_newton_refine(const CompiledSystem& f, RealPoint x,
                                                              double tol, std::uint64_t max_iters);

// The diagnostics of one real point. `proven_radius` is 2 * beta-bar rounded up when the rigorous
// alpha test passed (the true root lies in every enclosure), absent otherwise.
struct EndpointCertificate {
  double max_residual = 0.0;
  std::optional<double> smale_alpha;
  bool smale_certified = false;
  double radius = 1e-6;
  std::optional<double> proven_radius;
  std::vector<ball::ArbBall> enclosures;
};

// Certification of many points of one system: the exact second derivatives are formed and
// compiled once. `polys` and `f` must outlive it; f is the compiled form of polys.
class EndpointCertifier {
 public:
  EndpointCertifier(std::span<const poly::groebner::GbPoly> polys, const CompiledSystem& f);
  // prec must satisfy ArbBall::is_valid_precision.
  [[nodiscard]] EndpointCertificate certify(std::span<const double> x, std::uint32_t prec) const;

 private:
  std::span<const poly::groebner::GbPoly> polys_;
  const CompiledSystem* f_;
  CompiledSystem second_;  // d^2 f_i / dx_j dx_k at index (i * n + j) * n + k
};

// One point, preparing everything afresh.
[[nodiscard]] EndpointCertificate certify_endpoint(std::span<const poly::groebner::GbPoly> polys,
                                                   std::span<const double> x, std::uint32_t prec);

// 2 * beta-bar rounded up when an exact upper bound of alpha(f, x) = beta * gamma in the max norm
// is below 1/8, computed over Q from every Taylor coefficient at x; then x is an approximate zero
// and the real root it converges to lies within that distance in every coordinate. Nothing when
// the Jacobian at x is singular, the bound is not below 1/8, or the expansion is too large.
[[nodiscard]] std::optional<double> rigorous_alpha_radius(
    std::span<const poly::groebner::GbPoly> polys, std::span<const double> x);

}  // namespace corvenna::solver
