// pelloq/ast: printing the syntax tree back to program text.
//
// Every node has one canonical text form, program text again: spans are never printed, options
// appear in one fixed order, and what the parser filled in prints explicitly ("(run 5)" prints as
// "(run-schedule (repeat 5 (run)))"). The forms are the same for both instantiations; a resolved
// variable prints its name and a call target its function's or primitive's name.
//
//   std::string text = to_text(command);      // fmt_command into a string
//
// Output goes to a TextSink, which may fail: each fmt_* writes its pieces in order, stops at the
// first failed write and returns false. Printing into a string never fails.
//
// Two departures from a literal-for-literal copy of the source text keep printed programs
// faithful: a String literal and a rule's ":name" write `"` and `\` as `\"` and `\\` (nothing
// else is escaped), so reading the text back gives the same string. File names and panic
// messages use the quoted text form (escapes \" \\ \t \r \n \0 and \u{hex} for non-printable
// characters and combining marks).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <absl/container/inlined_vector.h>

#include "pelloq/ast/detail/text.hpp"
#include "pelloq/ast/expr.hpp"
#include "pelloq/ast/resolved.hpp"

namespace pelloq::ast {

// The text handed to write may sit in a buffer that is gone or overwritten by the next piece (a
// single character, a digit array, the scratch string of Out), so an implementation must use or
// copy it before returning. After a false return, Out sends that sink nothing more.
class TextSink {
 public:
  virtual ~TextSink() = default;
  // Appends `text`; false when the sink failed (nothing more is written after that).
  [[nodiscard]] virtual bool write(std::string_view text) = 0;
};

// A sink appending to a string; never fails.
class StringSink final : public TextSink {
 public:
  // Keeps a reference, so the string must outlive the sink. What it already holds stays, and
  // printed text goes after it.
  explicit StringSink(std::string& out) noexcept : out_(out) {}
  [[nodiscard]] bool write(std::string_view text) override {
    out_ += text;
    return true;
  }

