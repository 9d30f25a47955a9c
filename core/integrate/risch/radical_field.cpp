// corvenna/integrate/risch: radical-extension elements and integer powers.
#include "core/integrate/risch/radical_field.hpp"

#include <algorithm>
#include <expected>
#include <utility>
#include <variant>

#include "core/base/cancel.hpp"
#include "core/base/limits.hpp"
#include "core/integrate/risch/tower_convert.hpp"
#include "core/poly/conversion_walk.hpp"

namespace corvenna::integrate::risch {

using field::poly_add;
using field::poly_divrem;
using field::poly_inverse_mod;
using field::poly_trim;
using field::QPoly;
using field::RatFn;
using kernel::ExprNode;

namespace {

using Absent = std::monostate;

std::uint64_t magnitude(std::int64_t k) {
  return k < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(k) : static_cast<std::uint64_t>(k);
}

// The largest degree (in t and in x) and coefficient size of some TExpr values: what a power's
// growth is bounded by.
struct PowerSize {
  std::uint64_t degree = 0;
  std::uint64_t bits = 0;

  void add(const QPoly& p) {
    if (p.size() > 1) degree = std::max<std::uint64_t>(degree, p.size() - 1);
    bits = std::max(bits, field::qpoly_max_bits(p));
  }
  void add(const RatFnPoly& p) {
    if (p.size() > 1) degree = std::max<std::uint64_t>(degree, p.size() - 1);
    for (const RatFn& c : p) {
      add(c.num);
      add(c.den);
    }
  }
  void add(const TExpr& v) {
    add(v.num);
    add(v.den);
  }
  [[nodiscard]] bool fits(std::uint64_t k) const { return dense_power_fits(degree, k, bits); }
};

// ±1 when v is that constant; 0 otherwise.
int unit_sign(const TExpr& v) {
  if (v.num.size() != 1 || v.den.size() != 1) return 0;
  const RatFn& c = v.num[0];
  if (c.num.size() != 1 || c.den.size() != 1 || c.den.coeff(0) != 1) return 0;
  if (c.num.coeff(0) == 1) return 1;
  if (c.num.coeff(0) == -1) return -1;
  return 0;
}

// base^k for k ≥ 1 by squaring; `mul` is the product of the ring.
template <typename T, typename Mul>
T power_by_squaring(T base, std::uint64_t k, T one, Mul&& mul) {
  T acc = std::move(one);
  while (true) {
    cancel::tick();
    if ((k & 1u) != 0) acc = mul(acc, base);
    k >>= 1;
    if (k == 0) return acc;
    base = mul(base, base);
  }
}

template <TowerKind K>
RadElem reduce(const RadicalExtField& field, RadElem v) {
  const TExprField<K> f;
  v = poly_trim(f, std::move(v));
  if (v.size() < field.modulus.size()) return v;
  return poly_divrem(f, v, field.modulus).second;
}

using poly::conversion::Op;

template <TowerKind K>
std::optional<RadElem> radext_pow(const RadicalExtField& field, const RadElem& v, std::int64_t k) {
  const TExprField<K> f;
  if (k == 0) return radext_from_i64<K>(field, 1);
  if (v.empty()) return k > 0 ? std::optional<RadElem>(RadElem{}) : std::nullopt;
  RadElem base;
  const std::size_t n = field.modulus.size() - 1;
  if (k > 0) {
    base = v;
  } else if (n >= 2 && v.size() == 2 && v[0].is_zero() && unit_sign(v[1]) == 1) {
    // 1/y = y^(n−1)/b, the inverse the extended Euclid would find, without it (none for b = 0).
    std::optional<TExpr> b_inv = TExpr::recip(TExpr::neg(field.modulus.front()));
    if (!b_inv) return std::nullopt;
    base = RadElem(n);
    base[n - 1] = std::move(*b_inv);
  } else {
    std::optional<RadElem> inv = poly_inverse_mod(f, v, field.modulus);
    if (!inv) return std::nullopt;
    base = std::move(*inv);
  }
  const std::uint64_t m = magnitude(k);
  if (base.size() == 1) {
    if (const int s = unit_sign(base[0]); s != 0)
      return radext_from_i64<K>(field, (s < 0 && (m & 1u) != 0) ? -1 : 1);
  }
  // Reducing yⁿ brings in powers of b, so b counts towards the growth.
  PowerSize size;
  for (const TExpr& c : base) size.add(c);
  size.add(field.modulus.front());
  if (!size.fits(m)) return std::nullopt;
  return power_by_squaring(
      std::move(base), m, radext_from_i64<K>(field, 1),
      [&field](const RadElem& a, const RadElem& c) { return radext_mul<K>(field, a, c); });
}

// expr in the extension on the conversion walk: x and t are the variables, Integer and Rational
// the other leaves, b^(p/q) and sqrt(b), cbrt(b) powers of y, and a Pow with an Integer exponent
// of 64 bits is read from its base.
template <TowerKind K>
struct RadElemDomain {
  using Value = RadElem;
  using Error = Absent;
  using Exponent = std::int64_t;
  static constexpr bool kFoldEagerly = true;

