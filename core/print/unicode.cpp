#include "core/print/unicode.hpp"

#include "core/print/detail/pretty_engine.hpp"

namespace corvenna::print {
namespace {

using namespace corvenna::kernel;

// Numerator and denominator up to 10 index this table; empty where the pair has no character.
std::string_view vulgar_fraction_char(unsigned long n, unsigned long d) {
  struct Entry {
    unsigned char n, d;
    std::string_view text;
  };
  static constexpr Entry kTable[] = {
      {1, 2, "½"}, {1, 3, "⅓"}, {2, 3, "⅔"}, {1, 4, "¼"}, {3, 4, "¾"}, {1, 5, "⅕"},
      {2, 5, "⅖"}, {3, 5, "⅗"}, {4, 5, "⅘"}, {1, 6, "⅙"}, {5, 6, "⅚"}, {1, 7, "⅐"},
      {1, 8, "⅛"}, {3, 8, "⅜"}, {5, 8, "⅝"}, {7, 8, "⅞"}, {1, 9, "⅑"}, {1, 10, "⅒"},
  };
  for (const Entry& e : kTable)
    if (e.n == n && e.d == d) return e.text;
  return {};
}

std::string superscript_digits(std::string_view digits) {
  std::string out;
  for (char c : digits) out.append(TextGraph::superscript_of(c));
  return out;
}

class UnicodeWriter : public detail::PrettyEngine<UnicodeWriter> {
 public:
  using PrettyEngine::PrettyEngine;

  static constexpr std::string_view kOpen = "(";
  static constexpr std::string_view kClose = ")";
  static constexpr std::string_view kNumeratorSep = "·";
  static constexpr std::string_view kDenominatorSep = "·";

  void symbol(const Symbol& s) {
    if (auto u = unicode_symbol_name(s.name)) return lit(*u);
    lit(s.name);
  }

  void rational(const mpq_class& v) {
    if (sgn(v) < 0) lit("-");
    rational_magnitude(abs(v.get_num()), v.get_den());
  }
  void rational_magnitude(const mpz_class& n, const mpz_class& d) {
    lit(unicode_vulgar_fraction(n, d));
  }
  void coefficient(const mpz_class& n, const mpz_class& d) {
    if (d == 1)
      lit(detail::decimal_text(n));
    else
      lit(unicode_vulgar_fraction(n, d));
  }

  // The exponent is written even when it is 1: y^(-1) becomes y¹.
  void denominator_piece(ExprId base, std::uint64_t k) {
    wrapped(base, kMinRadicand);
    lit(superscript_digits(std::to_string(k)));
  }

  // num, num/den, or (num)/(den·den·...).
  void quotient_open(std::size_t denominators) {
    if (denominators >= 2) lit("(");
  }
  void quotient_middle(std::size_t denominators) { lit(denominators >= 2 ? ")/(" : "/"); }
  void quotient_close(std::size_t denominators) {
    if (denominators >= 2) lit(")");
  }

  bool power(const Pow& p) {
    const ExprNode& e = node(p.exp);
    // 1. x^(1/n): a root of any index n.
    if (const auto* r = e.as<Rational>(); r != nullptr && r->value.get_num() == 1) {
      const mpz_class& n = r->value.get_den();
      if (n == 2)
        lit("√");
      else if (n == 3)
        lit("∛");
      else if (n == 4)
        lit("∜");
      else {
        lit(superscript_digits(detail::decimal_text(n)));
        lit("√");
      }
      wrapped(p.base, kMinRadicand);
      return false;
    }
    // 2. Integer exponents as superscripts (1 leaves the base alone), others as ^(...).
    wrapped(p.base, kMinPowerBase);
    if (const auto* i = e.as<Integer>(); i != nullptr && i->value.fits_slong_p()) {
      if (i->value != 1) lit(*unicode_superscript(i->value.get_str()));
      return false;
    }
    lit("^(");
    ref(p.exp);
    lit(")");
    return false;
  }

