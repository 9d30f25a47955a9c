// The program text of the e-graph simplifier: the term writer and the program builder.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <expected>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/kernel/walk.hpp"
#include "core/simplify/egraph/egraph.hpp"

namespace corvenna::simplify::egraph {

namespace {

using kernel::ExprNode;
using kernel::NodeKind;

// The constructor of a one-argument function, or nullptr when the name has none.
const char* unary_constructor(std::string_view name) {
  // The names match case exactly. CheckTerm refuses a function that gets nullptr here, and
  // WriteTerm relies on that when it appends the result to a string without testing it.
  if (name == "sin") return "Sin";
  if (name == "cos") return "Cos";
  if (name == "exp") return "Exp";
  if (name == "log") return "Log";
  if (name == "sqrt") return "Sqrt";
  return nullptr;
}

// GMP answers for the C type long, so the test means "fits i64" only under the assertion below.
// WriteTerm reads the value with get_si, which would silently cut a larger integer.
bool fits_i64(const kernel::Integer& n) { return n.value.fits_slong_p() != 0; }
static_assert(sizeof(long) == 8, "Num terms are the engine's 64-bit integers");

// First walk, once per distinct node: whether the term can be written, the symbols by name, and
// the size of the tree expansion (saturating just past the bound).
struct CheckTerm {
  using Result = std::uint64_t;
  using Error = std::monostate;
  // Refers to the map inside the EgraphTerm being built, so the walk fills it as a side effect.
  // The reader later looks up names in such a map to get the original ids back.
  SymbolMap& symbols;
  bool has_log = false, has_exp = false;

  // A value ends the descent at a leaf, nullopt sends the walk into the children, and an error
  // refuses the whole term.
  std::expected<std::optional<Result>, Error> enter(ExprId id, const ExprNode& n) {
    switch (n.kind()) {
      case NodeKind::Symbol: {
        // try_emplace keeps the first id, so meeting the same symbol again is fine. A second id
        // under that name is refused because the text carries only the name, and reading it back
        // could not tell the two apart.
        auto [it, inserted] = symbols.try_emplace(n.as<kernel::Symbol>()->name, id);
        if (!inserted && it->second != id)
          return std::unexpected(Error{});  // one name, two symbols
        return 1;
      }
      case NodeKind::Integer:
        if (!fits_i64(*n.as<kernel::Integer>())) return std::unexpected(Error{});
        return 1;
      case NodeKind::Add:
        // The engine's Add and Mul take exactly two operands, so an empty argument list has no
        // text. A list of one is accepted and written as the bare operand.
        if (n.as<kernel::Add>()->args.empty()) return std::unexpected(Error{});
        return std::nullopt;
      case NodeKind::Mul:
        if (n.as<kernel::Mul>()->args.empty()) return std::unexpected(Error{});
        return std::nullopt;
      case NodeKind::Pow: return std::nullopt;
      case NodeKind::Func: {
        const kernel::Func& f = *n.as<kernel::Func>();
        if (f.args.size() != 1 || unary_constructor(f.name) == nullptr)
          return std::unexpected(Error{});
        // The flags stay set for the rest of the walk. They need not come from nested calls: a log
        // and an exp anywhere in the term are enough for egraph_term to emit domain facts.
        has_log = has_log || f.name == "log";
        has_exp = has_exp || f.name == "exp";
        return std::nullopt;
      }
      case NodeKind::Rational: case NodeKind::Float: case NodeKind::Piecewise:
      case NodeKind::Predicate: case NodeKind::Forall: case NodeKind::Exists: case NodeKind::BigO:
      case NodeKind::RootSum: break;
    }
    return std::unexpected(Error{});  // no term for the other kinds
  }

