// corvenna/poly: modular images, Garner's CRT, rational reconstruction (half-extended Euclid) and
// the Mignotte bound.
#include "core/poly/modular.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/base/cancel.hpp"
#include "core/base/limits.hpp"
#include "core/base/stoppable_sort.hpp"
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
  // Sorted once: a scan of the used list per candidate was quadratic (10⁶ used primes held a
  // call for minutes with no check).
  const std::vector<std::uint64_t> seen = cancel::sorted_copy(used.begin(), used.end());
  for (std::uint64_t p = 2; p <= 1000000; p = n_nextprime(p, 1)) {
    cancel::check();
    if (std::binary_search(seen.begin(), seen.end(), p)) continue;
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
    cancel::tick();  // about as many steps as m has digits, each as long as m
    mpz_fdiv_q(q.get_mpz_t(), r0.get_mpz_t(), r1.get_mpz_t());
    tmp = r0 - q * r1;
    r0 = r1;
    r1 = tmp;
    tmp = t0 - q * t1;
    t0 = t1;
    t1 = tmp;
  }
  if (r1 == 0 || t1 == 0 || abs(t1) > bound) return std::nullopt;
  // a/b = n (mod m) needs b invertible modulo m. When it is not, no fraction within the bound
  // is: every admissible one is a multiple of (r1, t1), whose t1 divides its denominator.
  mpz_gcd(tmp.get_mpz_t(), t1.get_mpz_t(), m.get_mpz_t());
  if (tmp != 1) return std::nullopt;
  if (t1 < 0) return std::pair{mpz_class(-r1), mpz_class(-t1)};
  return std::pair{r1, t1};
}

namespace {

// The images' terms walked together in ascending key order: each step yields the next key of
// any image and every image's residue under it (0 where absent), reduced modulo its prime.
class KeyMerge {
 public:
  explicit KeyMerge(std::span<const ModularImageView> images) : images_(images) {
    at_.reserve(images.size());
    for (const ModularImageView& im : images) at_.push_back(im.image->terms.begin());
  }
  // False once every image is used up.
  bool next(std::vector<std::uint32_t>& key, std::vector<ulong>& residues) {
    const std::vector<std::uint32_t>* least = nullptr;
    for (std::size_t i = 0; i < images_.size(); ++i) {
      if (at_[i] != images_[i].image->terms.end() && (least == nullptr || at_[i]->first < *least))
        least = &at_[i]->first;
    }
    if (least == nullptr) return false;
    key = *least;
    for (std::size_t i = 0; i < images_.size(); ++i) {
      residues[i] = 0;
      if (at_[i] != images_[i].image->terms.end() && at_[i]->first == key) {
        residues[i] = at_[i]->second % images_[i].prime;
        ++at_[i];
      }
    }
    return true;
  }

 private:
  std::span<const ModularImageView> images_;
  std::vector<FpTerms::const_iterator> at_;
};

// x, the Part's Garner value in [0, M), as its symmetric representative: x when x <= floor(M/2),
// else x - M.
void symmetric(mpz_class& x, const mpz_class& M, const mpz_class& half) {
  if (x > half) x -= M;
}

// Distinct primes: the lift through a product tree, set up once for every key. The primes go in
// runs of kRun, a run's product G a leaf; each level above holds the products of pairs of the
// one below (an odd last node carried up alone), the root is M. With c_i = (M/p_i)^-1 mod p_i
// the value at a node N is sum v_i N/p_i over its primes, v_i = r_i c_i mod p_i: a leaf sums
// v_i G/p_i (one word product each), a node above is vL R + vR L from its children L and R (two
// products, no division); the root's sum, below n M, is reduced once. The runs keep the many
// short products at the foot of the tree, whose cost is the call rather than the work, few.
// The c_i come from a remainder tree: (M/A) mod A = ((M/N) mod A) (B mod A) mod A for children
// A and B of N. A stop is checked node by node, in the setup and in every lift.
class TreeCrt {
 public:
  // Nothing when a prime repeats: the tree's cofactors need coprime moduli.
  static std::optional<TreeCrt> make(std::span<const ModularImageView> images) {
    std::vector<ulong> sorted(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) sorted[i] = images[i].prime;
    std::ranges::sort(sorted);
    if (std::ranges::adjacent_find(sorted) != sorted.end()) return std::nullopt;
    return TreeCrt(images);
  }

  [[nodiscard]] const mpz_class& modulus() const { return nodes_.back()[0]; }

