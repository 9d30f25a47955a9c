// corvenna/bindings: the Python classes of the expression kernel and the helpers every binding
// uses to read expressions and hand results back.
//
//   class Domain            members Real ... NonZero (one byte each)
//   class ExprPool          owns one kernel pool; factory methods, save_to / load_from
//   class Expr              a pool reference and an id; operators build nodes in that pool
//   class DerivedResult     a value with its derivation text, step records and certificate
//   class RewriteRule       one user rule (from make_rule, consumed by simplify_with)
//   class PrimitiveRegistry a read-only view of the built-in primitives
//   class ArbBall           a midpoint-radius ball
//   class CompiledFn        a compiled evaluator (thread-bound)
//   class CompileCache      compiled evaluators by expression and inputs (thread-bound)
//
// A binding reduces each expression argument to an id of one pool and refuses expressions of
// another pool with PoolError before it builds anything:
//
//   ExprValue e = expr_arg(a, 0), v = expr_arg(a, 1);
//   require_same_pool(e, v);
//   PoolRef pool = borrow_pool(e);
//   auto r = value_or_raise(calculus::diff(*pool, e.id, v.id));
//   return build_derived_result(std::move(r), e.pool.get(), true, v.id);
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bindings/class_table.hpp"
#include "bindings/glue/class_object.hpp"
#include "core/ball/arb_ball.hpp"
#include "core/jit/compile_cache.hpp"
#include "core/jit/compiled.hpp"
#include "core/kernel/derivation.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"
#include "core/pattern/rule.hpp"
#include "core/primitive/registry.hpp"

