// corvenna/jit: compiled evaluation of an expression over an ordered list of inputs.
//
// jit_compile turns an expression and its input symbols into a CompiledFn: a callable from one
// double per input (in list order) to a double. The system has no native code generator.
// Compiling copies every node the evaluation can reach into the function, so a CompiledFn never
// reads the pool again and stays valid however the pool grows or whatever happens to it; the copy
// is then lowered once into a flat instruction sequence (one slot per distinct node, constants
// folded, function nodes resolved in primitive::GLOBAL_REGISTRY) that a call runs from top to
// bottom. Where that sequence cannot reproduce the evaluation order exactly (a Piecewise inside a
// relation's operand, whose value depends on what the call has already computed), and for a call
// with fewer values than inputs, the function walks its node copy instead. Both give the same
// results.
//
//   CompiledFn f = *jit_compile(pool.add({x, y}), std::array{x, y}, pool);
//   f.call(std::array{1.0, 2.0});             // 3.0
//   f.call_batch_rows(flat, out, n_points);   // flat[i * n_points + r]: input i at point r
//
// Meaning of a compiled function, against eval_f64 (eval_f64.hpp): the same numbers, sums,
// products, powers and function values; a result that cannot be computed is a quiet NaN; a
// Predicate used as a value is NaN; conditions are decided without the constant pre-step, and a
// relation whose operand is or holds a Piecewise that the call has not yet evaluated is unknown.
// Inputs bind their symbols by position (a repeated input binds to its last position); an input
// that is not a Symbol node has no effect. A function with no double value at all is refused by
// compile instead of compiled into NaN.
//
// Thread safety: a CompiledFn is immutable; calls keep all their state on the caller's side, so
// any number of threads may call one function at the same time.
#pragma once

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/jit/error.hpp"
#include "core/kernel/expr.hpp"

namespace corvenna::kernel {
class ExprPool;
}

namespace corvenna::jit {

using kernel::ExprId;
using kernel::ExprPool;

namespace detail {
class Tape;
struct CompiledAccess;  // compile's constructor access (compiled.cpp)
}  // namespace detail

// --- types ---------------------------------------------------------------------------------------

// Options of a compile. They do not change what compile builds; they only tell compile-cache
// entries apart (compile_cache.hpp), where they are hashed and compared whole.
struct CompileOptions {
  std::optional<std::uint64_t> value;
  std::uint8_t mode = 0;

  friend bool operator==(const CompileOptions&, const CompileOptions&) = default;
  template <typename H>
  friend H AbslHashValue(H h, const CompileOptions& o) {
    return H::combine(std::move(h), o.value, o.mode);
  }
};

// The NotAvailable error of a build without a native code generator (every build of this system).
// No operation returns it.
[[nodiscard]] JitError jit_native_unavailable();

// The evaluator a compile builds: it owns the input list, the copied nodes and the root.
class CompiledFunction {
 public:
  using NodeMap = absl::flat_hash_map<ExprId, kernel::ExprNode>;

  CompiledFunction(CompiledFunction&&) noexcept;
  CompiledFunction& operator=(CompiledFunction&&) noexcept;
  ~CompiledFunction();

  // The value at `values`: input i is bound to values[i] for every i below both lengths (a later
  // position wins for a repeated input; extra values are ignored; inputs without a value stay
  // unbound). A quiet NaN when the value cannot be computed.
  [[nodiscard]] double operator()(std::span<const double> values) const;

  [[nodiscard]] std::span<const ExprId> inputs() const noexcept { return inputs_; }
  [[nodiscard]] ExprId root() const noexcept { return root_; }
  // Every node reachable from the root by the compile traversal, by id.
  [[nodiscard]] const NodeMap& nodes() const noexcept { return nodes_; }
  // Whether calls with every input bound run the flat instruction sequence (else the node walk).
  [[nodiscard]] bool has_tape() const noexcept { return tape_ != nullptr; }

  // Whether `pool` holds, under every copied id, a node equal to the copy: then this function is
  // what compiling its root over its inputs in `pool` would build. Reads the pool without locks.
  [[nodiscard]] bool matches(const ExprPool& pool) const;

 private:
  friend class CompiledFn;
  friend struct detail::CompiledAccess;
  // `tape`: the instruction sequence built from these, or null where the walk must serve.
  CompiledFunction(std::vector<ExprId> inputs, NodeMap nodes, ExprId root,
                   std::unique_ptr<const detail::Tape> tape);

  // The evaluation by walking the node copy, binding the inputs as operator() does.
  double walk(std::span<const double> values) const;

  std::vector<ExprId> inputs_;
  NodeMap nodes_;
  ExprId root_;
  std::unique_ptr<const detail::Tape> tape_;  // null when the walk must serve
};

// A compiled function and the length of its input list.
class CompiledFn {
 public:
  CompiledFn(CompiledFn&&) noexcept = default;
  CompiledFn& operator=(CompiledFn&&) noexcept = default;

  [[nodiscard]] const CompiledFunction& function() const noexcept { return function_; }
  [[nodiscard]] std::size_t n_inputs() const noexcept { return n_inputs_; }

  // function()(values). A length other than n_inputs stops the operation with
  // "expected {n_inputs} inputs, got {length}".
  [[nodiscard]] double call(std::span<const double> values) const;

  // Evaluates row-count points given as one column per input. Stops with
  // "expected {n_inputs} input arrays, got {columns}" when the column count differs from n_inputs,
  // with "all input arrays must have the same length" when a column does not hold exactly
  // row-count values, and with "output holds {length} values, {rows} needed" when `out` is short.
  void call_batch(std::span<const std::span<const double>> columns, std::span<double> out,
                  std::size_t rows) const;

  // Evaluates n_points points from one column-major buffer: input i at point r is
  // inputs_flat[i * n_points + r]; out[r] receives point r. Stops with
  // "inputs_flat length {length} != n_inputs({n}) * n_points({points})" when the length differs,
  // and with "output holds {length} values, {points} needed" when `out` is short. With no inputs
  // the function is evaluated n_points times on no values.
  void call_batch_rows(std::span<const double> inputs_flat, std::span<double> out,
                       std::size_t n_points) const;

 private:
  friend struct detail::CompiledAccess;
  CompiledFn(CompiledFunction function, std::size_t n_inputs) noexcept
      : function_(std::move(function)), n_inputs_(n_inputs) {}

  CompiledFunction function_;
  std::size_t n_inputs_;
};

// --- compile -------------------------------------------------------------------------------------

// jit_compile_with_options with the default options.
[[nodiscard]] std::expected<CompiledFn, JitError> jit_compile(ExprId expr,
                                                              std::span<const ExprId> inputs,
                                                              const ExprPool& pool);

// Copies the input list and every node reachable from `expr` (the arguments of Add, Mul, Func and
// Predicate, the base and exponent of Pow, each Piecewise branch's condition and value and its
// default; the children of Forall, Exists, BigO and RootSum are not followed) and builds the
// function. A copied Func that never has a double value (no primitive of its name, a primitive
// without one such as diracdelta, an argument count the built-in does not read) fails with
// UnsupportedNode "{name} of {n} argument(s) has no double value". An id outside the pool stops
// the operation with "ExprPool: ExprId out of range". The walk keeps its own stack.
[[nodiscard]] std::expected<CompiledFn, JitError> jit_compile_with_options(
    ExprId expr, std::span<const ExprId> inputs, const ExprPool& pool,
    const CompileOptions& options);

}  // namespace corvenna::jit
