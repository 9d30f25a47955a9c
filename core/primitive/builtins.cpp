#include "core/primitive/builtins.hpp"

#include <cmath>
#include <cstddef>

#include "core/kernel/display.hpp"
#include "core/primitive/detail/derivatives.hpp"
#include "core/primitive/special.hpp"

namespace corvenna::primitive {

namespace {

namespace dr = detail;

using Args = std::span<const double>;

// The C library's function of the first argument, present for any argument.
template <double (*F)(double)>
std::optional<double> libm(Args a) {
  if (a.empty()) return std::nullopt;
  return F(a[0]);
}

double c_sin(double x) { return std::sin(x); }
double c_cos(double x) { return std::cos(x); }
double c_tan(double x) { return std::tan(x); }
double c_exp(double x) { return std::exp(x); }
double c_log(double x) { return std::log(x); }
double c_sqrt(double x) { return std::sqrt(x); }
double c_sinh(double x) { return std::sinh(x); }
double c_cosh(double x) { return std::cosh(x); }
double c_tanh(double x) { return std::tanh(x); }
double c_asin(double x) { return std::asin(x); }
double c_acos(double x) { return std::acos(x); }
double c_atan(double x) { return std::atan(x); }
double c_floor(double x) { return std::floor(x); }
double c_ceil(double x) { return std::ceil(x); }
double c_fabs(double x) { return std::fabs(x); }

// Ball operations that always have a value, and those that may not.
template <ArbBall (ArbBall::*F)() const>
std::optional<ArbBall> ball_total(const ArbBall& x) {
  return (x.*F)();
}
template <std::optional<ArbBall> (ArbBall::*F)() const>
std::optional<ArbBall> ball_partial(const ArbBall& x) {
  return (x.*F)();
}

// The derivative of a built-in that reads its first argument and ignores any further ones.
constexpr std::array<Derivative, 2> unary(Partial::Build build,
                                          std::uint8_t tangent_at = Partial::kLast) {
  return {Derivative{.arity = 1, .partials = {Partial{build, tangent_at}}}};
}

// ---- the records, in registration order
// ------------------------------------------------------------

constexpr BuiltinSpec kSin{.name = "sin",
                           .display = "sin({})",
                           .f64 = libm<c_sin>,
                           .ball = ball_total<&ArbBall::sin>,
                           .derivatives = unary(dr::sin_partial),
                           .lean = "Real.sin_deriv"};
constexpr BuiltinSpec kCos{.name = "cos",
                           .display = "cos({})",
                           .f64 = libm<c_cos>,
                           .ball = ball_total<&ArbBall::cos>,
                           .derivatives = unary(dr::cos_partial),
                           .lean = "Real.cos_deriv"};
constexpr BuiltinSpec kExp{.name = "exp",
                           .display = "exp({})",
                           .f64 = libm<c_exp>,
                           .ball = ball_total<&ArbBall::exp>,
                           .derivatives = unary(dr::exp_partial),
                           .lean = "Real.exp_deriv"};
constexpr BuiltinSpec kLog{.name = "log",
                           .display = "log({})",
                           .f64 = libm<c_log>,
                           .ball = ball_partial<&ArbBall::log>,
                           .derivatives = unary(dr::log_partial),
                           .lean = "Real.log_deriv"};
constexpr BuiltinSpec kSqrt{.name = "sqrt",
                            .display = "sqrt({})",
                            .f64 = libm<c_sqrt>,
                            .ball = ball_partial<&ArbBall::sqrt>,
                            .derivatives = unary(dr::sqrt_partial, 0),
                            .lean = "Real.sqrt_deriv"};
constexpr BuiltinSpec kTan{.name = "tan",
                           .display = "tan({})",
                           .f64 = libm<c_tan>,
                           .ball = ball_partial<&ArbBall::tan>,
                           .derivatives = unary(dr::tan_partial),
                           .lean = "Real.tan_deriv"};
constexpr BuiltinSpec kSinh{.name = "sinh",
                            .display = "sinh({})",
                            .f64 = libm<c_sinh>,
                            .ball = ball_total<&ArbBall::sinh>,
                            .derivatives = unary(dr::sinh_partial),
                            .lean = "Real.sinh_deriv"};
constexpr BuiltinSpec kCosh{.name = "cosh",
                            .display = "cosh({})",
                            .f64 = libm<c_cosh>,
                            .ball = ball_total<&ArbBall::cosh>,
                            .derivatives = unary(dr::cosh_partial),
                            .lean = "Real.cosh_deriv"};
constexpr BuiltinSpec kTanh{.name = "tanh",
                            .display = "tanh({})",
                            .f64 = libm<c_tanh>,
                            .ball = ball_total<&ArbBall::tanh>,
                            .derivatives = unary(dr::tanh_partial),
                            .lean = "Real.tanh_deriv"};
constexpr BuiltinSpec kAsin{.name = "asin",
                            .display = "asin({})",
                            .f64 = libm<c_asin>,
                            .ball = ball_partial<&ArbBall::asin>,
                            .derivatives = unary(dr::asin_partial, 0)};
constexpr BuiltinSpec kAcos{.name = "acos",
                            .display = "acos({})",
                            .f64 = libm<c_acos>,
                            .ball = ball_partial<&ArbBall::acos>,
                            .derivatives = unary(dr::acos_partial, 1)};
constexpr BuiltinSpec kAtan{.name = "atan",
                            .display = "atan({})",
                            .f64 = libm<c_atan>,
                            .ball = ball_total<&ArbBall::atan>,
                            .derivatives = unary(dr::atan_partial, 0),
                            .lean = "Real.arctan_deriv"};
constexpr BuiltinSpec kErf{.name = "erf",
                           .display = "erf({})",
                           .f64 = [](Args a) -> std::optional<double> {
                             if (a.empty()) return std::nullopt;
                             return erf_f64(a[0]);
                           },
                           .ball = ball_total<&ArbBall::erf>,
                           .derivatives = unary(dr::erf_partial)};
constexpr BuiltinSpec kErfc{.name = "erfc",
                            .display = "erfc({})",
                            .f64 = [](Args a) -> std::optional<double> {
                              if (a.empty()) return std::nullopt;
                              return erfc_f64(a[0]);
                            },
                            .ball = ball_total<&ArbBall::erfc>,
                            .derivatives = unary(dr::erfc_partial)};
constexpr BuiltinSpec kEllipticK{.name = "EllipticK",
                                 .display = "EllipticK({})",
                                 .f64 = [](Args a) -> std::optional<double> {
                                   if (a.size() != 1) return std::nullopt;
                                   return elliptic_k_f64(a[0]);
                                 },
                                 .derivatives = unary(dr::elliptic_k_partial)};
constexpr BuiltinSpec kEllipticE{
    .name = "EllipticE",
    .display = "EllipticE({})",
    .display_two = "EllipticE({}, {})",
    .f64 = [](Args a) -> std::optional<double> {
      if (a.size() == 1) return elliptic_e_f64(a[0]);
      if (a.size() == 2) return elliptic_e_f64(a[0], a[1]);
      return std::nullopt;
    },
    .derivatives = {
        Derivative{.arity = 1, .partials = {Partial{dr::elliptic_e_partial}}},
        Derivative{.arity = 2,
                   .partials = {Partial{dr::elliptic_e2_by_phi}, Partial{dr::elliptic_e2_by_m}}}}};
constexpr BuiltinSpec kEllipticF{
    .name = "EllipticF",
    .display = "EllipticF({}, {})",
    .f64 = [](Args a) -> std::optional<double> {
      if (a.size() != 2) return std::nullopt;
      return elliptic_f_f64(a[0], a[1]);
    },
    .derivatives = {
        Derivative{.arity = 2,
                   .exact = true,
                   .partials = {Partial{dr::elliptic_f_by_phi}, Partial{dr::elliptic_f_by_m}}}}};
constexpr BuiltinSpec kEllipticPi{
    .name = "EllipticPi",
    .display = "EllipticPi({}, {}, {})",
    .f64 = [](Args a) -> std::optional<double> {
      if (a.size() != 3) return std::nullopt;
      return elliptic_pi_f64(a[0], a[1], a[2]);
    },
    // Only the amplitude may depend on the variable.
    .derivatives = {Derivative{
        .arity = 3, .exact = true, .partials = {Partial{}, Partial{dr::elliptic_pi_by_phi}}}}};
constexpr BuiltinSpec kAbs{
    .name = "abs", .display = "|{}|", .f64 = libm<c_fabs>, .ball = ball_total<&ArbBall::abs>};
constexpr BuiltinSpec kSign{.name = "sign", .display = "sign({})", .f64 = libm<sign_f64>};
constexpr BuiltinSpec kHeaviside{.name = "heaviside",
                                 .display = "θ({})",
                                 .f64 = libm<heaviside_f64>,
                                 .derivatives = unary(dr::heaviside_partial)};
// The delta distribution has no value at any point.
constexpr BuiltinSpec kDiracdelta{.name = "diracdelta", .display = "δ({})"};
constexpr BuiltinSpec kFloor{.name = "floor",
                             .display = "floor({})",
                             .f64 = libm<c_floor>,
                             .ball = ball_total<&ArbBall::floor>};
constexpr BuiltinSpec kCeil{
    .name = "ceil", .display = "ceil({})", .f64 = libm<c_ceil>, .ball = ball_total<&ArbBall::ceil>};
constexpr BuiltinSpec kRound{.name = "round", .display = "round({})", .f64 = libm<round_f64>};
constexpr BuiltinSpec kAtan2{
    .name = "atan2",
    .display = "atan2({}, {})",
    .f64 = [](Args a) -> std::optional<double> {
      if (a.size() != 2) return std::nullopt;
      return std::atan2(a[0], a[1]);
    },
    .derivatives = {Derivative{.arity = 2, .exact = true, .differential = dr::atan2_differential}},
    .lean = "Real.arctan2"};
constexpr BuiltinSpec kGamma{
    .name = "gamma", .display = "Γ({})", .f64 = libm<gamma_f64>, .lean = "Real.Gamma"};
constexpr BuiltinSpec kMin{
    .name = "min", .display = "min({}, {})", .f64 = [](Args a) -> std::optional<double> {
      if (a.size() != 2) return std::nullopt;
      return min_f64(a[0], a[1]);
    }};
constexpr BuiltinSpec kMax{
    .name = "max", .display = "max({}, {})", .f64 = [](Args a) -> std::optional<double> {
      if (a.size() != 2) return std::nullopt;
      return max_f64(a[0], a[1]);
    }};

}  // namespace

// ---- BuiltinPrimitive
// ------------------------------------------------------------------------------

std::string BuiltinPrimitive::display(std::span<const ExprId> args, const ExprPool& pool) const {
  const std::string_view form =
      args.size() >= 2 && !spec_.display_two.empty() ? spec_.display_two : spec_.display;
  // Each "{}" takes the next argument's plain text; missing arguments print as nothing.
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < form.size(); ++i) {
    if (form[i] == '{' && i + 1 < form.size() && form[i + 1] == '}') {
      if (next < args.size()) kernel::write_plain(out, args[next], pool);
      ++next;
      ++i;
    } else {
      out += form[i];
    }
  }
  return out;
}

