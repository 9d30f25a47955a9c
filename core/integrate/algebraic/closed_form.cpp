#include "core/integrate/algebraic/closed_form.hpp"

#include <gmpxx.h>

#include <cmath>
#include <optional>
#include <vector>

#include "core/base/fatal.hpp"
#include "core/integrate/algebraic/elliptic_output.hpp"

namespace corvenna::integrate::algebraic {

namespace {

struct Fraction {
  std::int64_t p;
  std::int64_t q;
};

// Bounded continued-fraction search for p/q ≈ y ≥ 0 with 1 ≤ q ≤ max_q.
std::optional<Fraction> continued_fraction(double y, std::int64_t max_q) {
  std::int64_t p1 = 1, p2 = 0, q1 = 0, q2 = 1;
  double r = y;
  const double tol = (y + 1.0) * 1e-11;
  for (int step = 0; step < 48; ++step) {
    const double a_f = std::floor(r);
    if (!std::isfinite(a_f) || std::abs(a_f) > 1e15) return std::nullopt;
    const auto a = static_cast<std::int64_t>(a_f);
    std::int64_t ap = 0, p = 0, aq = 0, q = 0;
    if (__builtin_mul_overflow(a, p1, &ap) || __builtin_add_overflow(ap, p2, &p) ||
        __builtin_mul_overflow(a, q1, &aq) || __builtin_add_overflow(aq, q2, &q))
      return std::nullopt;
    if (q < 1 || q > max_q) return std::nullopt;
    if (std::abs(static_cast<double>(p) / static_cast<double>(q) - y) <= tol) return Fraction{p, q};
    if (std::abs(r - a_f) < 1e-15) return std::nullopt;
    r = 1.0 / (r - a_f);
    p2 = p1;
    p1 = p;
    q2 = q1;
    q1 = q;
  }
  return std::nullopt;
}

// CF(|y|, max_q) with the sign of y on the numerator; absent for a non-finite y.
std::optional<Fraction> signed_fraction(double y, std::int64_t max_q) {
  if (!std::isfinite(y)) return std::nullopt;
  std::optional<Fraction> f = continued_fraction(std::abs(y), max_q);
  if (f && y < 0) f->p = -f->p;
  return f;
}

ExprId sqrt_of(std::int64_t s, ExprPool& pool) { return pool.func("sqrt", {pool.integer_i64(s)}); }

bool free_of_fourth_powers(std::int64_t n) {
  for (std::int64_t d = 2; d * d * d * d <= n; ++d)
    if (n % (d * d * d * d) == 0) return false;
  return true;
}

}  // namespace

ExprId rational_from_i64_pair(std::int64_t p, std::int64_t q, ExprPool& pool) {
  if (q == 0) corvenna::fatal("division by zero");
  mpq_class v(mpz_class(static_cast<long>(p)), mpz_class(static_cast<long>(q)));
  v.canonicalize();
  if (v.get_den() == 1) return pool.integer(v.get_num());
  return pool.rational(v.get_num(), v.get_den());
}

ExprId scaled_term(std::int64_t p, std::int64_t q, ExprId e, ExprPool& pool) {
  if (p == 1 && q == 1) return e;
  if (p == -1 && q == 1) return pool.mul({pool.integer_i32(-1), e});
  return pool.mul({rational_from_i64_pair(p, q, pool), e});
}

std::optional<ExprId> f64_to_closed_form(double b, ExprPool& pool) {
  if (std::isfinite(b) && std::abs(b) <= 2147483647.0 && b - std::trunc(b) == 0.0)
    return pool.integer_i64(static_cast<std::int64_t>(b));
  if (!std::isfinite(b)) return std::nullopt;
  if (const std::optional<Fraction> f = signed_fraction(b, 4096))
    return rational_from_i64_pair(f->p, f->q, pool);

  const std::vector<std::int64_t> S = squarefree_integers_in_range(2, 50);
  // Candidates are tested in doubles first; a node is built only for the answer.
  for (std::int64_t s : S) {
    if (const std::optional<Fraction> f =
            signed_fraction(b / std::sqrt(static_cast<double>(s)), 256))
      return scaled_term(f->p, f->q, sqrt_of(s, pool), pool);
  }
  for (std::int64_t n = 2; n <= 50; ++n) {
    const auto root = static_cast<std::int64_t>(std::llround(std::sqrt(static_cast<double>(n))));
    if (root * root == n) continue;
    if (n >= 16 && !free_of_fourth_powers(n)) continue;
    const double o = std::pow(static_cast<double>(n), 0.25);
    if (const std::optional<Fraction> f = signed_fraction(b / o, 64))
      return scaled_term(f->p, f->q, pool.pow(pool.integer_i64(n), pool.rational_i32(1, 4)), pool);
    if (const std::optional<Fraction> f = signed_fraction(o * b, 64))
      return scaled_term(f->p, f->q, pool.pow(pool.integer_i64(n), pool.rational_i32(-1, 4)), pool);
  }
  for (std::int64_t m = 1; m <= 24; ++m) {
    const double mb = static_cast<double>(m) * b;
    const double tol = (std::abs(mb) + 1.0) * 1e-11;
    for (std::int64_t s : S) {
      const double rs = std::sqrt(static_cast<double>(s));
      for (std::int64_t t = -32; t <= 32; ++t) {
        if (t == 0) continue;
        const double E = mb - static_cast<double>(t) * rs;
        const double u = std::round(E);
        if (std::abs(u) <= 1e9 && std::abs(E - u) <= tol)
          return pool.add({rational_from_i64_pair(static_cast<std::int64_t>(u), m, pool),
                           scaled_term(t, m, sqrt_of(s, pool), pool)});
      }
    }
  }
  for (std::int64_t h = 1; h <= 16; ++h) {
    const double hb = static_cast<double>(h) * b;
    const double tol = (std::abs(hb) + 1.0) * 1e-11;
    for (std::size_t i = 0; i < S.size() && S[i] <= 30; ++i) {
      const double r1 = std::sqrt(static_cast<double>(S[i]));
      for (std::size_t j = i + 1; j < S.size() && S[j] <= 30; ++j) {
        const double r2 = std::sqrt(static_cast<double>(S[j]));
        for (std::int64_t f = -24; f <= 24; ++f) {
          if (f == 0) continue;
          const double v = (hb - static_cast<double>(f) * r2) / r1;
          const double w = std::round(v);
          if (w != 0.0 && std::abs(w) <= 1e9 && std::abs(v - w) <= tol)
            return pool.add(
                {scaled_term(static_cast<std::int64_t>(w), h, sqrt_of(S[i], pool), pool),
                 scaled_term(f, h, sqrt_of(S[j], pool), pool)});
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace corvenna::integrate::algebraic
