// corvenna/poly: modular images, Garner's CRT, rational reconstruction (half-extended Euclid) and
// the Mignotte bound.
#include "core/poly/modular.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/base/limits.hpp"
#include "core/flint/detail/compat.hpp"

namespace corvenna::poly {

std::uint32_t MultiPolyFp::total_degree() const {
  std::uint32_t best = 0;
  for (const auto& [k, c] : terms) {
    std::uint32_t s = 0;
    for (std::uint32_t e : k) s += e;
    best = std::max(best, s);
  }
  return best;
}

std::string MultiPolyFp::fmt() const {
  if (terms.empty()) return fmt::format("0 (mod {})", modulus);
  std::string out;
  bool first = true;
  for (const auto& [k, c] : terms) {
    if (!first) out += " + ";
    first = false;
    out += fmt::format("{}", c);
    for (std::size_t i = 0; i < k.size(); ++i) {
      if (k[i] == 1)
        out += fmt::format("*x{}", i);
      else if (k[i] != 0)
        out += fmt::format("*x{}^{}", i, k[i]);
    }
  }
  out += fmt::format(" (mod {})", modulus);
  return out;
}

namespace {

// n mod p in [0, p), p >= 1.
std::uint64_t reduce_integer_mod_u64(const mpz_class& n, std::uint64_t p) {
  // mpz_fdiv_ui gives the non-negative remainder directly.
  static_assert(sizeof(unsigned long) == sizeof(std::uint64_t));
  return mpz_fdiv_ui(n.get_mpz_t(), p);
}

}  // namespace

std::optional<std::uint64_t> select_lucky_prime(const mpz_class& avoid_divisor,
                                                std::span<const std::uint64_t> used) {
  for (std::uint64_t p = 2; p <= 1000000; p = n_nextprime(p, 1)) {
    if (std::find(used.begin(), used.end(), p) != used.end()) continue;
    if (avoid_divisor != 0 && reduce_integer_mod_u64(avoid_divisor, p) == 0) continue;
    return p;
  }
  return std::nullopt;
}

namespace modular {

std::expected<MultiPolyFp, ModularError> modular_reduce(const MultiPoly& poly, std::uint64_t p) {
  if (!is_prime_u64(p)) return std::unexpected(ModularError::invalid_modulus(p));
  MultiPolyFp out{poly.vars, p, {}};
  for (const auto& [k, c] : poly.terms) {
    const std::uint64_t r = reduce_integer_mod_u64(c, p);
    if (r != 0) out.terms.emplace_hint(out.terms.end(), k, r);
  }
  return out;
}

std::optional<std::pair<mpz_class, mpz_class>> modular_rational_reconstruction(const mpz_class& n,
                                                                               const mpz_class& m) {
  if (m < 2) return std::nullopt;
  mpz_class u;
  mpz_fdiv_r(u.get_mpz_t(), n.get_mpz_t(), m.get_mpz_t());
  if (u == 0) return std::pair{mpz_class(0), mpz_class(1)};
  mpz_class half = m / 2, bound;
  mpz_sqrt(bound.get_mpz_t(), half.get_mpz_t());
  mpz_class r0 = m, r1 = u, t0 = 0, t1 = 1, q, tmp;
  while (r1 > bound) {
    mpz_fdiv_q(q.get_mpz_t(), r0.get_mpz_t(), r1.get_mpz_t());
    tmp = r0 - q * r1;
    r0 = r1;
    r1 = tmp;
    tmp = t0 - q * t1;
    t0 = t1;
    t1 = tmp;
  }
  if (r1 == 0 || t1 == 0 || abs(t1) > bound) return std::nullopt;
  if (t1 < 0) return std::pair{mpz_class(-r1), mpz_class(-t1)};
  return std::pair{r1, t1};
}

std::expected<MultiPoly, ModularError> modular_lift_crt(std::span<const ModularImage> images) {
  if (images.empty()) return std::unexpected(ModularError::no_images());
  for (const ModularImage& im : images) {
    if (!same_variable_list(im.image.vars, images[0].image.vars)) {
      return std::unexpected(ModularError::incompatible_images());
    }
  }
  for (const ModularImage& im : images) {
    if (!is_prime_u64(im.prime)) return std::unexpected(ModularError::invalid_modulus(im.prime));
  }
  absl::btree_set<std::vector<std::uint32_t>> keys;
  for (const ModularImage& im : images) {
    for (const auto& [k, c] : im.image.terms) keys.insert(k);
  }
  MultiPoly out(images[0].image.vars, {});
  mpz_class x, M, half;
  for (const std::vector<std::uint32_t>& key : keys) {
    auto residue = [&](const ModularImage& im) -> std::uint64_t {
      auto it = im.image.terms.find(key);
      return it == im.image.terms.end() ? 0 : it->second % im.prime;
    };
    x = static_cast<unsigned long>(residue(images[0]));
    M = static_cast<unsigned long>(images[0].prime);
    for (std::size_t i = 1; i < images.size(); ++i) {
      const std::uint64_t p = images[i].prime;
      const std::uint64_t t = reduce_integer_mod_u64(x, p);
      const std::uint64_t u = fp_sub(residue(images[i]), t, p);
      const std::uint64_t v = reduce_integer_mod_u64(M, p);
      const std::uint64_t w = v == 0 ? 0 : fp_inverse(v, p);
      const std::uint64_t c = fp_mul(w, u, p);
      x += M * static_cast<unsigned long>(c);
      M *= static_cast<unsigned long>(p);
    }
    half = M / 2;
    if (x > half) x -= M;
    if (x != 0) out.terms.emplace_hint(out.terms.end(), key, x);
  }
  return out;
}

std::expected<mpz_class, flint::FlintError> modular_mignotte_bound(const MultiPoly& poly) {
  if (poly.terms.empty()) return mpz_class(1);
  mpz_class sum = 0;
  for (const auto& [k, c] : poly.terms) sum += abs(c);
  const std::uint64_t degree = poly.total_degree();
  if (degree + mpz_sizeinbase(sum.get_mpz_t(), 2) > kMaxNumberBits) {
    return std::unexpected(flint::FlintError{flint::FlintError::Kind::ResultTooLarge});
  }
  mpz_class out;
  mpz_mul_2exp(out.get_mpz_t(), sum.get_mpz_t(), degree);
  return out;
}

}  // namespace modular

}  // namespace corvenna::poly
