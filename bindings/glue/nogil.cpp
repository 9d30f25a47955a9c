#include "bindings/glue/nogil.hpp"

#include "core/base/offload.hpp"
#include "core/flint/stoppable.hpp"

namespace corvenna::bindings::glue {

namespace {

// The core's long calls without check points run in a child process that a stop kills.
std::string offload_to_child(std::string (*job)(const void*), const void* ctx) {
  return flint::run_killable([job, ctx] { return job(ctx); });
}

}  // namespace

bool poll_interpreter() noexcept {
  const PyGILState_STATE held = PyGILState_Ensure();
  // An exception already pending belongs to code that is still unwinding to us: leave it alone.
  const bool stop = PyErr_Occurred() == nullptr && PyErr_CheckSignals() != 0;
  PyGILState_Release(held);
  return stop;
}

void install_interrupt_poll() noexcept {
  cancel::set_poll(&poll_interpreter);
  offload::install(&offload_to_child);
}

}  // namespace corvenna::bindings::glue
