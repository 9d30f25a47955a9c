// corvenna/bindings: the classes Domain and Expr, and the operand conversions.
//
// Nothing built from Python is folded: the operators intern exactly the node the operator table
// names (x - y is x + (-1)*y, x / y is x * y^-1) through the kernel constructors, whose only
// canonicalisation is sorting the arguments of sums (and of products of commutative factors).
#include <bit>
#include <cstring>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gmpxx.h>

#include "bindings/errors.hpp"
#include "bindings/glue/lists.hpp"
#include "bindings/glue/nogil.hpp"
#include "bindings/kernel.hpp"
#include "core/base/limits.hpp"
#include "core/kernel/display.hpp"
#include "core/print/latex.hpp"
#include "core/print/plain_size.hpp"
#include "core/print/unicode.hpp"

namespace corvenna::bindings {

using glue::check;
using kernel::ExprNode;
using kernel::ExprPool;

// ---------------------------------------------------------------------------------------------
// Shared helpers
// ---------------------------------------------------------------------------------------------

PyRef py_bool(bool b) { return PyRef::borrow(b ? Py_True : Py_False); }
PyRef py_none() { return PyRef::borrow(Py_None); }

namespace {

// Returning this singleton, rather than raising, lets the interpreter try the other operand's
// method before it settles on a TypeError or, for equality, on identity.
PyRef not_implemented() { return PyRef::borrow(Py_NotImplemented); }

}  // namespace

PoolRef borrow_pool(PyObject* pool_object) {
  return PoolRef(glue::borrow<ExprPoolBinding>(pool_object));
}

// The new Expr holds its own reference to the pool object, so the pool lives at least as long as
// the expressions that point into it.
PyRef new_expr(PyObject* pool_object, ExprId id) {
  return glue::into_py<ExprBinding>(ExprValue{PyRef::borrow(pool_object), id});
}

PyRef expr_list(PyObject* pool_object, const std::vector<ExprId>& ids) {
  return glue::list_of(ids, [&](ExprId id) { return new_expr(pool_object, id); });
}

// The exact type match is the quick path, and subclasses are accepted through the subtype test.
// Neither runs Python code, unlike an isinstance check with its hooks.
bool is_expr(PyObject* o) {
  PyTypeObject* type = glue::class_type_object<ExprBinding>();
  return Py_TYPE(o) == type || PyType_IsSubtype(Py_TYPE(o), type) != 0;
}

bool is_derived_result(PyObject* o) {
  PyTypeObject* type = glue::class_type_object<DerivedResultBinding>();
  return Py_TYPE(o) == type || PyType_IsSubtype(Py_TYPE(o), type) != 0;
}

ExprValue expr_arg(const CallArgs& a, std::size_t i) {
  return a.convert(i, [](PyObject* o) { return glue::extract_value<ExprBinding>(o); });
}

std::vector<ExprValue> expr_list_arg(const CallArgs& a, std::size_t i) {
  return glue::extract_value_list_arg<ExprBinding>(a, i);
}

// Pools are compared by object identity. An id has meaning only inside its own pool, so using it
// in another one would name an unrelated node.
void require_pool(const ExprValue& e, PyObject* pool_object) {
  if (e.pool.get() != pool_object) raise_pool_error();
}

// Each item is checked before its id is taken, so one foreign expression raises PoolError and no
// partial list is returned. The order and duplicates of the input are kept.
kernel::IdVec ids_in_pool(const std::vector<ExprValue>& items, PyObject* pool_object) {
  kernel::IdVec ids;
  ids.reserve(items.size());
  for (const ExprValue& e : items) {
    require_pool(e, pool_object);
    ids.push_back(e.id);
  }
  return ids;
}

// ---------------------------------------------------------------------------------------------
// Integer conversions
// ---------------------------------------------------------------------------------------------

namespace {

// The range from tab to carriage return covers codes 9 to 13. Spelling it out keeps the result
// independent of the C locale.
bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The decimal integer syntax of ExprPool.integer: blanks and at most one sign before the first
// digit, then digits with blanks and underscores skipped.
std::optional<mpz_class> parse_decimal_integer(std::string_view text) {
  std::size_t i = 0;
  bool sign_seen = false;
  bool negative = false;
  // Stops at the first digit without consuming it. A second sign, or an underscore ahead of the
  // digits, is rejected here: "+-1" and "_1" both give nothing.
  for (; i < text.size() && !(text[i] >= '0' && text[i] <= '9'); ++i) {
    const char c = text[i];
    if (is_blank(c)) continue;
    if ((c == '+' || c == '-') && !sign_seen) {
      sign_seen = true;
      negative = c == '-';
      continue;
    }
    return std::nullopt;
  }
  // No digit was found, as for an empty text or a lone sign.
  if (i == text.size()) return std::nullopt;
  std::string digits;
  digits.reserve(text.size() - i);
  // Collects bare digits for GMP. With " -1_000 " the first loop has set negative, this one
  // gathers "1000", and the result is -1000. A sign after the first digit is refused, so "1-2"
  // gives nothing.
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
    } else if (!is_blank(c) && c != '_') {
      return std::nullopt;
    }
  }
  mpz_class value;
  if (value.set_str(digits, 10) != 0) return std::nullopt;
  if (negative) value = -value;
  return value;
}

