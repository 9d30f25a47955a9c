#include "core/poly/conversion.hpp"

#include <algorithm>
#include <bit>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/base/cancel.hpp"
#include "core/base/limits.hpp"
#include "core/flint/error.hpp"
#include "core/flint/stoppable.hpp"
#include "core/poly/conversion_walk.hpp"

namespace corvenna::poly {
namespace {

using kernel::ExprNode;
using kernel::NodeKind;

using conversion::exponent_too_large;
using conversion::kEntryBits;
using conversion::kMaxExponent;
using conversion::pow_by_squaring;
using conversion::too_large;

// The dense product through FLINT pays off once the term-by-term product would do at least this
// many coefficient products and the dense form is no longer than that count
// (bench/flint_bench.cpp, BM_TermMapMul*: at 32 × 32 terms, dense is 2x faster at half that
// length and 2.5x slower at twice it).
constexpr std::uint64_t kDenseMinWork = 16;

// ceil(log2 x) for x >= 1.
std::uint64_t log2_ceil(const mpz_class& x) {
  const mpz_class m = x - 1;
  return m == 0 ? 0 : mpz_sizeinbase(m.get_mpz_t(), 2);
}

// Whether m^n, with `coeff_bits` bounding each of its coefficients, fits the size bound. At most
// min(max_exp·n + 1, C(t + n − 1, n)) of its coefficients are non-zero, t the terms of m.
bool power_fits(std::uint64_t terms, std::uint64_t max_exp, std::uint32_t n,
                unsigned __int128 coeff_bits) {
  using u128 = unsigned __int128;
  if (coeff_bits > flint::kMaxResultBits) return false;
  const u128 span = static_cast<u128>(max_exp) * n + 1;
  u128 nonzero = 1;  // C(n + k, k), k = 0 … terms − 1, stopped once it reaches span
  for (std::uint64_t k = 1; k < terms && nonzero < span; ++k) nonzero = nonzero * (n + k) / k;
  if (nonzero > span) nonzero = span;
  return nonzero * (kEntryBits + coeff_bits) <= flint::kMaxResultBits;
}

template <typename Map>
bool exponents_fit(const Map& a, const Map& b) {
  return std::uint64_t{a.rbegin()->first} + b.rbegin()->first <= kMaxExponent;
}

// The largest numerator bit length of a map, and the bit length of the lcm of its denominators.
std::pair<std::uint64_t, std::uint64_t> size_profile(const IntCoeffMap& m) {
  std::uint64_t bits = 0;
  for (const auto& [e, c] : m)
    bits = std::max<std::uint64_t>(bits, mpz_sizeinbase(c.get_mpz_t(), 2));
  return {bits, 0};
}
std::pair<std::uint64_t, std::uint64_t> size_profile(const RatCoeffMap& m) {
  std::uint64_t bits = 0;
  mpz_class l = 1;
  for (const auto& [e, c] : m) {
    bits = std::max<std::uint64_t>(bits, mpz_sizeinbase(c.get_num_mpz_t(), 2));
    if (c.get_den() != 1) mpz_lcm(l.get_mpz_t(), l.get_mpz_t(), c.get_den_mpz_t());
  }
  return {bits, l == 1 ? 0 : mpz_sizeinbase(l.get_mpz_t(), 2)};
}

// Whether a·b fits the size bound. With La, Lb the lcms of the denominators (1 for integers),
// every coefficient is N/(La·Lb) where N sums at most min(|a|, |b|) products of numerators below
// 2^(bits + log2 L); and there are at most min(span, |a|·|b|) terms.
template <typename Map>
bool product_fits(const Map& a, const Map& b) {
  using u128 = unsigned __int128;
  const auto [num_a, den_a] = size_profile(a);
  const auto [num_b, den_b] = size_profile(b);
  const std::uint64_t shorter = std::min(a.size(), b.size());
  const u128 bits =
      static_cast<u128>(num_a) + num_b + std::bit_width(shorter) + 2 * (den_a + den_b);
  const u128 span = static_cast<u128>(a.rbegin()->first) + b.rbegin()->first + 1;
  const u128 terms = std::min(span, static_cast<u128>(a.size()) * b.size());
  return bits <= flint::kMaxResultBits && terms * (kEntryBits + bits) <= flint::kMaxResultBits;
}

// Dense FLINT form of a non-empty integer map.
flint::FlintPoly to_dense(const IntCoeffMap& m) {
  flint::FlintPoly p;
  fmpz_poly_struct* raw = p.raw();
  const auto len = static_cast<slong>(m.rbegin()->first) + 1;
  fmpz_poly_fit_length(raw, len);
  for (const auto& [e, c] : m) fmpz_set_mpz(raw->coeffs + e, c.get_mpz_t());
  _fmpz_poly_set_length(raw, len);
  return p;
}

IntCoeffMap from_dense(const flint::FlintPoly& p) {
  IntCoeffMap out;
  const fmpz_poly_struct* raw = p.raw();
  mpz_class c;
  for (slong i = 0; i < raw->length; ++i) {
    if (fmpz_is_zero(raw->coeffs + i)) continue;
    fmpz_get_mpz(c.get_mpz_t(), raw->coeffs + i);
    out.emplace_hint(out.end(), static_cast<std::uint32_t>(i), c);
  }
  return out;
}

// ---- the two coefficient rings
// --------------------------------------------------------------------

// One variable, compared by id; the first failed product ends the conversion.
template <typename M>
struct UniRing {
  using Map = M;
  static constexpr bool kFoldEagerly = true;
  ExprId var;