  std::expected<Result, Error> finish(ExprId, const ExprNode&, std::span<const Result> kids) {
    std::uint64_t size = 1;
    // A shared child is visited once but counted at each use: sin(x) has size 2, so Pow(sin(x),
    // sin(x)) has size 1 + 2 + 2 = 5. That is what bounds WriteTerm, which does repeat shared
    // nodes. Clamping after each addition keeps a long argument list from growing the sum further.
    for (std::uint64_t k : kids) size = std::min(size + k, kMaxTermTreeNodes + 1);
    if (size > kMaxTermTreeNodes) return std::unexpected(Error{});
    return size;
  }
};

// Second walk, once per occurrence: the text, written as the walk enters and leaves nodes.
// A sum t1 + ... + tn opens n - 1 "(Add " at once and closes one after each of t2 ... tn.
struct WriteTerm {
  using Result = char;
  using Error = std::monostate;
  // With a memo, the second x of Pow(x, x) would be skipped and its text would be missing. The
  // cost of repeating nodes is held down by the size check in CheckTerm.
  static constexpr bool kMemoize = false;
  std::string& out;

  std::optional<Result> enter(ExprId, const ExprNode& n) {
    switch (n.kind()) {
      case NodeKind::Symbol:
        out += "(Var \"";
        // Encoding removes quotes and backslashes, so a name cannot end the string literal early.
        out += egraph_encode_name(n.as<kernel::Symbol>()->name);
        out += "\")";
        return 0;
      case NodeKind::Integer:
        fmt::format_to(std::back_inserter(out), "(Num {})",
                       n.as<kernel::Integer>()->value.get_si());
        return 0;
      case NodeKind::Add:
        // For a + b + c this writes "(Add (Add ", and next_child supplies the spaces and closings,
        // giving "(Add (Add a b) c)". The nesting is to the left, the shape that the reader
        // gathers back into one sum.
        open_chain("(Add ", n.as<kernel::Add>()->args.size());
        return std::nullopt;
      case NodeKind::Mul:
        open_chain("(Mul ", n.as<kernel::Mul>()->args.size());
        return std::nullopt;
      case NodeKind::Pow: out += "(Pow "; return std::nullopt;
      case NodeKind::Func:
        out += '(';
        out += unary_constructor(n.as<kernel::Func>()->name);
        out += ' ';
        return std::nullopt;
      case NodeKind::Rational: case NodeKind::Float: case NodeKind::Piecewise:
      case NodeKind::Predicate: case NodeKind::Forall: case NodeKind::Exists: case NodeKind::BigO:
      case NodeKind::RootSum: break;
    }
    return 0;  // not reached: CheckTerm refused every other kind
  }

  std::optional<std::size_t> next_child(ExprId, const ExprNode& n, std::size_t i, const Result&) {
    const bool chain = n.kind() == NodeKind::Add || n.kind() == NodeKind::Mul;
    // Called after child i. The first operand of a chain closes nothing, since the innermost pair
    // still lacks its second operand; each later operand completes one pair. This must come before
    // the return below, or the last pair would stay open.
    if (chain && i > 0) out += ')';
    if (i + 1 >= kernel::child_count(n)) return std::nullopt;
    out += ' ';
    return i + 1;
  }

  Result finish(ExprId, const ExprNode& n, std::span<const Result>) {
    // Sums and products have already closed all their pairs in next_child, so a parenthesis for
    // them here would be one too many.
    if (n.kind() == NodeKind::Pow || n.kind() == NodeKind::Func) out += ')';
    return 0;
  }

