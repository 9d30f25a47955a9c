// The one writer behind the LaTeX and Unicode printers.
//
// PrettyEngine<Style> builds the text of every distinct node of an expression once, bottom-up with
// an explicit stack, as a fragment of a TextGraph (the fragment of each id kept in an IdMemo); a
// shared node is referenced, not rebuilt, and
// depth never reaches the C stack. It owns what both printers share: the dispatch over node kinds,
// the precedence of each kind, parenthesisation by minimum precedence, sums, and the product writer
// (numeric factors folded exactly into a coefficient, negative integer powers moved to a
// denominator). Style, derived from the engine (CRTP), supplies the output forms through these
// hooks:
//
//   kOpen, kClose                    the parentheses of a wrapped child
//   kNumeratorSep, kDenominatorSep   the joints between product pieces
//   symbol(const Symbol&)            a symbol's text
//   rational(const mpq_class&)       a Rational node's text, sign included
//   rational_magnitude(n, d)         the text of |n|/d as a term of a sum
//   coefficient(n, d)                a product's folded coefficient (not both 1)
//   denominator_piece(base, k)       one factor base^(-k) of a denominator
//   quotient_open/_middle/_close(m)  what surrounds numerator and denominator (m: pieces below)
//   power(const Pow&)                a power's pieces; returns whether the text ends in a
//   superscript function(const Func&)            a call's pieces; the same return piecewise,
//   predicate, forall, exists, big_o, root_sum
#pragma once

#include <gmpxx.h>

#include <absl/container/inlined_vector.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/cancel.hpp"
#include "core/base/decimal.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"
#include "core/kernel/walk.hpp"
#include "core/print/id_memo.hpp"
#include "core/print/pretty.hpp"
#include "core/print/text_graph.hpp"

namespace corvenna::print::detail {

using kernel::ExprId;
using kernel::ExprNode;
using kernel::ExprPool;
using kernel::NodeKind;

// The exponent magnitude k of a factor base^(-k) that a product moves to its denominator: the
// exponent is an Integer from -(2^63 - 1) to -1. Zero for every other factor.
inline std::uint64_t denominator_exponent(const ExprPool& pool, const ExprNode& factor) {
  const kernel::Pow* p = factor.as<kernel::Pow>();
  if (p == nullptr) return 0;
  const kernel::Integer* e = pool.node(p->exp).as<kernel::Integer>();
  if (e == nullptr || sgn(e->value) >= 0 || !e->value.fits_slong_p()) return 0;
  const long v = e->value.get_si();
  if (v == std::numeric_limits<long>::min()) return 0;
  return static_cast<std::uint64_t>(-v);
}

// The decimal text of v (a stop can end a long one).
using corvenna::decimal_text;

// The decimal text of an integer; machine-size values skip GMP's string conversion.
inline void append_decimal(std::string& out, const mpz_class& v) {
  if (v.fits_slong_p()) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v.get_si());
    out.append(buf, r.ptr);
  } else {
    out += decimal_text(v);
  }
}

// The exact fold of a product's Integer and Rational factors: machine integers while the products
// fit, big integers from the first overflow on.
class Coefficient {
 public:
  void multiply(const mpz_class& num, const mpz_class& den) {
    if (!big_ && num.fits_slong_p() && den.fits_slong_p()) {
      long n = 0, d = 0;
      if (!__builtin_mul_overflow(num_, num.get_si(), &n) &&
          !__builtin_mul_overflow(den_, den.get_si(), &d)) {
        num_ = n;
        den_ = d;
        return;
      }
    }
    if (!big_) {
      big_ = true;
      bnum_ = num_;
      bden_ = den_;
    }
    bnum_ *= num;
    bden_ *= den;
  }
  void multiply(const mpz_class& num) {
    static const mpz_class kOne = 1;
    multiply(num, kOne);
  }

