// corvenna/poly: partial fractions over Q: cancel, divide, factor once over Z, then split the
// remainder block by block with the extended Euclidean algorithm and expand each block's numerator
// in powers of its factor.
#include "core/poly/apart.hpp"

#include <span>

#include <absl/container/flat_hash_set.h>
#include <utility>
#include <vector>

#include "core/flint/poly.hpp"
#include "core/poly/factor.hpp"
#include "core/field/qpoly.hpp"
#include "core/poly/qpoly_expr.hpp"
#include "core/poly/unipoly.hpp"

namespace corvenna::poly {

using field::QPoly;
using field::qpoly_one;
using field::RatFn;

namespace {

using Kind = ApartError::Kind;

struct Block {
  QPoly factor;  // monic, degree >= 1
  std::uint32_t multiplicity;
  QPoly power;  // factor^multiplicity
};

QPoly leading_over(const QPoly& p, const mpq_class& c) { return qpoly_scale(p, 1 / c); }

// t with s*a + t*b = 1 for coprime a and b (the Bezout cofactor of b; s is not needed).
QPoly bezout_cofactor(const QPoly& a, const QPoly& b) {
  QPoly r0 = a, r1 = b, t0, t1 = qpoly_one();
  while (r1.degree() >= 0) {
    auto [quo, rem] = qpoly_divrem(r0, r1);
    QPoly t = qpoly_sub(t0, qpoly_mul(quo, t1));
    r0 = std::exchange(r1, std::move(rem));
    t0 = std::exchange(t1, std::move(t));
  }
  if (r0.degree() >= 0) t0 = leading_over(t0, r0.leading());
  return t0;
}

// The square-free-by-multiplicity factors of a monic denominator, made monic, in the factoriser's
// order; absent when the factoriser fails or leaves no factor of positive degree.
std::optional<std::vector<Block>> factor_blocks(const QPoly& monic_den, ExprId var) {
  const std::vector<mpz_class> ints = qpoly_numerator(monic_den);
  const UniPoly u(flint::FlintPoly::from_integer_coeffs(ints), var);
  std::expected<UniPolyFactorization, FactorError> f = factor_univariate_z(u);
  if (!f) return std::nullopt;
  std::vector<Block> blocks;
  for (const auto& [factor, m] : f->factors) {
    const QPoly g = qpoly_monic(QPoly(factor.poly.raw()));
    if (g.degree() < 1) continue;
    std::optional<QPoly> power = qpoly_pow(g, m);
    if (!power) return std::nullopt;  // cannot pass the limits: it divides the denominator
    blocks.push_back(Block{std::move(g), m, std::move(*power)});
  }
  if (blocks.empty()) return std::nullopt;
  return blocks;
}

// N_i with R/D = sum N_i/Q_i, deg N_i < deg Q_i: peel off one block at a time, S/(A*B) =
// N/A + S'/B with B the product of the blocks still to come.
std::vector<QPoly> block_numerators(const QPoly& rem, std::span<const Block> blocks) {
  const std::size_t k = blocks.size();
  std::vector<QPoly> out(k);
  if (k == 1) {
    out[0] = qpoly_rem(rem, blocks[0].power);
    return out;
  }
  std::vector<QPoly> suffix(k);  // suffix[l] = Q_l * ... * Q_(k-1)
  suffix[k - 1] = blocks[k - 1].power;
  for (std::size_t l = k - 1; l-- > 1;) suffix[l] = qpoly_mul(blocks[l].power, suffix[l + 1]);
  QPoly s = rem;
  for (std::size_t l = 0; l + 1 < k; ++l) {
    const QPoly& a = blocks[l].power;
    const QPoly& b = suffix[l + 1];
    out[l] = qpoly_rem(qpoly_mul(s, bezout_cofactor(a, b)), a);
    s = qpoly_quo(qpoly_sub(s, qpoly_mul(out[l], b)), a);
  }
  out[k - 1] = std::move(s);
  return out;
}

// Why ratfn_from_expr refused e: it takes the variable, Integer leaves within 64 bits, Rational
// leaves, sums, products and powers with an Integer exponent within 64 bits, and nothing else.
// A shared subexpression is looked at once.
Kind refusal(ExprId e, ExprId var, const ExprPool& pool) {
  bool wide = false, zero_base = false;
  absl::flat_hash_set<ExprId> seen;
  std::vector<ExprId> todo{e};
  const auto wide_integer = [](const kernel::Integer& i) {
    return !mpz_fits_slong_p(i.value.get_mpz_t());
  };
  while (!todo.empty()) {
    const ExprId id = todo.back();
    todo.pop_back();
    if (id == var || !seen.insert(id).second) continue;
    const kernel::ExprNode& n = pool.node(id);
    if (const auto* i = n.as<kernel::Integer>()) {
      wide = wide || wide_integer(*i);
    } else if (n.as<kernel::Rational>() != nullptr) {
    } else if (const auto* s = n.as<kernel::Add>()) {
      todo.insert(todo.end(), s->args.begin(), s->args.end());
    } else if (const auto* m = n.as<kernel::Mul>()) {
      todo.insert(todo.end(), m->args.begin(), m->args.end());
    } else if (const auto* w = n.as<kernel::Pow>()) {
      const auto* k = pool.node(w->exp).as<kernel::Integer>();
      if (k == nullptr) return Kind::NotRational;
      if (wide_integer(*k)) {
        wide = true;
      } else if (k->value < 0 && !zero_base) {
        const std::optional<RatFn> b = ratfn_from_expr(w->base, var, pool);
        zero_base = b && b->num.empty();
      }
      todo.push_back(w->base);
    } else {
      return Kind::NotRational;
    }
  }
  if (wide) return Kind::WideInteger;
  return zero_base ? Kind::ZeroDenominator : Kind::PastLimits;
}

}  // namespace

std::expected<ExprId, ApartError> apart(ExprId expr, ExprId var, ExprPool& pool) {
  std::optional<RatFn> f = ratfn_from_expr(expr, var, pool);
  if (!f) return std::unexpected(ApartError{refusal(expr, var, pool)});
  const QPoly& n2 = f->num;
  const QPoly& d2 = f->den;
  if (d2.degree() == 0) return qpoly_to_expr(n2, var, pool);

  auto [quo, rem] = qpoly_divrem(n2, d2);
  kernel::IdVec terms;
  if (!quo.empty()) terms.push_back(qpoly_to_expr(quo, var, pool));
  if (!rem.empty()) {
    std::optional<std::vector<Block>> blocks = factor_blocks(d2, var);
    if (!blocks) return std::unexpected(ApartError{Kind::FactorizationFailed});
    const std::vector<QPoly> numerators = block_numerators(rem, *blocks);
    for (std::size_t i = 0; i < blocks->size(); ++i) {
      const Block& b = (*blocks)[i];
      // Digits of N_i in base f: N_i = r_0 + r_1 f + ... + r_(m-1) f^(m-1).
      std::vector<QPoly> digits;
      digits.reserve(b.multiplicity);
      QPoly n = numerators[i];
      for (std::uint32_t j = 0; j < b.multiplicity; ++j) {
        auto [q, r] = qpoly_divrem(n, b.factor);
        digits.push_back(std::move(r));
        n = std::move(q);
      }
      for (std::uint32_t e = 1; e <= b.multiplicity; ++e) {
        const QPoly& c = digits[b.multiplicity - e];
        if (c.empty()) continue;
        const ExprId ce = qpoly_to_expr(c, var, pool);
        const ExprId fe = qpoly_to_expr(b.factor, var, pool);
        const ExprId w =
            pool.intern(kernel::Pow{fe, pool.integer_i64(-static_cast<std::int64_t>(e))});
        terms.push_back(pool.mul({ce, w}));
      }
    }
  }
  if (terms.empty()) return pool.integer_i64(0);
  if (terms.size() == 1) return terms[0];
  return pool.add(std::move(terms));
}

}  // namespace corvenna::poly
