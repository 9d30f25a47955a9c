// corvenna/integrate/risch: algebraic constant fields and expressions over them.
//
// The biquadratic field uses the primitive element t = √p + √q (Bronstein, Symbolic Integration I,
// §4.1 for the number-field setting); its minimal polynomial and the coordinates of √p, √q follow
// from t² = p + q + 2√p√q and t³ = (p + 3q)√p + (3p + q)√q.
#include "core/integrate/risch/constant_field.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <utility>
#include <variant>

#include "core/base/cancel.hpp"
#include "core/base/fatal.hpp"
#include "core/base/limits.hpp"
#include "core/kernel/walk.hpp"
#include "core/poly/conversion_walk.hpp"
#include "core/poly/qpoly_expr.hpp"

namespace corvenna::integrate::risch {

using field::KPoly;
using field::NfElem;
using field::NumberField;
using field::QPoly;
using kernel::ExprId;
using kernel::ExprNode;
using kernel::ExprPool;
using kernel::IdVec;
using kernel::NodeKind;

namespace {

constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();

// A double as a signed 64-bit integer, truncated toward zero: NaN is 0 and values beyond the
// range saturate.
std::int64_t saturating_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775808.0) return kI64Max;
  if (v < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// c^n by squaring; absent when a partial product overflows (then so does c^n, for c ≥ 2).
std::optional<std::int64_t> checked_pow(std::int64_t c, std::uint32_t n) {
  std::int64_t result = 1, base = c;
  while (true) {
    cancel::tick();
    if ((n & 1) != 0 && __builtin_mul_overflow(result, base, &result)) return std::nullopt;
    n >>= 1;
    if (n == 0) return result;
    if (__builtin_mul_overflow(base, base, &base)) return std::nullopt;
  }
}

std::uint64_t magnitude(std::int64_t k) {
  return k < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(k) : static_cast<std::uint64_t>(k);
}

// The value of an Integer node that fits a signed 64-bit integer.
std::optional<std::int64_t> small_integer(const ExprNode& n) {
  const kernel::Integer* i = n.as<kernel::Integer>();
  if (i == nullptr || !mpz_fits_slong_p(i->value.get_mpz_t())) return std::nullopt;
  return static_cast<std::int64_t>(mpz_get_si(i->value.get_mpz_t()));
}

// The radicand d > 1 of a one-argument call whose argument is a 64-bit Integer.
std::optional<std::int64_t> integer_radicand(const kernel::Func& f, const ExprPool& pool) {
  const std::optional<std::int64_t> d = small_integer(pool.node(f.args[0]));
  if (!d || *d <= 1) return std::nullopt;
  return d;
}

// Pre-order collection: enter records a radical and stops there; other nodes descend or stop by
// the rules of the two collectors (`roots` null: the sqrt-only collector).
struct RadicalCollector {
  using Result = char;
  using Error = std::monostate;
  const ExprPool& pool;
  std::vector<SurdEntry>& surds;
  std::vector<RootEntry>* roots;

  std::optional<Result> enter(ExprId id, const ExprNode& n) {
    switch (n.kind()) {
      case NodeKind::Add: case NodeKind::Mul: return std::nullopt;
      case NodeKind::Pow:
        return roots != nullptr && power_radical(id, *n.as<kernel::Pow>())
                   ? std::optional<Result>(0)
                   : std::nullopt;
      case NodeKind::Func: return func(id, *n.as<kernel::Func>());
      case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float:
      case NodeKind::Piecewise: case NodeKind::Predicate: case NodeKind::Forall:
      case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum: break;
    }
    return 0;  // the leaves and the structure kinds hold no radical it reads
  }
  Result finish(ExprId, const ExprNode&, std::span<const Result>) { return 0; }

  // Whether the Pow has the shape a^(1/n); recorded when a is no perfect n-th power.
  bool power_radical(ExprId id, const kernel::Pow& p) {
    const std::optional<std::int64_t> a = small_integer(pool.node(p.base));
    if (!a || *a <= 1) return false;
    const kernel::Rational* e = pool.node(p.exp).as<kernel::Rational>();
    if (e == nullptr || e->value.get_num() != 1) return false;
    const mpz_class& g = e->value.get_den();
    if (g <= 1 || g > std::numeric_limits<std::uint32_t>::max()) return false;
    const auto n = static_cast<std::uint32_t>(g.get_ui());
    if (!is_perfect_power_small(*a, n)) roots->push_back({*a, n, id});
    return true;
  }

  std::optional<Result> func(ExprId id, const kernel::Func& f) {
    if (f.args.size() != 1) return roots != nullptr ? std::optional<Result>(0) : std::nullopt;
    if (f.name == "sqrt") {
      if (const auto d = integer_radicand(f, pool); d && !is_perfect_square_small(*d))
        surds.push_back({*d, id});
      return 0;
    }
    if (roots != nullptr && f.name == "cbrt") {
      if (const auto a = integer_radicand(f, pool); a && !is_perfect_power_small(*a, 3))
        roots->push_back({*a, 3, id});
      return 0;
    }
    return std::nullopt;
  }
};

// ---- reading ----------------------------------------------------------------------------------

using Absent = std::monostate;

NfElem nf_one(const NumberField& K) { return nf_from_int(K, 1); }

std::uint64_t kpoly_max_bits(const KPoly& p) {
  std::uint64_t bits = 0;
  for (const NfElem& c : p) bits = std::max(bits, field::qpoly_max_bits(c));
  return bits;
}

// Whether a·b stays within the dense limits; a DAG that reuses a product doubles its degree per
// level, so every product a reader forms is checked first.
bool kpoly_product_fits(const KPoly& a, const KPoly& b) {
  const std::int64_t da = kpoly_degree(a), db = kpoly_degree(b);
  if (da < 0 || db < 0) return true;
  return dense_product_fits(static_cast<std::uint64_t>(da), static_cast<std::uint64_t>(db),
                            kpoly_max_bits(a), kpoly_max_bits(b));
}

using poly::conversion::Op;

// (na·db + nb·da, da·db), unreduced.
KFrac kfrac_add(const NumberField& K, const KFrac& a, const KFrac& b) {
  KPoly left = kpoly_mul(K, a.num, b.den);
  KPoly right = kpoly_mul(K, b.num, a.den);
  return {kpoly_add(K, left, right), kpoly_mul(K, a.den, b.den)};
}

// The reader of both forms over both targets on the conversion walk: Frac false reads into K[x],
// true into K(x). x and the table's generators are the variables, 64-bit Integers and Rationals
// the constants, and a Pow with an Integer exponent of 64 bits is read from its base.
template <bool Frac>
struct KDomain {
  using Value = std::conditional_t<Frac, KFrac, KPoly>;
  using Error = Absent;
  using Exponent = std::int64_t;
  static constexpr bool kFoldEagerly = true;

  struct Acc {
    Op op;
    std::int64_t exponent;  // Pow
    Value value;
  };

  const ExprPool& pool;
  ExprId x;
  std::span<const NfGenerator> table;
  const NumberField& K;

  Value lift(KPoly p) const {
    if constexpr (Frac)
      return KFrac{std::move(p), KPoly{nf_one(K)}};
    else
      return p;
  }
  Value constant(NfElem c) const { return lift(kpoly_trim(KPoly{std::move(c)})); }

  bool is_variable(ExprId id, const ExprNode&) const {
    return id == x || std::any_of(table.begin(), table.end(),
                                  [id](const NfGenerator& g) { return g.expr == id; });
  }
  std::expected<Value, Error> variable(ExprId id, const ExprNode&) const {
    if (id == x) return lift(KPoly{NfElem{}, nf_one(K)});
    for (const NfGenerator& g : table)
      if (g.expr == id) return lift(KPoly{g.value});  // kept as stored: the table's own list
    return std::unexpected(Absent{});
  }
  std::expected<Value, Error> leaf(ExprId, const ExprNode& n) const {
    switch (n.kind()) {
      case NodeKind::Integer:
        if (const auto v = small_integer(n)) return constant(nf_from_int(K, *v));
        break;
      case NodeKind::Rational: return constant(nf_from_rational(K, n.as<kernel::Rational>()->value));
      default: break;  // every other kind is absent from the field
    }
    return std::unexpected(Absent{});
  }
  std::expected<std::optional<Value>, Error> power(ExprId, const ExprNode& n,
                                                   std::int64_t& exponent) const {
    const auto e = small_integer(pool.node(n.as<kernel::Pow>()->exp));
    if (!e) return std::unexpected(Absent{});
    exponent = *e;
    return std::optional<Value>();
  }
  Value zero() const {
    if constexpr (Frac)
      return KFrac{KPoly{}, KPoly{nf_one(K)}};
    else
      return KPoly{};
  }
  Value one() const {
    if constexpr (Frac)
      return KFrac{KPoly{nf_one(K)}, KPoly{nf_one(K)}};
    else
      return KPoly{nf_one(K)};
  }
  Acc open(Op op, std::int64_t exponent) const {
    return Acc{op, exponent, op == Op::Mul ? one() : zero()};
  }

  std::optional<Error> fold(Acc& a, Value&& k) const {
    Value& r = a.value;
    switch (a.op) {
      case Op::Add:
        if constexpr (Frac) {
          if (!kpoly_product_fits(r.num, k.den) || !kpoly_product_fits(k.num, r.den) ||
              !kpoly_product_fits(r.den, k.den))
            return Absent{};
          r = kfrac_add(K, r, k);
        } else {
          r = kpoly_add(K, r, k);
        }
        break;
      case Op::Mul:
        if constexpr (Frac) {
          if (!kpoly_product_fits(r.num, k.num) || !kpoly_product_fits(r.den, k.den))
            return Absent{};
          r.num = kpoly_mul(K, r.num, k.num);
          r.den = kpoly_mul(K, r.den, k.den);
        } else {
          if (!kpoly_product_fits(r, k)) return Absent{};
          r = kpoly_mul(K, r, k);
        }
        break;
      case Op::Pow: r = std::move(k); break;
    }
    return std::nullopt;
  }

  std::expected<Value, Error> close(Acc&& a) const {
    if (a.op != Op::Pow) return std::move(a.value);
    return power_of(a.value, a.exponent);
  }

  // kpoly_pow squares and refuses what passes the dense limits.
  std::expected<Value, Error> power_of(const Value& base, std::int64_t e) const {
    const std::uint64_t m = magnitude(e);
    if constexpr (Frac) {
      if (e < 0 && kpoly_degree(base.num) < 0) return std::unexpected(Absent{});
      std::optional<KPoly> n = kpoly_pow(K, base.num, m);
      std::optional<KPoly> d = n ? kpoly_pow(K, base.den, m) : std::nullopt;
      if (!d) return std::unexpected(Absent{});
      if (e < 0) return KFrac{std::move(*d), std::move(*n)};
      return KFrac{std::move(*n), std::move(*d)};
    } else {
      if (e >= 0) {
        std::optional<KPoly> p = kpoly_pow(K, base, m);
        if (!p) return std::unexpected(Absent{});
        return std::move(*p);
      }
      if (kpoly_degree(base) != 0) return std::unexpected(Absent{});
      const std::optional<NfElem> inv = nf_inv(K, base[0]);
      if (!inv) return std::unexpected(Absent{});
      std::optional<KPoly> p = kpoly_pow(K, KPoly{*inv}, m);
      if (!p) return std::unexpected(Absent{});
      return std::move(*p);
    }
  }
};

template <bool Frac>
auto read(ExprId expr, ExprId x, std::span<const NfGenerator> table, const NumberField& K,
          const ExprPool& pool) -> std::optional<typename KDomain<Frac>::Value> {
  KDomain<Frac> d{pool, x, table, K};
  auto r = poly::conversion::convert(expr, pool, d);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// The one-entry table of the single-node readers: g stands for t.
NfGenerator generator_entry(ExprId g) { return {g, NfElem{mpq_class(0), mpq_class(1)}}; }

// ---- writing ----------------------------------------------------------------------------------

// No term is the Integer 0, one is itself, more are one Add.
ExprId combine(IdVec terms, ExprPool& pool) {
  if (terms.empty()) return pool.integer_i32(0);
  if (terms.size() == 1) return terms[0];
  return pool.add(std::move(terms));
}

// c·G, G alone when c = 1; nothing for c = 0.
void push_coeff_term(IdVec& terms, const mpq_class& c, ExprId g, ExprPool& pool) {
  if (sgn(c) == 0) return;
  terms.push_back(c == 1 ? g : pool.mul({poly::rational_to_expr(c, pool), g}));
}

void push_rational(IdVec& terms, const mpq_class& c, ExprPool& pool) {
  if (sgn(c) != 0) terms.push_back(poly::rational_to_expr(c, pool));
}

mpq_class coeff(const NfElem& a, std::size_t i) { return i < a.size() ? a.coeff(i) : mpq_class(0); }

template <class WriteElem>
ExprId write_kpoly(const KPoly& p, ExprId x, ExprPool& pool, const WriteElem& elem) {
  IdVec terms;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i].is_zero()) continue;
    const ExprId c = elem(p[i]);
    if (i == 0) {
      terms.push_back(c);
      continue;
    }
    const ExprId power = i == 1 ? x : pool.pow(x, pool.integer(mpz_class(i)));
    terms.push_back(pool.is_one(c) ? power : pool.mul({c, power}));
  }
  return combine(std::move(terms), pool);
}

