// corvenna/matrix: minimal polynomial, rational canonical form, Jordan form, matrix exponential.
#include <algorithm>
#include <deque>
#include <utility>
#include <variant>

#include <flint/fmpq_poly.h>
#include <flint/nmod.h>
#include <flint/nmod_mat.h>
#include <flint/ulong_extras.h>

#include "core/field/linear.hpp"
#include "core/matrix/eigen.hpp"
#include "core/base/cancel.hpp"
#include "core/base/limits.hpp"
#include "core/base/stoppable_sort.hpp"
#include "core/flint/mat.hpp"
#include "core/flint/long_calls.hpp"
#include "core/flint/poly.hpp"
#include "core/flint/stoppable.hpp"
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
  const auto mu = detail::stoppable_minpoly(a.m);
  // FLINT's polynomial failed its check (it should never): no answer rests on it.
  if (!mu) return std::unexpected(LinearAlgebraError::nullspace());
  const flint::FlintPoly num = flint::poly_from_coeffs(*mu);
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

struct CyclicPart {
  std::vector<mpq_class> factor;  // monic, ascending coefficients
  QRow start;                     // in the coordinates of M
};

using ZVec = std::vector<mpz_class>;  // an integer vector, or a polynomial's ascending coefficients

// A word-size matrix modulo a prime, owned.
struct ModMat {
  nmod_mat_t m;
  ModMat(slong rows, slong cols, mp_limb_t q) { nmod_mat_init(m, rows, cols, q); }
  ~ModMat() { nmod_mat_clear(m); }
  ModMat(const ModMat&) = delete;
  ModMat& operator=(const ModMat&) = delete;
  [[nodiscard]] slong rows() const { return nmod_mat_nrows(m); }
};

mp_limb_t mod_of(const mpz_class& x, mp_limb_t q) {
  return static_cast<mp_limb_t>(mpz_fdiv_ui(x.get_mpz_t(), q));
}

// A⁰, A¹, …, Aˢ with s = ⌈√(d + 1)⌉: a polynomial of degree ≤ d then costs about d/s more
// products at A (Paterson–Stockmeyer) in place of d. Shared by all the factors, and with a stop
// check between products, which FLINT's nmod_poly_evaluate_mat does not have.
std::deque<ModMat> baby_steps(const ModMat& a, std::size_t d) {
  const slong n = a.rows();
  std::size_t s = 1;
  while (s * s < d + 1) ++s;
  std::deque<ModMat> out;
  out.emplace_back(n, n, a.m->mod.n);
  nmod_mat_one(out.back().m);
  for (std::size_t k = 1; k <= s; ++k) {
    cancel::check();
    out.emplace_back(n, n, a.m->mod.n);
    nmod_mat_mul(out.back().m, out[k - 1].m, a.m);
  }
  return out;
}

// p(A) for an integer polynomial p of degree ≤ d, from the baby steps of A for d: Horner's rule in
// Aˢ over the blocks of s coefficients.
void poly_at(ModMat& out, const ZVec& p, const std::deque<ModMat>& steps) {
  const std::size_t s = steps.size() - 1, blocks = (p.size() + s - 1) / s;
  const ModMat& giant = steps[s];
  const mp_limb_t q = giant.m->mod.n;
  ModMat t(giant.rows(), giant.rows(), q);
  nmod_mat_zero(out.m);
  for (std::size_t i = blocks; i-- > 0;) {
    cancel::check();
    if (i + 1 < blocks) {
      nmod_mat_mul(t.m, out.m, giant.m);
      nmod_mat_swap(t.m, out.m);
    }
    for (std::size_t j = 0; j < s && i * s + j < p.size(); ++j)
      if (const mp_limb_t c = mod_of(p[i * s + j], q); c != 0)
        nmod_mat_scalar_addmul_ui(out.m, out.m, steps[j].m, c);
  }
}

