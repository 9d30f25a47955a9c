#include "core/integrate/algebraic/trager_log.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core/integrate/algebraic/find_order.hpp"
#include "core/integrate/algebraic/residues.hpp"
#include "tests/core/nf_fixtures.hpp"
#include "tests/core/risch_test_util.hpp"

namespace corvenna::integrate::algebraic {
using field::QPoly;
using field::RatFn;

namespace {

using risch::nf_test::Q;
using risch::testutil::P;
using risch::testutil::R;

ResidueDivisorEntry place(long x, long y) { return {Q(y), Q(x), Q(1)}; }
ResidueDivisorEntry infinity() {
  ResidueDivisorEntry e;
  e.residue = 1;
  e.at_infinity = true;
  return e;
}
CoordinateRow row(std::initializer_list<mpq_class> c) { return c; }

using V = TorsionVerdict;

// y² = x⁵ + 1: (0, 1) − ∞ has order 5, (−1, 0) − ∞ order 2.
const QPoly kQuintic = P({1, 0, 0, 0, 0, 1});

TEST(TragerLogPart, PivotCoordinates) {
  const std::vector<ResidueDivisorEntry> places{place(0, 1), place(-1, 0), infinity()};
  struct Case {
    const char* what;
    std::vector<CoordinateRow> rows;
    std::uint64_t d;
    TorsionAnswer answer;
  };
  const std::vector<Case> cases{
      // One coordinate per independent column: orders 5 and 2 give the lcm 10.
      {"two coordinates", {row({1, 0}), row({0, 1}), row({-1, -1})}, 2, {V::Torsion, 10}},
      // The second column is twice the first: only column 0 is tested, (0, 1) − ∞ of order 5.
      {"dependent column", {row({1, 2}), row({0, 0}), row({-1, -2})}, 2, {V::Torsion, 5}},
      {"short rows padded", {row({1}), row({}), row({-1})}, 3, {V::Torsion, 5}},
      {"zero rows", {row({0, 0}), row({0}), row({})}, 2, {V::Torsion, 1}},
      {"d = 0", {row({1}), row({0}), row({-1})}, 0, {V::Torsion, 1}},
      // Coordinates read only below d: column 1 is cut off.
      {"cut to d", {row({0, 1}), row({0, 0}), row({0, -1})}, 1, {V::Torsion, 1}},
      {"huge d",
       {row({1, 0}), row({0, 1}), row({-1, -1})},
       std::uint64_t{1} << 60,
       {V::Torsion, 10}},
  };
  for (const Case& c : cases) {
    const TorsionAnswer a = trager_log_part(2, kQuintic, places, c.rows, {}, {}, c.d);
    EXPECT_EQ(a, c.answer) << c.what;
  }
  // Shapes: rows not matching the places, or no rows at all.
  const std::vector<CoordinateRow> two{row({1}), row({-1})};
  EXPECT_EQ(trager_log_part(2, kQuintic, places, two, {}, {}, 1).first, V::Undecided);
  EXPECT_EQ(trager_log_part(2, kQuintic, {}, {}, {}, {}, 1).first, V::Undecided);
  // The torsion test's own refusal (genus 1) comes back as it is.
  const std::vector<CoordinateRow> rows{row({1}), row({0}), row({-1})};
  EXPECT_EQ(trager_log_part(2, P({1, 0, 0, 1}), places, rows, {}, {}, 1).first, V::Undecided);
}

TEST(TragerLogPart, OrderLcm) {
  EXPECT_EQ(order_lcm(2, 3), 6u);
  EXPECT_EQ(order_lcm(4, 6), 12u);
  EXPECT_EQ(order_lcm(0, 7), 0u);
  EXPECT_EQ(order_lcm(7, 0), 0u);
  EXPECT_EQ(order_lcm(1U << 31, 1U << 31), 1U << 31);
  EXPECT_FALSE(order_lcm(65536, 65537));  // 2³² + 2¹⁶
  EXPECT_FALSE(order_lcm(UINT32_MAX, UINT32_MAX - 1));
}

// Rows (1/2, 0) and (1/3, 1): λ = 6 for column 0 and 1 for column 1.
TEST(TragerLogPart, ComponentRecords) {
  const std::vector<ResidueDivisorEntry> places{place(0, 1), infinity()};
  const std::vector<CoordinateRow> rows{row({Q(1, 2), 0}), row({Q(1, 3), 1})};
  const auto col0 = component_places(places, rows, 0, Q(6));
  ASSERT_EQ(col0.size(), 2u);
  EXPECT_EQ(col0[0].residue, 3);
  EXPECT_EQ(col0[1].residue, 2);
  EXPECT_TRUE(col0[1].at_infinity);
  const auto col1 = component_places(places, rows, 1, Q(1));
  EXPECT_EQ(col1[0].residue, 0);
  EXPECT_EQ(col1[1].residue, 1);

  const std::vector<AlgebraicPlace> alg{{P({-2, 0, 1}), P({1}), P({0, 1}), mpz_class(99), false}};
  const std::vector<CoordinateRow> arows{row({Q(5, 3)})};
  const auto a = component_algebraic_places(alg, arows, 0, Q(6));
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].coefficient, 10);
  EXPECT_FALSE(a[0].all_conjugates);
  EXPECT_EQ(a[0].minpoly, alg[0].minpoly);
}

