// User rewrite rules: ordered left-hand side matching and right-hand side instantiation.
#include "core/pattern/rule.hpp"

#include <absl/container/flat_hash_map.h>
#include <absl/functional/function_ref.h>

#include <memory>
#include <vector>

#include "core/pattern/detail/trail.hpp"
#include "core/pattern/wildcard.hpp"
#include "core/simplify/rules.hpp"

namespace corvenna::pattern {

namespace {

using kernel::ExprNode;
using kernel::IdVec;
using kernel::NodeKind;
using Lookup = absl::FunctionRef<const ExprId*(std::string_view)>;

// The children instantiation enters: operands of sums, products and functions, base and exponent
// of powers. Every other node is a leaf of the template.
void template_children(const ExprNode& n, IdVec& out) {
  out.clear();
  switch (n.kind()) {
    case NodeKind::Add:
      out = n.as<kernel::Add>()->args;
      break;
    case NodeKind::Mul:
      out = n.as<kernel::Mul>()->args;
      break;
    case NodeKind::Func:
      out = n.as<kernel::Func>()->args;
      break;
    case NodeKind::Pow: {
      const auto* p = n.as<kernel::Pow>();
      out = {p->base, p->exp};
      break;
    }
    case NodeKind::Symbol:
    case NodeKind::Integer:
    case NodeKind::Rational:
    case NodeKind::Float:
    case NodeKind::Piecewise:
    case NodeKind::Predicate:
    case NodeKind::Forall:
    case NodeKind::Exists:
    case NodeKind::BigO:
    case NodeKind::RootSum:
      break;
  }
}

ExprId rebuild_template(const ExprNode& n, IdVec kids, ExprPool& pool) {
  switch (n.kind()) {
    case NodeKind::Add:
      return pool.add(std::move(kids));
    case NodeKind::Mul:
      return pool.mul(std::move(kids));
    case NodeKind::Func:
      return pool.func_cloned_name(n.as<kernel::Func>()->name, std::move(kids));
    case NodeKind::Pow:
      return pool.pow(kids[0], kids[1]);
    case NodeKind::Symbol:
    case NodeKind::Integer:
    case NodeKind::Rational:
    case NodeKind::Float:
    case NodeKind::Piecewise:
    case NodeKind::Predicate:
    case NodeKind::Forall:
    case NodeKind::Exists:
    case NodeKind::BigO:
    case NodeKind::RootSum:
      break;  // leaves of the template are never rebuilt
  }
  return ExprId{};
}

// The template view walked post-order with an explicit stack; a template node shared in the DAG
// is instantiated once.
ExprId instantiate(ExprId tmpl, Lookup lookup, ExprPool& pool) {
  // A frame's children sit in `kids` from `first` on; its results in `results` from `base` on.
  struct Frame {
    ExprId id;
    std::size_t first;
    std::size_t next;
    std::size_t base;
  };
  absl::flat_hash_map<ExprId, ExprId> done;
  std::vector<Frame> stack;
  std::vector<ExprId> kids;
  std::vector<ExprId> results;
  IdVec scratch;

  auto enter = [&](ExprId t) {
    if (const auto it = done.find(t); it != done.end()) {
      results.push_back(it->second);
      return;
    }
    const ExprNode& n = pool.node(t);
    if (const auto* s = n.as<kernel::Symbol>()) {
      const ExprId* bound = is_wildcard_name(s->name) ? lookup(s->name) : nullptr;
      results.push_back(bound != nullptr ? *bound : t);
      return;
    }
    template_children(n, scratch);
    if (scratch.empty() && n.kind() != NodeKind::Add && n.kind() != NodeKind::Mul && n.kind() != NodeKind::Func) {
      results.push_back(t);
      return;
    }
    stack.push_back(Frame{t, kids.size(), kids.size(), results.size()});
    kids.insert(kids.end(), scratch.begin(), scratch.end());
  };

  enter(tmpl);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < kids.size()) {
      const ExprId child = kids[top.next++];
      enter(child);  // may grow the stack: `top` is not used past this point
      continue;
    }
    const Frame done_frame = top;
    stack.pop_back();
    IdVec built_kids(results.begin() + static_cast<std::ptrdiff_t>(done_frame.base), results.end());
    const ExprId built = rebuild_template(pool.node(done_frame.id), std::move(built_kids), pool);
    done.emplace(done_frame.id, built);
    results.resize(done_frame.base);
    kids.resize(done_frame.first);
    results.push_back(built);
  }
  return results.back();
}

std::optional<Bindings> with_trail(Bindings bindings, absl::FunctionRef<bool(detail::Trail&)> body) {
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
  const ExprId v = instantiate(rhs, [&](std::string_view name) { return trail.find(name); }, pool);
  if (v == expr) return std::nullopt;
  return simplify::RuleRewrite{v, simplify::rewrite_step(name_, expr, v)};
}

PatternRule make_rule(ExprId lhs, ExprId rhs) noexcept { return PatternRule(PatternRule::kName, lhs, rhs); }

simplify::RuleList user_rules(std::span<const PatternRule> rules) {
  simplify::RuleList out;
  out.reserve(rules.size());
  for (const PatternRule& r : rules) out.push_back(std::make_unique<PatternRule>(r));
  return out;
}

std::optional<Bindings> match_rule_lhs(ExprId lhs, ExprId subject, Bindings bindings, const ExprPool& pool) {
  return with_trail(std::move(bindings), [&](detail::Trail& trail) {
    return detail::match_tree_ordered(lhs, subject, pool, /*wildcards=*/true, trail);
  });
}

std::optional<Bindings> match_rule_args(std::span<const ExprId> patterns, std::span<const ExprId> subjects,
                                        Bindings bindings, const ExprPool& pool) {
  if (patterns.size() != subjects.size()) return std::nullopt;
  return with_trail(std::move(bindings), [&](detail::Trail& trail) {
    for (std::size_t k = 0; k < patterns.size(); ++k) {
      if (!detail::match_tree_ordered(patterns[k], subjects[k], pool, /*wildcards=*/true, trail)) return false;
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
