#include "core/print/text_graph.hpp"

#include <limits>

#include "core/base/fatal.hpp"

namespace corvenna::print {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t s = a + b;
  return s < a ? std::numeric_limits<std::uint64_t>::max() : s;
}

// Texts beyond this are not reserved up front (the append then grows as it goes, or fails).
constexpr std::uint64_t kMaxReserve = std::uint64_t{1} << 30;

}  // namespace

std::string_view TextGraph::superscript_of(char c) noexcept {
  switch (c) {
    case '+': return "⁺";
    case '-': return "⁻";
    case '0': return "⁰";
    case '1': return "¹";
    case '2': return "²";
    case '3': return "³";
    case '4': return "⁴";
    case '5': return "⁵";
    case '6': return "⁶";
    case '7': return "⁷";
    case '8': return "⁸";
    case '9': return "⁹";
    default: return {};
  }
}

void TextGraph::lit(std::string_view text) {
  if (text.empty()) return;
  if (chars_.size() + text.size() > std::numeric_limits<std::uint32_t>::max())
    corvenna::fatal("TextGraph: text store exhausted");
  // A literal right after a literal of the same fragment extends it: fewer pieces to store and
  // walk.
  if (pieces_.size() > open_first_ && pieces_.back().kind == PieceKind::Lit &&
      pieces_.back().a + pieces_.back().b == chars_.size()) {
    pieces_.back().b += static_cast<std::uint32_t>(text.size());
  } else {
    pieces_.push_back(Piece{static_cast<std::uint32_t>(chars_.size()),
                            static_cast<std::uint32_t>(text.size()), PieceKind::Lit});
  }
  chars_.append(text);
  open_length_ = saturating_add(open_length_, text.size());
  if (open_super_ok_) {
    for (char c : text) {
      const std::string_view s = superscript_of(c);
      if (s.empty()) {
        open_super_ok_ = false;
        break;
      }
      open_super_length_ = saturating_add(open_super_length_, s.size());
    }
  }
}

void TextGraph::add_ref(Frag f, PieceKind kind, std::uint64_t length, std::uint64_t super_length,
                        bool super_ok) {
  pieces_.push_back(Piece{f, 0, kind});
  open_length_ = saturating_add(open_length_, length);
  open_super_length_ = saturating_add(open_super_length_, super_length);
  open_super_ok_ = open_super_ok_ && super_ok;
}

void TextGraph::ref(Frag f) {
  const FragInfo& i = frags_[f];
  add_ref(f, PieceKind::Ref, i.length, i.super_length, i.super_ok);
}

void TextGraph::ref_magnitude(Frag f) {
  const FragInfo& i = frags_[f];
  if (!i.leading_sign) return ref(f);
  // The sign is the one byte "-", whose superscript "⁻" takes three bytes.
  add_ref(f, PieceKind::Magnitude, i.length - 1, i.super_ok ? i.super_length - 3 : 0, i.super_ok);
}

void TextGraph::ref_superscript(Frag f) {
  const FragInfo& i = frags_[f];
  if (!i.super_ok) corvenna::fatal("TextGraph: superscript of a text without superscript form");
  // The superscript form is itself superscriptable only in the trivial (empty) case.
  add_ref(f, PieceKind::Superscript, i.super_length, 0, i.super_length == 0);
}

TextGraph::Frag TextGraph::finish(bool leading_sign) {
  const auto first = open_first_;
  const auto count = static_cast<std::uint32_t>(pieces_.size() - first);
  frags_.push_back(FragInfo{first, count, open_length_, open_super_ok_ ? open_super_length_ : 0,
                            open_super_ok_, leading_sign && count > 0});
  open_first_ = static_cast<std::uint32_t>(pieces_.size());
  open_length_ = 0;
  open_super_length_ = 0;
  open_super_ok_ = true;
  return static_cast<Frag>(frags_.size() - 1);
}

void TextGraph::append_text(std::string& out, Frag root, bool magnitude) const {
  // A frame walks the pieces of one fragment; `skip` bytes of its first piece are left out (the
  // sign of a magnitude reference, which is the first byte of the fragment's first piece).
  struct Frame {
    std::uint32_t next;
    std::uint32_t end;
    std::uint32_t skip;
    bool super;
  };
  const auto frame_of = [this](const FragInfo& i, bool skip_sign, bool super) {
    return Frame{i.first, i.first + i.count, skip_sign && i.leading_sign ? 1u : 0u, super};
  };
  const FragInfo& r = frags_[root];
  const std::uint64_t want = r.length - (magnitude && r.leading_sign ? 1 : 0);
  if (want <= kMaxReserve) out.reserve(out.size() + want);

  std::vector<Frame> stack;
  stack.push_back(frame_of(r, magnitude, false));
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.end) {
      stack.pop_back();
      continue;
    }
    const Piece& p = pieces_[top.next++];
    const std::uint32_t skip = top.skip;
    top.skip = 0;
    const bool super = top.super;
    switch (p.kind) {
      case PieceKind::Lit: {
        const std::string_view s(chars_.data() + p.a + skip, p.b - skip);
        if (!super) {
          out.append(s);
        } else {
          for (char c : s) out.append(superscript_of(c));
        }
        break;
      }
      case PieceKind::Ref:
      case PieceKind::Magnitude:
      case PieceKind::Superscript: {
        const FragInfo& i = frags_[p.a];
        stack.push_back(
            frame_of(i, p.kind == PieceKind::Magnitude, super || p.kind == PieceKind::Superscript));
        break;
      }
    }
  }
}

std::string TextGraph::text(Frag f, bool magnitude) const {
  std::string out;
  append_text(out, f, magnitude);
  return out;
}

}  // namespace corvenna::print
