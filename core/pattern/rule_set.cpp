#include "core/pattern/rule_set.hpp"

#include <iterator>

#include "core/simplify/colored.hpp"

namespace corvenna::pattern {

namespace {

using Kind = HeadKey::Kind;

HeadKey head_key(ExprId id, const ExprPool& pool, bool pattern) {
  const kernel::ExprNode& n = pool.node(id);
  switch (n.kind()) {
    case kernel::NodeKind::Symbol: {
      const std::string& name = n.as<kernel::Symbol>()->name;
      if (pattern && !name.empty() && name[0] >= 'a' && name[0] <= 'z') return HeadKey{};
      return HeadKey{Kind::Sym, name};
    }
    case kernel::NodeKind::Integer: return HeadKey{Kind::Int, {}};
    case kernel::NodeKind::Add: return HeadKey{Kind::Add, {}};
    case kernel::NodeKind::Mul: return HeadKey{Kind::Mul, {}};
    case kernel::NodeKind::Pow: return HeadKey{Kind::Pow, {}};
    case kernel::NodeKind::Func: return HeadKey{Kind::Func, n.as<kernel::Func>()->name};
    case kernel::NodeKind::Rational: case kernel::NodeKind::Float: case kernel::NodeKind::Piecewise:
    case kernel::NodeKind::Predicate: case kernel::NodeKind::Forall: case kernel::NodeKind::Exists:
    case kernel::NodeKind::BigO: case kernel::NodeKind::RootSum: break;
  }
  return HeadKey{};
}

}  // namespace

HeadKey pattern_head_key(ExprId lhs, const ExprPool& pool) { return head_key(lhs, pool, true); }

HeadKey subject_head_key(ExprId expr, const ExprPool& pool) { return head_key(expr, pool, false); }

PatternRuleSet::PatternRuleSet(std::vector<PatternRule> rules, const ExprPool& pool)
    : rules_(std::move(rules)) {
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    HeadKey key = pattern_head_key(rules_[i].lhs, pool);
    if (key.kind == Kind::Any) {
      generic_.push_back(i);
    } else {
      by_head_[std::move(key)].push_back(i);
    }
  }
}

simplify::RuleList PatternRuleSet::rule_list() const { return user_rules(rules_); }

std::vector<std::size_t> PatternRuleSet::candidates(ExprId expr, const ExprPool& pool) const {
  std::vector<std::size_t> out;
  const HeadKey key = subject_head_key(expr, pool);
  if (key.kind != Kind::Any) {
    if (const auto it = by_head_.find(key); it != by_head_.end()) out = it->second;
  }
  out.insert(out.end(), generic_.begin(), generic_.end());
  return out;
}

kernel::DerivedResult simplify_with_rule_set(ExprId expr, ExprPool& pool, const PatternRuleSet& set,
                                             simplify::SimplifyConfig config) {
  const simplify::RuleList rules = set.rule_list();
  kernel::DerivedResult out{expr, {}};
  simplify::PassWalker walker(pool, rules);
  ExprId current = expr;
  std::vector<kernel::RewriteStep> root_steps;
  for (std::size_t pass = 0; pass < config.max_iterations; ++pass) {
    walker.begin_pass();
    ExprId n = walker.simplify_children(current, out.steps);
    root_steps.clear();
    std::size_t firings = 0;
    bool fired = true;
    while (fired && firings < simplify::kMaxFiringsPerNode) {
      fired = false;
      for (std::size_t pos : set.candidates(n, pool)) {
        std::optional<simplify::RuleRewrite> rw = set.rules()[pos].apply(n, pool);
        if (!rw) continue;
        n = rw->value;
        root_steps.insert(root_steps.end(), std::make_move_iterator(rw->steps.begin()),
                          std::make_move_iterator(rw->steps.end()));
        ++firings;
        fired = true;
        break;  // the scan starts again with the candidates of the new root
      }
    }
    out.steps.insert(out.steps.end(), std::make_move_iterator(root_steps.begin()),
                     std::make_move_iterator(root_steps.end()));
    if (n == current) break;
    current = n;
  }
  if (!config.assumptions.empty()) {
    kernel::DerivedResult colored =
        simplify::colored_rebuild_pass(current, pool, config.assumptions);
    out.steps.insert(out.steps.end(), std::make_move_iterator(colored.steps.begin()),
                     std::make_move_iterator(colored.steps.end()));
    current = colored.value;
  }
  out.value = current;
  return out;
}

}  // namespace corvenna::pattern
