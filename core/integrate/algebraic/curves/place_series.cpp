#include "core/integrate/algebraic/curves/place_series.hpp"

#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include "core/base/limits.hpp"

namespace corvenna::integrate::algebraic {

namespace {

using I128 = __int128;
constexpr I128 kKeyMin = std::numeric_limits<std::int64_t>::min();

// The coefficient rings of the two series kinds, so that one copy of each algorithm serves both.
struct QOps {
  using C = mpq_class;
  [[nodiscard]] static bool is_zero(const C& c) { return sgn(c) == 0; }
  [[nodiscard]] static C add(const C& a, const C& b) { return a + b; }
  [[nodiscard]] static C mul(const C& a, const C& b) { return a * b; }
  [[nodiscard]] static C neg(const C& a) { return -a; }
  [[nodiscard]] static C from_q(const mpq_class& q) { return q; }
  [[nodiscard]] static std::optional<C> inv(const C& a) {
    if (sgn(a) == 0) return std::nullopt;
    return C(1 / a);
  }
  [[nodiscard]] static std::uint64_t bits(const C& a) {
    return mpz_sizeinbase(a.get_num_mpz_t(), 2) + mpz_sizeinbase(a.get_den_mpz_t(), 2);
  }
};

struct NfOps {
  using C = field::NfElem;
  const field::NumberField& K;
  [[nodiscard]] static bool is_zero(const C& c) { return c.is_zero(); }
  [[nodiscard]] C add(const C& a, const C& b) const { return field::nf_add(K, a, b); }
  [[nodiscard]] C mul(const C& a, const C& b) const { return field::nf_mul(K, a, b); }
  [[nodiscard]] C neg(const C& a) const { return field::nf_neg(K, a); }
  [[nodiscard]] C from_q(const mpq_class& q) const { return field::nf_from_rational(K, q); }
  [[nodiscard]] std::optional<C> inv(const C& a) const { return field::nf_inv(K, a); }
  [[nodiscard]] static std::uint64_t bits(const C& a) { return field::qpoly_max_bits(a); }
};

template <class Ops>
using Series = std::map<std::int64_t, typename Ops::C>;

template <class Ops>
void drop_zeros(Series<Ops>& s) {
  std::erase_if(s, [](const auto& kv) { return Ops::is_zero(kv.second); });
}

template <class Ops>
void add_at(const Ops& ops, Series<Ops>& s, std::int64_t key, typename Ops::C value) {
  auto [it, fresh] = s.try_emplace(key, std::move(value));
  if (!fresh) it->second = ops.add(it->second, value);
}

template <class Ops>
Series<Ops> series_mul(const Ops& ops, const Series<Ops>& A, const Series<Ops>& B,
                       std::int64_t order) {
  Series<Ops> out;
  for (const auto& [i, a] : A) {
    for (const auto& [j, b] : B) {
      // Keys are ascending, so once i + j reaches the order the rest of B does too.
      const I128 k = I128{i} + j;
      if (k >= order) break;
      if (k < kKeyMin) continue;  // below every representable exponent: never inside an order
      add_at(ops, out, static_cast<std::int64_t>(k), ops.mul(a, b));
    }
  }
  drop_zeros<Ops>(out);
  return out;
}

// f(c + t^e) = Σ_k f_k·Σ_s C(k, s)·c^(k−s)·t^(e·s), the binomial expansion around c.
template <class Ops>
std::optional<Series<Ops>> poly_at_place(const Ops& ops, const field::QPoly& f,
                                         const typename Ops::C& c, std::int64_t e,
                                         std::int64_t order) {
  Series<Ops> out;
  if (f.empty()) return out;
  const std::size_t deg = f.size() - 1;
  if (deg > kMaxDenseDegree) return std::nullopt;
  std::vector<typename Ops::C> pow{ops.from_q(mpq_class(1))};
  pow.reserve(deg + 1);
  for (std::size_t k = 1; k <= deg; ++k) {
    pow.push_back(ops.mul(pow.back(), c));
    if (Ops::bits(pow.back()) > kMaxNumberBits) return std::nullopt;
  }
  mpz_class binom;
  for (std::size_t k = 0; k <= deg; ++k) {
    const mpq_class f_k = f.coeff(static_cast<std::int64_t>(k));
    if (sgn(f_k) == 0) continue;
    const auto fk = ops.from_q(f_k);
    binom = 1;
    // With e = 0 the place is x = c itself, so only the constant term s = 0 is read.
    const std::size_t s_end = e == 0 ? 0 : k;
    for (std::size_t s = 0; s <= s_end; ++s) {
      if (s > 0)
        binom = binom * static_cast<unsigned long>(k - s + 1) / static_cast<unsigned long>(s);
      const I128 key = I128{e} * static_cast<I128>(s);
      if (key < kKeyMin) break;  // e < 0: the keys only fall further
      if (key >= order) {
        if (e > 0) break;
        continue;
      }
      auto term = ops.mul(ops.mul(fk, ops.from_q(mpq_class(binom))), pow[k - s]);
      if (!Ops::is_zero(term)) add_at(ops, out, static_cast<std::int64_t>(key), std::move(term));
    }
  }
  drop_zeros<Ops>(out);
  return out;
}

enum class InverseFailure { kNoInverse, kTooLong };

// 1/A by the recurrence on the normalised dense coefficients, keys from −v upwards.
template <class Ops>
std::pair<std::optional<Series<Ops>>, InverseFailure> inverse_series(const Ops& ops,
                                                                     const Series<Ops>& A,
                                                                     std::int64_t order) {
  if (A.empty()) return {std::nullopt, InverseFailure::kNoInverse};
  const std::int64_t v = A.begin()->first;
  const auto w = ops.inv(A.begin()->second);
  if (!w) return {std::nullopt, InverseFailure::kNoInverse};
  I128 m = I128{v} + order;
  if (m < 2) m = 1;
  if (m > static_cast<I128>(kMaxDenseDegree)) return {std::nullopt, InverseFailure::kTooLong};
  const auto M = static_cast<std::size_t>(m);
  const auto zero = ops.from_q(mpq_class(0));
  std::vector<typename Ops::C> dd(M + 1, zero);
  for (const auto& [k, ak] : A) {
    const I128 j = I128{k} - v;
    if (j > m) break;
    dd[static_cast<std::size_t>(j)] = ops.mul(ak, *w);
  }
  std::vector<typename Ops::C> b(M + 1, zero);
  b[0] = ops.from_q(mpq_class(1));
  for (std::size_t j = 1; j <= M; ++j) {
    auto sum = zero;
    for (std::size_t i = 1; i <= j; ++i) {
      if (!Ops::is_zero(dd[i]) && !Ops::is_zero(b[j - i]))
        sum = ops.add(sum, ops.mul(dd[i], b[j - i]));
    }
    b[j] = ops.neg(sum);
  }
  Series<Ops> out;
  for (std::size_t j = 0; j <= M; ++j) {
    const I128 key = static_cast<I128>(j) - v;
    if (key >= order) break;
    if (!Ops::is_zero(b[j])) out.emplace(static_cast<std::int64_t>(key), ops.mul(b[j], *w));
  }
  return {std::move(out), InverseFailure::kNoInverse};
}

// An order at which the expansion of a polynomial of degree deg is exact (its keys are e·s).
std::int64_t exact_order(std::size_t deg, std::int64_t e) {
  if (e <= 0) return 1;
  const I128 top = I128{e} * static_cast<I128>(deg) + 1;
  return top > std::numeric_limits<std::int64_t>::max() ? std::numeric_limits<std::int64_t>::max()
                                                        : static_cast<std::int64_t>(top);
}

// The poles lower the keys of a product, so every factor is carried past `order` by the depth
// of the poles that can meet it (denominators exactly, powers of a ys with negative keys), and
// the sum is cut at `order` at the end: a denominator or numerator cut at `order` alone would
// give wrong top coefficients, or none at all.
template <class Ops>
std::optional<Series<Ops>> element_at_place(const Ops& ops, const risch::AlgElem& b,
                                            const typename Ops::C& c, std::int64_t e,
                                            std::int64_t order, const Series<Ops>& ys) {
  std::vector<std::optional<Series<Ops>>> dens(b.size());
  I128 extra = 0;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (b[i].num.empty()) continue;
    dens[i] = poly_at_place(ops, b[i].den, c, e, exact_order(b[i].den.size() - 1, e));
    if (!dens[i]) return std::nullopt;
    if (!dens[i]->empty() && dens[i]->begin()->first > extra) extra = dens[i]->begin()->first;
  }
  if (!ys.empty() && ys.begin()->first < 0 && !b.empty()) {
    extra += -I128{ys.begin()->first} * static_cast<I128>(b.size() - 1);
  }
  if (extra > static_cast<I128>(kMaxDenseDegree) ||
      I128{order} + extra > std::numeric_limits<std::int64_t>::max()) {
    return std::nullopt;
  }
  const auto work = static_cast<std::int64_t>(I128{order} + extra);
  Series<Ops> acc;
  Series<Ops> y_pow{{0, ops.from_q(mpq_class(1))}};
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i > 0) y_pow = series_mul(ops, y_pow, ys, work);
    if (!dens[i] || dens[i]->empty()) continue;
    auto num = poly_at_place(ops, b[i].num, c, e, work);
    if (!num) return std::nullopt;
    auto [inv, failure] = inverse_series(ops, *dens[i], work);
    if (!inv) {
      if (failure == InverseFailure::kTooLong) return std::nullopt;
      continue;
    }
    const auto term = series_mul(ops, series_mul(ops, *num, *inv, work), y_pow, order);
    for (const auto& [k, v] : term) add_at(ops, acc, k, v);
    drop_zeros<Ops>(acc);
  }
  return acc;
}

}  // namespace

