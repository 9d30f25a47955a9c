// corvenna/matrix: minimal polynomial, rational canonical form, Jordan form, matrix exponential.
#include <algorithm>
#include <utility>
#include <variant>

#include <flint/fmpq_poly.h>
#include <flint/nmod_mat.h>

#include "core/field/linear.hpp"
#include "core/matrix/eigen.hpp"
#include "core/base/cancel.hpp"
#include "core/base/limits.hpp"
#include "core/base/stoppable_sort.hpp"
#include "core/flint/mat.hpp"
#include "core/flint/long_calls.hpp"
#include "core/flint/poly.hpp"
#include "core/matrix/quadratic_field.hpp"
#include "core/matrix/exact.hpp"
#include "core/matrix/linear_algebra.hpp"
#include "core/poly/factor.hpp"

namespace corvenna::matrix {

using field::QPoly;
using field::QRow;

namespace {

LinearAlgebraError eigen_to_linalg(const EigenError& e) {
  switch (e.kind) {
    case EigenError::Kind::NotSquare: return LinearAlgebraError::not_square();
    case EigenError::Kind::CharPoly: return LinearAlgebraError::char_poly(e.conversion);
    case EigenError::Kind::Factorization: return LinearAlgebraError::factorization(e.factor);
    case EigenError::Kind::IrreducibleDegree: return LinearAlgebraError::minpoly_degree(e.degree);
    case EigenError::Kind::NoEigenvectors:
      if (!e.entry.empty()) return LinearAlgebraError::undecided_zero(e.entry);
      return LinearAlgebraError::nullspace();
    case EigenError::Kind::NotDiagonalizable:
    case EigenError::Kind::SingularEigenbasis: return LinearAlgebraError::nullspace();
  }
  return LinearAlgebraError::nullspace();
}

QRows grid_mul(const QRows& a, const QRows& b) {
  const std::size_t n = a.size(), k = b.size(), m = k == 0 ? 0 : b[0].size();
  QRows out(n, std::vector<mpq_class>(m, 0));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t t = 0; t < k; ++t) {
      cancel::tick();
      if (a[i][t] == 0) continue;
      for (std::size_t j = 0; j < m; ++j) out[i][j] += a[i][t] * b[t][j];
    }
  return out;
}

// p(M) = Σ cᵢ Mⁱ annihilates M, decided on the simplified entries by decide_zero; the refusal
// naming an entry left undecided when no other entry is proved non-zero.
std::expected<bool, LinearAlgebraError> annihilates(const std::vector<mpz_class>& c,
                                                    const Matrix& m, ExprPool& pool) {
  const std::size_t n = m.rows;
  Matrix acc = Matrix::zeros(n, n, pool), power = Matrix::identity(n, pool);
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (c[i] != 0) {
      const ExprId ci = pool.rational(c[i], mpz_class(1));
      for (std::size_t k = 0; k < acc.data.size(); ++k)
        acc.data[k] = pool.add({acc.data[k], pool.mul({ci, power.data[k]})});
    }
    if (i + 1 < c.size()) power = *power.mul(m, pool);
  }
  std::optional<ExprId> undecided;
  for (ExprId e : acc.data) {
    const ExprId s = simp(pool, e);
    const Zeroness z = decide_zero(pool, s);
    if (z == Zeroness::NonZero) return false;
    if (z == Zeroness::Undecided && !undecided) undecided = s;
  }
  if (undecided) return std::unexpected(undecided_entry(pool, *undecided));
  return true;
}

// The polynomial Σ cⱼ·λʲ as the simplifier leaves it, built directly: a term cⱼ·λʲ becomes the
// Mul of the Integer cⱼ and λʲ (λʲ alone for cⱼ = 1), and the sum their Add, which the
// simplifier keeps even with a single term. Every node it interned on the way (the Rational cⱼ
// the terms started from, each term's product before and after its coefficient became an
// Integer, the sum before the constant did) is still interned in the same order, so the pool
// gives the same ids as simplifying would.
ExprId poly_expr(const fmpz_poly_struct* p, ExprId lambda, ExprPool& pool) {
  fmpz_t one;
  fmpz_init_set_ui(one, 1);
  IdVec terms;
  for (slong j = 0; j < p->length; ++j) {
    const fmpz* c = p->coeffs + j;
    if (fmpz_is_zero(c)) continue;
    const ExprId as_rational = detail::rational_node(pool, c, one);
    if (j == 0) {
      terms.push_back(as_rational);
      continue;
    }
    const ExprId power =
        j == 1 ? lambda : pool.pow(lambda, pool.integer_i64(static_cast<std::int64_t>(j)));
    (void)pool.mul({as_rational, power});
    const ExprId term = pool.mul({detail::integer_node(pool, c), power});
    terms.push_back(fmpz_is_one(c) ? power : term);
  }
  fmpz_clear(one);
  if (terms.empty()) return pool.integer_i32(0);
  const ExprId sum = pool.add(terms);
  if (fmpz_is_zero(p->coeffs)) return sum;
  terms[0] = detail::integer_node(pool, p->coeffs);
  return pool.add(std::move(terms));
}