 private:
  std::string& out_;
};

namespace detail {

// Writes pieces to a sink until one write fails.
class Out {
 public:
  explicit Out(TextSink& sink) noexcept : sink_(sink) {}
  void put(std::string_view s) {
    // Once ok_ is false it stays false, which lets the put functions write piece after piece
    // without testing each result; later pieces are dropped here.
    if (ok_) ok_ = sink_.write(s);
  }
  void put(char c) { put(std::string_view(&c, 1)); }
  void put(InternedSymbol s) { put(s.str()); }
  // Digits come lowest first, so they fill the buffer from its end: 305 stores 5, then 0, then 3,
  // and the view starts at the 3. The largest 64-bit value has 20 digits, which fit in the 24
  // bytes, and the do loop makes 0 print as "0" rather than as nothing.
  void put_uint(std::uint64_t v) {
    char buf[24];
    char* e = buf + sizeof buf;
    char* p = e;
    do {
      *--p = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    put(std::string_view(p, static_cast<std::size_t>(e - p)));
  }
  void put_literal(const Literal& lit) {
    scratch_.clear();
    append_literal(scratch_, lit);
    put(scratch_);
  }
  void put_quoted(std::string_view text) {
    scratch_.clear();
    append_quoted(scratch_, text);
    put(scratch_);
  }
  // A rule name between double quotes, `"` and `\` escaped.
  void put_string_text(InternedSymbol text) { put_literal(Literal::from_string(text)); }
  [[nodiscard]] bool ok() const noexcept { return ok_; }

 private:
  TextSink& sink_;
  std::string scratch_;
  bool ok_ = true;
};

// Loops instead of recursing, because expressions have no depth limit and a deep one could exhaust
// the call stack. For (+ 1 (f x)): "(+ " is written and + is pushed, 1 is written as a leaf, then
// come a blank and "(f " with f pushed; x is written, f is closed and popped, and + closes last.
template <class H, class L>
void put_expr(Out& out, const GenericExpr<H, L>& e) {
  using E = GenericExpr<H, L>;
  // What is not a literal is read as a variable without a null test, so calls must be sorted out
  // before this runs, as both uses do.
  auto leaf = [&](const E& x) {
    if (const typename E::Lit* l = x.as_lit()) {
      out.put_literal(l->value);
    } else {
      out.put(node_name(x.as_var()->name));
    }
  };
  if (e.as_call() == nullptr) return leaf(e);
  // Explicit stack of open calls and the index of the next argument of each; shallow
  // expressions, the common case, stay off the heap.
  absl::InlinedVector<std::pair<const typename E::Call*, std::size_t>, 16> open;
  auto open_call = [&](const typename E::Call& c) {
    out.put('(');
    out.put(node_name(c.head));
    // Written even when no argument follows, so a call without arguments prints as "(f )". It also
    // serves as the separator before the first argument.
    out.put(' ');
    open.emplace_back(&c, 0);
  };
  open_call(*e.as_call());
  while (!open.empty() && out.ok()) {
    auto& [c, next] = open.back();
    if (next == c->args.size()) {
      out.put(')');
      open.pop_back();
      continue;
    }
    if (next > 0) out.put(' ');
    // next must advance before open_call runs: that call may grow the stack and leave c and next
    // dangling, and when the nested call closes, the index must already be past it. arg refers
    // into the node's argument list, not into the stack, so it stays valid.
    const E& arg = c->args[next++];
    if (const typename E::Call* inner = arg.as_call()) {
      open_call(*inner);
    } else {
      leaf(arg);
    }
  }
}

// Blanks go between items only, and an empty list writes nothing. The caller writes any enclosing
// parentheses, and each must print its item itself.
template <class T, class F>
void put_list(Out& out, const std::vector<T>& items, F&& each) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out.put(' ');
    each(items[i]);
  }
}

inline void put_symbols(Out& out, const std::vector<InternedSymbol>& names) {
  put_list(out, names, [&](InternedSymbol s) { out.put(s); });
}

template <class H, class L>
void put_exprs(Out& out, const std::vector<GenericExpr<H, L>>& es) {
  put_list(out, es, [&](const GenericExpr<H, L>& e) { put_expr(out, e); });
}

template <class H, class L>
void put_fact(Out& out, const GenericFact<H, L>& f) {
  using F = GenericFact<H, L>;
  if (const auto* eq = std::get_if<typename F::Eq>(&f.node)) {
    out.put("(= ");
    put_expr(out, eq->left);
    out.put(' ');
    put_expr(out, eq->right);
    out.put(')');
  } else {
    put_expr(out, std::get<typename F::Fact>(f.node).expr);
  }
}

template <class H, class L>
void put_facts(Out& out, const std::vector<GenericFact<H, L>>& fs) {
  put_list(out, fs, [&](const GenericFact<H, L>& f) { put_fact(out, f); });
}

// The target of set, delete and subsume is written by hand as a nested call, because the node
// holds its head and arguments apart rather than as one expression: (set (f a b) v).
template <class H, class L>
void put_action(Out& out, const GenericAction<H, L>& a) {
  using A = GenericAction<H, L>;
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, typename A::Let>) {
          out.put("(let ");
          out.put(node_name(n.var));
          out.put(' ');
          put_expr(out, n.expr);
          out.put(')');
        } else if constexpr (std::is_same_v<T, typename A::Set>) {
          out.put("(set (");
          out.put(node_name(n.head));
          out.put(' ');
          put_exprs(out, n.args);
          out.put(") ");
          put_expr(out, n.value);
          out.put(')');
        } else if constexpr (std::is_same_v<T, typename A::Change>) {
          out.put(n.change == ChangeKind::Delete ? "(delete (" : "(subsume (");
          out.put(node_name(n.head));
          out.put(' ');
          put_exprs(out, n.args);
          out.put("))");
        } else if constexpr (std::is_same_v<T, typename A::Union>) {
          out.put("(union ");
          put_expr(out, n.left);
          out.put(' ');
          put_expr(out, n.right);
          out.put(')');
        } else if constexpr (std::is_same_v<T, typename A::Extract>) {
          out.put("(extract ");
          put_expr(out, n.expr);
          out.put(' ');
          put_expr(out, n.variants);
          out.put(')');
        } else if constexpr (std::is_same_v<T, typename A::Panic>) {
          out.put("(panic ");
          out.put_quoted(n.message);
          out.put(')');
        } else {
          // Bare expression actions end here. A new alternative that also has an expr member must
          // get its branch above this one, or it would compile and print without its keyword.
          put_expr(out, n.expr);
        }
      },
      a.node);
}

