// corvenna/lattice: the error types of LLL lattice reduction and of the integer-relation search.
//
// A Kind in the order the binding's mapper sees the variants, its payload, and message() giving the
// user-facing text. PslqError::Lattice wraps a LatticeError and shows its text unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <gmpxx.h>

namespace corvenna::lattice {

struct LatticeError {
  enum class Kind : std::uint8_t { Empty, RaggedRow, BadDelta, Aborted };
  Kind kind;
  std::uint64_t row = 0;       // RaggedRow: index of the first offending row
  std::uint64_t expected = 0;  // RaggedRow: length of row 0
  std::uint64_t len = 0;       // RaggedRow: length of the offending row
  std::uint64_t swaps = 0;     // Aborted
  mpq_class delta{};           // BadDelta: the rejected factor (not shown in the text)

  static LatticeError empty() { return {Kind::Empty}; }
  static LatticeError ragged_row(std::uint64_t row, std::uint64_t expected, std::uint64_t len) {
    return {Kind::RaggedRow, row, expected, len};
  }
  static LatticeError bad_delta(mpq_class d) { return {Kind::BadDelta, 0, 0, 0, 0, std::move(d)}; }
  static LatticeError aborted(std::uint64_t swaps) { return {Kind::Aborted, 0, 0, 0, swaps}; }

  std::string message() const {
    switch (kind) {
      case Kind::Empty: return "LLL expects at least one basis row";
      case Kind::RaggedRow:
        return fmt::format("row {} has length {}; expected ambient dimension {}", row, len,
                           expected);
      case Kind::BadDelta:
        return "LLL Lov\u00e1sz factor \u03b4 must lie strictly between \u00bc and 1";
      case Kind::Aborted:
        return fmt::format(
            "LLL reduction aborted after {} swaps (degenerate span or oversized basis)", swaps);
    }
    return {};
  }
  bool operator==(const LatticeError& o) const {
    return kind == o.kind && row == o.row && expected == o.expected && len == o.len &&
           swaps == o.swaps && delta == o.delta;
  }
};

struct PslqError {
  enum class Kind : std::uint8_t { TooFew, Vanished, Precision, Lattice };
  Kind kind;
  std::int64_t precision_bits = 0;                  // Precision: the requested precision
  LatticeError lattice{LatticeError::Kind::Empty};  // Lattice only

  static PslqError too_few() { return {Kind::TooFew}; }
  static PslqError vanished() { return {Kind::Vanished}; }
  static PslqError precision(std::int64_t bits) { return {Kind::Precision, bits}; }
  static PslqError from_lattice(LatticeError e) { return {Kind::Lattice, 0, std::move(e)}; }

  std::string message() const {
    switch (kind) {
      case Kind::TooFew: return "guess_integer_relation needs at least two floating scalars";
      case Kind::Vanished: return "scaled magnitudes vanished (check precision or literals)";
      case Kind::Precision:
        return fmt::format("precision_bits ({}); require \u226564 MPFR bits", precision_bits);
      case Kind::Lattice: return lattice.message();
    }
    return {};
  }
  bool operator==(const PslqError&) const = default;
};

}  // namespace corvenna::lattice
