/*
 * Compares, hashes and prints literals, with floats needing most of the care. Equality and hashing
 * branch on the kind and must agree: literals that compare equal have to hash alike. Printing goes
 * from fmt_literal through append_literal, which appends to the caller's string and hands floats
 * to append_float_text.
 */
#include "pelloq/ast/literal.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "pelloq/util/fatal.hpp"
#include "pelloq/util/hash.hpp"

namespace pelloq::ast {

InternedSymbol Literal::as_string() const {
  // fmt_literal calls back into as_string only for String literals, so building this message
  // cannot recurse.
  if (kind_ != LiteralKind::String)
    util::fatal(fmt::format("Expected String, got {}", fmt_literal(*this)));
  return s_;
}

bool operator==(const Literal& a, const Literal& b) noexcept {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case LiteralKind::Int: return a.i_ == b.i_;
    // A plain == would make a NaN literal unequal to itself, so a lookup keyed by it would miss.
    case LiteralKind::Float: return (std::isnan(a.f_) && std::isnan(b.f_)) || a.f_ == b.f_;
    case LiteralKind::String: return a.s_ == b.s_;
    case LiteralKind::Bool: return a.b_ == b.b_;
    case LiteralKind::Unit: return true;
  }
  return false;
}

std::uint64_t Literal::fx_hash() const noexcept {
  std::uint64_t payload = 0;
  switch (kind_) {
    case LiteralKind::Int: payload = static_cast<std::uint64_t>(i_); break;
    case LiteralKind::Float:
      // -0.0 and 0.0 compare equal but differ in their sign bit, so both hash as 0.
      payload = std::isnan(f_) ? 0x7FF8000000000000ULL
                : f_ == 0.0    ? 0
                               : std::bit_cast<std::uint64_t>(f_);
      break;
    case LiteralKind::String: payload = s_.id(); break;
    case LiteralKind::Bool: payload = b_ ? 1 : 0; break;
    case LiteralKind::Unit: break;
  }
  // Mixing the kind in first separates Int 1 from Bool true, whose payloads are both 1.
  return util::fx_add(util::fx_add(0, static_cast<std::uint64_t>(kind_)), payload);
}

void append_float_text(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  // Shortest round-trip digits come from the scientific form ("d.ddde±x"); lay them out
  // positionally ourselves, since the fixed form prints the exact binary value of large numbers.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  if (negative) out.push_back('-');
  if (digits == "0") {
    out.push_back('0');
    return;
  }
  int n = static_cast<int>(digits.size());
  // 1200 is "1.2e+03": digits "12", exp 3, so 3 - 1 = 2 zeros follow.
  if (exp >= n - 1) {
    out += digits;
    out.append(static_cast<std::size_t>(exp - (n - 1)), '0');
  } else if (exp >= 0) {
    // 123.45 has digits "12345" and exp 2: three digits, the point, then "45".
    out.append(digits, 0, static_cast<std::size_t>(exp + 1));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(exp + 1));
  } else {
    out += "0.";
    // 0.00125 has digits "125" and exp -3, so two zeros follow the point.
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  }
}

namespace {

// Whether `t` is an optional sign and digits whose value fits a signed 64-bit integer.
bool reads_as_int(std::string_view t) {
  std::string_view d = t;
  if (!d.empty() && (d.front() == '-' || d.front() == '+')) d.remove_prefix(1);
  if (d.empty()) return false;
  for (char c : d)
    if (c < '0' || c > '9') return false;
  std::int64_t v;
  // std::from_chars accepts a leading '-' but not '+'.
  std::string_view num = t.front() == '+' ? t.substr(1) : t;
  auto r = std::from_chars(num.data(), num.data() + num.size(), v);
  return r.ec == std::errc() && r.ptr == num.data() + num.size();
}

}  // namespace

void append_literal(std::string& out, const Literal& lit) {
  switch (lit.kind()) {
    case LiteralKind::Int: fmt::format_to(std::back_inserter(out), "{}", lit.as_int()); return;
    case LiteralKind::Float: {
      // The caller's string may already hold text, so only what is appended from here on is
      // tested.
      std::size_t at = out.size();
      append_float_text(out, lit.as_float());
      // 1e18 fits an Int and gets ".0"; 1e20 overflows and stays bare.
      if (reads_as_int(std::string_view(out).substr(at))) out += ".0";
      return;
    }
    case LiteralKind::String: {
      out.push_back('"');
      const InternedSymbol text = lit.as_string();
      for (char c : text.str()) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
      }
      out.push_back('"');
      return;
    }
    case LiteralKind::Bool: out += lit.as_bool() ? "true" : "false"; return;
    case LiteralKind::Unit: out += "()"; return;
  }
}

std::string fmt_literal(const Literal& lit) {
  std::string out;
  append_literal(out, lit);
  return out;
}

}  // namespace pelloq::ast
