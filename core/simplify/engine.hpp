// corvenna/simplify: the rewrite-rule interface and the fixpoint engine.
//
// Every rewrite of the rule-based simplifier is done by a SimplifyRule: a small object that looks
// at one node and either declines or returns the rewritten id with the steps that justify it.
// Rules are grouped into ordered RuleLists; simplify_with applies a list bottom-up, pass after
// pass, until a pass returns the expression it was given or the pass budget is spent. Every
// firing is logged, so the result is a DerivedResult: the final id and the ordered steps.
//
//   RuleList rules = default_rules(SimplifyConfig{});          // core/simplify/rulesets.hpp
//   DerivedResult r = simplify_with(e, pool, rules, SimplifyConfig{});
//   fmt_step_log(r, pool);                                      // "step 1: const_fold applied to
//   ..."
//
// A rule list is walked in list order at every node and the first rule that fires wins; after
// each firing the scan restarts at the first rule on the new node. Within one pass a node id is
// simplified once (a memo keyed by the id as the pass met it), so a DAG with heavy sharing costs
// its distinct nodes, and a shared sub-expression's steps are logged once per pass, at its first
// visit. Within one call the engine also remembers ids that the rule list leaves untouched all
// the way down ("settled"): such a sub-expression is not walked again in later passes, which
// gives exactly the values and steps of walking it (rules are pure functions of the node). A
// FixpointMemo keeps them from one call to the next. Each rule is offered only the node kinds it
// declares, and only nodes whose operands show what it needs, in list order.
//
// Nothing here recurses on the C stack: expressions of any depth are walked post-order with an
// explicit stack.
#pragma once

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/kernel/derivation.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::simplify {

using kernel::DerivedResult;
using kernel::ExprId;
using kernel::ExprPool;
using kernel::RewriteStep;
using kernel::SideCondition;

// --- the rule interface -------------------------------------------------------------------------

// The steps of one firing, contiguous: one for nearly every rule, held in place without a heap
// allocation (rules fire thousands of times per simplification); from the second on, all of them
// in a vector.
class RuleSteps {
 public:
  void push_back(RewriteStep step) {
    if (size_ == 0) {
      one_ = std::move(step);
    } else {
      if (size_ == 1) many_.push_back(std::move(one_));
      many_.push_back(std::move(step));
    }
    ++size_;
  }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  RewriteStep* data() noexcept { return size_ > 1 ? many_.data() : &one_; }
  const RewriteStep* data() const noexcept { return size_ > 1 ? many_.data() : &one_; }
  RewriteStep* begin() noexcept { return data(); }
  RewriteStep* end() noexcept { return data() + size_; }
  const RewriteStep* begin() const noexcept { return data(); }
  const RewriteStep* end() const noexcept { return data() + size_; }
  RewriteStep& operator[](std::size_t i) noexcept { return data()[i]; }
  const RewriteStep& operator[](std::size_t i) const noexcept { return data()[i]; }
  RewriteStep& front() noexcept { return data()[0]; }
  const RewriteStep& front() const noexcept { return data()[0]; }
  RewriteStep& back() noexcept { return data()[size_ - 1]; }
  const RewriteStep& back() const noexcept { return data()[size_ - 1]; }
  operator std::span<const RewriteStep>() const noexcept { return {data(), size_}; }

 private:
  RewriteStep one_;
  std::vector<RewriteStep> many_;
  std::size_t size_ = 0;
};

// What a firing rule returns: the rewritten id (never the id it was applied to) and the steps the
// rewrite contributes, one per rule for every rule of this module.
struct RuleRewrite {
  ExprId value;
  RuleSteps steps;
};

// A set of node kinds, one bit per kernel::NodeKind.
using KindMask = std::uint32_t;
inline constexpr KindMask kAllKinds = (KindMask{1} << kernel::kNodeKindCount) - 1;
[[nodiscard]] constexpr KindMask kind_bit(kernel::NodeKind k) noexcept {
  return KindMask{1} << static_cast<unsigned>(k);
}
template <typename... Kinds>
[[nodiscard]] constexpr KindMask kinds_of(Kinds... ks) noexcept {
  return (kind_bit(ks) | ... | KindMask{0});
}

// What one sweep over the operands of a sum or a product tells the rules tried at it, one bit per
// fact. The engine makes the sweep once per node it scans and offers a rule only the nodes whose
// operands show one of the facts the rule needs, so a long operand list is not read once per rule
// that cannot fire.
using OperandMask = std::uint32_t;
namespace operand {
inline constexpr OperandMask kSum = 1;             // some operand is an Add
inline constexpr OperandMask kProduct = 2;         // some operand is a Mul
inline constexpr OperandMask kIntegerZero = 4;     // some operand is the Integer 0
inline constexpr OperandMask kIntegerOne = 8;      // some operand is the Integer 1
inline constexpr OperandMask kTwoConstants = 16;   // two Integer or Rational operands
inline constexpr OperandMask kTwoUnitPowers = 32;  // two operands I or I^k (Integer k)
inline constexpr OperandMask kAll = 63;
}  // namespace operand

// The facts above for the node of `id`: for Add and Mul from their arguments; every fact for
// other kinds (nothing is known to be missing).
[[nodiscard]] OperandMask operand_summary(ExprId id, const ExprPool& pool);

// How a rule stands to the one-sweep flattening of a deep cluster of sums (or products) in a list
// that holds it (see simplify_with). Flattens: the rule that splices nested operands in, whose
// name the sweep logs. Commutes: firing on the flat node, or on what its levels collapse to, the
// rule and the rest of the list lead to the value they lead to level by level. Blocks, the
// default: anything else, which keeps the whole list on the level-by-level walk at that kind.
enum class SweepRole : std::uint8_t { Blocks, Commutes, Flattens };

// One rewrite rule. `name` is the text logged in its steps (for built-in rules a static string).
// `apply` reads nodes and interns new ones through the pool; it keeps no memory between calls and
// answers nothing when the rule does not fire at `expr`. `kinds` holds every kind of node the rule
// can fire at: the engine does not offer it any other (the default: every kind). `needs(k)`, when
// not 0, promises that at a node of kind k whose operand_summary has none of its bits, apply
// declines without interning anything; the engine then does not call it (the default: 0).
class SimplifyRule {
 public:
  virtual ~SimplifyRule() = default;
  [[nodiscard]] virtual std::string_view name() const noexcept = 0;
  [[nodiscard]] virtual std::optional<RuleRewrite> apply(ExprId expr, ExprPool& pool) const = 0;
  [[nodiscard]] virtual KindMask kinds() const noexcept { return kAllKinds; }
  [[nodiscard]] virtual OperandMask needs(kernel::NodeKind) const noexcept { return 0; }
  [[nodiscard]] virtual SweepRole sweep_role(kernel::NodeKind) const noexcept {
    return SweepRole::Blocks;
  }
};

// An ordered list of owned rules; the order is the order in which they are tried at each node.
using RuleList = std::vector<std::unique_ptr<SimplifyRule>>;

// The configuration of one engine run.
struct SimplifyConfig {
  // Facts assumed to hold; empty in every caller of the system.
  std::vector<SideCondition> assumptions;
  // The pass budget.
  std::size_t max_iterations = 100;
  // Read only by default_rules, which then appends expand_mul.
  bool expand = false;
};

// --- the engine ---------------------------------------------------------------------------------

// Simplifies `expr` with `rules` (borrowed) under `config`: at most config.max_iterations passes,
// stopping after the first pass that returns its input. An exhausted budget returns the last
// pass's value with all steps so far, exactly like a converged run; with a budget of 0 no pass
// runs. Never fails; an id outside the pool stops the operation with
// "ExprPool: ExprId out of range".
//
// A sum whose unsettled nested sums form a cluster of more than kSweepNodes nodes over more than
// kSweepLeaves distinct other operands (a chain y1 + (y2 + (… + yn)), the raw derivative of a deep
// nest) is flattened in one sweep when the list allows it at sums (every rule of it Commutes
// there, one Flattens: the default list, not the expanded one nor the special lists): its leaves
// are simplified as usual, then ONE step of the flattening rule rewrites the cluster over the
// simplified leaves into the flat sum, and the scan goes on at the flat sum. The level-by-level
// walk would intern and log a flat sum per level, n²/2 operand slots for a chain of n; the value is
// the same. Products likewise. Smaller clusters, and those whose operands the rules treat
// differently in one list than in pieces (huge constants, non-finite floats, zeros, powers of
// numbers, non-commuting factors), are walked level by level with today's steps.
//
// A node's rule scan stops after kMaxFiringsPerNode firings, keeping the node reached: rules that
// undo each other at one node (possible in user rule lists) would otherwise never finish it. The
// pass budget then ends the call.
[[nodiscard]] DerivedResult simplify_with(ExprId expr, ExprPool& pool, const RuleList& rules,
                                          SimplifyConfig config);

// What the engine has learnt about one rule list in one pool, kept from call to call: the ids
// that a walk with the list returns unchanged and without steps. A caller that simplifies many
// expressions sharing sub-expressions (the chain rule re-simplifying a result inside a larger
// one) passes one memo to each call, and a sub-expression known from an earlier call is not
// walked again; values and steps are those of calls without it (rules are pure functions of the
// node, and every node their scans intern exists already). The memo is bound to its pool and
// list, which must outlive it; one thread at a time.
class FixpointMemo {
 public:
  FixpointMemo(const ExprPool& pool, const RuleList& rules);
  ~FixpointMemo();
  FixpointMemo(const FixpointMemo&) = delete;
  FixpointMemo& operator=(const FixpointMemo&) = delete;

 private:
  friend class PassWalker;
  struct State;
  std::unique_ptr<State> state_;
};

// simplify_with over `memo` (bound to `pool` and `rules`, else the operation stops): the same
// value and steps as without it. The steps are logged after `earlier` (the steps of a caller's
// own work before it, which then need no second vector and no copy).
[[nodiscard]] DerivedResult simplify_with(ExprId expr, ExprPool& pool, const RuleList& rules,
                                          SimplifyConfig config, FixpointMemo& memo,
                                          std::vector<RewriteStep> earlier = {});

// --- refusing rule lists that run away --------------------------------------------------------

// A rule list may never settle: a rule whose right side contains its left side's match (a lone
// wildcard a -> a + 1) grows the expression at every firing, and the per-node cap still lets the
// work multiply from pass to pass until memory runs out. Under a guard, a rewrite of a node into
// a larger expression containing it is refused at its first firing (it would fire on that copy
// again, without end), and one call may fire at most firing_allowance + firings_per_node times
// the number of distinct nodes of its input.
struct RunawayGuard {
  std::size_t firing_allowance = 1000;
  std::size_t firings_per_node = 10;
};

// Why a guarded call was refused: the first rewrite that tripped the guard.
struct RunawayError {
  enum class Kind : std::uint8_t {
    SelfContaining,  // `before` rewrote into `after`, which contains it
    FiringBudget,    // the firing budget was spent; `before` and `after` are the refused firing
  };
  Kind kind;
  ExprId before;
  ExprId after;

  // The display text; the pool prints the self-containing rewrite.
  [[nodiscard]] std::string message(const ExprPool& pool) const;
};

// simplify_with under `guard`: the same passes, values and steps, or the refusal of the first
// firing that trips the guard.
[[nodiscard]] std::expected<DerivedResult, RunawayError> simplify_with(ExprId expr, ExprPool& pool,
                                                                       const RuleList& rules,
                                                                       SimplifyConfig config,
                                                                       RunawayGuard guard);

// The firing cap of one node's rule scan within one pass. The default rules fire a handful of
// times at a node; only rule lists that loop come near it.
inline constexpr std::size_t kMaxFiringsPerNode = 1000;

// The size from which a cluster of nested sums (products) is flattened in one sweep; see
// simplify_with.
inline constexpr std::size_t kSweepNodes = 32;
inline constexpr std::size_t kSweepLeaves = 512;

// --- building blocks for other entries (batch simplification, indexed rule sets) ---------------

// The walker of one engine call over one rule list. begin_pass() starts a pass with an empty
// memo; simplify_node and simplify_children then walk within that pass. The settled ids are kept
// for the walker's lifetime, or for the memo's when it walks over a caller's FixpointMemo.
class PassWalker {
 public:
  PassWalker(ExprPool& pool, const RuleList& rules);
  // A walker whose rule scans are guarded: at most `firing_budget` firings over its lifetime, and
  // no rewrite into an expression containing the node rewritten. Walk it with try_simplify_node.
  PassWalker(ExprPool& pool, const RuleList& rules, std::size_t firing_budget);
  // A walker over `memo`, which must be bound to `pool` and `rules` (else the operation stops).
  PassWalker(ExprPool& pool, const RuleList& rules, FixpointMemo& memo);
  ~PassWalker();
  PassWalker(const PassWalker&) = delete;
  PassWalker& operator=(const PassWalker&) = delete;

  // Starts a new pass: the memo is emptied (settled ids are kept).
  void begin_pass() noexcept;

  // One pass at `id`: the memoised value when the pass has met `id` already (no steps), else the
  // node rebuilt from its simplified children and then rewritten by the rule scan. Appends the
  // steps (children's first, in visit order, then the node's own in firing order) to `steps`.
  ExprId simplify_node(ExprId id, std::vector<RewriteStep>& steps);
  // simplify_node for a guarded walker: nothing past the first refused firing.
  std::expected<ExprId, RunawayError> try_simplify_node(ExprId id, std::vector<RewriteStep>& steps);

  // The node of `id` rebuilt from its children simplified by simplify_node (no rule scan at `id`
  // itself): Add re-sorted, Mul through ExprPool::mul, Piecewise values and default only, the body
  // of a quantifier, the argument of BigO; atoms and RootSum are the node itself.
  ExprId simplify_children(ExprId id, std::vector<RewriteStep>& steps);

 private:
  struct Pass;
  struct Frame;
  struct Scratch;
  using State = FixpointMemo::State;

  std::expected<ExprId, RunawayError> walk(ExprId root, bool scan_root,
                                           std::vector<RewriteStep>& steps);
  bool allowed(ExprId before, ExprId after);

  ExprPool& pool_;
  const RuleList& rules_;
  std::unique_ptr<State> owned_;  // set unless the walker runs over a caller's memo
  State& memo_;
  std::optional<std::size_t> firings_left_;  // set: the walker is guarded
  std::optional<RunawayError> refused_;      // the firing a guarded walker refused
  std::unique_ptr<Scratch> scratch_;
};

}  // namespace corvenna::simplify
