/*
 * Turns S-expressions into commands, schedules, actions, facts and expressions. parse_program
 * reads the text into Sexps and hands each one to parse_command, which tries the registered
 * command macros, then the keyword table, and passes what is left to parse_action; that in turn
 * tries its macros and keywords and ends in Parser::parse_expr. The Parser carries the macro
 * tables down through these rules, so an extension must be registered before the text that uses it
 * is parsed. Errors travel back as ParseError values, and the first one ends the parse with no
 * partial result. Two per-thread counters bound how deeply schedules and "fail" commands may nest,
 * because those rules recurse on the C stack.
 */
#include <fmt/format.h>

#include "core/base/cancel.hpp"
#include "pelloq/ast/parser.hpp"
#include "pelloq/util/try.hpp"

namespace pelloq::ast {

// The counter is appended to the name and then advanced, so repeated calls with one base give
// different symbols: with count at 4, base x ends in "x4" and the next call in "x5".
InternedSymbol SymbolGen::fresh(InternedSymbol base) {
  InternedSymbol s =
      InternedSymbol::intern(fmt::format("{}{}{}", reserved_symbol, base.str(), count));
  ++count;
  return s;
}

void Parser::add_command_extension(std::shared_ptr<const CommandMacro> m) {
  // The name is read before the pointer is moved. Doing both in one argument list would leave
  // their order open, and name() could be called through an emptied pointer. Registering a second
  // macro under the same name replaces the first.
  InternedSymbol n = m->name();
  commands.insert_or_assign(n, std::move(m));
}
void Parser::add_action_extension(std::shared_ptr<const ActionMacro> m) {
  InternedSymbol n = m->name();
  actions.insert_or_assign(n, std::move(m));
}
void Parser::add_expr_extension(std::shared_ptr<const ExprMacro> m) {
  InternedSymbol n = m->name();
  exprs.insert_or_assign(n, std::move(m));
}

namespace {

// std::unexpected converts to a std::expected of whatever value type, so rules with different
// results can all return this directly.
std::unexpected<ParseError> fail(const Span& span, std::string message) {
  return std::unexpected(ParseError{span, std::move(message)});
}

// Applies `rule` to each element in order; the first failure wins.
template <class Rule>
auto map_sexps(std::span<const Sexp> items, Rule&& rule)
    -> std::expected<std::vector<typename std::invoke_result_t<Rule&, const Sexp&>::value_type>,
                     ParseError> {
  using T = typename std::invoke_result_t<Rule&, const Sexp&>::value_type;
  std::vector<T> out;
  out.reserve(items.size());
  for (const Sexp& s : items) {
    auto r = rule(s);
    // Returning here drops the elements parsed so far and leaves the later ones unvisited, so
    // callers see either a full vector or one error.
    if (!r) return std::unexpected(std::move(r).error());
    out.push_back(std::move(r).value());
  }
  return out;
}

// The closure keeps a view of the description, not a copy, so the text must outlive it. The
// callers here pass string literals.
auto atoms(std::string_view description) {
  return [description](const Sexp& s) { return s.expect_atom(description); };
}

std::expected<std::vector<Expr>, ParseError> parse_exprs(Parser& p, std::span<const Sexp> items) {
  return map_sexps(items, [&](const Sexp& s) { return p.parse_expr(s); });
}

std::expected<std::vector<Fact>, ParseError> parse_facts(Parser& p, std::span<const Sexp> items) {
  return map_sexps(items, [&](const Sexp& s) { return parse_fact(p, s); });
}

// One form can expand to no action or to several when an action macro handles it, so the results
// are flattened in source order instead of going through map_sexps, which gives one value per
// element.
std::expected<std::vector<Action>, ParseError> parse_actions(Parser& p,
                                                             std::span<const Sexp> items) {
  std::vector<Action> out;
  for (const Sexp& s : items) {
    PELLOQ_TRY(std::vector<Action> got, parse_action(p, s));
    for (Action& a : got) out.push_back(std::move(a));
  }
  return out;
}

std::expected<std::vector<Schedule>, ParseError> parse_schedules(Parser& p,
                                                                 std::span<const Sexp> items) {
  return map_sexps(items, [&](const Sexp& s) { return parse_schedule(p, s); });
}

InternedSymbol sym(std::string_view t) { return InternedSymbol::intern(t); }

// Counts the schedules or "fail" commands being parsed around the current one.
class NestingGuard {
 public:
  // The count is raised before too_deep is asked, so it includes the form being parsed: exactly
  // kMaxCommandNesting levels pass and the next one fails.
  explicit NestingGuard(std::size_t& depth) noexcept : depth_(depth) { ++depth_; }
  // A copy would lower the counter twice for one increment.
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
  // Running in the destructor keeps the counter balanced on the early returns of PELLOQ_TRY as
  // well, so a failed parse does not use up depth for the next one.
  ~NestingGuard() { --depth_; }
  [[nodiscard]] bool too_deep() const noexcept { return depth_ > kMaxCommandNesting; }

