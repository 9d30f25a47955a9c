// corvenna/lattice: the integer-relation search.
#include "core/lattice/pslq.hpp"

#include <algorithm>
#include <utility>

#include "core/base/cancel.hpp"
#include "core/lattice/lll.hpp"

namespace corvenna::lattice {

std::expected<std::optional<std::vector<mpz_class>>, PslqError> guess_integer_relation(
    const std::vector<Mpfr>& constants, std::uint32_t precision_bits,
    const std::optional<mpz_class>& max_abs_coeff) {
  if (constants.size() < 2) return std::unexpected(PslqError::too_few());
  if (precision_bits < 64) return std::unexpected(PslqError::precision(precision_bits));
  // A constant that is not finite ends in Vanished whatever the others are: refused before the
  // n × (n + 1) lattice is built, which for thousands of constants takes seconds.
  for (const Mpfr& c : constants)
    if (!c.is_number()) return std::unexpected(PslqError::vanished());
  const mpfr_prec_t p = std::min(precision_bits, kMaxRelationBits);
  const std::size_t n = constants.size();
  std::vector<Mpfr> x;
  x.reserve(n);
  for (const Mpfr& c : constants) {
    Mpfr v(p);
    mpfr_set(v.get(), c.get(), MPFR_RNDN);
    x.push_back(std::move(v));
  }
  Mpfr big(p);
  mpfr_set_zero(big.get(), 1);
  Mpfr mag(p);
  for (const Mpfr& v : x) {
    if (v.is_nan()) continue;
    mpfr_abs(mag.get(), v.get(), MPFR_RNDN);
    if (mpfr_greater_p(mag.get(), big.get())) mpfr_set(big.get(), mag.get(), MPFR_RNDN);
  }
  if (big.is_zero()) return std::unexpected(PslqError::vanished());
  for (Mpfr& v : x) mpfr_div(v.get(), v.get(), big.get(), MPFR_RNDN);

  const long s = std::min<long>(3 * p / 4, 1536);
  IntRows rows;
  rows.reserve(n);
  Mpfr scaled(p);
  for (std::size_t i = 0; i < n; ++i) {
    cancel::check();
    rows.emplace_back(n + 1);
    rows[i][i] = 1;
    mpfr_mul_2si(scaled.get(), x[i].get(), s, MPFR_RNDN);
    if (!scaled.is_number()) return std::unexpected(PslqError::vanished());
    mpfr_get_z(rows[i][n].get_mpz_t(), scaled.get(), MPFR_RNDN);
  }
  auto reduced = lll_reduce_rows(std::move(rows));
  if (!reduced) return std::unexpected(PslqError::from_lattice(std::move(reduced).error()));

  const long e = static_cast<long>(3 * p / 4);
  Mpfr threshold(p);
  mpfr_set_ui_2exp(threshold.get(), 1, -e, MPFR_RNDN);
  mpfr_mul_ui(threshold.get(), threshold.get(), n, MPFR_RNDN);

  std::optional<std::vector<mpz_class>> best;
  Mpfr best_r(p), sum(p), term(p), coeff(p);
  for (const auto& row : *reduced) {
    std::vector<mpz_class> a(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(n));
    if (std::all_of(a.begin(), a.end(), [](const mpz_class& v) { return v == 0; })) continue;
    if (max_abs_coeff && std::any_of(a.begin(), a.end(),
                                     [&](const mpz_class& v) { return abs(v) > *max_abs_coeff; }))
      continue;
    mpfr_set_zero(sum.get(), 1);
    for (std::size_t i = 0; i < n; ++i) {
      mpfr_set_z(coeff.get(), a[i].get_mpz_t(), MPFR_RNDN);
      mpfr_mul(term.get(), coeff.get(), x[i].get(), MPFR_RNDN);
      mpfr_add(sum.get(), sum.get(), term.get(), MPFR_RNDN);
    }
    mpfr_abs(sum.get(), sum.get(), MPFR_RNDN);
    if (!best || mpfr_less_p(sum.get(), best_r.get())) {
      best = std::move(a);
      mpfr_set(best_r.get(), sum.get(), MPFR_RNDN);
    }
  }
  if (best && mpfr_lessequal_p(best_r.get(), threshold.get())) return best;
  return std::optional<std::vector<mpz_class>>{};
}

}  // namespace corvenna::lattice
