// Pattern matching (wildcards, commutative arrangements, literals, walk order, the bounded
// search) and user rewrite rules in the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/kernel/kernel.hpp"
#include "core/pattern/match.hpp"
#include "core/pattern/rule.hpp"
#include "core/pattern/wildcard.hpp"
#include "tests/core/support.hpp"

namespace corvenna::pattern {
namespace {

using kernel::Domain;
using kernel::IdVec;
using kernel::NodeKind;
using simplify::DerivedResult;
using simplify::SimplifyConfig;

struct Ctx : test_support::PoolCtx {
  ExprId nc(const std::string& name) {
    return pool.intern(kernel::Symbol{name, Domain::Real, false});
  }
  ExprId f(const char* name, IdVec args) { return pool.func(name, std::move(args)); }
};

Bindings binds(std::initializer_list<std::pair<const char*, ExprId>> entries) {
  Bindings b;
  for (const auto& [name, id] : entries) b.emplace(name, id);
  return b;
}

// --- wildcards --------------------------------------------------------------------------------

struct NameCase {
  std::string name;
  bool wildcard;
};

class WildcardNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(WildcardNames, LowercaseInitialOnly) {
  EXPECT_EQ(is_wildcard_name(GetParam().name), GetParam().wildcard) << GetParam().name;
  EXPECT_FALSE(is_active_wildcard(GetParam().name, false));
}

INSTANTIATE_TEST_SUITE_P(Names, WildcardNames,
                         ::testing::Values(NameCase{"a", true}, NameCase{"x1", true},
                                           NameCase{"zeta", true}, NameCase{"X", false},
                                           NameCase{"", false}, NameCase{"_x", false},
                                           NameCase{"1x", false},
                                           NameCase{"\u00aa", true},       // ª, Other_Lowercase
                                           NameCase{"\u00df", true},       // ß
                                           NameCase{"\u03b1x", true},      // α
                                           NameCase{"\u03a9", false},      // Ω
                                           NameCase{"\u2170", true},       // ⅰ, a Nl letter
                                           NameCase{"\u00c0", false},      // À
                                           NameCase{"\xc3", false},        // truncated UTF-8
                                           NameCase{"\xc1\xa1", false}));  // overlong 'a'

// --- matching ---------------------------------------------------------------------------------

TEST(MatchPattern, RestWildcardTakesTheOtherOperands) {
  Ctx c;
  const ExprId a = c.sym("a");
  const ExprId b = c.sym("b");
  const ExprId x = c.sym("x");
  const ExprId y = c.sym("y");
  const ExprId z = c.sym("z");
  const std::vector<Bindings> m = match_pattern(c.add({a, b}), c.add({x, y, z}), c.pool, true);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0], binds({{"a", x}, {"b", c.add({y, z})}}));
  // Equal counts: the identity arrangement first.
  EXPECT_EQ(match_pattern(c.add({a, b}), c.add({x, y}), c.pool, true),
            std::vector<Bindings>{binds({{"a", x}, {"b", y}})});
  // More pattern operands than subject operands never match.
  EXPECT_TRUE(match_pattern(c.add({a, b, c.sym("d")}), c.add({x, y}), c.pool, true).empty());
  // Without a wildcard last (1 has the highest id), fewer pattern operands do not match.
  EXPECT_FALSE(
      match_at(c.add({a, c.n(1)}), c.add({x, y, c.n(1)}), {}, c.pool, 0, true).has_value());
}

TEST(MatchPattern, ArrangementsAreTriedInLexicographicOrder) {
  Ctx c;
  const ExprId a = c.sym("a");
  const ExprId b = c.sym("b");
  const ExprId fb = c.f("f", {b});
  const ExprId cw = c.sym("c");
  const ExprId x = c.sym("x");
  const ExprId y = c.sym("y");
  const ExprId z = c.sym("z");
  const ExprId fz = c.f("f", {z});
  // Pattern [a, f(b), c] against [x, y, f(z)]: the identity fails at f(b)·y; (0, 2, 1) is the
  // first arrangement that works.
  const std::optional<Bindings> m =
      match_at(c.add({a, fb, cw}), c.add({x, y, fz}), {}, c.pool, 0, true);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(*m, binds({{"a", x}, {"b", z}, {"c", y}}));
}

