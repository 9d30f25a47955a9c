// corvenna/base: how the running entry declared that it stops.
//
// Every entry of the Python module declares, in its row of the function or class table, how a
// stop reaches it: by check points alone with the interpreter lock held, or with the lock released
// around its core stage; and which long stages without check points of their own may move off the
// caller's thread, to a worker thread or to a child process (the size above which a stage moves
// stays beside the stage, where its measure is known). The bindings' one wrapper sets the
// declaration for the length of the call; the stage runners (core/flint/stoppable.hpp) read it.
// A stage the running entry did not declare still moves, since a stop must never be ignored, and
// is counted, so that the tests can tell a row whose declaration is incomplete.
//
// Header-only and free of every other library, like cancel.hpp beside it.
#pragma once

#include <atomic>
#include <cstdint>

namespace corvenna::stops {

// The ways a stage may leave the caller's thread (bits of Declared::moves).
enum Move : std::uint8_t {
  kInline = 0,        // runs on the caller's thread, stopped by its own check points
  kWorker = 1u << 0,  // a worker thread, left to finish at low priority when stopped
  kChild = 1u << 1,   // a forked child process, killed when stopped
};

struct Declared {
  const char* entry = nullptr;   // the row's name, for diagnostics
  std::uint8_t moves = kInline;  // the Move bits the entry's stages may use
  bool lock_released = false;    // the core stage runs with the interpreter lock given up
};

namespace detail {
inline thread_local const Declared* t_current = nullptr;
inline std::atomic<std::uint64_t> g_undeclared{0};
inline std::atomic<const char*> g_last_undeclared{nullptr};
}  // namespace detail

// The declaration of the entry running on this thread (nullptr outside any entry: C++ tests and
// the pelloq program, which declare nothing).
inline const Declared* current() noexcept { return detail::t_current; }

// Sets the running entry's declaration for its lifetime; nests (an entry called back from
// Python inside another restores the outer one on exit).
class Scope {
 public:
  explicit Scope(const Declared& d) noexcept : saved_(detail::t_current) { detail::t_current = &d; }
  ~Scope() { detail::t_current = saved_; }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  const Declared* saved_;
};

// A stage is about to move off the caller's thread in the way m: counted when the running entry
// did not declare m.
inline void note_move(Move m) noexcept {
  const Declared* d = detail::t_current;
  if (d != nullptr && (d->moves & m) == 0) [[unlikely]] {
    detail::g_undeclared.fetch_add(1, std::memory_order_relaxed);
    detail::g_last_undeclared.store(d->entry, std::memory_order_relaxed);
  }
}

// How many moves no declaration allowed, and the entry of the last one (for the tests).
inline std::uint64_t undeclared_moves() noexcept {
  return detail::g_undeclared.load(std::memory_order_relaxed);
}
inline const char* last_undeclared_entry() noexcept {
  return detail::g_last_undeclared.load(std::memory_order_relaxed);
}

}  // namespace corvenna::stops
