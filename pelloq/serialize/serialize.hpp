// pelloq/serialize: an engine's tables as a serialised e-graph.
//
// serialize_egraph walks the function tables in declaration order and turns every live row
// into a node: the function's name as op, one child per input, the output's e-class as its
// class. A value of an e-class sort points at one node of its class (successive references
// rotate through the class's nodes); any other value becomes a node of its own, its term text
// as op (a container: its head name, with one child per element).
//
//   SerializedGraph g = *serialize_egraph(EngineView{engine, engine.functions, engine.unionfind},
//   {}); serialized_class_id(view, i64, Value{~0ull})    // "i64-18446744073709551615"
//
// Ids are texts: a class is "{sort}-{canonical value word}", a node "function-{row}-{name}",
// "primitive-{class}", "dummy-{class}" (a class none of whose nodes was collected, drawn as
// "[...]") or "split-{inner}". The serialisation changes nothing in the engine beyond what
// canonicalising values does (union-find path shortening, interning of canonical containers).
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "pelloq/function/function.hpp"
#include "pelloq/serialize/graph.hpp"
#include "pelloq/sort/engine.hpp"
#include "pelloq/unionfind/union_find.hpp"

namespace pelloq::serialize {

using ast::Value;
using core::SortRef;
using util::InternedSymbol;

// ---------------------------------------------------------------------------------------------
// Types

// What the serialisation reads of an engine: the engine as the sorts see it (for extraction),
// its function tables in declaration order, and its union-find.
struct EngineView {
  sort::EGraph& egraph;
  const function::FunctionMap& functions;
  unionfind::UnionFind& union_find;
};

struct SerializeConfig {
  std::optional<std::size_t> max_functions;           // none: no limit
  std::optional<std::size_t> max_calls_per_function;  // none: no limit
  std::vector<std::pair<SortRef, Value>> root_eclasses;
};

// What a node id stands for.
struct SerializedNode {
  struct Function {
    InternedSymbol name;
    std::size_t offset;  // the row's position among all stored rows of the function
  };
  struct Primitive {
    Value value;
  };
  struct Dummy {
    Value value;
  };
  struct Split {
    std::shared_ptr<const SerializedNode> inner;
  };
  std::variant<Function, Primitive, Dummy, Split> node;
};

// The failure of an export that a program can cause.
inline constexpr std::string_view kTagWithHyphen = "Tag cannot contain '-' when serializing";

// ---------------------------------------------------------------------------------------------
// Ids

// "{sort name}-{value}" with the value canonicalised through the sort and the union-find;
// kTagWithHyphen when the sort's name contains "-".
[[nodiscard]] std::expected<std::string, std::string> serialized_class_id(const EngineView& view,
                                                                          const SortRef& sort,
                                                                          Value value);

// The id of `node`. A Function id takes no sort, a Primitive or Dummy id needs one (either
// mistake stops the operation); a Split id wraps the inner id as "split-{inner}".
[[nodiscard]] std::expected<std::string, std::string> serialized_node_id(
    const EngineView& view, const SortRef* sort, const SerializedNode& node);

// Reads a node id back: "function-{offset}-{name}" (the name may contain "-"),
// "primitive-{class}" and "dummy-{class}" (the value from the class id), "split-{k}-{inner}"
// (the copy number dropped). Any other prefix stops with "Unknown node ID: {}-{}"; so does a
// malformed number.
[[nodiscard]] SerializedNode parse_serialized_node_id(std::string_view id);

// The value word of a class id: the part after the first "-", in decimal.
[[nodiscard]] Value serialized_class_value(std::string_view class_id);

// ---------------------------------------------------------------------------------------------
// Serialisation

// The serialised graph of the engine's tables under `config`. The only failure a program can
// cause is kTagWithHyphen (a declared sort whose name contains "-").
[[nodiscard]] std::expected<SerializedGraph, std::string> serialize_egraph(
    const EngineView& view, const SerializeConfig& config);

}  // namespace pelloq::serialize