// Both parts are optional, so the shortest form is (run). The facts after :until get no
// parentheses around them, as in (run r :until (= a b) (f x)), unlike the :when list of
// put_rewrite.
template <class H, class L>
void put_run_config(Out& out, const RunConfig<H, L>& rc) {
  out.put("(run");
  if (!rc.ruleset.empty()) {
    out.put(' ');
    out.put(rc.ruleset);
  }
  if (rc.until) {
    out.put(" :until ");
    put_facts(out, *rc.until);
  }
  out.put(')');
}

// Recursion is affordable here because the parser limits schedules to kMaxCommandNesting levels;
// one built directly in code should keep to that too. inner is followed without a null test, so it
// must be set.
template <class H, class L>
void put_schedule(Out& out, const GenericSchedule<H, L>& s) {
  using S = GenericSchedule<H, L>;
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, typename S::Saturate>) {
          out.put("(saturate ");
          put_schedule(out, *n.inner);
          out.put(')');
        } else if constexpr (std::is_same_v<T, typename S::Repeat>) {
          out.put("(repeat ");
          out.put_uint(n.count);
          out.put(' ');
          put_schedule(out, *n.inner);
          out.put(')');
        } else if constexpr (std::is_same_v<T, typename S::Run>) {
          put_run_config(out, n.config);
        } else {
          out.put("(seq ");
          put_list(out, n.schedules, [&](const S& x) { put_schedule(out, x); });
          out.put(')');
        }
      },
      s.node);
}

// Writes two s-expressions side by side with no outer parentheses, since the caller supplies the
// surrounding form: inputs i64 i64 with output Math give (i64 i64) Math.
inline void put_schema(Out& out, const Schema& s) {
  out.put('(');
  put_symbols(out, s.input);
  out.put(") ");
  out.put(s.output);
}

inline void put_variant(Out& out, const DatatypeVariant& v) {
  out.put('(');
  out.put(v.name);
  // Unlike a call in put_expr, a variant without types gets no trailing blank: (Zero), against
  // (Num i64 :cost 3) with both parts. A cost of 0 is still printed, because presence decides and
  // not the value.
  if (!v.types.empty()) {
    out.put(' ');
    put_symbols(out, v.types);
  }
  if (v.cost) {
    out.put(" :cost ");
    out.put_uint(*v.cost);
  }
  out.put(')');
}

// The name is stored beside the alternatives, not in them, and its place differs: first in a
// variant group, (Math (Num i64) (Neg Math)), but after the keyword in (sort V (Vec i64)).
inline void put_datatype_member(Out& out, const cmd::DatatypesMember& m) {
  if (const auto* vs = std::get_if<Subdatatypes::Variants>(&m.decl.node)) {
    out.put('(');
    out.put(m.name);
    out.put(' ');
    put_list(out, vs->variants, [&](const DatatypeVariant& v) { put_variant(out, v); });
    out.put(')');
  } else {
    const auto& ns = std::get<Subdatatypes::NewSort>(m.decl.node);
    out.put("(sort ");
    out.put(m.name);
    out.put(" (");
    out.put(ns.presort);
    out.put(' ');
    put_exprs(out, ns.args);
    out.put("))");
  }
}

// Options keep the order :subsume, :when, :ruleset, and an empty condition list or ruleset name
// leaves its option out. The conditions share one pair of parentheses, so :when is followed by a
// single list: (rewrite (f x) x :when ((= x 1)) :ruleset r).
template <class H, class L>
void put_rewrite(Out& out, const GenericRewrite<H, L>& rw, InternedSymbol ruleset, bool birewrite,
                 bool subsume) {
  out.put(birewrite ? "(birewrite " : "(rewrite ");
  put_expr(out, rw.lhs);
  out.put(' ');
  put_expr(out, rw.rhs);
  if (subsume) out.put(" :subsume");
  if (!rw.conditions.empty()) {
    out.put(" :when (");
    put_facts(out, rw.conditions);
    out.put(')');
  }
  if (!ruleset.empty()) {
    out.put(" :ruleset ");
    out.put(ruleset);
  }
  out.put(')');
}