// A rational matrix: the minimal polynomial from FLINT. It is monic over Q, so its numerator is
// primitive with a positive leading coefficient, which is the product of integer irreducible
// factors that the divisor search reaches first: the same polynomial, without forming any power
// of the matrix.
std::expected<CharPoly, LinearAlgebraError> minpoly_rational(const field::QMat& a,
                                                            ExprPool& pool) {
  const ExprId lambda = detail::fresh_lambda(pool);
  const auto n = static_cast<std::uint64_t>(fmpq_mat_nrows(a.m));
  // The characteristic polynomial is constant: no irreducible factor, so no candidate.
  if (n == 0) return std::unexpected(LinearAlgebraError::nullspace());
  // The factorisation of the degree-n characteristic polynomial refuses this size.
  if (n > kMaxDenseDegree)
    return std::unexpected(LinearAlgebraError::factorization({poly::FactorError::Kind::TooLarge}));
  const flint::FlintPoly num = flint::poly_from_coeffs(detail::stoppable_minpoly(a.m));
  return CharPoly{poly_expr(num.raw(), lambda, pool), lambda};
}

}  // namespace

std::expected<CharPoly, LinearAlgebraError> linalg_minimal_polynomial(const Matrix& m,
                                                                      ExprPool& pool) {
  if (!m.is_square()) return std::unexpected(LinearAlgebraError::not_square());
  if (field::QMat a(m.rows, m.cols); detail::fill_constants(a, m, pool))
    return minpoly_rational(a, pool);
  ExprId lambda{};
  auto cp = detail::char_poly_z(m, pool, lambda);
  if (!cp) return std::unexpected(eigen_to_linalg(cp.error()));
  auto f = poly::factor_univariate_z(*cp);
  if (!f) return std::unexpected(LinearAlgebraError::factorization(f.error()));
  if (f->factors.empty()) return std::unexpected(LinearAlgebraError::nullspace());
  // The minimal polynomial holds every irreducible factor of the characteristic polynomial, so
  // only exponents 1…mᵢ are candidates; among them the lowest degree that annihilates is the same.
  std::vector<poly::UniPoly> cands;
  cands.push_back(poly::UniPoly::constant(f->factors[0].first.var, 1));
  for (const auto& [factor, mult] : f->factors) {
    std::vector<poly::UniPoly> next;
    for (const auto& d : cands) {
      poly::UniPoly acc = d.mul(factor);
      for (std::uint32_t e = 1; e <= mult; ++e) {
        poly::UniPoly here = acc.clone();
        if (e < mult) acc = acc.mul(factor);
        next.push_back(std::move(here));
      }
    }
    cands = std::move(next);
  }
  cancel::stable_sort(cands.begin(), cands.end(),
                      [](const auto& a, const auto& b) { return a.degree() < b.degree(); });
  for (const auto& p : cands) {
    const std::vector<mpz_class> c = p.poly.coefficients();
    const auto a = annihilates(c, m, pool);
    if (!a) return std::unexpected(a.error());
    if (*a) return CharPoly{poly_expr(p.poly.raw(), lambda, pool), lambda};
  }
  return std::unexpected(LinearAlgebraError::nullspace());
}

std::expected<CharPoly, LinearAlgebraError> Matrix::minimal_polynomial(ExprPool& pool) const {
  return linalg_minimal_polynomial(*this, pool);
}

// ---- rational canonical form ----------------------------------------------------------------