TEST(TragerCriterion, FieldHelpers) {
  const QPoly m = P({-2, 0, 1});  // t² = 2
  EXPECT_EQ(field::qpoly_rem(P({0, 0, 0, 1}), m), P({0, 2}));
  EXPECT_EQ(residue_field_mul(m, P({1, 1}), P({1, 1})), P({3, 2}));
  EXPECT_EQ(residue_field_sub(P({1, 2}), P({1, 2})), QPoly{});
  EXPECT_EQ(residue_field_eval_linear(m, P({1, 2, 7}), P({0, 1})), P({1, 2}));
  EXPECT_EQ(residue_field_eval_linear(m, QPoly{}, P({0, 1})), QPoly{});
  EXPECT_EQ(shift_linear_coefficients(Q(3), P({1, 2})), P({7, 2}));
  EXPECT_EQ(shift_linear_coefficients(Q(3), QPoly{}), QPoly{});
  EXPECT_EQ(qpoly_add_rational(Q(1, 2), QPoly{}), (QPoly{Q(1, 2)}));
  EXPECT_EQ(qpoly_add_rational(Q(1), P({1, 1})), P({2, 1}));
}

TEST(TragerCriterion, SquarefreeKernel) {
  struct Case {
    mpq_class value;
    long kernel;
  };
  for (const Case& c : {Case{Q(2), 2}, Case{Q(8), 2}, Case{Q(-3), -3}, Case{Q(12, 5), 15},
                        Case{Q(1, 4), 1}, Case{Q(-18), -2}})
    EXPECT_EQ(rational_squarefree_kernel(c.value), c.kernel) << c.value;
  EXPECT_FALSE(rational_squarefree_kernel(Q(0)));
  // 10³⁰ is factored, not divided by 10¹⁵ trial divisors; 2²⁰⁰ + 1 is past the size cap.
  mpz_class big;
  mpz_ui_pow_ui(big.get_mpz_t(), 10, 30);
  EXPECT_EQ(rational_squarefree_kernel(mpq_class(big * 7)), 7);
  EXPECT_FALSE(rational_squarefree_kernel(mpq_class((mpz_class(1) << 200) + 1)));
}

ResidueComponent component(QPoly pole, QPoly alpha, QPoly beta, std::uint64_t degree) {
  return {std::move(pole), std::move(alpha), std::move(beta), degree};
}

