// corvenna/primitive: the interface of a named function, and the flag set of what it supports.
//
// A primitive is what the system knows about one function that expressions apply through Func
// nodes ("sin", "EllipticK", "atan2", ...): how an application prints, its forward derivative
// (chain rule included, the derivatives of the arguments supplied by the caller) and reverse
// adjoint contributions, its value in double precision and in
// ball arithmetic, and the name of the Mathlib theorem stating its derivative. Every operation but
// `name` and `display` may answer nothing, which means "not supported for these arguments": a
// value, never an error. Implementors hold no state.
//
//   const Primitive& sin = *registry.get("sin");
//   sin.numeric_f64(std::array{1.0});                    // 0.8414709848078965
//   sin.diff_forward(std::array{x}, d_arg, pool);        // Mul[cos(x), 1] where d_arg(x) is 1
//   Capabilities c = registry.capabilities("sin");
//   c.list_text();                                       // "[diff_fwd, diff_rev, numeric_f64,
//   ...]"
//
// Capabilities are not declared by a primitive: the registry finds them once at registration by
// calling each operation on fixed probe inputs (registry.hpp).
#pragma once

#include <absl/functional/function_ref.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/ball/arb_ball.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::primitive {

using ball::ArbBall;
using kernel::ExprId;
using kernel::ExprPool;
using kernel::IdVec;

// ---- capabilities
// ---------------------------------------------------------------------------------

// A 32-bit flag set, one bit per optional operation. Bits that no flag names are kept as they are.
class Capabilities {
 public:
  static constexpr std::uint32_t SIMPLIFY = 1;
  static constexpr std::uint32_t DIFF_FORWARD = 2;
  static constexpr std::uint32_t DIFF_REVERSE = 4;
  static constexpr std::uint32_t NUMERIC_F64 = 8;
  static constexpr std::uint32_t NUMERIC_BALL = 16;
  // No operation corresponds to it; registration never sets it.
  static constexpr std::uint32_t LOWER_LLVM = 32;
  static constexpr std::uint32_t LEAN_THEOREM = 64;

  // The seven flags in bit order, with their flag names and short names.
  struct Flag {
    std::uint32_t bit;
    std::string_view name;        // "DIFF_FORWARD"
    std::string_view short_name;  // "diff_fwd"
  };
  static constexpr Flag kFlags[] = {
      {SIMPLIFY, "SIMPLIFY", "simplify"},
      {DIFF_FORWARD, "DIFF_FORWARD", "diff_fwd"},
      {DIFF_REVERSE, "DIFF_REVERSE", "diff_rev"},
      {NUMERIC_F64, "NUMERIC_F64", "numeric_f64"},
      {NUMERIC_BALL, "NUMERIC_BALL", "numeric_ball"},
      {LOWER_LLVM, "LOWER_LLVM", "lower_llvm"},
      {LEAN_THEOREM, "LEAN_THEOREM", "lean"},
  };

  constexpr Capabilities() noexcept = default;
  constexpr explicit Capabilities(std::uint32_t bits) noexcept : bits_(bits) {}

  [[nodiscard]] constexpr std::uint32_t bits() const noexcept { return bits_; }
  [[nodiscard]] constexpr bool is_empty() const noexcept { return bits_ == 0; }
  // Every bit of `flags` is set.
  [[nodiscard]] constexpr bool contains(std::uint32_t flags) const noexcept {
    return (bits_ & flags) == flags;
  }
  constexpr void insert(std::uint32_t flags) noexcept { bits_ |= flags; }

  friend constexpr bool operator==(Capabilities, Capabilities) noexcept = default;

  // ---- text forms ----

  // "[" + the short names of the set flags in bit order joined by ", " + "]"; "[]" when empty.
  [[nodiscard]] std::string list_text() const;
  // The flag names of the set bits in bit order joined by " | ", then the bits no flag names as
  // "0x" and lower-case hex (after " | " when a name came before): "NUMERIC_F64 | 0x100".
  // The empty set gives the empty text.
  [[nodiscard]] std::string flag_names() const;
  // flag_names(), but "0x0" for the empty set.
  [[nodiscard]] std::string debug_text() const;
  // Reads the flag-name text: trimmed; empty means the empty set; otherwise pieces split at "|"
  // and trimmed, each either "0x" and hex digits (kept even where no flag names the bits) or one
  // of the seven flag names exactly. Nothing for an empty piece, bad hex or an unknown name.
  [[nodiscard]] static std::optional<Capabilities> parse_flag_names(std::string_view text);

  // The value in binary, octal, lower- and upper-case hexadecimal, without prefix ("1001000").
  [[nodiscard]] std::string binary_text() const;
  [[nodiscard]] std::string octal_text() const;
  [[nodiscard]] std::string hex_lower_text() const;
  [[nodiscard]] std::string hex_upper_text() const;

 private:
  std::uint32_t bits_ = 0;
};

// The derivative of one argument with respect to the variable being differentiated by, or
// nothing when it has none: the differentiator's own step, handed to a primitive's chain rule.
using ArgDerivative = absl::FunctionRef<std::optional<ExprId>(ExprId arg)>;

// ---- the interface
// --------------------------------------------------------------------------------

// One named function. `args` are in argument order; expression operations build nodes only through
// the pool's constructors and never simplify. Every optional operation answers nothing by default.
class Primitive {
 public:
  virtual ~Primitive() = default;

  // The function name as it stands in Func nodes; text with static storage.
  [[nodiscard]] virtual std::string_view name() const noexcept = 0;

  // The printed form of an application, each argument in plain text.
  [[nodiscard]] virtual std::string display(std::span<const ExprId> args,
                                            const ExprPool& pool) const = 0;

  // A simpler expression for the application.
  [[nodiscard]] virtual std::optional<ExprId> simplify(std::span<const ExprId> args,
                                                       ExprPool& pool) const;

  // The derivative of the application, chain rule included, each argument's derivative taken
  // from `d_arg`; nothing as soon as one it needs is nothing.
  [[nodiscard]] virtual std::optional<ExprId> diff_forward(std::span<const ExprId> args,
                                                           ArgDerivative d_arg,
                                                           ExprPool& pool) const;

  // One adjoint contribution per argument it covers, in argument order: seed times the partial
  // derivative with respect to that argument.
  [[nodiscard]] virtual std::optional<IdVec> diff_reverse(std::span<const ExprId> args, ExprId seed,
                                                          ExprPool& pool) const;

  // The value in double precision.
  [[nodiscard]] virtual std::optional<double> numeric_f64(std::span<const double> args) const;

  // The value in ball arithmetic.
  [[nodiscard]] virtual std::optional<ArbBall> numeric_ball(std::span<const ArbBall> args) const;

  // The name of the Mathlib theorem of its derivative; text with static storage.
  [[nodiscard]] virtual std::optional<std::string_view> lean_theorem() const;
};

}  // namespace corvenna::primitive
