// corvenna/bindings: numeric evaluation: eval_expr, interval_eval and the class ArbBall.
#include <fmt/format.h>

#include <algorithm>

#include "bindings/entries.hpp"
#include "bindings/errors.hpp"
#include "bindings/glue/lists.hpp"
#include "bindings/glue/nogil.hpp"
#include "bindings/kernel.hpp"
#include "core/ball_eval/ball_eval.hpp"
#include "core/base/limits.hpp"
#include "core/jit/eval_f64.hpp"

namespace corvenna::bindings {

using ball::ArbBall;

namespace {

// The largest ball precision accepted: what the ball type allows, within the number limit, so
// that a ball the module accepts is one whose operations it can carry out.
constexpr std::uint64_t kMaxBallPrecision =
    std::min<std::uint64_t>(ArbBall::kMaxPrecision, kMaxNumberBits);

std::uint32_t checked_precision(std::uint32_t prec) {
  if (prec < 1 || prec > kMaxBallPrecision) {
    glue::raise(PyExc_ValueError, fmt::format("precision must lie between 1 and {} bits, got {}",
                                              kMaxBallPrecision, prec));
  }
  return prec;
}

PyRef new_ball(ArbBall b) { return glue::into_py<ArbBallBinding>(std::move(b)); }

// Nodes of eval_expr's walk evaluated with the interpreter lock held (some tens of microseconds).
constexpr std::size_t kLockedNodes = 1024;

bool is_ball(PyObject* o) {
  return PyObject_TypeCheck(o, glue::class_type_object<ArbBallBinding>()) != 0;
}

// "ArbBall(2.500000 ± 1.00e-3)": the core's "[mid ± rad]" text in the class's frame.
PyRef ball_repr(Ref<ArbBallBinding>& self) {
  const std::string text = self->display();
  return glue::make_str(
      fmt::format("ArbBall({})", std::string_view(text).substr(1, text.size() - 2)));
}

PyRef ball_negative(Ref<ArbBallBinding>& self) { return new_ball(self->neg()); }

enum class BallOp { Add, Sub, Mul, Div };

// Both operands must be balls; no mixed arithmetic with Python numbers.
template <BallOp Op>
PyRef ball_binary(PyObject* l, PyObject* r) {
  if (!is_ball(l) || !is_ball(r)) return PyRef::borrow(Py_NotImplemented);
  const ArbBall x = glue::extract_value<ArbBallBinding>(l);
  const ArbBall y = glue::extract_value<ArbBallBinding>(r);
  switch (Op) {
    case BallOp::Add: return new_ball(x.add(y));
    case BallOp::Sub: return new_ball(x.sub(y));
    case BallOp::Mul: return new_ball(x.mul(y));
    case BallOp::Div: {
      std::optional<ArbBall> q = x.div(y);
      if (!q.has_value())
        glue::raise(PyExc_ZeroDivisionError, "division by a ball containing zero");
      return new_ball(std::move(*q));
    }
  }
  corvenna::fatal("unreachable ball operator");
}

// The (key, value) pairs of a dict argument, as a snapshot: converting a value may run Python
// code that changes the dict.
PyRef dict_items_arg(const CallArgs& a, std::size_t i) {
  PyObject* dict = a.convert(i, [](PyObject* o) {
    if (!PyDict_Check(o)) glue::raise_conversion_error(o, "PyDict");
    return o;
  });
  return glue::check(PyDict_Items(dict));
}

// The key of a binding: an Expr of the evaluated expression's pool.
ExprId binding_key(PyObject* key, PyObject* pool_object) {
  ExprValue k = glue::extract_value<ExprBinding>(key);
  require_pool(k, pool_object);
  return k.id;
}

}  // namespace

// eval_expr(expr, bindings): the double value, the keys' symbols taking the given values.
PyRef eval_expr(CallArgs& a) {
  ExprValue e = a.convert(0, [](PyObject* o) {
    if (is_derived_result(o)) {
      Ref<DerivedResultBinding> d = glue::borrow<DerivedResultBinding>(o);
      return ExprValue{d->pool, d->value};
    }
    return glue::extract_value<ExprBinding>(o);
  });
  PyRef items = dict_items_arg(a, 1);
  jit::F64Bindings env;
  const Py_ssize_t n = PyList_Size(items.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PyList_GetItem(items.get(), i);
    const ExprId key = binding_key(PyTuple_GetItem(item, 0), e.pool.get());
    const double value = PyFloat_AsDouble(PyTuple_GetItem(item, 1));
    if (value == -1.0 && PyErr_Occurred() != nullptr) glue::throw_pending();
    env.insert_or_assign(key, value);
  }
  PoolRef pool = borrow_pool(e);
  // A short walk keeps the lock: giving it up and taking it back would cost more than the walk.
  // One that has not ended after kLockedNodes goes on from what it found with the lock released.
  jit::F64Evaluation evaluation(env, *pool);
  std::optional<std::optional<double>> within = evaluation.value_within(e.id, kLockedNodes);
  const std::optional<double> v =
      within ? *within : glue::core([&] { return evaluation.value(e.id); });
  if (!v.has_value())
    glue::raise(PyExc_ValueError,
                "expression could not be evaluated (unbound variable or unsupported node)");
  return glue::float_to_py(*v);
}

// interval_eval(expr, bindings, prec=None): a ball enclosing the value, at prec bits (128).
PyRef interval_eval(CallArgs& a) {
  ExprValue e = expr_arg(a, 0);
  PyRef items = dict_items_arg(a, 1);
  const std::uint32_t prec = a.has(2) && a[2] != Py_None ? u32_arg(a, 2) : 128;
  // Rationals are evaluated at twice the precision, so that must be valid too.
  if (prec < 1 || std::uint64_t{prec} * 2 > kMaxBallPrecision) {
    glue::raise(PyExc_ValueError, fmt::format("precision must lie between 1 and {} bits, got {}",
                                              kMaxBallPrecision / 2, prec));
  }
  balleval::BallEnv env(prec);
  const Py_ssize_t n = PyList_Size(items.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PyList_GetItem(items.get(), i);
    const ExprId key = binding_key(PyTuple_GetItem(item, 0), e.pool.get());
    env.insert(key, glue::extract_value<ArbBallBinding>(PyTuple_GetItem(item, 1)));
  }
  PoolRef pool = borrow_pool(e);
  std::optional<ArbBall> v = glue::core([&] { return env.eval(e.id, *pool); });
  if (!v.has_value())
    glue::raise(PyExc_ValueError, "expression could not be evaluated with ball arithmetic");
  return new_ball(std::move(*v));
}

ArbBallBinding::Payload ArbBallBinding::construct(CallArgs& a) {
  const double mid = double_arg(a, 0);
  const double rad = a.has(1) ? double_arg(a, 1) : 0.0;
  const std::uint32_t prec = a.has(2) ? u32_arg(a, 2) : 128;
  return ArbBall(mid, rad, checked_precision(prec));
}

PyRef ArbBallBinding::mid(Self& self) { return glue::float_to_py(self->mid()); }
PyRef ArbBallBinding::rad(Self& self) { return glue::float_to_py(self->rad()); }
PyRef ArbBallBinding::lo(Self& self) { return glue::float_to_py(self->lo().to_double()); }
PyRef ArbBallBinding::hi(Self& self) { return glue::float_to_py(self->hi().to_double()); }

PyRef ArbBallBinding::contains(Self& self, CallArgs& a) {
  return py_bool(self->contains(double_arg(a, 0)));
}
PyRef ArbBallBinding::is_exact(Self& self, CallArgs&) { return py_bool(self->is_exact()); }
PyRef ArbBallBinding::sin(Self& self, CallArgs&) { return new_ball(self->sin()); }
PyRef ArbBallBinding::cos(Self& self, CallArgs&) { return new_ball(self->cos()); }
PyRef ArbBallBinding::exp(Self& self, CallArgs&) { return new_ball(self->exp()); }

PyRef ArbBallBinding::log(Self& self, CallArgs&) {
  std::optional<ArbBall> r = self->log();
  if (!r.has_value())
    glue::raise(PyExc_ValueError, "log undefined for a ball containing non-positive values");
  return new_ball(std::move(*r));
}

PyRef ArbBallBinding::sqrt(Self& self, CallArgs&) {
  std::optional<ArbBall> r = self->sqrt();
  if (!r.has_value())
    glue::raise(PyExc_ValueError, "sqrt undefined for a ball containing negative values");
  return new_ball(std::move(*r));
}

void ArbBallBinding::slots(glue::SlotList& s) {
  s.add(Py_tp_repr, &glue::unary_slot<ArbBallBinding, &ball_repr, Stop::checks>);
  s.add(Py_tp_str, &glue::unary_slot<ArbBallBinding, &ball_repr, Stop::checks>);
  s.add(Py_nb_negative, &glue::unary_slot<ArbBallBinding, &ball_negative, Stop::checks>);
  s.add(Py_nb_add, &glue::binary_slot<ArbBallBinding, &ball_binary<BallOp::Add>, Stop::checks>);
  s.add(Py_nb_subtract,
        &glue::binary_slot<ArbBallBinding, &ball_binary<BallOp::Sub>, Stop::checks>);
  s.add(Py_nb_multiply,
        &glue::binary_slot<ArbBallBinding, &ball_binary<BallOp::Mul>, Stop::checks>);
  s.add(Py_nb_true_divide,
        &glue::binary_slot<ArbBallBinding, &ball_binary<BallOp::Div>, Stop::checks>);
}

}  // namespace corvenna::bindings
