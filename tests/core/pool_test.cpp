// Nodes, interning and the pool's queries.
#include "core/kernel/pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "core/base/cancel.hpp"
#include "core/base/fatal.hpp"
#include "core/kernel/display.hpp"

namespace corvenna::kernel {
namespace {

#define EXPECT_FATAL(stmt, text)              \
  do {                                        \
    try {                                     \
      (void)(stmt);                           \
      ADD_FAILURE() << "no stop for " #stmt;  \
    } catch (const corvenna::FatalError& e) { \
      EXPECT_STREQ(e.what(), text);           \
    }                                         \
  } while (0)

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Float make_float(double x, std::uint32_t prec) { return Float{Mpfr::from_double(x, prec), prec}; }

class PoolTest : public ::testing::Test {
 protected:
  ExprPool pool;
  ExprId x = pool.symbol("x", Domain::Real);
  ExprId y = pool.symbol("y", Domain::Real);
  ExprId two = pool.integer_i32(2);
};

// --- node equality, hashing, copying ------------------------------------------------------------

struct NodePair {
  const char* name;
  ExprNode a;
  ExprNode b;
  bool equal;
};

TEST(ExprNodeTest, EqualityAndHashAgree) {
  const ExprId a(0), b(1);
  std::vector<NodePair> cases;
  cases.push_back(
      {"same symbol", Symbol{"x", Domain::Real, true}, Symbol{"x", Domain::Real, true}, true});
  cases.push_back({"domain differs", Symbol{"x", Domain::Real, true},
                   Symbol{"x", Domain::Positive, true}, false});
  cases.push_back(
      {"flag differs", Symbol{"x", Domain::Real, true}, Symbol{"x", Domain::Real, false}, false});
  cases.push_back({"NaN == NaN", make_float(kNaN, 53), make_float(kNaN, 53), true});
  cases.push_back({"-NaN == NaN", make_float(-kNaN, 53), make_float(kNaN, 53), true});
  cases.push_back({"NaN != 1", make_float(kNaN, 53), make_float(1.0, 53), false});
  cases.push_back({"1.0@53 != 1.0@64", make_float(1.0, 53), make_float(1.0, 64), false});
  cases.push_back({"-0 and +0 are two nodes", make_float(-0.0, 53), make_float(0.0, 53), false});
  cases.push_back({"add order matters", Add{{a, b}}, Add{{b, a}}, false});
  cases.push_back({"add length matters", Add{{a}}, Add{{a, a}}, false});
  cases.push_back({"2/1 is not 2", Rational{mpq_class(2)}, Integer{mpz_class(2)}, false});
  cases.push_back({"big integers", Integer{mpz_class("123456789012345678901234567890")},
                   Integer{mpz_class("123456789012345678901234567890")}, true});
  cases.push_back({"func name", Func{"f", {a}}, Func{"g", {a}}, false});
  cases.push_back({"add vs mul", Add{{a, b}}, Mul{{a, b}}, false});
  cases.push_back({"predicate kind", Predicate{PredicateKind::Lt, {a, b}},
                   Predicate{PredicateKind::Le, {a, b}}, false});
  cases.push_back({"piecewise default", Piecewise{{{a, b}}, a}, Piecewise{{{a, b}}, b}, false});
  cases.push_back({"forall vs exists", Forall{a, b}, Exists{a, b}, false});
  cases.push_back({"root sum", RootSum{a, b, a}, RootSum{a, b, a}, true});
  for (const NodePair& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.name;
    if (c.equal) {
      EXPECT_EQ(c.a.hash(7), c.b.hash(7)) << c.name;
    }
  }
}

TEST(ExprNodeTest, CloneIsDeepAndEqual) {
  ExprNode f = make_float(0.1, 200);
  ExprNode g = f.clone();
  EXPECT_EQ(f, g);
  EXPECT_NE(f.as<Float>()->value.get(), g.as<Float>()->value.get());
  EXPECT_EQ(g.as<Float>()->value.prec(), 200);
  ExprNode nan = make_float(kNaN, 53);
  EXPECT_TRUE(nan.clone().as<Float>()->value.is_nan());
}

TEST(ExprNodeTest, SmallTexts) {
  EXPECT_EQ(ExprId(7).debug(), "ExprId(7)");
  const char* domains[] = {"Real", "Complex", "Integer", "Positive", "NonNegative", "NonZero"};
  for (int i = 0; i < kDomainCount; ++i) EXPECT_EQ(display(static_cast<Domain>(i)), domains[i]);
  const char* kinds[] = {"<", "≤", ">", "≥", "=", "≠", "∧", "∨", "¬", "True", "False"};
  for (int i = 0; i < kPredicateKindCount; ++i)
    EXPECT_EQ(display(static_cast<PredicateKind>(i)), kinds[i]);
  mpq_class q(-6, 8);
  q.canonicalize();
  EXPECT_EQ(display_rational(q), "-3/4");
  EXPECT_EQ(display_rational(mpq_class(5, 1)), "5");
  EXPECT_EQ(display_integer(mpz_class(-42)), "-42");
}

// --- float text
// -----------------------------------------------------------------------------------

struct FloatText {
  double value;
  std::uint32_t prec;
  const char* text;
};

class FloatTextTest : public ::testing::TestWithParam<FloatText> {};

TEST_P(FloatTextTest, Prints) {
  EXPECT_EQ(Mpfr::from_double(GetParam().value, GetParam().prec).decimal_text(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, FloatTextTest,
    ::testing::Values(
        FloatText{1.5, 53, "1.5000000000000000"}, FloatText{123, 53, "123.00000000000000"},
        FloatText{0.5, 53, "5.0000000000000000e-1"}, FloatText{0.001, 53, "1.0000000000000000e-3"},
        FloatText{1e20, 53, "1.0000000000000000e20"}, FloatText{-1.5, 53, "-1.5000000000000000"},
        FloatText{0.1, 53, "1.0000000000000001e-1"},
        FloatText{1e16, 53, "10000000000000000"},  // g = m: no point
        FloatText{1e17, 53, "1.0000000000000000e17"}, FloatText{1.5, 64, "1.50000000000000000000"},
        FloatText{1.5, 10, "1.5000"}, FloatText{kNaN, 53, "NaN"}, FloatText{-kNaN, 53, "-NaN"},
        FloatText{kInf, 53, "inf"}, FloatText{-kInf, 53, "-inf"}, FloatText{0.0, 53, "0"},
        FloatText{-0.0, 53, "-0"}));

// --- interning -----------------------------------------------------------------------------------

TEST(ExprPoolTest, NewPoolIsEmpty) {
  ExprPool pool;
  EXPECT_EQ(pool.len(), 0u);
  EXPECT_TRUE(pool.is_empty());
  EXPECT_EQ(pool.intern(Integer{mpz_class(5)}), ExprId(0));
  EXPECT_EQ(pool.len(), 1u);
  EXPECT_FALSE(pool.is_empty());
}

TEST_F(PoolTest, EqualNodeInternsToOneId) {
  const std::size_t n = pool.len();
  EXPECT_EQ(pool.symbol("x", Domain::Real), x);
  EXPECT_EQ(pool.intern(Symbol{"x", Domain::Real, true}), x);
  EXPECT_EQ(pool.len(), n);
  EXPECT_NE(pool.symbol("x", Domain::Positive), x);
  EXPECT_NE(pool.intern(Symbol{"x", Domain::Real, false}), x);
}

TEST_F(PoolTest, AddSortsAndKeepsDuplicates) {
  const ExprId c = pool.symbol("c", Domain::Real);
  EXPECT_EQ(pool.add({c, x, y}), pool.add({y, c, x}));
  EXPECT_EQ(pool.node(pool.add({c, x, y})).as<Add>()->args, (IdVec{x, y, c}));
  EXPECT_EQ(pool.node(pool.add({x, x})).as<Add>()->args, (IdVec{x, x}));
  EXPECT_EQ(pool.node(pool.add({})).as<Add>()->args.size(), 0u);
  // The general sort beyond the insertion-sort bound gives the same order.
  IdVec many;
  for (int i = 30; i-- > 0;) many.push_back(pool.integer_i32(i));
  IdVec sorted = many;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(pool.node(pool.add(many)).as<Add>()->args, sorted);
}

// A long sum in no order is sorted with checks: a stop then interns nothing.
TEST_F(PoolTest, AStopWhileSortingALongSumInternsNothing) {
  IdVec many;
  for (int i = 0; i < 400'000; ++i) many.push_back(pool.integer_i32(i));
  std::mt19937 rng(3);
  std::shuffle(many.begin(), many.end(), rng);
  const std::size_t before = pool.len();
  struct Stop {
    static bool poll() noexcept { return true; }
  };
  std::this_thread::sleep_for(cancel::kPollInterval + std::chrono::milliseconds(5));
  cancel::begin_call();
  cancel::set_poll(&Stop::poll);
  EXPECT_THROW((void)pool.add(many), cancel::Interrupted);
  cancel::set_poll(nullptr);
  cancel::begin_call();
  EXPECT_EQ(pool.len(), before);
  IdVec sorted = many;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(pool.node(pool.add(many)).as<Add>()->args, sorted);
}

TEST_F(PoolTest, MulSortsOnlyCommutativeArguments) {
  EXPECT_EQ(pool.mul({y, x}), pool.mul({x, y}));
  const ExprId a = pool.intern(Symbol{"A", Domain::Real, false});
  EXPECT_NE(pool.mul({a, x}), pool.mul({x, a}));
  EXPECT_EQ(pool.node(pool.mul({a, x})).as<Mul>()->args, (IdVec{a, x}));
  // A non-commutative symbol deep inside an argument also keeps the order.
  const ExprId fa = pool.func("f", {pool.add({a, two})});
  EXPECT_NE(pool.mul({y, fa}), pool.mul({fa, y}));
  EXPECT_EQ(pool.node(pool.mul({x})).as<Mul>()->args, (IdVec{x}));
}

TEST_F(PoolTest, RationalsAreCanonicalAndStayRational) {
  const ExprNode& q = pool.node(pool.rational_i64(4, -6));
  ASSERT_TRUE(q.is<Rational>());
  EXPECT_EQ(q.as<Rational>()->value, mpq_class(-2, 3));
  const ExprId two_over_one = pool.rational_i64(6, 3);
  ASSERT_TRUE(pool.node(two_over_one).is<Rational>());
  EXPECT_EQ(pool.node(two_over_one).as<Rational>()->value.get_den(), 1);
  EXPECT_NE(two_over_one, pool.integer_i64(2));
  EXPECT_EQ(pool.rational_i32(-2, 3), pool.rational_i64(4, -6));
  EXPECT_EQ(pool.neg_rational(mpz_class(4), mpz_class(6)), pool.rational_i64(-2, 3));
  EXPECT_EQ(pool.rational(mpz_class(3), mpz_class(-9)), pool.rational_i32(-1, 3));
}

TEST_F(PoolTest, Floats) {
  EXPECT_NE(pool.float_(0.1, 53), pool.float_(0.1, 64));
  EXPECT_EQ(pool.float_(0.1, 53), pool.float_(0.1, 53));
  EXPECT_EQ(pool.float_(kNaN, 53), pool.float_(kNaN, 53));
  // Asked for one after the other: −0 and +0 are two nodes; every NaN is one.
  const ExprId plus_zero = pool.float_(0.0, 53);
  EXPECT_NE(pool.float_(-0.0, 53), plus_zero);
  EXPECT_EQ(pool.float_(0.0, 53), plus_zero);
  EXPECT_EQ(pool.float_(-kNaN, 53), pool.float_(kNaN, 53));
  const Float& f = *pool.node(pool.float_(1.0 / 3.0, 10)).as<Float>();
  EXPECT_EQ(f.prec, 10u);
  EXPECT_EQ(f.value.prec(), 10);
  EXPECT_EQ(f.value.to_double(), 0.33349609375);  // rounded to nearest at 10 bits
}

TEST_F(PoolTest, Stops) {
  EXPECT_FATAL(pool.rational_i64(1, 0), "division by zero");
  EXPECT_FATAL(pool.rational_i32(0, 0), "division by zero");
  EXPECT_FATAL(pool.neg_rational(mpz_class(1), mpz_class(0)), "division by zero");
  EXPECT_FATAL(pool.float_(1.0, 0), "precision out of range");
  EXPECT_FATAL(pool.float_(1.0, 1u << 31), "overflow");
  const ExprId past(static_cast<std::uint32_t>(pool.len()));
  EXPECT_FATAL(pool.get(past), "ExprPool: ExprId out of range");
  EXPECT_FATAL(pool.with_node(past, [](const ExprNode&) { return 0; }),
               "ExprPool: ExprId out of range");
  EXPECT_FATAL(pool.children(ExprId(4000000000u)), "ExprPool: ExprId out of range");
  EXPECT_FATAL(pool.is_commutative(past), "ExprPool: ExprId out of range");
}

TEST_F(PoolTest, GetCopiesAndAccessorBorrows) {
  const ExprId f = pool.func("f", {x, y});
  ExprNode copy = pool.get(f);
  EXPECT_EQ(copy, pool.node(f));
  EXPECT_NE(&copy, &pool.node(f));
  EXPECT_EQ(pool.with_node(f, [](const ExprNode& n) { return n.as<Func>()->name; }), "f");
  EXPECT_EQ(&pool.node(f), &pool.node(f));
}

TEST_F(PoolTest, SpecialSymbols) {
  const ExprId inf = pool.pos_infinity();
  EXPECT_EQ(pool.node(inf), ExprNode(Symbol{"∞", Domain::Positive, true}));
  EXPECT_TRUE(pool.is_pos_infinity(inf));
  EXPECT_TRUE(pool.is_pos_infinity(pool.symbol("∞", Domain::Real)));
  for (const Domain d : {Domain::Complex, Domain::Integer, Domain::NonNegative, Domain::NonZero})
    EXPECT_FALSE(pool.is_pos_infinity(pool.symbol("∞", d)));
  EXPECT_FALSE(pool.is_pos_infinity(pool.intern(Symbol{"∞", Domain::Real, false})));
  EXPECT_FALSE(pool.is_pos_infinity(pool.symbol("oo", Domain::Real)));
  const ExprId i = pool.imaginary_unit();
  EXPECT_TRUE(pool.is_imaginary_unit(i));
  EXPECT_TRUE(pool.is_imaginary_unit(pool.intern(Symbol{"I", Domain::Complex, false})));
  EXPECT_FALSE(pool.is_imaginary_unit(pool.symbol("I", Domain::Real)));
}

// Ids stay dense and readable across many bucket boundaries.
TEST(ExprPoolTest, GrowsWithoutMovingSlots) {
  ExprPool pool;
  const ExprNode* first = &pool.node(pool.integer_i32(0));
  for (int i = 1; i < 100000; ++i)
    ASSERT_EQ(pool.integer_i32(i), ExprId(static_cast<std::uint32_t>(i)));
  EXPECT_EQ(pool.len(), 100000u);
  EXPECT_EQ(first, &pool.node(ExprId(0)));
  for (std::uint32_t i = 0; i < 100000; i += 997)
    EXPECT_EQ(pool.as_i64(ExprId(i)), static_cast<std::int64_t>(i));
  EXPECT_EQ(pool.integer_i32(54321), ExprId(54321));
}

// A pool made after another is dropped starts empty: no id of the old one reads, the small
// integers get their ids anew, and equal nodes meet again across the index's growth.
TEST(ExprPoolTest, ANewPoolSeesNothingOfADroppedOne) {
  {
    ExprPool old;
    const ExprId x = old.symbol("x", Domain::Real);
    for (int i = 0; i < 20000; ++i) (void)old.add({x, old.integer_i32(i)});
  }
  ExprPool pool;
  EXPECT_FATAL(pool.node(ExprId(5)), "ExprPool: ExprId out of range");
  const ExprId x = pool.symbol("x", Domain::Complex);
  EXPECT_EQ(x, ExprId(0));
  EXPECT_EQ(pool.integer_i32(5), ExprId(1));
  EXPECT_EQ(pool.len(), 2u);
  std::vector<ExprId> made;
  for (int i = 0; i < 3000; ++i) made.push_back(pool.add({x, pool.integer_i32(i)}));
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(pool.add({pool.integer_i32(i), x}), made[static_cast<std::size_t>(i)]);
  }
  EXPECT_EQ(pool.len(), 2u + 2u * 3000u - 1u);  // the integer 5 was there already
  EXPECT_FATAL(pool.node(ExprId(static_cast<std::uint32_t>(pool.len()))),
               "ExprPool: ExprId out of range");
}

// The three integer constructors agree inside and just outside the range of kept small integers.
TEST_F(PoolTest, IntegerConstructorsAgree) {
  for (int v : {-17, -16, -1, 0, 1, 2, 16, 17}) {
    const ExprId a = pool.integer_i32(v);
    EXPECT_EQ(pool.integer_i64(v), a) << v;
    EXPECT_EQ(pool.integer(mpz_class(v)), a) << v;
    EXPECT_EQ(pool.as_i64(a), v);
  }
  EXPECT_EQ(pool.integer_i32(2), two);
}

// Writers intern self-describing nodes while readers read every published id: a reader must never
// see a slot that is published but not completely written.
TEST(ExprPoolTest, ConcurrentInternAndRead) {
  ExprPool pool;
  constexpr int kWriters = 4, kReaders = 4, kPerWriter = 20000;
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&pool, w] {
      for (int i = 0; i < kPerWriter; ++i) {
        // Overlapping values between writers exercise the hit path under contention too.
        const int v = (i * kWriters + w) / 2;
        const ExprId n = pool.integer_i32(v);
        std::string name = "s" + std::to_string(v);
        const ExprId s = pool.symbol_owned(std::move(name), Domain::Real);
        pool.func("f" + std::to_string(v % 7), IdVec(static_cast<std::size_t>(v % 7 + 1), n));
        pool.add({n, s});
      }
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      while (!done.load()) {
        const std::size_t len = pool.len();
        for (std::size_t i = 0; i < len; i += 13) {
          const ExprNode& n = pool.node(ExprId(static_cast<std::uint32_t>(i)));
          switch (n.kind()) {
            case NodeKind::Integer:
              if (n.as<Integer>()->value < 0) ++bad;
              break;
            case NodeKind::Symbol:
              if (n.as<Symbol>()->name.size() < 2 || n.as<Symbol>()->name[0] != 's') ++bad;
              break;
            case NodeKind::Func: {
              const Func& f = *n.as<Func>();
              if (f.name.size() != 2 ||
                  static_cast<std::size_t>(f.name[1] - '0') + 1 != f.args.size())
                ++bad;
              for (ExprId a : f.args)
                if (a.value >= i) ++bad;  // children are older than the node
              break;
            }
            case NodeKind::Add:
              if (n.as<Add>()->args.size() != 2) ++bad;
              break;
            default: ++bad;
          }
        }
      }
    });
  }
  for (int w = 0; w < kWriters; ++w) threads[static_cast<std::size_t>(w)].join();
  done = true;
  for (std::size_t t = kWriters; t < threads.size(); ++t) threads[t].join();
  EXPECT_EQ(bad.load(), 0);
  // Each value gives four distinct nodes, each interned once however many writers raced for it.
  constexpr std::size_t kValues = kPerWriter * kWriters / 2;
  EXPECT_EQ(pool.len(), 4 * kValues);
  for (int v = 0; v < static_cast<int>(kValues); v += 101) {
    const ExprId n = pool.integer_i32(v);
    const ExprNode& sum =
        pool.node(pool.add({n, pool.symbol("s" + std::to_string(v), Domain::Real)}));
    EXPECT_EQ(sum.as<Add>()->args[0], n);
  }
  EXPECT_EQ(pool.len(), 4 * kValues);
}

// --- queries -------------------------------------------------------------------------------------

TEST_F(PoolTest, ChildrenAndOperands) {
  const ExprId x2 = pool.pow(x, two);
  const ExprId sin_x = pool.func("sin", {x});
  const ExprId pw = pool.piecewise({{pool.lt(x, two), x}}, y);
  const ExprId o = pool.big_o(pool.pow(x, pool.integer_i32(3)));
  EXPECT_EQ(pool.children(x2), (IdVec{x, two}));
  EXPECT_EQ(pool.children(sin_x), (IdVec{x}));
  EXPECT_TRUE(pool.children(pw).empty());
  EXPECT_TRUE(pool.children(o).empty());
  EXPECT_EQ(pool.args(x2), pool.children(x2));
  EXPECT_EQ(pool.operands(o), (IdVec{pool.pow(x, pool.integer_i32(3))}));
  EXPECT_EQ(pool.operands(x2), (IdVec{x, two}));
  EXPECT_TRUE(pool.operands(pw).empty());
  EXPECT_TRUE(pool.operands(x).empty());
}

TEST_F(PoolTest, ContainsSymbol) {
  EXPECT_TRUE(pool.contains_symbol(pool.add({x, y}), y));
  EXPECT_FALSE(pool.contains_symbol(x, x));
  EXPECT_FALSE(pool.contains_symbol(pool.lt(x, y), y));
  EXPECT_TRUE(pool.contains_symbol(pool.pow(pool.func("sin", {x}), two), x));
  EXPECT_FALSE(pool.contains_symbol(pool.big_o(x), x));
  EXPECT_TRUE(pool.contains_symbol(pool.mul({two, pool.add({x, y})}), pool.add({x, y})));
}

TEST_F(PoolTest, Commutativity) {
  const ExprId a = pool.intern(Symbol{"A", Domain::Real, false});
  const ExprId inside = pool.add({x, pool.func("f", {a})});
  EXPECT_FALSE(pool.is_commutative(inside));
  EXPECT_TRUE(pool.has_noncommutative(inside));
  EXPECT_TRUE(pool.is_commutative(two));
  EXPECT_TRUE(pool.is_commutative(pool.float_(1.5, 53)));
  // Every kind is entered, RootSum's bound variable excepted.
  EXPECT_FALSE(pool.is_commutative(pool.piecewise({{pool.pred_true(), x}}, a)));
  EXPECT_FALSE(pool.is_commutative(pool.pred_not(pool.lt(a, x))));
  EXPECT_FALSE(pool.is_commutative(pool.forall(a, x)));
  EXPECT_FALSE(pool.is_commutative(pool.big_o(a)));
  EXPECT_TRUE(pool.is_commutative(pool.root_sum(x, a, y)));
  EXPECT_FALSE(pool.is_commutative(pool.root_sum(x, y, a)));
}

TEST_F(PoolTest, SymbolNames) {
  EXPECT_EQ(pool.symbol_name_opt(x), "x");
  EXPECT_EQ(pool.symbol_name_opt(two), std::nullopt);
  EXPECT_EQ(pool.symbol_name_or_x(two), "x");
  EXPECT_EQ(pool.symbol_name_or_y(two), "y");
  EXPECT_EQ(pool.symbol_name_or_y(x), "x");
  EXPECT_EQ(pool.symbol_name_or_empty(two), "");
  EXPECT_EQ(pool.symbol_name_or_x_indexed(two, 3), "x3");
  EXPECT_EQ(pool.symbol_name_or_y_indexed(two, 0), "y0");
  EXPECT_EQ(pool.symbol_name_or_p_indexed(two, 12), "p12");
  EXPECT_EQ(pool.symbol_name_or_p_indexed(y, 12), "y");
  EXPECT_EQ(derivative_var_name(pool.symbol("v", Domain::Real), pool), "dv/dt");
  EXPECT_EQ(derivative_var_name(two, pool), "d?/dt");

  std::set<std::string> names;
  const ExprId z = pool.symbol("z", Domain::Real);
  collect_symbol_names(
      pool.add({pool.pow(x, two), pool.func("f", {y}), pool.big_o(z), pool.lt(z, z)}), names, pool);
  EXPECT_EQ(names, (std::set<std::string>{"x", "y"}));
}

TEST_F(PoolTest, Numbers) {
  EXPECT_EQ(pool.as_integer(two), mpz_class(2));
  EXPECT_EQ(pool.as_integer(pool.rational_i32(2, 1)), std::nullopt);
  EXPECT_EQ(pool.as_rational(pool.integer_i32(3)), mpq_class(3, 1));
  EXPECT_EQ(pool.as_rational(pool.rational_i32(1, 3)), mpq_class(1, 3));
  EXPECT_EQ(pool.as_rational(pool.float_(0.5, 53)), std::nullopt);
  EXPECT_EQ(pool.as_number(two)->index(), 0u);
  EXPECT_EQ(pool.as_number(pool.rational_i32(2, 1))->index(), 1u);
  EXPECT_EQ(pool.as_number(x), std::nullopt);
  const mpz_class min64 = -(mpz_class(1) << 63);
  EXPECT_EQ(pool.as_i64(pool.integer(min64)), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(pool.as_i64(pool.integer(mpz_class(1) << 63)), std::nullopt);
  EXPECT_EQ(pool.as_i64(x), std::nullopt);
}

TEST_F(PoolTest, ConstantTests) {
  struct Case {
    ExprId id;
    bool zero, one, two_, minus_one;
  };
  const Case cases[] = {
      {pool.integer_i32(0), true, false, false, false},
      {pool.integer_i32(1), false, true, false, false},
      {two, false, false, true, false},
      {pool.integer_i32(-1), false, false, false, true},
      {pool.rational_i32(1, 1), false, false, false, false},
      {pool.float_(1.0, 53), false, false, false, false},
      {x, false, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pool.is_zero(c.id), c.zero) << to_plain(c.id, pool);
    EXPECT_EQ(pool.is_one(c.id), c.one) << to_plain(c.id, pool);
    EXPECT_EQ(pool.is_two(c.id), c.two_) << to_plain(c.id, pool);
    EXPECT_EQ(pool.is_minus_one(c.id), c.minus_one) << to_plain(c.id, pool);
  }
  EXPECT_TRUE(pool.is_symbol(x));
  EXPECT_FALSE(pool.is_symbol(two));
  EXPECT_TRUE(pool.is_exp_of(pool.func("exp", {x}), x));
  EXPECT_FALSE(pool.is_exp_of(pool.func("exp", {x, y}), x));
  EXPECT_FALSE(pool.is_exp_of(pool.func("exp", {y}), x));
  EXPECT_EQ(pool.single_arg_of(pool.func("sqrt", {x}), "sqrt"), x);
  EXPECT_EQ(pool.single_arg_of(pool.func("sqrt", {x}), "log"), std::nullopt);
  EXPECT_EQ(pool.single_arg_of(pool.func("sqrt", {x, y}), "sqrt"), std::nullopt);
}

// Queries that walk the graph do it without recursion.
TEST_F(PoolTest, DeepWalksDoNotOverflow) {
  ExprId e = x;
  for (int i = 0; i < 200000; ++i) e = pool.func("f", {e});
  EXPECT_FALSE(pool.contains_symbol(e, y));
  EXPECT_TRUE(pool.contains_symbol(e, x));
  std::set<std::string> names;
  collect_symbol_names(e, names, pool);
  EXPECT_EQ(names.size(), 1u);
  EXPECT_TRUE(pool.is_commutative(e));
}

// Walks visit each distinct node once: 2^80 paths lead to x here.
TEST_F(PoolTest, SharedNodesAreVisitedOnce) {
  ExprId e = pool.add({x, y});
  for (int i = 0; i < 80; ++i) e = pool.mul({pool.func("f", {e}), pool.pow(e, two)});
  EXPECT_TRUE(pool.contains_symbol(e, x));
  EXPECT_FALSE(pool.contains_symbol(e, pool.symbol("z", Domain::Real)));
  std::vector<std::string> names;
  for_each_symbol_name(e, pool, [&names](const std::string& n) { names.push_back(n); });
  EXPECT_EQ(names, (std::vector<std::string>{"x", "y"}));
}

}  // namespace
}  // namespace corvenna::kernel
