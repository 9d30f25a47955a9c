// corvenna/base: sorting long lists with stop checks.
//
// std::sort of ten million ids runs for about a second with no check in it: a Ctrl-C that comes
// then waits for the sort. cancel::sort and cancel::stable_sort sort a short range with the
// standard algorithm (no overhead where lists are short, as nearly all are) and a long one as
// sorted blocks merged pairwise, with cancel::check() between blocks and every few thousand
// merged elements.
//
// Trivially copyable elements are sorted in two scratch copies and copied back: a stop leaves
// the range as it was, so a list that outlives the call is never found half merged. Others are
// sorted through a permutation of their indices, applied by swaps: a stop leaves the range a
// permutation of what it was, as std::sort does when its comparison throws.
//
// Header-only and free of every other library, like cancel.hpp.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/base/cancel.hpp"

namespace corvenna::cancel {

// Ranges up to this length are sorted in one call of the standard algorithm: a few hundred
// microseconds at most.
inline constexpr std::size_t kSortBlock = std::size_t{1} << 14;

namespace detail {

inline constexpr std::size_t kMergeChunk = 4096;

// Merges the sorted runs [a, mid) and [mid, end) into out, taking from the first run on ties
// (stable), with a check every kMergeChunk elements.
template <class T, class Less>
void merge_checked(const T* a, const T* mid, const T* end, T* out, Less& less) {
  const T* b = mid;
  std::size_t since = 0;
  while (a != mid && b != end) {
    if (less(*b, *a)) {
      *out++ = *b++;
    } else {
      *out++ = *a++;
    }
    if (++since == kMergeChunk) {
      since = 0;
      check();
    }
  }
  out = std::copy(a, mid, out);
  std::copy(b, end, out);
}

// Sorts v (a scratch copy) by blocks and pairwise merges; the sorted elements end in v.
template <class T, class Less>
void block_merge_sort(std::vector<T>& v, Less& less, bool stable) {
  const std::size_t n = v.size();
  for (std::size_t lo = 0; lo < n; lo += kSortBlock) {
    check();
    const auto first = v.begin() + static_cast<std::ptrdiff_t>(lo);
    const auto last = v.begin() + static_cast<std::ptrdiff_t>(std::min(n, lo + kSortBlock));
    if (stable) {
      std::stable_sort(first, last, std::ref(less));
    } else {
      std::sort(first, last, std::ref(less));
    }
  }
  // Default-initialised: every element is written by the first merge pass before it is read.
  const std::unique_ptr<T[]> other(new T[n]);
  T* src = v.data();
  T* dst = other.get();
  for (std::size_t width = kSortBlock; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(n, lo + width);
      const std::size_t hi = std::min(n, lo + 2 * width);
      merge_checked(src + lo, src + mid, src + hi, dst + lo, less);
    }
    std::swap(src, dst);
  }
  if (src != v.data()) std::copy(src, src + n, v.data());
}

template <class It, class Less>
void sort_long(It first, It last, Less less, bool stable) {
  using T = std::iter_value_t<It>;
  const std::size_t n = static_cast<std::size_t>(last - first);
  if constexpr (std::is_trivially_copyable_v<T> && std::is_default_constructible_v<T>) {
    std::vector<T> v(first, last);
    block_merge_sort(v, less, stable);
    std::copy(v.begin(), v.end(), first);
  } else {
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    auto by_element = [&](std::size_t i, std::size_t j) { return less(first[i], first[j]); };
    block_merge_sort(order, by_element, stable);
    // Position i takes the element at order[i]: applied along the permutation's cycles by
    // swaps, so that a stop between two swaps leaves every element in the range, and no copy of
    // millions of elements is made and freed.
    using std::swap;
    std::size_t steps = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (order[i] == i) continue;
      std::size_t j = i;
      while (order[j] != i) {
        if (++steps % kMergeChunk == 0) check();
        const std::size_t from = order[j];
        swap(first[j], first[from]);
        order[j] = j;
        j = from;
      }
      order[j] = j;
    }
  }
}

template <class It, class Less>
void sort_any(It first, It last, Less less, bool stable) {
  if (static_cast<std::size_t>(last - first) > kSortBlock) {
    sort_long(first, last, std::move(less), stable);
  } else if (stable) {
    std::stable_sort(first, last, less);
  } else {
    std::sort(first, last, less);
  }
}

}  // namespace detail

// std::sort with stop checks for long ranges (random-access iterators).
template <class It, class Less = std::less<>>
void sort(It first, It last, Less less = {}) {
  detail::sort_any(first, last, std::move(less), false);
}

// A sorted copy of a range of trivially copyable elements, with stop checks for long ranges: one
// copy where sorting a copy with cancel::sort would make two.
template <class It, class Less = std::less<>>
std::vector<std::iter_value_t<It>> sorted_copy(It first, It last, Less less = {}) {
  using T = std::iter_value_t<It>;
  static_assert(std::is_trivially_copyable_v<T> && std::is_default_constructible_v<T>);
  std::vector<T> v(first, last);
  if (v.size() <= kSortBlock) {
    std::sort(v.begin(), v.end(), less);
  } else {
    detail::block_merge_sort(v, less, false);
  }
  return v;
}

// std::stable_sort with stop checks for long ranges.
template <class It, class Less = std::less<>>
void stable_sort(It first, It last, Less less = {}) {
  detail::sort_any(first, last, std::move(less), true);
}

}  // namespace corvenna::cancel
