// corvenna/groebner: packed monomials, shared by the reducer, the signature-based completion and
// the modular trace.
//
// A monomial in n variables is width = n + 1 words: word 0 the total degree (0 under Lex, where
// it takes no part), then the exponents, last variable first under GrevLex. Here are packing and
// unpacking, the comparison of each order (the words in turn), word-wise divisibility with a
// one-bit-per-variable support mask to test first, the lcm cofactors of a pair, and the dispatch
// from a run-time order to code compiled per order; a term costs one flat run of words and no
// allocation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/base/cancel.hpp"
#include "core/poly/groebner/gbpoly.hpp"

namespace corvenna::poly::groebner::packed {

// A reduction step merges the polynomial with a shifted divisor, in time linear in their `terms`:
// a tick counts a step as one short turn, which it is not once they are long (a lex basis has
// remainders of hundreds of thousands of terms, and 256 such steps took half a second between
// two checks). Such a step checks each time; the check costs little beside the merge.
inline constexpr std::size_t kLongStepTerms = 256;
inline void step_check(std::size_t terms) {
  if (terms >= kLongStepTerms) {
    cancel::check();
  } else {
    cancel::tick();
  }
}

inline void pack(const Exponents& e, MonomialOrder order, std::uint32_t* out) {
  const std::size_t n = e.size();
  out[0] = order == MonomialOrder::Lex ? 0 : static_cast<std::uint32_t>(total_degree(e));
  for (std::size_t k = 0; k < n; ++k)
    out[1 + k] = order == MonomialOrder::GrevLex ? e[n - 1 - k] : e[k];
}

inline Exponents unpack(const std::uint32_t* m, MonomialOrder order, std::size_t n) {
  Exponents e(n);
  for (std::size_t k = 0; k < n; ++k) e[k] = order == MonomialOrder::GrevLex ? m[n - k] : m[1 + k];
  return e;
}

template <MonomialOrder O>
int packed_cmp(const std::uint32_t* a, const std::uint32_t* b, std::size_t width) noexcept {
  if constexpr (O == MonomialOrder::GrevLex) {
    if (a[0] != b[0]) return a[0] < b[0] ? -1 : 1;
    for (std::size_t k = 1; k < width; ++k) {
      if (a[k] != b[k]) return a[k] > b[k] ? -1 : 1;
    }
  } else {
    for (std::size_t k = O == MonomialOrder::Lex ? 1 : 0; k < width; ++k) {
      if (a[k] != b[k]) return a[k] < b[k] ? -1 : 1;
    }
  }
  return 0;
}

inline bool packed_divides(const std::uint32_t* a, const std::uint32_t* b,
                           std::size_t width) noexcept {
  for (std::size_t k = 0; k < width; ++k) {
    if (a[k] > b[k]) return false;
  }
  return true;
}

// The cofactors of a pair of packed monomials: ua·a = ub·b = lcm(a, b), word 0 of each its
// degree (0 under Lex). ua and ub hold width words.
inline void lcm_cofactors(const std::uint32_t* a, const std::uint32_t* b, std::size_t width,
                          MonomialOrder order, std::uint32_t* ua, std::uint32_t* ub) noexcept {
  ua[0] = ub[0] = 0;
  for (std::size_t k = 1; k < width; ++k) {
    const std::uint32_t l = a[k] > b[k] ? a[k] : b[k];
    ua[k] = l - a[k];
    ub[k] = l - b[k];
    if (order != MonomialOrder::Lex) {
      ua[0] += ua[k];
      ub[0] += ub[k];
    }
  }
}

// One bit per variable that occurs (variables past 64 share bits): a cheap test before the
// word-wise divisibility.
inline std::uint64_t support_mask(const std::uint32_t* m, std::size_t width) noexcept {
  std::uint64_t mask = 0;
  for (std::size_t k = 1; k < width; ++k) {
    if (m[k] != 0) mask |= std::uint64_t{1} << ((k - 1) % 64);
  }
  return mask;
}

// f.template operator()<O>() for the run-time order: the inner loops are compiled per order.
template <typename F>
decltype(auto) with_order(MonomialOrder order, F&& f) {
  switch (order) {
    case MonomialOrder::Lex: return f.template operator()<MonomialOrder::Lex>();
    case MonomialOrder::GrLex: return f.template operator()<MonomialOrder::GrLex>();
    case MonomialOrder::GrevLex: break;
  }
  return f.template operator()<MonomialOrder::GrevLex>();
}

}  // namespace corvenna::poly::groebner::packed
