// corvenna/bindings/glue: long core work with the interpreter lock given up, and Ctrl-C.
//
// A long entry converts its arguments, runs the core with the lock released, and takes the lock
// back to build its result, so other Python threads run meanwhile:
//
//   auto basis = glue::without_gil([&] { return GroebnerBasis::compute_lex(std::move(polys)); });
//
// The body must touch no Python object and call no Python API (no PyRef made, copied or
// dropped): it works on C++ values and on the pool, which interns under its own lock.
// Not for bodies that call back into Python (evaluation oracles), nor for objects bound to their
// creating thread: those keep the lock for their whole call.
//
// Interrupts: the core's check points (core/base/cancel.hpp) ask poll_interpreter about every
// 20 ms; it takes the lock for a moment and runs the interpreter's signal handlers. When one
// raises (SIGINT's raises KeyboardInterrupt), the core unwinds with cancel::Interrupted, the lock
// is taken back and the handler's exception is the call's result.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "bindings/glue/raise.hpp"
#include "core/base/cancel.hpp"

namespace corvenna::bindings::glue {

// The core's poll (installed at module initialisation): true when a signal handler raised; its
// exception is then pending on the calling thread. Callable with or without the lock held.
bool poll_interpreter() noexcept;

// Installs poll_interpreter as the core's poll, and child processes as its way to run long calls
// without check points (offload::install).
void install_interrupt_poll() noexcept;

namespace detail {
// Gives up the interpreter lock for its lifetime (taken back on every exit, unwinding included).
class ReleasedLock {
 public:
  ReleasedLock() noexcept : state_(PyEval_SaveThread()) {}
  ~ReleasedLock() { PyEval_RestoreThread(state_); }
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
}  // namespace detail

// Runs body() with the interpreter lock released and returns its value.
template <class F>
auto without_gil(F&& body) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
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

}  // namespace corvenna::bindings::glue
