/*
 * Turns core errors into a pending Python exception and then unwinds C++ with
 * glue::PyErrorPending. For most families, raise_family asks coded() for the class, code and
 * remediation, exception_class supplies the class object, and coded_error_to_py_err builds the
 * instance, sets its attributes and throws. The transform and pool errors go straight to
 * glue::raise. The class objects sit in one shared table, filled lazily, in bulk by
 * create_exception_classes, or from another module by adopt_exception_classes. A filled cell is
 * never replaced, so adoption has to come before the first lookup.
 */
#include "bindings/errors.hpp"

#include <array>
#include <string>

#include <fmt/format.h>

#include "core/base/fatal.hpp"

namespace corvenna::bindings {

using glue::check;
using glue::PyRef;

namespace {

// One cell per class, filled on first use and never emptied. Process-wide rather than per-module:
// the module has no per-module state, and a second initialisation is refused anyway.
std::array<PyObject*, kExceptionClassCount> g_classes{};

[[noreturn]] void raise_coded(ErrorClass cls, std::string_view display, const Coded& c) {
  coded_error_to_py_err(exception_class(cls), display, c);
}

template <class E>
[[noreturn]] void raise_family(const E& e) {
  const Coded c = coded(e);
  raise_coded(c.raised_as, e.message(), c);
}

}  // namespace

// A base whose cell is still empty is created by recursion, so callers may ask for the classes in
// whatever order they like. The recursion ends at a row whose base is ValueError, which relies on
// the base links in the table having no cycle.
PyObject* exception_class(ErrorClass c) {
  const auto i = static_cast<std::size_t>(c);
  if (i >= kExceptionClassCount)
    corvenna::fatal("exception_class: not one of the module's classes");
  if (g_classes[i] != nullptr) [[likely]]
    return g_classes[i];
  const ExceptionClassRow& row = kExceptionClasses[i];
  PyObject* base =
      row.base == ErrorClass::ValueError ? PyExc_ValueError : exception_class(row.base);
  // The class calls itself Py plus the row name, while adopt_exception_classes looks up the bare
  // row name on the module: a row named DiffError gives corvenna.PyDiffError, registered as
  // DiffError.
  const std::string qualified = fmt::format("corvenna.Py{}", row.name);
  PyObject* created = PyErr_NewExceptionWithDoc(qualified.c_str(), nullptr, base, nullptr);
  if (created == nullptr) {
    // The pending Python error is dropped first, so the fatal report is not raised on top of
    // another exception.
    PyErr_Clear();
    corvenna::fatal("Failed to initialize new exception type.");
  }
  // Creating a type can run other Python code, for example through garbage collection, so the cell
  // is read again. Overwriting it would leave two classes of one name, and an except clause
  // holding the first would not catch the second.
  if (g_classes[i] != nullptr) {
    Py_DECREF(created);  // filled in the meantime: the first class stays
  } else {
    // The reference from the creation call moves into the cell and is not released, which is why
    // callers can be given a borrowed pointer.
    g_classes[i] = created;
  }
  return g_classes[i];
}

void create_exception_classes() {
  for (std::size_t i = 0; i < kExceptionClassCount; ++i)
    exception_class(static_cast<ErrorClass>(i));
}

void adopt_exception_classes(PyObject* module) {
  for (std::size_t i = 0; i < kExceptionClassCount; ++i) {
    // A class already created here stays, and it would then differ from the one the module
    // registered.
    if (g_classes[i] != nullptr) continue;
    PyRef cls =
        check(PyObject_GetAttrString(module, std::string(kExceptionClasses[i].name).c_str()));
    // The attribute lookup returned a new reference; release() hands it to the cell instead of
    // dropping it at the end of the iteration.
    g_classes[i] = cls.release();
  }
}

PyRef new_exception_instance(PyObject* cls, std::string_view message) {
  PyRef text = glue::make_str(message);
  return check(PyObject_CallFunctionObjArgs(cls, text.get(), nullptr));
}

// Attributes are extras on an exception that is about to be raised, so a failure is cleared here
// rather than replacing the error being reported.
void set_str_attr(PyObject* obj, const char* name, std::string_view text) noexcept {
  try {
    PyRef value = glue::make_str(text);
    if (PyObject_SetAttrString(obj, name, value.get()) < 0) PyErr_Clear();
  } catch (...) {
    PyErr_Clear();
  }
}

// An empty value is stored as None, so Python code can read the attribute without testing for its
// presence first.
void set_optional_str_attr(PyObject* obj, const char* name,
                           std::optional<std::string_view> text) noexcept {
  if (text.has_value()) {
    set_str_attr(obj, name, *text);
  } else if (PyObject_SetAttrString(obj, name, Py_None) < 0) {
    PyErr_Clear();
  }
}

void set_optional_span_attr(PyObject* obj, const char* name,
                            std::optional<std::pair<std::uint64_t, std::uint64_t>> span) noexcept {
  // Both branches yield an owned reference, hence the increment on None, so the single release
  // below fits either one. A span of 3 and 7 becomes the tuple (3, 7); the casts match the
  // argument type that the K format reads.
  PyObject* value = span.has_value()
                        ? Py_BuildValue("(KK)", static_cast<unsigned long long>(span->first),
                                        static_cast<unsigned long long>(span->second))
                        : (Py_INCREF(Py_None), Py_None);
  if (value == nullptr || PyObject_SetAttrString(obj, name, value) < 0) PyErr_Clear();
  Py_XDECREF(value);
}

void coded_error_to_py_err(PyObject* cls, std::string_view display, const Coded& c) {
  const std::string message = c.remediation.has_value()
                                  ? fmt::format("{}\nRemediation: {}", display, *c.remediation)
                                  : std::string(display);
  PyRef instance;
  try {
    instance = new_exception_instance(cls, message);
  } catch (const glue::PyErrorPending&) {
    // Instantiating one of our own classes with a str cannot fail with a working interpreter.
    PyErr_Clear();
    corvenna::fatal("failed to create the exception instance");
  }
  set_str_attr(instance.get(), "code", c.code);
  set_optional_str_attr(instance.get(), "remediation", c.remediation);
  set_optional_span_attr(instance.get(), "span", std::nullopt);
  // The error indicator takes its own reference, so the instance survives when the local one is
  // dropped by the throw below.
  PyErr_SetObject(cls, instance.get());
  throw glue::PyErrorPending{};
}

void conversion_error_to_py_err(poly::ConversionError e) { raise_family(e); }
void factor_error_to_py_err(poly::FactorError e) { raise_family(e); }
void real_root_error_to_py_err(poly::RealRootError e) { raise_family(e); }
void resultant_error_to_py_err(poly::ResultantError e) { raise_family(e); }
void modular_error_to_py_err(poly::ModularError e) { raise_family(e); }
void number_theory_error_to_py_err(poly::NumberTheoryError e) { raise_family(e); }
void sparse_interp_error_to_py_err(poly::SparseInterpError e) { raise_family(e); }
void sparse_gcd_error_to_py_err(poly::SparseGcdError e) { raise_family(e); }
void integration_error_to_py_err(integrate::IntegrationError e) { raise_family(e); }
void matrix_error_to_py_err(matrix::MatrixError e) { raise_family(e); }
void eigen_error_to_py_err(matrix::EigenError e) { raise_family(e); }
void linear_algebra_error_to_py_err(matrix::LinearAlgebraError e) { raise_family(e); }
void lattice_error_to_py_err(lattice::LatticeError e) { raise_family(e); }
void pslq_error_to_py_err(lattice::PslqError e) { raise_family(e); }

// Unlike raise_family, this ignores the class named in the Coded record and raises the one it is
// given.
void solver_error_to_py_err(PyObject* cls, solver::SolverError e) {
  coded_error_to_py_err(cls, e.message(), coded(e));
}

void homotopy_error_to_py_err(solver::HomotopyError e) {
  // A homotopy failure that wraps a solver error is reported as that inner error, with its own
  // class and code. The call does not return, so the moved-from e never reaches raise_family.
  if (e.kind == solver::HomotopyError::Kind::Solver) {
    solver_error_to_py_err(solver_error_type(), std::move(e.solver));
  }
  raise_family(e);
}

void diophantine_error_to_py_err(solver::DiophantineError e) { raise_family(e); }
void cad_error_to_py_err(real::CadError e) { raise_family(e); }
void sum_error_to_py_err(sum::SumError e) { raise_family(e); }
void product_error_to_py_err(sum::ProductError e) { raise_family(e); }
void rsolve_error_to_py_err(sum::RsolveError e) { raise_family(e); }
void linear_recurrence_error_to_py_err(sum::LinearRecurrenceError e) { raise_family(e); }
void ode_error_to_py_err(ode::OdeError e) { raise_family(e); }
void diff_error_to_py_err(calculus::DiffError e) { raise_family(e); }
void series_error_to_py_err(calculus::SeriesError e) { raise_family(e); }
void limit_error_to_py_err(calculus::LimitError e) { raise_family(e); }
void pool_io_error_to_py_err(poolfile::PoolFileError e) { raise_family(e); }

void transform_error_to_py_err(transform::LaplaceError e) {
  glue::raise(PyExc_ValueError, e.message());
}
void transform_error_to_py_err(transform::FourierError e) {
  glue::raise(PyExc_ValueError, e.message());
}
void transform_error_to_py_err(transform::ZTransformError e) {
  glue::raise(PyExc_ValueError, e.message());
}

void raise_pool_error() { glue::raise(pool_error_type(), kMixedPoolsMessage); }

}  // namespace corvenna::bindings