  // Exactly one of numerator and denominator negative (a zero numerator counts as positive).
  bool negative() const {
    return big_ ? (sgn(bnum_) < 0) != (sgn(bden_) < 0) : (num_ < 0) != (den_ < 0);
  }
  // Both magnitudes 1: no coefficient is written.
  bool is_unit() const {
    return big_ ? (abs(bnum_) == 1 && abs(bden_) == 1)
                : (magnitude(num_) == 1 && magnitude(den_) == 1);
  }
  mpz_class num_magnitude() const {
    return big_ ? mpz_class(abs(bnum_)) : mpz_class(magnitude(num_));
  }
  mpz_class den_magnitude() const {
    return big_ ? mpz_class(abs(bden_)) : mpz_class(magnitude(den_));
  }

 private:
  static unsigned long magnitude(long v) {
    return v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
  }
  long num_ = 1, den_ = 1;
  bool big_ = false;
  mpz_class bnum_, bden_;
};

template <class Style>
class PrettyEngine {
 public:
  using Frag = TextGraph::Frag;

  explicit PrettyEngine(const ExprPool& pool) : pool_(pool) {}

  // The fragment of `root`; every node below it is built once. A node may sit on the stack twice
  // (two parents pushed it before either was expanded); the copy popped after it was built is
  // skipped. An expanded node cannot be built before it is popped again: only its descendants lie
  // above it, and the graph has no cycles.
  Frag fragment(ExprId root) {
    if (const Frag known = memo_.find(root); known != IdMemo::kNone) return known;
    struct Item {
      ExprId id;
      bool expanded;
    };
    std::vector<Item> stack{{root, false}};
    std::vector<ExprId> kids;
    Frag last = 0;
    while (!stack.empty()) {
      cancel::tick();
      const Item top = stack.back();
      if (!top.expanded) {
        if (memo_.contains(top.id)) {
          stack.pop_back();
          continue;
        }
        stack.back().expanded = true;
        kids.clear();
        children(pool_.node(top.id), kids);
        for (auto it = kids.rbegin(); it != kids.rend(); ++it)
          if (!memo_.contains(*it)) stack.push_back(Item{*it, false});
        continue;
      }
      stack.pop_back();
      last = build(pool_.node(top.id));
      memo_.set(top.id, last);
    }
    return last;  // the root is built last
  }

  // The text of `id` when it has at most `cap` bytes, else nothing: the fragments know their
  // lengths, so a text too long to write is refused before any of it is written.
  std::optional<std::string> text_within(ExprId id, std::uint64_t cap) {
    const Frag f = fragment(id);
    if (g_.length(f) > cap) return std::nullopt;
    return g_.text(f);
  }

  Rendered rendered(ExprId id) {
    const Frag f = fragment(id);
    return Rendered{g_.text(f), meta_[f].prec};
  }

  std::string wrapped_text(ExprId id, std::int32_t min_prec) {
    fragment(id);
    wrapped(id, min_prec);
    return g_.text(done(kPrecAtom));
  }

  SignedText product_text(std::span<const ExprId> factors) {
    for (ExprId f : factors) fragment(f);
    const Frag p = product(factors);
    return SignedText{g_.leading_sign(p) ? -1 : 1, g_.text(p, /*magnitude=*/true)};
  }

 protected:
  const ExprPool& pool() const { return pool_; }
  const ExprNode& node(ExprId id) const { return pool_.node(id); }

  void lit(std::string_view s) { g_.lit(s); }
  void ref(ExprId child) { g_.ref(frag_of(child)); }
  void ref(Frag child) { g_.ref(child); }
  void ref_superscript(ExprId child) { g_.ref_superscript(frag_of(child)); }
  std::int32_t prec_of(ExprId child) const { return meta_[frag_of(child)].prec; }
  std::uint64_t length_of(ExprId child) const { return g_.length(frag_of(child)); }
  bool superscriptable(ExprId child) const { return g_.superscriptable(frag_of(child)); }
  bool ends_in_superscript(ExprId child) const { return meta_[frag_of(child)].trailing_script; }