namespace {

std::expected<bool, LinearAlgebraError> independent(const std::vector<Matrix>& cols,
                                                    ExprPool& pool) {
  auto p = matrix_from_columns(cols);
  if (!p) return false;
  auto r = p->rank(pool);
  if (!r) return std::unexpected(r.error());
  return *r == cols.size();
}

// 2⁶¹ − 1, a prime. A rank modulo it is at most the rank over Q.
constexpr mp_limb_t kRankPrime = 2305843009213693951ULL;

// Whether the columns of an integer matrix are independent over Q. The image modulo a word prime
// settles it in word arithmetic whenever it has full rank; only a deficient image needs the exact
// rank.
bool independent_columns(const fmpz_mat_t k) {
  const slong cols = fmpz_mat_ncols(k);
  nmod_mat_t r;
  nmod_mat_init(r, fmpz_mat_nrows(k), cols, kRankPrime);
  fmpz_mat_get_nmod_mat(r, k);
  const slong rank = nmod_mat_rank(r);
  nmod_mat_clear(r);
  return rank == cols || detail::stoppable_rank(k) == static_cast<std::size_t>(cols);
}

// Column c of k becomes a · (column c − 1), for c = 1 … cols − 1: the chain of column 0.
void fill_chain(fmpz_mat_t k, const fmpz_mat_t a) {
  const slong r = fmpz_mat_nrows(k);
  for (slong c = 1; c < fmpz_mat_ncols(k); ++c)
    for (slong i = 0; i < r; ++i) {
      cancel::tick();
      fmpz* out = fmpz_mat_entry(k, i, c);
      fmpz_zero(out);
      for (slong j = 0; j < r; ++j)
        fmpz_addmul(out, fmpz_mat_entry(a, i, j), fmpz_mat_entry(k, j, c - 1));
    }
}

// Candidate starts of a chain as long as the minimal polynomial μ of an r×r matrix A: the unit
// vectors, then the points (1, t, t², …) of the moment curve for t = 1, 2, …. A start falls short
// exactly when (μ/p)(A) kills it for an irreducible p | μ, so the short ones lie in at most r
// proper subspaces; each meets the curve in at most r − 1 points, so one of the first
// r(r − 1) + 1 points is a start.
std::size_t candidate_count(std::size_t r) { return r + r * (r - 1) + 1; }

// Column 0 of k becomes candidate `index`.
void set_candidate(fmpz_mat_t k, std::size_t index) {
  const slong r = fmpz_mat_nrows(k);
  const auto units = static_cast<std::size_t>(r);
  for (slong i = 0; i < r; ++i) {
    fmpz* e = fmpz_mat_entry(k, i, 0);
    if (index < units)
      fmpz_set_ui(e, static_cast<std::size_t>(i) == index ? 1 : 0);
    else {
      fmpz_set_ui(e, static_cast<ulong>(index - units + 1));
      fmpz_pow_ui(e, e, static_cast<ulong>(i));
    }
  }
}

struct CyclicPart {
  std::vector<mpq_class> factor;  // monic, ascending coefficients
  QRow start;                     // in the coordinates of M
};

// The rows `rows` of x·N, N the nullspace basis of a reduced row echelon form `red` with pivot
// columns `piv` and the other columns `free`: column k of N is 1 at free[k] and −red[j][free[k]]
// at piv[j].
QRows times_null(const QRows& x, const std::vector<std::size_t>& rows, const QRows& red,
                 const std::vector<std::size_t>& piv, const std::vector<std::size_t>& free) {
  QRows out(rows.size(), QRow(free.size()));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const QRow& xr = x[rows[i]];
    for (std::size_t k = 0; k < free.size(); ++k) {
      cancel::tick();
      mpq_class acc = xr[free[k]];
      for (std::size_t j = 0; j < piv.size(); ++j)
        if (sgn(xr[piv[j]]) != 0 && sgn(red[j][free[k]]) != 0) acc -= xr[piv[j]] * red[j][free[k]];
      out[i][k] = std::move(acc);
    }
  }
  return out;
}

