// corvenna/bindings: the Python surface of the expression kernel.
#include "bindings/entries.hpp"

#include "bindings/glue/raise.hpp"

namespace corvenna::bindings {

// version(): the project version, which the build passes in (CORVENNA_VERSION).
glue::PyRef version(glue::CallArgs&) {
  static PyObject* text = nullptr;  // made once, kept for the life of the process
  if (text == nullptr) text = glue::make_str(CORVENNA_VERSION).release();
  return glue::PyRef::borrow(text);
}

}  // namespace corvenna::bindings
