// Query compilation and generic join: slots, join order, constant and equality constraints,
// primitive scheduling, and semi-naive windows.
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pelloq/ast/desugar.hpp"
#include "pelloq/core/rule.hpp"
#include "pelloq/engine/egraph.hpp"
#include "pelloq/typechecking/typecheck.hpp"

namespace pelloq::gj {
namespace {

using engine::EGraph;
using Tuple = std::vector<std::uint64_t>;

// ASSERT_TRUE returns only from this helper, so after a program fails the calling test still goes
// on, with the error text already reported.
void run(EGraph& e, std::string_view program) {
  auto r = e.parse_and_run_program(std::nullopt, program);
  ASSERT_TRUE(r.has_value()) << r.error().text();
}

// The compiled query of the facts of `check_text`, a "(check ...)" command.
CompiledQuery compile(EGraph& e, std::string_view check_text) {
  // Parsing goes through the e-graph's own parser and the facts are typechecked against its types,
  // so the relations a check names must have been declared by an earlier run on the same e. EXPECT
  // is used because ASSERT cannot appear in a function that returns a value.
  auto cmds = ast::parse_program(e.parser, std::nullopt, check_text);
  EXPECT_TRUE(cmds.has_value());
  auto norm = ast::desugar_program(std::move(*cmds), e.parser);
  EXPECT_TRUE(norm.has_value());
  // Only the first normalized command is read. It has to be a check, as std::get throws for any
  // other alternative.
  const auto& facts = std::get<ast::NormCommand::Check>(norm->front().node).facts;
  auto resolved = typechecking::typecheck_facts(e.types, e.parser.symbol_gen, facts);
  EXPECT_TRUE(resolved.has_value()) << resolved.error().text();
  // The facts become the body of a rule whose other two parts are empty. Only that body is
  // compiled, together with the variables collected from it.
  auto core =
      core::lower_rule_to_core(core::ResolvedRule{{}, {}, *resolved}, e.types, e.parser.symbol_gen);
  EXPECT_TRUE(core.has_value());
  return compile_gj_query(core->body, query_get_vars(core->body));
}

std::vector<std::string> names(const std::vector<InternedSymbol>& xs) {
  std::vector<std::string> out;
  for (InternedSymbol x : xs) out.emplace_back(x.str());
  return out;
}

// Collects the raw bits of each match in slot order, so a test looks a variable up with slot() and
// not by its place in the query text. The callback returns true to keep the join going, and the
// false passed before seminaive leaves subsumed rows out.
std::vector<Tuple> all_matches(const EGraph& e, const CompiledQuery& q, Timestamp t,
                               bool seminaive = true) {
  std::vector<Tuple> out;
  run_query(e.functions, q, t, false, seminaive, [&](std::span<const Value> m) {
    Tuple row;
    for (Value v : m) row.push_back(v.bits);
    out.push_back(row);
    return true;
  });
  return out;
}

// The variable must occur in the query, because the result of index_of is dereferenced unchecked.
std::size_t slot(const CompiledQuery& q, const char* var) {
  return *q.vars.index_of(InternedSymbol::intern(var));
}

// Default windows for the tests that call plan_program directly, without going through run_query.
const std::vector<Window> kOpen(4);

TEST(GjCompile, RepeatedVariableIsOneAccessWithAnEqualityConstraint) {
  EGraph e;
  run(e, "(relation f (i64 i64)) (f 1 1) (f 1 2) (f 3 3)");
  CompiledQuery q = compile(e, "(check (f x x))");
  // Both entries are atom 0, since x fills both columns of the single f atom. The listing below
  // still has one access for x, on column 0, and the second column becomes an equality test.
  EXPECT_EQ(q.vars.find(InternedSymbol::intern("x"))->occurrences,
            (std::vector<std::size_t>{0, 0}));
  auto p = plan_program(e.functions, q, kOpen, false);
  ASSERT_TRUE(p.has_value());
  EXPECT_NE(p->listing.find("x                0: f.0\n"), std::string::npos) << p->listing;
  // Rows (1 1) and (3 3) pass the equality test and (1 2) fails it.
  std::vector<Tuple> m = all_matches(e, q, 0);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0][slot(q, "x")], 1u);
  EXPECT_EQ(m[1][slot(q, "x")], 3u);
}

