// Field texts of pool files: UTF-8 checking, decimal integers, base-16 floats.
#include <fmt/format.h>

#include <cstring>
#include <iterator>
#include <memory>

#include "core/poolfile/detail/format.hpp"

namespace corvenna::poolfile::detail {

namespace {

bool is_dec(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_hex(char c) noexcept { return is_dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Advances `i` over a run of characters satisfying `pred`; whether the run is nonempty.
template <typename Pred>
bool skip_run(std::string_view s, std::size_t& i, Pred pred) {
  const std::size_t start = i;
  while (i < s.size() && pred(s[i])) ++i;
  return i > start;
}

}  // namespace

bool is_utf8(std::string_view s) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // Names and number texts are nearly always ASCII: step over eight such bytes at a time.
    if (n - i >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      if ((w & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07u;
    } else {
      return false;  // a continuation byte, C0/C1 (always overlong) or F5..FF
    }
    if (n - i < len) return false;
    for (std::size_t j = 1; j < len; ++j) {
      const unsigned char d = p[i + j];
      if ((d & 0xC0u) != 0x80u) return false;
      cp = (cp << 6) | (d & 0x3Fu);
    }
    if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return false;
    if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return false;
    i += len;
  }
  return true;
}

void append_float_text(std::string& out, mpfr_srcptr x) {
  const bool neg = mpfr_signbit(x) != 0;
  if (mpfr_nan_p(x)) {
    out.append(neg ? "-@NaN@" : "@NaN@");
    return;
  }
  if (mpfr_inf_p(x)) {
    out.append(neg ? "-@inf@" : "@inf@");
    return;
  }
  if (mpfr_zero_p(x)) {
    out.append(neg ? "-0" : "0");
    return;
  }
  // Digit count 0: MPFR picks m = 1 + ceil((p - 1) / 4), which holds the value exactly.
  mpfr_exp_t e = 0;
  std::unique_ptr<char, void (*)(char*)> raw(mpfr_get_str(nullptr, &e, 16, 0, x, MPFR_RNDN),
                                             mpfr_free_str);
  std::string_view d(raw.get());
  if (!d.empty() && d.front() == '-') {
    out.push_back('-');
    d.remove_prefix(1);
  }
  const auto m = static_cast<mpfr_exp_t>(d.size());
  if (e >= 1 && e <= m) {
    out.append(d.substr(0, static_cast<std::size_t>(e)));
    if (e < m) {
      out.push_back('.');
      out.append(d.substr(static_cast<std::size_t>(e)));
    }
    return;
  }
  out.push_back(d.front());
  if (m > 1) {
    out.push_back('.');
    out.append(d.substr(1));
  }
  out.push_back('@');
  fmt::format_to(std::back_inserter(out), "{}", static_cast<long long>(e) - 1);
}

bool parse_decimal(const std::string& text, mpz_ptr out) {
  const std::string_view s = text;
  std::size_t i = (!s.empty() && s.front() == '-') ? 1 : 0;
  if (!skip_run(s, i, is_dec) || i != s.size()) return false;
  return mpz_set_str(out, text.c_str(), 10) == 0;
}

bool parse_float_text(const std::string& text, mpfr_ptr out) {
  const std::string_view s = text;
  const bool neg = !s.empty() && s.front() == '-';
  const std::string_view body = s.substr(neg ? 1 : 0);
  // Special values are spelled out here: MPFR drops the sign of a NaN it reads.
  if (body == "@inf@") {
    mpfr_set_inf(out, neg ? -1 : 1);
    return true;
  }
  if (body == "@NaN@") {
    mpfr_set_nan(out);
    mpfr_setsign(out, out, neg, MPFR_RNDN);
    return true;
  }
  // Checked here first because MPFR also takes blanks, "0x", "p" exponents and special words.
  std::size_t i = neg ? 1 : 0;
  if (!skip_run(s, i, is_hex)) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!skip_run(s, i, is_hex)) return false;
  }
  if (i < s.size() && s[i] == '@') {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    if (!skip_run(s, i, is_dec)) return false;
  }
  if (i != s.size()) return false;
  return mpfr_set_str(out, text.c_str(), 16, MPFR_RNDN) == 0;
}

}  // namespace corvenna::poolfile::detail