// Qⁿ with x acting as M as a direct sum Z(v₁) ⊕ Z(v₂) ⊕ … of cyclic subspaces, the minimal
// polynomial of each vᵢ a multiple of the next one's: these polynomials are the invariant factors
// of xI − M, largest first. Each step takes a v whose chain is as long as the minimal polynomial
// μ (degree w) of the matrix A on what is left, and φ with φ(Aⁱv) = 0 for i < w − 1 and
// φ(A^{w−1}v) = 1; then W = {u : φ(Aⁱu) = 0 for i < w} is A-invariant (μ(A) = 0) and meets Z(v) in
// 0, so Z(v) ⊕ W is everything, and the next step works on A restricted to W. The invariant
// factors are unique, so they are the Smith form's, found without forming it or its transforms.
// Absent only if no candidate start is found, which their count rules out.
std::optional<std::vector<CyclicPart>> cyclic_decomposition(const QRows& m) {
  const std::size_t n = m.size();
  std::vector<CyclicPart> parts;
  QRows a = m;
  QRows basis;  // its columns span W in the coordinates of M; empty while W is all of Qⁿ
  for (;;) {
    cancel::check();
    const std::size_t r = a.size();
    const field::QMat aq(a, r);
    const std::vector<mpz_class> mu = detail::stoppable_minpoly(aq.m);
    const std::size_t w = mu.size() - 1;
    // Scaling A by a constant scales the chain's vectors: it keeps their independence and W.
    flint::FlintMat az(r, r);
    {
      flint::FlintInteger den;
      fmpq_mat_get_fmpz_mat_matwise(az.raw(), den.raw(), aq.m);
    }
    flint::FlintMat k(r, w);
    bool found = false;
    for (std::size_t idx = 0; idx < candidate_count(r) && !found; ++idx) {
      cancel::check();
      set_candidate(k.raw(), idx);
      fill_chain(k.raw(), az.raw());
      found = independent_columns(k.raw());
    }
    if (!found) return std::nullopt;

    CyclicPart part;
    part.factor.reserve(mu.size());
    for (const mpz_class& c : mu) {
      part.factor.emplace_back(c, mu.back());
      part.factor.back().canonicalize();
    }
    QRow v(r);
    for (std::size_t i = 0; i < r; ++i)
      fmpz_get_mpz(v[i].get_num_mpz_t(), fmpz_mat_entry(k.raw(), static_cast<slong>(i), 0));
    if (basis.empty()) {
      part.start = v;
    } else {
      part.start.assign(n, 0);
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < r; ++j)
          if (sgn(v[j]) != 0) part.start[i] += basis[i][j] * v[j];
    }
    parts.push_back(std::move(part));
    if (w == r) return parts;

    // φ from [Kᵀ | e_{w−1}] in reduced form: Kᵀ has full row rank, so every pivot lies left of
    // the last column. (The integer K's columns are the chain's vectors times constants, which
    // only scales φ.)
    field::QMat aug(w, r + 1);
    for (std::size_t i = 0; i < w; ++i)
      for (std::size_t j = 0; j < r; ++j)
        fmpq_set_fmpz(fmpq_mat_entry(aug.m, static_cast<slong>(i), static_cast<slong>(j)),
                      fmpz_mat_entry(k.raw(), static_cast<slong>(j), static_cast<slong>(i)));
    fmpq_one(fmpq_mat_entry(aug.m, static_cast<slong>(w - 1), static_cast<slong>(r)));
    slong rank = 0;
    const QRows red_phi = detail::stoppable_rref(aug.m, rank);
    QRow phi(r, 0);
    for (std::size_t i = 0, c = 0; i < w; ++i, ++c) {
      while (sgn(red_phi[i][c]) == 0) ++c;
      phi[c] = red_phi[i][r];
    }
    // The rows φ·Aⁱ, i < w, and the reduced form of the matrix they make: W is its nullspace.
    field::QMat rows_phi(w, r);
    for (std::size_t i = 0; i < w; ++i) {
      for (std::size_t j = 0; j < r; ++j)
        fmpq_set_mpq(fmpq_mat_entry(rows_phi.m, static_cast<slong>(i), static_cast<slong>(j)),
                     phi[j].get_mpq_t());
      if (i + 1 == w) break;
      QRow next(r, 0);
      for (std::size_t j = 0; j < r; ++j) {
        cancel::tick();
        if (sgn(phi[j]) == 0) continue;
        for (std::size_t t = 0; t < r; ++t)
          if (sgn(a[j][t]) != 0) next[t] += phi[j] * a[j][t];
      }
      phi = std::move(next);
    }
    const QRows red = detail::stoppable_rref(rows_phi.m, rank);
    std::vector<std::size_t> piv, free;
    for (std::size_t i = 0, c = 0; c < r; ++c) {
      if (i < static_cast<std::size_t>(rank) && sgn(red[i][c]) != 0) {
        piv.push_back(c);
        ++i;
      } else {
        free.push_back(c);
      }
    }
    // A·N = N·A′, and N is the identity on the free rows: A′ is those rows of A·N.
    QRows next_a = times_null(a, free, red, piv, free);
    if (basis.empty()) {
      std::vector<std::size_t> all(n);
      for (std::size_t i = 0; i < n; ++i) all[i] = i;
      QRows id(n, QRow(n, 0));
      for (std::size_t i = 0; i < n; ++i) id[i][i] = 1;
      basis = times_null(id, all, red, piv, free);
    } else {
      std::vector<std::size_t> all(n);
      for (std::size_t i = 0; i < n; ++i) all[i] = i;
      basis = times_null(basis, all, red, piv, free);
    }
    a = std::move(next_a);
  }
}