// The exponent of each irreducible factor of the minimal polynomial in each invariant factor of
// xI − M, largest factor first, read off the kernels of the powers of the factors:
// dims[j][e − 1] = dim ker p_j(M)ᵉ = deg p_j · Σ_t min(e, exponent of p_j in the t-th factor).
// The sizes are checked for the shape they must have (the primary parts fill the space) and
// otherwise nothing is answered.
using KernelDims = std::vector<std::vector<std::size_t>>;

std::optional<std::vector<std::vector<std::uint64_t>>> table_from_kernels(
    const std::vector<std::pair<ZVec, std::uint64_t>>& irreducible, const KernelDims& dims,
    std::size_t n) {
  std::vector<std::vector<std::uint64_t>> counts;  // counts[j][e − 1]: factors p_j^e divides
  std::size_t filled = 0, parts = 0;
  for (std::size_t j = 0; j < irreducible.size(); ++j) {
    const std::size_t deg = irreducible[j].first.size() - 1;
    std::vector<std::uint64_t> at_least;
    std::size_t previous = 0;
    for (const std::size_t kernel : dims[j]) {
      if (kernel <= previous || (kernel - previous) % deg != 0) return std::nullopt;
      const std::uint64_t c = (kernel - previous) / deg;
      if (!at_least.empty() && c > at_least.back()) return std::nullopt;
      at_least.push_back(c);
      previous = kernel;
    }
    filled += previous;
    parts = std::max<std::size_t>(parts, at_least.front());
    counts.push_back(std::move(at_least));
  }
  if (filled != n) return std::nullopt;
  std::vector<std::vector<std::uint64_t>> table(counts.size(), std::vector<std::uint64_t>(parts));
  for (std::size_t j = 0; j < counts.size(); ++j)
    for (std::size_t t = 0; t < parts; ++t)
      for (const std::uint64_t c : counts[j]) table[j][t] += c > t ? 1 : 0;
  return table;
}

// The kernel sizes modulo q, for A = M mod q. A rank modulo q is at most the rank over Q, so a
// kernel here is at least as large as over Q; a wrong table that passes the shape check cannot
// make a wrong answer: it finds no chains, or chains that fail their check (see decompose).
KernelDims kernels_modular(const std::vector<std::pair<ZVec, std::uint64_t>>& irreducible,
                           const ModMat& a) {
  const slong n = a.rows();
  const mp_limb_t q = a.m->mod.n;
  std::size_t top_degree = 0;
  for (const auto& f : irreducible) top_degree = std::max(top_degree, f.first.size() - 1);
  const std::deque<ModMat> steps = baby_steps(a, top_degree);
  KernelDims dims;
  for (const auto& [p, top] : irreducible) {
    ModMat base(n, n, q), power(n, n, q), t(n, n, q);
    poly_at(base, p, steps);
    nmod_mat_set(power.m, base.m);
    std::vector<std::size_t>& row = dims.emplace_back();
    for (std::uint64_t e = 1; e <= top; ++e) {
      cancel::check();
      if (e > 1) {
        nmod_mat_mul(t.m, power.m, base.m);
        nmod_mat_swap(t.m, power.m);
      }
      row.push_back(static_cast<std::size_t>(n - nmod_mat_rank(power.m)));
    }
  }
  return dims;
}

