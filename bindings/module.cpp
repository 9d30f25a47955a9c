// corvenna/bindings: the module `corvenna`: initialisation and registration.
//
// The surface, as Python would declare it (functions and classes interleaved in registration
// order, then the exceptions and the constant; `__all__` lists every name in that order):
//
//   def version() -> str: ...                  # functions 1-5: version ... simplify_egraph_with
//   class EgraphConfig: ...
//   def simplify_with(expr, rules): ...        # functions 6-58: simplify_with ... series_solve
//   class Fps: ...
//   def atan2(y, x): ...                       # functions 59-65: atan2 ... elliptic_pi
//   class Domain: ...  class ExprPool: ...  class Expr: ...  ...  class RewriteRule: ...
//   ...                                       # the rest of the sequence below
//   class CorvennaError(ValueError): ...      # the 34 exception classes
//   class MatrixError(CorvennaError): ...
//   class EigenError(MatrixError): ...        # and LinearAlgebraError(MatrixError)
//   HAS_EGRAPH = True
//
// The extension exports PyInit_corvenna alone. Initialisation is single-phase and happens once per
// process: a second import (after `del sys.modules["corvenna"]`, or from a subinterpreter) gets
// ImportError and the first module keeps working. A failed initialisation leaves no module, and
// the next import starts again (reusing the type objects and exception classes made before).
#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "bindings/acausal.hpp"
#include "bindings/class_table.hpp"
#include "bindings/dae.hpp"
#include "bindings/diophantine.hpp"
#include "bindings/egraph.hpp"
#include "bindings/errors.hpp"
#include "bindings/function_table.hpp"
#include "bindings/glue/functions.hpp"
#include "bindings/glue/guard.hpp"
#include "bindings/glue/raise.hpp"
#include "bindings/groebner.hpp"
#include "bindings/hybrid.hpp"
#include "bindings/kernel.hpp"
#include "bindings/limits.hpp"
#include "bindings/matrix.hpp"
#include "bindings/modular_classes.hpp"
#include "bindings/ode.hpp"
#include "bindings/poly_classes.hpp"
#include "bindings/solver.hpp"
#include "core/base/fatal.hpp"
#include "core/flint/alloc.hpp"

