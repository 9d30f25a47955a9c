// corvenna/kernel: the one way to walk an expression.
//
// Children of a node, in their fixed order:
//   Add, Mul, Func, Predicate   the arguments
//   Pow                         base, exp
//   Piecewise                   cond0, value0, cond1, value1, ..., default
//   Forall, Exists              var, body
//   BigO                        arg
//   RootSum                     poly, var, expr
//   Symbol and the numbers      none
// `for_each_child` and `child_at` give every child; `for_each_arith_child` gives the children of
// the arithmetic kinds only (Add, Mul, Pow, Func), which is what ExprPool::children() reports.
//
// `walk_post_order` is a post-order driver over the DAG with an explicit stack (the depth of an
// expression never reaches the C stack) and a per-key memo (each distinct node, or each distinct
// (context, node) pair, is finished once). A walk is a visitor with hooks:
//
//   struct CountNodes {
//     using Result = std::size_t;
//     using Error = std::monostate;  // any type; errors stop the walk and are returned
//     std::expected<Result, Error> finish(ExprId, const ExprNode&, std::span<const Result> kids) {
//       std::size_t n = 1;
//       for (std::size_t k : kids) n += k;
//       return n;
//     }
//   };
//   CountNodes v;
//   std::expected<std::size_t, std::monostate> n = walk_post_order(pool, root, v);
//
// Optional hooks, found by name:
//   enter(id, node [, ctx&])  -> std::optional<Result>, or std::expected<std::optional<Result>,
//                                Error>: a value finishes the node without visiting its children
//                                (a leaf, a substitution hit); nullopt descends; an error stops.
//                                With a context, enter may replace the context its children get.
//   next_child(id, node, i, const Result& r) -> std::optional<std::size_t>: called after child i
//                                returned r; the index of the next child to visit, or nullopt to
//                                finish now (short-circuit connectives, lazy Piecewise). Without
//                                it, children are visited 0, 1, 2, ... in order. The kids passed
//                                to finish are the results in visit order.
//   first_child(id, node [, ctx]) -> std::optional<std::size_t>: the first child to visit (nullopt:
//                                finish at once). Without it, child 0.
//   finish(id, node, kids [, ctx]) -> Result or std::expected<Result, Error>.
//   visit_as(id) -> ExprId:      the id walked in place of `id` wherever it is met (the
//                                representative of its class, say); the memo and every other
//                                hook see the id it returns. Without it, `id` itself.
// Optional members:
//   using Context = T;           a value carried down the walk (default: none); the memo key is
//                                then (context, id), so T must be hashable and comparable.
//   static constexpr bool kMemoize = false;   no memo: every path is walked (for walks whose
//                                hooks have effects per occurrence).
//
// Every node met is a cancel::tick(): a walk may end in cancel::Interrupted, with the memo holding
// only finished results.
//
// The memo may be passed in to outlive one walk (results of one call shared by nested calls).
// walk_post_order_reusing also takes the walk's stack and result storage, for callers that walk
// many times and would otherwise allocate it anew on every walk.
#pragma once

#include <absl/container/flat_hash_map.h>
#include <absl/container/inlined_vector.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/cancel.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::kernel {

// --- children ---------------------------------------------------------------------------------

// Whether nodes of kind k have children at all.
constexpr bool has_operands(NodeKind k) noexcept { return !is_leaf_kind(k); }

// Calls f(payload) with n's payload as its own type (const Add&, const Pow&, ...): the kind list
// expanded into one switch, inlined with f, where std::visit would call through a table for this
// many alternatives.
template <typename F>
[[gnu::always_inline]] inline decltype(auto) visit_node(const ExprNode& n, F&& f) {
  switch (n.kind()) {
#define CORVENNA_KIND_CASE(kind, group) \
  case NodeKind::kind: return f(*std::get_if<kind>(&n.data));
    CORVENNA_NODE_KINDS(CORVENNA_KIND_CASE)
#undef CORVENNA_KIND_CASE
  }
  __builtin_unreachable();
}