  void open_chain(std::string_view head, std::size_t n) {
    // Counting from 1 writes n - 1 heads, and none at all for n of 0 or 1, with no unsigned
    // subtraction that could wrap.
    for (std::size_t k = 1; k < n; ++k) out += head;
  }
};

constexpr std::string_view kHex = "0123456789ABCDEF";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // egraph_encode_name writes upper-case digits only; lower case is accepted when decoding as
  // well.
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "─" repeated n times.
std::string rule_line(std::size_t n) {
  std::string s;
  // U+2500 takes three bytes in UTF-8.
  s.reserve(3 * n);
  for (std::size_t k = 0; k < n; ++k) s += "\u2500";
  return s;
}

// Appends the trig block (four rewrites) for one rule set.
void trig_block(std::string& out, std::string_view ruleset) {
  // Each identity is listed in both operand orders because no rule set here makes Add commutative.
  // The strings leave their last parenthesis open so that the rule set can be appended before it
  // is closed.
  constexpr std::array<std::string_view, 4> kRules = {
      "(rewrite (Add (Mul (Sin ?x) (Sin ?x)) (Mul (Cos ?x) (Cos ?x))) (Num 1)",
      "(rewrite (Add (Mul (Cos ?x) (Cos ?x)) (Mul (Sin ?x) (Sin ?x))) (Num 1)",
      "(rewrite (Add (Pow (Sin ?x) (Num 2)) (Pow (Cos ?x) (Num 2))) (Num 1)",
      "(rewrite (Add (Pow (Cos ?x) (Num 2)) (Pow (Sin ?x) (Num 2))) (Num 1)"};
  for (std::size_t k = 0; k < kRules.size(); ++k) {
    // Newlines go between rules only, so the caller must end the last line.
    if (k > 0) out += '\n';
    fmt::format_to(std::back_inserter(out), "{} :ruleset {})", kRules[k], ruleset);
  }
}

// Rewrites that all belong to one rule set, one per line.
void rewrites(std::string& out, std::string_view ruleset,
              std::initializer_list<std::string_view> rules) {
  // Each rule must come without its final parenthesis, which is added here after the rule set
  // name. Unlike the trig and log/exp blocks, the output ends in a newline.
  for (std::string_view r : rules)
    fmt::format_to(std::back_inserter(out), "{} :ruleset {})\n", r, ruleset);
}

// log(exp(x)) = x holds only where the imaginary part of x lies in (-pi, pi]; the rewrite is
// applied where x is known real (the "real" relation below).
void log_exp_block(std::string& out, std::string_view ruleset) {
  fmt::format_to(std::back_inserter(out),
                 "(rewrite (Exp (Log ?x)) ?x :ruleset {0})\n"
                 "(rewrite (Log (Exp ?x)) ?x :when ((real ?x)) :ruleset {0})",
                 ruleset);
}

// Which classes hold a real or a positive value, for the guard of the log/exp rewrite. The rules
// add facts only, never terms, so saturating them ends; symbols enter through the facts the term
// writer gives for their domains. Without facts (a term that cannot match the rewrite) only the
// relation is declared, and the rewrite never fires.
void real_ruleset(std::string& out, bool with_rules) {
  out += "\n; \u2500\u2500 real-valued classes: where log(exp(x)) = x holds " + rule_line(27) +
         "\n";
  out += "(relation real (Expr))\n";
  // Stopping here also leaves the rule set "real" undeclared, so schedule must not run it. Both
  // places depend on the same test, whether real_facts has a value.
  if (!with_rules) return;
  out +=
      "(relation positive (Expr))\n"
      "(ruleset real)\n";
  // For log(exp(2*x)) with x real, Num 2 is real by the first rule and x by its fact, so the
  // product is real and the rewrite may fire. A merely real base needs an integer literal as
  // exponent, since a fractional power of a negative number can leave the reals; a positive base
  // takes any real exponent.
  rewrites(out, "real",
           {"(rule ((= e (Num ?n))) ((real e))",
            "(rule ((= e (Num ?n)) (> ?n 0)) ((positive e))",
            "(rule ((positive e)) ((real e))",
            "(rule ((= e (Add ?a ?b)) (real ?a) (real ?b)) ((real e))",
            "(rule ((= e (Add ?a ?b)) (positive ?a) (positive ?b)) ((positive e))",
            "(rule ((= e (Mul ?a ?b)) (real ?a) (real ?b)) ((real e))",
            "(rule ((= e (Mul ?a ?b)) (positive ?a) (positive ?b)) ((positive e))",
            "(rule ((= e (Pow ?a (Num ?n))) (real ?a)) ((real e))",
            "(rule ((= e (Pow ?a ?b)) (positive ?a) (real ?b)) ((positive e))",
            "(rule ((= e (Sin ?a)) (real ?a)) ((real e))",
            "(rule ((= e (Cos ?a)) (real ?a)) ((real e))",
            "(rule ((= e (Exp ?a)) (real ?a)) ((positive e))",
            "(rule ((= e (Log ?a)) (positive ?a)) ((real e))",
            "(rule ((= e (Sqrt ?a)) (positive ?a)) ((positive e))"});
}

void combined_rulesets(std::string& out, const EgraphConfig& c) {
  out += "\n; \u2500\u2500 shrink ruleset: identity / absorption / cancellation " + rule_line(21) +
         "\n";
  out += "(ruleset shrink)\n";
  // Patterns see one binary node at a time, and rules with two different operands are given in
  // both orders, as nothing here commutes them.
  rewrites(
      out, "shrink",
      {"(rewrite (Add ?x (Num 0)) ?x", "(rewrite (Add (Num 0) ?x) ?x",
       "(rewrite (Mul ?x (Num 1)) ?x", "(rewrite (Mul (Num 1) ?x) ?x",
       "(rewrite (Mul ?x (Num 0)) (Num 0)", "(rewrite (Mul (Num 0) ?x) (Num 0)",
       "(rewrite (Pow ?x (Num 1)) ?x", "(rewrite (Pow ?x (Num 0)) (Num 1)",
       "(rewrite (Add ?x (Mul (Num -1) ?x)) (Num 0)", "(rewrite (Add (Mul (Num -1) ?x) ?x) (Num 0)",
       "(rewrite (Mul ?x (Pow ?x (Num -1))) (Num 1)",
       "(rewrite (Mul (Pow ?x (Num -1)) ?x) (Num 1)"});
  out += "\n; \u2500\u2500 explore ruleset: trig and log/exp identities (default: both enabled) " +
         rule_line(6) + "\n";
  // Declared even when both options are off, because the combined schedule runs it unconditionally
  // and the last rewrite below always belongs to it.
  out += "(ruleset explore)\n";
  if (c.include_trig_rules) trig_block(out, "explore");
  out += '\n';
  if (c.include_log_exp_rules) log_exp_block(out, "explore");
  out += '\n';
  out += "(rewrite (Mul (Num -1) (Mul (Num -1) ?x)) ?x :ruleset explore)\n";
}

void disjoint_rulesets(std::string& out, const EgraphConfig& c) {
  out += "\n; \u2500\u2500 match-disjoint shrink groups (distinct LHS root symbols) " +
         rule_line(16) + "\n";
  // The three shrink groups hold the same twelve rewrites as the single shrink set, split by the
  // outermost constructor. A change to one form has to be made in the other too, or the two
  // schedules will simplify differently.
  out += "(ruleset shrink-add)\n";
  rewrites(out, "shrink-add",
           {"(rewrite (Add ?x (Num 0)) ?x", "(rewrite (Add (Num 0) ?x) ?x",
            "(rewrite (Add ?x (Mul (Num -1) ?x)) (Num 0)",
            "(rewrite (Add (Mul (Num -1) ?x) ?x) (Num 0)"});
  out += "\n(ruleset shrink-mul)\n";
  rewrites(out, "shrink-mul",
           {"(rewrite (Mul ?x (Num 1)) ?x", "(rewrite (Mul (Num 1) ?x) ?x",
            "(rewrite (Mul ?x (Num 0)) (Num 0)", "(rewrite (Mul (Num 0) ?x) (Num 0)",
            "(rewrite (Mul ?x (Pow ?x (Num -1))) (Num 1)",
            "(rewrite (Mul (Pow ?x (Num -1)) ?x) (Num 1)"});
  out += "\n(ruleset shrink-pow)\n";
  rewrites(out, "shrink-pow",
           {"(rewrite (Pow ?x (Num 1)) ?x", "(rewrite (Pow ?x (Num 0)) (Num 1)"});
  out += "\n(ruleset explore-trig)\n";
  if (c.include_trig_rules) trig_block(out, "explore-trig");
  out += "\n\n(ruleset explore-log)\n";
  if (c.include_log_exp_rules) log_exp_block(out, "explore-log");
  out += "\n\n(ruleset explore-mul)\n";
  out += "(rewrite (Mul (Num -1) (Mul (Num -1) ?x)) ?x :ruleset explore-mul)\n";
}

void const_fold_ruleset(std::string& out) {
  out += "\n; \u2500\u2500 constant folding " + rule_line(58) + "\n";
  // A nested sum folds one level per iteration: in (Add (Add (Num 1) (Num 2)) (Num 3)) the first
  // puts 3 into the inner class, and only then can the second match the outer node and give 6. The
  // iteration count therefore limits the depth folded.
  out +=
      "(ruleset const-fold)\n"
      "(rule ((= e (Add (Num ?a) (Num ?b))))\n"
      "      ((union e (Num (+ ?a ?b))))\n"
      "      :ruleset const-fold)\n"
      "(rule ((= e (Mul (Num ?a) (Num ?b))))\n"
      "      ((union e (Num (* ?a ?b))))\n"
      "      :ruleset const-fold)\n"
      "; two integers in one class: the rewrites have proved a false equation, and folding would\n"
      "; fill the class with ever more integers\n"
      "(rule ((= e (Num ?a)) (= e (Num ?b)) (!= ?a ?b))\n"
      "      ((panic \"contradiction\"))\n"
      "      :ruleset const-fold)\n"
      "; integer powers are folded by the bridge after extraction: the engine's i64 \"^\" is "
      "bitwise xor\n";
}

void schedule(std::string& out, std::string_view term, std::optional<std::string_view> real_facts,
              const EgraphConfig& c, bool extract) {
  // The limit can only lower a count: with a limit of 3, a configured 5 becomes 3 and a configured
  // 2 stays 2. The saturation of "real" takes no count and does not pass through here.
  const auto count = [&](std::uint64_t n) { return c.iter_limit ? std::min(n, *c.iter_limit) : n; };
  const auto run = [&](std::string_view ruleset, std::uint64_t n) {
    fmt::format_to(std::back_inserter(out), "(run {} {})\n", ruleset, count(n));
  };
  out += "\n; \u2500\u2500 phased schedule " + rule_line(59) + "\n";
  // The term must be bound before the first run so that the rules have something to match; the
  // extract command refers to it by this name.
  out += "(let ";
  out += kEgraphRootName;
  out += ' ';
  out += term;
  out += ")\n";
  // The guard of the log/exp rewrite is decided only when the term can match it.
  const bool guard = c.include_log_exp_rules && real_facts.has_value();
  // The facts use relations that real_ruleset declares in full only under these same two
  // conditions.
  if (guard) out += *real_facts;
  // Run right before the log/exp rewrites rather than at the start, so that classes merged or
  // added by shrinking and folding are judged too.
  const auto saturate_real = [&] {
    if (guard) out += "(run-schedule (saturate real))\n";
  };
  const auto shrink = [&] {
    if (c.disjoint_schedule) {
      run("shrink-add", c.shrink_iters);
      run("shrink-mul", c.shrink_iters);
      run("shrink-pow", c.shrink_iters);
    } else {
      run("shrink", c.shrink_iters);
    }
    run("const-fold", c.const_fold_iters);
  };
  shrink();
  if (c.disjoint_schedule) {
    if (c.include_trig_rules) run("explore-trig", c.explore_iters);
    if (c.include_log_exp_rules) {
      saturate_real();
      run("explore-log", c.explore_iters);
    }
    run("explore-mul", c.explore_iters);
  } else {
    saturate_real();
    run("explore", c.explore_iters);
  }
  // The second round picks up what the earlier phases exposed. In x * (2 + -2) the first shrink
  // finds no match, constant folding then puts 0 into the class of the sum, and only this shrink
  // can turn x * 0 into 0.
  shrink();
  if (extract) fmt::format_to(std::back_inserter(out), "(extract {})\n", kEgraphRootName);
}

}  // namespace

std::string egraph_encode_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char ch : name) {
    // Plain char may be signed, in which case bytes from 0x80 up would be negative, fail the range
    // test and give a bad index into kHex.
    const auto b = static_cast<unsigned char>(ch);
    // The percent sign is encoded as well, which keeps decoding unambiguous. "a b" becomes
    // "a%20b", and a non-ASCII character is written byte by byte, so "é" in UTF-8 becomes
    // "%C3%A9".
    if (b <= 0x20 || b >= 0x7F || ch == '"' || ch == '\\' || ch == '%') {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

std::optional<std::string> egraph_decode_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Two digits must follow the sign: "%2" has 0 + 2 >= 2 and is refused, while "%20" has 2 < 3
    // and passes.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    // Skips the two digits; the loop's own increment steps past the percent sign.
    i += 2;
  }
  return out;
}

