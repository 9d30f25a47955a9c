// pelloq/util: InternedSymbol, the process-wide string interner.
//
// Every name in pelloq (functions, sorts, variables, rule sets, the texts of String values) is an
// InternedSymbol: a 32-bit handle into one table per process. Equal texts give equal symbols, so
// comparing or hashing a name is one word operation. Texts are kept for the life of the process
// and never move, so the view that str() returns stays valid for ever.
//
//   InternedSymbol f = InternedSymbol::intern("f");
//   assert(f == InternedSymbol::intern("f") && f.str() == "f");
//
// Concurrency: intern() may be called from any thread; it takes the interner's lock only when
// the text has not been seen by the calling thread before. str() takes no lock: a slot is
// published before its id is handed out. The default symbol (id 0) is the empty text, which
// pelloq uses as a real name (the default rule set).
#pragma once

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "pelloq/util/hash.hpp"

namespace pelloq::util {

class InternedSymbol {
 public:
  // The empty text.
  constexpr InternedSymbol() noexcept = default;

  // The symbol of `text`, adding the text to the table on first use.
  [[nodiscard]] static InternedSymbol intern(std::string_view text);

  // The symbol with id `id`; `id` must come from id() of a symbol of this process (the String
  // sort stores symbols as value words). An id never handed out stops the operation.
  [[nodiscard]] static InternedSymbol from_id(std::uint32_t id);

  // The interned text. Valid for the life of the process.
  [[nodiscard]] std::string_view str() const noexcept;

  [[nodiscard]] constexpr std::uint32_t id() const noexcept { return id_; }
  [[nodiscard]] constexpr bool empty() const noexcept { return id_ == 0; }
  [[nodiscard]] constexpr std::uint64_t fx_hash() const noexcept { return fx_add(0, id_); }

  friend constexpr bool operator==(InternedSymbol, InternedSymbol) noexcept = default;

 private:
  constexpr explicit InternedSymbol(std::uint32_t id) noexcept : id_(id) {}
  std::uint32_t id_ = 0;
};

// Number of distinct texts interned so far (the empty text included).
[[nodiscard]] std::uint32_t interned_symbol_count() noexcept;

}  // namespace pelloq::util

template <>
struct fmt::formatter<pelloq::util::InternedSymbol> : fmt::formatter<std::string_view> {
  auto format(pelloq::util::InternedSymbol s, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(s.str(), ctx);
  }
};

template <>
struct std::hash<pelloq::util::InternedSymbol> {
  std::size_t operator()(pelloq::util::InternedSymbol s) const noexcept { return s.fx_hash(); }
};
