// Early return of the error of a std::expected, for every pelloq layer.
//   PELLOQ_TRY(auto name, sexp.expect_atom("sort name"));
#pragma once

#include <expected>
#include <utility>

// Evaluates a std::expected once, then returns its error from the enclosing function or carries
// on.
#define PELLOQ_DETAIL_CAT2(a, b) a##b
#define PELLOQ_DETAIL_CAT(a, b) PELLOQ_DETAIL_CAT2(a, b)
#define PELLOQ_TRY(lhs, expr) PELLOQ_DETAIL_TRY(lhs, expr, PELLOQ_DETAIL_CAT(pelloq_try_, __LINE__))
// Separate statements, not a block, keep a variable declared in lhs in scope afterwards; an
// unbraced if would guard only the first.
#define PELLOQ_DETAIL_TRY(lhs, expr, tmp)                               \
  auto tmp = (expr);                                                    \
  if (!tmp.has_value()) return std::unexpected(std::move(tmp).error()); \
  lhs = std::move(tmp).value()
#define PELLOQ_TRY_VOID(expr)                                                               \
  do {                                                                                      \
    auto pelloq_try_v = (expr);                                                             \
    if (!pelloq_try_v.has_value()) return std::unexpected(std::move(pelloq_try_v).error()); \
  } while (false)
