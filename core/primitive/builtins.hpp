// corvenna/primitive: the 29 built-in primitives.
//
// Each built-in is one record (BuiltinSpec) holding all of its behaviours: name, printed form,
// double and ball values, its derivative (stated once, as partial derivatives) and Lean theorem
// name. The implementor classes (SinPrimitive, ...) are thin: each hands its record to
// BuiltinPrimitive, which answers the Primitive operations from it, forward and reverse
// differentiation both by the chain rule over the record's partials. No built-in provides
// `simplify`.
//
//   SinPrimitive sin;
//   sin.display(std::array{x}, pool);            // "sin(x)"
//   sin.numeric_f64(std::array{1.0, 2.0});       // sin(1.0): a one-argument built-in reads one
//   AbsPrimitive().display(std::array{x}, pool); // "|x|"
//
// Argument counts: a one-argument built-in reads its first argument and ignores any further
// ones; EllipticK, EllipticF, EllipticPi, atan2, min and max answer their values only for exactly
// 1, 2, 3, 2, 2 and 2 arguments, EllipticE for exactly 1 or 2; any operation given fewer arguments
// than it reads answers nothing. Forward differentiation asks the caller's ArgDerivative for the
// derivative of each argument it reads, in argument order (those without a partial first), and
// answers nothing when one fails.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/primitive/primitive.hpp"

namespace corvenna::primitive {

// ---- the record
// -----------------------------------------------------------------------------------

// ∂f/∂argᵢ as a product of factors: `build` appends them to `out` (given exactly the arguments
// the derivative reads). The forward chain rule is Mul of the factors with the argument's
// derivative inserted at `tangent_at` (the end by default); the reverse one Mul of the seed and
// the factors.
struct Partial {
  static constexpr std::uint8_t kLast = 0xff;
  using Build = void (*)(std::span<const ExprId> args, IdVec& out, ExprPool& pool);
  Build build = nullptr;
  std::uint8_t tangent_at = kLast;
};

// The derivative for one argument count. An argument without a partial must not depend on the
// variable: forward differentiation checks that its derivative is 0 and answers nothing
// otherwise; reverse differentiation needs a partial for every argument. Several partials give
// Add of their forward terms. `differential` replaces the partials where the derivative is
// stated whole from all argument derivatives (atan2's quotient): forward only.
struct Derivative {
  using Differential = ExprId (*)(std::span<const ExprId> args, std::span<const ExprId> d,
                                  ExprPool& pool);
  static constexpr std::size_t kMaxArity = 3;
  std::uint8_t arity = 0;  // the arguments read; 0: no derivative
  bool exact = false;      // only for exactly `arity` arguments (else further ones are ignored)
  std::array<Partial, kMaxArity> partials{};
  Differential differential = nullptr;
};

struct BuiltinSpec {
  using F64 = std::optional<double> (*)(std::span<const double> args);
  using Ball = std::optional<ArbBall> (*)(const ArbBall& x);

  std::string_view name;
  // The printed form, one "{}" per argument shown; `display_two` replaces it for two or more
  // arguments (EllipticE's "EllipticE({}, {})").
  std::string_view display;
  std::string_view display_two = {};
  F64 f64 = nullptr;
  Ball ball = nullptr;  // applied to the first ball
  // By increasing arity; the one used is the last whose argument count fits.
  std::array<Derivative, 2> derivatives{};
  std::optional<std::string_view> lean = std::nullopt;
};

// A primitive answering from its record; an operation whose slot is empty answers nothing.
class BuiltinPrimitive : public Primitive {
 public:
  explicit constexpr BuiltinPrimitive(const BuiltinSpec& spec) noexcept : spec_(spec) {}

  [[nodiscard]] std::string_view name() const noexcept override { return spec_.name; }
  [[nodiscard]] std::string display(std::span<const ExprId> args,
                                    const ExprPool& pool) const override;
  [[nodiscard]] std::optional<ExprId> diff_forward(std::span<const ExprId> args,
                                                   ArgDerivative d_arg,
                                                   ExprPool& pool) const override;
  [[nodiscard]] std::optional<IdVec> diff_reverse(std::span<const ExprId> args, ExprId seed,
                                                  ExprPool& pool) const override;
  [[nodiscard]] std::optional<double> numeric_f64(std::span<const double> args) const override;
  [[nodiscard]] std::optional<ArbBall> numeric_ball(std::span<const ArbBall> args) const override;
  [[nodiscard]] std::optional<std::string_view> lean_theorem() const override { return spec_.lean; }

