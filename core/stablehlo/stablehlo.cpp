#include "core/stablehlo/stablehlo.hpp"

#include <fmt/format.h>

#include <absl/container/flat_hash_map.h>

#include <charconv>
#include <cmath>
#include <vector>

#include "core/kernel/pool.hpp"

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

class Emitter {
 public:
  Emitter(const ExprPool& pool, std::span<const ExprId> inputs) : pool_(pool) {
    for (std::size_t i = 0; i < inputs.size(); ++i) inputs_[inputs[i]] = static_cast<std::uint32_t>(i);
  }

  // Emits `root` at every occurrence of every node below it, with an explicit stack: each frame
  // is a node whose operands are emitted one after another onto `values_`.
  std::expected<Value, StablehloError> run(ExprId root) {
    push(root);
    while (!frames_.empty()) {
      Frame& f = frames_.back();
      const ExprNode& n = pool_.node(f.id);
      auto step = advance(f, n);
      if (!step) return std::unexpected(std::move(step.error()));
    }
    return values_.back();
  }

  // The lines joined by a line feed and four blanks.
  std::string body() const {
    std::string out;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (i > 0) out += "\n    ";
      out += lines_[i];
    }
    return out;
  }

 private:
  struct Frame {
    ExprId id;
    std::size_t stage;        // operands emitted so far
    std::size_t values_from;  // where this node's operand values start in values_
  };

  void push(ExprId id) { frames_.push_back(Frame{id, 0, values_.size()}); }

  Value fresh() { return Value{counter_++, false}; }

  Value constant(double v) {
    const Value n = fresh();
    lines_.push_back(fmt::format("{} = stablehlo.constant dense<{}> : tensor<f64>", name_of(n),
                                 stablehlo_number_text(v)));
    return n;
  }

  // Ends the current frame with `v` as its value, dropping its operand values.
  void finish(Value v) {
    values_.resize(frames_.back().values_from);
    values_.push_back(v);
    frames_.pop_back();
  }

  void binary(std::string_view op, Value n, Value a, Value b) {
    lines_.push_back(fmt::format("{} = stablehlo.{} {}, {} : tensor<f64>", name_of(n), op, name_of(a), name_of(b)));
  }

  std::expected<void, StablehloError> advance(Frame& f, const ExprNode& n) {
    if (f.stage == 0) {
      if (auto it = inputs_.find(f.id); it != inputs_.end()) {
        finish(Value{it->second, true});
        return {};
      }
    }
    switch (n.kind()) {
      case NodeKind::Integer: {
        const mpz_class& v = n.as<Integer>()->value;
        if (!v.fits_slong_p())
          return std::unexpected(StablehloError{StablehloError::Kind::IntegerOutOfRange, v.get_str()});
        finish(constant(static_cast<double>(v.get_si())));
        return {};
      }
      case NodeKind::Rational: {
        const mpq_class& v = n.as<Rational>()->value;
        const auto num = to_double_toward_zero(v.get_num());
        const auto den = to_double_toward_zero(v.get_den());
        if (!num || !den)
          return std::unexpected(StablehloError{StablehloError::Kind::RationalOutOfRange, display_rational(v)});
        finish(constant(*num / *den));
        return {};
      }
      case NodeKind::Float:
        finish(constant(n.as<Float>()->value.to_double()));
        return {};
      case NodeKind::Add:
      case NodeKind::Mul: {
        const IdVec& args = n.kind() == NodeKind::Add ? n.as<Add>()->args : n.as<Mul>()->args;
        if (args.empty()) {  // the empty sum is 0, the empty product 1
          finish(constant(n.kind() == NodeKind::Add ? 0.0 : 1.0));
          return {};
        }
        if (f.stage < args.size()) {
          push(args[f.stage++]);
          return {};
        }
        const std::string_view op = n.kind() == NodeKind::Add ? "add" : "multiply";
        Value acc = values_[f.values_from];
        for (std::size_t i = 1; i < args.size(); ++i) {
          const Value next = fresh();
          binary(op, next, acc, values_[f.values_from + i]);
          acc = next;
        }
        finish(acc);
        return {};
      }
      case NodeKind::Pow: {
        const Pow& p = *n.as<Pow>();
        if (f.stage == 0) {
          ++f.stage;
          push(p.base);
          return {};
        }
        const Value b = values_[f.values_from];
        if (f.stage == 1) {
          const auto e = pool_.as_i64(p.exp);
          if (e && *e == 0) {
            finish(constant(1.0));  // the base's lines stay, unused
            return {};
          }
          if (e && *e == -1) {
            const Value c = constant(1.0);
            const Value r = fresh();
            binary("divide", r, c, b);
            finish(r);
            return {};
          }
          if (e && *e == 2) {
            const Value r = fresh();
            binary("multiply", r, b, b);
            finish(r);
            return {};
          }
          ++f.stage;
          push(p.exp);
          return {};
        }
        const Value r = fresh();
        binary("power", r, b, values_[f.values_from + 1]);
        finish(r);
        return {};
      }
      case NodeKind::Func: {
        const Func& fn = *n.as<Func>();
        const std::string_view op = unary_op(fn.name);
        if (op.empty()) return std::unexpected(StablehloError{StablehloError::Kind::UnsupportedFunction, fn.name});
        if (fn.args.empty()) return std::unexpected(StablehloError{StablehloError::Kind::MissingArgument, fn.name});
        if (f.stage < fn.args.size()) {
          push(fn.args[f.stage++]);
          return {};
        }
        const Value r = fresh();
        lines_.push_back(fmt::format("{} = stablehlo.{} {} : tensor<f64>", name_of(r), op,
                                     name_of(values_[f.values_from])));
        finish(r);
        return {};
      }
      case NodeKind::Symbol:
        return std::unexpected(StablehloError{StablehloError::Kind::UnboundSymbol, n.as<Symbol>()->name});
      case NodeKind::Piecewise:
      case NodeKind::Predicate:
      case NodeKind::Forall:
      case NodeKind::Exists:
      case NodeKind::BigO:
      case NodeKind::RootSum:
        return std::unexpected(StablehloError{StablehloError::Kind::UnsupportedNode, std::string(display(n.kind()))});
    }
    return {};
  }

  const ExprPool& pool_;
  absl::flat_hash_map<ExprId, std::uint32_t> inputs_;
  std::vector<Frame> frames_;
  std::vector<Value> values_;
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

