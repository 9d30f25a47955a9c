// pelloq/ast: literals of the language.
//
// A Literal is one of five kinds, in tag order: Int (signed 64-bit), Float (64-bit, compared as
// an ordered value: every NaN equals every NaN, 0.0 equals -0.0, and hashing agrees), String (the
// interned text), Bool and Unit.
//
//   Literal::from_int(3) == Literal::from_int(3)
//   fmt_literal(Literal::from_float(1.0))   // "1.0"
//   fmt_literal(Literal::from_float(1e20))  // "100000000000000000000"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pelloq/util/symbol.hpp"

namespace pelloq::ast {

using util::InternedSymbol;

enum class LiteralKind : std::uint8_t { Int, Float, String, Bool, Unit };

class Literal {
 public:
  // Unit.
  constexpr Literal() noexcept = default;

  [[nodiscard]] static constexpr Literal from_int(std::int64_t v) noexcept {
    Literal l(LiteralKind::Int);
    l.i_ = v;
    return l;
  }
  [[nodiscard]] static constexpr Literal from_float(double v) noexcept {
    Literal l(LiteralKind::Float);
    l.f_ = v;
    return l;
  }
  [[nodiscard]] static Literal from_string(InternedSymbol s) noexcept {
    Literal l(LiteralKind::String);
    l.s_ = s;
    return l;
  }
  [[nodiscard]] static constexpr Literal from_bool(bool v) noexcept {
    Literal l(LiteralKind::Bool);
    l.b_ = v;
    return l;
  }
  [[nodiscard]] static constexpr Literal unit() noexcept { return Literal(); }

  [[nodiscard]] constexpr LiteralKind kind() const noexcept { return kind_; }
  // Payload of the matching kind; reading another kind's payload is a programming error.
  [[nodiscard]] constexpr std::int64_t as_int() const noexcept { return i_; }
  [[nodiscard]] constexpr double as_float() const noexcept { return f_; }
  [[nodiscard]] constexpr bool as_bool() const noexcept { return b_; }
  // The symbol of a String literal; any other kind stops with "Expected String, got {}" filled
  // with the literal's text form.
  [[nodiscard]] InternedSymbol as_string() const;

  // FxHash-style: the kind word, then the payload word (floats canonicalised: one NaN, one zero).
  [[nodiscard]] std::uint64_t fx_hash() const noexcept;

  friend bool operator==(const Literal& a, const Literal& b) noexcept;

 private:
  constexpr explicit Literal(LiteralKind k) noexcept : kind_(k) {}
  union {
    std::int64_t i_ = 0;
    double f_;
    bool b_;
  };
  InternedSymbol s_;
  LiteralKind kind_ = LiteralKind::Unit;
};

// The text form, program text again:
//   Int     decimal;
//   Float   the shortest round-trip digits laid out positionally (no exponent), with ".0" appended
//           when that text reads as an Int; "NaN", "inf", "-inf";
//   String  the text between double quotes, with `"` and `\` written as `\"` and `\\` so that
//           the reader gives back the same text (nothing else is escaped);
//   Bool    "true" / "false";  Unit "()".
[[nodiscard]] std::string fmt_literal(const Literal& lit);
void append_literal(std::string& out, const Literal& lit);

// The float text T of a Float literal (before the ".0" rule): shortest round-trip digits in
// plain positional notation, "-" for negative values including -0, "NaN", "inf", "-inf".
void append_float_text(std::string& out, double v);

}  // namespace pelloq::ast
