// The serialised e-graph: ids, the walk over an engine's tables, the split and leaf-inlining
// passes, and the JSON, DOT and SVG writers.
#include "pelloq/serialize/serialize.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pelloq/engine/egraph.hpp"
#include "pelloq/sort/eq.hpp"
#include "pelloq/sort/i64.hpp"
#include "pelloq/util/fatal.hpp"

namespace pelloq::serialize {
namespace {

namespace fs = std::filesystem;
using Ids = std::vector<std::string>;

EngineView view_of(engine::EGraph& e) { return EngineView{e, e.functions, e.unionfind}; }

// EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
// returns a graph. After a failed run the engine is still serialised, and a failed serialisation
// gives an empty graph, so later checks in the calling test may fail as a consequence.
SerializedGraph serialize_program(engine::EGraph& e, std::string_view program,
                                  const SerializeConfig& config = {}) {
  auto r = e.parse_and_run_program(std::nullopt, program);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
  auto g = serialize_egraph(view_of(e), config);
  EXPECT_TRUE(g.has_value()) << (g ? "" : g.error());
  return g ? std::move(*g) : SerializedGraph{};
}

// The ids come in the graph's own iteration order, without sorting, so comparing them with a list
// also checks the order in which nodes were inserted.
Ids node_ids(const SerializedGraph& g) {
  Ids ids;
  for (const auto& [id, node] : g.nodes) ids.push_back(id);
  return ids;
}

Ids class_ids(const SerializedGraph& g) {
  Ids ids;
  for (const auto& [id, data] : g.class_data) ids.push_back(id);
  return ids;
}

// The reference points into `g`, so the graph must outlive it. An unknown id throws, which
// GoogleTest reports as a failure of that test, where a null pointer would end the whole run.
const Node& node(const SerializedGraph& g, const std::string& id) {
  const Node* n = g.nodes.find(id);
  if (n == nullptr) throw std::runtime_error("no node " + id);
  return *n;
}

// Catches just the fatal stop; another kind of exception passes through and fails the test. "(no
// stop)" marks a normal return, so tests that do not care about the wording compare against it.
std::string fatal_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const util::FatalError& e) {
    return e.what();
  }
  return "(no stop)";
}

// A temporary directory removed at the end of the test.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer of our own and
    // not a literal.
    std::string tmpl = (fs::temp_directory_path() / "pelloq-serialize-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // With an error code, remove_all reports a file system failure here instead of throwing out of
    // the destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Binary mode keeps the bytes as written, since the result is compared exactly with the writers'
// text. A file that cannot be opened reads as empty text.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool dot_available() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  // Looks for an executable `dot` in the PATH entries from left to right. Empty entries are
  // skipped, and an unset PATH has no entries, so the answer is then false.
  for (std::string d; std::getline(dirs, d, ':');)
    if (!d.empty() && ::access((fs::path(d) / "dot").c_str(), X_OK) == 0) return true;
  return false;
}

// ---------------------------------------------------------------------------------------------
// Ids

TEST(SerializeIds, ClassIdIsSortNameAndUnsignedWord) {
  engine::EGraph e;
  const SortRef i64 = std::make_shared<sort::I64Sort>();
  // The value is written as its raw 64-bit word, without the sign its sort gives it: -1 becomes
  // 2^64 - 1, or 18446744073709551615.
  EXPECT_EQ(serialized_class_id(view_of(e), i64, Value{static_cast<std::uint64_t>(-1)}),
            "i64-18446744073709551615");
  EXPECT_EQ(serialized_class_id(view_of(e), i64, Value{5}), "i64-5");
  EXPECT_EQ(serialized_class_value("i64-18446744073709551615"), Value{18446744073709551615u});

  // An e-class value is made canonical first.
  const SortRef math = std::make_shared<sort::EqSort>(InternedSymbol::intern("Math"));
  // Joining the two ids keeps `a` as the representative, so asking for the class of `b` has to
  // give the number of `a`.
  const auto a = e.unionfind.fresh_id(), b = e.unionfind.fresh_id();
  e.unionfind.union_ids(a, b, InternedSymbol::intern("Math"));
  EXPECT_EQ(serialized_class_id(view_of(e), math, Value{b}), fmt::format("Math-{}", a));

  // The hyphen separates the sort from the value in an id, so a sort name that has one is refused
  // with an error value.
  const SortRef hyphen = std::make_shared<sort::EqSort>(InternedSymbol::intern("my-sort"));
  EXPECT_EQ(serialized_class_id(view_of(e), hyphen, Value{a}).error(), kTagWithHyphen);
}