inline void put_literal_node(Out& out, const Literal& l) { out.put_literal(l); }

// As wide as "(rule (" and as the six blanks and parenthesis that open the action list, so later
// facts and actions start in the same column as the first.
inline constexpr std::string_view kRuleIndent = "       ";  // seven blanks

// Facts and actions go one to a line. With facts (a x) and (b x), the first line is "(rule ((a x)"
// and the second is seven blanks and "(b x))"; the actions follow in the same way, then a line
// with the options.
template <class H, class L>
void put_rule(Out& out, const GenericRule<H, L>& rule, InternedSymbol ruleset,
              InternedSymbol name) {
  out.put("(rule (");
  for (std::size_t i = 0; i < rule.body.size(); ++i) {
    if (i) out.put(kRuleIndent);
    put_fact(out, rule.body[i]);
    if (i + 1 < rule.body.size()) out.put('\n');
  }
  out.put(")\n      (");
  for (std::size_t i = 0; i < rule.head.size(); ++i) {
    if (i) out.put(kRuleIndent);
    put_action(out, rule.head[i]);
    if (i + 1 < rule.head.size()) out.put('\n');
  }
  out.put(")\n");
  // Eight blanks come before the ruleset and one before the name, whether or not either is
  // present: with neither, nine blanks precede the closing parenthesis. Anything that compares
  // printed text exactly depends on this.
  out.put(kRuleIndent);
  out.put(' ');
  if (!ruleset.empty()) {
    out.put(":ruleset ");
    out.put(ruleset);
  }
  out.put(' ');
  if (!name.empty()) {
    out.put(":name ");
    out.put_string_text(name);
  }
  out.put(')');
}

