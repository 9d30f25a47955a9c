// pelloq/sort: the sort and primitive-operation interfaces.
//
// A sort says how to read a value word and owns whatever stands behind the word (the interning
// table of a container, the process-wide table of big numbers). A primitive operation is a
// built-in function such as "+" or "set-insert". Both are shared objects behind counted handles
// (SortRef, PrimitiveRef); the type registry (registry.hpp) keeps the sorts by name
// and, for each primitive name, its overloads in registration order.
//
//   SortRef s = registry.lookup_sort(InternedSymbol::intern("i64")).value();
//   for (const PrimitiveRef& p : *registry.primitives_named(InternedSymbol::intern("+")))
//     if (auto v = p->apply(args, input_sorts, output_sort, nullptr)) use(*v);
//
// Sorts are compared by name (Sort::name), never by handle identity: several objects may stand
// for one sort (literal_sort makes a new one on every call). The concrete type of a sort is
// recovered with std::dynamic_pointer_cast (downcast<T> below), which stands for the
// type-erased handle of the original design.
//
// Sort and primitive objects may be shared between threads: their operations are const, and the
// sorts that own value tables guard each table with its own lock.

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pelloq/ast/literal.hpp"
#include "pelloq/ast/span.hpp"
#include "pelloq/sort/value.hpp"
#include "pelloq/util/symbol.hpp"

namespace pelloq::constraint {
class SignatureConstraint;
}  // namespace pelloq::constraint

namespace pelloq::sort {

using ast::Literal;
using ast::Span;
using util::InternedSymbol;

// The type registry (registry.hpp), and what the sorts need of the engine (engine.hpp).
class Registry;
class EGraph;
class UnionFind;
class Extractor;
class TermDag;

class Sort;
using SortRef = std::shared_ptr<Sort>;
class PrimitiveOp;
using PrimitiveRef = std::shared_ptr<PrimitiveOp>;

// Extraction cost (saturating sums) and a term of the engine's term DAG, by its id.
using Cost = std::uint64_t;
using TermId = std::uint64_t;
struct CostTerm {
  Cost cost = 0;
  TermId term = 0;
  friend bool operator==(const CostTerm&, const CostTerm&) = default;
};

[[nodiscard]] inline Cost saturating_add(Cost a, Cost b) noexcept {
  Cost r;
  return __builtin_add_overflow(a, b, &r) ? ~Cost{0} : r;
}

class Sort {
 public:
  virtual ~Sort() = default;

  // The sort's name: a base sort's constant name, or the name given at declaration.
  [[nodiscard]] virtual InternedSymbol name() const = 0;
  // True exactly for the sorts of user datatypes, whose values are e-class ids.
  [[nodiscard]] virtual bool is_eq_sort() const { return false; }
  [[nodiscard]] virtual bool is_container() const { return false; }
  // True for a container whose element (key, value, input) sort is an equality sort.
  [[nodiscard]] virtual bool is_eq_container() const { return false; }

  // Calls `callback` for each pair of contained_values(value) whose sort is an equality sort,
  // in list order. Deeper nesting is not visited.
  void for_each_tracked_value(Value value,
                              const std::function<void(const SortRef&, Value)>& callback) const;

  // Replaces `value` by its canonical form under `uf`; answers whether it changed. The default
  // leaves the value alone.
  virtual bool canonicalize(Value& value, UnionFind& uf) const;

  // The head under which the engine's export writes a container value; the sort's name by
  // default.
  [[nodiscard]] virtual InternedSymbol serialized_name(Value value) const;

  // The values inside a container value, with their sorts; empty by default.
  [[nodiscard]] virtual std::vector<std::pair<SortRef, Value>> contained_values(Value value) const;

  // Registers the sort's primitives. Called once by Registry::add_sort, right after the sort
  // entered the registry; `self` is the registered handle.
  virtual void add_primitives(const SortRef& self, Registry& registry) const;

  // The cost and term that write `value`, or nothing when it cannot be written yet (a container
  // whose elements have no term).
  [[nodiscard]] virtual std::optional<CostTerm> extract_term(const EGraph& egraph, Value value,
                                                             Extractor& extractor,
                                                             TermDag& dag) const = 0;

