// corvenna/calculus internal: the state one top-level limit call shares with every sub-limit it
// makes, Gruntz's included: the memo of sub-limits, the work budget, the active Gruntz inputs,
// the simplified forms met so far; and the node search the limit code's structural tests share.
#pragma once

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <tuple>
#include <vector>

#include "core/base/cancel.hpp"
#include "core/calculus/error.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"
#include "core/kernel/walk.hpp"
#include "core/simplify/engine.hpp"

namespace corvenna::calculus::detail {

struct LimitSession {
  // Generous for real inputs; a runaway (nested exponentials, L'Hôpital on growing quotients)
  // stops here instead of exhausting time or memory.
  static constexpr std::uint64_t kMaxSteps = 3000;
  static constexpr std::size_t kMaxNewNodes = 300000;

  kernel::ExprPool* pool = nullptr;
  std::size_t start_len = 0;
  std::uint64_t steps = 0;
  using Key = std::tuple<kernel::ExprId, kernel::ExprId, kernel::ExprId, std::uint8_t>;
  absl::flat_hash_map<Key, std::expected<kernel::ExprId, LimitError>> memo;
  absl::flat_hash_set<kernel::ExprId> gruntz_active;
  // Each input of simp with its result, and the engine's settled ids (made at the first call).
  absl::flat_hash_map<kernel::ExprId, kernel::ExprId> simplified;
  std::unique_ptr<simplify::FixpointMemo> settled;

  [[nodiscard]] bool spent() const {
    return steps > kMaxSteps || pool->len() - start_len > kMaxNewNodes;
  }
};

// The session of the running top-level call on this thread for `pool`, opened by the holder
// when there is none (the outermost call closes it).
class SessionScope {
 public:
  explicit SessionScope(kernel::ExprPool& pool);
  ~SessionScope();
  SessionScope(const SessionScope&) = delete;
  SessionScope& operator=(const SessionScope&) = delete;
  LimitSession& operator*() const noexcept { return *session_; }
  LimitSession* operator->() const noexcept { return session_; }

 private:
  LimitSession own_;
  LimitSession* session_;
  LimitSession* previous_;
};

// simplify::simplify, remembered by the running limit call on this thread for `pool`: the limit
// code asks for the same forms again and again (every sub-limit folds its values). A result is
// remembered as its own form too: the engine stops at a pass that returns its input.
[[nodiscard]] kernel::ExprId simp(kernel::ExprPool& pool, kernel::ExprId e);

// The arithmetic node n (of id) built again from the children kids through the pool's
// constructors; a node of any other kind is id itself. The rebuild of the limit code's walks.
[[nodiscard]] kernel::ExprId rebuilt(kernel::ExprPool& pool, kernel::ExprId id,
                                     const kernel::ExprNode& n,
                                     std::span<const kernel::ExprId> kids);

// What a search over an expression does after looking at one node: go on to its arithmetic
// children, to a Pow's base only, to none, or end the search.
enum class Next : std::uint8_t { Children, Base, Skip, Stop };

// Looks at each distinct node under root once, depth first over the arithmetic children, and
// goes below a node as `at(id, node)` answers; true when it answered Stop. Nodes in `seen` are
// passed over.
template <class At>
bool search_nodes(const kernel::ExprPool& pool, kernel::ExprId root, At&& at,
                  absl::flat_hash_set<kernel::ExprId> seen = {}) {
  std::vector<kernel::ExprId> stack{root};
  while (!stack.empty()) {
    // Every id met ticks, seen or not: a sum of millions of copies of one term is seen once.
    cancel::tick();
    const kernel::ExprId id = stack.back();
    stack.pop_back();
    if (!seen.insert(id).second) continue;
    const kernel::ExprNode& n = pool.node(id);
    const Next next = at(id, n);
    if (next == Next::Stop) return true;
    if (next == Next::Children) {
      kernel::for_each_arith_child(n, [&](kernel::ExprId c) {
        cancel::tick();
        stack.push_back(c);
      });
    }
    if (next == Next::Base) stack.push_back(n.as<kernel::Pow>()->base);
  }
  return false;
}

}  // namespace corvenna::calculus::detail