 private:
  std::size_t& depth_;
};

// The counters belong to the thread and not to a Parser, so a macro that calls back into
// parse_schedule or parse_command keeps counting from the current depth. Schedules and "fail"
// commands are counted apart and do not use up each other's limit.
thread_local std::size_t schedule_depth = 0;
thread_local std::size_t fail_depth = 0;

// Tells the "run" command whether its second argument is the iteration count, without raising an
// error when it is not. A negative Int such as -1 does not qualify.
bool is_uint_literal(const Sexp& s) {
  const Literal* l = s.as_literal();
  return l != nullptr && l->kind() == LiteralKind::Int && l->as_int() >= 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Expressions, facts, actions

// Iterative: the frames of the calls being built sit on an explicit stack, so the depth of an
// expression costs heap, not C stack (parse_expr is the deepest walk over parsed text).
std::expected<Expr, ParseError> Parser::parse_expr(const Sexp& sexp) {
  // One call whose arguments are still being parsed: `next` is the index of the first argument not
  // yet started, and `args` holds the finished ones in order.
  struct Frame {
    Sexp::Call call;
    std::size_t next = 0;
    std::vector<Expr> args;
  };
  std::vector<Frame> stack;
  // A leaf, an expression extension's result, or a call to descend into (nullopt + pushed frame).
  auto start = [&](const Sexp& s) -> std::expected<std::optional<Expr>, ParseError> {
    if (const Literal* l = s.as_literal()) return Expr::lit(s.span(), *l);
    if (const InternedSymbol* a = s.as_atom()) return Expr::var(s.span(), *a);
    // Literals and atoms are ruled out by now, so the Sexp is a list and as_list() can be
    // dereferenced. The empty list is the Unit literal, matching the "()" that append_literal
    // prints.
    if (s.as_list()->empty()) return Expr::lit(s.span(), Literal::unit());
    PELLOQ_TRY(Sexp::Call call, s.expect_call("call expression"));
    if (!exprs.empty()) {
      // The macro receives its arguments unparsed, together with this Parser. If it calls
      // parse_expr for them, that call has its own explicit stack but does sit on the C stack, so
      // nested macros cost C stack where plain calls do not.
      if (const auto* m = exprs.find(call.head)) {
        PELLOQ_TRY(Expr e, (*m)->parse(call.args, *call.span, *this));
        return std::optional<Expr>(std::move(e));
      }
    }
    Frame f{call, 0, {}};
    f.args.reserve(call.args.size());
    stack.push_back(std::move(f));
    return std::optional<Expr>();
  };
  PELLOQ_TRY(std::optional<Expr> first, start(sexp));
  // A leaf or macro result at the top needs no frame. Past this point the stack holds at least the
  // outermost call, which the loop relies on when it takes stack.back().
  if (first) return std::move(*first);
  for (;;) {
    // Runs once for each argument started and each call finished, so the number of ticks grows
    // with the size of the expression.
    corvenna::cancel::tick();
    // This reference is good only until start pushes a frame, since growing the vector can move
    // the frames. It is therefore fetched again on every pass.
    Frame& top = stack.back();
    if (top.next < top.call.args.size()) {
      // The index moves on before the descent, so once the child's frame is popped this frame
      // resumes at the following argument. `child` refers into the Sexp and not into the stack, so
      // it stays valid when the stack grows.
      const Sexp& child = top.call.args[top.next++];
      PELLOQ_TRY(std::optional<Expr> leaf, start(child));
      // A value comes back only when start pushed nothing, so the back of the stack is still the
      // frame that owns this child. Otherwise the child's own frame is now on top and the next
      // pass works on it.
      if (leaf) stack.back().args.push_back(std::move(*leaf));
      continue;
    }
    // The finished call is built before the pop because it moves the arguments out of the frame.
    // For (f (g 1) x): f and g are pushed, 1 joins g, g is popped into f, x joins f, and popping f
    // empties the stack and returns it.
    Expr done = Expr::call(*top.call.span, top.call.head, std::move(top.args));
    stack.pop_back();
    if (stack.empty()) return done;
    stack.back().args.push_back(std::move(done));
  }
}

std::expected<Fact, ParseError> parse_fact(Parser& parser, const Sexp& sexp) {
  PELLOQ_TRY(Sexp::Call call, sexp.expect_call("fact"));
  static const InternedSymbol kEq = sym("=");
  if (call.head == kEq) {
    // "=" is special only as the head of the fact itself. Deeper inside an expression parse_expr
    // treats it like another call head.
    if (call.args.size() != 2) return fail(*call.span, "usage: (= <expr> <expr>)");
    PELLOQ_TRY(Expr l, parser.parse_expr(call.args[0]));
    PELLOQ_TRY(Expr r, parser.parse_expr(call.args[1]));
    return Fact::eq(*call.span, std::move(l), std::move(r));
  }
  // The whole form is parsed again, not just its arguments, so that the head stays part of the
  // call and an expression macro of that name still applies.
  PELLOQ_TRY(Expr e, parser.parse_expr(sexp));
  return Fact::fact(std::move(e));
}

namespace {

enum class ActionKeyword { Let, Set, Delete, Subsume, Union, Extract, Panic };

const util::InsertionOrderedMap<InternedSymbol, ActionKeyword>& action_keywords() {
  // Built on first use, so interning the words does not depend on the order in which static
  // objects of different source files are initialised.
  static const util::InsertionOrderedMap<InternedSymbol, ActionKeyword> table = {
      {sym("let"), ActionKeyword::Let},       {sym("set"), ActionKeyword::Set},
      {sym("delete"), ActionKeyword::Delete}, {sym("subsume"), ActionKeyword::Subsume},
      {sym("union"), ActionKeyword::Union},   {sym("extract"), ActionKeyword::Extract},
      {sym("panic"), ActionKeyword::Panic},
  };
  return table;
}

// The target of set, delete and subsume: (f a b) gives head f and the argument expressions a and
// b.
struct TableLookup {
  InternedSymbol head;
  std::vector<Expr> args;
};

std::expected<TableLookup, ParseError> parse_table_lookup(Parser& p, const Sexp& s) {
  // The lookup itself is split by hand and not sent to parse_expr, so an expression macro
  // registered under the table's name is not applied to it. The arguments do go through
  // parse_expr.
  PELLOQ_TRY(Sexp::Call call, s.expect_call("table lookup"));
  PELLOQ_TRY(std::vector<Expr> args, parse_exprs(p, call.args));
  return TableLookup{call.head, std::move(args)};
}

std::vector<Action> one(Action a) {
  // Initialising the vector from a braced list would copy the action, since initializer-list
  // elements are const; push_back can move it.
  std::vector<Action> v;
  v.push_back(std::move(a));
  return v;
}

}  // namespace

std::expected<std::vector<Action>, ParseError> parse_action(Parser& parser, const Sexp& sexp) {
  PELLOQ_TRY(Sexp::Call call, sexp.expect_call("action"));
  if (!parser.actions.empty()) {
    // Looked up ahead of the built-in words, so a macro registered as "let" or "set" takes their
    // place. Its result is passed on as it is, whatever the number of actions.
    if (const auto* m = parser.actions.find(call.head))
      return (*m)->parse(call.args, *call.span, parser);
  }
  const Span& span = *call.span;
  auto args = call.args;
  const ActionKeyword* kw = action_keywords().find(call.head);
  // An unknown head is no error at this level: (f 1) becomes an expression action that calls f.
  if (kw == nullptr) {
    PELLOQ_TRY(Expr e, parser.parse_expr(sexp));
    return one(Action{Action::Expr{span, std::move(e)}});
  }
  switch (*kw) {
    case ActionKeyword::Let: {
      if (args.size() != 2) return fail(span, "usage: (let <name> <expr>)");
      PELLOQ_TRY(InternedSymbol name, args[0].expect_atom("binding name"));
      PELLOQ_TRY(Expr e, parser.parse_expr(args[1]));
      return one(Action{Action::Let{span, name, std::move(e)}});
    }
    case ActionKeyword::Set: {
      if (args.size() != 2) return fail(span, "usage: (set (<table name> <expr>*) <expr>)");
      // For (set (f x) 3) the lookup gives head f with argument x, and the value is 3.
      PELLOQ_TRY(TableLookup t, parse_table_lookup(parser, args[0]));
      PELLOQ_TRY(Expr v, parser.parse_expr(args[1]));
      return one(Action{Action::Set{span, t.head, std::move(t.args), std::move(v)}});
    }
    case ActionKeyword::Delete:
    case ActionKeyword::Subsume: {
      // Both words take a single table lookup, and only the usage text and the ChangeKind differ.
      bool del = *kw == ActionKeyword::Delete;
      if (args.size() != 1)
        return fail(span, del ? "usage: (delete (<table name> <expr>*))"
                              : "usage: (subsume (<table name> <expr>*))");
      PELLOQ_TRY(TableLookup t, parse_table_lookup(parser, args[0]));
      return one(Action{Action::Change{span, del ? ChangeKind::Delete : ChangeKind::Subsume, t.head,
                                       std::move(t.args)}});
    }
    case ActionKeyword::Union: {
      if (args.size() != 2) return fail(span, "usage: (union <expr> <expr>)");
      PELLOQ_TRY(Expr a, parser.parse_expr(args[0]));
      PELLOQ_TRY(Expr b, parser.parse_expr(args[1]));
      return one(Action{Action::Union{span, std::move(a), std::move(b)}});
    }
    case ActionKeyword::Extract: {
      if (args.size() != 1 && args.size() != 2)
        return fail(span, "usage: (extract <expr> <number of variants>?)");
      PELLOQ_TRY(Expr e, parser.parse_expr(args[0]));
      // Without a second argument the variant count is the Int literal 0, which carries the span
      // of the whole action because it has no text of its own. Unlike in query-extract, a written
      // count may be an arbitrary expression.
      Expr variants = Expr::lit(span, Literal::from_int(0));
      if (args.size() == 2) {
        PELLOQ_TRY(variants, parser.parse_expr(args[1]));
      }
      return one(Action{Action::Extract{span, std::move(e), std::move(variants)}});
    }
    case ActionKeyword::Panic: {
      if (args.size() != 1) return fail(span, "usage: (panic <string>)");
      // The message has to be a string literal; it is taken as text and not parsed as an
      // expression.
      PELLOQ_TRY(std::string msg, args[0].expect_string("error message"));
      return one(Action{Action::Panic{span, std::move(msg)}});
    }
  }
  return fail(span, "expected action");  // unreachable
}

std::expected<Schema, ParseError> parse_schema(const Sexp& inputs, const Sexp& output) {
  // The inputs are a list of sort names, which may be empty, while the output is a single atom. In
  // (A B) C the inputs are A and B and the output is C.
  PELLOQ_TRY(std::span<const Sexp> items, inputs.expect_list("input sorts"));
  PELLOQ_TRY(std::vector<InternedSymbol> in, map_sexps(items, atoms("input sort")));
  PELLOQ_TRY(InternedSymbol out, output.expect_atom("output sort"));
  return Schema{std::move(in), out};
}

std::expected<cmd::DatatypesMember, ParseError> parse_datatype_member(Parser& parser,
                                                                      const Sexp& sexp) {
  PELLOQ_TRY(Sexp::Call call, sexp.expect_call("datatype"));
  static const InternedSymbol kSort = sym("sort");
  // A member is either (sort <name> (<container> <arg>*)) or (<name> <variant>*). The head
  // decides, so "sort" cannot serve as the name of a datatype with variants here.
  if (call.head == kSort) {
    if (call.args.size() != 2)
      return fail(*call.span, "usage: (sort <name> (<container sort> <argument sort>*))");
    PELLOQ_TRY(InternedSymbol name, call.args[0].expect_atom("sort name"));
    PELLOQ_TRY(Sexp::Call container, call.args[1].expect_call("container sort declaration"));
    PELLOQ_TRY(std::vector<Expr> args, parse_exprs(parser, container.args));
    cmd::DatatypesMember member{*call.span, name, Subdatatypes{}};
    // The member starts with a default Subdatatypes, and emplace then picks which of the two
    // declaration forms the node holds.
    member.decl.node.emplace<Subdatatypes::NewSort>(container.head, std::move(args));
    return member;
  }
  PELLOQ_TRY(std::vector<DatatypeVariant> variants, map_sexps(call.args, parse_variant));
  cmd::DatatypesMember member{*call.span, call.head, Subdatatypes{}};
  member.decl.node.emplace<Subdatatypes::Variants>(std::move(variants));
  return member;
}

std::expected<DatatypeVariant, ParseError> parse_variant(const Sexp& sexp) {
  PELLOQ_TRY(Sexp::Call call, sexp.expect_call("datatype variant"));
  static const InternedSymbol kCost = sym(":cost");
  auto items = call.args;
  std::optional<std::uint64_t> cost;
  // Also keeps size() - 2 from wrapping around, since the size is unsigned.
  if (items.size() >= 2) {
    const InternedSymbol* a = items[items.size() - 2].as_atom();
    // The cost is recognised only as the last pair. For (Add E E :cost 3) there are four items,
    // the third is ":cost", the cost becomes 3 and the first two remain as argument types. Without
    // the pair, cost stays empty.
    if (a != nullptr && *a == kCost) {
      PELLOQ_TRY(cost, items.back().expect_uint("cost"));
      items = items.first(items.size() - 2);
    }
  }
  PELLOQ_TRY(std::vector<InternedSymbol> types, map_sexps(items, atoms("variant argument type")));
  return DatatypeVariant{*call.span, call.head, std::move(types), cost};
}

// ---------------------------------------------------------------------------------------------
// Options

std::expected<std::vector<ParsedOption>, ParseError> parse_options(std::span<const Sexp> items) {
  // Splits a flat list into keys and the values that follow them: ":cost 3 :unextractable" gives
  // ":cost" with one value and ":unextractable" with none. The values are subspans of the input,
  // so they are usable only while the Sexps live. Which keys are known, and whether one may
  // repeat, is left to the callers.
  std::vector<ParsedOption> out;
  auto is_key = [](const Sexp& s) {
    const InternedSymbol* a = s.as_atom();
    // The text must be tested for emptiness first, because front() on an empty one is undefined.
    return a != nullptr && !a->str().empty() && a->str().front() == ':';
  };
  std::size_t i = 0;
  while (i < items.size()) {
    // Can fail only for the first item, since the scan below stops at a key or at the end.
    if (!is_key(items[i])) return fail(items[i].span(), "option key must start with ':'");
    // For ":a 1 2 :b", i = 0 stops at j = 3 and takes 3 - 0 - 1 = 2 values; then i = 3 stops at j
    // = 4 and takes none. An atom that starts with ':' therefore ends the value list and cannot be
    // a value itself.
    std::size_t j = i + 1;
    while (j < items.size() && !is_key(items[j])) ++j;
    out.push_back(ParsedOption{items[i].as_atom()->str(), items.subspan(i + 1, j - i - 1)});
    i = j;
  }
  return out;
}

namespace {

// ":until" facts of a run: no option, or exactly one ":until" with any number of facts.
std::expected<std::optional<std::vector<Fact>>, ParseError> parse_until(Parser& p,
                                                                        std::span<const Sexp> items,
                                                                        const Span& span) {
  PELLOQ_TRY(std::vector<ParsedOption> opts, parse_options(items));
  // An empty optional means no ":until" was written, which differs from ":until" without facts:
  // that gives an optional holding an empty vector.
  if (opts.empty()) return std::optional<std::vector<Fact>>();
  if (opts.size() != 1 || opts[0].key != ":until") return fail(span, "could not parse run options");
  // Each value after the key is one fact, so ":until (f) (g)" gives two.
  PELLOQ_TRY(std::vector<Fact> facts, parse_facts(p, opts[0].values));
  return std::optional<std::vector<Fact>>(std::move(facts));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Schedules

std::expected<Schedule, ParseError> parse_schedule(Parser& parser, const Sexp& sexp) {
  // A bare ruleset name is short for a run of that ruleset without ":until". It returns before the
  // nesting guard because an atom cannot recurse.
  if (const InternedSymbol* a = sexp.as_atom())
    return Schedule{
        Schedule::Run{sexp.span(), RunConfig<InternedSymbol, InternedSymbol>{*a, std::nullopt}}};
  PELLOQ_TRY(Sexp::Call call, sexp.expect_call("schedule"));
  const Span& S = *call.span;
  // Stays alive until this function returns, so it covers the recursive parse_schedules calls
  // below.
  NestingGuard nesting(schedule_depth);
  if (nesting.too_deep())
    return fail(S, fmt::format("schedule nested deeper than {} levels", kMaxCommandNesting));
  std::string_view head = call.head.str();
  if (head == "saturate") {
    PELLOQ_TRY(std::vector<Schedule> inner, parse_schedules(parser, call.args));
    // Saturate holds a single boxed schedule, so its children are wrapped in a Sequence: (saturate
    // a b) becomes Saturate over Sequence [a, b], even when there is only one child.
    return Schedule{
        Schedule::Saturate{S, Box<Schedule>(Schedule{Schedule::Sequence{S, std::move(inner)}})}};
  }
  if (head == "seq") {
    PELLOQ_TRY(std::vector<Schedule> inner, parse_schedules(parser, call.args));
    return Schedule{Schedule::Sequence{S, std::move(inner)}};
  }
  if (head == "repeat") {
    // Only the count is required. Without schedules after it, the repeated Sequence is empty.
    if (call.args.empty()) return fail(S, "usage: (repeat <number of iterations> <schedule>*)");
    PELLOQ_TRY(std::uint64_t count, call.args[0].expect_uint("number of iterations"));
    PELLOQ_TRY(std::vector<Schedule> inner, parse_schedules(parser, call.args.subspan(1)));
    return Schedule{Schedule::Repeat{
        S, count, Box<Schedule>(Schedule{Schedule::Sequence{S, std::move(inner)}})}};
  }
  if (head == "run") {
    // Stays default-constructed when the run names no ruleset, as in (run) or (run :until (f)).
    InternedSymbol ruleset;
    std::span<const Sexp> rest = call.args;
    if (!rest.empty()) {
      const InternedSymbol* a = rest[0].as_atom();
      // Anything but ":until" in first position is taken as the ruleset name. A list or literal
      // enters this branch too, so that expect_atom reports it.
      if (a == nullptr || a->str() != ":until") {
        PELLOQ_TRY(ruleset, rest[0].expect_atom("ruleset name"));
        rest = rest.subspan(1);
      }
    }
    PELLOQ_TRY(auto until, parse_until(parser, rest, S));
    return Schedule{
        Schedule::Run{S, RunConfig<InternedSymbol, InternedSymbol>{ruleset, std::move(until)}}};
  }
  return fail(S, "expected either saturate, seq, repeat, or run");
}

// ---------------------------------------------------------------------------------------------
// Commands

namespace {

enum class Keyword {
  SetOption,
  Sort,
  Datatype,
  Datatypes,
  Constructor,
  Relation,
  Function,
  Ruleset,
  CombinedRuleset,
  Rule,
  Rewrite,
  Birewrite,
  RunSchedule,
  Run,
  Simplify,
  QueryExtract,
  Check,
  Push,
  Pop,
  PrintStats,
  PrintFunction,
  PrintSize,
  Input,
  Output,
  Include,
  Fail,
};

// Action words such as "let" and "union" are absent on purpose of the lookup order: parse_command
// sends a head not found here to parse_action.
const util::InsertionOrderedMap<InternedSymbol, Keyword>& keywords() {
  static const util::InsertionOrderedMap<InternedSymbol, Keyword> table = {
      {sym("set-option"), Keyword::SetOption},
      {sym("sort"), Keyword::Sort},
      {sym("datatype"), Keyword::Datatype},
      {sym("datatype*"), Keyword::Datatypes},
      {sym("constructor"), Keyword::Constructor},
      {sym("relation"), Keyword::Relation},
      {sym("function"), Keyword::Function},
      {sym("ruleset"), Keyword::Ruleset},
      {sym("unstable-combined-ruleset"), Keyword::CombinedRuleset},
      {sym("rule"), Keyword::Rule},
      {sym("rewrite"), Keyword::Rewrite},
      {sym("birewrite"), Keyword::Birewrite},
      {sym("run-schedule"), Keyword::RunSchedule},
      {sym("run"), Keyword::Run},
      {sym("simplify"), Keyword::Simplify},
      {sym("query-extract"), Keyword::QueryExtract},
      {sym("check"), Keyword::Check},
      {sym("push"), Keyword::Push},
      {sym("pop"), Keyword::Pop},
      {sym("print-stats"), Keyword::PrintStats},
      {sym("print-function"), Keyword::PrintFunction},
      {sym("print-size"), Keyword::PrintSize},
      {sym("input"), Keyword::Input},
      {sym("output"), Keyword::Output},
      {sym("include"), Keyword::Include},
      {sym("fail"), Keyword::Fail},
  };
  return table;
}

std::vector<Command> one(Command c) {
  std::vector<Command> v;
  v.push_back(std::move(c));
  return v;
}

constexpr std::string_view kSortUsage =
    "usages:\n(sort <name>)\n(sort <name> (<container sort> <argument sort>*))";
constexpr std::string_view kConstructorUsage =
    "usages:\n(constructor <name> (<input sort>*) <output sort>)\n"
    "(constructor <name> (<input sort>*) <output sort> :cost <cost>)\n"
    "(constructor <name> (<input sort>*) <output sort> :unextractable)";
constexpr std::string_view kFunctionUsage =
    "usages:\n(function <name> (<input sort>*) <output sort> :merge <expr>)\n"
    "(function <name> (<input sort>*) <output sort> :no-merge)";

// The defaults stand for options that were not written: no conditions, a default-constructed
// ruleset and no subsumption.
struct RewriteOptions {
  std::vector<Fact> conditions;
  InternedSymbol ruleset;
  bool subsume = false;
};

std::expected<RewriteOptions, ParseError> parse_rewrite_options(Parser& p,
                                                                std::span<const Sexp> items,
                                                                const Span& span, bool birewrite) {
  std::string_view message =
      birewrite ? "could not parse birewrite options" : "could not parse rewrite options";
  PELLOQ_TRY(std::vector<ParsedOption> opts, parse_options(items));
  RewriteOptions out;
  // Options may come in either order. A repeated key overwrites the earlier value, so a second
  // ":when" replaces the first list of conditions and does not extend it.
  for (const ParsedOption& o : opts) {
    if (o.key == ":when" && o.values.size() == 1) {
      // ":when" takes one list that holds the facts, as in ":when ((= a b) (f c))", unlike
      // ":until", whose facts follow the key directly.
      PELLOQ_TRY(std::span<const Sexp> facts, o.values[0].expect_list("rewrite conditions"));
      PELLOQ_TRY(out.conditions, parse_facts(p, facts));
    } else if (o.key == ":ruleset" && o.values.size() == 1) {
      PELLOQ_TRY(out.ruleset, o.values[0].expect_atom("ruleset name"));
    } else if (!birewrite && o.key == ":subsume" && o.values.empty()) {
      // Reached only for a one-way rewrite; with birewrite the same key falls through to the error
      // below.
      out.subsume = true;
    } else {
      return fail(span, std::string(message));
    }
  }
  return out;
}

std::expected<std::vector<Command>, ParseError> parse_keyword(Parser& parser, Keyword kw,
                                                              const Sexp::Call& call) {
  const Span& span = *call.span;
  std::span<const Sexp> a = call.args;
  // Each case checks this count before it indexes or slices the arguments, because a span does
  // neither with bounds checks.
  std::size_t n = a.size();
  switch (kw) {
    case Keyword::SetOption: {
      if (n != 2) return fail(span, "usage: (set-option <name> <value>)");
      PELLOQ_TRY(InternedSymbol name, a[0].expect_atom("option name"));
      PELLOQ_TRY(Expr value, parser.parse_expr(a[1]));
      return one(Command{Command::SetOption{name, std::move(value)}});
    }
    case Keyword::Sort: {
      if (n != 1 && n != 2) return fail(span, std::string(kSortUsage));
      if (n == 1) {
        PELLOQ_TRY(InternedSymbol name, a[0].expect_atom("sort name"));
        return one(Command{Command::Sort{span, name, std::nullopt}});
      }
      // The container is checked before the name, so its error is the one reported when both are
      // malformed. For (sort V (Vec A)) the container head is Vec and its one argument expression
      // is A.
      PELLOQ_TRY(Sexp::Call container, a[1].expect_call("container sort declaration"));
      PELLOQ_TRY(InternedSymbol name, a[0].expect_atom("sort name"));
      PELLOQ_TRY(std::vector<Expr> args, parse_exprs(parser, container.args));
      return one(
          Command{Command::Sort{span, name, cmd::PresortApp{container.head, std::move(args)}}});
    }
    case Keyword::Datatype: {
      if (n < 1) return fail(span, "usage: (datatype <name> <variant>*)");
      PELLOQ_TRY(InternedSymbol name, a[0].expect_atom("sort name"));
      // The variants start after the name, and a datatype without variants is accepted.
      PELLOQ_TRY(std::vector<DatatypeVariant> variants, map_sexps(a.subspan(1), parse_variant));
      return one(Command{Command::Datatype{span, name, std::move(variants)}});
    }
    case Keyword::Datatypes: {
      PELLOQ_TRY(std::vector<cmd::DatatypesMember> members,
                 map_sexps(a, [&](const Sexp& s) { return parse_datatype_member(parser, s); }));
      return one(Command{Command::Datatypes{span, std::move(members)}});
    }
    case Keyword::Constructor: {
      if (n < 3) return fail(span, std::string(kConstructorUsage));
      // The name, input sorts and output sort take the first three places, so options start at
      // index 3. They are checked before the name and schema, and their errors are reported first.
      PELLOQ_TRY(std::vector<ParsedOption> opts, parse_options(a.subspan(3)));
      std::optional<std::uint64_t> cost;
      bool unextractable = false;
      if (!opts.empty()) {
        const ParsedOption& o = opts[0];
        // Requiring exactly one option makes ":cost" and ":unextractable" mutually exclusive and
        // rejects repeats.
        if (opts.size() == 1 && o.key == ":cost" && o.values.size() == 1) {
          PELLOQ_TRY(cost, o.values[0].expect_uint("cost"));
        } else if (opts.size() == 1 && o.key == ":unextractable" && o.values.empty()) {
          unextractable = true;
        } else {
          return fail(span, "could not parse constructor options");
        }
      }
      PELLOQ_TRY(InternedSymbol name, a[0].expect_atom("constructor name"));
      PELLOQ_TRY(Schema schema, parse_schema(a[1], a[2]));
      return one(Command{Command::Constructor{span, name, std::move(schema), cost, unextractable}});
    }
    case Keyword::Relation: {
      if (n != 2) return fail(span, "usage: (relation <name> (<input sort>*))");
      PELLOQ_TRY(InternedSymbol name, a[0].expect_atom("relation name"));
      PELLOQ_TRY(std::span<const Sexp> items, a[1].expect_list("input sorts"));
      PELLOQ_TRY(std::vector<InternedSymbol> inputs, map_sexps(items, atoms("input sort")));
      return one(Command{Command::Relation{span, name, std::move(inputs)}});
    }
    case Keyword::Function: {
      if (n < 3) return fail(span, std::string(kFunctionUsage));
      PELLOQ_TRY(InternedSymbol name, a[0].expect_atom("function name"));
      PELLOQ_TRY(Schema schema, parse_schema(a[1], a[2]));
      PELLOQ_TRY(std::vector<ParsedOption> opts, parse_options(a.subspan(3)));
      // With no options the command is rejected, so leaving out the merge behaviour cannot be
      // mistaken for ":no-merge".
      if (opts.empty()) return fail(span, "functions are required to specify merge behaviour");
      std::optional<Expr> merge;
      const ParsedOption& o = opts[0];
      // Deliberately empty: ":no-merge" is valid and is represented by leaving `merge` unset.
      if (opts.size() == 1 && o.key == ":no-merge" && o.values.empty()) {
      } else if (opts.size() == 1 && o.key == ":merge" && o.values.size() == 1) {
        PELLOQ_TRY(merge, parser.parse_expr(o.values[0]));
      } else {
        return fail(span, "could not parse function options");
      }
      return one(Command{Command::Function{span, name, std::move(schema), std::move(merge)}});
    }
    case Keyword::Ruleset: {
      if (n != 1) return fail(span, "usage: (ruleset <name>)");
      PELLOQ_TRY(InternedSymbol name, a[0].expect_atom("ruleset name"));
      return one(Command{Command::DeclareRuleset{name}});
    }
    case Keyword::CombinedRuleset: {
      if (n < 1) return fail(span, "usage: (unstable-combined-ruleset <name> <child ruleset>*)");
      PELLOQ_TRY(InternedSymbol name, a[0].expect_atom("combined ruleset name"));
      // The child list may be empty; only the name is required.
      PELLOQ_TRY(std::vector<InternedSymbol> subs,
                 map_sexps(a.subspan(1), atoms("subruleset name")));
      return one(Command{Command::CombinedRuleset{name, std::move(subs)}});
    }
    case Keyword::Rule: {
      if (n < 2) return fail(span, "usage: (rule (<fact>*) (<action>*) <option>*)");
      PELLOQ_TRY(std::span<const Sexp> query, a[0].expect_list("rule query"));
      PELLOQ_TRY(std::vector<Fact> body, parse_facts(parser, query));
      PELLOQ_TRY(std::span<const Sexp> acts, a[1].expect_list("rule actions"));
      PELLOQ_TRY(std::vector<Action> head, parse_actions(parser, acts));
      PELLOQ_TRY(std::vector<ParsedOption> opts, parse_options(a.subspan(2)));
      InternedSymbol ruleset, name;
      // A repeated option overwrites the earlier one. The ruleset is written as an atom, the rule
      // name as a string literal that is interned afterwards.
      for (const ParsedOption& o : opts) {
        if (o.key == ":ruleset" && o.values.size() == 1) {
          PELLOQ_TRY(ruleset, o.values[0].expect_atom("ruleset name"));
        } else if (o.key == ":name" && o.values.size() == 1) {
          PELLOQ_TRY(std::string text, o.values[0].expect_string("rule name"));
          name = InternedSymbol::intern(text);
        } else {
          return fail(span, "could not parse rule option");
        }
      }
      // The text gives the query first and the actions second, while Rule takes the actions (head)
      // before the facts (body).
      return one(
          Command{Command::Rule{name, ruleset, Rule{span, std::move(head), std::move(body)}}});
    }
    case Keyword::Rewrite:
    case Keyword::Birewrite: {
      bool bi = kw == Keyword::Birewrite;
      if (n < 2)
        return fail(span, bi ? "usage: (birewrite <expr> <expr> <option>*)"
                             : "usage: (rewrite <expr> <expr> <option>*)");
      PELLOQ_TRY(Expr lhs, parser.parse_expr(a[0]));
      PELLOQ_TRY(Expr rhs, parser.parse_expr(a[1]));
      PELLOQ_TRY(RewriteOptions opts, parse_rewrite_options(parser, a.subspan(2), span, bi));
      // Only the conditions are moved out of opts, so its ruleset and subsume flag can still be
      // read below.
      Rewrite rw{span, std::move(lhs), std::move(rhs), std::move(opts.conditions)};
      if (bi) return one(Command{Command::Birewrite{opts.ruleset, std::move(rw)}});
      return one(Command{Command::Rewrite{opts.ruleset, std::move(rw), opts.subsume}});
    }
    case Keyword::RunSchedule: {
      PELLOQ_TRY(std::vector<Schedule> scheds, parse_schedules(parser, a));
      // The schedules are always wrapped in a Sequence, so the command carries one schedule
      // whatever the number written.
      return one(
          Command{Command::RunSchedule{Schedule{Schedule::Sequence{span, std::move(scheds)}}}});
    }
    case Keyword::Run: {
      if (n < 1) return fail(span, "usage: (run <ruleset>? <uint> <:until (<fact>*)>?)");
      InternedSymbol ruleset;
      std::uint64_t count = 0;
      std::optional<std::vector<Fact>> until;
      // Three shapes are told apart by the count's position: (run 5) has only a count, (run r 5
      // :until (f)) has a uint literal in second place and so names a ruleset, and (run 5 :until
      // (f)) does not. A lone name, as in (run r), fails because the count is missing, although
      // the schedule form accepts it.
      if (n == 1) {
        PELLOQ_TRY(count, a[0].expect_uint("number of iterations"));
      } else if (is_uint_literal(a[1])) {
        PELLOQ_TRY(ruleset, a[0].expect_atom("ruleset name"));
        PELLOQ_TRY(count, a[1].expect_uint("number of iterations"));
        PELLOQ_TRY(until, parse_until(parser, a.subspan(2), span));
      } else {
        PELLOQ_TRY(count, a[0].expect_uint("number of iterations"));
        PELLOQ_TRY(until, parse_until(parser, a.subspan(1), span));
      }
      // The command becomes a Repeat around a single Run, the same tree that run-schedule would
      // build from a repeat. The ":until" facts belong to the inner Run, not to the Repeat.
      Schedule run{Schedule::Run{
          span, RunConfig<InternedSymbol, InternedSymbol>{ruleset, std::move(until)}}};
      return one(Command{Command::RunSchedule{
          Schedule{Schedule::Repeat{span, count, Box<Schedule>(std::move(run))}}}});
    }
    case Keyword::Simplify: {
      if (n != 2) return fail(span, "usage: (simplify <schedule> <expr>)");
      PELLOQ_TRY(Schedule s, parse_schedule(parser, a[0]));
      PELLOQ_TRY(Expr e, parser.parse_expr(a[1]));
      return one(Command{Command::Simplify{span, std::move(s), std::move(e)}});
    }
    case Keyword::QueryExtract: {
      if (n < 1) return fail(span, "usage: (query-extract <:variants <uint>>? <expr>)");
      // The last argument is the expression and everything before it is options. For
      // (query-extract :variants 3 (f)), n is 3 and the first two are options; passing all three
      // would make (f) a second value of ":variants".
      PELLOQ_TRY(std::vector<ParsedOption> opts, parse_options(a.first(n - 1)));
      std::uint64_t variants = 0;
      if (!opts.empty()) {
        if (opts.size() == 1 && opts[0].key == ":variants" && opts[0].values.size() == 1) {
          PELLOQ_TRY(variants, opts[0].values[0].expect_uint("number of variants"));
        } else {
          return fail(span, "could not parse query-extract options");
        }
      }
      PELLOQ_TRY(Expr e, parser.parse_expr(a[n - 1]));
      return one(Command{Command::QueryExtract{span, variants, std::move(e)}});
    }
    case Keyword::Check: {
      PELLOQ_TRY(std::vector<Fact> facts, parse_facts(parser, a));
      return one(Command{Command::Check{span, std::move(facts)}});
    }
    case Keyword::Push:
    case Keyword::Pop: {
      bool push = kw == Keyword::Push;
      if (n > 1) return fail(span, push ? "usage: (push <uint>?)" : "usage: (pop <uint>?)");
      // (push) and (pop) mean the same as with a count of 1.
      std::uint64_t count = 1;
      if (n == 1) {
        PELLOQ_TRY(count,
                   a[0].expect_uint(push ? "number of times to push" : "number of times to pop"));
      }
      if (push) return one(Command{Command::Push{count}});
      return one(Command{Command::Pop{span, count}});
    }
    case Keyword::PrintStats: {
      if (n != 0) return fail(span, "usage: (print-stats)");
      return one(Command{Command::PrintStats{}});
    }
    case Keyword::PrintFunction: {
      if (n != 2) return fail(span, "usage: (print-function <table name> <number of rows>)");
      PELLOQ_TRY(InternedSymbol name, a[0].expect_atom("table name"));
      PELLOQ_TRY(std::uint64_t rows, a[1].expect_uint("number of rows to print"));
      return one(Command{Command::PrintFunction{span, name, rows}});
    }
    case Keyword::PrintSize: {
      if (n > 1) return fail(span, "usage: (print-size <table name>?)");
      // Left empty when no table is named, which keeps (print-size) distinct from a request for
      // one table.
      std::optional<InternedSymbol> name;
      if (n == 1) {
        PELLOQ_TRY(name, a[0].expect_atom("table name"));
      }
      return one(Command{Command::PrintSize{span, name}});
    }
    case Keyword::Input: {
      if (n != 2) return fail(span, "usage: (input <table name> \"<file name>\")");
      PELLOQ_TRY(InternedSymbol name, a[0].expect_atom("table name"));
      PELLOQ_TRY(std::string file, a[1].expect_string("file name"));
      return one(Command{Command::Input{span, name, std::move(file)}});
    }
    case Keyword::Output: {
      if (n < 1) return fail(span, "usage: (output <file name> <expr>+)");
      PELLOQ_TRY(std::string file, a[0].expect_string("file name"));
      PELLOQ_TRY(std::vector<Expr> exprs, parse_exprs(parser, a.subspan(1)));
      return one(Command{Command::Output{span, std::move(file), std::move(exprs)}});
    }
    case Keyword::Include: {
      if (n != 1) return fail(span, "usage: (include <file name>)");
      // This rule only records the name in the command; it does not open the file.
      PELLOQ_TRY(std::string file, a[0].expect_string("file name"));
      return one(Command{Command::Include{span, std::move(file)}});
    }
    case Keyword::Fail: {
      if (n != 1) return fail(span, "usage: (fail <command>)");
      // Nested "fail" forms recurse through parse_command and back into this case, so the guard
      // has to be in place before the inner command is parsed.
      NestingGuard nesting(fail_depth);
      if (nesting.too_deep())
        return fail(span, fmt::format("fail nested deeper than {} levels", kMaxCommandNesting));
      // The inner form takes the full parse_command route, so macros and plain actions can be
      // wrapped as well as keywords.
      PELLOQ_TRY(std::vector<Command> inner, parse_command(parser, a[0]));
      // A built-in form always yields one command; an extension yielding none or several has
      // nothing single to wrap, which the usage text describes.
      if (inner.size() != 1) return fail(span, "usage: (fail <command>)");
      return one(Command{Command::Fail{span, Box<Command>(std::move(inner.front()))}});
    }
  }
  return fail(span, "expected command");  // unreachable
}

}  // namespace

std::expected<std::vector<Command>, ParseError> parse_command(Parser& parser, const Sexp& sexp) {
  PELLOQ_TRY(Sexp::Call call, sexp.expect_call("command"));
  if (!parser.commands.empty()) {
    // Command macros come before the built-in words and can replace them. The commands they return
    // are passed on unchanged, and there may be none or several.
    if (const auto* m = parser.commands.find(call.head))
      return (*m)->parse(call.args, *call.span, parser);
  }
  if (const Keyword* kw = keywords().find(call.head)) return parse_keyword(parser, *kw, call);
  // The whole form is handed over, not the split call, since parse_action does its own split. An
  // unknown head such as (f 1) ends up as a command holding an expression action.
  PELLOQ_TRY(std::vector<Action> actions, parse_action(parser, sexp));
  std::vector<Command> out;
  out.reserve(actions.size());
  // Each action becomes a command of its own, in order, so a macro that yields three actions gives
  // three commands.
  for (Action& act : actions) out.push_back(Command{Command::Action{std::move(act)}});
  return out;
}

std::expected<std::vector<Command>, ParseError> parse_program(Parser& parser,
                                                              std::optional<std::string> file_name,
                                                              std::string_view text) {
  SourceRef source = make_source(std::move(file_name), text);
  // All of the text is read before the first command is parsed, so a syntax error near the end is
  // reported ahead of a malformed command near the start.
  PELLOQ_TRY(std::vector<Sexp> sexps, read_all_sexps(source, 0));
  std::vector<Command> out;
  // Only an estimate: a form handled by a macro may add several commands or none.
  out.reserve(sexps.size());
  for (const Sexp& s : sexps) {
    PELLOQ_TRY(std::vector<Command> cmds, parse_command(parser, s));
    for (Command& c : cmds) out.push_back(std::move(c));
  }
  return out;
}

std::expected<Expr, ParseError> parse_expr_from_text(Parser& parser,
                                                     std::optional<std::string> file_name,
                                                     std::string_view text) {
  SourceRef source = make_source(std::move(file_name), text);
  Reader reader{source, 0};
  // Takes one Sexp from the start of the text and parses that; this function does not look at what
  // follows it.
  PELLOQ_TRY(Sexp sexp, read_sexp(reader));
  return parser.parse_expr(sexp);
}

}  // namespace pelloq::ast
