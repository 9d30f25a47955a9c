#include "core/flint/mat.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include <flint/fmpz_poly.h>
#include <flint/fmpz_poly_factor.h>
#include <flint/fmpz_vec.h>
#include <flint/nmod.h>
#include <flint/nmod_poly.h>
#include <flint/ulong_extras.h>

#include "core/base/fatal.hpp"

namespace corvenna::flint {

FlintMat::FlintMat(std::uint64_t rows, std::uint64_t cols) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (rows > kMax || cols > kMax) corvenna::fatal("FlintMat: dimension does not fit in i64");
  fmpz_mat_init(m_, static_cast<slong>(rows), static_cast<slong>(cols));
}

FlintMat::FlintMat(FlintMat&& other) noexcept {
  fmpz_mat_init(m_, 0, 0);
  fmpz_mat_swap(m_, other.m_);
}

FlintMat& FlintMat::operator=(FlintMat&& other) noexcept {
  if (this != &other) {
    fmpz_mat_clear(m_);
    fmpz_mat_init(m_, 0, 0);
    fmpz_mat_swap(m_, other.m_);
  }
  return *this;
}

void FlintMat::check_index(std::uint64_t i, std::uint64_t j) const {
  if (i >= rows() || j >= cols()) corvenna::fatal("FlintMat: index out of range");
}

FlintInteger FlintMat::entry(std::uint64_t i, std::uint64_t j) const {
  check_index(i, j);
  return FlintInteger::from_fmpz(fmpz_mat_entry(m_, static_cast<slong>(i), static_cast<slong>(j)));
}

void FlintMat::set_entry(std::uint64_t i, std::uint64_t j, const FlintInteger& v) {
  check_index(i, j);
  fmpz_set(fmpz_mat_entry(m_, static_cast<slong>(i), static_cast<slong>(j)), v.raw());
}

std::uint64_t FlintMat::rank() const {
  constexpr slong kMultimodularRank = 10;
  if (fmpz_mat_nrows(m_) < kMultimodularRank || fmpz_mat_ncols(m_) < kMultimodularRank)
    return static_cast<std::uint64_t>(fmpz_mat_rank(m_));
  fmpz_mat_t r;
  fmpz_mat_init(r, fmpz_mat_nrows(m_), fmpz_mat_ncols(m_));
  fmpz_t den;
  fmpz_init(den);
  const slong k = fmpz_mat_rref_mul(r, den, m_);
  fmpz_clear(den);
  fmpz_mat_clear(r);
  return static_cast<std::uint64_t>(k);
}

void FlintMat::hnf_transform(FlintMat& h, FlintMat& u) const {
  if (h.rows() != rows() || h.cols() != cols() || u.rows() != rows() || u.cols() != rows()) {
    corvenna::fatal("FlintMat::hnf_transform: output sizes do not match");
  }
  fmpz_mat_hnf_transform(h.m_, u.m_, m_);
}

bool ModSpan::add(std::vector<mp_limb_t> v, nmod_t mod) {
  for (std::size_t i = 0; i < vecs.size(); ++i) {
    const mp_limb_t c = v[pivot[i]];
    if (c == 0) continue;
    const std::vector<mp_limb_t>& b = vecs[i];
    for (std::size_t r = 0; r < v.size(); ++r)
      if (b[r] != 0) v[r] = nmod_sub(v[r], nmod_mul(c, b[r], mod), mod);
  }
  std::size_t p = 0;
  while (p < v.size() && v[p] == 0) ++p;
  if (p == v.size()) return false;
  const mp_limb_t inv = n_invmod(v[p], mod.n);
  for (mp_limb_t& x : v) x = nmod_mul(x, inv, mod);
  vecs.push_back(std::move(v));
  pivot.push_back(p);
  return true;
}

namespace {

// Whether p (of positive degree) is proved squarefree modulo a word-sized prime not dividing its
// leading coefficient: a repeated factor of p stays one of its image, so an image prime to its
// derivative proves it. False when not proved.
bool squarefree_proved(const fmpz_poly_t p) {
  static const mp_limb_t first = n_nextprime(UWORD(1) << 62, 1);
  mp_limb_t q = first;
  while (fmpz_fdiv_ui(fmpz_poly_lead(p), q) == 0) q = n_nextprime(q, 1);
  nmod_poly_t a, d;
  nmod_poly_init(a, q);
  nmod_poly_init(d, q);
  fmpz_poly_get_nmod_poly(a, p);
  nmod_poly_derivative(d, a);
  nmod_poly_gcd(d, a, d);
  const bool coprime = nmod_poly_degree(d) == 0;
  nmod_poly_clear(a);
  nmod_poly_clear(d);
  return coprime;
}

// Up to this size the characteristic polynomial costs less than the minimal one; past it, about
// as much, so trying it first would only add work.
constexpr slong kCharpolyFirst = 100;

// The matrix mz/dm modulo a word-sized prime q not dividing dm, row by row.
struct ModImage {
  nmod_t mod;
  slong n;
  std::vector<mp_limb_t> a;

