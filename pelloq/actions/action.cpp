#include "pelloq/actions/action.hpp"

#include <algorithm>

#include <absl/container/inlined_vector.h>
#include <fmt/format.h>

#include "core/base/cancel.hpp"
#include "pelloq/sort/value.hpp"
#include "pelloq/util/fatal.hpp"
#include "pelloq/util/log.hpp"

namespace pelloq::actions {
namespace log = util::log;
using Instr = ActionInstruction;
using core::ResolvedCoreAction;
using core::ResolvedTerm;

namespace {

class ActionCompiler {
 public:
  ActionCompiler(const EngineState& engine, Binding binding) : engine_(engine) {
    for (const ResolvedVar& v : binding) types_.insert_or_assign(v.name, v.sort);
  }

  // The operand that reads `t`.
  [[nodiscard]] Operand operand_of(const ResolvedTerm& t) const {
    Operand o;
    if (const auto* l = std::get_if<ResolvedTerm::Literal>(&t.node)) {
      o.literal = true;
      o.value = function::literal_value(l->value);
      return o;
    }
    if (std::get_if<ResolvedTerm::Global>(&t.node) != nullptr)
      util::fatal("Global variables should have been desugared");
    const ResolvedVar& v = std::get<ResolvedTerm::Var>(t.node).var;
    if (auto p = locals_.index_of(v)) {
      o.source = LoadSource::Stack;
      o.index = static_cast<std::uint32_t>(*p);
    } else if (auto i = types_.index_of(v.name)) {
      o.source = LoadSource::Subst;
      o.index = static_cast<std::uint32_t>(*i);
    } else {
      util::fatal(fmt::format("variable {} is not bound in the actions", v.name));
    }
    return o;
  }

  // ActionCompiler::load_atom_term: emits the push of `t`.
  void load_atom_term(const ResolvedTerm& t) {
    const Operand o = operand_of(t);
    Instr in;
    in.kind = o.literal ? Instr::Kind::Literal : Instr::Kind::Load;
    in.value = o.value;
    in.source = o.source;
    in.index = o.index;
    out.instructions.push_back(std::move(in));
  }

  // Loads `ts` for instruction `in`: as its operands when there are few, else as pushes.
  void load_for(Instr& in, std::span<const ResolvedTerm* const> ts) {
    if (ts.size() > kMaxFusedOperands) {
      for (const ResolvedTerm* t : ts) load_atom_term(*t);
      return;
    }
    in.fused = true;
    in.first_operand = static_cast<std::uint32_t>(out.operands.size());
    in.operand_count = static_cast<std::uint32_t>(ts.size());
    for (const ResolvedTerm* t : ts) out.operands.push_back(operand_of(*t));
  }

  [[nodiscard]] static core::SortRef term_sort(const ResolvedTerm& t) {
    if (const auto* l = std::get_if<ResolvedTerm::Literal>(&t.node))
      return sort::literal_sort(l->value);
    if (const auto* v = std::get_if<ResolvedTerm::Var>(&t.node)) return v->var.sort;
    return std::get<ResolvedTerm::Global>(t.node).var.sort;
  }

  void load_all(const std::vector<ResolvedTerm>& ts) {
    for (const ResolvedTerm& t : ts) load_atom_term(t);
  }