template <class WriteElem>
ExprId write_kfrac(const KPoly& num, const KPoly& den, ExprId x, ExprPool& pool,
                   const WriteElem& elem) {
  const ExprId n = write_kpoly(num, x, pool, elem);
  if (den.empty()) return n;
  if (kpoly_degree(den) < 1) {
    const QPoly c = den[0];
    if (c == field::qpoly_one()) return n;
  }
  const ExprId d = write_kpoly(den, x, pool, elem);
  return pool.mul({n, pool.pow(d, pool.integer_i32(-1))});
}

auto elem_writer(const ConstantFieldKind& kind, ExprPool& pool) {
  return [&kind, &pool](const NfElem& a) { return nf_elem_to_expr(a, kind, pool); };
}

auto quadratic_writer(ExprId g, ExprPool& pool) {
  return [g, &pool](const NfElem& a) { return nf_elem_to_expr_quadratic(a, g, pool); };
}

}  // namespace

// ---- integer tests ------------------------------------------------------------------------------

bool is_perfect_square_small(std::int64_t x) {
  const std::int64_t b = saturating_i64(std::sqrt(static_cast<double>(x)));
  if (b == kI64Max) return false;
  for (std::int64_t c = b - 1; c <= b + 1; ++c) {
    std::int64_t sq = 0;
    if (c < 0 || __builtin_mul_overflow(c, c, &sq)) continue;
    if (sq == x) return true;
  }
  return false;
}