  ModImage(const fmpz_mat_t mz, const fmpz_t dm, mp_limb_t q) : n(fmpz_mat_nrows(mz)) {
    nmod_init(&mod, q);
    const mp_limb_t inv = n_invmod(fmpz_fdiv_ui(dm, q), q);
    a.resize(static_cast<std::size_t>(n * n));
    for (slong i = 0; i < n; ++i)
      for (slong j = 0; j < n; ++j)
        a[static_cast<std::size_t>(i * n + j)] =
            nmod_mul(fmpz_fdiv_ui(fmpz_mat_entry(mz, i, j), q), inv, mod);
  }

  void apply(std::vector<mp_limb_t>& v, std::vector<mp_limb_t>& scratch) const {
    for (slong i = 0; i < n; ++i) {
      mp_limb_t acc = 0;
      for (slong j = 0; j < n; ++j)
        acc = nmod_add(acc, nmod_mul(a[static_cast<std::size_t>(i * n + j)],
                                     v[static_cast<std::size_t>(j)], mod),
                       mod);
      scratch[static_cast<std::size_t>(i)] = acc;
    }
    v.swap(scratch);
  }

  // Whether g(A)·e_j is zero modulo q (Horner's rule on the vector).
  [[nodiscard]] bool kills(const fmpz_poly_t g, slong j) const {
    std::vector<mp_limb_t> v(static_cast<std::size_t>(n), 0), scratch(v.size());
    for (slong k = fmpz_poly_degree(g); k >= 0; --k) {
      apply(v, scratch);
      const mp_limb_t c = fmpz_fdiv_ui(g->coeffs + k, mod.n);
      v[static_cast<std::size_t>(j)] = nmod_add(v[static_cast<std::size_t>(j)], c, mod);
    }
    return std::all_of(v.begin(), v.end(), [](mp_limb_t x) { return x == 0; });
  }
};

// Whether dm^{deg g}·g(M)·e_j = Σ g_k·dm^{deg g − k}·mzᵏ·e_j is zero, exactly (Horner's rule on
// the integer vector).
bool kills_exactly(const fmpz_mat_t mz, const fmpz_t dm, const fmpz_poly_t g, slong j) {
  const slong n = fmpz_mat_nrows(mz);
  fmpz* v = _fmpz_vec_init(n);
  fmpz* w = _fmpz_vec_init(n);
  fmpz_t scale;
  fmpz_init_set_ui(scale, 1);
  for (slong k = fmpz_poly_degree(g); k >= 0; --k) {
    for (slong i = 0; i < n; ++i) {
      fmpz_zero(w + i);
      for (slong c = 0; c < n; ++c) fmpz_addmul(w + i, fmpz_mat_entry(mz, i, c), v + c);
    }
    std::swap(v, w);
    fmpz_addmul(v + j, g->coeffs + k, scale);
    fmpz_mul(scale, scale, dm);
  }
  const bool zero = _fmpz_vec_is_zero(v, n) != 0;
  fmpz_clear(scale);
  _fmpz_vec_clear(w, n);
  _fmpz_vec_clear(v, n);
  return zero;
}

// Whether mu (integer, of positive leading coefficient) is proved to be a multiple of the minimal
// polynomial of M = mz/dm by a constant, with no trust in how it was found. Unit vectors whose
// chains e_j, A·e_j, … together span the space modulo a prime q span it over Q as well, so they
// generate Qⁿ under M; then mu(M) = 0 exactly when mu(M)·e_j = 0 exactly for each of them, and an
// annihilating mu is the minimal polynomial exactly when, for every irreducible factor p of mu,
// (mu/p)(M) is not zero: not zero at one of those e_j, shown modulo q or, failing that, exactly.
bool minpoly_proved(const fmpz_mat_t mz, const fmpz_t dm, const fmpz_poly_t mu) {
  const slong n = fmpz_mat_nrows(mz), d = fmpz_poly_degree(mu);
  if (d < 1 || d > n || fmpz_sgn(fmpz_poly_lead(mu)) <= 0) return false;
  mp_limb_t q = n_nextprime(UWORD(1) << 62, 1);
  while (fmpz_fdiv_ui(dm, q) == 0) q = n_nextprime(q, 1);
  const ModImage image(mz, dm, q);
  const nmod_t mod = image.mod;

  ModSpan span;
  std::vector<slong> starts;
  std::vector<mp_limb_t> v(static_cast<std::size_t>(n)), scratch(v.size());
  for (slong j = 0; j < n && span.vecs.size() < static_cast<std::size_t>(n); ++j) {
    std::fill(v.begin(), v.end(), 0);
    v[static_cast<std::size_t>(j)] = 1;
    bool grew = false;
    for (slong k = 0; k < d && span.vecs.size() < static_cast<std::size_t>(n); ++k) {
      if (k > 0) image.apply(v, scratch);
      grew = span.add(v, mod) || grew;
    }
    if (grew) starts.push_back(j);
  }
  for (const slong j : starts)
    if (!kills_exactly(mz, dm, mu, j)) return false;

  fmpz_poly_factor_t f;
  fmpz_poly_factor_init(f);
  fmpz_poly_factor(f, mu);
  fmpz_poly_t g;
  fmpz_poly_init(g);
  bool minimal = true;
  for (slong i = 0; i < f->num && minimal; ++i) {
    fmpz_poly_div(g, mu, f->p + i);
    minimal = std::any_of(starts.begin(), starts.end(),
                          [&](slong j) { return !image.kills(g, j); }) ||
              std::any_of(starts.begin(), starts.end(),
                          [&](slong j) { return !kills_exactly(mz, dm, g, j); });
  }
  fmpz_poly_clear(g);
  fmpz_poly_factor_clear(f);
  return minimal;
}

}  // namespace

