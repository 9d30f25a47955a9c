// corvenna/simplify: colored equivalence classes and conditional rewriting under assumptions.
//
// When simplify_with is given assumptions (SimplifyConfig::assumptions), its last stage is the
// colored rebuild pass: it applies three conditional rules whose side conditions must follow from
// the assumptions, and returns the expression in its canonical form under them. Equalities between
// sub-terms are kept in two union-find partitions ("colors") over the sub-terms of the root:
// color 0 holds what needs no assumption (rules without side conditions, congruence); color 1
// holds that and what needs the assumptions.
//
//   DerivedResult r = colored_rebuild_pass(sqrt(x^2), pool, {SideCondition::positive(x)});
//   // r.value == x; one step "sqrt_of_square_positive" with the side condition x > 0
//
// Every walk here is iterative: expressions of any depth are safe.
#pragma once

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/simplify/engine.hpp"

namespace corvenna::simplify {

// --- classes ----------------------------------------------------------------------------------

// A union-find parent map: an id without an entry, or whose parent is itself, is its own
// representative.
using ParentMap = absl::flat_hash_map<ExprId, ExprId>;

// Color 0 (base) selects the base map, color 1 (assumption) the assumption map; any other color
// selects no map, under which every id is its own representative.
inline constexpr int kBaseColor = 0;
inline constexpr int kAssumptionColor = 1;

struct ColoredClasses {
  std::vector<SideCondition> assumptions;  // a copy of the facts assumed to hold
  ParentMap base_parent;                   // color 0
  ParentMap assumption_parent;             // color 1
  absl::flat_hash_set<ExprId> nodes;       // every sub-term collected from the root

  // Collects the sub-terms of `root`; in both colors each collected id is its own parent.
  ColoredClasses(ExprId root, const ExprPool& pool, std::vector<SideCondition> facts);
};

// Adds `id` and everything below it to `out`: the operands of Add, Mul and Predicate, base and
// exponent of Pow, both ids of Forall and Exists, the arguments of Func, the condition and value
// of every Piecewise branch and then its default, the argument of BigO. The operands of a RootSum
// are not collected.
void collect_subterms(ExprId id, const ExprPool& pool, absl::flat_hash_set<ExprId>& out);

// The representative of `id`, compressing the path: every id met on the way, except the root,
// gets the root as its parent.
ExprId uf_find(ParentMap& parents, ExprId id);

// The representative of `id` in `color` (the id itself for a color other than 0 and 1).
ExprId find_in_color(ColoredClasses& classes, ExprId id, int color);

// Whether `a` and `b` have one representative in `color` (for another color: a == b).
bool same_class(ColoredClasses& classes, int color, ExprId a, ExprId b);

// a's class absorbs b's, in both colors (in each color: parent of find(b) ← find(a) when they
// differ).
void merge_both_colors(ColoredClasses& classes, ExprId a, ExprId b);
// The same in color 1 only.
void merge_in_assumption_color(ColoredClasses& classes, ExprId a, ExprId b);

// The same with a fresh visiting set.
ExprId canonicalize_fresh(ColoredClasses& classes, ExprId id, ExprPool& pool, int color);

// --- conditional rules ------------------------------------------------------------------------

// A conditional rewrite: the rewritten id and the side conditions it needs.
struct ConditionalRewrite {
  ExprId value;
  std::vector<SideCondition> conditions;
};

struct ConditionalRule {
  std::string_view name;
  std::optional<ConditionalRewrite> (*rewrite)(ExprId, ExprPool&);
};

// sqrt(x^2), the exponent the Integer 2: x, needing Positive(x).
[[nodiscard]] std::optional<ConditionalRewrite> cond_sqrt_of_square_positive(ExprId id,
                                                                             ExprPool& pool);
// log(f1·…·fn), n ≥ 2: log(f1) + … + log(fn) (ids ascending), needing Positive(fi) for every
// factor in factor order.
[[nodiscard]] std::optional<ConditionalRewrite> cond_log_of_product_positive(ExprId id,
                                                                             ExprPool& pool);
// exp(log(x)): x, needing nothing.
[[nodiscard]] std::optional<ConditionalRewrite> cond_exp_of_log(ExprId id, ExprPool& pool);

// The table, in this order: "sqrt_of_square_positive", "log_of_product_positive", "exp_of_log".
[[nodiscard]] std::span<const ConditionalRule> conditional_rules() noexcept;

// Whether every required condition has a known fact about the same id that implies it:
// NonZero ⇐ NonZero or Positive; Positive ⇐ Positive; InDomain Real ⇐ InDomain of any domain but
// Complex; InDomain NonNegative ⇐ InDomain NonNegative or Positive; InDomain NonZero ⇐ InDomain
// NonZero or Positive; InDomain Complex, Integer, Positive ⇐ InDomain of the same domain.
[[nodiscard]] bool conditions_entailed(std::span<const SideCondition> required,
                                       std::span<const SideCondition> known);

// --- the colored rebuild pass -----------------------------------------------------------------

// At most this many sweeps of rule application per pass, and congruence scans per call of
// rebuild_congruence_in_color.
inline constexpr int kMaxColoredSweeps = 32;
inline constexpr int kMaxCongruenceScans = 16;

// Closes the classes of `color` under congruence: collected nodes whose kinds, names and
// operands (by position, in that color) agree are merged, the class of the smaller id keeping its
// representative. A merge in color 0 is also made in color 1. Records no step. Each scan compares
// pairs of collected nodes (quadratic); at most kMaxCongruenceScans scans.
void rebuild_congruence_in_color(ColoredClasses& classes, const ExprPool& pool, int color);

// The conditional rewriting of `root` under `assumptions`: sweeps of the conditional rules over
// every collected sub-term (a rule without side conditions merges in both colors, one with side
// conditions in color 1 only, and only when the assumptions entail them), congruence closure after
// each sweep, and the canonical form of the root as the result (color 1 when there are
// assumptions, else color 0). One step per rule merge, in merge order; a result that differs from
// the root without any rule step gets the one step "colored_rebuild". Never fails.
[[nodiscard]] DerivedResult colored_rebuild_pass(ExprId root, ExprPool& pool,
                                                 std::span<const SideCondition> assumptions);

}  // namespace corvenna::simplify