const Derivative* BuiltinPrimitive::derivative_for(std::size_t n) const noexcept {
  const Derivative* found = nullptr;
  for (const Derivative& d : spec_.derivatives) {
    if (d.arity != 0 && n >= d.arity && (!d.exact || n == d.arity)) found = &d;
  }
  return found;
}

// The chain rule of every built-in: Σᵢ ∂f/∂argᵢ · d(argᵢ).
std::optional<ExprId> BuiltinPrimitive::diff_forward(std::span<const ExprId> args,
                                                     ArgDerivative d_arg, ExprPool& pool) const {
  const Derivative* der = derivative_for(args.size());
  if (der == nullptr) return std::nullopt;
  const std::span<const ExprId> read = args.first(der->arity);
  auto varies = [der](std::size_t i) {
    return der->differential != nullptr || der->partials[i].build != nullptr;
  };
  std::array<ExprId, Derivative::kMaxArity> d{};
  // The arguments that must be constant are differentiated first, then the others; each group
  // in argument order, which fixes the order in which their derivatives' nodes are made.
  for (std::size_t i = 0; i < read.size(); ++i) {
    if (varies(i)) continue;
    const std::optional<ExprId> di = d_arg(read[i]);
    if (!di) return std::nullopt;
    d[i] = *di;
  }
  for (std::size_t i = 0; i < read.size(); ++i) {
    if (!varies(i) && !pool.is_zero(d[i])) return std::nullopt;
  }
  for (std::size_t i = 0; i < read.size(); ++i) {
    if (!varies(i)) continue;
    const std::optional<ExprId> di = d_arg(read[i]);
    if (!di) return std::nullopt;
    d[i] = *di;
  }
  if (der->differential != nullptr) {
    return der->differential(read, std::span<const ExprId>(d).first(read.size()), pool);
  }
  IdVec terms;
  for (std::size_t i = 0; i < read.size(); ++i) {
    const Partial& p = der->partials[i];
    if (p.build == nullptr) continue;
    IdVec factors;
    p.build(read, factors, pool);
    if (p.tangent_at >= factors.size()) {
      factors.push_back(d[i]);
    } else {
      factors.insert(factors.begin() + p.tangent_at, d[i]);
    }
    terms.push_back(pool.mul(std::move(factors)));
  }
  if (terms.size() == 1) return terms[0];
  return pool.add(std::move(terms));
}