TEST(MatchPattern, ARestWildcardBoundEarlierMustEqualTheRest) {
  Ctx c;
  // Non-commutative products keep the pattern order [g(b), b], with the wildcard b last.
  const ExprId b = c.nc("b");
  const ExprId P = c.nc("P");
  const ExprId Q = c.nc("Q");
  const ExprId R = c.nc("R");
  const ExprId pq = c.mul({P, Q});
  const IdVec pattern{c.f("g", {b}), b};
  const IdVec fits{c.f("g", {pq}), P, Q};
  const IdVec clashes{c.f("g", {R}), P, Q};
  const std::optional<Bindings> m =
      match_commutative_rest(pattern, fits, {}, c.pool, 0, true, NodeKind::Mul);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(*m, binds({{"b", pq}}));
  EXPECT_FALSE(
      match_commutative_rest(pattern, clashes, {}, c.pool, 0, true, NodeKind::Mul).has_value());
  // Incoming bindings take part too.
  EXPECT_FALSE(
      match_commutative_rest(pattern, fits, binds({{"b", R}}), c.pool, 0, true, NodeKind::Mul)
          .has_value());
}

TEST(MatchPattern, NumbersAndLiteralSymbols) {
  Ctx c;
  const ExprId two = c.n(2);
  EXPECT_TRUE(match_at(two, c.n(2), {}, c.pool, 0, true).has_value());
  EXPECT_FALSE(match_at(two, c.pool.float_(2.0, 53), {}, c.pool, 0, true).has_value());
  EXPECT_FALSE(match_at(two, c.pool.rational_i32(4, 2), {}, c.pool, 0, true).has_value());
  // Integers beyond the 64-bit range all read as −2^63, so they match one another and −2^63.
  const ExprId huge = c.pool.integer(mpz_class(1) << 70);
  const ExprId other = c.pool.integer(-(mpz_class(1) << 90));
  const ExprId min64 = c.pool.integer(-(mpz_class(1) << 63));
  EXPECT_TRUE(match_at(huge, other, {}, c.pool, 0, true).has_value());
  EXPECT_TRUE(match_at(min64, huge, {}, c.pool, 0, true).has_value());
  EXPECT_FALSE(match_at(huge, c.pool.integer(mpz_class(1) << 62), {}, c.pool, 0, true).has_value());
  // A float matches only itself.
  const ExprId half = c.pool.float_(0.5, 53);
  EXPECT_TRUE(match_at(half, half, {}, c.pool, 0, true).has_value());

  // With wildcards off the pattern x is literal and matches every symbol named x, whatever its
  // domain.
  const ExprId x = c.sym("x");
  const ExprId x_complex = c.pool.symbol("x", Domain::Complex);
  const ExprId e = c.add({x, c.f("f", {x_complex}), c.sym("y")});
  EXPECT_EQ(match_pattern(x, e, c.pool, false), (std::vector<Bindings>{Bindings{}, Bindings{}}));
  EXPECT_EQ(match_pattern(x, e, c.pool, true).size(), 5u);  // as a wildcard it matches every node
}

TEST(MatchPattern, OuterMatchesComeFirstAndSharedNodesOncePerPath) {
  Ctx c;
  const ExprId a = c.sym("a");
  const ExprId y = c.sym("y");
  const ExprId fy = c.f("f", {y});
  const std::vector<Bindings> m = match_pattern(c.f("f", {a}), c.f("f", {fy}), c.pool, true);
  EXPECT_EQ(m, (std::vector<Bindings>{binds({{"a", fy}}), binds({{"a", y}})}));
  // The same product under two sums of a DAG is visited along both paths.
  const ExprId X = c.sym("X");
  const ExprId shared = c.f("f", {X});
  const ExprId e = c.f("h", {c.add({shared, y}), c.add({shared, c.n(1)})});
  EXPECT_EQ(match_pattern(c.f("f", {a}), e, c.pool, true).size(), 2u);
}

