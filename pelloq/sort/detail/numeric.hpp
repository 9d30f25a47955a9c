// Number kernels shared by the numeric sorts: the f64 text form, reading a BigInt from text,
// correctly rounded rational to double, and the size bound on big-number results.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <gmpxx.h>

namespace pelloq::sort::detail {

// Largest result, in bits of magnitude, that a BigInt or BigRat shift, product or power may
// build. A left shift by a count near the top of the i64 range, a power with a huge exponent or a
// loop of squarings would otherwise try to allocate without bound; such calls give no value
// instead.
inline constexpr std::uint64_t kMaxResultBits = std::uint64_t{1} << 24;

// The f64 "to-string" text: shortest round-trip digits, plain decimal for zero and for
// magnitudes in [1e-4, 1e16), scientific otherwise ("1e16", "1.5e-5"); "NaN", "inf", "-inf".
std::string f64_to_string(double x);

// The number written by `text` in the BigInt "from-string" syntax: an optional sign, a digit,
// then digits and underscores. Nothing for any other text.
std::optional<mpz_class> parse_bigint_text(std::string_view text);

// The double nearest to `q`, ties to even; overflow gives a signed infinity, underflow a signed
// zero, 0 gives +0.0.
double rational_to_double(const mpq_class& q);

// Number of bits of |a|; 0 for zero.
std::uint64_t magnitude_bits(const mpz_class& a);

}  // namespace pelloq::sort::detail
