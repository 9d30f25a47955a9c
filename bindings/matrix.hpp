// corvenna/bindings: the Matrix class and the jacobian function.
#pragma once

#include "bindings/kernel.hpp"
#include "core/matrix/matrix.hpp"

namespace corvenna::bindings {

// A core matrix and the Python ExprPool its entries belong to (kept alive by the matrix).
struct MatrixValue {
  // The entries are ids, not expressions, so this matrix can be displayed or computed with only
  // together with the pool stored beside it.
  matrix::Matrix m;
  // This is an owned reference. Methods take the raw pointer from it to wrap results, which stays
  // valid for as long as the matrix object lives.
  PyRef pool;
};

// The class has no mutating entry in its table: operations that produce a matrix return a new
// Python object. Functions taking Self work on an instance, and from_rows and construct start from
// arguments alone.
struct MatrixBinding {
  using Payload = MatrixValue;
  static constexpr const glue::ClassInfo& info = class_info("Matrix");
  using Self = Ref<MatrixBinding>;
  static PyRef from_rows(CallArgs& a);
  static PyRef shape(Self& self, CallArgs& a);
  static PyRef trace(Self& self, CallArgs& a);
  static PyRef get(Self& self, CallArgs& a);
  static PyRef transpose(Self& self, CallArgs& a);
  static PyRef det(Self& self, CallArgs& a);
  static PyRef characteristic_polynomial(Self& self, CallArgs& a);
  // This gives the multiplicities alone; eigenvects gives the vectors too. The algebraic
  // multiplicity can exceed the number of independent vectors: [[1, 1], [0, 1]] has eigenvalue 1
  // twice but a single eigenvector direction.
  static PyRef eigenvals(Self& self, CallArgs& a);
  static PyRef eigenvects(Self& self, CallArgs& a);
  // Not every square matrix has such a pair: [[1, 1], [0, 1]] has none. jordan_form covers that
  // kind of matrix with a form that need not be diagonal.
  static PyRef diagonalize(Self& self, CallArgs& a);
  static PyRef nullspace(Self& self, CallArgs& a);
  static PyRef rank(Self& self, CallArgs& a);
  static PyRef column_space(Self& self, CallArgs& a);
  static PyRef row_space(Self& self, CallArgs& a);
  static PyRef lu(Self& self, CallArgs& a);
  static PyRef qr(Self& self, CallArgs& a);
  static PyRef cholesky(Self& self, CallArgs& a);
  // The result is the pair of transform and form, in the same order as for diagonalize.
  static PyRef jordan_form(Self& self, CallArgs& a);
  static PyRef rational_canonical_form(Self& self, CallArgs& a);
  static PyRef minimal_polynomial(Self& self, CallArgs& a);
  static PyRef matrix_exp(Self& self, CallArgs& a);
  static PyRef inverse(Self& self, CallArgs& a);
  static PyRef simplify(Self& self, CallArgs& a);
  static PyRef to_list(Self& self, CallArgs& a);
  static PyRef rows(Self& self);
  static PyRef cols(Self& self);
  // Each entry joins a Python name, its signature text and a function. from_rows uses
  // `.static_body` since it has no instance; the others use `.body`. The designators must stay in
  // the order in which the fields are declared, also when `.doc` is left out. The `.stop` flags
  // differ by entry: shape, get, transpose and to_list, which just read or rearrange stored ids,
  // carry Stop::checks, and the entries that call into the core with the pool carry
  // Stop::released, many with worker or child added.
  static constexpr glue::Method<MatrixBinding> methods[] = {
      {.name = "from_rows",
       .signature = "(rows)",
       .doc = "Build a matrix from a 2D list of entries.\n\n"
              "Each entry may be an `Expr`, a `DerivedResult`, a Python `int` or a Python `float`. "
              "Bare numbers\n"
              "are coerced into the same `ExprPool` as the first `Expr` or `DerivedResult` found "
              "anywhere in\n"
              "`rows`, as the arithmetic operators coerce scalars. If `rows` holds no `Expr` or\n"
              "`DerivedResult` at all (an all-integer matrix, for example) the pool cannot be "
              "inferred and a\n"
              "`TypeError` is raised: pass at least one such entry (make integers with "
              "`pool.integer`).",
       .static_body = &from_rows, .stop = Stop::released},
      {.name = "shape",
       .signature = "($self)",
       .doc = "Shape of the matrix as a (rows, cols) tuple.",
       .body = &shape, .stop = Stop::checks},
      {.name = "trace",
       .signature = "($self)",
       .doc = "Sum of the diagonal entries.",
       .body = &trace, .stop = Stop::released},
      {.name = "get", .signature = "($self, r, c)", .body = &get, .stop = Stop::checks},
      {.name = "transpose", .signature = "($self)", .body = &transpose, .stop = Stop::checks},
      {.name = "det", .signature = "($self)", .body = &det, .stop = Stop::released | Stop::worker},
      {.name = "characteristic_polynomial_lambda_minus_m",
       .signature = "($self)",
       .doc =
           "det(\u03bbI \u2212 M) and the fresh \u03bb symbol (an `Expr`) used in that polynomial.",
       .body = &characteristic_polynomial, .stop = Stop::released},
      {.name = "eigenvals",
       .signature = "($self)",
       .doc = "Dictionary mapping each eigenvalue expression to its algebraic multiplicity.",
       .body = &eigenvals, .stop = Stop::released | Stop::worker | Stop::child},
      {.name = "eigenvects",
       .signature = "($self)",
       .doc = "Triples (eigenvalue, multiplicity, [column eigenvectors \u2026]).",
       .body = &eigenvects, .stop = Stop::released | Stop::worker | Stop::child},
      {.name = "diagonalize",
       .signature = "($self)",
       .doc = "(P, D) such that M\u00b7P equals P\u00b7D, when the matrix is diagonalizable.",
       .body = &diagonalize, .stop = Stop::released | Stop::worker | Stop::child},
      {.name = "nullspace", .signature = "($self)", .body = &nullspace,
       .stop = Stop::released | Stop::worker | Stop::child},
      {.name = "rank", .signature = "($self)", .body = &rank,
       .stop = Stop::released | Stop::worker | Stop::child},
      {.name = "column_space", .signature = "($self)", .body = &column_space,
       .stop = Stop::released | Stop::worker | Stop::child},
      {.name = "row_space", .signature = "($self)", .body = &row_space,
       .stop = Stop::released | Stop::worker | Stop::child},
      {.name = "lu", .signature = "($self)", .body = &lu,
       .stop = Stop::released | Stop::worker | Stop::child},
      {.name = "qr", .signature = "($self)", .body = &qr,
       .stop = Stop::released | Stop::worker | Stop::child},
      {.name = "cholesky", .signature = "($self)", .body = &cholesky,
       .stop = Stop::released | Stop::worker | Stop::child},
      {.name = "jordan_form", .signature = "($self)", .body = &jordan_form,
       .stop = Stop::released | Stop::worker | Stop::child},
      {.name = "rational_canonical_form", .signature = "($self)", .body = &rational_canonical_form,
       .stop = Stop::released | Stop::worker},
      {.name = "minimal_polynomial", .signature = "($self)", .body = &minimal_polynomial,
       .stop = Stop::released | Stop::worker | Stop::child},
      {.name = "matrix_exp", .signature = "($self)", .body = &matrix_exp,
       .stop = Stop::released | Stop::worker | Stop::child},
      {.name = "inverse", .signature = "($self)", .body = &inverse,
       .stop = Stop::released | Stop::worker | Stop::child},
      {.name = "simplify", .signature = "($self)", .body = &simplify,
       .stop = Stop::released | Stop::worker},
      {.name = "to_list", .signature = "($self)", .body = &to_list, .stop = Stop::checks},
  };
  // These two are attributes, read as `m.rows` and `m.cols`, whereas shape is a method and needs
  // the call: `m.shape()`.
  static constexpr glue::Getter<MatrixBinding> getters[] = {{.name = "rows", .get = &rows,
                                                             .stop = Stop::checks},
                                                            {.name = "cols", .get = &cols,
                                                             .stop = Stop::checks}};
  // The operators and repr are registered here as type slots and don't appear in the method table,
  // so a new operator belongs in this function.
  static void slots(glue::SlotList& s);
  // The payload is returned by value, not wrapped in a Python object as from_rows does, so this
  // function can't stand in for a table entry.
  static Payload construct(CallArgs& a);
};

// A new Python Matrix of the pool object.
PyRef new_matrix(PyObject* pool_object, matrix::Matrix m);

}  // namespace corvenna::bindings