bool is_perfect_power_small(std::int64_t a, std::uint32_t n) {
  const std::int64_t c =
      saturating_i64(std::round(std::pow(static_cast<double>(a), 1.0 / static_cast<double>(n))));
  if (c == kI64Max) return false;
  for (std::int64_t cand : {c - 1, c, c + 1}) {
    if (cand <= 0 && cand != c + 1) continue;
    if (checked_pow(cand, n) == a) return true;
  }
  return false;
}

// ---- collecting and classifying -----------------------------------------------------------------

void collect_integer_sqrts(ExprId expr, const ExprPool& pool, std::vector<SurdEntry>& surds) {
  RadicalCollector v{pool, surds, nullptr};
  (void)kernel::walk_post_order(pool, expr, v);
}

void collect_integer_radicals(ExprId expr, const ExprPool& pool, std::vector<SurdEntry>& surds,
                              std::vector<RootEntry>& roots) {
  RadicalCollector v{pool, surds, &roots};
  (void)kernel::walk_post_order(pool, expr, v);
}

ConstantFieldKind classify_constant_field(ExprId expr, const ExprPool& pool) {
  std::vector<SurdEntry> surds;
  std::vector<RootEntry> roots;
  collect_integer_radicals(expr, pool, surds, roots);
  // First occurrence of each radicand, in order of appearance.
  std::vector<SurdEntry> distinct_surds;
  for (const SurdEntry& s : surds)
    if (std::none_of(distinct_surds.begin(), distinct_surds.end(),
                     [&](const SurdEntry& t) { return t.d == s.d; }))
      distinct_surds.push_back(s);
  std::vector<RootEntry> distinct_roots;
  for (const RootEntry& r : roots)
    if (std::none_of(distinct_roots.begin(), distinct_roots.end(),
                     [&](const RootEntry& t) { return t.a == r.a && t.n == r.n; }))
      distinct_roots.push_back(r);

  if (distinct_roots.empty() && distinct_surds.size() == 1)
    return {ConstantFieldKind::Quadratic{distinct_surds[0].node, distinct_surds[0].d}};
  if (distinct_roots.empty() && distinct_surds.size() == 2) {
    SurdEntry p = distinct_surds[0], q = distinct_surds[1];
    if (q.d < p.d) std::swap(p, q);
    return {ConstantFieldKind::Biquadratic{p.node, q.node, p.d, q.d}};
  }
  // tⁿ − a has n + 1 coefficients: past the dense limit the field is not built.
  if (distinct_surds.empty() && distinct_roots.size() == 1 &&
      distinct_roots[0].n <= kMaxDenseDegree)
    return {ConstantFieldKind::PureRoot{distinct_roots[0].n, distinct_roots[0].node,
                                        distinct_roots[0].a}};
  return {ConstantFieldKind::Unsupported{}};
}