  // ActionCompiler::compile_action.
  void compile_action(const ResolvedCoreAction& a) {
    using A = ResolvedCoreAction;
    std::visit(
        [&](const auto& n) {
          using T = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<T, A::Let>) {
            Instr in;
            if (const core::FuncType* f = n.head.as_func()) {
              absl::InlinedVector<const ResolvedTerm*, kMaxFusedOperands> args;
              for (const ResolvedTerm& a : n.args) args.push_back(&a);
              load_for(in, args);
              in.kind = Instr::Kind::CallFunction;
              in.function = f->name;
              in.table_hint = hint_of(f->name);
            } else {
              load_all(n.args);
              in.kind = Instr::Kind::CallPrimitive;
              in.primitive = *n.head.as_primitive();
              in.arity = static_cast<std::uint32_t>(in.primitive.input.size());
            }
            out.instructions.push_back(std::move(in));
            locals_.insert(n.var);
          } else if constexpr (std::is_same_v<T, A::LetTerm>) {
            load_atom_term(n.term);
            locals_.insert(n.var);
          } else if constexpr (std::is_same_v<T, A::Extract>) {
            load_atom_term(n.term);
            load_atom_term(n.variants);
            Instr in;
            in.kind = Instr::Kind::Extract;
            in.arity = 2;
            in.sort = term_sort(n.term);
            out.instructions.push_back(std::move(in));
          } else if constexpr (std::is_same_v<T, A::Set>) {
            const core::FuncType* f = n.head.as_func();
            if (f == nullptr)
              util::fatal("Cannot set primitive- should have been caught by typechecking!!!");
            load_all(n.args);
            load_atom_term(n.value);
            Instr in;
            in.kind = Instr::Kind::Set;
            in.function = f->name;
            in.table_hint = hint_of(f->name);
            out.instructions.push_back(std::move(in));
          } else if constexpr (std::is_same_v<T, A::Change>) {
            const core::FuncType* f = n.head.as_func();
            if (f == nullptr)
              util::fatal("Cannot change primitive- should have been caught by typechecking!!!");
            load_all(n.args);
            Instr in;
            in.kind = Instr::Kind::Change;
            in.change = n.change;
            in.function = f->name;
            in.table_hint = hint_of(f->name);
            out.instructions.push_back(std::move(in));
          } else if constexpr (std::is_same_v<T, A::Union>) {
            Instr in;
            const ResolvedTerm* sides[2] = {&n.left, &n.right};
            load_for(in, sides);
            in.kind = Instr::Kind::Union;
            in.arity = 2;
            in.sort = term_sort(n.left);
            out.instructions.push_back(std::move(in));
          } else {
            static_assert(std::is_same_v<T, A::Panic>);
            Instr in;
            in.kind = Instr::Kind::Panic;
            in.message = n.message;
            out.instructions.push_back(std::move(in));
          }
        },
        a.node);
  }

  ActionProgram out;

 private:
  [[nodiscard]] std::uint32_t hint_of(InternedSymbol name) const {
    const std::optional<std::size_t> pos = engine_.functions.index_of(name);
    return pos ? static_cast<std::uint32_t>(*pos) : 0;
  }

