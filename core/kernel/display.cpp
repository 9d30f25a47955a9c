// The plain printer walks with an explicit stack of pending pieces (texts or sub-expressions), so
// the depth of an expression never reaches the C stack.
#include "core/kernel/display.hpp"

#include <iterator>
#include <ostream>
#include <vector>

#include "core/base/cancel.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::kernel {

namespace {

struct Piece {
  std::string_view text;  // static text or text owned by a node (nodes never move)
  ExprId id;
  bool is_node;
};

class PlainPrinter {
 public:
  PlainPrinter(std::string& out, const ExprPool& pool) : out_(out), pool_(pool) {
    stack_.reserve(64);
  }

  void run(ExprId root) {
    node(root);
    while (!stack_.empty()) {
      cancel::tick();
      const Piece p = stack_.back();
      stack_.pop_back();
      if (p.is_node)
        print(p.id);
      else
        out_.append(p.text);
    }
  }

 private:
  void text(std::string_view t) { stack_.push_back(Piece{t, ExprId(), false}); }
  void node(ExprId id) { stack_.push_back(Piece{{}, id, true}); }

  // A missing argument of a hand-built predicate prints as "?" rather than failing.
  void arg_or_missing(const IdVec& args, std::size_t i) {
    if (i < args.size())
      node(args[i]);
    else
      text("?");
  }

  // Pushes "(" a sep b sep ... ")" so that it prints in order; "(" itself is written at once.
  void joined(std::string_view open, const IdVec& args, std::string_view sep,
              std::string_view close) {
    out_.append(open);
    text(close);
    for (std::size_t i = args.size(); i-- > 0;) {
      node(args[i]);
      if (i > 0) text(sep);
    }
  }

  void print(ExprId id) {
    const ExprNode& n = pool_.node(id);
    switch (n.kind()) {
      case NodeKind::Symbol: out_.append(n.as<Symbol>()->name); return;
      case NodeKind::Integer: {
        mpz_srcptr z = n.as<Integer>()->value.get_mpz_t();
        if (mpz_fits_slong_p(z))  // the common case, without a temporary string
          fmt::format_to(std::back_inserter(out_), "{}", mpz_get_si(z));
        else
          out_.append(display_integer(n.as<Integer>()->value));
        return;
      }
      case NodeKind::Rational: out_.append(display_rational(n.as<Rational>()->value)); return;
      case NodeKind::Float: out_.append(display_float(n.as<Float>()->value)); return;
      case NodeKind::Add: joined("(", n.as<Add>()->args, " + ", ")"); return;
      case NodeKind::Mul: joined("(", n.as<Mul>()->args, " * ", ")"); return;
      case NodeKind::Pow: {
        const Pow& p = *n.as<Pow>();
        node(p.exp);
        text("^");
        node(p.base);
        return;
      }
      case NodeKind::Func: {
        const Func& f = *n.as<Func>();
        out_.append(f.name);
        joined("(", f.args, ", ", ")");
        return;
      }
      case NodeKind::Piecewise: {
        const Piecewise& pw = *n.as<Piecewise>();
        out_.append("Piecewise(");
        text(")");
        node(pw.default_);
        text("; default=");
        for (std::size_t i = pw.branches.size(); i-- > 0;) {
          text(")");
          node(pw.branches[i].second);
          text(", ");
          node(pw.branches[i].first);
          text("(");
          if (i > 0) text(", ");
        }
        return;
      }
      case NodeKind::Predicate: {
        const Predicate& p = *n.as<Predicate>();
        switch (p.kind) {
          case PredicateKind::Lt:
          case PredicateKind::Le:
          case PredicateKind::Gt:
          case PredicateKind::Ge:
          case PredicateKind::Eq:
          case PredicateKind::Ne:
            // Further arguments are not shown.
            out_.append("(");
            text(")");
            arg_or_missing(p.args, 1);
            text(" ");
            text(display(p.kind));
            text(" ");
            arg_or_missing(p.args, 0);
            return;
          case PredicateKind::And: joined("(", p.args, " ∧ ", ")"); return;
          case PredicateKind::Or: joined("(", p.args, " ∨ ", ")"); return;
          case PredicateKind::Not:
            out_.append("¬(");
            text(")");
            arg_or_missing(p.args, 0);
            return;
          case PredicateKind::True: out_.append("True"); return;
          case PredicateKind::False: out_.append("False"); return;
        }
        return;
      }
      case NodeKind::Forall: {
        const Forall& q = *n.as<Forall>();
        out_.append("∀ ");
        node(q.body);
        text(" . ");
        node(q.var);
        return;
      }
      case NodeKind::Exists: {
        const Exists& q = *n.as<Exists>();
        out_.append("∃ ");
        node(q.body);
        text(" . ");
        node(q.var);
        return;
      }
      case NodeKind::BigO:
        out_.append("O(");
        text(")");
        node(n.as<BigO>()->arg);
        return;
      case NodeKind::RootSum: {
        const RootSum& r = *n.as<RootSum>();
        out_.append("RootSum(");
        text(")");
        node(r.expr);
        text(" . ");
        node(r.var);
        text(", ");
        node(r.poly);
        return;
      }
    }
  }

  std::string& out_;
  const ExprPool& pool_;
  std::vector<Piece> stack_;
};

}  // namespace

void write_plain(std::string& out, ExprId id, const ExprPool& pool) {
  PlainPrinter(out, pool).run(id);
}

std::string to_plain(ExprId id, const ExprPool& pool) {
  std::string out;
  write_plain(out, id, pool);
  return out;
}

std::ostream& operator<<(std::ostream& os, const ExprDisplay& d) {
  if (!os) return os;
  const std::string text = d.to_string();
  return os.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace corvenna::kernel
