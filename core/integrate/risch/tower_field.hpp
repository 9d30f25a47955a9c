// corvenna/integrate/risch: TExpr, an element of the tower field Q(x)(t), and the Risch
// differential equations solved in it.
//
// t is one transcendental generator over Q(x): exponential (t = exp(η), t′ = η′·t) or logarithmic
// (t = log(u), t′ = u′/u). A TExpr is num/den, two polynomials in t with RatFn coefficients, kept
// in one normal form (coprime, trimmed, den monic in t, zero as (empty, [1])), so equality is a
// structural comparison. Arithmetic needs only the values; differentiation takes the tower datum
// d (η′ or u′/u) as an argument, in an exponential and a logarithmic form. Code above (solvers,
// radical extensions) is written once over TowerKind and instantiated for both.
//
//   const RatFn one = RatFn::from_i64(1);                       // t = exp(x): datum η′ = 1
//   TExpr t = TExpr::generator();
//   auto y = solve_tower_rde_exp(one, TExpr::from_i64(1), t, std::nullopt);   // y′ + y = t
//   // *y == t/2
//
// The solvers are undetermined coefficients over a fixed ansatz (numerators of t-degree ≤ 3 and
// x-degree ≤ w, 5 ≤ w ≤ 48, over a short list of candidate denominators): an absent answer means
// no solution of that shape, not a proof that none exists. Every answer is checked against the
// whole equation before it is returned.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <gmpxx.h>

#include "core/field/dense.hpp"
#include "core/field/linear.hpp"
#include "core/integrate/risch/ratfn.hpp"

namespace corvenna::integrate::risch {

// ---------------------------------------------------------------------------------------------
// Types

// Which kind of generator the top of the tower is; picks the derivation.
enum class TowerKind : std::uint8_t { Exp, Log };

namespace detail {
// [1], the denominator of every polynomial in t. Out of line: GCC 12 fails on an aggregate
// default member initialiser of this depth inside templates.
[[nodiscard]] RatFnPoly texpr_unit_den();
}  // namespace detail

struct TExpr {
  RatFnPoly num;
  RatFnPoly den = detail::texpr_unit_den();

  // ---- construction

  // The normalised num/den (both taken over). Stops with "TExpr: zero denominator" when den is
  // zero, whatever num is.
  [[nodiscard]] static TExpr make(RatFnPoly num, RatFnPoly den);
  [[nodiscard]] static TExpr from_ratfn(field::RatFn c);
  [[nodiscard]] static TExpr from_i64(std::int64_t n);
  [[nodiscard]] static TExpr generator();
  // c·x^i·t^j. Only the solvers' small ansatz calls it; an exponent past kMaxDenseDegree is a
  // caller's bug and stops the operation.
  [[nodiscard]] static TExpr monomial(std::uint64_t j, std::uint64_t i, const mpq_class& c);

  // ---- arithmetic

  [[nodiscard]] static TExpr add(const TExpr& a, const TExpr& b);
  [[nodiscard]] static TExpr mul(const TExpr& a, const TExpr& b);
  [[nodiscard]] static TExpr neg(const TExpr& a);
  [[nodiscard]] static TExpr sub(const TExpr& a, const TExpr& b);
  // 1/a, absent for zero.
  [[nodiscard]] static std::optional<TExpr> recip(const TExpr& a);
  [[nodiscard]] static bool eq(const TExpr& a, const TExpr& b);
  // den(T)·L as a polynomial in t (denominator [1]), L ∈ Q[x] the lcm of the denominators of all
  // coefficients of T: the t-polynomial whose multiple clears every denominator of T.
  [[nodiscard]] static TExpr common_denominator(const TExpr& t);

  // ---- derivation (d = η′ for exp, u′/u for log)

  template <TowerKind K>
  [[nodiscard]] static TExpr derivative(const field::RatFn& d, const TExpr& t);
  [[nodiscard]] static TExpr derivative_exp(const field::RatFn& d, const TExpr& t);
  [[nodiscard]] static TExpr derivative_log(const field::RatFn& d, const TExpr& t);
  // T′/T, absent for zero.
  template <TowerKind K>
  [[nodiscard]] static std::optional<TExpr> logarithmic_derivative(const field::RatFn& d,
                                                                   const TExpr& t);
  [[nodiscard]] static std::optional<TExpr> logarithmic_derivative_exp(const field::RatFn& d,
                                                                       const TExpr& t);
  [[nodiscard]] static std::optional<TExpr> logarithmic_derivative_log(const field::RatFn& d,
                                                                       const TExpr& t);

