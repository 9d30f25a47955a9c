// corvenna/base: passing a failure up, the one way.
//
// A fallible step returns std::expected; its caller usually hands a failure on unchanged and
// goes on with the value otherwise. These macros are that ladder, written once:
//
//   CORVENNA_TRY(auto tokens, tokenize(text));     // declares tokens from the value
//   CORVENNA_TRY(value, number(t, pool));          // assigns to an existing variable
//   CORVENNA_TRY_VOID(expect_rparen(r));           // only the failure matters
//
// On failure the enclosing function returns std::unexpected of the error, moved; its own error
// type must be constructible from that error. `expr` is evaluated once.
#pragma once

#include <expected>
#include <utility>

#define CORVENNA_TRY_CONCAT_INNER_(a, b) a##b
#define CORVENNA_TRY_CONCAT_(a, b) CORVENNA_TRY_CONCAT_INNER_(a, b)

#define CORVENNA_TRY_IMPL_(tmp, lhs, expr)                              \
  auto tmp = (expr);                                                    \
  if (!tmp.has_value()) return std::unexpected(std::move(tmp).error()); \
  lhs = std::move(*tmp)

// `lhs` is a declaration (`auto x`, `const T x`) or an lvalue; it receives the moved value.
#define CORVENNA_TRY(lhs, expr) \
  CORVENNA_TRY_IMPL_(CORVENNA_TRY_CONCAT_(corvenna_try_, __COUNTER__), lhs, expr)

#define CORVENNA_TRY_VOID(expr)                                      \
  do {                                                               \
    auto corvenna_try_void_ = (expr);                                \
    if (!corvenna_try_void_.has_value())                             \
      return std::unexpected(std::move(corvenna_try_void_).error()); \
  } while (false)
