#include "core/jit/compiled.hpp"

#include <absl/container/flat_hash_set.h>
#include <absl/container/inlined_vector.h>
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <exception>
#include <utility>
#include <vector>

#include "core/base/cancel.hpp"
#include "core/base/fatal.hpp"
#include "core/base/free_aside.hpp"
#include "core/jit/detail/lazy_eval.hpp"
#include "core/jit/detail/tape.hpp"
#include "core/kernel/pool.hpp"
#include "core/kernel/walk.hpp"
#include "core/primitive/registry.hpp"

namespace corvenna::jit {

namespace detail {

struct CompiledAccess {
  static CompiledFn make(CompiledFunction f, std::size_t n_inputs) {
    return CompiledFn(std::move(f), n_inputs);
  }
  static CompiledFunction make_function(std::vector<ExprId> inputs, CompiledFunction::NodeMap nodes,
                                        ExprId root, std::unique_ptr<const Tape> tape) {
    return CompiledFunction(std::move(inputs), std::move(nodes), root, std::move(tape));
  }
};

namespace {

// Nodes from a compiled function's copy; an id missing there is absent (unknown as a condition).
struct CopySource {
  static constexpr bool kCompiled = true;
  const CompiledFunction::NodeMap& nodes;

  const kernel::ExprNode* find(ExprId id) const {
    auto it = nodes.find(id);
    return it == nodes.end() ? nullptr : &it->second;
  }
  Truth const_step(ExprId) const { return Truth::Unknown; }
};

// The ids compile copies below a node: none below a quantifier, an order term or a root sum,
// which evaluate to absent.
void push_compile_children(const kernel::ExprNode& n, std::vector<ExprId>& stack) {
  const kernel::NodeKind k = n.kind();
  if (kernel::is_quantifier_kind(k) || k == kernel::NodeKind::BigO ||
      k == kernel::NodeKind::RootSum)
    return;
  kernel::for_each_child(n, [&stack](ExprId c) { stack.push_back(c); });
}

// The ids compile copies, each once, in the order of a depth-first walk from the root. An id
// outside the pool stops the operation with "ExprPool: ExprId out of range".
std::vector<ExprId> reachable_ids(ExprId root, const ExprPool& pool) {
  absl::flat_hash_set<ExprId> seen;
  std::vector<ExprId> order;
  std::vector<ExprId> stack{root};
  while (!stack.empty()) {
    cancel::tick();
    const ExprId id = stack.back();
    stack.pop_back();
    if (!seen.insert(id).second) continue;
    push_compile_children(pool.node(id), stack);
    order.push_back(id);
  }
  return order;
}

// The refusal of a function node that never has a double value: no primitive of its name, one
// without a double value (diracdelta), or a built-in given an argument count it does not read.
// Every built-in answers at 0 for each argument count it reads, so a call there settles the
// count without deciding anything about the values a call will bring.
std::optional<JitError> refuse_valueless(const kernel::Func& f) {
  const primitive::PrimitiveRegistry& r = *primitive::GLOBAL_REGISTRY;
  const absl::InlinedVector<double, 4> zeros(f.args.size(), 0.0);
  if (r.numeric_f64(f.name, zeros).has_value()) return std::nullopt;
  return JitError::unsupported_node(
      fmt::format("{} of {} argument{} has no double value", f.name, f.args.size(),
                  f.args.size() == 1 ? "" : "s"));
}

// A copy of this many nodes takes milliseconds to free.
constexpr std::size_t kNodesFreedAside = std::size_t{1} << 14;

// The node copy of a compile that a stop cut short, freed aside when it is large: a copy of a
// million nodes takes a tenth of a second to free (every Integer node owns a GMP block), which
// the stop would otherwise wait for.
void free_copy(CompiledFunction::NodeMap nodes) {
  if (nodes.size() >= kNodesFreedAside) memory::free_aside(std::move(nodes));
}

// About a tenth of a millisecond of a tape's instructions.
constexpr std::size_t kInstructionsPerCheck = std::size_t{1} << 16;

void check_output(std::span<double> out, std::size_t needed) {
  if (out.size() < needed)
    fatal(fmt::format("output holds {} values, {} needed", out.size(), needed));
}

}  // namespace
}  // namespace detail

JitError jit_native_unavailable() {
  return JitError::not_available(
      "this build has no native code generator; use eval_expr() for interpreted evaluation, or "
      "rebuild the module with a native code generator");
}

// --- CompiledFunction ----------------------------------------------------------------------------

CompiledFunction::CompiledFunction(std::vector<ExprId> inputs, NodeMap nodes, ExprId root,
                                   std::unique_ptr<const detail::Tape> tape)
    : inputs_(std::move(inputs)), nodes_(std::move(nodes)), root_(root), tape_(std::move(tape)) {}

CompiledFunction::CompiledFunction(CompiledFunction&&) noexcept = default;
CompiledFunction& CompiledFunction::operator=(CompiledFunction&&) noexcept = default;
// A large function's node copy and tape take a tenth of a second and more to free (every Integer
// node owns a GMP block), which its last owner, often a Python object's release under the
// interpreter lock, would wait for. They own everything they hold.
CompiledFunction::~CompiledFunction() {
  if (nodes_.size() >= detail::kNodesFreedAside)
    memory::free_aside(std::pair(std::move(nodes_), std::move(tape_)));
}

double CompiledFunction::operator()(std::span<const double> values) const {
  if (tape_ != nullptr && values.size() >= inputs_.size()) {
    detail::Tape::Scratch s;
    tape_->prepare(s);
    return tape_->run(values.data(), s);
  }
  return walk(values);
}

double CompiledFunction::walk(std::span<const double> values) const {
  F64Bindings bindings;
  const std::size_t n = std::min(values.size(), inputs_.size());
  for (std::size_t i = 0; i < n; ++i) bindings.insert_or_assign(inputs_[i], values[i]);
  F64Memo memo;
  F64Truths truths;
  detail::CopySource source{nodes_};
  const std::optional<double> r = detail::lazy_value(source, bindings, memo, truths, root_);
  return r.value_or(std::numeric_limits<double>::quiet_NaN());
}

bool CompiledFunction::matches(const ExprPool& pool) const {
  const std::size_t len = pool.len();
  for (const auto& [id, node] : nodes_)
    if (id.value >= len || !(pool.node(id) == node)) return false;
  return true;
}

// --- CompiledFn ----------------------------------------------------------------------------------

double CompiledFn::call(std::span<const double> values) const {
  if (values.size() != n_inputs_)
    fatal(fmt::format("expected {} inputs, got {}", n_inputs_, values.size()));
  return function_(values);
}

void CompiledFn::call_batch(std::span<const std::span<const double>> columns, std::span<double> out,
                            std::size_t rows) const {
  if (columns.size() != n_inputs_)
    fatal(fmt::format("expected {} input arrays, got {}", n_inputs_, columns.size()));
  for (std::span<const double> c : columns)
    if (c.size() != rows) fatal("all input arrays must have the same length");
  detail::check_output(out, rows);
  std::vector<double> flat;
  flat.reserve(n_inputs_ * rows);
  for (std::span<const double> c : columns) flat.insert(flat.end(), c.begin(), c.end());
  call_batch_rows(flat, out, rows);
}

void CompiledFn::call_batch_rows(std::span<const double> inputs_flat, std::span<double> out,
                                 std::size_t n_points) const {
  std::size_t expected = 0;
  if (__builtin_mul_overflow(n_inputs_, n_points, &expected) || inputs_flat.size() != expected)
    fatal(fmt::format("inputs_flat length {} != n_inputs({}) * n_points({})", inputs_flat.size(),
                      n_inputs_, n_points));
  detail::check_output(out, n_points);
  std::vector<double> row(n_inputs_);
  const double* flat = inputs_flat.data();
  if (const detail::Tape* tape = function_.tape_.get()) {
    detail::Tape::Scratch s;
    tape->prepare(s);
    // A check for every kInstructionsPerCheck instructions run, whatever the tape's length: a
    // point of a long tape takes milliseconds, a count of points alone would check too rarely.
    const std::size_t points_per_check =
        std::max<std::size_t>(1, detail::kInstructionsPerCheck / std::max<std::size_t>(1, tape->length()));
    std::size_t until_check = 0;
    for (std::size_t r = 0; r < n_points; ++r) {
      if (until_check-- == 0) {
        cancel::check();
        until_check = points_per_check - 1;
      }
      for (std::size_t i = 0; i < n_inputs_; ++i) row[i] = flat[i * n_points + r];
      out[r] = tape->run(row.data(), s);
    }
    return;
  }
  // The walk checks at its nodes.
  for (std::size_t r = 0; r < n_points; ++r) {
    for (std::size_t i = 0; i < n_inputs_; ++i) row[i] = flat[i * n_points + r];
    out[r] = function_.walk(row);
  }
}

// --- compile -------------------------------------------------------------------------------------

std::expected<CompiledFn, JitError> jit_compile(ExprId expr, std::span<const ExprId> inputs,
                                                const ExprPool& pool) {
  return jit_compile_with_options(expr, inputs, pool, CompileOptions{});
}

std::expected<CompiledFn, JitError> jit_compile_with_options(ExprId expr,
                                                             std::span<const ExprId> inputs,
                                                             const ExprPool& pool,
                                                             const CompileOptions& /*options*/) {
  std::vector<ExprId> input_list(inputs.begin(), inputs.end());
  CompiledFunction::NodeMap nodes;
  std::unique_ptr<const detail::Tape> tape;
  try {
    // The ids first, then the copies into a map of their final size: growing a map of a million
    // nodes step by step ends in a move of all of them that no check can interrupt.
    const std::vector<ExprId> order = detail::reachable_ids(expr, pool);
    nodes.reserve(order.size());
    for (const ExprId id : order) {
      cancel::tick();
      const kernel::ExprNode& n = pool.node(id);
      // A function that can never be evaluated is refused now, as the interpreter refuses it at
      // every call, rather than compiled into a function that answers NaN everywhere.
      if (const auto* f = n.as<kernel::Func>())
        if (std::optional<JitError> refused = detail::refuse_valueless(*f))
          return std::unexpected(std::move(*refused));
      nodes.emplace(id, n.clone());
    }
    if (std::optional<detail::Tape> t = detail::Tape::build(expr, input_list, nodes))
      tape = std::make_unique<const detail::Tape>(std::move(*t));
  } catch (const cancel::Interrupted&) {
    detail::free_copy(std::move(nodes));
    throw;
  }
  const std::size_t n_inputs = input_list.size();
  return detail::CompiledAccess::make(
      detail::CompiledAccess::make_function(std::move(input_list), std::move(nodes), expr,
                                            std::move(tape)),
      n_inputs);
}

}  // namespace corvenna::jit
