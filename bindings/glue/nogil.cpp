#include "bindings/glue/nogil.hpp"

namespace corvenna::bindings::glue {

bool poll_interpreter() noexcept {
  const PyGILState_STATE held = PyGILState_Ensure();
  // An exception already pending belongs to code that is still unwinding to us: leave it alone.
  const bool stop = PyErr_Occurred() == nullptr && PyErr_CheckSignals() != 0;
  PyGILState_Release(held);
  return stop;
}

void install_interrupt_poll() noexcept { cancel::set_poll(&poll_interpreter); }

}  // namespace corvenna::bindings::glue
