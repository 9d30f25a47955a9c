// Reading the extracted term back into the pool.
//
// The reader is one left-to-right scan with an explicit stack of open terms, so a term nested a
// hundred thousand deep costs no C stack, and a left-nested chain of binary sums is gathered into
// one n-ary sum without interning each partial sum on the way.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/utf8.hpp"
#include "core/base/cancel.hpp"
#include "core/kernel/walk.hpp"
#include "core/simplify/egraph/egraph.hpp"

namespace corvenna::simplify::egraph {

namespace {

using kernel::ExprNode;
using kernel::NodeKind;

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_unicode_space(char32_t c) {
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c < 0x80 ? is_ascii_space(static_cast<char>(c)) : (c >= 0x2000 && c <= 0x200A);
  }
}

// `s` without white space (Unicode) at either end.
std::string_view trim(std::string_view s) {
  while (!s.empty()) {
    cancel::tick();
    std::optional<Utf8Char> c = utf8_decode(s);
    if (!c || !is_unicode_space(c->code_point)) break;
    s.remove_prefix(c->length);
  }
  while (!s.empty()) {
    // The last character starts at the last byte that is not a continuation byte.
    std::size_t i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    std::optional<Utf8Char> c = utf8_decode(s, i);
    if (!c || i + c->length != s.size() || !is_unicode_space(c->code_point)) break;
    s.remove_suffix(c->length);
  }
  return s;
}

// A decimal integer with an optional sign that fits in signed 64 bits.
std::optional<std::int64_t> parse_i64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

enum class Head : std::uint8_t { Add, Mul, Pow, Sin, Cos, Exp, Log, Sqrt };

std::optional<Head> parse_head(std::string_view h) {
  if (h == "Add") return Head::Add;
  if (h == "Mul") return Head::Mul;
  if (h == "Pow") return Head::Pow;
  if (h == "Sin") return Head::Sin;
  if (h == "Cos") return Head::Cos;
  if (h == "Exp") return Head::Exp;
  if (h == "Log") return Head::Log;
  if (h == "Sqrt") return Head::Sqrt;
  return std::nullopt;
}

const char* func_name(Head h) {
  switch (h) {
    case Head::Sin: return "sin";
    case Head::Cos: return "cos";
    case Head::Exp: return "exp";
    case Head::Log: return "log";
    case Head::Sqrt: return "sqrt";
    case Head::Add:
    case Head::Mul:
    case Head::Pow: break;
  }
  return "";
}

// The leaves of the nested nodes of one kind below `id`, in argument order.
template <NodeKind K>
struct Flatten {
  using Result = char;
  using Error = std::monostate;
  static constexpr bool kMemoize = false;
  IdVec& out;
  std::optional<Result> enter(ExprId id, const ExprNode& n) {
    if (n.kind() == K) return std::nullopt;
    out.push_back(id);
    return 0;
  }
  Result finish(ExprId, const ExprNode&, std::span<const Result>) { return 0; }
};

template <NodeKind K>
IdVec flatten(ExprId id, const ExprPool& pool) {
  IdVec out;
  Flatten<K> v{out};
  (void)kernel::walk_post_order(pool, id, v);
  return out;
}

// One open term: its head, its operands read so far, and, for a sum or product, the flattened
// terms gathered so far (operands that are sums of the same head add their terms).
struct Open {
  Head head = Head::Add;
  std::size_t operands = 0;
  std::vector<ExprId> items;
};

class Reader {
 public:
  Reader(std::string_view text, ExprPool& pool, const SymbolMap* symbols)
      : text_(text), pool_(pool), symbols_(symbols) {}

  std::optional<ExprId> run() {
    for (;;) {
      cancel::tick();  // a token per turn: the text of a large answer is millions of them
      skip_space();
      if (at_end()) return std::nullopt;
      std::optional<ExprId> value;
      if (text_[i_] == '(') {
        ++i_;
        std::optional<bool> leaf = open_term(value);
        if (!leaf) return std::nullopt;
        if (!*leaf) continue;  // an operator term: its operands follow
      } else if (text_[i_] == ')') {
        ++i_;
        if (stack_.empty()) return std::nullopt;
        if (!close_term(value)) return std::nullopt;
        if (!value) continue;  // gathered into the enclosing sum or product
      } else {
        std::optional<std::int64_t> n = parse_i64(atom());
        if (!n) return std::nullopt;
        value = pool_.integer_i64(*n);
      }
      if (stack_.empty()) {
        skip_space();
        if (!at_end()) return std::nullopt;
        return value;
      }
      if (!add_operand(*value)) return std::nullopt;
    }
  }

 private:
  bool at_end() const { return i_ >= text_.size(); }
  void skip_space() {
    while (!at_end() && is_ascii_space(text_[i_])) ++i_;
  }
  // A run of characters up to white space or a parenthesis.
  std::string_view atom() {
    const std::size_t start = i_;
    while (!at_end() && !is_ascii_space(text_[i_]) && text_[i_] != '(' && text_[i_] != ')') ++i_;
    return text_.substr(start, i_ - start);
  }
  bool expect_close() {
    skip_space();
    if (at_end() || text_[i_] != ')') return false;
    ++i_;
    return true;
  }