TEST(SerializeIds, NodeIdsAndTheirReadBack) {
  engine::EGraph e;
  const SortRef i64 = std::make_shared<sort::I64Sort>();
  // The offset stands before the name, so the name can run to the end of the id and hold hyphens
  // itself: "function-3-my-fn" reads back as offset 3 and name "my-fn". No sort goes into this id,
  // hence the null pointer.
  SerializedNode fn{SerializedNode::Function{InternedSymbol::intern("my-fn"), 3}};
  EXPECT_EQ(serialized_node_id(view_of(e), nullptr, fn), "function-3-my-fn");
  const SerializedNode fn_back = parse_serialized_node_id("function-3-my-fn");
  const auto* f = std::get_if<SerializedNode::Function>(&fn_back.node);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->offset, 3u);
  EXPECT_EQ(f->name.str(), "my-fn");

  SerializedNode prim{SerializedNode::Primitive{Value{static_cast<std::uint64_t>(-1)}}};
  EXPECT_EQ(serialized_node_id(view_of(e), &i64, prim), "primitive-i64-18446744073709551615");
  SerializedNode dummy{SerializedNode::Dummy{Value{7}}};
  EXPECT_EQ(serialized_node_id(view_of(e), &i64, dummy), "dummy-i64-7");
  // A split node wraps another node, and its id is "split-" before the id of the inner node,
  // formed with the same sort. No copy number appears here; the split pass adds one, as in
  // "split-0-primitive-i64-1".
  SerializedNode split{SerializedNode::Split{std::make_shared<const SerializedNode>(prim)}};
  EXPECT_EQ(serialized_node_id(view_of(e), &i64, split),
            "split-primitive-i64-18446744073709551615");

  const SerializedNode p_back = parse_serialized_node_id("primitive-i64-5");
  const auto* p = std::get_if<SerializedNode::Primitive>(&p_back.node);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->value, Value{5});
  const SerializedNode d_back = parse_serialized_node_id("dummy-Math-12");
  const auto* d = std::get_if<SerializedNode::Dummy>(&d_back.node);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->value, Value{12});
  // A copy made by the split pass: the copy number is dropped, the rest is the copied node.
  const SerializedNode s_back = parse_serialized_node_id("split-2-primitive-i64-5");
  const auto* s = std::get_if<SerializedNode::Split>(&s_back.node);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(std::holds_alternative<SerializedNode::Primitive>(s->inner->node));

  // An unknown prefix and an offset that is not a number are both fatal stops, not error values,
  // so callers must pass ids of the forms above.
  EXPECT_EQ(fatal_text([] { (void)parse_serialized_node_id("node-3-f"); }),
            "Unknown node ID: node-3-f");
  EXPECT_NE(fatal_text([] { (void)parse_serialized_node_id("function-x-f"); }), "(no stop)");
  // A primitive id needs its sort, a function id takes none.
  EXPECT_NE(fatal_text([&] { (void)serialized_node_id(view_of(e), nullptr, prim); }), "(no stop)");
  EXPECT_NE(fatal_text([&] { (void)serialized_node_id(view_of(e), &i64, fn); }), "(no stop)");
}

// ---------------------------------------------------------------------------------------------
// The walk over the tables

TEST(SerializeEGraph, EmptyEngineAndHiddenFunctionsGiveAnEmptyGraph) {
  const char* empty = "{\n  \"nodes\": {},\n  \"root_eclasses\": [],\n  \"class_data\": {}\n}";
  engine::EGraph e;
  EXPECT_EQ(to_json_text(serialize_program(e, "")), empty);
  // A global becomes a function of its own, hidden from the picture.
  engine::EGraph g;
  EXPECT_EQ(to_json_text(serialize_program(g, "(let x 1) (let s \"a\")")), empty);
}

