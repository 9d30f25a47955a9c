// The input-hash index of a Table: hash of an input tuple -> the live row holding it.
//
// Open addressing with linear probing over the first power-of-two part of one array of 32-byte
// slots, at most half full, with backward-shift deletion (no tombstones). reset_for() sizes that
// part to the entries to come and keeps the array when it is big enough: after a compaction the
// index shrinks to the live rows, so lookups stay within a small stretch of memory, and growing
// again reuses pages that are already mapped. A slot holds {row + 1, a word of the hash} and, for
// tables whose tuples all have at most two inputs, a copy of the inputs and of the row's output:
// a lookup then touches one slot run and no row, one cache miss for a hit, and the slot of a
// coming lookup can be prefetched. Wider tables keep the copies empty and the caller compares
// against its rows.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pelloq/function/detail/large_page_allocator.hpp"

namespace pelloq::function::detail {

class RowIndex {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  RowIndex() = default;
  // A copy (the engine copies its tables on push) takes the part in use only.
  RowIndex(const RowIndex& other)
      : slots_(other.slots_.begin(),
               other.slots_.begin() + static_cast<std::ptrdiff_t>(other.active())),
        mask_(other.mask_),
        shift_(other.shift_),
        count_(other.count_) {}
  RowIndex& operator=(const RowIndex& other) {
    if (this != &other) *this = RowIndex(other);
    return *this;
  }
  RowIndex(RowIndex&&) noexcept = default;
  RowIndex& operator=(RowIndex&&) noexcept = default;
  ~RowIndex() = default;

  struct alignas(32) Slot {
    std::uint32_t row_plus1 = 0;  // 0: empty
    std::uint32_t tag = 0;
    std::uint64_t key[2] = {0, 0};  // the inputs, zero-padded; copies only
    std::uint64_t out = 0;          // the row's output; copy only
  };

  [[nodiscard]] std::size_t size() const noexcept { return count_; }
  // Whether one more entry would pass the load bound.
  [[nodiscard]] bool full() const noexcept { return (count_ + 1) * 2 > active(); }
  // Number of slots in use for hashing.
  [[nodiscard]] std::size_t active() const noexcept { return slots_.empty() ? 0 : mask_ + 1; }

  // The row with hash `h` for which `same(row)` holds, or kNone.
  template <class Same>
  [[nodiscard]] std::uint32_t find(std::uint64_t h, Same&& same) const {
    if (count_ == 0) return kNone;
    const std::uint32_t tag = tag_of(h);
    for (std::size_t i = home(tag);; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.row_plus1 == 0) return kNone;
      if (s.tag == tag && same(s.row_plus1 - 1)) return s.row_plus1 - 1;
    }
  }

  // The slot with hash `h` whose copied inputs are {k0, k1}, or null.
  [[nodiscard]] const Slot* find_copied(std::uint64_t h, std::uint64_t k0, std::uint64_t k1) const {
    if (count_ == 0) return nullptr;
    const std::uint32_t tag = tag_of(h);
    for (std::size_t i = home(tag);; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.row_plus1 == 0) return nullptr;
      if (s.tag == tag && s.key[0] == k0 && s.key[1] == k1) return &s;
    }
  }

  // Starts loading the first slot a lookup of hash `h` reads.
  void prefetch(std::uint64_t h) const noexcept {
    if (slots_.empty()) return;
    const Slot* s = slots_.data() + home(tag_of(h));
#if defined(__x86_64__)
    // GCC 12 drops __builtin_prefetch on this address computation.
    asm volatile("prefetcht0 %0" : : "m"(*s));
#else
    __builtin_prefetch(s);
#endif
  }

  // Adds row `row` under hash `h` (no entry for the row exists), with the copies.
  void insert(std::uint64_t h, std::uint32_t row, std::uint64_t k0 = 0, std::uint64_t k1 = 0,
              std::uint64_t out = 0) {
    if (full()) grow();
    place(Slot{row + 1, tag_of(h), {k0, k1}, out});
    ++count_;
  }

  // Removes the entry of row `row`, which is present under hash `h`.
  void erase(std::uint64_t h, std::uint32_t row) {
    std::size_t i = home(tag_of(h));
    while (slots_[i].row_plus1 != row + 1) i = (i + 1) & mask_;
    // Backward shift: pull later members of the run into the hole when their home allows it.
    std::size_t hole = i;
    for (std::size_t j = (i + 1) & mask_; slots_[j].row_plus1 != 0; j = (j + 1) & mask_) {
      const std::size_t k = home(slots_[j].tag);
      // Move slot j into the hole unless its home lies cyclically in (hole, j].
      const bool stays = hole <= j ? (hole < k && k <= j) : (hole < k || k <= j);
      if (!stays) {
        slots_[hole] = slots_[j];
        hole = j;
      }
    }
    slots_[hole] = Slot{};
    --count_;
  }

  void clear() noexcept {
    std::fill(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(active()), Slot{});
    count_ = 0;
  }

  // Empties the index and sizes it for n entries (load at most a half, and at least a quarter
  // once it is past the minimum size), reusing the array when it is big enough.
  void reset_for(std::size_t n) {
    std::size_t want = kMinSlots;
    while ((n + 1) * 2 > want) want *= 2;
    if (want > slots_.size()) {
      slots_ = {};  // the old array goes first: the new one must not join it at the peak
      slots_.assign(want, Slot{});
    } else {
      std::fill(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(want), Slot{});
    }
    set_active(want);
    count_ = 0;
  }

 private:
  static std::uint32_t tag_of(std::uint64_t h) noexcept {
    // The high half of the multiplicative hash mixes every input bit.
    return static_cast<std::uint32_t>(h >> 32) ^ static_cast<std::uint32_t>(h >> 7);
  }
  [[nodiscard]] std::size_t home(std::uint32_t tag) const noexcept {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(tag) * 0x9E3779B97F4A7C15ull) >>
                                    shift_) &
           mask_;
  }
  void place(const Slot& s) {
    std::size_t i = home(s.tag);
    while (slots_[i].row_plus1 != 0) i = (i + 1) & mask_;
    slots_[i] = s;
  }
  static constexpr std::size_t kMinSlots = 16;

  void set_active(std::size_t n) noexcept {
    mask_ = n - 1;
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(n));
  }
  // Doubles the part in use, moving the entries into a new array. The table avoids this by
  // calling reset_for() and entering its rows again, which keeps the array.
  void grow() {
    const std::size_t n = slots_.empty() ? kMinSlots : active() * 2;
    std::vector<Slot, LargePageAllocator<Slot>> old = std::move(slots_);
    const std::size_t used = old.empty() ? 0 : mask_ + 1;
    slots_.assign(n, Slot{});
    set_active(n);
    for (std::size_t i = 0; i < used; ++i)
      if (old[i].row_plus1 != 0) place(old[i]);
  }

  std::vector<Slot, LargePageAllocator<Slot>> slots_;
  std::size_t mask_ = 0;
  unsigned shift_ = 64;
  std::size_t count_ = 0;
};

}  // namespace pelloq::function::detail