TEST(GjCompile, ConstantsFilterFirst) {
  EGraph e;
  run(e, "(function f (i64 i64) i64 :no-merge) (set (f 1 3) 5) (set (f 2 4) 6)");
  CompiledQuery q = compile(e, "(check (= y (f x 3)))");
  auto p = plan_program(e.functions, q, kOpen, false);
  ASSERT_TRUE(p.has_value());
  // The constant 3 sits in column 1 of f, so the plan enters the table by that column instead of
  // column 0.
  EXPECT_EQ(p->first_columns[0], std::optional<std::size_t>(1));
  EXPECT_TRUE(p->listing.starts_with(" 0.  ConstrainConstant 0 f.1 = Value { bits: 3 }\n"))
      << p->listing;
  // Of the rows (1 3) and (2 4) only the first has 3 in column 1. With 7 no row passes the
  // constant, and the join yields nothing.
  EXPECT_EQ(all_matches(e, q, 0).size(), 1u);
  EXPECT_TRUE(all_matches(e, compile(e, "(check (= y (f x 7)))"), 0).empty());
}

TEST(GjCompile, JoinOrderPrefersSharedVariablesThenSmallTablesThenLaterNames) {
  EGraph e;
  run(e,
      "(relation big (i64 i64)) (relation small (i64 i64))"
      "(big 1 2) (big 2 3) (big 3 4) (small 2 9)");
  // b occurs in both atoms: it goes first, whatever the sizes; of the variables of one atom
  // each, those of the smaller table come first.
  auto p = plan_program(e.functions, compile(e, "(check (big a b) (small b c))"), kOpen, false);
  ASSERT_TRUE(p.has_value());
  std::vector<std::string> order = names(p->join_order);
  ASSERT_EQ(order.size(), 5u);  // with the two relations' output variables
  EXPECT_EQ(order[0], "b");
  auto pos = [&](const char* v) {
    return std::find(order.begin(), order.end(), v) - order.begin();
  };
  // Each of a and c occurs in one atom, so table size decides: c belongs to small with one row, a
  // to big with three.
  EXPECT_LT(pos("c"), pos("a"));
  // Equal sizes, nothing shared: the name interned last goes first.
  (void)InternedSymbol::intern("zz_first_seen");
  (void)InternedSymbol::intern("zz_second_seen");
  // Interning is not tied to an e-graph, so the order set by the two calls above still holds in
  // this new one. Relations p and q get one row each to keep size from deciding.
  EGraph f;
  run(f, "(relation p (i64)) (relation q (i64)) (p 1) (q 1)");
  auto pq = plan_program(f.functions, compile(f, "(check (p zz_first_seen) (q zz_second_seen))"),
                         kOpen, false);
  ASSERT_TRUE(pq.has_value());
  std::vector<std::string> o = names(pq->join_order);
  EXPECT_LT(std::find(o.begin(), o.end(), "zz_second_seen"),
            std::find(o.begin(), o.end(), "zz_first_seen"));
}

TEST(GjCompile, AnEmptyWindowMeansNoProgram) {
  EGraph e;
  run(e, "(relation big (i64)) (relation none (i64)) (big 1) (big 2)");
  CompiledQuery q = compile(e, "(check (big a) (none b))");
  // One empty relation empties the whole product, whatever big holds, so planning returns no
  // program. Running the same query must then give no matches instead of failing.
  EXPECT_FALSE(plan_program(e.functions, q, kOpen, false).has_value());
  EXPECT_TRUE(all_matches(e, q, 0).empty());
}

