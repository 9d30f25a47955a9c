// corvenna/bindings: real roots, the modular tools, sparse interpolation, the sparse gcd and
// number theory, with the classes RootInterval, MultiPolyFp and DirichletChi.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/entries.hpp"
#include "bindings/errors.hpp"
#include "bindings/glue/nogil.hpp"
#include "bindings/glue/lists.hpp"
#include "bindings/modular_classes.hpp"
#include "bindings/poly_classes.hpp"
#include "core/poly/gcd_sparse.hpp"
#include "core/poly/interp.hpp"
#include "core/poly/ntheory.hpp"
#include "core/poly/unipoly.hpp"

namespace corvenna::bindings {

using glue::check;

namespace {

// The shortest text that reads back as the same double, written without an exponent.
std::string shortest_positional(double d) {
  std::string s = fmt::format("{}", d);
  const std::size_t e = s.find('e');
  if (e == std::string::npos) return s;
  const bool negative = s[0] == '-';
  std::string mantissa = s.substr(negative ? 1 : 0, e - (negative ? 1 : 0));
  const int exponent = std::stoi(s.substr(e + 1));
  std::string digits;
  int point = 1;  // digits before the decimal point in the mantissa
  for (char c : mantissa) {
    if (c == '.') continue;
    digits.push_back(c);
  }
  point += exponent;
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." +
          digits.substr(static_cast<std::size_t>(point));
  }
  return negative ? "-" + out : out;
}

PyRef exact_pair(const std::pair<std::string, std::string>& p) {
  return glue::tuple_of(glue::make_str(p.first), glue::make_str(p.second));
}

PyRef new_fp(poly::MultiPolyFp p, PyRef pool) {
  return glue::into_py<MultiPolyFpBinding>(MultiPolyFpValue{std::move(p), std::move(pool)});
}

// CPython refuses to turn an int of more decimal digits than sys.get_int_max_str_digits() into
// text, and a text of more digits into an int; no value below it has so many digits.
constexpr std::size_t kLeastDigitLimit = 640;

// The interpreter's current limit; 0 for none (also on an interpreter that has no limit).
std::size_t int_digit_limit() {
  PyObject* get = PySys_GetObject("get_int_max_str_digits");  // borrowed
  if (get == nullptr) return 0;
  PyRef limit = check(PyObject_CallObject(get, nullptr));
  const long v = PyLong_AsLong(limit.get());
  if (v == -1 && PyErr_Occurred() != nullptr) glue::throw_pending();
  return v > 0 ? static_cast<std::size_t>(v) : 0;
}

// Number-theory arguments are read through their str() text. An int past the interpreter's
// digit limit fails there; a text of as many digits is refused with the error CPython gives it.
std::string text_of(PyObject* o) {
  PyRef s = check(PyObject_Str(o));
  PyRef bytes = check(PyUnicode_AsUTF8String(s.get()));
  std::string text(PyBytes_AsString(bytes.get()), static_cast<std::size_t>(PyBytes_Size(bytes.get())));
  if (text.size() > kLeastDigitLimit) {
    const auto digits = static_cast<std::size_t>(
        std::ranges::count_if(text, [](char ch) { return ch >= '0' && ch <= '9'; }));
    if (const std::size_t limit = int_digit_limit(); limit != 0 && digits > limit) {
      glue::raise(PyExc_ValueError,
                  fmt::format("Exceeds the limit ({} digits) for integer string conversion: value "
                              "has {} digits; use sys.set_int_max_str_digits() to increase the "
                              "limit",
                              limit, digits));
    }
  }
  return text;
}

// Work on large numbers (factorisations, proofs, logarithms, roots) can take long and runs with
// the interpreter lock released. Below the sizes here a call answers in a microsecond or so,
// less than releasing and taking back the lock would add: a dozen digits for factorisations
// and logarithms (their work grows with roots of the number), a word for the rest.
constexpr std::size_t kLockedFactorText = 12;
constexpr std::size_t kLockedWordText = 20;

template <class F>
auto number_work(std::size_t longest_text, std::size_t locked_up_to, F&& body) {
  if (longest_text <= locked_up_to) return body();
  return glue::core(std::forward<F>(body));
}

// The pending Python exception as "Type: text", cleared.
std::string take_exception_text() {
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  PyRef t = PyRef::steal(type), v = PyRef::steal(value), b = PyRef::steal(tb);
  std::string name = "exception", text;
  if (t) {
    if (PyObject* n = PyObject_GetAttrString(t.get(), "__name__")) {
      PyRef owned = PyRef::steal(n);
      name = text_of(n);
    } else {
      PyErr_Clear();
    }
  }
  if (v) {
    if (PyObject* s = PyObject_Str(v.get())) {
      PyRef owned = PyRef::steal(s);
      text = text_of(s);
    } else {
      PyErr_Clear();
    }
  }
  return text.empty() ? name : name + ": " + text;
}

// Calls a Python oracle; on failure records the message and answers OracleFailed, so that the core
// stops calling. An exception that is not an Exception (KeyboardInterrupt, SystemExit) is the
// caller's to see as it is: it is kept and raised again unchanged, never folded into a ValueError.
class PythonOracle {
 public:
  PythonOracle(PyObject* eval, std::string_view prefix) : eval_(eval), prefix_(prefix) {}

