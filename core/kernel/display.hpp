// corvenna/kernel: the plain-text printer.
//
// The system's default one-line text of an expression: derivation texts, error messages and the
// Python string form use it. Simple and unambiguous rather than pretty: every sum and product is
// fully parenthesised and nothing is reordered. Printing is linear in the size of the expression
// tree (shared sub-expressions are printed at every occurrence) and walks without recursion, so
// arbitrarily deep expressions print.
//
//   std::string t = to_plain(e, pool);                       // "(x + 1)^2"
//   fmt::format("cannot integrate {}", ExprDisplay{pool, e});
//   std::cout << ExprDisplay{pool, e};
#pragma once

#include <fmt/format.h>

#include <iosfwd>
#include <string>

#include "core/kernel/expr.hpp"

namespace corvenna::kernel {

class ExprPool;

// Appends the plain text of `id` to `out`. An id outside the pool stops the operation with
// "ExprPool: ExprId out of range" (what was appended before the stop stays in `out`).
void write_plain(std::string& out, ExprId id, const ExprPool& pool);

// The plain text of `id` as a new string.
std::string to_plain(ExprId id, const ExprPool& pool);

// A pool and an id whose text form is the plain text of the expression.
struct ExprDisplay {
  const ExprPool& pool;
  ExprId id;

  ExprDisplay(const ExprPool& p, ExprId i) noexcept : pool(p), id(i) {}

  // The plain text of (pool, id).
  static std::string display(const ExprPool& pool, ExprId id) { return to_plain(id, pool); }

  std::string to_string() const { return to_plain(id, pool); }
  void write_to(std::string& out) const { write_plain(out, id, pool); }
};

// Writes the plain text; a failing stream is left failed (nothing further is written).
std::ostream& operator<<(std::ostream& os, const ExprDisplay& d);

}  // namespace corvenna::kernel

// fmt::format("{}", ExprDisplay{pool, id}).
template <>
struct fmt::formatter<corvenna::kernel::ExprDisplay> : fmt::formatter<fmt::string_view> {
  template <typename FormatContext>
  auto format(const corvenna::kernel::ExprDisplay& d, FormatContext& ctx) const {
    const std::string text = d.to_string();
    return fmt::formatter<fmt::string_view>::format(fmt::string_view(text), ctx);
  }
};
