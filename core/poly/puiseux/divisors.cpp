#include "core/field/linear.hpp"
#include "core/poly/puiseux/divisors.hpp"

#include <algorithm>

#include "core/base/fatal.hpp"
#include "core/base/stoppable_sort.hpp"
#include "core/flint/long_calls.hpp"

namespace corvenna::poly::puiseux {

using field::KPoly;
using field::QPoly;

std::vector<mpz_class> integer_divisors(const mpz_class& n) {
  const mpz_class m = abs(n);
  if (m <= 1) return {mpz_class(1)};
  // A stop can leave the factorisation (core/flint/long_calls.hpp).
  const flint::IntegerFactors f = flint::factor_integer(m);
  std::vector<mpz_class> all{mpz_class(1)};
  for (const auto& [p, exp] : f.primes) {
    const std::size_t base = all.size();
    mpz_class pk = 1;
    for (std::uint64_t e = 0; e < exp; ++e) {
      pk *= p;
      for (std::size_t j = 0; j < base; ++j) all.push_back(all[j] * pk);
    }
  }
  cancel::sort(all.begin(), all.end());
  // The small half ascending, each followed by its cofactor; the square root once.
  std::vector<mpz_class> out;
  out.reserve(all.size());
  for (std::size_t lo = 0, hi = all.size(); lo < hi; ++lo) {
    --hi;
    out.push_back(all[lo]);
    if (lo != hi) out.push_back(all[hi]);
  }
  return out;
}

field::QRows kquotient_coordinates_batch(
    std::span<const KPoly> polys, std::size_t start, std::size_t end, std::size_t row_len,
    std::size_t coeff_limit, std::size_t stride, const QPoly& defpoly) {
  field::QRows rows;
  if (end <= start) return rows;
  if (end > polys.size()) fatal("index out of range");
  rows.reserve(end - start);
  for (std::size_t i = start; i < end; ++i) {
    std::vector<mpq_class> row(row_len);
    const KPoly& p = polys[i];
    const std::size_t count = std::min(p.size(), coeff_limit);
    for (std::size_t k = 0; k < count; ++k) {
      const QPoly r = qpoly_rem(p[k], defpoly);
      const std::size_t width = std::min(r.size(), stride);
      for (std::size_t j = 0; j < width; ++j) {
        const std::size_t col = stride * k + j;
        if (col >= row_len) fatal("index out of range");
        row[col] = r.coeff(j);
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace corvenna::poly::puiseux
