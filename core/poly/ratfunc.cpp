#include "core/poly/ratfunc.hpp"

#include <utility>

namespace corvenna::poly {
namespace {

std::unexpected<ConversionError> zero_denominator() {
  return std::unexpected(ConversionError{ConversionError::Kind::ZeroDenominator, {}});
}

bool leading_negative(const MultiPoly& p) {
  return !p.terms.empty() && p.terms.rbegin()->second < 0;
}

// The univariate route: both parts in variable 0 alone.
void reduce_univariate(MultiPoly& n, MultiPoly& d) {
  auto fn = n.to_flint_poly();
  auto fd = d.to_flint_poly();
  if (!fn || !fd) return;
  const flint::FlintPoly h = fn->gcd(*fd);
  if (h.degree() <= 0) return;
  auto qn = fn->div(h);
  auto qd = fd->div(h);
  if (!qn || !qd) return;
  n = MultiPoly::from_flint_poly(n.vars, *qn);
  d = MultiPoly::from_flint_poly(d.vars, *qd);
}

}  // namespace

std::expected<RationalFunction, ConversionError> RationalFunction::make(MultiPoly n, MultiPoly d) {
  if (d.is_zero()) return zero_denominator();
  // Parts over different lists would be reduced as if their variables were the same.
  require_same_variable_list(n.vars, d.vars);
  // 0 / d is 0 / 1 whatever d is: no gcd route is asked to divide d by itself.
  if (n.is_zero()) return RationalFunction{std::move(n), MultiPoly::constant(d.vars, 1)};
  const mpz_class cn = n.integer_content(), cd = d.integer_content();
  mpz_class g;
  if (cn == 0) {
    g = cd;
  } else {
    mpz_gcd(g.get_mpz_t(), cn.get_mpz_t(), cd.get_mpz_t());
  }
  if (g > 1) {
    n = n.scalar_divexact(g);
    d = d.scalar_divexact(g);
  }
  // A constant part has no common factor left once the contents are divided out (both gcds would
  // be 1): a polynomial read as a quotient over 1, or multiplied by one, asks nothing of FLINT.
  const auto constant = [](const MultiPoly& p) {
    return p.terms.size() == 1 && p.terms.begin()->first.empty();
  };
  if (!constant(n) && !constant(d)) {
    bool reduced = false;
    if (auto G = MultiPoly::gcd(n, d); G && !G->is_one(true)) {
      auto qn = MultiPoly::div_exact(n, *G);
      auto qd = MultiPoly::div_exact(d, *G);
      if (qn && qd) {
        n = std::move(*qn);
        d = std::move(*qd);
        reduced = true;
      }
    }
    if (!reduced) reduce_univariate(n, d);
  }
  if (leading_negative(d)) {
    n = MultiPoly::neg(std::move(n));
    d = MultiPoly::neg(std::move(d));
  }
  return RationalFunction{std::move(n), std::move(d)};
}

std::expected<RationalFunction, ConversionError> RationalFunction::from_expr(ExprId numer,
                                                                             ExprId denom,
                                                                             const VarList& vars,
                                                                             const ExprPool& pool) {
  // A list with repeats ([x] * 100000) is worked over its distinct entries: each copy of the list
  // and each exponent vector would otherwise be as long as it is. The result is spread back over
  // the list as given, so that it reads as before.
  if (DistinctVariables d = distinct_variables(vars); d.has_repeats(vars.size())) {
    auto r = from_expr(numer, denom, d.vars, pool);
    if (!r) return r;
    return RationalFunction{MultiPoly(vars, spread_terms(std::move(r->numer.terms), d)),
                            MultiPoly(vars, spread_terms(std::move(r->denom.terms), d))};
  }
  auto n = MultiPoly::from_expr(numer, vars, pool);
  if (!n) return std::unexpected(std::move(n.error()));
  auto d = MultiPoly::from_expr(denom, vars, pool);
  if (!d) return std::unexpected(std::move(d.error()));
  return make(std::move(*n), std::move(*d));
}

RationalFunction RationalFunction::constant(std::int64_t c, const VarList& vars) {
  return RationalFunction{MultiPoly::constant(vars, c), MultiPoly::constant(vars, 1)};
}

std::expected<RationalFunction, ConversionError> RationalFunction::add(RationalFunction a,
                                                                       RationalFunction b) {
  auto ad = MultiPoly::mul(a.numer, b.denom);
  if (!ad) return std::unexpected(ad.error());
  auto cb = MultiPoly::mul(std::move(b.numer), a.denom);
  if (!cb) return std::unexpected(cb.error());
  auto bd = MultiPoly::mul(std::move(a.denom), std::move(b.denom));
  if (!bd) return std::unexpected(bd.error());
  return make(MultiPoly::add(std::move(*ad), std::move(*cb)), std::move(*bd));
}

std::expected<RationalFunction, ConversionError> RationalFunction::sub(RationalFunction a,
                                                                       RationalFunction b) {
  return add(std::move(a), neg(std::move(b)));
}

std::expected<RationalFunction, ConversionError> RationalFunction::mul(RationalFunction a,
                                                                       RationalFunction b) {
  auto n = MultiPoly::mul(std::move(a.numer), std::move(b.numer));
  if (!n) return std::unexpected(n.error());
  auto d = MultiPoly::mul(std::move(a.denom), std::move(b.denom));
  if (!d) return std::unexpected(d.error());
  return make(std::move(*n), std::move(*d));
}

std::expected<RationalFunction, ConversionError> RationalFunction::div(RationalFunction a,
                                                                       RationalFunction b) {
  if (b.numer.is_zero()) return zero_denominator();
  auto n = MultiPoly::mul(std::move(a.numer), std::move(b.denom));
  if (!n) return std::unexpected(n.error());
  auto d = MultiPoly::mul(std::move(a.denom), std::move(b.numer));
  if (!d) return std::unexpected(d.error());
  return make(std::move(*n), std::move(*d));
}

RationalFunction RationalFunction::neg(RationalFunction a) {
  a.numer = MultiPoly::neg(std::move(a.numer));
  return a;
}

std::expected<RationalFunction, ConversionError> RationalFunction::powi(RationalFunction base,
                                                                        std::int64_t n,
                                                                        const VarList& vars) {
  if (n == 0) return constant(1, vars);
  // The magnitude in unsigned arithmetic: -2^63 has no signed negation.
  std::uint64_t mag = static_cast<std::uint64_t>(n);
  if (n < 0) {
    if (base.numer.is_zero()) return zero_denominator();
    auto inv = make(std::move(base.denom), std::move(base.numer));
    if (!inv) return inv;
    base = std::move(*inv);
    mag = ~mag + 1;
  }
  // Powers of coprime parts stay coprime, and the leading coefficient of d^k is lc(d)^k > 0, so
  // the power needs no further reduction.
  if (base.numer.is_zero()) return make(std::move(base.numer), std::move(base.denom));
  // The quotient itself (a reciprocal, or 1/(..) read as a power): no copy of its parts.
  if (mag == 1) return base;
  auto power = [mag](const MultiPoly& p) -> std::expected<MultiPoly, ConversionError> {
    if (p.is_zero()) return p;
    if (p.is_one(true)) {
      MultiPoly out = p;
      if (mag % 2 == 0) out.terms.begin()->second = 1;
      return out;
    }
    if (mag > 4294967295u) return std::unexpected(ConversionError::exponent_too_large());
    auto t = MultiPoly::pow(p.terms, static_cast<std::uint32_t>(mag));
    if (!t) return std::unexpected(t.error());
    return MultiPoly(p.vars, std::move(*t));
  };
  auto num = power(base.numer);
  if (!num) return std::unexpected(num.error());
  auto den = power(base.denom);
  if (!den) return std::unexpected(den.error());
  return RationalFunction{std::move(*num), std::move(*den)};
}

std::string RationalFunction::fmt() const {
  if (denom.is_one()) return numer.fmt();
  return "(" + numer.fmt() + ") / (" + denom.fmt() + ")";
}

std::string RationalFunction::display_named(const ExprPool& pool) const {
  if (denom.is_one()) return numer.display_named(pool);
  return "(" + numer.display_named(pool) + ") / (" + denom.display_named(pool) + ")";
}

}  // namespace corvenna::poly
