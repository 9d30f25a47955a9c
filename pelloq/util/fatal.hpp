// pelloq/util: the engine's own programming-error stop.
//
// pelloq is built without the CAS, so it cannot use corvenna::fatal. A broken invariant between
// the engine's passes (a global reference after global removal, "Span::Panic in impl Display") is
// never an error of the user's program: it ends the current operation by throwing FatalError with
// a fixed text. The host catches it at its boundary; nothing here aborts the process.
//
//   if (!var.is_global_ref) pelloq::util::fatal("resolved_var_to_call called on non-global var");
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace pelloq::util {

// The exception behind every "stops with <text>" of pelloq. what() is the text.
class FatalError : public std::runtime_error {
 public:
  explicit FatalError(const std::string& text) : std::runtime_error(text) {}
};

// Stops the current operation with `text`. Never returns.
[[noreturn]] void fatal(std::string_view text);

}  // namespace pelloq::util

namespace pelloq {
using util::FatalError;
}  // namespace pelloq
