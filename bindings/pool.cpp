// corvenna/bindings: the class ExprPool: the factory methods and the pool file.
//
// Each factory method checks and converts every argument, refuses an expression of another pool,
// and only then interns its one node: a failed call leaves the pool as it was.
#include <fmt/format.h>

#include "bindings/errors.hpp"
#include "bindings/glue/lists.hpp"
#include "bindings/kernel.hpp"
#include "core/base/limits.hpp"
#include "core/poolfile/poolfile.hpp"

namespace corvenna::bindings {

using kernel::Domain;

namespace {

// The largest precision a Float built from Python may have: the number limit, within which its
// decimal text can be written.
constexpr std::uint64_t kMaxFloatPrecision = kMaxNumberBits;

// Decimal digits that no integer of kMaxNumberBits bits exceeds: floor(2^26 · log10 2).
constexpr std::size_t kMaxSafeDigits = 20201781;

// Refuses an integer argument of ExprPool.integer past the number limit before it is converted
// (an int by its bit length, a decimal text by its digits); anything else is left to the
// conversion and its own errors.
void check_integer_size(PyObject* o) {
  if (PyLong_Check(o) || PyIndex_Check(o)) {
    PyObject* index = PyNumber_Index(o);
    if (index == nullptr) {
      PyErr_Clear();
      return;
    }
    PyRef owned = PyRef::steal(index);
    PyRef bits = glue::check(PyObject_CallMethod(index, "bit_length", nullptr));
    const unsigned long long n = PyLong_AsUnsignedLongLong(bits.get());
    if (n == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr)
      glue::throw_pending();
    if (n > kMaxNumberBits) refuse_integer_bits(n);
    return;
  }
  const std::string text = glue::str_of(o);
  if (text.size() <= kMaxSafeDigits) return;
  // The digits, leading zeros dropped; a text with anything else in it is the conversion's to
  // refuse.
  std::string digits;
  for (char ch : text) {
    if (ch >= '0' && ch <= '9') {
      if (!digits.empty() || ch != '0') digits.push_back(ch);
    } else if (ch != '_' && ch != '+' && ch != '-' && ch != ' ' && (ch < '\t' || ch > '\r')) {
      return;
    }
  }
  if (digits.size() <= kMaxSafeDigits) return;
  const mpz_class value(digits, 10);
  const std::size_t n = mpz_sizeinbase(value.get_mpz_t(), 2);
  if (n > kMaxNumberBits) refuse_integer_bits(n);
}

PyObject* self_pool(ExprPoolBinding::Self& self) { return self.object(); }

// The domain of ExprPool.symbol: None, a Domain or a lower-case text (unknown texts are Real).
Domain parse_domain(PyObject* o) {
  if (o == nullptr || o == Py_None) return Domain::Real;
  if (PyObject_TypeCheck(o, glue::class_type_object<DomainBinding>())) {
    return glue::extract_value<DomainBinding>(o);
  }
  if (!PyUnicode_Check(o))
    glue::raise(PyExc_TypeError, "domain must be a str (e.g. 'real') or corvenna.Domain");
  const std::string text = glue::utf8_of(o);
  if (text == "complex") return Domain::Complex;
  if (text == "integer") return Domain::Integer;
  if (text == "positive") return Domain::Positive;
  if (text == "nonneg" || text == "nonnegative") return Domain::NonNegative;
  if (text == "nonzero") return Domain::NonZero;
  return Domain::Real;
}

// A binary constructor over two Expr arguments of this pool.
template <ExprId (kernel::ExprPool::*Build)(ExprId, ExprId)>
PyRef binary_node(ExprPoolBinding::Self& self, CallArgs& a) {
  ExprValue x = expr_arg(a, 0), y = expr_arg(a, 1);
  require_pool(x, self_pool(self));
  require_pool(y, self_pool(self));
  return new_expr(self_pool(self), ((*self.value()).*Build)(x.id, y.id));
}

// A constructor over a list of Expr arguments of this pool.
template <ExprId (kernel::ExprPool::*Build)(kernel::IdVec)>
PyRef list_node(ExprPoolBinding::Self& self, CallArgs& a) {
  kernel::IdVec ids = ids_in_pool(expr_list_arg(a, 0), self_pool(self));
  return new_expr(self_pool(self), ((*self.value()).*Build)(std::move(ids)));
}

}  // namespace

ExprPoolBinding::Payload ExprPoolBinding::construct(CallArgs&) {
  return std::make_unique<kernel::ExprPool>();
}

PyRef ExprPoolBinding::enter(Self& self, CallArgs&) { return PyRef::borrow(self.object()); }
PyRef ExprPoolBinding::exit(Self&, CallArgs&) { return py_bool(false); }

PyRef ExprPoolBinding::symbol(Self& self, CallArgs& a) {
  std::string name = str_arg(a, 0);
  const bool commutative = a.has(2) && a[2] != Py_None ? bool_arg(a, 2, /*numpy_ok=*/true) : true;
  const Domain domain = parse_domain(a[1]);
  kernel::ExprPool& pool = *self.value();
  const ExprId id = commutative ? pool.symbol_owned(std::move(name), domain)
                                : pool.intern(kernel::Symbol{std::move(name), domain, false});
  return new_expr(self_pool(self), id);
}

PyRef ExprPoolBinding::integer(Self& self, CallArgs& a) {
  check_integer_size(a[0]);
  return new_expr(self_pool(self), int_to_expr_id(*self.value(), a[0]));
}

PyRef ExprPoolBinding::rational(Self& self, CallArgs& a) {
  const std::int64_t p = a.convert(0, &glue::to_i64);
  const std::int64_t q = a.convert(1, &glue::to_i64);
  if (q == 0) glue::raise(PyExc_ZeroDivisionError, "rational with a zero denominator");
  return new_expr(self_pool(self), self.value()->rational_i64(p, q));
}

PyRef ExprPoolBinding::func(Self& self, CallArgs& a) {
  std::string name = str_arg(a, 0);
  kernel::IdVec ids = ids_in_pool(expr_list_arg(a, 1), self_pool(self));
  return new_expr(self_pool(self), self.value()->func_owned(std::move(name), std::move(ids)));
}

PyRef ExprPoolBinding::add(Self& self, CallArgs& a) {
  return list_node<&kernel::ExprPool::add>(self, a);
}
PyRef ExprPoolBinding::mul(Self& self, CallArgs& a) {
  return list_node<&kernel::ExprPool::mul>(self, a);
}

PyRef ExprPoolBinding::float_(Self& self, CallArgs& a) {
  const double value = double_arg(a, 0);
  const std::uint32_t prec = a.has(1) && a[1] != Py_None ? u32_arg(a, 1) : 53;
  if (prec == 0 || prec > kMaxFloatPrecision) {
    glue::raise(PyExc_ValueError,
                fmt::format("float precision must lie between 1 and {} bits, got {}",
                            kMaxFloatPrecision, prec));
  }
  return new_expr(self_pool(self), self.value()->float_(value, prec));
}

PyRef ExprPoolBinding::big_o(Self& self, CallArgs& a) {
  ExprValue x = expr_arg(a, 0);
  require_pool(x, self_pool(self));
  return new_expr(self_pool(self), self.value()->big_o(x.id));
}

PyRef ExprPoolBinding::pos_infinity(Self& self, CallArgs&) {
  return new_expr(self_pool(self), self.value()->pos_infinity());
}

PyRef ExprPoolBinding::lt(Self& self, CallArgs& a) {
  return binary_node<&kernel::ExprPool::lt>(self, a);
}
PyRef ExprPoolBinding::le(Self& self, CallArgs& a) {
  return binary_node<&kernel::ExprPool::le>(self, a);
}
PyRef ExprPoolBinding::gt(Self& self, CallArgs& a) {
  return binary_node<&kernel::ExprPool::gt>(self, a);
}
PyRef ExprPoolBinding::ge(Self& self, CallArgs& a) {
  return binary_node<&kernel::ExprPool::ge>(self, a);
}
PyRef ExprPoolBinding::pred_eq(Self& self, CallArgs& a) {
  return binary_node<&kernel::ExprPool::pred_eq>(self, a);
}
PyRef ExprPoolBinding::pred_ne(Self& self, CallArgs& a) {
  return binary_node<&kernel::ExprPool::pred_ne>(self, a);
}
PyRef ExprPoolBinding::pred_and(Self& self, CallArgs& a) {
  return list_node<&kernel::ExprPool::pred_and>(self, a);
}
PyRef ExprPoolBinding::pred_or(Self& self, CallArgs& a) {
  return list_node<&kernel::ExprPool::pred_or>(self, a);
}

PyRef ExprPoolBinding::pred_not(Self& self, CallArgs& a) {
  ExprValue x = expr_arg(a, 0);
  require_pool(x, self_pool(self));
  return new_expr(self_pool(self), self.value()->pred_not(x.id));
}

PyRef ExprPoolBinding::pred_true(Self& self, CallArgs&) {
  return new_expr(self_pool(self), self.value()->pred_true());
}
PyRef ExprPoolBinding::pred_false(Self& self, CallArgs&) {
  return new_expr(self_pool(self), self.value()->pred_false());
}

PyRef ExprPoolBinding::forall(Self& self, CallArgs& a) {
  return binary_node<&kernel::ExprPool::forall>(self, a);
}
PyRef ExprPoolBinding::exists(Self& self, CallArgs& a) {
  return binary_node<&kernel::ExprPool::exists>(self, a);
}

// ---------------------------------------------------------------------------------------------
// Pool files
// ---------------------------------------------------------------------------------------------

PyRef ExprPoolBinding::save_to(Self& self, CallArgs& a) {
  const std::string path = str_arg(a, 0);
  value_or_raise(poolfile::save_pool_file(*self.value(), path));
  return py_none();
}

PyRef ExprPoolBinding::load_from(CallArgs& a) {
  const std::string path = str_arg(a, 0);
  poolfile::PoolFileLoad loaded = poolfile::load_pool_file(path);
  if (std::holds_alternative<poolfile::Missing>(loaded)) {
    glue::raise(PyExc_FileNotFoundError, fmt::format("pool file not found: {}", path));
  }
  if (auto* failed = std::get_if<poolfile::Failed>(&loaded)) raise_error(std::move(failed->error));
  return glue::into_py<ExprPoolBinding>(std::move(std::get<poolfile::Loaded>(loaded).pool));
}

}  // namespace corvenna::bindings
