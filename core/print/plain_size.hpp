// corvenna/print: the length of an expression's plain text, found without writing it.
//
// The plain printer (core/kernel/display.hpp) writes a shared sub-expression at every
// occurrence, so a DAG of a few dozen nodes can have a text of 2^60 characters that no printer
// ever finishes. plain_text_size measures the text node by node, each distinct node once, in time
// linear in the distinct nodes (plus the digits of the numbers), and stops counting past a cap,
// so that a caller can refuse or shorten a text before it writes any of it.
//
//   if (print::plain_text_size(e, pool, kCap) > kCap) ...  // the text would pass kCap bytes
#pragma once

#include <cstdint>
#include <string>

#include "core/kernel/expr.hpp"

namespace corvenna::kernel {
class ExprPool;
}

namespace corvenna::print {

// The byte length of to_plain(id, pool) when it is at most `cap`, else cap + 1. An id outside
// the pool stops the operation as the printer does.
[[nodiscard]] std::uint64_t plain_text_size(kernel::ExprId id, const kernel::ExprPool& pool,
                                            std::uint64_t cap);

// Bytes of the expression texts that error messages quote; see shown_or_size.
inline constexpr std::uint64_t kMaxQuotedText = std::uint64_t{1} << 16;

// The plain text of `id` for an error message, or, when that text would pass kMaxQuotedText
// bytes, a short note saying so in its place: a message must not take longer to build than the
// work it reports on.
[[nodiscard]] std::string shown_or_size(kernel::ExprId id, const kernel::ExprPool& pool);

}  // namespace corvenna::print