  poly::OracleValue call(PyRef arg) {
    PyObject* r = PyObject_CallFunctionObjArgs(eval_, arg.get(), nullptr);
    if (r == nullptr) {
      if (keep_if_not_exception()) return std::unexpected(poly::OracleFailed{});
      message_ = prefix_ + ": oracle call failed: " + take_exception_text();
      return std::unexpected(poly::OracleFailed{});
    }
    PyRef result = PyRef::steal(r);
    // An int or an index in [0, 2^64); bools and floats are no residues.
    unsigned long long v = 0;
    bool ok = PyLong_Check(r) != 0 || PyIndex_Check(r) != 0;
    if (ok) {
      PyRef index = PyRef::steal(PyNumber_Index(r));
      ok = index.get() != nullptr;
      if (ok) {
        v = PyLong_AsUnsignedLongLong(index.get());
        ok = !(v == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr);
      }
    } else {
      PyErr_SetString(PyExc_TypeError, "expected an int in [0, 2**64)");
    }
    if (!ok) {
      if (keep_if_not_exception()) return std::unexpected(poly::OracleFailed{});
      message_ = prefix_ + ": oracle must return int: " + take_exception_text();
      return std::unexpected(poly::OracleFailed{});
    }
    return static_cast<std::uint64_t>(v);
  }

  [[noreturn]] void raise() {
    if (kept_type_) {
      PyErr_Restore(kept_type_.release(), kept_value_.release(), kept_tb_.release());
      glue::throw_pending();
    }
    glue::raise(PyExc_ValueError, message_);
  }

 private:
  // Sets the pending exception aside when it is not an Exception; true then.
  bool keep_if_not_exception() {
    if (PyErr_ExceptionMatches(PyExc_Exception) != 0) return false;
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);
    kept_type_ = PyRef::steal(type);
    kept_value_ = PyRef::steal(value);
    kept_tb_ = PyRef::steal(tb);
    return true;
  }

  PyObject* eval_;
  std::string prefix_;
  std::string message_;
  PyRef kept_type_, kept_value_, kept_tb_;
};

template <class T>
T interp_or_raise(poly::InterpResult<T> r, PythonOracle& oracle) {
  if (r) return std::move(*r);
  if (std::holds_alternative<poly::OracleFailed>(r.error())) oracle.raise();
  raise_error(std::get<poly::SparseInterpError>(r.error()));
}

}  // namespace

// ---- RootInterval -------------------------------------------------------------------------------

