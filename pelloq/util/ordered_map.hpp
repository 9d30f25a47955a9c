// pelloq/util: insertion-ordered hash map and set.
//
// The engine's registries, tables and variable sets iterate in the order keys were first
// inserted, so everything the engine prints is deterministic. Both containers are a vector of
// entries plus an open-addressing index of entry positions, hashed with WordHash (the fixed
// multiplicative hash of hash.hpp) unless another hasher is given.
//
//   InsertionOrderedMap<InternedSymbol, SortRef> sorts;
//   sorts.insert_or_assign(name, sort);        // a new key goes to the end
//   if (const SortRef* s = sorts.find(name)) use(*s);
//   for (const auto& [name, sort] : sorts) ...  // insertion order
//
// Re-inserting a key replaces its value and keeps its first position. Entries are never
// removed (nothing in the engine removes a key), so a position, once given, stays valid.
// Iterators and pointers into the entries are invalidated by an insertion, as for std::vector.
// Keys must not be changed through the entries.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "pelloq/util/hash.hpp"

namespace pelloq::util {
namespace detail {

// Open-addressing index from hash to entry position; linear probing over a power-of-two table
// whose slots hold position + 1 (0 is empty). The high bits of the hash choose the first slot.
class OrderedIndex {
 public:
  [[nodiscard]] std::size_t size() const noexcept { return hashes_.size(); }
  [[nodiscard]] std::uint64_t hash_at(std::size_t pos) const noexcept { return hashes_[pos]; }

  // Position of the entry with hash `h` for which `same(pos)` holds, or none.
  template <class Same>
  [[nodiscard]] std::optional<std::size_t> find(std::uint64_t h, Same&& same) const {
    if (slots_.empty()) return std::nullopt;
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = first_slot(h);; i = (i + 1) & mask) {
      std::uint32_t s = slots_[i];
      if (s == 0) return std::nullopt;
      std::size_t pos = s - 1;
      if (hashes_[pos] == h && same(pos)) return pos;
    }
  }

  // Records a new entry at position size() with hash `h` (the caller has checked that no equal
  // key is present).
  void push(std::uint64_t h) {
    if ((hashes_.size() + 1) * 4 > slots_.size() * 3) grow(slots_.empty() ? 8 : slots_.size() * 2);
    hashes_.push_back(h);
    place(hashes_.size() - 1);
  }

  void reserve(std::size_t n) {
    hashes_.reserve(n);
    std::size_t want = 8;
    while (n * 4 > want * 3) want *= 2;
    if (want > slots_.size()) grow(want);
  }

  void clear() noexcept {
    hashes_.clear();
    slots_.clear();
    shift_ = 64;
  }

 private:
  [[nodiscard]] std::size_t first_slot(std::uint64_t h) const noexcept {
    return shift_ >= 64 ? 0 : static_cast<std::size_t>(h >> shift_);
  }
  void place(std::size_t pos) {
    std::size_t mask = slots_.size() - 1;
    std::size_t i = first_slot(hashes_[pos]);
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = static_cast<std::uint32_t>(pos + 1);
  }
  void grow(std::size_t n) {
    slots_.assign(n, 0);
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(n));
    for (std::size_t pos = 0; pos < hashes_.size(); ++pos) place(pos);
  }

  std::vector<std::uint64_t> hashes_;  // per entry, in entry order
  std::vector<std::uint32_t> slots_;
  unsigned shift_ = 64;
};

}  // namespace detail

template <class K, class V, class Hash = WordHash<K>, class Eq = std::equal_to<K>>
class InsertionOrderedMap {
 public:
  using value_type = std::pair<K, V>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  InsertionOrderedMap() = default;
  InsertionOrderedMap(std::initializer_list<value_type> init) {
    for (const auto& [k, v] : init) insert_or_assign(k, v);
  }

