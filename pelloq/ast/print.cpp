/*
 * Writes text in its quoted, escaped form and prints the nodes that need no template: literals,
 * schemas, variants and datatype groups. Each fmt function wraps the caller's sink in an Out, runs
 * the matching put function and returns whether every write succeeded. Group members go into
 * strings of their own instead, so there is no result to pass on.
 */
#include "pelloq/ast/print.hpp"

#include <fmt/format.h>

namespace pelloq::ast {

namespace detail {

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t i = 0;
  // Steps by code point, not by byte, so a character of several bytes is tested once and then
  // copied or escaped whole.
  while (i < text.size()) {
    util::utf8::Decoded d = util::utf8::decode(text, i);
    char32_t c = d.code_point;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          out.push_back(static_cast<char>(c));
        } else if (needs_unicode_escape(c)) {
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          out.append(text, i, d.length);
        }
    }
    i += d.length;
  }
  out.push_back('"');
}

}  // namespace detail

bool fmt_literal(const Literal& lit, TextSink& sink) {
  detail::Out out(sink);
  out.put_literal(lit);
  return out.ok();
}

bool fmt_schema(const Schema& s, TextSink& sink) {
  detail::Out out(sink);
  detail::put_schema(out, s);
  return out.ok();
}

bool fmt_variant(const DatatypeVariant& v, TextSink& sink) {
  detail::Out out(sink);
  detail::put_variant(out, v);
  return out.ok();
}

std::vector<std::string> fmt_datatype_group_members(
    const std::vector<cmd::DatatypesMember>& members) {
  std::vector<std::string> texts;
  texts.reserve(members.size());
  for (const cmd::DatatypesMember& m : members) {
    std::string s;
    StringSink sink(s);
    detail::Out out(sink);
    detail::put_datatype_member(out, m);
    texts.push_back(std::move(s));
  }
  return texts;
}

}  // namespace pelloq::ast
