// The routines this layer provides to the sorts, the type checker, the engine and the
// command-line program, over stand-ins for those layers' types.
#include "pelloq/ast/routines.hpp"

#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "pelloq/ast/parser.hpp"
#include "pelloq/util/ordered_map.hpp"

namespace {

using namespace pelloq::ast;

struct FakeSort {
  InternedSymbol sort_name;
  InternedSymbol name() const { return sort_name; }
};
// Bundles the handle types that templates such as ResolvedVar and fresh_typed_vars take as one
// parameter. Both handles point to FakeSort here, and literal_sort yields a null handle, so a
// literal has no sort in these tests.
struct Types {
  using SortRef = std::shared_ptr<const FakeSort>;
  using PrimitiveRef = std::shared_ptr<const FakeSort>;
  static SortRef literal_sort(const Literal&) { return nullptr; }
};
using SortRef = Types::SortRef;

InternedSymbol sym(const char* s) { return InternedSymbol::intern(s); }
// Allocates a new object per call, so two handles made for the same name compare unequal; a test
// that wants identity must compare with a handle it kept.
SortRef sort(const char* n) { return std::make_shared<const FakeSort>(FakeSort{sym(n)}); }

// Equal words give an empty optional and different ones give Value{0}. In {1, 2, 1} the first two
// words differ, so the result is Value{0} although the third repeats the first. A single word
// throws FatalError.
TEST(NotEqual, ComparesTheFirstTwoWords) {
  std::vector<Value> same{{7}, {7}}, differ{{3}, {4}}, three{{1}, {2}, {1}};
  EXPECT_FALSE(not_equal_apply(same));
  EXPECT_EQ(not_equal_apply(differ), std::optional<Value>(Value{0}));
  EXPECT_EQ(not_equal_apply(three), std::optional<Value>(Value{0}));
  std::vector<Value> one{{1}};
  EXPECT_THROW((void)not_equal_apply(one), pelloq::FatalError);
}

class SortNames : public ::testing::Test {
 protected:
  SortNames() {
    registry.insert_or_assign(sym("i64"), sort("i64"));
    registry.insert_or_assign(sym("String"), sort("String"));
  }
  // Captures this and reads registry when called, so it may be declared before that member: by the
  // time a test calls it, the constructor has filled the map. It counts before searching, so
  // missing names count too.
  std::function<const SortRef*(InternedSymbol)> lookup = [this](InternedSymbol n) {
    ++lookups;
    return registry.find(n);
  };
  pelloq::util::InsertionOrderedMap<InternedSymbol, SortRef> registry;
  int lookups = 0;
  // Bytes 26 up to but not including 29 are the word Out, which a message shows as the one-based
  // columns 27-29.
  Span span = Span::program(make_source(std::nullopt, "(sort F (UnstableFn (i64) Out))"), 26, 29);
};

TEST_F(SortNames, ResolveInOrderAndStopAtTheFirstMissingName) {
  std::vector<InternedSymbol> good{sym("i64"), sym("String")};
  auto r = resolve_sort_names<SortRef>(good, lookup, span);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[0], registry.at_index(0).second);  // a handle of the registered sort
  EXPECT_EQ((*r)[1]->name().str(), "String");

  lookups = 0;
  std::vector<InternedSymbol> bad{sym("i64"), sym("Foo"), sym("String")};
  auto e = resolve_sort_names<SortRef>(bad, lookup, span);
  ASSERT_FALSE(e);
  EXPECT_EQ(lookups, 2);  // String is not looked up
  EXPECT_EQ(e.error().message(), "In 1:27-29: Out\nUndefined sort Foo");
  EXPECT_TRUE(resolve_sort_names<SortRef>(std::vector<InternedSymbol>{}, lookup, span)->empty());
}

