// corvenna/bindings/glue: module functions made from a table of rows.
//
// A row is a function's name, its text signature (which the argument matcher also reads), its
// docstring body, its body and how it stops (glue::Stop, bindings/glue/stop.hpp).
// function_entries<Table>() makes one trampoline per row at compile
// time; make_function() turns a row into a builtin-function object bound to the module, so its
// __self__ is the module, its __module__ the module's name, its __text_signature__ the row's
// signature and its __doc__ the docstring body (None when empty).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "bindings/glue/args.hpp"
#include "bindings/glue/guard.hpp"
#include "bindings/glue/nogil.hpp"
#include "bindings/glue/raise.hpp"

namespace corvenna::bindings::glue {

using FunctionBody = PyRef (*)(CallArgs&);

struct FunctionRow {
  std::string_view name = {};       // a literal: its data() is NUL-terminated
  std::string_view signature = {};  // "(expr, var, point, dir=None)"; "()" takes no arguments
  std::string_view doc = {};        // empty: the stored docstring ends with the separator
  FunctionBody body = nullptr;      // nullptr: its core is not built yet
  Stop stop = Stop::undeclared;     // how a stop reaches it
  // Whether the row was given a body, told apart by the type of the argument: sanitizer builds
  // do not fold a function's address to non-null, so `body != nullptr` is no constant.
  bool built = false;

  constexpr FunctionRow() = default;
  constexpr FunctionRow(std::string_view n, std::string_view s, std::string_view d, FunctionBody b,
                        Stop st)
      : name(n), signature(s), doc(d), body(b), stop(st), built(true) {}
  constexpr FunctionRow(std::string_view n, std::string_view s, std::string_view d, std::nullptr_t,
                        Stop st)
      : name(n), signature(s), doc(d), stop(st) {}
};

struct FunctionEntry {
  PyCFunction meth;
  int flags;
};

namespace detail {

template <const auto& Table, std::size_t I>
struct FunctionSignature {
  static constexpr std::string_view signature = Table[I].signature;
};

// The row's declaration, set for the length of each call.
template <const auto& Table, std::size_t I>
inline constexpr stops::Declared kRowDeclared = declared(Table[I].name, Table[I].stop);

template <const auto& Table, std::size_t I>
PyObject* function_entry(PyObject*, PyObject* args, PyObject* kwargs) {
  static_assert(Table[I].stop != Stop::undeclared, "every function row declares how it stops");
  return guard_object([&]() -> PyRef {
    constexpr FunctionRow row = Table[I];
    const stops::Scope scope(kRowDeclared<Table, I>);
    // A runtime test: sanitizer builds do not fold a function's address to non-null.
    if (row.body == nullptr) raise(PyExc_SystemError, "function is not built");  // never registered
    PyObject* slots[SignatureOf<FunctionSignature<Table, I>>::size + 1];
    CallArgs a = bind_call<FunctionSignature<Table, I>>({{}, row.name}, args, kwargs, slots);
    return row.body(a);
  });
}

// "()": METH_NOARGS, so the interpreter itself refuses any argument.
template <const auto& Table, std::size_t I>
PyObject* function_noargs_entry(PyObject*, PyObject*) {
  static_assert(Table[I].stop != Stop::undeclared, "every function row declares how it stops");
  return guard_object([&]() -> PyRef {
    constexpr FunctionRow row = Table[I];
    const stops::Scope scope(kRowDeclared<Table, I>);
    if (row.body == nullptr) raise(PyExc_SystemError, "function is not built");  // never registered
    CallArgs a(nullptr, {});
    return row.body(a);
  });
}

template <const auto& Table, std::size_t I>
constexpr FunctionEntry function_entry_of() {
  if constexpr (SignatureOf<FunctionSignature<Table, I>>::size == 0) {
    return {&function_noargs_entry<Table, I>, METH_NOARGS};
  } else {
    return {reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&function_entry<Table, I>)),
            METH_VARARGS | METH_KEYWORDS};
  }
}

template <const auto& Table, std::size_t... I>
constexpr std::array<FunctionEntry, sizeof...(I)> function_entries(std::index_sequence<I...>) {
  return {function_entry_of<Table, I>()...};
}

}  // namespace detail

// The trampolines of every row of Table, by row.
template <const auto& Table>
const auto& function_entries() {
  static const auto entries =
      detail::function_entries<Table>(std::make_index_sequence<std::size(Table)>{});
  return entries;
}

// A builtin-function object for row, bound to module (its method-definition block is allocated
// here and never freed, as the function object may live as long as the process).
PyRef make_function(PyObject* module, const FunctionRow& row, FunctionEntry entry);

}  // namespace corvenna::bindings::glue