std::pair<NumberField, std::vector<NfGenerator>> constant_number_field(
    const ConstantFieldKind& kind) {
  if (const auto* k = std::get_if<ConstantFieldKind::Quadratic>(&kind.value))
    return {NumberField{{mpq_class(mpz_class(-k->d)), mpq_class(0), mpq_class(1)}},
            {generator_entry(k->generator)}};
  if (const auto* k = std::get_if<ConstantFieldKind::Biquadratic>(&kind.value)) {
    const mpz_class p(k->p), q(k->q);
    const mpz_class diff = p - q;
    NumberField K{{mpq_class(diff * diff), mpq_class(0), mpq_class(-2 * (p + q)), mpq_class(0),
                   mpq_class(1)}};
    const mpq_class two_diff(2 * diff);
    const mpq_class sp1((3 * p + q) / two_diff), sp3(-1 / two_diff);
    const mpq_class sq1(-(p + 3 * q) / two_diff), sq3(1 / two_diff);
    std::vector<NfGenerator> table{{k->generator_p, NfElem{mpq_class(0), sp1, mpq_class(0), sp3}},
                                   {k->generator_q, NfElem{mpq_class(0), sq1, mpq_class(0), sq3}}};
    return {std::move(K), std::move(table)};
  }
  if (const auto* k = std::get_if<ConstantFieldKind::PureRoot>(&kind.value)) {
    if (k->n < 2 || k->n > kMaxDenseDegree)
      fatal("constant_number_field: root degree outside 2 .. kMaxDenseDegree");
    QPoly m = QPoly::monomial(1, k->n);
    m.set_coeff(0, mpq_class(mpz_class(-k->a)));
    NfElem t = QPoly::monomial(1, 1);
    return {NumberField{std::move(m)}, {NfGenerator{k->generator, std::move(t)}}};
  }
  fatal("constant_number_field called with Unsupported");
}

