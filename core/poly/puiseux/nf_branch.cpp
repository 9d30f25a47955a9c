#include "core/poly/puiseux/nf_branch.hpp"

#include <utility>
#include <vector>

#include "core/base/limits.hpp"
#include "core/poly/puiseux/detail/expand.hpp"

namespace corvenna::poly::puiseux {

using field::NfElem;
using field::NumberField;

namespace {

// c^0 … c^n by running products, gated by nf_pow's bit check on the top power.
std::optional<std::vector<NfElem>> nf_powers(const NumberField& K, const NfElem& c,
                                             std::uint32_t n) {
  if (!nf_pow(K, c, n)) return std::nullopt;
  std::vector<NfElem> pw(std::size_t{n} + 1);
  pw[0] = nf_from_int(K, 1);
  for (std::uint32_t i = 1; i <= n; ++i) pw[i] = nf_mul(K, pw[i - 1], c);
  return pw;
}

// Adds b·a·p at `key` when it is not zero.
void add_term(const NumberField& K, NfBivariatePoly& out, NfBivariateKey key, const mpz_class& b,
              const NfElem& a, const NfElem& p) {
  NfElem t = nf_mul(K, nf_mul(K, a, p), nf_from_rational(K, mpq_class(b)));
  if (t.is_zero()) return;
  auto [it, inserted] = out.try_emplace(std::move(key), std::move(t));
  if (!inserted) it->second = nf_add(K, it->second, t);
}

void erase_zeros(NfBivariatePoly& p) {
  std::erase_if(p, [](const auto& e) { return e.second.is_zero(); });
}

}  // namespace

std::optional<NfBivariatePoly> nf_bivariate_substitute_branch(const NumberField& K,
                                                              const NfBivariatePoly& p,
                                                              const mpq_class& mu,
                                                              const NfElem& c) {
  NfBivariatePoly out;
  for (const auto& [key, a] : p) {
    const std::uint32_t j = key.second;
    if (j > kMaxDenseDegree) return std::nullopt;
    const mpq_class e = key.first + mu * j;
    const std::vector<mpz_class> binom = detail::binomial_row(j);
    std::optional<std::vector<NfElem>> pw = nf_powers(K, c, j);
    if (!pw) return std::nullopt;
    for (std::uint32_t k = 0; k <= j; ++k) add_term(K, out, {e, k}, binom[k], a, (*pw)[j - k]);
  }
  erase_zeros(out);
  nf_bivariate_normalize_x(out);
  return out;
}

std::optional<NfBivariatePoly> nf_bivariate_shift_x(const NumberField& K,
                                                    std::span<const BivariateTerm> terms,
                                                    const NfElem& theta) {
  NfBivariatePoly out;
  for (const BivariateTerm& t : terms) {
    if (sgn(t.coeff) == 0) continue;
    if (t.x_exp > kMaxDenseDegree) return std::nullopt;
    const NfElem q = nf_from_rational(K, t.coeff);
    const std::vector<mpz_class> binom = detail::binomial_row(t.x_exp);
    std::optional<std::vector<NfElem>> pw = nf_powers(K, theta, t.x_exp);
    if (!pw) return std::nullopt;
    for (std::uint32_t k = 0; k <= t.x_exp; ++k) {
      add_term(K, out, {mpq_class(k), t.y_exp}, binom[k], q, (*pw)[t.x_exp - k]);
    }
  }
  erase_zeros(out);
  return out;
}

void nf_bivariate_normalize_x(NfBivariatePoly& p) { detail::normalize_x(p); }

}  // namespace corvenna::poly::puiseux
