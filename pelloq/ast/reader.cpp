/*
 * Turns source text into trees of literals, atoms and lists, and checks text that arrives
 * piecewise against the same lexical rules without building a tree. Control runs from
 * read_all_sexps to read_sexp, which cuts tokens, hands strings to read_string and lets
 * classify_atom decide whether other tokens are literals or plain atoms. They share the Reader's
 * index, which after a successful read rests past trailing whitespace and comments. The expect_
 * methods then take a finished node apart, or return an error that carries the node's span.
 * SexpScanner::feed repeats the token rules by hand, so a change to quotes, escapes, comments or
 * brackets must be made in both places.
 */
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "core/base/cancel.hpp"
#include "pelloq/ast/detail/text.hpp"
#include "pelloq/ast/sexp.hpp"
#include "pelloq/util/utf8.hpp"

namespace pelloq::ast {

Sexp Sexp::literal(Literal value, Span span) {
  return Sexp(Kind::Literal, std::move(span), value, {}, {});
}

Sexp Sexp::atom(InternedSymbol text, Span span) {
  return Sexp(Kind::Atom, std::move(span), {}, {}, text);
}

Sexp Sexp::list(std::vector<Sexp> items, Span span) {
  return Sexp(Kind::List, std::move(span), {}, std::move(items), {});
}

// Gives the generic tree helpers access to one node at a time: its child list, a copy without
// children, and a comparison without children. The helpers deal with the children themselves.
struct SexpTree {
  static std::vector<Sexp>* kids(Sexp& s) noexcept { return &s.items_; }
  static const std::vector<Sexp>* kids(const Sexp& s) noexcept { return &s.items_; }
  static Sexp shallow_copy(const Sexp& s) {
    return Sexp(s.kind_, Span(s.span_), s.literal_, {}, s.atom_);
  }
  // Spans are left out, so the same text read at two different places compares equal.
  static bool shallow_equal(const Sexp& a, const Sexp& b) {
    return a.kind_ == b.kind_ && a.literal_ == b.literal_ && a.atom_ == b.atom_;
  }
};

Sexp::Sexp(const Sexp& o) : span_(o.span_), literal_(o.literal_), atom_(o.atom_), kind_(o.kind_) {
  detail::copy_tree<SexpTree>(o.items_, items_);
}

Sexp& Sexp::operator=(const Sexp& o) {
  // The full copy exists before this node changes, so a throwing copy leaves it intact and
  // assigning from one of its own descendants works. The temporary must bind to the move
  // assignment; without one, this line would call itself forever.
  if (this != &o) *this = Sexp(o);
  return *this;
}

// Left to the vector's own destructor, the children would be destroyed by one nested call per
// level, and read_sexp can build lists of great depth.
Sexp::~Sexp() { detail::drain_tree<SexpTree>(items_); }

bool operator==(const Sexp& a, const Sexp& b) {
  return SexpTree::shallow_equal(a, b) && detail::equal_trees<SexpTree>(a.items_, b.items_);
}

namespace {

std::unexpected<ParseError> fail(const Span& span, std::string message) {
  return std::unexpected(ParseError{span, std::move(message)});
}

}  // namespace

std::expected<InternedSymbol, ParseError> Sexp::expect_atom(std::string_view description) const {
  if (kind_ == Kind::Atom) return atom_;
  return fail(span_, fmt::format("expected {}", description));
}

// Accepts only a non-empty list whose first item is an atom: (f 1 2) gives f and a view of two
// arguments, while () and ((f) 1) fail. The arguments and the span's address point into this node,
// so the result must not outlive it.
std::expected<Sexp::Call, ParseError> Sexp::expect_call(std::string_view description) const {
  if (kind_ == Kind::List && !items_.empty() && items_.front().kind_ == Kind::Atom)
    return Call{items_.front().atom_, std::span<const Sexp>(items_).subspan(1), &span_};
  return fail(span_, fmt::format("expected {}", description));
}

// The empty list is accepted and gives an empty view. The view borrows this node's items.
std::expected<std::span<const Sexp>, ParseError> Sexp::expect_list(
    std::string_view description) const {
  if (kind_ == Kind::List) return std::span<const Sexp>(items_);
  return fail(span_, fmt::format("expected {}", description));
}

// The upper limit is the largest signed 64-bit value, since literals hold signed integers. A
// larger digit string was already read as a float by classify_atom and is refused here.
std::expected<std::uint64_t, ParseError> Sexp::expect_uint(std::string_view description) const {
  if (kind_ == Kind::Literal && literal_.kind() == LiteralKind::Int && literal_.as_int() >= 0)
    return static_cast<std::uint64_t>(literal_.as_int());
  return fail(span_, fmt::format("expected {} to be a nonnegative integer literal", description));
}

std::expected<std::string, ParseError> Sexp::expect_string(std::string_view description) const {
  if (kind_ == Kind::Literal && literal_.kind() == LiteralKind::String)
    return std::string(literal_.as_string().str());
  return fail(span_, fmt::format("expected {} to be a string literal", description));
}

// ---------------------------------------------------------------------------------------------
// Atoms

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal float in the usual syntax: sign? (digits [. digits?] | . digits) ([eE] sign? digits)?
// Returns the decimal exponent of the leading significant digit (value ~ 10^e), used to tell an
// underflow from an overflow when the value does not fit; none when the text is no float.
std::optional<long long> float_shape(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  long long int_digits = 0, lead_zero_fraction = 0;
  bool any_digit = false, seen_nonzero = false;
  while (i < t.size() && is_digit(t[i])) {
    any_digit = true;
    // Leading zeros are not counted, so 007 has one integer digit and 0.5 has none.
    if (t[i] != '0' || seen_nonzero) {
      seen_nonzero = true;
      ++int_digits;
    }
    ++i;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && is_digit(t[i])) {
      any_digit = true;
      if (!seen_nonzero) {
        if (t[i] == '0') {
          ++lead_zero_fraction;
        } else {
          seen_nonzero = true;
        }
      }
      ++i;
    }
  }
  if (!any_digit) return std::nullopt;
  long long exp = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    if (i >= t.size() || !is_digit(t[i])) return std::nullopt;
    while (i < t.size() && is_digit(t[i])) {
      // The exponent stops growing once it reaches 1'000'000'000, which prevents signed overflow,
      // while the loop still consumes the remaining digits so that the end check below holds.
      if (exp < 1'000'000'000) exp = exp * 10 + (t[i] - '0');
      ++i;
    }
    if (neg) exp = -exp;
  }
  if (i != t.size()) return std::nullopt;
  // Zero has no leading significant digit; 0 here just says that the text is a float.
  if (!seen_nonzero) return 0;
  // 12.5e3 has two integer digits and exponent 3, giving 3 + 2 - 1 = 4. 0.0012 has no integer
  // digit and two zeros after the point, giving 0 - 2 - 1 = -3.
  return int_digits > 0 ? exp + int_digits - 1 : exp - lead_zero_fraction - 1;
}

}  // namespace

