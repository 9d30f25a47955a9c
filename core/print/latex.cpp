/*
 * Supplies the LaTeX spelling of each node kind to the shared PrettyEngine, which walks the
 * expression bottom-up and calls back into the hooks here. Children are built before their parent,
 * so a hook only appends literal pieces and references to finished fragments. The hooks for powers
 * and calls also report whether their text ends in a superscript; the engine stores that per
 * fragment, and a later power reads it to decide on braces. The free functions at the end each
 * make a fresh writer, so fragments and memo last for one call.
 */
#include "core/print/latex.hpp"

#include <fmt/format.h>

#include "core/print/detail/pretty_engine.hpp"

namespace corvenna::print {
namespace {

using namespace corvenna::kernel;

// Plain byte ranges, independent of the locale: a byte of a non-ASCII UTF-8 character is neither
// letter nor digit, so a name containing one is never split into letters and digits.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A name's head as LaTeX: the table's command when it has one, else the head itself.
std::string_view latex_head(std::string_view head) {
  if (auto cmd = latex_symbol_name(head)) return *cmd;
  return head;
}

// The generic call head of a function name.
std::string latex_function_head(std::string_view name) {
  struct Head {
    std::string_view name, head;
  };
  static constexpr Head kHeads[] = {
      {"sin", "\\sin"},     {"cos", "\\cos"},   {"tan", "\\tan"},     {"sinh", "\\sinh"},
      {"cosh", "\\cosh"},   {"tanh", "\\tanh"}, {"asin", "\\arcsin"}, {"acos", "\\arccos"},
      {"atan", "\\arctan"}, {"log", "\\ln"},    {"gamma", "\\Gamma"},
  };
  for (const Head& h : kHeads)
    if (h.name == name) return std::string(h.head);
  // In the format string the doubled braces are literal ones and the inner pair is the
  // placeholder: atan2 gives \operatorname{atan2}.
  return fmt::format("\\operatorname{{{}}}", name);
}

// The hooks and separators must stay public, because the engine base class reaches them from
// outside through a cast to this type.
class LatexWriter : public detail::PrettyEngine<LatexWriter> {
 public:
  using PrettyEngine::PrettyEngine;

  static constexpr std::string_view kOpen = "\\left(";
  static constexpr std::string_view kClose = "\\right)";
  static constexpr std::string_view kNumeratorSep = " ";
  static constexpr std::string_view kDenominatorSep = " ";

  void symbol(const Symbol& s) {
    const std::string_view name = s.name;
    // The whole name is looked up before any splitting, so a table entry wins over the subscript
    // rules.
    if (auto cmd = latex_symbol_name(name)) return lit(*cmd);
    // name = head "_" tail, split at the first underscore.
    if (const auto us = name.find('_'); us != std::string_view::npos) {
      return subscripted(name.substr(0, us), name.substr(us + 1));
    }
    // name = letters digits.
    std::size_t letters = 0;
    while (letters < name.size() && is_ascii_letter(name[letters])) ++letters;
    std::size_t digits = letters;
    while (digits < name.size() && is_ascii_digit(name[digits])) ++digits;
    // Both runs must be non-empty and the digits must reach the end: x12 becomes {x}_{12}, while
    // x1y is written as it stands.
    if (letters > 0 && digits > letters && digits == name.size()) {
      return subscripted(name.substr(0, letters), name.substr(letters));
    }
    lit(name);
  }

  // Writes its own sign, unlike rational_magnitude, which a sum calls after it has already written
  // " - " or " + ".
  void rational(const mpq_class& v) {
    if (sgn(v) < 0) lit("-");
    rational_magnitude(abs(v.get_num()), v.get_den());
  }

  void rational_magnitude(const mpz_class& n, const mpz_class& d) {
    fraction(detail::decimal_text(n), detail::decimal_text(d));
  }

  // Receives magnitudes, since the product writer puts the minus sign in front. The fold is not
  // reduced, so factors 2 and 1/2 arrive as 2 over 2 and print as \frac{2}{2}.
  void coefficient(const mpz_class& n, const mpz_class& d) {
    if (d == 1)
      lit(detail::decimal_text(n));
    else
      fraction(detail::decimal_text(n), detail::decimal_text(d));
  }