// Primitive integer vectors spanning ker g(M) over Q, M = mz/dm and g an integer polynomial of
// degree d: the nullspace of the integer matrix Σ g_k·dm^{d−k}·mzᵏ = dm^d·g(M), exactly.
std::vector<ZVec> kernel_basis(const fmpz_mat_t mz, const fmpz_t dm, const ZVec& g) {
  const slong n = fmpz_mat_nrows(mz);
  ZVec entries(static_cast<std::size_t>(n * n));
  for (slong i = 0; i < n; ++i)
    for (slong j = 0; j < n; ++j)
      fmpz_get_mpz(entries[static_cast<std::size_t>(i * n + j)].get_mpz_t(),
                   fmpz_mat_entry(mz, i, j));
  mpz_class den;
  fmpz_get_mpz(den.get_mpz_t(), dm);
  return flint::run_stoppable(
      [entries = std::move(entries), den = std::move(den), g, n]() {
        flint::FlintMat a(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(n)),
            h(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(n)),
            t(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(n)),
            b(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(n));
        for (slong i = 0; i < n; ++i)
          for (slong j = 0; j < n; ++j)
            fmpz_set_mpz(fmpz_mat_entry(a.raw(), i, j),
                         entries[static_cast<std::size_t>(i * n + j)].get_mpz_t());
        // Σ G_k·aᵏ with G_k = g_k·dm^{d−k}, by Paterson–Stockmeyer as in poly_at: about 2√d
        // products in place of d, the large ones by the s-th power.
        const std::size_t deg = g.size() - 1;
        std::size_t s = 1;
        while (s * s < deg + 1) ++s;
        std::vector<flint::FlintMat> steps;
        steps.emplace_back(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(n));
        fmpz_mat_one(steps.back().raw());
        for (std::size_t k = 1; k <= s; ++k) {
          steps.emplace_back(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(n));
          fmpz_mat_mul(steps.back().raw(), steps[k - 1].raw(), a.raw());
        }
        const std::size_t blocks = (g.size() + s - 1) / s;
        fmpz_t c;
        fmpz_init(c);
        for (std::size_t i = blocks; i-- > 0;) {
          if (i + 1 < blocks) {
            fmpz_mat_mul(t.raw(), h.raw(), steps[s].raw());
            fmpz_mat_swap(t.raw(), h.raw());
          }
          for (std::size_t j = 0; j < s && i * s + j <= deg; ++j) {
            const std::size_t k = i * s + j;
            if (sgn(g[k]) == 0) continue;
            mpz_class coeff;
            mpz_pow_ui(coeff.get_mpz_t(), den.get_mpz_t(), static_cast<unsigned long>(deg - k));
            coeff *= g[k];
            fmpz_set_mpz(c, coeff.get_mpz_t());
            fmpz_mat_scalar_addmul_fmpz(h.raw(), steps[j].raw(), c);
          }
        }
        fmpz_clear(c);
        const slong d = fmpz_mat_nullspace(b.raw(), h.raw());
        std::vector<ZVec> out(static_cast<std::size_t>(d), ZVec(static_cast<std::size_t>(n)));
        fmpz_t content;
        fmpz_init(content);
        for (slong c = 0; c < d; ++c) {
          fmpz_zero(content);
          for (slong i = 0; i < n; ++i) fmpz_gcd(content, content, fmpz_mat_entry(b.raw(), i, c));
          for (slong i = 0; i < n; ++i) {
            fmpz_divexact(fmpz_mat_entry(b.raw(), i, c), fmpz_mat_entry(b.raw(), i, c), content);
            fmpz_get_mpz(out[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)].get_mpz_t(),
                         fmpz_mat_entry(b.raw(), i, c));
          }
        }
        fmpz_clear(content);
        return out;
      },
      n >= static_cast<slong>(detail::kLongCallDim));
}

// The kernel sizes over Q, each from an integer nullspace: the fallback when no prime served.
KernelDims kernels_exact(const std::vector<std::pair<ZVec, std::uint64_t>>& irreducible,
                         const fmpz_mat_t mz, const fmpz_t dm) {
  KernelDims dims;
  for (const auto& [p, top] : irreducible) {
    std::vector<std::size_t>& row = dims.emplace_back();
    const flint::FlintPoly base = flint::poly_from_coeffs(p);
    flint::FlintPoly power = flint::poly_from_coeffs(ZVec{1});
    for (std::uint64_t e = 1; e <= top; ++e) {
      fmpz_poly_mul(power.raw(), power.raw(), base.raw());
      row.push_back(kernel_basis(mz, dm, power.coefficients()).size());
    }
  }
  return dims;
}