// Seed times each partial, one contribution per argument read.
std::optional<IdVec> BuiltinPrimitive::diff_reverse(std::span<const ExprId> args, ExprId seed,
                                                    ExprPool& pool) const {
  const Derivative* der = derivative_for(args.size());
  if (der == nullptr || der->differential != nullptr) return std::nullopt;
  const std::span<const ExprId> read = args.first(der->arity);
  for (std::size_t i = 0; i < read.size(); ++i) {
    if (der->partials[i].build == nullptr) return std::nullopt;
  }
  IdVec out;
  for (std::size_t i = 0; i < read.size(); ++i) {
    IdVec factors{seed};
    der->partials[i].build(read, factors, pool);
    out.push_back(pool.mul(std::move(factors)));
  }
  return out;
}

std::optional<double> BuiltinPrimitive::numeric_f64(std::span<const double> args) const {
  if (spec_.f64 == nullptr) return std::nullopt;
  return spec_.f64(args);
}

std::optional<ArbBall> BuiltinPrimitive::numeric_ball(std::span<const ArbBall> args) const {
  if (spec_.ball == nullptr || args.empty()) return std::nullopt;
  return spec_.ball(args[0]);
}

// ---- the implementors
// --------------------------------------------------------------------------------

SinPrimitive::SinPrimitive() noexcept : BuiltinPrimitive(kSin) {}
CosPrimitive::CosPrimitive() noexcept : BuiltinPrimitive(kCos) {}
ExpPrimitive::ExpPrimitive() noexcept : BuiltinPrimitive(kExp) {}
LogPrimitive::LogPrimitive() noexcept : BuiltinPrimitive(kLog) {}
SqrtPrimitive::SqrtPrimitive() noexcept : BuiltinPrimitive(kSqrt) {}
TanPrimitive::TanPrimitive() noexcept : BuiltinPrimitive(kTan) {}
SinhPrimitive::SinhPrimitive() noexcept : BuiltinPrimitive(kSinh) {}
CoshPrimitive::CoshPrimitive() noexcept : BuiltinPrimitive(kCosh) {}
TanhPrimitive::TanhPrimitive() noexcept : BuiltinPrimitive(kTanh) {}
AsinPrimitive::AsinPrimitive() noexcept : BuiltinPrimitive(kAsin) {}
AcosPrimitive::AcosPrimitive() noexcept : BuiltinPrimitive(kAcos) {}
AtanPrimitive::AtanPrimitive() noexcept : BuiltinPrimitive(kAtan) {}
ErfPrimitive::ErfPrimitive() noexcept : BuiltinPrimitive(kErf) {}
ErfcPrimitive::ErfcPrimitive() noexcept : BuiltinPrimitive(kErfc) {}
EllipticKPrimitive::EllipticKPrimitive() noexcept : BuiltinPrimitive(kEllipticK) {}
EllipticEPrimitive::EllipticEPrimitive() noexcept : BuiltinPrimitive(kEllipticE) {}
EllipticFPrimitive::EllipticFPrimitive() noexcept : BuiltinPrimitive(kEllipticF) {}
EllipticPiPrimitive::EllipticPiPrimitive() noexcept : BuiltinPrimitive(kEllipticPi) {}
AbsPrimitive::AbsPrimitive() noexcept : BuiltinPrimitive(kAbs) {}
SignPrimitive::SignPrimitive() noexcept : BuiltinPrimitive(kSign) {}
HeavisidePrimitive::HeavisidePrimitive() noexcept : BuiltinPrimitive(kHeaviside) {}
DiracdeltaPrimitive::DiracdeltaPrimitive() noexcept : BuiltinPrimitive(kDiracdelta) {}
FloorPrimitive::FloorPrimitive() noexcept : BuiltinPrimitive(kFloor) {}
CeilPrimitive::CeilPrimitive() noexcept : BuiltinPrimitive(kCeil) {}
RoundPrimitive::RoundPrimitive() noexcept : BuiltinPrimitive(kRound) {}
Atan2Primitive::Atan2Primitive() noexcept : BuiltinPrimitive(kAtan2) {}
GammaPrimitive::GammaPrimitive() noexcept : BuiltinPrimitive(kGamma) {}
MinPrimitive::MinPrimitive() noexcept : BuiltinPrimitive(kMin) {}
MaxPrimitive::MaxPrimitive() noexcept : BuiltinPrimitive(kMax) {}