// The text of each branch is meant to be read back by parse_command as the same command, so a
// change to a keyword, an option or the order of fields here needs its match in the parser.
template <class H, class L>
void put_command(Out& out, const GenericCommand<H, L>& c) {
  using C = GenericCommand<H, L>;
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, typename C::SetOption>) {
          out.put("(set-option ");
          out.put(n.name);
          out.put(' ');
          put_expr(out, n.value);
          out.put(')');
        } else if constexpr (std::is_same_v<T, typename C::Sort>) {
          out.put("(sort ");
          out.put(n.name);
          if (n.presort) {
            out.put(" (");
            out.put(n.presort->presort);
            out.put(' ');
            put_exprs(out, n.presort->args);
            out.put("))");
          } else {
            out.put(')');
          }
        } else if constexpr (std::is_same_v<T, typename C::Datatype>) {
          out.put("(datatype ");
          out.put(n.name);
          out.put(' ');
          put_list(out, n.variants, [&](const DatatypeVariant& v) { put_variant(out, v); });
          out.put(')');
        } else if constexpr (std::is_same_v<T, typename C::Datatypes>) {
          out.put("(datatype* ");
          put_list(out, n.members,
                   [&](const cmd::DatatypesMember& m) { put_datatype_member(out, m); });
          out.put(')');
        } else if constexpr (std::is_same_v<T, typename C::Constructor>) {
          out.put("(constructor ");
          out.put(n.name);
          out.put(' ');
          put_schema(out, n.schema);
          if (n.cost) {
            out.put(" :cost ");
            out.put_uint(*n.cost);
          }
          if (n.unextractable) out.put(" :unextractable");
          out.put(')');
        } else if constexpr (std::is_same_v<T, typename C::Relation>) {
          out.put("(relation ");
          out.put(n.name);
          out.put(" (");
          put_symbols(out, n.inputs);
          out.put("))");
        } else if constexpr (std::is_same_v<T, typename C::Function>) {
          out.put("(function ");
          out.put(n.name);
          out.put(' ');
          put_schema(out, n.schema);
          // One of the two options is printed in every case, so the text states the choice even
          // without a merge expression: (function f (i64) i64 :no-merge).
          if (n.merge) {
            out.put(" :merge ");
            put_expr(out, *n.merge);
          } else {
            out.put(" :no-merge");
          }
          out.put(')');
        } else if constexpr (std::is_same_v<T, typename C::DeclareRuleset>) {
          out.put("(ruleset ");
          out.put(n.name);
          out.put(')');
        } else if constexpr (std::is_same_v<T, typename C::CombinedRuleset>) {
          out.put("(unstable-combined-ruleset ");
          out.put(n.name);
          out.put(' ');
          put_symbols(out, n.rulesets);
          out.put(')');
        } else if constexpr (std::is_same_v<T, typename C::Rule>) {
          put_rule(out, n.rule, n.ruleset, n.name);
        } else if constexpr (std::is_same_v<T, typename C::Rewrite>) {
          put_rewrite(out, n.rewrite, n.ruleset, false, n.subsume);
        } else if constexpr (std::is_same_v<T, typename C::Birewrite>) {
          put_rewrite(out, n.rewrite, n.ruleset, true, false);
        } else if constexpr (std::is_same_v<T, typename C::Action>) {
          put_action(out, n.action);
        } else if constexpr (std::is_same_v<T, typename C::RunSchedule>) {
          out.put("(run-schedule ");
          put_schedule(out, n.schedule);
          out.put(')');
        } else if constexpr (std::is_same_v<T, typename C::PrintStats>) {
          out.put("(print-stats)");
        } else if constexpr (std::is_same_v<T, typename C::Simplify>) {
          out.put("(simplify ");
          put_schedule(out, n.schedule);
          out.put(' ');
          put_expr(out, n.expr);
          out.put(')');
        } else if constexpr (std::is_same_v<T, typename C::QueryExtract>) {
          out.put("(query-extract :variants ");
          out.put_uint(n.variants);
          out.put(' ');
          put_expr(out, n.expr);
          out.put(')');
        } else if constexpr (std::is_same_v<T, typename C::Check>) {
          out.put("(check ");
          put_facts(out, n.facts);
          out.put(')');
        } else if constexpr (std::is_same_v<T, typename C::PrintFunction>) {
          out.put("(print-function ");
          out.put(n.name);
          out.put(' ');
          out.put_uint(n.rows);
          out.put(')');
        } else if constexpr (std::is_same_v<T, typename C::PrintSize>) {
          out.put("(print-size ");
          // Without a name the blank after the keyword stays: (print-size ).
          if (n.name) out.put(*n.name);
          out.put(')');
        } else if constexpr (std::is_same_v<T, typename C::Input>) {
          out.put("(input ");
          out.put(n.name);
          out.put(' ');
          out.put_quoted(n.file);
          out.put(')');
        } else if constexpr (std::is_same_v<T, typename C::Output>) {
          out.put("(output ");
          out.put_quoted(n.file);
          out.put(' ');
          put_exprs(out, n.exprs);
          out.put(')');
        } else if constexpr (std::is_same_v<T, typename C::Push>) {
          out.put("(push ");
          out.put_uint(n.count);
          out.put(')');
        } else if constexpr (std::is_same_v<T, typename C::Pop>) {
          out.put("(pop ");
          out.put_uint(n.count);
          out.put(')');
        } else if constexpr (std::is_same_v<T, typename C::Fail>) {
          out.put("(fail ");
          // The wrapped command may itself be a fail, so this recurses; the parser's
          // kMaxCommandNesting bounds the depth. command must not be null.
          put_command(out, *n.command);
          out.put(')');
        } else {
          // A command alternative without a branch of its own stops the build here instead of
          // printing under the wrong keyword.
          static_assert(std::is_same_v<T, typename C::Include>);
          out.put("(include ");
          out.put_quoted(n.file);
          out.put(')');
        }
      },
      c.node);
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// The print operations: each writes the node's text form to `sink`; false on a sink failure.