// The columns M^c·v, c < w, of a chain, as nodes, into columns `first` … of p (n×n): M = mz/dm
// with mz integer, v = vz/e.
void put_chain(Matrix& p, std::size_t first, const fmpz_mat_t mz, const fmpz_t dm, const QRow& v,
               std::size_t w, ExprPool& pool) {
  const std::size_t n = v.size();
  mpz_class e = 1;
  for (const mpq_class& x : v) mpz_lcm(e.get_mpz_t(), e.get_mpz_t(), x.get_den_mpz_t());
  flint::FlintMat k(n, w);
  for (std::size_t i = 0; i < n; ++i) {
    const mpz_class vi = v[i].get_num() * (e / v[i].get_den());
    fmpz_set_mpz(fmpz_mat_entry(k.raw(), static_cast<slong>(i), 0), vi.get_mpz_t());
  }
  fill_chain(k.raw(), mz);
  flint::FlintInteger den;
  fmpz_set_mpz(den.raw(), e.get_mpz_t());
  for (std::size_t c = 0; c < w; ++c) {
    if (c > 0) fmpz_mul(den.raw(), den.raw(), dm);
    for (std::size_t i = 0; i < n; ++i) {
      cancel::tick();
      p.data[i * n + first + c] = detail::rational_node(
          pool, fmpz_mat_entry(k.raw(), static_cast<slong>(i), static_cast<slong>(c)), den.raw());
    }
  }
}

}  // namespace

std::expected<Similarity, LinearAlgebraError> linalg_rational_canonical_form(const Matrix& m,
                                                                             ExprPool& pool) {
  if (!m.is_square()) return std::unexpected(LinearAlgebraError::not_square());
  const std::size_t n = m.rows;
  QRows g(n);
  for (std::size_t r = 0; r < n; ++r) {
    g[r].reserve(n);
    for (std::size_t c = 0; c < n; ++c) {
      cancel::tick();
      auto v = expr_to_rational(pool, m.at(r, c));
      if (!v) return std::unexpected(LinearAlgebraError::non_rational_entry());
      g[r].push_back(std::move(*v));
    }
  }
  if (n == 0) return std::unexpected(LinearAlgebraError::non_rational_decomposition());
  auto parts = cyclic_decomposition(g);
  if (!parts) return std::unexpected(LinearAlgebraError::nullspace());
  // Smallest factor first; equal factors keep the order they were found in.
  std::vector<CyclicPart> ordered;
  ordered.reserve(parts->size());
  for (std::size_t hi = parts->size(); hi > 0;) {
    std::size_t lo = hi - 1;
    while (lo > 0 && (*parts)[lo - 1].factor == (*parts)[hi - 1].factor) --lo;
    for (std::size_t i = lo; i < hi; ++i) ordered.push_back(std::move((*parts)[i]));
    hi = lo;
  }

  const ExprId one = pool.integer_i32(1), minus_one = pool.integer_i32(-1);
  std::vector<Matrix> blocks;
  blocks.reserve(ordered.size());
  for (const CyclicPart& part : ordered) {
    const std::size_t w = part.factor.size() - 1;
    Matrix b = Matrix::zeros(w, w, pool);
    for (std::size_t j = 0; j + 1 < w; ++j) b.data[(j + 1) * w + j] = one;
    for (std::size_t k = 0; k < w; ++k) {
      cancel::tick();
      const mpq_class& ck = part.factor[k];
      b.data[k * w + w - 1] =
          simp(pool, pool.mul({minus_one, pool.rational(ck.get_num(), ck.get_den())}));
    }
    blocks.push_back(std::move(b));
  }
  Matrix form = Matrix::block_diagonal(blocks, pool);

  // P: the chains v, Mv, …, M^{w−1}v of the starts, in the order of the blocks. Then
  // M·P = P·C, and P is invertible because the cyclic subspaces make a direct sum.
  const field::QMat mq(g, n);
  flint::FlintMat mz(n, n);
  flint::FlintInteger dm;
  fmpq_mat_get_fmpz_mat_matwise(mz.raw(), dm.raw(), mq.m);
  Matrix p = Matrix::zeros(n, n, pool);
  std::size_t first = 0;
  for (const CyclicPart& part : ordered) {
    const std::size_t w = part.factor.size() - 1;
    put_chain(p, first, mz.raw(), dm.raw(), part.start, w, pool);
    first += w;
  }
  return Similarity{std::move(p), std::move(form)};
}

std::expected<Similarity, LinearAlgebraError> Matrix::rational_canonical_form(
    ExprPool& pool) const {
  return linalg_rational_canonical_form(*this, pool);
}

// ---- Jordan form ----------------------------------------------------------------------------

