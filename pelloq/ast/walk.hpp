// pelloq/ast: walking expressions with an explicit stack.
//
// Expressions nest as deep as program text does, so every pass over them goes through these two
// drivers instead of recursing on the C stack.
//
// fold_expr: post-order; children left to right, then their parent.
//   auto n = fold_expr(e,
//       [](const Expr&) { return std::size_t{1}; },                        // literal or variable
//       [](const Expr::Call&, std::span<std::size_t> kids) {               // kids: in order
//         return std::accumulate(kids.begin(), kids.end(), std::size_t{1});
//       });
// `leaf` and `finish` return the result, or a std::expected of it: the first error stops the
// walk and is returned. An optional `enter(const Call&)` runs before a call's arguments (void, or
// std::expected<void, Error> to stop); walks that number things in pre-order use it. `finish`
// may move from its kids.
//
// rewrite_expr: consumes an expression and rebuilds it bottom-up: each argument is rewritten
// first, then `f` gets the node with its rewritten arguments (an owned value) and returns the
// replacement.
#pragma once

#include <cstddef>
#include <expected>
#include <iterator>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <absl/container/inlined_vector.h>

#include "core/base/cancel.hpp"
#include "pelloq/ast/expr.hpp"

namespace pelloq::ast {
namespace detail {

template <class Ret>
struct FoldResult {
  using Value = Ret;
  using Error = std::monostate;
  static constexpr bool kFallible = false;
};
template <class T, class E>
struct FoldResult<std::expected<T, E>> {
  using Value = T;
  using Error = E;
  static constexpr bool kFallible = true;
};

struct NoEnter {
  template <class C>
  void operator()(const C&) const noexcept {}
};

}  // namespace detail

// The kids a `finish` hook got, moved into a vector of their own (the arguments of a new call).
template <class V>
[[nodiscard]] std::vector<V> take_kids(std::span<V> kids) {
  return std::vector<V>(std::make_move_iterator(kids.begin()), std::make_move_iterator(kids.end()));
}

template <class E, class Leaf, class Finish, class Enter = detail::NoEnter>
std::invoke_result_t<Leaf&, const E&> fold_expr(const E& root, Leaf&& leaf, Finish&& finish,
                                                Enter&& enter = {}) {
  using Ret = std::invoke_result_t<Leaf&, const E&>;
  using FR = detail::FoldResult<Ret>;
  using V = typename FR::Value;
  using Call = typename E::Call;
  struct Frame {
    const Call* call;
    std::size_t next;
    std::size_t base;  // where this call's kids start in `results`
  };
  // Shallow expressions, the common case, stay off the heap.
  absl::InlinedVector<Frame, 16> stack;
  absl::InlinedVector<V, 16> results;
  std::optional<typename FR::Error> error;
  // Takes a node's result; false once an error stopped the walk.
  auto take = [&](auto&& r) {
    if constexpr (FR::kFallible) {
      if (!r) {
        error.emplace(std::move(r).error());
        return false;
      }
      results.push_back(std::move(r).value());
    } else {
      results.push_back(std::move(r));
    }
    return true;
  };
  // A leaf's result, or a frame for a call; false on error.
  auto start = [&](const E& e) {
    const Call* c = e.as_call();
    if (c == nullptr) return take(leaf(e));
    if constexpr (std::is_void_v<std::invoke_result_t<Enter&, const Call&>>) {
      enter(*c);
    } else {
      auto r = enter(*c);
      if (!r) {
        error.emplace(std::move(r).error());
        return false;
      }
    }
    stack.push_back(Frame{c, 0, results.size()});
    return true;
  };
  auto stop = [&]() -> Ret {
    if constexpr (FR::kFallible) {
      return std::unexpected(std::move(*error));
    } else {
      __builtin_unreachable();
    }
  };
  if (!start(root)) return stop();
  while (!stack.empty()) {
    corvenna::cancel::tick();
    Frame& top = stack.back();
    if (top.next < top.call->args.size()) {
      const E& child = top.call->args[top.next++];
      if (!start(child)) return stop();
      continue;
    }
    const Call& c = *top.call;
    const std::size_t base = top.base;
    stack.pop_back();
    auto r = finish(c, std::span<V>(results).subspan(base));
    results.erase(results.begin() + static_cast<std::ptrdiff_t>(base), results.end());
    if (!take(std::move(r))) return stop();
  }
  return std::move(results.back());
}

template <class H, class L, class F>
GenericExpr<H, L> rewrite_expr(GenericExpr<H, L> root, F&& f) {
  using E = GenericExpr<H, L>;
  struct Frame {
    E node;
    std::size_t next;
  };
  absl::InlinedVector<Frame, 8> stack;
  stack.push_back(Frame{std::move(root), 0});
  for (;;) {
    Frame& top = stack.back();
    typename E::Call* c = top.node.as_call();
    if (c != nullptr && top.next < c->args.size()) {
      E child = std::move(c->args[top.next++]);
      stack.push_back(Frame{std::move(child), 0});
      continue;
    }
    E done = f(std::move(top.node));
    stack.pop_back();
    if (stack.empty()) return done;
    Frame& parent = stack.back();
    parent.node.as_call()->args[parent.next - 1] = std::move(done);
  }
}

}  // namespace pelloq::ast