TEST(SerializeEGraph, CallsPrimitivesAndClasses) {
  engine::EGraph e;
  SerializedGraph g = serialize_program(e, R"(
    (datatype Math (Num i64) (Add Math Math :cost 3))
    (function my-fn (Math) i64 :no-merge)
    (Add (Num 1) (Num -1))
    (set (my-fn (Num 1)) 5)
    (set (my-fn (Num -1)) 5)
  )");
  // A call's arguments come before the call itself, so the value 1 precedes `Num` of 1. The tables
  // follow in the order of their declarations: both rows of `Num`, then `Add`, then `my-fn` after
  // its output value 5.
  EXPECT_EQ(node_ids(g),
            (Ids{"primitive-i64-1", "function-0-Num", "primitive-i64-18446744073709551615",
                 "function-1-Num", "function-0-Add", "primitive-i64-5", "function-0-my-fn",
                 "function-1-my-fn"}));
  // Classes are recorded in another order than nodes: the class of a call comes before those of
  // its arguments, so Math-0 precedes i64-1 although the node of the value 1 is inserted first.
  EXPECT_EQ(class_ids(g),
            (Ids{"Math-0", "i64-1", "Math-1", "i64-18446744073709551615", "Math-2", "i64-5"}));
  EXPECT_EQ(node(g, "function-0-Add").children, (Ids{"function-0-Num", "function-1-Num"}));
  EXPECT_EQ(node(g, "function-0-Add").cost, 3.0);
  EXPECT_EQ(node(g, "function-0-Num").children, (Ids{"primitive-i64-1"}));
  // The id carries the unsigned word, while the text shown for the node is the signed number.
  EXPECT_EQ(node(g, "primitive-i64-18446744073709551615").op, "-1");
  // Calls that yield 5 share the class of the value 5.
  EXPECT_EQ(node(g, "function-0-my-fn").eclass, "i64-5");
  EXPECT_EQ(node(g, "primitive-i64-5").eclass, "i64-5");
  EXPECT_EQ(g.class_data.find("Math-0")->type, "Math");
  EXPECT_EQ(g.class_data.find("i64-5")->type, "i64");
  EXPECT_TRUE(g.root_eclasses.empty());
}

TEST(SerializeEGraph, ReferencesRotateThroughTheNodesOfAClass) {
  engine::EGraph e;
  SerializedGraph g = serialize_program(e, R"(
    (datatype M (Num i64) (Pair M M))
    (union (Num 1) (Num 2))
    (union (Num 1) (Num 3))
    (Pair (Num 1) (Num 1))
  )");
  // The class of the three Num nodes, in collection order a, b, c: their own outputs take
  // three turns (b, c, a), then the pair's arguments pick b and c.
  Ids nums;
  // The nodes are found by their op, so the test does not depend on which row offsets are left
  // after the unions.
  for (const auto& [id, n] : g.nodes)
    if (n.op == "Num") nums.push_back(id);
  ASSERT_EQ(nums.size(), 3u);
  const Node* pair = nullptr;
  for (const auto& [id, n] : g.nodes)
    if (n.op == "Pair") pair = &n;
  ASSERT_NE(pair, nullptr);
  // The outputs have used positions 1, 2 and 0 of the three nodes. The pair's arguments take the
  // fourth and fifth turns, and 4 mod 3 is 1 and 5 mod 3 is 2. Changing the order of the walk
  // would change these picks.
  EXPECT_EQ(pair->children, (Ids{nums[1], nums[2]}));
}