TEST(MatchPattern, FromDepthSixOnOperandsMatchInStoredOrder) {
  Ctx c;
  const ExprId b = c.sym("b");
  const ExprId x = c.sym("x");
  // Non-commutative products keep their order: the pattern [f(b), a] against [Y, f(x)] matches
  // only by swapping.
  const ExprId pm = c.mul({c.f("f", {b}), c.nc("a")});
  const ExprId sm = c.mul({c.nc("Y"), c.f("f", {x})});
  const std::optional<Bindings> m = match_at(pm, sm, {}, c.pool, 5, true);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(*m, binds({{"a", c.nc("Y")}, {"b", x}}));
  EXPECT_FALSE(match_at(pm, sm, {}, c.pool, 6, true).has_value());
  EXPECT_TRUE(match_at(pm, c.mul({c.f("f", {x}), c.nc("Y")}), {}, c.pool, 6, true).has_value());
}

TEST(MatchPattern, BindWildcardBindsOnce) {
  Bindings b;
  EXPECT_TRUE(bind_wildcard(b, "a", ExprId(1)));
  EXPECT_TRUE(bind_wildcard(b, "a", ExprId(1)));
  EXPECT_FALSE(bind_wildcard(b, "a", ExprId(2)));
  EXPECT_EQ(b.at("a"), ExprId(1));
}

// Regression: the commutative search used to try every permutation from scratch, m! of them, so a
// wide sum whose last pattern operand fails for every placement of the wildcards before it hung.
// Wildcards a1..a11 and h(a1) against x1..x11 and h(y): only a1 = y could make h(a1) match.
TEST(MatchPattern, WideCommutativeSearchesFinishAndKeepTheFirstMatch) {
  for (const int width : {11, 19}) {
    Ctx c;
    IdVec pattern;
    for (int i = 1; i <= width; ++i) pattern.push_back(c.sym("a" + std::to_string(i)));
    pattern.push_back(c.f("h", {pattern[0]}));
    IdVec xs;
    for (int i = 1; i <= width; ++i) xs.push_back(c.sym("X" + std::to_string(i)));
    const ExprId p = c.add(pattern);

    IdVec no_fit = xs;
    no_fit.push_back(c.f("h", {c.sym("Y")}));
    EXPECT_FALSE(match_at(p, c.add(no_fit), {}, c.pool, 0, true).has_value()) << width;

    // With h(X5) the first arrangement puts a1 on X5 and the other wildcards on the remaining
    // operands in order.
    IdVec fit = xs;
    fit.push_back(c.f("h", {xs[4]}));
    const std::optional<Bindings> m = match_at(p, c.add(fit), {}, c.pool, 0, true);
    ASSERT_TRUE(m.has_value()) << width;
    EXPECT_EQ(m->at("a1"), xs[4]);
    EXPECT_EQ(m->at("a2"), xs[0]);
    EXPECT_EQ(m->at("a5"), xs[3]);
    EXPECT_EQ(m->at("a6"), xs[5]);
  }
}

// The budget: wildcards a1..a12 and h(a1, ..., a12) against X1..X12 and h(X12, ..., X1). Only the
// last of the 12! arrangements matches, and nothing prunes before every wildcard is bound, so the
// search stops at kMatchWorkBudget steps and reports no match. Half as wide, it is found.
TEST(MatchPattern, ASearchBeyondTheBudgetReportsNoMatch) {
  for (const int width : {6, 12}) {
    Ctx c;
    IdVec ws;
    IdVec xs;
    for (int i = 1; i <= width; ++i) ws.push_back(c.sym("a" + std::to_string(i)));
    for (int i = 1; i <= width; ++i) xs.push_back(c.sym("X" + std::to_string(i)));
    IdVec pattern = ws;
    pattern.push_back(c.f("h", ws));
    IdVec subject = xs;
    subject.push_back(c.f("h", IdVec(xs.rbegin(), xs.rend())));
    const std::optional<Bindings> m = match_at(c.add(pattern), c.add(subject), {}, c.pool, 0, true);
    if (width == 6) {
      ASSERT_TRUE(m.has_value());
      EXPECT_EQ(m->at("a1"), xs[5]);
    } else {
      EXPECT_FALSE(m.has_value());
    }
  }
}

TEST(MatchPattern, DeepPatternsDoNotRecurse) {
  Ctx c;
  ExprId p = c.sym("a");
  ExprId s = c.sym("X");
  for (int i = 0; i < 200000; ++i) {
    p = c.f("g", {p});
    s = c.f("g", {s});
  }
  const std::optional<Bindings> m = match_at(p, s, {}, c.pool, 0, true);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->at("a"), c.sym("X"));
}

