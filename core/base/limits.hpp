// corvenna/base: the size limits that keep small inputs from asking for huge results.
//
// An operation whose result size a small input can make huge (a power, a product, a precision, a
// point count) checks these before it allocates, and past them leaves the expression unevaluated
// or refuses with an error naming the limit. Memory exhaustion below the limits still raises (see
// core/flint/alloc.hpp); the limits make the common runaway cases fail fast instead of after
// minutes of work.
#pragma once

#include <cstdint>

namespace corvenna {

// Bits of an exact constant that simplification folds into an expression (a power, product or
// sum of numbers): past it the expression stays unevaluated. Tighter than the number limit below
// because a folded value lives on in the expression, is printed, compared and stored.
inline constexpr std::uint64_t kMaxFoldedBits = std::uint64_t{1} << 20;

// Bits of one number built from smaller ones (a folded constant, a float or ball operation's
// precision): 2^26 bits is about 20 million decimal digits, 8 MiB.
inline constexpr std::uint64_t kMaxNumberBits = std::uint64_t{1} << 26;

// Points of one sampled evaluation (a plot, a batch call): 2^24 doubles are 128 MiB.
inline constexpr std::uint64_t kMaxPoints = std::uint64_t{1} << 24;

}  // namespace corvenna
