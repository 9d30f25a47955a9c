// corvenna/integrate/risch: the transcendental generators of an integrand, the shape tests that
// send it to the exponential or logarithmic case, its coefficients as a polynomial in one
// generator, and the builders with which the exponential case writes c·θ^k back.
//
//   std::vector<TowerGenerator> g = tower_generators(e, x, pool);   // exp(exp(x)): outer, inner
//   bool exp_case = is_exp_tower_candidate(e, x, pool);              // x·exp(2x): true
//   auto cs = generator_coefficients(e, t, pool);                    // 3t² + 2t + 5: [0+5, 0+2,
//   0+3]
//
// The generator list and the predicates only read the pool; the coefficient split and the
// builders intern unsimplified nodes, which callers simplify where they compare or answer. Every
// walk runs on the kernel's post-order driver, so deep nesting never reaches the C stack. Ids
// outside the pool stop the operation with "ExprPool: ExprId out of range".
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"
#include "core/kernel/walk.hpp"

namespace corvenna::integrate::risch {

using kernel::ExprId;
using kernel::ExprPool;

// ---- Types -------------------------------------------------------------------------------------

enum class GeneratorKind : std::uint32_t { Exp = 0, Log = 1 };

// One generator: exp(arg) or log(arg) whose argument depends on the variable; `node` is the call.
struct TowerGenerator {
  GeneratorKind kind;
  ExprId arg;
  ExprId node;

  friend bool operator==(const TowerGenerator&, const TowerGenerator&) = default;
};

// ---- Generators and shape tests ----------------------------------------------------------------

// Appends the one-argument "exp"/"log" calls of e whose argument depends on var, in pre-order (a
// call before the calls inside its argument), each node once and none already in `out`. Add, Mul,
// Pow and one-argument functions are walked into; functions of other arities and the other node
// kinds are not. `out` is extended, never cleared.
void collect_tower_generators(ExprId e, ExprId var, const ExprPool& pool,
                              std::vector<TowerGenerator>& out);
// The one node of e that is_match accepts, walking the arithmetic kinds and not into a match;
// absent when there is none or more than one distinct. Each distinct node is looked at once.
template <typename Match>
[[nodiscard]] std::optional<ExprId> only_node_where(ExprId e, const ExprPool& pool,
                                                    Match&& is_match) {
  std::optional<ExprId> found;
  std::vector<ExprId> stack{e};
  absl::flat_hash_set<ExprId> seen;
  while (!stack.empty()) {
    const ExprId id = stack.back();
    stack.pop_back();
    if (!seen.insert(id).second) continue;
    const kernel::ExprNode& n = pool.node(id);
    if (is_match(id, n)) {
      if (found && *found != id) return std::nullopt;
      found = id;
      continue;
    }
    if (!kernel::is_arith_kind(n.kind())) continue;
    for (std::size_t i = 0; i < kernel::child_count(n); ++i)
      stack.push_back(kernel::child_at(n, i));
  }
  return found;
}

[[nodiscard]] std::vector<TowerGenerator> tower_generators(ExprId e, ExprId var,
                                                           const ExprPool& pool);

// What the driver's routing, the shape tests below and the radical strategies read off e, all from
// one post-order walk over its distinct nodes. Add, Mul, Pow and Func are walked into; every other
// kind is a leaf that holds nothing.
struct IntegrandShape {
  bool depends = false;            // var occurs in e
  bool has_degree = true;          // expr_poly_degree: `degree` when set
  std::uint32_t degree = 0;
  bool exp_candidate = false;      // is_exp_tower_candidate
  bool log_candidate = false;      // is_log_tower_candidate
  bool dependent_radical = false;  // has_dependent_radical
  // A Pow with a Rational exponent or a "sqrt" of any arity, met through Add, Mul, Func arguments
  // and Pow bases (never exponents).
  bool any_radical = false;
  // A one-argument "cbrt" of something that depends on var, met the same way through one-argument
  // functions only.
  bool cbrt_radical = false;
  bool holds_generator = false;  // tower_generators(e) is not empty
  // The distinct radicals (n, b) over a tower (single_radical_over_tower, radical_tower.hpp): none
  // while radical_n is 0, else the first and whether there are others.
  std::uint64_t radical_n = 0;
  ExprId radicand{};
  bool several_radicals = false;

  bool one_radical() const { return radical_n != 0 && !several_radicals; }
};
[[nodiscard]] IntegrandShape classify_integrand(ExprId e, ExprId var, const ExprPool& pool);

// Whether the shape of e needs the exponential case: an exp of a non-linear argument, or a product
// of a linear exponential with a polynomial of degree ≥ 2, a negative power or a radical; x·exp(x)
// and exp(2x + 1) are left to the rules.
[[nodiscard]] bool is_exp_tower_candidate(ExprId e, ExprId var, const ExprPool& pool);
// Whether the shape of e needs the logarithmic case: a power log(u)^n with n ≥ 2, or a product of
// a log call with a factor that depends on var and is no log call.
[[nodiscard]] bool is_log_tower_candidate(ExprId e, ExprId var, const ExprPool& pool);

// The degree of e as a polynomial in var read structurally (Mul adds degrees, Add takes the
// largest, c^g(x) counts 0); absent when e is not one ((x + 1)^2, x^-1, sin x) or past 2^32 − 1.
[[nodiscard]] std::optional<std::uint32_t> expr_poly_degree(ExprId e, ExprId var,
                                                            const ExprPool& pool);
// Whether e holds a one-argument sqrt, or a power with a Rational exponent node, of something
// that depends on var (looking through Add, Mul and Pow bases only).
[[nodiscard]] bool has_dependent_radical(ExprId e, ExprId var, const ExprPool& pool);

// ---- Coefficients in a generator ---------------------------------------------------------------

// The coefficients c_0 … c_n with e = Σ c_k·t^k, read structurally from sums (at most 19 nested),
// products and integer powers of the node t; each entry is an unsimplified sum over an Integer 0
// (or the Integer 0 itself where no term arrived). Absent when e is no polynomial in t: a negative
// net power, a power of a sum holding t, t inside a function or a non-integer power alone, a
// degree past kMaxDenseDegree (core/base/limits.hpp: a huge power of t
// would pad a huge list) or a power sum that overflows 64 bits.
[[nodiscard]] std::optional<std::vector<ExprId>> generator_coefficients(ExprId e, ExprId t,
                                                                        ExprPool& pool);
// The step under generator_coefficients: adds the terms of e times the multiplier m to `coeffs`
// (pushing an Integer 0 first when it is empty); sums consume one unit of `depth` each and a zero
// budget fails. On failure the list holds what earlier terms added.
[[nodiscard]] bool decompose_in_generator(ExprId e, ExprId t, ExprPool& pool,
                                          std::vector<ExprId>& coeffs, ExprId m,
                                          std::uint32_t depth);
// True when e is the Integer 1.
[[nodiscard]] bool is_integer_one(ExprId e, const ExprPool& pool);

// ---- Exponential term builders -----------------------------------------------------------------

// θ^k for θ = exp(η): the Integer 1 for k = 0, θ itself for k = 1, else the new call exp(k·η)
// (never a power of θ), unsimplified.
[[nodiscard]] ExprId exp_power(std::int64_t k, ExprId eta, ExprId theta, ExprPool& pool);
// e when y is the Integer 1, else Mul(y, e).
[[nodiscard]] ExprId times_power(ExprId y, ExprId e, ExprPool& pool);

}  // namespace corvenna::integrate::risch