TEST(GjCompile, PrimitivesRunInDependencyOrder) {
  EGraph e;
  run(e, "(relation r (i64)) (r 1) (r 2)");
  // The product is written before the sum that yields b, so text order would use b unbound. For a
  // = 1 the right order gives b = 2 and c = 4, for a = 2 it gives b = 3 and c = 6.
  CompiledQuery q = compile(e, "(check (r a) (= c (* b 2)) (= b (+ a 1)) (= b (+ a 1)))");
  auto p = plan_program(e.functions, q, kOpen, false);
  ASSERT_TRUE(p.has_value());
  const std::string& l = p->listing;
  const std::size_t plus = l.find("Prim(+)");
  const std::size_t times = l.find("Prim(*)");
  ASSERT_NE(plus, std::string::npos);
  ASSERT_NE(times, std::string::npos);
  EXPECT_LT(plus, times) << l;
  EXPECT_NE(l.find("false\n"), std::string::npos);
  EXPECT_NE(l.find("true\n"), std::string::npos);  // the repeated (+ a 1) is a check
  EXPECT_EQ(all_matches(e, q, 0).size(), 2u);
  // Here the product is compared with a constant: a = 1 gives 4 and is dropped, a = 2 gives 6 and
  // stays.
  EXPECT_EQ(all_matches(e, compile(e, "(check (r a) (= 6 (* (+ a 1) 2)))"), 0).size(), 1u);
}

TEST(GjRun, QueriesWithoutTablesRunOnce) {
  EGraph e;
  CompiledQuery q = compile(e, "(check (= 3 (+ 1 2)))");
  EXPECT_EQ(all_matches(e, q, 0).size(), 1u);
  // With no table atom there is no row that could be old or new, so the late timestamp does not
  // suppress the single match.
  EXPECT_EQ(all_matches(e, q, 99, false).size(), 1u);
  EXPECT_TRUE(all_matches(e, compile(e, "(check (= 4 (+ 1 2)))"), 0).empty());
  // A primitive that does not apply prunes its branch.
  EXPECT_TRUE(all_matches(e, compile(e, "(check (= x (<< 1 64)))"), 0).empty());
}

TEST(GjRun, SeminaiveReportsEachNewMatchOnce) {
  EGraph e;
  run(e, "(relation r (i64 i64)) (relation s (i64 i64)) (relation t (i64 i64))");
  auto put = [&](const char* rel, int a, int b, Timestamp ts) {
    // Rows go in directly, not through a program, so that the test can choose each timestamp.
    e.functions.find(InternedSymbol::intern(rel))
        ->insert(std::vector<Value>{Value{std::uint64_t(a)}, Value{std::uint64_t(b)}}, Value{0},
                 ts);
  };
  put("r", 1, 2, 1);
  put("s", 2, 3, 1);
  put("t", 3, 4, 1);
  put("r", 5, 6, 5);
  put("s", 6, 7, 5);
  put("t", 7, 8, 5);
  put("t", 3, 9, 5);
  CompiledQuery q = compile(e, "(check (r a b) (s b c) (t c d))");
  // With timestamp 5: (5 6 7 8) is new in all three atoms and (1 2 3 9) only in t; the old match
  // (1 2 3 4) is not reported.
  std::vector<Tuple> m = all_matches(e, q, 5);
  ASSERT_EQ(m.size(), 2u);
  std::multiset<std::uint64_t> ds;
  for (const Tuple& t : m) ds.insert(t[slot(q, "d")]);
  EXPECT_EQ(ds, (std::multiset<std::uint64_t>{8, 9}));
  // From timestamp 0 every row is new, which adds (1 2 3 4) to the two matches above. Turning
  // semi-naive off gives the same three at timestamp 5, while timestamp 6 lies past every row and
  // gives none.
  EXPECT_EQ(all_matches(e, q, 0).size(), 3u);
  EXPECT_EQ(all_matches(e, q, 5, false).size(), 3u);
  EXPECT_TRUE(all_matches(e, q, 6).empty());
}

TEST(GjRun, IntersectionOverThreeAtomsBindsOnlyCommonKeys) {
  EGraph e;
  run(e,
      "(relation a (i64)) (relation b (i64)) (relation c (i64)) (a 1) (a 2) (b 2) (b 3) (b 4) (c "
      "2) (c 5) (c 6)");
  CompiledQuery q = compile(e, "(check (a x) (b x) (c x))");
  std::vector<Tuple> m = all_matches(e, q, 0);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0][0], 2u);
}