TEST(SerializeEGraph, StaleRowsLeaveGapsAndSubsumedRowsAreMarked) {
  engine::EGraph e;
  SerializedGraph g = serialize_program(e, R"(
    (function f (i64) i64 :no-merge)
    (set (f 0) 10)
    (set (f 1) 11)
    (set (f 2) 12)
    (delete (f 1))
    (datatype M (A) (B))
    (A)
    (B)
    (subsume (B))
  )");
  Ids fs_ids;
  for (const auto& [id, n] : g.nodes)
    if (n.op == "f") fs_ids.push_back(id);
  // The number in a function id is the row's place in its table, not a running count, so deleting
  // the middle row leaves 0 and 2. Subsumed rows, unlike deleted ones, stay in the graph with a
  // flag.
  EXPECT_EQ(fs_ids, (Ids{"function-0-f", "function-2-f"}));
  EXPECT_FALSE(node(g, "function-0-A").subsumed);
  EXPECT_TRUE(node(g, "function-0-B").subsumed);
}

TEST(SerializeEGraph, LimitsLeaveDummyNodesForUnseenClasses) {
  const char* program = "(datatype Math (Num i64) (Add Math Math)) (Add (Num 1) (Num 2))";
  engine::EGraph e;
  SerializeConfig one_row;
  // With one row per function, the walk takes `(Num 1)` and leaves out `(Num 2)`. `Add` still
  // refers to the class of the second, Math-1, so a dummy node stands in for it and the edge has a
  // target.
  one_row.max_calls_per_function = 1;
  SerializedGraph g = serialize_program(e, program, one_row);
  // Arguments are serialised before their call is inserted.
  EXPECT_EQ(node_ids(g),
            (Ids{"primitive-i64-1", "function-0-Num", "dummy-Math-1", "function-0-Add"}));
  // Copied: GCC 14 takes a reference returned from a call with a temporary argument for a dangling
  // one.
  const Node dummy = node(g, "dummy-Math-1");
  EXPECT_EQ(dummy.op, "[...]");
  EXPECT_TRUE(std::isinf(dummy.cost));
  EXPECT_EQ(node(g, "function-0-Add").children, (Ids{"function-0-Num", "dummy-Math-1"}));
  // JSON has no infinity, so the dummy's infinite cost is written as null.
  EXPECT_NE(to_json_text(g).find("\"cost\": null"), std::string::npos);

  engine::EGraph e2;
  SerializeConfig one_function;
  // The limit keeps `Num` with both its rows and drops `Add`. No dummy is needed, because the
  // classes that the kept rows refer to have nodes of their own.
  one_function.max_functions = 1;
  EXPECT_EQ(node_ids(serialize_program(e2, program, one_function)),
            (Ids{"primitive-i64-1", "function-0-Num", "primitive-i64-2", "function-1-Num"}));
}

TEST(SerializeEGraph, ContainersAndStringsBecomeNodesOfTheirOwn) {
  engine::EGraph e;
  SerializedGraph g = serialize_program(e, R"(
    (sort IntSet (Set i64))
    (function size (IntSet) i64 :no-merge)
    (set (size (set-of 1 2)) 2)
    (function g (String) i64 :no-merge)
    (set (g "hi") 1)
  )");
  // Found by op because the id would contain the word that stands for the set in the engine, which
  // this test should not depend on.
  const Node* set = nullptr;
  for (const auto& [id, n] : g.nodes)
    if (n.op == "set-of") set = &n;
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->children, (Ids{"primitive-i64-1", "primitive-i64-2"}));
  EXPECT_EQ(g.class_data.find(set->eclass)->type, "IntSet");
  const Node call = node(g, "function-0-g");  // copied, as above
  ASSERT_EQ(call.children.size(), 1u);
  // The op is the literal's text form, so the quotes belong to it.
  EXPECT_EQ(node(g, call.children[0]).op, "\"hi\"");
}

TEST(SerializeEGraph, SortNameWithHyphenCannotBeSerialized) {
  engine::EGraph e;
  // One row of the sort is enough to need a class id, and that makes the whole serialisation fail
  // with an error; the program itself runs normally.
  ASSERT_TRUE(e.parse_and_run_program(std::nullopt, "(datatype my-sort (B)) (B)").has_value());
  auto g = serialize_egraph(view_of(e), {});
  ASSERT_FALSE(g.has_value());
  EXPECT_EQ(g.error(), "Tag cannot contain '-' when serializing");
}

// ---------------------------------------------------------------------------------------------
// Passes