namespace {

Matrix power_of(const Matrix& a, std::size_t s, ExprPool& pool) {
  Matrix p = Matrix::identity(a.rows, pool);
  for (std::size_t k = 0; k < s; ++k) p = *p.mul(a, pool);
  return p;
}

// M·P = P·J, exactly on rational grids, else entry by entry through the comparison normal form
// and decide_zero; the columns marked checked were verified exactly already.
std::expected<bool, LinearAlgebraError> similar(const Matrix& m, const Matrix& p, const Matrix& j,
                                                const std::vector<bool>& checked, ExprPool& pool) {
  auto gm = detail::grid_of(m, pool, true), gp = detail::grid_of(p, pool, true),
       gj = detail::grid_of(j, pool, true);
  if (gm && gp && gj) return grid_mul(*gm, *gp) == grid_mul(*gp, *gj);
  const Matrix l = *m.mul(p, pool), r = *p.mul(j, pool);
  const ExprId minus_one = pool.integer_i32(-1);
  for (std::size_t k = 0; k < l.data.size(); ++k) {
    if (checked[k % p.cols]) continue;
    const ExprId a = simp(pool, l.data[k]), b = simp(pool, r.data[k]);
    // Entries with square roots may differ in form only; their difference is then exactly 0.
    if (normalise_for_comparison(a, pool) == normalise_for_comparison(b, pool)) continue;
    const auto z = entry_is_zero(pool, simp(pool, pool.add({a, pool.mul({minus_one, b})})));
    if (!z) return std::unexpected(z.error());
    if (!*z) return false;
  }
  return true;
}

using field::NfElem;
using QuadRows = std::vector<std::vector<NfElem>>;

QuadRows quad_mul(const detail::QuadField& k, const QuadRows& a, const QuadRows& b) {
  const auto f = k.arith();
  QuadRows out(a.size(), std::vector<NfElem>(b.empty() ? 0 : b[0].size()));
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t t = 0; t < b.size(); ++t) {
      if (a[i][t].is_zero()) continue;
      for (std::size_t j = 0; j < out[i].size(); ++j)
        out[i][j] = f.add(out[i][j], f.mul(a[i][t], b[t][j]));
    }
  return out;
}

std::vector<NfElem> quad_apply(const detail::QuadField& k, const QuadRows& a,
                               const std::vector<NfElem>& v) {
  const auto f = k.arith();
  std::vector<NfElem> out(a.size());
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < v.size(); ++j) out[i] = f.add(out[i], f.mul(a[i][j], v[j]));
  return out;
}

// The Jordan chains of an irrational eigenvalue of a rational matrix, computed in the field of the
// eigenvalue, where every zero test is exact. Chains of one eigenvalue are independent of those of
// the others (generalised eigenspaces of distinct eigenvalues are independent), so independence is
// checked among this eigenvalue's vectors only; each chain satisfies (M − λI)·p₀ = 0 and
// (M − λI)·p_i = p_{i−1}. Nothing when an entry does not value in the field (the expression
// route is then taken); false when no chain is found.
std::optional<bool> field_jordan_chains(const Matrix& m, const FieldEigenvalue& e,
                                        std::vector<Matrix>& columns, std::vector<Matrix>& blocks,
                                        ExprPool& pool) {
  const detail::QuadField k(*e.d, e.root);
  auto shifted = detail::shifted_in_field(k, m, e.in_field, pool);
  if (!shifted) return std::nullopt;
  const QuadRows& a = *shifted;
  const std::size_t n = m.rows, mult = e.ev.multiplicity;
  std::vector<QuadRows> powers{a};  // powers[s − 1] = (M − λI)^s
  std::vector<std::size_t> d{0};
  for (std::size_t s = 1; s <= mult; ++s) {
    if (s > 1) powers.push_back(quad_mul(k, powers.back(), a));
    d.push_back(k.nullspace(powers.back(), n).size());
  }
  std::vector<std::size_t> gk(mult + 2, 0);
  for (std::size_t s = 1; s <= mult; ++s) gk[s] = d[s] >= d[s - 1] ? d[s] - d[s - 1] : 0;
  std::vector<std::size_t> sizes;
  for (std::size_t j = mult; j >= 1; --j) {
    const std::size_t count = gk[j] > gk[j + 1] ? gk[j] - gk[j + 1] : 0;
    for (std::size_t t = 0; t < count; ++t) sizes.push_back(j);
  }
  std::vector<std::vector<NfElem>> taken;  // this eigenvalue's columns so far
  const ExprId one = pool.integer_i32(1);
  for (std::size_t s : sizes) {
    const auto ns = k.nullspace(powers[s - 1], n);
    bool found = false;
    for (std::size_t t = ns.size(); t-- > 0 && !found;) {
      std::vector<std::vector<NfElem>> chain{ns[t]};
      for (std::size_t i = 1; i < s; ++i) chain.push_back(quad_apply(k, a, chain.back()));
      std::reverse(chain.begin(), chain.end());
      std::vector<std::vector<NfElem>> all = taken;
      all.insert(all.end(), chain.begin(), chain.end());
      QuadRows cols(n, std::vector<NfElem>(all.size()));  // independent: no kernel
      for (std::size_t c = 0; c < all.size(); ++c)
        for (std::size_t r = 0; r < n; ++r) cols[r][c] = all[c][r];
      if (!k.nullspace(std::move(cols), all.size()).empty()) continue;
      for (std::size_t i = 0; i < s; ++i) {
        const auto image = quad_apply(k, a, chain[i]);
        const std::vector<NfElem> want = i == 0 ? std::vector<NfElem>(n) : chain[i - 1];
        if (image != want) return false;
      }
      for (const auto& v : chain) {
        std::vector<ExprId> entries;
        for (const NfElem& x : v) entries.push_back(k.to_expr(x, pool));
        columns.emplace_back(std::move(entries), n, 1);
      }
      taken = std::move(all);
      found = true;
    }
    if (!found) return false;
    Matrix block = Matrix::zeros(s, s, pool);
    for (std::size_t i = 0; i < s; ++i) block.data[i * s + i] = e.ev.value;
    for (std::size_t i = 0; i + 1 < s; ++i) block.data[i * s + i + 1] = one;
    blocks.push_back(std::move(block));
  }
  return true;
}

}  // namespace

