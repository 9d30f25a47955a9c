// The colored rebuild pass: conditional rewriting under assumptions, with congruence closure in
// each color and the canonical form of the root as the result.
#include <algorithm>

#include "core/base/stoppable_sort.hpp"
#include "core/kernel/walk.hpp"
#include "core/simplify/colored.hpp"

namespace corvenna::simplify {

namespace {

using kernel::ExprNode;
using kernel::NodeKind;

// The collected set in ascending id order: the fixed order of the rule sweeps and the congruence
// scans (it decides the order of rule steps and which member becomes a representative).
std::vector<ExprId> snapshot(const ColoredClasses& classes) {
  std::vector<ExprId> out(classes.nodes.begin(), classes.nodes.end());
  cancel::sort(out.begin(), out.end());
  return out;
}

// Whether any node of this kind can be congruent to another: symbols, integers and the
// arithmetic kinds.
bool may_be_congruent(NodeKind k) {
  return k == NodeKind::Symbol || k == NodeKind::Integer || kernel::is_arith_kind(k);
}

// The shape half of the congruence test (kinds, names, arities, leaf values), which needs no
// class lookup.
bool same_shape(const ExprNode& a, const ExprNode& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case NodeKind::Symbol: {
      const auto* s = a.as<kernel::Symbol>();
      const auto* t = b.as<kernel::Symbol>();
      return s->name == t->name && s->domain == t->domain && s->commutative == t->commutative;
    }
    case NodeKind::Integer: return a.as<kernel::Integer>()->value == b.as<kernel::Integer>()->value;
    case NodeKind::Add: return a.as<kernel::Add>()->args.size() == b.as<kernel::Add>()->args.size();
    case NodeKind::Mul: return a.as<kernel::Mul>()->args.size() == b.as<kernel::Mul>()->args.size();
    case NodeKind::Pow: return true;
    case NodeKind::Func: {
      const auto* f = a.as<kernel::Func>();
      const auto* g = b.as<kernel::Func>();
      return f->name == g->name && f->args.size() == g->args.size();
    }
    case NodeKind::Rational: case NodeKind::Float: case NodeKind::Piecewise:
    case NodeKind::Predicate: case NodeKind::Forall: case NodeKind::Exists: case NodeKind::BigO:
    case NodeKind::RootSum: break;
  }
  return false;  // never congruent
}

// The class half of the congruence test: children pairwise in one class of `color` (same_shape
// has matched the kinds and arities).
bool same_children(ColoredClasses& classes, int color, const ExprNode& a, const ExprNode& b) {
  if (!kernel::is_arith_kind(a.kind()))
    return a.kind() == NodeKind::Symbol || a.kind() == NodeKind::Integer;
  const std::size_t count = kernel::child_count(a);
  for (std::size_t i = 0; i < count; ++i) {
    if (!same_class(classes, color, kernel::child_at(a, i), kernel::child_at(b, i))) return false;
  }
  return true;
}

void append_step(std::vector<RewriteStep>& steps, std::string_view rule, ExprId before,
                 ExprId after, std::vector<SideCondition> conditions) {
  steps.push_back(RewriteStep{rule, before, after, std::move(conditions)});
}

}  // namespace

void rebuild_congruence_in_color(ColoredClasses& classes, const ExprPool& pool, int color) {
  const std::vector<ExprId> ids = snapshot(classes);
  for (int scan = 0; scan < kMaxCongruenceScans; ++scan) {
    bool changed = false;
    for (ExprId n : ids) {
      const ExprId rn = find_in_color(classes, n, color);
      const ExprNode& a = pool.node(rn);
      if (!may_be_congruent(a.kind())) continue;
      for (ExprId m : ids) {
        if (m == rn) continue;
        const ExprNode& b = pool.node(m);
        // The shape is tested before the finds: both are pure tests, and this order saves most
        // of the lookups.
        if (!same_shape(a, b)) continue;
        if (find_in_color(classes, m, color) == rn) continue;
        if (!same_children(classes, color, a, b)) continue;
        const ExprId lo = std::min(rn, m);
        const ExprId hi = std::max(rn, m);
        if (color == kBaseColor) {
          if (find_in_color(classes, rn, kBaseColor) != find_in_color(classes, m, kBaseColor)) {
            merge_both_colors(classes, lo, hi);
            changed = true;
          }
        } else if (find_in_color(classes, rn, color) != find_in_color(classes, m, color)) {
          if (color == kAssumptionColor) merge_in_assumption_color(classes, lo, hi);
          changed = true;
        }
        break;  // the first congruent m only
      }
    }
    if (!changed) break;
  }
}

DerivedResult colored_rebuild_pass(ExprId root, ExprPool& pool,
                                   std::span<const SideCondition> assumptions) {
  ColoredClasses classes(root, pool,
                         std::vector<SideCondition>(assumptions.begin(), assumptions.end()));
  const int color = assumptions.empty() ? kBaseColor : kAssumptionColor;
  std::vector<RewriteStep> steps;

  for (int sweep = 0; sweep < kMaxColoredSweeps; ++sweep) {
    bool changed = false;
    for (ExprId n : snapshot(classes)) {
      for (const ConditionalRule& rule : conditional_rules()) {
        std::optional<ConditionalRewrite> rw = rule.rewrite(n, pool);
        if (!rw) continue;
        const ExprId t = rw->value;
        if (rw->conditions.empty()) {
          if (same_class(classes, kBaseColor, n, t)) continue;
          merge_both_colors(classes, t, n);
          append_step(steps, rule.name, n, t, {});
          changed = true;
        } else {
          if (classes.assumptions.empty() ||
              !conditions_entailed(rw->conditions, classes.assumptions))
            continue;
          if (same_class(classes, kAssumptionColor, n, t)) continue;
          merge_in_assumption_color(classes, t, n);
          append_step(steps, rule.name, n, t, std::move(rw->conditions));
          changed = true;
        }
      }
    }
    rebuild_congruence_in_color(classes, pool, kBaseColor);
    if (!assumptions.empty()) rebuild_congruence_in_color(classes, pool, kAssumptionColor);
    if (!changed) break;
    const ExprId e = canonicalize_fresh(classes, root, pool, color);
    collect_subterms(e, pool, classes.nodes);
  }

  const ExprId r = canonicalize_fresh(classes, root, pool, color);
  if (r != root && steps.empty()) append_step(steps, "colored_rebuild", root, r, {});
  return DerivedResult{r, std::move(steps)};
}

}  // namespace corvenna::simplify