Node leaf(std::string op, std::string eclass, double cost = 1.0) {
  // Without children the node counts as a leaf for the inlining pass.
  Node n;
  n.op = std::move(op);
  n.eclass = std::move(eclass);
  n.cost = cost;
  return n;
}

Node call(std::string op, Ids children, std::string eclass) {
  Node n = leaf(std::move(op), std::move(eclass));
  n.children = std::move(children);
  return n;
}

void add(SerializedGraph& g, const std::string& id, Node n, const char* type = "T") {
  // The class is entered first because this line reads `n.eclass`, and the next one moves `n`
  // away. The order of the calls to `add` sets the order of the nodes in the graph.
  g.class_data.insert_or_assign(n.eclass, ClassData{type});
  g.nodes.insert_or_assign(id, std::move(n));
}

TEST(SerializePasses, SplitGivesEachUseItsOwnCopy) {
  engine::EGraph e;
  SerializedGraph g = serialize_program(e, R"(
    (datatype Math (Num i64) (Add Math Math))
    (function f (i64) i64 :no-merge)
    (set (f 1) 1)
    (Add (Num 1) (Num 1))
  )");
  // The predicate picks the nodes to split by reading their kind back from the id, so primitive
  // values are copied and calls are not.
  g.split_classes([](const NodeId& id, const Node&) {
    return std::holds_alternative<SerializedNode::Primitive>(parse_serialized_node_id(id).node);
  });
  // The value 1: input of Num, input and output of f. The two uses get copies in classes of
  // their own; the class i64-1 keeps the call of f that yields 1.
  EXPECT_EQ(node_ids(g), (Ids{"split-0-primitive-i64-1", "split-1-primitive-i64-1",
                              "function-0-Num", "function-0-Add", "function-0-f"}));
  EXPECT_EQ(node(g, "function-0-Num").children, (Ids{"split-0-primitive-i64-1"}));
  EXPECT_EQ(node(g, "function-0-f").children, (Ids{"split-1-primitive-i64-1"}));
  EXPECT_EQ(node(g, "function-0-f").eclass, "i64-1");
  EXPECT_EQ(node(g, "split-1-primitive-i64-1").eclass, "split-1-i64-1");
  EXPECT_EQ(node(g, "split-1-primitive-i64-1").op, "1");
  // The class i64-1 outlives its primitive node because the call of `f` is still in it. A copy's
  // class is the old class name with the copy's prefix, and takes over its type.
  EXPECT_EQ(class_ids(g), (Ids{"Math-0", "i64-1", "split-0-i64-1", "split-1-i64-1", "Math-1"}));
  EXPECT_EQ(g.class_data.find("split-0-i64-1")->type, "i64");
}

TEST(SerializePasses, SplitRefusesTwoSelectedNodesInOneClass) {
  SerializedGraph g;
  // Both nodes share class "c" and both are selected. The pass stops and names the class and its
  // nodes instead of choosing one of them.
  add(g, "a", leaf("1", "c"));
  add(g, "b", leaf("2", "c"));
  EXPECT_EQ(fatal_text([&] { g.split_classes([](const NodeId&, const Node&) { return true; }); }),
            "Multiple nodes in one e-class should be split. E-class: c Nodes: [\"a\", \"b\"]");
}

