// Colored equivalence classes: collection, union-find in two colors, canonical forms, the
// conditional rules and the entailment of their side conditions.
#include "core/simplify/colored.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <variant>

#include "core/kernel/walk.hpp"

namespace corvenna::simplify {

namespace {

using kernel::Domain;
using kernel::ExprNode;
using kernel::IdVec;
using kernel::NodeKind;
using Kind = SideCondition::Kind;

ParentMap* map_of(ColoredClasses& classes, int color) {
  if (color == kBaseColor) return &classes.base_parent;
  if (color == kAssumptionColor) return &classes.assumption_parent;
  return nullptr;
}

// The node `r` of kind n.kind() rebuilt over the canonical children `kids`.
ExprId rebuild_canonical(ExprId r, const ExprNode& n, std::span<const ExprId> kids,
                         ExprPool& pool) {
  const IdVec args(kids.begin(), kids.end());
  switch (n.kind()) {
    case NodeKind::Add:
      if (args.empty()) return pool.integer_i32(0);
      if (args.size() == 1) return args[0];
      return pool.add(args);
    case NodeKind::Mul:
      if (args.empty()) return pool.integer_i32(1);
      if (args.size() == 1) return args[0];
      return pool.mul(args);
    case NodeKind::Func: return pool.func_cloned_name(n.as<kernel::Func>()->name, args);
    case NodeKind::Predicate: return pool.predicate(n.as<kernel::Predicate>()->kind, args);
    case NodeKind::Pow: return pool.pow(args[0], args[1]);
    case NodeKind::Piecewise: {
      std::vector<kernel::Branch> branches;
      branches.reserve(args.size() / 2);
      for (std::size_t i = 0; i + 1 < args.size(); i += 2)
        branches.emplace_back(args[i], args[i + 1]);
      return pool.piecewise(std::move(branches), args.back());
    }
    case NodeKind::Forall: return pool.forall(args[0], args[1]);
    case NodeKind::Exists: return pool.exists(args[0], args[1]);
    case NodeKind::BigO: return pool.big_o(args[0]);
    case NodeKind::RootSum: return pool.root_sum(args[0], args[1], args[2]);
    case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float:
      break;
  }
  return r;  // a leaf has no children
}

bool implies(const SideCondition& known, const SideCondition& required) {
  if (known.expr != required.expr) return false;
  switch (required.kind) {
    case Kind::NonZero: return known.kind == Kind::NonZero || known.kind == Kind::Positive;
    case Kind::Positive: return known.kind == Kind::Positive;
    case Kind::InDomain: break;
  }
  if (known.kind != Kind::InDomain) return false;
  switch (required.domain) {
    case Domain::Real: return known.domain != Domain::Complex;
    case Domain::NonNegative:
      return known.domain == Domain::NonNegative || known.domain == Domain::Positive;
    case Domain::NonZero:
      return known.domain == Domain::NonZero || known.domain == Domain::Positive;
    case Domain::Complex:
    case Domain::Integer:
    case Domain::Positive: return known.domain == required.domain;
  }
  return false;
}

}  // namespace

// --- classes ----------------------------------------------------------------------------------

ColoredClasses::ColoredClasses(ExprId root, const ExprPool& pool, std::vector<SideCondition> facts)
    : assumptions(std::move(facts)) {
  collect_subterms(root, pool, nodes);
  base_parent.reserve(nodes.size());
  assumption_parent.reserve(nodes.size());
  for (ExprId n : nodes) {
    base_parent.emplace(n, n);
    assumption_parent.emplace(n, n);
  }
}

namespace {

// Enters each node not yet in the set; the set is the memo, so the walk keeps none.
struct CollectSubterms {
  using Result = char;
  using Error = std::monostate;
  static constexpr bool kMemoize = false;

  absl::flat_hash_set<ExprId>& out;

  std::optional<char> enter(ExprId id, const ExprNode& n) {
    if (!out.insert(id).second) return 0;
    if (n.kind() == NodeKind::RootSum) return 0;  // its operands are not collected
    return std::nullopt;
  }
  char finish(ExprId, const ExprNode&, std::span<const char>) const { return 0; }
};

// Walks the classes rather than the pool: every node met is replaced by its representative, and
// a representative met inside its own rebuild stays as it is. The result depends on the
// representatives being rebuilt above a node, so nothing is memoised.
struct Canonicalize {
  using Result = ExprId;
  using Error = std::monostate;
  static constexpr bool kMemoize = false;

  ColoredClasses& classes;
  ExprPool& pool;
  int color;
  absl::flat_hash_set<ExprId>& visiting;

