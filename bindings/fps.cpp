// corvenna/bindings: the Fps class and the conversions between Python numbers and rationals.
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "bindings/glue/lists.hpp"
#include "bindings/glue/nogil.hpp"

#include "bindings/entries.hpp"
#include "bindings/errors.hpp"
#include "bindings/limits.hpp"
#include "core/calculus/series.hpp"

namespace corvenna::bindings {

using calculus::Fps;
using glue::check;

namespace {

// An optional sign, then digits; ASCII blanks anywhere and underscores after the first digit
// are skipped.
std::optional<mpz_class> read_decimal(std::string_view text) {
  std::string digits;
  bool negative = false, signed_ = false;
  for (char c : text) {
    if (c == ' ' || (c >= '\t' && c <= '\r')) continue;
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
    } else if ((c == '+' || c == '-') && digits.empty() && !signed_) {
      signed_ = true;
      negative = c == '-';
    } else if (c != '_' || digits.empty()) {
      return std::nullopt;
    }
  }
  if (digits.empty()) return std::nullopt;
  mpz_class v(digits, 10);
  return negative ? mpz_class(-v) : v;
}

std::optional<std::int64_t> small_int(PyObject* o) {
  PyObject* index = PyNumber_Index(o);
  if (index == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  PyRef owned = PyRef::steal(index);
  const long long v = PyLong_AsLongLong(index);
  if (v == -1 && PyErr_Occurred() != nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  return v;
}

// An integer (anything with __index__) of any size, through hexadecimal text: the interpreter
// refuses decimal conversions past 4300 digits.
std::optional<mpz_class> any_int(PyObject* o) {
  PyObject* index = PyNumber_Index(o);
  if (index == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  PyRef owned = PyRef::steal(index);
  const std::string text = glue::utf8_of(check(PyNumber_ToBase(index, 16)).get());
  const bool negative = text.starts_with('-');
  mpz_class v(text.substr(negative ? 3 : 2), 16);  // past "0x" or "-0x"
  return negative ? mpz_class(-v) : v;
}

[[noreturn]] void zero_denominator() {
  glue::raise(PyExc_ZeroDivisionError, "Fps coefficient denominator is zero");
}

mpq_class extract_rational(PyObject* o) {
  if (auto n = small_int(o)) return mpq_class(mpz_class(static_cast<long>(*n)));
  if (PyTuple_Check(o) && PyTuple_Size(o) == 2) {
    auto p = small_int(PyTuple_GetItem(o, 0));
    auto q = p ? small_int(PyTuple_GetItem(o, 1)) : std::nullopt;
    if (p && q) {
      if (*q == 0) zero_denominator();
      mpq_class r(mpz_class(static_cast<long>(*p)), mpz_class(static_cast<long>(*q)));
      r.canonicalize();
      return r;
    }
  }
  if (PyObject_HasAttrString(o, "numerator") && PyObject_HasAttrString(o, "denominator")) {
    PyRef num = check(PyObject_GetAttrString(o, "numerator"));
    PyRef den = check(PyObject_GetAttrString(o, "denominator"));
    if (auto n = any_int(num.get())) {
      if (auto d = any_int(den.get())) {
        if (sgn(*d) == 0) zero_denominator();
        mpq_class r(*n, *d);
        r.canonicalize();
        return r;
      }
    }
    const std::string nt = glue::str_of(num.get());
    const std::string dt = glue::str_of(den.get());
    auto n = read_decimal(nt);
    if (!n) glue::raise(PyExc_TypeError, "invalid numerator: " + nt);
    auto d = read_decimal(dt);
    if (!d) glue::raise(PyExc_TypeError, "invalid denominator: " + dt);
    if (sgn(*d) == 0) zero_denominator();
    mpq_class r(*n, *d);
    r.canonicalize();
    return r;
  }
  const std::string text = glue::str_of(o);
  auto n = read_decimal(text);
  if (!n) glue::raise(PyExc_TypeError, "cannot coerce " + text + " to a rational");
  return mpq_class(*n);
}

// At most `bound` elements: one more is refused with "Fps: {what} N exceeds the limit of bound",
// N the exact length when it is known before reading.
std::vector<mpq_class> extract_rational_list(PyObject* o, std::size_t bound = SIZE_MAX,
                                             const char* what = "") {
  const auto refuse = [&](std::size_t n) {
    glue::raise(PyExc_ValueError, fmt::format("Fps: {} {} exceeds the limit of {}", what, n, bound));
  };
  if (auto n = glue::exact_length(o); n && *n > bound) refuse(*n);
  PyRef it = check(PyObject_GetIter(o));
  std::vector<mpq_class> out;
  while (PyObject* item = PyIter_Next(it.get())) {
    PyRef owned = PyRef::steal(item);
    out.push_back(extract_rational(item));
    if (out.size() > bound) refuse(out.size());
    // A C iterator runs no bytecode that would run the signal handlers: Ctrl-C is looked for here.
    if (out.size() % 4096 == 0 && PyErr_CheckSignals() != 0) glue::throw_pending();
  }
  if (PyErr_Occurred() != nullptr) glue::throw_pending();
  return out;
}


PyRef wrap(Fps f) { return glue::into_py<FpsBinding>(std::move(f)); }
PyRef wrap(std::expected<Fps, calculus::FpsError> f) {
  if (!f) glue::raise(PyExc_ValueError, f.error().message());
  return wrap(std::move(*f));
}

Ref<FpsBinding> other_arg(const CallArgs& a, std::size_t i) {
  return glue::borrow_arg<FpsBinding>(a, i);
}

PyRef fps_repr(Ref<FpsBinding>&) { return glue::make_str("Fps(...)"); }

}  // namespace

namespace {

// Through hexadecimal text: the interpreter refuses decimal conversions past 4300 digits, and a
// coefficient of index 2000 has more.
PyRef int_to_py(const mpz_class& v) {
  return check(PyLong_FromString(v.get_str(16).c_str(), nullptr, 16));
}

}  // namespace

PyRef rational_to_py_number(const mpq_class& q) {
  if (q.get_den() == 1) return int_to_py(q.get_num());
  PyRef fractions = check(PyImport_ImportModule("fractions"));
  PyRef fraction = check(PyObject_GetAttrString(fractions.get(), "Fraction"));
  PyRef num = int_to_py(q.get_num()), den = int_to_py(q.get_den());
  return check(PyObject_CallFunctionObjArgs(fraction.get(), num.get(), den.get(), nullptr));
}

PyRef FpsBinding::from_poly(CallArgs& a) {
  // Coefficients past the index limit could never be read back.
  return wrap(Fps::from_poly(
      extract_rational_list(a[0], calculus::kMaxTaylorOrder, "coefficient count")));
}
// Coefficient requests past the order limit of expansions are refused before any work: the
// cache fills every coefficient below the one asked for, and a small request can exhaust memory.
void check_count(std::uint64_t n, const char* what) {
  if (n > calculus::kMaxTaylorOrder)
    glue::raise(PyExc_ValueError, fmt::format("Fps: {} {} exceeds the limit of {}", what, n,
                                              calculus::kMaxTaylorOrder));
}
// A coefficient index: below the count limit.
void check_index(std::uint64_t n) {
  if (n >= calculus::kMaxTaylorOrder)
    glue::raise(PyExc_ValueError, fmt::format("Fps: coefficient index {} exceeds the limit of {}",
                                              n, calculus::kMaxTaylorOrder - 1));
}

PyRef FpsBinding::from_rational(CallArgs& a) {
  // No coefficient past the order limit can be asked for, so longer lists are refused, a list,
  // tuple or range before a single element is read.
  std::vector<mpq_class> num =
      extract_rational_list(a[0], calculus::kMaxTaylorOrder, "numerator coefficient count");
  std::vector<mpq_class> den =
      extract_rational_list(a[1], calculus::kMaxTaylorOrder, "denominator coefficient count");
  return wrap(Fps::from_rational(std::move(num), std::move(den)));
}
PyRef FpsBinding::from_expr(CallArgs& a) {
  ExprValue e = expr_arg(a, 0);
  ExprValue var = expr_arg(a, 1);
  const std::uint64_t order =
      a.has(2) ? a.convert(2, [](PyObject* o) { return glue::to_u64(o); }) : 32;
  check_count(order, "order");
  require_same_pool(e, var);
  std::vector<mpq_class> coeffs;
  {
    PoolRef pool = borrow_pool(e);
    // The snapshot is refused as a whole when one of its coefficients fails.
    auto all = glue::core([&]() -> std::expected<std::vector<mpq_class>, calculus::FpsError> {
      if (auto lazy = Fps::from_expr(e.id, var.id, *pool); !lazy)
        return std::unexpected(lazy.error());
      if (order == 0) return std::vector<mpq_class>();
      return calculus::fps_expr_coefficients(e.id, var.id, order, *pool);
    });
    if (!all) glue::raise(PyExc_ValueError, all.error().message());
    coeffs = std::move(*all);
  }
  return wrap(Fps::from_poly(std::move(coeffs)));
}
PyRef FpsBinding::zero(CallArgs&) { return wrap(Fps::zero()); }
PyRef FpsBinding::constant(CallArgs& a) { return wrap(Fps::constant(extract_rational(a[0]))); }
PyRef FpsBinding::x(CallArgs&) { return wrap(Fps::x()); }
PyRef FpsBinding::exp_series(CallArgs&) { return wrap(Fps::exp_series()); }
PyRef FpsBinding::sin_series(CallArgs&) { return wrap(Fps::sin_series()); }
PyRef FpsBinding::cos_series(CallArgs&) { return wrap(Fps::cos_series()); }
PyRef FpsBinding::log1p_series(CallArgs&) { return wrap(Fps::log1p_series()); }
PyRef FpsBinding::atan_series(CallArgs&) { return wrap(Fps::atan_series()); }
PyRef FpsBinding::binomial_series(CallArgs& a) {
  return wrap(Fps::binomial_series(extract_rational(a[0])));
}

PyRef FpsBinding::coeff(Self& self, CallArgs& a) {
  const std::uint64_t n = a.convert(0, [](PyObject* o) { return glue::to_u64(o); });
  check_index(n);
  // The series is bound to this thread: no other one reads it while the lock is given up.
  const mpq_class* c = glue::core([&] { return &self->coeff_ref(n); });
  return rational_to_py_number(*c);
}
PyRef FpsBinding::coeffs(Self& self, CallArgs& a) {
  const std::uint64_t n = a.convert(0, [](PyObject* o) { return glue::to_u64(o); });
  check_count(n, "coefficient count");
  // The last one first: a batched series computes all n in one prefix, not in doublings past n.
  if (n > 0) glue::core([&] { (void)self->coeff_ref(n - 1); });
  PyRef list = check(PyList_New(0));
  for (std::uint64_t i = 0; i < n; ++i) {
    PyRef v = rational_to_py_number(self->coeff_ref(i));
    glue::check_status(PyList_Append(list.get(), v.get()));
  }
  return list;
}
PyRef FpsBinding::to_expr(Self& self, CallArgs& a) {
  ExprValue var = expr_arg(a, 0);
  const std::uint32_t order = u32_arg(a, 1);
  check_count(order, "order");
  ExprId id;
  {
    PoolRef pool = borrow_pool(var);
    id = glue::core([&] { return self->to_expr(var.id, order, *pool); });
  }
  return new_expr(var.pool.get(), id);
}
PyRef FpsBinding::add(Self& self, CallArgs& a) { return wrap(self->add(other_arg(a, 0).value())); }
PyRef FpsBinding::sub(Self& self, CallArgs& a) { return wrap(self->sub(other_arg(a, 0).value())); }
PyRef FpsBinding::mul(Self& self, CallArgs& a) { return wrap(self->mul(other_arg(a, 0).value())); }
PyRef FpsBinding::scale(Self& self, CallArgs& a) {
  return wrap(self->scale(extract_rational(a[0])));
}
PyRef FpsBinding::div(Self& self, CallArgs& a) { return wrap(self->div(other_arg(a, 0).value())); }
PyRef FpsBinding::inverse(Self& self, CallArgs&) { return wrap(self->inverse()); }
PyRef FpsBinding::compose(Self& self, CallArgs& a) {
  return wrap(self->compose(other_arg(a, 0).value()));
}
PyRef FpsBinding::revert(Self& self, CallArgs&) { return wrap(self->revert()); }
PyRef FpsBinding::derivative(Self& self, CallArgs&) { return wrap(self->derivative()); }
PyRef FpsBinding::integral(Self& self, CallArgs&) { return wrap(self->integral()); }

void FpsBinding::slots(glue::SlotList& s) {
  s.add(Py_tp_repr, &glue::unary_slot<FpsBinding, &fps_repr, Stop::checks>);
}

}  // namespace corvenna::bindings