  bool is_variable(ExprId id) const { return id == var; }
  Map variable(ExprId) const {
    Map m;
    m.emplace(1, 1);
    return m;
  }
  Map one() const {
    Map m;
    m.emplace(0, 1);
    return m;
  }
  static void add_into(Map& acc, Map&& m) {
    if (acc.empty()) {
      acc = std::move(m);
      return;
    }
    for (auto& [e, c] : m) {
      auto [it, inserted] = acc.try_emplace(e, std::move(c));
      if (inserted) continue;
      it->second += c;
      if (it->second == 0) acc.erase(it);
    }
  }
  // The structure kinds are named by their kind, both quantifiers alike.
  static std::string structure_name(NodeKind k) {
    return kernel::is_quantifier_kind(k) ? "quantifier" : std::string(kernel::display(k));
  }
};

struct IntRing : UniRing<IntCoeffMap> {
  static std::expected<Map, ConversionError> integer(const mpz_class& v) {
    Map m;
    if (v != 0) m.emplace(0, v);
    return m;
  }
  static std::expected<Map, ConversionError> rational(const mpq_class& q) {
    if (q.get_den() != 1) return std::unexpected(ConversionError::non_integer_coefficient());
    return integer(q.get_num());
  }
  static std::expected<Map, ConversionError> mul(const Map& a, const Map& b) {
    return term_map_mul_z(a, b);
  }
  static std::expected<Map, ConversionError> pow(const Map& m, std::uint32_t n) {
    return term_map_pow_z(m, n);
  }
};

struct RatRing : UniRing<RatCoeffMap> {
  static std::expected<Map, ConversionError> integer(const mpz_class& v) {
    Map m;
    if (v != 0) m.emplace(0, mpq_class(v));
    return m;
  }
  static std::expected<Map, ConversionError> rational(const mpq_class& q) {
    Map m;
    if (q != 0) m.emplace(0, q);
    return m;
  }
  static std::expected<Map, ConversionError> mul(const Map& a, const Map& b) {
    return term_map_mul_q(a, b);
  }
  static std::expected<Map, ConversionError> pow(const Map& m, std::uint32_t n) {
    return term_map_pow_q(m, n);
  }
};

// ---- rational constants
// ---------------------------------------------------------------------------

// b^e, nothing when its numerator and denominator would pass kMaxNumberBits.
std::optional<mpq_class> rational_pow_within_limit(const mpq_class& b, unsigned long e) {
  const std::size_t bits =
      mpz_sizeinbase(b.get_num_mpz_t(), 2) + mpz_sizeinbase(b.get_den_mpz_t(), 2);
  if (e > 1 && bits > 1 && static_cast<std::uint64_t>(bits) * e > kMaxNumberBits)
    return std::nullopt;
  mpq_class r;
  mpz_pow_ui(r.get_num_mpz_t(), b.get_num_mpz_t(), e);
  mpz_pow_ui(r.get_den_mpz_t(), b.get_den_mpz_t(), e);
  r.canonicalize();
  return r;
}

// Integer and Rational leaves, sums, products and, when asked, powers; no variable.
struct ConstantDomain {
  using Value = mpq_class;
  using Error = std::monostate;
  static constexpr bool kFoldEagerly = true;
  struct Acc {
    conversion::Op op;
    unsigned long exponent;
    mpq_class value;
  };