// Candidate starts in a space with basis b₀ … b_{d−1} (of dimension d) for a chain whose
// annihilator is known: the basis vectors, smallest first, then the points Σ tⁱ·bᵢ of the moment
// curve for t = 1, 2, …. A start falls short exactly when its image modulo the chains taken
// before lies in one of at most d proper subspaces (one for each irreducible factor of the
// annihilator); each meets the curve in at most d − 1 points, so one of the first d(d − 1) + 1
// points is a start.
std::size_t candidate_count(std::size_t d) { return d + d * (d - 1) + 1; }

ZVec candidate(const std::vector<ZVec>& basis, const std::vector<std::size_t>& by_size,
               std::size_t index) {
  if (index < basis.size()) return basis[by_size[index]];
  const mpz_class t = static_cast<unsigned long>(index - basis.size() + 1);
  ZVec v(basis[0].size(), 0);
  mpz_class power = 1;
  for (const ZVec& b : basis) {
    for (std::size_t i = 0; i < v.size(); ++i) v[i] += power * b[i];
    power *= t;
  }
  mpz_class g = 0;
  for (const mpz_class& x : v) mpz_gcd(g.get_mpz_t(), g.get_mpz_t(), x.get_mpz_t());
  if (g > 1)
    for (mpz_class& x : v) mpz_divexact(x.get_mpz_t(), x.get_mpz_t(), g.get_mpz_t());
  return v;
}

// The span of the chains taken so far, and whether the chain v, Mv, …, M^{w−1}v of a candidate
// stays independent of it (if so it joins the span): modulo a prime, where independence modulo q
// proves it over Q, or exactly.
class ChainSpan {
 public:
  virtual ~ChainSpan() = default;
  virtual bool extends(const ZVec& v, std::size_t w) = 0;
};

class ModularSpan final : public ChainSpan {
 public:
  explicit ModularSpan(const ModMat& a) : a_(a) {}
  bool extends(const ZVec& v, std::size_t w) override {
    const auto n = static_cast<std::size_t>(a_.rows());
    const nmod_t mod = a_.m->mod;
    const std::size_t before = span_.vecs.size();
    std::vector<mp_limb_t> col(n), next(n);
    for (std::size_t i = 0; i < n; ++i) col[i] = mod_of(v[i], mod.n);
    for (std::size_t c = 0; c < w; ++c) {
      cancel::tick();
      if (c > 0) {
        for (std::size_t i = 0; i < n; ++i) {
          mp_limb_t acc = 0;
          for (std::size_t j = 0; j < n; ++j)
            acc = nmod_add(acc,
                           nmod_mul(nmod_mat_entry(a_.m, static_cast<slong>(i),
                                                   static_cast<slong>(j)),
                                    col[j], mod),
                           mod);
          next[i] = acc;
        }
        col.swap(next);
      }
      if (!span_.add(col, mod)) {
        span_.vecs.resize(before);
        span_.pivot.resize(before);
        return false;
      }
    }
    return true;
  }

 private:
  const ModMat& a_;
  flint::ModSpan span_;
};