TEST(GjRun, CallbackStopEndsOnlyItsRun) {
  EGraph e;
  run(e, "(relation r (i64)) (relation s (i64))");
  // At timestamp 4, r holds the old row 1 and the new row 2, and s holds the old row 1 and the new
  // rows 2 and 3. Run 1 therefore has more than one match of its own, r = 1 with s = 2 or 3, and a
  // stop there also has something to cut short.
  e.functions.find(InternedSymbol::intern("r"))->insert(std::vector<Value>{Value{1}}, Value{0}, 3);
  e.functions.find(InternedSymbol::intern("s"))->insert(std::vector<Value>{Value{1}}, Value{0}, 3);
  e.functions.find(InternedSymbol::intern("r"))->insert(std::vector<Value>{Value{2}}, Value{0}, 4);
  e.functions.find(InternedSymbol::intern("s"))->insert(std::vector<Value>{Value{2}}, Value{0}, 4);
  e.functions.find(InternedSymbol::intern("s"))->insert(std::vector<Value>{Value{3}}, Value{0}, 4);
  CompiledQuery q = compile(e, "(check (r x) (s y))");
  // Run 0 (r new) has two matches per new r row; the stop ends it after one, and run 1 (s new,
  // r old) still reports its own.
  int calls = 0;
  run_query(e.functions, q, 4, false, true, [&](std::span<const Value>) {
    ++calls;
    return false;
  });
  EXPECT_EQ(calls, 2);
}

TEST(GjRun, ChecksSeeSubsumedRowsAndStopAtTheFirstMatch) {
  EGraph e;
  run(e, "(relation r (i64)) (r 1) (r 2) (subsume (r 1)) (subsume (r 2))");
  CompiledQuery q = compile(e, "(check (r x))");
  EXPECT_TRUE(all_matches(e, q, 0).empty());
  int calls = 0;
  // The first true lets the query see subsumed rows. Both rows would match, so a count of one
  // shows that returning false ended the join.
  run_query(e.functions, q, 0, true, true, [&](std::span<const Value>) {
    ++calls;
    return false;
  });
  EXPECT_EQ(calls, 1);
  run(e, "(check (r 1))");
}

