#include "core/poly/multipoly.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "core/base/decimal.hpp"
#include "core/base/cancel.hpp"
#include "core/base/fatal.hpp"
#include "core/flint/error.hpp"
#include "core/flint/long_calls.hpp"
#include "core/flint/stoppable.hpp"
#include "core/kernel/walk.hpp"
#include "core/poly/conversion_walk.hpp"

namespace corvenna::poly {
namespace {

using kernel::ExprNode;
using kernel::NodeKind;

using conversion::exponent_too_large;

// What one term of a MultiPoly costs besides its coefficient's bits, in bits: its exponent vector
// (header and heap block), the mpz header and its block, its share of the map's nodes, and on the
// way the FLINT copy it is converted from and, in poly_normal, the nodes of its expression. Measured
// on (x + y + z + 1)^n, n = 100 … 200: 280 to 330 bytes a term at the peak, coefficients of 150 to
// 390 bits (bench/poly_pow_vs_flint.py prints the figure). Charged the univariate maps' 256 bits,
// a result at the bound took several times the 512 MiB the bound stands for.
constexpr std::uint64_t kEntryBits = 2048;
using conversion::kMaxExponent;
using conversion::too_large;

// The product goes to FLINT once the term-by-term product would do at least this many coefficient
// products (bench/multipoly_bench.cpp, BM_MulTerms*: FLINT's product with the conversions both
// ways is 1.2x slower at 10 × 10 terms and 1.3x faster at 20 × 20).
constexpr std::uint64_t kFlintMulMinWork = 256;

void require_same_lists(const MultiPoly& a, const MultiPoly& b) {
  require_same_variable_list(a.vars, b.vars);
}

void trim(std::vector<std::uint32_t>& key) {
  while (!key.empty() && key.back() == 0) key.pop_back();
}

// The largest exponent of each variable.
std::vector<std::uint32_t> max_exponents(const MultiTerms& m) {
  std::vector<std::uint32_t> out;
  for (const auto& [k, c] : m) {
    if (k.size() > out.size()) out.resize(k.size(), 0);
    for (std::size_t i = 0; i < k.size(); ++i) out[i] = std::max(out[i], k[i]);
  }
  return out;
}

std::uint64_t max_coeff_bits(const MultiTerms& m) {
  std::uint64_t bits = 0;
  for (const auto& [k, c] : m)
    bits = std::max<std::uint64_t>(bits, mpz_sizeinbase(c.get_mpz_t(), 2));
  return bits;
}

// Whether every exponent of a·b stays within 32 bits.
bool exponents_fit(const MultiTerms& a, const MultiTerms& b) {
  const std::vector<std::uint32_t> ea = max_exponents(a), eb = max_exponents(b);
  for (std::size_t i = 0; i < std::min(ea.size(), eb.size()); ++i) {
    if (std::uint64_t{ea[i]} + eb[i] > kMaxExponent) return false;
  }
  return true;
}

std::uint64_t total_degree(const MultiTerms& m) {
  std::uint64_t d = 0;
  for (const auto& [k, c] : m) {
    std::uint64_t s = 0;
    for (std::uint32_t e : k) s += e;
    d = std::max(d, s);
  }
  return d;
}

// At most as many terms as the monomials in the box of the largest exponents `box_exps`, and as
// the monomials of total degree `degree` in that many variables, and never more than `bound`.
unsigned __int128 monomials_within(const std::vector<std::uint64_t>& box_exps,
                                   unsigned __int128 degree, unsigned __int128 bound) {
  using u128 = unsigned __int128;
  u128 box = 1;
  for (std::size_t i = 0; i < box_exps.size() && box < bound; ++i) box *= u128{box_exps[i]} + 1;
  bound = std::min(bound, box);
  // C(d + n, n) as C(d + k, k) = C(d + k − 1, k − 1)·(d + k)/k (exact at each step).
  u128 simplex = 1;
  for (std::size_t k = 1; k <= box_exps.size() && simplex < bound; ++k)
    simplex = simplex * (degree + k) / k;
  return std::min(bound, simplex);
}

// The most terms a·b can have: no more than its |a|·|b| products, than the monomials in the box
// of its largest exponents, or than the monomials of its total degree in its variables. The
// first alone overstates a power badly: (x+y+z+1)^26 squared makes 16.5 million products but has
// 26,235 terms.
unsigned __int128 product_terms(const MultiTerms& a, const MultiTerms& b) {
  const std::vector<std::uint32_t> ea = max_exponents(a), eb = max_exponents(b);
  std::vector<std::uint64_t> box(std::max(ea.size(), eb.size()), 0);
  for (std::size_t i = 0; i < box.size(); ++i)
    box[i] = std::uint64_t{i < ea.size() ? ea[i] : 0} + (i < eb.size() ? eb[i] : 0);
  return monomials_within(box,
                          static_cast<unsigned __int128>(total_degree(a)) + total_degree(b),
                          static_cast<unsigned __int128>(a.size()) * b.size());
}

// Whether m^n can fit the size bound at all: its coefficients are at most ‖m‖₁^n and its terms
// at most the monomials of its box and degree, and at most C(t + n − 1, n) for t terms of m.
// Checked once before the power is built, so that a power far past the bound is refused at once.
// `terms_bound` receives the bound on its terms.
bool power_fits(const MultiTerms& m, std::uint32_t n, unsigned __int128& terms_bound) {
  using u128 = unsigned __int128;
  mpz_class norm = 0;
  for (const auto& [k, c] : m) norm += abs(c);
  const mpz_class below = norm - 1;
  const u128 bits = static_cast<u128>(n) * (below == 0 ? 0 : mpz_sizeinbase(below.get_mpz_t(), 2));
  if (bits > flint::kMaxResultBits) return false;
  const u128 limit = flint::kMaxResultBits / (kEntryBits + bits) + 1;
  u128 multisets = 1;  // C(n + k, k), k = 0 … t − 1, stopped once past the limit
  for (std::uint64_t k = 1; k < m.size() && multisets < limit; ++k)
    multisets = multisets * (n + k) / k;
  std::vector<std::uint64_t> box;
  for (std::uint32_t e : max_exponents(m)) box.push_back(std::uint64_t{e} * n);
  const u128 terms =
      monomials_within(box, static_cast<u128>(total_degree(m)) * n, std::min(multisets, limit));
  terms_bound = terms;
  return terms * (kEntryBits + bits) <= flint::kMaxResultBits;
}

// Whether a·b stays within the size bound: its coefficients sum at most min(|a|, |b|) products,
// and it has at most product_terms(a, b) terms.
bool product_fits(const MultiTerms& a, const MultiTerms& b) {
  using u128 = unsigned __int128;
  const std::uint64_t shorter = std::min(a.size(), b.size());
  const u128 bits =
      static_cast<u128>(max_coeff_bits(a)) + max_coeff_bits(b) + std::bit_width(shorter);
  return bits <= flint::kMaxResultBits &&
         product_terms(a, b) * (kEntryBits + bits) <= flint::kMaxResultBits;
}

std::size_t key_width(const MultiTerms& m) {
  std::size_t n = 0;
  for (const auto& [k, c] : m) n = std::max(n, k.size());
  return n;
}

// With `check_stop`, a cancel::tick every term: only on the thread that answers the host's poll.
void push_terms(flint::FlintMpoly& p, const MultiTerms& m, std::size_t nvars,
                bool check_stop = false) {
  std::vector<std::uint64_t> exps(nvars);
  for (const auto& [k, c] : m) {
    if (check_stop) cancel::tick();
    std::fill(exps.begin(), exps.end(), 0);
    std::copy_n(k.begin(), std::min(k.size(), nvars), exps.begin());
    p.push_term(c, exps);
  }
  p.sort_and_combine();
}

void write_coeff_and_monomial(std::string& out, const std::vector<std::uint32_t>& key,
                              const mpz_class& c, bool first, auto&& name) {
  const bool negative = c < 0;
  if (first) {
    if (negative) out += '-';
  } else {
    out += negative ? " - " : " + ";
  }
  const mpz_class mag = abs(c);
  const bool constant = std::all_of(key.begin(), key.end(), [](std::uint32_t e) { return e == 0; });
  if (mag != 1 || constant) out += decimal_text(mag);  // a stop can end a long one
  for (std::size_t j = 0; j < key.size(); ++j) {
    if (key[j] == 0) continue;
    name(out, j);
    if (key[j] != 1) fmt::format_to(std::back_inserter(out), "^{}", key[j]);
  }
}

template <typename Name>
std::string display_with(const MultiTerms& terms, Name&& name) {
  if (terms.empty()) return "0";
  std::string out;
  bool first = true;
  for (const auto& [k, c] : terms) {
    write_coeff_and_monomial(out, k, c, first, name);
    first = false;
  }
  return out;
}

// ---- the expression walk ---------------------------------------------------------------------

// The ring of the conversion: variables by their position in the list, integer coefficients.
// Every operand of a node is converted before a failed product is reported.
struct MultiRing {
  using Map = MultiTerms;
  static constexpr bool kFoldEagerly = false;

