/*
 * Resolves commands one by one against a shared registry: typecheck_program loops over
 * typecheck_command, which picks a checker by command kind. Expressions are wrapped as actions and
 * share the path of typecheck_action, while facts and rules lower and solve their own problems.
 * Sort and function declarations and top-level lets add to the registry, so command order matters;
 * the checkers for expressions, facts, rules and schedules take it as const. User errors travel
 * back as TypecheckError values, and a broken assumption between passes ends in util::fatal.
 */
#include "pelloq/typechecking/typecheck.hpp"

#include "pelloq/ast/walk.hpp"
#include "core/base/cancel.hpp"
#include "pelloq/constraint/annotate.hpp"
#include "pelloq/constraint/constraint.hpp"
#include "pelloq/constraint/inference.hpp"
#include "pelloq/core/lower.hpp"
#include "pelloq/sort/eq.hpp"
#include "pelloq/util/fatal.hpp"

namespace pelloq::typechecking {
namespace {

using constraint::Problem;
using RCmd = ResolvedCommand;
using NCmd = ast::NormCommand;

// Lets a checker return a TypecheckError from any function, whatever its success type, because
// std::unexpected converts to each std::expected with that error type.
template <class T>
std::unexpected<TypecheckError> fail(T&& e) {
  return std::unexpected<TypecheckError>(std::forward<T>(e));
}

// The solver reports in its own error type, so each solve failure passes through here before it
// reaches a caller.
std::unexpected<TypecheckError> solve_failure(const constraint::InferenceError& e) {
  return std::unexpected(constraint::constraint_error_to_type_error(e));
}

// The function types without their last entry (a declaration that failed after registering).
void drop_last_function_type(TypeInfo& types) {
  // Rebuilds the map from all entries but the last, in their old order, so the indices of the
  // remaining types do not change. With three entries, 0 and 1 are kept.
  decltype(types.function_types) kept;
  kept.reserve(types.function_types.size());
  // Written as i + 1 < size() because size() - 1 would wrap around on an empty map.
  for (std::size_t i = 0; i + 1 < types.function_types.size(); ++i) {
    const auto& [name, type] = types.function_types.at_index(i);
    kept.insert_or_assign(name, type);
  }
  types.function_types = std::move(kept);
}

// A global becomes a table function of its name once globals are removed, so globals and
// functions share one namespace: a name is bound at most once, by either.
bool names_function(const TypeInfo& types, InternedSymbol name) {
  return types.function_types.contains(name) || types.is_global(name);
}

// Builds either a fresh equality sort or an instance of a presort, then registers it. Nothing is
// added to the registry by this function until add_sort, so the earlier returns have no
// declaration to take back.
std::expected<RCmd, TypecheckError> declare_sort(TypeInfo& types, const ast::cmd::Sort& s) {
  if (names_function(types, s.name)) {
    return fail(TypecheckError::function_already_bound(s.name, s.span));
  }
  SortRef sort;
  if (!s.presort) {
    sort = std::make_shared<sort::EqSort>(s.name);
  } else {
    auto make = types.lookup_presort(s.presort->presort);
    if (!make) return fail(TypecheckError::presort_not_found(s.presort->presort, s.span));
    // The constructor receives the registry as well as the arguments, and its error is passed on
    // unchanged.
    auto made = (*make)(types, s.name, s.presort->args, s.span);
    if (!made) return std::unexpected(std::move(made.error()));
    sort = std::move(*made);
  }
  if (auto r = types.add_sort(std::move(sort), s.span); !r)
    return std::unexpected(std::move(r.error()));
  return RCmd{s};
}

// Checks the name, the schema and the output before registering, so those failures need no undo.
// Only the merge expression is checked after registration, and its failure is the one that must
// take the entry back. The order of the checks also decides which error a declaration with several
// faults reports.
std::expected<RCmd, TypecheckError> declare_function(TypeInfo& types, SymbolGen& gen,
                                                     const ast::FunctionDecl& d) {
  if (types.sorts.contains(d.name)) return fail(TypecheckError::sort_already_bound(d.name, d.span));
  if (types.is_primitive_name(d.name)) {
    return fail(TypecheckError::primitive_already_bound(d.name, d.span));
  }
  std::vector<SortRef> input;
  input.reserve(d.schema.input.size());
  // Sorts are looked up by name in argument order, so the first unknown input is reported, and an
  // unknown output only when all inputs are known.
  for (InternedSymbol n : d.schema.input) {
    const SortRef* s = types.find_sort(n);
    if (s == nullptr) return fail(TypecheckError::undefined_sort(n, d.span));
    input.push_back(*s);
  }
  const SortRef* output = types.find_sort(d.schema.output);
  if (output == nullptr) return fail(TypecheckError::undefined_sort(d.schema.output, d.span));
  // A second declaration must not replace the type of the table the engine already has.
  if (names_function(types, d.name)) {
    return fail(TypecheckError::function_already_bound(d.name, d.span));
  }
  // A constructor call yields an id of an equality sort, so an output such as i64 is refused for
  // this subtype; other subtypes may return it.
  if (d.subtype == ast::FunctionKind::Constructor && !(*output)->is_eq_sort()) {
    return fail(TypecheckError::constructor_output_not_sort(d.name, d.span));
  }
  // Registered before the merge expression is checked, so that expression can already refer to the
  // function being declared. The name was shown to be new above, so this adds an entry at the end,
  // which drop_last_function_type relies on.
  types.function_types.insert_or_assign(
      d.name, core::FuncType{d.name, d.subtype, std::move(input), *output});

  std::optional<ResolvedExpr> merge;
  if (d.merge) {
    // Both names get the output sort, since a merge combines two output values. For an output of
    // i64, a merge such as (+ old new) is checked with two i64 variables.
    TypeBinding binding;
    binding.insert_or_assign(InternedSymbol::intern("old"), std::pair{d.span, *output});
    binding.insert_or_assign(InternedSymbol::intern("new"), std::pair{d.span, *output});
    auto m = typecheck_expr(types, gen, *d.merge, binding);
    if (!m) {
      // typecheck_expr takes the registry as const, so the last function type is still the one
      // added above.
      drop_last_function_type(types);
      return std::unexpected(std::move(m.error()));
    }
    merge = std::move(*m);
  }
  core::ResolvedFunctionDecl out;
  out.name = d.name;
  out.subtype = d.subtype;
  out.schema = d.schema;
  out.merge = std::move(merge);
  out.cost = d.cost;
  out.unextractable = d.unextractable;
  out.ignore_viz = d.ignore_viz;
  out.span = d.span;
  return RCmd{RCmd::Function{std::move(out)}};
}

// Whether a command may register anything in the registry.
bool registers(const NCmd& c) {
  // Must agree with the cases of typecheck_command that write to the registry: a kind missing here
  // would lose its rollback in typecheck_program. Among actions only a let counts, as it adds a
  // global, and a Fail counts when the command it wraps does.
  switch (c.kind()) {
    case NCmd::Kind::Sort:
    case NCmd::Kind::Function: return true;
    case NCmd::Kind::Action:
      return std::get<NCmd::Action>(c.node).action.kind() == ast::Action::Kind::Let;
    case NCmd::Kind::Fail: return registers(*std::get<NCmd::Fail>(c.node).command);
    default: return false;
  }
}

// Applies check_lookup_expr to every expression an action holds and returns the first error. For
// Set and Change only the arguments, and for Set the value, are examined: the function being
// written is a target, not a lookup, so it may be a Custom function.
std::expected<void, TypecheckError> check_lookup_action(const ResolvedAction& a) {
  using A = ResolvedAction;
  auto all = [](const std::vector<ResolvedExpr>& es) -> std::expected<void, TypecheckError> {
    for (const auto& e : es) {
      if (auto r = check_lookup_expr(e); !r) return r;
    }
    return {};
  };
  switch (a.kind()) {
    case A::Kind::Let: return check_lookup_expr(std::get<A::Let>(a.node).expr);
    case A::Kind::Set: {
      const auto& s = std::get<A::Set>(a.node);
      if (auto r = all(s.args); !r) return r;
      return check_lookup_expr(s.value);
    }
    case A::Kind::Change: return all(std::get<A::Change>(a.node).args);
    case A::Kind::Union: {
      const auto& u = std::get<A::Union>(a.node);
      if (auto r = check_lookup_expr(u.left); !r) return r;
      return check_lookup_expr(u.right);
    }
    case A::Kind::Extract: {
      const auto& x = std::get<A::Extract>(a.node);
      if (auto r = check_lookup_expr(x.expr); !r) return r;
      return check_lookup_expr(x.variants);
    }
    // A panic holds no expression to look into.
    case A::Kind::Panic: return {};
    case A::Kind::Expr: return check_lookup_expr(std::get<A::Expr>(a.node).expr);
  }
  return {};
}

}  // namespace

// Lowers the action, builds and solves one inference problem, and writes the solved sorts back
// into the mapped form. The names in the binding are used twice: lowering needs them to accept the
// variables as bound, and the problem needs their sorts as fixed facts. Omitting either step would
// leave the two stages disagreeing about the same variables.
std::expected<ResolvedAction, TypecheckError> typecheck_action(const TypeInfo& types,
                                                               SymbolGen& gen,
                                                               const ast::Action& action,
                                                               const TypeBinding& binding) {
  core::UnresolvedBindings bound;
  for (const auto& [name, entry] : binding) bound.insert(name);
  // The action itself, not a copy: a program's one action can be a term of millions of nodes,
  // whose copy and its freeing held a stop off for a tenth of a second.
  auto lowered = core::unresolved_actions_to_core(std::span(&action, 1), types, bound, gen);
  if (!lowered) return std::unexpected(std::move(lowered.error()));
  Problem problem;
  if (auto r = constraint::add_action_constraints(problem, lowered->actions, types, gen); !r) {
    return std::unexpected(std::move(r.error()));
  }
  for (const auto& [name, entry] : binding) {
    constraint::add_typed_var(problem, name, entry.first, entry.second);
  }
  auto assignment = problem.solve();
  if (!assignment) return solve_failure(assignment.error());
  // Annotation reads both the assignment and lowered->mapped, so neither may be freed before this
  // call.
  auto annotated = constraint::annotate_actions(*assignment, lowered->mapped, types);
  if (!annotated) return std::unexpected(std::move(annotated.error()));
  // The span passed to lowering held one action, so any other count means a pass broke its
  // contract.
  if (annotated->size() != 1) util::fatal("typecheck_action: expected exactly one action");
  // Moved out first, so the result does not depend on the structures released below.
  ResolvedAction out = std::move(annotated->front());
  // For a program's one action of millions of nodes, its lowering, constraints and solution took
  // a tenth of a second to free together: freed one by one, with a check after each.
  { auto gone = std::move(*assignment); }
  corvenna::cancel::check();
  { auto gone = std::move(problem); }
  corvenna::cancel::check();
  { auto gone = std::move(*lowered); }
  corvenna::cancel::check();
  return out;
}

// Wraps the expression in an expression action so that it shares the inference path of
// typecheck_action, then unwraps the result. An empty binding means no variable has a sort fixed
// in advance.
std::expected<ResolvedExpr, TypecheckError> typecheck_expr(const TypeInfo& types, SymbolGen& gen,
                                                           const ast::Expr& expr,
                                                           const TypeBinding& binding) {
  const ast::Action action{ast::Action::Expr{expr.span(), expr}};
  auto resolved = typecheck_action(types, gen, action, binding);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  auto* e = std::get_if<ResolvedAction::Expr>(&resolved->node);
  if (e == nullptr) util::fatal("typecheck_expr: expected an expression action");
  return std::move(e->expr);
}

// Solves the facts as one problem, so a variable used in several facts gets a single sort that
// must suit them all. Used for checks and for the until condition of a run.
std::expected<std::vector<ResolvedFact>, TypecheckError> typecheck_facts(
    const TypeInfo& types, SymbolGen& gen, const std::vector<ast::Fact>& facts) {
  auto lowered = core::facts_to_query(facts, types, gen);
  Problem problem;
  if (auto r = constraint::add_query_constraints(problem, lowered.query, types); !r) {
    return std::unexpected(std::move(r.error()));
  }
  auto assignment = problem.solve();
  if (!assignment) return solve_failure(assignment.error());
  return constraint::annotate_facts(*assignment, lowered.facts, types);
}

// Solves body and head in one problem, so the sort of a shared variable must satisfy both. The
// body is lowered first because its variables are what the head may use. The lookup check comes
// last, as it needs resolved call heads to tell a Custom function from a constructor or a
// primitive.
std::expected<ResolvedRule, TypecheckError> typecheck_rule(const TypeInfo& types, SymbolGen& gen,
                                                           const ast::Rule& rule) {
  auto lowered = core::facts_to_query(rule.body, types, gen);
  // Errors of the body are reported before anything in the head.
  if (auto r = constraint::query_atoms_constraints(lowered.query, types); !r) {
    return std::unexpected(std::move(r.error()));
  }
  auto vars = core::query_vars(lowered.query);
  core::UnresolvedBindings bound;
  // Each variable of the query counts as bound when the head is lowered.
  for (InternedSymbol v : vars) bound.insert(v);
  auto head = core::unresolved_actions_to_core(rule.head, types, bound, gen);
  if (!head) return std::unexpected(std::move(head.error()));
  Problem problem;
  if (auto r = constraint::add_rule_constraints(problem, lowered.query, head->actions, types, gen);
      !r) {
    return std::unexpected(std::move(r.error()));
  }
  auto assignment = problem.solve();
  if (!assignment) return solve_failure(assignment.error());
  std::vector<ResolvedFact> body = constraint::annotate_facts(*assignment, lowered.facts, types);
  auto actions = constraint::annotate_actions(*assignment, head->mapped, types);
  if (!actions) return std::unexpected(std::move(actions.error()));
  for (const ResolvedAction& a : *actions) {
    if (auto r = check_lookup_action(a); !r) return std::unexpected(std::move(r.error()));
  }
  return ResolvedRule{rule.span, std::move(*actions), std::move(body)};
}

// Walks the schedule tree and rebuilds it with the same shape. Only the until facts of a Run need
// inference; spans, counts and ruleset names are carried over. The first error met ends the walk,
// and in a sequence that is the earliest failing schedule.
std::expected<ResolvedSchedule, TypecheckError> typecheck_schedule(const TypeInfo& types,
                                                                   SymbolGen& gen,
                                                                   const ast::Schedule& s) {
  using S = ast::Schedule;
  using RS = ResolvedSchedule;
  switch (s.kind()) {
    case S::Kind::Saturate: {
      const auto& x = std::get<S::Saturate>(s.node);
      auto inner = typecheck_schedule(types, gen, *x.inner);
      if (!inner) return inner;
      return RS{RS::Saturate{x.span, std::move(*inner)}};
    }
    case S::Kind::Repeat: {
      const auto& x = std::get<S::Repeat>(s.node);
      auto inner = typecheck_schedule(types, gen, *x.inner);
      if (!inner) return inner;
      return RS{RS::Repeat{x.span, x.count, std::move(*inner)}};
    }
    case S::Kind::Run: {
      const auto& x = std::get<S::Run>(s.node);
      // Starts without a condition, so a run that had no until stays distinct from one whose fact
      // list is empty.
      ast::RunConfig<core::CallTarget, core::ResolvedVar> config{x.config.ruleset, std::nullopt};
      if (x.config.until) {
        auto facts = typecheck_facts(types, gen, *x.config.until);
        if (!facts) return std::unexpected(std::move(facts.error()));
        config.until = std::move(*facts);
      }
      return RS{RS::Run{x.span, std::move(config)}};
    }
    case S::Kind::Sequence: {
      const auto& x = std::get<S::Sequence>(s.node);
      std::vector<RS> out;
      out.reserve(x.schedules.size());
      for (const S& inner : x.schedules) {
        auto r = typecheck_schedule(types, gen, inner);
        if (!r) return r;
        out.push_back(std::move(*r));
      }
      return RS{RS::Sequence{x.span, std::move(out)}};
    }
  }
  util::fatal("unknown schedule kind");
}

// Uses the fold only to visit calls: the leaf and combine steps succeed with an empty value, and
// the last callback does the test. In (g (f 1)), with g a constructor and f a Custom function, g
// passes and f is reported. A primitive head gives a null as_func() and passes.
std::expected<void, TypecheckError> check_lookup_expr(const ResolvedExpr& e) {
  using Status = std::expected<std::monostate, TypecheckError>;
  auto r = ast::fold_expr(
      e, [](const ResolvedExpr&) -> Status { return {}; },
      [](const ResolvedExpr::Call&, std::span<std::monostate>) -> Status { return {}; },
      [](const ResolvedExpr::Call& c) -> std::expected<void, TypecheckError> {
        if (const core::FuncType* f = c.head.as_func();
            f != nullptr && f->subtype == ast::FunctionKind::CustomFunction) {
          return fail(TypecheckError::lookup_in_rule_disallowed(f->name, c.span));
        }
        return {};
      });
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

// Each case either resolves the parts that hold expressions or passes the command through
// unchanged. Lets, sorts and functions also change the registry, and they do so in a way that
// leaves no entry behind when they return an error.
std::expected<ResolvedCommand, TypecheckError> typecheck_command(TypeInfo& types, SymbolGen& gen,
                                                                 const ast::NormCommand& command) {
  switch (command.kind()) {
    case NCmd::Kind::SetOption: {
      const auto& c = std::get<NCmd::SetOption>(command.node);
      auto value = typecheck_expr(types, gen, c.value, {});
      if (!value) return std::unexpected(std::move(value.error()));
      return RCmd{RCmd::SetOption{c.name, std::move(*value)}};
    }
    case NCmd::Kind::Sort: return declare_sort(types, std::get<NCmd::Sort>(command.node));
    case NCmd::Kind::Function:
      return declare_function(types, gen, std::get<NCmd::Function>(command.node).decl);
    // Commands without expressions to infer are copied as they are; no lookup is made here to see
    // whether the names they mention exist.
    case NCmd::Kind::DeclareRuleset: return RCmd{std::get<NCmd::DeclareRuleset>(command.node)};
    case NCmd::Kind::CombinedRuleset: return RCmd{std::get<NCmd::CombinedRuleset>(command.node)};
    case NCmd::Kind::Rule: {
      const auto& c = std::get<NCmd::Rule>(command.node);
      auto rule = typecheck_rule(types, gen, c.rule);
      if (!rule) return std::unexpected(std::move(rule.error()));
      return RCmd{RCmd::Rule{c.name, c.ruleset, std::move(*rule)}};
    }
    case NCmd::Kind::Action: {
      const ast::Action& a = std::get<NCmd::Action>(command.node).action;
      if (const auto* let = std::get_if<ast::Action::Let>(&a.node)) {
        // A top-level let binds a global; it is not a reference to one. The global is declared
        // like a table function of its name, and refused where such a declaration would be.
        if (types.sorts.contains(let->var))
          return fail(TypecheckError::sort_already_bound(let->var, let->span));
        if (types.is_primitive_name(let->var)) {
          return fail(TypecheckError::primitive_already_bound(let->var, let->span));
        }
        if (names_function(types, let->var)) {
          return fail(TypecheckError::function_already_bound(let->var, let->span));
        }
        // Checked before the global is registered, so the expression cannot refer to the name it
        // is about to bind.
        auto value = typecheck_expr(types, gen, let->expr, {});
        if (!value) return std::unexpected(std::move(value.error()));
        SortRef sort = core::expr_output_sort(*value);
        // The map takes a copy of the sort because the resolved variable below takes the original.
        types.global_types.insert_or_assign(let->var, sort);
        return RCmd{RCmd::Action{ResolvedAction{ResolvedAction::Let{
            let->span, core::ResolvedVar{let->var, std::move(sort), false}, std::move(*value)}}}};
      }
      auto action = typecheck_action(types, gen, a, {});
      if (!action) return std::unexpected(std::move(action.error()));
      return RCmd{RCmd::Action{std::move(*action)}};
    }
    case NCmd::Kind::RunSchedule: {
      auto s = typecheck_schedule(types, gen, std::get<NCmd::RunSchedule>(command.node).schedule);
      if (!s) return std::unexpected(std::move(s.error()));
      return RCmd{RCmd::RunSchedule{std::move(*s)}};
    }
    case NCmd::Kind::PrintStats: return RCmd{RCmd::PrintStats{}};
    case NCmd::Kind::Check: {
      const auto& c = std::get<NCmd::Check>(command.node);
      auto facts = typecheck_facts(types, gen, c.facts);
      if (!facts) return std::unexpected(std::move(facts.error()));
      return RCmd{RCmd::Check{c.span, std::move(*facts)}};
    }
    case NCmd::Kind::PrintFunction: return RCmd{std::get<NCmd::PrintFunction>(command.node)};
    case NCmd::Kind::PrintSize: return RCmd{std::get<NCmd::PrintSize>(command.node)};
    case NCmd::Kind::Output: {
      const auto& c = std::get<NCmd::Output>(command.node);
      std::vector<ResolvedExpr> exprs;
      exprs.reserve(c.exprs.size());
      for (const ast::Expr& e : c.exprs) {
        auto r = typecheck_expr(types, gen, e, {});
        if (!r) return std::unexpected(std::move(r.error()));
        exprs.push_back(std::move(*r));
      }
      return RCmd{RCmd::Output{c.span, c.file, std::move(exprs)}};
    }
    case NCmd::Kind::Push: return RCmd{std::get<NCmd::Push>(command.node)};
    case NCmd::Kind::Pop: return RCmd{std::get<NCmd::Pop>(command.node)};
    // Type errors of the wrapped command are returned as errors, not counted as the expected
    // failure. A wrapped declaration enters the registry just as a bare one does.
    case NCmd::Kind::Fail: {
      const auto& c = std::get<NCmd::Fail>(command.node);
      auto inner = typecheck_command(types, gen, *c.command);
      if (!inner) return inner;
      return RCmd{RCmd::Fail{c.span, std::move(*inner)}};
    }
    case NCmd::Kind::Input: return RCmd{std::get<NCmd::Input>(command.node)};
  }
  util::fatal("unknown command kind");
}

std::expected<std::vector<ResolvedCommand>, TypecheckError> typecheck_program(
    TypeInfo& types, SymbolGen& gen, const std::vector<ast::NormCommand>& commands) {
  // One source command can desugar into several declarations; take them all back when a later
  // one fails, since the engine then runs none of them.
  std::optional<TypeInfo> before;
  // A lone command undoes its own failure, so the copy of the whole registry is made only for
  // several commands of which at least one may register something.
  if (commands.size() > 1) {
    for (const NCmd& c : commands) {
      if (registers(c)) {
        before.emplace(types);
        break;
      }
    }
  }
  std::vector<ResolvedCommand> out;
  out.reserve(commands.size());
  for (const NCmd& c : commands) {
    auto r = typecheck_command(types, gen, c);
    if (!r) {
      // If a sort and its first constructor pass and the second constructor fails, this assignment
      // removes the first two again. Only the registry is restored; the state of gen keeps its
      // changes.
      if (before) types = std::move(*before);
      return std::unexpected(std::move(r.error()));
    }
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace pelloq::typechecking
