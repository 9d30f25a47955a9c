// pelloq/sort: what the sorts and primitives need of the engine.
//
// The engine (union-find, term DAG, extractor, action interpreter) is built on top of this layer;
// sorts reach it only through these abstract classes, which the engine implements:
//
//   UnionFind   the root of an e-class id (EqSort::canonicalize, Sort::canonicalize of containers)
//   TermDag     hash-consed output terms: literal and application terms, by id
//   Extractor   the best (cost, term) of a value of any sort
//   EGraph      mutable engine access given to PrimitiveOp::apply while actions run: the
//               union-find, the type registry, the fresh-name generator, and running a lowered
//               action list (the function sort applies function values through it)
//
// Each operation states what the sorts rely on; everything else about the engine is its own.

#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pelloq/ast/query.hpp"
#include "pelloq/ast/resolved.hpp"
#include "pelloq/sort/sort.hpp"

namespace pelloq::ast {
struct SymbolGen;
}  // namespace pelloq::ast

// The lowered actions a function value runs are the lowering's type (core/atoms.hpp, a layer
// above): named here, defined there.
namespace pelloq::core {
template <class H, class L>
struct CoreAction;
}  // namespace pelloq::core

namespace pelloq::sort {

class UnionFind {
 public:
  virtual ~UnionFind() = default;
  // The root of `id`'s class. May shorten the path it walks; roots and the partition never
  // change. An id the union-find never made is a broken invariant of the caller.
  [[nodiscard]] virtual std::uint64_t find(std::uint64_t id) = 0;
};

class TermDag {
 public:
  virtual ~TermDag() = default;
  // The literal term, entered unless an equal term is stored (then the stored one's id).
  [[nodiscard]] virtual TermId lit(const Literal& literal) = 0;
  // The application of `head` to `children` (ids of stored terms; may be empty), entered
  // unless an equal term is stored.
  [[nodiscard]] virtual TermId app(InternedSymbol head, std::vector<TermId> children) = 0;
};

class Extractor {
 public:
  virtual ~Extractor() = default;
  // The best (cost, term) of `value` of sort `sort`: for an equality sort, the best term of its
  // e-class; for any other sort, that sort's Sort::extract_term. Nothing when the value has no
  // term yet.
  [[nodiscard]] virtual std::optional<CostTerm> find_best(Value value, TermDag& dag,
                                                          const SortRef& sort) = 0;
};

class EGraph {
 public:
  virtual ~EGraph() = default;

  // core::ResolvedVar and core::ResolvedCoreAction.
  using ResolvedVar = ast::ResolvedVar<Types>;
  using ResolvedCoreAction = core::CoreAction<ast::CallTarget<Types>, ResolvedVar>;

  [[nodiscard]] virtual UnionFind& union_find() = 0;
  [[nodiscard]] virtual Registry& type_info() = 0;
  // The engine's fresh-name generator, shared with desugaring and type checking.
  [[nodiscard]] virtual ast::SymbolGen& symbol_gen() = 0;

  // Compiles `actions` (resolved core actions whose free variables are `bound`, in order) into
  // an action program that leaves the value of `target` on its stack, runs it on this engine
  // with an empty stack and `bound_values` as the values of `bound`, and answers the value on
  // top of the stack. Running may change the engine as any action does (a constructor call
  // adds a row). Nothing when compiling or running fails or leaves no value.
  [[nodiscard]] virtual std::optional<Value> run_actions_for_value(
      std::span<const ResolvedVar> bound, std::span<const ResolvedCoreAction> actions,
      const ast::AtomTerm<ResolvedVar>& target, std::span<const Value> bound_values) = 0;

  // The root of `value` when `sort` is an equality sort, else `value` unchanged.
  [[nodiscard]] Value find_value(const Sort& sort, Value value) {
    return sort.is_eq_sort() ? Value{union_find().find(value.bits)} : value;
  }
};

}  // namespace pelloq::sort
