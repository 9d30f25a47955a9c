#include "core/stablehlo/stablehlo.hpp"

#include <fmt/format.h>

#include <absl/container/flat_hash_map.h>

#include <charconv>
#include <cmath>
#include <vector>

#include "core/base/cancel.hpp"
#include "core/base/try.hpp"
#include "core/kernel/pool.hpp"
#include "core/kernel/walk.hpp"

namespace corvenna::stablehlo {
namespace {

using namespace corvenna::kernel;

// An SSA value: %arg<n> or %v<n>.
struct Value {
  std::uint32_t n;
  bool arg;
};

std::string name_of(Value v) { return fmt::format("{}{}", v.arg ? "%arg" : "%v", v.n); }

// A double from a big integer, truncated toward zero; nothing beyond the double range.
std::optional<double> to_double_toward_zero(const mpz_class& v) {
  if (mpz_sizeinbase(v.get_mpz_t(), 2) > 1024) return std::nullopt;
  return v.get_d();
}

// The one-operand operation of a supported function; empty for any other name.
std::string_view unary_op(std::string_view name) {
  if (name == "sqrt") return "sqrt";
  if (name == "sin") return "sine";
  if (name == "cos") return "cosine";
  if (name == "exp") return "exponential";
  if (name == "log") return "log";
  return {};
}

// Emits on the kernel walk without memo: every occurrence of a node is emitted again. Checks
// happen when a node is entered, so the first error met in pre-order is the one reported.
class Emitter {
 public:
  using Result = Value;
  using Error = StablehloError;
  static constexpr bool kMemoize = false;

  Emitter(const ExprPool& pool, std::span<const ExprId> inputs) : pool_(pool) {
    for (std::size_t i = 0; i < inputs.size(); ++i)
      inputs_[inputs[i]] = static_cast<std::uint32_t>(i);
  }

  // The lines joined by a line feed and four blanks.
  std::string body() const {
    std::string out;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      cancel::tick();
      if (i > 0) out += "\n    ";
      out += lines_[i];
    }
    return out;
  }

  // --- walk hooks ---

  std::expected<std::optional<Value>, StablehloError> enter(ExprId id, const ExprNode& n) {
    cancel::tick();
    if (auto it = inputs_.find(id); it != inputs_.end()) return Value{it->second, true};
    switch (n.kind()) {
      case NodeKind::Integer: {
        const mpz_class& v = n.as<Integer>()->value;
        if (!v.fits_slong_p())
          return std::unexpected(
              StablehloError{StablehloError::Kind::IntegerOutOfRange, v.get_str()});
        return constant(static_cast<double>(v.get_si()));
      }
      case NodeKind::Rational: {
        const mpq_class& v = n.as<Rational>()->value;
        const auto num = to_double_toward_zero(v.get_num());
        const auto den = to_double_toward_zero(v.get_den());
        if (!num || !den)
          return std::unexpected(
              StablehloError{StablehloError::Kind::RationalOutOfRange, display_rational(v)});
        return constant(*num / *den);
      }
      case NodeKind::Float: return constant(n.as<Float>()->value.to_double());
      case NodeKind::Add: case NodeKind::Mul:
        if (child_count(n) == 0) return constant(n.kind() == NodeKind::Add ? 0.0 : 1.0);  // 0 and 1
        return std::nullopt;
      case NodeKind::Pow: return std::nullopt;
      case NodeKind::Func: {
        const Func& fn = *n.as<Func>();
        if (unary_op(fn.name).empty())
          return std::unexpected(
              StablehloError{StablehloError::Kind::UnsupportedFunction, fn.name});
        if (fn.args.empty())
          return std::unexpected(StablehloError{StablehloError::Kind::MissingArgument, fn.name});
        return std::nullopt;
      }
      case NodeKind::Symbol:
        return std::unexpected(
            StablehloError{StablehloError::Kind::UnboundSymbol, n.as<Symbol>()->name});
      case NodeKind::Piecewise: case NodeKind::Predicate: case NodeKind::Forall:
      case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum: break;
    }
    return std::unexpected(
        StablehloError{StablehloError::Kind::UnsupportedNode, std::string(display(n.kind()))});
  }

  // A power with exponent 0, -1 or 2 needs only its base.
  std::optional<std::size_t> next_child(ExprId, const ExprNode& n, std::size_t i, const Value&) {
    if (n.kind() == NodeKind::Pow && special_exponent(*n.as<Pow>())) return std::nullopt;
    return i + 1 < child_count(n) ? std::optional<std::size_t>(i + 1) : std::nullopt;
  }

