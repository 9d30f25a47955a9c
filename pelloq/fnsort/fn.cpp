/*
 * Builds, types, applies and extracts function values, each an interned record of a callee name
 * and its bound leading arguments. A declaration goes through make_sort; add_primitives then
 * registers one primitive that makes such records and one that applies them, both tied to that
 * sort's table. Making can be checked early against a table function's signature. Applying loads
 * the record, puts the bound arguments before the new ones and runs the whole as an ordinary call.
 * The callee is resolved at that point, so a record may exist for a name that then yields no
 * value.
 */
#include "pelloq/fnsort/fn.hpp"

#include <array>
#include <string>

#include <fmt/format.h>

#include "pelloq/ast/parser.hpp"
#include "pelloq/constraint/annotate.hpp"
#include "pelloq/constraint/constraint.hpp"
#include "pelloq/core/lower.hpp"
#include "pelloq/sort/registry.hpp"
#include "pelloq/sort/string.hpp"

namespace pelloq::sort {
namespace {

using Opt = std::optional<Value>;
using constraint::Constraint;
using constraint::ConstraintError;
using constraint::ConstraintList;

bool same_names(std::span<const SortRef> a, std::span<const SortRef> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i]->name() != b[i]->name()) return false;
  }
  return true;
}

// The typing of "unstable-fn": when its first argument is a string literal naming a table
// function, the leading arguments take that function's first input sorts and the rest of its
// signature must be the function sort's.
class FunctionValueConstraint final : public constraint::SignatureConstraint {
 public:
  FunctionValueConstraint(Span span, std::shared_ptr<const FunctionSort> fn, InternedSymbol name)
      : span_(std::move(span)), fn_(std::move(fn)), name_(name) {}

  // The terms are the call's arguments followed by its result: (unstable-fn "f" 1) gives the name,
  // the 1 and the result, so m is 3 and n is 1.
  [[nodiscard]] ConstraintList constraints_for(
      std::span<const constraint::Term> terms,
      const Registry& registry) const override {
    ConstraintList out;
    auto arity = [&](std::size_t expected) {
      out.push_back(Constraint::impossible(ConstraintError::arity_mismatch(
          span_, name_, std::vector<constraint::Term>(terms.begin(), terms.end()), expected)));
      return out;
    };
    const std::size_t m = terms.size();
    // The name and the result are there even with nothing bound. Stopping below two also keeps m -
    // 2 from wrapping around.
    if (m < 2) return arity(2);
    const SortRef self = std::const_pointer_cast<FunctionSort>(fn_);
    const constraint::Term& t0 = terms[0];
    const core::FuncType* ft = nullptr;
    if (const Literal* l = core::term_literal(t0);
        l != nullptr && l->kind() == ast::LiteralKind::String) {
      ft = registry.find_function_type(l->as_string());
    }
    // The first term is no string literal, or it names no table function, as with a primitive. The
    // bound terms in between get no constraint here, so a mismatch surfaces when apply_value
    // resolves the call.
    if (ft == nullptr) {
      out.push_back(Constraint::assign(t0, std::make_shared<StringSort>()));
      out.push_back(Constraint::assign(terms[m - 1], self));
      return out;
    }
    const std::size_t n = m - 2;
    const std::vector<SortRef>& inputs = fn_->inputs();
    // Bound arguments and the sort's own inputs must together fill the table function's inputs
    // exactly. This equality also makes the span below as long as inputs.
    if (inputs.size() + n != ft->input.size()) {
      // Terms needed: the name, the unbound leading inputs and the result.
      const std::size_t leading =
          ft->input.size() >= inputs.size() ? ft->input.size() - inputs.size() : 0;
      // A function of three inputs under a one-input sort leaves two to bind, so four terms are
      // expected. With fewer inputs than the sort, leading is 0 rather than a wrapped difference.
      return arity(leading + 2);
    }
    const std::span<const SortRef> rest(ft->input.data() + n, ft->input.size() - n);
    if (fn_->output()->name() != ft->output->name() || !same_names(inputs, rest)) {
      out.push_back(Constraint::impossible(ConstraintError{ConstraintError::FunctionMismatch{
          fn_->output(), inputs, ft->output, std::vector<SortRef>(rest.begin(), rest.end())}}));
      return out;
    }
    for (std::size_t i = 0; i < n; ++i)
      out.push_back(Constraint::assign(terms[1 + i], ft->input[i]));
    out.push_back(Constraint::assign(terms[m - 1], self));
    return out;
  }

