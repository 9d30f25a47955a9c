/*
 * Converts between Python objects and C++ values, with the interpreter lock held throughout. On
 * the way in, a failure is thrown as an ordinary Python error, so extract_list stops at that
 * element. On the way out, a failed creation goes through stop_python_api_failed instead and ends
 * the call as a fatal stop.
 */
#include "bindings/glue/lists.hpp"

#include "core/base/fatal.hpp"

namespace corvenna::bindings::glue {

// Subclasses of list and tuple get no length here, since they may override __len__.
std::optional<std::size_t> exact_length(PyObject* obj) {
  if (!PyList_CheckExact(obj) && !PyTuple_CheckExact(obj) && !PyRange_Check(obj)) return {};
  const Py_ssize_t n = PyObject_Size(obj);
  if (n < 0) {
    PyErr_Clear();
    // The size of range(10**30) overflows Py_ssize_t, so it comes back as SIZE_MAX.
    return SIZE_MAX;
  }
  return static_cast<std::size_t>(n);
}

PyRef open_list_argument(PyObject* obj, std::size_t& capacity) {
  // Must come first: a str also passes the sequence check below.
  if (PyUnicode_Check(obj)) raise(PyExc_TypeError, "Can't extract `str` to `Vec`");
  if (PySequence_Check(obj) == 0) raise_conversion_error(obj, "Sequence");
  // The length is only a capacity hint, and only a list's or tuple's own is true: any other
  // sequence's __len__ is the caller's code and may say 10**12 for three elements, so its hint is
  // capped and the vector grows with what the iterator really yields.
  constexpr Py_ssize_t kUntrustedHint = 64;
  const Py_ssize_t n = PySequence_Size(obj);
  if (n < 0) {
    // A failing __len__ is forgiven, as the iterator alone decides what is read.
    PyErr_Clear();
    capacity = 0;
  } else if (PyList_CheckExact(obj) || PyTuple_CheckExact(obj)) {
    capacity = static_cast<std::size_t>(n);
  } else {
    // A claimed 10**12 reserves 64 elements, a claimed 3 reserves 3.
    capacity = static_cast<std::size_t>(n < kUntrustedHint ? n : kUntrustedHint);
  }
  return check(PyObject_GetIter(obj));
}

std::uint64_t to_u64(PyObject* o) {
  PyRef index = check(PyNumber_Index(o));
  const unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
  // 2**64-1 converts to the same bits as the error value, so only a pending exception marks
  // failure.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) throw_pending();
  return v;
}

std::int64_t to_i64(PyObject* o) {
  PyRef index = check(PyNumber_Index(o));
  const long long v = PyLong_AsLongLong(index.get());
  if (v == -1 && PyErr_Occurred() != nullptr) throw_pending();
  return v;
}

void stop_python_api_failed() {
  // Printing also clears the error, so the PanicException set later gets no __cause__ from it.
  PyErr_Print();
  corvenna::fatal("Python API call failed");
}

// The slots start out null; fill each one before Python code can see the list.
PyRef new_list(std::size_t n) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(n));
  if (list == nullptr) stop_python_api_failed();
  return PyRef::steal(list);
}

PyRef new_tuple(std::size_t n) {
  PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(n));
  if (tuple == nullptr) stop_python_api_failed();
  return PyRef::steal(tuple);
}

PyRef int_to_py(std::int64_t v) {
  PyObject* o = PyLong_FromLongLong(v);
  if (o == nullptr) stop_python_api_failed();
  return PyRef::steal(o);
}

PyRef uint_to_py(std::uint64_t v) {
  PyObject* o = PyLong_FromUnsignedLongLong(v);
  if (o == nullptr) stop_python_api_failed();
  return PyRef::steal(o);
}

PyRef float_to_py(double v) {
  PyObject* o = PyFloat_FromDouble(v);
  if (o == nullptr) stop_python_api_failed();
  return PyRef::steal(o);
}

PyRef usizes_to_list(std::span<const std::size_t> values) {
  return list_of(values, [](std::size_t v) { return uint_to_py(v); });
}

PyRef floats_to_list(std::span<const double> values) {
  return list_of(values, [](double v) { return float_to_py(v); });
}

}  // namespace corvenna::bindings::glue
