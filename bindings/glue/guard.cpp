#include "bindings/glue/guard.hpp"

#include <exception>
#include <new>

#include "core/base/cancel.hpp"
#include "core/base/fatal.hpp"

namespace corvenna::bindings::glue {

namespace {

constexpr const char* kPanicDoc =
    "Raised when a call of corvenna stops on a broken internal invariant or an exhausted "
    "allocation. Derives from BaseException so that `except Exception` does not hide it.";

PyObject* g_panic_type = nullptr;  // guarded by the interpreter lock, never released

}  // namespace

PyObject* panic_exception_type() noexcept {
  if (g_panic_type == nullptr) {
    PyObject* created = PyErr_NewExceptionWithDoc("corvenna.PanicException", kPanicDoc,
                                                  PyExc_BaseException, nullptr);
    if (g_panic_type == nullptr) {
      g_panic_type = created;
    } else {
      Py_XDECREF(created);
    }
  }
  return g_panic_type;
}

void set_panic(std::string_view text) noexcept {
  PyObject* ptype = nullptr;
  PyObject* pvalue = nullptr;
  PyObject* ptb = nullptr;
  PyErr_Fetch(&ptype, &pvalue, &ptb);
  if (ptype != nullptr) PyErr_NormalizeException(&ptype, &pvalue, &ptb);
  PyRef previous_type = PyRef::steal(ptype), previous = PyRef::steal(pvalue),
        previous_tb = PyRef::steal(ptb);

  PyObject* type = panic_exception_type();
  PyObject* message =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  PyObject* instance = (type != nullptr && message != nullptr)
                           ? PyObject_CallFunctionObjArgs(type, message, nullptr)
                           : nullptr;
  Py_XDECREF(message);
  if (instance == nullptr) {
    // Nothing could be built: fall back to the interpreter's preallocated MemoryError.
    PyErr_Clear();
    PyErr_NoMemory();
    return;
  }
  if (previous) PyException_SetCause(instance, previous.release());
  PyErr_SetObject(type, instance);
  Py_DECREF(instance);
}

void set_error_from_current_exception() noexcept {
  // The call is over: a stop asked during it must not stop the next one.
  cancel::begin_call();
  try {
    throw;
  } catch (const cancel::Interrupted&) {
    // The signal handler's exception is pending; a poll that said stop always leaves one.
    if (PyErr_Occurred() == nullptr) PyErr_SetNone(PyExc_KeyboardInterrupt);
  } catch (const PyErrorPending&) {
    if (PyErr_Occurred() == nullptr) {
      PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    }
  } catch (const corvenna::FatalError& e) {
    set_panic(e.what());
  } catch (const std::bad_alloc&) {
    // The failed work has unwound and freed what it held: the reserve can be taken again.
    memory::rearm();
    set_panic("memory allocation failed");
  } catch (const std::exception& e) {
    set_panic(e.what());
  } catch (...) {
    set_panic("unknown C++ exception");
  }
}

}  // namespace corvenna::bindings::glue