  const absl::flat_hash_map<ExprId, std::size_t>& position;

  bool is_variable(ExprId id) const { return position.contains(id); }
  Map variable(ExprId id) const {
    std::vector<std::uint32_t> key(position.at(id) + 1, 0);
    key.back() = 1;
    Map m;
    m.emplace(std::move(key), mpz_class(1));
    return m;
  }
  static Map constant(const mpz_class& v) {
    Map m;
    if (v != 0) m.emplace(std::vector<std::uint32_t>{}, v);
    return m;
  }
  static Map one() { return constant(1); }
  static std::expected<Map, ConversionError> integer(const mpz_class& v) { return constant(v); }
  static std::expected<Map, ConversionError> rational(const mpq_class& q) {
    if (q.get_den() != 1) return std::unexpected(ConversionError::non_integer_coefficient());
    return constant(q.get_num());
  }
  static void add_into(Map& acc, Map&& m) {
    acc = MultiPoly::add_terms(std::move(acc), std::move(m));
  }
  static std::expected<Map, ConversionError> mul(const Map& a, const Map& b) {
    return MultiPoly::mul_terms(a, b);
  }
  static std::expected<Map, ConversionError> pow(const Map& m, std::uint32_t n) {
    return MultiPoly::pow(m, n);
  }
  static std::string structure_name(NodeKind) { return "piecewise_or_predicate"; }
};

// Why m^n is refused before it is built (m non-empty, n >= 2), if it is. Exact bounds first: the
// largest exponent of each variable in m^n is n times that in m, and the leading coefficient of
// m^n is lc(m)^n (leading terms never cancel); then power_fits, whose bound on the terms goes to
// `terms`.
std::optional<ConversionError> power_refused(const MultiTerms& m, std::uint32_t n,
                                             unsigned __int128& terms) {
  for (std::uint32_t e : max_exponents(m)) {
    if (std::uint64_t{e} * n > kMaxExponent) return ConversionError::exponent_too_large();
  }
  // |lc|^n has at least n·log2|lc| bits (a hair less, for the rounding of the logarithm).
  long exp2 = 0;
  const double mant = mpz_get_d_2exp(&exp2, m.rbegin()->second.get_mpz_t());
  const double log2_lc = static_cast<double>(exp2) + std::log2(std::fabs(mant));
  if (log2_lc * n * (1 - 1e-9) > static_cast<double>(flint::kMaxResultBits))
    return ConversionError::result_too_large();
  if (!power_fits(m, n, terms)) return ConversionError::result_too_large();
  return std::nullopt;
}

// Whether FLINT's power m^n (at most `terms` terms) is long enough to run where a stop can leave
// it. A thread is dear here: its memory comes fresh, and (x+y+z+w+1)^20 took twice as long on one
// as on the caller's thread. FLINT computes each term of the power from those before it, about
// one product of a coefficient of m by one of the power per term of m, and so does
// (x+y+z+1)^60, the largest power the caller's thread keeps, in about 15 ms: well inside the time
// a stop may take.
bool long_power(const MultiTerms& m, std::uint32_t n, unsigned __int128 terms) {
  using u128 = unsigned __int128;
  constexpr u128 kLongWork = u128{1} << 19;  // some tens of nanoseconds each
  mpz_class norm = 0;
  for (const auto& [k, c] : m) norm += abs(c);
  const mpz_class below = norm - 1;  // |coefficients of m^n| <= norm^n < 2^(n·bits(norm - 1))
  const u128 power_limbs =
      u128{n} * (below == 0 ? 0 : mpz_sizeinbase(below.get_mpz_t(), 2)) / 64 + 1;
  const u128 base_limbs = max_coeff_bits(m) / 64 + 1;
  return terms * m.size() * power_limbs * base_limbs > kLongWork;
}

// m^n (at least two terms, n >= 2, within power_refused's bounds) as FLINT's terms, flat.
flint::MpolyFlat pow_flat(const MultiTerms& m, std::uint32_t n, bool large) {
  auto body = [n, nvars = std::max<std::size_t>(key_width(m), 1)](const MultiTerms& b) {
    const flint::FlintMpolyCtx ctx(nvars);
    flint::FlintMpoly base(ctx), r(ctx);
    push_terms(base, b, nvars);
    // The caller bounds the result; FLINT fails only past the bounds of its exponent vectors.
    if (!fmpz_mpoly_pow_ui(r.raw(), base.raw(), n, ctx.raw()))
      corvenna::fatal("pow_flat: FLINT refused a power within the size bounds");
    return r.to_flat();
  };
  if (!large || !flint::stop_possible()) return body(m);
  return flint::run_stoppable([m, body] { return body(m); });
}

// Whether FLINT's product a·b is long enough to run where a stop can leave it. Its heap product
// costs up to about ten nanoseconds a pair of terms and of limbs, and a hundred a term of the
// result (sparse operands whose products all differ: 1448 × 1448 terms took 0.28 s); below both
// thresholds it takes some milliseconds, which a thread would add to noticeably. Dense operands
// cost less a pair: (x+y+z+1)^80 times (x-2y+z-3)^80, 8.4e9 pairs, took 6 s.
bool long_product(const MultiTerms& a, const MultiTerms& b) {
  using u128 = unsigned __int128;
  constexpr u128 kLongPairWork = u128{1} << 20;
  constexpr u128 kLongTerms = u128{1} << 17;
  const u128 limbs = u128{max_coeff_bits(a) / 64 + 1} * (max_coeff_bits(b) / 64 + 1);
  return u128{a.size()} * b.size() * limbs > kLongPairWork || product_terms(a, b) > kLongTerms;
}

// m's terms flat, `nvars` exponents each, from the leading one down as FLINT keeps them; a tick
// a term, since an operand can have millions.
flint::MpolyFlat flat_of(const MultiTerms& m, std::size_t nvars) {
  flint::MpolyFlat f;
  f.nvars = nvars;
  f.exps.assign(m.size() * nvars, 0);
  f.small.reserve(m.size());
  std::uint32_t* row = f.exps.data();
  for (auto it = m.rbegin(); it != m.rend(); ++it, row += nvars) {
    cancel::tick();
    const auto& [k, c] = *it;
    std::copy_n(k.begin(), std::min(k.size(), nvars), row);
    if (mpz_fits_slong_p(c.get_mpz_t())) {
      f.small.push_back(mpz_get_si(c.get_mpz_t()));
    } else {
      f.small.push_back(0);
      f.big.push_back(c);
    }
  }
  return f;
}

// The terms of f into p (of f.nvars variables), which is zero before.
void push_flat(flint::FlintMpoly& p, const flint::MpolyFlat& f) {
  std::vector<ulong> exps(f.nvars);
  fmpz_t c;
  fmpz_init(c);
  std::size_t big = 0;
  for (std::size_t t = 0; t < f.size(); ++t) {
    std::copy_n(f.exps.data() + t * f.nvars, f.nvars, exps.begin());
    if (f.small[t] != 0) {
      fmpz_set_si(c, f.small[t]);
    } else {
      fmpz_set_mpz(c, f.big[big++].get_mpz_t());
    }
    fmpz_mpoly_push_term_fmpz_ui(p.raw(), c, exps.data(), p.ctx().raw());
  }
  fmpz_clear(c);
  p.sort_and_combine();
}

// A flat polynomial's terms as a map, read from the constant end so that each goes to the end of
// the map; a tick a term.
MultiTerms terms_of_flat(const flint::MpolyFlat& f) {
  MultiTerms out;
  std::size_t big = f.big.size();
  for (std::size_t t = f.size(); t-- > 0;) {
    cancel::tick();
    const std::uint32_t* exps = f.exps.data() + t * f.nvars;
    std::vector<std::uint32_t> key(exps, exps + f.nvars);
    trim(key);
    auto hint = out.end();
    if (f.small[t] != 0) {
      out.emplace_hint(hint, std::move(key), mpz_class(static_cast<long>(f.small[t])));
    } else {
      out.emplace_hint(hint, std::move(key), f.big[--big]);
    }
  }
  return out;
}

// The expression of a polynomial as to_expr builds it, fed its terms from the constant up: each
// term the product of its coefficient and its variables' powers (a power interned when first
// needed, its exponent first), then the sum of the terms. Whatever the terms come from, equal
// polynomials give the same nodes interned in the same order. A coefficient or power met before
// comes from the tables here, without a probe of the pool.
class TermExprBuilder {
 public:
  TermExprBuilder(ExprPool& pool, std::span<const ExprId> vars, std::size_t terms)
      : pool_(pool), vars_(vars) {
    sum_.reserve(terms);
  }