// The exact value of a Python int of any size. Through its hexadecimal text: unlike str(), that
// conversion is linear and not capped by the interpreter's digit limit.
mpz_class mpz_of_pylong(PyObject* o) {
  PyRef hex = check(PyNumber_ToBase(o, 16));
  std::string text = glue::utf8_of(hex.get());
  std::string_view s(text);
  // The sign comes before the prefix, so it has to be removed first: "-0xff" becomes "0xff", then
  // "ff", which is read as 255 and negated. The prefix must go as well, because GMP does not
  // accept it when the base is given as 16.
  const bool negative = !s.empty() && s.front() == '-';
  if (negative) s.remove_prefix(1);
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
  mpz_class value;
  if (value.set_str(std::string(s), 16) != 0)
    corvenna::fatal("int conversion produced an invalid hex text");
  if (negative) value = -value;
  return value;
}

// The Integer node of a Python int (or bool), exactly; past the number limit an OverflowError,
// before the conversion (an operand of 2^26 bits and more made every later step slow).
ExprId integer_of_pylong(ExprPool& pool, PyObject* o) {
  int overflow = 0;
  // Values that fit 64 signed bits take this path and skip the text conversion. An oversized int
  // sets the overflow flag without raising, so -1 with a zero flag is either the real value or an
  // error, and only the error indicator tells which.
  const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
  if (overflow == 0) {
    if (v == -1 && PyErr_Occurred() != nullptr) glue::throw_pending();
    return pool.integer_i64(v);
  }
  // The bit length gives the size of the magnitude without converting the number. 2^63, the first
  // positive value past the quick path, has 64 bits.
  PyRef bits = check(PyObject_CallMethod(o, "bit_length", nullptr));
  const unsigned long long n = PyLong_AsUnsignedLongLong(bits.get());
  if (n == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr)
    glue::throw_pending();
  // The limit is inclusive: a number of exactly kMaxNumberBits bits is still converted.
  if (n > kMaxNumberBits) refuse_integer_bits(n);
  return pool.integer(mpz_of_pylong(o));
}