namespace corvenna::bindings {

using glue::CallArgs;
using glue::PyRef;
using glue::Ref;
using glue::Stop;
using kernel::ExprId;

// ---------------------------------------------------------------------------------------------
// Payloads
// ---------------------------------------------------------------------------------------------

// An Expr: the Python ExprPool object it lives in (a strong reference) and its id.
struct ExprValue {
  PyRef pool;
  ExprId id;
};

// One derivation step as Python reads it.
struct StepRecord {
  std::string rule;
  std::string before;
  std::string after;
  std::vector<std::string> side_conditions;
};

// The texts of a derivation: the derivation text and one record per step.
struct RenderedSteps {
  std::string derivation;
  std::vector<StepRecord> steps;
};

// A DerivedResult: the core result (kept for the texts, the certificate and context
// simplification) and the value in its pool. The texts are rendered once, on first read, and
// kept: a derivation's text can be far larger than its expressions (each step prints its
// sub-expressions as trees), so a caller that only wants the value never pays for it. Nodes never
// change, so the texts are the same whenever they are rendered.
struct DerivedValue {
  std::shared_ptr<const RenderedSteps> rendered;  // null until first read
  kernel::DerivedResult result;
  std::uint32_t is_derivative = 0;
  ExprId variable;  // meaningful only when is_derivative is 1
  PyRef pool;
  ExprId value;
};

// A user rule and the pool its ids belong to (the core rule records none).
struct RuleValue {
  pattern::PatternRule rule;
  PyRef pool;
};

// ---------------------------------------------------------------------------------------------
// Classes
// ---------------------------------------------------------------------------------------------

struct DomainBinding {
  using Payload = kernel::Domain;
  static constexpr const glue::ClassInfo& info = class_info("Domain");
  static PyRef real();
  static PyRef complex();
  static PyRef integer();
  static PyRef positive();
  static PyRef nonnegative();
  static PyRef nonzero();
  static constexpr glue::ClassAttr class_attrs[] = {
      {"Real", &real},         {"Complex", &complex},         {"Integer", &integer},
      {"Positive", &positive}, {"NonNegative", &nonnegative}, {"NonZero", &nonzero}};
  static void slots(glue::SlotList& s);
};

struct ExprPoolBinding {
  using Payload = std::unique_ptr<kernel::ExprPool>;  // never null
  static constexpr const glue::ClassInfo& info = class_info("ExprPool");
  using Self = Ref<ExprPoolBinding>;
  static PyRef load_from(CallArgs& a);
  static PyRef enter(Self& self, CallArgs& a);
  static PyRef exit(Self& self, CallArgs& a);
  static PyRef symbol(Self& self, CallArgs& a);
  static PyRef integer(Self& self, CallArgs& a);
  static PyRef rational(Self& self, CallArgs& a);
  static PyRef func(Self& self, CallArgs& a);
  static PyRef add(Self& self, CallArgs& a);
  static PyRef mul(Self& self, CallArgs& a);
  static PyRef float_(Self& self, CallArgs& a);
  static PyRef big_o(Self& self, CallArgs& a);
  static PyRef pos_infinity(Self& self, CallArgs& a);
  static PyRef lt(Self& self, CallArgs& a);
  static PyRef le(Self& self, CallArgs& a);
  static PyRef gt(Self& self, CallArgs& a);
  static PyRef ge(Self& self, CallArgs& a);
  static PyRef pred_eq(Self& self, CallArgs& a);
  static PyRef pred_ne(Self& self, CallArgs& a);
  static PyRef pred_and(Self& self, CallArgs& a);
  static PyRef pred_or(Self& self, CallArgs& a);
  static PyRef pred_not(Self& self, CallArgs& a);
  static PyRef pred_true(Self& self, CallArgs& a);
  static PyRef pred_false(Self& self, CallArgs& a);
  static PyRef forall(Self& self, CallArgs& a);
  static PyRef exists(Self& self, CallArgs& a);
  static PyRef save_to(Self& self, CallArgs& a);
  static constexpr glue::Method<ExprPoolBinding> methods[] = {
      {.name = "load_from",
       .signature = "(path)",
       .doc = "Load a persisted pool from `path`.  Returns a new `ExprPool`.\nRaises "
              "`FileNotFoundError` if "
              "`path` does not exist, `IoError` for\nother failures.",
       .static_body = &load_from, .stop = Stop::checks},
      {.name = "__enter__", .signature = "($self)", .body = &enter, .stop = Stop::checks},
      {.name = "__exit__", .signature = "($self, _exc_type, _exc_val, _exc_tb)", .body = &exit,
       .stop = Stop::checks},
      {.name = "symbol",
       .signature = "($self, name, domain=None, commutative=None)",
       .body = &symbol, .stop = Stop::checks},
      {.name = "integer", .signature = "($self, n)", .body = &integer, .stop = Stop::checks},
      {.name = "rational", .signature = "($self, p, q)", .body = &rational, .stop = Stop::checks},
      {.name = "func",
       .signature = "($self, name, args)",
       .doc = "Apply a named primitive or symbolic function: ``pool.func(\"sin\", [x])``, "
              "``pool.func(\"f\", "
              "[n])``.",
       .body = &func, .stop = Stop::checks},
      {.name = "add",
       .signature = "($self, args)",
       .doc = "Build an addition node: ``pool.add([x, y, z])`` \u2192 `x + y + z`.\n\nChildren are "
              "sorted "
              "canonically so ``pool.add([b, a]) == pool.add([a, b])``.",
       .body = &add, .stop = Stop::checks},
      {.name = "mul",
       .signature = "($self, args)",
       .doc = "Build a multiplication node: ``pool.mul([x, y, z])`` \u2192 `x * y * z`.",
       .body = &mul, .stop = Stop::checks},
      {.name = "float", .signature = "($self, value, prec=None)", .body = &float_,
       .stop = Stop::checks},
      {.name = "big_o",
       .signature = "($self, arg)",
       .doc = "`O(arg)` \u2014 Landau remainder bound (V2-15 series API).",
       .body = &big_o, .stop = Stop::checks},
      {.name = "pos_infinity",
       .signature = "($self)",
       .doc = "Canonical `+\u221e` for ``limit(..., oo)`` (Unicode \u221e, V2-16).",
       .body = &pos_infinity, .stop = Stop::checks},
      {.name = "lt", .signature = "($self, a, b)", .body = &lt, .stop = Stop::checks},
      {.name = "le", .signature = "($self, a, b)", .body = &le, .stop = Stop::checks},
      {.name = "gt", .signature = "($self, a, b)", .body = &gt, .stop = Stop::checks},
      {.name = "ge", .signature = "($self, a, b)", .body = &ge, .stop = Stop::checks},
      {.name = "pred_eq", .signature = "($self, a, b)", .body = &pred_eq, .stop = Stop::checks},
      {.name = "pred_ne", .signature = "($self, a, b)", .body = &pred_ne, .stop = Stop::checks},
      {.name = "pred_and", .signature = "($self, args)", .body = &pred_and, .stop = Stop::checks},
      {.name = "pred_or", .signature = "($self, args)", .body = &pred_or, .stop = Stop::checks},
      {.name = "pred_not", .signature = "($self, a)", .body = &pred_not, .stop = Stop::checks},
      {.name = "pred_true", .signature = "($self)", .body = &pred_true, .stop = Stop::checks},
      {.name = "pred_false", .signature = "($self)", .body = &pred_false, .stop = Stop::checks},
      {.name = "forall",
       .signature = "($self, var, body)",
       .doc = "Universal quantifier: ``\u2200 var . body`` (first-order logic).",
       .body = &forall, .stop = Stop::checks},
      {.name = "exists",
       .signature = "($self, var, body)",
       .doc = "Existential quantifier: ``\u2203 var . body``.",
       .body = &exists, .stop = Stop::checks},
      {.name = "save_to",
       .signature = "($self, path)",
       .doc = "Write the pool to `path` atomically (temp + rename).  Raises `IoError`\non any "
              "filesystem "
              "failure.",
       .body = &save_to, .stop = Stop::checks},
  };
  static Payload construct(CallArgs& a);
};

struct ExprBinding {
  using Payload = ExprValue;
  static constexpr const glue::ClassInfo& info = class_info("Expr");
  using Self = Ref<ExprBinding>;
  static PyRef display_latex(Self& self, CallArgs& a);
  static PyRef display_unicode(Self& self, CallArgs& a);
  static PyRef pow_expr(Self& self, CallArgs& a);
  static PyRef node_tag(Self& self, CallArgs& a);
  static PyRef node(Self& self, CallArgs& a);
  static constexpr glue::Method<ExprBinding> methods[] = {
      {.name = "display_latex", .signature = "($self)", .body = &display_latex,
       .stop = Stop::released | Stop::child},
      {.name = "display_unicode", .signature = "($self)", .body = &display_unicode,
       .stop = Stop::released | Stop::child},
      {.name = "pow_expr", .signature = "($self, exp)", .body = &pow_expr, .stop = Stop::checks},
      {.name = "node_tag", .signature = "($self)", .body = &node_tag, .stop = Stop::checks},
      {.name = "node", .signature = "($self)", .body = &node, .stop = Stop::child},
  };
  static void slots(glue::SlotList& s);
};

struct DerivedResultBinding {
  using Payload = DerivedValue;
  static constexpr const glue::ClassInfo& info = class_info("DerivedResult");
  using Self = Ref<DerivedResultBinding>;
  static PyRef value(Self& self);
  static PyRef steps(Self& self);
  static PyRef derivation(Self& self);
  static PyRef certificate(Self& self);
  static constexpr glue::Getter<DerivedResultBinding> getters[] = {
      {.name = "value", .get = &value, .stop = Stop::checks},
      {.name = "steps", .get = &steps, .stop = Stop::released | Stop::child},
      {.name = "derivation", .get = &derivation, .stop = Stop::released | Stop::child},
      {.name = "certificate",
       .get = &certificate,
       .doc =
           "Lean 4 proof certificate (``.lean`` source), when the derivation log is certifiable.",
           .stop = Stop::released | Stop::child},
  };
  static void slots(glue::SlotList& s);
};

struct RewriteRuleBinding {
  using Payload = RuleValue;
  static constexpr const glue::ClassInfo& info = class_info("RewriteRule");
};

struct PrimitiveRegistryBinding {
  using Payload = primitive::PrimitiveRegistry;
  static constexpr const glue::ClassInfo& info = class_info("PrimitiveRegistry");
  using Self = Ref<PrimitiveRegistryBinding>;
  static PyRef default_registry(CallArgs& a);
  static PyRef capabilities(Self& self, CallArgs& a);
  static PyRef is_registered(Self& self, CallArgs& a);
  static PyRef coverage_report_markdown(Self& self, CallArgs& a);
  static PyRef coverage_report(Self& self, CallArgs& a);
  static constexpr glue::Method<PrimitiveRegistryBinding> methods[] = {
      {.name = "default_registry",
       .signature = "()",
       .doc = "Return a registry pre-populated with Corvenna's built-in primitives.",
       .static_body = &default_registry, .stop = Stop::checks},
      {.name = "capabilities", .signature = "($self, name)", .body = &capabilities,
       .stop = Stop::checks},
      {.name = "is_registered", .signature = "($self, name)", .body = &is_registered,
       .stop = Stop::checks},
      {.name = "coverage_report_markdown",
       .signature = "($self)",
       .body = &coverage_report_markdown, .stop = Stop::checks},
      {.name = "coverage_report", .signature = "($self)", .body = &coverage_report,
       .stop = Stop::checks},
  };
  static void slots(glue::SlotList& s);
  static Payload construct(CallArgs& a);
};

struct ArbBallBinding {
  using Payload = ball::ArbBall;
  static constexpr const glue::ClassInfo& info = class_info("ArbBall");
  using Self = Ref<ArbBallBinding>;
  static PyRef contains(Self& self, CallArgs& a);
  static PyRef is_exact(Self& self, CallArgs& a);
  static PyRef sin(Self& self, CallArgs& a);
  static PyRef cos(Self& self, CallArgs& a);
  static PyRef exp(Self& self, CallArgs& a);
  static PyRef log(Self& self, CallArgs& a);
  static PyRef sqrt(Self& self, CallArgs& a);
  static PyRef mid(Self& self);
  static PyRef rad(Self& self);
  static PyRef lo(Self& self);
  static PyRef hi(Self& self);
  static constexpr glue::Method<ArbBallBinding> methods[] = {
      {.name = "contains", .signature = "($self, v)", .body = &contains, .stop = Stop::checks},
      {.name = "is_exact", .signature = "($self)", .body = &is_exact, .stop = Stop::checks},
      {.name = "sin", .signature = "($self)", .body = &sin, .stop = Stop::checks},
      {.name = "cos", .signature = "($self)", .body = &cos, .stop = Stop::checks},
      {.name = "exp", .signature = "($self)", .body = &exp, .stop = Stop::checks},
      {.name = "log", .signature = "($self)", .body = &log, .stop = Stop::checks},
      {.name = "sqrt", .signature = "($self)", .body = &sqrt, .stop = Stop::checks},
  };
  static constexpr glue::Getter<ArbBallBinding> getters[] = {{.name = "mid", .get = &mid,
                                                              .stop = Stop::checks},
                                                             {.name = "rad", .get = &rad,
                                                              .stop = Stop::checks},
                                                             {.name = "lo", .get = &lo,
                                                              .stop = Stop::checks},
                                                             {.name = "hi", .get = &hi,
                                                              .stop = Stop::checks}};
  static void slots(glue::SlotList& s);
  static Payload construct(CallArgs& a);
};

struct CompiledFnBinding {
  using Payload = std::shared_ptr<const jit::CompiledFn>;  // shared with the cache that made it
  static constexpr const glue::ClassInfo& info = class_info("CompiledFn");
  using Self = Ref<CompiledFnBinding>;
  static PyRef call_batch_raw(Self& self, CallArgs& a);
  static PyRef n_inputs(Self& self);
  static constexpr glue::Method<CompiledFnBinding> methods[] = {
      {.name = "call_batch_raw",
       .signature = "($self, inputs_flat, n_vars, n_points)",
       .doc = "Batch-evaluate over N points (for array-based callers).\n\n`inputs_flat` is a flat "
              "list of "
              "length `n_vars * n_points`, variable-major: all the points of the first\nvariable, "
              "then all "
              "the points of the second, and so on. Returns a flat list of N outputs.",
       .body = &call_batch_raw, .stop = Stop::released},
  };
  static constexpr glue::Getter<CompiledFnBinding> getters[] = {
      {.name = "n_inputs", .get = &n_inputs, .stop = Stop::checks}};
  static void slots(glue::SlotList& s);
};

struct CompileCacheBinding {
  using Payload = jit::CompileCache;
  static constexpr const glue::ClassInfo& info = class_info("CompileCache");
  using Self = Ref<CompileCacheBinding>;
  static PyRef compile(Self& self, CallArgs& a);
  static PyRef clear(Self& self, CallArgs& a);
  static PyRef contains(Self& self, CallArgs& a);
  static PyRef stats(Self& self, CallArgs& a);
  static PyRef len(Self& self);
  static PyRef is_empty(Self& self);
  static constexpr glue::Method<CompileCacheBinding> methods[] = {
      {.name = "compile",
       .signature = "($self, expr, inputs)",
       .doc = "Compile `expr` with the given `inputs` (an `Expr` and a list of `Expr`, the ordered "
              "input\n"
              "variables), returning a cached `CompiledFn`. The first call for a given (expr, "
              "inputs)\n"
              "pair compiles; later calls return the cached function without recompilation.",
       .body = &compile,
       .borrow = glue::Borrow::Exclusive, .stop = Stop::released},
      {.name = "clear",
       .signature = "($self)",
       .doc = "Remove all cached entries. `CompiledFn` objects already returned stay valid: each "
              "holds an\n"
              "independent reference to its compiled code.",
       .body = &clear,
       .borrow = glue::Borrow::Exclusive, .stop = Stop::checks},
      {.name = "contains",
       .signature = "($self, expr, inputs)",
       .doc = "`True` if a compiled function for (expr, inputs) is in the cache.",
       .body = &contains, .stop = Stop::checks},
      {.name = "stats",
       .signature = "($self)",
       .doc = "Return a dict of cache statistics with the keys len, compiles, hits and hit_rate.",
       .body = &stats, .stop = Stop::checks},
  };
  static constexpr glue::Getter<CompileCacheBinding> getters[] = {
      {.name = "len", .get = &len, .doc = "Number of (expr, inputs) pairs currently cached.",
       .stop = Stop::checks},
      {.name = "is_empty", .get = &is_empty, .doc = "`True` if the cache contains no entries.",
       .stop = Stop::checks},
  };
  static void slots(glue::SlotList& s);
  static Payload construct(CallArgs& a);
};

// ---------------------------------------------------------------------------------------------
// Pools and expressions
// ---------------------------------------------------------------------------------------------

// A shared borrow of a Python ExprPool object; *ref is the kernel pool.
class PoolRef {
 public:
  explicit PoolRef(Ref<ExprPoolBinding> r) noexcept : ref_(std::move(r)) {}
  kernel::ExprPool& operator*() const noexcept { return *ref_.value(); }
  kernel::ExprPool* operator->() const noexcept { return ref_.value().get(); }

