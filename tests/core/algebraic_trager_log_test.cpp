#include "core/integrate/algebraic/trager_log.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace corvenna::integrate::algebraic {
namespace {

QPoly poly(std::initializer_list<long> c) {
  QPoly p;
  for (long v : c) p.emplace_back(v);
  return p;
}
mpq_class q(long n, long d = 1) {
  mpq_class r(n, d);
  r.canonicalize();
  return r;
}
ResidueDivisorEntry place(long x, long y) { return {q(y), q(x), q(1)}; }
ResidueDivisorEntry infinity() {
  ResidueDivisorEntry e;
  e.residue = 1;
  e.at_infinity = true;
  return e;
}
CoordinateRow row(std::initializer_list<mpq_class> c) { return c; }

using V = TorsionVerdict;

// y² = x⁵ + 1: (0, 1) − ∞ has order 5, (−1, 0) − ∞ order 2.
const QPoly kQuintic = poly({1, 0, 0, 0, 0, 1});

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
  EXPECT_EQ(trager_log_part(2, poly({1, 0, 0, 1}), places, rows, {}, {}, 1).first, V::Undecided);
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
  const std::vector<CoordinateRow> rows{row({q(1, 2), 0}), row({q(1, 3), 1})};
  const auto col0 = component_places(places, rows, 0, q(6));
  ASSERT_EQ(col0.size(), 2u);
  EXPECT_EQ(col0[0].residue, 3);
  EXPECT_EQ(col0[1].residue, 2);
  EXPECT_TRUE(col0[1].at_infinity);
  const auto col1 = component_places(places, rows, 1, q(1));
  EXPECT_EQ(col1[0].residue, 0);
  EXPECT_EQ(col1[1].residue, 1);

  const std::vector<AlgebraicPlace> alg{
      {poly({-2, 0, 1}), poly({1}), poly({0, 1}), mpz_class(99), false}};
  const std::vector<CoordinateRow> arows{row({q(5, 3)})};
  const auto a = component_algebraic_places(alg, arows, 0, q(6));
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].coefficient, 10);
  EXPECT_FALSE(a[0].all_conjugates);
  EXPECT_EQ(a[0].minpoly, alg[0].minpoly);
}

TEST(TragerCriterion, FieldHelpers) {
  const QPoly m = poly({-2, 0, 1});  // t² = 2
  EXPECT_EQ(residue_field_rem(poly({0, 0, 0, 1}), m), poly({0, 2}));
  EXPECT_EQ(residue_field_mul(m, poly({1, 1}), poly({1, 1})), poly({3, 2}));
  EXPECT_EQ(residue_field_sub(poly({1, 2}), poly({1, 2})), QPoly{});
  EXPECT_EQ(residue_field_eval_linear(m, poly({1, 2, 7}), poly({0, 1})), poly({1, 2}));
  EXPECT_EQ(residue_field_eval_linear(m, QPoly{}, poly({0, 1})), QPoly{});
  EXPECT_EQ(shift_linear_coefficients(q(3), poly({1, 2})), poly({7, 2}));
  EXPECT_EQ(shift_linear_coefficients(q(3), QPoly{}), QPoly{});
  EXPECT_EQ(qpoly_add_rational(q(1, 2), QPoly{}), (QPoly{q(1, 2)}));
  EXPECT_EQ(qpoly_add_rational(q(1), poly({1, 1})), poly({2, 1}));
}

TEST(TragerCriterion, SquarefreeKernel) {
  struct Case {
    mpq_class value;
    long kernel;
  };
  for (const Case& c : {Case{q(2), 2}, Case{q(8), 2}, Case{q(-3), -3}, Case{q(12, 5), 15},
                        Case{q(1, 4), 1}, Case{q(-18), -2}})
    EXPECT_EQ(rational_squarefree_kernel(c.value), c.kernel) << c.value;
  EXPECT_FALSE(rational_squarefree_kernel(q(0)));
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
  const QPoly p = poly({2, -1, 0, 0, 0, 1});  // x⁵ − x + 2: P(0) = P(1) = 2
  const auto lin0 = component(poly({0, 1}), poly({1}), poly({1}), 1);
  const auto lin1 = component(poly({-1, 1}), poly({-1}), poly({1}), 1);
  const auto quad = component(poly({-3, 0, 1}), poly({0}), poly({1}), 2);
  const std::vector<ResidueComponent> mixed{lin0, quad};
  EXPECT_EQ(trager_criterion_quadratic_poles(p, none, mixed), V::OutOfScope);
  EXPECT_EQ(trager_criterion_rational_poles(p, none, mixed), V::OutOfScope);
  const std::vector<ResidueComponent> two_quads{quad, quad};
  EXPECT_EQ(trager_criterion_quadratic_poles(p, none, two_quads), V::OutOfScope);
  // P(−1) = 0 on y² = x⁵ + 1.
  const std::vector<ResidueComponent> root{component(poly({1, 1}), poly({1}), poly({1}), 1)};
  EXPECT_EQ(trager_criterion_rational_poles(kQuintic, none, root), V::OutOfScope);
  // P(0) = 2 and P(1) = 8 share the kernel 2 (e = 2, the √2-coordinates in one column).
  const std::vector<ResidueComponent> shared{lin0, lin1};
  EXPECT_NE(trager_criterion_rational_poles(poly({2, 5, 0, 0, 0, 1}), none, shared), V::OutOfScope);
  // x² − 3 on y² = x⁵ + 1: P(±√3) = 1 ± 9√3 has no normal quartic closure; the octic does.
  const std::vector<ResidueComponent> sqrt3{quad};
  EXPECT_NE(trager_criterion_quadratic_poles(kQuintic, none, sqrt3), V::OutOfScope);
}

}  // namespace
}  // namespace corvenna::integrate::algebraic
