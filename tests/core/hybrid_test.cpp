// Hybrid systems: the texts of events and systems, and the operations that Python does not reach
// (resets applied to values, reset variables, mentions, simplification, sign classes).
#include <gtest/gtest.h>

#include <string>

#include "core/hybrid/hybrid.hpp"
#include "core/kernel/pool.hpp"
#include "core/parse/parse.hpp"

namespace corvenna::hybrid {
namespace {

// Builds guards, resets and right-hand sides from short texts in one expression pool, feeds them
// to events and hybrid systems, and compares the results as display text or as expression ids.
// Comparing ids works because parsing the same text again in the same pool and name map gives the
// same id. GoogleTest constructs a new fixture for each test, so a test may change the shared
// event without affecting the others.
class HybridTest : public ::testing::Test {
 protected:
  ExprId parse(const std::string& text) {
    auto e = parse::parse_expr(text, pool, names);
    EXPECT_TRUE(e.has_value()) << text;
    return *e;
  }

  // The pool and the name map must stay declared above the expressions: members initialise in
  // declaration order, and each parse call below uses both.
  ExprPool pool;
  parse::NameMap names;
  ExprId t = parse("t");
  ExprId y = parse("y");
  ExprId v = parse("v");
  ExprId x = parse("x");
  Event bounce = Event::create("bounce", y, {{v, parse("-v")}});
};

TEST_F(HybridTest, EventTextShowsDirectionAndResets) {
  EXPECT_EQ(bounce.display(pool), "event 'bounce' \u2195 [y]: v := (v * -1)");
  bounce.direction = 1;
  EXPECT_EQ(bounce.display(pool), "event 'bounce' \u2191 [y]: v := (v * -1)");
  bounce.direction = -1;
  EXPECT_EQ(bounce.display(pool), "event 'bounce' \u2193 [y]: v := (v * -1)");
  bounce.direction = 7;  // anything but 1 and -1 reads as either way
  EXPECT_EQ(bounce.display(pool), "event 'bounce' \u2195 [y]: v := (v * -1)");
  EXPECT_EQ(Event::create("tick", t, {}).display(pool), "event 'tick' \u2195 [t]: no reset");
  // Resets print in the order given, x before v, and a product prints its constant last, so 2*v
  // reads (v * 2).
  EXPECT_EQ(Event::create("two", x, {{x, parse("0")}, {v, parse("2*v")}}).display(pool),
            "event 'two' \u2195 [x]: x := 0, v := (v * 2)");
}

TEST_F(HybridTest, SystemTextListsEventsOnlyWhenThereAreSome) {
  auto ode = ode::ODE::create({y, v}, {v, pool.integer_i32(-10)}, t, pool);
  ASSERT_TRUE(ode);
  HybridODE h{*ode, {}};
  EXPECT_EQ(h.display(pool), "Continuous dynamics:\n  dy/dt = v\n  dv/dt = -10");
  // The system is moved in and handed back, so the result has to be assigned before h is used
  // again.
  h = HybridODE::add_event(std::move(h), bounce);
  EXPECT_EQ(h.display(pool),
            "Continuous dynamics:\n  dy/dt = v\n  dv/dt = -10\nEvents:\n"
            "  event 'bounce' \u2195 [y]: v := (v * -1)");
  // With no equations the header keeps its line break, while a filled system ends without one.
  EXPECT_EQ(HybridODE{}.display(pool), "Continuous dynamics:\n");
}

TEST_F(HybridTest, ResetsApplyToTheirVariablesAndTheLaterPairWins) {
  const std::vector<ExprId> values{parse("1"), parse("2")};
  // Values pair with variables by position: x keeps 1, and v takes the expression -v itself, not
  // -2, as current values are not substituted into it.
  EXPECT_EQ(bounce.apply_reset(values, {x, v}), (std::vector<ExprId>{parse("1"), parse("-v")}));
  // The result is as long as the shorter list, so the third value is dropped.
  EXPECT_EQ(bounce.apply_reset({parse("1"), parse("2"), parse("3")}, {x, v}).size(), 2u);
  EXPECT_TRUE(bounce.apply_reset({}, {x, v}).empty());
  const Event twice = Event::create("e", y, {{v, parse("0")}, {v, parse("5")}});
  EXPECT_EQ(twice.apply_reset(values, {v, x}), (std::vector<ExprId>{parse("5"), parse("2")}));
}

TEST_F(HybridTest, QueriesKeepEventOrder) {
  HybridODE h;
  h = HybridODE::add_event(std::move(h), Event::create("a", y, {{v, x}}));
  h = HybridODE::add_event(std::move(h), Event::create("b", parse("x - 1"), {{v, y}, {x, y}}));
  h = HybridODE::add_event(std::move(h), Event::create("c", parse("sin(t)"), {}));
  EXPECT_EQ(h.guards(), (std::vector<ExprId>{y, parse("x - 1"), parse("sin(t)")}));
  // v is reset by two events but listed once, at its first place.
  EXPECT_EQ(h.reset_variables(), (std::vector<ExprId>{v, x}));
  EXPECT_TRUE(h.guards_mention(x, pool));
  EXPECT_TRUE(h.guards_mention(t, pool));
  EXPECT_TRUE(h.guards_mention(y, pool));
  // v occurs only as a reset target, which does not count as a mention in a guard.
  EXPECT_FALSE(h.guards_mention(v, pool));
}

// A guard of 2^64 paths through 66 shared nodes is answered at once.
TEST_F(HybridTest, MentionsVisitSharedNodesOnce) {
  ExprId e = parse("x + 1");
  for (int i = 0; i < 64; ++i) e = pool.mul({e, e});
  EXPECT_TRUE(expr_mentions(e, x, pool));
  // A negative answer requires the whole graph to be searched, so no early hit can hide repeated
  // visits.
  EXPECT_FALSE(expr_mentions(e, y, pool));
  EXPECT_TRUE(expr_mentions(y, y, pool));
}

TEST_F(HybridTest, SimplifyEventsTouchesOnlyGuardsAndResetValues) {
  auto ode = ode::ODE::create({y}, {parse("v + 0")}, t, pool);
  ASSERT_TRUE(ode);
  Event e = Event::create("e", parse("y + 0"), {{v, parse("1*v + 0")}});
  // A direction other than the default shows that it is carried over, not set anew.
  e.direction = -1;
  const HybridODE h = HybridODE::add_event(HybridODE{*ode, {}}, e);
  const HybridODE s = h.simplify_events(pool);
  ASSERT_EQ(s.events.size(), 1u);
  EXPECT_EQ(s.events[0].condition, y);
  EXPECT_EQ(s.events[0].reset_map, (std::vector<std::pair<ExprId, ExprId>>{{v, v}}));
  EXPECT_EQ(s.events[0].name, "e");
  EXPECT_EQ(s.events[0].direction, -1);
  EXPECT_EQ(s.ode, h.ode);  // the continuous part is not simplified
}

TEST_F(HybridTest, IntegerSignClass) {
  EXPECT_EQ(integer_sign_class(pool.integer_i32(-5), pool), 2);
  EXPECT_EQ(integer_sign_class(parse("0"), pool), 0);
  // Too large for 64 bits, so the sign must come from the big integer.
  EXPECT_EQ(integer_sign_class(pool.integer(mpz_class("100000000000000000000000")), pool), 1);
  EXPECT_EQ(integer_sign_class(x, pool), 3);
  // Negative, yet class 3: only integers are sorted by sign.
  EXPECT_EQ(integer_sign_class(pool.rational_i32(-1, 2), pool), 3);
}

}  // namespace
}  // namespace corvenna::hybrid