namespace corvenna::bindings {

using glue::check;
using glue::check_status;
using glue::PyRef;

namespace {

// ---------------------------------------------------------------------------------------------
// State: the module cell and two interned names, filled once and never released.
// ---------------------------------------------------------------------------------------------

PyObject* g_module_cell = nullptr;
PyObject* g_name_str = nullptr;
PyObject* g_all_str = nullptr;

PyObject* interned(PyObject*& cell, const char* text) {
  if (cell == nullptr) cell = check(PyUnicode_InternFromString(text)).release();
  return cell;
}

// ---------------------------------------------------------------------------------------------
// Class type objects, by class-table row
// ---------------------------------------------------------------------------------------------

// A class is registered once its binding is listed here; its row comes from the binding's own
// ClassInfo, so a binding cannot land in another class's place.
using TypeObjectFn = PyTypeObject* (*)();
struct ClassTypeObject {
  TypeObjectFn get = nullptr;
  bool built = false;  // a flag, not `get != nullptr`: see FunctionRow::built
};
using ClassTypeObjects = std::array<ClassTypeObject, kClasses.size()>;

template <class B>
constexpr void add_binding(ClassTypeObjects& t) {
  t[class_row(B::info.name)] = {&glue::class_type_object<B>, true};
}

constexpr ClassTypeObjects kClassTypeObjects = [] {
  ClassTypeObjects t{};
  add_binding<EgraphConfigBinding>(t);
  add_binding<DomainBinding>(t);
  add_binding<ExprPoolBinding>(t);
  add_binding<ExprBinding>(t);
  add_binding<DerivedResultBinding>(t);
  add_binding<RewriteRuleBinding>(t);
  add_binding<CompiledFnBinding>(t);
  add_binding<CompileCacheBinding>(t);
  add_binding<ArbBallBinding>(t);
  add_binding<PrimitiveRegistryBinding>(t);
  add_binding<UniPolyBinding>(t);
  add_binding<MultiPolyBinding>(t);
  add_binding<UniPolyFactorizationBinding>(t);
  add_binding<MultiPolyFactorizationBinding>(t);
  add_binding<UniPolyFactorModPBinding>(t);
  add_binding<RationalFunctionBinding>(t);
  add_binding<RootIntervalBinding>(t);
  add_binding<MultiPolyFpBinding>(t);
  add_binding<DirichletChiBinding>(t);
  add_binding<MatrixBinding>(t);
  add_binding<SeriesBinding>(t);
  add_binding<FpsBinding>(t);
  add_binding<GbPolyBinding>(t);
  add_binding<GroebnerBasisBinding>(t);
  add_binding<PrimaryComponentBinding>(t);
  add_binding<RegularChainBinding>(t);
  add_binding<CertifiedSolutionBinding>(t);
  add_binding<DiophantineSolutionBinding>(t);
  add_binding<ODEBinding>(t);
  add_binding<SensitivitySystemBinding>(t);
  add_binding<DAEBinding>(t);
  add_binding<DaeIndexReductionBinding>(t);
  add_binding<RosenfeldGroebnerResultBinding>(t);
  add_binding<EventBinding>(t);
  add_binding<HybridODEBinding>(t);
  add_binding<PortBinding>(t);
  add_binding<ComponentBinding>(t);
  add_binding<AcausalSystemBinding>(t);
  return t;
}();

// ---------------------------------------------------------------------------------------------
// The registration sequence: functions and classes interleaved, by 0-based table rows.
// ---------------------------------------------------------------------------------------------

struct Step {
  enum Kind : std::uint8_t { Functions, Classes } kind;
  std::size_t first, last;  // inclusive
};

constexpr Step kSequence[] = {
    {Step::Functions, 0, 4},     {Step::Classes, 0, 0},       {Step::Functions, 5, 57},
    {Step::Classes, 1, 1},       {Step::Functions, 58, 64},   {Step::Classes, 2, 13},
    {Step::Functions, 65, 66},   {Step::Classes, 14, 15},     {Step::Functions, 67, 67},
    {Step::Classes, 16, 16},     {Step::Functions, 68, 68},   {Step::Classes, 17, 19},
    {Step::Functions, 69, 71},   {Step::Classes, 20, 20},     {Step::Functions, 72, 73},
    {Step::Classes, 21, 22},     {Step::Functions, 74, 76},   {Step::Classes, 23, 25},
    {Step::Functions, 77, 86},   {Step::Classes, 26, 26},     {Step::Functions, 87, 98},
    {Step::Classes, 27, 34},     {Step::Functions, 99, 111},  {Step::Classes, 35, 35},
    {Step::Functions, 112, 116}, {Step::Classes, 36, 36},     {Step::Functions, 117, 121},
    {Step::Classes, 37, 37},     {Step::Functions, 122, 130},
};

constexpr bool sequence_covers_tables() {
  std::size_t next_function = 0, next_class = 0;
  for (const Step& s : kSequence) {
    std::size_t& next = s.kind == Step::Functions ? next_function : next_class;
    if (s.first != next || s.last < s.first) return false;
    next = s.last + 1;
  }
  return next_function == kFunctions.size() && next_class == kClasses.size();
}
static_assert(sequence_covers_tables(), "the sequence registers every row once, in table order");

// ---------------------------------------------------------------------------------------------
// Every row bound: a function row without a body or a class row without a binding fails the
// build. The failing row is named by the instantiation in the compiler's message, counted from 1
// as the tables' comments count.
// ---------------------------------------------------------------------------------------------

template <std::size_t FunctionNumber>
constexpr bool function_row_has_a_body() {
  static_assert(kFunctions[FunctionNumber - 1].built,
                "function row FunctionNumber of function_table.hpp has no body");
  return true;
}

template <std::size_t ClassNumber>
constexpr bool class_row_has_a_type_object() {
  static_assert(kClassTypeObjects[ClassNumber - 1].built,
                "class row ClassNumber of class_table.hpp has no binding in kClassTypeObjects");
  return true;
}

static_assert([]<std::size_t... I>(std::index_sequence<I...>) {
  return (function_row_has_a_body<I + 1>() && ...);
}(std::make_index_sequence<kFunctions.size()>{}));
static_assert([]<std::size_t... I>(std::index_sequence<I...>) {
  return (class_row_has_a_type_object<I + 1>() && ...);
}(std::make_index_sequence<kClasses.size()>{}));

// ---------------------------------------------------------------------------------------------
// Registration operations
// ---------------------------------------------------------------------------------------------

// The module's __all__, created as an empty list on the first registration.
PyObject* module_all_list(PyObject* module) {
  PyObject* all = PyObject_GetAttr(module, interned(g_all_str, "__all__"));
  if (all != nullptr) {
    PyRef owned = PyRef::steal(all);
    if (!PyList_Check(all)) glue::raise_conversion_error(all, "PyList");
    return all;  // the module keeps it alive
  }
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) glue::throw_pending();
  PyErr_Clear();
  PyRef list = check(PyList_New(0));
  check_status(PyObject_SetAttr(module, g_all_str, list.get()));
  return list.get();
}

// Appends name to __all__ and sets the attribute; takes ownership of value.
void module_add(PyObject* module, PyObject* name, PyRef value) {
  PyObject* all = module_all_list(module);
  if (PyList_Append(all, name) < 0) {
    const std::string why = glue::take_pending_error_text();
    corvenna::fatal(fmt::format("could not append __name__ to __all__: {}", why));
  }
  check_status(PyObject_SetAttr(module, name, value.get()));
}

void module_add_function(PyObject* module, std::size_t row) {
  PyRef fn =
      glue::make_function(module, kFunctions[row], glue::function_entries<kFunctions>()[row]);
  PyRef name = check(PyObject_GetAttr(fn.get(), interned(g_name_str, "__name__")));
  if (!PyUnicode_Check(name.get())) glue::raise_conversion_error(name.get(), "PyString");
  module_add(module, name.get(), std::move(fn));
}

void module_add_class(PyObject* module, std::size_t row) {
  PyTypeObject* type = kClassTypeObjects[row].get();
  PyRef name = glue::make_str(kClasses[row].name);
  module_add(module, name.get(), PyRef::borrow(reinterpret_cast<PyObject*>(type)));
}

void module_add_exception(PyObject* module, std::string_view name, PyObject* type) {
  PyRef key = glue::make_str(name);
  module_add(module, key.get(), PyRef::borrow(type));
}

void module_add_bool(PyObject* module, const char* name, bool flag) {
  PyRef key = check(PyUnicode_FromString(name));
  module_add(module, key.get(), PyRef::borrow(flag ? Py_True : Py_False));
}

// The module body: the registration sequence, then the exceptions, then HAS_EGRAPH.
void corvenna_module_body(PyObject* module) {
  // Created before anything can fail, so that a later fatal stop needs no new type.
  glue::panic_exception_type();
  for (const Step& s : kSequence) {
    for (std::size_t i = s.first; i <= s.last; ++i) {
      if (s.kind == Step::Functions) {
        module_add_function(module, i);
      } else {
        module_add_class(module, i);
      }
    }
  }
  for (std::size_t i = 0; i < kExceptionClassCount; ++i) {
    module_add_exception(module, kExceptionClasses[i].name,
                         exception_class(static_cast<ErrorClass>(i)));
  }
  module_add_bool(module, "HAS_EGRAPH", true);
}

PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT,
    "corvenna",  // m_name
    "",          // m_doc: the empty string, so __doc__ is "" rather than None
    0,           // m_size: no per-module state
    nullptr,     // m_methods: every function is added by the body
    nullptr,     // m_slots: single-phase initialisation
    nullptr,     // m_traverse
    nullptr,     // m_clear
    nullptr,     // m_free
};