 private:
  Span span_;
  std::shared_ptr<const FunctionSort> fn_;
  InternedSymbol name_;
};

class FunctionPrimitive final : public PrimitiveOp {
 public:
  enum class Op { Make, Apply };
  FunctionPrimitive(std::shared_ptr<const FunctionSort> fn, InternedSymbol name, Op op)
      : fn_(std::move(fn)), name_(name), op_(op) {}

  [[nodiscard]] InternedSymbol name() const override { return name_; }

  [[nodiscard]] Signature type_constraints(const Span& span) const override {
    // Making takes a varying number of bound arguments, so it needs its own constraint. Applying
    // has a fixed list: inputs (i64 String) and output i64 give F, i64, String, i64.
    if (op_ == Op::Make) {
      return Signature::of(std::make_shared<FunctionValueConstraint>(span, fn_, name_));
    }
    std::vector<SortRef> sorts;
    sorts.push_back(std::const_pointer_cast<FunctionSort>(fn_));
    sorts.insert(sorts.end(), fn_->inputs().begin(), fn_->inputs().end());
    sorts.push_back(fn_->output());
    return Signature::fixed(span, name_, std::move(sorts));
  }

  [[nodiscard]] Opt apply(std::span<const Value> args, std::span<const SortRef> input,
                          const SortRef&, EGraph* egraph) const override {
    if (args.empty()) util::fatal("index out of bounds: function primitive argument");
    if (op_ == Op::Make) {
      // Each bound argument is stored with its sort because apply_value resolves the callee by
      // sorts, and a bare word does not tell its own.
      ValueFunction f{string_value_symbol(args[0]), {}};
      f.bound_args.reserve(args.size() - 1);
      for (std::size_t i = 1; i < args.size(); ++i) {
        if (i >= input.size()) util::fatal("index out of bounds: unstable-fn argument sorts");
        f.bound_args.emplace_back(input[i], args[i]);
      }
      return fn_->intern_function(std::move(f));
    }
    if (egraph == nullptr) {
      util::fatal(fmt::format("`{}` is not supported yet in facts.", name_.str()));
    }
    return fn_->apply_value(args[0], args.subspan(1), *egraph);
  }

 private:
  std::shared_ptr<const FunctionSort> fn_;
  InternedSymbol name_;
  Op op_;
};

constexpr std::array<std::string_view, 2> kReserved = {"unstable-fn", "unstable-app"};

constexpr const char* kShapeMessage =
    "function sort must be called with list of input args and output sort";
constexpr const char* kInputsMessage = "function sort must be called with list of input sorts";

}  // namespace

bool operator==(const ValueFunction& a, const ValueFunction& b) {
  if (a.name != b.name || a.bound_args.size() != b.bound_args.size()) return false;
  for (std::size_t i = 0; i < a.bound_args.size(); ++i) {
    if (a.bound_args[i].second != b.bound_args[i].second) return false;
  }
  return true;
}

// Leaves the sorts out just as operator== does, so records that compare equal hash equal.
std::uint64_t ValueFunctionHash::operator()(const ValueFunction& f) const noexcept {
  util::FxHasher h;
  h.add(f.name.id());
  h.add(f.bound_args.size());
  for (const auto& [s, v] : f.bound_args) h.add(v.bits);
  return h.finish();
}

std::span<const std::string_view> FunctionSort::presort_names() { return kReserved; }

