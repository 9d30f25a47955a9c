// corvenna/pattern: sets of user rules indexed by the head of their left-hand side.
//
// A PatternRuleSet files each rule under the "head" of its left-hand side, so that at the root of
// an expression only the rules whose head fits are tried. simplify_with_rule_set is an engine entry
// like simplify_with over the set's rules, except at the root of each pass: there the rules filed
// under the root's head are tried first, then the generic ones, and no other rule.
//
//   PatternRuleSet set({make_rule(f(a), g(a)), make_rule(a + b, h(a))}, pool);
//   DerivedResult r = simplify_with_rule_set(e, pool, set, SimplifyConfig{});
//
// A left-hand side that is a symbol beginning with an ASCII letter a–z, or a node other than a
// symbol, integer, sum, product, power or function, is generic (tried at every root, after the
// rules of the root's head). A symbol beginning with any other character, a non-ASCII lowercase
// letter included, is filed under its own name: the matcher treats such a symbol as a wildcard,
// but at the root the rule is tried only when the root is that very symbol (below the root the
// plain engine tries every rule everywhere).
#pragma once

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/pattern/rule.hpp"

namespace corvenna::pattern {

// The top of a node as the index sees it.
struct HeadKey {
  enum class Kind : std::uint8_t { Any, Add, Mul, Pow, Int, Func, Sym };
  Kind kind = Kind::Any;
  std::string name;  // Func and Sym only

  friend bool operator==(const HeadKey& a, const HeadKey& b) noexcept {
    return a.kind == b.kind && ((a.kind != Kind::Func && a.kind != Kind::Sym) || a.name == b.name);
  }
  template <typename H>
  friend H AbslHashValue(H h, const HeadKey& k) {
    if (k.kind == Kind::Func || k.kind == Kind::Sym)
      return H::combine(std::move(h), k.kind, k.name);
    return H::combine(std::move(h), k.kind);
  }
};

// The key of a rule's left-hand side (a symbol beginning with ASCII a–z is Any).
[[nodiscard]] HeadKey pattern_head_key(ExprId lhs, const ExprPool& pool);
// The key of an expression node (every symbol is Sym with its name).
[[nodiscard]] HeadKey subject_head_key(ExprId expr, const ExprPool& pool);

class PatternRuleSet {
 public:
  // Files every rule, in order, under the key of its left-hand side.
  PatternRuleSet(std::vector<PatternRule> rules, const ExprPool& pool);

  // A rule list holding a copy of every rule, in order.
  [[nodiscard]] simplify::RuleList rule_list() const;
  // The rule positions to try at `expr`: those filed under its key (none for an absent key),
  // then every generic one, each group ascending.
  [[nodiscard]] std::vector<std::size_t> candidates(ExprId expr, const ExprPool& pool) const;

  [[nodiscard]] const std::vector<PatternRule>& rules() const noexcept { return rules_; }
  [[nodiscard]] const std::vector<std::size_t>& generic() const noexcept { return generic_; }

 private:
  std::vector<PatternRule> rules_;
  std::vector<std::size_t> generic_;
  absl::flat_hash_map<HeadKey, std::vector<std::size_t>> by_head_;
};

// Passes as simplify_with runs them over set.rule_list(), except that at the root of each pass
// the rules are tried in candidate order; then, with assumptions, the colored rebuild pass. The
// root's scan is cut off after kMaxFiringsPerNode firings, as any node's scan in the engine.
[[nodiscard]] kernel::DerivedResult simplify_with_rule_set(ExprId expr, ExprPool& pool,
                                                           const PatternRuleSet& set,
                                                           simplify::SimplifyConfig config);

}  // namespace corvenna::pattern
