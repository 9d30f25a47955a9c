// corvenna/bindings/glue: list arguments in, list and tuple results out.
//
// A list parameter accepts any sequence but a str (which Python would happily iterate character
// by character): "Can't extract `str` to `Vec`"; a non-sequence gets the conversion error naming
// 'Sequence'. Elements are read through the iterator protocol and converted one by one; the first
// failure ends the read, and a TypeError is reported with the parameter's name.
//
//   std::vector<std::uint64_t> primes = extract_u64_list_arg(a, 1);
//   std::vector<Ref<ExprBinding>> vars = extract_ref_list_arg<ExprBinding>(a, 1);
//   return list_of(ids, [&](ExprId id) { return into_py<ExprBinding>(ExprValue{pool, id}); });
//
// Results are created at their final size and filled in place; failing to create a list or tuple
// prints the interpreter's error and stops the call with PanicException "Python API call failed".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "bindings/glue/args.hpp"
#include "bindings/glue/class_object.hpp"
#include "bindings/glue/raise.hpp"

namespace corvenna::bindings::glue {

// The length of a list, tuple or range, which is their own and exact; nothing for any other
// sequence, whose __len__ is the caller's code. A range past the machine's sizes is longer than
// any bound.
std::optional<std::size_t> exact_length(PyObject* obj);

// Refuses str and non-sequences; otherwise an iterator over obj and a capacity hint.
PyRef open_list_argument(PyObject* obj, std::size_t& capacity);

// Reads obj as a list, converting each element with element(PyObject*) (borrowed). Every 4096
// elements it runs the signal handlers: a C iterable (range(10**12)) runs no bytecode that would
// run them while it yields, so Ctrl-C would otherwise wait for the end of the read.
template <class F>
auto extract_list(PyObject* obj, F&& element) {
  using T = std::invoke_result_t<F&, PyObject*>;
  std::size_t capacity = 0;
  PyRef iter = open_list_argument(obj, capacity);
  std::vector<T> out;
  out.reserve(capacity);
  while (PyObject* item = PyIter_Next(iter.get())) {
    PyRef owned = PyRef::steal(item);
    out.push_back(element(item));
    if (out.size() % 4096 == 0 && PyErr_CheckSignals() != 0) throw_pending();
  }
  if (PyErr_Occurred() != nullptr) throw_pending();
  return out;
}

// The argument form: errors of parameter i are reported with its name.
template <class F>
auto extract_list_arg(const CallArgs& a, std::size_t i, F&& element) {
  return a.convert(i, [&](PyObject* obj) { return extract_list(obj, element); });
}

// Elements read as the interpreter's integer index conversion to unsigned / signed 64 bits: a
// negative or too large value gives its OverflowError, a non-integer its TypeError.
std::uint64_t to_u64(PyObject* o);
std::int64_t to_i64(PyObject* o);

inline std::vector<std::uint64_t> extract_u64_list_arg(const CallArgs& a, std::size_t i) {
  return extract_list_arg(a, i, &to_u64);
}
inline std::vector<std::int64_t> extract_i64_list_arg(const CallArgs& a, std::size_t i) {
  return extract_list_arg(a, i, &to_i64);
}
// Rows of elements held as Python objects; each row is itself read as a list (a str row is
// refused the same way).
inline std::vector<std::vector<PyRef>> extract_rows_arg(const CallArgs& a, std::size_t i) {
  return extract_list_arg(a, i, [](PyObject* row) {
    return extract_list(row, [](PyObject* e) { return PyRef::borrow(e); });
  });
}
// Each element borrowed shared as an instance of B; the guards live as long as the vector.
template <class B>
std::vector<Ref<B>> extract_ref_list_arg(const CallArgs& a, std::size_t i) {
  return extract_list_arg(a, i, [](PyObject* e) { return borrow<B>(e); });
}
// Each element's payload copied out (extract_value); no borrow stays behind.
template <class B>
std::vector<typename B::Payload> extract_value_list_arg(const CallArgs& a, std::size_t i) {
  return extract_list_arg(a, i, [](PyObject* e) { return extract_value<B>(e); });
}

// For a Python list the binding has already required: visits the elements by index while the
// index is below both the starting and the current length, borrows each as B and keeps
// project(payload). The first element of another class raises its conversion error, unwrapped.
template <class B, class F>
auto collect_from_list(PyObject* list, F&& project) {
  using T = std::invoke_result_t<F&, typename B::Payload&>;
  const Py_ssize_t start = PyList_Size(list);
  if (start < 0) throw_pending();
  std::vector<T> out;
  out.reserve(static_cast<std::size_t>(start));
  for (Py_ssize_t k = 0; k < start && k < PyList_Size(list); ++k) {
    Ref<B> r = borrow<B>(PyList_GetItem(list, k));
    out.push_back(project(r.value()));
  }
  return out;
}

// A new list of exactly n slots, or a fatal stop.
PyRef new_list(std::size_t n);
// A new tuple of exactly n slots, or a fatal stop.
PyRef new_tuple(std::size_t n);
// A fatal stop for a failed result construction, after printing the interpreter's error.
[[noreturn]] void stop_python_api_failed();

// A list built from a range, each element converted by convert(element) -> PyRef.
template <class Range, class F>
PyRef list_of(Range&& items, F&& convert) {
  PyRef list = new_list(static_cast<std::size_t>(std::size(items)));
  Py_ssize_t k = 0;
  for (auto&& item : items) {
    PyRef value = convert(std::forward<decltype(item)>(item));
    PyList_SetItem(list.get(), k++, value.release());  // steals
  }
  return list;
}

// A tuple of the given objects, in order.
template <class... R>
PyRef tuple_of(R... items) {
  PyRef tuple = new_tuple(sizeof...(items));
  Py_ssize_t k = 0;
  (PyTuple_SetItem(tuple.get(), k++, items.release()), ...);
  return tuple;
}

PyRef int_to_py(std::int64_t v);
PyRef uint_to_py(std::uint64_t v);
PyRef float_to_py(double v);

// usizes_to_list and floats_to_list of the result table.
PyRef usizes_to_list(std::span<const std::size_t> values);
PyRef floats_to_list(std::span<const double> values);

}  // namespace corvenna::bindings::glue