TEST(SerializePasses, InliningFoldsLeavesPassByPass) {
  SerializedGraph g;
  add(g, "one", leaf("1", "c1"));
  add(g, "two", leaf("2", "c2"));
  add(g, "g", call("g", {"two"}, "cg"));
  add(g, "f", call("f", {"g", "one"}, "cf"));
  add(g, "shared", leaf("s", "cs"));  // not alone in its class: stays an edge
  add(g, "other", leaf("o", "cs"));
  add(g, "h", call("h", {"shared", "one"}, "ch"));

  // In the first pass `one` and `two` are leaves alone in their classes, so they vanish into their
  // users, and a leaf with two users is folded into both. `g` still had a child when the pass
  // began, so `f` keeps an edge to it and shows a dot in its place.
  ASSERT_TRUE(g.inline_leaves());
  EXPECT_EQ(node_ids(g), (Ids{"g", "f", "shared", "other", "h"}));
  EXPECT_EQ(node(g, "g").op, "g(2)");
  EXPECT_TRUE(node(g, "g").children.empty());
  EXPECT_EQ(node(g, "f").op, "f(\u00b7, 1)");
  EXPECT_EQ(node(g, "f").children, (Ids{"g"}));
  // An inlined leaf adds its cost to its user: 1 for `f` and 1 for `one` give 2. In the next pass
  // `g`, which became 2 by taking in `two`, brings this to 4.
  EXPECT_EQ(node(g, "f").cost, 2.0);
  EXPECT_EQ(node(g, "h").op, "h(\u00b7, 1)");
  EXPECT_EQ(class_ids(g), (Ids{"cg", "cf", "cs", "ch"}));

  // g became a leaf: the next pass fills f's hole with it.
  ASSERT_TRUE(g.inline_leaves());
  EXPECT_EQ(node(g, "f").op, "f(g(2), 1)");
  EXPECT_EQ(node(g, "f").cost, 4.0);
  EXPECT_TRUE(node(g, "f").children.empty());
  EXPECT_EQ(node(g, "h").op, "h(\u00b7, 1)");
  // The result tells whether a pass changed something, so a caller can loop until it is false. `f`
  // is a leaf by now, but no node uses it, and `shared` is still not alone in its class.
  EXPECT_FALSE(g.inline_leaves());
}

// ---------------------------------------------------------------------------------------------
// Writers

SerializedGraph small_graph() {
  // One graph for the writer tests, with the special cases together: a string with characters that
  // need escaping, a call with a fractional cost, and a dummy node with infinite cost whose class
  // has no type.
  SerializedGraph g;
  add(g, "primitive-String-1", leaf("\"a<b>&'c'\"", "String-1"), "String");
  add(g, "function-0-F", call("F", {"primitive-String-1", "dummy-E-2"}, "E-0"), "E");
  Node dummy = leaf("[...]", "E-2", std::numeric_limits<double>::infinity());
  // Inserted directly because `add` would give the class a type, and this one must have none to be
  // written as null.
  g.nodes.insert_or_assign("dummy-E-2", dummy);
  g.class_data.insert_or_assign("E-2", ClassData{});
  g.nodes.find("function-0-F")->cost = 2.5;
  return g;
}

TEST(SerializeWriters, JsonDocumentFieldByField) {
  // Nodes and classes appear in insertion order. Empty lists stay on one line, filled ones take a
  // line per entry, and a whole cost keeps its ".0".
  EXPECT_EQ(to_json_text(small_graph()), R"({
  "nodes": {
    "primitive-String-1": {
      "op": "\"a<b>&'c'\"",
      "children": [],
      "eclass": "String-1",
      "cost": 1.0,
      "subsumed": false
    },
    "function-0-F": {
      "op": "F",
      "children": [
        "primitive-String-1",
        "dummy-E-2"
      ],
      "eclass": "E-0",
      "cost": 2.5,
      "subsumed": false
    },
    "dummy-E-2": {
      "op": "[...]",
      "children": [],
      "eclass": "E-2",
      "cost": null,
      "subsumed": false
    }
  },
  "root_eclasses": [],
  "class_data": {
    "String-1": {
      "type": "String"
    },
    "E-0": {
      "type": "E"
    },
    "E-2": {
      "type": null
    }
  }
})");
}