// The chain vectors as integer columns mzᶜ·v (M = mz/dm: the scale does not change the span),
// independence by the rank of all of them.
class ExactSpan final : public ChainSpan {
 public:
  explicit ExactSpan(const fmpz_mat_t mz) : mz_(mz) {}
  bool extends(const ZVec& v, std::size_t w) override {
    const auto n = static_cast<std::size_t>(fmpz_mat_nrows(mz_));
    const std::size_t before = cols_.size();
    if (before + w > n) return false;
    flint::FlintMat chain(n, w), k(n, before + w);
    for (std::size_t i = 0; i < n; ++i)
      fmpz_set_mpz(fmpz_mat_entry(chain.raw(), static_cast<slong>(i), 0), v[i].get_mpz_t());
    fill_chain(chain.raw(), mz_);
    for (std::size_t i = 0; i < n; ++i) {
      cancel::tick();
      for (std::size_t c = 0; c < before; ++c)
        fmpz_set_mpz(fmpz_mat_entry(k.raw(), static_cast<slong>(i), static_cast<slong>(c)),
                     cols_[c][i].get_mpz_t());
      for (std::size_t c = 0; c < w; ++c)
        fmpz_set(fmpz_mat_entry(k.raw(), static_cast<slong>(i), static_cast<slong>(before + c)),
                 fmpz_mat_entry(chain.raw(), static_cast<slong>(i), static_cast<slong>(c)));
    }
    if (detail::stoppable_rank(k.raw()) != before + w) return false;
    for (std::size_t c = before; c < before + w; ++c) {
      ZVec& col = cols_.emplace_back(n);
      for (std::size_t i = 0; i < n; ++i)
        fmpz_get_mpz(col[i].get_mpz_t(),
                     fmpz_mat_entry(k.raw(), static_cast<slong>(i), static_cast<slong>(c)));
    }
    return true;
  }

 private:
  const fmpz_mat_struct* mz_;
  std::vector<ZVec> cols_;
};

// Qⁿ with x acting as M as a direct sum Z(v₁) ⊕ Z(v₂) ⊕ … of cyclic subspaces whose minimal
// polynomials f₁, f₂, … are the invariant factors of xI − M, largest first (`factors`, integer
// and primitive). Greedily: vₜ is taken in ker fₜ(M) with its chain independent of the chains
// before. That always succeeds: with S = Z(v₁) ⊕ … ⊕ Z(v_{t−1}) and V = S ⊕ W, W of invariant
// factors fₜ, f_{t+1}, …, ker fₜ(M) maps onto V/S ≅ W, and a vector of V/S whose minimal
// polynomial is fₜ (the largest there) spans a direct summand, leaving f_{t+1}, … for the rest.
// The starts are the small vectors of an integer basis of ker fₜ(M) (a unit vector when fₜ is the
// minimal polynomial), so the chains stay as small as M's powers; the independence tests run
// modulo q (or exactly, see ChainSpan). With fₜ(M)·vₜ = 0, which put_chain checks, and the n
// chain vectors independent, M·P = P·C for their matrix P and the block-companion C of the fₜ.
// Nothing when a test fails, which happens only when the table is wrong for q or q hides an
// independence.
std::optional<std::vector<CyclicPart>> decompose(const std::vector<ZVec>& factors,
                                                 const std::vector<std::size_t>& kernel_dims,
                                                 const fmpz_mat_t mz, const fmpz_t dm,
                                                 ChainSpan& taken) {
  const auto n = static_cast<std::size_t>(fmpz_mat_nrows(mz));
  std::vector<CyclicPart> parts;
  std::vector<ZVec> basis;
  std::vector<std::size_t> by_size;
  for (std::size_t t = 0; t < factors.size(); ++t) {
    const ZVec& f = factors[t];
    const std::size_t w = f.size() - 1;
    if (t == 0 || f != factors[t - 1]) {
      if (f.size() == factors[0].size()) {
        basis.assign(n, ZVec(n, 0));
        for (std::size_t i = 0; i < n; ++i) basis[i][i] = 1;
      } else {
        basis = kernel_basis(mz, dm, f);
      }
      if (basis.size() != kernel_dims[t]) return std::nullopt;
      by_size.resize(basis.size());
      std::vector<std::size_t> bits(basis.size());
      for (std::size_t i = 0; i < basis.size(); ++i) {
        by_size[i] = i;
        for (const mpz_class& x : basis[i])
          bits[i] = std::max(bits[i], mpz_sizeinbase(x.get_mpz_t(), 2));
      }
      std::stable_sort(by_size.begin(), by_size.end(),
                       [&](std::size_t x, std::size_t y) { return bits[x] < bits[y]; });
    }
    bool found = false;
    for (std::size_t idx = 0; idx < candidate_count(basis.size()) && !found; ++idx) {
      cancel::check();
      ZVec v = candidate(basis, by_size, idx);
      if (!taken.extends(v, w)) continue;
      CyclicPart part;
      part.factor.reserve(f.size());
      for (const mpz_class& c : f) {
        part.factor.emplace_back(c, f.back());
        part.factor.back().canonicalize();
      }
      part.start.assign(v.begin(), v.end());
      parts.push_back(std::move(part));
      found = true;
    }
    if (!found) return std::nullopt;
  }
  return parts;
}

