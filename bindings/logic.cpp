// corvenna/bindings: the logic constructors, piecewise, the CAD steps and the two deciders.
#include <utility>
#include <vector>

#include "bindings/entries.hpp"
#include "bindings/errors.hpp"
#include "bindings/glue/nogil.hpp"
#include "bindings/glue/lists.hpp"
#include "bindings/kernel.hpp"
#include "bindings/modular_classes.hpp"
#include "core/real/cad.hpp"

namespace corvenna::bindings {

namespace {

constexpr std::string_view kSamePool = "expressions must belong to the same ExprPool";

// Pools are compared by object identity. Two separate pools with equal contents still count as
// different, because an id from one has no meaning in the other.
void require_one_pool(const ExprValue& a, const ExprValue& b) {
  if (a.pool.get() != b.pool.get()) glue::raise(PyExc_ValueError, kSamePool);
}

// This is the shared path of the four two-operand constructors: read both operands, check the
// pool, build under a borrow, then wrap the id once the borrow has ended. The callers differ only
// in the pool call that they pass as `build`.
template <class F>
PyRef binary_node(CallArgs& a, F&& build) {
  ExprValue l = expr_arg(a, 0);
  ExprValue r = expr_arg(a, 1);
  require_one_pool(l, r);
  ExprId id;
  {
    PoolRef pool = borrow_pool(l);
    id = build(*pool, l.id, r.id);
  }
  return new_expr(l.pool.get(), id);
}

// The ids of the polynomial list argument, each of the variable's pool.
std::vector<ExprId> polys_in_pool(CallArgs& a, const ExprValue& var, std::string_view message) {
  // The caller supplies the message so that the error names its own function. An empty list passes
  // and yields no ids.
  std::vector<ExprValue> items = expr_list_arg(a, 0);
  std::vector<ExprId> ids;
  ids.reserve(items.size());
  for (const ExprValue& e : items) {
    if (e.pool.get() != var.pool.get()) glue::raise(PyExc_ValueError, message);
    ids.push_back(e.id);
  }
  return ids;
}

PyRef bool_to_py(bool b) { return PyRef::borrow(b ? Py_True : Py_False); }

// Both key and value are stored as Python strings, so witness numbers reach Python as text.
// PyDict_SetItem takes its own references, and a repeated key overwrites the earlier value.
void set_item(PyObject* dict, const std::string& key, const std::string& value) {
  PyRef k = glue::make_str(key);
  PyRef v = glue::make_str(value);
  glue::check_status(PyDict_SetItem(dict, k.get(), v.get()));
}

}  // namespace

PyRef logic_and(CallArgs& a) {
  return binary_node(a, [](kernel::ExprPool& p, ExprId l, ExprId r) { return p.pred_and({l, r}); });
}
PyRef logic_or(CallArgs& a) {
  return binary_node(a, [](kernel::ExprPool& p, ExprId l, ExprId r) { return p.pred_or({l, r}); });
}
// The quantifiers hand over their operands as two separate arguments, not as one list like and/or,
// so their order carries meaning: the variable first, then the body.
PyRef logic_forall(CallArgs& a) {
  return binary_node(a, [](kernel::ExprPool& p, ExprId v, ExprId b) { return p.forall(v, b); });
}
PyRef logic_exists(CallArgs& a) {
  return binary_node(a, [](kernel::ExprPool& p, ExprId v, ExprId b) { return p.exists(v, b); });
}

PyRef logic_not(CallArgs& a) {
  ExprValue e = expr_arg(a, 0);
  ExprId id;
  {
    PoolRef pool = borrow_pool(e);
    id = pool->pred_not(e.id);
  }
  return new_expr(e.pool.get(), id);
}

PyRef piecewise(CallArgs& a) {
  // Each branch must be a real tuple of (condition, value); a two-element list is refused.
  std::vector<std::pair<ExprValue, ExprValue>> branches =
      glue::extract_list_arg(a, 0, [](PyObject* item) {
        if (!PyTuple_Check(item)) glue::raise_conversion_error(item, "PyTuple");
        // The length is checked before the items are read, since PyTuple_GetItem returns null for
        // an index past the end.
        if (PyTuple_Size(item) != 2)
          glue::raise(PyExc_TypeError, "expected tuple of length 2, but got tuple of length " +
                                           std::to_string(PyTuple_Size(item)));
        return std::pair(glue::extract_value<ExprBinding>(PyTuple_GetItem(item, 0)),
                         glue::extract_value<ExprBinding>(PyTuple_GetItem(item, 1)));
      });
  // The fallback is required, so it fixes the pool even when the branch list is empty.
  ExprValue fallback = expr_arg(a, 1);
  std::vector<kernel::Branch> pairs;
  pairs.reserve(branches.size());
  for (const auto& [cond, value] : branches) {
    require_one_pool(fallback, cond);
    require_one_pool(fallback, value);
    pairs.emplace_back(cond.id, value.id);
  }
  ExprId id;
  {
    PoolRef pool = borrow_pool(fallback);
    id = pool->piecewise(std::move(pairs), fallback.id);
  }
  return new_expr(fallback.pool.get(), id);
}

PyRef cad_project(CallArgs& a) {
  // The variable, argument 1, is read before the list, argument 0, because each polynomial is
  // checked against the variable's pool.
  ExprValue var = expr_arg(a, 1);
  std::vector<ExprId> polys =
      polys_in_pool(a, var, "cad_project expects all Expr in the same ExprPool");
  std::vector<ExprId> out;
  {
    PoolRef pool = borrow_pool(var);
    out = value_or_raise(glue::core([&] { return real::cad::cad_project(*pool, polys, var.id); }));
  }
  return expr_list(var.pool.get(), out);
}

PyRef cad_lift(CallArgs& a) {
  ExprValue var = expr_arg(a, 1);
  std::vector<ExprId> polys = polys_in_pool(a, var, "cad_lift expects all Expr in the same ExprPool");
  std::vector<poly::RootInterval> roots;
  {
    PoolRef pool = borrow_pool(var);
    roots = value_or_raise(glue::core([&] { return real::cad_lift_samples(*pool, polys, var.id); }));
  }
  // The lambda takes each interval by non-const reference and moves it into its Python object, so
  // `roots` is spent afterwards.
  return glue::list_of(roots, [](poly::RootInterval& r) {
    return glue::into_py<RootIntervalBinding>(std::move(r));
  });
}

PyRef decide(CallArgs& a) {
  ExprValue f = expr_arg(a, 0);
  // The witness stays None unless the decision brings one, so the caller gets a pair in both
  // cases: (truth, None) or (truth, dict).
  PyRef witness = PyRef::borrow(Py_None);
  bool truth = false;
  {
    PoolRef pool = borrow_pool(f);
    real::Decision d = value_or_raise(glue::core([&] { return real::cad_decide(*pool, f.id); }));
    truth = d.truth;
    if (d.witness) {
      // The dict is filled while the pool is still borrowed, because the witness is keyed by ids
      // and the symbol names have to be read from the pool's nodes.
      witness = glue::check(PyDict_New());
      for (const auto& [v, q] : *d.witness) {
        const auto* s = pool->node(v).as<kernel::Symbol>();
        if (s == nullptr)
          glue::raise(PyExc_TypeError, "CAD witness uses non-symbol ExprId (internal error)");
        set_item(witness.get(), s->name, real::rational_text(q));
      }
    }
  }
  return glue::tuple_of(bool_to_py(truth), std::move(witness));
}

// The outcome is three-valued: False for unsatisfiable, None for unsupported, and a witness dict
// or True for satisfiable. Callers must tell None from False, since both are falsy. A search limit
// goes to the CAD error mapper together with the limit that was hit.
PyRef satisfiable(CallArgs& a) {
  ExprValue f = expr_arg(a, 0);
  real::SatOutcome r;
  {
    PoolRef pool = borrow_pool(f);
    r = glue::core([&] { return real::cad_satisfiable(*pool, f.id); });
  }
  using K = real::SatOutcome::Kind;
  if (r.kind == K::Unsatisfiable) return bool_to_py(false);
  if (r.kind == K::Unsupported) return PyRef::borrow(Py_None);
  if (r.kind == K::SearchLimit) cad_error_to_py_err(real::CadError::search_limit(r.search_limit));
  // An empty witness is returned as True because an empty dict is falsy in Python and would read
  // as "not satisfiable" in a plain `if`.
  if (r.witness.empty()) return bool_to_py(true);
  PyRef dict = glue::check(PyDict_New());
  for (const auto& [name, value] : r.witness) set_item(dict.get(), name, value);
  return dict;
}

}  // namespace corvenna::bindings