template <class H, class L>
[[nodiscard]] bool fmt_command(const GenericCommand<H, L>& c, TextSink& sink) {
  // Out is new for each call, so its failure state covers this print alone. On a false return the
  // sink may already hold the first part of the text, since nothing is taken back.
  detail::Out out(sink);
  detail::put_command(out, c);
  return out.ok();
}
template <class H, class L>
[[nodiscard]] bool fmt_action(const GenericAction<H, L>& a, TextSink& sink) {
  detail::Out out(sink);
  detail::put_action(out, a);
  return out.ok();
}
template <class H, class L>
[[nodiscard]] bool fmt_fact(const GenericFact<H, L>& f, TextSink& sink) {
  detail::Out out(sink);
  detail::put_fact(out, f);
  return out.ok();
}
template <class H, class L>
[[nodiscard]] bool fmt_expr(const GenericExpr<H, L>& e, TextSink& sink) {
  detail::Out out(sink);
  detail::put_expr(out, e);
  return out.ok();
}
template <class H, class L>
[[nodiscard]] bool fmt_schedule(const GenericSchedule<H, L>& s, TextSink& sink) {
  detail::Out out(sink);
  detail::put_schedule(out, s);
  return out.ok();
}
template <class H, class L>
[[nodiscard]] bool fmt_run_config(const RunConfig<H, L>& rc, TextSink& sink) {
  detail::Out out(sink);
  detail::put_run_config(out, rc);
  return out.ok();
}
// The ruleset and the two flags are passed in because the rewrite node does not carry them.
// put_rewrite does not check the flags against each other: with both set, :subsume appears inside
// a birewrite form.
template <class H, class L>
[[nodiscard]] bool fmt_rewrite(const GenericRewrite<H, L>& rw, InternedSymbol ruleset,
                               bool birewrite, bool subsume, TextSink& sink) {
  detail::Out out(sink);
  detail::put_rewrite(out, rw, ruleset, birewrite, subsume);
  return out.ok();
}
[[nodiscard]] bool fmt_literal(const Literal& lit, TextSink& sink);
[[nodiscard]] bool fmt_schema(const Schema& s, TextSink& sink);
[[nodiscard]] bool fmt_variant(const DatatypeVariant& v, TextSink& sink);
// One text per member of a "datatype*" command, in order.
[[nodiscard]] std::vector<std::string> fmt_datatype_group_members(
    const std::vector<cmd::DatatypesMember>& members);

// The text form in a new string (printing into a string never fails).
template <class Node>
[[nodiscard]] std::string to_text(const Node& node) {
  std::string s;
  StringSink sink(s);
  detail::Out out(sink);
  // The branch is found by asking which put function accepts the node with nothing but an Out
  // beside it. Rules and rewrites match none, because their printers also need a ruleset and a
  // name or flags, so they end at the static_assert. Schema, DatatypeVariant and Literal are
  // compared by exact type, which keeps out types that merely convert to them.
  if constexpr (requires { detail::put_command(out, node); }) {
    detail::put_command(out, node);
  } else if constexpr (requires { detail::put_action(out, node); }) {
    detail::put_action(out, node);
  } else if constexpr (requires { detail::put_fact(out, node); }) {
    detail::put_fact(out, node);
  } else if constexpr (requires { detail::put_expr(out, node); }) {
    detail::put_expr(out, node);
  } else if constexpr (requires { detail::put_schedule(out, node); }) {
    detail::put_schedule(out, node);
  } else if constexpr (requires { detail::put_run_config(out, node); }) {
    detail::put_run_config(out, node);
  } else if constexpr (std::is_same_v<Node, Schema>) {
    detail::put_schema(out, node);
  } else if constexpr (std::is_same_v<Node, DatatypeVariant>) {
    detail::put_variant(out, node);
  } else {
    static_assert(std::is_same_v<Node, Literal>, "to_text: not a printable node");
    detail::put_literal_node(out, node);
  }
  return s;
}

// Printed programs, one command per line (the round trip of the tests, and the desugared
// program display, use this form).
template <class H, class L>
[[nodiscard]] std::string program_text(const std::vector<GenericCommand<H, L>>& commands) {
  std::string s;
  StringSink sink(s);
  detail::Out out(sink);
  // The newline follows the last command too, and an empty program gives an empty string. A rule
  // still takes several lines, since put_rule breaks its own text.
  for (const auto& c : commands) {
    detail::put_command(out, c);
    out.put('\n');
  }
  return s;
}

}  // namespace pelloq::ast
