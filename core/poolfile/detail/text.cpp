// Field texts of pool files: decimal integers, base-16 floats.
#include <fmt/format.h>

#include <iterator>
#include <memory>

#include "core/poolfile/detail/format.hpp"

namespace corvenna::poolfile::detail {

namespace {

bool is_dec(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_hex(char c) noexcept {
  return is_dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Advances `i` over a run of characters satisfying `pred`; whether the run is nonempty.
template <typename Pred>
bool skip_run(std::string_view s, std::size_t& i, Pred pred) {
  const std::size_t start = i;
  while (i < s.size() && pred(s[i])) ++i;
  return i > start;
}

}  // namespace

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
