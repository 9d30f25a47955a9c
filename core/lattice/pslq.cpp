// corvenna/lattice: the integer-relation search.
#include "core/lattice/pslq.hpp"

#include <algorithm>
#include <utility>

#include "core/base/cancel.hpp"
#include "core/lattice/lll.hpp"

namespace corvenna::lattice {

namespace {

using Relation = std::vector<mpz_class>;
using Found = std::expected<std::optional<Relation>, PslqError>;

// A relation among the p-bit constants x, not all zero, by one LLL reduction of the scaled
// constants beside the identity. A candidate is accepted only when its residual is below the
// threshold relative to the smallest constant it involves: a constant below 2^-s of the largest
// scales to 0, so the lattice cannot see it, and a row that takes it alone has a residual far
// below a threshold relative to the largest, yet claims the constant is 0. When no candidate
// holds, the constants far below the largest and the others are searched apart, each scaled on
// its own: a relation among the small ones is then seen.
Found search(std::vector<Mpfr> x, mpfr_prec_t p, const std::optional<mpz_class>& max_abs_coeff) {
  const std::size_t n = x.size();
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

  std::optional<Relation> best;
  Mpfr best_r(p), sum(p), term(p), coeff(p), least(p), bound(p);
  for (const auto& row : *reduced) {
    Relation a(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(n));
    if (std::all_of(a.begin(), a.end(), [](const mpz_class& v) { return v == 0; })) continue;
    if (max_abs_coeff && std::any_of(a.begin(), a.end(),
                                     [&](const mpz_class& v) { return abs(v) > *max_abs_coeff; }))
      continue;
    mpfr_set_zero(sum.get(), 1);
    mpfr_set_inf(least.get(), 1);
    for (std::size_t i = 0; i < n; ++i) {
      if (a[i] == 0) continue;
      mpfr_set_z(coeff.get(), a[i].get_mpz_t(), MPFR_RNDN);
      mpfr_mul(term.get(), coeff.get(), x[i].get(), MPFR_RNDN);
      mpfr_add(sum.get(), sum.get(), term.get(), MPFR_RNDN);
      mpfr_abs(mag.get(), x[i].get(), MPFR_RNDN);
      mpfr_min(least.get(), least.get(), mag.get(), MPFR_RNDN);
    }
    mpfr_abs(sum.get(), sum.get(), MPFR_RNDN);
    // It holds to the working precision of every constant it involves.
    mpfr_mul(bound.get(), threshold.get(), least.get(), MPFR_RNDN);
    if (!mpfr_lessequal_p(sum.get(), bound.get())) continue;
    if (!best || mpfr_less_p(sum.get(), best_r.get())) {
      best = std::move(a);
      mpfr_set(best_r.get(), sum.get(), MPFR_RNDN);
    }
  }
  if (best) return best;

  // The constants below 2^(-s/2) of the largest are seen with fewer than half the scale's bits.
  Mpfr cut(p);
  mpfr_set_ui_2exp(cut.get(), 1, -s / 2, MPFR_RNDN);
  std::vector<std::size_t> large, small;
  for (std::size_t i = 0; i < n; ++i) {
    mpfr_abs(mag.get(), x[i].get(), MPFR_RNDN);
    if (mpfr_greaterequal_p(mag.get(), cut.get()))
      large.push_back(i);
    else if (!mag.is_zero())
      small.push_back(i);
  }
  if (small.empty()) return std::optional<Relation>{};
  for (const std::vector<std::size_t>* part : {&large, &small}) {
    if (part->size() < 2) continue;
    std::vector<Mpfr> sub;
    sub.reserve(part->size());
    for (const std::size_t i : *part) sub.push_back(x[i]);
    auto found = search(std::move(sub), p, max_abs_coeff);
    if (!found) return found;
    if (!*found) continue;
    Relation a(n, mpz_class(0));
    for (std::size_t j = 0; j < part->size(); ++j) a[(*part)[j]] = std::move((**found)[j]);
    return a;
  }
  return std::optional<Relation>{};
}

}  // namespace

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
  std::vector<Mpfr> x;
  x.reserve(constants.size());
  for (const Mpfr& c : constants) {
    Mpfr v(p);
    mpfr_set(v.get(), c.get(), MPFR_RNDN);
    x.push_back(std::move(v));
  }
  return search(std::move(x), p, max_abs_coeff);
}

}  // namespace corvenna::lattice
