// The engine against the reference copy of its earlier form (tests/core/simplify_reference.cpp):
// every input is built alike in two pools, one simplified by each engine, and the two must agree on
// the value id, the step list and the nodes left in the pool, for every rule list the entries run,
// for the memo kept across calls and under the runaway guard.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/kernel/display.hpp"
#include "core/simplify/rules.hpp"
#include "core/simplify/rulesets.hpp"
#include "core/simplify/special_lists.hpp"
#include "tests/core/simplify_gen.hpp"
#include "tests/core/simplify_reference.hpp"

namespace corvenna::simplify {
namespace {

using kernel::IdVec;
using test_support::SimplifyGen;

// The rule lists and the engine entries run over them (the reference runs the same list).
struct Entry {
  const char* name;
  const RuleList& rules;
  std::function<DerivedResult(ExprId, ExprPool&)> run;
};

const std::vector<Entry>& entries() {
  static const RuleList trig = trig_rules();
  static const RuleList log_exp = log_exp_rules();
  static const RuleList pauli = pauli_simplify_rules();
  static const RuleList limit = limit_rewrite_rules();
  static const std::vector<Entry> all = {
      {"simplify", default_rule_list(), [](ExprId e, ExprPool& p) { return simplify(e, p); }},
      {"simplify_expanded", expanded_rule_list(),
       [](ExprId e, ExprPool& p) { return simplify_expanded(e, p); }},
      {"simplify_trig", trig, [](ExprId e, ExprPool& p) { return simplify_trig(e, p); }},
      {"simplify_log_exp", log_exp, [](ExprId e, ExprPool& p) { return simplify_log_exp(e, p); }},
      {"pauli", pauli,
       [](ExprId e, ExprPool& p) { return simplify_with(e, p, pauli, SimplifyConfig{}); }},
      {"limit_rewrite", limit,
       [](ExprId e, ExprPool& p) { return simplify_with(e, p, limit, SimplifyConfig{}); }},
  };
  return all;
}

void expect_same(const DerivedResult& want, const DerivedResult& got, const ExprPool& ref_pool,
                 const ExprPool& pool, const std::string& what) {
  ASSERT_EQ(got.value, want.value) << what;
  ASSERT_EQ(got.steps.size(), want.steps.size()) << what;
  for (std::size_t k = 0; k < want.steps.size(); ++k)
    ASSERT_EQ(got.steps[k], want.steps[k]) << what << ", step " << k;
  ASSERT_EQ(pool.len(), ref_pool.len()) << what << ": the engines interned different nodes";
}

// Every entry in turn over one pool pair, so each call also meets the nodes earlier calls left,
// then the chain rule's re-simplification of a fresh node over an earlier result.
TEST(SimplifyDifferential, RandomExpressionsGiveTheReferenceIdsAndSteps) {
  constexpr int kCases = 5000;
  for (int i = 0; i < kCases; ++i) {
    ExprPool ref_pool;
    ExprPool pool;
    const ExprId ref_e =
        SimplifyGen(ref_pool, 31000 + static_cast<std::uint64_t>(i)).tree(2 + i % 37);
    const ExprId e = SimplifyGen(pool, 31000 + static_cast<std::uint64_t>(i)).tree(2 + i % 37);
    ASSERT_EQ(e, ref_e);
    const std::string input = kernel::to_plain(e, pool);
    for (const Entry& entry : entries()) {
      const DerivedResult want =
          reference::simplify_with(e, ref_pool, entry.rules, SimplifyConfig{});
      const DerivedResult got = entry.run(e, pool);
      expect_same(want, got, ref_pool, pool, std::string(entry.name) + " of " + input);
      if (::testing::Test::HasFatalFailure()) return;
    }
    const DerivedResult want = reference::simplify_with(e, ref_pool, default_rule_list(), {});
    const ExprId wrap_ref =
        ref_pool.add({ref_pool.mul({ref_pool.func("sin", {want.value}), e}), want.value});
    const ExprId wrap = pool.add({pool.mul({pool.func("sin", {want.value}), e}), want.value});
    ASSERT_EQ(wrap, wrap_ref);
    expect_same(reference::simplify_with(wrap, ref_pool, default_rule_list(), {}),
                simplify(wrap, pool), ref_pool, pool, "re-simplification of " + input);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// One memo over many calls in one pool, as the chain rule keeps it: each call agrees with the
// reference's call without a memo.
TEST(SimplifyDifferential, MemoKeptAcrossCallsGivesTheReferenceIdsAndSteps) {
  for (int round = 0; round < 40; ++round) {
    ExprPool ref_pool;
    ExprPool pool;
    SimplifyGen ref_gen(ref_pool, 52000 + static_cast<std::uint64_t>(round));
    SimplifyGen gen(pool, 52000 + static_cast<std::uint64_t>(round));
    FixpointMemo memo(pool, default_rule_list());
    ExprId last = pool.integer_i32(1);
    (void)ref_pool.integer_i32(1);
    for (int i = 0; i < 40; ++i) {
      const int size = 2 + (i * 7 + round) % 23;
      const ExprId ref_e = ref_gen.tree(size);
      const ExprId e = gen.tree(size);
      ASSERT_EQ(e, ref_e);
      // Half the inputs wrap the previous result, so settled sub-expressions recur.
      const ExprId ref_in =
          i % 2 == 0 ? ref_e : ref_pool.mul({ref_pool.func("cos", {last}), ref_e});
      const ExprId in = i % 2 == 0 ? e : pool.mul({pool.func("cos", {last}), e});
      ASSERT_EQ(in, ref_in);
      const DerivedResult want = reference::simplify_with(in, ref_pool, default_rule_list(), {});
      expect_same(want, simplify(in, pool, memo), ref_pool, pool,
                  "memo call on " + kernel::to_plain(in, pool));
      if (::testing::Test::HasFatalFailure()) return;
      last = want.value;
    }
  }
}

// Deep nests of one operator and shared DAGs, where the engine's bookkeeping matters most.
TEST(SimplifyDifferential, DeepAndSharedInputsGiveTheReferenceIdsAndSteps) {
  const std::vector<std::function<ExprId(ExprPool&)>> builders = {
      [](ExprPool& p) {  // ((x + x) + 1) + x ... 3000 deep
        const ExprId x = p.symbol("x", kernel::Domain::Real);
        ExprId e = x;
        for (int i = 0; i < 3000; ++i) e = p.add({e, i % 2 == 0 ? x : p.integer_i32(1)});
        return e;
      },
      [](ExprPool& p) {  // x1 + (x2 + (... + x300)): nothing collects
        ExprId e = p.symbol("x0", kernel::Domain::Real);
        for (int i = 1; i < 300; ++i)
          e = p.add({p.symbol("x" + std::to_string(i), kernel::Domain::Real), e});
        return e;
      },
      [](ExprPool& p) {  // 2·(3·(... x)) and x^1^1...: products and powers nested
        ExprId e = p.symbol("x", kernel::Domain::Real);
        for (int i = 0; i < 500; ++i)
          e = i % 3 == 0 ? p.pow(e, p.integer_i32(1)) : p.mul({p.integer_i32(2 + i % 5), e});
        return e;
      },
      [](ExprPool& p) {  // (x + 1)·(x + 1) squared 6 times: a DAG of many paths, still expandable
        ExprId e = p.add({p.symbol("x", kernel::Domain::Real), p.integer_i32(1)});
        for (int i = 0; i < 6; ++i) e = p.mul({e, e});
        return e;
      },
      [](ExprPool& p) {  // sin(u + u) over u = sin(… + …) 60 deep: 2^60 paths, 120 nodes
        ExprId e = p.symbol("x", kernel::Domain::Real);
        for (int i = 0; i < 60; ++i) e = p.func("sin", {p.add({e, e})});
        return e;
      },
      [](ExprPool& p) {  // sin(-sin(-...sin(-x))) 400 deep
        ExprId e = p.symbol("x", kernel::Domain::Real);
        for (int i = 0; i < 400; ++i) e = p.func("sin", {p.mul({p.integer_i32(-1), e})});
        return e;
      },
      [](ExprPool& p) {  // (a+b+c+d+1)(a+b+c+d+2)...(…+5) for the expansion
        IdVec sums;
        for (int k = 1; k <= 5; ++k) {
          IdVec t;
          for (const char* n : {"a", "b", "c", "d"}) t.push_back(p.symbol(n, kernel::Domain::Real));
          t.push_back(p.integer_i32(k));
          sums.push_back(p.add(std::move(t)));
        }
        return p.mul(std::move(sums));
      },
  };
  for (std::size_t b = 0; b < builders.size(); ++b) {
    for (const Entry& entry : entries()) {
      ExprPool ref_pool;
      ExprPool pool;
      const ExprId e = builders[b](pool);
      ASSERT_EQ(builders[b](ref_pool), e);
      expect_same(reference::simplify_with(e, ref_pool, entry.rules, SimplifyConfig{}),
                  entry.run(e, pool), ref_pool, pool,
                  std::string(entry.name) + " of input " + std::to_string(b));
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// Under the runaway guard: a list that settles gives the reference's result, one that grows gives
// its refusal at the same firing.
TEST(SimplifyDifferential, GuardedRunsGiveTheReferenceResultOrRefusal) {
  for (int i = 0; i < 300; ++i) {
    ExprPool ref_pool;
    ExprPool pool;
    const ExprId e = SimplifyGen(pool, 77000 + static_cast<std::uint64_t>(i)).tree(2 + i % 19);
    ASSERT_EQ(SimplifyGen(ref_pool, 77000 + static_cast<std::uint64_t>(i)).tree(2 + i % 19), e);
    const RunawayGuard guard{.firing_allowance = static_cast<std::size_t>(i % 7),
                             .firings_per_node = static_cast<std::size_t>(i % 3)};
    const auto want = reference::simplify_with(e, ref_pool, expanded_rule_list(), {}, guard);
    const auto got = simplify_with(e, pool, expanded_rule_list(), {}, guard);
    ASSERT_EQ(got.has_value(), want.has_value()) << kernel::to_plain(e, pool);
    if (want) {
      expect_same(*want, *got, ref_pool, pool, "guarded run on " + kernel::to_plain(e, pool));
    } else {
      EXPECT_EQ(got.error().kind, want.error().kind);
      EXPECT_EQ(got.error().before, want.error().before);
      EXPECT_EQ(got.error().after, want.error().after);
    }
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace corvenna::simplify