namespace {
PyRef interval_repr(Ref<RootIntervalBinding>& self) {
  const double lo = self->lo_f64(), hi = self->hi_f64();
  if (lo == hi) return glue::make_str("RootInterval(" + shortest_positional(lo) + ")");
  return glue::make_str("RootInterval(" + shortest_positional(lo) + ", " + shortest_positional(hi) +
                        ")");
}
}  // namespace

PyRef RootIntervalBinding::lo(Self& self) { return glue::float_to_py(self->lo_f64()); }
PyRef RootIntervalBinding::hi(Self& self) { return glue::float_to_py(self->hi_f64()); }
PyRef RootIntervalBinding::lo_exact(Self& self, CallArgs&) { return exact_pair(self->lo_exact()); }
PyRef RootIntervalBinding::hi_exact(Self& self, CallArgs&) { return exact_pair(self->hi_exact()); }
void RootIntervalBinding::slots(glue::SlotList& s) {
  s.add(Py_tp_repr, &glue::unary_slot<RootIntervalBinding, &interval_repr, Stop::checks>);
  s.add(Py_tp_str, &glue::unary_slot<RootIntervalBinding, &interval_repr, Stop::checks>);
}

PyRef real_roots(CallArgs& a) {
  ExprValue p = expr_arg(a, 0);
  ExprValue var = expr_arg(a, 1);
  require_same_pool(p, var);
  std::vector<poly::RootInterval> roots;
  {
    PoolRef pool = borrow_pool(p);
    roots = value_or_raise(glue::core([&] { return poly::real_roots(*pool, p.id, var.id); }));
  }
  return glue::list_of(roots, [](poly::RootInterval& r) {
    return glue::into_py<RootIntervalBinding>(std::move(r));
  });
}

PyRef refine_root(CallArgs& a) {
  ExprValue p = expr_arg(a, 0);
  Ref<RootIntervalBinding> interval = glue::borrow_arg<RootIntervalBinding>(a, 1);
  ExprValue var = expr_arg(a, 2);
  require_same_pool(p, var);
  const poly::RootInterval& iv = interval.value();
  // The conversion and the bisection, both long for a high degree, run with the lock released.
  std::expected<ball::ArbBall, poly::ConversionError> r = [&] {
    PoolRef pool = borrow_pool(p);
    return glue::core([&]() -> std::expected<ball::ArbBall, poly::ConversionError> {
      auto u = poly::UniPoly::from_expr(p.id, var.id, *pool);
      if (!u) return std::unexpected(std::move(u.error()));
      return poly::refine_root(u->poly, iv, 53);
    });
  }();
  if (!r) raise_error(poly::RealRootError::not_polynomial(r.error()));
  return glue::into_py<ArbBallBinding>(std::move(*r));
}

// ---- MultiPolyFp ------------------------------------------------------------------------------

namespace {
PyRef fp_str(Ref<MultiPolyFpBinding>& self) { return glue::make_str(self->p.fmt()); }
PyRef fp_repr(Ref<MultiPolyFpBinding>& self) {
  return glue::make_str("MultiPolyFp(" + self->p.fmt() + ")");
}
}  // namespace

PyRef MultiPolyFpBinding::modulus(Self& self) { return glue::uint_to_py(self->p.modulus); }
PyRef MultiPolyFpBinding::is_zero(Self& self, CallArgs&) { return py_bool(self->p.is_zero()); }
PyRef MultiPolyFpBinding::total_degree(Self& self, CallArgs&) {
  return glue::uint_to_py(self->p.total_degree());
}
PyRef MultiPolyFpBinding::terms(Self& self) {
  PyRef dict = check(PyDict_New());
  for (const auto& [k, c] : self->p.terms) {
    PyRef key = glue::new_tuple(k.size());
    for (std::size_t i = 0; i < k.size(); ++i)
      PyTuple_SetItem(key.get(), static_cast<Py_ssize_t>(i), glue::uint_to_py(k[i]).release());
    PyRef value = glue::uint_to_py(c);
    glue::check_status(PyDict_SetItem(dict.get(), key.get(), value.get()));
  }
  return dict;
}
void MultiPolyFpBinding::slots(glue::SlotList& s) {
  s.add(Py_tp_str, &glue::unary_slot<MultiPolyFpBinding, &fp_str, Stop::checks>);
  s.add(Py_tp_repr, &glue::unary_slot<MultiPolyFpBinding, &fp_repr, Stop::checks>);
}

