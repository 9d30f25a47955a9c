// corvenna/bindings: the polynomial functions on expressions: apart, cancel, together,
// poly_normal, resultant, subresultant_prs, factor_univariate_mod_p, horner and emit_c.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "bindings/entries.hpp"
#include "bindings/errors.hpp"
#include "bindings/glue/nogil.hpp"
#include "bindings/glue/lists.hpp"
#include "bindings/kernel.hpp"
#include "bindings/poly_classes.hpp"
#include "core/base/limits.hpp"
#include "core/poly/apart.hpp"
#include "core/poly/cancel.hpp"
#include "core/poly/horner.hpp"
#include "core/poly/resultant.hpp"

namespace corvenna::bindings {

namespace {

// (expr, vars) -> Expr through one core rewrite.
template <auto Rewrite>
PyRef rewrite_entry(CallArgs& a) {
  // The pool of the first expression is the reference: the variables are turned into ids against
  // it, and the result is wrapped with it.
  ExprValue e = expr_arg(a, 0);
  std::vector<ExprValue> vars = expr_list_arg(a, 1);
  const kernel::IdVec ids = ids_in_pool(vars, e.pool.get());
  // Declared outside the block so that the borrow of the pool has ended before new_expr builds the
  // Python object.
  ExprId r;
  {
    PoolRef pool = borrow_pool(e);
    // The rewrite sees the ids only through a span, so `ids` has to outlive this call.
    r = value_or_raise(glue::core(
        [&] { return Rewrite(e.id, std::span<const ExprId>(ids.data(), ids.size()), *pool); }));
  }
  return new_expr(e.pool.get(), r);
}

// (expr, var) -> Expr through one core call whose error is raised as a plain ValueError with
// its text, without code or remediation.
template <typename Call>
PyRef value_error_entry(CallArgs& a, Call&& call) {
  // Only the pool of `e` reaches the call, and `var` goes in as a bare id; require_same_pool must
  // therefore come before the id is used.
  ExprValue e = expr_arg(a, 0);
  ExprValue var = expr_arg(a, 1);
  require_same_pool(e, var);
  // The result type is taken from the callable. It must be default constructible, convert to bool
  // and offer error().message(), which is the shape of std::expected with a core error.
  std::invoke_result_t<Call, kernel::ExprPool&, ExprId, ExprId> r;
  {
    PoolRef pool = borrow_pool(e);
    r = glue::core([&] { return call(*pool, e.id, var.id); });
  }
  // Raised after the block, once the pool is no longer borrowed.
  if (!r) glue::raise(PyExc_ValueError, r.error().message());
  return new_expr(e.pool.get(), *r);
}

// emit_c's `var`: an Expr, or a list or tuple holding exactly one.
ExprValue single_var_arg(const CallArgs& a, std::size_t i) {
  PyObject* o = a[i];
  // A bare Expr is settled first; whatever follows treats the argument as a sequence.
  if (is_expr(o)) return glue::extract_value<ExprBinding>(o);
  constexpr std::string_view kWrongKind =
      "var must be an Expr (the polynomial variable), or a one-element list/tuple containing one, "
      "e.g. "
      "emit_c(expr, x) or emit_c(expr, [x])";
  // A str also passes PySequence_Check. Without the separate test an empty str would get the
  // length message below instead of this one.
  if (PyUnicode_Check(o) || PySequence_Check(o) == 0) glue::raise(PyExc_TypeError, kWrongKind);
  const Py_ssize_t n = PySequence_Size(o);
  // A negative size means that Python has already set an exception, which is passed on as it is.
  if (n < 0) glue::throw_pending();
  std::vector<ExprValue> items;
  // Kinds are checked before the count: [x, 3] is reported as the wrong kind, [x, y] as a sequence
  // of length 2 and [] as one of length 0.
  for (Py_ssize_t k = 0; k < n; ++k) {
    PyRef item = glue::check(PySequence_GetItem(o, k));
    if (!is_expr(item.get())) glue::raise(PyExc_TypeError, kWrongKind);
    items.push_back(glue::extract_value<ExprBinding>(item.get()));
  }
  if (items.size() != 1) {
    glue::raise(
        PyExc_TypeError,
        fmt::format("var must be a single Expr (or a one-element list/tuple); got a sequence "
                    "of length {}. emit_c only supports univariate polynomials.",
                    items.size()));
  }
  return items[0];
}

}  // namespace

// Raises the core's text as a plain ValueError, without code or remediation.
PyRef apart(CallArgs& a) {
  // The lambda only reorders the arguments: the helper hands over the pool first, while
  // poly::apart takes it last.
  return value_error_entry(
      a, [](kernel::ExprPool& pool, ExprId e, ExprId var) { return poly::apart(e, var, pool); });
}

PyRef cancel(CallArgs& a) { return rewrite_entry<&poly::cancel>(a); }
PyRef together(CallArgs& a) { return rewrite_entry<&poly::together>(a); }
PyRef poly_normal(CallArgs& a) { return rewrite_entry<&poly::poly_normal>(a); }

PyRef resultant(CallArgs& a) {
  ExprValue p = expr_arg(a, 0);
  ExprValue q = expr_arg(a, 1);
  ExprValue var = expr_arg(a, 2);
  // Both checks are made against `p`, which puts all three expressions in one pool, the one
  // borrowed below.
  require_same_pool(p, q);
  require_same_pool(p, var);
  kernel::DerivedResult r;
  {
    PoolRef pool = borrow_pool(p);
    r = value_or_raise(glue::core([&] { return poly::resultant(*pool, p.id, q.id, var.id); }));
  }
  return build_derived_result(std::move(r), p.pool.get());
}

PyRef subresultant_prs(CallArgs& a) {
  ExprValue p = expr_arg(a, 0);
  ExprValue q = expr_arg(a, 1);
  ExprValue var = expr_arg(a, 2);
  require_same_pool(p, q);
  require_same_pool(p, var);
  std::vector<ExprId> seq;
  {
    PoolRef pool = borrow_pool(p);
    // Only the sequence of ids is kept from the core's result; expr_list then wraps them with the
    // pool of `p`.
    seq = value_or_raise(glue::core([&] { return poly::subresultant_prs(*pool, p.id, q.id, var.id); })).sequence;
  }
  return expr_list(p.pool.get(), seq);
}

PyRef factor_univariate_mod_p(CallArgs& a) {
  // Past the degree bound before reading: range(10**12) would be read for hours.
  if (auto n = glue::exact_length(a[0]); n && *n > kMaxDenseDegree + 1) {
    // The error is built by hand so that it takes the same path as one from the core, and
    // value_or_raise raises it. A list of kMaxDenseDegree + 1 coefficients still passes, since its
    // degree is at most kMaxDenseDegree; one entry more is refused. An argument with no exact
    // length goes on to the normal reading.
    value_or_raise(std::expected<poly::UniPolyFactorModP, poly::FactorError>(
        std::unexpected(poly::FactorError{poly::FactorError::Kind::TooLarge})));
  }
  const std::vector<std::int64_t> coeffs = glue::extract_i64_list_arg(a, 0);
  const std::uint64_t modulus = a.convert(1, [](PyObject* o) { return glue::to_u64(o); });
  return glue::into_py<UniPolyFactorModPBinding>(
      value_or_raise(glue::core([&] { return poly::factor_univariate_mod_p(coeffs, modulus); })));
}

// Both raise the core's text as a plain ValueError, without code or remediation.
PyRef horner(CallArgs& a) {
  return value_error_entry(a, [](kernel::ExprPool& pool, ExprId e, ExprId var) {
    return poly::horner::horner(pool, e, var);
  });
}

PyRef emit_c(CallArgs& a) {
  ExprValue e = expr_arg(a, 0);
  // Both names are optional and are read before `var`, so a bad name is reported ahead of a bad
  // variable.
  const std::string var_name = a.has(2) ? str_arg(a, 2) : std::string("x");
  const std::string fn_name = a.has(3) ? str_arg(a, 3) : std::string("eval_poly");
  ExprValue var = single_var_arg(a, 1);
  require_same_pool(e, var);
  std::expected<std::string, poly::horner::EmitError> text;
  {
    PoolRef pool = borrow_pool(e);
    // `var.id` selects the variable and `var_name` is passed beside it as text; nothing here
    // compares the two.
    text = glue::core(
        [&] { return poly::horner::emit_c(*pool, e.id, var.id, var_name, fn_name); });
  }
  if (!text) glue::raise(PyExc_ValueError, text.error().message());
  return glue::make_str(*text);
}

}  // namespace corvenna::bindings