  // A term c·Π vars[j]^exps[j] (j < width; entries past the list ignored), c non-zero.
  void term(std::int64_t c, const std::uint32_t* exps, std::size_t width) {
    // Between two interned terms: a stop leaves only nodes that are complete.
    cancel::tick();
    auto [it, inserted] = coeffs_.try_emplace(c);
    if (inserted) it->second = pool_.integer_i64(c);
    close(it->second, exps, width);
  }
  void term(mpz_srcptr c, const std::uint32_t* exps, std::size_t width) {
    if (mpz_fits_slong_p(c)) return term(static_cast<std::int64_t>(mpz_get_si(c)), exps, width);
    cancel::tick();
    close(pool_.integer_from(c), exps, width);
  }

  ExprId finish() {
    if (sum_.empty()) return pool_.integer_i32(0);
    if (sum_.size() == 1) return sum_[0];
    return pool_.add(std::move(sum_));
  }

 private:
  static constexpr std::uint32_t kNone = ~std::uint32_t{0};
  // Exponents below this are looked up by index; the rare larger one in a hash map.
  static constexpr std::uint32_t kDenseExponents = 1024;

  void close(ExprId coeff, const std::uint32_t* exps, std::size_t width) {
    factors_.clear();
    factors_.push_back(coeff);
    for (std::size_t j = 0; j < width && j < vars_.size(); ++j) {
      if (exps[j] == 0) continue;
      factors_.push_back(exps[j] == 1 ? vars_[j] : power(j, exps[j]));
    }
    sum_.push_back(factors_.size() == 1 ? coeff : pool_.mul(std::move(factors_)));
  }

