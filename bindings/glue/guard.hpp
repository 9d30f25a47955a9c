// corvenna/bindings/glue: the entry guard, wrapped around every entry from the interpreter.
//
// Module initialisation, functions, methods, getters, special slots and deallocation all run their
// body inside one of these templates; no C++ exception ever unwinds into the interpreter:
//   - PyErrorPending: the Python exception already set is the result;
//   - corvenna::FatalError (a fatal stop), std::bad_alloc and any other C++ exception become a
//     PanicException carrying the stop's text. PanicException derives from BaseException, so
//     `except Exception` does not swallow a broken invariant;
//   - cancel::Interrupted (a signal handler raised while the core worked): that handler's
//     exception, already pending, is the result;
//   - deallocation cannot fail, so there the exception is reported through the interpreter's
//     unraisable hook, and an exception pending before the release is kept.
// Memory that ran short inside a call (core/base/memory.hpp) is taken back into reserve when the
// call is over, and before the next one starts.
// If even the PanicException cannot be built (memory is gone), the interpreter's preallocated
// MemoryError is raised instead: the guard itself never aborts the process.
// A thread that the ending interpreter stops with pthread_exit while the body runs Python code (an
// oracle, a finaliser) parks for ever at the guard: its forced unwind can neither be swallowed nor
// go on into the interpreter's frames (see nogil.hpp for the threads that park before they meet it).
//
//   static PyObject* entry(PyObject* self, PyObject* args, PyObject* kwargs) {
//     return guard_object([&] { return body(self, args, kwargs); });
//   }
#pragma once

#include <string_view>

#include "bindings/glue/nogil.hpp"
#include "bindings/glue/raise.hpp"
#include "core/base/memory.hpp"

namespace corvenna::bindings::glue {

// The PanicException class (created on first use, kept for the life of the process). Null only
// when it cannot be created.
PyObject* panic_exception_type() noexcept;

// Sets PanicException(text) as the pending exception; an exception already pending becomes its
// __cause__.
void set_panic(std::string_view text) noexcept;

// Inside a catch handler: turns the exception in flight into the pending Python exception.
void set_error_from_current_exception() noexcept;

// Entries returning an object (functions, methods, getters, most slots, constructors): the body
// returns a PyRef; an empty one must come with a pending exception.
template <class F>
PyObject* guard_object(F&& body) noexcept {
  memory::rearm();
  try {
    PyRef result = body();
    memory::rearm();
    detail::raise_if_interrupted();
    if (!result) throw_pending();
    return result.release();
  } catch (const abi::__forced_unwind&) {
    detail::park_for_ever();
  } catch (...) {
    set_error_from_current_exception();
    return nullptr;
  }
}

// Entries returning a number where -1 means failure (int slots such as __bool__, Py_ssize_t
// slots such as __len__, Py_hash_t). The body returns the number; it never returns -1 on success
// (a hash body maps -1 to -2 itself).
template <class R, class F>
R guard_number(F&& body) noexcept {
  memory::rearm();
  try {
    R result = body();
    memory::rearm();
    detail::raise_if_interrupted();
    return result;
  } catch (const abi::__forced_unwind&) {
    detail::park_for_ever();
  } catch (...) {
    set_error_from_current_exception();
    return static_cast<R>(-1);
  }
}

// Deallocation: runs the body with any pending exception set aside, reports a failure as
// unraisable, and puts the set-aside exception back.
template <class F>
void guard_dealloc(F&& body) noexcept {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  try {
    body();
    if (PyErr_Occurred() != nullptr) PyErr_WriteUnraisable(nullptr);
  } catch (const abi::__forced_unwind&) {
    detail::park_for_ever();
  } catch (...) {
    set_error_from_current_exception();
    PyErr_WriteUnraisable(nullptr);
  }
  PyErr_Restore(type, value, tb);
}

}  // namespace corvenna::bindings::glue