// An exact Integer for anything the interpreter reads as an integer (an int, a bool, an object with
// an index conversion), of any size; nothing for every other object (the conversion's error is
// discarded).
std::optional<ExprId> exact_integer(ExprPool& pool, PyObject* o) {
  if (PyLong_Check(o)) return integer_of_pylong(pool, o);
  if (PyIndex_Check(o) == 0) return std::nullopt;
  // Only a failure of the index conversion itself is swallowed. Once an int has been obtained, the
  // size refusal in integer_of_pylong still reaches the caller as an OverflowError.
  PyObject* index = PyNumber_Index(o);
  if (index == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  // Keeps the converted int alive while integer_of_pylong reads it through the raw pointer.
  PyRef owned = PyRef::steal(index);
  return integer_of_pylong(pool, index);
}

// A 53-bit Float of anything the interpreter converts to a double; nothing otherwise.
std::optional<ExprId> float_of(ExprPool& pool, PyObject* o) {
  const double d = PyFloat_AsDouble(o);
  // -1.0 is both a valid value and the error marker, so the indicator decides. The error is
  // cleared because callers go on to another conversion or return NotImplemented, and neither may
  // happen with an exception pending.
  if (d == -1.0 && PyErr_Occurred() != nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  return pool.float_(d, 53);
}

}  // namespace

void refuse_integer_bits(std::uint64_t bits) {
  glue::raise(PyExc_OverflowError,
              fmt::format("integer literal out of range or invalid: an integer of {} bits "
                          "(limit {} bits)",
                          bits, kMaxNumberBits));
}

ExprId int_to_expr_id(ExprPool& pool, PyObject* o) {
  if (PyLong_Check(o)) return integer_of_pylong(pool, o);  // the value its str() text would give
  // An object that is not an int gets two chances: its integer conversion, then its str() text
  // read as a decimal number. The string "42" fails the first and becomes 42 through the second,
  // while "abc" fails both and ends in the OverflowError.
  const long long v = PyLong_AsLongLong(o);
  if (!(v == -1 && PyErr_Occurred() != nullptr)) return pool.integer_i64(v);
  PyErr_Clear();
  const std::string text = glue::str_of(o);
  std::optional<mpz_class> value = parse_decimal_integer(text);
  if (!value.has_value()) {
    glue::raise(PyExc_OverflowError,
                fmt::format("integer literal out of range or invalid: {}", text));
  }
  return pool.integer(std::move(*value));
}

// An empty result means the object is not an operand, which the operators turn into
// NotImplemented. An Expr from another pool raises instead, so it is not mistaken for an
// unsupported type.
std::optional<ExprId> coerce_to_expr_id(PyObject* pool_object, PyObject* o) {
  if (is_expr(o)) {
    ExprValue v = glue::extract_value<ExprBinding>(o);
    require_pool(v, pool_object);
    return v.id;
  }
  PoolRef pool = borrow_pool(pool_object);
  // Integers are tried before floats because a double would round them: 2^53 + 1 stays exact this
  // way but would become 2^53 as a Float.
  if (std::optional<ExprId> id = exact_integer(*pool, o)) return id;
  return float_of(*pool, o);
}

// The lenient counterpart of coerce_to_expr_id: it also takes a DerivedResult, using its value,
// and as a last resort the decimal text of the object. It either yields an id or raises, so
// callers have no empty case to handle.
ExprId coerce_expr_like_to_id(PyObject* pool_object, PyObject* o) {
  if (is_expr(o)) {
    ExprValue v = glue::extract_value<ExprBinding>(o);
    require_pool(v, pool_object);
    return v.id;
  }
  if (is_derived_result(o)) {
    Ref<DerivedResultBinding> d = glue::borrow<DerivedResultBinding>(o);
    if (d->pool.get() != pool_object) raise_pool_error();
    return d->value;
  }
  PoolRef pool = borrow_pool(pool_object);
  if (std::optional<ExprId> id = exact_integer(*pool, o)) return *id;
  if (std::optional<ExprId> id = float_of(*pool, o)) return *id;
  return int_to_expr_id(*pool, o);
}

// ---------------------------------------------------------------------------------------------
// Small argument readers
// ---------------------------------------------------------------------------------------------

std::string str_arg(const CallArgs& a, std::size_t i) {
  return a.convert(i, [](PyObject* o) {
    if (!PyUnicode_Check(o)) glue::raise_conversion_error(o, "PyString");
    return glue::utf8_of(o);
  });
}

namespace {

// Recognises the type by its module and name, so numpy need not be imported or linked. Both
// spellings of the scalar type's name, bool_ and bool, are accepted.
bool is_numpy_bool(PyObject* o) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(o));
  PyObject* module = PyObject_GetAttrString(type, "__module__");
  PyObject* name = PyObject_GetAttrString(type, "__name__");
  // Both results are owned before either is tested, so when one lookup fails the other reference
  // is still released.
  PyRef m = PyRef::steal(module), n = PyRef::steal(name);
  if (!m || !n) {
    PyErr_Clear();
    return false;
  }
  if (!PyUnicode_Check(m.get()) || !PyUnicode_Check(n.get())) return false;
  return PyUnicode_CompareWithASCIIString(m.get(), "numpy") == 0 &&
         (PyUnicode_CompareWithASCIIString(n.get(), "bool_") == 0 ||
          PyUnicode_CompareWithASCIIString(n.get(), "bool") == 0);
}

}  // namespace