  // k is the positive magnitude of the exponent, so y^(-2) arrives with k = 2 and prints as
  // {y}^{2}. The braces let a base that already ends in a superscript take another.
  void denominator_piece(ExprId base, std::uint64_t k) {
    if (k == 1) return wrapped(base, kMinRadicand);
    lit("{");
    wrapped(base, kMinRadicand);
    lit("}^{");
    lit(std::to_string(k));
    lit("}");
  }

  // Without denominator pieces the engine calls neither quotient_middle nor quotient_close, so
  // nothing may be opened here either.
  void quotient_open(std::size_t denominators) {
    if (denominators > 0) lit("\\frac{");
  }
  void quotient_middle(std::size_t) { lit("}{"); }
  void quotient_close(std::size_t) { lit("}"); }

  bool power(const Pow& p) {
    const ExprNode& e = node(p.exp);
    // 1. x^(1/n): a root.
    if (const auto* r = e.as<Rational>(); r != nullptr && r->value.get_num() == 1 &&
                                          r->value.get_den() >= 2 &&
                                          r->value.get_den().fits_slong_p()) {
      const mpz_class& n = r->value.get_den();
      if (n == 2) {
        lit("\\sqrt{");
      } else {
        lit("\\sqrt[");
        lit(detail::decimal_text(n));
        lit("]{");
      }
      wrapped(p.base, kMinRadicand);
      lit("}");
      // The closing brace ends the group, so a power of this root needs no extra braces.
      return false;
    }
    // 2. x^(-1): the reciprocal.
    if (const auto* i = e.as<Integer>(); i != nullptr && i->value == -1) {
      // This form shows when the power stands outside a product; inside one, the engine moves the
      // base below the product's own fraction bar.
      lit("\\frac{1}{");
      wrapped(p.base, kMinRadicand);
      lit("}");
      return false;
    }
    // 3. The general power. A base that already ends in a superscript (a power, e^x) is braced:
    // "x^2^3" is a double superscript, which LaTeX refuses; "{x^2}^3" compiles.
    if (prec_of(p.base) < kMinPowerBase) {
      wrapped(p.base, kMinPowerBase);
    } else if (ends_in_superscript(p.base)) {
      lit("{");
      ref(p.base);
      lit("}");
    } else {
      ref(p.base);
    }
    superscript(p.exp);
    return true;
  }

  bool function(const Func& f) {
    const std::string_view name = f.name;
    const auto& a = f.args;
    const std::size_t n = a.size();
    if (n >= 1) {
      if (name == "abs") return around("\\left|", a[0], "\\right|");
      if (name == "exp") {
        lit("e");
        superscript(a[0]);
        return true;
      }
      if (name == "sqrt") return around("\\sqrt{", a[0], "}");
      // The space after \lceil ends the command name; without it, an argument x would read as the
      // command \lceilx.
      if (name == "ceil") return around("\\lceil ", a[0], " \\rceil");
      if (name == "floor") return around("\\lfloor ", a[0], " \\rfloor");
      if (name == "EllipticK") return around("K\\!\\left(", a[0], "\\right)");
      if (name == "EllipticE") {
        if (n == 1) return around("E\\!\\left(", a[0], "\\right)");
        return elliptic("E", a[0], a[1]);
      }
      if (name == "EllipticF" && n >= 2) return elliptic("F", a[0], a[1]);
      if (name == "EllipticPi" && n >= 3) {
        // \middle is valid only between \left and \right, so the three belong together. Arguments
        // n, x, m give \Pi\!\left(n;x\,\middle|\,m\right).
        lit("\\Pi\\!\\left(");
        ref(a[0]);
        lit(";");
        ref(a[1]);
        lit("\\,\\middle|\\,");
        ref(a[2]);
        lit("\\right)");
        return false;
      }
    }
    // Also reached by the special names when they have too few arguments, such as EllipticF with
    // one.
    lit(latex_function_head(name));
    lit("\\!\\left(");
    joined(a, ", ", [&](ExprId x) { ref(x); });
    lit("\\right)");
    return false;
  }

