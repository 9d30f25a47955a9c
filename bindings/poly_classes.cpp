// corvenna/bindings: the polynomial classes (see poly_classes.hpp).
//
// Operators take operands of their own class only and answer NotImplemented otherwise; a result
// is a new object. MultiPoly and RationalFunction results name their variables through the left
// operand's naming pool, else the right operand's.
#include "bindings/poly_classes.hpp"

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "bindings/errors.hpp"
#include "bindings/glue/nogil.hpp"
#include "bindings/glue/lists.hpp"

namespace corvenna::bindings {

using glue::check;

namespace {

// The general text for +, - and *; uni_binary has shorter ones of its own for // and %.
constexpr std::string_view kUniVarMismatch =
    "UniPoly arithmetic requires both operands to share the same variable";
constexpr std::string_view kMultiVarMismatch =
    "MultiPoly arithmetic requires matching variable lists";
// Raised by the RationalFunction operators and also by construct, when its two UniPoly arguments
// have different variables.
constexpr std::string_view kRatVarMismatch =
    "MultiPoly arithmetic requires both operands to share the same variable list";

// An answer, not an error: Python goes on to try the other operand's type and raises TypeError
// itself if that declines too.
PyRef not_implemented() { return PyRef::borrow(Py_NotImplemented); }

// Through hexadecimal: the interpreter refuses decimal texts past a few thousand digits.
PyRef mpz_to_py(const mpz_class& v) {
  // The sign is part of the text: -255 becomes "-ff" and is read back in base 16 as -255. Bases
  // that are powers of two are exempt from the interpreter's digit limit.
  return check(PyLong_FromString(v.get_str(16).c_str(), nullptr, 16));
}

// Subclasses count as instances too. The operators test this before they borrow an operand as B.
template <class B>
bool is_instance(PyObject* o) {
  return PyObject_TypeCheck(o, glue::class_type_object<B>()) != 0;
}

// The polynomial is taken over by the new object; a caller that has to keep its own passes a
// clone, as factor_list does.
PyRef new_uni(poly::UniPoly p) { return glue::into_py<UniPolyBinding>(std::move(p)); }
// `pool` may be null; the value then prints through fmt() instead of display_named().
PyRef new_multi(poly::MultiPoly p, PyRef pool) {
  return glue::into_py<MultiPolyBinding>(MultiPolyValue{std::move(p), std::move(pool)});
}
PyRef new_rational(poly::RationalFunction r, PyRef pool) {
  return glue::into_py<RationalFunctionBinding>(
      RationalFunctionValue{std::move(r), std::move(pool)});
}

// The naming pool of a binary result: the left operand's, else the right operand's.
PyRef pool_of(const PyRef& left, const PyRef& right) {
  // Null when neither operand has a pool, so the result has none either.
  return left.get() != nullptr ? left : right;
}

// Keeps the order of the ids, which is the order in which the caller listed the variables.
poly::VarList var_list(const kernel::IdVec& ids) { return poly::VarList(ids.begin(), ids.end()); }

// ---- UniPoly ----------------------------------------------------------------------------------

// The texts of the polynomial classes are made with the lock released: a coefficient of millions
// of digits takes seconds to print.
PyRef uni_str(Ref<UniPolyBinding>& self) {
  // Only to_string runs inside glue::core. make_str creates a Python object and so has to stay
  // outside, where the lock is held again.
  return glue::make_str(glue::core([&] { return self->to_string(); }));
}
PyRef uni_repr(Ref<UniPolyBinding>& self) {
  return glue::make_str("UniPoly(" + glue::core([&] { return self->to_string(); }) + ")");
}

enum class UniOp { Add, Sub, Mul, FloorDiv, Rem };

// Instantiated once per operator. Python also tries the slot of the right operand's type, so `l`
// is not certain to be a UniPoly and both sides are tested.
template <UniOp Op>
PyRef uni_binary(PyObject* l, PyObject* r) {
  if (!is_instance<UniPolyBinding>(l) || !is_instance<UniPolyBinding>(r)) return not_implemented();
  Ref<UniPolyBinding> a = glue::borrow<UniPolyBinding>(l);
  Ref<UniPolyBinding> b = glue::borrow<UniPolyBinding>(r);
  // Operands of the right class with different variables raise ValueError at once; NotImplemented
  // is kept for foreign classes.
  if (a->var != b->var) {
    const std::string_view msg = Op == UniOp::FloorDiv ? "//: variable mismatch"
                                 : Op == UniOp::Rem    ? "%: variable mismatch"
                                                       : kUniVarMismatch;
    glue::raise(PyExc_ValueError, msg);
  }
  // Op is a template constant, so each instance takes one fixed branch.
  switch (Op) {
    case UniOp::Add: return new_uni(a->add(b.value()));
    case UniOp::Sub: return new_uni(a->sub(b.value()));
    case UniOp::Mul: return new_uni(a->mul(b.value()));
    case UniOp::FloorDiv:
    case UniOp::Rem: {
      // FLINT's pseudo-division has no answer for a zero divisor.
      if (b->is_zero()) glue::raise(PyExc_ZeroDivisionError, "polynomial division by zero");
      // The result is nested two deep: the outer test catches a failed call and the inner one an
      // empty answer. Both are reported as a division by zero. A // and a % on the same operands
      // each run the whole division and keep one half of it.
      auto qr = a->pseudo_divrem(b.value());
      if (!qr || !*qr) glue::raise(PyExc_ZeroDivisionError, "polynomial division by zero");
      return new_uni(Op == UniOp::FloorDiv ? std::move((**qr).quotient)
                                           : std::move((**qr).remainder));
    }
  }
  // Each case above returns, so only a new UniOp without a case of its own could get here.
  corvenna::fatal("unreachable UniPoly operator");
}

// As the third operand is not read, pow(p, 2, 5) computes the same value as p ** 2, with no
// reduction modulo 5.
PyRef uni_power(PyObject* base, PyObject* exp, PyObject* /*modulus: accepted and ignored*/) {
  // A bool passes PyLong_Check, so p ** True is p ** 1.
  if (!is_instance<UniPolyBinding>(base) || !PyLong_Check(exp)) return not_implemented();
  int overflow = 0;
  const long long e = PyLong_AsLongLongAndOverflow(exp, &overflow);
  // -1 is both the error mark and a possible exponent. Only with an exception set is it an error;
  // a real -1 falls to the range test below.
  if (e == -1 && PyErr_Occurred() != nullptr) glue::throw_pending();
  // The core takes a 32-bit unsigned exponent. 4294967295 is still passed on, while 4294967296,
  // negative numbers and those past long long answer NotImplemented, which Python turns into a
  // TypeError.
  if (overflow != 0 || e < 0 || e > std::numeric_limits<std::uint32_t>::max())
    return not_implemented();
  Ref<UniPolyBinding> p = glue::borrow<UniPolyBinding>(base);
  auto r = p->pow(static_cast<std::uint32_t>(e));
  // An exponent in range can still be refused by the core, and that is an OverflowError rather
  // than a TypeError.
  if (!r) glue::raise(PyExc_OverflowError, r.error().message());
  return new_uni(std::move(*r));
}

// ---- MultiPoly --------------------------------------------------------------------------------

PyRef multi_text(const MultiPolyValue& v) {
  // Without a naming pool the text comes from fmt(), which is given no names to use. With one, the
  // borrow has to last until display_named has returned.
  if (v.pool.get() == nullptr) return glue::make_str(glue::core([&] { return v.p.fmt(); }));
  PoolRef pool = borrow_pool(v.pool.get());
  return glue::make_str(glue::core([&] { return v.p.display_named(*pool); }));
}
PyRef multi_str(Ref<MultiPolyBinding>& self) { return multi_text(self.value()); }
PyRef multi_repr(Ref<MultiPolyBinding>& self) {
  // Uses fmt() even when there is a naming pool, so repr and str of the same value can differ.
  return glue::make_str("MultiPoly(" + glue::core([&] { return self->p.fmt(); }) + ")");
}

enum class MultiOp { Add, Sub, Mul };

// Follows uni_binary: class test, then borrow, then variable test. The lists are compared before
// the arithmetic because the terms hold exponents by position in the list.
template <MultiOp Op>
PyRef multi_binary(PyObject* l, PyObject* r) {
  if (!is_instance<MultiPolyBinding>(l) || !is_instance<MultiPolyBinding>(r))
    return not_implemented();
  Ref<MultiPolyBinding> a = glue::borrow<MultiPolyBinding>(l);
  Ref<MultiPolyBinding> b = glue::borrow<MultiPolyBinding>(r);
  if (!poly::same_variable_list(a->p.vars, b->p.vars))
    glue::raise(PyExc_ValueError, kMultiVarMismatch);
  // Chosen once for all three operators, since the naming pool has no part in the arithmetic.
  PyRef pool = pool_of(a->pool, b->pool);
  switch (Op) {
    case MultiOp::Add: return new_multi(poly::MultiPoly::add(a->p, b->p), pool);
    case MultiOp::Sub: return new_multi(poly::MultiPoly::sub(a->p, b->p), pool);
    // Only the product can fail in the core; add and sub return the polynomial directly.
    case MultiOp::Mul: return new_multi(value_or_raise(poly::MultiPoly::mul(a->p, b->p)), pool);
  }
  corvenna::fatal("unreachable MultiPoly operator");
}

// ---- RationalFunction -------------------------------------------------------------------------

PyRef rational_text(const RationalFunctionValue& v) {
  // The same choice as in multi_text: plain text without a naming pool, named variables with one.
  if (v.pool.get() == nullptr) return glue::make_str(glue::core([&] { return v.r.fmt(); }));
  PoolRef pool = borrow_pool(v.pool.get());
  return glue::make_str(glue::core([&] { return v.r.display_named(*pool); }));
}
PyRef rational_str(Ref<RationalFunctionBinding>& self) { return rational_text(self.value()); }
PyRef rational_repr(Ref<RationalFunctionBinding>& self) {
  return glue::make_str("RationalFunction(" + glue::core([&] { return self->r.fmt(); }) + ")");
}
PyRef rational_negative(Ref<RationalFunctionBinding>& self) {
  // The negated value keeps the naming pool of its operand. neg reports no error, so there is
  // nothing to raise.
  return new_rational(poly::RationalFunction::neg(self->r), self->pool);
}

enum class RatOp { Add, Sub, Mul, Div };

template <RatOp Op>
PyRef rational_binary(PyObject* l, PyObject* r) {
  if (!is_instance<RationalFunctionBinding>(l) || !is_instance<RationalFunctionBinding>(r)) {
    return not_implemented();
  }
  Ref<RationalFunctionBinding> a = glue::borrow<RationalFunctionBinding>(l);
  Ref<RationalFunctionBinding> b = glue::borrow<RationalFunctionBinding>(r);
  // Done before glue::core, because raising a Python exception needs the lock.
  if (!poly::same_variable_list(a->r.vars(), b->r.vars()))
    glue::raise(PyExc_ValueError, kRatVarMismatch);
  PyRef pool = pool_of(a->pool, b->pool);
  using RF = poly::RationalFunction;
  // Each result is reduced by a multivariate gcd, which can be long.
  auto result = glue::core([&] {
    // The switch sits inside the lambda, so all four core calls must return the same type. The
    // lambda touches only the two C++ payloads, which `a` and `b` keep borrowed meanwhile.
    switch (Op) {
      case RatOp::Add: return RF::add(a->r, b->r);
      case RatOp::Sub: return RF::sub(a->r, b->r);
      case RatOp::Mul: return RF::mul(a->r, b->r);
      case RatOp::Div: return RF::div(a->r, b->r);
    }
    corvenna::fatal("unreachable RationalFunction operator");
  });
  // A core error comes back as a value and is raised only here, with the lock held again.
  return new_rational(value_or_raise(std::move(result)), pool);
}

// The polynomial of a UniPoly as a MultiPoly in its one variable.
poly::MultiPoly multipoly_from_unipoly(const poly::UniPoly& u) {
  // Maps exponent vectors to coefficients. For 3 + 5x^2 the list is [3, 0, 5], and the map becomes
  // {} -> 3 and {2} -> 5.
  poly::MultiTerms t;
  const std::vector<mpz_class> c = u.poly.coefficients();
  for (std::size_t k = 0; k < c.size(); ++k) {
    // Zero coefficients get no entry, so the zero polynomial becomes an empty map.
    if (c[k] == 0) continue;
    // The constant term is stored under the empty vector, not under {0}; terms built here have to
    // keep to that form.
    t.emplace(k == 0 ? std::vector<std::uint32_t>{}
                     : std::vector<std::uint32_t>{static_cast<std::uint32_t>(k)},
              c[k]);
  }
  return poly::MultiPoly({u.var}, std::move(t));
}

}  // namespace

// ---- UniPoly members
// ------------------------------------------------------------------------------

PyRef UniPolyBinding::from_symbolic(CallArgs& a) {
  ExprValue e = expr_arg(a, 0);
  ExprValue var = expr_arg(a, 1);
  // The core receives one pool and two bare ids, so both ids must belong to that pool.
  require_same_pool(e, var);
  // The lambda is called on the spot: its return ends the borrow of the pool, and only then does
  // value_or_raise raise or new_uni create the object.
  auto p = [&] {
    PoolRef pool = borrow_pool(e);
    return glue::core([&] { return poly::UniPoly::from_expr(e.id, var.id, *pool); });
  }();
  return new_uni(value_or_raise(std::move(p)));
}

PyRef UniPolyBinding::from_coefficients(CallArgs& a) {
  std::vector<ExprValue> coeffs = expr_list_arg(a, 0);
  ExprValue var = expr_arg(a, 1);
  // The pool of the variable is the reference here, and it is the one borrowed below to look up
  // the coefficients.
  for (const ExprValue& c : coeffs) require_pool(c, var.pool.get());
  std::vector<std::int64_t> values;
  values.reserve(coeffs.size());
  {
    PoolRef pool = borrow_pool(var);
    for (std::size_t i = 0; i < coeffs.size(); ++i) {
      // The node itself must be an Integer. Nothing is evaluated here, so another kind of node is
      // refused even if its value is a whole number.
      const auto* n = pool->node(coeffs[i].id).as<kernel::Integer>();
      if (n == nullptr) {
        glue::raise(
            PyExc_TypeError,
            fmt::format(
                "UniPoly.from_coefficients: coefficient at index {} is not an integer expression",
                i));
      }
      // Has to come before get_si, which returns a truncated number without any error when the
      // value does not fit.
      if (!n->value.fits_slong_p()) {
        glue::raise(
            PyExc_OverflowError,
            fmt::format("UniPoly.from_coefficients: coefficient at index {} overflows i64", i));
      }
      values.push_back(n->value.get_si());
    }
  }
  // The position in the list is the power of the variable. Only the id of the variable is stored,
  // not its pool.
  return new_uni(poly::UniPoly(flint::FlintPoly::from_i64_coeffs(values), var.id));
}

// Exact integers: coefficients of any size come back whole.
PyRef UniPolyBinding::coefficients(Self& self, CallArgs&) {
  // The order is that of the core's list, constant term first. mpz_to_py makes each one a Python
  // int.
  return glue::list_of(self->poly.coefficients(), [](const mpz_class& c) { return mpz_to_py(c); });
}
PyRef UniPolyBinding::degree(Self& self, CallArgs&) { return glue::int_to_py(self->degree()); }
PyRef UniPolyBinding::is_zero(Self& self, CallArgs&) { return py_bool(self->is_zero()); }

PyRef UniPolyBinding::gcd(Self& self, CallArgs& a) {
  Ref<UniPolyBinding> other = glue::borrow_arg<UniPolyBinding>(a, 0);
  // Runs without glue::core, hence the plain Stop::checks in the method table. The variables are
  // not compared here; an empty result from the core stands for the mismatch.
  auto g = self->gcd(other.value());
  if (!g) glue::raise(PyExc_ValueError, "gcd: variable mismatch");
  return new_uni(std::move(*g));
}

PyRef UniPolyBinding::factor_z(Self& self, CallArgs&) {
  // The factorization becomes an object of its own; the polynomial stays as it was.
  return glue::into_py<UniPolyFactorizationBinding>(
      value_or_raise(glue::core([&] { return poly::factor_univariate_z(self.value()); })));
}

// The stop flags have to agree with the bodies: a slot whose function calls glue::core is marked
// Stop::released, the others Stop::checks. There is no true-division slot, so p / q raises
// TypeError while p // q works.
void UniPolyBinding::slots(glue::SlotList& s) {
  s.add(Py_tp_str, &glue::unary_slot<UniPolyBinding, &uni_str, Stop::released>);
  s.add(Py_tp_repr, &glue::unary_slot<UniPolyBinding, &uni_repr, Stop::released>);
  s.add(Py_nb_add, &glue::binary_slot<UniPolyBinding, &uni_binary<UniOp::Add>, Stop::checks>);
  s.add(Py_nb_subtract, &glue::binary_slot<UniPolyBinding, &uni_binary<UniOp::Sub>, Stop::checks>);
  s.add(Py_nb_multiply, &glue::binary_slot<UniPolyBinding, &uni_binary<UniOp::Mul>, Stop::checks>);
  s.add(Py_nb_floor_divide,
        &glue::binary_slot<UniPolyBinding, &uni_binary<UniOp::FloorDiv>, Stop::checks>);
  s.add(Py_nb_remainder, &glue::binary_slot<UniPolyBinding, &uni_binary<UniOp::Rem>, Stop::checks>);
  s.add(Py_nb_power, &glue::ternary_slot<UniPolyBinding, &uni_power, Stop::checks>);
}

// Given as decimal text, unlike the coefficients of a UniPoly, which come back as ints.
PyRef UniPolyFactorizationBinding::unit(Self& self) { return glue::make_str(self->unit.get_str()); }
PyRef UniPolyFactorizationBinding::factor_list(Self& self, CallArgs&) {
  return glue::list_of(self->factors, [](const std::pair<poly::UniPoly, std::uint32_t>& f) {
    // The factorization keeps its factors, so each call hands out clones in new objects, paired
    // with the number stored beside the factor.
    return glue::tuple_of(new_uni(f.first.clone()), glue::uint_to_py(f.second));
  });
}

PyRef UniPolyFactorModPBinding::modulus(Self& self) { return glue::uint_to_py(self->modulus); }
PyRef UniPolyFactorModPBinding::factor_list(Self& self, CallArgs&) {
  return glue::list_of(
      self->factors, [](const std::pair<std::vector<std::uint64_t>, std::uint32_t>& f) {
        // Factors modulo p are plain lists of unsigned coefficients, not UniPoly objects; each is
        // paired with its own number as in the other factor lists.
        return glue::tuple_of(
            glue::list_of(f.first, [](std::uint64_t c) { return glue::uint_to_py(c); }),
            glue::uint_to_py(f.second));
      });
}

// ---- MultiPoly members
// ------------------------------------------------------------------------------

PyRef MultiPolyBinding::from_symbolic(CallArgs& a) {
  ExprValue e = expr_arg(a, 0);
  std::vector<ExprValue> vars = expr_list_arg(a, 1);
  // The variables must come from the pool of `e`, and their order becomes the variable list of the
  // polynomial. Two polynomials can be combined only if these lists match.
  const kernel::IdVec ids = ids_in_pool(vars, e.pool.get());
  poly::MultiPoly p;
  {
    PoolRef pool = borrow_pool(e);
    p = value_or_raise(
        glue::core([&] { return poly::MultiPoly::from_expr(e.id, var_list(ids), *pool); }));
  }
  // The pool of the expression stays with the value as its naming pool, so str() can print the
  // symbols by name.
  return new_multi(std::move(p), e.pool);
}

PyRef MultiPolyBinding::is_zero(Self& self, CallArgs&) { return py_bool(self->p.is_zero()); }
PyRef MultiPolyBinding::total_degree(Self& self, CallArgs&) {
  return glue::uint_to_py(self->p.total_degree());
}
PyRef MultiPolyBinding::integer_content(Self& self, CallArgs&) {
  // Decimal text, like the unit of a factorization.
  return glue::make_str(self->p.integer_content().get_str());
}
PyRef MultiPolyBinding::primitive_part(Self& self, CallArgs&) {
  // Same variables, so the naming pool is carried over.
  return new_multi(self->p.primitive_part(), self->pool);
}

PyRef MultiPolyBinding::gcd(Self& self, CallArgs& a) {
  Ref<MultiPolyBinding> other = glue::borrow_arg<MultiPolyBinding>(a, 0);
  // The variable lists are not compared beforehand. The core answers with an empty result for a
  // mismatch as well as for a zero polynomial, which is why the message names both.
  auto g = glue::core([&] { return poly::MultiPoly::gcd(self->p, other->p); });
  if (!g) glue::raise(PyExc_ValueError, "gcd: incompatible variable lists or zero polynomial");
  return new_multi(std::move(*g), pool_of(self->pool, other->pool));
}

PyRef MultiPolyBinding::factor_z(Self& self, CallArgs&) {
  // The factorization takes only the core's result; the naming pool of this polynomial is not
  // passed along.
  return glue::into_py<MultiPolyFactorizationBinding>(value_or_raise(glue::core([&] { return self->p.factor_z(); })));
}

// Only +, - and * exist for this class; division and power have no slot. The two text slots
// release the lock, the arithmetic ones do not.
void MultiPolyBinding::slots(glue::SlotList& s) {
  s.add(Py_tp_str, &glue::unary_slot<MultiPolyBinding, &multi_str, Stop::released>);
  s.add(Py_tp_repr, &glue::unary_slot<MultiPolyBinding, &multi_repr, Stop::released>);
  s.add(Py_nb_add, &glue::binary_slot<MultiPolyBinding, &multi_binary<MultiOp::Add>, Stop::checks>);
  s.add(Py_nb_subtract,
        &glue::binary_slot<MultiPolyBinding, &multi_binary<MultiOp::Sub>, Stop::checks>);
  s.add(Py_nb_multiply,
        &glue::binary_slot<MultiPolyBinding, &multi_binary<MultiOp::Mul>, Stop::checks>);
}

PyRef MultiPolyFactorizationBinding::unit(Self& self) {
  return glue::make_str(self->unit.get_str());
}
PyRef MultiPolyFactorizationBinding::factor_list(Self& self, CallArgs&) {
  return glue::list_of(self->factors, [](const std::pair<poly::MultiPoly, std::uint32_t>& f) {
    // The factorization holds no naming pool, so each factor gets a null one and prints through
    // fmt().
    return glue::tuple_of(new_multi(f.first, PyRef()), glue::uint_to_py(f.second));
  });
}

// ---- RationalFunction members
// -------------------------------------------------------------------------

RationalFunctionValue RationalFunctionBinding::construct(CallArgs& a) {
  // Both arguments are UniPoly objects, which carry no pool, so the new value has a null naming
  // pool. Combined with a value that has one, the result takes that pool through pool_of.
  Ref<UniPolyBinding> n = glue::borrow_arg<UniPolyBinding>(a, 0);
  Ref<UniPolyBinding> d = glue::borrow_arg<UniPolyBinding>(a, 1);
  // Quotients of different variables would be reduced as if they were one.
  if (n->var != d->var) glue::raise(PyExc_ValueError, kRatVarMismatch);
  // The quotient is reduced by a gcd, which can be long.
  return RationalFunctionValue{value_or_raise(glue::core([&] {
                                 // The two conversions also run inside glue::core; they touch C++
                                 // data only.
                                 return poly::RationalFunction::make(
                                     multipoly_from_unipoly(n.value()),
                                     multipoly_from_unipoly(d.value()));
                               })),
                               PyRef()};
}

PyRef RationalFunctionBinding::from_symbolic(CallArgs& a) {
  ExprValue n = expr_arg(a, 0);
  ExprValue d = expr_arg(a, 1);
  std::vector<ExprValue> vars = expr_list_arg(a, 2);
  // With this check and the one in ids_in_pool, numerator, denominator and variables all refer to
  // the pool of `n`, the only one handed to the core.
  require_same_pool(n, d);
  const kernel::IdVec ids = ids_in_pool(vars, n.pool.get());
  poly::RationalFunction r;
  {
    PoolRef pool = borrow_pool(n);
    r = value_or_raise(glue::core(
        [&] { return poly::RationalFunction::from_expr(n.id, d.id, var_list(ids), *pool); }));
  }
  // That pool is kept as the naming pool, so this value prints named variables, unlike one made by
  // construct.
  return new_rational(std::move(r), n.pool);
}

PyRef RationalFunctionBinding::is_zero(Self& self, CallArgs&) { return py_bool(self->r.is_zero()); }
PyRef RationalFunctionBinding::numer(Self& self, CallArgs&) {
  // The numerator of the reduced quotient, which may differ from the polynomial first given. It is
  // a MultiPoly even when the value was built from two UniPoly objects.
  return new_multi(self->r.numer, self->pool);
}
PyRef RationalFunctionBinding::denom(Self& self, CallArgs&) {
  return new_multi(self->r.denom, self->pool);
}

// The four binary operators reduce by a gcd inside glue::core and are therefore marked released
// and worker. Negation calls the core directly and needs only Stop::checks.
void RationalFunctionBinding::slots(glue::SlotList& s) {
  s.add(Py_tp_str, &glue::unary_slot<RationalFunctionBinding, &rational_str, Stop::released>);
  s.add(Py_tp_repr, &glue::unary_slot<RationalFunctionBinding, &rational_repr, Stop::released>);
  s.add(Py_nb_negative,
        &glue::unary_slot<RationalFunctionBinding, &rational_negative, Stop::checks>);
  s.add(Py_nb_add,
        &glue::binary_slot<RationalFunctionBinding, &rational_binary<RatOp::Add>,
                           Stop::released | Stop::worker>);
  s.add(Py_nb_subtract,
        &glue::binary_slot<RationalFunctionBinding, &rational_binary<RatOp::Sub>,
                           Stop::released | Stop::worker>);
  s.add(Py_nb_multiply,
        &glue::binary_slot<RationalFunctionBinding, &rational_binary<RatOp::Mul>,
                           Stop::released | Stop::worker>);
  s.add(Py_nb_true_divide,
        &glue::binary_slot<RationalFunctionBinding, &rational_binary<RatOp::Div>,
                           Stop::released | Stop::worker>);
}

}  // namespace corvenna::bindings