// Strict on purpose of type: the ints 0 and 1 are refused, and a numpy boolean passes only when
// the caller allows it.
bool bool_arg(const CallArgs& a, std::size_t i, bool numpy_ok) {
  return a.convert(i, [&](PyObject* o) {
    if (PyBool_Check(o)) return o == Py_True;
    if (numpy_ok && is_numpy_bool(o)) {
      const int t = PyObject_IsTrue(o);
      if (t < 0) glue::throw_pending();
      return t == 1;
    }
    glue::raise_conversion_error(o, "PyBool");
  });
}

// Accepts whatever the interpreter converts to a double, ints included. NaN and the infinities
// pass through, so a caller that needs a finite number has to test for it.
double double_arg(const CallArgs& a, std::size_t i) {
  return a.convert(i, [](PyObject* o) {
    const double d = PyFloat_AsDouble(o);
    if (d == -1.0 && PyErr_Occurred() != nullptr) glue::throw_pending();
    return d;
  });
}

std::uint32_t u32_arg(const CallArgs& a, std::size_t i) {
  return a.convert(i, [](PyObject* o) {
    const std::uint64_t v = glue::to_u64(o);
    // The value is read at 64 bits and then tested, because the cast alone would wrap: 4294967295
    // passes, while 4294967296 would turn into 0.
    if (v > 0xFFFFFFFFull)
      glue::raise(PyExc_OverflowError, "out of range integral type conversion attempted");
    return static_cast<std::uint32_t>(v);
  });
}

// ---------------------------------------------------------------------------------------------
// Domain
// ---------------------------------------------------------------------------------------------

namespace {

using kernel::Domain;

// Indexed by the numeric value of Domain, so the order must follow the enumerators. These are the
// str() texts; repr() takes its name from kernel::display.
constexpr std::string_view kDomainTexts[] = {"real",     "complex", "integer",
                                             "positive", "nonneg",  "nonzero"};

PyRef domain_repr(Ref<DomainBinding>& self) {
  return glue::make_str(fmt::format("Domain.{}", kernel::display(self.value())));
}
PyRef domain_str(Ref<DomainBinding>& self) {
  return glue::make_str(kDomainTexts[static_cast<std::size_t>(self.value())]);
}
PyRef domain_int(Ref<DomainBinding>& self) {
  return glue::int_to_py(static_cast<std::int64_t>(self.value()));
}

// A Domain equals another Domain or a plain integer with the same number, the one that int()
// returns. Ordering comparisons are left to the interpreter, which rejects them.
PyRef domain_compare(Ref<DomainBinding>& self, PyObject* other, int op) {
  if (op != Py_EQ && op != Py_NE) return not_implemented();
  const auto mine = static_cast<long long>(self.value());
  long long theirs = PyLong_AsLongLong(other);
  // The integer reading is tried first, and its failure covers both a Domain and an int too large
  // for 64 bits. The type check then separates them: the large int gets NotImplemented and so ends
  // up unequal.
  if (theirs == -1 && PyErr_Occurred() != nullptr) {
    PyErr_Clear();
    PyTypeObject* type = glue::class_type_object<DomainBinding>();
    if (!PyObject_TypeCheck(other, type)) return not_implemented();
    theirs = static_cast<long long>(glue::extract_value<DomainBinding>(other));
  }
  // Serves both operators: with 2 and 3 the values differ, so the left side is false, which
  // matches != and gives True, and does not match == and gives False.
  return py_bool((mine == theirs) == (op == Py_EQ));
}

}  // namespace