  bool function(const Func& f) {
    const std::string_view name = f.name;
    const auto& a = f.args;
    if (!a.empty()) {
      if (name == "abs") return around("|", a[0], "|");
      if (name == "exp") {
        if (superscriptable(a[0])) {
          lit("e");
          ref_superscript(a[0]);
          return false;
        }
        return around("e^(", a[0], ")");
      }
      if (name == "sqrt") {
        lit("√");
        wrapped(a[0], kMinRadicand);
        return false;
      }
      if (name == "ceil") return around("⌈", a[0], "⌉");
      if (name == "floor") return around("⌊", a[0], "⌋");
    }
    std::string_view head = name;
    if (name == "log")
      head = "ln";
    else if (name == "gamma")
      head = "Γ";
    else if (name == "asin")
      head = "arcsin";
    else if (name == "acos")
      head = "arccos";
    else if (name == "atan")
      head = "arctan";
    lit(head);
    lit("(");
    joined(a, ", ", [&](ExprId x) { ref(x); });
    lit(")");
    return false;
  }

  // "{ " then the cases, one per line: value "  if " condition, and default "  otherwise".
  void piecewise(const Piecewise& pw) {
    lit("{ ");
    for (const auto& [c, v] : pw.branches) {
      ref(v);
      lit("  if ");
      ref(c);
      lit("\n  ");
    }
    ref(pw.default_);
    lit("  otherwise");
  }

  void predicate(const Predicate& p) {
    switch (p.kind) {
      case PredicateKind::Not:
        lit("¬");
        if (!p.args.empty()) ref(p.args[0]);
        return;
      case PredicateKind::True: return lit("⊤");
      case PredicateKind::False: return lit("⊥");
      case PredicateKind::Lt: return connect(p.args, " < ");
      case PredicateKind::Le: return connect(p.args, " ≤ ");
      case PredicateKind::Gt: return connect(p.args, " > ");
      case PredicateKind::Ge: return connect(p.args, " ≥ ");
      case PredicateKind::Eq: return connect(p.args, " = ");
      case PredicateKind::Ne: return connect(p.args, " ≠ ");
      case PredicateKind::And: return connect(p.args, " ∧ ");
      case PredicateKind::Or: return connect(p.args, " ∨ ");
    }
  }

  void forall(ExprId var, ExprId body) { quantifier("∀", var, ".", body); }
  void exists(ExprId var, ExprId body) { quantifier("∃", var, ".", body); }
  void big_o(ExprId arg) { around("O(", arg, ")"); }
  void root_sum(ExprId poly, ExprId var, ExprId expr) {
    lit("∑_{");
    ref(var);
    lit(":");
    ref(poly);
    lit("=0} ");
    ref(expr);
  }
};

}  // namespace

std::string to_unicode(const kernel::ExprPool& pool, kernel::ExprId id) {
  return UnicodeWriter(pool).rendered(id).text;
}

std::optional<std::string> to_unicode(const kernel::ExprPool& pool, kernel::ExprId id,
                                      std::uint64_t max_bytes) {
  return UnicodeWriter(pool).text_within(id, max_bytes);
}

Rendered write_unicode(const kernel::ExprPool& pool, kernel::ExprId id) {
  return UnicodeWriter(pool).rendered(id);
}

std::string unicode_wrapped(const kernel::ExprPool& pool, kernel::ExprId id,
                            std::int32_t min_prec) {
  return UnicodeWriter(pool).wrapped_text(id, min_prec);
}

SignedText write_unicode_product(const kernel::ExprPool& pool,
                                 std::span<const kernel::ExprId> factors) {
  return UnicodeWriter(pool).product_text(factors);
}

std::optional<std::string> unicode_superscript(std::string_view text) {
  std::string out;
  for (char c : text) {
    const std::string_view s = TextGraph::superscript_of(c);
    if (s.empty()) return std::nullopt;
    out.append(s);
  }
  return out;
}

std::string unicode_vulgar_fraction(const mpz_class& num, const mpz_class& den) {
  if (num.fits_ulong_p() && den.fits_ulong_p()) {
    if (auto c = vulgar_fraction_char(num.get_ui(), den.get_ui()); !c.empty())
      return std::string(c);
  }
  return detail::decimal_text(num) + "/" + detail::decimal_text(den);
}

}  // namespace corvenna::print
