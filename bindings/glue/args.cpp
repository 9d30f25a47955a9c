/*
 * Turns the raw argument tuple and keyword dict of a Python call into one slot per declared
 * parameter, or throws with a TypeError. Positional values fill the leading slots, keywords are
 * then matched by name to the slots still empty, and a last scan looks for required slots left
 * null. The name table built by intern_param_names must follow the same order as the parameter
 * list, because one index addresses the names, the parameters and the output slots.
 */
#include "bindings/glue/args.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>

namespace corvenna::bindings::glue {

namespace {

std::string display_name(CallableName who) {
  return who.owner.empty() ? fmt::format("{}()", who.name)
                           : fmt::format("{}.{}()", who.owner, who.name);
}

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'".
std::string quoted_list(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // With three names, i = 1 adds "," and " ", and i = 2 adds "," and " and "; with two names
    // only " and " is added.
    if (i > 0) {
      if (names.size() > 2) out += ",";
      out += i + 1 == names.size() ? " and " : " ";
    }
    out += fmt::format("'{}'", names[i]);
  }
  return out;
}

[[noreturn]] void raise_missing(CallableName who, const std::vector<std::string_view>& names,
                                std::string_view kind) {
  raise(PyExc_TypeError,
        fmt::format("{} missing {} required {} argument{}: {}", display_name(who), names.size(),
                    kind, names.size() == 1 ? "" : "s", quoted_list(names)));
}

}  // namespace

PyObject* const* intern_param_names(std::span<const Param> params) {
  // Never freed: one small block per signature, like the interpreter's own keyword tables.
  auto* names = new PyObject*[params.empty() ? 1 : params.size()];
  for (std::size_t i = 0; i < params.size(); ++i) {
    // The std::string copy supplies the terminating null that a string_view does not guarantee.
    names[i] = PyUnicode_InternFromString(std::string(params[i].name).c_str());
    if (names[i] == nullptr) {
      // Entry i is null here, so only the i references already created are released before the
      // array goes.
      for (std::size_t j = 0; j < i; ++j) Py_DECREF(names[j]);
      delete[] names;
      throw_pending();
    }
  }
  return names;
}

void match_arguments(CallableName who, std::span<const Param> params, PyObject* const* names,
                     std::size_t n_positional, std::size_t n_required_positional, PyObject* args,
                     PyObject* kwargs, PyObject** out) {
  // Null marks a slot as unbound, and both the duplicate check and the missing scans rely on it.
  for (std::size_t i = 0; i < params.size(); ++i) out[i] = nullptr;

  const Py_ssize_t given = args != nullptr ? PyTuple_Size(args) : 0;
  if (given < 0) throw_pending();
  // Checked before the copy below, which would otherwise spill into keyword-only slots or past the
  // end of out.
  if (static_cast<std::size_t>(given) > n_positional) {
    const std::string takes =
        n_required_positional < n_positional
            ? fmt::format("from {} to {}", n_required_positional, n_positional)
            : fmt::format("{}", n_positional);
    raise(PyExc_TypeError,
          fmt::format("{} takes {} positional arguments but {} {} given", display_name(who), takes,
                      given, given == 1 ? "was" : "were"));
  }
  // The references are borrowed, so the tuple must outlive the use of out.
  for (Py_ssize_t i = 0; i < given; ++i) out[i] = PyTuple_GetItem(args, i);

  if (kwargs != nullptr) {
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      // Parameter names are unique, so "keyword-only first, then positional" is one search.
      std::size_t slot = params.size();
      for (std::size_t i = 0; i < params.size(); ++i) {
        if (key == names[i]) {
          slot = i;
          break;
        }
      }
      if (slot == params.size() && PyUnicode_Check(key)) {
        // Equal text can live in a distinct str object, which the identity pass misses.
        for (std::size_t i = 0; i < params.size(); ++i) {
          if (PyUnicode_Compare(key, names[i]) == 0) {
            slot = i;
            break;
          }
        }
      }
      if (slot == params.size()) {
        raise(PyExc_TypeError, fmt::format("{} got an unexpected keyword argument '{}'",
                                           display_name(who), str_of(key)));
      }
      // Dict keys are unique, so a filled slot was bound positionally, as when f(a) is called as
      // f(1, a=2).
      if (out[slot] != nullptr) {
        raise(PyExc_TypeError, fmt::format("{} got multiple values for argument '{}'",
                                           display_name(who), params[slot].name));
      }
      out[slot] = value;
    }
  }

  std::vector<std::string_view> missing;
  for (std::size_t i = 0; i < n_positional; ++i) {
    if (out[i] == nullptr && !params[i].has_default) missing.push_back(params[i].name);
  }
  if (!missing.empty()) raise_missing(who, missing, "positional");
  // Reached only with `missing` still empty, so the two kinds never mix in one message.
  for (std::size_t i = n_positional; i < params.size(); ++i) {
    if (out[i] == nullptr && !params[i].has_default) missing.push_back(params[i].name);
  }
  if (!missing.empty()) raise_missing(who, missing, "keyword");
}

}  // namespace corvenna::bindings::glue
