#include "core/parse/parse.hpp"

#include <fmt/format.h>
#include <mpfr.h>

#include <array>
#include <charconv>
#include <system_error>

#include "core/base/try.hpp"
#include "core/base/utf8.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::parse {

using kernel::ExprId;
using kernel::IdVec;

namespace {

// The parser's state: the tokens, the current position, the pool and the caller's name map.
class TokenReader {
 public:
  TokenReader(std::vector<InfixToken> tokens, kernel::ExprPool& pool, NameMap& names)
      : tokens_(std::move(tokens)), pool_(pool), names_(names) {}

  // The current token (Eof once the end is reached; the list always ends with Eof).
  const InfixToken& current() const noexcept { return tokens_[pos_]; }
  // Moves to the next token (stays on Eof).
  void advance() noexcept {
    if (pos_ + 1 < tokens_.size()) ++pos_;
  }
  kernel::ExprPool& pool() const noexcept { return pool_; }
  NameMap& names() const noexcept { return names_; }

 private:
  std::vector<InfixToken> tokens_;
  std::size_t pos_ = 0;
  kernel::ExprPool& pool_;
  NameMap& names_;
};

InfixParseError error(InfixParseKind kind, std::string message, std::uint64_t start,
                      std::uint64_t end) {
  return InfixParseError{std::make_pair(start, end), std::move(message), kind};
}

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_ident_start(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_ident_rest(unsigned char c) { return is_ident_start(c) || is_digit(c); }

// The code point of the UTF-8 character starting at text[i]; U+FFFD for an invalid sequence.
char32_t decode_at(std::string_view text, std::size_t i) {
  const std::optional<Utf8Char> c = utf8_decode(text, i);
  return c ? c->code_point : U'\uFFFD';
}

// The character as a literal between single quotes: ' \ and NUL escaped with a backslash, other
// control characters as \u{hex}.
std::string char_literal(char32_t cp) {
  std::string out = "'";
  if (cp == U'\'') {
    out += "\\'";
  } else if (cp == U'\\') {
    out += "\\\\";
  } else if (cp == 0) {
    out += "\\0";
  } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
  } else {
    append_utf8(out, cp);
  }
  out += "'";
  return out;
}

constexpr std::array<std::string_view, 25> kFunctions{
    "sin",   "cos",   "tan",   "exp",       "log",       "abs",       "erf",        "sinh", "cosh",
    "tanh",  "asin",  "acos",  "atan",      "sqrt",      "sign",      "ceil",       "erfc", "atan2",
    "floor", "round", "gamma", "EllipticK", "EllipticE", "EllipticF", "EllipticPi",
};

bool is_known_function(std::string_view name) {
  for (std::string_view f : kFunctions)
    if (f == name) return true;
  return false;
}

InfixParseError unexpected(const InfixToken& t) {
  return error(InfixParseKind::Syntax, "unexpected token " + t.debug(), t.offset, t.offset + 1);
}

// A decimal literal as a double rounded to nearest. Values beyond the double range round to an
// infinity or to zero, which from_chars reports as out of range; MPFR then gives that rounding.
std::optional<double> parse_double(std::string_view s) {
  double v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ptr != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc()) return v;
  if (ec != std::errc::result_out_of_range) return std::nullopt;
  const std::string text(s);
  mpfr_t m;
  mpfr_init2(m, 53);
  mpfr_set_str(m, text.c_str(), 10, MPFR_RNDN);
  v = mpfr_get_d(m, MPFR_RNDN);
  mpfr_clear(m);
  return v;
}

std::expected<ExprId, InfixParseError> number(const InfixToken& t, kernel::ExprPool& pool) {
  const std::string_view s = t.text;
  if (s.find_first_of(".eE") != std::string_view::npos) {
    const std::optional<double> v = parse_double(s);
    if (!v)
      return std::unexpected(error(InfixParseKind::Lexical,
                                   "invalid float literal: " + std::string(t.text), t.offset,
                                   t.offset + s.size()));
    return pool.float_(*v, 53);
  }
  std::int64_t v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size())
    return std::unexpected(error(InfixParseKind::Lexical,
                                 "integer literal out of range: " + std::string(t.text), t.offset,
                                 t.offset + s.size()));
  return pool.integer_i64(v);
}

ExprId identifier(const InfixToken& t, TokenReader& r) {
  NameMap& names = r.names();
  if (auto it = names.find(absl::string_view(t.text.data(), t.text.size())); it != names.end())
    return it->second;
  const ExprId id = r.pool().symbol(t.text, kernel::Domain::Real);
  names.emplace(std::string(t.text), id);
  return id;
}

