// corvenna/poly: modular images, Garner's CRT, rational reconstruction (half-extended Euclid) and
// the Mignotte bound.
#include "core/poly/modular.hpp"

#include <algorithm>
#include <optional>

#include <flint/fmpz.h>
#include <flint/fmpz_vec.h>

#include <fmt/format.h>

#include "core/base/cancel.hpp"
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

// Pairwise coprime moduli: FLINT's subproduct-tree CRT, set up once for every key. Its value in
// [0, M) is the one Garner's steps build, as both solve the same congruences below M.
class TreeCrt {
 public:
  explicit TreeCrt(std::span<const ModularImageView> images) {
    fmpz_multi_CRT_init(crt_);
    moduli_ = _fmpz_vec_init(static_cast<slong>(images.size()));
    values_ = _fmpz_vec_init(static_cast<slong>(images.size()));
    for (std::size_t i = 0; i < images.size(); ++i) fmpz_set_ui(moduli_ + i, images[i].prime);
    good_ = fmpz_multi_CRT_precompute(crt_, moduli_, static_cast<slong>(images.size())) != 0;
    fmpz_init(out_);
  }
  ~TreeCrt() {
    fmpz_clear(out_);
    _fmpz_vec_clear(values_, n());
    _fmpz_vec_clear(moduli_, n());
    fmpz_multi_CRT_clear(crt_);
  }
  TreeCrt(const TreeCrt&) = delete;
  TreeCrt& operator=(const TreeCrt&) = delete;

  [[nodiscard]] bool good() const { return good_; }
  void lift(std::span<const ulong> residues, mpz_class& x) {
    for (std::size_t i = 0; i < residues.size(); ++i) fmpz_set_ui(values_ + i, residues[i]);
    fmpz_multi_CRT_precomp(out_, crt_, values_, 0);
    fmpz_get_mpz(x.get_mpz_t(), out_);
  }

 private:
  [[nodiscard]] slong n() const { return crt_->moduli_count; }
  fmpz_multi_CRT_t crt_;
  fmpz* moduli_ = nullptr;
  fmpz* values_ = nullptr;
  fmpz_t out_;
  bool good_ = false;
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
  // M, its half and, for Garner's steps, the inverse of p_0 ... p_{i-1} modulo p_i: the same
  // for every key. A repeated prime has no inverse (w = 0) and adds nothing.
  mpz_class M = static_cast<unsigned long>(images[0].prime);
  std::vector<ulong> w(n, 0);
  for (std::size_t i = 1; i < n; ++i) {
    if ((i & 255) == 0) cancel::check();
    const std::uint64_t p = images[i].prime;
    const std::uint64_t v = mpz_fdiv_ui(M.get_mpz_t(), p);
    w[i] = v == 0 ? 0 : fp_inverse(v, p);
    M *= static_cast<unsigned long>(p);
  }
  const mpz_class half = M / 2;
  std::optional<TreeCrt> tree;
  if (n >= kTreeCrtImages) {
    tree.emplace(images);
    if (!tree->good()) tree.reset();
  }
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