std::optional<EgraphTerm> egraph_term(ExprId expr, const ExprPool& pool) {
  EgraphTerm term;
  CheckTerm check{term.symbols};
  // The check has to finish first, since WriteTerm has no way to refuse a node. The partly filled
  // symbol map is dropped with the term on failure.
  if (!kernel::walk_post_order(pool, expr, check)) return std::nullopt;
  WriteTerm write{term.text};
  (void)kernel::walk_post_order(pool, expr, write);
  // The string may stay empty, as for log(exp(2)), which has no symbols. Its presence alone
  // switches on the real rules, and those find Num 2 real without any fact.
  if (check.has_log && check.has_exp) {
    // Symbols of the complex domain, and of NonZero (which need not be real), get no fact.
    std::string& facts = term.real_facts.emplace();
    std::vector<std::pair<std::string_view, ExprId>> by_name(term.symbols.begin(),
                                                             term.symbols.end());
    // CheckTerm allows one id per name, so the names alone decide the order.
    std::ranges::sort(by_name);  // the same program text on every run
    for (const auto& [name, id] : by_name) {
      const char* relation = nullptr;
      switch (pool.node(id).as<kernel::Symbol>()->domain) {
        case kernel::Domain::Real: case kernel::Domain::Integer: case kernel::Domain::NonNegative:
          // NonNegative yields only "real", because zero is allowed there and is not positive.
          relation = "real";
          break;
        // One fact is enough, as a rule derives "real" from "positive".
        case kernel::Domain::Positive: relation = "positive"; break;
        case kernel::Domain::Complex: case kernel::Domain::NonZero: continue;
      }
      // The name must be encoded exactly as WriteTerm does it, or the fact would describe a
      // different Var term and the guard would not see the symbol in the expression.
      fmt::format_to(std::back_inserter(facts), "({} (Var \"{}\"))\n", relation,
                     egraph_encode_name(name));
    }
  }
  return term;
}