  const EngineState& engine_;
  util::InsertionOrderedMap<InternedSymbol, core::SortRef> types_;
  util::InsertionOrderedSet<ResolvedVar, core::ResolvedVarHash> locals_;
};

std::string values_list(std::span<const Value> vs) {
  std::string s = "[";
  for (std::size_t i = 0; i < vs.size(); ++i) {
    if (i > 0) s += ", ";
    s += sort::value_debug(vs[i]);
  }
  return s + "]";
}

function::Function& function_named(EngineState& engine, InternedSymbol name) {
  function::Function* f = engine.functions.find(name);
  if (f == nullptr) util::fatal(fmt::format("no table for function {}", name));
  return *f;
}

// The table an instruction names, through its position hint when that still holds the name.
template <class Functions>
auto* table_for(Functions& functions, const ActionInstruction& in) {
  if (in.table_hint < functions.size()) {
    auto& [name, f] = functions.at_index(in.table_hint);
    if (name == in.function) return &f;
  }
  return functions.find(in.function);
}

function::Function& function_for(EngineState& engine, const ActionInstruction& in) {
  function::Function* f = table_for(engine.functions, in);
  if (f == nullptr) util::fatal(fmt::format("no table for function {}", in.function));
  return *f;
}

void need(const std::vector<Value>& stack, std::size_t n) {
  if (stack.size() < n) util::fatal("action stack underflow");
}

std::expected<void, EngineError> set_row(EngineState& engine, function::Function& f,
                                         std::span<const Value> args, Value v) {
  const std::optional<Value> row = f.nodes.lookup(args);
  if (!row) {
    f.insert_row(args, v, engine.timestamp);
    return {};
  }
  const Value o = *row;
  if (o == v) return {};
  switch (f.merge_fn.kind) {
    case function::MergeKind::AssertEq:
      return std::unexpected(EngineError::merge_error(f.name(), v, o));
    case function::MergeKind::Union: {
      Value root{engine.unionfind.union_ids(o.bits, v.bits, f.schema.output->name())};
      if (root != o) f.insert_row(args, root, engine.timestamp);
      return {};
    }
    case function::MergeKind::Program: {
      std::vector<Value> merge_stack;
      const Value subst[2] = {o, v};
      // The program may touch any table, so the row and the function are looked up again.
      std::shared_ptr<const ActionProgram> program = f.merge_fn.program;
      const InternedSymbol name = f.name();
      if (auto r = run_actions(engine, merge_stack, subst, *program); !r) return r;
      if (merge_stack.empty()) util::fatal("merges should produce a value");
      const Value merged = merge_stack.back();
      if (merged != o) function_named(engine, name).insert_row(args, merged, engine.timestamp);
      return {};
    }
  }
  return {};
}

std::expected<void, EngineError> run_extract(EngineState& engine, Value value, std::int64_t variants,
                                             const core::SortRef& sort) {
  if (variants < 0)
    return std::unexpected(EngineError::message("Cannot extract negative number of variants"));
  termdag::TermDag dag;
  if (variants == 0) {
    auto best = extract::extract_best(engine, engine.functions, engine.unionfind, value, dag, sort);
    if (!best)
      return std::unexpected(EngineError::extract_error(
          best.error(), extract::class_emptied(engine.functions, engine.unionfind, best.error(), sort)));
    if (engine.messages) {
      std::string text = dag.to_string(best->term);
      log::info(log::kTargetActions, "extracted with cost {}: {}", best->cost, text);
      engine.add_message(std::move(text));
    }
    engine.extract_report = extract::ExtractReport{
        extract::ExtractReport::Best{std::move(dag), best->cost, best->term}};
    return {};
  }
  std::vector<termdag::TermId> terms =
      extract::extract_variants(engine, engine.functions, engine.unionfind, sort, value,
                                static_cast<std::size_t>(variants), dag);
  if (engine.messages) {
    log::info(log::kTargetActions, "extracted variants:");
    std::string text = "(\n";
    for (termdag::TermId t : terms) {
      std::string s = dag.to_string(t);
      log::info(log::kTargetActions, "   {}", s);
      text += "   ";
      text += s;
      text += '\n';
    }
    text += ')';
    engine.add_message(std::move(text));
  }
  engine.extract_report =
      extract::ExtractReport{extract::ExtractReport::Variants{std::move(dag), std::move(terms)}};
  return {};
}

}  // namespace

ActionProgram compile_actions(const EngineState& engine, Binding binding,
                              std::span<const ResolvedCoreAction> actions,
                              const ResolvedTerm& result) {
  ActionCompiler c(engine, binding);
  for (const ResolvedCoreAction& a : actions) c.compile_action(a);
  c.load_atom_term(result);
  return std::move(c.out);
}

ActionProgram compile_action_list(const EngineState& engine, Binding binding,
                                  std::span<const ResolvedCoreAction> actions) {
  ActionCompiler c(engine, binding);
  for (const ResolvedCoreAction& a : actions) {
    corvenna::cancel::tick();  // a program's one term is an action per node: millions of them
    c.compile_action(a);
  }
  return std::move(c.out);
}

std::vector<std::uint32_t> narrow_substitution(ActionProgram& program) {
  std::vector<std::uint32_t> read;
  for (const Instr& in : program.instructions)
    if (in.kind == Instr::Kind::Load && in.source == LoadSource::Subst) read.push_back(in.index);
  for (const Operand& o : program.operands)
    if (!o.literal && o.source == LoadSource::Subst) read.push_back(o.index);
  std::sort(read.begin(), read.end());
  read.erase(std::unique(read.begin(), read.end()), read.end());
  auto renumber = [&](std::uint32_t& index) {
    index = static_cast<std::uint32_t>(std::lower_bound(read.begin(), read.end(), index) -
                                       read.begin());
  };
  for (Instr& in : program.instructions)
    if (in.kind == Instr::Kind::Load && in.source == LoadSource::Subst) renumber(in.index);
  for (Operand& o : program.operands)
    if (!o.literal && o.source == LoadSource::Subst) renumber(o.index);
  return read;
}