  // The child's text, or kOpen text kClose when its precedence is below `min_prec`.
  void wrapped(ExprId child, std::int32_t min_prec) {
    const Frag f = frag_of(child);
    if (meta_[f].prec < min_prec) {
      lit(Style::kOpen);
      g_.ref(f);
      lit(Style::kClose);
    } else {
      g_.ref(f);
    }
  }

  // The pieces `items` joined by `sep`, each written by `write`.
  template <class Range, class Write>
  void joined(const Range& items, std::string_view sep, Write write) {
    bool first = true;
    for (const auto& item : items) {
      if (!first) lit(sep);
      first = false;
      write(item);
    }
  }

  // open, the child's text, close; false: the text does not end in a superscript.
  bool around(std::string_view open, ExprId x, std::string_view close) {
    lit(open);
    ref(x);
    lit(close);
    return false;
  }

  // The operands joined by `op`.
  void connect(const kernel::IdVec& args, std::string_view op) {
    joined(args, op, [&](ExprId x) { ref(x); });
  }

  // A quantified formula: q, the bound variable, dot, the body.
  void quantifier(std::string_view q, ExprId var, std::string_view dot, ExprId body) {
    lit(q);
    ref(var);
    lit(dot);
    ref(body);
  }

 private:
  struct Meta {
    std::int32_t prec;
    bool trailing_script;
  };

  Style& style() { return static_cast<Style&>(*this); }

  Frag frag_of(ExprId id) const { return memo_.find(id); }

  Frag done(std::int32_t prec, bool trailing_script = false, bool leading_sign = false) {
    const Frag f = g_.finish(leading_sign);
    meta_.push_back(Meta{prec, trailing_script});
    return f;
  }

  // Every child a form prints, so that all are built before their parent.
  static void children(const ExprNode& n, std::vector<ExprId>& out) {
    kernel::for_each_child(n, [&out](ExprId c) { out.push_back(c); });
  }

  Frag build(const ExprNode& n) {
    switch (n.kind()) {
      case NodeKind::Symbol: style().symbol(*n.as<kernel::Symbol>()); return done(kPrecAtom);
      case NodeKind::Integer:
        scratch_.clear();
        append_decimal(scratch_, n.as<kernel::Integer>()->value);
        lit(scratch_);
        return done(kPrecAtom);
      case NodeKind::Rational:
        style().rational(n.as<kernel::Rational>()->value);
        return done(kPrecAtom);
      case NodeKind::Float:
        lit(kernel::display_float(n.as<kernel::Float>()->value));
        return done(kPrecAtom);
      case NodeKind::Add: sum(n.as<kernel::Add>()->args); return done(kPrecSum);
      case NodeKind::Mul: return product(n.as<kernel::Mul>()->args);
      case NodeKind::Pow: {
        const bool trailing = style().power(*n.as<kernel::Pow>());
        return done(kPrecPower, trailing);
      }
      case NodeKind::Func: {
        const bool trailing = style().function(*n.as<kernel::Func>());
        return done(kPrecAtom, trailing);
      }
      case NodeKind::Piecewise:
        style().piecewise(*n.as<kernel::Piecewise>());
        return done(kPrecAtom);
      case NodeKind::Predicate:
        style().predicate(*n.as<kernel::Predicate>());
        return done(kPrecSum);
      case NodeKind::Forall: {
        const auto& q = *n.as<kernel::Forall>();
        style().forall(q.var, q.body);
        return done(kPrecAtom, ends_in_superscript(q.body));
      }
      case NodeKind::Exists: {
        const auto& q = *n.as<kernel::Exists>();
        style().exists(q.var, q.body);
        return done(kPrecAtom, ends_in_superscript(q.body));
      }
      case NodeKind::BigO: style().big_o(n.as<kernel::BigO>()->arg); return done(kPrecAtom);
      case NodeKind::RootSum: {
        const auto& r = *n.as<kernel::RootSum>();
        style().root_sum(r.poly, r.var, r.expr);
        return done(kPrecAtom, ends_in_superscript(r.expr));
      }
    }
    return done(kPrecAtom);
  }