TEST(SerializeWriters, DotTextConventions) {
  SerializedGraph g = small_graph();
  // This op holds the five characters that have a meaning in HTML-like labels, and a line feed,
  // which must come out as a `<br/>` tag.
  g.nodes.find("primitive-String-1")->op = "x>y<z&'\"\nw";
  const std::string dot = to_dot_text(g);
  // Fragments are checked, not the full text. Nodes are named by their place in the graph, so the
  // call F is n1. It has one port per argument, numbered from 0, and an edge leaves from that
  // port. `lhead` ends the edge at the border of the target's cluster, which Graphviz honours only
  // with `compound=true`.
  for (const char* part :
       {"compound=true", "outputorder=\"edgesfirst\"", "nodesep=0.05", "ranksep=0.6",
        "fontname=\"helvetica\"", "fontsize=9", "arrowsize=0.5", "shape=\"none\"", "rank=\"same\"",
        "margin=3", "subgraph \"outer_E-0\" {\n    subgraph \"cluster_E-0\" {",
        "style=\"dashed,rounded,filled\"", "colorscheme=\"set312\"",
        "<TABLE BGCOLOR=\"white\" CELLBORDER=\"0\" CELLSPACING=\"0\" CELLPADDING=\"0\" "
        "style=\"rounded\"><tr><td "
        "BALIGN=\"left\" CELLPADDING=\"4\" WIDTH=\"30\" HEIGHT=\"30\" "
        "colspan=\"2\">F</td></tr><TR><TD "
        "PORT=\"0\"></TD><TD PORT=\"1\"></TD></TR></TABLE>",
        "HEIGHT=\"30\">x&gt;y&lt;z&amp;&#39;&quot;<br/>w</td></tr></TABLE>",
        "n1:\"0\" -> n0 [lhead=\"cluster_String-1\"]", "n1:\"1\" -> n2 [lhead=\"cluster_E-2\"]"})
    EXPECT_NE(dot.find(part), std::string::npos) << part << "\n" << dot;
}

TEST(SerializeWriters, FilesAreCreatedOrTruncated) {
  TempDir dir;
  // The file is first filled with 10000 characters, more than the document has, so a writer that
  // did not truncate would leave a tail behind and the comparison would fail.
  const fs::path json = dir.path / "g.json";
  { std::ofstream(json) << std::string(10000, 'x'); }
  ASSERT_TRUE(write_json_file(small_graph(), json).has_value());
  EXPECT_EQ(read_text(json), to_json_text(small_graph()));
  ASSERT_TRUE(write_dot_file(small_graph(), dir.path / "g.dot").has_value());
  EXPECT_EQ(read_text(dir.path / "g.dot"), to_dot_text(small_graph()));

  // The writer does not create missing directories; the error it returns contains the path.
  auto r = write_json_file(small_graph(), dir.path / "missing" / "g.json");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("missing/g.json"), std::string::npos) << r.error();
}

TEST(SerializeWriters, SvgThroughDot) {
  if (!dot_available()) GTEST_SKIP() << "Graphviz dot is not on PATH";
  TempDir dir;
  // An output path with a space and a leading "-" in its name stays one argument.
  const fs::path svg = dir.path / "-odd name.svg";
  ASSERT_TRUE(write_svg_file(small_graph(), svg).has_value());
  EXPECT_NE(read_text(svg).find("<svg"), std::string::npos);

  // A malformed DOT file: the failure is what dot wrote to its standard error.
  const fs::path bad = dir.path / "bad.dot";
  { std::ofstream(bad) << "digraph { -> }"; }
  // The arguments are the program, the input and the output. A failure is returned as text, so
  // `run_dot` has to collect the standard error of the program it starts.
  auto r = run_dot("dot", bad, dir.path / "bad.svg");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("syntax error"), std::string::npos) << r.error();
}

TEST(SerializeWriters, DotThatCannotRunOrFails) {
  TempDir dir;
  const fs::path in = dir.path / "g.dot";
  { std::ofstream(in) << to_dot_text(small_graph()); }
  // A program that cannot be started must also give an error value, with the system's own text for
  // a missing file.
  auto missing = run_dot("pelloq-test-no-such-program", in, dir.path / "g.svg");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos)
      << missing.error();
  // A program that fails silently still gives a text.
  auto failing = run_dot("false", in, dir.path / "g.svg");
  ASSERT_FALSE(failing.has_value());
  // `false` writes nothing and ends with status 1, so the message is built from the program's name
  // and its status. No output file may be left after the failure.
  EXPECT_EQ(failing.error(), "`false` ended with status 1");
  EXPECT_FALSE(fs::exists(dir.path / "g.svg"));
}

}  // namespace
}  // namespace pelloq::serialize