  [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }
  [[nodiscard]] bool empty() const noexcept { return entries_.empty(); }
  iterator begin() noexcept { return entries_.begin(); }
  iterator end() noexcept { return entries_.end(); }
  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }

  // The entry at insertion position `pos` (< size()).
  [[nodiscard]] const value_type& at_index(std::size_t pos) const { return entries_[pos]; }
  [[nodiscard]] value_type& at_index(std::size_t pos) { return entries_[pos]; }

  // Insertion position of `key`, or none.
  [[nodiscard]] std::optional<std::size_t> index_of(const K& key) const {
    return index_.find(hash_(key), [&](std::size_t pos) { return eq_(entries_[pos].first, key); });
  }
  [[nodiscard]] bool contains(const K& key) const { return index_of(key).has_value(); }
  [[nodiscard]] const V* find(const K& key) const {
    auto pos = index_of(key);
    return pos ? &entries_[*pos].second : nullptr;
  }
  [[nodiscard]] V* find(const K& key) {
    auto pos = index_of(key);
    return pos ? &entries_[*pos].second : nullptr;
  }

  // Inserts (key, value) at the end, or replaces the value of a present key in its place.
  // Returns the key's position and whether it was new.
  template <class VV>
  std::pair<std::size_t, bool> insert_or_assign(const K& key, VV&& value) {
    std::uint64_t h = hash_(key);
    if (auto pos = index_.find(h, [&](std::size_t p) { return eq_(entries_[p].first, key); })) {
      entries_[*pos].second = std::forward<VV>(value);
      return {*pos, false};
    }
    index_.push(h);
    entries_.emplace_back(key, std::forward<VV>(value));
    return {entries_.size() - 1, true};
  }

  // The value of `key`, inserted at the end as V{} when absent.
  V& operator[](const K& key) {
    std::uint64_t h = hash_(key);
    if (auto pos = index_.find(h, [&](std::size_t p) { return eq_(entries_[p].first, key); }))
      return entries_[*pos].second;
    index_.push(h);
    entries_.emplace_back(key, V{});
    return entries_.back().second;
  }

  void reserve(std::size_t n) {
    entries_.reserve(n);
    index_.reserve(n);
  }
  void clear() noexcept {
    entries_.clear();
    index_.clear();
  }

  // Same entries in the same order.
  friend bool operator==(const InsertionOrderedMap& a, const InsertionOrderedMap& b) {
    return a.entries_ == b.entries_;
  }

 private:
  std::vector<value_type> entries_;
  detail::OrderedIndex index_;
  [[no_unique_address]] Hash hash_{};
  [[no_unique_address]] Eq eq_{};
};

template <class K, class Hash = WordHash<K>, class Eq = std::equal_to<K>>
class InsertionOrderedSet {
 public:
  using value_type = K;
  using const_iterator = typename std::vector<K>::const_iterator;

  InsertionOrderedSet() = default;
  InsertionOrderedSet(std::initializer_list<K> init) {
    for (const auto& k : init) insert(k);
  }

  [[nodiscard]] std::size_t size() const noexcept { return keys_.size(); }
  [[nodiscard]] bool empty() const noexcept { return keys_.empty(); }
  const_iterator begin() const noexcept { return keys_.begin(); }
  const_iterator end() const noexcept { return keys_.end(); }
  [[nodiscard]] const K& at_index(std::size_t pos) const { return keys_[pos]; }
  // The keys in insertion order.
  [[nodiscard]] const std::vector<K>& keys() const noexcept { return keys_; }

  [[nodiscard]] std::optional<std::size_t> index_of(const K& key) const {
    return index_.find(hash_(key), [&](std::size_t pos) { return eq_(keys_[pos], key); });
  }
  [[nodiscard]] bool contains(const K& key) const { return index_of(key).has_value(); }

  // Adds `key` at the end unless an equal key is present. Returns its position and whether it
  // was new.
  template <class KK>
  std::pair<std::size_t, bool> insert(KK&& key) {
    std::uint64_t h = hash_(key);
    if (auto pos = index_.find(h, [&](std::size_t p) { return eq_(keys_[p], key); }))
      return {*pos, false};
    index_.push(h);
    keys_.emplace_back(std::forward<KK>(key));
    return {keys_.size() - 1, true};
  }

  void reserve(std::size_t n) {
    keys_.reserve(n);
    index_.reserve(n);
  }
  void clear() noexcept {
    keys_.clear();
    index_.clear();
  }

  friend bool operator==(const InsertionOrderedSet& a, const InsertionOrderedSet& b) {
    return a.keys_ == b.keys_;
  }

 private:
  std::vector<K> keys_;
  detail::OrderedIndex index_;
  [[no_unique_address]] Hash hash_{};
  [[no_unique_address]] Eq eq_{};
};

}  // namespace pelloq::util