// The invariant factors and chains of M (see decompose), the table and the tests modulo the
// primes from 2⁶¹ − 1 on until one serves: all but finitely many do. Past kModularPrimes of them
// (a matrix made to defeat them, or a fault) the table and the tests are done exactly. Nothing
// when the minimal polynomial fails its check or the exact decomposition finds no chains.
constexpr int kModularPrimes = 8;

std::optional<std::vector<CyclicPart>> cyclic_decomposition(const QRows& m) {
  const std::size_t n = m.size();
  const field::QMat aq(m, n);
  flint::FlintMat mz(n, n);
  flint::FlintInteger dm;
  fmpq_mat_get_fmpz_mat_matwise(mz.raw(), dm.raw(), aq.m);
  const auto minpoly = detail::stoppable_minpoly(aq.m);
  if (!minpoly) return std::nullopt;
  const ZVec& mu = *minpoly;
  std::vector<std::pair<ZVec, std::uint64_t>> irreducible;
  if (mu.size() - 1 < n) {
    for (auto& [p, e] : flint::factor_int_poly(flint::poly_from_coeffs(mu)).factors)
      irreducible.emplace_back(std::move(p), e);
  }
  // The invariant factors, largest first, and the kernel size of each, from the table.
  std::vector<ZVec> factors;
  std::vector<std::size_t> kernel_dims;
  const auto plan = [&](const std::optional<std::vector<std::vector<std::uint64_t>>>& table) {
    factors.assign(1, mu);
    kernel_dims.assign(1, n);
    if (irreducible.empty()) return true;
    if (!table) return false;
    const std::size_t parts = (*table)[0].size();
    factors.assign(parts, ZVec{1});
    kernel_dims.assign(parts, 0);
    for (std::size_t t = 0; t < parts; ++t) {
      flint::FlintPoly f = flint::poly_from_coeffs(ZVec{1});
      for (std::size_t j = 0; j < irreducible.size(); ++j) {
        const flint::FlintPoly p = flint::poly_from_coeffs(irreducible[j].first);
        for (std::uint64_t e = 0; e < (*table)[j][t]; ++e)
          fmpz_poly_mul(f.raw(), f.raw(), p.raw());
        for (std::size_t s = 0; s < parts; ++s)
          kernel_dims[t] +=
              (irreducible[j].first.size() - 1) * std::min((*table)[j][t], (*table)[j][s]);
      }
      factors[t] = f.coefficients();
    }
    return true;
  };
  mp_limb_t q = 2305843009213693951ULL;
  for (int tries = 0; tries < kModularPrimes; ++tries, q = n_nextprime(q, 1)) {
    cancel::check();
    const mp_limb_t dq = fmpz_fdiv_ui(dm.raw(), q);
    if (dq == 0) continue;
    ModMat a(static_cast<slong>(n), static_cast<slong>(n), q);
    const mp_limb_t inv = n_invmod(dq, q);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j)
        nmod_mat_entry(a.m, static_cast<slong>(i), static_cast<slong>(j)) = nmod_mul(
            fmpz_fdiv_ui(fmpz_mat_entry(mz.raw(), static_cast<slong>(i), static_cast<slong>(j)), q),
            inv, a.m->mod);
    if (!plan(irreducible.empty() ? std::nullopt
                                  : table_from_kernels(irreducible, kernels_modular(irreducible, a),
                                                       n)))
      continue;
    ModularSpan span(a);
    if (auto parts = decompose(factors, kernel_dims, mz.raw(), dm.raw(), span))
      return parts;
  }
  if (!plan(irreducible.empty()
                ? std::nullopt
                : table_from_kernels(irreducible, kernels_exact(irreducible, mz.raw(), dm.raw()),
                                     n)))
    return std::nullopt;
  ExactSpan span(mz.raw());
  return decompose(factors, kernel_dims, mz.raw(), dm.raw(), span);
}

