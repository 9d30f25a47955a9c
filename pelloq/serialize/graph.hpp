// pelloq/serialize: the serialised e-graph and the passes and writers over it.
//
// A SerializedGraph is a flat picture of an engine's tables: nodes keyed by a text id, each in
// one e-class (also a text id), with a type name per class. It is what the command-line program
// exports; serialize.hpp builds one from an engine, this header owns everything after that:
//
//   SerializedGraph g = serialize_egraph(view, {});
//   g.split_classes(is_primitive);          // optional post-passes
//   g.inline_leaves();
//   if (auto r = write_json_file(g, "prog.json"); !r) report(r.error());
//
// Both maps keep first-insertion order; inserting an existing id replaces the entry in place.
// Nothing here looks at an engine: the graph is plain data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelloq/util/ordered_map.hpp"

namespace pelloq::serialize {

using NodeId = std::string;
using ClassId = std::string;

// ---------------------------------------------------------------------------------------------
// Types

struct Node {
  std::string op;
  std::vector<NodeId> children;  // argument order
  ClassId eclass;
  double cost = 1.0;
  bool subsumed = false;

  // Leaf inlining: the op before the first pass that inlined a child, and one entry per child
  // at that time (the inlined op, or none for a child still drawn as an edge). Empty until a
  // pass inlines something into this node; never written out.
  std::string inline_head;
  std::vector<std::optional<std::string>> inline_args;

  friend bool operator==(const Node&, const Node&) = default;
};

struct ClassData {
  std::optional<std::string> type;
  friend bool operator==(const ClassData&, const ClassData&) = default;
};

// The entry of a child that stays an edge, in an op built by leaf inlining.
inline constexpr std::string_view kInlineHole = "\u00b7";

struct StringHash {
  [[nodiscard]] std::uint64_t operator()(const std::string& s) const noexcept {
    return std::hash<std::string_view>{}(s);
  }
};

using NodeMap = util::InsertionOrderedMap<NodeId, Node, StringHash>;
using ClassMap = util::InsertionOrderedMap<ClassId, ClassData, StringHash>;

class SerializedGraph {
 public:
  NodeMap nodes;
  std::vector<ClassId> root_eclasses;
  ClassMap class_data;

  // ---------------------------------------------------------------------------------------------
  // Passes

  // Gives every node that `selected` picks one copy per use: each (parent, argument position)
  // that names it gets its own copy "split-{k}-{id}" (k counting the uses from 0 in node
  // order, then argument order), in an e-class "split-{k}-{class}" of its own with the class's
  // data. The copies take the original's place in `nodes`; a selected node nothing uses stays
  // as it is, and a class left without nodes leaves class_data. Stops with "Multiple nodes in
  // one e-class should be split. E-class: {} Nodes: {}" when one class holds two selected nodes.
  void split_classes(const std::function<bool(const NodeId&, const Node&)>& selected);

  // One pass of leaf inlining. A leaf (a node without children) that is the only node of its
  // e-class and is used by some node is folded into every node that uses it: the user's op
  // becomes "op(a, b, ...)" with one entry per argument, the leaf's op for an inlined one and
  // "·" for one still drawn as an edge (a later pass fills the "·" entries in order), its cost
  // grows by the leaf's cost and the leaf leaves its children. Inlined leaves leave `nodes`,
  // and their classes leave class_data. Leaves are chosen before the pass changes anything, so
  // a node that becomes a leaf here can be inlined by the next pass.
  // Answers whether anything was inlined.
  bool inline_leaves();
};

// ---------------------------------------------------------------------------------------------
// Writers

// The JSON document: {"nodes": {...}, "root_eclasses": [...], "class_data": {...}}, two spaces
// of indent per level, a non-finite cost as null, no final line feed.
[[nodiscard]] std::string to_json_text(const SerializedGraph& graph);

// The Graphviz DOT text: one cluster "cluster_{class}" inside a subgraph "outer_{class}" per
// e-class, every node an HTML-like table label with one port per argument, edges from the
// argument's port.
[[nodiscard]] std::string to_dot_text(const SerializedGraph& graph);

// Create or truncate `path` and write the document; the error is a text naming the path.
[[nodiscard]] std::expected<void, std::string> write_json_file(const SerializedGraph& graph,
                                                               const std::filesystem::path& path);
[[nodiscard]] std::expected<void, std::string> write_dot_file(const SerializedGraph& graph,
                                                              const std::filesystem::path& path);

// Renders the DOT text to a temporary file and runs the Graphviz `dot` program, found on the
// program search path, as `dot -Tsvg -o{path} {temporary file}`: an argument list, no shell.
// Blocks until `dot` ends. The error is what `dot` wrote to its standard error when it ends
// with a non-zero status, or a text saying why it could not be started.
[[nodiscard]] std::expected<void, std::string> write_svg_file(const SerializedGraph& graph,
                                                              const std::filesystem::path& path);

// The lower-level step of write_svg_file: runs `program` (looked up on the search path) on an
// existing DOT file. Exposed so the failure paths can be tested with a stand-in program.
[[nodiscard]] std::expected<void, std::string> run_dot(const std::string& program,
                                                       const std::filesystem::path& dot_file,
                                                       const std::filesystem::path& svg_path);

}  // namespace pelloq::serialize