  struct Acc {
    Op op;
    std::int64_t exponent;  // Pow
    bool empty = true;      // Mul: no factor folded in yet
    RadElem value{};
  };

  std::uint64_t n;
  ExprId b;
  const RadicalExtField& field;
  ExprId x;
  ExprId t;
  const ExprPool& pool;

  static std::optional<std::int64_t> fits_i64(const mpz_class& v) {
    if (!mpz_fits_slong_p(v.get_mpz_t())) return std::nullopt;
    return static_cast<std::int64_t>(mpz_get_si(v.get_mpz_t()));
  }
  std::expected<std::optional<RadElem>, Absent> y_power(std::uint64_t q, std::int64_t p) const {
    if (q == 0 || n % q != 0) return std::unexpected(Absent{});
    const __int128 e = static_cast<__int128>(p) * static_cast<__int128>(n / q);
    if (e > INT64_MAX || e < INT64_MIN) return std::unexpected(Absent{});
    std::optional<RadElem> r = radext_pow<K>(field, radext_y(), static_cast<std::int64_t>(e));
    if (!r) return std::unexpected(Absent{});
    return r;
  }

  bool is_variable(ExprId id, const ExprNode&) const { return id == x || id == t; }
  std::expected<RadElem, Absent> variable(ExprId id, const ExprNode&) const {
    return reduce<K>(field, RadElem{*texpr_from_leaf(id, x, t, pool)});
  }
  std::expected<RadElem, Absent> leaf(ExprId id, const ExprNode& node) const {
    if (std::optional<TExpr> c = texpr_from_leaf(id, x, t, pool))
      return reduce<K>(field, RadElem{std::move(*c)});
    const kernel::Func* f = node.as<kernel::Func>();
    if (f == nullptr || f->args.size() != 1 || f->args[0] != b) return std::unexpected(Absent{});
    std::expected<std::optional<RadElem>, Absent> r = std::unexpected(Absent{});
    if (f->name == "sqrt") r = y_power(2, 1);
    if (f->name == "cbrt") r = y_power(3, 1);
    if (!r) return std::unexpected(Absent{});
    return std::move(**r);
  }
  std::expected<std::optional<RadElem>, Absent> power(ExprId, const ExprNode& node,
                                                      std::int64_t& exponent) const {
    const kernel::Pow* p = node.as<kernel::Pow>();
    if (const std::optional<std::int64_t> k = pool.as_i64(p->exp)) {
      exponent = *k;
      return std::optional<RadElem>();
    }
    const kernel::Rational* r = pool.node(p->exp).as<kernel::Rational>();
    if (r == nullptr || p->base != b) return std::unexpected(Absent{});
    const std::optional<std::int64_t> num = fits_i64(r->value.get_num());
    const std::optional<std::int64_t> den = fits_i64(r->value.get_den());
    if (!num || !den || *den < 1) return std::unexpected(Absent{});
    return y_power(static_cast<std::uint64_t>(*den), *num);
  }
  static RadElem zero() { return RadElem{}; }
  RadElem one() const { return radext_from_i64<K>(field, 1); }
  static Acc open(Op op, std::int64_t exponent) { return Acc{op, exponent}; }
  std::optional<Absent> fold(Acc& a, RadElem&& v) const {
    const TExprField<K> f;
    const bool first = a.empty;
    a.empty = false;
    if (a.op == Op::Add) {
      a.value = poly_add(f, a.value, v);
    } else if (first) {
      // Every operand is reduced already, so 1·v would give v back: start from the first.
      a.value = std::move(v);
    } else {
      a.value = radext_mul<K>(field, a.value, v);
    }
    return std::nullopt;
  }
  std::expected<RadElem, Absent> close(Acc&& a) const {
    if (a.op != Op::Pow) return std::move(a.value);
    std::optional<RadElem> r = radext_pow<K>(field, a.value, a.exponent);
    if (!r) return std::unexpected(Absent{});
    return std::move(*r);
  }
};

}  // namespace

std::optional<RadicalExtField> radical_ext_field(const RatFn& d, const TExpr& b, std::uint64_t n) {
  if (n < 1 || n > kMaxDenseDegree) return std::nullopt;
  return RadicalRing::make(RadicalExt::make(d, b, n));
}

RadElem radext_y() { return RadElem{TExpr{}, TExpr::from_i64(1)}; }

std::optional<RadElem> radext_pow_exp(const RadicalExtField& field, const RadElem& v,
                                      std::int64_t k) {
  return radext_pow<TowerKind::Exp>(field, v, k);
}
std::optional<RadElem> radext_pow_log(const RadicalExtField& field, const RadElem& v,
                                      std::int64_t k) {
  return radext_pow<TowerKind::Log>(field, v, k);
}

std::optional<TExpr> texpr_pow(const TExpr& base, std::int64_t k) {
  if (k == 0) return TExpr::from_i64(1);
  if (base.is_zero()) return k > 0 ? std::optional<TExpr>(TExpr{}) : std::nullopt;
  TExpr b = k > 0 ? base : TExpr::make(base.den, base.num);
  const std::uint64_t m = magnitude(k);
  if (const int s = unit_sign(b); s != 0) return TExpr::from_i64((s < 0 && (m & 1u) != 0) ? -1 : 1);
  PowerSize size;
  size.add(b);
  if (!size.fits(m)) return std::nullopt;
  return power_by_squaring(std::move(b), m, TExpr::from_i64(1),
                           [](const TExpr& a, const TExpr& c) { return TExpr::mul(a, c); });
}

template <TowerKind K>
std::optional<RadElem> radext_from_expr(ExprId expr, std::uint64_t n, ExprId b,
                                        const RadicalExtField& field, ExprId x, ExprId t,
                                        const ExprPool& pool) {
  RadElemDomain<K> d{n, b, field, x, t, pool};
  std::expected<RadElem, Absent> r = poly::conversion::convert(expr, pool, d);
  if (!r) return std::nullopt;
  return std::move(*r);
}

template std::optional<RadElem> radext_from_expr<TowerKind::Exp>(ExprId, std::uint64_t, ExprId,
                                                                 const RadicalExtField&, ExprId,
                                                                 ExprId, const ExprPool&);
template std::optional<RadElem> radext_from_expr<TowerKind::Log>(ExprId, std::uint64_t, ExprId,
                                                                 const RadicalExtField&, ExprId,
                                                                 ExprId, const ExprPool&);

std::optional<RadElem> radext_from_expr_exp(ExprId expr, std::uint64_t n, ExprId b,
                                            const RadicalExtField& field, ExprId x, ExprId t,
                                            const ExprPool& pool) {
  return radext_from_expr<TowerKind::Exp>(expr, n, b, field, x, t, pool);
}

}  // namespace corvenna::integrate::risch