  [[nodiscard]] bool is_zero() const { return num.empty(); }
  bool operator==(const TExpr& o) const { return eq(*this, o); }
};

// ---------------------------------------------------------------------------------------------
// Supporting operations

// Coefficientwise derivative of Σ a_i·t^i: entry i is a_i′ + i·η′·a_i (exp) or
// a_i′ + (i+1)·(u′/u)·a_{i+1} (log); trimmed.
[[nodiscard]] RatFnPoly texpr_coeffs_derivative_exp(const RatFnPoly& a, const field::RatFn& d);
[[nodiscard]] RatFnPoly texpr_coeffs_derivative_log(const RatFnPoly& a, const field::RatFn& d);
// The lcm of a and b (b when a is zero, a when b is zero); not made monic.
[[nodiscard]] field::QPoly qpoly_lcm(const field::QPoly& a, const field::QPoly& b);
[[nodiscard]] RatFnPoly ratfnpoly_lcm(const RatFnPoly& a, const RatFnPoly& b);

// ---------------------------------------------------------------------------------------------
// The tower field as a coefficient field of dense.hpp. It carries no data; the kind only tells the
// exponential and the logarithmic instances apart (they compute the same thing).

template <TowerKind K>
struct TExprField : StaticOpsField<TExpr> {};
static_assert(field::CoeffField<TExprField<TowerKind::Exp>>);
using TExprExpField = TExprField<TowerKind::Exp>;
using TExprLogField = TExprField<TowerKind::Log>;

// Polynomials (in a further variable, e.g. a radical y) with TExpr coefficients.
using TExprPoly = std::vector<TExpr>;

inline TExprPoly texprpoly_sub_exp(const TExprPoly& a, const TExprPoly& b) {
  return field::poly_sub(TExprExpField{}, a, b);
}
inline TExprPoly texprpoly_mul_exp(const TExprPoly& a, const TExprPoly& b) {
  return field::poly_mul(TExprExpField{}, a, b);
}
inline TExprPoly texprpoly_mul_log(const TExprPoly& a, const TExprPoly& b) {
  return field::poly_mul(TExprLogField{}, a, b);
}
inline TExprPoly texprpoly_scale_exp(const TExprPoly& p, const TExpr& c) {
  return field::poly_scale(TExprExpField{}, p, c);
}
inline TExprPoly texprpoly_scale_log(const TExprPoly& p, const TExpr& c) {
  return field::poly_scale(TExprLogField{}, p, c);
}
inline std::pair<TExprPoly, TExprPoly> texprpoly_divrem_exp(const TExprPoly& a,
                                                            const TExprPoly& b) {
  return field::poly_divrem(TExprExpField{}, a, b);
}
inline std::pair<TExprPoly, TExprPoly> texprpoly_divrem_log(const TExprPoly& a,
                                                            const TExprPoly& b) {
  return field::poly_divrem(TExprLogField{}, a, b);
}
// The inverse of a modulo m, absent when gcd(a, m) is not a non-zero constant.
inline std::optional<TExprPoly> texprpoly_inverse_mod_exp(const TExprPoly& a, const TExprPoly& m) {
  return field::poly_inverse_mod(TExprExpField{}, a, m);
}
inline std::optional<TExprPoly> texprpoly_inverse_mod_log(const TExprPoly& a, const TExprPoly& m) {
  return field::poly_inverse_mod(TExprLogField{}, a, m);
}

// ---------------------------------------------------------------------------------------------
// Risch differential equation y′ + f·y = g in the tower field

// A linear system over Q: rows of n rationals each, one right-hand entry per row.
struct RationalLinearSystem {
  field::QRows rows;
  std::vector<mpq_class> rhs;
};

// max(0, D) + max(0, e) + 2, D the largest x-degree of any numerator or denominator polynomial of
// any coefficient of a and b.
[[nodiscard]] std::uint64_t tower_rde_degree_bound(const TExpr& a, const TExpr& b, std::int64_t e);
// The ansatz's x-degree limit w for a bound: 5 when absent or below 6, at most 48.
[[nodiscard]] std::uint64_t tower_rde_x_degree_limit(std::optional<std::uint64_t> bound);
// [1, G, F, G·F, G², G²·F, G·F²] (F, G the common denominators of f, g), adjacent repeats removed.
[[nodiscard]] std::vector<TExpr> tower_rde_denominator_candidates(const TExpr& f, const TExpr& g);
// Σ c_m·images[m] = g as rows over Q: t-denominators cleared first, then x-denominators one power
// of t at a time; rows by power of t, then of x.
[[nodiscard]] RationalLinearSystem tower_rde_linear_system(std::span<const TExpr> images,
                                                           const TExpr& g);
// The exact solver's answer (field::solve_linear_system_q): free unknowns are 0; absent when the
// system is inconsistent.
[[nodiscard]] std::optional<std::vector<mpq_class>> solve_rational_linear_system(
    RationalLinearSystem sys, std::size_t n);

template <TowerKind K>
[[nodiscard]] std::optional<TExpr> solve_tower_rde(const field::RatFn& d, const TExpr& f,
                                                   const TExpr& g,
                                                   std::optional<std::uint64_t> bound);
[[nodiscard]] std::optional<TExpr> solve_tower_rde_exp(const field::RatFn& d, const TExpr& f,
                                                       const TExpr& g,
                                                       std::optional<std::uint64_t> bound);
[[nodiscard]] std::optional<TExpr> solve_tower_rde_log(const field::RatFn& d, const TExpr& f,
                                                       const TExpr& g,
                                                       std::optional<std::uint64_t> bound);
// With the bound tower_rde_degree_bound(f, g, e), e the larger x-degree of d's num and den.
[[nodiscard]] std::optional<TExpr> solve_tower_rde_exp_bounded(const field::RatFn& d,
                                                               const TExpr& f, const TExpr& g);
[[nodiscard]] std::optional<TExpr> solve_tower_rde_log_bounded(const field::RatFn& d,
                                                               const TExpr& f, const TExpr& g);
[[nodiscard]] std::optional<TExpr> solve_tower_rde_exp_unbounded(const field::RatFn& d,
                                                                 const TExpr& f, const TExpr& g);
[[nodiscard]] std::optional<TExpr> solve_tower_rde_log_unbounded(const field::RatFn& d,
                                                                 const TExpr& f, const TExpr& g);

// ---------------------------------------------------------------------------------------------
// Coupled Risch differential equation Y′ + F·Y = G in E = K(y), yⁿ = b, b ∈ K = Q(x)(t) non-zero.
// An element of E is the list of its n coefficients v_k of y^k; y′ = (1/n)·(b′/b)·y.

using TExprList = std::vector<TExpr>;

// V's first n entries, padded with zeros to exactly n.
[[nodiscard]] TExprList texprs_padded(std::size_t n, const TExprList& v);
// The product in E, reduced with yⁿ = b, as exactly n entries.
[[nodiscard]] TExprList radical_coeffs_mul(const TExpr& b, std::size_t n, const TExprList& a,
                                           const TExprList& c);
// Entry k is v_k′ + (k/n)·(b′/b)·v_k (zero beyond V), n entries; absent when b is zero.
template <TowerKind K>
[[nodiscard]] std::optional<TExprList> radical_coeffs_derivative(const field::RatFn& d,
                                                                 const TExpr& b, std::size_t n,
                                                                 const TExprList& v);
[[nodiscard]] std::optional<TExprList> radical_coeffs_derivative_exp(const field::RatFn& d,
                                                                     const TExpr& b, std::size_t n,
                                                                     const TExprList& v);
[[nodiscard]] std::optional<TExprList> radical_coeffs_derivative_log(const field::RatFn& d,
                                                                     const TExpr& b, std::size_t n,
                                                                     const TExprList& v);
// The largest tower_rde_degree_bound(T, T, e) over T = b and every entry of F and G.
[[nodiscard]] std::uint64_t radical_rde_degree_bound(const TExpr& b, const TExprList& f,
                                                     const TExprList& g, std::int64_t e);
// The tower system of each component k < n (entry k of every image, right side G[k]), stacked in
// component order.
[[nodiscard]] RationalLinearSystem radical_rde_linear_system(std::span<const TExprList> images,
                                                             const TExprList& g, std::size_t n);

// Y (exactly n entries) with Y′ + F·Y = G, or absent: for n < 2, b = 0, an ansatz past the dense
// size limit (n²·4·(w+1) image entries beyond kMaxDenseDegree), or no solution of the ansatz
// shape. F and G may be longer or shorter than n; the degree bound looks at every entry given.
template <TowerKind K>
[[nodiscard]] std::optional<TExprList> solve_radical_rde_coupled(const field::RatFn& d,
                                                                 std::size_t n, const TExpr& b,
                                                                 const TExprList& f,
                                                                 const TExprList& g);
[[nodiscard]] std::optional<TExprList> solve_radical_rde_coupled_exp(const field::RatFn& d,
                                                                     std::size_t n, const TExpr& b,
                                                                     const TExprList& f,
                                                                     const TExprList& g);
[[nodiscard]] std::optional<TExprList> solve_radical_rde_coupled_log(const field::RatFn& d,
                                                                     std::size_t n, const TExpr& b,
                                                                     const TExprList& f,
                                                                     const TExprList& g);

}  // namespace corvenna::integrate::risch