// ---- modular tools
// -------------------------------------------------------------------------------

PyRef modular_reduce(CallArgs& a) {
  Ref<MultiPolyBinding> poly = glue::borrow_arg<MultiPolyBinding>(a, 0);
  const std::uint64_t p = a.convert(1, [](PyObject* o) { return glue::to_u64(o); });
  return new_fp(value_or_raise(poly::modular::modular_reduce(poly->p, p)), poly->pool);
}

PyRef modular_lift_crt(CallArgs& a) {
  std::vector<Ref<MultiPolyFpBinding>> polys = glue::extract_ref_list_arg<MultiPolyFpBinding>(a, 0);
  constexpr std::string_view kLengths = "polys and primes must have the same length";
  // A list, tuple or range of another length is refused before it is read.
  if (auto n = glue::exact_length(a[1]); n && *n != polys.size())
    glue::raise(PyExc_ValueError, kLengths);
  const std::vector<std::uint64_t> primes = glue::extract_u64_list_arg(a, 1);
  if (polys.size() != primes.size()) glue::raise(PyExc_ValueError, kLengths);
  // The images stay where the Python objects hold them (polys keeps those alive).
  std::vector<poly::ModularImageView> images;
  images.reserve(polys.size());
  for (std::size_t i = 0; i < polys.size(); ++i) images.push_back({&polys[i]->p, primes[i]});
  PyRef pool = polys.empty() ? PyRef() : polys[0]->pool;
  poly::MultiPoly lifted = value_or_raise(
      glue::core([&] { return poly::modular::modular_lift_crt_views(images); }));
  return glue::into_py<MultiPolyBinding>(MultiPolyValue{std::move(lifted), std::move(pool)});
}

PyRef modular_rational_reconstruction(CallArgs& a) {
  const std::string n_text = str_arg(a, 0);
  const std::string m_text = str_arg(a, 1);
  // A text of millions of digits takes a good part of a second to read: without the lock.
  const auto read = [](const std::string& text) {
    return number_work(text.size(), kLockedWordText, [&] { return poly::parse_decimal_integer(text); });
  };
  auto n = read(n_text);
  if (!n) glue::raise(PyExc_ValueError, "invalid integer for n");
  auto m = read(m_text);
  if (!m) glue::raise(PyExc_ValueError, "invalid integer for m");
  auto r = number_work(std::max(n_text.size(), m_text.size()), kLockedWordText,
                       [&] { return poly::modular::modular_rational_reconstruction(*n, *m); });
  if (!r) return py_none();
  return glue::tuple_of(glue::make_str(r->first.get_str()), glue::make_str(r->second.get_str()));
}

PyRef modular_mignotte_bound(CallArgs& a) {
  Ref<MultiPolyBinding> poly = glue::borrow_arg<MultiPolyBinding>(a, 0);
  auto b = poly::modular::modular_mignotte_bound(poly->p);
  if (!b)
    glue::raise(PyExc_OverflowError, "modular_mignotte_bound: the bound would pass 2^67108864");
  return glue::make_str(b->get_str());
}