PyRef DomainBinding::real() { return glue::into_py<DomainBinding>(Domain::Real); }
PyRef DomainBinding::complex() { return glue::into_py<DomainBinding>(Domain::Complex); }
PyRef DomainBinding::integer() { return glue::into_py<DomainBinding>(Domain::Integer); }
PyRef DomainBinding::positive() { return glue::into_py<DomainBinding>(Domain::Positive); }
PyRef DomainBinding::nonnegative() { return glue::into_py<DomainBinding>(Domain::NonNegative); }
PyRef DomainBinding::nonzero() { return glue::into_py<DomainBinding>(Domain::NonZero); }

void DomainBinding::slots(glue::SlotList& s) {
  s.add(Py_tp_repr, &glue::unary_slot<DomainBinding, &domain_repr, Stop::checks>);
  s.add(Py_tp_str, &glue::unary_slot<DomainBinding, &domain_str, Stop::checks>);
  s.add(Py_nb_int, &glue::unary_slot<DomainBinding, &domain_int, Stop::checks>);
  s.add(Py_tp_richcompare, &glue::richcompare_slot<DomainBinding, &domain_compare, Stop::checks>);
}

// ---------------------------------------------------------------------------------------------
// Expr
// ---------------------------------------------------------------------------------------------

namespace {

// SipHash-1-3 (one compression round, three finalisation rounds) of `len` bytes, keys k0 and k1.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, const unsigned char* data,
                        std::size_t len) {
  std::uint64_t v0 = k0 ^ 0x736f6d6570736575ull;
  std::uint64_t v1 = k1 ^ 0x646f72616e646f6dull;
  std::uint64_t v2 = k0 ^ 0x6c7967656e657261ull;
  std::uint64_t v3 = k1 ^ 0x7465646279746573ull;
  // One SipHash round. The steps feed each other, so neither their order nor the rotation counts
  // can change without changing each hash.
  auto round = [&] {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  };
  // Assembles the word byte by byte, so the result does not depend on the host's byte order. With
  // fewer than 8 bytes the upper ones stay zero, which is what the last block needs.
  auto le64 = [](const unsigned char* p, std::size_t n) {
    std::uint64_t m = 0;
    for (std::size_t i = 0; i < n; ++i) m |= std::uint64_t{p[i]} << (8 * i);
    return m;
  };
  std::size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    const std::uint64_t m = le64(data + i, 8);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  // The last block holds the 0 to 7 leftover bytes with the low byte of the length on top, so the
  // two cannot overlap. For the 4 bytes of id 5 the loop above does not run and b is
  // 0x0400000000000005.
  const std::uint64_t b = (std::uint64_t{len} << 56) | le64(data + i, len - i);
  v3 ^= b;
  round();
  v0 ^= b;
  // Marks the start of finalisation, so these rounds differ from the ones that absorb data.
  v2 ^= 0xff;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// Hashes the id alone. Equal expressions share pool and id, so they hash alike as dicts and sets
// require; equal ids from two pools collide, and expr_compare tells them apart.
Py_hash_t expr_hash(Ref<ExprBinding>& self) {
  const std::uint32_t id = self->id.value;
  const unsigned char bytes[4] = {
      static_cast<unsigned char>(id), static_cast<unsigned char>(id >> 8),
      static_cast<unsigned char>(id >> 16), static_cast<unsigned char>(id >> 24)};
  return static_cast<Py_hash_t>(
      static_cast<std::int64_t>(siphash13(0, 0, bytes, 4)));  // -1 → -2 in the slot
}

// Bytes of the text that str() and repr() write: 32 MiB take about half a second to print, and
// a DAG that shares its nodes can ask for 2^60 bytes in a few dozen nodes. Measured first, so the
// refusal comes before any of the text is written.
// The LaTeX and Unicode texts share the cap.
constexpr std::uint64_t kMaxPlainText = std::uint64_t{1} << 25;

[[noreturn]] void raise_text_too_long() {
  glue::raise(PyExc_ValueError,
              fmt::format("the text of this expression passes {} bytes (a shared sub-expression "
                          "is written at every occurrence); read it part by part with node()",
                          kMaxPlainText));
}

PyRef expr_text(Ref<ExprBinding>& self) {
  PoolRef pool = borrow_pool(self->pool.get());
  // Copied out before the lock is released, so the work below uses the id and the borrowed pool
  // without touching the Python object.
  const ExprId id = self->id;
  // A long text (a float of millions of digits, a large tree) is made with the lock released.
  std::optional<std::string> text = glue::core([&]() -> std::optional<std::string> {
    if (print::plain_text_size(id, *pool, kMaxPlainText) > kMaxPlainText) return std::nullopt;
    return kernel::to_plain(id, *pool);
  });
  // Raised only after glue::core has returned, since setting a Python exception needs the
  // interpreter lock.
  if (!text) raise_text_too_long();
  return glue::make_str(*text);
}

PyRef expr_compare(Ref<ExprBinding>& self, PyObject* other, int op) {
  // Equality means the same node in the same pool, not mathematical equality, and it builds
  // nothing. A number is not coerced here, so comparing an Expr with 3 falls back to identity and
  // gives False.
  if (op == Py_EQ) {
    if (!is_expr(other)) return not_implemented();
    Ref<ExprBinding> o = glue::borrow<ExprBinding>(other);
    return py_bool(o->pool.get() == self->pool.get() && o->id == self->id);
  }
  if (op == Py_NE) {
    // Goes back through the full comparison rather than expr_compare, so the reflected method and
    // the identity fallback apply and != is the exact opposite of ==, also for an operand that is
    // no Expr.
    PyRef eq = check(PyObject_RichCompare(self.object(), other, Py_EQ));
    const int t = PyObject_IsTrue(eq.get());
    if (t < 0) glue::throw_pending();
    return py_bool(t == 0);
  }
  return not_implemented();
}

enum class BinOp { Add, Sub, Mul, Div };

template <BinOp Op>
ExprId build_binary(ExprPool& pool, ExprId l, ExprId r) {
  switch (Op) {
    case BinOp::Add: return pool.add({l, r});
    case BinOp::Sub: {
      const ExprId minus_one = pool.integer_i32(-1);
      const ExprId negated = pool.mul({minus_one, r});
      return pool.add({l, negated});
    }
    case BinOp::Mul: return pool.mul({l, r});
    case BinOp::Div: {
      const ExprId minus_one = pool.integer_i32(-1);
      const ExprId inverse = pool.pow(r, minus_one);
      return pool.mul({l, inverse});
    }
  }
  corvenna::fatal("unreachable binary operator");
}

// The interpreter calls the same slot for x + 2 and 2 + x, so either side may be the Expr. The
// pool comes from the Expr side and the operand order is kept: 2 / x builds 2 * x^-1.
template <BinOp Op>
PyRef expr_binary(PyObject* l, PyObject* r) {
  if (is_expr(l)) {
    ExprValue left = glue::extract_value<ExprBinding>(l);
    if (std::optional<ExprId> right = coerce_to_expr_id(left.pool.get(), r)) {
      PoolRef pool = borrow_pool(left);
      return new_expr(left.pool.get(), build_binary<Op>(*pool, left.id, *right));
    }
  }
  // With an Expr on the left, this is reached only when the right side could not be coerced. Two
  // Exprs have already returned, or raised for different pools.
  if (is_expr(r)) {
    ExprValue right = glue::extract_value<ExprBinding>(r);
    if (std::optional<ExprId> left = coerce_to_expr_id(right.pool.get(), l)) {
      PoolRef pool = borrow_pool(right);
      return new_expr(right.pool.get(), build_binary<Op>(*pool, *left, right.id));
    }
  }
  return not_implemented();
}

// x ** e and pow(x, e, m): the modulus is ignored; no reflected form.
PyRef expr_power(PyObject* base, PyObject* exponent, PyObject* /*modulus*/) {
  if (!is_expr(base)) return not_implemented();
  ExprValue b = glue::extract_value<ExprBinding>(base);
  // Ints of up to 64 bits become an Integer exponent. Whatever error the conversion gives is
  // cleared below, so after that only an Expr is accepted: x ** 0.5 and x ** 2**70 both yield
  // NotImplemented.
  const long long n = PyLong_AsLongLong(exponent);
  if (!(n == -1 && PyErr_Occurred() != nullptr)) {
    PoolRef pool = borrow_pool(b);
    const ExprId e = pool->integer_i64(n);
    return new_expr(b.pool.get(), pool->pow(b.id, e));
  }
  PyErr_Clear();
  if (!is_expr(exponent)) return not_implemented();
  ExprValue e = glue::extract_value<ExprBinding>(exponent);
  require_pool(e, b.pool.get());
  PoolRef pool = borrow_pool(b);
  return new_expr(b.pool.get(), pool->pow(b.id, e.id));
}

PyRef expr_negative(Ref<ExprBinding>& self) {
  PoolRef pool = borrow_pool(self->pool.get());
  // Builds the same (-1)*x product that subtraction uses, so x - y and x + (-y) intern to one node
  // and compare equal.
  const ExprId minus_one = pool->integer_i32(-1);
  return new_expr(self->pool.get(), pool->mul({minus_one, self->id}));
}

// Indexed by the predicate's kind in ExprBinding::node, so the entries must stay in the order of
// that enumeration.
constexpr std::string_view kPredicateTexts[] = {"lt",  "le", "gt",  "ge",   "eq",   "ne",
                                                "and", "or", "not", "true", "false"};

}  // namespace