static_assert(PYTHON_ABI_VERSION == 3, "modules are created with API version 3");

PyRef make_corvenna_module() {
  if (g_module_cell != nullptr) {
    glue::raise(PyExc_ImportError, "corvenna may be initialized only once per interpreter process");
  }
  // Before any number is built: out of memory in GMP, MPFR or FLINT then reaches the entry guard.
  flint::install_throwing_allocators();
  PyObject* created = PyModule_Create2(&g_module_def, PYTHON_ABI_VERSION);
  if (created == nullptr) glue::throw_pending();
  PyRef module = PyRef::steal(created);
  corvenna_module_body(module.get());  // on failure `module` is released and the cell stays empty
  // A dunder name: not one of the module's public names.
  static constexpr glue::StopCounts kStopCounts{&stops::undeclared_moves,
                                                &stops::last_undeclared_entry};
  PyRef counts = glue::check(PyCapsule_New(const_cast<glue::StopCounts*>(&kStopCounts),
                                           glue::kStopCountsCapsule, nullptr));
  glue::check_status(PyObject_SetAttrString(module.get(), "__stop_counts__", counts.get()));
  // Before any call can give the lock up: a thread in a call when the interpreter ends parks
  // instead of meeting the end of the interpreter on its way back to the lock.
  glue::install_exit_gate();
  if (g_module_cell == nullptr) g_module_cell = PyRef(module).release();
  // From here on the core's check points see Ctrl-C and the other signal handlers.
  glue::install_interrupt_poll();
  return PyRef::borrow(g_module_cell);
}

}  // namespace

}  // namespace corvenna::bindings

PyMODINIT_FUNC PyInit_corvenna(void) {
  return corvenna::bindings::glue::guard_object(
      [] { return corvenna::bindings::make_corvenna_module(); });
}
