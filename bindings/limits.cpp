// corvenna/bindings: series, limit, multilimit, asymptotic_expand and the Series class.
#include "bindings/limits.hpp"

#include "bindings/entries.hpp"
#include "bindings/errors.hpp"
#include "bindings/glue/nogil.hpp"
#include "bindings/glue/lists.hpp"
#include "core/calculus/asymptotic.hpp"
#include "core/calculus/limit.hpp"
#include "core/calculus/multilimit.hpp"
#include "core/calculus/series.hpp"
#include "core/kernel/display.hpp"

namespace corvenna::bindings {

using glue::check;
using glue::check_status;

namespace {

// " + " is Plus, " -" Minus; every other text (None, "left", "+-", "") asks for both sides.
calculus::Direction read_direction(const CallArgs& a, std::size_t i) {
  // Omitted and None are settled before str_arg runs, so an explicit None means both sides and
  // doesn't reach the string type check.
  if (!a.has(i) || a[i] == Py_None) return std::nullopt;
  (void)str_arg(a, i);  // the type check, naming the parameter
  // Python's own strip removes the outer whitespace, so " + " compares equal to "+", while "+ -"
  // keeps its inner space and falls through to both sides.
  PyRef stripped = check(PyObject_CallMethod(a[i], "strip", nullptr));
  const std::string text = glue::utf8_of(stripped.get());
  if (text == "+") return calculus::LimitDirection::Plus;
  if (text == "-") return calculus::LimitDirection::Minus;
  return std::nullopt;
}

// PyDict_SetItemString takes its own reference to the value, so callers can pass a temporary PyRef
// that dies right after the call.
void dict_set(PyObject* d, const char* key, const PyRef& value) {
  check_status(PyDict_SetItemString(d, key, value.get()));
}

PyRef path_dict(PyObject* pool_object, const calculus::LimitPath& p) {
  PyRef d = check(PyDict_New());
  dict_set(d.get(), "description", glue::make_str(p.description));
  dict_set(d.get(), "value", new_expr(pool_object, p.value));
  dict_set(d.get(), "value_numeric", check(PyFloat_FromDouble(p.value_numeric)));
  return d;
}

}  // namespace

// The point is coerced into the pool of `e`, so it needs no pool check of its own; `var` arrives
// as a finished expression and does. The order, argument 3, is read before the point, argument 2,
// so a bad order is reported first.
PyRef series(CallArgs& a) {
  ExprValue e = expr_arg(a, 0);
  ExprValue var = expr_arg(a, 1);
  const std::uint32_t order = u32_arg(a, 3);
  const ExprId point = coerce_expr_like_to_id(e.pool.get(), a[2]);
  require_same_pool(e, var);
  ExprId id;
  {
    PoolRef pool = borrow_pool(e);
    id = value_or_raise(glue::core([&] { return calculus::series(*pool, e.id, var.id, point, order); }));
  }
  // The id means something only inside its pool, so the Series payload carries the pool reference
  // along with it.
  return glue::into_py<SeriesBinding>(ExprValue{e.pool, id});
}

// Unlike in series, the point must already be an expression here, and so it gets its own pool
// check.
PyRef limit(CallArgs& a) {
  ExprValue e = expr_arg(a, 0);
  ExprValue var = expr_arg(a, 1);
  ExprValue point = expr_arg(a, 2);
  const calculus::Direction dir = read_direction(a, 3);
  require_same_pool(e, var);
  require_same_pool(e, point);
  ExprId id;
  {
    PoolRef pool = borrow_pool(e);
    id = value_or_raise(glue::core([&] { return calculus::limit(*pool, e.id, var.id, point.id, dir); }));
  }
  return new_expr(e.pool.get(), id);
}

PyRef multilimit(CallArgs& a) {
  ExprValue f = expr_arg(a, 0);
  ExprValue x = expr_arg(a, 1), y = expr_arg(a, 2), pa = expr_arg(a, 3), pb = expr_arg(a, 4);
  // Comparing the other four with `f` is enough: if each shares its pool with `f`, they all share
  // one.
  for (const ExprValue* v : {&x, &y, &pa, &pb}) require_same_pool(f, *v);
  calculus::BivariateLimit r;
  {
    PoolRef pool = borrow_pool(f);
    r = glue::core([&] { return calculus::multilimit(*pool, f.id, x.id, y.id, pa.id, pb.id); });
  }
  PyObject* po = f.pool.get();
  PyRef d = check(PyDict_New());
  // The result is a tagged dict: "value" comes with the limit, "dne" with the two paths that
  // witness it, and "undecided" with no further key. Callers must read "status" before any other
  // key.
  if (const auto* v = std::get_if<calculus::BivariateLimit::Value>(&r.outcome)) {
    dict_set(d.get(), "status", glue::make_str("value"));
    dict_set(d.get(), "value", new_expr(po, v->value));
  } else if (const auto* n = std::get_if<calculus::BivariateLimit::DoesNotExist>(&r.outcome)) {
    dict_set(d.get(), "status", glue::make_str("dne"));
    dict_set(d.get(), "path_a", path_dict(po, n->path_a));
    dict_set(d.get(), "path_b", path_dict(po, n->path_b));
  } else {
    dict_set(d.get(), "status", glue::make_str("undecided"));
  }
  return d;
}

PyRef asymptotic_expand(CallArgs& a) {
  ExprValue f = expr_arg(a, 0);
  ExprValue var = expr_arg(a, 1);
  const std::uint64_t n = a.convert(2, [](PyObject* o) { return glue::to_u64(o); });
  require_same_pool(f, var);
  std::vector<ExprId> terms;
  {
    PoolRef pool = borrow_pool(f);
    auto r = glue::core([&] { return calculus::asymptotic_expand(*pool, f.id, var.id, n); });
    // A failure becomes a plain ValueError with the core's text, not the mapped error that series
    // and limit raise. Leaving from inside the block still ends the pool borrow through unwinding.
    if (!r) glue::raise(PyExc_ValueError, r.error().message());
    terms = std::move(*r);
  }
  return expr_list(f.pool.get(), terms);
}

// ---- Series -------------------------------------------------------------------------------------

namespace {

// The text is built under a pool borrow because the payload is just an id, and display has to look
// up its nodes. Both str and repr go through here, so they differ only in the "Series(...)"
// wrapper.
std::string series_text(const ExprValue& v) {
  PoolRef pool = borrow_pool(v.pool.get());
  return glue::core([&] { return kernel::ExprDisplay::display(*pool, v.id); });
}

PyRef series_str(Ref<SeriesBinding>& self) { return glue::make_str(series_text(self.value())); }
PyRef series_repr(Ref<SeriesBinding>& self) {
  return glue::make_str("Series(" + series_text(self.value()) + ")");
}

}  // namespace

PyRef SeriesBinding::expr(Self& self) { return new_expr(self->pool.get(), self->id); }

void SeriesBinding::slots(glue::SlotList& s) {
  s.add(Py_tp_str, &glue::unary_slot<SeriesBinding, &series_str, Stop::released | Stop::child>);
  s.add(Py_tp_repr, &glue::unary_slot<SeriesBinding, &series_repr, Stop::released | Stop::child>);
}

}  // namespace corvenna::bindings
