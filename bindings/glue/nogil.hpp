// corvenna/bindings/glue: how an entry stops, declared in its row, and the one wrapper that
// applies the declaration.
//
// Every row of the function table, every method, getter, constructor and special slot declares
// how a stop reaches it (glue::Stop): by check points alone with the interpreter lock held
// (Stop::checks), or with the lock given up around its core stage (Stop::released); and which of
// its long stages without check points may move off the caller's thread, to a worker thread
// (Stop::worker) or to a child process (Stop::child). The size above which a stage moves stays in
// the core beside the stage, where its measure is known; the declaration says only where it may
// go. The entry trampolines set the declaration for the call (stops::Scope); the stage runners
// count a move the entry did not declare (core/base/stop_declaration.hpp).
//
// A body hands its core stage to glue::core, which gives the lock up if and only if the running
// entry declared Stop::released, and takes it back to build the result, so other Python threads
// run meanwhile:
//
//   auto basis = glue::core([&] { return GroebnerBasis::compute_lex(std::move(polys)); });
//
// The stage must touch no Python object and call no Python API (no PyRef made, copied or
// dropped): it works on C++ values and on the pool, which interns under its own lock.
// Not for stages that call back into Python (evaluation oracles), nor for objects bound to their
// creating thread: those keep the lock for their whole call. This file is the only place of the
// module that gives the lock up (scripts/check_stops holds every other file to that).
//
// Interrupts: the core's check points (core/base/cancel.hpp) ask poll_interpreter about every
// 20 ms; it takes the lock for a moment and runs the interpreter's signal handlers. When one
// raises (SIGINT's raises KeyboardInterrupt), the core unwinds with cancel::Interrupted, the lock
// is taken back and the handler's exception is the call's result.
//
// The end of the process: once the interpreter finalises, a thread that asks for the lock is
// ended with pthread_exit, whose forced unwind would run through our frames (noexcept ones abort
// the process) and whose thread state may already be freed. So the interpreter's exit hook
// (install_exit_gate) closes a gate first: from then on a thread of ours that would take the lock
// back, or reaches a check point with it, parks for ever instead (the process is ending, and its
// end takes the parked threads with it); the hook waits, with the lock released, for the threads
// that passed the gate before it closed. The thread that runs the hook goes on as before: later
// exit hooks and finalisers may still call the module.
#pragma once

#include <cxxabi.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "bindings/glue/raise.hpp"
#include "bindings/glue/stop.hpp"
#include "core/base/cancel.hpp"
#include "core/base/stop_declaration.hpp"

namespace corvenna::bindings::glue {

// The core's poll (installed at module initialisation): true when a signal handler raised; its
// exception is then pending on the calling thread. Callable with or without the lock held.
bool poll_interpreter() noexcept;

// Installs poll_interpreter as the core's poll, and child processes as its way to run long calls
// without check points (offload::install).
void install_interrupt_poll() noexcept;

// Registers the exit hook that closes the gate (see above). Throws with the error pending when the
// hook cannot be registered.
void install_exit_gate();

namespace detail {

// Whether this thread gave the lock up inside glue::core: a stage that reaches glue::core again
// runs in place, since the lock is not there to give up twice.
inline thread_local bool t_lock_given_up = false;

// The gate: closed by the exit hook; the count of threads between their look at it and the lock
// in their hands, which the hook waits to see drained.
inline std::atomic<bool> g_gate_closed{false};
inline std::atomic<int> g_taking_lock{0};

// The thread that closed the gate: written before the gate closes, read after it is seen closed.
inline std::atomic<std::thread::id> g_closing_thread{};

inline bool gate_closed_by_this_thread() noexcept {
  return g_closing_thread.load(std::memory_order_acquire) == std::this_thread::get_id();
}

// Never returns, never touches the interpreter, never unwinds; every signal blocked, so that the
// process's signals go to a thread that still answers them.
[[noreturn]] inline void park_for_ever() noexcept {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  for (;;) ::pause();
}

// At the closed gate, counted in: returns on the thread that closed it (it goes on), leaves the
// count and parks for ever on any other.
inline void pass_closed_gate() noexcept {
  if (gate_closed_by_this_thread()) return;
  g_taking_lock.fetch_sub(1, std::memory_order_seq_cst);
  park_for_ever();
}

// Before taking the lock back: counts this thread in, or parks it when the gate is closed. The
// count is left once the lock is in hand (lock_taken).
inline void taking_lock() noexcept {
  g_taking_lock.fetch_add(1, std::memory_order_seq_cst);
  if (g_gate_closed.load(std::memory_order_seq_cst)) [[unlikely]]
    pass_closed_gate();
}
inline void lock_taken() noexcept { g_taking_lock.fetch_sub(1, std::memory_order_seq_cst); }

// Gives up the interpreter lock for its lifetime (taken back on every exit, unwinding included).
class ReleasedLock {
 public:
  ReleasedLock() noexcept : state_(PyEval_SaveThread()) { t_lock_given_up = true; }
  ~ReleasedLock() {
    t_lock_given_up = false;
    taking_lock();
    try {
      PyEval_RestoreThread(state_);
    } catch (const abi::__forced_unwind&) {
      // The interpreter ended this thread on its way to the lock (the gate was never closed: the
      // exit hooks were cleared): the unwind must not run through the caller's frames.
      park_for_ever();
    }
    lock_taken();
  }
  ReleasedLock(const ReleasedLock&) = delete;
  ReleasedLock& operator=(const ReleasedLock&) = delete;

 private:
  PyThreadState* state_;
};

// After core work that swallowed the unwinding and returned anyway: the stop still wins.
inline void raise_if_interrupted() {
  if (cancel::interrupted()) [[unlikely]] {
    cancel::begin_call();
    if (PyErr_Occurred() == nullptr) PyErr_SetNone(PyExc_KeyboardInterrupt);
    throw_pending();
  }
}

// Whether the running entry declared that its core stage gives the lock up.
inline bool release_declared() noexcept {
  const stops::Declared* d = stops::current();
  return d != nullptr && d->lock_released && !t_lock_given_up;
}

}  // namespace detail

// Runs the core stage body() as the running entry declared it: with the interpreter lock released
// for an entry of Stop::released, in place with the lock held otherwise (nothing is copied or
// started then). Returns its value; a stop raises its exception after the lock is back.
template <class F>
auto core(F&& body) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  if (!detail::release_declared()) {
    if constexpr (std::is_void_v<R>) {
      body();
      detail::raise_if_interrupted();
    } else {
      R out = body();
      detail::raise_if_interrupted();
      return out;
    }
  } else if constexpr (std::is_void_v<R>) {
    {
      const detail::ReleasedLock released;
      body();
    }
    detail::raise_if_interrupted();
  } else {
    std::optional<R> out;
    {
      const detail::ReleasedLock released;
      out.emplace(body());
    }
    detail::raise_if_interrupted();
    return std::move(*out);
  }
}

// For a loop that builds Python objects with the lock held (a long list of rows read, a long
// result list made), called once per item: every 4096 calls it runs the signal handlers and, for
// an entry of Stop::released, gives the lock up for a moment so that other threads run.
class LockedPace {
 public:
  void step() {
    if (++count_ % 4096 != 0) [[likely]]
      return;
    if (PyErr_CheckSignals() != 0) throw_pending();
    if (detail::release_declared()) {
      const detail::ReleasedLock released;
    }
  }

 private:
  std::size_t count_ = 0;
};

}  // namespace corvenna::bindings::glue