namespace {

// The candidates of the lucky-prime search end here.
constexpr std::uint64_t kLastCandidate = 1000000;

// The used values that are candidates (2 … kLastCandidate): a short list while they are few, so
// that a call with a handful of used primes costs what they do, and one mark per candidate once
// they pass kListed, so that no length of `used` holds more than that.
class Candidates {
 public:
  void mark(std::uint64_t v) {
    if (v < 2 || v > kLastCandidate) return;
    if (!marks_.empty()) {
      marks_[v] = true;
      return;
    }
    listed_.push_back(v);
    if (listed_.size() > kListed) {
      marks_.assign(kLastCandidate + 1, false);
      for (std::uint64_t u : listed_) marks_[u] = true;
      listed_ = {};
    }
  }

  // Ascending, without repeats.
  std::vector<std::uint64_t> take() && {
    if (marks_.empty()) {
      std::sort(listed_.begin(), listed_.end());
      listed_.erase(std::unique(listed_.begin(), listed_.end()), listed_.end());
      return std::move(listed_);
    }
    std::vector<std::uint64_t> out;
    for (std::uint64_t v = 2; v <= kLastCandidate; ++v)
      if (marks_[v]) out.push_back(v);
    return out;
  }

 private:
  static constexpr std::size_t kListed = 1 << 14;
  std::vector<std::uint64_t> listed_;
  std::vector<bool> marks_;
};

// Marks the elements of a range that are candidates, after converting its first and last element
// as a read of every element would (a negative or too large one raises the same error there):
// the range is never walked past the candidates, whatever its length.
void mark_range(PyObject* range, Candidates& marked) {
  const Py_ssize_t n = PyObject_Size(range);
  if (n < 0) glue::throw_pending();
  if (n == 0) return;
  const auto element = [&](Py_ssize_t k) {
    PyRef item = glue::check(PySequence_GetItem(range, k));
    return glue::to_u64(item.get());
  };
  const std::uint64_t first = element(0), last = element(n - 1);
  if (n == 1 || first == last) {
    marked.mark(first);
    return;
  }
  // Every element lies in [0, 2^64), so the step's magnitude is (|last − first|) / (n − 1).
  const bool up = last > first;
  const std::uint64_t step = (up ? last - first : first - last) / static_cast<std::uint64_t>(n - 1);
  if (up) {
    for (std::uint64_t v = first; v <= std::min(last, kLastCandidate); v += step) marked.mark(v);
    return;
  }
  std::uint64_t v = first;
  if (v > kLastCandidate) {
    const std::uint64_t skip = (v - kLastCandidate - 1) / step + 1;  // steps to reach ≤ the last
    if (skip > (first - last) / step) return;
    v -= skip * step;
  }
  for (;; v -= step) {
    marked.mark(v);
    if (v < last + step) break;
  }
}

// The used values that are candidates, ascending: the length of `used` says nothing of how many
// candidates it takes, so nothing is refused by it. A range is read from its bounds; any other
// sequence element by element, with a pace that sees Ctrl-C and lets other threads run.
std::vector<std::uint64_t> used_candidates(const CallArgs& a, std::size_t i) {
  Candidates marked;
  a.convert(i, [&](PyObject* obj) {
    if (PyRange_Check(obj)) {
      mark_range(obj, marked);
      return 0;
    }
    std::size_t capacity = 0;
    PyRef iter = glue::open_list_argument(obj, capacity);
    glue::LockedPace pace;
    while (PyObject* item = PyIter_Next(iter.get())) {
      PyRef owned = PyRef::steal(item);
      marked.mark(glue::to_u64(item));
      pace.step();
    }
    if (PyErr_Occurred() != nullptr) glue::throw_pending();
    return 0;
  });
  return std::move(marked).take();
}

}  // namespace

PyRef modular_select_lucky_prime(CallArgs& a) {
  const std::string text = str_arg(a, 0);
  const std::vector<std::uint64_t> used = used_candidates(a, 1);
  // A text of millions of digits takes a good part of a second to read: without the lock.
  auto avoid = number_work(text.size(), kLockedWordText, [&] {
    return poly::parse_decimal_integer(text);
  });
  if (!avoid) glue::raise(PyExc_ValueError, "invalid integer for avoid_divisor");
  auto p = glue::core([&] { return poly::select_lucky_prime(*avoid, used); });
  if (!p)
    glue::raise(PyExc_ValueError, "select_lucky_prime: no suitable prime found below 1_000_000");
  return glue::uint_to_py(*p);
}

