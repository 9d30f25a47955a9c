// corvenna/jit internal: the flat instruction sequence of a compiled function.
//
// Every distinct node the evaluation reaches gets one value slot (and, when it is used as a
// condition, one truth slot); instructions run in an order where every operand slot is written
// before it is read, so one pass from top to bottom evaluates the expression. Each value slot
// carries a present flag beside its double: absent is not a NaN, since a present NaN (from pow or
// a bound input) and an absent value decide conditions differently. Constant slots (numbers, the
// absent value of an unbound symbol or unknown function, and every instruction whose operands are
// all constant) are computed once at build time and never written by a run.
//
// The sequence evaluates every reachable node, where the node walk evaluates only what it needs
// (a Piecewise's selected value, a relation's second operand when the first is present). Both give
// the same values: evaluation has no side effects, and each node's value depends only on the
// inputs. The one exception is a relation operand that is or holds a Piecewise, whose value
// depends on the walk's memo; build() refuses such expressions and the node walk serves them.
#pragma once

#include <absl/container/flat_hash_map.h>
#include <absl/container/inlined_vector.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/kernel/expr.hpp"
#include "core/primitive/primitive.hpp"

namespace corvenna::jit::detail {

using NodeMap = absl::flat_hash_map<kernel::ExprId, kernel::ExprNode>;

enum class TapeOp : std::uint8_t {
  Input,      // v[dst] = inputs[a]
  Add2,       // (+0.0 + v[a]) + v[b]
  AddN,       // +0.0 + v[o0] + v[o1] + ...   (operands[a .. a + b))
  Mul2,       // (1.0 * v[a]) * v[b]
  MulN,       // 1.0 * v[o0] * v[o1] * ...
  Pow,        // pow(v[a], v[b])
  Func1,      // prim(v[a])
  FuncN,      // prim(v[o0], v[o1], ...)
  Piecewise,  // operands[a .. a + b) = (truth, value) pairs, c = the default's slot
  Rel,        // t[dst] = v[a] `rel` v[b]
  And,        // truth operands[a .. a + b)
  Or,
  Not,  // t[dst] = not t[a]
};

struct TapeInstr {
  TapeOp op = TapeOp::Input;
  kernel::PredicateKind rel = kernel::PredicateKind::Lt;
  std::uint32_t dst = 0;
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::uint32_t c = 0;
  const primitive::Primitive* prim = nullptr;
};

class Tape {
 public:
  // The per-call working storage: value slots, present flags, truth slots, function arguments.
  struct Scratch {
    absl::InlinedVector<double, 64> v;
    absl::InlinedVector<std::uint8_t, 64> ok;
    absl::InlinedVector<std::uint8_t, 16> t;
    absl::InlinedVector<double, 8> args;
  };

  // The sequence for `root` over `inputs` (a repeated input binds to its last position), reading
  // nodes from `nodes`; nothing when the expression needs the node walk. Function nodes are
  // resolved in GLOBAL_REGISTRY now (it is read-only once built).
  [[nodiscard]] static std::optional<Tape> build(kernel::ExprId root,
                                                 std::span<const kernel::ExprId> inputs,
                                                 const NodeMap& nodes);

  // Loads the constant slots; the scratch then serves any number of runs.
  void prepare(Scratch& s) const;

  // One evaluation with every input bound: inputs[i] is the value of input i. NaN when absent.
  [[nodiscard]] double run(const double* inputs, Scratch& s) const;

  // The instructions a run executes (folded constants excluded).
  [[nodiscard]] std::size_t length() const noexcept { return code_.size(); }

 private:
  friend struct TapeBuilder;

  std::vector<TapeInstr> code_;
  std::vector<std::uint32_t> operands_;
  std::vector<double> init_v_;
  std::vector<std::uint8_t> init_ok_;
  std::vector<std::uint8_t> init_t_;
  std::uint32_t root_ = 0;
  std::uint32_t max_args_ = 0;
};

}  // namespace corvenna::jit::detail