void ExprBinding::slots(glue::SlotList& s) {
  // Has to stay next to the comparison slot: a type that defines rich comparison without a hash
  // does not inherit one from its base.
  s.add(Py_tp_hash, &glue::hash_slot<ExprBinding, &expr_hash, Stop::checks>);
  s.add(Py_tp_repr, &glue::unary_slot<ExprBinding, &expr_text, Stop::released | Stop::child>);
  s.add(Py_tp_str, &glue::unary_slot<ExprBinding, &expr_text, Stop::released | Stop::child>);
  s.add(Py_nb_negative, &glue::unary_slot<ExprBinding, &expr_negative, Stop::checks>);
  s.add(Py_nb_add, &glue::binary_slot<ExprBinding, &expr_binary<BinOp::Add>, Stop::checks>);
  s.add(Py_nb_subtract, &glue::binary_slot<ExprBinding, &expr_binary<BinOp::Sub>, Stop::checks>);
  s.add(Py_nb_multiply, &glue::binary_slot<ExprBinding, &expr_binary<BinOp::Mul>, Stop::checks>);
  s.add(Py_nb_true_divide, &glue::binary_slot<ExprBinding, &expr_binary<BinOp::Div>, Stop::checks>);
  s.add(Py_nb_power, &glue::ternary_slot<ExprBinding, &expr_power, Stop::checks>);
  s.add(Py_tp_richcompare, &glue::richcompare_slot<ExprBinding, &expr_compare, Stop::checks>);
}