std::optional<Literal> classify_atom(std::string_view t) {
  if (t.empty()) return std::nullopt;
  char c0 = t.front();
  // A shortcut for ordinary names: no literal form below starts with another character. A new
  // literal spelling needs its first character added here.
  if (!is_digit(c0) && c0 != '+' && c0 != '-' && c0 != '.' && c0 != 't' && c0 != 'f' && c0 != 'N' &&
      c0 != 'i')
    return std::nullopt;
  if (t == "true") return Literal::from_bool(true);
  if (t == "false") return Literal::from_bool(false);
  // Integers: sign? digits, within the signed 64-bit range.
  {
    std::string_view d = t;
    if (d.front() == '+' || d.front() == '-') d.remove_prefix(1);
    bool digits = !d.empty();
    for (char c : d) digits = digits && is_digit(c);
    if (digits) {
      // from_chars accepts a minus sign but no plus sign, so a plus is cut off first.
      std::string_view num = t.front() == '+' ? t.substr(1) : t;
      std::int64_t v = 0;
      auto r = std::from_chars(num.data(), num.data() + num.size(), v);
      // Digits outside the range do not end the search: 9223372036854775808 falls through and
      // becomes a float.
      if (r.ec == std::errc() && r.ptr == num.data() + num.size()) return Literal::from_int(v);
    }
  }
  if (t == "NaN")
    return Literal::from_float(std::bit_cast<double>(std::uint64_t{0x7FF8000000000000}));
  if (t == "inf") return Literal::from_float(std::numeric_limits<double>::infinity());
  if (t == "-inf") return Literal::from_float(-std::numeric_limits<double>::infinity());
  // The shape check comes before from_chars because from_chars also accepts spellings such as
  // infinity and nan, which stay plain atoms here, as does +inf.
  std::optional<long long> magnitude = float_shape(t);
  if (!magnitude) return std::nullopt;
  std::string_view num = t.front() == '+' ? t.substr(1) : t;
  double v = 0;
  auto r = std::from_chars(num.data(), num.data() + num.size(), v, std::chars_format::general);
  if (r.ptr != num.data() + num.size()) return std::nullopt;
  // from_chars reports both directions with the same error and leaves v unset, so the magnitude
  // decides: 1e400 gives 400 and stays an atom, 1e-400 gives -400 and becomes 0.0, and -1e-400
  // becomes -0.0.
  if (r.ec == std::errc::result_out_of_range) {
    // Too small rounds to zero, which is finite; too large rounds to infinity: a plain atom.
    if (*magnitude >= 0) return std::nullopt;
    v = t.front() == '-' ? -0.0 : 0.0;
  } else if (r.ec != std::errc() || !std::isfinite(v)) {
    return std::nullopt;
  }
  return Literal::from_float(v);
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

// Characters that end an atom besides whitespace.
bool ends_atom(char c) { return c == '(' || c == ')' || c == ';'; }

}  // namespace