  ExprId power(std::size_t j, std::uint32_t e) {
    if (e < kDenseExponents) {
      if (dense_.size() <= j) dense_.resize(j + 1);  // a long list may use few of its variables
      std::vector<std::uint32_t>& row = dense_[j];
      if (row.size() <= e) row.resize(std::size_t{e} + 1, kNone);
      if (row[e] == kNone) row[e] = make_power(j, e).value;
      return ExprId(row[e]);
    }
    auto [it, inserted] = sparse_.try_emplace({j, e});
    if (inserted) it->second = make_power(j, e);
    return it->second;
  }
  ExprId make_power(std::size_t j, std::uint32_t e) {
    return pool_.pow(vars_[j], pool_.integer_i64(e));
  }

  ExprPool& pool_;
  std::span<const ExprId> vars_;
  kernel::IdVec sum_;
  kernel::IdVec factors_;
  absl::flat_hash_map<std::int64_t, ExprId> coeffs_;
  std::vector<std::vector<std::uint32_t>> dense_;  // by variable, then exponent
  absl::flat_hash_map<std::pair<std::size_t, std::uint32_t>, ExprId> sparse_;
};

ExprId terms_to_expr(const MultiTerms& terms, std::span<const ExprId> vars, ExprPool& pool) {
  TermExprBuilder b(pool, vars, terms.size());
  for (const auto& [k, c] : terms) b.term(c.get_mpz_t(), k.data(), k.size());
  return b.finish();
}

// FLINT keeps the terms from the leading one down: read from the last.
ExprId flat_to_expr(const flint::MpolyFlat& f, std::span<const ExprId> vars, ExprPool& pool) {
  TermExprBuilder b(pool, vars, f.size());
  std::size_t big = f.big.size();
  for (std::size_t t = f.size(); t-- > 0;) {
    const std::uint32_t* exps = f.exps.data() + t * f.nvars;
    if (f.small[t] != 0) {
      b.term(f.small[t], exps, f.nvars);
    } else {
      b.term(f.big[--big].get_mpz_t(), exps, f.nvars);
    }
  }
  return b.finish();
}

}  // namespace

// ---- construction and arithmetic
// -------------------------------------------------------------------

bool same_variable_list(std::span<const ExprId> a, std::span<const ExprId> b) noexcept {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

void require_same_variable_list(std::span<const ExprId> a, std::span<const ExprId> b) {
  if (same_variable_list(a, b)) return;
  auto ids = [](std::span<const ExprId> v) {
    std::string s = "[";
    for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + v[i].debug();
    return s + "]";
  };
  corvenna::fatal(fmt::format(
      "assertion `left == right` failed: MultiPoly arithmetic requires both operands to share the "
      "same variable list\n  left: {}\n right: {}",
      ids(a), ids(b)));
}

MultiPoly MultiPoly::constant(VarList vars, std::int64_t c) {
  MultiTerms t;
  if (c != 0) t.emplace(std::vector<std::uint32_t>{}, mpz_class(static_cast<long>(c)));
  return MultiPoly(std::move(vars), std::move(t));
}

MultiTerms MultiPoly::add_terms(MultiTerms acc, MultiTerms b) {
  if (acc.empty()) return b;
  for (auto& [k, c] : b) {
    auto [it, inserted] = acc.try_emplace(k, std::move(c));
    if (inserted) continue;
    it->second += c;
    if (it->second == 0) acc.erase(it);
  }
  return acc;
}

MultiTerms MultiPoly::mul_terms_sparse(const MultiTerms& a, const MultiTerms& b) {
  MultiTerms out;
  std::vector<std::uint32_t> key;
  mpz_class prod;
  for (const auto& [k1, c1] : a) {
    for (const auto& [k2, c2] : b) {
      key.assign(std::max(k1.size(), k2.size()), 0);
      for (std::size_t i = 0; i < k1.size(); ++i) key[i] = k1[i];
      for (std::size_t i = 0; i < k2.size(); ++i) key[i] += k2[i];
      trim(key);
      mpz_mul(prod.get_mpz_t(), c1.get_mpz_t(), c2.get_mpz_t());
      auto [it, inserted] = out.try_emplace(key, prod);
      if (inserted) continue;
      it->second += prod;
      if (it->second == 0) out.erase(it);
    }
  }
  return out;
}

MultiTerms MultiPoly::mul_terms_flint(const MultiTerms& a, const MultiTerms& b) {
  const std::size_t n = std::max<std::size_t>(std::max(key_width(a), key_width(b)), 1);
  if (flint::stop_possible() && long_product(a, b)) {
    // The worker owns flat copies: an abandoned product outlives the caller's maps.
    return terms_of_flat(flint::run_stoppable([fa = flat_of(a, n), fb = flat_of(b, n)] {
      const flint::FlintMpolyCtx ctx(fa.nvars);
      flint::FlintMpoly pa(ctx), pb(ctx), r(ctx);
      push_flat(pa, fa);
      push_flat(pb, fb);
      fmpz_mpoly_mul(r.raw(), pa.raw(), pb.raw(), ctx.raw());
      return r.to_flat();
    }));
  }
  const flint::FlintMpolyCtx ctx(n);
  flint::FlintMpoly pa(ctx), pb(ctx), r(ctx);
  // On the caller's thread: the conversions of an operand of many terms, both ways, take longer
  // than the product by a short one.
  push_terms(pa, a, n, true);
  push_terms(pb, b, n, true);
  fmpz_mpoly_mul(r.raw(), pa.raw(), pb.raw(), ctx.raw());
  return r.to_terms(true);
}

std::expected<MultiTerms, ConversionError> MultiPoly::mul_terms(const MultiTerms& a,
                                                                const MultiTerms& b) {
  if (a.empty() || b.empty()) return MultiTerms{};
  if (!exponents_fit(a, b)) return exponent_too_large();
  if (!product_fits(a, b)) return too_large();
  if (static_cast<unsigned __int128>(a.size()) * b.size() >= kFlintMulMinWork)
    return mul_terms_flint(a, b);
  return mul_terms_sparse(a, b);
}

std::expected<MultiTerms, ConversionError> MultiPoly::pow(const MultiTerms& m, std::uint32_t n) {
  if (n == 0) {
    MultiTerms one;
    one.emplace(std::vector<std::uint32_t>{}, mpz_class(1));
    return one;
  }
  if (m.empty()) return m;
  if (n == 1) {
    // A copy, with checks: an operand can have hundreds of thousands of terms.
    MultiTerms out;
    for (const auto& [k, c] : m) {
      cancel::tick();
      out.emplace_hint(out.end(), k, c);
    }
    return out;
  }
  unsigned __int128 terms = 0;
  if (auto refused = power_refused(m, n, terms)) return std::unexpected(std::move(*refused));
  if (m.size() == 1) {  // c·x^e: one power of c
    const auto& [k, c] = *m.begin();
    std::vector<std::uint32_t> key(k);
    for (std::uint32_t& e : key) e *= n;
    mpz_class cn;
    mpz_pow_ui(cn.get_mpz_t(), c.get_mpz_t(), n);
    MultiTerms out;
    out.emplace(std::move(key), std::move(cn));
    return out;
  }
  // One FLINT power instead of log2 n products through the map: each of those would convert its
  // operands to FLINT and its product back. A large power runs where a stop can leave it.
  return flint::mpoly_pow(m, n, std::max<std::size_t>(key_width(m), 1), long_power(m, n, terms));
}

MultiPoly MultiPoly::add(MultiPoly a, MultiPoly b) {
  require_same_lists(a, b);
  a.terms = add_terms(std::move(a.terms), std::move(b.terms));
  return a;
}

MultiPoly MultiPoly::sub(MultiPoly a, MultiPoly b) {
  require_same_lists(a, b);
  return add(std::move(a), neg(std::move(b)));
}

std::expected<MultiPoly, ConversionError> MultiPoly::mul(MultiPoly a, MultiPoly b) {
  require_same_lists(a, b);
  auto t = mul_terms(a.terms, b.terms);
  if (!t) return std::unexpected(t.error());
  a.terms = std::move(*t);
  return a;
}

MultiPoly MultiPoly::neg(MultiPoly a) {
  for (auto& [k, c] : a.terms) {
    cancel::tick();
    mpz_neg(c.get_mpz_t(), c.get_mpz_t());
  }
  return a;
}

// ---- queries
// ---------------------------------------------------------------------------------------

bool MultiPoly::is_one(bool signed_one) const {
  if (terms.size() != 1 || !terms.begin()->first.empty()) return false;
  const mpz_class& c = terms.begin()->second;
  return c == 1 || (signed_one && c == -1);
}

mpz_class MultiPoly::integer_content() const {
  mpz_class g = 0;
  for (const auto& [k, c] : terms) {
    mpz_gcd(g.get_mpz_t(), g.get_mpz_t(), c.get_mpz_t());
    if (g == 1) break;
  }
  return g;
}

MultiPoly MultiPoly::primitive_part() const {
  const mpz_class g = integer_content();
  if (g == 0) return *this;
  return scalar_divexact(g);
}

MultiPoly MultiPoly::scalar_divexact(const mpz_class& n) const {
  if (n == 0) corvenna::fatal("division by zero");
  MultiPoly out = *this;
  if (n == 1) return out;
  for (auto& [k, c] : out.terms) mpz_divexact(c.get_mpz_t(), c.get_mpz_t(), n.get_mpz_t());
  return out;
}

std::uint64_t MultiPoly::total_degree() const { return poly::total_degree(terms); }

// ---- text
// ------------------------------------------------------------------------------------------

std::string MultiPoly::fmt() const {
  return display_with(terms, [](std::string& out, std::size_t j) {
    fmt::format_to(std::back_inserter(out), "x{}", j);
  });
}

std::string MultiPoly::display_named(const ExprPool& pool) const {
  return display_with(terms, [&](std::string& out, std::size_t j) {
    if (j < vars.size()) {
      if (const auto* s = pool.node(vars[j]).as<kernel::Symbol>()) {
        out += s->name;
        return;
      }
    }
    fmt::format_to(std::back_inserter(out), "x{}", j);
  });
}

std::string MultiPoly::debug_fmt() const {
  std::string out = "MultiPoly(vars=[";
  for (std::size_t i = 0; i < vars.size(); ++i) {
    if (i > 0) out += ", ";
    out += vars[i].debug();
  }
  return out + "], " + fmt() + ")";
}

// ---- expressions
// -----------------------------------------------------------------------------------

std::expected<MultiTerms, ConversionError> multipoly_from_expr_rec(ExprId expr,
                                                                   std::span<const ExprId> vars,
                                                                   const ExprPool& pool) {
  absl::flat_hash_map<ExprId, std::size_t> position;
  position.reserve(vars.size());
  for (std::size_t i = 0; i < vars.size(); ++i) position.try_emplace(vars[i], i);
  conversion::PolyDomain<MultiRing> d{pool, MultiRing{position}};
  return conversion::convert(expr, pool, d);
}

DistinctVariables distinct_variables(std::span<const ExprId> vars) {
  DistinctVariables d;
  absl::flat_hash_set<ExprId> seen;
  for (std::size_t i = 0; i < vars.size(); ++i) {
    cancel::tick();
    if (!seen.insert(vars[i]).second) continue;
    d.vars.push_back(vars[i]);
    d.positions.push_back(i);
  }
  return d;
}

MultiTerms spread_terms(MultiTerms m, const DistinctVariables& d) {
  bool identity = true;
  for (std::size_t j = 0; j < d.positions.size() && identity; ++j) identity = d.positions[j] == j;
  if (identity) return m;
  MultiTerms out;
  for (auto& [k, c] : m) {
    cancel::tick();
    std::vector<std::uint32_t> key(k.empty() ? 0 : d.positions[k.size() - 1] + 1, 0);
    for (std::size_t j = 0; j < k.size(); ++j) key[d.positions[j]] = k[j];
    out.emplace_hint(out.end(), std::move(key), std::move(c));
  }
  return out;
}

std::expected<MultiPoly, ConversionError> MultiPoly::from_expr(ExprId expr, VarList vars,
                                                               const ExprPool& pool) {
  auto t = multipoly_from_expr_rec(expr, vars, pool);
  if (!t) return std::unexpected(std::move(t.error()));
  return MultiPoly(std::move(vars), std::move(*t));
}

ExprId MultiPoly::to_expr(ExprPool& pool) const { return terms_to_expr(terms, vars, pool); }

namespace {

// poly_normal of a power: the base converted as the walk would (the exponent read first), and a
// power of two or more terms built from FLINT's terms directly, without the map of its terms,
// which would cost about as much as the power itself.
std::expected<ExprId, ConversionError> power_normal(const ExprNode& pow,
                                                    std::span<const ExprId> vars, ExprPool& pool) {
  auto n = conversion::read_exponent(pool, pow);
  if (!n) return std::unexpected(std::move(n.error()));
  auto base = multipoly_from_expr_rec(pow.as<kernel::Pow>()->base, vars, pool);
  if (!base) return std::unexpected(std::move(base.error()));
  if (*n < 2 || base->size() < 2) {
    auto t = MultiPoly::pow(*base, *n);
    if (!t) return std::unexpected(std::move(t.error()));
    return terms_to_expr(*t, vars, pool);
  }
  unsigned __int128 terms = 0;
  if (auto refused = power_refused(*base, *n, terms)) return std::unexpected(std::move(*refused));
  return flat_to_expr(pow_flat(*base, *n, long_power(*base, *n, terms)), vars, pool);
}

}  // namespace

std::expected<ExprId, ConversionError> poly_normal(ExprId expr, std::span<const ExprId> vars,
                                                   ExprPool& pool) {
  const ExprNode& node = pool.node(expr);
  if (node.kind() == NodeKind::Pow) return power_normal(node, vars, pool);
  auto t = multipoly_from_expr_rec(expr, vars, pool);
  if (!t) return std::unexpected(std::move(t.error()));
  return terms_to_expr(*t, vars, pool);
}

std::vector<ExprId> symbol_walk_step(const ExprPool& pool, ExprId id,
                                     absl::btree_set<ExprId>& symbols) {
  const ExprNode& n = pool.node(id);
  std::vector<ExprId> kids;
  if (n.kind() == NodeKind::Symbol) {
    symbols.insert(id);
    return kids;
  }
  kids.reserve(kernel::child_count(n));
  kernel::for_each_child(n, [&](ExprId c) { kids.push_back(c); });
  return kids;
}

// ---- FLINT
// -----------------------------------------------------------------------------------------

flint::FlintMpoly MultiPoly::to_flint_mpoly(const flint::FlintMpolyCtx& ctx) const {
  flint::FlintMpoly p(ctx);
  push_terms(p, terms, static_cast<std::size_t>(ctx.nvars()));
  return p;
}

std::optional<flint::FlintPoly> MultiPoly::to_flint_poly() const {
  for (const auto& [k, c] : terms) {
    if (k.size() > 1) return std::nullopt;
  }
  flint::FlintPoly f;
  if (terms.empty()) return f;
  fmpz_poly_struct* raw = f.raw();
  const slong len =
      static_cast<slong>(terms.rbegin()->first.empty() ? 0 : terms.rbegin()->first[0]) + 1;
  fmpz_poly_fit_length(raw, len);
  for (const auto& [k, c] : terms)
    fmpz_set_mpz(raw->coeffs + (k.empty() ? 0 : k[0]), c.get_mpz_t());
  _fmpz_poly_set_length(raw, len);
  _fmpz_poly_normalise(raw);
  return f;
}

MultiPoly MultiPoly::from_flint_poly(VarList vars, const flint::FlintPoly& f) {
  MultiTerms t;
  const fmpz_poly_struct* raw = f.raw();
  mpz_class c;
  for (slong i = 0; i < raw->length; ++i) {
    if (fmpz_is_zero(raw->coeffs + i)) continue;
    fmpz_get_mpz(c.get_mpz_t(), raw->coeffs + i);
    t.emplace_hint(t.end(),
                   i == 0 ? std::vector<std::uint32_t>{}
                          : std::vector<std::uint32_t>{static_cast<std::uint32_t>(i)},
                   c);
  }
  return MultiPoly(std::move(vars), std::move(t));
}

namespace {

// The variables that occur in some operand, for FLINT's context: its work and memory per term grow
// with its variable count, so a list with repeats or unused entries ([x] * 100000) would cost
// that much for every term. Dropping columns that are zero in every term keeps the order of the
// monomials, so gcds, quotients and factors come back as they would over the whole list.
class UsedVariables {
 public:
  explicit UsedVariables(std::initializer_list<const MultiTerms*> operands) {
    std::size_t width = 0;
    for (const MultiTerms* m : operands) width = std::max(width, key_width(*m));
    std::vector<char> seen(width, 0);
    for (const MultiTerms* m : operands) {
      for (const auto& [k, c] : *m) {
        cancel::tick();
        for (std::size_t i = 0; i < k.size(); ++i) seen[i] |= static_cast<char>(k[i] != 0);
      }
    }
    index_.assign(width, kUnused);
    for (std::size_t i = 0; i < width; ++i) {
      if (seen[i] == 0) continue;
      index_[i] = used_.size();
      used_.push_back(i);
    }
    identity_ = used_.size() == width;
  }

  // At least one variable: FLINT's context needs one.
  [[nodiscard]] std::uint64_t nvars() const { return std::max<std::size_t>(used_.size(), 1); }

  // The terms over the used variables alone: m itself when every variable is used (a copy of a
  // large operand would take as long as handing it to FLINT), else `scratch` filled with them.
  [[nodiscard]] const MultiTerms& squeeze(const MultiTerms& m, MultiTerms& scratch) const {
    if (identity_) return m;
    scratch = squeezed(m);
    return scratch;
  }
  // And back.
  [[nodiscard]] MultiTerms widen(MultiTerms m) const {
    if (identity_) return m;
    MultiTerms out;
    for (auto& [k, c] : m) {
      cancel::tick();
      std::vector<std::uint32_t> key(k.empty() ? 0 : used_[k.size() - 1] + 1, 0);
      for (std::size_t j = 0; j < k.size(); ++j) key[used_[j]] = k[j];
      out.emplace_hint(out.end(), std::move(key), std::move(c));
    }
    return out;
  }

 private:
  [[nodiscard]] MultiTerms squeezed(const MultiTerms& m) const {
    MultiTerms out;
    for (const auto& [k, c] : m) {
      cancel::tick();
      std::vector<std::uint32_t> key;
      for (std::size_t i = 0; i < k.size(); ++i) {
        if (k[i] != 0) {
          key.resize(index_[i] + 1, 0);
          key[index_[i]] = k[i];
        }
      }
      out.emplace_hint(out.end(), std::move(key), c);
    }
    return out;
  }

  static constexpr std::size_t kUnused = static_cast<std::size_t>(-1);
  std::vector<std::size_t> used_;   // ascending positions in the list
  std::vector<std::size_t> index_;  // position -> index among the used ones
  bool identity_ = true;
};

}  // namespace

std::optional<MultiPoly> MultiPoly::gcd(const MultiPoly& a, const MultiPoly& b) {
  if (!same_variable_list(a.vars, b.vars) || a.is_zero() || b.is_zero()) return std::nullopt;
  const UsedVariables used{&a.terms, &b.terms};
  MultiTerms sa, sb;
  auto g = flint::mpoly_gcd(used.squeeze(a.terms, sa), used.squeeze(b.terms, sb), used.nvars());
  if (!g) return std::nullopt;
  MultiPoly out(a.vars, used.widen(std::move(*g)));
  if (!out.terms.empty() && out.terms.rbegin()->second < 0) out = neg(std::move(out));
  return out;
}

std::optional<MultiPoly> MultiPoly::div_exact(const MultiPoly& a, const MultiPoly& b) {
  const UsedVariables used{&a.terms, &b.terms};
  MultiTerms sa, sb;
  auto q = flint::mpoly_divides(used.squeeze(a.terms, sa), used.squeeze(b.terms, sb), used.nvars());
  if (!q) return std::nullopt;
  return MultiPoly(a.vars, used.widen(std::move(*q)));
}

std::expected<MultiPolyFactorization, FactorError> MultiPoly::factor_z() const {
  if (is_zero()) return std::unexpected(FactorError{FactorError::Kind::ZeroPolynomial});
  const UsedVariables used{&terms};
  MultiTerms scratch;
  auto f = flint::mpoly_factor(used.squeeze(terms, scratch), used.nvars());
  if (!f) return std::unexpected(FactorError{FactorError::Kind::FlintFailure});
  MultiPolyFactorization out;
  out.unit = std::move(f->constant);
  for (auto& [base, e] : f->factors)
    out.factors.emplace_back(MultiPoly(vars, used.widen(std::move(base))),
                             static_cast<std::uint32_t>(e));
  return out;
}

namespace {
// The product of a factorisation is the factored polynomial, so it is within every limit.
[[gnu::noinline]] MultiTerms within_limits(std::expected<MultiTerms, ConversionError>&& r) {
  if (!r) corvenna::fatal("MultiPolyFactorization::expand: product past the size limits");
  return std::move(*r);
}
}  // namespace

MultiPoly MultiPolyFactorization::expand() const {
  VarList vars = factors.empty() ? VarList{} : factors.front().first.vars;
  MultiTerms product;
  if (unit != 0) product.emplace(std::vector<std::uint32_t>{}, unit);
  for (const auto& [f, e] : factors) {
    MultiTerms power = within_limits(MultiPoly::pow(f.terms, e));
    product = within_limits(MultiPoly::mul_terms(product, power));
  }
  return MultiPoly(std::move(vars), std::move(product));
}

}  // namespace corvenna::poly