bool minpoly(fmpq_poly_t out, const fmpq_mat_t a) {
  const slong n = fmpq_mat_nrows(a);
  if (n == 0 || n != fmpq_mat_ncols(a))
    corvenna::fatal("minpoly: the matrix is not square of size at least 1");
  if (fmpq_mat_is_zero(a)) {
    fmpq_poly_zero(out);
    fmpq_poly_set_coeff_si(out, 1, 1);
    return true;
  }
  fmpz_mat_t z;
  fmpz_mat_init(z, n, n);
  fmpz_t den;
  fmpz_init(den);
  fmpq_mat_get_fmpz_mat_matwise(z, den, a);
  // FLINT's minimal polynomials go into a fresh polynomial: written over one that holds another
  // (the characteristic polynomial tried first), fmpq_mat_minpoly answers a wrong polynomial.
  fmpz_poly_t p;
  fmpz_poly_init(p);
  bool proved = false;
  if (n <= kCharpolyFirst) {
    // A squarefree characteristic polynomial is the minimal one: every eigenvalue is simple.
    if (fmpz_is_one(den)) {
      fmpz_mat_charpoly(p, z);
    } else {
      fmpq_poly_t cp;
      fmpq_poly_init(cp);
      fmpq_mat_charpoly(cp, a);
      fmpq_poly_get_numerator(p, cp);
      fmpq_poly_clear(cp);
    }
    proved = squarefree_proved(p);
  }
  if (!proved) {
    fmpz_poly_t mu;
    fmpz_poly_init(mu);
    if (fmpz_is_one(den)) {
      // An integer matrix goes to the integer routine, which carries no denominators; its
      // minimal polynomial is monic over Z, so it is the same polynomial.
      fmpz_mat_minpoly(mu, z);
    } else {
      fmpq_poly_t m;
      fmpq_poly_init(m);
      fmpq_mat_minpoly(m, a);
      fmpq_poly_get_numerator(mu, m);
      fmpq_poly_clear(m);
    }
    fmpz_poly_primitive_part(mu, mu);
    if (fmpz_poly_length(mu) > 0 && fmpz_sgn(fmpz_poly_lead(mu)) < 0) fmpz_poly_neg(mu, mu);
    proved = minpoly_proved(z, den, mu);
    fmpz_poly_swap(p, mu);
    fmpz_poly_clear(mu);
  }
  fmpq_poly_set_fmpz_poly(out, p);
  if (!fmpq_poly_is_zero(out)) fmpq_poly_make_monic(out, out);
  fmpz_poly_clear(p);
  fmpz_clear(den);
  fmpz_mat_clear(z);
  return proved;
}

}  // namespace corvenna::flint