 private:
  Ref<ExprPoolBinding> ref_;
};

// The kernel pool behind a Python ExprPool object, borrowed shared for the holder's lifetime.
PoolRef borrow_pool(PyObject* pool_object);
inline PoolRef borrow_pool(const ExprValue& e) { return borrow_pool(e.pool.get()); }

// A new Expr of the pool object and id.
PyRef new_expr(PyObject* pool_object, ExprId id);
// A new list of Exprs of one pool, in order.
PyRef expr_list(PyObject* pool_object, const std::vector<ExprId>& ids);

bool is_expr(PyObject* o);
bool is_derived_result(PyObject* o);

// The Expr argument i (TypeError "argument 'expr': 'int' object cannot be converted to 'Expr'").
ExprValue expr_arg(const CallArgs& a, std::size_t i);
// The Expr list argument i; each element's payload copied.
std::vector<ExprValue> expr_list_arg(const CallArgs& a, std::size_t i);

// PoolError unless `e` belongs to the pool object (identity).
void require_pool(const ExprValue& e, PyObject* pool_object);
inline void require_same_pool(const ExprValue& a, const ExprValue& b) {
  require_pool(b, a.pool.get());
}
// The ids of `items`, each required to belong to the pool object.
kernel::IdVec ids_in_pool(const std::vector<ExprValue>& items, PyObject* pool_object);

// The operand conversion of the Expr operators: the id of `o` in the pool, or nothing when `o`
// is not convertible; PoolError for an Expr of another pool. Ints of any size are exact Integers.
std::optional<ExprId> coerce_to_expr_id(PyObject* pool_object, PyObject* o);
// The extended conversion (subs, series, ...): also a DerivedResult's value; anything that is no
// number is read as a decimal integer text (OverflowError "integer literal out of range or
// invalid: ..." otherwise).
ExprId coerce_expr_like_to_id(PyObject* pool_object, PyObject* o);
// ExprPool.integer: an exact Integer from an int, or from an object's str() text.
ExprId int_to_expr_id(kernel::ExprPool& pool, PyObject* o);
// OverflowError "integer literal out of range or invalid: an integer of <bits> bits (limit 2^26
// bits)": the refusal of every integer past the number limit that Python hands us.
[[noreturn]] void refuse_integer_bits(std::uint64_t bits);

// ---------------------------------------------------------------------------------------------
// Derived results
// ---------------------------------------------------------------------------------------------

// The payload of a new DerivedResult.
DerivedValue build_derived_payload(kernel::DerivedResult result, PyObject* pool_object,
                                   bool is_derivative, ExprId variable);
// The payload's texts, rendered on first use.
const RenderedSteps& rendered_steps(DerivedValue& d);
// The Python DerivedResult of a core result (never fails but for a fatal stop).
PyRef build_derived_result(kernel::DerivedResult result, PyObject* pool_object,
                           bool is_derivative = false, ExprId variable = ExprId{});

// ---------------------------------------------------------------------------------------------
// Small argument readers
// ---------------------------------------------------------------------------------------------

// A str argument (TypeError "argument 'name': 'int' object cannot be converted to 'PyString'").
std::string str_arg(const CallArgs& a, std::size_t i);
// A bool argument (bool, or a NumPy boolean when numpy_ok).
bool bool_arg(const CallArgs& a, std::size_t i, bool numpy_ok = false);
// A double by the interpreter's float conversion.
double double_arg(const CallArgs& a, std::size_t i);
// An unsigned 32-bit integer by the interpreter's index conversion (OverflowError outside).
std::uint32_t u32_arg(const CallArgs& a, std::size_t i);

PyRef py_bool(bool b);
PyRef py_none();

}  // namespace corvenna::bindings