// --- the search against a literal reading of the matching rules --------------------------------


// (a + 1) and (X + 1) each squared sixty times as a product of two equal operands: 2^60 paths
// through 62 nodes on both sides. The match costs the distinct (pattern, subject) pairs, within
// the commutative depths and past them, with wildcards and literally.
TEST(MatchPattern, SharedPatternsAgainstSharedSubjectsCostTheirNodes) {
  Ctx c;
  const ExprId a = c.sym("a");
  const ExprId X = c.sym("X");
  ExprId p = c.add({a, c.n(1)});
  ExprId s = c.add({X, c.n(1)});
  ExprId q = c.add({c.sym("Q"), c.n(1)});
  for (int i = 0; i < 60; ++i) {
    p = c.mul({p, p});
    s = c.mul({s, s});
    q = c.mul({q, q});
  }
  EXPECT_EQ(match_pattern(p, s, c.pool, true), (std::vector<Bindings>{binds({{"a", X}})}));
  EXPECT_EQ(match_pattern(s, s, c.pool, false), (std::vector<Bindings>{Bindings{}}));
  EXPECT_TRUE(match_pattern(q, s, c.pool, true).empty());
  // The user rule's ordered matcher: the same left-hand side rewrites the shared subject.
  const std::optional<simplify::RuleRewrite> rw = make_rule(p, a).apply(s, c.pool);
  ASSERT_TRUE(rw.has_value());
  EXPECT_EQ(rw->value, X);
}
// match_at as the rules state it: every permutation in lexicographic order, every placement of a
// rest search, each from a copy of the bindings. Exponential, so only for small operand lists.
class ReferenceMatcher {
 public:
  ReferenceMatcher(ExprPool& pool, bool wildcards) : pool_(pool), wildcards_(wildcards) {}

  std::optional<Bindings> at(ExprId p, ExprId s, Bindings b, unsigned depth) {
    const kernel::ExprNode& pn = pool_.node(p);
    const kernel::ExprNode& sn = pool_.node(s);
    if (const auto* sym = pn.as<kernel::Symbol>()) {
      if (is_active_wildcard(sym->name, wildcards_)) {
        if (!bind_wildcard(b, sym->name, s)) return std::nullopt;
        return b;
      }
      const auto* t = sn.as<kernel::Symbol>();
      if (t == nullptr || t->name != sym->name) return std::nullopt;
      return b;
    }
    if (pn.is<kernel::Integer>()) {
      if (!sn.is<kernel::Integer>() || view(p) != view(s)) return std::nullopt;
      return b;
    }
    if (const auto* a = pn.as<kernel::Add>()) {
      const auto* t = sn.as<kernel::Add>();
      if (t == nullptr) return std::nullopt;
      return depth < kCommutativeDepthLimit ? comm(a->args, t->args, std::move(b), depth, true)
                                            : ordered(a->args, t->args, std::move(b), depth + 1);
    }
    if (const auto* m = pn.as<kernel::Mul>()) {
      const auto* t = sn.as<kernel::Mul>();
      if (t == nullptr) return std::nullopt;
      return depth < kCommutativeDepthLimit ? comm(m->args, t->args, std::move(b), depth, false)
                                            : ordered(m->args, t->args, std::move(b), depth + 1);
    }
    if (const auto* pw = pn.as<kernel::Pow>()) {
      const auto* t = sn.as<kernel::Pow>();
      if (t == nullptr) return std::nullopt;
      std::optional<Bindings> r = at(pw->base, t->base, std::move(b), depth + 1);
      if (!r) return std::nullopt;
      return at(pw->exp, t->exp, std::move(*r), depth + 1);
    }
    if (const auto* f = pn.as<kernel::Func>()) {
      const auto* g = sn.as<kernel::Func>();
      if (g == nullptr || g->name != f->name) return std::nullopt;
      return ordered(f->args, g->args, std::move(b), depth + 1);
    }
    if (p != s) return std::nullopt;
    return b;
  }

 private:
  std::int64_t view(ExprId id) const {
    return pool_.as_i64(id).value_or(std::numeric_limits<std::int64_t>::min());
  }