namespace {

// Pushes the value of a Literal or Load; false when a Load reaches outside its source.
[[gnu::always_inline]] inline bool push_operand(const Instr& in, std::vector<Value>& stack,
                                                std::span<const Value> subst) {
  if (in.kind == Instr::Kind::Literal) {
    stack.push_back(in.value);
  } else if (in.source == LoadSource::Stack) {
    if (in.index >= stack.size()) return false;
    stack.push_back(stack[in.index]);
  } else {
    if (in.index >= subst.size()) return false;
    stack.push_back(subst[in.index]);
  }
  return true;
}

// The arguments of a fused instruction, read into `out` (room for kMaxFusedOperands); false
// when a load reaches outside its source.
[[gnu::always_inline]] inline bool read_operands(const ActionProgram& program, const Instr& in,
                                                 const std::vector<Value>& stack,
                                                 std::span<const Value> subst, Value* out) {
  const Operand* o = program.operands.data() + in.first_operand;
  for (std::uint32_t k = 0; k < in.operand_count; ++k, ++o) {
    if (o->literal) {
      out[k] = o->value;
    } else if (o->source == LoadSource::Stack) {
      if (o->index >= stack.size()) return false;
      out[k] = stack[o->index];
    } else {
      if (o->index >= subst.size()) return false;
      out[k] = subst[o->index];
    }
  }
  return true;
}

}  // namespace

void prefetch_actions(const EngineState& engine, std::vector<Value>& stack, std::span<const Value> subst,
                      const ActionProgram& program, std::size_t calls) {
  stack.clear();
  for (const Instr& in : program.instructions) {
    switch (in.kind) {
      case Instr::Kind::Literal:
      case Instr::Kind::Load:
        if (!push_operand(in, stack, subst)) return;
        break;
      case Instr::Kind::CallFunction: {
        const function::Function* f = table_for(engine.functions, in);
        if (f == nullptr) return;
        const std::size_t n = f->arity();
        Value buf[kMaxFusedOperands];
        std::span<const Value> args;
        if (in.fused) {
          if (in.operand_count != n || !read_operands(program, in, stack, subst, buf)) return;
          args = {buf, n};
        } else {
          if (stack.size() < n) return;
          args = {stack.data() + stack.size() - n, n};
        }
        if (--calls == 0) {
          f->nodes.prefetch(args);
          return;
        }
        Value out;
        if (!f->nodes.find_output(args, out)) return;
        if (!in.fused) stack.resize(stack.size() - n);
        stack.push_back(out);
        break;
      }
      default: return;
    }
  }
}

std::size_t leading_calls(const ActionProgram& program) noexcept {
  std::size_t calls = 0;
  for (const Instr& in : program.instructions) {
    if (in.kind == Instr::Kind::CallFunction) {
      ++calls;
    } else if (in.kind != Instr::Kind::Literal && in.kind != Instr::Kind::Load) {
      break;
    }
  }
  return calls;
}

