// Test support for the sort, type-checking and lowering layers: small doubles of the engine
// interfaces (union-find, term DAG, extractor, engine access), a harness that runs program text
// through parsing, desugaring and type checking and evaluates primitive-only expressions, and
// the text of lowered atoms and core actions.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "pelloq/ast/desugar.hpp"
#include "pelloq/ast/parser.hpp"
#include "pelloq/core/atoms.hpp"
#include "pelloq/core/resolved.hpp"
#include "pelloq/sort/engine.hpp"
#include "pelloq/sort/f64.hpp"
#include "pelloq/sort/i64.hpp"
#include "pelloq/sort/sort.hpp"
#include "pelloq/typechecking/type_info.hpp"
#include "pelloq/typechecking/typecheck.hpp"
#include "pelloq/util/fatal.hpp"

namespace pelloq::testing {

using sort::Value;
using util::InternedSymbol;

inline InternedSymbol sym(std::string_view s) { return InternedSymbol::intern(s); }

// Parent links with union by first argument, as the engine's union-find keeps the first root.
class FakeUnionFind final : public sort::UnionFind {
 public:
  std::uint64_t make() {
    parent_.push_back(parent_.size());
    return parent_.size() - 1;
  }
  std::uint64_t find(std::uint64_t id) override {
    while (parent_.at(id) != id) id = parent_[id];
    return id;
  }
  std::uint64_t unite(std::uint64_t a, std::uint64_t b) {
    a = find(a);
    b = find(b);
    parent_[b] = a;
    return a;
  }

 private:
  std::vector<std::uint64_t> parent_;
};

// Terms as their program text, hash-consed by text.
class FakeTermDag final : public sort::TermDag {
 public:
  sort::TermId lit(const ast::Literal& l) override { return intern(ast::fmt_literal(l)); }
  sort::TermId app(InternedSymbol head, std::vector<sort::TermId> children) override {
    std::string t = "(" + std::string(head.str());
    for (sort::TermId c : children) t += " " + texts_.at(c);
    return intern(t + ")");
  }
  const std::string& text(sort::TermId id) const { return texts_.at(id); }
  std::size_t size() const { return texts_.size(); }

 private:
  sort::TermId intern(std::string t) {
    auto [it, added] = index_.emplace(t, texts_.size());
    if (added) texts_.push_back(std::move(t));
    return it->second;
  }
  std::vector<std::string> texts_;
  std::unordered_map<std::string, sort::TermId> index_;
};

class FakeEGraph;

// E-class values get the term and cost a test sets for their root; other values their sort's
// own term.
class FakeExtractor final : public sort::Extractor {
 public:
  FakeExtractor(FakeEGraph& egraph, FakeUnionFind& uf) : egraph_(egraph), uf_(uf) {}
  std::map<std::uint64_t, std::pair<sort::Cost, std::string>> classes;  // root -> (cost, head)

  std::optional<sort::CostTerm> find_best(Value v, sort::TermDag& dag,
                                          const sort::SortRef& s) override;

 private:
  FakeEGraph& egraph_;
  FakeUnionFind& uf_;
};

// Engine access: the registry, a generator, the union-find, and a tiny interpreter of lowered
// calls (primitives, and table functions with rows a test sets; a missing constructor row gets a
// fresh id, a missing custom row fails).
class FakeEGraph final : public sort::EGraph {
 public:
  typechecking::TypeInfo types;
  ast::SymbolGen gen;
  FakeUnionFind uf;
  std::map<std::pair<std::uint32_t, std::vector<std::uint64_t>>, Value> rows;
  int actions_run = 0;

  sort::UnionFind& union_find() override { return uf; }
  typechecking::TypeInfo& type_info() override { return types; }
  ast::SymbolGen& symbol_gen() override { return gen; }

  std::optional<Value> run_actions_for_value(std::span<const core::ResolvedVar> bound,
                                             std::span<const core::ResolvedCoreAction> actions,
                                             const core::ResolvedTerm& target,
                                             std::span<const Value> values) override {
    ++actions_run;
    std::vector<std::pair<core::ResolvedVar, Value>> env;
    for (std::size_t i = 0; i < bound.size(); ++i) env.emplace_back(bound[i], values[i]);
    auto value_of = [&](const core::ResolvedTerm& t) -> std::optional<Value> {
      if (const ast::Literal* l = core::term_literal(t)) return literal_value(*l);
      for (auto it = env.rbegin(); it != env.rend(); ++it) {
        if (it->first == *core::term_var(t)) return it->second;
      }
      return std::nullopt;
    };
    for (const auto& a : actions) {
      if (const auto* let = std::get_if<core::ResolvedCoreAction::Let>(&a.node)) {
        std::vector<Value> args;
        for (const auto& t : let->args) {
          auto v = value_of(t);
          if (!v) return std::nullopt;
          args.push_back(*v);
        }
        std::optional<Value> r;
        if (const auto* p = let->head.as_primitive()) {
          r = p->primitive->apply(args, p->input, p->output, this);
        } else {
          const core::FuncType& f = *let->head.as_func();
          std::vector<std::uint64_t> key;
          for (Value v : args) key.push_back(v.bits);
          auto it = rows.find({f.name.id(), key});
          if (it != rows.end()) {
            r = it->second;
          } else if (f.subtype == ast::FunctionKind::Constructor) {
            r = Value{uf.make()};
            rows[{f.name.id(), key}] = *r;
          }
        }
        if (!r) return std::nullopt;
        env.emplace_back(let->var, *r);
      } else if (const auto* lt = std::get_if<core::ResolvedCoreAction::LetTerm>(&a.node)) {
        auto v = value_of(lt->term);
        if (!v) return std::nullopt;
        env.emplace_back(lt->var, *v);
      } else {
        return std::nullopt;
      }
    }
    return value_of(target);
  }

