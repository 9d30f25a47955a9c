// corvenna/bindings/glue: text signatures and the one argument matcher.
//
// A function's text signature (the "(expr, var, point, dir=None)" that its docstring carries) is
// the single statement of its parameters: parse_signature() reads it at compile time into the
// parameter list that match_arguments() binds a call against. So a table row cannot drift from
// the arguments its entry accepts.
//
// Matching follows the interpreter's rules for positional-or-keyword parameters before a lone `*`
// and keyword-only ones after it, and refuses a call with the five TypeError texts of the module
// ("diff() missing 1 required positional argument: 'var'" ...). Defaults are not applied here:
// an unbound optional parameter is null and the body supplies its default.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "bindings/glue/raise.hpp"

namespace corvenna::bindings::glue {

struct Param {
  std::string_view name = {};
  bool has_default = false;
  bool keyword_only = false;
};

template <std::size_t N>
struct Signature {
  std::array<Param, N> params{};
  std::size_t n_positional = 0;           // parameters before `*`
  std::size_t n_required_positional = 0;  // of those, the ones without a default
};

namespace detail {

constexpr std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Calls f(item) for every top-level comma-separated item between the parentheses; commas inside
// quoted defaults do not split.
template <class F>
constexpr void for_each_item(std::string_view sig, F&& f) {
  if (sig.size() < 2 || sig.front() != '(' || sig.back() != ')')
    throw "signature must be parenthesised";
  std::string_view inner = sig.substr(1, sig.size() - 2);
  std::size_t start = 0;
  char quote = 0;
  for (std::size_t i = 0; i <= inner.size(); ++i) {
    if (i < inner.size() && quote != 0) {
      if (inner[i] == quote) quote = 0;
      continue;
    }
    if (i < inner.size() && (inner[i] == '"' || inner[i] == '\'')) {
      quote = inner[i];
      continue;
    }
    if (i == inner.size() || inner[i] == ',') {
      std::string_view item = trim(inner.substr(start, i - start));
      if (!item.empty()) f(item);
      start = i + 1;
    }
  }
}

constexpr bool is_marker(std::string_view item) {
  return item == "*" || item == "$self" || item == "$cls";
}

}  // namespace detail

// Number of parameters a signature declares ($self and the `*` marker do not count).
consteval std::size_t count_params(std::string_view sig) {
  std::size_t n = 0;
  detail::for_each_item(sig, [&](std::string_view item) {
    if (!detail::is_marker(item)) ++n;
  });
  return n;
}

template <std::size_t N>
consteval Signature<N> parse_signature(std::string_view sig) {
  Signature<N> s;
  std::size_t k = 0;
  bool keyword_only = false;
  detail::for_each_item(sig, [&](std::string_view item) {
    if (item == "*") {
      keyword_only = true;
      return;
    }
    if (detail::is_marker(item)) return;
    std::size_t end = item.find_first_of("=:");
    Param p;
    p.name = detail::trim(item.substr(0, end));
    p.has_default = item.find('=') != std::string_view::npos;
    p.keyword_only = keyword_only;
    if (!keyword_only) {
      ++s.n_positional;
      if (!p.has_default) ++s.n_required_positional;
    }
    s.params[k++] = p;
  });
  return s;
}

// How a callable is named in argument errors: "diff()", "Matrix.get()", "ArbBall.__new__()".
struct CallableName {
  std::string_view owner = {};  // class name, empty for a module function
  std::string_view name = {};
};

// The parameters of one call, bound by match_arguments: borrowed references, null when unbound.
class CallArgs {
 public:
  CallArgs(PyObject* const* values, std::span<const Param> params) noexcept
      : values_(values), params_(params) {}

  PyObject* operator[](std::size_t i) const noexcept { return values_[i]; }
  bool has(std::size_t i) const noexcept { return values_[i] != nullptr; }
  std::string_view name(std::size_t i) const noexcept { return params_[i].name; }
  std::size_t size() const noexcept { return params_.size(); }

  // Runs convert(obj) on parameter i; a TypeError it raises is reported as
  // "argument '<name>': <text>".
  template <class F>
  decltype(auto) convert(std::size_t i, F&& convert) const {
    return with_argument_name(name(i), [&]() -> decltype(auto) { return convert(values_[i]); });
  }

 private:
  PyObject* const* values_;
  std::span<const Param> params_;
};

// Interned str objects of the parameter names, made on first use and kept for the life of the
// process: keyword names at call sites are interned too, so matching a keyword is usually one
// pointer comparison.
PyObject* const* intern_param_names(std::span<const Param> params);

// Binds `args` (a tuple) and `kwargs` (a dict or null) to the parameters, writing borrowed
// references into out[0 .. params.size()). Raises TypeError and throws on a surplus positional
// argument, a keyword given twice, an unknown keyword or a missing required parameter.
void match_arguments(CallableName who, std::span<const Param> params, PyObject* const* names,
                     std::size_t n_positional, std::size_t n_required_positional, PyObject* args,
                     PyObject* kwargs, PyObject** out);

// The parsed signature of a constant signature text, and its interned names. Provider is a type
// with a constexpr `signature` member (a table row's text), so every trampoline parses its
// signature at compile time and interns its names once.
template <class Provider>
struct SignatureOf {
  static constexpr auto value =
      parse_signature<count_params(Provider::signature)>(Provider::signature);
  static constexpr std::size_t size = value.params.size();

  static PyObject* const* names() {
    static PyObject* const* cached = nullptr;
    if (cached == nullptr) cached = intern_param_names(std::span<const Param>(value.params));
    return cached;
  }
};

// Matches one call against Provider's signature into out[] (at least one slot, for "()").
template <class Provider>
inline CallArgs bind_call(CallableName who, PyObject* args, PyObject* kwargs, PyObject** out) {
  using S = SignatureOf<Provider>;
  const std::span<const Param> params(S::value.params);
  match_arguments(who, params, S::names(), S::value.n_positional, S::value.n_required_positional,
                  args, kwargs, out);
  return CallArgs(out, params);
}

}  // namespace corvenna::bindings::glue