// (P, J); checked: M·P = P·J and P invertible.
std::expected<Similarity, LinearAlgebraError> Matrix::jordan_form(ExprPool& pool) const {
  const Matrix& m = *this;
  if (!m.is_square()) return std::unexpected(LinearAlgebraError::not_square());
  auto ev = eigen_eigenvals_with_fields(m, pool);
  if (!ev) return std::unexpected(eigen_to_linalg(ev.error()));
  const std::size_t n = m.rows;
  const ExprId one = pool.integer_i32(1);
  std::vector<Matrix> columns, blocks;
  std::vector<bool> checked;
  const auto grid = detail::grid_of(m, pool, true);
  for (const FieldEigenvalue& fe : *ev) {
    if (fe.d) {
      if (const auto done = field_jordan_chains(m, fe, columns, blocks, pool)) {
        if (!*done) return std::unexpected(LinearAlgebraError::nullspace());
        checked.resize(columns.size(), true);
        continue;
      }
    }
    const auto& [lambda, mult] = fe.ev;
    const Matrix a = shift_by_eigenvalue(m, lambda, pool);
    // (M − λI)^s: over the rationals for a rational matrix and eigenvalue (the products of
    // expressions would nest n·s deep), else as expressions.
    std::vector<QRows> rational_powers;
    if (const auto q = pool.as_rational(lambda); q && grid) {
      QRows shifted = *grid;
      for (std::size_t i = 0; i < n; ++i) shifted[i][i] -= *q;
      rational_powers.push_back(std::move(shifted));
      for (std::size_t k = 1; k < mult; ++k)
        rational_powers.push_back(grid_mul(rational_powers.back(), rational_powers.front()));
    }
    const auto power = [&](std::size_t s) {
      if (!rational_powers.empty()) return grid_to_matrix(rational_powers[s - 1], n, pool);
      return power_of(a, s, pool);
    };
    std::vector<std::size_t> d{0};
    Matrix running = Matrix::identity(n, pool);
    for (std::size_t k = 1; k <= mult; ++k) {
      running = rational_powers.empty() ? *running.mul(a, pool) : power(k);
      auto ns = eigen_nullspace(running, pool);
      if (!ns) return std::unexpected(std::move(ns.error()));
      d.push_back(ns->size());
    }
    std::vector<std::size_t> gk(mult + 2, 0);
    for (std::size_t k = 1; k <= mult; ++k) gk[k] = d[k] >= d[k - 1] ? d[k] - d[k - 1] : 0;
    std::vector<std::size_t> sizes;
    for (std::size_t j = mult; j >= 1; --j) {
      const std::size_t count = gk[j] > gk[j + 1] ? gk[j] - gk[j + 1] : 0;  // never wraps
      for (std::size_t t = 0; t < count; ++t) sizes.push_back(j);
    }
    const std::size_t first = columns.size();
    for (std::size_t s : sizes) {
      auto ns = eigen_nullspace(power(s), pool);
      if (!ns) return std::unexpected(std::move(ns.error()));
      if (ns->empty()) return std::unexpected(LinearAlgebraError::nullspace());
      // The last basis vector first, then the others backwards: the first whose chain is
      // independent of the columns already taken (a second block of one size needs another v).
      bool taken = false;
      for (std::size_t t = ns->size(); t-- > 0 && !taken;) {
        std::vector<Matrix> chain{(*ns)[t]};
        for (std::size_t k = 1; k < s; ++k) chain.push_back(*a.mul(chain.back(), pool));
        std::reverse(chain.begin(), chain.end());
        // Chains of distinct eigenvalues are independent: only this eigenvalue's are compared.
        std::vector<Matrix> all(columns.begin() + static_cast<std::ptrdiff_t>(first),
                                columns.end());
        all.insert(all.end(), chain.begin(), chain.end());
        const auto ind = independent(all, pool);
        if (!ind) return std::unexpected(ind.error());
        if (!*ind) continue;
        columns.insert(columns.end(), chain.begin(), chain.end());
        taken = true;
      }
      if (!taken) return std::unexpected(LinearAlgebraError::nullspace());
      checked.resize(columns.size(), false);
      Matrix block = Matrix::zeros(s, s, pool);
      for (std::size_t i = 0; i < s; ++i) block.data[i * s + i] = lambda;
      for (std::size_t i = 0; i + 1 < s; ++i) block.data[i * s + i + 1] = one;
      blocks.push_back(std::move(block));
    }
  }
  if (columns.size() != n) return std::unexpected(LinearAlgebraError::nullspace());
  auto p = matrix_from_columns(columns);
  if (!p) return std::unexpected(LinearAlgebraError::nullspace());
  Matrix j = Matrix::block_diagonal(blocks, pool);
  const auto sim = similar(m, *p, j, checked, pool);
  if (!sim) return std::unexpected(sim.error());
  if (!*sim) return std::unexpected(LinearAlgebraError::nullspace());
  return Similarity{std::move(*p), std::move(j)};
}

