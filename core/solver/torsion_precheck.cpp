#include "core/solver/torsion_precheck.hpp"

#include <numeric>

namespace corvenna::solver {

std::pair<bool, std::uint64_t> qpoly_is_squarefree(std::uint64_t n, const field::QPoly& p) {
  const field::QPoly& f = p;
  if (n < 2 || f.size() < 2) return {false, 0};
  const std::uint64_t d = f.size() - 1;
  if (field::qpoly_gcd(f, field::qpoly_derivative(f)).size() > 1) return {false, 0};
  // ((n − 1)(d − 1) + 1 − gcd(n, d)) / 2, in 128 bits: n and d come from the caller unchecked.
  const unsigned __int128 twice = static_cast<unsigned __int128>(n - 1) * (d - 1) + 1;
  const std::uint64_t g = std::gcd(n, d);
  if (twice < g || (twice - g) % 2 != 0) return {false, 0};
  const unsigned __int128 genus = (twice - g) / 2;
  if (genus > UINT64_MAX) return {false, 0};
  return {true, static_cast<std::uint64_t>(genus)};
}

std::pair<std::uint8_t, std::uint64_t> find_order_precheck(
    std::uint64_t n, const field::QPoly& p, std::span<const mpq_class> coefficients) {
  mpq_class sum = 0;
  bool all_zero = true;
  for (const mpq_class& c : coefficients) {
    sum += c;
    if (sgn(c) != 0) all_zero = false;
  }
  if (sgn(sum) != 0) return {2, 1};
  if (all_zero) return {0, 1};
  const auto [squarefree, genus] = qpoly_is_squarefree(n, p);
  return {squarefree && genus == 0 ? std::uint8_t{0} : std::uint8_t{2}, 1};
}

}  // namespace corvenna::solver
