// corvenna/real: one-variable cylindrical algebraic decomposition, the decider of one-quantifier
// sentences over the reals built on it, and satisfiability of interval constraints.
//
//   auto d = cad_decide(pool, pool.exists(x, pool.gt(x, zero)));   // true, witness {x: 1}
//   auto s = cad_satisfiable(pool, pool.gt(x, zero));              // Witness {"x": "1/10000"}
//
// A relation is read as the sign of the univariate integer polynomial left − right. Every claim of
// truth or falsity is decided exactly: rational points are evaluated exactly, and a relation at a
// real algebraic point is decided after its isolating interval has been refined until the
// relation's polynomial has no root in it (or shares the point as a root).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <absl/container/btree_map.h>
#include <absl/container/flat_hash_map.h>
#include <gmpxx.h>

#include "core/kernel/pool.hpp"
#include "core/logic/formula.hpp"
#include "core/poly/real_roots.hpp"
#include "core/poly/unipoly.hpp"
#include "core/real/error.hpp"

namespace corvenna::real {

using kernel::ExprId;
using kernel::ExprPool;
using logic::Formula;
using poly::RootInterval;
using poly::UniPoly;

// ---- evaluation at sample points --------------------------------------------------------------

mpq_class rational_midpoint(const mpq_class& a, const mpq_class& b);

// The truth of a quantifier-free formula at var = point.
[[nodiscard]] std::expected<bool, CadError> eval_at_rational(ExprPool& pool, ExprId var,
                                                             const Formula& f,
                                                             const mpq_class& point);
// The truth at the one root of the squarefree P strictly inside `interval` (an end that is a root of
// P is another root).
[[nodiscard]] std::expected<bool, CadError> eval_at_root(ExprPool& pool, ExprId var,
                                                         const Formula& f,
                                                         const RootInterval& interval,
                                                         const UniPoly& p);
// Whether G has a real root in the closed interval, by comparing isolating intervals.
[[nodiscard]] std::expected<bool, CadError> has_root_in_interval(const UniPoly& g,
                                                                 const RootInterval& interval);

// ---- projection and lifting -------------------------------------------------------------------

namespace cad {
// The discriminants res(p, ∂p/∂x) and pairwise resultants of the inputs with x eliminated,
// normalised over the other variables, ascending by id without repetitions.
[[nodiscard]] std::expected<std::vector<ExprId>, CadError> cad_project(
    ExprPool& pool, const std::vector<ExprId>& polys, ExprId elim);
}  // namespace cad

// The isolating intervals of the real roots of the non-zero polynomials taken together.
[[nodiscard]] std::expected<std::vector<RootInterval>, CadError> cad_lift_samples(
    const ExprPool& pool, const std::vector<ExprId>& polys, ExprId var);

// ---- deciding one-quantifier sentences --------------------------------------------------------

// A witness is a rational point where the body holds. When the body holds only at irrational
// roots, no rational point can stand for them and the decision has none.
struct Decision {
  bool truth = false;
  std::optional<absl::btree_map<ExprId, mpq_class>> witness;  // one entry when present
};

[[nodiscard]] std::expected<Decision, CadError> cad_decide(ExprPool& pool, ExprId id);

// ---- satisfiability of interval constraints ---------------------------------------------------

struct Endpoint {
  mpq_class value;
  bool strict = false;
};

struct VarInterval {
  std::optional<Endpoint> lower;
  std::optional<Endpoint> upper;
};

using IntervalBox = absl::flat_hash_map<ExprId, VarInterval>;

enum class BoxFailure : std::uint8_t { Unsatisfiable, Unsupported, SearchLimit };

// SearchLimit: the search over the alternatives of the Or nodes tried as many as it may
// (kSatSearchBudget, and two more per Or node of the formula, so that a formula whose search is
// linear is never cut off) without an answer; `search_limit` is that number.
struct SatOutcome {
  enum class Kind : std::uint8_t { Witness, Unsatisfiable, Unsupported, SearchLimit };
  Kind kind = Kind::Unsupported;
  std::vector<std::pair<std::string, std::string>> witness;  // symbol name, rational text
  std::uint64_t search_limit = 0;
};

// Alternatives of Or nodes a satisfiability search tries beyond two per Or node: the
// alternatives of a conjunction of disjunctions multiply.
inline constexpr std::uint64_t kSatSearchBudget = 100000;

SatOutcome cad_satisfiable(const ExprPool& pool, ExprId id);

// "3/4", "-5": the numerator, and "/" with the denominator unless it is 1.
std::string rational_text(const mpq_class& q);

}  // namespace corvenna::real
