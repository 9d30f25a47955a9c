// corvenna/print: TextGraph, a text assembled from pieces shared between many texts.
//
// A printer that writes each node of an expression DAG once, however often the node occurs, keeps
// the node's text as a fragment: a run of literal pieces and references to the fragments of its
// children. Building costs one fragment per distinct node; writing the final text walks the
// references with an explicit stack, so neither step recurses on the C stack and a shared node is
// never rebuilt (the written text still repeats it at every occurrence, as the printed form asks).
//
//   TextGraph g;
//   g.lit("x");                           TextGraph::Frag x = g.finish();
//   g.ref(x); g.lit(" + "); g.ref(x);     TextGraph::Frag sum = g.finish();
//   g.text(sum);                          // "x + x"
//
// Two reference forms serve the pretty printers: the magnitude of a fragment finished with a
// leading sign (its text without that "-"), and the superscript of a fragment whose every
// byte has a superscript form ("+", "-", digits), written through the superscript map.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna::print {

class TextGraph {
 public:
  using Frag = std::uint32_t;

  // --- building: pieces go to the open fragment until finish() closes it ----------------------

  // A literal piece (copied). An empty text adds nothing.
  void lit(std::string_view text);
  // The whole text of a finished fragment.
  void ref(Frag f);
  // The text of `f` without its leading sign (the whole text when it has none).
  void ref_magnitude(Frag f);
  // The text of `f` with every byte replaced by its superscript; only for superscriptable(f).
  void ref_superscript(Frag f);

  // Closes the open fragment. `leading_sign` marks the first byte of its text as the sign "-"
  // that ref_magnitude leaves out; the caller must have added a literal starting with "-" first.
  Frag finish(bool leading_sign = false);

  // --- queries on finished fragments -------------------------------------------------------------

  // The byte length of the text (saturating at the largest 64-bit value).
  std::uint64_t length(Frag f) const { return frags_[f].length; }
  // Whether every byte of the text has a superscript form.
  bool superscriptable(Frag f) const { return frags_[f].super_ok; }
  bool leading_sign(Frag f) const { return frags_[f].leading_sign; }

  // --- writing --------------------------------------------------------------------------------

  // Appends the text of `f` (its magnitude when `magnitude` is set) to `out`.
  void append_text(std::string& out, Frag f, bool magnitude = false) const;
  std::string text(Frag f, bool magnitude = false) const;

  // The superscript form of one byte ("⁺", "⁻", "⁰" ... "⁹"), or empty when it has none.
  static std::string_view superscript_of(char c) noexcept;

 private:
  enum class PieceKind : std::uint8_t { Lit, Ref, Magnitude, Superscript };
  struct Piece {
    std::uint32_t a;  // Lit: offset into chars_; references: the fragment
    std::uint32_t b;  // Lit: byte length
    PieceKind kind;
  };
  struct FragInfo {
    std::uint32_t first;  // index of the first piece
    std::uint32_t count;
    std::uint64_t length;
    std::uint64_t super_length;  // the length of the superscript form (when super_ok)
    bool super_ok;
    bool leading_sign;
  };

  void add_ref(Frag f, PieceKind kind, std::uint64_t length, std::uint64_t super_length,
               bool super_ok);

  std::string chars_;
  std::vector<Piece> pieces_;
  std::vector<FragInfo> frags_;
  // The open fragment's running figures.
  std::uint32_t open_first_ = 0;
  std::uint64_t open_length_ = 0;
  std::uint64_t open_super_length_ = 0;
  bool open_super_ok_ = true;
};

}  // namespace corvenna::print