  const ExprPool& pool;
  bool powers;

  static bool is_variable(ExprId, const ExprNode&) { return false; }
  static std::expected<Value, Error> variable(ExprId, const ExprNode&) { return Value(); }
  static std::expected<Value, Error> leaf(ExprId, const ExprNode& n) {
    if (const auto* i = n.as<kernel::Integer>()) return mpq_class(i->value);
    if (const auto* q = n.as<kernel::Rational>()) return q->value;
    return std::unexpected(std::monostate{});
  }
  std::expected<std::optional<Value>, Error> power(ExprId, const ExprNode& n,
                                                   std::uint64_t& exponent) const {
    if (!powers) return std::unexpected(std::monostate{});
    const auto* e = pool.node(n.as<kernel::Pow>()->exp).as<kernel::Integer>();
    if (e == nullptr || e->value < 0 || e->value > 2147483647) {
      return std::unexpected(std::monostate{});
    }
    exponent = e->value.get_ui();
    return std::optional<Value>();
  }
  static Value zero() { return 0; }
  static Value one() { return 1; }
  static Acc open(conversion::Op op, std::uint64_t exponent) {
    return Acc{op, static_cast<unsigned long>(exponent), op == conversion::Op::Add ? 0 : 1};
  }
  static std::optional<Error> fold(Acc& a, Value&& v) {
    if (a.op == conversion::Op::Add) {
      a.value += v;
    } else if (a.op == conversion::Op::Mul) {
      a.value *= v;
    } else {
      a.value = std::move(v);
    }
    return std::nullopt;
  }
  // base^e, refused when the result could not be held.
  static std::expected<Value, Error> close(Acc&& a) {
    if (a.op != conversion::Op::Pow) return std::move(a.value);
    auto r = rational_pow_within_limit(a.value, a.exponent);
    if (!r) return std::unexpected(std::monostate{});
    return std::move(*r);
  }
};

}  // namespace

// ---- map arithmetic
// ---------------------------------------------------------------------------------

// c·x^e times m: every term moves by e, in order, and none vanishes.
template <typename Map>
Map mul_by_term(const Map& m, std::uint32_t e, const typename Map::mapped_type& c) {
  Map out;
  for (const auto& [k, v] : m) out.emplace_hint(out.end(), k + e, v * c);
  return out;
}

// The term-by-term product, of integer and rational maps alike.
template <typename Map>
Map sparse_product(const Map& a, const Map& b) {
  if (a.size() == 1) return mul_by_term(b, a.begin()->first, a.begin()->second);
  if (b.size() == 1) return mul_by_term(a, b.begin()->first, b.begin()->second);
  Map acc;
  typename Map::mapped_type t;
  for (const auto& [e1, c1] : a) {
    for (const auto& [e2, c2] : b) {
      cancel::tick();
      t = c1 * c2;
      auto [it, inserted] = acc.try_emplace(e1 + e2, t);
      if (inserted) continue;
      it->second += t;
      if (it->second == 0) acc.erase(it);
    }
  }
  return acc;
}

IntCoeffMap term_map_mul_z_sparse(const IntCoeffMap& a, const IntCoeffMap& b) {
  return sparse_product(a, b);
}

IntCoeffMap dense_product(const IntCoeffMap& a, const IntCoeffMap& b, bool square) {
  flint::FlintPoly pa = to_dense(a);
  if (square) {
    flint::FlintPoly sq;
    fmpz_poly_sqr(sq.raw(), pa.raw());
    return from_dense(sq);
  }
  return from_dense(std::move(pa) * to_dense(b));
}

std::uint64_t coefficient_bits(const IntCoeffMap& m) {
  std::uint64_t bits = 0;
  for (const auto& [e, c] : m) bits += mpz_sizeinbase(c.get_mpz_t(), 2);
  return bits;
}

// Products of this many coefficient bits and more take milliseconds to seconds in one FLINT call
// (the last squarings of a DAG that squares a sum over and over), so they run where a stop can
// leave them; smaller ones are not worth a thread.
constexpr std::uint64_t kStoppableProductBits = std::uint64_t{1} << 22;

IntCoeffMap term_map_mul_z_dense(const IntCoeffMap& a, const IntCoeffMap& b) {
  if (a.empty() || b.empty()) return {};
  const bool square = &a == &b;
  const std::uint64_t bits = coefficient_bits(a) + (square ? 0 : coefficient_bits(b));
  if (bits < kStoppableProductBits) return dense_product(a, b, square);
  // The worker owns copies: an abandoned product outlives the caller's maps.
  return flint::run_stoppable([a_copy = a, b_copy = square ? IntCoeffMap{} : b, square] {
    return dense_product(a_copy, b_copy, square);
  });
}

// Whether the product of the dense forms pays for two non-empty maps, their coefficients `words`
// machine words long.
template <typename Map>
bool dense_pays(const Map& a, const Map& b, std::uint64_t words) {
  const std::uint64_t work = std::uint64_t{a.size()} * b.size();
  const std::uint64_t span = std::uint64_t{a.rbegin()->first} + b.rbegin()->first + 1;
  return work >= kDenseMinWork && span * words <= work && span <= flint::kMaxPolyLength;
}

std::pair<IntCoeffMap, mpz_class> clear_denominators(const RatCoeffMap& m) {
  mpz_class l = 1;
  for (const auto& [e, q] : m) mpz_lcm(l.get_mpz_t(), l.get_mpz_t(), q.get_den_mpz_t());
  IntCoeffMap out;
  mpz_class c;
  for (const auto& [e, q] : m) {
    mpz_divexact(c.get_mpz_t(), l.get_mpz_t(), q.get_den_mpz_t());
    c *= q.get_num();
    out.emplace_hint(out.end(), e, c);
  }
  return {std::move(out), std::move(l)};
}

std::expected<IntCoeffMap, ConversionError> term_map_mul_z(const IntCoeffMap& a,
                                                           const IntCoeffMap& b) {
  if (a.empty() || b.empty()) return IntCoeffMap{};
  if (!exponents_fit(a, b)) return exponent_too_large();
  if (!product_fits(a, b)) return too_large();
  cancel::check();  // a DAG that squares a sum again and again asks for many long products
  return dense_pays(a, b, 1) ? term_map_mul_z_dense(a, b) : term_map_mul_z_sparse(a, b);
}

std::expected<IntCoeffMap, ConversionError> term_map_pow_z(const IntCoeffMap& m, std::uint32_t n) {
  if (n == 0) return IntCoeffMap{{0, mpz_class(1)}};
  if (n == 1 || m.empty()) return m;
  const std::uint64_t max_exp = m.rbegin()->first;
  if (max_exp * n > kMaxExponent) return exponent_too_large();
  // Every coefficient of m^n is at most ‖m‖₁^n in absolute value.
  mpz_class norm = 0;
  for (const auto& [e, c] : m) norm += abs(c);
  if (!power_fits(m.size(), max_exp, n, static_cast<unsigned __int128>(n) * log2_ceil(norm))) {
    return too_large();
  }
  if (m.size() == 1) {  // c·x^e: one power of c
    mpz_class c;
    mpz_pow_ui(c.get_mpz_t(), m.begin()->second.get_mpz_t(), n);
    return IntCoeffMap{{static_cast<std::uint32_t>(max_exp * n), std::move(c)}};
  }
  return pow_by_squaring(m, n, &term_map_mul_z);
}

std::expected<RatCoeffMap, ConversionError> term_map_mul_q(const RatCoeffMap& a,
                                                           const RatCoeffMap& b) {
  if (a.empty() || b.empty()) return RatCoeffMap{};
  if (!exponents_fit(a, b)) return exponent_too_large();
  if (!product_fits(a, b)) return too_large();
  cancel::check();
  if (!dense_pays(a, b, 1)) return sparse_product(a, b);
  // The dense product of the integer forms over the product of the lcms; long denominators make
  // every coefficient long.
  const auto [ia, la] = clear_denominators(a);
  const auto [ib, lb] = clear_denominators(b);
  const mpz_class l = la * lb;
  if (!dense_pays(a, b, 1 + mpz_sizeinbase(l.get_mpz_t(), 2) / 64)) return sparse_product(a, b);
  RatCoeffMap out;
  for (const auto& [e, c] : term_map_mul_z_dense(ia, &a == &b ? ia : ib)) {
    mpq_class q(c, l);
    q.canonicalize();
    out.emplace_hint(out.end(), e, std::move(q));
  }
  return out;
}

std::expected<RatCoeffMap, ConversionError> term_map_pow_q(const RatCoeffMap& m, std::uint32_t n) {
  if (n == 0) return RatCoeffMap{{0, mpq_class(1)}};
  if (n == 1 || m.empty()) return m;
  const std::uint64_t max_exp = m.rbegin()->first;
  if (max_exp * n > kMaxExponent) return exponent_too_large();
  // With L the product of the denominators, L·m is integral with ‖L·m‖₁ ≤ L·Σ|num|, and each
  // coefficient of m^n is a numerator below (L·Σ|num|)^n over a denominator dividing L^n.
  mpz_class num_norm = 0;
  std::uint64_t den_bits = 0;
  for (const auto& [e, c] : m) {
    num_norm += abs(c.get_num());
    den_bits += mpz_sizeinbase(c.get_den_mpz_t(), 2);
  }
  const auto bits = static_cast<unsigned __int128>(n) * (log2_ceil(num_norm) + 2 * den_bits);
  if (!power_fits(m.size(), max_exp, n, bits)) return too_large();
  if (m.size() == 1) {  // c·x^e: one power of c
    const mpq_class& c = m.begin()->second;
    mpq_class r;
    mpz_pow_ui(r.get_num_mpz_t(), c.get_num_mpz_t(), n);
    mpz_pow_ui(r.get_den_mpz_t(), c.get_den_mpz_t(), n);  // stays canonical
    return RatCoeffMap{{static_cast<std::uint32_t>(max_exp * n), std::move(r)}};
  }
  return pow_by_squaring(m, n, &term_map_mul_q);
}

// ---- conversions
// ------------------------------------------------------------------------------------

std::expected<IntCoeffMap, ConversionError> expr_to_int_coeff_map(ExprId expr, ExprId var,
                                                                  const ExprPool& pool) {
  conversion::PolyDomain<IntRing> d{pool, IntRing{{var}}};
  return conversion::convert(expr, pool, d);
}

std::expected<RatCoeffMap, ConversionError> expr_to_rat_coeff_map(ExprId expr, ExprId var,
                                                                  const ExprPool& pool) {
  conversion::PolyDomain<RatRing> d{pool, RatRing{{var}}};
  return conversion::convert(expr, pool, d);
}

std::optional<mpq_class> expr_to_rational_constant(ExprId expr, const ExprPool& pool,
                                                   bool powers) {
  ConstantDomain d{pool, powers};
  auto r = conversion::convert(expr, pool, d);
  if (!r) return std::nullopt;
  return std::move(*r);
}

bool expr_to_rational_constants(std::span<const ExprId> exprs, const ExprPool& pool, bool powers,
                                absl::FunctionRef<void(std::size_t, mpq_class&&)> out) {
  ConstantDomain d{pool, powers};
  return !conversion::convert_each(exprs, pool, d, out);
}

std::expected<flint::FlintPoly, ConversionError> coeff_map_to_flint_poly(IntCoeffMap map) {
  if (map.empty()) return flint::FlintPoly();
  if (std::uint64_t{map.rbegin()->first} >= flint::kMaxPolyLength) return too_large();
  return to_dense(map);
}

}  // namespace corvenna::poly