// ---- matrix exponential ---------------------------------------------------------------------

std::expected<Matrix, LinearAlgebraError> Matrix::matrix_exp(ExprPool& pool) const {
  const Matrix& m = *this;
  if (!m.is_square()) return std::unexpected(LinearAlgebraError::not_square());
  const std::size_t n = m.rows;
  auto exp_of = [&](ExprId x) { return simp(pool, pool.func("exp", {x})); };
  auto conjugate = [&](const Matrix& p,
                       const Matrix& e) -> std::expected<Matrix, LinearAlgebraError> {
    auto inv = linalg_inverse(p, pool);
    if (!inv) {
      if (auto* undecided = std::get_if<LinearAlgebraError>(&inv.error()))
        return std::unexpected(std::move(*undecided));
      return std::unexpected(LinearAlgebraError::singular_similarity());
    }
    auto pe = p.mul(e, pool);
    if (!pe) return std::unexpected(LinearAlgebraError::nullspace());
    auto out = pe->mul(*inv, pool);
    if (!out) return std::unexpected(LinearAlgebraError::nullspace());
    return std::move(*out);
  };
  if (auto pd = eigen_diagonalize(m, pool)) {
    Matrix e = Matrix::zeros(n, n, pool);
    for (std::size_t i = 0; i < n; ++i) e.data[i * n + i] = exp_of(pd->form.at(i, i));
    return conjugate(pd->p, e);
  }
  auto pj = m.jordan_form(pool);
  if (!pj) return std::unexpected(pj.error());
  const Matrix& j = pj->form;
  const ExprId one = pool.integer_i32(1), minus_one = pool.integer_i32(-1);
  Matrix e = Matrix::zeros(n, n, pool);
  for (std::size_t i = 0; i < n;) {
    const ExprId lambda = j.at(i, i);
    std::size_t s = 1;
    while (i + s < n && j.at(i + s - 1, i + s) == one && j.at(i + s, i + s) == lambda) ++s;
    const ExprId el = exp_of(lambda);
    mpz_class fact = 1;
    std::vector<ExprId> by_k;
    for (std::size_t k = 0; k < s; ++k) {
      if (k > 0) fact *= static_cast<unsigned long>(k);
      by_k.push_back(simp(pool, pool.mul({el, pool.pow(pool.integer(fact), minus_one)})));
    }
    for (std::size_t r = 0; r < s; ++r)
      for (std::size_t c = r; c < s; ++c) e.data[(i + r) * n + i + c] = by_k[c - r];
    i += s;
  }
  return conjugate(pj->p, e);
}

}  // namespace corvenna::matrix
