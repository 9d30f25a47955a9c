// corvenna/base: programming-error stops shared by every module.
//
// A broken invariant ("ExprPool: ExprId out of range", a poisoned lock) is not an input error: it
// ends the current operation. fatal() throws FatalError carrying the fixed text; the Python entry
// guard turns it into PanicException, so a stop never aborts the process or unwinds into the
// interpreter as a C++ exception.
//
//   if (id >= size()) corvenna::fatal("ExprPool: ExprId out of range");
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace corvenna {

// The exception behind every "stops the operation with ..." of the system. what() is the text.
class FatalError : public std::runtime_error {
 public:
  explicit FatalError(const std::string& text) : std::runtime_error(text) {}
};

// Stops the current operation with `text`. Never returns.
[[noreturn]] void fatal(std::string_view text);

}  // namespace corvenna