std::string StablehloError::message() const {
  switch (kind) {
    case Kind::UnsupportedFunction: return fmt::format("unsupported function: {}", text);
    case Kind::MissingArgument: return fmt::format("function '{}' has no argument", text);
    case Kind::UnboundSymbol: return fmt::format("symbol '{}' is not an input", text);
    case Kind::UnsupportedNode: return fmt::format("unsupported node type: {}", text);
    case Kind::IntegerOutOfRange: return fmt::format("integer {} does not fit a signed 64-bit integer", text);
    case Kind::RationalOutOfRange: return fmt::format("rational {} does not fit the double range", text);
    case Kind::EmptyFunctionName: return "function name is empty";
  }
  return {};
}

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

std::expected<std::string, StablehloError> emit_stablehlo(ExprId expr, std::span<const ExprId> inputs,
                                                          std::string_view fn_name, const ExprPool& pool) {
  if (fn_name.empty()) return std::unexpected(StablehloError{StablehloError::Kind::EmptyFunctionName, {}});
  Emitter em(pool, inputs);
  auto result = em.run(expr);
  if (!result) return std::unexpected(std::move(result.error()));
  std::string args;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (i > 0) args += ", ";
    args += fmt::format("%arg{}: tensor<f64>", i);
  }
  return fmt::format(
      "module {{\n  func.func {}({}) -> tensor<f64> {{\n    {}\n    return {} : tensor<f64>\n  }}\n}}",
      stablehlo_symbol_ref(fn_name), args, em.body(), name_of(*result));
}

}  // namespace corvenna::stablehlo
