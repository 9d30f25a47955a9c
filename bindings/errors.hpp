// corvenna/bindings: the 34 exception classes and the conversion of every core error into one.
//
// Classes are made once per process (a base before its subclasses) and registered by the module
// body; the catalogue (catalogue.hpp) says which class, code and sentence a core error gets. A
// coded exception has its message as its only argument ("<display>\nRemediation: <sentence>",
// or the display alone) and the instance attributes `code`, `remediation` and `span`.
//
// Bindings raise a core error with raise_error(e), or unwrap an expected in one step:
//
//   calculus::DerivedResult d = value_or_raise(calculus::diff(pool, f, x));  // DiffError ->
//   PyDiffError
//
// Each conversion sets the Python exception and throws glue::PyErrorPending, which the entry guard
// turns into the call's error result.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>

#include "bindings/catalogue.hpp"
#include "bindings/glue/raise.hpp"

namespace corvenna::bindings {

// The class object of c (a borrowed reference, kept for the life of the process), created on
// first use. A class that cannot be created is an internal failure (PanicException).
PyObject* exception_class(ErrorClass c);

// The accessors of the 34 classes.
inline PyObject* corvenna_error_type() { return exception_class(ErrorClass::CorvennaError); }
inline PyObject* conversion_error_type() { return exception_class(ErrorClass::ConversionError); }
inline PyObject* domain_error_type() { return exception_class(ErrorClass::DomainError); }
inline PyObject* diff_error_type() { return exception_class(ErrorClass::DiffError); }
inline PyObject* pool_error_type() { return exception_class(ErrorClass::PoolError); }
inline PyObject* integration_error_type() { return exception_class(ErrorClass::IntegrationError); }
inline PyObject* series_error_type() { return exception_class(ErrorClass::SeriesError); }
inline PyObject* limit_error_type() { return exception_class(ErrorClass::LimitError); }
inline PyObject* matrix_error_type() { return exception_class(ErrorClass::MatrixError); }
inline PyObject* eigen_error_type() { return exception_class(ErrorClass::EigenError); }
inline PyObject* linear_algebra_error_type() {
  return exception_class(ErrorClass::LinearAlgebraError);
}
inline PyObject* modular_error_type() { return exception_class(ErrorClass::ModularError); }
inline PyObject* ode_error_type() { return exception_class(ErrorClass::OdeError); }
inline PyObject* dae_error_type() { return exception_class(ErrorClass::DaeError); }
inline PyObject* jit_error_type() { return exception_class(ErrorClass::JitError); }
inline PyObject* solver_error_type() { return exception_class(ErrorClass::SolverError); }
inline PyObject* homotopy_error_type() { return exception_class(ErrorClass::HomotopyError); }
inline PyObject* cuda_error_type() { return exception_class(ErrorClass::CudaError); }
inline PyObject* io_error_type() { return exception_class(ErrorClass::IoError); }
inline PyObject* parse_error_type() { return exception_class(ErrorClass::ParseError); }
inline PyObject* factor_error_type() { return exception_class(ErrorClass::FactorError); }
inline PyObject* resultant_error_type() { return exception_class(ErrorClass::ResultantError); }
inline PyObject* sparse_interp_error_type() {
  return exception_class(ErrorClass::SparseInterpError);
}
inline PyObject* sparse_gcd_error_type() { return exception_class(ErrorClass::SparseGcdError); }
inline PyObject* real_root_error_type() { return exception_class(ErrorClass::RealRootError); }
inline PyObject* lattice_error_type() { return exception_class(ErrorClass::LatticeError); }
inline PyObject* pslq_error_type() { return exception_class(ErrorClass::PslqError); }
inline PyObject* cad_error_type() { return exception_class(ErrorClass::CadError); }
inline PyObject* sum_error_type() { return exception_class(ErrorClass::SumError); }
inline PyObject* product_error_type() { return exception_class(ErrorClass::ProductError); }
inline PyObject* number_theory_error_type() {
  return exception_class(ErrorClass::NumberTheoryError);
}
inline PyObject* linear_recurrence_error_type() {
  return exception_class(ErrorClass::LinearRecurrenceError);
}
inline PyObject* rsolve_error_type() { return exception_class(ErrorClass::RsolveError); }
inline PyObject* diophantine_error_type() { return exception_class(ErrorClass::DiophantineError); }

// For a second extension built from these sources (the glue's test module): use the classes that
// `module` (the imported corvenna) registered, so both raise the same class objects.
void adopt_exception_classes(PyObject* module);

// The generic pieces of a coded exception.
glue::PyRef new_exception_instance(PyObject* cls, std::string_view message);
void set_str_attr(PyObject* obj, const char* name, std::string_view text) noexcept;
void set_optional_str_attr(PyObject* obj, const char* name,
                           std::optional<std::string_view> text) noexcept;
void set_optional_span_attr(PyObject* obj, const char* name,
                            std::optional<std::pair<std::uint64_t, std::uint64_t>> span) noexcept;

// Raises an instance of cls with the message "<display>[\nRemediation: <sentence>]" and the
// attributes code, remediation and span (a failure to set one is ignored).
[[noreturn]] void coded_error_to_py_err(PyObject* cls, std::string_view display, const Coded& c);

// One conversion per family: each consumes the error, raises its exception and throws.
[[noreturn]] void conversion_error_to_py_err(poly::ConversionError e);
[[noreturn]] void factor_error_to_py_err(poly::FactorError e);
[[noreturn]] void real_root_error_to_py_err(poly::RealRootError e);
[[noreturn]] void resultant_error_to_py_err(poly::ResultantError e);
[[noreturn]] void modular_error_to_py_err(poly::ModularError e);
[[noreturn]] void number_theory_error_to_py_err(poly::NumberTheoryError e);
[[noreturn]] void sparse_interp_error_to_py_err(poly::SparseInterpError e);
[[noreturn]] void sparse_gcd_error_to_py_err(poly::SparseGcdError e);
[[noreturn]] void integration_error_to_py_err(integrate::IntegrationError e);
[[noreturn]] void matrix_error_to_py_err(matrix::MatrixError e);
[[noreturn]] void eigen_error_to_py_err(matrix::EigenError e);
[[noreturn]] void linear_algebra_error_to_py_err(matrix::LinearAlgebraError e);
[[noreturn]] void lattice_error_to_py_err(lattice::LatticeError e);
[[noreturn]] void pslq_error_to_py_err(lattice::PslqError e);
// The class comes from the caller; all three callers (solve, triangularize and the homotopy
// conversion) pass SolverError.
[[noreturn]] void solver_error_to_py_err(PyObject* cls, solver::SolverError e);
[[noreturn]] void homotopy_error_to_py_err(solver::HomotopyError e);
[[noreturn]] void diophantine_error_to_py_err(solver::DiophantineError e);
[[noreturn]] void cad_error_to_py_err(real::CadError e);
[[noreturn]] void sum_error_to_py_err(sum::SumError e);
[[noreturn]] void product_error_to_py_err(sum::ProductError e);
[[noreturn]] void rsolve_error_to_py_err(sum::RsolveError e);
[[noreturn]] void linear_recurrence_error_to_py_err(sum::LinearRecurrenceError e);
[[noreturn]] void ode_error_to_py_err(ode::OdeError e);
[[noreturn]] void diff_error_to_py_err(calculus::DiffError e);
[[noreturn]] void series_error_to_py_err(calculus::SeriesError e);
[[noreturn]] void limit_error_to_py_err(calculus::LimitError e);
[[noreturn]] void pool_io_error_to_py_err(poolfile::PoolFileError e);
// The transforms: a plain ValueError whose text already ends with its code.
[[noreturn]] void transform_error_to_py_err(transform::LaplaceError e);
[[noreturn]] void transform_error_to_py_err(transform::FourierError e);
[[noreturn]] void transform_error_to_py_err(transform::ZTransformError e);

// The operand conversion's refusal to mix pools: PoolError with its fixed text and no attributes.
inline constexpr std::string_view kMixedPoolsMessage =
    "expressions belong to different ExprPool instances; combine only symbols and values created "
    "from the same pool";
[[noreturn]] void raise_pool_error();

// raise_error(e): the family conversion of e's type.
[[noreturn]] inline void raise_error(poly::ConversionError e) {
  conversion_error_to_py_err(std::move(e));
}
[[noreturn]] inline void raise_error(poly::FactorError e) { factor_error_to_py_err(std::move(e)); }
[[noreturn]] inline void raise_error(poly::RealRootError e) {
  real_root_error_to_py_err(std::move(e));
}
[[noreturn]] inline void raise_error(poly::ResultantError e) {
  resultant_error_to_py_err(std::move(e));
}
[[noreturn]] inline void raise_error(poly::ModularError e) {
  modular_error_to_py_err(std::move(e));
}
[[noreturn]] inline void raise_error(poly::NumberTheoryError e) {
  number_theory_error_to_py_err(std::move(e));
}
[[noreturn]] inline void raise_error(poly::SparseInterpError e) {
  sparse_interp_error_to_py_err(std::move(e));
}
[[noreturn]] inline void raise_error(poly::SparseGcdError e) {
  sparse_gcd_error_to_py_err(std::move(e));
}
[[noreturn]] inline void raise_error(integrate::IntegrationError e) {
  integration_error_to_py_err(std::move(e));
}
[[noreturn]] inline void raise_error(matrix::MatrixError e) {
  matrix_error_to_py_err(std::move(e));
}
[[noreturn]] inline void raise_error(matrix::EigenError e) { eigen_error_to_py_err(std::move(e)); }
[[noreturn]] inline void raise_error(matrix::LinearAlgebraError e) {
  linear_algebra_error_to_py_err(std::move(e));
}
[[noreturn]] inline void raise_error(lattice::LatticeError e) {
  lattice_error_to_py_err(std::move(e));
}
[[noreturn]] inline void raise_error(lattice::PslqError e) { pslq_error_to_py_err(std::move(e)); }
[[noreturn]] inline void raise_error(solver::SolverError e) {
  solver_error_to_py_err(solver_error_type(), std::move(e));
}
[[noreturn]] inline void raise_error(solver::HomotopyError e) {
  homotopy_error_to_py_err(std::move(e));
}
[[noreturn]] inline void raise_error(solver::DiophantineError e) {
  diophantine_error_to_py_err(std::move(e));
}
[[noreturn]] inline void raise_error(real::CadError e) { cad_error_to_py_err(std::move(e)); }
[[noreturn]] inline void raise_error(sum::SumError e) { sum_error_to_py_err(std::move(e)); }
[[noreturn]] inline void raise_error(sum::ProductError e) { product_error_to_py_err(std::move(e)); }
[[noreturn]] inline void raise_error(sum::RsolveError e) { rsolve_error_to_py_err(std::move(e)); }
[[noreturn]] inline void raise_error(sum::LinearRecurrenceError e) {
  linear_recurrence_error_to_py_err(std::move(e));
}
[[noreturn]] inline void raise_error(ode::OdeError e) { ode_error_to_py_err(std::move(e)); }
[[noreturn]] inline void raise_error(calculus::DiffError e) { diff_error_to_py_err(std::move(e)); }
[[noreturn]] inline void raise_error(calculus::SeriesError e) {
  series_error_to_py_err(std::move(e));
}
[[noreturn]] inline void raise_error(calculus::LimitError e) {
  limit_error_to_py_err(std::move(e));
}
[[noreturn]] inline void raise_error(poolfile::PoolFileError e) {
  pool_io_error_to_py_err(std::move(e));
}
[[noreturn]] inline void raise_error(transform::LaplaceError e) {
  transform_error_to_py_err(std::move(e));
}
[[noreturn]] inline void raise_error(transform::FourierError e) {
  transform_error_to_py_err(std::move(e));
}
[[noreturn]] inline void raise_error(transform::ZTransformError e) {
  transform_error_to_py_err(std::move(e));
}

// The value of r, or its error raised through raise_error.
template <class T, class E>
T value_or_raise(std::expected<T, E>&& r) {
  if (!r.has_value()) raise_error(std::move(r).error());
  return std::move(r).value();
}
template <class E>
void value_or_raise(std::expected<void, E>&& r) {
  if (!r.has_value()) raise_error(std::move(r).error());
}

// Creates the 34 classes in registration order (module initialisation).
void create_exception_classes();

}  // namespace corvenna::bindings