  static Value literal_value(const ast::Literal& l) {
    switch (l.kind()) {
      case ast::LiteralKind::Int: return sort::i64_value(l.as_int());
      case ast::LiteralKind::Float: return sort::f64_value(l.as_float());
      case ast::LiteralKind::String: return sort::string_value(l.as_string());
      case ast::LiteralKind::Bool: return sort::bool_value(l.as_bool());
      case ast::LiteralKind::Unit: return sort::kUnitValue;
    }
    return sort::kUnitValue;
  }
};

inline std::optional<sort::CostTerm> FakeExtractor::find_best(Value v, sort::TermDag& dag,
                                                              const sort::SortRef& s) {
  if (s->is_eq_sort()) {
    auto it = classes.find(uf_.find(v.bits));
    if (it == classes.end()) return std::nullopt;
    return sort::CostTerm{it->second.first, dag.app(sym(it->second.second), {})};
  }
  return s->extract_term(egraph_, v, *this, dag);
}

// Runs program text through the front end and the type checker, one source command at a time
// like the engine does, against the registry and generator of a FakeEGraph.
class Harness {
 public:
  FakeEGraph engine;
  ast::Parser parser;
  typechecking::TypeInfo& types = engine.types;

  // The resolved commands of `text`, or the first error's text.
  std::expected<std::vector<core::ResolvedCommand>, std::string> run(std::string_view text) {
    auto parsed = ast::parse_program(parser, std::nullopt, text);
    if (!parsed) return std::unexpected(parsed.error().text());
    std::vector<core::ResolvedCommand> out;
    for (ast::Command& c : *parsed) {
      std::vector<ast::Command> one;
      one.push_back(std::move(c));
      auto norm = ast::desugar_program(std::move(one), parser);
      if (!norm) return std::unexpected(norm.error().message());
      auto resolved = typechecking::typecheck_program(types, parser.symbol_gen, *norm);
      if (!resolved) return std::unexpected(resolved.error().text());
      for (auto& r : *resolved) out.push_back(std::move(r));
    }
    return out;
  }

  // The error text of `text`, or "" when it type-checks.
  std::string error(std::string_view text) {
    auto r = run(text);
    return r ? std::string() : r.error();
  }

  // The resolved expression of the bare expression `text`.
  std::expected<core::ResolvedExpr, std::string> expr(std::string_view text) {
    auto r = run(text);
    if (!r) return std::unexpected(r.error());
    if (r->size() != 1) return std::unexpected("not one command");
    const auto* a = std::get_if<core::ResolvedCommand::Action>(&r->back().node);
    if (a == nullptr) return std::unexpected("not an action");
    const auto* e = std::get_if<core::ResolvedAction::Expr>(&a->action.node);
    if (e == nullptr) return std::unexpected("not an expression");
    return e->expr;
  }

  // The value of a resolved expression whose calls are all primitives.
  std::optional<Value> eval(const core::ResolvedExpr& e, bool with_engine = false) {
    if (const auto* l = e.as_lit()) return FakeEGraph::literal_value(l->value);
    const auto* c = e.as_call();
    if (c == nullptr) return std::nullopt;
    std::vector<Value> args;
    for (const auto& a : c->args) {
      auto v = eval(a, with_engine);
      if (!v) return std::nullopt;
      args.push_back(*v);
    }
    const auto* p = c->head.as_primitive();
    if (p == nullptr) return std::nullopt;
    return p->primitive->apply(args, p->input, p->output, with_engine ? &engine : nullptr);
  }

  // Type-checks and evaluates `text`; stops the test when it does not type-check.
  std::optional<Value> eval(std::string_view text, bool with_engine = false) {
    auto e = expr(text);
    if (!e) {
      ADD_FAILURE() << text << ": " << e.error();
      return std::nullopt;
    }
    return eval(*e, with_engine);
  }

  // The output sort's name of the expression `text`.
  std::string sort_of(std::string_view text) {
    auto e = expr(text);
    if (!e) return "error: " + e.error();
    return std::string(core::expr_output_sort(*e)->name().str());
  }

