// corvenna/bindings/glue: PyRef, the owner of one strong reference to a Python object.
//
// Every reference the glue holds lives in a PyRef, so an early return or a C++ exception can never
// leak or double-release one. steal() adopts a new reference (the result of most C API calls);
// borrow() takes a new one from a borrowed pointer. An empty PyRef owns nothing.
//
//   PyRef list = PyRef::steal(PyList_New(0));
//   PyRef name = PyRef::borrow(PyTuple_GetItem(args, 0));
#pragma once

#include <utility>

#include "bindings/glue/python.hpp"

namespace corvenna::bindings::glue {

class PyRef {
 public:
  PyRef() noexcept = default;
  static PyRef steal(PyObject* o) noexcept { return PyRef(o); }
  static PyRef borrow(PyObject* o) noexcept {
    Py_XINCREF(o);
    return PyRef(o);
  }

  PyRef(const PyRef& other) noexcept : p_(other.p_) { Py_XINCREF(p_); }
  PyRef(PyRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  PyRef& operator=(PyRef other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~PyRef() { Py_XDECREF(p_); }

  PyObject* get() const noexcept { return p_; }
  // Gives the reference to the caller (a C API call that steals, or an entry's return value).
  [[nodiscard]] PyObject* release() noexcept { return std::exchange(p_, nullptr); }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  explicit PyRef(PyObject* o) noexcept : p_(o) {}
  PyObject* p_ = nullptr;
};

}  // namespace corvenna::bindings::glue