PyRef ExprBinding::display_latex(Self& self, CallArgs&) {
  PoolRef pool = borrow_pool(self->pool.get());
  const ExprId id = self->id;
  // The writer receives the cap and returns nothing when it is passed, so no separate measuring
  // step comes first, unlike in expr_text.
  std::optional<std::string> text =
      glue::core([&] { return print::to_latex(*pool, id, kMaxPlainText); });
  if (!text) raise_text_too_long();
  return glue::make_str(*text);
}

PyRef ExprBinding::display_unicode(Self& self, CallArgs&) {
  PoolRef pool = borrow_pool(self->pool.get());
  const ExprId id = self->id;
  std::optional<std::string> text =
      glue::core([&] { return print::to_unicode(*pool, id, kMaxPlainText); });
  if (!text) raise_text_too_long();
  return glue::make_str(*text);
}

// The exponent must be an Expr of the same pool; unlike the ** operator, this method takes no
// plain int.
PyRef ExprBinding::pow_expr(Self& self, CallArgs& a) {
  ExprValue e = expr_arg(a, 0);
  require_pool(e, self->pool.get());
  PoolRef pool = borrow_pool(self->pool.get());
  return new_expr(self->pool.get(), pool->pow(self->id, e.id));
}

PyRef ExprBinding::node_tag(Self& self, CallArgs&) {
  PoolRef pool = borrow_pool(self->pool.get());
  switch (pool->kind(self->id)) {
    case kernel::NodeKind::Symbol: return glue::make_str("symbol");
    case kernel::NodeKind::Integer: return glue::make_str("integer");
    default: return glue::make_str("other");  // every other kind is "other"
  }
}

