// corvenna/bindings: compiled evaluation: compile_expr, jit_is_available, CompiledFn, CompileCache.
//
// This build has no native code generator: a compiled function evaluates a copy of the expression
// graph. compile_expr says so with a RuntimeWarning on every call.
#include <limits>
#include <string>

#include <fmt/format.h>

#include "bindings/entries.hpp"
#include "bindings/errors.hpp"
#include "bindings/glue/lists.hpp"
#include "bindings/glue/nogil.hpp"
#include "bindings/kernel.hpp"
#include "core/base/limits.hpp"

namespace corvenna::bindings {

using glue::check;

namespace {

constexpr std::string_view kNoJitWarning =
    "JIT compilation (LLVM) is not available in this build; compile_expr() is falling back to the "
    "tree-walking interpreter. No build of this module has a native code generator, and no build "
    "option adds one.";

double to_double(PyObject* o) {
  const double d = PyFloat_AsDouble(o);
  if (d == -1.0 && PyErr_Occurred() != nullptr) glue::throw_pending();
  return d;
}

// The expression and its input list (a Python list of Exprs of the expression's pool).
struct CompileRequest {
  ExprValue expr;
  kernel::IdVec inputs;
};

CompileRequest compile_request(const CallArgs& a) {
  ExprValue e = expr_arg(a, 0);
  PyObject* list = a.convert(1, [](PyObject* o) {
    if (!PyList_Check(o)) glue::raise_conversion_error(o, "PyList");
    return o;
  });
  std::vector<ExprValue> items =
      glue::collect_from_list<ExprBinding>(list, [](const ExprValue& v) { return v; });
  kernel::IdVec ids = ids_in_pool(items, e.pool.get());
  return CompileRequest{std::move(e), std::move(ids)};
}

std::span<const ExprId> span_of(const kernel::IdVec& ids) { return {ids.data(), ids.size()}; }

PyRef new_compiled(std::shared_ptr<const jit::CompiledFn> fn) {
  return glue::into_py<CompiledFnBinding>(std::move(fn));
}

// An expression without a double value is refused with eval_expr's class, ValueError; the
// failures of a native code generator stay RuntimeError.
[[noreturn]] void raise_compile_error(const jit::JitError& e) {
  glue::raise(e.kind == jit::JitError::Kind::UnsupportedNode ? PyExc_ValueError
                                                             : PyExc_RuntimeError,
              e.message());
}

}  // namespace

PyRef jit_is_available(CallArgs&) { return py_bool(false); }

PyRef compile_expr(CallArgs& a) {
  // Extract both arguments first, so that a wrong kind is refused before the warning.
  ExprValue e = expr_arg(a, 0);
  if (!PyList_Check(a[1]))
    a.convert(1, [](PyObject* o) -> int { glue::raise_conversion_error(o, "PyList"); });
  {
    PyRef warnings = check(PyImport_ImportModule("warnings"));
    PyRef warn = check(PyObject_GetAttrString(warnings.get(), "warn"));
    PyRef message = glue::make_str(kNoJitWarning);
    // A function of ours has no frame of its own: level 1 is the frame that called compile_expr.
    PyRef level = glue::int_to_py(1);
    check(PyObject_CallFunctionObjArgs(warn.get(), message.get(), PyExc_RuntimeWarning, level.get(),
                                       nullptr));
  }
  CompileRequest r = compile_request(a);
  std::expected<jit::CompiledFn, jit::JitError> fn = [&] {
    PoolRef pool = borrow_pool(r.expr);
    return glue::core([&] { return jit::jit_compile(r.expr.id, span_of(r.inputs), *pool); });
  }();
  if (!fn.has_value()) raise_compile_error(fn.error());
  return new_compiled(std::make_shared<const jit::CompiledFn>(std::move(*fn)));
}

// ---------------------------------------------------------------------------------------------
// CompiledFn
// ---------------------------------------------------------------------------------------------

namespace {

struct CallSignature {
  static constexpr std::string_view signature = "(inputs)";
};

PyRef compiled_call(Ref<CompiledFnBinding>& self, PyObject* args, PyObject* kwargs) {
  PyObject* slots[2];
  CallArgs a = glue::bind_call<CallSignature>({"CompiledFn", "__call__"}, args, kwargs, slots);
  const std::vector<double> values = glue::extract_list_arg(a, 0, &to_double);
  const jit::CompiledFn& fn = *self.value();
  if (values.size() != fn.n_inputs()) {
    glue::raise(PyExc_ValueError,
                fmt::format("expected {} inputs, got {}", fn.n_inputs(), values.size()));
  }
  return glue::float_to_py(fn.call(values));
}

PyRef compiled_repr(Ref<CompiledFnBinding>& self) {
  return glue::make_str(fmt::format("<CompiledFn n_inputs={}>", self.value()->n_inputs()));
}

}  // namespace

PyRef CompiledFnBinding::n_inputs(Self& self) { return glue::uint_to_py(self.value()->n_inputs()); }

PyRef CompiledFnBinding::call_batch_raw(Self& self, CallArgs& a) {
  const std::uint64_t n_vars = a.convert(1, &glue::to_u64);
  const std::uint64_t n_points = a.convert(2, &glue::to_u64);
  const unsigned __int128 expected = static_cast<unsigned __int128>(n_vars) * n_points;
  // A list, tuple or range knows its length exactly: a wrong one is refused before reading, since
  // range(10**12) would be read for hours. Any other sequence's __len__ is the caller's code.
  if (PyList_CheckExact(a[0]) || PyTuple_CheckExact(a[0]) || PyRange_Check(a[0])) {
    const Py_ssize_t n = PyObject_Size(a[0]);
    if (n < 0) PyErr_Clear();
    if (n < 0 || expected != static_cast<std::size_t>(n)) {
      glue::raise(PyExc_ValueError,
                  fmt::format("inputs_flat length {} != n_vars({}) * n_points({})",
                              n < 0 ? std::string("past 2^63") : std::to_string(n), n_vars,
                              n_points));
    }
  }
  // The counts are checked before the inputs are read: a right length past the point limit
  // (range(10**12) for 10**12 points) would be read for hours with the lock held.
  const jit::CompiledFn& fn = *self.value();
  if (n_vars != fn.n_inputs()) {
    glue::raise(PyExc_ValueError,
                fmt::format("expected {} variables, got {}", fn.n_inputs(), n_vars));
  }
  // With no variables the length check allows any point count; the output is what bounds it.
  if (n_points > kMaxPoints) {
    glue::raise(PyExc_ValueError,
                fmt::format("n_points {} exceeds the limit of {} points", n_points, kMaxPoints));
  }
  const std::vector<double> flat = glue::extract_list_arg(a, 0, &to_double);
  if (expected != flat.size()) {
    glue::raise(PyExc_ValueError, fmt::format("inputs_flat length {} != n_vars({}) * n_points({})",
                                              flat.size(), n_vars, n_points));
  }
  std::vector<double> out(static_cast<std::size_t>(n_points));
  // The inputs are ours now and a CompiledFn is immutable: the batch runs with the lock released.
  glue::core([&] { fn.call_batch_rows(flat, out, static_cast<std::size_t>(n_points)); });
  return glue::floats_to_list(out);
}

void CompiledFnBinding::slots(glue::SlotList& s) {
  s.add(Py_tp_call, &glue::call_slot<CompiledFnBinding, &compiled_call, Stop::checks>);
  s.add(Py_tp_repr, &glue::unary_slot<CompiledFnBinding, &compiled_repr, Stop::checks>);
}

// ---------------------------------------------------------------------------------------------
// CompileCache
// ---------------------------------------------------------------------------------------------

namespace {

PyRef cache_repr(Ref<CompileCacheBinding>& self) {
  const jit::CompileCache& c = self.value();
  return glue::make_str(
      fmt::format("<CompileCache len={} hits={} compiles={}>", c.len(), c.hits(), c.compiles()));
}

}  // namespace

CompileCacheBinding::Payload CompileCacheBinding::construct(CallArgs&) {
  return jit::CompileCache();
}

PyRef CompileCacheBinding::compile(Self& self, CallArgs& a) {
  CompileRequest r = compile_request(a);
  std::expected<jit::CompileCache::Handle, jit::JitError> fn = [&] {
    PoolRef pool = borrow_pool(r.expr);
    const ExprId id = r.expr.id;
    const std::span<const ExprId> inputs = span_of(r.inputs);
    // The cache is this thread's and borrowed exclusively for the whole call, and it is read and
    // written only with the lock held; the compile in between reads the pool alone, so it runs
    // with the lock released like compile_expr's.
    return self.value().get_or_compile_by(id, inputs, *pool, jit::CompileOptions{}, [&] {
      return glue::core([&] { return jit::jit_compile(id, inputs, *pool); });
    });
  }();
  if (!fn.has_value()) raise_compile_error(fn.error());
  return new_compiled(std::move(*fn));
}

PyRef CompileCacheBinding::contains(Self& self, CallArgs& a) {
  CompileRequest r = compile_request(a);
  PoolRef pool = borrow_pool(r.expr);
  return py_bool(self.value().contains(r.expr.id, span_of(r.inputs), *pool));
}

PyRef CompileCacheBinding::clear(Self& self, CallArgs&) {
  self.value().clear();
  return py_none();
}

PyRef CompileCacheBinding::stats(Self& self, CallArgs&) {
  const jit::CompileCache& c = self.value();
  PyRef dict = check(PyDict_New());
  auto put = [&](const char* key, double v) {
    glue::check_status(PyDict_SetItemString(dict.get(), key, glue::float_to_py(v).get()));
  };
  put("len", static_cast<double>(c.len()));
  put("compiles", static_cast<double>(c.compiles()));
  put("hits", static_cast<double>(c.hits()));
  put("hit_rate", c.hit_rate());
  return dict;
}

PyRef CompileCacheBinding::len(Self& self) { return glue::uint_to_py(self.value().len()); }
PyRef CompileCacheBinding::is_empty(Self& self) { return py_bool(self.value().is_empty()); }

void CompileCacheBinding::slots(glue::SlotList& s) {
  s.add(Py_tp_repr, &glue::unary_slot<CompileCacheBinding, &cache_repr, Stop::checks>);
}

}  // namespace corvenna::bindings
