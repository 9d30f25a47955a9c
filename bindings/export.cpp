// corvenna/bindings: text emitters: to_lean, to_stablehlo, plot_svg and plot_dot.
//
// The Lean and StableHLO texts are programs for other tools. Where the core writer cannot state
// an expression faithfully (a name that is no identifier, an integer beyond the literal range, a
// symbol that is not an input) it refuses, and the binding raises ValueError with its text rather
// than hand out a program that says something else.
#include "bindings/entries.hpp"
#include "bindings/errors.hpp"
#include "bindings/glue/lists.hpp"
#include "bindings/glue/nogil.hpp"
#include "bindings/kernel.hpp"
#include "core/base/limits.hpp"
#include "core/dot/dot.hpp"
#include "core/kernel/walk.hpp"
#include "core/lean/lean.hpp"
#include "core/plot/svg.hpp"
#include "core/simplify/rulesets.hpp"
#include "core/stablehlo/stablehlo.hpp"

#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace corvenna::bindings {

namespace {

template <class T, class E>
PyRef text_or_value_error(std::expected<T, E>&& r) {
  if (!r.has_value()) glue::raise(PyExc_ValueError, r.error().message());
  return glue::make_str(*r);
}

// Nodes the StableHLO writer may emit. It writes a computed node again at each occurrence (only
// the inputs are named once), so a DAG of a few dozen nodes would ask for 2^60 lines; about
// 2^19 of them make the 32 MiB that str() allows.
constexpr std::uint64_t kMaxStablehloNodes = std::uint64_t{1} << 19;

// The occurrences of non-input nodes below `root` as the writer reaches them (an input stands
// for its whole sub-expression), at most kMaxStablehloNodes + 1; each distinct node is counted
// once, so the measure costs what the DAG has, not what its tree has.
struct StablehloNodes {
  using Result = std::uint64_t;
  using Error = std::monostate;
  static constexpr Result kOver = kMaxStablehloNodes + 1;
  absl::flat_hash_set<std::uint32_t> inputs;
  std::optional<Result> enter(ExprId id, const kernel::ExprNode&) const {
    cancel::tick();
    if (inputs.contains(id.value)) return Result{0};
    return std::nullopt;
  }
  Result finish(ExprId, const kernel::ExprNode&, std::span<const Result> kids) const {
    Result n = 1;
    for (Result k : kids) n = std::min(n + k, kOver);
    return n;
  }
};

std::uint64_t stablehlo_nodes(ExprId root, std::span<const ExprId> inputs,
                              const kernel::ExprPool& pool) {
  StablehloNodes v;
  for (ExprId in : inputs) v.inputs.insert(in.value);
  return *kernel::walk_post_order(pool, root, v);
}

}  // namespace

// to_lean(arg): a DerivedResult's own log (a derivative certificate when it carries a variable),
// or the default simplifier's log of an Expr.
PyRef to_lean(CallArgs& a) {
  PyObject* arg = a[0];
  if (is_derived_result(arg)) {
    Ref<DerivedResultBinding> dr = glue::borrow<DerivedResultBinding>(arg);
    PoolRef pool = borrow_pool(dr->pool.get());
    auto text = glue::core([&] {
      return lean::lean_certificate(dr->result, *pool, dr->is_derivative == 1, dr->variable);
    });
    return text_or_value_error(std::move(text));
  }
  if (is_expr(arg)) {
    ExprValue e = glue::extract_value<ExprBinding>(arg);
    PoolRef pool = borrow_pool(e);
    auto text = glue::core([&] {
      return lean::lean_rewrite_certificate(simplify::simplify(e.id, *pool), *pool);
    });
    return text_or_value_error(std::move(text));
  }
  glue::raise(PyExc_TypeError, "to_lean() expects an Expr or DerivedResult");
}

PyRef to_stablehlo(CallArgs& a) {
  ExprValue e = expr_arg(a, 0);
  std::vector<ExprValue> inputs = expr_list_arg(a, 1);
  const std::string fn_name = a.has(2) ? str_arg(a, 2) : std::string("corvenna_fn");
  const kernel::IdVec ids = ids_in_pool(inputs, e.pool.get());
  PoolRef pool = borrow_pool(e);
  const std::span<const ExprId> in(ids.data(), ids.size());
  // Nothing when the text would be too long; the refusal is raised with the lock back.
  auto text = glue::core([&] {
    using Text = decltype(stablehlo::emit_stablehlo(e.id, in, fn_name, *pool));
    if (stablehlo_nodes(e.id, in, *pool) > kMaxStablehloNodes) return std::optional<Text>{};
    return std::optional<Text>{stablehlo::emit_stablehlo(e.id, in, fn_name, *pool)};
  });
  if (!text.has_value())
    glue::raise(PyExc_ValueError,
                fmt::format("the StableHLO text of this expression passes {} operations (a shared "
                            "sub-expression is written at every occurrence)",
                            kMaxStablehloNodes));
  return text_or_value_error(std::move(*text));
}

PyRef plot_svg(CallArgs& a) {
  ExprValue e = expr_arg(a, 0);
  ExprValue var = expr_arg(a, 1);
  const double lo = double_arg(a, 2);
  const double hi = double_arg(a, 3);
  const std::uint32_t width = a.has(4) ? u32_arg(a, 4) : 640;
  const std::uint32_t height = a.has(5) ? u32_arg(a, 5) : 400;
  const std::uint64_t n_pts = a.has(6) ? a.convert(6, &glue::to_u64) : 300;
  const std::uint32_t padding = a.has(7) ? u32_arg(a, 7) : 10;
  if (n_pts > kMaxPoints) {
    glue::raise(PyExc_ValueError,
                fmt::format("n_pts {} exceeds the limit of {} points", n_pts, kMaxPoints));
  }
  require_same_pool(e, var);
  PoolRef pool = borrow_pool(e);
  const std::string svg = glue::core([&] {
    return plot::render_svg_plot(e.id, var.id, lo, hi, width, height,
                                 static_cast<std::size_t>(n_pts), padding, *pool);
  });
  return glue::make_str(svg);
}

PyRef plot_dot(CallArgs& a) {
  ExprValue e = expr_arg(a, 0);
  PoolRef pool = borrow_pool(e);
  const std::string text = glue::core([&] { return dot::emit_dot(*pool, e.id); });
  return glue::make_str(text);
}

}  // namespace corvenna::bindings