std::vector<std::unique_ptr<Primitive>> make_builtins() {
  std::vector<std::unique_ptr<Primitive>> v;
  v.reserve(29);
  v.push_back(std::make_unique<SinPrimitive>());
  v.push_back(std::make_unique<CosPrimitive>());
  v.push_back(std::make_unique<ExpPrimitive>());
  v.push_back(std::make_unique<LogPrimitive>());
  v.push_back(std::make_unique<SqrtPrimitive>());
  v.push_back(std::make_unique<TanPrimitive>());
  v.push_back(std::make_unique<SinhPrimitive>());
  v.push_back(std::make_unique<CoshPrimitive>());
  v.push_back(std::make_unique<TanhPrimitive>());
  v.push_back(std::make_unique<AsinPrimitive>());
  v.push_back(std::make_unique<AcosPrimitive>());
  v.push_back(std::make_unique<AtanPrimitive>());
  v.push_back(std::make_unique<ErfPrimitive>());
  v.push_back(std::make_unique<ErfcPrimitive>());
  v.push_back(std::make_unique<EllipticKPrimitive>());
  v.push_back(std::make_unique<EllipticEPrimitive>());
  v.push_back(std::make_unique<EllipticFPrimitive>());
  v.push_back(std::make_unique<EllipticPiPrimitive>());
  v.push_back(std::make_unique<AbsPrimitive>());
  v.push_back(std::make_unique<SignPrimitive>());
  v.push_back(std::make_unique<HeavisidePrimitive>());
  v.push_back(std::make_unique<DiracdeltaPrimitive>());
  v.push_back(std::make_unique<FloorPrimitive>());
  v.push_back(std::make_unique<CeilPrimitive>());
  v.push_back(std::make_unique<RoundPrimitive>());
  v.push_back(std::make_unique<Atan2Primitive>());
  v.push_back(std::make_unique<GammaPrimitive>());
  v.push_back(std::make_unique<MinPrimitive>());
  v.push_back(std::make_unique<MaxPrimitive>());
  return v;
}

}  // namespace corvenna::primitive
