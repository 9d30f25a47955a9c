// corvenna_testing: test hooks for the glue, built only with the tests.
//
// `corvenna` registers only its public names, so the generic machinery (argument matching,
// borrows, thread binding, the entry guard, release, list readers) is exercised here through small
// classes and functions of its own. The coded exceptions are corvenna's own class objects: the
// module adopts them from the imported corvenna, so an error sample raised here is raised exactly
// as a binding of corvenna would raise it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bindings/errors.hpp"
#include "bindings/glue/class_object.hpp"
#include "bindings/glue/functions.hpp"
#include "bindings/glue/lists.hpp"
#include "bindings/glue/nogil.hpp"
#include "bindings/testing/error_samples.hpp"
#include "core/base/fatal.hpp"
#include "core/base/stop_declaration.hpp"
#include "core/parse/error.hpp"

namespace corvenna::bindings::testing {

using glue::CallArgs;
using glue::check;
using glue::PyRef;
using glue::Ref;
using glue::Stop;

namespace {

// PyRef::borrow takes its own reference to the object it is given, so the caller receives a PyRef
// it owns, as every function body here has to return.
PyRef none() { return PyRef::borrow(Py_None); }
// A null pointer stands for a parameter that received no argument, and it becomes None so that the
// result can be stored in a Python container.
PyRef or_none(PyObject* o) { return PyRef::borrow(o != nullptr ? o : Py_None); }

// The fallback applies only when the argument is absent, and it is stated separately from the
// default in the signature text. The two have to agree: bump declares by=1 and passes 1 here.
std::int64_t int_arg(const CallArgs& a, std::size_t i, std::int64_t fallback) {
  if (!a.has(i)) return fallback;
  return a.convert(i, [](PyObject* o) { return glue::to_i64(o); });
}

// ---------------------------------------------------------------------------------------------
// Counter: a constructor with a default, shared and exclusive methods, a static method, a getter,
// __repr__, rich comparison and a hash.
// ---------------------------------------------------------------------------------------------

struct Counter {
  std::int64_t value = 0;
};

// The default in this signature is only text. The value used when start is omitted comes from the
// fallback in CounterBinding::construct.
constexpr glue::ClassInfo kCounterInfo{.name = "Counter",
                                       .doc = "A counter for the glue tests.",
                                       .constructor_signature = "(start=0)",
                                       .constructor_stop = Stop::checks};

// The tables inside CounterBinding take the addresses of these functions in constant expressions,
// so they must be declared first. A reference to Ref of the still incomplete struct is enough for
// that. Bodies that read the payload follow after the struct.
struct CounterBinding;
PyRef counter_get(Ref<CounterBinding>& self, CallArgs&);
PyRef counter_bump(Ref<CounterBinding>& self, CallArgs& a);
PyRef counter_with_shared(Ref<CounterBinding>& self, CallArgs& a);
PyRef counter_with_exclusive(Ref<CounterBinding>& self, CallArgs& a);
PyRef counter_make(CallArgs& a);
PyRef counter_noop2(Ref<CounterBinding>&, CallArgs&) { return PyRef::borrow(Py_None); }
// Reports a worker move from inside a method. Its row declares Stop::checks without Stop::worker,
// so this is the method counterpart of the function note_worker_move_checks.
PyRef counter_note_worker_move(Ref<CounterBinding>&, CallArgs&) {
  stops::note_move(stops::kWorker);
  return PyRef::borrow(Py_None);
}
PyRef counter_value(Ref<CounterBinding>& self);

struct CounterBinding {
  using Payload = Counter;
  static constexpr const glue::ClassInfo& info = kCounterInfo;
  // Rows that leave borrow unset get the shared default, and the two that need sole access ask for
  // Exclusive. The make row fills static_body instead of body, and its signature has no $self.
  static constexpr glue::Method<CounterBinding> methods[] = {
      {.name = "get", .signature = "($self)", .doc = "The current value.", .body = &counter_get,
       .stop = Stop::checks},
      {.name = "bump",
       .signature = "($self, by=1)",
       .body = &counter_bump,
       .borrow = glue::Borrow::Exclusive, .stop = Stop::checks},
      {.name = "with_shared", .signature = "($self, f)", .body = &counter_with_shared,
       .stop = Stop::checks},
      {.name = "with_exclusive",
       .signature = "($self, f)",
       .body = &counter_with_exclusive,
       .borrow = glue::Borrow::Exclusive, .stop = Stop::checks},
      {.name = "make", .signature = "(n)", .static_body = &counter_make, .stop = Stop::checks},
      {.name = "noop2", .signature = "($self, a=None, b=None)", .body = &counter_noop2,
       .stop = Stop::checks},
      {.name = "note_worker_move",
       .signature = "($self)",
       .body = &counter_note_worker_move,
       .stop = Stop::checks},
  };
  static constexpr glue::Getter<CounterBinding> getters[] = {
      {.name = "value", .get = &counter_value, .stop = Stop::checks}};
  static void slots(glue::SlotList& s);
  // Returns the payload by value and leaves the Python object to the glue. Counter() gives 0 and
  // Counter(5) gives 5.
  static Counter construct(CallArgs& a) { return Counter{int_arg(a, 0, 0)}; }
};

PyRef counter_get(Ref<CounterBinding>& self, CallArgs&) { return glue::int_to_py(self->value); }
// Changes the payload, which is why its row asks for an exclusive borrow. It returns the new
// value: a counter at 5 answers 6 to bump() and then 4 to bump(-2).
PyRef counter_bump(Ref<CounterBinding>& self, CallArgs& a) {
  self->value += int_arg(a, 0, 1);
  return glue::int_to_py(self->value);
}
// The shared borrow of self lasts for the whole call to f, so f can try further borrows of the
// same counter: get asks for another shared one, bump for an exclusive one. An exception raised by
// f leaves through check.
PyRef counter_with_shared(Ref<CounterBinding>&, CallArgs& a) {
  return check(PyObject_CallObject(a[0], nullptr));
}
// The body equals that of with_shared, and only the borrow mode in the table differs. While f
// runs, even a shared borrow of the same counter, as get needs, meets the exclusive one.
PyRef counter_with_exclusive(Ref<CounterBinding>&, CallArgs& a) {
  return check(PyObject_CallObject(a[0], nullptr));
}
// Creates the Python object from a finished payload, without going through construct. As there is
// no self, n is argument 0.
PyRef counter_make(CallArgs& a) { return glue::into_py<CounterBinding>(Counter{int_arg(a, 0, 0)}); }
PyRef counter_value(Ref<CounterBinding>& self) { return glue::int_to_py(self->value); }

PyRef counter_repr(Ref<CounterBinding>& self) {
  return glue::make_str(fmt::format("Counter({})", self->value));
}
// Uses the same field that counter_compare tests, so equal counters have equal hashes. The hash
// changes with bump, so a counter must not be bumped while it is a dictionary key or a set member.
Py_hash_t counter_hash(Ref<CounterBinding>& self) { return static_cast<Py_hash_t>(self->value); }
PyRef counter_compare(Ref<CounterBinding>& self, PyObject* other, int op) {
  // NotImplemented is a return value and not an error: Python then tries the other operand, and
  // for an ordering such as < it ends in a TypeError if that fails too.
  if (op != Py_EQ && op != Py_NE) return PyRef::borrow(Py_NotImplemented);
  PyTypeObject* type = glue::class_type_object<CounterBinding>();
  // The type has to be checked before the borrow below, which treats other as a CounterBinding
  // object.
  if (PyObject_TypeCheck(other, type) == 0) return PyRef::borrow(Py_NotImplemented);
  // When a counter is compared with itself, self and o are two borrows of one object at the same
  // time, which works only because both are shared.
  Ref<CounterBinding> o = glue::borrow<CounterBinding>(other);
  const bool eq = self->value == o->value;
  // One test serves both operators. Equal values with Py_EQ give true == true, hence True. Equal
  // values with Py_NE give true == false, hence False. Unequal values with Py_NE give false ==
  // false, hence True.
  return PyRef::borrow((eq == (op == Py_EQ)) ? Py_True : Py_False);
}

// Each function is a template argument of its slot wrapper, so the result is a plain function
// pointer of the kind CPython stores in a type. The definition stands here because the repr, hash
// and compare functions have no earlier declaration.
void CounterBinding::slots(glue::SlotList& s) {
  s.add(Py_tp_repr, &glue::unary_slot<CounterBinding, &counter_repr, Stop::checks>);
  s.add(Py_tp_hash, &glue::hash_slot<CounterBinding, &counter_hash, Stop::checks>);
  s.add(Py_tp_richcompare, &glue::richcompare_slot<CounterBinding, &counter_compare, Stop::checks>);
}

// ---------------------------------------------------------------------------------------------
// Sealed: no constructor. Base: subclassable. Bound: thread-bound. WithAttrs: a class attribute
// that is an instance of its own class (re-entrant type completion).
// ---------------------------------------------------------------------------------------------

struct Empty {};

constexpr glue::ClassInfo kSealedInfo{.name = "Sealed"};
// Payload and info are all a binding has to provide. Tables, slots and construct are optional, as
// this one shows.
struct SealedBinding {
  using Payload = Empty;
  static constexpr const glue::ClassInfo& info = kSealedInfo;
};

constexpr glue::ClassInfo kBaseInfo{
    .name = "Base", .constructor_signature = "()", .constructor_stop = Stop::checks, .subclassable = true};
struct BaseBinding {
  using Payload = Counter;
  static constexpr const glue::ClassInfo& info = kBaseInfo;
  static PyRef get(Ref<BaseBinding>& self, CallArgs&) { return glue::int_to_py(self->value); }
  static constexpr glue::Method<BaseBinding> methods[] = {
      {.name = "get", .signature = "($self)", .body = &get, .stop = Stop::checks}};
  // The 7 differs from the 0 of a default Counter, so get() on an instance of a Python subclass
  // shows that this function filled the payload.
  static Counter construct(CallArgs&) { return Counter{7}; }
};

constexpr glue::ClassInfo kBoundInfo{.name = "Bound",
                                     .constructor_signature = "()",
                                     .constructor_stop = Stop::checks,
                                     .thread_bound = true,
                                     .thread_name = "corvenna::PyBound"};
struct BoundBinding {
  using Payload = std::vector<int>;  // owns memory, so a leaked payload is visible to sanitizers
  static constexpr const glue::ClassInfo& info = kBoundInfo;
  static PyRef ping(Ref<BoundBinding>& self, CallArgs&) {
    return glue::int_to_py(static_cast<std::int64_t>(self->size()));
  }
  static constexpr glue::Method<BoundBinding> methods[] = {
      {.name = "ping", .signature = "($self)", .body = &ping, .stop = Stop::checks}};
  // Parentheses matter here: they make three elements of value 1, so ping answers 3. Braces would
  // make the two elements 3 and 1.
  static std::vector<int> construct(CallArgs&) { return std::vector<int>(3, 1); }
};

struct WithAttrsBinding;
constexpr glue::ClassInfo kWithAttrsInfo{.name = "WithAttrs", .module = "corvenna_testing"};
PyRef make_with_attrs_one();
PyRef make_with_attrs_two();
struct WithAttrsBinding {
  using Payload = Counter;
  static constexpr const glue::ClassInfo& info = kWithAttrsInfo;
  // The factories run while the class is being completed, and each asks for an instance of that
  // same class. They are only declared above, since their bodies need the whole struct.
  static constexpr glue::ClassAttr class_attrs[] = {{"ONE", &make_with_attrs_one},
                                                    {"TWO", &make_with_attrs_two}};
  static PyRef value(Ref<WithAttrsBinding>& self) { return glue::int_to_py(self->value); }
  static constexpr glue::Getter<WithAttrsBinding> getters[] = {{.name = "value", .get = &value,
                                                                .stop = Stop::checks}};
};
PyRef make_with_attrs_one() { return glue::into_py<WithAttrsBinding>(Counter{1}); }
PyRef make_with_attrs_two() { return glue::into_py<WithAttrsBinding>(Counter{2}); }

// ---------------------------------------------------------------------------------------------
// Functions
// ---------------------------------------------------------------------------------------------

PyRef bound_args(CallArgs& a) {
  // The length is the number of declared parameters, not of arguments passed. With the signature
  // (a, b=None, *, c=None), a call with 1 and c=3 gives (1, None, 3).
  PyRef t = glue::new_tuple(a.size());
  // PyTuple_SetItem takes over the reference it is handed, which is why each item is released from
  // its PyRef.
  for (std::size_t i = 0; i < a.size(); ++i)
    PyTuple_SetItem(t.get(), static_cast<Py_ssize_t>(i), or_none(a[i]).release());
  return t;
}
PyRef nothing(CallArgs&) { return none(); }
PyRef take_counter(CallArgs& a) {
  Ref<CounterBinding> c = glue::borrow_arg<CounterBinding>(a, 0);
  return glue::int_to_py(c->value);
}
PyRef read_u64(CallArgs& a) {
  auto v = glue::extract_u64_list_arg(a, 0);
  return glue::list_of(v, [](std::uint64_t x) { return glue::uint_to_py(x); });
}
PyRef read_i64(CallArgs& a) {
  auto v = glue::extract_i64_list_arg(a, 0);
  return glue::list_of(v, [](std::int64_t x) { return glue::int_to_py(x); });
}
// Each row is unpacked into a vector and built again as a list. The inner lambda returns a copy of
// the PyRef, so the new lists hold the same element objects with an added reference.
PyRef read_rows(CallArgs& a) {
  auto rows = glue::extract_rows_arg(a, 0);
  return glue::list_of(
      rows, [](std::vector<PyRef>& row) { return glue::list_of(row, [](PyRef& e) { return e; }); });
}
// Keeps a borrow of every listed counter until the result is built, in contrast to copy_counters,
// which works on copies of the payloads.
PyRef read_counters(CallArgs& a) {
  auto refs = glue::extract_ref_list_arg<CounterBinding>(a, 0);
  return glue::list_of(refs, [](Ref<CounterBinding>& r) { return glue::int_to_py(r->value); });
}
// The result holds new Counter objects, so bumping one of them leaves the counter in the input
// list unchanged.
PyRef copy_counters(CallArgs& a) {
  auto values = glue::extract_value_list_arg<CounterBinding>(a, 0);
  return glue::list_of(values, [](Counter& c) { return glue::into_py<CounterBinding>(c); });
}
PyRef collect_counter_values(CallArgs& a) {
  // Accepts lists and their subclasses only. A tuple is turned away here, before collect_from_list
  // sees it.
  if (!PyList_Check(a[0])) glue::raise_conversion_error(a[0], "PyList");
  auto values = glue::collect_from_list<CounterBinding>(a[0], [](Counter& c) { return c.value; });
  return glue::list_of(values, [](std::int64_t v) { return glue::int_to_py(v); });
}
PyRef pair_of(CallArgs& a) { return glue::tuple_of(PyRef::borrow(a[0]), PyRef::borrow(a[1])); }
PyRef floats(CallArgs&) {
  // Both numbers are exact in binary floating point, so a test can compare them for equality.
  const double v[] = {0.5, -2.0};
  return glue::floats_to_list(v);
}
PyRef usizes(CallArgs&) {
  // The last value is the largest 64-bit unsigned number. A conversion that went through a signed
  // type would turn it into -1.
  const std::size_t v[] = {0, 3, 18446744073709551615ull};
  return glue::usizes_to_list(v);
}

// Checks for str first, so other objects raise a conversion error and are not turned into text by
// calling str() on them.
std::string text_arg(const CallArgs& a, std::size_t i) {
  return a.convert(i, [](PyObject* o) {
    if (!PyUnicode_Check(o)) glue::raise_conversion_error(o, "PyString");
    return glue::utf8_of(o);
  });
}
// This hook and the throwing ones below leave without returning, so they have no return statement
// although their type is PyRef.
PyRef fatal_stop(CallArgs& a) { corvenna::fatal(text_arg(a, 0)); }
PyRef throw_bad_alloc(CallArgs&) { throw std::bad_alloc(); }
PyRef throw_std_exception(CallArgs& a) { throw std::runtime_error(text_arg(a, 0)); }
// An int is not derived from std::exception, so a handler for that type misses it and only a
// catch-all can stop it.
PyRef throw_unknown(CallArgs&) { throw 42; }
PyRef fatal_after_python_error(CallArgs&) {
  // Sets a Python error before the stop, so that the guard around the entry meets both at once:
  // the pending KeyError and the fatal stop.
  PyErr_SetString(PyExc_KeyError, "pending");
  corvenna::fatal("stopped with an error pending");
}
// A fatal stop inside a deallocation-style entry: reported as unraisable, never raised.
PyRef fatal_in_dealloc(CallArgs&) {
  glue::guard_dealloc([] { corvenna::fatal("stop during release"); });
  return none();
}

const std::vector<ErrorSample>& samples() {
  // Built on first use and deliberately kept on the heap without a delete, so no destructor runs
  // at process exit and references into the list stay valid.
  static const std::vector<ErrorSample>& s = *new std::vector<ErrorSample>(error_samples());
  return s;
}
std::size_t sample_index(const CallArgs& a) {
  // Valid indices run from 0 to the sample count minus one. Python's counting from the end is not
  // supported: -1 raises IndexError.
  const std::int64_t i = int_arg(a, 0, 0);
  if (i < 0 || static_cast<std::size_t>(i) >= samples().size())
    glue::raise(PyExc_IndexError, "no such sample");
  return static_cast<std::size_t>(i);
}
PyRef error_sample_count(CallArgs&) { return glue::uint_to_py(samples().size()); }
// (label, display text, class name, code, remediation or None)
PyRef error_sample(CallArgs& a) {
  const ErrorSample& s = samples()[sample_index(a)];
  const Coded c = sample_coded(s.error);
  return glue::tuple_of(glue::make_str(s.label), glue::make_str(sample_message(s.error)),
                        glue::make_str(class_name(c.raised_as)), glue::make_str(c.code),
                        c.remediation ? glue::make_str(*c.remediation) : none());
}
PyRef raise_error_sample(CallArgs& a) {
  // Works on a copy, because the visit below moves the error out. Moving from the shared list
  // would leave an emptied sample for later calls.
  AnyError e = samples()[sample_index(a)].error;
  // Visiting an rvalue variant hands each alternative over as an rvalue, and overload resolution
  // then picks the conversion of the concrete family.
  std::visit([](auto&& v) { raise_error(std::move(v)); }, std::move(e));
  glue::throw_pending();  // not reached: every conversion raises
}
// The pool error is not an alternative of AnyError, so it can't be reached through the samples and
// needs this hook.
PyRef raise_mixed_pools(CallArgs&) { raise_pool_error(); }
// The infix parser's error of a kind byte, which no operation raises: (catalogue code, display).
PyRef parse_error_sample(CallArgs& a) {
  const std::int64_t kind = int_arg(a, 0, 0);
  // The range is checked before the casts to a byte, because a cast would wrap: 256 would silently
  // become kind 0.
  if (kind < 0 || kind > 255) glue::raise(PyExc_ValueError, "kind must be a byte");
  const parse::InfixParseError e{
      std::nullopt, "sample", static_cast<parse::InfixParseKind>(static_cast<std::uint8_t>(kind))};
  return glue::tuple_of(glue::make_str(infix_parse_code(static_cast<std::uint8_t>(kind))),
                        glue::make_str(e.display()));
}

// ---------------------------------------------------------------------------------------------
// Stop declarations: what the entries' declarations did (see bindings/glue/nogil.hpp).
// ---------------------------------------------------------------------------------------------

// (moves no declaration allowed so far, the entry of the last one or None): of this module's
// entries, and of corvenna's (whose count is its own library's, read through its capsule).
PyRef counts_of(std::uint64_t n, const char* last) {
  // A null name means that no such move has happened yet, and it is reported as None.
  return glue::tuple_of(glue::uint_to_py(n), last != nullptr ? glue::make_str(last) : none());
}
PyRef undeclared_moves(CallArgs&) {
  return counts_of(stops::undeclared_moves(), stops::last_undeclared_entry());
}
PyRef module_undeclared_moves(CallArgs&) {
  // PyCapsule_Import sets a Python error when it returns null, so that error is passed on. The
  // struct holds function pointers, so calling them reads the counters of the library that filled
  // it.
  auto* counts = static_cast<const glue::StopCounts*>(PyCapsule_Import(glue::kStopCountsCapsule, 0));
  if (counts == nullptr) glue::throw_pending();
  return counts_of(counts->undeclared_moves(), counts->last_undeclared_entry());
}

// A stage that moves to a worker, as a stage runner reports it.
PyRef note_worker_move(CallArgs&) {
  stops::note_move(stops::kWorker);
  return none();
}

// Calls f(), then reports a move to a worker: the declaration of this entry is back in force
// after an entry called from f.
PyRef call_then_note_worker_move(CallArgs& a) {
  // The result of f is dropped. If f raises, check leaves this function and no move is reported.
  check(PyObject_CallObject(a[0], nullptr));
  stops::note_move(stops::kWorker);
  return none();
}

// A core stage that waits up to `ms` milliseconds for set_signal() from another Python thread,
// which can call it only when the stage gave the interpreter lock up. True when it came.
std::atomic<bool> g_signal{false};
PyRef wait_for_signal_in_core(CallArgs& a) {
  // The argument is converted before the core stage starts, since that stage may run without the
  // interpreter lock and must not touch Python objects.
  const std::uint64_t ms = a.convert(0, [](PyObject* o) { return glue::to_u64(o); });
  // Clears a signal left over from an earlier call. A set_signal that comes before this line is
  // lost, so the other thread has to signal after the wait has begun.
  g_signal.store(false);
  const bool came = glue::core([ms] {
    // The steady clock is not affected by changes to the system time, so the wait can't be cut
    // short or stretched by them.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The flag is read before the deadline is tested, so even a wait of 0 milliseconds looks at it
    // at least once.
    while (!g_signal.load()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  });
  return PyRef::borrow(came ? Py_True : Py_False);
}
PyRef set_signal(CallArgs&) {
  g_signal.store(true);
  return none();
}

// The size has to match the number of rows. A larger one would add empty rows, which make_module
// would then try to register; a smaller one does not compile. Several rows share one body on
// purpose, either to try different signatures with bound_args or to run the same body under
// different stop declarations.
inline constexpr std::array<glue::FunctionRow, 36> kTestFunctions = {{
    {"bound_args", "(a, b=None, *, c=None)", "Returns the bound parameters.", &bound_args, Stop::checks},
    {"diff", "(expr, var)", "", &bound_args, Stop::checks},
    {"limit", "(expr, var, point, dir=None)", "", &bound_args, Stop::checks},
    {"integrate_definite", "(expr, var, lower, upper)", "", &bound_args, Stop::checks},
    {"match_pattern", "(pattern_expr, expr, *, wildcards=True)", "", &bound_args, Stop::checks},
    {"no_args", "()", "Takes nothing.", &nothing, Stop::checks},
    {"take_counter", "(expr)", "", &take_counter, Stop::checks},
    {"read_u64", "(primes)", "", &read_u64, Stop::checks},
    {"read_i64", "(coeffs)", "", &read_i64, Stop::checks},
    {"read_rows", "(rows)", "", &read_rows, Stop::checks},
    {"read_counters", "(polys)", "", &read_counters, Stop::checks},
    {"copy_counters", "(items)", "", &copy_counters, Stop::checks},
    {"collect_counter_values", "(inputs)", "", &collect_counter_values, Stop::checks},
    {"pair_of", "(a, b)", "", &pair_of, Stop::checks},
    {"floats", "()", "", &floats, Stop::checks},
    {"usizes", "()", "", &usizes, Stop::checks},
    {"fatal_stop", "(text)", "", &fatal_stop, Stop::checks},
    {"throw_bad_alloc", "()", "", &throw_bad_alloc, Stop::checks},
    {"throw_std_exception", "(text)", "", &throw_std_exception, Stop::checks},
    {"throw_unknown", "()", "", &throw_unknown, Stop::checks},
    {"fatal_after_python_error", "()", "", &fatal_after_python_error, Stop::checks},
    {"fatal_in_dealloc", "()", "", &fatal_in_dealloc, Stop::checks},
    {"error_sample_count", "()", "", &error_sample_count, Stop::checks},
    {"error_sample", "(i)", "", &error_sample, Stop::checks},
    {"raise_error_sample", "(i)", "", &raise_error_sample, Stop::checks},
    {"raise_mixed_pools", "()", "", &raise_mixed_pools, Stop::checks},
    {"parse_error_sample", "(kind)", "", &parse_error_sample, Stop::checks},
    {"nothing", "(x=None)", "", &nothing, Stop::checks},
    {"undeclared_moves", "()", "", &undeclared_moves, Stop::checks},
    {"module_undeclared_moves", "()", "", &module_undeclared_moves, Stop::checks},
    {"note_worker_move_checks", "()", "", &note_worker_move, Stop::checks},
    {"note_worker_move_worker", "()", "", &note_worker_move, Stop::released | Stop::worker},
    {"call_then_note_worker_move", "(f)", "", &call_then_note_worker_move, Stop::worker},
    {"wait_for_signal_in_core_released", "(ms)", "", &wait_for_signal_in_core, Stop::released},
    {"wait_for_signal_in_core_checks", "(ms)", "", &wait_for_signal_in_core, Stop::checks},
    {"set_signal", "()", "", &set_signal, Stop::checks},
}};

template <class B>
void add_class(PyObject* module) {
  PyTypeObject* type = glue::class_type_object<B>();
  // PyModule_AddObject takes over a reference on success, but the type pointer is not ours to give
  // away. Hence a new reference is taken with borrow and then released to the module.
  glue::check_status(PyModule_AddObject(
      module, B::info.name.data(), PyRef::borrow(reinterpret_cast<PyObject*>(type)).release()));
}

// The method table is null because make_module adds the functions itself, and the state size is 0
// because the module keeps its data in C++ statics.
PyModuleDef g_def = {
    PyModuleDef_HEAD_INIT, "corvenna_testing", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr};

PyRef make_module() {
  // Corvenna has to be imported and its exception classes adopted before any sample can be raised.
  // If the import fails, check passes the Python error on and no test module is created.
  PyRef corvenna = check(PyImport_ImportModule("corvenna"));
  adopt_exception_classes(corvenna.get());
  PyRef module = check(PyModule_Create2(&g_def, PYTHON_ABI_VERSION));
  const auto& entries = glue::function_entries<kTestFunctions>();
  for (std::size_t i = 0; i < kTestFunctions.size(); ++i) {
    // Row and entry are paired by index, so both come from the same table and keep its order.
    PyRef fn = glue::make_function(module.get(), kTestFunctions[i], entries[i]);
    glue::check_status(
        PyObject_SetAttrString(module.get(), kTestFunctions[i].name.data(), fn.get()));
  }
  add_class<CounterBinding>(module.get());
  add_class<SealedBinding>(module.get());
  add_class<BaseBinding>(module.get());
  add_class<BoundBinding>(module.get());
  add_class<WithAttrsBinding>(module.get());
  // Exposes the glue's own panic type, so tests can name it when they expect a fatal stop.
  glue::check_status(PyModule_AddObject(module.get(), "PanicException",
                                        PyRef::borrow(glue::panic_exception_type()).release()));
  return module;
}

}  // namespace

}  // namespace corvenna::bindings::testing

// Python calls this through a C interface, which a C++ exception must not cross, so the whole
// set-up runs inside guard_object.
PyMODINIT_FUNC PyInit_corvenna_testing(void) {
  return corvenna::bindings::glue::guard_object(
      [] { return corvenna::bindings::testing::make_module(); });
}