  void piecewise(const Piecewise& pw) {
    lit("\\begin{cases} ");
    // Branches hold the condition first, but a cases row shows the value first. Each row ends with
    // its own line break, so the default row can follow directly, even with no branches.
    for (const auto& [c, v] : pw.branches) {
      ref(v);
      lit(" & \\text{if } ");
      ref(c);
      lit(" \\\\ ");
    }
    ref(pw.default_);
    lit(" & \\text{otherwise} \\end{cases}");
  }

  void predicate(const Predicate& p) {
    switch (p.kind) {
      case PredicateKind::Not:
        lit("\\lnot");
        if (!p.args.empty()) {
          lit(" ");
          ref(p.args[0]);
        }
        return;
      case PredicateKind::True: return lit("\\top");
      case PredicateKind::False: return lit("\\bot");
      case PredicateKind::Lt: return connect(p.args, " < ");
      case PredicateKind::Le: return connect(p.args, " \\le ");
      case PredicateKind::Gt: return connect(p.args, " > ");
      case PredicateKind::Ge: return connect(p.args, " \\ge ");
      case PredicateKind::Eq: return connect(p.args, " = ");
      case PredicateKind::Ne: return connect(p.args, " \\ne ");
      case PredicateKind::And: return connect(p.args, " \\land ");
      case PredicateKind::Or: return connect(p.args, " \\lor ");
    }
  }

  // The body must stay the last piece, because the engine copies its ends-in-superscript flag to
  // the whole formula; root_sum relies on the same for expr.
  void forall(ExprId var, ExprId body) { quantifier("\\forall ", var, " \\, . \\, ", body); }
  void exists(ExprId var, ExprId body) { quantifier("\\exists ", var, " \\, . \\, ", body); }
  void big_o(ExprId arg) { around("\\mathcal{O}\\!\\left(", arg, "\\right)"); }
  void root_sum(ExprId poly, ExprId var, ExprId expr) {
    lit("\\sum_{");
    ref(var);
    lit(" \\, : \\, ");
    ref(poly);
    lit(" = 0} ");
    ref(expr);
  }

 private:
  // Only the head goes through the symbol table; the tail is written verbatim.
  void subscripted(std::string_view head, std::string_view tail) {
    lit("{");
    lit(latex_head(head));
    lit("}_{");
    lit(tail);
    lit("}");
  }

  void fraction(const std::string& n, const std::string& d) {
    lit("\\frac{");
    lit(n);
    lit("}{");
    lit(d);
    lit("}");
  }

  // "^" e for a one-byte exponent text, else "^{" e "}".
  void superscript(ExprId e) {
    // TeX raises just the next token after "^", so x^12 would lift only the 1. The length counts
    // bytes of LaTeX text: 2 stays bare, while 12 or a command gets braces.
    if (length_of(e) == 1) {
      lit("^");
      ref(e);
    } else {
      lit("^{");
      ref(e);
      lit("}");
    }
  }

  bool elliptic(std::string_view letter, ExprId a, ExprId b) {
    lit(letter);
    lit("\\!\\left(");
    ref(a);
    lit("\\,\\middle|\\,");
    ref(b);
    lit("\\right)");
    return false;
  }
};

}  // namespace

std::string to_latex(const kernel::ExprPool& pool, kernel::ExprId id) {
  return LatexWriter(pool).rendered(id).text;
}

std::optional<std::string> to_latex(const kernel::ExprPool& pool, kernel::ExprId id,
                                    std::uint64_t max_bytes) {
  return LatexWriter(pool).text_within(id, max_bytes);
}

Rendered write_latex(const kernel::ExprPool& pool, kernel::ExprId id) {
  return LatexWriter(pool).rendered(id);
}

// The comparison is strict: a precedence equal to min_prec adds no parentheses.
std::string latex_wrapped(const kernel::ExprPool& pool, kernel::ExprId id, std::int32_t min_prec) {
  return LatexWriter(pool).wrapped_text(id, min_prec);
}

// An empty span gives the text 1 with sign 1.
SignedText write_latex_product(const kernel::ExprPool& pool,
                               std::span<const kernel::ExprId> factors) {
  return LatexWriter(pool).product_text(factors);
}

}  // namespace corvenna::print
