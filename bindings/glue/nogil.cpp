#include "bindings/glue/nogil.hpp"

#include <chrono>
#include <thread>

#include "bindings/glue/pyref.hpp"
#include "core/base/offload.hpp"
#include "core/flint/stoppable.hpp"

namespace corvenna::bindings::glue {

namespace {

// The core's long calls without check points run in a child process that a stop kills.
std::string offload_to_child(std::string (*job)(const void*), const void* ctx) {
  return flint::run_killable([job, ctx] { return job(ctx); });
}

// The exit hook: runs with the lock held, before the interpreter ends any thread.
PyObject* close_gate(PyObject* /*self*/, PyObject* /*unused*/) noexcept {
  detail::g_closing_thread.store(std::this_thread::get_id(), std::memory_order_release);
  detail::g_gate_closed.store(true, std::memory_order_seq_cst);
  if (detail::g_taking_lock.load(std::memory_order_seq_cst) != 0) {
    // Those that passed the gate before it closed wait for this lock: give it up until each has
    // had it (they go on to the end of their call, or park at their next check point).
    PyThreadState* state = PyEval_SaveThread();
    while (detail::g_taking_lock.load(std::memory_order_seq_cst) != 0)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    PyEval_RestoreThread(state);
  }
  Py_RETURN_NONE;
}

PyMethodDef g_close_gate_def = {"_close_gate", &close_gate, METH_NOARGS, nullptr};

}  // namespace

bool poll_interpreter() noexcept {
  const bool given_up = detail::t_lock_given_up;
  if (given_up) {
    detail::taking_lock();
  } else if (detail::g_gate_closed.load(std::memory_order_relaxed) &&
             !detail::gate_closed_by_this_thread()) [[unlikely]] {
    // A check point with the lock held, after the gate closed: the lock goes to the thread that
    // ends the process, and this call ends with it.
    PyEval_SaveThread();
    detail::park_for_ever();
  }
  try {
    const PyGILState_STATE held = PyGILState_Ensure();
    if (given_up) detail::lock_taken();
    // An exception already pending belongs to code that is still unwinding to us: leave it alone.
    const bool stop = PyErr_Occurred() == nullptr && PyErr_CheckSignals() != 0;
    PyGILState_Release(held);
    return stop;
  } catch (const abi::__forced_unwind&) {
    // Ended by the interpreter on its way to the lock, or in a finaliser the signal check ran:
    // the unwind must not run through the caller's frames.
    detail::park_for_ever();
  }
}

void install_interrupt_poll() noexcept {
  cancel::set_poll(&poll_interpreter);
  offload::install(&offload_to_child);
}

void install_exit_gate() {
  PyRef atexit = check(PyImport_ImportModule("atexit"));
  PyRef hook = check(PyCFunction_NewEx(&g_close_gate_def, nullptr, nullptr));
  PyRef registered = check(PyObject_CallMethod(atexit.get(), "register", "O", hook.get()));
}

}  // namespace corvenna::bindings::glue