// The list (i64 String) parses as a call whose head is i64 and whose one argument is String, so
// the head and arguments together must give two sorts.
TEST_F(SortNames, FunctionSortInputs) {
  Parser p;
  auto list = parse_expr_from_text(p, std::nullopt, "(i64 String)");
  const Expr::Call& c = *list->as_call();
  auto r = resolve_fn_input_sorts<SortRef>(c.head, c.args, lookup, span);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 2u);

  auto undefined_first = parse_expr_from_text(p, std::nullopt, "(Foo (Vec i64))");
  const Expr::Call& u = *undefined_first->as_call();
  auto e = resolve_fn_input_sorts<SortRef>(u.head, u.args, lookup, span);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind, SortNameError::Kind::UndefinedSort);  // reported before the non-name

  auto not_a_name = parse_expr_from_text(p, std::nullopt, "(i64 (Vec i64))");
  const Expr::Call& n = *not_a_name->as_call();
  auto e2 = resolve_fn_input_sorts<SortRef>(n.head, n.args, lookup, span);
  ASSERT_FALSE(e2);
  EXPECT_EQ(e2.error().message(), "function sort must be called with list of input sorts");
}

// The second argument is how many variables to make and the third is the number the names start
// from. A count of 5 over three sorts gives three variables, and start 7 with count 1 gives
// __arg_7.
TEST(TypedVars, NamedFromTheStartCountAndCapped) {
  std::vector<SortRef> sorts{sort("i64"), sort("String"), sort("bool")};
  auto two = fresh_typed_vars<Types>(sorts, 2, 0);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].name.str(), "__arg_0");
  EXPECT_EQ(two[1].name.str(), "__arg_1");
  EXPECT_EQ(two[1].sort->name().str(), "String");
  EXPECT_FALSE(two[0].is_global_ref);
  EXPECT_EQ(fresh_typed_vars<Types>(sorts, 5, 0).size(), 3u);
  EXPECT_TRUE(fresh_typed_vars<Types>(sorts, 0, 0).empty());
  EXPECT_EQ(fresh_typed_vars<Types>(sorts, 1, 7)[0].name.str(), "__arg_7");

  auto exprs = fn_sort_arg_vars<Types>(two);
  ASSERT_EQ(exprs.size(), 2u);
  EXPECT_EQ(exprs[1].as_var()->name.name.str(), "__arg_1");
  EXPECT_EQ(exprs[0].span().kind(), Span::Kind::Code);
  EXPECT_FALSE(same_location(exprs[0].span(), Span()));
  EXPECT_NE(&exprs[0].span().code_location(), &exprs[1].span().code_location());  // a record each
}

// An extractor over fixed costs: value v has cost costs[v] and term "t<v>", or no term.
struct FakeExtractor {
  std::map<std::uint64_t, std::uint64_t> costs;
  int calls = 0;
  // Appends a term to dag when the value has a cost and returns a copy of that term: with costs
  // {1, 3}, value 1 pushes "t1" and gives (3, "t1"). An unknown value leaves dag untouched but
  // still counts as a call.
  std::optional<std::pair<std::uint64_t, std::string>> find_best(Value v,
                                                                 std::vector<std::string>& dag,
                                                                 const SortRef&) {
    ++calls;
    auto it = costs.find(v.bits);
    if (it == costs.end()) return std::nullopt;
    dag.push_back("t" + std::to_string(v.bits));
    return std::make_pair(it->second, dag.back());
  }
};

// The start cost 1 plus 3 and 4 makes 8, and the new terms follow the one already in start. In the
// second list the largest cost comes first: wrapping would turn 1 plus UINT64_MAX into 0 and end
// at 3, while saturation holds the maximum.
TEST(BestTerms, FunctionValueCostsSaturate) {
  FakeExtractor ex{{{1, 3}, {2, 4}, {3, UINT64_MAX}}};
  std::vector<std::string> dag;
  TermAccumulator<std::string> start{1, {"name"}};
  auto acc = fn_value_arg_terms<SortRef, std::string>(
      {{sort("i64"), Value{1}}, {sort("i64"), Value{2}}}, start, ex, dag);
  ASSERT_TRUE(acc);
  EXPECT_EQ(acc->cost, 8u);
  EXPECT_EQ(acc->terms, (std::vector<std::string>{"name", "t1", "t2"}));
  auto sat = fn_value_arg_terms<SortRef, std::string>(
      {{sort("i64"), Value{3}}, {sort("i64"), Value{1}}}, start, ex, dag);
  EXPECT_EQ(sat->cost, UINT64_MAX);
  EXPECT_FALSE(
      (fn_value_arg_terms<SortRef, std::string>({{sort("i64"), Value{9}}}, start, ex, dag)));
}

