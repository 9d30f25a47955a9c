// pelloq/util: the word hash of the engine's maps and sets.
//
// The engine's printed output must not depend on a per-process seed, so its maps use a fixed
// multiplicative hash over 64-bit words: state' = (rotl(state, 5) xor word) * 0x517cc1b727220a95,
// wrapping. One word hashed from state 0 is therefore word * K, which is how a 32-bit symbol id
// is hashed. A list folds its length first, then its elements.
//
//   FxHasher h; h.add(xs.size()); for (auto x : xs) h.add(x); use(h.finish());
//
// Tables that index by this hash should take the high bits of the product (the low bits of a
// multiplicative hash only depend on the low bits of the word); InsertionOrderedMap does.
#pragma once

#include <bit>
#include <cstdint>
#include <type_traits>

namespace pelloq::util {

inline constexpr std::uint64_t kFxMultiplier = 0x517cc1b727220a95ULL;

// One step of the fold.
[[nodiscard]] constexpr std::uint64_t fx_add(std::uint64_t state, std::uint64_t word) noexcept {
  return (std::rotl(state, 5) ^ word) * kFxMultiplier;
}

// A running fold, starting from 0.
struct FxHasher {
  std::uint64_t state = 0;
  constexpr void add(std::uint64_t word) noexcept { state = fx_add(state, word); }
  [[nodiscard]] constexpr std::uint64_t finish() const noexcept { return state; }
};

// The hash functor of the engine's maps. Integral and enum keys hash as one word; a key type of
// its own provides `std::uint64_t fx_hash() const` (InternedSymbol does).
template <class T>
struct WordHash {
  [[nodiscard]] constexpr std::uint64_t operator()(const T& v) const noexcept {
    if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
      return fx_add(0, static_cast<std::uint64_t>(v));
    } else {
      return v.fx_hash();
    }
  }
};

}  // namespace pelloq::util
