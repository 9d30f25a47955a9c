// corvenna/calculus internal: the state one top-level limit call shares with every sub-limit it
// makes, Gruntz's included: the memo of sub-limits, the work budget, the active Gruntz inputs,
// the simplified forms met so far.
#pragma once

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <tuple>

#include "core/calculus/error.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"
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

}  // namespace corvenna::calculus::detail