  // The resolved rule of the rule (or rewrite) command that ends `text`; the commands before
  // it are run first.
  std::expected<core::ResolvedRule, std::string> rule(std::string_view text) {
    auto r = run(text);
    if (!r) return std::unexpected(r.error());
    if (r->empty()) return std::unexpected("no command");
    const auto* c = std::get_if<core::ResolvedCommand::Rule>(&r->back().node);
    if (c == nullptr) return std::unexpected("not a rule");
    return c->rule;
  }

  // The resolved facts of the `check` command that ends `text`.
  std::expected<std::vector<core::ResolvedFact>, std::string> check_facts(std::string_view text) {
    auto r = run(text);
    if (!r) return std::unexpected(r.error());
    if (r->empty()) return std::unexpected("no command");
    const auto* c = std::get_if<core::ResolvedCommand::Check>(&r->back().node);
    if (c == nullptr) return std::unexpected("not a check");
    return c->facts;
  }

  // The rule of the single `rule` command `text`, desugared but not type-checked.
  std::expected<ast::Rule, std::string> parse_rule(std::string_view text) {
    auto parsed = ast::parse_program(parser, std::nullopt, text);
    if (!parsed) return std::unexpected(parsed.error().text());
    auto norm = ast::desugar_program(std::move(*parsed), parser);
    if (!norm) return std::unexpected(norm.error().message());
    if (norm->size() != 1) return std::unexpected("not one command");
    const auto* c = std::get_if<ast::NormCommand::Rule>(&norm->front().node);
    if (c == nullptr) return std::unexpected("not a rule");
    return c->rule;
  }
};

// Lowered forms as text, so that a whole lowering compares at once. A Var term is its name, a
// Global term its name after "^", a Literal term its text; an atom is "(head terms...)", with
// "=" for the equality head; atoms are joined by single spaces. Core actions are "let v = (f
// a)", "let-term v = t", "set (f a) v", "delete (f a)", "subsume (f a)", "union a b",
// "extract t n" and "panic \"text\"", joined by "; ".
template <class L>
std::string term_text(const core::AtomTerm<L>& t) {
  if (const ast::Literal* l = core::term_literal(t)) return ast::fmt_literal(*l);
  const std::string name(ast::node_name(*core::term_var(t)).str());
  return core::is_global(t) ? "^" + name : name;
}

template <class H>
std::string head_text(const H& h) {
  return std::string(ast::node_name(h).str());
}
template <class H>
std::string head_text(const core::AtomHead<H>& h) {
  return h.is_value_eq() ? "=" : head_text(*h.as_call());
}
inline std::string head_text(const core::SpecializedPrimitive& p) {
  return std::string(p.primitive->name().str());
}

template <class L>
std::string call_text(const std::string& head, const std::vector<core::AtomTerm<L>>& args) {
  std::string out = "(" + head;
  for (const auto& t : args) out += " " + term_text(t);
  return out + ")";
}

template <class Head, class L>
std::string atom_text(const core::GenericAtom<Head, L>& a) {
  return call_text(head_text(a.head), a.args);
}

template <class Atoms>
std::string atoms_text(const Atoms& atoms) {
  std::string out;
  for (const auto& a : atoms) {
    if (!out.empty()) out += ' ';
    out += atom_text(a);
  }
  return out;
}

template <class H, class L>
std::string action_text(const core::CoreAction<H, L>& action) {
  using A = core::CoreAction<H, L>;
  switch (action.kind()) {
    case A::Kind::Let: {
      const auto& a = std::get<typename A::Let>(action.node);
      return "let " + std::string(ast::node_name(a.var).str()) + " = " +
             call_text(head_text(a.head), a.args);
    }
    case A::Kind::LetTerm: {
      const auto& a = std::get<typename A::LetTerm>(action.node);
      return "let-term " + std::string(ast::node_name(a.var).str()) + " = " + term_text(a.term);
    }
    case A::Kind::Extract: {
      const auto& a = std::get<typename A::Extract>(action.node);
      return "extract " + term_text(a.term) + " " + term_text(a.variants);
    }
    case A::Kind::Set: {
      const auto& a = std::get<typename A::Set>(action.node);
      return "set " + call_text(head_text(a.head), a.args) + " " + term_text(a.value);
    }
    case A::Kind::Change: {
      const auto& a = std::get<typename A::Change>(action.node);
      return std::string(a.change == ast::ChangeKind::Delete ? "delete " : "subsume ") +
             call_text(head_text(a.head), a.args);
    }
    case A::Kind::Union: {
      const auto& a = std::get<typename A::Union>(action.node);
      return "union " + term_text(a.left) + " " + term_text(a.right);
    }
    case A::Kind::Panic:
      return "panic \"" + std::get<typename A::Panic>(action.node).message + "\"";
  }
  return "?";
}

template <class Actions>
std::string actions_text(const Actions& actions) {
  std::string out;
  for (const auto& a : actions) {
    if (!out.empty()) out += "; ";
    out += action_text(a);
  }
  return out;
}

}  // namespace pelloq::testing