// ---- sparse interpolation and the sparse gcd -------------------------------------------------

PyRef sparse_interp_univariate(CallArgs& a) {
  PyObject* eval = a[0];
  const std::uint64_t T = a.convert(1, [](PyObject* o) { return glue::to_u64(o); });
  const std::uint64_t p = a.convert(2, [](PyObject* o) { return glue::to_u64(o); });
  PythonOracle oracle(eval, "sparse_interp_univariate");
  // The oracle is called with the lock held, a check point between two calls; the rest (a
  // Vandermonde solve in T unknowns among it) runs with the lock released.
  const std::vector<std::uint64_t> points =
      interp_or_raise(poly::sparse_interp_univariate_points(T, p), oracle);
  std::vector<std::uint64_t> values;
  values.reserve(points.size());
  for (const std::uint64_t x : points) {
    cancel::check();
    const poly::OracleValue v = oracle.call(glue::uint_to_py(x));
    if (!v) oracle.raise();
    values.push_back(*v);
  }
  poly::TermList terms = interp_or_raise(
      glue::core([&] { return poly::sparse_interp_univariate_values(values, T, p); }),
      oracle);
  return glue::list_of(terms, [](const std::pair<std::uint64_t, std::uint32_t>& t) {
    return glue::tuple_of(glue::uint_to_py(t.first), glue::uint_to_py(t.second));
  });
}

PyRef sparse_interp(CallArgs& a) {
  PyObject* eval = a[0];
  std::vector<ExprValue> vars = expr_list_arg(a, 1);
  const std::uint64_t T = a.convert(2, [](PyObject* o) { return glue::to_u64(o); });
  const std::uint32_t D = u32_arg(a, 3);
  const std::uint64_t p = a.convert(4, [](PyObject* o) { return glue::to_u64(o); });
  const std::uint64_t seed =
      a.has(5) ? a.convert(5, [](PyObject* o) { return glue::to_u64(o); }) : 0;
  poly::VarList ids;
  if (!vars.empty()) {
    const kernel::IdVec v = ids_in_pool(vars, vars[0].pool.get());
    ids.assign(v.begin(), v.end());
  }
  PythonOracle oracle(eval, "sparse_interp");
  auto call = [&](std::span<const std::uint64_t> pt) {
    return oracle.call(glue::list_of(pt, [](std::uint64_t x) { return glue::uint_to_py(x); }));
  };
  poly::MultiPolyFp r =
      interp_or_raise(poly::sparse_interp(call, std::move(ids), T, D, p, seed), oracle);
  return new_fp(std::move(r), PyRef());
}

PyRef gcd_sparse(CallArgs& a) {
  Ref<MultiPolyBinding> f = glue::borrow_arg<MultiPolyBinding>(a, 0);
  Ref<MultiPolyBinding> g = glue::borrow_arg<MultiPolyBinding>(a, 1);
  const std::uint64_t T = a.convert(2, [](PyObject* o) { return glue::to_u64(o); });
  const std::uint32_t D = u32_arg(a, 3);
  const std::uint64_t seed =
      a.has(4) ? a.convert(4, [](PyObject* o) { return glue::to_u64(o); }) : 0;
  auto r = glue::core([&] { return poly::gcd_sparse(f->p, g->p, T, D, seed); });
  if (!r) {
    if (auto* e = std::get_if<poly::SparseGcdError>(&r.error())) raise_error(*e);
    glue::raise(PyExc_OverflowError,
                "gcd_sparse: " + std::get<flint::FlintError>(r.error()).message());
  }
  PyRef pool = f->pool.get() != nullptr ? f->pool : g->pool;
  return glue::into_py<MultiPolyBinding>(MultiPolyValue{std::move(*r), std::move(pool)});
}