// The columns M^c·v, c < w, of a chain, as nodes, into columns `first` … of p (n×n): M = mz/dm
// with mz integer, v = vz/e. False (p partly written) when f(M)·v ≠ 0 for the chain's monic
// factor f, exactly: Σ F_c·dm^{w−c}·mzᶜ·vz = 0 for F = L·f integer. The columns are M's powers
// at v, so this is M·P = P·C on the chain's columns.
bool put_chain(Matrix& p, std::size_t first, const fmpz_mat_t mz, const fmpz_t dm,
               const CyclicPart& part, ExprPool& pool) {
  const QRow& v = part.start;
  const std::size_t n = v.size(), w = part.factor.size() - 1;
  mpz_class e = 1;
  for (const mpq_class& x : v) mpz_lcm(e.get_mpz_t(), e.get_mpz_t(), x.get_den_mpz_t());
  flint::FlintMat k(n, w + 1);
  for (std::size_t i = 0; i < n; ++i) {
    const mpz_class vi = v[i].get_num() * (e / v[i].get_den());
    fmpz_set_mpz(fmpz_mat_entry(k.raw(), static_cast<slong>(i), 0), vi.get_mpz_t());
  }
  fill_chain(k.raw(), mz);
  {
    mpz_class l = 1;
    for (const mpq_class& c : part.factor) mpz_lcm(l.get_mpz_t(), l.get_mpz_t(), c.get_den_mpz_t());
    flint::FlintInteger coeff, scale;
    fmpz_one(scale.raw());
    std::vector<flint::FlintInteger> sum(n);
    for (std::size_t c = w + 1; c-- > 0;) {
      const mpz_class fc = part.factor[c].get_num() * (l / part.factor[c].get_den());
      fmpz_set_mpz(coeff.raw(), fc.get_mpz_t());
      fmpz_mul(coeff.raw(), coeff.raw(), scale.raw());
      for (std::size_t i = 0; i < n; ++i) {
        cancel::tick();
        fmpz_addmul(sum[i].raw(), coeff.raw(),
                    fmpz_mat_entry(k.raw(), static_cast<slong>(i), static_cast<slong>(c)));
      }
      fmpz_mul(scale.raw(), scale.raw(), dm);
    }
    for (const flint::FlintInteger& x : sum)
      if (!fmpz_is_zero(x.raw())) return false;
  }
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
  return true;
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
  auto decomposed = cyclic_decomposition(g);
  if (!decomposed) return std::unexpected(LinearAlgebraError::nullspace());
  std::vector<CyclicPart> parts = std::move(*decomposed);
  // Smallest factor first; equal factors keep the order they were found in.
  std::vector<CyclicPart> ordered;
  ordered.reserve(parts.size());
  for (std::size_t hi = parts.size(); hi > 0;) {
    std::size_t lo = hi - 1;
    while (lo > 0 && parts[lo - 1].factor == parts[hi - 1].factor) --lo;
    for (std::size_t i = lo; i < hi; ++i) ordered.push_back(std::move(parts[i]));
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
    if (!put_chain(p, first, mz.raw(), dm.raw(), part, pool))
      return std::unexpected(LinearAlgebraError::nullspace());
    first += part.factor.size() - 1;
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