  std::optional<Bindings> ordered(const IdVec& ps, const IdVec& ss, Bindings b, unsigned depth) {
    if (ps.size() != ss.size()) return std::nullopt;
    for (std::size_t k = 0; k < ps.size(); ++k) {
      std::optional<Bindings> r = at(ps[k], ss[k], std::move(b), depth);
      if (!r) return std::nullopt;
      b = std::move(*r);
    }
    return b;
  }

  std::optional<Bindings> comm(const IdVec& ps, const IdVec& ss, const Bindings& b, unsigned depth,
                               bool sum) {
    const std::size_t n = ps.size();
    const std::size_t m = ss.size();
    if (n == 0) return m == 0 ? std::optional<Bindings>(b) : std::nullopt;
    if (m == 0 || n > m) return std::nullopt;
    if (n == m) {
      std::vector<std::size_t> perm(m);
      for (std::size_t i = 0; i < m; ++i) perm[i] = i;
      do {
        std::optional<Bindings> cur = b;
        for (std::size_t k = 0; cur && k < n; ++k)
          cur = at(ps[k], ss[perm[k]], std::move(*cur), depth + 1);
        if (cur) return cur;
      } while (std::next_permutation(perm.begin(), perm.end()));
      return std::nullopt;
    }
    const auto* last = pool_.node(ps.back()).as<kernel::Symbol>();
    if (last == nullptr || !is_active_wildcard(last->name, wildcards_)) return std::nullopt;
    std::vector<std::size_t> free(m);
    for (std::size_t i = 0; i < m; ++i) free[i] = i;
    return place(ps, ss, 0, free, b, depth, sum);
  }

  std::optional<Bindings> place(const IdVec& ps, const IdVec& ss, std::size_t k,
                                const std::vector<std::size_t>& free, const Bindings& b,
                                unsigned depth, bool sum) {
    if (k + 1 == ps.size()) {
      IdVec rest;
      for (std::size_t r : free) rest.push_back(ss[r]);
      const ExprId id = sum ? pool_.add(rest) : pool_.mul(rest);
      Bindings out = b;
      if (!bind_wildcard(out, pool_.node(ps.back()).as<kernel::Symbol>()->name, id))
        return std::nullopt;
      return out;
    }
    for (std::size_t i = 0; i < free.size(); ++i) {
      std::optional<Bindings> r = at(ps[k], ss[free[i]], b, depth + 1);
      if (!r) continue;
      std::vector<std::size_t> left = free;
      left.erase(left.begin() + static_cast<std::ptrdiff_t>(i));
      if (std::optional<Bindings> done = place(ps, ss, k + 1, left, *r, depth, sum)) return done;
    }
    return std::nullopt;
  }

  ExprPool& pool_;
  bool wildcards_;
};

// Random terms over a few symbols, integers and heads; patterns are random generalisations of
// random subjects (sub-terms replaced by wildcards), so that many of them match.
class TermGen {
 public:
  TermGen(ExprPool& pool, std::uint32_t seed) : pool_(pool), rng_(seed) {}

  ExprId subject(int depth) {
    const int pick = static_cast<int>(rng_() % (depth <= 0 ? 4 : 9));
    switch (pick) {
      case 0: return pool_.symbol("X", Domain::Real);
      case 1: return pool_.symbol("Y", Domain::Real);
      case 2: return pool_.integer_i32(1 + static_cast<int>(rng_() % 2));
      case 3: return pool_.symbol("Z", Domain::Real);
      case 4: return pool_.func("f", {subject(depth - 1)});
      case 5: return pool_.func("g", {subject(depth - 1), subject(depth - 1)});
      case 6: return pool_.pow(subject(depth - 1), subject(depth - 1));
      case 7: return pool_.mul(operands(depth));
      default: return pool_.add(operands(depth));
    }
  }

  // Replaces sub-terms by wildcards a, b, c with some probability, keeping the shape elsewhere.
  ExprId generalise(ExprId s) {
    static const char* const kNames[] = {"a", "b", "c", "d"};
    if (rng_() % 4 == 0) return pool_.symbol(kNames[rng_() % 4], Domain::Real);
    const kernel::ExprNode& n = pool_.node(s);
    if (const auto* a = n.as<kernel::Add>()) return pool_.add(map(a->args));
    if (const auto* m = n.as<kernel::Mul>()) return pool_.mul(map(m->args));
    if (const auto* f = n.as<kernel::Func>()) return pool_.func_cloned_name(f->name, map(f->args));
    if (const auto* p = n.as<kernel::Pow>()) {
      const ExprId base = p->base;
      const ExprId e = p->exp;
      return pool_.pow(generalise(base), generalise(e));
    }
    return s;
  }

