// A test-only copy of the simplifier's engine as it walked before deep same-operator clusters were
// flattened in one sweep: the differential tests compare the engine with it, value for value.
#pragma once

#include "core/simplify/engine.hpp"

namespace corvenna::simplify::reference {

using simplify::DerivedResult;
using simplify::ExprId;
using simplify::ExprPool;
using simplify::RuleList;
using simplify::RunawayError;
using simplify::RunawayGuard;
using simplify::SimplifyConfig;
using simplify::kMaxFiringsPerNode;
using simplify::OperandMask;
using simplify::RewriteStep;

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
// value and steps as without it.
[[nodiscard]] DerivedResult simplify_with(ExprId expr, ExprPool& pool, const RuleList& rules,
                                          SimplifyConfig config, FixpointMemo& memo);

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
  struct Scratch;
  using State = FixpointMemo::State;

  std::expected<ExprId, RunawayError> walk(ExprId root, bool scan_root,
                                           std::vector<RewriteStep>& steps);
  ExprId rule_scan(ExprId n, std::vector<RewriteStep>& steps, std::size_t& firings);
  bool allowed(ExprId before, ExprId after);

  ExprPool& pool_;
  const RuleList& rules_;
  std::unique_ptr<State> owned_;  // set unless the walker runs over a caller's memo
  State& memo_;
  std::optional<std::size_t> firings_left_;  // set: the walker is guarded
  std::optional<RunawayError> refused_;      // the firing a guarded walker refused
  std::unique_ptr<Scratch> scratch_;
};

}  // namespace corvenna::simplify::reference
