// corvenna/poolfile, internal: codes of the file format and the texts of its fields.
#pragma once

#include <mpfr.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/kernel/expr.hpp"

namespace corvenna::poolfile::detail {

inline constexpr std::string_view kMagic = "CVNP";

// The oldest version that has each node tag; a tag newer than the file's version is unknown.
inline constexpr std::array<std::uint32_t, kernel::kNodeKindCount> kTagSince = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // Symbol .. Predicate
    2, 2,                          // Forall, Exists
    3,                             // BigO
    5,                             // RootSum
};
// Symbols carry their commutative byte from this version on (older ones are all commutative).
inline constexpr std::uint32_t kCommutativeByteSince = 4;

// Predicate kinds have their own order in files: Eq, Ne, Lt, Le, Gt, Ge, And, Or, Not, True, False.
using kernel::PredicateKind;
inline constexpr std::array<PredicateKind, kernel::kPredicateKindCount> kPredicateOfFileCode = {
    PredicateKind::Eq,  PredicateKind::Ne,   PredicateKind::Lt,    PredicateKind::Le,
    PredicateKind::Gt,  PredicateKind::Ge,   PredicateKind::And,   PredicateKind::Or,
    PredicateKind::Not, PredicateKind::True, PredicateKind::False,
};
// The same translation in the other direction, indexed by the memory kind (Lt, Le, ... False).
inline constexpr std::array<std::uint8_t, kernel::kPredicateKindCount> kFileCodeOfPredicate = {
    2, 3, 4, 5, 0, 1, 6, 7, 8, 9, 10,
};
constexpr bool predicate_tables_agree() {
  for (std::size_t c = 0; c < kPredicateOfFileCode.size(); ++c)
    if (kFileCodeOfPredicate[static_cast<std::size_t>(kPredicateOfFileCode[c])] != c) return false;
  return true;
}
static_assert(predicate_tables_agree());

// Appends the file text of a float value: "0", "-0", "@inf@", "-@inf@", "@NaN@", "-@NaN@", or
// MPFR's exact base-16 digits with "." after the first e digits when 1 <= e <= m, else as
// d1.d2...dm@<e-1>.
void append_float_text(std::string& out, mpfr_srcptr x);

// Parses the decimal text "-"? digits into `out`; false for anything else.
bool parse_decimal(const std::string& text, mpz_ptr out);

// Parses a float text (the writer's forms, digits of either case, "@" exponent with an optional
// sign) into `out` at its precision, rounding to nearest; false for anything else.
bool parse_float_text(const std::string& text, mpfr_ptr out);

}  // namespace corvenna::poolfile::detail
