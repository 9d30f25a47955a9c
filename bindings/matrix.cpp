// corvenna/bindings: the Matrix class and jacobian (see matrix.hpp).
//
// Every method calls one core operation while it holds a shared borrow of the pool, and maps the
// core's error with the family mapper of its type.
#include "bindings/matrix.hpp"

#include <utility>
#include <variant>
#include <vector>

#include "bindings/entries.hpp"
#include "bindings/errors.hpp"
#include "bindings/glue/nogil.hpp"
#include "bindings/glue/lists.hpp"
#include "core/matrix/eigen.hpp"
#include "core/matrix/linear_algebra.hpp"

namespace corvenna::bindings {

using matrix::Matrix;

namespace {

constexpr std::string_view kNoPool =
    "Matrix.from_rows could not determine an ExprPool: at least one entry must be an Expr or "
    "DerivedResult "
    "(bare int/float entries are coerced into that pool, but the pool cannot be inferred from "
    "numbers alone)";

// NotImplemented is returned, not raised: Python then tries the other operand's type and raises
// TypeError itself if that declines too.
PyRef not_implemented() { return PyRef::borrow(Py_NotImplemented); }

// PyObject_TypeCheck also accepts subclasses of Matrix.
bool is_matrix(PyObject* o) {
  return PyObject_TypeCheck(o, glue::class_type_object<MatrixBinding>()) != 0;
}

// A null PyRef means that the entry names no pool, as with a bare number. It is not an error in
// itself; build goes on to the next entry.
PyRef pool_of_entry(PyObject* o) {
  if (is_expr(o)) return glue::borrow<ExprBinding>(o)->pool;
  if (is_derived_result(o)) return glue::borrow<DerivedResultBinding>(o)->pool;
  return PyRef();
}

// Building takes three passes: copy the nested lists into owned references, search them for a
// pool, then convert every entry. They can't be merged, because the entry that names the pool may
// come after numbers that need it.
MatrixValue build(CallArgs& a) {
  // A large list of rows is read and converted entry by entry with the lock held, and its rows
  // are too short for the list readers' own count to reach a check: the pace steps per entry.
  glue::LockedPace pace;
  std::vector<std::vector<PyRef>> rows = glue::extract_list_arg(a, 0, [&](PyObject* row) {
    return glue::extract_list(row, [&](PyObject* e) {
      pace.step();
      return PyRef::borrow(e);
    });
  });
  // This catches an empty outer list only. `[[]]` has one row, gets past here and fails at the
  // pool check below, since it holds no entry that could name a pool.
  if (rows.empty()) glue::raise(PyExc_ValueError, "Matrix must have at least one row");
  PyRef pool;
  // The scan runs row by row and the first entry with a pool wins: in [[1, 2], [3, x]] it passes
  // 1, 2 and 3 and takes the pool of x.
  for (const auto& row : rows) {
    for (const PyRef& e : row) {
      pool = pool_of_entry(e.get());
      if (pool.get() != nullptr) break;
    }
    // The inner break leaves just the current row. Without this one, the next row's first entry
    // would overwrite the pool already found.
    if (pool.get() != nullptr) break;
  }
  if (pool.get() == nullptr) glue::raise(PyExc_TypeError, kNoPool);
  // Row lengths are kept as given. Matrix::from_rows receives the rows as they are, and any error
  // it returns is raised below.
  std::vector<std::vector<ExprId>> ids(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ids[i].reserve(rows[i].size());
    for (const PyRef& e : rows[i]) {
      pace.step();
      ids[i].push_back(coerce_expr_like_to_id(pool.get(), e.get()));
    }
    // Each row's references are dropped (with the lock held) once it is read: for millions of
    // entries the releases between checks would delay a stop, and so would one release of all.
    std::vector<PyRef>().swap(rows[i]);
  }
  // No pool is borrowed for this call, because from_rows works on the ids alone.
  Matrix m = value_or_raise(
      glue::core([&] { return Matrix::from_rows(std::move(ids)); }));
  return MatrixValue{std::move(m), std::move(pool)};
}

PyRef matrix_list(PyObject* pool, const std::vector<Matrix>& ms) {
  return glue::list_of(ms, [&](const Matrix& m) { return new_matrix(pool, m); });
}

// The order is fixed as transform first, then form. The diagonal, Jordan and rational canonical
// methods all return their pair through here.
PyRef pair(PyObject* pool, matrix::Similarity s) {
  return glue::tuple_of(new_matrix(pool, std::move(s.p)), new_matrix(pool, std::move(s.form)));
}

// Runs fn(core matrix, kernel pool) under a shared borrow of the pool.
template <class F>
auto with_pool(MatrixBinding::Self& self, F&& fn) {
  // The borrow is a local, so it covers the whole core call and ends on return. Callers build
  // their Python objects from the returned value afterwards. Errors are not raised here: the
  // core's result comes back unchanged, so each caller picks its own mapping.
  PoolRef pool = borrow_pool(self->pool.get());
  return glue::core([&] { return fn(self->m, *pool); });
}

enum class Op { Add, Sub, Mul };

// One template serves the three operators, with the operation fixed at compile time so that each
// instance has the plain two-object signature that binary_slot is given.
template <Op O>
PyRef binary(PyObject* l, PyObject* r) {
  // The left operand has to be tested too: Python calls the same slot for the reflected case, so
  // in `2 + M` the number arrives as `l`.
  if (!is_matrix(l)) return not_implemented();
  Ref<MatrixBinding> a = glue::borrow<MatrixBinding>(l);
  if (!is_matrix(r)) return not_implemented();
  Ref<MatrixBinding> b = glue::borrow<MatrixBinding>(r);
  // Two matrices with different pools are an error, not NotImplemented: both types fit, and a
  // retry with the operands swapped could not help.
  if (a->pool.get() != b->pool.get()) raise_pool_error();
  Matrix out;
  {
    PoolRef pool = borrow_pool(a->pool.get());
    // A product is cubic in the size: it runs with the lock released, like the methods.
    out = value_or_raise(glue::core([&] {
      // `if constexpr` discards the branches that don't apply, so the lambda's return type comes
      // from the chosen operation alone.
      if constexpr (O == Op::Add)
        return a->m.add(b->m, *pool);
      else if constexpr (O == Op::Sub)
        return a->m.sub(b->m, *pool);
      else
        return a->m.mul(b->m, *pool);
    }));
  }
  return new_matrix(a->pool.get(), std::move(out));
}

PyRef repr(Ref<MatrixBinding>& self) {
  return glue::make_str(
      with_pool(self, [](const Matrix& m, kernel::ExprPool& p) { return m.display(p); }));
}

}  // namespace

// The caller's pool pointer is turned into an owned reference, so the new matrix keeps the pool
// alive independently of the matrix it came from.
PyRef new_matrix(PyObject* pool_object, Matrix m) {
  return glue::into_py<MatrixBinding>(MatrixValue{std::move(m), PyRef::borrow(pool_object)});
}

// The constructor and from_rows share build, so Matrix(rows) and Matrix.from_rows(rows) accept the
// same input and fail in the same way. They differ in what they return: the bare payload here, a
// finished Python object there.
MatrixValue MatrixBinding::construct(CallArgs& a) { return build(a); }
PyRef MatrixBinding::from_rows(CallArgs& a) { return glue::into_py<MatrixBinding>(build(a)); }

PyRef MatrixBinding::rows(Self& self) { return glue::uint_to_py(self->m.rows); }
PyRef MatrixBinding::cols(Self& self) { return glue::uint_to_py(self->m.cols); }

PyRef MatrixBinding::shape(Self& self, CallArgs&) {
  return glue::tuple_of(glue::uint_to_py(self->m.rows), glue::uint_to_py(self->m.cols));
}

PyRef MatrixBinding::trace(Self& self, CallArgs&) {
  // The check comes before the loop because the loop runs over the rows and uses the same index
  // for the column: a 3x2 matrix would ask for entry (2, 2), which doesn't exist.
  if (!self->m.is_square()) glue::raise(PyExc_ValueError, "trace() requires a square matrix");
  const ExprId t = with_pool(self, [](const Matrix& m, kernel::ExprPool& p) {
    // The diagonal is gathered first and added as a single sum, so [[a, b], [c, d]] gives one add
    // over a and d instead of nested two-term sums.
    kernel::IdVec diag;
    for (std::size_t i = 0; i < m.rows; ++i) diag.push_back(m.at(i, i));
    return p.add(std::move(diag));
  });
  return new_expr(self->pool.get(), t);
}

// Indices are zero-based and unsigned, so the last entry of a 2x3 matrix is get(1, 2), and a
// negative index doesn't count from the end as it would in a Python list.
PyRef MatrixBinding::get(Self& self, CallArgs& a) {
  const std::uint64_t r = a.convert(0, &glue::to_u64), c = a.convert(1, &glue::to_u64);
  if (r >= self->m.rows || c >= self->m.cols)
    glue::raise(PyExc_IndexError, "matrix index out of range");
  return new_expr(self->pool.get(), self->m.at(r, c));
}

// Transposing just rearranges ids and creates no expression, so it needs no pool borrow.
PyRef MatrixBinding::transpose(Self& self, CallArgs&) {
  return new_matrix(self->pool.get(), self->m.transpose());
}

PyRef MatrixBinding::det(Self& self, CallArgs&) {
  const ExprId d = value_or_raise(
      with_pool(self, [](const Matrix& m, kernel::ExprPool& p) { return m.det(p); }));
  return new_expr(self->pool.get(), d);
}

// The symbol is returned along with the polynomial because it is created for this call; without it
// the caller couldn't substitute into the result or solve it.
PyRef MatrixBinding::characteristic_polynomial(Self& self, CallArgs&) {
  auto cp = value_or_raise(with_pool(
      self, [](const Matrix& m, kernel::ExprPool& p) { return m.characteristic_polynomial(p); }));
  return glue::tuple_of(new_expr(self->pool.get(), cp.poly), new_expr(self->pool.get(), cp.lambda));
}

// The eigenvalues become dict keys, so inserting them hashes the Expr objects. The 2x2 identity
// gives a single key 1 with the value 2.
PyRef MatrixBinding::eigenvals(Self& self, CallArgs&) {
  auto ev = value_or_raise(
      with_pool(self, [](const Matrix& m, kernel::ExprPool& p) { return m.eigenvals(p); }));
  PyRef d = glue::check(PyDict_New());
  for (const auto& e : ev) {
    PyRef k = new_expr(self->pool.get(), e.value), v = glue::uint_to_py(e.multiplicity);
    // PyDict_SetItem has already set the Python error when it fails, so that error is passed on as
    // it is.
    if (PyDict_SetItem(d.get(), k.get(), v.get()) != 0) glue::throw_pending();
  }
  return d;
}

// Each triple holds a list of vectors, since an eigenvalue may have several independent ones. The
// vectors are themselves matrices of the same pool.
PyRef MatrixBinding::eigenvects(Self& self, CallArgs&) {
  auto ev = value_or_raise(
      with_pool(self, [](const Matrix& m, kernel::ExprPool& p) { return m.eigenvects(p); }));
  PyObject* pool = self->pool.get();
  return glue::list_of(ev, [&](const matrix::EigenVectors& t) {
    return glue::tuple_of(new_expr(pool, t.value), glue::uint_to_py(t.multiplicity),
                          matrix_list(pool, t.vectors));
  });
}

PyRef MatrixBinding::diagonalize(Self& self, CallArgs&) {
  return pair(self->pool.get(),
              value_or_raise(with_pool(
                  self, [](const Matrix& m, kernel::ExprPool& p) { return m.diagonalize(p); })));
}

// The basis comes back as a list of matrices, one for each vector; column_space and row_space have
// the same shape of result.
PyRef MatrixBinding::nullspace(Self& self, CallArgs&) {
  return matrix_list(self->pool.get(),
                     value_or_raise(with_pool(self, [](const Matrix& m, kernel::ExprPool& p) {
                       return m.nullspace(p);
                     })));
}

PyRef MatrixBinding::rank(Self& self, CallArgs&) {
  return glue::uint_to_py(value_or_raise(
      with_pool(self, [](const Matrix& m, kernel::ExprPool& p) { return m.rank(p); })));
}

PyRef MatrixBinding::column_space(Self& self, CallArgs&) {
  return matrix_list(self->pool.get(),
                     value_or_raise(with_pool(self, [](const Matrix& m, kernel::ExprPool& p) {
                       return m.column_space(p);
                     })));
}

PyRef MatrixBinding::row_space(Self& self, CallArgs&) {
  return matrix_list(self->pool.get(),
                     value_or_raise(with_pool(self, [](const Matrix& m, kernel::ExprPool& p) {
                       return m.row_space(p);
                     })));
}

// The permutation is a plain list of integer indices, not a matrix, so it can't be multiplied with
// the two factors directly.
PyRef MatrixBinding::lu(Self& self, CallArgs&) {
  matrix::LuResult r = value_or_raise(
      with_pool(self, [](const Matrix& m, kernel::ExprPool& p) { return m.lu(p); }));
  PyObject* pool = self->pool.get();
  return glue::tuple_of(new_matrix(pool, std::move(r.l)), new_matrix(pool, std::move(r.u)),
                        glue::list_of(r.perm, [](std::size_t i) { return glue::uint_to_py(i); }));
}

PyRef MatrixBinding::qr(Self& self, CallArgs&) {
  auto r =
      value_or_raise(with_pool(self, [](const Matrix& m, kernel::ExprPool& p) { return m.qr(p); }));
  return glue::tuple_of(new_matrix(self->pool.get(), std::move(r.q)),
                        new_matrix(self->pool.get(), std::move(r.r)));
}

PyRef MatrixBinding::cholesky(Self& self, CallArgs&) {
  return new_matrix(self->pool.get(),
                    value_or_raise(with_pool(
                        self, [](const Matrix& m, kernel::ExprPool& p) { return m.cholesky(p); })));
}

PyRef MatrixBinding::jordan_form(Self& self, CallArgs&) {
  return pair(self->pool.get(),
              value_or_raise(with_pool(
                  self, [](const Matrix& m, kernel::ExprPool& p) { return m.jordan_form(p); })));
}

PyRef MatrixBinding::rational_canonical_form(Self& self, CallArgs&) {
  return pair(self->pool.get(),
              value_or_raise(with_pool(self, [](const Matrix& m, kernel::ExprPool& p) {
                return m.rational_canonical_form(p);
              })));
}

// Only the polynomial is returned here, while characteristic_polynomial also hands out its symbol.
PyRef MatrixBinding::minimal_polynomial(Self& self, CallArgs&) {
  auto r = value_or_raise(with_pool(
      self, [](const Matrix& m, kernel::ExprPool& p) { return m.minimal_polynomial(p); }));
  return new_expr(self->pool.get(), r.poly);
}

PyRef MatrixBinding::matrix_exp(Self& self, CallArgs&) {
  return new_matrix(self->pool.get(),
                    value_or_raise(with_pool(self, [](const Matrix& m, kernel::ExprPool& p) {
                      return m.matrix_exp(p);
                    })));
}

PyRef MatrixBinding::inverse(Self& self, CallArgs&) {
  auto r = with_pool(self, [](const Matrix& m, kernel::ExprPool& p) { return m.inverse(p); });
  // The error is a variant of several error types, so visit picks the raise_error overload that
  // fits the one held. The next line dereferences `r` and therefore relies on raise_error not
  // returning.
  if (!r) std::visit([](auto&& e) { raise_error(std::move(e)); }, std::move(r).error());
  return new_matrix(self->pool.get(), std::move(*r));
}

// The core returns a plain matrix here, with no error case to unwrap. The result is a new object,
// and `self` keeps its entries.
PyRef MatrixBinding::simplify(Self& self, CallArgs&) {
  return new_matrix(self->pool.get(), with_pool(self, [](const Matrix& m, kernel::ExprPool& p) {
                      return m.simplify(p);
                    }));
}

// The nested lists have the layout that from_rows reads, so a matrix with entries can be rebuilt
// from its own to_list().
PyRef MatrixBinding::to_list(Self& self, CallArgs&) {
  PyObject* pool = self->pool.get();
  return glue::list_of(self->m.to_rows(),
                       [&](const std::vector<ExprId>& row) { return expr_list(pool, row); });
}

void MatrixBinding::slots(glue::SlotList& s) {
  s.add(Py_tp_repr, &glue::unary_slot<MatrixBinding, &repr, Stop::released | Stop::child>);
  s.add(Py_nb_add, &glue::binary_slot<MatrixBinding, &binary<Op::Add>, Stop::released>);
  s.add(Py_nb_subtract, &glue::binary_slot<MatrixBinding, &binary<Op::Sub>, Stop::released>);
  // The product is bound to `@`. No slot is set for `*`, so neither scalar nor element-wise
  // multiplication comes from this table.
  s.add(Py_nb_matrix_multiply, &glue::binary_slot<MatrixBinding, &binary<Op::Mul>, Stop::released>);
}

// jacobian(f_vec, x_vec): a DiffError is a plain ValueError with its text alone.
PyRef jacobian(CallArgs& a) {
  std::vector<ExprValue> f = expr_list_arg(a, 0);
  std::vector<ExprValue> x = expr_list_arg(a, 1);
  // Emptiness is tested first because the next step takes the pool from f[0].
  if (f.empty() || x.empty()) glue::raise(PyExc_ValueError, "f_vec and x_vec must be non-empty");
  // The first function fixes the pool, and both lists are checked against it. The raw pointer
  // stays valid because `f` holds its reference until the function ends.
  PyObject* pool_object = f[0].pool.get();
  const kernel::IdVec fi = ids_in_pool(f, pool_object), xi = ids_in_pool(x, pool_object);
  std::expected<Matrix, calculus::DiffError> j;
  {
    PoolRef pool = borrow_pool(pool_object);
    j = glue::core([&] {
      // Rows follow the functions and columns the variables: for f = (x*y, x+y) and variables (x,
      // y) the result is [[y, x], [1, 1]].
      return Matrix::jacobian(std::vector<ExprId>(fi.begin(), fi.end()),
                              std::vector<ExprId>(xi.begin(), xi.end()), *pool);
    });
  }
  if (!j) glue::raise(PyExc_ValueError, j.error().message());
  return new_matrix(pool_object, std::move(*j));
}

}  // namespace corvenna::bindings