  // The debug text: the base sorts' type names ("I64Sort"), the structure form of the others.
  [[nodiscard]] virtual std::string debug_text() const = 0;
};

// The concrete sort behind `s`, or nullptr when it has another type.
template <class T>
[[nodiscard]] std::shared_ptr<T> downcast(const SortRef& s) {
  return std::dynamic_pointer_cast<T>(s);
}

// What a primitive accepts and gives at one call site, as data: the constraint layer
// (constraint/constraint.hpp) turns it into sort constraints over the call's terms.
//   Fixed     one sort per position, argument sorts then the result sort;
//   AllEqual  every argument of one sort (argument_sort when set, else the first argument's),
//             the result of output_sort when set (else the result is one more argument),
//             exactly `arity` terms when set;
//   Own       a signature of the primitive's own kind, made above this layer (the function
//             sort's).
struct Signature {
  enum class Kind : std::uint8_t { Fixed, AllEqual, Own };
  Kind kind = Kind::Fixed;
  Span span;
  InternedSymbol name;
  std::vector<SortRef> sorts;                                  // Fixed
  std::optional<std::size_t> arity;                            // AllEqual
  SortRef argument_sort;                                       // AllEqual
  SortRef output_sort;                                         // AllEqual
  std::shared_ptr<const constraint::SignatureConstraint> own;  // Own

  [[nodiscard]] static Signature fixed(Span span, InternedSymbol name, std::vector<SortRef> sorts) {
    return Signature{Kind::Fixed, std::move(span), name, std::move(sorts), {}, {}, {}, {}};
  }
  [[nodiscard]] static Signature all_equal(Span span, InternedSymbol name) {
    return Signature{Kind::AllEqual, std::move(span), name, {}, {}, {}, {}, {}};
  }
  [[nodiscard]] static Signature of(std::shared_ptr<const constraint::SignatureConstraint> own) {
    return Signature{Kind::Own, {}, {}, {}, {}, {}, {}, std::move(own)};
  }
  Signature& set_arity(std::size_t n) {
    arity = n;
    return *this;
  }
  Signature& set_argument_sort(SortRef s) {
    argument_sort = std::move(s);
    return *this;
  }
  Signature& set_output_sort(SortRef s) {
    output_sort = std::move(s);
    return *this;
  }
};

class PrimitiveOp {
 public:
  virtual ~PrimitiveOp() = default;

  // The primitive's name, the key of its overload list.
  [[nodiscard]] virtual InternedSymbol name() const = 0;

  // The sorts this primitive accepts and gives at one call site.
  [[nodiscard]] virtual Signature type_constraints(const Span& span) const = 0;

  // Applies the primitive to `args`. `input` and `output` are the sorts chosen for this call
  // (from its SpecializedPrimitive). `egraph` is present while the engine runs actions and
  // absent inside a query. No value means that the primitive does not apply to these arguments
  // (a zero divisor, a failed test, an absent element).
  [[nodiscard]] virtual std::optional<Value> apply(std::span<const Value> args,
                                                   std::span<const SortRef> input,
                                                   const SortRef& output, EGraph* egraph) const = 0;
};

// "Prim(+)".
[[nodiscard]] std::string primitive_debug(const PrimitiveOp& p);

// The sort of a literal: Int i64, Float f64, String String, Bool bool, Unit Unit. Every call
// makes a new sort object, interchangeable with the registered one.
[[nodiscard]] SortRef literal_sort(const Literal& lit);

// Text of a String value (the interned symbol in the low 32 bits) and the value of a text.
[[nodiscard]] inline InternedSymbol string_value_symbol(Value v) {
  return InternedSymbol::from_id(static_cast<std::uint32_t>(v.bits));
}
[[nodiscard]] inline Value string_value(InternedSymbol s) noexcept { return Value{s.id()}; }

// The types bundle through which the front end's resolved tree names sorts and primitives
// (ast/resolved.hpp).
struct Types {
  using SortRef = sort::SortRef;
  using PrimitiveRef = sort::PrimitiveRef;
  [[nodiscard]] static SortRef literal_sort(const Literal& lit) { return sort::literal_sort(lit); }
};

}  // namespace pelloq::sort
