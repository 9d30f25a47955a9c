// corvenna/bindings: the bodies of the module functions, one declaration per bound row of
// function_table.hpp, grouped by the file that defines them.
#pragma once

#include "bindings/glue/args.hpp"
#include "bindings/glue/pyref.hpp"

namespace corvenna::bindings {

// bindings/kernel.cpp
glue::PyRef version(glue::CallArgs& a);

}  // namespace corvenna::bindings