  // x in [0, M) with x = residues[i] (mod p_i).
  void lift(std::span<const ulong> residues, mpz_class& x) {
    // Most coefficients of a lift are far below M: one that the first residue gives as a word
    // (|v| <= p_0 / 2) and that every other residue confirms is the answer, found in n remainders.
    const ulong p0 = primes_[0], r0 = residues[0];
    const bool negative = r0 > p0 / 2;
    const ulong mag = negative ? p0 - r0 : r0;
    std::size_t agree = 1;
    while (agree < primes_.size()) {
      const ulong p = primes_[agree], m = mag % p;
      if (residues[agree] != (negative && m != 0 ? p - m : m)) break;
      ++agree;
    }
    if (agree == primes_.size()) {
      if (negative) {
        mpz_sub_ui(x.get_mpz_t(), modulus().get_mpz_t(), mag);
      } else {
        mpz_set_ui(x.get_mpz_t(), mag);
      }
      return;
    }
    std::vector<mpz_class>& leaves = values_[0];
    for (std::size_t g = 0; g < leaves.size(); ++g) {
      cancel::tick();
      mpz_set_ui(leaves[g].get_mpz_t(), 0);
      for (std::size_t i = g * kRun; i < std::min(primes_.size(), (g + 1) * kRun); ++i) {
        const ulong v = n_mulmod2_preinv(residues[i], cof_inv_[i], primes_[i], pinv_[i]);
        mpz_addmul_ui(leaves[g].get_mpz_t(), in_run_[i].get_mpz_t(), v);
      }
    }
    for (std::size_t k = 1; k < nodes_.size(); ++k) {
      const std::vector<mpz_class>& below = nodes_[k - 1];
      const std::vector<mpz_class>& vbelow = values_[k - 1];
      std::vector<mpz_class>& v = values_[k];
      for (std::size_t j = 0; j < v.size(); ++j) {
        cancel::tick();
        const std::size_t a = 2 * j, b = a + 1;
        if (b == below.size()) {
          v[j] = vbelow[a];
          continue;
        }
        mpz_mul(v[j].get_mpz_t(), vbelow[a].get_mpz_t(), below[b].get_mpz_t());
        mpz_addmul(v[j].get_mpz_t(), vbelow[b].get_mpz_t(), below[a].get_mpz_t());
      }
      cancel::check();
    }
    mpz_fdiv_r(x.get_mpz_t(), values_.back()[0].get_mpz_t(), modulus().get_mpz_t());
  }

 private:
  static constexpr std::size_t kRun = 16;

  explicit TreeCrt(std::span<const ModularImageView> images) {
    const std::size_t n = images.size(), runs = (n + kRun - 1) / kRun;
    primes_.resize(n);
    pinv_.resize(n);
    in_run_.resize(n);
    nodes_.emplace_back(runs, mpz_class(1));
    for (std::size_t i = 0; i < n; ++i) {
      primes_[i] = images[i].prime;
      pinv_[i] = n_preinvert_limb(primes_[i]);
      mpz_mul_ui(nodes_[0][i / kRun].get_mpz_t(), nodes_[0][i / kRun].get_mpz_t(), primes_[i]);
    }
    for (std::size_t i = 0; i < n; ++i) {
      mpz_divexact_ui(in_run_[i].get_mpz_t(), nodes_[0][i / kRun].get_mpz_t(), primes_[i]);
    }
    while (nodes_.back().size() > 1) {
      const std::vector<mpz_class>& below = nodes_.back();
      std::vector<mpz_class> level((below.size() + 1) / 2);
      for (std::size_t j = 0; j < level.size(); ++j) {
        cancel::tick();
        if (2 * j + 1 == below.size())
          level[j] = below[2 * j];
        else
          mpz_mul(level[j].get_mpz_t(), below[2 * j].get_mpz_t(), below[2 * j + 1].get_mpz_t());
      }
      cancel::check();
      nodes_.push_back(std::move(level));
    }
    // (M/N) mod N from the root, where it is M/M = 1, down to the runs.
    std::vector<mpz_class> cof{mpz_class(1)}, next;
    mpz_class s;
    for (std::size_t k = nodes_.size() - 1; k-- > 0;) {
      const std::vector<mpz_class>& level = nodes_[k];
      next.assign(level.size(), mpz_class());
      for (std::size_t j = 0; j < level.size(); ++j) {
        cancel::tick();
        mpz_class& c = next[j];
        mpz_tdiv_r(c.get_mpz_t(), cof[j / 2].get_mpz_t(), level[j].get_mpz_t());
        if (const std::size_t sib = j ^ 1; sib < level.size()) {
          mpz_tdiv_r(s.get_mpz_t(), level[sib].get_mpz_t(), level[j].get_mpz_t());
          mpz_mul(c.get_mpz_t(), c.get_mpz_t(), s.get_mpz_t());
          mpz_tdiv_r(c.get_mpz_t(), c.get_mpz_t(), level[j].get_mpz_t());
        }
      }
      cancel::check();
      cof.swap(next);
    }
    // M/p_i = (M/G) (G/p_i) for p_i in the run of product G.
    cof_inv_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const ulong p = primes_[i];
      const ulong c = n_mulmod2_preinv(mpz_fdiv_ui(cof[i / kRun].get_mpz_t(), p),
                                       mpz_fdiv_ui(in_run_[i].get_mpz_t(), p), p, pinv_[i]);
      cof_inv_[i] = n_invmod(c, p);
    }
    values_.resize(nodes_.size());
    for (std::size_t k = 0; k < nodes_.size(); ++k) values_[k].resize(nodes_[k].size());
  }