// The join against nested loops over the rows, on relations whose keys hold one row or many,
// with stale and subsumed rows, through stored indexes and through tries built from the rows,
// under semi-naive windows: each match that uses a new row is reported exactly once.
TEST(GjRun, MatchesEqualNestedLoopsOverTheRows) {
  struct Term {
    const char* var;  // null: the constant
    std::uint64_t constant;
  };
  struct Atom {
    const char* rel;
    std::vector<Term> args;
  };
  struct Case {
    const char* check;
    std::vector<Atom> atoms;
  };
  const Term x{"x", 0}, y{"y", 0}, z{"z", 0};
  const std::vector<Case> cases = {
      {"(check (r x y) (s y z))", {{"r", {x, y}}, {"s", {y, z}}}},
      {"(check (r x x))", {{"r", {x, x}}}},
      {"(check (r x y) (r y z))", {{"r", {x, y}}, {"r", {y, z}}}},
      {"(check (r 3 y) (s y z))", {{"r", {{nullptr, 3}, y}}, {"s", {y, z}}}},
      {"(check (r x y) (s y z) (t z x))", {{"r", {x, y}}, {"s", {y, z}}, {"t", {z, x}}}},
      {"(check (r x y) (s x y))", {{"r", {x, y}}, {"s", {x, y}}}},
      {"(check (r x y) (t y 0))", {{"r", {x, y}}, {"t", {y, {nullptr, 0}}}}},
  };
  // The generator is seeded again in each pass, so both passes store the same rows and differ only
  // in whether indexes are built.
  for (bool indexed : {false, true}) {
    EGraph e;
    run(e, "(relation r (i64 i64)) (relation s (i64 i64)) (relation t (i64 i64))");
    struct Stored {
      std::uint64_t a, b;
      Timestamp ts;
    };
    std::map<std::string, std::vector<Stored>> live;
    std::mt19937 rng(7);
    for (const char* rel : {"r", "s", "t"}) {
      function::Function& f = *e.functions.find(InternedSymbol::intern(rel));
      std::vector<Stored> rows;
      for (Timestamp i = 0; i < 400; ++i) {
        // The 400 attempts spread over timestamps 0 to 7, fifty each. The starting points 0, 3 and
        // 7 tried below thus make all rows new, split them, or leave only the last batch new.
        const Timestamp ts = i / 50;
        // Values below 12 recur in many rows; larger ones mostly in one.
        const bool rare = rng() % 4 == 0;
        const std::uint64_t a = rare ? 12 + rng() % 300 : rng() % 12;
        const std::uint64_t b = rare ? 12 + rng() % 300 : rng() % 12;
        const std::vector<Value> key{Value{a}, Value{b}};
        // A key that is already present is skipped, so the expected rows hold no key twice and the
        // nested loops do not count a match double.
        if (f.get(key)) continue;
        f.insert(key, sort::kUnitValue, ts);
        // Removed and subsumed rows stay out of the expected list, because the join below runs
        // with subsumed rows excluded.
        switch (rng() % 10) {
          case 0: f.remove(key, ts); break;
          case 1: f.subsume(key); break;
          default: rows.push_back({a, b, ts});
        }
      }
      // Indexes are brought up to date after the last insert, removal and subsumption, so they
      // cover the whole table.
      if (indexed) f.update_indexes(f.nodes.num_rows());
      live[rel] = std::move(rows);
    }
    for (const Case& c : cases) {
      CompiledQuery q = compile(e, c.check);
      for (Timestamp t : {0u, 3u, 7u}) {
        SCOPED_TRACE(testing::Message() << c.check << " from " << t << " indexed " << indexed);
        std::vector<Tuple> want;
        // Nested loops: bind the atoms in turn; report when some row used is new.
        std::map<std::string, std::uint64_t> binding;
        // The lambda takes itself as a parameter in order to recurse. At full depth a binding
        // counts only if at least one row on the path is new, however many are, which is the set
        // that the semi-naive runs must cover between them.
        auto bind = [&](auto& self, std::size_t i, bool any_new) -> void {
          if (i == c.atoms.size()) {
            if (!any_new) return;
            Tuple tuple(q.vars.size());
            for (const auto& [var, v] : binding) tuple[slot(q, var.c_str())] = v;
            want.push_back(tuple);
            return;
          }
          const Atom& atom = c.atoms[i];
          for (const Stored& row : live.at(atom.rel)) {
            const std::uint64_t vals[2] = {row.a, row.b};
            // The binding is saved per row because a row can bind one variable and then fail. For
            // (r x x), row (1 2) binds x to 1 before its second column is refused, and that 1 must
            // not reach the next row.
            std::map<std::string, std::uint64_t> saved = binding;
            bool ok = true;
            for (std::size_t k = 0; k < 2 && ok; ++k) {
              const Term& term = atom.args[k];
              if (term.var == nullptr) {
                ok = vals[k] == term.constant;
              } else if (auto it = binding.find(term.var); it != binding.end()) {
                ok = it->second == vals[k];
              } else {
                binding[term.var] = vals[k];
              }
            }
            if (ok) self(self, i + 1, any_new || row.ts >= t);
            binding = std::move(saved);
          }
        };
        bind(bind, 0, false);
        std::vector<Tuple> got;
        run_query(e.functions, q, t, false, true, [&](std::span<const Value> m) {
          // Slots of the query's own variables; others (the relations' outputs) stay 0.
          Tuple tuple(q.vars.size());
          for (std::size_t k = 0; k < q.vars.size(); ++k) {
            // The expected tuples fill only x, y and z, so copying any other slot here would make
            // equal matches compare unequal.
            const std::string_view name = q.vars.at_index(k).first.str();
            if (name == "x" || name == "y" || name == "z") tuple[k] = m[k].bits;
          }
          got.push_back(tuple);
          return true;
        });
        // The two sides find matches in different orders, so both are sorted. Duplicates are kept,
        // which makes a match reported by two runs show up as a difference.
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want);
      }
    }
  }
}

}  // namespace
}  // namespace pelloq::gj