// The children of a payload, in their fixed order; a Piecewise's are interleaved (below).
inline std::array<ExprId, 0> children_of(const Symbol&) noexcept { return {}; }
inline std::array<ExprId, 0> children_of(const Integer&) noexcept { return {}; }
inline std::array<ExprId, 0> children_of(const Rational&) noexcept { return {}; }
inline std::array<ExprId, 0> children_of(const Float&) noexcept { return {}; }
inline const IdVec& children_of(const Add& a) noexcept { return a.args; }
inline const IdVec& children_of(const Mul& m) noexcept { return m.args; }
inline std::array<ExprId, 2> children_of(const Pow& p) noexcept { return {p.base, p.exp}; }
inline const IdVec& children_of(const Func& f) noexcept { return f.args; }
inline const IdVec& children_of(const Predicate& p) noexcept { return p.args; }
inline std::array<ExprId, 2> children_of(const Forall& q) noexcept { return {q.var, q.body}; }
inline std::array<ExprId, 2> children_of(const Exists& q) noexcept { return {q.var, q.body}; }
inline std::array<ExprId, 1> children_of(const BigO& o) noexcept { return {o.arg}; }
inline std::array<ExprId, 3> children_of(const RootSum& r) noexcept {
  return {r.poly, r.var, r.expr};
}

// Calls f(ExprId) on every child of n, in order.
template <typename F>
void for_each_child(const ExprNode& n, F&& f) {
  visit_node(n, [&f]<typename T>(const T& p) {
    if constexpr (std::is_same_v<T, Piecewise>) {
      for (const Branch& b : p.branches) {
        f(b.first);
        f(b.second);
      }
      f(p.default_);
    } else {
      for (ExprId c : children_of(p)) f(c);
    }
  });
}

// Calls f(ExprId) on the children of an Add, Mul, Pow or Func, in order; nothing for other kinds.
template <typename F>
void for_each_arith_child(const ExprNode& n, F&& f) {
  if (is_arith_kind(n.kind())) for_each_child(n, std::forward<F>(f));
}

// The number of children of n (as for_each_child counts them). Spelled out per kind: inlined
// into the simplifier's walk, this form keeps that loop tighter than one through visit_node.
inline std::size_t child_count(const ExprNode& n) noexcept {
  switch (n.kind()) {
    case NodeKind::Symbol:
    case NodeKind::Integer:
    case NodeKind::Rational:
    case NodeKind::Float: return 0;
    case NodeKind::Add: return n.as<Add>()->args.size();
    case NodeKind::Mul: return n.as<Mul>()->args.size();
    case NodeKind::Pow: return 2;
    case NodeKind::Func: return n.as<Func>()->args.size();
    case NodeKind::Piecewise: return 2 * n.as<Piecewise>()->branches.size() + 1;
    case NodeKind::Predicate: return n.as<Predicate>()->args.size();
    case NodeKind::Forall:
    case NodeKind::Exists: return 2;
    case NodeKind::BigO: return 1;
    case NodeKind::RootSum: return 3;
  }
  return 0;
}

// Child i of n (i < child_count(n)). Inline everywhere: walks call it once per edge, and the call
// would cost more than the read.
[[gnu::always_inline]] inline ExprId child_at(const ExprNode& n, std::size_t i) noexcept {
  // clang-format off
  return visit_node(n, [i]<typename T>(const T& p) __attribute__((always_inline)) -> ExprId {
    // clang-format on
    if constexpr (std::is_same_v<T, Piecewise>) {
      if (i == 2 * p.branches.size()) return p.default_;
      const Branch& b = p.branches[i / 2];
      return i % 2 == 0 ? b.first : b.second;
    } else if constexpr (std::is_same_v<decltype(children_of(p)), std::array<ExprId, 0>>) {
      return ExprId{};
    } else {
      return children_of(p)[i];
    }
  });
}

// --- the post-order driver --------------------------------------------------------------------

namespace walk_detail {

struct NoContext {
  friend constexpr bool operator==(NoContext, NoContext) noexcept { return true; }
  template <typename H>
  friend H AbslHashValue(H h, NoContext) {
    return h;
  }
};

template <typename V>
struct ContextOf {
  using type = NoContext;
};
template <typename V>
  requires requires { typename V::Context; }
struct ContextOf<V> {
  using type = typename V::Context;
};

template <typename V>
constexpr bool memoize() {
  if constexpr (requires { V::kMemoize; })
    return V::kMemoize;
  else
    return true;
}

// One node of the explicit walk.
template <typename Ctx>
struct Frame {
  ExprId id;
  const ExprNode* node;
  Ctx key_ctx;       // the context the node was entered with (its memo key)
  Ctx child_ctx;     // the context its children get
  std::size_t next;  // the child being visited
  std::size_t base;  // where this node's child results start in `results`
  bool started;      // whether child `next` has been started
};

}  // namespace walk_detail

