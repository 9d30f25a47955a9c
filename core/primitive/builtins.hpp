// corvenna/primitive: the 29 built-in primitives.
//
// Each built-in is one record (BuiltinSpec) holding all of its behaviours: name, printed form,
// double and ball values, forward and reverse derivative rules and Lean theorem name. The
// implementor classes (SinPrimitive, ...) are thin: each hands its record to BuiltinPrimitive,
// which answers the Primitive operations from it. No built-in provides `simplify`.
//
//   SinPrimitive sin;
//   sin.display(std::array{x}, pool);            // "sin(x)"
//   sin.numeric_f64(std::array{1.0, 2.0});       // sin(1.0): a one-argument built-in reads one
//   AbsPrimitive().display(std::array{x}, pool); // "|x|"
//
// Argument counts: a one-argument built-in reads its first argument and ignores any further
// ones; EllipticK, EllipticF, EllipticPi, atan2, min and max answer their values only for exactly
// 1, 2, 3, 2, 2 and 2 arguments, EllipticE for exactly 1 or 2; any operation given fewer arguments
// than it reads answers nothing. The derivative rules call calculus::diff_value for the derivative
// of each argument they use and answer nothing when that fails.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/primitive/primitive.hpp"

namespace corvenna::primitive {

// ---- the record -----------------------------------------------------------------------------------

struct BuiltinSpec {
  using F64 = std::optional<double> (*)(std::span<const double> args);
  using Ball = std::optional<ArbBall> (*)(const ArbBall& x);
  using Forward = std::optional<ExprId> (*)(std::span<const ExprId> args, ExprId var,
                                            ExprPool& pool);
  using Reverse = std::optional<IdVec> (*)(std::span<const ExprId> args, ExprId seed,
                                           ExprPool& pool);

  std::string_view name;
  // The printed form, one "{}" per argument shown; `display_two` replaces it for two or more
  // arguments (EllipticE's "EllipticE({}, {})").
  std::string_view display;
  std::string_view display_two = {};
  F64 f64 = nullptr;
  Ball ball = nullptr;  // applied to the first ball
  Forward forward = nullptr;
  Reverse reverse = nullptr;
  std::optional<std::string_view> lean = std::nullopt;
};

// A primitive answering from its record; an operation whose slot is empty answers nothing.
class BuiltinPrimitive : public Primitive {
 public:
  explicit constexpr BuiltinPrimitive(const BuiltinSpec& spec) noexcept : spec_(spec) {}

  [[nodiscard]] std::string_view name() const noexcept override { return spec_.name; }
  [[nodiscard]] std::string display(std::span<const ExprId> args,
                                    const ExprPool& pool) const override;
  [[nodiscard]] std::optional<ExprId> diff_forward(std::span<const ExprId> args, ExprId var,
                                                   ExprPool& pool) const override;
  [[nodiscard]] std::optional<IdVec> diff_reverse(std::span<const ExprId> args, ExprId seed,
                                                  ExprPool& pool) const override;
  [[nodiscard]] std::optional<double> numeric_f64(std::span<const double> args) const override;
  [[nodiscard]] std::optional<ArbBall> numeric_ball(std::span<const ArbBall> args) const override;
  [[nodiscard]] std::optional<std::string_view> lean_theorem() const override { return spec_.lean; }

  [[nodiscard]] const BuiltinSpec& spec() const noexcept { return spec_; }

 private:
  const BuiltinSpec& spec_;
};

// ---- the implementors, in registration order -----------------------------------------------------

#define CORVENNA_BUILTIN_PRIMITIVE(Type)            \
  class Type final : public BuiltinPrimitive {      \
   public:                                          \
    Type() noexcept;                                \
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