  // Terms in stored order; "-" before a negative first term, " + " or " - " before later ones.
  void sum(const kernel::IdVec& terms) {
    bool first = true;
    for (ExprId t : terms) {
      const ExprNode& n = node(t);
      auto sign = [&](bool negative) {
        if (first)
          lit(negative ? "-" : "");
        else
          lit(negative ? " - " : " + ");
        first = false;
      };
      switch (n.kind()) {
        case NodeKind::Integer: {
          const mpz_class& v = n.as<kernel::Integer>()->value;
          sign(sgn(v) < 0);
          scratch_.clear();
          append_decimal(scratch_, v);
          lit(sgn(v) < 0 ? std::string_view(scratch_).substr(1) : std::string_view(scratch_));
          break;
        }
        case NodeKind::Rational: {
          const mpq_class& v = n.as<kernel::Rational>()->value;
          sign(sgn(v) < 0);
          style().rational_magnitude(abs(v.get_num()), v.get_den());
          break;
        }
        case NodeKind::Mul: {
          const Frag f = frag_of(t);
          sign(g_.leading_sign(f));
          g_.ref_magnitude(f);
          break;
        }
        // Every other kind leads with no sign of its own.
        case NodeKind::Symbol: case NodeKind::Float: case NodeKind::Add: case NodeKind::Pow:
        case NodeKind::Func: case NodeKind::Piecewise: case NodeKind::Predicate:
        case NodeKind::Forall: case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum:
          sign(false);
          ref(t);
          break;
      }
    }
  }

  // The product writer: a fragment whose first piece is "-" (marked as its sign) when negative.
  Frag product(std::span<const ExprId> factors) {
    // 1. Fold Integer and Rational factors exactly, without reducing.
    Coefficient coef;
    struct Piece {
      ExprId id;  // the factor, or for a denominator piece its base
      std::uint64_t k;
    };
    absl::InlinedVector<Piece, 8> numerator;
    absl::InlinedVector<Piece, 4> denominator;
    for (ExprId f : factors) {
      const ExprNode& n = node(f);
      if (const auto* i = n.as<kernel::Integer>()) {
        coef.multiply(i->value);
      } else if (const auto* r = n.as<kernel::Rational>()) {
        coef.multiply(r->value.get_num(), r->value.get_den());
      } else if (const std::uint64_t k = denominator_exponent(pool_, n); k != 0) {
        // 3. base^(-k) with an integer k goes below the fraction bar.
        denominator.push_back(Piece{n.as<kernel::Pow>()->base, k});
      } else {
        numerator.push_back(Piece{f, 0});
      }
    }
    // 2. The sign; N and D the magnitudes (a zero numerator counts as positive).
    const bool negative = coef.negative();

    if (negative) lit("-");
    style().quotient_open(denominator.size());
    // 4.-5. The coefficient first, then the symbolic numerator factors, or "1" for none.
    const bool has_coefficient = !coef.is_unit();
    if (has_coefficient) style().coefficient(coef.num_magnitude(), coef.den_magnitude());
    if (!has_coefficient && numerator.empty()) lit("1");
    for (std::size_t i = 0; i < numerator.size(); ++i) {
      if (i > 0 || has_coefficient) lit(Style::kNumeratorSep);
      wrapped(numerator[i].id, kMinFactor);
    }
    if (!denominator.empty()) {
      style().quotient_middle(denominator.size());
      joined(denominator, Style::kDenominatorSep,
             [&](const Piece& p) { style().denominator_piece(p.id, p.k); });
      style().quotient_close(denominator.size());
    }
    return done(kPrecProduct, false, negative);
  }

  const ExprPool& pool_;
  std::string scratch_;  // reused for number texts
  TextGraph g_;
  std::vector<Meta> meta_;  // indexed by fragment
  IdMemo memo_;
};

}  // namespace corvenna::print::detail