TEST(BestTerms, CollectStopsAtTheFirstValueWithoutATerm) {
  FakeExtractor ex{{{5, 5}, {6, 6}}};
  std::vector<std::string> dag;
  std::uint64_t total = 100;
  bool failed = false;
  std::vector<Value> values{{5}, {6}};
  auto terms = collect_best_terms(values, ex, dag, sort("i64"), total, failed);
  EXPECT_EQ(total, 111u);
  EXPECT_FALSE(failed);
  EXPECT_EQ(terms.size(), 2u);
  // Value 9 has no cost, so the search ends after the calls for 5 and 9, and 6 is not asked for.
  std::vector<Value> with_gap{{5}, {9}, {6}};
  ex.calls = 0;
  (void)collect_best_terms(with_gap, ex, dag, sort("i64"), total, failed);
  EXPECT_TRUE(failed);
  EXPECT_EQ(ex.calls, 2);
}

struct Input {
  std::vector<Value> data;
  // A row counts as live when this equals kLiveRow; the tests use small numbers such as 3 and 5
  // for dead rows.
  std::uint32_t stale_at;
};
struct TupleOutput {
  Value value;
  std::uint32_t timestamp;
  bool subsumed;
};
using Row = std::pair<Input, TupleOutput>;

// variant_rows moves the caller's iterator and leaves it just past the row it returns, so a second
// call carries on from there. The boolean admits subsumed rows, and the two sort names must be
// equal for a row to match.
TEST(VariantRows, SkipDeadAndSubsumedRowsAndOtherSorts) {
  std::vector<Row> rows{{{{Value{1}}, 3}, {Value{42}, 0, false}},        // dead
                        {{{Value{2}}, kLiveRow}, {Value{42}, 0, true}},  // subsumed
                        {{{Value{3}}, kLiveRow}, {Value{7}, 0, false}},  // other value
                        {{{Value{4}}, kLiveRow}, {Value{42}, 0, false}}};
  auto math = sym("Math");
  auto it = rows.begin();
  auto r = variant_rows(it, rows.end(), math, false, math, Value{42});
  ASSERT_NE(r, rows.end());
  EXPECT_EQ(r->first.data[0], Value{4});
  EXPECT_EQ(variant_rows(it, rows.end(), math, false, math, Value{42}), rows.end());

  it = rows.begin();
  r = variant_rows(it, rows.end(), math, true, math, Value{42});
  ASSERT_NE(r, rows.end());
  EXPECT_EQ(r->first.data[0], Value{2});
  EXPECT_EQ(it, rows.begin() + 2);

  it = rows.begin();
  EXPECT_EQ(variant_rows(it, rows.end(), sym("Other"), true, math, Value{42}), rows.end());
  EXPECT_EQ(it, rows.end());
}

TEST(StageCosts, TotalsPerEntryInMapOrder) {
  pelloq::util::InsertionOrderedMap<std::uint64_t, std::vector<std::uint64_t>> costs;
  costs[2] = {1, 2, 3};
  costs[0] = {};
  EXPECT_EQ(sum_counts_per_entry(costs),
            (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{2, 6}, {0, 0}}));
  costs.clear();
  costs[1] = {UINT64_MAX, 2};
  EXPECT_EQ(sum_counts_per_entry(costs)[0].second, 1u);  // modulo 2^64
}

