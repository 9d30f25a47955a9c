// corvenna/poolfile: the error of reading or writing a pool file.
//
// A small value: a Kind in the order the binding's mapper sees the variants, its payload, and
// message() giving the user-facing text.
//
//   return std::unexpected(PoolFileError::unknown_node_tag(14));
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace corvenna::poolfile {

struct PoolFileError {
  enum class Kind : std::uint8_t {
    Io = 0,
    BadMagic,
    UnsupportedVersion,
    Truncated,
    InvalidUtf8,
    UnknownDomainTag,
    UnknownNodeTag,
    UnknownPredicateKind,
    InvalidNumeric,
  };
  Kind kind = Kind::Io;
  std::string text;          // Io: the operating system's error text; InvalidNumeric: the text
  std::uint32_t number = 0;  // UnsupportedVersion: the version; Unknown*Tag/Kind: the byte read

  static PoolFileError io(std::string os_error_text) {
    return {Kind::Io, std::move(os_error_text), 0};
  }
  static PoolFileError bad_magic() { return {Kind::BadMagic, {}, 0}; }
  static PoolFileError unsupported_version(std::uint32_t v) {
    return {Kind::UnsupportedVersion, {}, v};
  }
  static PoolFileError truncated() { return {Kind::Truncated, {}, 0}; }
  static PoolFileError invalid_utf8() { return {Kind::InvalidUtf8, {}, 0}; }
  static PoolFileError unknown_domain_tag(std::uint8_t b) {
    return {Kind::UnknownDomainTag, {}, b};
  }
  static PoolFileError unknown_node_tag(std::uint8_t b) { return {Kind::UnknownNodeTag, {}, b}; }
  static PoolFileError unknown_predicate_kind(std::uint8_t b) {
    return {Kind::UnknownPredicateKind, {}, b};
  }
  static PoolFileError invalid_numeric(std::string t) {
    return {Kind::InvalidNumeric, std::move(t), 0};
  }

  // The display text, e.g. "pool file has unknown node tag 14".
  std::string message() const {
    switch (kind) {
      case Kind::Io: return fmt::format("io error: {}", text);
      case Kind::BadMagic: return "not an corvenna pool file (bad magic)";
      case Kind::UnsupportedVersion:
        return fmt::format("unsupported pool file version {}; run `corvenna migrate-pool`", number);
      case Kind::Truncated: return "pool file truncated or incomplete";
      case Kind::InvalidUtf8: return "pool file contains invalid UTF-8";
      case Kind::UnknownDomainTag:
        return fmt::format("pool file has unknown domain tag {}", number);
      case Kind::UnknownNodeTag: return fmt::format("pool file has unknown node tag {}", number);
      case Kind::UnknownPredicateKind:
        return fmt::format("pool file has unknown predicate kind {}", number);
      case Kind::InvalidNumeric: return fmt::format("pool file has invalid numeric: {}", text);
    }
    return {};
  }
};

}  // namespace corvenna::poolfile