// The memo type of a visitor: results by id, or by (context, id) when the visitor has a context.
template <typename V>
using WalkMemo = std::conditional_t<
    std::is_same_v<typename walk_detail::ContextOf<V>::type, walk_detail::NoContext>,
    absl::flat_hash_map<ExprId, typename V::Result>,
    absl::flat_hash_map<std::pair<typename walk_detail::ContextOf<V>::type, ExprId>,
                        typename V::Result>>;

// The stack and result storage of a visitor's walks; it keeps its capacity from walk to walk.
// One walk at a time may use it.
template <typename V>
struct WalkScratch {
  std::vector<walk_detail::Frame<typename walk_detail::ContextOf<V>::type>> stack;
  std::vector<typename V::Result> results;
};

template <typename V>
std::expected<typename V::Result, typename V::Error> walk_post_order_reusing(
    const ExprPool& pool, ExprId root, V& v, WalkMemo<V>& memo, WalkScratch<V>& scratch,
    typename walk_detail::ContextOf<V>::type root_ctx = {}) {
  using Result = typename V::Result;
  using Error = typename V::Error;
  using Ctx = typename walk_detail::ContextOf<V>::type;
  using Frame = walk_detail::Frame<Ctx>;
  constexpr bool kHasCtx = !std::is_same_v<Ctx, walk_detail::NoContext>;
  constexpr bool kMemo = walk_detail::memoize<V>();

  auto key_of = [](const Ctx& ctx, ExprId id) {
    if constexpr (kHasCtx)
      return std::pair<Ctx, ExprId>(ctx, id);
    else
      return id;
  };

  auto call_enter = [&v](ExprId id, const ExprNode& n,
                         Ctx& ctx) -> std::expected<std::optional<Result>, Error> {
    if constexpr (kHasCtx && requires { v.enter(id, n, ctx); })
      return v.enter(id, n, ctx);
    else if constexpr (requires { v.enter(id, n); })
      return v.enter(id, n);
    else
      return std::optional<Result>();
  };

  auto call_first = [&v](ExprId id, const ExprNode& n,
                         const Ctx& ctx) -> std::optional<std::size_t> {
    if constexpr (kHasCtx && requires { v.first_child(id, n, ctx); })
      return v.first_child(id, n, ctx);
    else if constexpr (requires { v.first_child(id, n); })
      return v.first_child(id, n);
    else
      return child_count(n) == 0 ? std::nullopt : std::optional<std::size_t>(0);
  };

  auto call_next = [&v](const Frame& f, const Result& r) -> std::optional<std::size_t> {
    if constexpr (requires { v.next_child(f.id, *f.node, f.next, r); }) {
      return v.next_child(f.id, *f.node, f.next, r);
    } else {
      (void)r;
      const std::size_t i = f.next + 1;
      return i < child_count(*f.node) ? std::optional<std::size_t>(i) : std::nullopt;
    }
  };

  auto call_finish = [&v](ExprId id, const ExprNode& n, std::span<const Result> kids,
                          const Ctx& ctx) -> std::expected<Result, Error> {
    if constexpr (kHasCtx && requires { v.finish(id, n, kids, ctx); })
      return v.finish(id, n, kids, ctx);
    else
      return v.finish(id, n, kids);
  };

  constexpr std::size_t kWideNode = 1 << 16;
  std::vector<Frame>& stack = scratch.stack;
  std::vector<Result>& results = scratch.results;
  stack.clear();
  results.clear();

  // Starts `id`: pushes its result when it is known at once (memo, enter, no child to visit),
  // else a frame. Returns the error of a failed hook. Inlined at both calls: it runs per node.
  // clang-format off
  auto start = [&](ExprId met, const Ctx& ctx) __attribute__((always_inline))
      -> std::optional<Error> {
    // clang-format on
    // Every child met ticks, known or not: a sum of millions of copies of one term is millions
    // of memo hits, and the visitor's own hooks never run for them.
    cancel::tick();
    ExprId id = met;
    if constexpr (requires { v.visit_as(met); }) id = v.visit_as(met);
    if constexpr (kMemo) {
      if (auto it = memo.find(key_of(ctx, id)); it != memo.end()) {
        results.push_back(it->second);
        return std::nullopt;
      }
    }
    const ExprNode& n = pool.node(id);
    Ctx child_ctx = ctx;
    std::expected<std::optional<Result>, Error> e = call_enter(id, n, child_ctx);
    if (!e) return std::move(e.error());
    if (*e) {
      if constexpr (kMemo) memo.emplace(key_of(ctx, id), **e);
      results.push_back(std::move(**e));
      return std::nullopt;
    }
    const std::optional<std::size_t> first = call_first(id, n, child_ctx);
    if (!first) {
      std::expected<Result, Error> r = call_finish(id, n, std::span<const Result>(), child_ctx);
      if (!r) return std::move(r.error());
      if constexpr (kMemo) memo.emplace(key_of(ctx, id), *r);
      results.push_back(std::move(*r));
      return std::nullopt;
    }
    // A wide node's results are room made once, while the list is short: grown by doubling
    // under millions of children, the last copy alone would run for a tenth of a second with
    // no check in it.
    if (const std::size_t wide = child_count(n); wide > kWideNode) {
      if (const std::size_t need = results.size() + wide; need > results.capacity())
        results.reserve(std::max(need, 2 * results.capacity()));
    }
    stack.push_back(Frame{id, &n, ctx, std::move(child_ctx), *first, results.size(), false});
    return std::nullopt;
  };

  if (std::optional<Error> err = start(root, root_ctx)) return std::unexpected(std::move(*err));
  // Each turn either starts the current child of the top frame or, once that child's result is
  // in, moves the frame on to its next child or finishes it.
  while (!stack.empty()) {
    if (!stack.back().started) {
      Frame& f = stack.back();
      f.started = true;
      const ExprId child = child_at(*f.node, f.next);
      const Ctx ctx = f.child_ctx;  // `f` dangles once start() pushes a frame
      if (std::optional<Error> err = start(child, ctx)) return std::unexpected(std::move(*err));
      continue;
    }
    Frame& f = stack.back();
    if (const std::optional<std::size_t> next = call_next(f, results.back())) {
      f.next = *next;
      f.started = false;
      continue;
    }
    std::expected<Result, Error> r = call_finish(
        f.id, *f.node, std::span<const Result>(results.data() + f.base, results.size() - f.base),
        f.child_ctx);
    if (!r) return std::unexpected(std::move(r.error()));
    results.erase(results.begin() + static_cast<std::ptrdiff_t>(f.base), results.end());
    if constexpr (kMemo) memo.emplace(key_of(f.key_ctx, f.id), *r);
    results.push_back(std::move(*r));
    stack.pop_back();
  }
  return std::move(results.back());
}

