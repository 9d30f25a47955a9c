// corvenna/bindings/glue: carrying a Python exception through C++ code.
//
// Inside an entry, a failed C API call or a refused argument sets the interpreter's pending
// exception and throws PyErrorPending; the entry guard (guard.hpp) catches it and returns the
// interpreter's error value. So glue and binding code read straight down:
//
//   PyRef item = check(PySequence_GetItem(seq, i));   // throws when the call failed
//   if (bad) raise(PyExc_ValueError, "message");      // sets ValueError("message") and throws
#pragma once

#include <string>
#include <string_view>

#include "bindings/glue/pyref.hpp"

namespace corvenna::bindings::glue {

// Thrown after a Python exception has been set. Carries nothing: the exception itself is pending in
// the interpreter.
struct PyErrorPending {};

// Throws PyErrorPending; when no exception is pending (a C API call failed without saying why),
// sets SystemError "attempted to fetch exception but none was set" first.
[[noreturn]] void throw_pending();

// A new reference from a C API call, or throw_pending() when the call returned NULL.
inline PyRef check(PyObject* o) {
  if (o == nullptr) throw_pending();
  return PyRef::steal(o);
}
// A status from a C API call: negative means failure.
inline void check_status(int rc) {
  if (rc < 0) throw_pending();
}

// Sets an exception of `type` whose only argument is `message` (UTF-8), then throws.
[[noreturn]] void raise(PyObject* type, std::string_view message);

// Sets type(message) with the pending exception (if any) as its __cause__, then throws.
[[noreturn]] void raise_from_pending(PyObject* type, std::string_view message);

// A Python str of UTF-8 text. Our texts are valid UTF-8; a stray invalid byte is replaced rather
// than turned into a decoding error that would hide the real message.
PyRef make_str(std::string_view text);
// The UTF-8 text of a str object (throws on a non-str).
std::string utf8_of(PyObject* str);
// str(o) as UTF-8.
std::string str_of(PyObject* o);
// The __qualname__ of o's type, or "<failed to extract type name>".
std::string type_qualname(PyObject* o);

// The conversion error of a refused object: "'int' object cannot be converted to 'Expr'" as a
// TypeError, thrown.
[[noreturn]] void raise_conversion_error(PyObject* obj, std::string_view target);

// When the pending exception is exactly a TypeError, replaces it by
// TypeError("argument '<param>': <its text>") keeping its cause; any other exception stays.
void wrap_argument_error(std::string_view param) noexcept;

// Runs f(); a Python exception it raises passes through wrap_argument_error(param).
template <class F>
decltype(auto) with_argument_name(std::string_view param, F&& f) {
  try {
    return f();
  } catch (const PyErrorPending&) {
    wrap_argument_error(param);
    throw;
  }
}

// "TypeName: text" for the pending exception, which is cleared; "" when none is pending.
std::string take_pending_error_text() noexcept;

}  // namespace corvenna::bindings::glue
