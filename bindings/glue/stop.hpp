// corvenna/bindings/glue: the words an entry's row uses to declare how a stop reaches it.
//
// Stop::checks: check points alone, with the interpreter lock held for the whole call.
// Stop::released: the core stage runs with the lock given up (glue::core, nogil.hpp).
// Stop::worker, Stop::child: a long stage without check points of its own may move to a worker
// thread or to a child process; the size above which it moves stays in the core beside the stage.
//
//   {"nt_factorint", "(n)", "...", &nt_factorint, Stop::released | Stop::worker | Stop::child},
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base/stop_declaration.hpp"

namespace corvenna::bindings::glue {

enum class Stop : std::uint8_t {
  checks = 0,             // check points alone, the lock held throughout
  released = 1u << 0,     // the core stage runs with the lock given up
  worker = 1u << 1,       // a stage may move to a worker thread
  child = 1u << 2,        // a stage may move to a child process
  undeclared = 1u << 7,   // a row's default: refused when the module is compiled
};

constexpr Stop operator|(Stop a, Stop b) noexcept {
  return static_cast<Stop>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr bool declares(Stop s, Stop bit) noexcept {
  return (static_cast<std::uint8_t>(s) & static_cast<std::uint8_t>(bit)) != 0;
}

// The declaration the stage runners read, for an entry named `entry` (a literal).
constexpr stops::Declared declared(std::string_view entry, Stop s) noexcept {
  std::uint8_t moves = stops::kInline;
  if (declares(s, Stop::worker)) moves |= stops::kWorker;
  if (declares(s, Stop::child)) moves |= stops::kChild;
  return stops::Declared{entry.data(), moves, declares(s, Stop::released)};
}

// The module's count of moves no declaration allowed, for the test module: a library of its own,
// it has its own copy of the count, so it reads the module's through the capsule
// kStopCountsCapsule, a StopCounts.
struct StopCounts {
  std::uint64_t (*undeclared_moves)() noexcept;
  const char* (*last_undeclared_entry)() noexcept;
};
inline constexpr const char* kStopCountsCapsule = "corvenna.__stop_counts__";

// "Class.member" as a constant NUL-terminated text: the entry name a class member's declaration
// carries for diagnostics.
template <std::size_t N>
struct EntryName {
  char text[N] = {};
  constexpr EntryName(std::string_view owner, std::string_view member) {
    std::size_t k = 0;
    for (char c : owner) text[k++] = c;
    text[k++] = '.';
    for (char c : member) text[k++] = c;
    text[k] = '\0';
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

}  // namespace corvenna::bindings::glue