  // After "(": a Num or Var term is read whole into `value` (true); an operator term is pushed
  // (false); nothing on a malformed head.
  std::optional<bool> open_term(std::optional<ExprId>& value) {
    const std::string_view head = atom();
    if (at_end() || !is_ascii_space(text_[i_]))
      return std::nullopt;  // the head ends in white space
    if (head == "Num") {
      skip_space();
      std::optional<std::int64_t> n = parse_i64(atom());
      if (!n || !expect_close()) return std::nullopt;
      value = pool_.integer_i64(*n);
      return true;
    }
    if (head == "Var") {
      std::optional<ExprId> v = read_var();
      if (!v || !expect_close()) return std::nullopt;
      value = *v;
      return true;
    }
    std::optional<Head> h = parse_head(head);
    if (!h) return std::nullopt;
    Open open;
    open.head = *h;
    stack_.push_back(std::move(open));
    return false;
  }

  // The name of a Var: a string literal (the engine prints it without escapes, and the bridge's
  // names hold no quote), or a bare atom.
  std::optional<ExprId> read_var() {
    skip_space();
    std::string_view raw;
    if (!at_end() && text_[i_] == '"') {
      const std::size_t close = text_.find('"', i_ + 1);
      if (close == std::string_view::npos) return std::nullopt;
      raw = text_.substr(i_ + 1, close - i_ - 1);
      i_ = close + 1;
    } else {
      raw = atom();
    }
    std::optional<std::string> name = egraph_decode_name(raw);
    if (!name) return std::nullopt;
    if (symbols_ != nullptr) {
      auto it = symbols_->find(*name);
      if (it == symbols_->end()) return std::nullopt;
      return it->second;
    }
    return pool_.intern(kernel::Symbol{std::move(*name), kernel::Domain::Real, true});
  }

  static std::size_t arity(Head h) {
    return h == Head::Add || h == Head::Mul || h == Head::Pow ? 2 : 1;
  }
  static bool gathers(Head h) { return h == Head::Add || h == Head::Mul; }

  bool add_operand(ExprId v) {
    Open& top = stack_.back();
    if (top.operands == arity(top.head)) return false;
    ++top.operands;
    if (gathers(top.head)) {
      const IdVec terms = top.head == Head::Add ? flatten<NodeKind::Add>(v, pool_)
                                                : flatten<NodeKind::Mul>(v, pool_);
      top.items.insert(top.items.end(), terms.begin(), terms.end());
    } else {
      top.items.push_back(v);
    }
    return true;
  }

  // At ")": builds the top term into `value`, or, for a sum inside a sum (a product inside a
  // product), hands its terms to the enclosing one and leaves `value` empty.
  bool close_term(std::optional<ExprId>& value) {
    Open top = std::move(stack_.back());
    stack_.pop_back();
    if (top.operands != arity(top.head)) return false;
    if (gathers(top.head) && !stack_.empty() && stack_.back().head == top.head) {
      Open& parent = stack_.back();
      if (parent.operands == 2) return false;
      ++parent.operands;
      parent.items.insert(parent.items.end(), top.items.begin(), top.items.end());
      return true;
    }
    switch (top.head) {
      case Head::Add: value = pool_.add(IdVec(top.items.begin(), top.items.end())); break;
      case Head::Mul: value = pool_.mul(IdVec(top.items.begin(), top.items.end())); break;
      case Head::Pow: value = pool_.pow(top.items[0], top.items[1]); break;
      case Head::Sin:
      case Head::Cos:
      case Head::Exp:
      case Head::Log:
      case Head::Sqrt: value = pool_.func(func_name(top.head), {top.items[0]}); break;
    }
    return true;
  }

  std::string_view text_;
  std::size_t i_ = 0;
  ExprPool& pool_;
  const SymbolMap* symbols_;
  std::vector<Open> stack_;
};

// Every distinct node once; `seen` is the memo.
struct CountNodes {
  using Result = char;
  using Error = std::monostate;
  static constexpr bool kMemoize = false;
  absl::flat_hash_set<ExprId>& seen;
  std::optional<Result> enter(ExprId id, const ExprNode&) {
    if (!seen.insert(id).second) return 0;
    return std::nullopt;
  }
  Result finish(ExprId, const ExprNode&, std::span<const Result>) { return 0; }
};

}  // namespace

std::optional<ExprId> egraph_parse_term(std::string_view text, ExprPool& pool,
                                        const SymbolMap* symbols) {
  const std::string_view t = trim(text);
  if (t.empty()) return std::nullopt;
  return Reader(t, pool, symbols).run();
}

void egraph_count_nodes(ExprId id, const ExprPool& pool, absl::flat_hash_set<ExprId>& seen) {
  CountNodes v{seen};
  (void)kernel::walk_post_order(pool, id, v);
}

}  // namespace corvenna::simplify::egraph