// Describes one level of the tree as a list: the tag, then the parts. Children come back as Expr
// handles and are not expanded, so a shared sub-expression costs one handle per occurrence. x**2
// gives ["pow", x, 2], with both parts as Exprs.
PyRef ExprBinding::node(Self& self, CallArgs&) {
  PyObject* const P = self->pool.get();
  PoolRef pool = borrow_pool(P);
  // A reference into the pool, used until the visitor is done. The visitor wraps existing ids and
  // interns no nodes, so it does not alter the pool while reading from it.
  const ExprNode& n = pool->node(self->id);
  auto expr = [&](ExprId id) { return new_expr(P, id); };
  auto ids = [&](const kernel::IdVec& v) { return glue::list_of(v, expr); };
  // PyList_SetItem takes over the reference it is given, hence release() on each item. The comma
  // fold runs left to right, so k places the items after the tag in argument order.
  auto tagged = [](std::string_view tag, auto... items) {
    PyRef list = glue::new_list(1 + sizeof...(items));
    PyList_SetItem(list.get(), 0, glue::make_str(tag).release());
    Py_ssize_t k = 1;
    (PyList_SetItem(list.get(), k++, items.release()), ...);
    return list;
  };
  using namespace kernel;
  return std::visit(
      [&](const auto& p) -> PyRef {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, Symbol>) {
          return tagged("symbol", glue::make_str(p.name));
        } else if constexpr (std::is_same_v<T, Integer>) {
          // Numbers are handed out as decimal text, which keeps each digit whatever the size. A
          // rational gives two texts, so 3/4 becomes ["rational", "3", "4"].
          return tagged("integer", glue::make_str(p.value.get_str(10)));
        } else if constexpr (std::is_same_v<T, Rational>) {
          return tagged("rational", glue::make_str(p.value.get_num().get_str(10)),
                        glue::make_str(p.value.get_den().get_str(10)));
        } else if constexpr (std::is_same_v<T, Float>) {
          return tagged("float", glue::make_str(p.value.decimal_text()));
        } else if constexpr (std::is_same_v<T, Add>) {
          return tagged("add", ids(p.args));
        } else if constexpr (std::is_same_v<T, Mul>) {
          return tagged("mul", ids(p.args));
        } else if constexpr (std::is_same_v<T, Pow>) {
          return tagged("pow", expr(p.base), expr(p.exp));
        } else if constexpr (std::is_same_v<T, Func>) {
          return tagged("func", glue::make_str(p.name), ids(p.args));
        } else if constexpr (std::is_same_v<T, Piecewise>) {
          // Each branch becomes a pair in stored order, and the default follows the list as a
          // separate last item.
          PyRef branches = glue::list_of(p.branches, [&](const Branch& b) {
            return glue::tuple_of(expr(b.first), expr(b.second));
          });
          return tagged("piecewise", std::move(branches), expr(p.default_));
        } else if constexpr (std::is_same_v<T, Predicate>) {
          return tagged("predicate",
                        glue::make_str(kPredicateTexts[static_cast<std::size_t>(p.kind)]),
                        ids(p.args));
        } else if constexpr (std::is_same_v<T, Forall>) {
          return tagged("forall", expr(p.var), expr(p.body));
        } else if constexpr (std::is_same_v<T, Exists>) {
          return tagged("exists", expr(p.var), expr(p.body));
        } else if constexpr (std::is_same_v<T, BigO>) {
          return tagged("big_o", expr(p.arg));
        } else {
          // A new node type without a case above fails to compile here instead of being reported
          // as a root_sum.
          static_assert(std::is_same_v<T, RootSum>);
          return tagged("root_sum", expr(p.poly), expr(p.var), expr(p.expr));
        }
      },
      n.data);
}

}  // namespace corvenna::bindings