// ---- reading ------------------------------------------------------------------------------------

std::optional<KPoly> kpoly_from_expr(ExprId expr, ExprId x, ExprId g, const NumberField& K,
                                     const ExprPool& pool) {
  const NfGenerator entry = generator_entry(g);
  return read<false>(expr, x, std::span(&entry, 1), K, pool);
}

std::optional<KPoly> kpoly_from_expr_table(ExprId expr, ExprId x,
                                           std::span<const NfGenerator> table, const NumberField& K,
                                           const ExprPool& pool) {
  return read<false>(expr, x, table, K, pool);
}

std::optional<KFrac> kfrac_from_expr(ExprId expr, ExprId x, ExprId g, const NumberField& K,
                                     const ExprPool& pool) {
  const NfGenerator entry = generator_entry(g);
  return read<true>(expr, x, std::span(&entry, 1), K, pool);
}

std::optional<KFrac> kfrac_from_expr_table(ExprId expr, ExprId x,
                                           std::span<const NfGenerator> table, const NumberField& K,
                                           const ExprPool& pool) {
  return read<true>(expr, x, table, K, pool);
}

// ---- writing ------------------------------------------------------------------------------------

ExprId nf_elem_to_expr_quadratic(const NfElem& a, ExprId g, ExprPool& pool) {
  IdVec terms;
  push_rational(terms, coeff(a, 0), pool);
  push_coeff_term(terms, coeff(a, 1), g, pool);
  return combine(std::move(terms), pool);
}

