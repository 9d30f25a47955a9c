#include "pelloq/serialize/graph.hpp"

#include <fmt/format.h>

#include "pelloq/util/fatal.hpp"

namespace pelloq::serialize {

namespace {

// Builds a map with the same rule as the graph's (first insertion order, replace in place).
template <class Map, class K, class V>
void put(Map& map, const K& key, V&& value) {
  map.insert_or_assign(key, std::forward<V>(value));
}

// The op of a node whose inline entries changed.
std::string inline_op(const Node& n) {
  std::string op = n.inline_head;
  op += '(';
  for (std::size_t i = 0; i < n.inline_args.size(); ++i) {
    if (i > 0) op += ", ";
    if (n.inline_args[i]) {
      op += *n.inline_args[i];
    } else {
      op += kInlineHole;
    }
  }
  op += ')';
  return op;
}

}  // namespace

void SerializedGraph::split_classes(
    const std::function<bool(const NodeId&, const Node&)>& selected) {
  // The selected nodes by class: two in one class cannot both get classes of their own under
  // the class's name.
  util::InsertionOrderedMap<ClassId, std::vector<NodeId>, StringHash> by_class;
  util::InsertionOrderedMap<NodeId, std::vector<NodeId>, StringHash> copies;  // id -> copy ids
  for (const auto& [id, node] : nodes) {
    if (selected(id, node)) by_class[node.eclass].push_back(id);
  }
  for (const auto& [eclass, ids] : by_class) {
    if (ids.size() > 1) {
      std::string list;
      for (std::size_t i = 0; i < ids.size(); ++i)
        list += fmt::format("{}\"{}\"", i ? ", " : "", ids[i]);
      util::fatal(fmt::format(
          "Multiple nodes in one e-class should be split. E-class: {} Nodes: [{}]", eclass, list));
    }
    copies.insert_or_assign(ids.front(), std::vector<NodeId>{});
  }
  if (copies.empty()) return;

  // Point every use at a copy of its own, counting the uses of each selected node.
  for (auto& [id, node] : nodes) {
    for (NodeId& child : node.children) {
      if (std::vector<NodeId>* cs = copies.find(child)) {
        NodeId copy = fmt::format("split-{}-{}", cs->size(), child);
        cs->push_back(copy);
        child = std::move(copy);
      }
    }
  }

  NodeMap out;
  out.reserve(nodes.size());
  util::InsertionOrderedMap<ClassId, std::vector<ClassId>, StringHash>
      new_classes;  // old -> copies
  util::InsertionOrderedSet<ClassId, StringHash> used_classes;
  for (auto& [id, node] : nodes) {
    const std::vector<NodeId>* cs = copies.find(id);
    if (cs == nullptr || cs->empty()) {
      used_classes.insert(node.eclass);
      put(out, id, std::move(node));
      continue;
    }
    for (std::size_t k = 0; k < cs->size(); ++k) {
      Node copy = node;
      copy.eclass = fmt::format("split-{}-{}", k, node.eclass);
      new_classes[node.eclass].push_back(copy.eclass);
      put(out, (*cs)[k], std::move(copy));
    }
  }
  nodes = std::move(out);

  ClassMap classes;
  classes.reserve(class_data.size());
  for (const auto& [eclass, data] : class_data) {
    if (used_classes.contains(eclass)) put(classes, eclass, data);
    if (const std::vector<ClassId>* cs = new_classes.find(eclass)) {
      for (const ClassId& c : *cs) put(classes, c, data);
    }
  }
  class_data = std::move(classes);
}

bool SerializedGraph::inline_leaves() {
  // Nodes per class and users per node, as the graph stands before the pass.
  util::InsertionOrderedMap<ClassId, std::size_t, StringHash> class_size;
  util::InsertionOrderedSet<NodeId, StringHash> used;
  for (const auto& [id, node] : nodes) {
    ++class_size[node.eclass];
    for (const NodeId& c : node.children) used.insert(c);
  }
  util::InsertionOrderedSet<NodeId, StringHash> leaves;
  for (const auto& [id, node] : nodes) {
    if (node.children.empty() && *class_size.find(node.eclass) == 1 && used.contains(id))
      leaves.insert(id);
  }
  if (leaves.empty()) return false;

  NodeMap out;
  out.reserve(nodes.size());
  util::InsertionOrderedSet<ClassId, StringHash> dropped_classes;
  for (auto& [id, node] : nodes) {
    if (leaves.contains(id)) {
      dropped_classes.insert(node.eclass);
      continue;
    }
    bool any = false;
    for (const NodeId& c : node.children) any = any || leaves.contains(c);
    if (any) {
      if (node.inline_args.empty()) {
        node.inline_head = node.op;
        node.inline_args.assign(node.children.size(), std::nullopt);
      }
      // The k-th hole of the entries stands for the k-th remaining child.
      std::vector<NodeId> kept;
      std::size_t child = 0;
      for (std::optional<std::string>& arg : node.inline_args) {
        if (arg) continue;
        const NodeId& c = node.children[child++];
        if (leaves.contains(c)) {
          const Node& leaf = *nodes.find(c);
          arg = leaf.op;
          node.cost += leaf.cost;
        } else {
          kept.push_back(c);
        }
      }
      node.children = std::move(kept);
      node.op = inline_op(node);
    }
    put(out, id, std::move(node));
  }
  nodes = std::move(out);

  ClassMap classes;
  classes.reserve(class_data.size());
  for (const auto& [eclass, data] : class_data) {
    if (!dropped_classes.contains(eclass)) put(classes, eclass, data);
  }
  class_data = std::move(classes);
  return true;
}

}  // namespace pelloq::serialize