 private:
  IdVec operands(int depth) {
    IdVec out;
    const int count = 2 + static_cast<int>(rng_() % 4);
    for (int i = 0; i < count; ++i) out.push_back(subject(depth - 1));
    return out;
  }
  IdVec map(const IdVec& args) {
    const IdVec copy = args;
    IdVec out;
    for (ExprId a : copy) out.push_back(generalise(a));
    return out;
  }

  ExprPool& pool_;
  std::mt19937 rng_;
};

TEST(MatchPattern, AgreesWithTheLiteralPermutationSearch) {
  ExprPool pool;
  int matched = 0;
  for (std::uint32_t seed = 1; seed <= 4000; ++seed) {
    TermGen gen(pool, seed);
    const ExprId s = gen.subject(3);
    const ExprId p = seed % 5 == 0 ? gen.subject(2) : gen.generalise(gen.subject(3));
    for (const bool wildcards : {true, false}) {
      for (const unsigned depth : {0u, 4u}) {
        ReferenceMatcher ref(pool, wildcards);
        const std::optional<Bindings> want = ref.at(p, s, {}, depth);
        const std::optional<Bindings> got = match_at(p, s, {}, pool, depth, wildcards);
        ASSERT_EQ(got, want) << "seed " << seed << ": " << kernel::to_plain(p, pool) << " at "
                             << kernel::to_plain(s, pool);
        if (got) ++matched;
      }
    }
    // The subject against a generalisation of itself always matches somewhere.
    const ExprId g = gen.generalise(s);
    ReferenceMatcher ref(pool, true);
    ASSERT_EQ(match_at(g, s, {}, pool, 0, true), ref.at(g, s, {}, 0)) << "seed " << seed;
  }
  EXPECT_GT(matched, 100);
}

// --- user rules -------------------------------------------------------------------------------

TEST(PatternRule, RewritesAtTheNodeAndLogsPatternRule) {
  Ctx c;
  const ExprId a = c.sym("a");
  const PatternRule rule = make_rule(c.f("f", {a}), c.f("g", {a}));
  EXPECT_EQ(rule.name(), "pattern_rule");
  const ExprId x = c.sym("x");
  const std::optional<simplify::RuleRewrite> rw = rule.apply(c.f("f", {x}), c.pool);
  ASSERT_TRUE(rw.has_value());
  EXPECT_EQ(rw->value, c.f("g", {x}));
  ASSERT_EQ(rw->steps.size(), 1u);
  EXPECT_EQ(rw->steps[0], (kernel::RewriteStep{"pattern_rule", c.f("f", {x}), c.f("g", {x}), {}}));
  EXPECT_FALSE(rule.apply(c.f("h", {x}), c.pool).has_value());
  EXPECT_FALSE(rule.apply(c.f("f", {x, x}), c.pool).has_value());
}

TEST(PatternRule, SumsAndProductsAreNotRearranged) {
  Ctx c;
  const ExprId a = c.sym("a");
  const ExprId b = c.sym("b");
  const ExprId cw = c.sym("c");
  const PatternRule rule =
      make_rule(c.add({c.mul({a, b}), c.mul({a, cw})}), c.mul({a, c.add({b, cw})}));
  const ExprId x = c.sym("x");
  const ExprId y = c.sym("y");
  const ExprId z = c.sym("z");
  // x·y + x·z lines up with a·b + a·c.
  const std::optional<simplify::RuleRewrite> rw =
      rule.apply(c.add({c.mul({x, y}), c.mul({x, z})}), c.pool);
  ASSERT_TRUE(rw.has_value());
  EXPECT_EQ(rw->value, c.mul({x, c.add({y, z})}));
  // x·y + y·z has the common factor second in the first product: no rearranging, no firing.
  EXPECT_FALSE(rule.apply(c.add({c.mul({x, y}), c.mul({y, z})}), c.pool).has_value());
}

