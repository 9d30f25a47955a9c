#include "core/integrate/algebraic/sqrt_closed_forms.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <gmpxx.h>

#include "core/base/limits.hpp"
#include "core/integrate/algebraic/alg_tower.hpp"
#include "core/kernel/display.hpp"
#include "core/kernel/expr.hpp"
#include "core/poly/qpoly_expr.hpp"

namespace corvenna::integrate::algebraic {

using kernel::IdVec;

namespace {

ExprId inv(ExprId u, ExprPool& pool) { return pool.pow(u, pool.integer_i32(-1)); }

void record(std::vector<kernel::RewriteStep>& steps, std::string_view rule, ExprId before,
            ExprId after) {
  steps.push_back(kernel::RewriteStep{rule, before, after, {}});
}

// n when e is Pow(P, n) with an Integer n that fits 64 bits.
std::optional<std::int64_t> power_of_radicand(ExprId e, ExprId P, const ExprPool& pool) {
  const auto* p = pool.node(e).as<kernel::Pow>();
  if (p == nullptr || p->base != P) return std::nullopt;
  return expr_as_small_int(p->exp, pool);
}

// c·P^n for a Mul with exactly one factor depending on x, that factor Pow(P, n): (c, n).
std::optional<std::pair<ExprId, std::int64_t>> constant_times_power(ExprId e, ExprId P, ExprId x,
                                                                    ExprPool& pool) {
  const auto* m = pool.node(e).as<kernel::Mul>();
  if (m == nullptr) return std::nullopt;
  IdVec free;
  std::optional<ExprId> dependent;
  for (ExprId f : m->args) {
    if (is_free_of_var(f, x, pool)) {
      free.push_back(f);
    } else if (dependent) {
      return std::nullopt;
    } else {
      dependent = f;
    }
  }
  if (!dependent) return std::nullopt;
  auto n = power_of_radicand(*dependent, P, pool);
  if (!n) return std::nullopt;
  ExprId c = free.empty()       ? pool.integer_i32(1)
             : free.size() == 1 ? free[0]
                                : pool.mul(std::move(free));
  return std::pair{c, *n};
}

// 2·P^(n+1)·G/((2n + 3)·a) without the constant; nothing when n + 1 leaves 64 bits.
std::optional<IdVec> linear_power_factors(std::int64_t n, ExprId a, ExprId P, ExprId G,
                                          ExprPool& pool) {
  if (n == INT64_MAX) return std::nullopt;
  // 2n + 3 can leave 64 bits even when n + 1 does not: build it exactly.
  mpz_class k = mpz_class(static_cast<long>(n)) * 2 + 3;
  IdVec f{pool.integer_i32(2), inv(pool.mul({a, pool.integer(std::move(k))}), pool),
          pow_node_int(P, n + 1, pool), G};
  return f;
}

// Step 2 of the linear forms: Σ c_k·∫ x^k·√(a·x + b) dx termwise; nothing when B is no integer
// polynomial, a leaves 64 bits, or (a·x + b)^m or the term count would pass the size cap.
std::optional<ExprId> linear_polynomial_weight(ExprId B, ExprId P, ExprId G, ExprId x,
                                               ExprId a_node, ExprPool& pool) {
  // The tree degree misses products such as 5·(x + 1)²; the coefficient conversion expands them.
  auto c = expr_to_integer_coeffs(B, x, pool);
  if (!c) return std::nullopt;
  auto a64 = expr_as_small_int(a_node, pool);
  if (!a64) return std::nullopt;
  auto pc = expr_to_integer_coeffs(P, x, pool);
  if (!pc) return std::nullopt;
  const mpz_class a(static_cast<long>(*a64));
  const mpz_class minus_b = pc->empty() ? mpz_class(0) : mpz_class(-(*pc)[0]);
  const std::uint64_t m = c->empty() ? 0 : c->size() - 1;
  const std::uint64_t bits =
      std::max(mpz_sizeinbase(a.get_mpz_t(), 2), mpz_sizeinbase(minus_b.get_mpz_t(), 2));
  if (!dense_power_fits(1, m + 1, bits)) return std::nullopt;
  // One term per (k, j): past the dense cap the answer itself would be the unbounded part.
  if ((m + 1) * (m + 2) / 2 > kMaxDenseDegree) return std::nullopt;

  IdVec terms;
  mpz_class a_pow = a;  // a^(k+1)
  for (std::uint64_t k = 0; k <= m; ++k) {
    if (k > 0) a_pow *= a;
    const mpz_class& ck = (*c)[k];
    if (ck == 0) continue;
    for (std::uint64_t j = 0; j <= k; ++j) {
      mpz_class binom, mb_pow;
      mpz_bin_uiui(binom.get_mpz_t(), k, j);
      mpz_pow_ui(mb_pow.get_mpz_t(), minus_b.get_mpz_t(), k - j);
      mpz_class num = 2 * ck * binom * mb_pow;
      if (num == 0) continue;
      mpz_class den = mpz_class(static_cast<unsigned long>(2 * j + 3)) * a_pow;
      ExprId q = pool.rational(std::move(num), std::move(den));
      ExprId pw =
          j == 0 ? P : pool.pow(P, pool.integer(mpz_class(static_cast<unsigned long>(j + 1))));
      terms.push_back(pool.mul({q, pw}));
    }
  }
  ExprId s = terms.empty()       ? pool.integer_i32(0)
             : terms.size() == 1 ? terms[0]
                                 : pool.add(std::move(terms));
  return pool.mul({s, G});
}

}  // namespace

ExprId pow_node_int(ExprId u, std::int64_t n, ExprPool& pool) {
  if (n == 0) return pool.integer_i32(1);
  if (n == 1) return u;
  return pool.pow(u, pool.integer_i64(n));
}

namespace {

// D = 4·C·A0 − B1².
ExprId quad_discriminant(ExprId C, ExprId B1, ExprId A0, ExprPool& pool) {
  return pool.add({pool.mul({pool.integer_i32(4), C, A0}),
                   pool.mul({pool.integer_i32(-1), pool.pow(B1, pool.integer_i32(2))})});
}

// 2·C·x + B1.
ExprId quad_derivative(ExprId x, ExprId C, ExprId B1, ExprPool& pool) {
  return pool.add({pool.mul({pool.integer_i32(2), C, x}), B1});
}

}  // namespace

ExprId quad_inv_sqrt_integral(ExprId G, ExprId x, ExprId C, ExprId B1, ExprId A0,
                              ExprPool& pool) {
  const ExprId two = pool.integer_i32(2);
  const kernel::Integer* c = pool.node(C).as<kernel::Integer>();
  const kernel::Integer* b = pool.node(B1).as<kernel::Integer>();
  const kernel::Integer* a = pool.node(A0).as<kernel::Integer>();
  if (c != nullptr && b != nullptr && a != nullptr && c->value < 0) {
    // For C < 0 the logarithm's argument is complex wherever √P is real: the answer would be
    // complex for a real integrand. P > 0 somewhere only when −D = B1² − 4·C·A0 > 0; then with
    // u = (2Cx + B1)/√(−D) ∈ [−1, 1] and 2·√(−C)·√P = √(−D)·√(1 − u²), the half-angle form
    // −2·atan((2Cx + B1)/(√(−D) + 2·√(−C)·√P))/√(−C) is real and continuous on all of P ≥ 0, the
    // ends included, where atan((2Cx + B1)/(2·√(−C)·√P)) would divide by zero.
    const mpz_class minus_d = b->value * b->value - 4 * c->value * a->value;
    if (minus_d > 0) {
      const ExprId s = pool.func("sqrt", {pool.integer(mpz_class(-c->value))});
      const ExprId den =
          pool.add({pool.func("sqrt", {pool.integer(minus_d)}), pool.mul({two, s, G})});
      const ExprId arg = pool.mul({quad_derivative(x, C, B1, pool), inv(den, pool)});
      return pool.mul({pool.integer_i32(-2), inv(s, pool), pool.func("atan", {arg})});
    }
  }
  const ExprId s = pool.func("sqrt", {C});
  const ExprId arg = pool.add({pool.mul({two, s, G}), pool.mul({two, C, x}), B1});
  return pool.mul({inv(s, pool), pool.func("log", {arg})});
}

namespace {

// ∫ √P dx = (2Cx + B1)·G/(4C) + (4·C·A0 − B1²)/(8C)·∫ dx/√P.
ExprId quad_sqrt_integral(ExprId G, ExprId x, ExprId C, ExprId B1, ExprId A0, ExprPool& pool) {
  const ExprId j0 = quad_inv_sqrt_integral(G, x, C, B1, A0, pool);
  const ExprId d = quad_discriminant(C, B1, A0, pool);
  return pool.add({pool.mul({inv(pool.mul({pool.integer_i32(4), C}), pool),
                             quad_derivative(x, C, B1, pool), G}),
                   pool.mul({inv(pool.mul({pool.integer_i32(8), C}), pool), d, j0})});
}

// ∫ P^n·√P dx for n = −1, 0, 1 with its step (before = P); nothing (and no step) for other n.
std::optional<ExprId> genus_zero_named_results(std::int64_t n, ExprId P, ExprId G, ExprId x,
                                               ExprId C, ExprId B1, ExprId A0, ExprPool& pool,
                                               std::vector<kernel::RewriteStep>& steps) {
  std::string_view rule;
  ExprId answer;
  switch (n) {
    case -1:
      rule = "alg_j0_quad";
      answer = quad_inv_sqrt_integral(G, x, C, B1, A0, pool);
      break;
    case 0:
      rule = "alg_sqrt_quad_base";
      answer = quad_sqrt_integral(G, x, C, B1, A0, pool);
      break;
    case 1: {
      rule = "alg_p_3_2_quad";
      const ExprId i0 = quad_sqrt_integral(G, x, C, B1, A0, pool);
      const ExprId d3 = pool.mul({pool.integer_i32(3), quad_discriminant(C, B1, A0, pool)});
      answer = pool.add({pool.mul({inv(pool.mul({pool.integer_i32(8), C}), pool),
                                   quad_derivative(x, C, B1, pool), P, G}),
                         pool.mul({inv(pool.mul({pool.integer_i32(16), C}), pool), d3, i0})});
      break;
    }
    default: return std::nullopt;
  }
  record(steps, rule, P, answer);
  return answer;
}

// ∫ N/√P dx = R·√P + λ·∫ dx/√P for a polynomial N and the quadratic P, deg R = deg N − 1:
// N = R′·P + R·P′/2 + λ, solved for R's coefficients from the top (x^k in R contributes
// C·(k + 1)·x^(k+1) at the top).
ExprId polynomial_over_quad_sqrt(const field::QPoly& N, const field::QPoly& p, ExprId G, ExprId x,
                                 ExprId C, ExprId B1, ExprId A0, ExprPool& pool) {
  const field::QPoly dp_half = field::qpoly_scale(field::qpoly_derivative(p), mpq_class(1, 2));
  field::QPoly rest = N, R;
  for (std::int64_t k = N.degree() - 1; k >= 0; --k) {
    const mpq_class r = rest.coeff(k + 1) / (p.coeff(2) * (k + 1));
    if (sgn(r) == 0) continue;
    const field::QPoly t = field::QPoly::monomial(r, k);
    rest = field::qpoly_sub(rest, field::qpoly_add(field::qpoly_mul(field::qpoly_derivative(t), p),
                                                   field::qpoly_mul(t, dp_half)));
    R = field::qpoly_add(R, t);
  }
  const mpq_class lambda = rest.coeff(0);
  const ExprId algebraic = pool.mul({poly::qpoly_to_expr(R, x, pool), G});
  if (sgn(lambda) == 0) return algebraic;
  const ExprId log_part = pool.mul({poly::rational_to_expr(lambda, pool),
                                    quad_inv_sqrt_integral(G, x, C, B1, A0, pool)});
  return R.is_zero() ? log_part : pool.add({algebraic, log_part});
}

// B·√P = N/√P when B is a polynomial (N = B·P) or a polynomial over a constant multiple of P.
std::optional<field::QPoly> numerator_over_sqrt(ExprId B, const field::QPoly& p, ExprId x,
                                                const ExprPool& pool) {
  std::optional<field::RatFn> b = poly::ratfn_from_expr(B, x, pool);
  if (!b) return std::nullopt;
  if (b->den.degree() == 0)
    return field::qpoly_scale(field::qpoly_mul(b->num, p), 1 / b->den.coeff(0));
  if (b->den.degree() != 2) return std::nullopt;
  const mpq_class k = b->den.leading() / p.leading();
  if (field::qpoly_scale(p, k) != b->den) return std::nullopt;
  return field::qpoly_scale(b->num, 1 / k);
}

}  // namespace

std::expected<ExprId, IntegrationError> genus_zero_linear_radicand(
    ExprId B, ExprId P, ExprId G, ExprId x, ExprPool& pool,
    std::vector<kernel::RewriteStep>& steps) {
  auto ab = linear_radicand_coeffs(P, x, pool);
  if (!ab)
    return std::unexpected(IntegrationError::not_implemented("linear radicand extraction failed"));
  const ExprId a = ab->first;

  if (auto r = linear_polynomial_weight(B, P, G, x, a, pool)) {
    record(steps, "alg_poly_linear", B, *r);
    return *r;
  }
  if (auto n = power_of_radicand(B, P, pool)) {
    if (auto f = linear_power_factors(*n, a, P, G, pool)) {
      const ExprId r = pool.mul(std::move(*f));
      record(steps, "alg_p_power_linear", B, r);
      return r;
    }
  } else if (auto cn = constant_times_power(B, P, x, pool)) {
    if (auto f = linear_power_factors(cn->second, a, P, G, pool)) {
      f->insert(f->begin() + 1, cn->first);
      const ExprId r = pool.mul(std::move(*f));
      record(steps, "alg_rational_linear", B, r);
      return r;
    }
  }
  return std::unexpected(IntegrationError::not_implemented(fmt::format(
      "∫ B(x)·sqrt(P(x)) with P linear: B = {} not handled", kernel::to_plain(B, pool))));
}

std::expected<ExprId, IntegrationError> genus_zero_quadratic_radicand(
    ExprId B, ExprId P, ExprId G, ExprId x, ExprPool& pool,
    std::vector<kernel::RewriteStep>& steps) {
  auto cba = quadratic_radicand_coeffs(P, x, pool);
  if (!cba) {
    return std::unexpected(
        IntegrationError::not_implemented("quadratic radicand extraction failed"));
  }
  const auto [C, B1, A0] = *cba;

  if (auto d = expr_degree_in_var(B, x, pool)) {
    if (*d == 0) {
      const ExprId r = pool.mul({B, quad_sqrt_integral(G, x, C, B1, A0, pool)});
      record(steps, "alg_const_sqrt_quad", B, r);
      return r;
    }
    if (*d == 1) {
      if (auto c = expr_to_integer_coeffs(B, x, pool)) {
        auto coeff = [&](std::size_t i) {
          return pool.integer(i < c->size() ? (*c)[i] : mpz_class(0));
        };
        const ExprId i0 = quad_sqrt_integral(G, x, C, B1, A0, pool);
        // T = ∫ x·√P dx = P·√P/(3C) − B1/(2C)·∫ √P dx.
        const ExprId t =
            pool.add({pool.mul({inv(pool.mul({pool.integer_i32(3), C}), pool), pool.mul({P, G})}),
                      pool.mul({pool.integer_i32(-1), B1,
                                inv(pool.mul({pool.integer_i32(2), C}), pool), i0})});
        const ExprId r = pool.add({pool.mul({coeff(1), t}), pool.mul({coeff(0), i0})});
        record(steps, "alg_linear_sqrt_quad", B, r);
        return r;
      }
    }
  }
  if (auto n = power_of_radicand(B, P, pool)) {
    if (auto r = genus_zero_named_results(*n, P, G, x, C, B1, A0, pool, steps)) return *r;
  } else if (auto cn = constant_times_power(B, P, x, pool)) {
    if (auto r = genus_zero_named_results(cn->second, P, G, x, C, B1, A0, pool, steps)) {
      return pool.mul({cn->first, *r});
    }
  }
  if (std::optional<field::QPoly> p = poly::qpoly_from_expr(P, x, pool); p && p->degree() == 2) {
    if (std::optional<field::QPoly> N = numerator_over_sqrt(B, *p, x, pool)) {
      const ExprId r = polynomial_over_quad_sqrt(*N, *p, G, x, C, B1, A0, pool);
      record(steps, "alg_poly_over_sqrt_quad", B, r);
      return r;
    }
  }
  return std::unexpected(IntegrationError::not_implemented(
      fmt::format("∫ B(x)·sqrt(quadratic): B = {} not handled", kernel::to_plain(B, pool))));
}

}  // namespace corvenna::integrate::algebraic