  [[nodiscard]] const BuiltinSpec& spec() const noexcept { return spec_; }

 private:
  // The derivative that applies to `n` arguments, or nullptr.
  [[nodiscard]] const Derivative* derivative_for(std::size_t n) const noexcept;

  const BuiltinSpec& spec_;
};

// ---- the implementors, in registration order
// -----------------------------------------------------

#define CORVENNA_BUILTIN_PRIMITIVE(Type)       \
  class Type final : public BuiltinPrimitive { \
   public:                                     \
    Type() noexcept;                           \
  };

CORVENNA_BUILTIN_PRIMITIVE(SinPrimitive)         // sin(u)
CORVENNA_BUILTIN_PRIMITIVE(CosPrimitive)         // cos(u)
CORVENNA_BUILTIN_PRIMITIVE(ExpPrimitive)         // exp(u)
CORVENNA_BUILTIN_PRIMITIVE(LogPrimitive)         // log(u), natural
CORVENNA_BUILTIN_PRIMITIVE(SqrtPrimitive)        // sqrt(u)
CORVENNA_BUILTIN_PRIMITIVE(TanPrimitive)         // tan(u)
CORVENNA_BUILTIN_PRIMITIVE(SinhPrimitive)        // sinh(u)
CORVENNA_BUILTIN_PRIMITIVE(CoshPrimitive)        // cosh(u)
CORVENNA_BUILTIN_PRIMITIVE(TanhPrimitive)        // tanh(u)
CORVENNA_BUILTIN_PRIMITIVE(AsinPrimitive)        // asin(u)
CORVENNA_BUILTIN_PRIMITIVE(AcosPrimitive)        // acos(u)
CORVENNA_BUILTIN_PRIMITIVE(AtanPrimitive)        // atan(u)
CORVENNA_BUILTIN_PRIMITIVE(ErfPrimitive)         // erf(u)
CORVENNA_BUILTIN_PRIMITIVE(ErfcPrimitive)        // erfc(u)
CORVENNA_BUILTIN_PRIMITIVE(EllipticKPrimitive)   // K(m)
CORVENNA_BUILTIN_PRIMITIVE(EllipticEPrimitive)   // E(m), E(φ | m)
CORVENNA_BUILTIN_PRIMITIVE(EllipticFPrimitive)   // F(φ | m)
CORVENNA_BUILTIN_PRIMITIVE(EllipticPiPrimitive)  // Π(n; φ | m)
CORVENNA_BUILTIN_PRIMITIVE(AbsPrimitive)         // |u|
CORVENNA_BUILTIN_PRIMITIVE(SignPrimitive)        // sign(u)
CORVENNA_BUILTIN_PRIMITIVE(HeavisidePrimitive)   // θ(u)
CORVENNA_BUILTIN_PRIMITIVE(DiracdeltaPrimitive)  // δ(u), no value
CORVENNA_BUILTIN_PRIMITIVE(FloorPrimitive)       // floor(u)
CORVENNA_BUILTIN_PRIMITIVE(CeilPrimitive)        // ceil(u)
CORVENNA_BUILTIN_PRIMITIVE(RoundPrimitive)       // round(u), halves away from zero
CORVENNA_BUILTIN_PRIMITIVE(Atan2Primitive)       // atan2(y, x)
CORVENNA_BUILTIN_PRIMITIVE(GammaPrimitive)       // Γ(u)
CORVENNA_BUILTIN_PRIMITIVE(MinPrimitive)         // min(a, b)
CORVENNA_BUILTIN_PRIMITIVE(MaxPrimitive)         // max(a, b)

#undef CORVENNA_BUILTIN_PRIMITIVE

// The 29 built-ins, one new instance each, in registration order: sin, cos, exp, log, sqrt, tan,
// sinh, cosh, tanh, asin, acos, atan, erf, erfc, EllipticK, EllipticE, EllipticF, EllipticPi, abs,
// sign, heaviside, diracdelta, floor, ceil, round, atan2, gamma, min, max.
[[nodiscard]] std::vector<std::unique_ptr<Primitive>> make_builtins();

}  // namespace corvenna::primitive
