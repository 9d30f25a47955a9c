// corvenna/bindings: the 29 elementary and special function constructors.
//
// Each builds one Func node named after its built-in primitive, with the arguments in parameter
// order, and evaluates nothing: sin of the integer 0 stays a Func node.
#include "bindings/entries.hpp"
#include "bindings/errors.hpp"
#include "bindings/kernel.hpp"

namespace corvenna::bindings {

namespace {

// A Func node over the Expr arguments (all of one pool) in order.
PyRef apply_function(std::string_view node_name, std::initializer_list<ExprValue> args) {
  const ExprValue& first = *args.begin();
  kernel::IdVec ids;
  for (const ExprValue& e : args) {
    require_pool(e, first.pool.get());
    ids.push_back(e.id);
  }
  PoolRef pool = borrow_pool(first);
  return new_expr(first.pool.get(), pool->func(node_name, std::move(ids)));
}

PyRef apply_unary_function(CallArgs& a, std::string_view node_name) {
  return apply_function(node_name, {expr_arg(a, 0)});
}

PyRef apply_binary_function(CallArgs& a, std::string_view node_name) {
  ExprValue x = expr_arg(a, 0);
  ExprValue y = expr_arg(a, 1);
  return apply_function(node_name, {std::move(x), std::move(y)});
}

}  // namespace

namespace functions {

PyRef sin(CallArgs& a) { return apply_unary_function(a, "sin"); }
PyRef cos(CallArgs& a) { return apply_unary_function(a, "cos"); }
PyRef tan(CallArgs& a) { return apply_unary_function(a, "tan"); }
PyRef exp(CallArgs& a) { return apply_unary_function(a, "exp"); }
PyRef log(CallArgs& a) { return apply_unary_function(a, "log"); }
PyRef sqrt(CallArgs& a) { return apply_unary_function(a, "sqrt"); }
PyRef sinh(CallArgs& a) { return apply_unary_function(a, "sinh"); }
PyRef cosh(CallArgs& a) { return apply_unary_function(a, "cosh"); }
PyRef tanh(CallArgs& a) { return apply_unary_function(a, "tanh"); }
PyRef asin(CallArgs& a) { return apply_unary_function(a, "asin"); }
PyRef acos(CallArgs& a) { return apply_unary_function(a, "acos"); }
PyRef atan(CallArgs& a) { return apply_unary_function(a, "atan"); }
PyRef erf(CallArgs& a) { return apply_unary_function(a, "erf"); }
PyRef erfc(CallArgs& a) { return apply_unary_function(a, "erfc"); }
PyRef abs(CallArgs& a) { return apply_unary_function(a, "abs"); }
PyRef sign(CallArgs& a) { return apply_unary_function(a, "sign"); }
PyRef floor(CallArgs& a) { return apply_unary_function(a, "floor"); }
PyRef ceil(CallArgs& a) { return apply_unary_function(a, "ceil"); }
PyRef round(CallArgs& a) { return apply_unary_function(a, "round"); }
PyRef gamma(CallArgs& a) { return apply_unary_function(a, "gamma"); }
PyRef heaviside(CallArgs& a) { return apply_unary_function(a, "heaviside"); }
PyRef dirac_delta(CallArgs& a) { return apply_unary_function(a, "diracdelta"); }
PyRef elliptic_k(CallArgs& a) { return apply_unary_function(a, "EllipticK"); }
PyRef atan2(CallArgs& a) { return apply_binary_function(a, "atan2"); }
PyRef min(CallArgs& a) { return apply_binary_function(a, "min"); }
PyRef max(CallArgs& a) { return apply_binary_function(a, "max"); }
PyRef elliptic_f(CallArgs& a) { return apply_binary_function(a, "EllipticF"); }

// One argument is the complete integral, two the incomplete one; None counts as absent.
PyRef elliptic_e(CallArgs& a) {
  ExprValue m = expr_arg(a, 0);
  if (!a.has(1) || a[1] == Py_None) return apply_function("EllipticE", {std::move(m)});
  ExprValue second = expr_arg(a, 1);
  return apply_function("EllipticE", {std::move(m), std::move(second)});
}

PyRef elliptic_pi(CallArgs& a) {
  ExprValue n = expr_arg(a, 0);
  ExprValue phi = expr_arg(a, 1);
  ExprValue m = expr_arg(a, 2);
  return apply_function("EllipticPi", {std::move(n), std::move(phi), std::move(m)});
}

}  // namespace functions

}  // namespace corvenna::bindings