ExprId nf_elem_to_expr(const NfElem& a, const ConstantFieldKind& kind, ExprPool& pool) {
  if (const auto* k = std::get_if<ConstantFieldKind::Quadratic>(&kind.value))
    return nf_elem_to_expr_quadratic(a, k->generator, pool);
  if (const auto* k = std::get_if<ConstantFieldKind::Biquadratic>(&kind.value)) {
    const mpz_class p(k->p), q(k->q);
    const mpq_class a0 = coeff(a, 0), a1 = coeff(a, 1), a2 = coeff(a, 2), a3 = coeff(a, 3);
    IdVec terms;
    push_rational(terms, a0 + mpq_class(p + q) * a2, pool);
    push_coeff_term(terms, a1 + mpq_class(p + 3 * q) * a3, k->generator_p, pool);
    push_coeff_term(terms, a1 + mpq_class(3 * p + q) * a3, k->generator_q, pool);
    const mpq_class c_pq = 2 * a2;
    if (sgn(c_pq) != 0)
      push_coeff_term(terms, c_pq, pool.mul({k->generator_p, k->generator_q}), pool);
    return combine(std::move(terms), pool);
  }
  if (const auto* k = std::get_if<ConstantFieldKind::PureRoot>(&kind.value)) {
    IdVec terms;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (i == 0) {
        push_rational(terms, a.coeff(0), pool);
        continue;
      }
      if (sgn(a.coeff(i)) == 0) continue;
      const ExprId power =
          i == 1 ? k->generator : pool.pow(k->generator, pool.integer(mpz_class(i)));
      push_coeff_term(terms, a.coeff(i), power, pool);
    }
    return combine(std::move(terms), pool);
  }
  fatal("nf_elem_to_expr called with Unsupported");
}

ExprId kpoly_to_expr_quadratic(const KPoly& p, ExprId x, ExprId g, ExprPool& pool) {
  return write_kpoly(p, x, pool, quadratic_writer(g, pool));
}

ExprId kpoly_to_expr(const KPoly& p, ExprId x, const ConstantFieldKind& kind, ExprPool& pool) {
  return write_kpoly(p, x, pool, elem_writer(kind, pool));
}

ExprId kfrac_to_expr_quadratic(const KPoly& num, const KPoly& den, ExprId x, ExprId g,
                               ExprPool& pool) {
  return write_kfrac(num, den, x, pool, quadratic_writer(g, pool));
}

ExprId kfrac_to_expr(const KPoly& num, const KPoly& den, ExprId x, const ConstantFieldKind& kind,
                     ExprPool& pool) {
  return write_kfrac(num, den, x, pool, elem_writer(kind, pool));
}

}  // namespace corvenna::integrate::risch
