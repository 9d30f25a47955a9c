#include "core/poly/puiseux/nf_bivariate.hpp"

#include <algorithm>
#include <bit>
#include <vector>

#include "core/base/limits.hpp"

namespace corvenna::poly::puiseux {

using field::KPoly;
using field::NfElem;
using field::NumberField;

std::optional<mpz_class> binomial_integer(std::uint64_t n, std::uint64_t k) {
  if (k > n) return mpz_class(0);
  const std::uint64_t m = std::min(k, n - k);
  // C(n, m) < 2^n and ≤ n^m: bound its bits by the smaller before GMP builds it.
  const std::uint64_t log_n = static_cast<std::uint64_t>(std::bit_width(n));
  const std::uint64_t bound = (m != 0 && log_n > kMaxNumberBits / m) ? n : std::min(n, m * log_n);
  if (bound > kMaxNumberBits) return std::nullopt;
  mpz_class r;
  mpz_bin_uiui(r.get_mpz_t(), static_cast<unsigned long>(n), static_cast<unsigned long>(m));
  return r;
}

namespace {

// Whether base^e (base reduced) stays within the caps; 0 and ±1 never grow.
bool nf_power_fits(const NumberField& K, const NfElem& base, std::uint64_t e) {
  if (base.empty() || (base.size() == 1 && abs(base.coeff(0)) == 1)) return true;
  // Reduction modulo m adds m's bits to every product.
  const std::uint64_t bits = qpoly_max_bits(base) + qpoly_max_bits(K.minpoly);
  return dense_power_fits(base.size() - 1, e, bits);
}

}  // namespace

std::optional<NfElem> nf_pow(const NumberField& K, const NfElem& c, std::uint64_t e) {
  if (e == 0) return nf_from_int(K, 1);
  NfElem base = nf_reduce(K, c);
  if (base.empty()) return NfElem{};
  if (base.size() == 1 && abs(base.coeff(0)) == 1) return (e & 1) ? base : nf_from_int(K, 1);
  if (!nf_power_fits(K, base, e)) return std::nullopt;
  NfElem result = nf_from_int(K, 1);
  while (true) {
    if (e & 1) result = nf_mul(K, result, base);
    e >>= 1;
    if (e == 0) break;
    base = nf_mul(K, base, base);
  }
  return result;
}

std::optional<NfBivariatePoly> kbivariate_shift_y(const NumberField& K, const NfBivariatePoly& M,
                                                  const NfElem& c) {
  NfBivariatePoly out;
  if (M.empty()) return out;
  std::uint32_t top = 0;
  for (const auto& [key, a] : M) top = std::max(top, key.second);
  if (top > kMaxDenseDegree) return std::nullopt;
  // c^0 … c^top once for the whole map, not once per term.
  std::vector<NfElem> powers{nf_from_int(K, 1)};
  if (top > 0) {
    if (!nf_power_fits(K, nf_reduce(K, c), top)) return std::nullopt;
    powers.reserve(top + 1);
    for (std::uint32_t i = 1; i <= top; ++i) powers.push_back(nf_mul(K, powers.back(), c));
  }
  std::vector<mpz_class> row;  // C(j, 0 … j), built as Pascal's row
  for (const auto& [key, a] : M) {
    const std::uint32_t j = key.second;
    row.assign(1, mpz_class(1));
    for (std::uint32_t t = 1; t <= j; ++t) {
      row.push_back(row.back() * (j - t + 1) / t);
    }
    for (std::uint32_t t = 0; t <= j; ++t) {
      const NfElem& p = powers[j - t];
      if (p.empty()) continue;
      NfElem term = nf_mul(K, nf_mul(K, a, nf_from_rational(K, mpq_class(row[t]))), p);
      if (term.is_zero()) continue;
      auto [it, fresh] = out.try_emplace(NfBivariateKey{key.first, t});
      it->second = fresh ? std::move(term) : nf_add(K, it->second, term);
    }
  }
  std::erase_if(out, [](const auto& kv) { return kv.second.is_zero(); });
  return out;
}

std::optional<KPoly> kexponent_map_to_kpoly(const NumberField& K,
                                            const std::map<std::uint32_t, NfElem>& E) {
  if (E.empty()) return KPoly{};
  const std::uint32_t h = E.rbegin()->first;
  if (h > kMaxDenseDegree) return std::nullopt;
  KPoly p(static_cast<std::size_t>(h) + 1);
  for (const auto& [e, v] : E) p[e] = nf_reduce(K, v);
  return p;
}

}  // namespace corvenna::poly::puiseux
