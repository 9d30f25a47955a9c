// corvenna/flint: the error of the FLINT owners.
//
// FLINT answers misuse (a zero divisor, a result it cannot allocate) by aborting the process. The
// owners check those conditions before calling FLINT and return a FlintError instead, so a bad
// argument from a caller ends one operation, never the interpreter.
#pragma once

#include <cstdint>
#include <string>

namespace corvenna::flint {

// The largest result, in bits of storage, that an operation whose size is set by a small argument
// (an exponent, a coefficient index, a polynomial index) may build: 512 MiB. Past it FLINT's
// allocator would abort or the machine run out of memory long before the answer is useful.
inline constexpr std::uint64_t kMaxResultBits = std::uint64_t{1} << 32;

// The longest dense polynomial the owners build from a degree they are given: one word per
// coefficient within kMaxResultBits.
inline constexpr std::uint64_t kMaxPolyLength = kMaxResultBits / 64;

struct FlintError {
  enum class Kind : std::uint8_t {
    DivisionByZero,   // a zero divisor (integer, polynomial or scalar)
    InexactDivision,  // an exact division whose divisor does not divide the dividend
    ResultTooLarge,   // the result would pass kMaxResultBits / kMaxPolyLength
  };
  Kind kind;

  std::string message() const {
    switch (kind) {
      case Kind::DivisionByZero: return "division by zero";
      case Kind::InexactDivision: return "exact division: the divisor does not divide the dividend";
      case Kind::ResultTooLarge: return "result too large to build";
    }
    return {};
  }
  bool operator==(const FlintError&) const = default;
};

}  // namespace corvenna::flint