// Drops the symbol map and the domain facts; a caller that needs either must use egraph_term.
std::optional<std::string> egraph_term_text(ExprId expr, const ExprPool& pool) {
  std::optional<EgraphTerm> term = egraph_term(expr, pool);
  if (!term) return std::nullopt;
  return std::move(term->text);
}

namespace {

std::string program(std::string_view term_text, std::optional<std::string_view> real_facts,
                    const EgraphConfig& config, bool extract) {
  std::string out = "\n";
  if (config.iter_limit)
    fmt::format_to(std::back_inserter(out),
                   "; iteration_limit {}: every run below is capped at it\n", *config.iter_limit);
  // These constructor names are shared with unary_constructor and WriteTerm on the way out and
  // with parse_head in the reader on the way back, so a new function has to be added in all of
  // them.
  out +=
      "(datatype Expr\n"
      "  (Num i64)\n"
      "  (Var String)\n"
      "  (Add Expr Expr)\n"
      "  (Mul Expr Expr)\n"
      "  (Pow Expr Expr)\n"
      "  (Sin Expr)\n"
      "  (Cos Expr)\n"
      "  (Exp Expr)\n"
      "  (Log Expr)\n"
      "  (Sqrt Expr))\n";
  // Before the rewrite that reads it.
  if (config.include_log_exp_rules) real_ruleset(out, real_facts.has_value());
  if (config.disjoint_schedule)
    disjoint_rulesets(out, config);
  else
    combined_rulesets(out, config);
  // All rule sets must stand before the schedule, whose run commands name them.
  const_fold_ruleset(out);
  schedule(out, term_text, real_facts, config, extract);
  out += '\n';
  return out;
}

}  // namespace

std::string egraph_program_text(std::string_view term_text, const EgraphConfig& config,
                                std::optional<std::string_view> real_facts) {
  return program(term_text, real_facts, config, true);
}

// Gives the same program as egraph_program_text but for the final extract command, so the engine
// runs the rules without being asked for a result term.
std::string egraph_saturation_text(std::string_view term_text, const EgraphConfig& config,
                                   std::optional<std::string_view> real_facts) {
  return program(term_text, real_facts, config, false);
}

}  // namespace corvenna::simplify::egraph