std::expected<void, EngineError> run_actions(EngineState& engine, std::vector<Value>& stack,
                                             std::span<const Value> subst,
                                             const ActionProgram& program) {
  for (const Instr& in : program.instructions) {
    // Every instruction leaves the tables whole; the one program of a large term is millions.
    corvenna::cancel::tick();
    switch (in.kind) {
      case Instr::Kind::Literal:
      case Instr::Kind::Load:
        if (!push_operand(in, stack, subst))
          util::fatal(in.source == LoadSource::Stack ? "action stack slot out of range"
                                                     : "action substitution index out of range");
        break;
      case Instr::Kind::CallFunction: {
        function::Function& f = function_for(engine, in);
        const std::size_t n = f.arity();
        Value buf[kMaxFusedOperands];
        std::span<const Value> args;
        if (in.fused) {
          if (in.operand_count != n) util::fatal("action argument count differs from the arity");
          if (!read_operands(program, in, stack, subst, buf))
            util::fatal("action operand out of range");
          args = {buf, n};
        } else {
          need(stack, n);
          args = {stack.data() + stack.size() - n, n};
        }
        Value out;
        if (!f.nodes.find_output(args, out)) {
          switch (f.decl.subtype) {
            case ast::FunctionKind::Constructor: out = Value{engine.unionfind.fresh_id()}; break;
            case ast::FunctionKind::Relation: out = sort::kUnitValue; break;
            case ast::FunctionKind::CustomFunction:
              return std::unexpected(EngineError::not_found(
                  fmt::format("No value found for {} {}", f.name(), values_list(args))));
          }
          f.insert_row(args, out, engine.timestamp);
        }
        if (!in.fused) stack.resize(stack.size() - n);
        stack.push_back(out);
        break;
      }
      case Instr::Kind::CallPrimitive: {
        const std::size_t n = in.arity;
        need(stack, n);
        std::span<const Value> args(stack.data() + stack.size() - n, n);
        std::optional<Value> r =
            in.primitive.primitive->apply(args, in.primitive.input, in.primitive.output, &engine);
        if (!r) {
          return std::unexpected(EngineError::primitive_error(
              in.primitive.primitive, std::vector<Value>(args.begin(), args.end())));
        }
        stack.resize(stack.size() - n);
        stack.push_back(*r);
        break;
      }
      case Instr::Kind::Change: {
        function::Function& f = function_for(engine, in);
        const std::size_t n = f.arity();
        need(stack, n);
        std::span<const Value> args(stack.data() + stack.size() - n, n);
        if (in.change == ast::ChangeKind::Delete) {
          f.remove(args, engine.timestamp);
        } else {
          if (f.decl.merge) return std::unexpected(EngineError::subsume_merge_error(f.name()));
          f.subsume(args);
        }
        stack.resize(stack.size() - n);
        break;
      }
      case Instr::Kind::Set: {
        function::Function& f = function_for(engine, in);
        const std::size_t n = f.arity();
        need(stack, n + 1);
        const Value v = stack.back();
        stack.pop_back();
        // The arguments are copied: a merge program may grow the stack it shares with nothing,
        // but runs on this engine, whose tables it may change.
        function::InputVec args(stack.end() - static_cast<std::ptrdiff_t>(n), stack.end());
        if (auto r = set_row(engine, f, args, v); !r) return r;
        stack.resize(stack.size() - n);
        break;
      }
      case Instr::Kind::Union: {
        if (in.fused) {
          Value sides[kMaxFusedOperands];
          if (in.operand_count != 2 || !read_operands(program, in, stack, subst, sides))
            util::fatal("action operand out of range");
          const std::uint64_t root = engine.unionfind.find(sides[0].bits);
          engine.unionfind.union_ids(root, sides[1].bits, in.sort->name());
          break;
        }
        const std::size_t k = in.arity;
        need(stack, k);
        const std::size_t base = stack.size() - k;
        const InternedSymbol sort_name = in.sort->name();
        std::uint64_t root = engine.unionfind.find(stack[base].bits);
        for (std::size_t i = 1; i < k; ++i)
          root = engine.unionfind.union_ids(root, stack[base + i].bits, sort_name);
        stack.resize(base);
        break;
      }
      case Instr::Kind::Extract: {
        need(stack, 2);
        const Value value = stack[stack.size() - 2];
        const auto variants = static_cast<std::int64_t>(stack.back().bits);
        if (auto r = run_extract(engine, value, variants, in.sort); !r) return r;
        stack.resize(stack.size() - 2);
        break;
      }
      case Instr::Kind::Panic:
        return std::unexpected(EngineError::message(fmt::format("Panic: {}", in.message)));
    }
  }
  return {};
}

}  // namespace pelloq::actions
