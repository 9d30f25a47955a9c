// corvenna/base: the decimal text of a big integer, which a stop can end.
//
// GMP's conversion is one long call with no check in it (0.16 s at 6.6 million bits, 2 s at 53
// million): from kLongDecimalBits on it runs through the host's offload (a child process that a
// stop kills); below, it takes a few milliseconds at most and runs here.
#pragma once

#include <gmpxx.h>

#include <cstddef>
#include <string>

#include "core/base/cancel.hpp"
#include "core/base/offload.hpp"

namespace corvenna {

inline constexpr std::size_t kLongDecimalBits = std::size_t{1} << 20;

inline std::string decimal_text(const mpz_class& v) {
  if (mpz_sizeinbase(v.get_mpz_t(), 2) < kLongDecimalBits) return v.get_str();
  cancel::check();
  return offload::run([](const void* z) { return static_cast<const mpz_class*>(z)->get_str(); },
                      &v);
}

}  // namespace corvenna