std::expected<SortRef, typechecking::TypecheckError> FunctionSort::make_sort(
    Registry& registry, InternedSymbol name, const std::vector<ast::Expr>& args,
    const Span& span) {
  using typechecking::TypecheckError;
  // The output must be a bare identifier. With no arguments there is no args[0] to point at, so
  // the error uses the span passed in.
  if (args.size() != 2 || args[1].as_var() == nullptr) {
    return std::unexpected(
        TypecheckError::disallowed_sort(name, kShapeMessage, args.empty() ? span : args[0].span()));
  }
  const auto& out = *args[1].as_var();
  const SortRef* output = registry.find_sort(out.name);
  if (output == nullptr) return std::unexpected(TypecheckError::undefined_sort(out.name, out.span));

  std::vector<SortRef> inputs;
  const ast::Expr& first = args[0];
  if (const auto* lit = first.as_lit();
      lit != nullptr && lit->value.kind() == ast::LiteralKind::Unit) {
    // () : no inputs
  } else if (const auto* call = first.as_call()) {
    // An undefined input sort is reported at the output sort's identifier.
    auto lookup = [&](InternedSymbol n) -> std::expected<void, TypecheckError> {
      const SortRef* s = registry.find_sort(n);
      if (s == nullptr) return std::unexpected(TypecheckError::undefined_sort(n, out.span));
      inputs.push_back(*s);
      return {};
    };
    // The parser reads (i64 String) as a call, so the first input sort sits in the head and the
    // others in the arguments. Looking up the head first keeps the written order.
    if (auto r = lookup(call->head); !r) return std::unexpected(std::move(r.error()));
    for (const ast::Expr& a : call->args) {
      const auto* v = a.as_var();
      if (v == nullptr) {
        return std::unexpected(TypecheckError::disallowed_sort(name, kInputsMessage, a.span()));
      }
      if (auto r = lookup(v->name); !r) return std::unexpected(std::move(r.error()));
    }
  } else {
    return std::unexpected(TypecheckError::disallowed_sort(name, kInputsMessage, first.span()));
  }
  return std::make_shared<FunctionSort>(name, std::move(inputs), *output);
}

std::optional<Value> FunctionSort::apply_value(Value f, std::span<const Value> args,
                                               EGraph& egraph) const {
  thread_local int depth = 0;
  // The counter is per thread and shared by all function sorts, so recursion across sorts is
  // bounded too. Depths 0 to 255 pass. The test stands before nest, so a refused call leaves the
  // count alone.
  if (depth >= kMaxApplyDepth) return std::nullopt;
  struct Nest {
    Nest() { ++depth; }
    ~Nest() { --depth; }
  } nest;

  // Held by value, so applications nested inside this run can intern into the same table without
  // disturbing the record in use.
  const ValueFunction fv = load_function(f);
  std::vector<SortRef> sorts;
  std::vector<Value> values;
  sorts.reserve(fv.bound_args.size() + inputs_.size() + 1);
  values.reserve(fv.bound_args.size() + args.size());
  for (const auto& [s, v] : fv.bound_args) {
    sorts.push_back(s);
    values.push_back(v);
  }
  sorts.insert(sorts.end(), inputs_.begin(), inputs_.end());
  sorts.push_back(output_);
  values.insert(values.end(), args.begin(), args.end());
  // sorts has one entry more than values, for the output. One bound argument and one input give
  // three sorts, so two values must be present; a wrong number of args yields no value.
  if (values.size() + 1 != sorts.size()) return std::nullopt;

  Registry& registry = egraph.type_info();
  auto target = constraint::try_resolve_call(fv.name, sorts, registry);
  if (!target) return std::nullopt;

  std::vector<core::ResolvedVar> vars;
  std::vector<core::ResolvedExpr> arg_exprs;
  core::ResolvedBindings bound;
  vars.reserve(values.size());
  arg_exprs.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Entry i of vars, values and sorts belongs to the same argument, so the lists must grow in
    // step. Putting v into bound lets lowering treat it as a variable that already has a value.
    // The move of v comes last because the two lines before still read it.
    core::ResolvedVar v{InternedSymbol::intern(fmt::format("__arg_{}", i)), sorts[i], false};
    arg_exprs.push_back(core::ResolvedExpr::var(Span::here(), v));
    bound.insert(v);
    vars.push_back(std::move(v));
  }
  const core::ResolvedExpr call =
      core::ResolvedExpr::call(Span::here(), *target, std::move(arg_exprs));
  auto lowered = core::expr_to_core_actions(call, registry, bound, egraph.symbol_gen());
  if (!lowered) return std::nullopt;
  const core::ResolvedTerm result = core::resolved_expr_atom_term(lowered->mapped, registry);
  return egraph.run_actions_for_value(vars, lowered->actions, result, values);
}

