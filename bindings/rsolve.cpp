// corvenna/bindings: the recurrence solvers, rsolve and the homogeneous solver of order 1 and 2.
// Both return a plain Expr; their errors carry the catalogue's codes and remediation.
#include <optional>
#include <vector>

#include "bindings/entries.hpp"
#include "bindings/errors.hpp"
#include "bindings/glue/nogil.hpp"
#include "bindings/glue/lists.hpp"
#include "bindings/kernel.hpp"
#include "core/simplify/rulesets.hpp"
#include "core/sum/recurrence.hpp"
#include "core/sum/rsolve.hpp"

namespace corvenna::bindings {

namespace {

// A (numerator, denominator) pair of ints as the exact rational in lowest terms.
mpq_class coefficient_pair(PyObject* o) {
  // Only a tuple passes, so a two-element list is refused.
  if (!PyTuple_Check(o)) glue::raise_conversion_error(o, "PyTuple");
  if (PyTuple_Size(o) != 2)
    glue::raise(PyExc_TypeError, "expected a tuple of two ints (numerator, denominator)");
  // The size check above makes both indices valid. The items are borrowed from the tuple, and each
  // must fit in a signed 64-bit integer.
  const std::int64_t num = glue::to_i64(PyTuple_GetItem(o, 0));
  const std::int64_t den = glue::to_i64(PyTuple_GetItem(o, 1));
  if (den == 0) glue::raise(PyExc_ZeroDivisionError, "coefficient denominator is zero");
  mpq_class q{mpz_class(static_cast<long>(num)), mpz_class(static_cast<long>(den))};
  // GMP arithmetic expects canonical rationals: (6, -4) becomes -3/2, with the sign on the
  // numerator. The zero test above must come first, since a zero denominator cannot be reduced.
  q.canonicalize();
  return q;
}

}  // namespace

glue::PyRef solve_linear_recurrence_homogeneous(glue::CallArgs& a) {
  ExprValue n = expr_arg(a, 0);
  const std::vector<mpq_class> coeffs = glue::extract_list_arg(a, 1, &coefficient_pair);
  const std::vector<ExprValue> initials = expr_list_arg(a, 2);
  // An id has meaning only within its pool, so the initial values must share the pool of n.
  const kernel::IdVec ids = ids_in_pool(initials, n.pool.get());
  kernel::ExprId id;
  {
    // The borrow ends with this block, before new_expr builds the Python result; id is declared
    // outside to outlive it.
    PoolRef pool = borrow_pool(n);
    id = value_or_raise(glue::core([&] {
           return sum::solve_linear_recurrence_homogeneous(*pool, n.id, coeffs,
                                                           {ids.data(), ids.size()});
         })).second;
  }
  return new_expr(n.pool.get(), id);
}

glue::PyRef rsolve(glue::CallArgs& a) {
  ExprValue equation = expr_arg(a, 0);
  ExprValue n = expr_arg(a, 1);
  const std::string name = str_arg(a, 2);
  // Stays empty when the argument is absent or None, whereas an empty dict gives a map that is
  // present but has no entries.
  std::optional<sum::InitialValues> initials;
  // Keeps the pool of each initial value for the check after the loop, because the map holds bare
  // ids.
  std::vector<ExprValue> values;
  if (a.has(3) && a[3] != Py_None) {
    if (!PyDict_Check(a[3])) glue::raise(PyExc_TypeError, "initials must be dict[int, Expr] or None");
    initials.emplace();
    a.convert(3, [&](PyObject* dict) {
      PyObject* key = nullptr;
      PyObject* value = nullptr;
      Py_ssize_t pos = 0;
      while (PyDict_Next(dict, &pos, &key, &value)) {
        const std::int64_t k = glue::to_i64(key);
        values.push_back(glue::extract_value<ExprBinding>(value));
        (*initials)[k] = values.back().id;  // a repeated index keeps the later value
      }
      return 0;
    });
  }
  // Once n is known to share the equation's pool, comparing each initial value with that pool
  // covers all the arguments, before any id reaches the solver.
  require_same_pool(equation, n);
  for (const ExprValue& v : values) require_pool(v, equation.pool.get());
  kernel::ExprId id;
  {
    PoolRef pool = borrow_pool(equation);
    const kernel::ExprId solution =
        value_or_raise(glue::core([&] { return sum::rsolve(*pool, equation.id, n.id, name, initials); }));
    id = simplify::simplify(solution, *pool).value;
  }
  return new_expr(equation.pool.get(), id);
}

}  // namespace corvenna::bindings