template <typename V>
std::expected<typename V::Result, typename V::Error> walk_post_order(
    const ExprPool& pool, ExprId root, V& v, WalkMemo<V>& memo,
    typename walk_detail::ContextOf<V>::type root_ctx = {}) {
  WalkScratch<V> scratch;
  return walk_post_order_reusing(pool, root, v, memo, scratch, std::move(root_ctx));
}

// The same with a memo for this walk only.
template <typename V>
std::expected<typename V::Result, typename V::Error> walk_post_order(
    const ExprPool& pool, ExprId root, V& v,
    typename walk_detail::ContextOf<V>::type root_ctx = {}) {
  WalkMemo<V> memo;
  return walk_post_order(pool, root, v, memo, std::move(root_ctx));
}

namespace walk_detail {
template <typename Set>
struct SymbolCollector {
  using Result = char;
  using Error = std::monostate;
  Set& symbols;
  std::optional<Result> enter(ExprId id, const ExprNode& n) {
    if (n.kind() != NodeKind::Symbol) return std::nullopt;
    symbols.insert(id);
    return Result{};
  }
  Result finish(ExprId, const ExprNode&, std::span<const Result>) const { return Result{}; }
};
}  // namespace walk_detail

// Adds the id of every Symbol reachable from `expr` through any kind, bound variables included,
// to `symbols` (any set of ExprId with insert); each distinct node is visited once.
template <typename Set>
void collect_free_symbols(const ExprPool& pool, ExprId expr, Set& symbols) {
  walk_detail::SymbolCollector<Set> walk{symbols};
  (void)walk_post_order(pool, expr, walk);
}

}  // namespace corvenna::kernel
