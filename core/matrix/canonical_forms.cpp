// corvenna/matrix: minimal polynomial, rational canonical form, Jordan form, matrix exponential.
#include <algorithm>
#include <utility>
#include <variant>

#include <flint/fmpq_poly.h>

#include "core/field/linear.hpp"
#include "core/matrix/eigen.hpp"
#include "core/base/cancel.hpp"
#include "core/base/limits.hpp"
#include "core/flint/mat.hpp"
#include "core/flint/long_calls.hpp"
#include "core/flint/poly.hpp"
#include "core/matrix/quadratic_field.hpp"
#include "core/matrix/exact.hpp"
#include "core/matrix/linear_algebra.hpp"
#include "core/matrix/smith_poly.hpp"
#include "core/poly/factor.hpp"

namespace corvenna::matrix {

using field::QPoly;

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
  std::stable_sort(cands.begin(), cands.end(),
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

// Whether u is a multiple of t (both exact columns): the first row with both non-zero fixes the
// ratio, a row with exactly one zero refutes it, no such row at all refutes it too.
bool proportional(const std::vector<mpq_class>& u, const std::vector<mpq_class>& t) {
  std::optional<mpq_class> rho;
  for (std::size_t r = 0; r < u.size(); ++r) {
    cancel::tick();
    const bool uz = u[r] == 0, tz = t[r] == 0;
    if (uz && tz) continue;
    if (uz != tz) return false;
    const mpq_class q = u[r] / t[r];
    if (!rho)
      rho = q;
    else if (q != *rho)
      return false;
  }
  return rho.has_value();
}

std::vector<mpq_class> grid_times(const QRows& m, const std::vector<mpq_class>& v) {
  std::vector<mpq_class> out(m.size(), 0);
  for (std::size_t i = 0; i < m.size(); ++i)
    for (std::size_t j = 0; j < v.size(); ++j) out[i] += m[i][j] * v[j];
  return out;
}

// The columns of the Krylov chains (v, Mv, …, M^{w−1}v) of the starts, one per factor, when they
// form a basis of Qⁿ with f(M)·v = 0 for each start's factor f: then M·P = P·C exactly.
std::optional<QRows> krylov_basis(const QRows& g, const std::vector<QPoly>& factors,
                                  const QRows& starts) {
  const std::size_t n = g.size();
  QRows cols;
  for (std::size_t i = 0; i < factors.size(); ++i) {
    const QPoly& f = factors[i];
    const auto w = static_cast<std::size_t>(f.degree());
    const std::size_t first = cols.size();
    cols.push_back(starts[i]);
    for (std::size_t k = 1; k < w; ++k) cols.push_back(grid_times(g, cols.back()));
    std::vector<mpq_class> fv = grid_times(g, cols.back());
    for (std::size_t k = 0; k < w; ++k) {
      cancel::tick();
      const mpq_class ck = f.coeff(static_cast<std::int64_t>(k));
      for (std::size_t r = 0; r < n; ++r) fv[r] += ck * cols[first + k][r];
    }
    if (!std::all_of(fv.begin(), fv.end(), [](const mpq_class& x) { return x == 0; }))
      return std::nullopt;
  }
  if (cols.size() != n || field::QMat(cols, n).rank() != n) return std::nullopt;
  return cols;
}

// Starts of a cyclic decomposition read off the Smith form U·(xI − M)·V = S. Qⁿ with x acting as
// M is Q[x]ⁿ modulo the columns of xI − M, through Σ p_j·e_j ↦ Σ p_j(M)·e_j; those columns span
// what the columns s_k·u_k span, u_k the columns of U⁻¹ = (xI − M)·V·S⁻¹. So the image of u_k is
// annihilated exactly by s_k, and the images of the u_k of the non-constant s_k generate Qⁿ as
// the direct sum of their cyclic subspaces. Absent only if a division is not exact, which the
// Smith form rules out.
std::optional<QRows> smith_starts(const QRows& g, const RatPolyMatrix& chr, const SmithFormQx& sf) {
  const std::size_t n = g.size();
  QRows starts;
  for (std::size_t k = 0; k < std::min(sf.s.rows, sf.s.cols); ++k) {
    const QPoly& s = sf.s.get(k, k);
    if (s.degree() < 1) continue;
    std::vector<QPoly> u(n);
    std::int64_t top = -1;
    for (std::size_t j = 0; j < n; ++j) {
      QPoly acc;
      for (std::size_t t = 0; t < n; ++t) {
        cancel::tick();
        acc = field::qpoly_add(acc, field::qpoly_mul(chr.get(j, t), sf.v.get(t, k)));
      }
      auto q = field::qpoly_exact_div(acc, s);
      if (!q) return std::nullopt;
      top = std::max(top, q->degree());
      u[j] = std::move(*q);
    }
    // Σ_j u_j(M)·e_j by Horner over the common degree.
    std::vector<mpq_class> v(n, 0);
    for (std::int64_t d = top; d >= 0; --d) {
      v = grid_times(g, v);
      for (std::size_t j = 0; j < n; ++j) v[j] += u[j].coeff(d);
    }
    starts.push_back(std::move(v));
  }
  return starts;
}

Matrix rational_matrix(const QRows& cols, std::size_t n, ExprPool& pool) {
  Matrix p = Matrix::zeros(n, cols.size(), pool);
  for (std::size_t c = 0; c < cols.size(); ++c)
    for (std::size_t r = 0; r < n; ++r)
      p.data[r * cols.size() + c] = pool.rational(cols[c][r].get_num(), cols[c][r].get_den());
  return p;
}

}  // namespace

std::expected<Similarity, LinearAlgebraError> linalg_rational_canonical_form(const Matrix& m,
                                                                             ExprPool& pool) {
  if (!m.is_square()) return std::unexpected(LinearAlgebraError::not_square());
  const std::size_t n = m.rows;
  QRows g(n);
  PolyRows chr(n);
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t c = 0; c < n; ++c) {
      auto v = expr_to_rational(pool, m.at(r, c));
      if (!v) return std::unexpected(LinearAlgebraError::non_rational_entry());
      g[r].push_back(*v);
      const QPoly cv = QPoly{*v};
      chr[r].push_back(r == c ? field::qpoly_sub(QPoly{mpq_class(0), mpq_class(1)}, cv)
                              : field::qpoly_neg(cv));
    }
  }
  auto cm = RatPolyMatrix::from_rows(std::move(chr));
  if (!cm) return std::unexpected(LinearAlgebraError::non_rational_decomposition());
  const SmithFormQx sf = smith_normal_form_qx(*cm);
  std::vector<QPoly> factors;
  for (std::size_t k = 0; k < std::min(sf.s.rows, sf.s.cols); ++k)
    if (sf.s.get(k, k).degree() >= 1) factors.push_back(sf.s.get(k, k));
  if (factors.empty()) return std::unexpected(LinearAlgebraError::non_rational_decomposition());

  const ExprId one = pool.integer_i32(1), minus_one = pool.integer_i32(-1);
  std::vector<Matrix> blocks;
  for (const QPoly& f : factors) {
    const std::size_t w = static_cast<std::size_t>(f.degree());
    Matrix b = Matrix::zeros(w, w, pool);
    for (std::size_t j = 0; j + 1 < w; ++j) b.data[(j + 1) * w + j] = one;
    for (std::size_t k = 0; k < w; ++k) {
      const mpq_class& ck = f.coeff(k);
      b.data[k * w + w - 1] =
          simp(pool, pool.mul({minus_one, pool.rational(ck.get_num(), ck.get_den())}));
    }
    blocks.push_back(std::move(b));
  }
  Matrix form = Matrix::block_diagonal(blocks, pool);

  // A chain is taken only when f(M)·v = 0 and its vectors are independent of the columns taken
  // so far; otherwise P could be singular (a vector whose chain stays in a smaller invariant
  // subspace) and M·P = P·C would fail.
  std::vector<Matrix> columns;
  field::QRows exact_columns;
  std::size_t s = 0;
  bool searched = true;
  for (const QPoly& f : factors) {
    const std::size_t w = static_cast<std::size_t>(f.degree());
    std::vector<std::pair<std::size_t, std::size_t>> cands;  // (a, a) is the unit column e_a
    for (std::size_t a = s; a < n; ++a) cands.emplace_back(a, a);
    if (w >= 2)
      for (std::size_t a = s; a < n; ++a)
        for (std::size_t b = a + 1; b < n; ++b) cands.emplace_back(a, b);
    bool taken = false;
    for (const auto& [a, b] : cands) {
      std::vector<mpq_class> v(n, 0);
      v[a] = 1;
      v[b] = 1;
      field::QRows chain{v};
      bool ok = true;
      for (std::size_t k = 1; k < w && ok; ++k) {
        std::vector<mpq_class> u = grid_times(g, chain.back());
        if (proportional(u, chain.back()))
          ok = false;
        else
          chain.push_back(std::move(u));
      }
      if (!ok) continue;
      // f(M)·v = M^w v + Σ c_k M^k v, the chain holding M^k v for k < w.
      std::vector<mpq_class> fv = grid_times(g, chain.back());
      for (std::size_t k = 0; k < w; ++k)
        for (std::size_t r = 0; r < n; ++r) fv[r] += f.coeff(k) * chain[k][r];
      if (!std::all_of(fv.begin(), fv.end(), [](const mpq_class& x) { return x == 0; })) continue;
      field::QRows all = exact_columns;
      all.insert(all.end(), chain.begin(), chain.end());
      {
        QRows t(all.size());
        for (std::size_t c = 0; c < all.size(); ++c) t[c] = all[c];
        field::QMat fm(t, n);
        if (fm.rank() != all.size()) continue;
      }
      Matrix vec = unit_column(n, a, pool);
      if (a != b) vec.data[b] = one;
      columns.push_back(vec);
      for (std::size_t k = 1; k < w; ++k) {
        vec = *m.mul(vec, pool);
        columns.push_back(vec);
      }
      exact_columns = std::move(all);
      s += w;
      taken = true;
      break;
    }
    if (!taken) {
      searched = false;
      break;
    }
  }
  if (searched && columns.size() == n) {
    if (auto p = matrix_from_columns(columns)) return Similarity{std::move(*p), std::move(form)};
  }
  // The unit vectors and their pairs need not hold a start for every factor (diag(1, 2, 3)
  // needs e₀ + e₁ + e₂ for its one factor); the starts from the Smith transforms always exist.
  auto starts = smith_starts(g, *cm, sf);
  if (!starts) return std::unexpected(LinearAlgebraError::nullspace());
  auto basis = krylov_basis(g, factors, *starts);
  if (!basis) return std::unexpected(LinearAlgebraError::nullspace());
  return Similarity{rational_matrix(*basis, n, pool), std::move(form)};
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