// ---- number theory --------------------------------------------------------------------------

PyRef nt_isprime(CallArgs& a) {
  const std::string n = text_of(a[0]);
  return py_bool(value_or_raise(number_work(n.size(), kLockedWordText, [&] { return poly::ntheory::nt_isprime(n); })));
}

PyRef nt_factorint(CallArgs& a) {
  const std::string n = text_of(a[0]);
  auto [sign, factors] =
      value_or_raise(number_work(n.size(), kLockedFactorText, [&] { return poly::ntheory::nt_factorint(n); }));
  return glue::tuple_of(glue::int_to_py(sign),
                        glue::list_of(factors, [](const std::pair<std::string, std::uint64_t>& f) {
                          return glue::tuple_of(glue::make_str(f.first),
                                                glue::uint_to_py(f.second));
                        }));
}

PyRef nt_nextprime(CallArgs& a) {
  bool proved = true;
  if (a.has(1)) {
    proved = a.convert(1, [](PyObject* o) {
      if (!PyBool_Check(o)) glue::raise_conversion_error(o, "PyBool");
      return o == Py_True;
    });
  }
  const std::string n = text_of(a[0]);
  return glue::make_str(value_or_raise(
      number_work(n.size(), kLockedWordText, [&] { return poly::ntheory::nt_nextprime(n, proved); })));
}

PyRef nt_totient(CallArgs& a) {
  const std::string n = text_of(a[0]);
  return glue::make_str(
      value_or_raise(number_work(n.size(), kLockedFactorText, [&] { return poly::ntheory::nt_totient(n); })));
}

PyRef nt_jacobi(CallArgs& a) {
  const std::string x = text_of(a[0]), n = text_of(a[1]);
  return glue::int_to_py(value_or_raise(number_work(
      std::max(x.size(), n.size()), kLockedWordText, [&] { return poly::ntheory::nt_jacobi(x, n); })));
}

PyRef nt_nthroot_mod(CallArgs& a) {
  const std::uint64_t k = a.convert(1, [](PyObject* o) { return glue::to_u64(o); });
  const std::string x = text_of(a[0]), p = text_of(a[2]);
  return glue::make_str(value_or_raise(number_work(
      std::max(x.size(), p.size()), kLockedWordText, [&] { return poly::ntheory::nt_nthroot_mod(x, k, p); })));
}

PyRef nt_discrete_log(CallArgs& a) {
  const std::string r = text_of(a[0]), b = text_of(a[1]), m = text_of(a[2]);
  return glue::make_str(value_or_raise(number_work(
      std::max({r.size(), b.size(), m.size()}), kLockedFactorText,
      [&] { return poly::ntheory::nt_discrete_log(r, b, m); })));
}

namespace {
PyRef chi_repr(Ref<DirichletChiBinding>& self) {
  return glue::make_str("DirichletChi(" + poly::integer_to_decimal(self.value()) + ")");
}
}  // namespace

DirichletChiBinding::Payload DirichletChiBinding::construct(CallArgs& a) {
  const std::string q = text_of(a[0]);
  return value_or_raise(number_work(q.size(), kLockedFactorText, [&] { return poly::quadratic_conductor_parse(q); }));
}
PyRef DirichletChiBinding::eval(Self& self, CallArgs& a) {
  return glue::int_to_py(value_or_raise(poly::dirichlet_chi_eval(self.value(), text_of(a[0]))));
}
PyRef DirichletChiBinding::conductor(Self& self) {
  return glue::make_str(poly::integer_to_decimal(self.value()));
}
void DirichletChiBinding::slots(glue::SlotList& s) {
  s.add(Py_tp_repr, &glue::unary_slot<DirichletChiBinding, &chi_repr, Stop::checks>);
}

}  // namespace corvenna::bindings