ExprId combine(kernel::ExprPool& pool, TokenKind op, ExprId l, ExprId r) {
  switch (op) {
    case TokenKind::Plus: return pool.add({l, r});
    case TokenKind::Minus: return pool.add({l, pool.mul({pool.integer_i64(-1), r})});
    case TokenKind::Star: return pool.mul({l, r});
    case TokenKind::Slash: return pool.mul({l, pool.pow(r, pool.integer_i64(-1))});
    case TokenKind::Caret:
    case TokenKind::StarStar:
    // Not operators: parse_bp never hands them here.
    case TokenKind::Num:
    case TokenKind::Ident:
    case TokenKind::LParen:
    case TokenKind::RParen:
    case TokenKind::Comma:
    case TokenKind::Eof: return pool.pow(l, r);
  }
  return pool.pow(l, r);
}

// The kind's name: "Num", "Ident", "Plus", ..., "Eof".
std::string_view token_kind_name(TokenKind k) noexcept {
  switch (k) {
    case TokenKind::Num: return "Num";
    case TokenKind::Ident: return "Ident";
    case TokenKind::Plus: return "Plus";
    case TokenKind::Minus: return "Minus";
    case TokenKind::Star: return "Star";
    case TokenKind::Slash: return "Slash";
    case TokenKind::Caret: return "Caret";
    case TokenKind::StarStar: return "StarStar";
    case TokenKind::LParen: return "LParen";
    case TokenKind::RParen: return "RParen";
    case TokenKind::Comma: return "Comma";
    case TokenKind::Eof: return "Eof";
  }
  return {};
}

}  // namespace

std::string InfixToken::debug() const {
  if (kind == TokenKind::Num || kind == TokenKind::Ident)
    return fmt::format("{}(\"{}\")", token_kind_name(kind), text);
  return std::string(token_kind_name(kind));
}

std::expected<std::vector<InfixToken>, InfixParseError> tokenize(std::string_view text) {
  std::vector<InfixToken> tokens;
  const std::size_t n = text.size();
  tokens.reserve(n / 4 + 8);  // typical infix text has a token every two to four bytes
  const auto at = [&](std::size_t k) -> unsigned char {
    return k < n ? static_cast<unsigned char>(text[k]) : 0;
  };
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = at(i);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
      continue;
    }
    const std::size_t start = i;
    if (is_digit(c) || (c == '.' && i + 1 < n && is_digit(at(i + 1)))) {
      while (i < n && is_digit(at(i))) ++i;
      if (i < n && at(i) == '.') {
        ++i;
        while (i < n && is_digit(at(i))) ++i;
      }
      if (i < n && (at(i) == 'e' || at(i) == 'E')) {
        ++i;
        if (i < n && (at(i) == '+' || at(i) == '-')) ++i;
        while (i < n && is_digit(at(i))) ++i;
      }
      tokens.push_back(InfixToken{TokenKind::Num, start, text.substr(start, i - start)});
      continue;
    }
    if (is_ident_start(c)) {
      while (i < n && is_ident_rest(at(i))) ++i;
      tokens.push_back(InfixToken{TokenKind::Ident, start, text.substr(start, i - start)});
      continue;
    }
    TokenKind kind;
    switch (c) {
      case '+': kind = TokenKind::Plus; break;
      case '-': kind = TokenKind::Minus; break;
      case '*':
        kind = (at(i + 1) == '*' && i + 1 < n) ? TokenKind::StarStar : TokenKind::Star;
        break;
      case '/': kind = TokenKind::Slash; break;
      case '^': kind = TokenKind::Caret; break;
      case '(': kind = TokenKind::LParen; break;
      case ')': kind = TokenKind::RParen; break;
      case ',': kind = TokenKind::Comma; break;
      default:
        return std::unexpected(error(InfixParseKind::Lexical,
                                     "unexpected character " + char_literal(decode_at(text, i)), i,
                                     i + 1));
    }
    i += kind == TokenKind::StarStar ? 2 : 1;
    tokens.push_back(InfixToken{kind, start, {}});
  }
  tokens.push_back(InfixToken{TokenKind::Eof, n, {}});
  return tokens;
}

