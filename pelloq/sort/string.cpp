/*
 * Implements the primitives and extraction of text values. One class serves both primitives and
 * branches on its Op: arguments are turned back into text, the new text is built in a local
 * string, and interning it gives the result word. The replacing itself is left to replace_all,
 * which, like count_matches, works on plain text and knows nothing of sorts or interning.
 */
#include "pelloq/sort/string.hpp"

#include "pelloq/sort/engine.hpp"
#include "pelloq/sort/registry.hpp"
#include "pelloq/util/fatal.hpp"
#include "pelloq/util/utf8.hpp"

namespace pelloq::sort {
namespace {

// UTF-8 lead bytes (every byte that is not a continuation byte) start a character.
bool starts_char(char c) { return !util::utf8::is_continuation(c); }

class StringPrimitive final : public PrimitiveOp {
 public:
  enum class Op { Concat, Replace };
  StringPrimitive(SortRef string, InternedSymbol name, Op op)
      : string_(std::move(string)), name_(name), op_(op) {}

  [[nodiscard]] InternedSymbol name() const override { return name_; }
  // No output sort is set, so the result counts as one more String term. "+" leaves the number of
  // terms open, while "replace" needs exactly 4: three arguments and the result.
  [[nodiscard]] Signature type_constraints(const Span& span) const override {
    Signature sig = Signature::all_equal(span, name_);
    sig.set_argument_sort(string_);
    if (op_ == Op::Replace) sig.set_arity(4);
    return sig;
  }
  [[nodiscard]] std::optional<Value> apply(std::span<const Value> args, std::span<const SortRef>,
                                           const SortRef&, EGraph*) const override {
    if (op_ == Op::Concat) {
      // A single text is its own concatenation, so its word is returned without interning; no
      // arguments give the empty text.
      if (args.size() == 1) return args[0];
      std::string out;
      for (Value v : args) out += string_value_symbol(v).str();
      return string_value(InternedSymbol::intern(out));
    }
    if (args.size() < 3) util::fatal("index out of bounds: \"replace\" needs three arguments");
    const std::string_view text = string_value_symbol(args[0]).str();
    const std::string_view from = string_value_symbol(args[1]).str();
    // A non-empty pattern that does not occur leaves the text unchanged, so the word already held
    // is the answer.
    if (!from.empty() && text.find(from) == std::string_view::npos) return args[0];
    return string_value(
        InternedSymbol::intern(replace_all(text, from, string_value_symbol(args[2]).str())));
  }

 private:
  SortRef string_;
  InternedSymbol name_;
  Op op_;
};

}  // namespace

InternedSymbol StringSort::sort_name() {
  static const InternedSymbol name = InternedSymbol::intern("String");
  return name;
}

void StringSort::add_primitives(const SortRef& self, Registry& registry) const {
  registry.add_primitive(std::make_shared<StringPrimitive>(self, InternedSymbol::intern("+"),
                                                           StringPrimitive::Op::Concat));
  registry.add_primitive(std::make_shared<StringPrimitive>(self, InternedSymbol::intern("replace"),
                                                           StringPrimitive::Op::Replace));
}

std::optional<CostTerm> StringSort::extract_term(const EGraph&, Value value, Extractor&,
                                                 TermDag& dag) const {
  return CostTerm{1, dag.lit(Literal::from_string(string_value_symbol(value)))};
}

std::uint64_t count_matches(std::string_view text, std::string_view pattern) {
  if (pattern.empty()) {
    std::uint64_t chars = 0;
    for (char c : text) chars += starts_char(c) ? 1 : 0;
    return chars + 1;
  }
  std::uint64_t n = 0;
  // Resuming after the whole match prevents overlaps: "aa" in "aaa" is found at 0, the search from
  // 2 finds nothing, and the count is 1.
  for (std::size_t pos = text.find(pattern); pos != std::string_view::npos;
       pos = text.find(pattern, pos + pattern.size())) {
    ++n;
  }
  return n;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  if (from.empty()) {
    // Exact for single-byte characters: "ab" with "-" needs 2 + 3 * 1 = 5 bytes, "-a-b-".
    // Multi-byte characters need fewer insertions than this allows for.
    out.reserve(text.size() + (text.size() + 1) * to.size());
    for (char c : text) {
      if (starts_char(c)) out += to;
      out += c;
    }
    out += to;
    return out;
  }
  std::size_t start = 0;
  for (std::size_t pos = text.find(from); pos != std::string_view::npos;
       pos = text.find(from, start)) {
    out.append(text, start, pos - start);
    out += to;
    // Searching goes on in the original text, so inserted text is never matched again, even when
    // `to` contains `from`.
    start = pos + from.size();
  }
  out.append(text, start, std::string_view::npos);
  return out;
}

}  // namespace pelloq::sort