TEST(TragerCriterion, Scope) {
  const AlgIntegrand none{RatFn{}, RatFn{}};
  const QPoly p = P({2, -1, 0, 0, 0, 1});  // x⁵ − x + 2: P(0) = P(1) = 2
  const auto lin0 = component(P({0, 1}), P({1}), P({1}), 1);
  const auto lin1 = component(P({-1, 1}), P({-1}), P({1}), 1);
  const auto quad = component(P({-3, 0, 1}), P({0}), P({1}), 2);
  const std::vector<ResidueComponent> mixed{lin0, quad};
  EXPECT_EQ(trager_criterion_quadratic_poles(p, none, mixed), V::OutOfScope);
  EXPECT_EQ(trager_criterion_rational_poles(p, none, mixed), V::OutOfScope);
  // q = x² − 4 splits, q = x² + 1 divides P = x⁵ − x: not components of this shape.
  const std::vector<ResidueComponent> split{component(P({-4, 0, 1}), P({0}), P({1}), 2)};
  EXPECT_EQ(trager_criterion_quadratic_poles(kQuintic, none, split), V::OutOfScope);
  const std::vector<ResidueComponent> shared_root{component(P({1, 0, 1}), P({0}), P({1}), 2)};
  EXPECT_EQ(trager_criterion_quadratic_poles(P({0, -1, 0, 0, 0, 1}), none, shared_root),
            V::OutOfScope);
  const std::vector<ResidueComponent> two_quads{quad, quad};
  EXPECT_EQ(trager_criterion_quadratic_poles(p, none, two_quads), V::OutOfScope);
  // P(−1) = 0 on y² = x⁵ + 1.
  const std::vector<ResidueComponent> root{component(P({1, 1}), P({1}), P({1}), 1)};
  EXPECT_EQ(trager_criterion_rational_poles(kQuintic, none, root), V::OutOfScope);
  // P(0) = 2 and P(1) = 8 share the kernel 2 (e = 2, the √2-coordinates in one column).
  const std::vector<ResidueComponent> shared{lin0, lin1};
  EXPECT_NE(trager_criterion_rational_poles(P({2, 5, 0, 0, 0, 1}), none, shared), V::OutOfScope);
  // x² − 3 on y² = x⁵ + 1: P(±√3) = 1 ± 9√3 has no normal quartic closure; the octic does.
  const std::vector<ResidueComponent> sqrt3{quad};
  EXPECT_NE(trager_criterion_quadratic_poles(kQuintic, none, sqrt3), V::OutOfScope);
}

// Integrands with an elementary logarithmic part must never be called non-torsion. With
// P − c = x(x² − 1)(x² − 4) on y² = P(x):
//   c = 2: −2P′·y/(P(P − 2)) is the derivative of √2·log((y + √2)/(y − √2)), poles over rational
//          x with y = ±√2;
//   c = 1: −P′·y/(2P(P − 1)) is that of log(y + 1) − ½·log(P − 1), rational places (x0, ±1).
TEST(TragerCriterion, ElementaryLogarithmsAreNotRefuted) {
  const QPoly base = P({0, 4, 0, -5, 0, 1});  // x(x² − 1)(x² − 4)
  const QPoly p2 = field::qpoly_add(base, P({2}));
  const QPoly dp2 = field::qpoly_derivative(p2);
  const AlgIntegrand sqrt2{RatFn{}, R(field::qpoly_scale(dp2, Q(-2)), field::qpoly_mul(p2, base))};
  const auto components = residue_components(2, p2, sqrt2);
  ASSERT_EQ(components.size(), 5u);
  for (const auto& c : components) EXPECT_EQ(c.degree, 1u);
  // Both coordinates' divisors are principal: every prime sees the zero class.
  EXPECT_EQ(trager_criterion_rational_poles(p2, sqrt2, components), V::Torsion);

  const QPoly p1 = field::qpoly_add(base, P({1}));
  const QPoly dp1 = field::qpoly_derivative(p1);
  const AlgIntegrand one{RatFn{}, R(field::qpoly_scale(dp1, Q(-1, 2)), field::qpoly_mul(p1, base))};
  const auto entries = residue_divisor_entries(2, p1, one);
  ASSERT_EQ(entries.size(), 10u);
  // The residues ±½ form ½·div((y + 1)/(y − 1)): principal, verified over Q.
  EXPECT_EQ(find_order(p1, entries), V::Torsion);
  EXPECT_EQ(jacobian_torsion_entry(2, p1, entries, {}), (TorsionAnswer{V::Torsion, 1}));
}

}  // namespace
}  // namespace corvenna::integrate::algebraic