namespace {

// Consumes the current token; fails unless it was RParen ("expected RParen", or at the end of the
// input "expected RParen but reached end of input").
std::expected<void, InfixParseError> expect_rparen(TokenReader& r) {
  const InfixToken& t = r.current();
  r.advance();
  if (t.kind == TokenKind::RParen) return {};
  if (t.kind == TokenKind::Eof)
    return std::unexpected(error(InfixParseKind::Syntax, "expected RParen but reached end of input",
                                 t.offset, t.offset));
  return std::unexpected(error(InfixParseKind::Syntax, "expected RParen", t.offset, t.offset + 1));
}

// Parses one expression from the current token on, taking infix operators that bind tighter than
// `min_bp`; leaves the reader on the first token it did not use. The recursive binding-power
// parser runs as a loop over an explicit stack of continuations: each frame is what a recursive
// call would do with the value of the sub-expression it waits for.
std::expected<ExprId, InfixParseError> parse_bp(TokenReader& r, std::uint8_t min_bp) {
  enum class Cont : std::uint8_t { PrefixPlus, PrefixMinus, Paren, CallArg, InfixRhs };
  struct Frame {
    Cont cont;
    std::uint8_t min;       // the binding power of the call that pushed the frame
    TokenKind op;           // InfixRhs
    ExprId left;            // InfixRhs
    const InfixToken* fn;   // CallArg: the function's identifier
    std::size_t args_from;  // CallArg: where its arguments start in `args`
  };
  kernel::ExprPool& pool = r.pool();
  std::vector<Frame> stack;
  std::vector<ExprId> args;  // the arguments of the calls in progress, innermost last
  std::uint8_t min = min_bp;
  ExprId value;
  bool need_prefix = true;

  for (;;) {
    if (need_prefix) {
      const InfixToken& t = r.current();
      r.advance();
      switch (t.kind) {
        case TokenKind::Num: {
          CORVENNA_TRY(value, number(t, pool));
          break;
        }
        case TokenKind::Ident:
          if (r.current().kind == TokenKind::LParen) {
            if (!is_known_function(t.text))
              return std::unexpected(error(InfixParseKind::UnknownFunction,
                                           fmt::format("unknown function '{}'", t.text), t.offset,
                                           t.offset + t.text.size()));
            r.advance();  // "("
            if (r.current().kind == TokenKind::RParen) {
              r.advance();
              value = pool.func(t.text, IdVec());
              break;
            }
            stack.push_back(Frame{Cont::CallArg, min, TokenKind::Eof, ExprId(), &t, args.size()});
            min = 0;
            continue;
          }
          value = identifier(t, r);
          break;
        case TokenKind::Plus:
        case TokenKind::Minus:
          stack.push_back(Frame{t.kind == TokenKind::Plus ? Cont::PrefixPlus : Cont::PrefixMinus,
                                min, TokenKind::Eof, ExprId(), nullptr, 0});
          min = 25;
          continue;
        case TokenKind::LParen:
          if (r.current().kind == TokenKind::RParen)
            return std::unexpected(
                error(InfixParseKind::Syntax, "empty parentheses", t.offset, t.offset + 1));
          stack.push_back(Frame{Cont::Paren, min, TokenKind::Eof, ExprId(), nullptr, 0});
          min = 0;
          continue;
        case TokenKind::Star:
        case TokenKind::Slash:
        case TokenKind::Caret:
        case TokenKind::StarStar:
        case TokenKind::RParen:
        case TokenKind::Comma:
        case TokenKind::Eof: return std::unexpected(unexpected(t));
      }
      need_prefix = false;
    }

    // The infix step: take the next operator if it binds tighter than `min`.
    const TokenKind op = r.current().kind;
    std::uint8_t rhs_bp = 0;
    switch (op) {
      case TokenKind::Plus:
      case TokenKind::Minus: rhs_bp = min < 10 ? 10 : 0; break;
      case TokenKind::Star:
      case TokenKind::Slash: rhs_bp = min < 20 ? 20 : 0; break;
      case TokenKind::Caret:
      case TokenKind::StarStar: rhs_bp = 29; break;
      case TokenKind::Num:
      case TokenKind::Ident:
      case TokenKind::LParen:
      case TokenKind::RParen:
      case TokenKind::Comma:
      case TokenKind::Eof: break;
    }
    if (rhs_bp != 0) {
      r.advance();
      stack.push_back(Frame{Cont::InfixRhs, min, op, value, nullptr, 0});
      min = rhs_bp;
      need_prefix = true;
      continue;
    }

    // This level is complete: hand `value` to the frame that waits for it.
    if (stack.empty()) return value;
    const Frame f = stack.back();
    stack.pop_back();
    min = f.min;
    switch (f.cont) {
      case Cont::PrefixPlus: break;
      case Cont::PrefixMinus: value = pool.mul({pool.integer_i64(-1), value}); break;
      case Cont::Paren: CORVENNA_TRY_VOID(expect_rparen(r)); break;
      case Cont::CallArg:
        args.push_back(value);
        if (r.current().kind == TokenKind::Comma) {
          r.advance();
          stack.push_back(f);
          min = 0;
          need_prefix = true;
          continue;
        }
        CORVENNA_TRY_VOID(expect_rparen(r));
        value = pool.func(
            f.fn->text, IdVec(args.begin() + static_cast<std::ptrdiff_t>(f.args_from), args.end()));
        args.resize(f.args_from);
        break;
      case Cont::InfixRhs: value = combine(pool, f.op, f.left, value); break;
    }
  }
}

}  // namespace

std::expected<ExprId, InfixParseError> parse_expr(std::string_view text, kernel::ExprPool& pool,
                                                  NameMap& names) {
  CORVENNA_TRY(auto tokens, tokenize(text));
  if (tokens.front().kind == TokenKind::Eof)
    return std::unexpected(error(InfixParseKind::Syntax, "empty expression", 0, 0));
  TokenReader r(std::move(tokens), pool, names);
  auto e = parse_bp(r, 0);
  if (!e) return e;
  if (r.current().kind != TokenKind::Eof) return std::unexpected(unexpected(r.current()));
  return e;
}

}  // namespace corvenna::parse