void skip_whitespace_and_comments(Reader& reader) noexcept {
  std::string_view text = reader.source->contents;
  std::size_t i = reader.index;
  // Set from a semicolon to the next newline; while it is set, every other character is skipped,
  // further semicolons included.
  bool comment = false;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == ';') {
        comment = true;
      } else if (c == '\n') {
        comment = false;
      } else if (!comment && !detail::is_whitespace(c)) {
        break;
      }
      ++i;
    } else {
      util::utf8::Decoded d = util::utf8::decode(text, i);
      if (!comment && !detail::is_whitespace(d.code_point)) break;
      i += d.length;
    }
  }
  reader.index = i;
}

namespace {

// After the opening quote at `quote`; leaves reader.index after the closing quote.
std::expected<InternedSymbol, ParseError> read_string(Reader& reader, std::size_t quote) {
  std::string_view text = reader.source->contents;
  std::size_t i = reader.index;
  std::string buf;
  for (;;) {
    std::size_t run = i;
    while (i < text.size() && text[i] != '"' && text[i] != '\\') ++i;
    buf.append(text, run, i - run);
    // Covers both a missing quote and a backslash as the last byte, so reading text[i + 1] below
    // stays in range.
    if (i >= text.size() || (text[i] == '\\' && i + 1 >= text.size()))
      return fail(Span::program(reader.source, quote, text.size()), "string is missing end quote");
    if (text[i] == '"') {
      reader.index = i + 1;
      return InternedSymbol::intern(buf);
    }
    char e = text[i + 1];
    switch (e) {
      case '"': buf.push_back('"'); break;
      case '\\': buf.push_back('\\'); break;
      case 'n': buf.push_back('\n'); break;
      case 't': buf.push_back('\t'); break;
      default: {
        // Decodes the whole character, so that the message does not show just the first byte of a
        // longer one.
        util::utf8::Decoded d = util::utf8::decode(text, i + 1);
        return fail(Span::program(reader.source, quote, i + 1),
                    fmt::format("unrecognized escape character {}", text.substr(i + 1, d.length)));
      }
    }
    i += 2;
  }
}

// A list whose closing bracket has not been read yet: the offset of its opening bracket and the
// items finished so far.
struct OpenList {
  std::size_t start;
  std::vector<Sexp> items;
};

}  // namespace

