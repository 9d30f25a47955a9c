// The container sorts (set, map, vec, multiset, function values) over the engine double.
#include <gtest/gtest.h>

#include <string>

#include "pelloq/fnsort/fn.hpp"
#include "pelloq/sort/map.hpp"
#include "pelloq/fnsort/multiset.hpp"
#include "pelloq/sort/set.hpp"
#include "pelloq/sort/vec.hpp"
#include "sort_test_support.hpp"

namespace pelloq::testing {
namespace {

using sort::SortRef;

// A missing name is recorded as a test failure and gives a null pointer. The callers use the
// result unchecked, so the name must be one the fixture's program declares.
template <class T>
std::shared_ptr<T> sort_named(Harness& h, const char* name) {
  auto s = h.types.lookup_sort(sym(name));
  EXPECT_TRUE(s.has_value()) << name;
  return s ? sort::downcast<T>(*s) : nullptr;
}

// A harness with a datatype Expr, e-class ids 0..5 and the extractor naming class i "Ei" at
// cost i + 1.
struct Fixture {
  // The order of the members matters: the extractor is built from the engine inside h, so h has to
  // be declared first.
  Harness h;
  FakeTermDag dag;
  FakeExtractor ex{h.engine, h.engine.uf};
  // The program runs before the classes are made. The leading declaration lets each test use Expr
  // without declaring it.
  explicit Fixture(std::string_view program) {
    auto r = h.run(std::string("(sort Expr)\n") + std::string(program));
    EXPECT_TRUE(r.has_value()) << r.error();
    for (int i = 0; i < 6; ++i) {
      h.engine.uf.make();
      ex.classes[static_cast<std::uint64_t>(i)] = {static_cast<sort::Cost>(i + 1),
                                                   "E" + std::to_string(i)};
    }
  }
  // The cost is put after the text so that one comparison covers both. A value that can't be
  // extracted gives "none".
  std::string term(const SortRef& s, Value v) {
    auto t = s->extract_term(h.engine, v, ex, dag);
    return t ? dag.text(t->term) + " @" + std::to_string(t->cost) : "none";
  }
  // The flag is set because applying a function value throws without it, as the function tests
  // show. On failure the result is an all-ones word, so the test goes on after the failure is
  // recorded.
  Value eval(std::string_view e) {
    auto v = h.eval(e, true);
    EXPECT_TRUE(v.has_value()) << e;
    return v.value_or(Value{~0ull});
  }
  bool none(std::string_view e) { return !h.eval(e, true).has_value(); }
};

// Set expressions are compared by their words, so equal contents must give one word whatever the
// order, the duplicates or the operations that led there.
TEST(SetSort, ValuesAreSetsByContent) {
  Fixture f("(sort IntSet (Set i64))");
  EXPECT_EQ(f.eval("(set-of 3 1 3)"), f.eval("(set-of 1 3)"));
  EXPECT_EQ(f.eval("(set-insert (set-of 1 3) 3)"), f.eval("(set-of 1 3)"));
  EXPECT_EQ(f.eval("(set-remove (set-of 1 3) 7)"), f.eval("(set-of 1 3)"));
  // The index counts in ascending order and not in the order written: the set is {2, 5, 9}, so
  // index 0 gives 2. With three elements, 3 and -1 are both out of range.
  EXPECT_EQ(f.eval("(set-get (set-of 5 2 9) 0)"), sort::i64_value(2));
  EXPECT_TRUE(f.none("(set-get (set-of 5 2 9) 3)"));
  EXPECT_TRUE(f.none("(set-get (set-of 5 2 9) -1)"));
  EXPECT_EQ(f.eval("(set-length (set-of 5 2 9 2))"), sort::i64_value(3));
  EXPECT_EQ(f.eval("(set-contains (set-of 1) 1)"), sort::kUnitValue);
  EXPECT_TRUE(f.none("(set-contains (set-of 1) 2)"));
  EXPECT_TRUE(f.none("(set-not-contains (set-of 1) 1)"));
  EXPECT_EQ(f.eval("(set-union (set-of 1 2) (set-of 2 3))"), f.eval("(set-of 1 2 3)"));
  EXPECT_EQ(f.eval("(set-intersect (set-of 1 2) (set-of 2 3))"), f.eval("(set-of 2)"));
  // Differences that leave nothing must give one and the same empty set, whatever elements they
  // started from.
  EXPECT_EQ(f.eval("(set-diff (set-of 1 2) (set-of 1 2))"),
            f.eval("(set-diff (set-of 1) (set-of 1))"));
  EXPECT_EQ(f.eval("(set-intersect (set-of 1 2) (set-diff (set-of 1) (set-of 1)))"),
            f.eval("(set-diff (set-of 4) (set-of 4))"));
  // -1 is the largest word, so it sorts last.
  EXPECT_EQ(f.eval("(set-get (set-of -1 5) 1)"), sort::i64_value(-1));
}

TEST(SetSort, TwoDeclarationsAreUnrelatedSorts) {
  Fixture f("(sort IntSet (Set i64)) (sort IntSet2 (Set i64))");
  // Each declaration registers its own "set-insert", so the name has two overloads.
  EXPECT_EQ(f.h.types.primitives_named(sym("set-insert"))->size(), 2u);
  // Without a declared result sort, "set-of" over i64 fits both set sorts.
  EXPECT_NE(f.h.error("(set-of 1 2)"), "");
}

TEST(SetSort, CanonicalizeCollapsesMergedElements) {
  Fixture f("(sort ExprSet (Set Expr))");
  auto s = sort_named<sort::SetSort>(f.h, "ExprSet");
  const Value both = s->intern_set({Value{1}, Value{4}});
  const Value neither = s->intern_set({Value{2}, Value{3}});
  // 4 becomes the root, although 1 is the smaller id. {1, 4} turns into {4, 4}, which as a set is
  // just {4}, while {2, 3} is untouched.
  f.h.engine.uf.unite(4, 1);
  // canonicalize writes through its argument, so a copy is passed and the original word stays
  // usable.
  Value v = both;
  EXPECT_TRUE(s->canonicalize(v, f.h.engine.uf));
  EXPECT_EQ(s->load_set(v), (sort::SetSort::Elements{Value{4}}));
  Value w = neither;
  // False goes with an unchanged word, so a caller can skip values that no merge has touched.
  EXPECT_FALSE(s->canonicalize(w, f.h.engine.uf));
  EXPECT_EQ(w, neither);
  std::vector<std::uint64_t> tracked;
  // The callback gets each element with its sort, which is what tells a caller that the word is an
  // e-class id.
  s->for_each_tracked_value(neither, [&](const SortRef& es, Value x) {
    EXPECT_TRUE(es->is_eq_sort());
    tracked.push_back(x.bits);
  });
  EXPECT_EQ(tracked, (std::vector<std::uint64_t>{2, 3}));
}

TEST(SetSort, TermsListElementsAscending) {
  Fixture f("(sort ExprSet (Set Expr)) (sort IntSet (Set i64))");
  auto s = sort_named<sort::SetSort>(f.h, "ExprSet");
  // Class i costs i + 1, so E2 and E5 add up to 3 + 6 = 9. The "set-of" call itself is free, which
  // leaves the empty set at 0.
  EXPECT_EQ(f.term(s, s->intern_set({Value{2}, Value{5}})), "(set-of (E2) (E5)) @9");
  EXPECT_EQ(f.term(s, s->intern_set({})), "(set-of) @0");
  // Without an entry the extractor has no term for class 5, and a set with such an element has no
  // term either.
  f.ex.classes.erase(5);
  EXPECT_EQ(f.term(s, s->intern_set({Value{5}})), "none");
  auto ints = sort_named<sort::SetSort>(f.h, "IntSet");
  EXPECT_EQ(f.term(ints, f.eval("(set-of 3 1)")), "(set-of 1 3) @2");
  EXPECT_EQ(s->serialized_name(Value{0}), sym("set-of"));
}

TEST(SetSort, RebuildNeedsTheEngine) {
  Fixture f("(sort ExprSet (Set Expr))");
  auto s = sort_named<sort::SetSort>(f.h, "ExprSet");
  const Value v = s->intern_set({Value{1}, Value{2}});
  f.h.engine.uf.unite(1, 2);
  // Declaring ExprSet adds its own "rebuild", and back() takes the entry added last.
  const sort::PrimitiveRef rebuild = f.h.types.primitives_named(sym("rebuild"))->back();
  EXPECT_EQ(rebuild->apply(std::span<const Value>(&v, 1), {}, nullptr, &f.h.engine),
            s->intern_set({Value{1}}));
  // Canonical ids are found through the engine. Without one the primitive gives no value and
  // doesn't pass the old set through.
  EXPECT_FALSE(rebuild->apply(std::span<const Value>(&v, 1), {}, nullptr, nullptr));
}

TEST(SetSort, Declarations) {
  Harness h;
  // A set of sets is accepted here because IS holds plain integers, so no merge can change its
  // elements.
  ASSERT_EQ(h.error("(sort E) (sort ES (Set E)) (sort IS (Set i64)) (sort ISS (Set IS))"), "");
  // ES holds e-classes and can't be nested. Columns count from 1 and include the last character:
  // ES stands at 16 and 17.
  EXPECT_EQ(h.error("(sort ESS (Set ES))"),
            "In 1:16-17: ES\nSort ESS definition is disallowed: Sets nested with other EqSort "
            "containers are not allowed");
  EXPECT_EQ(h.error("(sort N (Set Nope))"), "In 1:14-17: Nope\nUndefined sort Nope");
  // The message lists both arguments, but the position is that of the first.
  EXPECT_EQ(h.error("(sort N2 (Set i64 i64))"),
            "In 1:15-17: i64\nSort N2 definition is disallowed: Set sort must have sort as "
            "argument. Got [i64, i64]");
  EXPECT_TRUE(h.types.lookup_sort(sym("ES")).value()->is_eq_container());
  EXPECT_FALSE(h.types.lookup_sort(sym("IS")).value()->is_eq_container());
}

TEST(MapSort, Bindings) {
  Fixture f("(sort M (Map i64 String))");
  EXPECT_EQ(f.eval("(map-insert (map-insert (map-empty) 1 \"a\") 1 \"a\")"),
            f.eval("(map-insert (map-empty) 1 \"a\")"));
  // Inserting an existing key replaces its value, so the length stays 1 and a later "map-get"
  // finds "b".
  EXPECT_EQ(f.eval("(map-length (map-insert (map-insert (map-empty) 1 \"a\") 1 \"b\"))"),
            sort::i64_value(1));
  EXPECT_EQ(f.eval("(map-get (map-insert (map-insert (map-empty) 1 \"a\") 1 \"b\") 1)"),
            sort::string_value(sym("b")));
  EXPECT_EQ(f.eval("(map-remove (map-insert (map-empty) 1 \"a\") 2)"),
            f.eval("(map-insert (map-empty) 1 \"a\")"));
  EXPECT_TRUE(f.none("(map-get (map-insert (map-empty) 1 \"a\") 2)"));
  EXPECT_TRUE(f.none("(map-contains (map-empty) 2)"));
  EXPECT_EQ(f.eval("(map-not-contains (map-empty) 2)"), sort::kUnitValue);
  auto m = sort_named<sort::MapSort>(f.h, "M");
  // Two keys and two strings cost 1 each, which makes 4. The "map-insert" and "map-empty" calls
  // add nothing.
  EXPECT_EQ(f.term(m, f.eval("(map-insert (map-insert (map-empty) 2 \"b\") 1 \"a\")")),
            "(map-insert (map-insert (map-empty) 2 \"b\") 1 \"a\") @4");
}

TEST(MapSort, MergedKeysKeepTheLargerOldKeysValue) {
  Fixture f("(sort M (Map Expr i64))");
  auto m = sort_named<sort::MapSort>(f.h, "M");
  // Both keys end up as class 1 after the merge, so only one binding can stay. The one under the
  // larger old id wins: 30 from key 3, not 10 from key 1.
  Value v = m->intern_map({{Value{1}, sort::i64_value(10)}, {Value{3}, sort::i64_value(30)}});
  f.h.engine.uf.unite(1, 3);
  EXPECT_TRUE(m->canonicalize(v, f.h.engine.uf));
  EXPECT_EQ(m->load_map(v), (sort::MapSort::Bindings{{Value{1}, sort::i64_value(30)}}));
  // One binding counts as two contained values, the key and the mapped value.
  EXPECT_EQ(m->contained_values(v).size(), 2u);
}

TEST(MapSort, Declarations) {
  Harness h;
  ASSERT_EQ(h.error("(sort E) (sort F) (sort EF (Map E F)) (sort IS (Set i64)) (sort ES (Set E))"),
            "");
  // IS is refused as the value sort, although M3 below accepts the same sort as its key.
  EXPECT_EQ(h.error("(sort M1 (Map i64 IS))"),
            "In 1:19-20: IS\nSort M1 definition is disallowed: Maps nested with other EqSort "
            "containers are not allowed");
  EXPECT_EQ(h.error("(sort M2 (Map ES i64))"),
            "In 1:15-16: ES\nSort M2 definition is disallowed: Maps nested with other EqSort "
            "containers are not allowed");
  EXPECT_EQ(h.error("(sort M3 (Map IS i64))"), "");
  // Both sorts are unknown, and only the key's is reported.
  EXPECT_EQ(h.error("(sort M4 (Map Nope Nah))"), "In 1:15-18: Nope\nUndefined sort Nope");
}

TEST(VecSort, Sequences) {
  Fixture f("(sort V (Vec i64))");
  EXPECT_NE(f.eval("(vec-of 1 2 1)"), f.eval("(vec-of 1 1 2)"));
  EXPECT_EQ(f.eval("(vec-length (vec-of 1 2 1))"), sort::i64_value(3));
  // Popping an empty vector is no failure: it returns the empty vector. Index errors in get, set
  // and remove do give no value.
  EXPECT_EQ(f.eval("(vec-pop (vec-empty))"), f.eval("(vec-empty)"));
  EXPECT_EQ(f.eval("(vec-append (vec-of 1) (vec-empty))"), f.eval("(vec-of 1)"));
  EXPECT_EQ(f.eval("(vec-append (vec-of 1 2) (vec-of 3))"), f.eval("(vec-of 1 2 3)"));
  EXPECT_EQ(f.eval("(vec-get (vec-of 7 8) 0)"), sort::i64_value(7));
  EXPECT_TRUE(f.none("(vec-get (vec-of 7 8) 2)"));
  EXPECT_TRUE(f.none("(vec-get (vec-of 7 8) -1)"));
  EXPECT_EQ(f.eval("(vec-set (vec-of 7 8) 1 9)"), f.eval("(vec-of 7 9)"));
  EXPECT_TRUE(f.none("(vec-set (vec-of 7 8) 2 9)"));
  EXPECT_EQ(f.eval("(vec-remove (vec-of 7 8 9) 0)"), f.eval("(vec-of 8 9)"));
  EXPECT_TRUE(f.none("(vec-remove (vec-of 7) -1)"));
  EXPECT_EQ(f.eval("(vec-push (vec-of 7) 8)"), f.eval("(vec-of 7 8)"));
  EXPECT_TRUE(f.none("(vec-contains (vec-of 7) 8)"));
  auto v = sort_named<sort::VecSort>(f.h, "V");
  // An empty vector prints as "vec-empty", whereas an empty set prints as "set-of" without
  // arguments.
  EXPECT_EQ(f.term(v, f.eval("(vec-empty)")), "(vec-empty) @0");
  EXPECT_EQ(f.term(v, f.eval("(vec-of 4)")), "(vec-of 4) @1");
}

TEST(VecSort, AppendOfNothingAndOfOne) {
  Fixture f("(sort V (Vec i64))");
  auto v = sort_named<sort::VecSort>(f.h, "V");
  // The primitive takes any number of vectors. It is called directly to reach the counts 0 and 1:
  // no argument gives the empty vector, and one argument comes back as the same word.
  const sort::PrimitiveRef append = f.h.types.primitives_named(sym("vec-append"))->front();
  EXPECT_EQ(append->apply({}, {}, nullptr, nullptr), v->intern_vec({}));
  const Value one = f.eval("(vec-of 5 6)");
  EXPECT_EQ(append->apply(std::span<const Value>(&one, 1), {}, nullptr, nullptr), one);
}

TEST(VecSort, CanonicalizeKeepsPlaces) {
  Fixture f("(sort V (Vec Expr))");
  auto v = sort_named<sort::VecSort>(f.h, "V");
  Value x = v->intern_vec({Value{0}, Value{2}});
  f.h.engine.uf.unite(0, 2);
  EXPECT_TRUE(v->canonicalize(x, f.h.engine.uf));
  // Both places now hold class 0. Unlike a set, a vector keeps the duplicate, so length and
  // indices survive a merge.
  EXPECT_EQ(v->load_vec(x), (sort::VecSort::Elements{Value{0}, Value{0}}));
}

TEST(MultiSetSort, Counts) {
  Fixture f("(sort Bag (MultiSet i64))");
  EXPECT_EQ(f.eval("(multiset-length (multiset-of))"), sort::i64_value(0));
  EXPECT_TRUE(f.none("(multiset-contains (multiset-of) 1)"));
  EXPECT_EQ(f.eval("(multiset-of 1 1 2)"), f.eval("(multiset-insert (multiset-of 2 1) 1)"));
  EXPECT_EQ(f.eval("(multiset-length (multiset-of 1 1 2))"), sort::i64_value(3));
  EXPECT_EQ(f.eval("(multiset-remove (multiset-of 1 1) 1)"), f.eval("(multiset-of 1)"));
  EXPECT_EQ(f.eval("(multiset-remove (multiset-remove (multiset-of 1 1) 1) 1)"),
            f.eval("(multiset-of)"));
  // Removing an absent element gives no value here, while "set-remove" and "map-remove" return
  // their input unchanged.
  EXPECT_TRUE(f.none("(multiset-remove (multiset-of 1 1) 3)"));
  // The pick is the smallest word, compared as unsigned: -1 is all ones and so the largest, which
  // leaves 5.
  EXPECT_EQ(f.eval("(multiset-pick (multiset-of -1 5))"), sort::i64_value(5));
  EXPECT_TRUE(f.none("(multiset-pick (multiset-of))"));
  EXPECT_EQ(f.eval("(multiset-sum (multiset-of 1) (multiset-of 1 2))"),
            f.eval("(multiset-of 1 1 2)"));
  auto m = sort_named<sort::MultiSetSort>(f.h, "Bag");
  // An element is listed once for each time it occurs, and each listing costs 1, so the two 1s and
  // the 2 make 3.
  EXPECT_EQ(f.term(m, f.eval("(multiset-of 2 1 1)")), "(multiset-of 1 1 2) @3");
  EXPECT_EQ(m->contained_values(f.eval("(multiset-of 2 1 1)")).size(), 3u);
}

TEST(MultiSetSort, CanonicalizeAddsCountsOfMergedElements) {
  Fixture f("(sort Bag (MultiSet Expr))");
  auto m = sort_named<sort::MultiSetSort>(f.h, "Bag");
  sort::MultiSet ms;
  ms.add(Value{1});
  ms.add(Value{2}, 2);
  Value v = m->intern_multiset(ms);
  // Class 1 (count 1) joins class 2 (count 2). The counts add up to 3 under the root 2, so the
  // total stays the same and the old entry for 1 disappears.
  f.h.engine.uf.unite(2, 1);
  EXPECT_TRUE(m->canonicalize(v, f.h.engine.uf));
  const sort::MultiSet out = m->load_multiset(v);
  EXPECT_EQ(out.total, 3u);
  EXPECT_EQ(out.count(Value{2}), 3u);
  EXPECT_EQ(out.counts.size(), 1u);
}

// Whatever storage two copies share, changing one must not show in the other. The test changes b
// and then reads both.
TEST(MultiSetSort, CopiesShareTheirMap) {
  sort::MultiSet a;
  for (std::uint64_t i = 0; i < 100; ++i) a.add(Value{i});
  sort::MultiSet b = a;
  b.remove_one(Value{50});
  b.add(Value{7});
  EXPECT_EQ(a.count(Value{50}), 1u);
  EXPECT_EQ(a.count(Value{7}), 1u);
  EXPECT_EQ(b.count(Value{50}), 0u);
  EXPECT_EQ(b.count(Value{7}), 2u);
  EXPECT_EQ(a.total, 100u);
  EXPECT_EQ(b.total, 100u);
  // The totals are both 100, one removed and one added, so equality has to look at the single
  // counts.
  EXPECT_FALSE(a == b);
}

TEST(MultiSetSort, Declarations) {
  Harness h;
  ASSERT_EQ(h.error("(sort E) (sort V (Vec E)) (sort ME (MultiSet E))"), "");
  // V is a vector of e-classes, so a multiset of it is refused, while a multiset of E itself was
  // accepted just above.
  EXPECT_EQ(h.error("(sort M2 (MultiSet V))"),
            "In 1:20-20: V\nSort M2 definition is disallowed: Multisets nested with other EqSort "
            "containers are not allowed");
}

// "unstable-multiset-map" is registered while the multiset sort is declared, and only if a
// function sort from the element sort to itself already exists. Two harnesses declare the same
// sorts in opposite orders.
TEST(MultiSetSort, MapNeedsAnEarlierEndofunctionSort) {
  Harness before;
  ASSERT_EQ(before.error("(sort F (UnstableFn (i64) i64)) (sort Bag (MultiSet i64))"), "");
  EXPECT_TRUE(before.types.primitives_named(sym("unstable-multiset-map")) != nullptr);
  // Multiplying by 0 sends all three elements to 0. Their counts add up, so the result holds three
  // zeros and not one.
  EXPECT_EQ(before.eval("(unstable-multiset-map (unstable-fn \"*\" 0) (multiset-of 1 2 2))", true),
            before.eval("(multiset-of 0 0 0)"));
  Harness after;
  ASSERT_EQ(after.error("(sort Bag (MultiSet i64)) (sort F (UnstableFn (i64) i64))"), "");
  // The lookup gives null and not an empty list when no primitive has the name.
  EXPECT_TRUE(after.types.primitives_named(sym("unstable-multiset-map")) == nullptr);
}

TEST(FunctionSort, ValuesAndApplication) {
  Harness h;
  ASSERT_EQ(h.error("(sort F (UnstableFn (i64) i64)) (function f (i64 i64) i64 :no-merge)"), "");
  // A function value is identified by its name and its bound arguments, so building it twice gives
  // one word and another argument gives another.
  EXPECT_EQ(h.eval("(unstable-fn \"f\" 1)"), h.eval("(unstable-fn \"f\" 1)"));
  EXPECT_NE(h.eval("(unstable-fn \"f\" 1)"), h.eval("(unstable-fn \"f\" 2)"));
  // The key lists the bound argument first and the applied one after it: 1 from "unstable-fn",
  // then 2 from "unstable-app".
  h.engine.rows[{sym("f").id(), {1, 2}}] = sort::i64_value(12);
  EXPECT_EQ(h.eval("(unstable-app (unstable-fn \"f\" 1) 2)", true), sort::i64_value(12));
  // A custom function without the row cannot give a value.
  EXPECT_FALSE(h.eval("(unstable-app (unstable-fn \"f\" 1) 3)", true));
  // A primitive name is accepted as any String.
  EXPECT_EQ(h.eval("(unstable-app (unstable-fn \"+\" 1) 2)", true), sort::i64_value(3));
  // The same expression gives 3 above with the flag set. Without it, application is a fatal error
  // and not a missing value.
  EXPECT_THROW((void)h.eval("(unstable-app (unstable-fn \"+\" 1) 2)", false), util::FatalError);
}

TEST(FunctionSort, TypingAgainstTableFunctions) {
  Harness h;
  ASSERT_EQ(h.error("(sort F (UnstableFn (i64) i64)) (function f (i64 i64) i64 :no-merge) "
                    "(function g (String) i64 :no-merge)"),
            "");
  // F supplies one i64 when applied, but f takes two, so the other one has to be bound here and
  // isn't.
  EXPECT_EQ(h.error("(unstable-fn \"f\")"),
            "In 1:1-17: (unstable-fn \"f\")\nArity mismatch, expected 2 args: (unstable-fn \"f\")");
  // The count fits this time, but g wants a String where F passes an i64.
  EXPECT_EQ(h.error("(unstable-fn \"g\")"),
            "Function type mismatch: expected i64 => i64, actual String => i64");
}

TEST(FunctionSort, NoInputs) {
  Harness h;
  ASSERT_EQ(h.error("(sort F0 (UnstableFn () i64)) (function k () i64 :no-merge)"), "");
  // With neither bound nor applied arguments, the row is found under an empty list.
  h.engine.rows[{sym("k").id(), {}}] = sort::i64_value(42);
  EXPECT_EQ(h.eval("(unstable-app (unstable-fn \"k\"))", true), sort::i64_value(42));
}

TEST(FunctionSort, Declarations) {
  Harness h;
  ASSERT_EQ(
      h.error("(sort Expr) (sort FE (UnstableFn (Expr) i64)) (sort FO (UnstableFn (i64) Expr))"),
      "");
  // The input sorts decide: FE takes an Expr and counts as a container of e-classes, while FO only
  // returns one and does not.
  EXPECT_TRUE(h.types.lookup_sort(sym("FE")).value()->is_eq_container());
  EXPECT_FALSE(h.types.lookup_sort(sym("FO")).value()->is_eq_container());
  EXPECT_EQ(h.error("(sort F1 (UnstableFn (i64 Undeclared) i64))"),
            "In 1:39-41: i64\nUndefined sort Undeclared");
  // Each entry of the input list must be a plain sort name, so the nested call "(f)" is refused.
  EXPECT_EQ(h.error("(sort F2 (UnstableFn (i64 (f)) i64))"),
            "In 1:27-29: (f)\nSort F2 definition is disallowed: function sort must be called "
            "with list of input sorts");
  EXPECT_EQ(h.error("(sort F3 (UnstableFn i64))"),
            "In 1:22-24: i64\nSort F3 definition is disallowed: function sort must be called "
            "with list of input args and output sort");
}

TEST(FunctionSort, TermsAndCanonicalization) {
  Fixture f("(sort F (UnstableFn (i64) i64)) (sort G (UnstableFn (i64) i64))");
  auto fs = sort_named<sort::FunctionSort>(f.h, "F");
  // No function f is declared here. A function value stores just a name and pairs of sort and
  // word, and interning it doesn't need a table behind the name.
  const Value v = fs->intern_function({sym("f"),
                                       {{f.h.types.lookup_sort_i64(), sort::i64_value(1)},
                                        {f.h.types.lookup_sort_i64(), sort::i64_value(2)}}});
  EXPECT_EQ(fs->serialized_name(v), sym("f"));
  // The two bound integers cost 1 each and the function itself 1, so the sum is 3.
  EXPECT_EQ(f.term(fs, v), "(unstable-fn \"f\" 1 2) @3");
  const SortRef expr = *f.h.types.lookup_sort(sym("Expr"));
  Value w = fs->intern_function({sym("h"), {{expr, Value{3}}}});
  Value same = w;
  // Class 3 is still its own root, so nothing changes before the merge.
  EXPECT_FALSE(fs->canonicalize(same, f.h.engine.uf));
  EXPECT_EQ(same, w);
  f.h.engine.uf.unite(1, 3);
  EXPECT_TRUE(fs->canonicalize(w, f.h.engine.uf));
  // After the merge the bound argument 3 is replaced by its root 1, inside the value and in the
  // same position.
  EXPECT_EQ(fs->load_function(w).bound_args.at(0).second, Value{1});
}

}  // namespace
}  // namespace pelloq::testing
