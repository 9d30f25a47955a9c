// corvenna/base: stopping a long computation when its caller asks.
//
// Long algorithms call check() where they already count their passes, pairs, steps or
// iterations, and tick() inside loops whose single turn is short (a node of a walk, a term of a
// reduction): tick() looks further only every kTicksPerCheck turns, so it costs about a
// nanosecond. Without a host check() is one load and a branch, tick() a thread-local count.
// A host (the Python module) installs a poll that says whether the current call should stop
// (for the module: a pending signal raised an exception); check() asks it at most once every
// kPollInterval of wall time on each thread, and then throws Interrupted. Interrupted unwinds
// like the memory checkpoint's std::bad_alloc: check points sit in our own exception-safe code,
// outside any interning, so the pool and the caches stay as they were before the unfinished step.
//
//   for (std::size_t pass = 0; pass < max_passes; ++pass) {
//     cancel::check();
//     ...
//   }
//
// Once a poll has said stop, every later check on that thread throws at once until the host
// clears it (begin_call), so a caller that absorbs the unwinding cannot carry on for long.
//
// Header-only and free of every other library, so that the engine under the simplifier (which
// links nothing of ours) can check in its run loop too.
#pragma once

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace corvenna::cancel {

// Thrown by check() once the host asked the current call to stop. Not a std::exception, so that
// a handler meant for library failures does not mistake it for one.
struct Interrupted {};

// The host's question, asked with no lock of ours held: true means stop the current call. It must
// not throw.
using Poll = bool (*)() noexcept;

inline constexpr std::chrono::milliseconds kPollInterval{20};
inline constexpr std::uint32_t kTicksPerCheck = 256;

namespace detail {

inline std::atomic<Poll> g_poll{nullptr};
inline thread_local std::int64_t t_next_poll = 0;  // nanoseconds on the coarse clock
inline thread_local bool t_stopped = false;
// tick()'s count is read on every call: initial-exec TLS makes that one fs-relative access
// instead of a call to __tls_get_addr from the shared module (the few bytes come out of the
// static TLS surplus that the C library keeps for modules loaded later).
#if defined(__GNUC__) && defined(__ELF__)
[[gnu::tls_model("initial-exec")]]
#endif
inline thread_local std::uint32_t t_ticks = 0;

inline std::int64_t now_ns() noexcept {
#if defined(CLOCK_MONOTONIC_COARSE)
  // Read from the vDSO without a system call; a resolution of a few milliseconds is ample for
  // kPollInterval.
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
#else
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
#endif
}

[[gnu::noinline]] inline void check_slow() {
  if (t_stopped) throw Interrupted{};
  const std::int64_t now = now_ns();
  if (now < t_next_poll) return;
  t_next_poll = now + std::chrono::nanoseconds(kPollInterval).count();
  const Poll poll = g_poll.load(std::memory_order_acquire);
  if (poll != nullptr && poll()) {
    t_stopped = true;
    throw Interrupted{};
  }
}

}  // namespace detail

// Installs p as the host's poll (nullptr removes it). Thread-safe.
inline void set_poll(Poll p) noexcept { detail::g_poll.store(p, std::memory_order_release); }

// Stops the computation with Interrupted when the host asked for it.
inline void check() {
  if (detail::g_poll.load(std::memory_order_relaxed) != nullptr) detail::check_slow();
}

// check() for a loop whose turns are short: every kTicksPerCheck-th call checks.
// The count comes first: it is one thread-local add, cheaper than looking for a host.
inline void tick() {
  if (++detail::t_ticks % kTicksPerCheck == 0) [[unlikely]]
    check();
}

// Whether a poll on this thread said stop since the last begin_call.
inline bool interrupted() noexcept { return detail::t_stopped; }

// A new call from the host starts on this thread: forgets an earlier stop.
inline void begin_call() noexcept { detail::t_stopped = false; }

}  // namespace corvenna::cancel