std::optional<QSeries> rational_expansion_series(const poly::puiseux::RationalPuiseuxExpansion& X) {
  QSeries out;
  const mpz_class e(static_cast<unsigned long>(X.ramification));
  mpq_class key;
  for (const auto& [r, c] : X.terms) {
    key = r * e;
    if (key.get_den() != 1 || !key.get_num().fits_slong_p()) return std::nullopt;
    const std::int64_t k = key.get_num().get_si();
    if (sgn(c) == 0) {
      out.erase(k);
    } else {
      out.insert_or_assign(k, c);
    }
  }
  return out;
}

std::optional<QSeries> qpoly_at_place_q(const field::QPoly& p, const mpq_class& a, std::int64_t e,
                                        std::int64_t N) {
  return poly_at_place(QOps{}, p, a, e, N);
}

QSeries qseries_mul(const QSeries& A, const QSeries& B, std::int64_t N) {
  return series_mul(QOps{}, A, B, N);
}

std::optional<QSeries> qseries_inverse(const QSeries& A, std::int64_t N) {
  return inverse_series(QOps{}, A, N).first;
}

std::optional<QSeries> alg_field_series_at_place_q(const risch::AlgElem& b, const mpq_class& a,
                                                   std::uint64_t e, std::int64_t N,
                                                   const QSeries& ys) {
  if (e > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return element_at_place(QOps{}, b, a, static_cast<std::int64_t>(e), N, ys);
}

NfSeries nf_series_mul(const field::NumberField& K, const NfSeries& A, const NfSeries& B,
                       std::int64_t order) {
  return series_mul(NfOps{K}, A, B, order);
}

std::optional<NfSeries> qpoly_at_place_nf(const field::NumberField& K, const field::QPoly& f,
                                          const field::NfElem& alpha, std::int64_t e,
                                          std::int64_t order) {
  return poly_at_place(NfOps{K}, f, alpha, e, order);
}

std::optional<NfSeries> alg_field_series_at_place_nf(const field::NumberField& K,
                                                     const risch::AlgElem& b,
                                                     const field::NfElem& alpha, std::int64_t e,
                                                     std::int64_t order, const NfSeries& ys) {
  return element_at_place(NfOps{K}, b, alpha, e, order, ys);
}

mpq_class nf_series_coordinate(const NfSeries& S, std::int64_t k, std::uint64_t j) {
  const auto it = S.find(k);
  if (it == S.end() || j >= it->second.size()) return 0;
  return it->second.coeff(j);
}

}  // namespace corvenna::integrate::algebraic