// Resolved variables shrink to their symbols, losing sort and global flag, but the Var or Global
// wrapper stays, so the two kinds can still be told apart.
TEST(QueryAtomsByName, KeepsNamesGlobalsAndLiterals) {
  using V = ResolvedVar<Types>;
  using From = AtomTerm<V>;
  using To = AtomTerm<InternedSymbol>;
  std::vector<GenericAtom<int, V>> atoms{
      {Span(),
       7,
       {From{From::Var{Span(), V{sym("x"), sort("i64"), false}}},
        From{From::Global{Span(), V{sym("g"), sort("i64"), true}}},
        From{From::Literal{Span(), Literal::from_int(3)}}}},
      {Span(), 8, {}}};
  auto out = query_atoms_by_name<int, Types>(std::move(atoms));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].head, 7);
  EXPECT_EQ(out[0].args,
            (std::vector<To>{To{To::Var{Span(), sym("x")}}, To{To::Global{Span(), sym("g")}},
                             To{To::Literal{Span(), Literal::from_int(3)}}}));
  EXPECT_TRUE(out[1].args.empty());
}

struct FakeFunction {
  std::string name;
  bool ignore_viz;
  std::vector<Row> rows;
};
struct ExportAccess {
  bool ignore_viz(const FakeFunction& f) const { return f.ignore_viz; }
  const std::vector<Row>& rows(const FakeFunction& f) const { return f.rows; }
  // Builds a record such as f:1#0 from the function name, the row's first word and a running
  // number, which it then increments.
  std::string make_record(const FakeFunction& f, const Row& r) const {
    return f.name + ":" + std::to_string(r.first.data[0].bits) + "#" +
           std::to_string((*next_node)++);
  }
  // Shared by the copies of this object: both exporters in the test below draw numbers from the
  // same counter, which has to outlive them.
  int* next_node;
};

// With a maximum of 1, the hidden function is passed over, the one with just a dead row gives no
// batch, and f yields its first live row because the dead row before it does not use up the
// maximum.
TEST(ExportFunctionRows, LiveRowsOfVisibleFunctionsUpToTheMaximum) {
  Row live1{{{Value{1}}, kLiveRow}, {Value{0}, 0, false}};
  Row live2{{{Value{2}}, kLiveRow}, {Value{0}, 0, true}};  // subsumed rows are exported
  Row dead{{{Value{3}}, 5}, {Value{0}, 0, false}};
  std::vector<FakeFunction> fs{{"hidden", true, {live1}},
                               {"empty", false, {dead}},
                               {"f", false, {dead, live1, live2}},
                               {"g", false, {live2, live1}}};
  int node = 0;
  FunctionRowExporter exporter(fs.begin(), fs.end(), std::optional<std::size_t>(1),
                               ExportAccess{&node});
  EXPECT_EQ(exporter.next(), (std::optional<std::vector<std::string>>({"f:1#0"})));
  EXPECT_EQ(exporter.next(), (std::optional<std::vector<std::string>>({"g:2#1"})));
  EXPECT_FALSE(exporter.next());
  FunctionRowExporter all(fs.begin(), fs.end(), std::nullopt, ExportAccess{&node});
  EXPECT_EQ(all.next()->size(), 2u);
}

// Both callbacks log their calls, so the expected list fixes the interleaving: the id made for a
// child is passed to the node call that directly follows it.
TEST(SerializedValueNodes, ClassIdBeforeNodeForEachChild) {
  std::vector<std::string> calls;
  auto class_id = [&](const SortRef& s, Value v) {
    calls.push_back("class " + std::to_string(v.bits));
    return std::string(s->name().str()) + "-" + std::to_string(v.bits);
  };
  auto node = [&](const SortRef&, Value v, const std::string& id) {
    calls.push_back("node " + id);
    return static_cast<int>(v.bits) * 10;
  };
  auto ids = serialized_value_nodes<SortRef>({{sort("Math"), Value{1}}, {sort("Math"), Value{2}}},
                                             class_id, node);
  EXPECT_EQ(ids, (std::vector<int>{10, 20}));
  EXPECT_EQ(calls, (std::vector<std::string>{"class 1", "node Math-1", "class 2", "node Math-2"}));
}

}  // namespace
