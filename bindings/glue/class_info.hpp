// corvenna/bindings/glue: what a class's type object shows of it.
#pragma once

#include <string_view>

#include "bindings/glue/stop.hpp"

namespace corvenna::bindings::glue {

struct ClassInfo {
  std::string_view name = {};    // the Python name, registered on the module
  std::string_view module = {};  // the module part of the type name; empty: "builtins"
  std::string_view doc = {};     // possibly empty
  std::string_view constructor_signature =
      {};  // the constructor's text signature; empty: none shown
  Stop constructor_stop = Stop::undeclared;  // how a stop reaches the constructor, when there is one
  bool subclassable = false;
  bool thread_bound = false;
  std::string_view thread_name =
      {};  // thread-bound classes: "corvenna::PyFps", shown in thread messages
};

}  // namespace corvenna::bindings::glue
