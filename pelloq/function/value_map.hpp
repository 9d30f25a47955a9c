// pelloq/function: a map keyed by value words, in first-insertion order.
//
// The column indexes and the join's tries map value words (ids, integers, symbols) to row
// lists and trie nodes, and iterate them in the order the keys were first added, which fixes
// the order of matches. Keys are single words compared by equality, so the index keeps each key
// beside its entry position: a lookup reads one slot run and then the entry, and the slot of a
// coming lookup can be prefetched.
//
//   ValueMap<std::uint32_t> m;
//   m[Value{7}] = 3;                    // a new key goes to the end
//   if (const std::uint32_t* v = m.find(Value{7})) ...
//   for (const auto& [key, v] : m) ...  // insertion order
//
// Entries are never removed (clear() drops them all). Pointers into the entries are invalidated
// by an insertion, as for std::vector.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

#include "pelloq/ast/resolved.hpp"

namespace pelloq::function {

using ast::Value;

template <class V>
class ValueMap {
 public:
  using value_type = std::pair<Value, V>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }
  [[nodiscard]] bool empty() const noexcept { return entries_.empty(); }
  [[nodiscard]] iterator begin() noexcept { return entries_.begin(); }
  [[nodiscard]] iterator end() noexcept { return entries_.end(); }
  [[nodiscard]] const_iterator begin() const noexcept { return entries_.begin(); }
  [[nodiscard]] const_iterator end() const noexcept { return entries_.end(); }
  // The entry at insertion position `pos` (< size()).
  [[nodiscard]] const value_type& at_index(std::size_t pos) const { return entries_[pos]; }

  [[nodiscard]] const V* find(Value key) const {
    const std::uint32_t pos = position(key);
    return pos == 0 ? nullptr : &entries_[pos - 1].second;
  }
  [[nodiscard]] V* find(Value key) {
    const std::uint32_t pos = position(key);
    return pos == 0 ? nullptr : &entries_[pos - 1].second;
  }
  // The value of `key`, appended as V{} when absent.
  V& operator[](Value key) { return entries_[slot_for(key)].second; }
  // Sets the value of `key`, appending the key when absent.
  template <class VV>
  void insert_or_assign(Value key, VV&& value) {
    entries_[slot_for(key)].second = std::forward<VV>(value);
  }

  // Starts loading the slot a coming lookup of `key` reads first.
  void prefetch(Value key) const noexcept {
    if (slots_.empty()) return;
    const Slot* s = slots_.data() + home(key.bits);
#if defined(__x86_64__)
    // GCC 12 drops __builtin_prefetch on this address computation.
    asm volatile("prefetcht0 %0" : : "m"(*s));
#else
    __builtin_prefetch(s);
#endif
  }
  // Room for n entries without growing the index.
  void reserve(std::size_t n) {
    entries_.reserve(n);
    std::size_t want = kMinSlots;
    while (n * 4 > want * 3) want *= 2;
    if (want > slots_.size()) rehash(want);
  }
  void clear() noexcept {
    entries_.clear();
    std::fill(slots_.begin(), slots_.end(), Slot{});
  }

 private:
  static constexpr std::size_t kMinSlots = 8;
  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t pos_plus1 = 0;  // 0: empty
  };

  [[nodiscard]] std::size_t home(std::uint64_t key) const noexcept {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_) & mask_;
  }
  // Entry position + 1 of `key`, or 0.
  [[nodiscard]] std::uint32_t position(Value key) const noexcept {
    if (slots_.empty()) return 0;
    for (std::size_t i = home(key.bits);; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.pos_plus1 == 0 || s.key == key.bits) return s.pos_plus1;
    }
  }
  // The entry position of `key`, appending it (with V{}) when absent. The index stays at most
  // three quarters full.
  std::size_t slot_for(Value key) {
    if ((entries_.size() + 1) * 4 > slots_.size() * 3)
      rehash(slots_.empty() ? kMinSlots : slots_.size() * 2);
    std::size_t i = home(key.bits);
    for (;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.pos_plus1 == 0) break;
      if (s.key == key.bits) return s.pos_plus1 - 1;
    }
    entries_.emplace_back(key, V{});
    slots_[i] = Slot{key.bits, static_cast<std::uint32_t>(entries_.size())};
    return entries_.size() - 1;
  }
  void rehash(std::size_t n) {
    slots_.assign(n, Slot{});
    mask_ = n - 1;
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(n));
    for (std::size_t p = 0; p < entries_.size(); ++p) {
      std::size_t i = home(entries_[p].first.bits);
      while (slots_[i].pos_plus1 != 0) i = (i + 1) & mask_;
      slots_[i] = Slot{entries_[p].first.bits, static_cast<std::uint32_t>(p + 1)};
    }
  }

  std::vector<value_type> entries_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  unsigned shift_ = 64;
};

}  // namespace pelloq::function