  std::vector<ulong> primes_, pinv_, cof_inv_;
  std::vector<mpz_class> in_run_;               // G/p_i, G the product of p_i's run
  std::vector<std::vector<mpz_class>> nodes_;   // the product tree, level 0 the runs' products
  std::vector<std::vector<mpz_class>> values_;  // a lift's node values, kept for the next key
};

}  // namespace

std::expected<MultiPoly, ModularError> modular_lift_crt_views(
    std::span<const ModularImageView> images) {
  if (images.empty()) return std::unexpected(ModularError::no_images());
  for (const ModularImageView& im : images) {
    if (!same_variable_list(im.image->vars, images[0].image->vars)) {
      return std::unexpected(ModularError::incompatible_images());
    }
  }
  for (const ModularImageView& im : images) {
    if (!is_prime_u64(im.prime)) return std::unexpected(ModularError::invalid_modulus(im.prime));
  }
  const std::size_t n = images.size();
  std::optional<TreeCrt> tree;
  if (n >= kTreeCrtImages) tree = TreeCrt::make(images);
  // M, its half and, for Garner's steps, the inverse of p_0 ... p_{i-1} modulo p_i: the same
  // for every key. A repeated prime has no inverse (w = 0) and adds nothing.
  mpz_class M;
  std::vector<ulong> w;
  if (tree) {
    M = tree->modulus();
  } else {
    M = static_cast<unsigned long>(images[0].prime);
    w.assign(n, 0);
    for (std::size_t i = 1; i < n; ++i) {
      if ((i & 255) == 0) cancel::check();
      const std::uint64_t p = images[i].prime;
      const std::uint64_t v = mpz_fdiv_ui(M.get_mpz_t(), p);
      w[i] = v == 0 ? 0 : fp_inverse(v, p);
      M *= static_cast<unsigned long>(p);
    }
  }
  const mpz_class half = M / 2;
  MultiPoly out(images[0].image->vars, {});
  KeyMerge merge(images);
  std::vector<std::uint32_t> key;
  std::vector<ulong> residues(n);
  mpz_class x, Mi;
  while (merge.next(key, residues)) {
    cancel::check();
    if (tree) {
      tree->lift(residues, x);
    } else {
      x = residues[0];
      Mi = static_cast<unsigned long>(images[0].prime);
      for (std::size_t i = 1; i < n; ++i) {
        if ((i & 255) == 0) cancel::check();  // a step costs as much as x is long
        const std::uint64_t p = images[i].prime;
        const std::uint64_t t = mpz_fdiv_ui(x.get_mpz_t(), p);
        const std::uint64_t c = fp_mul(w[i], fp_sub(residues[i], t, p), p);
        mpz_addmul_ui(x.get_mpz_t(), Mi.get_mpz_t(), c);
        Mi *= static_cast<unsigned long>(p);
      }
    }
    symmetric(x, M, half);
    if (x != 0) out.terms.emplace_hint(out.terms.end(), key, x);
  }
  return out;
}

std::expected<MultiPoly, ModularError> modular_lift_crt(std::span<const ModularImage> images) {
  std::vector<ModularImageView> views;
  views.reserve(images.size());
  for (const ModularImage& im : images) views.push_back({&im.image, im.prime});
  return modular_lift_crt_views(views);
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
