// corvenna/pattern: matching patterns with wildcards, commutatively in sums and products.
//
// A pattern is an ordinary expression of the pool in which symbols whose names begin with a
// lowercase letter act as wildcards (core/pattern/wildcard.hpp) when the wildcards flag is on.
// match_pattern finds every match of a pattern anywhere in an expression:
//
//   // the pattern a + b (wildcards a, b) against x + y + z
//   std::vector<Bindings> all = match_pattern(a_plus_b, x_plus_y_plus_z, pool, true);
//   // one match: the wildcard with the lower id binds x (the operand with the lowest id), the
//   // other binds y + z
//
// How terms are read. Wildcards bind whole sub-expressions; a name is bound at most once, and
// binding it again must give the same id. An integer matches an integer of the same value seen
// as a signed 64-bit number (every integer outside that range reads as −2^63, so all of those look
// alike); a float, rational or any node kind other than symbols, integers, sums, products, powers
// and functions matches only itself (the same id). Symbols are compared by name only.
//
// How sums and products match. At nesting depths 0 to 5 the operands of a pattern sum (product)
// are matched against the subject's operands in any arrangement: with equal counts, the
// arrangements are tried in lexicographic order of the positions, the identity first; with fewer
// pattern operands, the last pattern operand (for a sum the one with the highest id) must be a
// wildcard, the others are placed on distinct subject operands one after another (positions
// tried in order) and the wildcard takes everything left (a sum with ids ascending, or a product
// in position order). The first arrangement that works is the result. From depth 6 on, operands
// match in stored order only.
//
// Work. The search explores arrangements depth first, drops subject operands that cannot match a
// pattern operand by their shape, stops a branch as soon as the remaining pattern operands cannot
// all be placed, and remembers branches that failed; it returns the first match of the order above.
// A sub-match answers alike whenever it meets the same pattern node, subject node, depth and
// bindings of the pattern's wildcards, so past its first steps a match remembers those answers:
// patterns and subjects that share sub-expressions cost their distinct pairs, not their paths.
// On top of that each top-level match may spend at most kMatchWorkBudget steps: a match that would
// need more is reported as no match. Nothing recurses with the depth of the expressions.
#pragma once

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::pattern {

using kernel::ExprId;
using kernel::ExprPool;

// Wildcard name → bound id. Its iteration order is unspecified.
using Bindings = absl::flat_hash_map<std::string, ExprId>;

// Below this nesting depth sums and products match commutatively; from it on, in stored order.
inline constexpr unsigned kCommutativeDepthLimit = 6;

// The most steps (operand matches and search branches) one top-level match may take.
inline constexpr std::size_t kMatchWorkBudget = std::size_t{1} << 18;

// Binds `name` to `id`: true when newly bound or already bound to `id`, false when bound to
// another id (the bindings are then unchanged).
bool bind_wildcard(Bindings& bindings, std::string_view name, ExprId id);

// Every match of `pattern` in `expr`, in pre-order of the expression (a node, then the operands of
// sums and products, the base and exponent of powers and the arguments of functions, in order;
// other kinds are not entered). Each match starts from empty bindings at depth 0. A sub-expression
// reached along two paths is visited, and can match, once per path. Interns the rests of sums and
// products that wildcards bind.
[[nodiscard]] std::vector<Bindings> match_pattern(ExprId pattern, ExprId expr, ExprPool& pool,
                                                  bool wildcards);

// `pattern` matched at `subject` (at nesting `depth`, 0 at the root of a match), extending
// `bindings`; nothing when it does not match.
[[nodiscard]] std::optional<Bindings> match_at(ExprId pattern, ExprId subject, Bindings bindings,
                                               ExprPool& pool, unsigned depth, bool wildcards);

// The case of fewer pattern operands than subject operands: all but the last pattern operand
// placed on distinct subject operands, the last (a wildcard) bound to the rest.
[[nodiscard]] std::optional<Bindings> match_commutative_rest(std::span<const ExprId> patterns,
                                                             std::span<const ExprId> subjects,
                                                             Bindings bindings, ExprPool& pool,
                                                             unsigned depth, bool wildcards,
                                                             kernel::NodeKind kind);

}  // namespace corvenna::pattern

namespace corvenna::simplify {
// The matcher is also known by its simplifier name.
using pattern::match_pattern;
}  // namespace corvenna::simplify