// Reads one expression, keeping unfinished lists on an explicit stack so that nesting depth does
// not use up the call stack. For (f 1) the bracket pushes an entry, f and 1 are added to it, and
// the closing bracket pops it as a list with span 0 to 5, which is returned because the stack is
// empty.
std::expected<Sexp, ParseError> read_sexp(Reader& reader) {
  std::string_view text = reader.source->contents;
  std::vector<OpenList> open;
  for (;;) {
    corvenna::cancel::tick();
    skip_whitespace_and_comments(reader);
    std::size_t start = reader.index;
    // Reached for blank input as well as for a list that is still open.
    if (start >= text.size())
      return fail(Span::program(reader.source, start, start), "unexpected end of file");
    char c = text[start];
    std::optional<Sexp> result;
    if (c == '(') {
      reader.index = start + 1;
      skip_whitespace_and_comments(reader);
      open.push_back(OpenList{start, {}});
      continue;
    }
    if (c == ')') {
      std::size_t end = start + 1;
      reader.index = end;
      if (open.empty()) return fail(Span::program(reader.source, start, end), "unexpected `)`");
      // The end offset was taken before this skip, so the span stops at the bracket while the
      // index moves past what follows. The string and atom branches keep the same order.
      skip_whitespace_and_comments(reader);
      OpenList done = std::move(open.back());
      open.pop_back();
      result.emplace(
          Sexp::list(std::move(done.items), Span::program(reader.source, done.start, end)));
    } else if (c == '"') {
      reader.index = start + 1;
      auto s = read_string(reader, start);
      if (!s) return std::unexpected(std::move(s.error()));
      std::size_t end = reader.index;
      skip_whitespace_and_comments(reader);
      result.emplace(
          Sexp::literal(Literal::from_string(*s), Span::program(reader.source, start, end)));
    } else {
      std::size_t i = start;
      while (i < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
          // A quote does not end an atom, so a"b is a single atom.
          if (ends_atom(static_cast<char>(b)) || detail::is_whitespace(b)) break;
          ++i;
        } else {
          util::utf8::Decoded d = util::utf8::decode(text, i);
          if (detail::is_whitespace(d.code_point)) break;
          i += d.length;
        }
      }
      reader.index = i;
      std::string_view token = text.substr(start, i - start);
      Span span = Span::program(reader.source, start, i);
      skip_whitespace_and_comments(reader);
      if (std::optional<Literal> lit = classify_atom(token)) {
        result.emplace(Sexp::literal(*lit, std::move(span)));
      } else {
        result.emplace(Sexp::atom(InternedSymbol::intern(token), std::move(span)));
      }
    }
    if (open.empty()) return std::move(*result);
    open.back().items.push_back(std::move(*result));
  }
}

std::expected<std::vector<Sexp>, ParseError> read_all_sexps(const SourceRef& source,
                                                            std::size_t start) {
  Reader reader{source, start};
  std::vector<Sexp> out;
  skip_whitespace_and_comments(reader);
  // Relies on read_sexp skipping trailing blanks and comments; otherwise a final newline would
  // start another read and fail with an unexpected end of file. The first error discards the
  // expressions already read.
  while (reader.index < source->contents.size()) {
    auto s = read_sexp(reader);
    if (!s) return std::unexpected(std::move(s.error()));
    out.push_back(std::move(*s));
  }
  return out;
}

// The reader's lexical rules, one character at a time: a `"` opens a string only where a token
// starts (inside an atom it is part of the atom), and `;`, `(`, `)` and whitespace end an atom.
void SexpScanner::feed(std::string_view text) noexcept {
  std::size_t i = 0;
  // State, depth and the broken flag persist between calls, so text may arrive in pieces: after (a
  // the depth is 1, and a later ) brings it back to 0. Once broken, further input is ignored.
  while (i < text.size() && !broken_) {
    const auto b = static_cast<unsigned char>(text[i]);
    switch (state_) {
      case State::Comment:
        if (b == '\n') state_ = State::Between;
        ++i;
        continue;
      case State::String:
        if (b == '"') state_ = State::Between;
        if (b == '\\') state_ = State::Escape;
        ++i;
        continue;
      case State::Escape:
        // Accepts the same four escapes as read_string.
        broken_ = !(b == '"' || b == '\\' || b == 'n' || b == 't');
        state_ = State::String;
        ++i;
        continue;
      case State::Between:
      case State::Atom: break;
    }
    char32_t cp = b;
    std::size_t length = 1;
    if (b >= 0x80) {
      const util::utf8::Decoded d = util::utf8::decode(text, i);
      cp = d.code_point;
      length = d.length;
    }
    if (detail::is_whitespace(cp)) {
      state_ = State::Between;
    } else if (b == ';') {
      state_ = State::Comment;
    } else if (b == '(') {
      ++depth_;
      state_ = State::Between;
    } else if (b == ')') {
      // A closing bracket with nothing open breaks the scan, matching the error in read_sexp, and
      // the depth never drops below zero.
      broken_ = depth_ == 0;
      if (depth_ > 0) --depth_;
      state_ = State::Between;
    } else if (b == '"' && state_ == State::Between) {
      state_ = State::String;
    } else {
      state_ = State::Atom;
    }
    i += length;
  }
}

}  // namespace pelloq::ast