std::optional<SortRef> find_endofunction_sort(const Registry& registry, InternedSymbol name) {
  for (const auto& [sort_name, s] : registry.sorts) {
    auto fn = std::dynamic_pointer_cast<FunctionSort>(s);
    // Sorts of other kinds cast to null and are passed over. For i64, a sort from (i64) to i64
    // matches; one from (i64 i64) to i64 does not.
    if (!fn || fn->inputs().size() != 1) continue;
    if (fn->inputs()[0]->name() == name && fn->output()->name() == name) return s;
  }
  return std::nullopt;
}

bool FunctionSort::is_eq_container() const {
  for (const SortRef& s : inputs_) {
    if (s->is_eq_sort()) return true;
  }
  return false;
}

bool FunctionSort::canonicalize(Value& value, UnionFind& uf) const {
  ValueFunction f = load_function(value);
  bool changed = false;
  // The call stands left of || so that it runs for each argument. The other way round, the first
  // change would short-circuit the rest and leave them stale.
  for (auto& [s, v] : f.bound_args) changed = s->canonicalize(v, uf) || changed;
  value = intern_function(std::move(f));
  return changed;
}

InternedSymbol FunctionSort::serialized_name(Value value) const {
  return functions_.with(value.bits, [](const ValueFunction& f) { return f.name; });
}

std::vector<std::pair<SortRef, Value>> FunctionSort::contained_values(Value value) const {
  return load_function(value).bound_args;
}

// self must point to a FunctionSort, since the cast is unchecked. The primitives share ownership
// of it, which keeps the table behind their values alive.
void FunctionSort::add_primitives(const SortRef& self, Registry& registry) const {
  auto fn = std::static_pointer_cast<const FunctionSort>(self);
  registry.add_primitive(std::make_shared<FunctionPrimitive>(
      fn, InternedSymbol::intern("unstable-fn"), FunctionPrimitive::Op::Make));
  registry.add_primitive(std::make_shared<FunctionPrimitive>(
      fn, InternedSymbol::intern("unstable-app"), FunctionPrimitive::Op::Apply));
}

std::optional<CostTerm> FunctionSort::extract_term(const EGraph&, Value value, Extractor& extractor,
                                                   TermDag& dag) const {
  const ValueFunction f = load_function(value);
  std::vector<TermId> children;
  children.reserve(f.bound_args.size() + 1);
  children.push_back(dag.lit(Literal::from_string(f.name)));
  // Bound terms costing 2 and 3 give 1 + 2 + 3 = 6. Saturating addition holds a huge sum at the
  // limit instead of wrapping.
  Cost cost = 1;
  for (const auto& [s, v] : f.bound_args) {
    auto best = extractor.find_best(v, dag, s);
    if (!best) return std::nullopt;
    cost = saturating_add(cost, best->cost);
    children.push_back(best->term);
  }
  return CostTerm{cost, dag.app(InternedSymbol::intern("unstable-fn"), std::move(children))};
}

std::string FunctionSort::debug_text() const {
  std::string inputs;
  for (std::size_t i = 0; i < inputs_.size(); ++i) {
    if (i > 0) inputs += ", ";
    inputs += inputs_[i]->debug_text();
  }
  return fmt::format(
      "FunctionSort {{ name: {}, inputs: [{}], output: {}, functions: Mutex {{ .. }} }}",
      name_.str(), inputs, output_->debug_text());
}

}  // namespace pelloq::sort
