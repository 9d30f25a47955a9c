#include "bindings/glue/class_object.hpp"

namespace corvenna::bindings::glue::detail {

// The constructor of the classes that have none: they get their instances from module functions,
// static methods and other objects' methods.
PyObject* no_constructor(PyTypeObject*, PyObject*, PyObject*) {
  return guard_object([]() -> PyRef { raise(PyExc_TypeError, "No constructor defined"); });
}

}  // namespace corvenna::bindings::glue::detail
