/*
 * Builds, rewrites and reads Python exceptions for the C++ side. The shared state is the
 * interpreter's pending-exception slot: the throwing helpers fill it first and then throw
 * PyErrorPending, which carries no data, so a throw with an empty slot would leave the catcher
 * nothing to report. The two noexcept functions work the other way: they fetch the pending
 * exception, which empties the slot, and then put an exception back or turn it into text. Callers
 * must hold the interpreter lock.
 */
#include "bindings/glue/raise.hpp"

#include <fmt/format.h>

#include "bindings/glue/nogil.hpp"

namespace corvenna::bindings::glue {

void throw_pending() {
  if (PyErr_Occurred() == nullptr) {
    PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
  }
  throw PyErrorPending{};
}

PyRef make_str(std::string_view text) {
  return check(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

void raise(PyObject* type, std::string_view message) {
  // When this fails it throws by itself, and the exception left pending is that failure, not
  // `type`.
  PyRef msg = make_str(message);
  PyErr_SetObject(type, msg.get());
  throw PyErrorPending{};
}

void raise_from_pending(PyObject* type, std::string_view message) {
  PyObject* ct = nullptr;
  PyObject* cv = nullptr;
  PyObject* ctb = nullptr;
  PyErr_Fetch(&ct, &cv, &ctb);
  // Normalising yields a real exception instance, which setting a traceback or a cause requires.
  if (ct != nullptr) PyErr_NormalizeException(&ct, &cv, &ctb);
  PyRef cause_type = PyRef::steal(ct), cause = PyRef::steal(cv), cause_tb = PyRef::steal(ctb);
  if (cause && cause_tb) PyException_SetTraceback(cause.get(), cause_tb.get());
  PyRef msg = make_str(message);
  PyRef error = check(PyObject_CallFunctionObjArgs(type, msg.get(), nullptr));
  // PyException_SetCause steals its second argument, hence release().
  if (cause) PyException_SetCause(error.get(), cause.release());
  PyErr_SetObject(type, error.get());
  throw PyErrorPending{};
}

std::string utf8_of(PyObject* str) {
  // PyUnicode_AsUTF8AndSize is not in the stable ABI before 3.10; the bytes round trip is.
  PyRef bytes = check(PyUnicode_AsUTF8String(str));
  char* data = nullptr;
  Py_ssize_t size = 0;
  check_status(PyBytes_AsStringAndSize(bytes.get(), &data, &size));
  return std::string(data, static_cast<std::size_t>(size));
}

std::string str_of(PyObject* o) {
  PyRef s = check(PyObject_Str(o));
  return utf8_of(s.get());
}

std::string type_qualname(PyObject* o) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(o));
  PyObject* name = PyObject_GetAttrString(type, "__qualname__");
  if (name != nullptr) {
    PyRef owned = PyRef::steal(name);
    if (PyUnicode_Check(name)) {
      try {
        return utf8_of(name);
      } catch (const PyErrorPending&) {
      }
    }
  }
  // Reached with a failed lookup or decoding still pending, or with nothing pending when
  // __qualname__ is not a str.
  PyErr_Clear();
  return "<failed to extract type name>";
}

void raise_conversion_error(PyObject* obj, std::string_view target) {
  raise(PyExc_TypeError,
        fmt::format("'{}' object cannot be converted to '{}'", type_qualname(obj), target));
}

void wrap_argument_error(std::string_view param) noexcept {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  // Compares by identity, so a subclass of TypeError goes back unchanged, as does an empty slot.
  if (type != PyExc_TypeError) {
    PyErr_Restore(type, value, tb);
    return;
  }
  PyErr_NormalizeException(&type, &value, &tb);
  PyRef t = PyRef::steal(type), v = PyRef::steal(value), b = PyRef::steal(tb);
  try {
    PyRef text = check(PyObject_Str(v.get()));
    // With param "n" and text "bad value" this gives "argument 'n': bad value"; the name is cut at
    // 200 bytes.
    PyRef message = check(
        PyUnicode_FromFormat("argument '%.200s': %U", std::string(param).c_str(), text.get()));
    PyRef wrapped = check(PyObject_CallFunctionObjArgs(PyExc_TypeError, message.get(), nullptr));
    if (PyObject* cause = PyException_GetCause(v.get())) {
      PyException_SetCause(wrapped.get(), cause);  // steals the new reference
    }
    PyErr_SetObject(PyExc_TypeError, wrapped.get());
  } catch (const abi::__forced_unwind&) {
    // A forced unwind ends the thread: it must neither leave a noexcept function nor be swallowed
    // by the catch-all below, so this handler comes first.
    detail::park_for_ever();
  } catch (...) {
    // Building the new error failed: the original TypeError is still the truth.
    PyErr_Clear();
    PyErr_Restore(t.release(), v.release(), b.release());
  }
}

std::string take_pending_error_text() noexcept {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  if (type == nullptr) return {};
  PyErr_NormalizeException(&type, &value, &tb);
  PyRef t = PyRef::steal(type), v = PyRef::steal(value), b = PyRef::steal(tb);
  try {
    std::string name = "<unknown>";
    if (PyObject* n = PyObject_GetAttrString(t.get(), "__name__")) {
      PyRef owned = PyRef::steal(n);
      name = utf8_of(n);
    }
    // ValueError("bad") gives "ValueError: bad"; an exception with empty text gives its name
    // alone.
    std::string text = v ? str_of(v.get()) : std::string();
    return text.empty() ? name : name + ": " + text;
  } catch (const abi::__forced_unwind&) {
    detail::park_for_ever();
  } catch (...) {
    // A __str__ that raises ends here, and its own exception must not stay pending.
    PyErr_Clear();
    return "<unprintable error>";
  }
}

}  // namespace corvenna::bindings::glue
