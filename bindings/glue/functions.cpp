/*
 * Turns a function table row into a Python function object of a module, with a docstring head from
 * which Python reads the text signature.
 */
#include "bindings/glue/functions.hpp"

#include <string>

#include <fmt/format.h>

namespace corvenna::bindings::glue {

PyRef make_function(PyObject* module, const FunctionRow& row, FunctionEntry entry) {
  PyRef module_name = check(PyModule_GetNameObject(module));
  struct Block {
    PyMethodDef def;
    std::string doc;
  };
  // Not freed here: the function object keeps a pointer to def, and def points into doc.
  auto* block = new Block{};
  block->doc = fmt::format("{}{}\n--\n\n{}", row.name, row.signature, row.doc);
  // The row's name must be NUL-terminated, and doc must not change after this.
  block->def = PyMethodDef{row.name.data(), entry.meth, entry.flags, block->doc.c_str()};
  return check(PyCMethod_New(&block->def, module, module_name.get(), nullptr));
}

}  // namespace corvenna::bindings::glue
