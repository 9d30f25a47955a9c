#include "core/poly/conversion.hpp"

#include <algorithm>
#include <bit>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "core/base/try.hpp"
#include "core/flint/error.hpp"
#include "core/kernel/walk.hpp"

namespace corvenna::poly {
namespace {

using kernel::ExprNode;
using kernel::NodeKind;

constexpr std::uint64_t kMaxExponent = 4294967295u;

// The dense product through FLINT pays off once the term-by-term product would do at least this
// many coefficient products and the dense form is no longer than that count
// (bench/flint_bench.cpp, BM_TermMapMul*: at 32 × 32 terms, dense is 2x faster at half that
// length and 2.5x slower at twice it).
constexpr std::uint64_t kDenseMinWork = 16;

// Storage charged per map entry (node share, key, mpz header) when bounding a power's size.
constexpr std::uint64_t kEntryBits = 256;

// An exponent past 32 bits, and a result past the size bound: two causes, two errors.
std::unexpected<ConversionError> exponent_too_large() {
  return std::unexpected(ConversionError::exponent_too_large());
}
std::unexpected<ConversionError> too_large() {
  return std::unexpected(ConversionError::result_too_large());
}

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

// m^n by repeated squaring through `mul`; n >= 2 and m non-empty.
template <typename Map, typename Mul>
std::expected<Map, ConversionError> pow_by_squaring(const Map& m, std::uint32_t n, Mul mul) {
  if (n == 1) return m;
  auto half = pow_by_squaring(m, n / 2, mul);
  if (!half) return half;
  auto r = mul(*half, *half);
  if (!r || n % 2 == 0) return r;
  return mul(*r, m);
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

// ---- the two coefficient domains
// ------------------------------------------------------------------

struct IntDomain {
  using Map = IntCoeffMap;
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

struct RatDomain {
  using Map = RatCoeffMap;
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

template <typename Map>
void add_into(Map& acc, Map&& m) {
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

// ---- the walk
// ---------------------------------------------------------------------------------------

bool is_compound(NodeKind k) {
  return k == NodeKind::Add || k == NodeKind::Mul || k == NodeKind::Pow;
}

// The operands a conversion visits: every argument of Add and Mul, only the base of Pow (its
// exponent is read as a number).
std::optional<std::size_t> next_operand(const ExprNode& n, std::size_t i) {
  if (n.kind() == NodeKind::Pow) return std::nullopt;
  return i + 1 < kernel::child_count(n) ? std::optional<std::size_t>(i + 1) : std::nullopt;
}

// Counts, for every compound node below the root, how many operand slots of converted nodes
// refer to it. Without memo, enter sees every slot of every expanded node; a node is expanded at
// its first slot only.
struct ParentCounter {
  using Result = char;  // nothing to carry: the counts go to `parents`
  using Error = std::monostate;
  static constexpr bool kMemoize = false;

  ExprId root;
  absl::flat_hash_map<ExprId, std::uint32_t>& parents;

  std::optional<char> enter(ExprId id, const ExprNode& n) {
    if (!is_compound(n.kind())) return char{0};
    if (id != root && ++parents[id] > 1) return char{0};
    return std::nullopt;
  }
  std::optional<std::size_t> next_child(ExprId, const ExprNode& n, std::size_t i, char) {
    return next_operand(n, i);
  }
  char finish(ExprId, const ExprNode&, std::span<const char>) { return 0; }
};

// Post-order conversion on the kernel walk. Operands are converted in stored order and each is
// folded into its parent as soon as it is done, so the first error ends the walk in the order a
// recursive conversion meets it. Maps move from child to parent through `last_` rather than
// through the walk's results, which would copy them. Nodes that several parents share are
// converted once: their result is kept until the last parent has taken it.
template <typename D>
class Converter {
 public:
  using Map = typename D::Map;
  using Result = char;  // the value itself is in last_
  using Error = ConversionError;
  static constexpr bool kMemoize = false;  // sharing is counted per parent in shared_

  Converter(const ExprPool& pool, ExprId var) : pool_(pool), var_(var) {}

  std::expected<Map, ConversionError> run(ExprId root) {
    count_parents(root);
    CORVENNA_TRY_VOID(kernel::walk_post_order(pool_, root, *this));
    return std::move(last_);
  }

  // --- walk hooks ---

  // A leaf, an error, a shared result or an empty Add or Mul is immediate; a compound node opens
  // its partial result.
  std::expected<std::optional<char>, ConversionError> enter(ExprId id, const ExprNode& n) {
    if (auto it = shared_.find(id); it != shared_.end() && it->second.value) {
      Shared& s = it->second;
      if (++s.taken == s.parents) {
        last_ = std::move(*s.value);
        shared_.erase(it);
      } else {
        last_ = *s.value;
      }
      return char{0};
    }
    switch (n.kind()) {
      case NodeKind::Symbol:
        if (id == var_) {
          Map m;
          m.emplace(1, 1);
          return done(std::move(m));
        }
        return std::unexpected(ConversionError::unexpected_symbol(n.as<kernel::Symbol>()->name));
      case NodeKind::Integer: return done(D::integer(n.as<kernel::Integer>()->value));
      case NodeKind::Rational: return done(D::rational(n.as<kernel::Rational>()->value));
      case NodeKind::Float: return std::unexpected(ConversionError::non_integer_coefficient());
      case NodeKind::Add:
      case NodeKind::Mul: {
        if (kernel::child_count(n) == 0) {
          Map m;
          if (n.kind() == NodeKind::Mul) m.emplace(0, 1);
          return done(std::move(m));
        }
        open_.emplace_back(n.kind() == NodeKind::Add ? Op::Add : Op::Mul);
        return std::nullopt;
      }
      case NodeKind::Pow: {
        // The exponent is checked before the base is looked at.
        const ExprNode& e = pool_.node(n.as<kernel::Pow>()->exp);
        const auto* k = e.as<kernel::Integer>();
        if (k == nullptr) return std::unexpected(ConversionError::non_constant_exponent());
        if (k->value < 0) return std::unexpected(ConversionError::negative_exponent());
        if (k->value > kMaxExponent) return exponent_too_large();
        open_.emplace_back(Op::Pow, static_cast<std::uint32_t>(k->value.get_ui()));
        return std::nullopt;
      }
      case NodeKind::Func:
        return std::unexpected(ConversionError::unsupported_function(n.as<kernel::Func>()->name));
      default:  // the structure kinds are named by their kind, both quantifiers alike
        return std::unexpected(ConversionError::unsupported_function(
            kernel::is_quantifier_kind(n.kind()) ? "quantifier"
                                                 : std::string(kernel::display(n.kind()))));
    }
  }

  // Folds the operand just converted into its parent; a failed fold finishes the parent, which
  // then reports the error.
  std::optional<std::size_t> next_child(ExprId, const ExprNode& n, std::size_t i, char) {
    if (std::optional<ConversionError> err = combine(open_.back(), std::move(last_))) {
      failed_ = std::move(err);
      return std::nullopt;
    }
    return next_operand(n, i);
  }

  std::expected<char, ConversionError> finish(ExprId id, const ExprNode&, std::span<const char>) {
    if (failed_) return std::unexpected(std::move(*failed_));  // the walk ends here
    CORVENNA_TRY(last_, close(open_.back()));
    open_.pop_back();
    if (auto it = shared_.find(id); it != shared_.end()) it->second.value = last_;
    return char{0};
  }

 private:
  enum class Op : std::uint8_t { Add, Mul, Pow };

  // A compound node whose operands are being folded in.
  struct Partial {
    explicit Partial(Op o, std::uint32_t e = 0) : op(o), exponent(e) {}
    Op op;
    std::uint32_t exponent;  // Pow
    bool empty = true;       // no operand combined yet
    Map acc;
  };

  struct Shared {
    explicit Shared(std::uint32_t n) : parents(n) {}
    std::uint32_t parents;
    std::uint32_t taken = 0;
    std::optional<Map> value;
  };

  std::expected<std::optional<char>, ConversionError> done(std::expected<Map, ConversionError> m) {
    CORVENNA_TRY(last_, std::move(m));
    return char{0};
  }

  // Only nodes with two or more parents are kept in shared_.
  void count_parents(ExprId root) {
    absl::flat_hash_map<ExprId, std::uint32_t> parents;
    ParentCounter counter{root, parents};
    (void)kernel::walk_post_order(pool_, root, counter);
    for (const auto& [id, n] : parents) {
      if (n >= 2) shared_.emplace(id, Shared(n));
    }
  }

  static std::expected<Map, ConversionError> close(Partial& p) {
    if (p.op == Op::Pow) return D::pow(p.acc, p.exponent);
    return std::move(p.acc);
  }

  static std::optional<ConversionError> combine(Partial& p, Map&& value) {
    const bool first = p.empty;
    p.empty = false;
    switch (p.op) {
      case Op::Add: add_into(p.acc, std::move(value)); return std::nullopt;
      case Op::Mul:
      case Op::Pow:
        if (first) {
          p.acc = std::move(value);
          return std::nullopt;
        }
        if (auto r = D::mul(p.acc, value)) {
          p.acc = std::move(*r);
          return std::nullopt;
        } else {
          return r.error();
        }
    }
    return std::nullopt;
  }

  const ExprPool& pool_;
  ExprId var_;
  std::vector<Partial> open_;  // the compound nodes being converted, innermost last
  Map last_;                   // the value of the node finished last
  std::optional<ConversionError> failed_;
  absl::flat_hash_map<ExprId, Shared> shared_;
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

IntCoeffMap term_map_mul_z_sparse(const IntCoeffMap& a, const IntCoeffMap& b) {
  if (a.size() == 1) return mul_by_term(b, a.begin()->first, a.begin()->second);
  if (b.size() == 1) return mul_by_term(a, b.begin()->first, b.begin()->second);
  IntCoeffMap acc;
  mpz_class t;
  for (const auto& [e1, c1] : a) {
    for (const auto& [e2, c2] : b) {
      t = c1 * c2;
      auto [it, inserted] = acc.try_emplace(e1 + e2, t);
      if (inserted) continue;
      it->second += t;
      if (it->second == 0) acc.erase(it);
    }
  }
  return acc;
}

IntCoeffMap term_map_mul_z_dense(const IntCoeffMap& a, const IntCoeffMap& b) {
  if (a.empty() || b.empty()) return {};
  flint::FlintPoly pa = to_dense(a);
  if (&a == &b) {
    flint::FlintPoly sq;
    fmpz_poly_sqr(sq.raw(), pa.raw());
    return from_dense(sq);
  }
  return from_dense(std::move(pa) * to_dense(b));
}

std::expected<IntCoeffMap, ConversionError> term_map_mul_z(const IntCoeffMap& a,
                                                           const IntCoeffMap& b) {
  if (a.empty() || b.empty()) return IntCoeffMap{};
  if (!exponents_fit(a, b)) return exponent_too_large();
  if (!product_fits(a, b)) return too_large();
  const std::uint64_t work = std::uint64_t{a.size()} * b.size();
  const std::uint64_t span = std::uint64_t{a.rbegin()->first} + b.rbegin()->first + 1;
  if (work >= kDenseMinWork && span <= work && span <= flint::kMaxPolyLength) {
    return term_map_mul_z_dense(a, b);
  }
  return term_map_mul_z_sparse(a, b);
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
  return pow_by_squaring(
      m, n, [](const IntCoeffMap& a, const IntCoeffMap& b) { return term_map_mul_z(a, b); });
}

std::expected<RatCoeffMap, ConversionError> term_map_mul_q(const RatCoeffMap& a,
                                                           const RatCoeffMap& b) {
  if (a.empty() || b.empty()) return RatCoeffMap{};
  if (!exponents_fit(a, b)) return exponent_too_large();
  if (!product_fits(a, b)) return too_large();
  if (a.size() == 1) return mul_by_term(b, a.begin()->first, a.begin()->second);
  if (b.size() == 1) return mul_by_term(a, b.begin()->first, b.begin()->second);
  RatCoeffMap acc;
  mpq_class t;
  for (const auto& [e1, c1] : a) {
    for (const auto& [e2, c2] : b) {
      t = c1 * c2;
      auto [it, inserted] = acc.try_emplace(e1 + e2, t);
      if (inserted) continue;
      it->second += t;
      if (it->second == 0) acc.erase(it);
    }
  }
  return acc;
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
  return pow_by_squaring(
      m, n, [](const RatCoeffMap& a, const RatCoeffMap& b) { return term_map_mul_q(a, b); });
}

// ---- conversions
// ------------------------------------------------------------------------------------

std::expected<IntCoeffMap, ConversionError> expr_to_int_coeff_map(ExprId expr, ExprId var,
                                                                  const ExprPool& pool) {
  return Converter<IntDomain>(pool, var).run(expr);
}

std::expected<RatCoeffMap, ConversionError> expr_to_rat_coeff_map(ExprId expr, ExprId var,
                                                                  const ExprPool& pool) {
  return Converter<RatDomain>(pool, var).run(expr);
}

std::expected<flint::FlintPoly, ConversionError> coeff_map_to_flint_poly(IntCoeffMap map) {
  if (map.empty()) return flint::FlintPoly();
  if (std::uint64_t{map.rbegin()->first} >= flint::kMaxPolyLength) return too_large();
  return to_dense(map);
}

}  // namespace corvenna::poly
