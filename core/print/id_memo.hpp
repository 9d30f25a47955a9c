// corvenna/print: IdMemo, a per-call map from the ids of one expression to 32-bit values.
//
// The printers ask it several times for every edge of the expression, so it avoids hashing on
// the common path: ids live in pages of 128 consecutive ids, found through a hash map of pages
// with the last page remembered. An expression's nodes are mostly created together, so runs of
// lookups stay within one page; an expression scattered over a large pool costs one small page per
// scattered node.
//
//   IdMemo m;
//   m.set(id, 7);
//   if (m.find(id) != IdMemo::kNone) ...
#pragma once

#include <absl/container/flat_hash_map.h>

#include <array>
#include <cstdint>
#include <memory>

#include "core/kernel/expr.hpp"

namespace corvenna::print {

class IdMemo {
 public:
  static constexpr std::uint32_t kNone = ~std::uint32_t{0};

  // The value stored for `id`, or kNone.
  std::uint32_t find(kernel::ExprId id) const {
    const Page* p = page(id.value >> kPageBits);
    return p == nullptr ? kNone : (*p)[id.value & kPageMask];
  }
  bool contains(kernel::ExprId id) const { return find(id) != kNone; }

  // Stores `value` (not kNone) for `id`.
  void set(kernel::ExprId id, std::uint32_t value) {
    const std::uint32_t key = id.value >> kPageBits;
    Page* p = page(key);
    if (p == nullptr) {
      auto fresh = std::make_unique<Page>();
      fresh->fill(kNone);
      p = fresh.get();
      pages_.emplace(key, std::move(fresh));
      last_key_ = key;
      last_ = p;
    }
    (*p)[id.value & kPageMask] = value;
  }

 private:
  static constexpr unsigned kPageBits = 7;
  static constexpr std::uint32_t kPageMask = (1u << kPageBits) - 1;
  using Page = std::array<std::uint32_t, 1u << kPageBits>;

  Page* page(std::uint32_t key) const {
    if (key != last_key_) {
      const auto it = pages_.find(key);
      last_key_ = key;
      last_ = it == pages_.end() ? nullptr : it->second.get();
    }
    return last_;
  }

  absl::flat_hash_map<std::uint32_t, std::unique_ptr<Page>> pages_;
  mutable std::uint32_t last_key_ = ~std::uint32_t{0};  // no id has this page key
  mutable Page* last_ = nullptr;
};

}  // namespace corvenna::print
