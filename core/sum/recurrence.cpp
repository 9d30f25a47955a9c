/*
 * Solves constant-coefficient recurrences of order 1 and 2 and returns the solution as expression
 * nodes. Exact rational arithmetic on the coefficients picks the case (one root, a double root,
 * two real roots); nodes are built after that, because a root may be an irrational square root.
 * The division by the last coefficient comes after the test that it is non-zero. The quotient and
 * square-root helpers leave their nodes unsimplified, so the solver simplifies as it goes.
 */
#include "core/sum/recurrence.hpp"

#include "core/calculus/diff.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::sum {

ExprId rational_to_node(ExprPool& pool, const mpq_class& r) {
  return calculus::rational_to_node(pool, r);
}

ExprId quotient_node(ExprPool& pool, ExprId a, ExprId b) {
  return pool.mul({a, pool.pow(b, pool.integer_i32(-1))});
}

ExprId simplified_value(ExprPool& pool, ExprId e) { return simplify::simplify(e, pool).value; }

ExprId sqrt_of_rational(ExprPool& pool, const mpq_class& d) {
  // d = 5/4 gives nm = 20 and the node sqrt(20)·4^(−1), so the radical holds an integer and not a
  // fraction.
  const mpz_class nm = d.get_num() * d.get_den();
  return quotient_node(pool, pool.func("sqrt", {pool.integer(nm)}), pool.integer(d.get_den()));
}

std::expected<std::pair<ExprId, ExprId>, LinearRecurrenceError>
solve_linear_recurrence_homogeneous(ExprPool& pool, ExprId n, std::span<const mpq_class> coeffs,
                                    std::span<const ExprId> initials) {
  using E = LinearRecurrenceError;
  if (coeffs.size() < 2) return std::unexpected(E::unsupported_order(0));
  const ExprId minus_one = pool.integer_i32(-1);
  auto simp = [&](ExprId e) { return simplified_value(pool, e); };

  if (coeffs.size() == 2) {
    if (initials.size() != 1) return std::unexpected(E::initial_count(1, initials.size()));
    if (coeffs[1] == 0) return std::unexpected(E::unsupported_order(1));
    // The factor in a(n+1) = r·a(n): coefficients {3, −6} give r = −3/−6 = 1/2.
    const mpq_class r = -coeffs[0] / coeffs[1];
    const ExprId rho = rational_to_node(pool, r);
    return std::pair{n, simp(pool.mul({initials[0], pool.pow(rho, n)}))};
  }
  if (coeffs.size() > 3) return std::unexpected(E::unsupported_order(coeffs.size() - 1));
  if (initials.size() != 2) return std::unexpected(E::initial_count(2, initials.size()));
  if (coeffs[2] == 0) return std::unexpected(E::unsupported_order(2));

  const mpq_class p = coeffs[1] / coeffs[2];
  const mpq_class q = coeffs[0] / coeffs[2];
  const mpq_class disc = p * p - 4 * q;
  if (disc < 0) return std::unexpected(E::unsupported_order(2));
  const ExprId a0 = initials[0], a1 = initials[1];

  if (disc == 0) {
    // One root r of multiplicity 2: the two-root formula would divide by r1 − r2 = 0. The basis
    // is r^n, n·r^n; a(0) = K1 and a(1) = (K1 + K2)·r fix K1, K2. r = 0 (a(n+2) = 0) has no
    // such basis.
    const mpq_class r = -p / 2;
    if (r == 0) return std::unexpected(E::unsupported_order(2));
    const ExprId rho = rational_to_node(pool, r);
    const ExprId inv = rational_to_node(pool, 1 / r);
    // Coefficients {9, −6, 1} with a(0) = 1, a(1) = 6 have r = 3 and k2 = 6/3 − 1 = 1, which gives
    // (1 + n)·3^n.
    const ExprId k2 = simp(pool.add({pool.mul({a1, inv}), pool.mul({a0, minus_one})}));
    const ExprId linear = simp(pool.add({a0, pool.mul({k2, n})}));
    return std::pair{n, simp(pool.mul({linear, pool.pow(rho, n)}))};
  }

  const ExprId root_d = sqrt_of_rational(pool, disc);
  const ExprId h = rational_to_node(pool, mpq_class(1, 2));
  const ExprId m = rational_to_node(pool, -p);
  const ExprId r1 = simp(pool.mul({h, simp(pool.add({m, root_d}))}));
  const ExprId r2 = simp(pool.mul({h, simp(pool.add({m, pool.mul({root_d, minus_one})}))}));
  // Cramer's rule for K1 + K2 = a(0), K1·r1 + K2·r2 = a(1). The divisor r1 − r2 is √disc, non-zero
  // here because disc > 0. Coefficients {6, −5, 1} with values 2, 5 have roots 3 and 2, so d = 1,
  // u = 5 − 4 = 1, w = 6 − 5 = 1 and the result is 3^n + 2^n.
  const ExprId d = simp(pool.add({r1, pool.mul({r2, minus_one})}));
  const ExprId u = simp(pool.add({a1, pool.mul({simp(pool.mul({a0, r2})), minus_one})}));
  const ExprId w = simp(pool.add({simp(pool.mul({a0, r1})), pool.mul({a1, minus_one})}));
  const ExprId k1 = quotient_node(pool, u, d);
  const ExprId k2 = quotient_node(pool, w, d);
  const ExprId t1 = simp(pool.mul({k1, pool.pow(r1, n)}));
  const ExprId t2 = simp(pool.mul({k2, pool.pow(r2, n)}));
  return std::pair{n, simp(pool.add({t1, t2}))};
}

}  // namespace corvenna::sum
