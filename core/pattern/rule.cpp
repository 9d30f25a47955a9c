// User rewrite rules: ordered left-hand side matching and right-hand side instantiation.
#include "core/pattern/rule.hpp"

#include <absl/functional/function_ref.h>

#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "core/kernel/walk.hpp"
#include "core/pattern/detail/trail.hpp"
#include "core/pattern/wildcard.hpp"
#include "core/simplify/rules.hpp"

namespace corvenna::pattern {

namespace {

using kernel::ExprNode;
using kernel::IdVec;
using kernel::NodeKind;
using Lookup = absl::FunctionRef<const ExprId*(std::string_view)>;

ExprId rebuild_template(const ExprNode& n, std::span<const ExprId> kids, ExprPool& pool) {
  switch (n.kind()) {
    case NodeKind::Add: return pool.add(IdVec(kids.begin(), kids.end()));
    case NodeKind::Mul: return pool.mul(IdVec(kids.begin(), kids.end()));
    case NodeKind::Func:
      return pool.func_cloned_name(n.as<kernel::Func>()->name, IdVec(kids.begin(), kids.end()));
    case NodeKind::Pow: return pool.pow(kids[0], kids[1]);
    case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float:
    case NodeKind::Piecewise: case NodeKind::Predicate: case NodeKind::Forall:
    case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum: break;
  }
  return ExprId{};  // leaves of the template are never rebuilt
}

// Instantiation enters sums, products, powers and functions; every other node is a leaf of the
// template, and a bound wildcard is replaced by its binding. A template node shared in the DAG
// is instantiated once.
struct Instantiate {
  using Result = ExprId;
  using Error = std::monostate;

  Lookup lookup;
  ExprPool& pool;

  std::optional<ExprId> enter(ExprId t, const ExprNode& n) const {
    if (const auto* s = n.as<kernel::Symbol>()) {
      const ExprId* bound = is_wildcard_name(s->name) ? lookup(s->name) : nullptr;
      return bound != nullptr ? *bound : t;
    }
    if (!kernel::is_arith_kind(n.kind())) return t;
    return std::nullopt;
  }
  ExprId finish(ExprId, const ExprNode& n, std::span<const ExprId> kids) const {
    return rebuild_template(n, kids, pool);
  }
};

ExprId instantiate(ExprId tmpl, Lookup lookup, ExprPool& pool) {
  Instantiate v{lookup, pool};
  return *kernel::walk_post_order(pool, tmpl, v);
}

std::optional<Bindings> with_trail(Bindings bindings,
                                   absl::FunctionRef<bool(detail::Trail&)> body) {
  detail::Trail trail;
  for (const auto& [name, id] : bindings) trail.bind(name, id);
  const std::size_t loaded = trail.mark();
  if (!body(trail)) return std::nullopt;
  std::vector<std::pair<std::string, ExprId>> fresh;
  for (std::size_t i = loaded; i < trail.entries().size(); ++i) {
    fresh.emplace_back(std::string(trail.entries()[i].first), trail.entries()[i].second);
  }
  for (auto& [name, id] : fresh) bindings.emplace(std::move(name), id);
  return bindings;
}

}  // namespace

std::optional<simplify::RuleRewrite> PatternRule::apply(ExprId expr, ExprPool& pool) const {
  detail::Trail trail;
  if (!detail::match_tree_ordered(lhs, expr, pool, /*wildcards=*/true, trail)) return std::nullopt;
  const ExprId v = instantiate(
      rhs, [&](std::string_view name) { return trail.find(name); }, pool);
  return simplify::rule_fired(name_, expr, v);
}

PatternRule make_rule(ExprId lhs, ExprId rhs) noexcept {
  return PatternRule(PatternRule::kName, lhs, rhs);
}

simplify::RuleList user_rules(std::span<const PatternRule> rules) {
  simplify::RuleList out;
  out.reserve(rules.size());
  for (const PatternRule& r : rules) out.push_back(std::make_unique<PatternRule>(r));
  return out;
}

std::optional<Bindings> match_rule_lhs(ExprId lhs, ExprId subject, Bindings bindings,
                                       const ExprPool& pool) {
  return with_trail(std::move(bindings), [&](detail::Trail& trail) {
    return detail::match_tree_ordered(lhs, subject, pool, /*wildcards=*/true, trail);
  });
}

std::optional<Bindings> match_rule_args(std::span<const ExprId> patterns,
                                        std::span<const ExprId> subjects, Bindings bindings,
                                        const ExprPool& pool) {
  if (patterns.size() != subjects.size()) return std::nullopt;
  return with_trail(std::move(bindings), [&](detail::Trail& trail) {
    for (std::size_t k = 0; k < patterns.size(); ++k) {
      if (!detail::match_tree_ordered(patterns[k], subjects[k], pool, /*wildcards=*/true, trail))
        return false;
    }
    return true;
  });
}

ExprId instantiate_pattern(ExprId tmpl, const Bindings& bindings, ExprPool& pool) {
  return instantiate(
      tmpl,
      [&](std::string_view name) -> const ExprId* {
        const auto it = bindings.find(absl::string_view(name.data(), name.size()));
        return it == bindings.end() ? nullptr : &it->second;
      },
      pool);
}

ExprId instantiate_pattern_with(const Bindings& bindings, ExprId tmpl, ExprPool& pool) {
  return instantiate_pattern(tmpl, bindings, pool);
}

}  // namespace corvenna::pattern
