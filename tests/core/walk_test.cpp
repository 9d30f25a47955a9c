// The traversal facility: child order, post-order with memo, contexts, short-circuits, errors;
// the table by id that walks keep their answers in.
#include "core/kernel/walk.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/base/cancel.hpp"
#include "core/kernel/display.hpp"
#include "core/kernel/id_table.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::kernel {
namespace {

class WalkTest : public ::testing::Test {
 protected:
  std::vector<ExprId> children(ExprId id) {
    std::vector<ExprId> out;
    for_each_child(pool.node(id), [&](ExprId c) { out.push_back(c); });
    return out;
  }

  ExprPool pool;
  ExprId x = pool.symbol("x", Domain::Real);
  ExprId y = pool.symbol("y", Domain::Real);
  ExprId two = pool.integer_i32(2);
};

TEST_F(WalkTest, ChildrenOfEveryKindInOrder) {
  const ExprId pw = pool.piecewise({{pool.lt(x, y), x}, {pool.gt(x, y), y}}, two);
  const ExprId rs = pool.root_sum(pool.pow(y, two), y, x);
  const ExprId fa = pool.intern(Forall{x, pool.lt(x, y)});
  const ExprId ex = pool.intern(Exists{y, pool.gt(x, y)});
  const std::vector<std::pair<ExprId, std::vector<ExprId>>> cases = {
      {x, {}},
      {two, {}},
      {pool.rational_i32(1, 3), {}},
      {pool.float_(0.5, 53), {}},
      {pool.add({x, y}), {x, y}},
      {pool.mul({y, two}), {y, two}},
      {pool.pow(x, two), {x, two}},
      {pool.func("f", {y, x, two}), {y, x, two}},
      {pw, {pool.lt(x, y), x, pool.gt(x, y), y, two}},
      {pool.piecewise({}, x), {x}},
      {pool.lt(x, y), {x, y}},
      {fa, {x, pool.lt(x, y)}},
      {ex, {y, pool.gt(x, y)}},
      {pool.big_o(x), {x}},
      {rs, {pool.pow(y, two), y, x}},
  };
  for (const auto& [id, want] : cases) {
    const ExprNode& n = pool.node(id);
    EXPECT_EQ(children(id), want) << to_plain(id, pool);
    ASSERT_EQ(child_count(n), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(child_at(n, i), want[i]);
    EXPECT_EQ(has_operands(n.kind()), !want.empty());
    std::vector<ExprId> arith;
    for_each_arith_child(n, [&](ExprId c) { arith.push_back(c); });
    EXPECT_EQ(arith, is_arith_kind(n.kind()) ? want : std::vector<ExprId>{});
  }
}

// Records the order nodes finish in; counts finishes to show the memo at work.
struct Recorder {
  using Result = std::string;
  using Error = std::monostate;
  const ExprPool& pool;
  std::vector<ExprId> order;
  std::expected<Result, Error> finish(ExprId id, const ExprNode&, std::span<const Result> kids) {
    order.push_back(id);
    std::string s = to_plain(id, pool) + "(";
    for (const std::string& k : kids) s += k + ",";
    return s + ")";
  }
};

TEST_F(WalkTest, PostOrderLeftToRightEachDistinctNodeOnce) {
  const ExprId p = pool.pow(x, two);
  const ExprId e = pool.func("g", {p, y, p});
  Recorder r{pool, {}};
  const auto out = walk_post_order(pool, e, r);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(r.order, (std::vector<ExprId>{x, two, p, y, e}));
  EXPECT_EQ(*out, "g(x^2, y, x^2)(x^2(x(),2(),),y(),x^2(x(),2(),),)");
}

struct CountPaths {
  using Result = double;
  using Error = std::monostate;
  static constexpr bool kMemoize = false;
  std::size_t finishes = 0;
  Result finish(ExprId, const ExprNode&, std::span<const Result> kids) {
    ++finishes;
    double n = kids.empty() ? 1 : 0;
    for (double k : kids) n += k;
    return n;
  }
};

struct CountNodes {
  using Result = double;
  using Error = std::monostate;
  std::size_t finishes = 0;
  Result finish(ExprId, const ExprNode&, std::span<const Result> kids) {
    ++finishes;
    double n = kids.empty() ? 1 : 0;
    for (double k : kids) n += k;
    return n;
  }
};

TEST_F(WalkTest, MemoMakesSharedDagsLinear) {
  // e_{k+1} = e_k * e_k: 2^60 paths through 62 distinct nodes.
  ExprId e = pool.add({x, pool.integer_i32(1)});
  for (int i = 0; i < 60; ++i) e = pool.intern(Mul{{e, e}});
  CountNodes c;
  const auto leaves = walk_post_order(pool, e, c);
  ASSERT_TRUE(leaves.has_value());
  EXPECT_EQ(*leaves, std::ldexp(2.0, 60));  // leaf occurrences, summed over the DAG
  EXPECT_EQ(c.finishes, 63u);

  // Without memo every path is walked (here a small DAG).
  ExprId s = x;
  for (int i = 0; i < 4; ++i) s = pool.intern(Mul{{s, s}});
  CountPaths p;
  ASSERT_EQ(*walk_post_order(pool, s, p), 16.0);
  EXPECT_EQ(p.finishes, 31u);
}

// A stop comes among memo hits: a sum of copies of one term runs no hook of the walk after the
// first copy, and the walk itself must count them between checks.
TEST_F(WalkTest, AStopComesAmongCopiesOfOneNode) {
  const ExprId sum = pool.add(IdVec(1'000'000, x));
  struct Stop {
    static bool poll() noexcept { return true; }
  };
  std::this_thread::sleep_for(cancel::kPollInterval + std::chrono::milliseconds(5));
  cancel::begin_call();
  cancel::set_poll(&Stop::poll);
  CountNodes c;
  EXPECT_THROW((void)walk_post_order(pool, sum, c), cancel::Interrupted);
  cancel::set_poll(nullptr);
  cancel::begin_call();
  EXPECT_EQ(*walk_post_order(pool, sum, c), 1e6);
}

struct Depth {
  using Result = std::size_t;
  using Error = std::monostate;
  Result finish(ExprId, const ExprNode&, std::span<const Result> kids) {
    std::size_t d = 0;
    for (std::size_t k : kids) d = std::max(d, k);
    return d + 1;
  }
};

TEST_F(WalkTest, DeepChainsStayOffTheCStack) {
  ExprId e = x;
  for (int i = 0; i < 300000; ++i) e = pool.func("f", {e});
  Depth d;
  EXPECT_EQ(*walk_post_order(pool, e, d), 300001u);
}

// Fails at the first symbol named "bad"; records what it finished before.
struct FailAt {
  using Result = int;
  using Error = std::string;
  std::vector<std::string> seen;
  std::expected<Result, Error> finish(ExprId, const ExprNode& n, std::span<const Result>) {
    if (const Symbol* s = n.as<Symbol>()) {
      if (s->name == "bad") return std::unexpected("bad symbol");
      seen.push_back(s->name);
    }
    return 0;
  }
};

TEST_F(WalkTest, AnErrorStopsTheWalkAndIsReturned) {
  const ExprId bad = pool.symbol("bad", Domain::Real);
  const ExprId z = pool.symbol("z", Domain::Real);
  FailAt v;
  const auto r = walk_post_order(pool, pool.func("f", {x, bad, z}), v);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "bad symbol");
  EXPECT_EQ(v.seen, std::vector<std::string>{"x"});
}

// Leaves symbols to enter(); Or stops at the first child that is true (1).
struct ShortOr {
  using Result = int;
  using Error = std::monostate;
  std::vector<ExprId> entered;
  std::optional<Result> enter(ExprId id, const ExprNode& n) {
    entered.push_back(id);
    if (const Symbol* s = n.as<Symbol>()) return s->name == "t" ? 1 : 0;
    return std::nullopt;
  }
  std::optional<std::size_t> next_child(ExprId, const ExprNode& n, std::size_t i, const Result& r) {
    if (r == 1 || i + 1 == child_count(n)) return std::nullopt;
    return i + 1;
  }
  Result finish(ExprId, const ExprNode&, std::span<const Result> kids) {
    return kids.empty() ? 0 : kids.back();
  }
};

TEST_F(WalkTest, NextChildShortCircuits) {
  const ExprId t = pool.symbol("t", Domain::Real);
  const ExprId f = pool.symbol("f", Domain::Real);
  const ExprId e = pool.intern(Predicate{PredicateKind::Or, {f, t, x}});
  ShortOr v;
  EXPECT_EQ(*walk_post_order(pool, e, v), 1);
  EXPECT_EQ(v.entered, (std::vector<ExprId>{e, f, t}));  // x is never entered
}

// Renames symbols by a depth context: under each Forall the depth grows, so one node walked in two
// contexts gives two results (and two memo entries).
struct Scoped {
  using Result = std::string;
  using Error = std::monostate;
  using Context = int;
  std::optional<Result> enter(ExprId, const ExprNode& n, Context& ctx) {
    if (n.is<Forall>()) ++ctx;
    if (const Symbol* s = n.as<Symbol>()) return s->name + std::to_string(ctx);
    return std::nullopt;
  }
  Result finish(ExprId, const ExprNode&, std::span<const Result> kids, const Context&) {
    std::string s;
    for (const std::string& k : kids) s += k + " ";
    return s;
  }
};

TEST_F(WalkTest, ContextsKeyTheMemo) {
  const ExprId inner = pool.lt(x, y);
  const ExprId e = pool.func("f", {inner, pool.intern(Forall{x, inner})});
  Scoped v;
  WalkMemo<Scoped> memo;
  EXPECT_EQ(*walk_post_order(pool, e, v, memo), "x0 y0  x1 x1 y1   ");
  EXPECT_TRUE(memo.contains({0, inner}));
  EXPECT_TRUE(memo.contains({1, inner}));
}

// Walks x in place of y wherever y is met (say, y's class representative is x).
struct Redirected {
  using Result = std::string;
  using Error = std::monostate;
  ExprId from, to;
  const ExprPool& pool;
  ExprId visit_as(ExprId id) const { return id == from ? to : id; }
  Result finish(ExprId id, const ExprNode&, std::span<const Result> kids) const {
    std::string s = to_plain(id, pool);
    for (const std::string& k : kids) s += " " + k;
    return "(" + s + ")";
  }
};

TEST_F(WalkTest, VisitAsWalksTheReplacementAndKeysTheMemoByIt) {
  const ExprId e = pool.func("f", {y, pool.pow(y, two)});
  Redirected v{y, x, pool};
  WalkMemo<Redirected> memo;
  WalkScratch<Redirected> scratch;
  EXPECT_EQ(*walk_post_order_reusing(pool, e, v, memo, scratch), "(f(y, y^2) (x) (y^2 (x) (2)))");
  EXPECT_TRUE(memo.contains(x));
  EXPECT_FALSE(memo.contains(y));
  // The same storage serves the next walk.
  memo.clear();
  EXPECT_EQ(*walk_post_order_reusing(pool, pool.pow(y, two), v, memo, scratch), "(y^2 (x) (2))");
}

// Ids in pages made out of order, far apart and at page edges each read back what was stored;
// every other id of a made page reads as absent, and a cleared table holds nothing.
TEST(IdTableTest, StoresByIdAcrossPagesAndClears) {
  constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;
  IdTable<std::uint32_t, kAbsent, 4> t;  // pages of 16 ids
  const std::vector<std::uint32_t> ids = {1000, 15, 16, 0, 999, 17, 1 << 20};
  for (const std::uint32_t id : ids) t.insert(ExprId{id}, id + 7);
  for (const std::uint32_t id : ids) EXPECT_EQ(t.get(ExprId{id}), id + 7) << id;
  EXPECT_EQ(t.get(ExprId{14}), kAbsent);               // a made page, nothing stored
  EXPECT_EQ(t.get(ExprId{40}), kAbsent);               // a page never made
  EXPECT_EQ(t.get(ExprId{(1 << 20) + 100}), kAbsent);  // past every page
  t.at(ExprId{15}) += 1;
  EXPECT_EQ(t.get(ExprId{15}), 23u);
  t.clear();
  for (const std::uint32_t id : ids) EXPECT_EQ(t.get(ExprId{id}), kAbsent) << id;
  t.insert(ExprId{3}, 4);
  EXPECT_EQ(t.get(ExprId{3}), 4u);
}

}  // namespace
}  // namespace corvenna::kernel