  Value finish(ExprId, const ExprNode& n, std::span<const Value> kids) {
    switch (n.kind()) {
      case NodeKind::Add: case NodeKind::Mul: {
        const std::string_view op = n.kind() == NodeKind::Add ? "add" : "multiply";
        Value acc = kids[0];
        for (std::size_t i = 1; i < kids.size(); ++i) {
          cancel::tick();
          const Value next = fresh();
          binary(op, next, acc, kids[i]);
          acc = next;
        }
        return acc;
      }
      case NodeKind::Pow: {
        const Value b = kids[0];
        const Value r = fresh_for_pow(*n.as<Pow>(), b);
        if (kids.size() == 2) binary("power", r, b, kids[1]);
        return r;
      }
      case NodeKind::Func: {
        const Value r = fresh();
        lines_.push_back(fmt::format("{} = stablehlo.{} {} : tensor<f64>", name_of(r),
                                     unary_op(n.as<Func>()->name), name_of(kids[0])));
        return r;
      }
      case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float:
      case NodeKind::Piecewise: case NodeKind::Predicate: case NodeKind::Forall:
      case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum: break;
    }
    return kids.empty() ? Value{} : kids[0];  // the other kinds never get here
  }

 private:
  Value fresh() { return Value{counter_++, false}; }

  Value constant(double v) {
    const Value n = fresh();
    lines_.push_back(fmt::format("{} = stablehlo.constant dense<{}> : tensor<f64>", name_of(n),
                                 stablehlo_number_text(v)));
    return n;
  }

  void binary(std::string_view op, Value n, Value a, Value b) {
    lines_.push_back(fmt::format("{} = stablehlo.{} {}, {} : tensor<f64>", name_of(n), op,
                                 name_of(a), name_of(b)));
  }

  std::optional<std::int64_t> special_exponent(const Pow& p) const {
    const auto e = pool_.as_i64(p.exp);
    if (e && (*e == 0 || *e == -1 || *e == 2)) return e;
    return std::nullopt;
  }

  // The value of base^exp once the base is emitted: for exponents 0, -1 and 2 the finished
  // value, otherwise a fresh name for the power.
  Value fresh_for_pow(const Pow& p, Value b) {
    const std::optional<std::int64_t> e = special_exponent(p);
    if (!e) return fresh();
    if (*e == 0) return constant(1.0);  // the base's lines stay, unused
    if (*e == -1) {
      const Value c = constant(1.0);
      const Value r = fresh();
      binary("divide", r, c, b);
      return r;
    }
    const Value r = fresh();
    binary("multiply", r, b, b);
    return r;
  }

  const ExprPool& pool_;
  absl::flat_hash_map<ExprId, std::uint32_t> inputs_;
  std::vector<std::string> lines_;
  std::uint32_t counter_ = 0;
};

bool is_bare_identifier(std::string_view s) {
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (s.empty() || !(letter(s[0]) || s[0] == '_')) return false;
  for (char c : s.substr(1))
    if (!(letter(c) || digit(c) || c == '_' || c == '$' || c == '.')) return false;
  return true;
}

}  // namespace

std::string stablehlo_number_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[400];  // the longest fixed form of a double (about 1e308 or 5e-324) fits
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, ec == std::errc() ? end : buf);
}

std::string stablehlo_symbol_ref(std::string_view name) {
  if (is_bare_identifier(name)) return fmt::format("@{}", name);
  std::string out = "@\"";
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\' || c < 0x20 || c > 0x7E)
      out += fmt::format("\\{:02X}", c);
    else
      out += ch;
  }
  out += '"';
  return out;
}

std::expected<std::string, StablehloError> emit_stablehlo(ExprId expr,
                                                          std::span<const ExprId> inputs,
                                                          std::string_view fn_name,
                                                          const ExprPool& pool) {
  if (fn_name.empty())
    return std::unexpected(StablehloError{StablehloError::Kind::EmptyFunctionName, {}});
  Emitter em(pool, inputs);
  CORVENNA_TRY(const Value result, walk_post_order(pool, expr, em));
  std::string args;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (i > 0) args += ", ";
    args += fmt::format("%arg{}: tensor<f64>", i);
  }
  return fmt::format(
      "module {{\n  func.func {}({}) -> tensor<f64> {{\n    {}\n    return {} : tensor<f64>\n  "
      "}}\n}}",
      stablehlo_symbol_ref(fn_name), args, em.body(), name_of(result));
}

}  // namespace corvenna::stablehlo