TEST(PatternRule, InstantiationCases) {
  Ctx c;
  const ExprId a = c.sym("a");
  const ExprId b = c.sym("b");
  const ExprId x = c.sym("x");
  const ExprId y = c.sym("y");
  // A right-hand side equal to the subject does not fire.
  EXPECT_FALSE(make_rule(c.add({a, b}), c.add({b, a})).apply(c.add({x, y}), c.pool).has_value());
  // A wildcard only on the right stays that symbol.
  const ExprId q = c.sym("q");
  EXPECT_EQ(make_rule(c.f("f", {a}), c.f("g", {a, q})).apply(c.f("f", {x}), c.pool)->value,
            c.f("g", {x, q}));
  // No flattening: the sum stays nested.
  const ExprId xy = c.add({x, y});
  EXPECT_EQ(make_rule(c.f("f", {a}), c.add({a, c.n(1)})).apply(c.f("f", {xy}), c.pool)->value,
            c.add({xy, c.n(1)}));
  // Non-ASCII lowercase names are wildcards of rules too.
  const ExprId eszett = c.sym("\u00df");
  EXPECT_EQ(make_rule(c.f("f", {eszett}), eszett).apply(c.f("f", {x}), c.pool)->value, x);
  // The public instantiation keeps unbound wildcards and rebuilds sums sorted.
  EXPECT_EQ(instantiate_pattern(c.add({b, a}), binds({{"b", y}}), c.pool), c.add({a, y}));
  EXPECT_EQ(instantiate_pattern_with(binds({{"a", x}}), c.pool.pow(a, c.n(2)), c.pool),
            c.pool.pow(x, c.n(2)));
}

TEST(PatternRule, LeftHandSideMatching) {
  Ctx c;
  const ExprId a = c.sym("a");
  const ExprId x = c.sym("x");
  const ExprId y = c.sym("y");
  EXPECT_EQ(match_rule_lhs(c.f("f", {a, a}), c.f("f", {x, x}), {}, c.pool), binds({{"a", x}}));
  EXPECT_FALSE(match_rule_lhs(c.f("f", {a, a}), c.f("f", {x, y}), {}, c.pool).has_value());
  EXPECT_FALSE(match_rule_lhs(c.f("f", {a}), c.f("f", {x}), binds({{"a", y}}), c.pool).has_value());
  EXPECT_EQ(match_rule_args(IdVec{a, c.n(3)}, IdVec{y, c.n(3)}, {}, c.pool), binds({{"a", y}}));
  EXPECT_FALSE(match_rule_args(IdVec{a}, IdVec{y, x}, {}, c.pool).has_value());
}

TEST(UserRules, AListKeepsItsOrderAndRunsInTheEngine) {
  Ctx c;
  const ExprId a = c.sym("a");
  const std::vector<PatternRule> rules{make_rule(c.f("f", {a}), c.f("g", {a})),
                                       make_rule(c.f("g", {a}), c.f("h", {a}))};
  const simplify::RuleList list = user_rules(rules);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->name(), "pattern_rule");
  EXPECT_EQ(list[1]->name(), "pattern_rule");
  const ExprId x = c.sym("x");
  const DerivedResult r =
      simplify::simplify_with(c.add({c.f("f", {x}), c.sym("y")}), c.pool, list, SimplifyConfig{});
  EXPECT_EQ(r.value, c.add({c.f("h", {x}), c.sym("y")}));
  ASSERT_EQ(r.steps.size(), 2u);
  EXPECT_EQ(r.steps[0].after, c.f("g", {x}));
  EXPECT_EQ(r.steps[1].after, c.f("h", {x}));
  // An empty list changes nothing.
  EXPECT_TRUE(simplify::simplify_with(x, c.pool, user_rules({}), SimplifyConfig{}).steps.empty());
}

// Regression: two user rules that undo each other kept one node's rule scan going forever; the
// engine's per-node firing cap ends it, and the pass budget ends the call.
TEST(UserRules, RulesThatUndoEachOtherTerminate) {
  Ctx c;
  const ExprId a = c.sym("a");
  const std::vector<PatternRule> rules{make_rule(c.f("f", {a}), c.f("g", {a})),
                                       make_rule(c.f("g", {a}), c.f("f", {a}))};
  const ExprId x = c.sym("x");
  const DerivedResult r =
      simplify::simplify_with(c.f("f", {x}), c.pool, user_rules(rules), SimplifyConfig{});
  EXPECT_TRUE(r.value == c.f("f", {x}) || r.value == c.f("g", {x}));
  EXPECT_EQ(r.steps.size(), simplify::kMaxFiringsPerNode);
}