  ExprId visit_as(ExprId x) { return find_in_color(classes, x, color); }
  std::optional<ExprId> enter(ExprId r, const ExprNode& n) {
    if (visiting.contains(r)) return r;
    if (kernel::child_count(n) == 0 && n.kind() != NodeKind::Add && n.kind() != NodeKind::Mul) {
      return rebuild_canonical(r, n, {}, pool);
    }
    visiting.insert(r);
    return std::nullopt;
  }
  ExprId finish(ExprId r, const ExprNode& n, std::span<const ExprId> kids) {
    const ExprId built = rebuild_canonical(r, n, kids, pool);
    visiting.erase(r);
    return built;
  }
};

}  // namespace

void collect_subterms(ExprId id, const ExprPool& pool, absl::flat_hash_set<ExprId>& out) {
  CollectSubterms v{out};
  (void)kernel::walk_post_order(pool, id, v);
}

ExprId uf_find(ParentMap& parents, ExprId id) {
  ExprId root = id;
  for (;;) {
    const auto it = parents.find(root);
    if (it == parents.end() || it->second == root) break;
    root = it->second;
  }
  ExprId cur = id;
  while (cur != root) {
    const auto it = parents.find(cur);
    const ExprId next = it->second;
    it->second = root;
    cur = next;
  }
  return root;
}

ExprId find_in_color(ColoredClasses& classes, ExprId id, int color) {
  ParentMap* parents = map_of(classes, color);
  return parents == nullptr ? id : uf_find(*parents, id);
}

bool same_class(ColoredClasses& classes, int color, ExprId a, ExprId b) {
  return find_in_color(classes, a, color) == find_in_color(classes, b, color);
}

void merge_in_assumption_color(ColoredClasses& classes, ExprId a, ExprId b) {
  const ExprId ra = uf_find(classes.assumption_parent, a);
  const ExprId rb = uf_find(classes.assumption_parent, b);
  if (ra != rb) classes.assumption_parent[rb] = ra;
}

void merge_both_colors(ColoredClasses& classes, ExprId a, ExprId b) {
  const ExprId ra = uf_find(classes.base_parent, a);
  const ExprId rb = uf_find(classes.base_parent, b);
  if (ra != rb) classes.base_parent[rb] = ra;
  merge_in_assumption_color(classes, a, b);
}

namespace {

// The canonical form of `id` in `color`: the node of its representative rebuilt from canonical
// children. Sums and products keep every operand in stored order (an empty sum gives the Integer
// 0, an empty product 1, a single operand itself). A representative met again inside its own
// rebuild (it is in `visiting`) is returned as it is.
ExprId canonicalize_in_color(ColoredClasses& classes, ExprId id, ExprPool& pool, int color,
                             absl::flat_hash_set<ExprId>& visiting) {
  Canonicalize v{classes, pool, color, visiting};
  return *kernel::walk_post_order(pool, id, v);
}

}  // namespace

ExprId canonicalize_fresh(ColoredClasses& classes, ExprId id, ExprPool& pool, int color) {
  absl::flat_hash_set<ExprId> visiting;
  return canonicalize_in_color(classes, id, pool, color, visiting);
}

// --- conditional rules ------------------------------------------------------------------------

std::optional<ConditionalRewrite> cond_sqrt_of_square_positive(ExprId id, ExprPool& pool) {
  const std::optional<ExprId> p = pool.single_arg_of(id, "sqrt");
  if (!p) return std::nullopt;
  const auto* pw = pool.node(*p).as<kernel::Pow>();
  if (pw == nullptr || !pool.is_two(pw->exp)) return std::nullopt;
  const ExprId x = pw->base;
  return ConditionalRewrite{x, {SideCondition::positive(x)}};
}

std::optional<ConditionalRewrite> cond_log_of_product_positive(ExprId id, ExprPool& pool) {
  const std::optional<ExprId> m = pool.single_arg_of(id, "log");
  if (!m) return std::nullopt;
  const auto* mul = pool.node(*m).as<kernel::Mul>();
  if (mul == nullptr || mul->args.size() < 2) return std::nullopt;
  IdVec logs;
  std::vector<SideCondition> conditions;
  logs.reserve(mul->args.size());
  conditions.reserve(mul->args.size());
  for (ExprId f : mul->args) {
    logs.push_back(pool.func("log", {f}));
    conditions.push_back(SideCondition::positive(f));
  }
  return ConditionalRewrite{pool.add(std::move(logs)), std::move(conditions)};
}

std::optional<ConditionalRewrite> cond_exp_of_log(ExprId id, ExprPool& pool) {
  const std::optional<ExprId> l = pool.single_arg_of(id, "exp");
  if (!l) return std::nullopt;
  const std::optional<ExprId> x = pool.single_arg_of(*l, "log");
  if (!x) return std::nullopt;
  return ConditionalRewrite{*x, {}};
}

std::span<const ConditionalRule> conditional_rules() noexcept {
  static constexpr std::array<ConditionalRule, 3> kRules{{
      {"sqrt_of_square_positive", &cond_sqrt_of_square_positive},
      {"log_of_product_positive", &cond_log_of_product_positive},
      {"exp_of_log", &cond_exp_of_log},
  }};
  return kRules;
}

bool conditions_entailed(std::span<const SideCondition> required,
                         std::span<const SideCondition> known) {
  return std::all_of(required.begin(), required.end(), [&](const SideCondition& r) {
    return std::any_of(known.begin(), known.end(),
                       [&](const SideCondition& k) { return implies(k, r); });
  });
}

}  // namespace corvenna::simplify