// --- the runaway guard ------------------------------------------------------------------------

using simplify::RunawayError;
using simplify::RunawayGuard;
using Refusal = RunawayError::Kind;

// a -> a + 1 would also spend the firing budget (a thousand firings at the first node, and more
// at the next), so only the containment check names the rewrite at its first firing.
TEST(RunawayGuard, RefusesASelfContainingRewriteAtItsFirstFiring) {
  Ctx c;
  const ExprId a = c.sym("a");
  const ExprId x = c.sym("x");
  const std::vector<PatternRule> grow{make_rule(a, c.add({a, c.n(1)}))};
  const auto r = simplify::simplify_with(c.f("f", {x}), c.pool, user_rules(grow), SimplifyConfig{},
                                         RunawayGuard{});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, Refusal::SelfContaining);
  EXPECT_EQ(r.error().before, x);
  EXPECT_EQ(r.error().after, c.add({x, c.n(1)}));
  EXPECT_EQ(r.error().message(c.pool),
            "simplify_with: a rule rewrote x into (x + 1), which contains it, so it would fire "
            "without end");
}

TEST(RunawayGuard, RefusesARuleThatNeverSettles) {
  Ctx c;
  const ExprId a = c.sym("a");
  const ExprId x = c.sym("x");
  // The result never contains sin(a), but every firing makes a new sin to fire on.
  const std::vector<PatternRule> deeper{make_rule(c.f("sin", {a}), c.f("sin", {c.f("cos", {a})}))};
  const auto r = simplify::simplify_with(c.f("sin", {x}), c.pool, user_rules(deeper),
                                         SimplifyConfig{}, RunawayGuard{});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, Refusal::FiringBudget);
  EXPECT_EQ(r.error().message(c.pool),
            "simplify_with: the rules keep rewriting without settling (firing budget spent)");
}

struct BudgetCase {
  RunawayGuard guard;
  bool refused;
};

class FiringBudget : public ::testing::TestWithParam<BudgetCase> {};

// f(x) has two distinct nodes and f -> g -> h needs two firings; the budget is the allowance plus
// the per-node share.
TEST_P(FiringBudget, CountsTheAllowanceAndTheInputsDistinctNodes) {
  Ctx c;
  const ExprId a = c.sym("a");
  const ExprId x = c.sym("x");
  const std::vector<PatternRule> rules{make_rule(c.f("f", {a}), c.f("g", {a})),
                                       make_rule(c.f("g", {a}), c.f("h", {a}))};
  const ExprId e = c.f("f", {x});
  const auto r =
      simplify::simplify_with(e, c.pool, user_rules(rules), SimplifyConfig{}, GetParam().guard);
  if (GetParam().refused) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, Refusal::FiringBudget);
    EXPECT_EQ(r.error().after,
              GetParam().guard.firing_allowance + GetParam().guard.firings_per_node == 0
                  ? c.f("g", {x})
                  : c.f("h", {x}));
    return;
  }
  ASSERT_TRUE(r.has_value());
  // Within budget the guard changes nothing.
  const DerivedResult plain =
      simplify::simplify_with(e, c.pool, user_rules(rules), SimplifyConfig{});
  EXPECT_EQ(r->value, plain.value);
  EXPECT_EQ(r->value, c.f("h", {x}));
  ASSERT_EQ(r->steps.size(), plain.steps.size());
  for (std::size_t i = 0; i < plain.steps.size(); ++i) {
    EXPECT_EQ(r->steps[i].before, plain.steps[i].before);
    EXPECT_EQ(r->steps[i].after, plain.steps[i].after);
  }
}

INSTANTIATE_TEST_SUITE_P(Guards, FiringBudget,
                         ::testing::Values(BudgetCase{{0, 0}, true}, BudgetCase{{1, 0}, true},
                                           BudgetCase{{2, 0}, false}, BudgetCase{{0, 1}, false},
                                           BudgetCase{{1000, 10}, false}));

}  // namespace
}  // namespace corvenna::pattern
