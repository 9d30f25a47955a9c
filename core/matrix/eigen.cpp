// corvenna/matrix: characteristic polynomial, eigenvalues, nullspace, eigenvectors.
#include "core/matrix/eigen.hpp"
#include "core/base/stoppable_sort.hpp"

#include <algorithm>
#include <atomic>
#include <span>
#include <string>
#include <variant>

#include <flint/fmpq_mat.h>
#include <flint/fmpq_poly.h>
#include <fmt/format.h>

#include "core/flint/long_calls.hpp"
#include "core/kernel/display.hpp"
#include "core/kernel/walk.hpp"
#include "core/matrix/exact.hpp"
#include "core/matrix/linear_algebra.hpp"
#include "core/matrix/quadratic_field.hpp"
#include "core/poly/conversion.hpp"
#include "core/poly/factor.hpp"
#include "core/poly/unipoly.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::matrix {

using kernel::ExprNode;
using kernel::NodeKind;

namespace {

// Every fresh symbol takes its number from here. It is shared by all pools and threads, so two
// calls never receive the same number until the 64-bit count wraps.
std::atomic<std::uint64_t> g_lambda_counter{0};

Matrix column_of(std::vector<ExprId> entries) {
  // The length is read before the vector is moved from; read afterwards, it would no longer be
  // reliable.
  const std::size_t n = entries.size();
  return Matrix(std::move(entries), n, 1);
}

}  // namespace

ExprId detail::fresh_lambda(ExprPool& pool) {
  // Relaxed ordering is enough because only the uniqueness of the number matters; no other data is
  // published through this counter.
  const std::uint64_t k = g_lambda_counter.fetch_add(1, std::memory_order_relaxed);
  return pool.symbol(fmt::format("__eigen_lambda_{}", k), kernel::Domain::Complex);
}

// ---- characteristic polynomial and eigenvalues --------------------------------------------

// det(λI − M) simplified, in a fresh symbol "__eigen_lambda_{n}" (one process-wide counter).
std::expected<CharPoly, EigenError> Matrix::characteristic_polynomial(ExprPool& pool) const {
  const Matrix& m = *this;
  if (!m.is_square()) return std::unexpected(EigenError::not_square());
  const ExprId lambda = detail::fresh_lambda(pool);
  const ExprId minus_one = pool.integer_i32(-1);
  const std::size_t n = m.rows;
  std::vector<ExprId> d(n * n);
  // Fills the n×n grid row by row with λ − m_ii on the diagonal and −m_ij elsewhere. For [[2, 1],
  // [1, 2]] the grid is [[λ−2, −1], [−1, λ−2]], whose determinant is λ² − 4λ + 3.
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      d[i * n + j] = i == j ? pool.add({lambda, pool.mul({minus_one, m.at(i, i)})})
                            : pool.mul({minus_one, m.at(i, j)});
  // λ·I − M holds no constant entry on its diagonal, so Matrix::det would expand cofactors; done
  // here over one memo, the final simplification of the result walks nothing again.
  simplify::FixpointMemo memo(pool, simplify::default_rule_list());
  auto det = detail::det_cofactor(Matrix(std::move(d), n, n), pool, memo);
  if (!det) return std::unexpected(EigenError::not_square());
  return CharPoly{simplify::simplify(*det, pool, memo).value, lambda};
}

namespace detail {

// det(λI − M) as an integer polynomial in λ (any positive multiple: only its factors are read).
// A rational matrix goes to FLINT; the symbolic determinant is formed only for the others.
std::expected<poly::UniPoly, EigenError> char_poly_z(const Matrix& m, ExprPool& pool,
                                                     ExprId& lambda) {
  if (!m.is_square()) return std::unexpected(EigenError::not_square());
  // The rational route is taken only if fill_constants succeeds for the whole matrix; otherwise
  // the grid is dropped and the determinant is formed from expressions.
  if (field::QMat a(m.rows, m.cols); fill_constants(a, m, pool)) {
    lambda = fresh_lambda(pool);  // the symbol is still made: later names are as without FLINT
    // The determinant of a 0×0 matrix is the constant 1. It has no roots, so the caller ends up
    // with an empty eigenvalue list rather than an error.
    if (m.rows == 0) {
      flint::FlintPoly p;
      fmpz_poly_set_ui(p.raw(), 1);
      return poly::UniPoly(std::move(p), lambda);
    }
    return poly::UniPoly(flint::poly_from_coeffs(stoppable_charpoly(a.m)), lambda);
  }
  auto cp = m.characteristic_polynomial(pool);
  if (!cp) return std::unexpected(cp.error());
  // The symbolic route has already made its own symbol, so that one is handed back. On either
  // successful route, lambda names the variable of the returned polynomial.
  lambda = cp->lambda;
  // The determinant may still hold other symbols or irrational coefficients. If it does not
  // convert to a polynomial over the rationals in λ, the conversion error is passed on as a
  // char_poly error.
  auto up = poly::UniPoly::from_expr_over_q(cp->poly, cp->lambda, pool);
  if (!up) return std::unexpected(EigenError::char_poly(std::move(up).error()));
  return std::move(*up);
}

}  // namespace detail

namespace {

// Orders two expressions by their plain text, not by numeric value. The order is therefore defined
// for complex roots too, where "less than" has no meaning.
std::pair<ExprId, ExprId> sort_pair_by_display(ExprId a, ExprId b, const ExprPool& pool) {
  if (kernel::to_plain(a, pool) <= kernel::to_plain(b, pool)) return {a, b};
  return {b, a};
}

}  // namespace

// Factors the characteristic polynomial and solves each factor of degree 1 or 2 in closed form.
// Each distinct root gives one entry with the multiplicity of its factor. A root of a quadratic
// also carries d, the expression for √d and its coordinates (p, q) meaning p + q·√d, which
// field_eigenspace later uses for exact elimination. The result is sorted by displayed text.
std::expected<std::vector<FieldEigenvalue>, EigenError> eigen_eigenvals_with_fields(
    const Matrix& m, ExprPool& pool) {
  ExprId lambda{};
  auto p = detail::char_poly_z(m, pool, lambda);
  if (!p) return std::unexpected(p.error());
  auto f = poly::factor_univariate_z(*p);
  if (!f) return std::unexpected(EigenError::factorization(f.error()));
  const ExprId minus_one = pool.integer_i32(-1);
  std::vector<FieldEigenvalue> out;
  for (const auto& [factor, mult] : f->factors) {
    const std::int64_t deg = factor.degree();
    // A constant factor has no roots and adds nothing to the list.
    if (deg <= 0) continue;
    // One factor of degree 3 or more refuses the whole matrix, even when other factors were
    // already solved. λ³ − 2 is such a factor: a partial list of eigenvalues is never returned.
    if (deg > 2)
      return std::unexpected(EigenError::irreducible_degree(static_cast<std::size_t>(deg)));
    // Coefficients run from the constant term upwards, so c[0] is the constant and c.back() the
    // leading one.
    const std::vector<mpz_class> c = factor.poly.coefficients();
    if (deg == 1) {
      // The root of c1·λ + c0 is −c0/c1; for 2λ − 3 that is 3/2. The empty optional marks the
      // eigenvalue as rational, which sends it to elimination on expressions instead of a
      // quadratic field.
      out.push_back({{pool.neg_rational(c[0], c[1]), mult}, std::nullopt, {}, {}});
      continue;
    }
    const mpz_class& a = c[2];
    const mpz_class& b = c[1];
    const mpz_class& cc = c[0];
    // r1 = p + q·√d and r2 = p − q·√d, built as expressions for the answer and kept in Q(√d).
    ExprId r1, r2, root;
    mpq_class d, p = 0, q = 1;
    // Without a linear term the roots are ±√(−c/a), so the radicand itself serves as d, with p = 0
    // and q = 1. For 2λ² − 1 this gives d = 1/2 and roots ±√(1/2).
    if (b == 0) {
      mpq_class r(-cc, a);
      // GMP does not reduce a fraction built from two integers. The denominator test below and
      // later rational arithmetic both need lowest terms with a positive denominator.
      r.canonicalize();
      const ExprId rn =
          r.get_den() == 1 ? pool.integer(r.get_num()) : pool.rational(r.get_num(), r.get_den());
      r1 = simp(pool, pool.func("sqrt", {rn}));
      r2 = simp(pool, pool.mul({minus_one, r1}));
      d = r;
      root = r1;
    } else {
      // The quadratic formula with d = b² − 4ac. For λ² − λ − 1, d = 5, so r1 = 1/2·(1 + √5) and
      // r2 = 1/2·(1 − √5), kept in the field as (1/2, 1/2) and (1/2, −1/2). Square factors stay in
      // d: λ² − 2λ − 1 gives d = 8.
      d = b * b - 4 * a * cc;
      const ExprId w = simp(pool, pool.func("sqrt", {pool.integer(d.get_num())}));
      const ExprId h = pool.rational(mpz_class(1), 2 * a);
      const ExprId nb = pool.integer(-b);
      r1 = simp(pool, pool.mul({h, simp(pool, pool.add({nb, w}))}));
      const ExprId w2 = simp(pool, pool.mul({minus_one, w}));
      r2 = simp(pool, pool.mul({h, simp(pool, pool.add({nb, w2}))}));
      // The field's root must be the same √d that d and q refer to. Here that is w, not r1,
      // because r1 already includes the shift and the scaling.
      root = w;
      p = mpq_class(-b, 2 * a);
      q = mpq_class(1, 2 * a);
      p.canonicalize();
      q.canonicalize();
    }
    auto [x, y] = sort_pair_by_display(r1, r2, pool);
    field::NfElem v1{p, q}, v2{p, -q};
    // The text order may have put r2 first. The coordinates must follow their expressions, or each
    // value would be paired with the field element of its conjugate.
    if (x != r1) std::swap(v1, v2);
    out.push_back({{x, mult}, d, root, std::move(v1)});
    out.push_back({{y, mult}, d, root, std::move(v2)});
  }
  // Each text key is rendered once here rather than on every comparison. The order is that of
  // strings, not of magnitude, so 10 comes before 2; the stable sort keeps equal keys in the order
  // they were found.
  std::vector<std::pair<std::string, FieldEigenvalue>> keyed;
  keyed.reserve(out.size());
  for (const auto& e : out) keyed.emplace_back(kernel::to_plain(e.ev.value, pool), e);
  cancel::stable_sort(keyed.begin(), keyed.end(),
                      [](const auto& l, const auto& r) { return l.first < r.first; });
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = keyed[i].second;
  return out;
}

// Runs the full computation and drops the field data, so values, multiplicities, order and errors
// match those used for the eigenvectors.
std::expected<std::vector<EigenValue>, EigenError> Matrix::eigenvals(ExprPool& pool) const {
  auto fe = eigen_eigenvals_with_fields(*this, pool);
  if (!fe) return std::unexpected(fe.error());
  std::vector<EigenValue> out;
  out.reserve(fe->size());
  for (const auto& e : *fe) out.push_back(e.ev);
  return out;
}

// ---- nullspace ------------------------------------------------------------------------------

namespace {

// Integer, Rational, sums, products and powers with a small non-negative Integer exponent.
std::optional<mpq_class> eigen_expr_to_rational(const ExprPool& pool, ExprId e) {
  return poly::expr_to_rational_constant(e, pool, true);
}

// Builds one basis vector for each free column: that variable is 1, the other free ones are 0, and
// the pivots are read from the reduced rows. For rows (1, 2) and (2, 4) the reduced row is (1, 2),
// column 1 is free and the vector is (−2, 1). Full column rank gives an empty list.
std::vector<Matrix> nullspace_rational(const QRows& g, std::size_t n, ExprPool& pool) {
  std::vector<Matrix> out;
  // An empty grid carries no rows to reduce, so the unit vectors are returned directly and the
  // width comes from n.
  if (g.empty()) {  // no equations: every column is free
    for (std::size_t f = 0; f < n; ++f) {
      std::vector<ExprId> e(n, pool.rational_i32(0, 1));
      e[f] = pool.rational_i32(1, 1);
      out.push_back(column_of(std::move(e)));
    }
    return out;
  }
  // The reduced row-echelon form is unique, so FLINT's gives the basis of the elimination.
  const field::QMat a(g, n);
  slong rank = 0;
  const QRows r = detail::stoppable_rref(a.m, rank);
  std::vector<std::size_t> pivot_of_row;
  std::vector<bool> is_pivot(n, false);
  for (slong k = 0; k < rank; ++k) {
    // The first rank rows of the reduced form are non-zero, so this scan always meets a pivot
    // before the end of the row.
    std::size_t c = 0;
    while (r[k][c] == 0) ++c;
    pivot_of_row.push_back(c);
    is_pivot[c] = true;
  }
  for (std::size_t f = 0; f < n; ++f) {
    if (is_pivot[f]) continue;
    std::vector<mpq_class> v(n, 0);
    v[f] = 1;
    // A reduced row reads x_pivot + r[k][f]·x_f + … = 0. With x_f = 1 and the other free variables
    // 0, the pivot variable is −r[k][f].
    for (std::size_t k = 0; k < pivot_of_row.size(); ++k) v[pivot_of_row[k]] = -r[k][f];
    std::vector<ExprId> entries;
    for (const auto& x : v) entries.push_back(pool.rational(x.get_num(), x.get_den()));
    out.push_back(column_of(std::move(entries)));
  }
  return out;
}

// re + im·i of one entry, or nothing when it does not split.
std::optional<field::NfElem> split_gaussian(const ExprPool& pool, ExprId e, ExprId i) {
  if (auto r = eigen_expr_to_rational(pool, e)) return field::NfElem::constant(*r);
  if (e == i) return field::NfElem{0, 1};
  auto im_part = [&](ExprId t) -> std::optional<mpq_class> {  // t = q·i with one factor i
    const auto* m = pool.node(t).as<kernel::Mul>();
    // Exactly one factor i is accepted: with none the product is not imaginary, and i·i would be
    // real. The other factors must all be rational constants.
    if (m == nullptr || std::count(m->args.begin(), m->args.end(), i) != 1) return std::nullopt;
    mpq_class q = 1;
    for (ExprId a : m->args) {
      if (a == i) continue;
      auto v = eigen_expr_to_rational(pool, a);
      if (!v) return std::nullopt;
      q *= *v;
    }
    return q;
  };
  const ExprNode& n = pool.node(e);
  if (n.kind() == NodeKind::Mul) {
    auto q = im_part(e);
    if (!q) return std::nullopt;
    return field::NfElem{0, *q};
  }
  if (const auto* s = n.as<kernel::Add>()) {
    // Both parts start at 0 and collect the terms one by one. A single term that is neither
    // rational nor a rational multiple of i rejects the whole entry.
    mpq_class re, im;
    for (ExprId t : s->args) {
      if (t == i) {
        im += 1;
      } else if (pool.node(t).kind() == NodeKind::Mul &&
                 std::count(pool.node(t).as<kernel::Mul>()->args.begin(),
                            pool.node(t).as<kernel::Mul>()->args.end(), i) == 1) {
        auto q = im_part(t);
        if (!q) return std::nullopt;
        im += *q;
      } else {
        // Products without exactly one i arrive here too, so a purely rational product inside a
        // sum still counts towards the real part.
        auto v = eigen_expr_to_rational(pool, t);
        if (!v) return std::nullopt;
        re += *v;
      }
    }
    return field::NfElem{re, im};
  }
  return std::nullopt;
}

// Follows the same free-column construction as nullspace_rational, but over expressions. Here
// finding a pivot depends on deciding whether an expression is zero, so the elimination can fail,
// and its error is returned unchanged.
std::expected<std::vector<Matrix>, LinearAlgebraError> nullspace_symbolic(const Matrix& m,
                                                                         ExprPool& pool) {
  const std::size_t n = m.cols;
  auto rref = detail::symbolic_rref(m, pool);
  if (!rref) return std::unexpected(std::move(rref.error()));
  const detail::SymbolicRref& r = *rref;
  std::vector<bool> is_pivot(n, false);
  for (std::size_t c : r.pivot_columns) is_pivot[c] = true;
  const ExprId minus_one = pool.integer_i32(-1);
  std::vector<Matrix> out;
  for (std::size_t f = 0; f < n; ++f) {
    if (is_pivot[f]) continue;
    std::vector<ExprId> v(n, pool.integer_i32(0));
    v[f] = pool.integer_i32(1);
    for (std::size_t k = 0; k < r.pivot_columns.size(); ++k)
      v[r.pivot_columns[k]] = simp(pool, pool.mul({minus_one, r.rows[k][f]}));
    out.push_back(column_of(std::move(v)));
  }
  return out;
}

// Tries the most exact method first: rational elimination if the whole matrix converts to
// rationals, then elimination in Q(i) if each entry splits, and elimination on expressions last.
// It does not assume that the matrix is singular, unlike the 2×2 shortcut in any_nullspace.
std::expected<std::vector<Matrix>, LinearAlgebraError> nullspace_routes_2_to_4(const Matrix& m,
                                                                              ExprPool& pool) {
  if (auto g = detail::grid_of(m, pool, true)) return nullspace_rational(*g, m.cols, pool);
  const ExprId i = pool.func("sqrt", {pool.integer_i32(-1)});
  std::vector<std::vector<field::NfElem>> gg(m.rows);
  // The field route needs all entries. The first one that does not split ends both loops, and the
  // partly filled grid is left unused.
  bool split = true;
  for (std::size_t r = 0; r < m.rows && split; ++r) {
    for (std::size_t c = 0; c < m.cols; ++c) {
      auto v = split_gaussian(pool, m.at(r, c), i);
      if (!v) {
        split = false;
        break;
      }
      gg[r].push_back(std::move(*v));
    }
  }
  if (split) {
    // The field Q(√−1): d is −1 and its root is the same node i used for splitting, so results are
    // written with the unit the matrix used.
    const detail::QuadField k(-1, i);
    std::vector<Matrix> out;
    for (const auto& v : k.nullspace(std::move(gg), m.cols)) {
      std::vector<ExprId> entries;
      for (const auto& x : v) {
        const mpq_class xa = x.coeff(0);
        const ExprId re = pool.rational(xa.get_num(), xa.get_den());
        // Degree below 1 means there is no imaginary part, so the entry stays a plain rational
        // instead of gaining a 0·i term.
        if (x.degree() < 1) {
          entries.push_back(re);
          continue;
        }
        const mpq_class xb = x.coeff(1);
        const ExprId im = pool.rational(xb.get_num(), xb.get_den());
        entries.push_back(simp(pool, pool.add({re, simp(pool, pool.mul({im, i}))})));
      }
      out.push_back(column_of(std::move(entries)));
    }
    return out;
  }
  return nullspace_symbolic(m, pool);
}

}  // namespace

namespace {

// A basis vector with a NaN or an infinity is a value of it, not of a number: refused, naming
// the entry, as a zero test of it would be.
std::expected<std::vector<Matrix>, LinearAlgebraError> finite_basis(
    std::expected<std::vector<Matrix>, LinearAlgebraError> basis, ExprPool& pool) {
  if (!basis) return basis;
  for (const Matrix& v : *basis)
    for (const ExprId e : v.data)
      if (holds_non_finite(pool, e)) return std::unexpected(undecided_entry(pool, e));
  return basis;
}

// For a 2×2 matrix the vector is read from one non-zero row: (u, v) is annihilated by (−v, u), so
// row (2, 3) gives (−3, 2). That is the entire nullspace only when the matrix is singular, which
// callers must ensure. Two zero rows, an undecided row and other sizes go to elimination.
std::expected<std::vector<Matrix>, LinearAlgebraError> any_nullspace(const Matrix& m,
                                                                     ExprPool& pool) {
  if (m.rows == 2 && m.cols == 2) {
    const ExprId a = simp(pool, m.at(0, 0)), b = simp(pool, m.at(0, 1));
    const ExprId c = simp(pool, m.at(1, 0)), d = simp(pool, m.at(1, 1));
    const ExprId minus_one = pool.integer_i32(-1);
    // A row with an entry proved non-zero; a row of zeros passes to the next; anything else
    // (an undecided entry beside zeros) goes to elimination, which decides or refuses.
    const auto nonzero = [&](ExprId u, ExprId v) {
      const Zeroness zu = decide_zero(pool, u);
      // One entry proved non-zero settles the row, so the second is tested only when the first did
      // not decide it.
      if (zu == Zeroness::NonZero) return std::optional<bool>(true);
      const Zeroness zv = decide_zero(pool, v);
      if (zv == Zeroness::NonZero) return std::optional<bool>(true);
      if (zu == Zeroness::Zero && zv == Zeroness::Zero) return std::optional<bool>(false);
      return std::optional<bool>();
    };
    const auto first = nonzero(a, b);
    if (first && *first)
      return std::vector<Matrix>{column_of({simp(pool, pool.mul({minus_one, b})), a})};
    // Reached only when the first row is proved zero. The second row is then the sole equation,
    // and using it while the first was undecided could miss a constraint.
    if (first) {
      const auto second = nonzero(c, d);
      if (second && *second)
        return std::vector<Matrix>{column_of({simp(pool, pool.mul({minus_one, d})), c})};
    }
  }
  return nullspace_routes_2_to_4(m, pool);
}

}  // namespace

// The nullspace for matrices known to be singular, such as M − λI for an eigenvalue λ. The 2×2
// shortcut relies on that, so a matrix that may be invertible must go through Matrix::nullspace
// instead.
std::expected<std::vector<Matrix>, LinearAlgebraError> eigen_nullspace(const Matrix& m,
                                                                       ExprPool& pool) {
  return finite_basis(any_nullspace(m, pool), pool);
}

// The public nullspace: a nonsingular square rational matrix has the empty basis (route 1 is
// taken only for a singular one).
std::expected<std::vector<Matrix>, LinearAlgebraError> Matrix::nullspace(ExprPool& pool) const {
  const Matrix& m = *this;
  // The 2×2 closed form presumes a singular matrix; given an invertible one it would answer a
  // vector that A does not annihilate. Only a determinant that simplifies to 0 takes it here.
  if (m.rows == 2 && m.cols == 2) {
    auto d = m.det(pool);
    // An undecided determinant is treated like a non-zero one: elimination makes no assumption
    // about singularity, while the closed form does.
    if (d && decide_zero(pool, simplify::simplify_expanded(*d, pool).value) != Zeroness::Zero)
      return finite_basis(nullspace_routes_2_to_4(m, pool), pool);
  }
  return eigen_nullspace(m, pool);
}

// ---- eigenvectors and diagonalisation ----------------------------------------------------------

Matrix shift_by_eigenvalue(const Matrix& m, ExprId lambda, ExprPool& pool) {
  Matrix out = m;
  const std::size_t n = m.rows;
  const ExprId neg = pool.mul({pool.integer_i32(-1), lambda});
  for (std::size_t i = 0; i < n && i < m.cols; ++i)
    out.data[i * m.cols + i] = pool.add({m.at(i, i), neg});
  return out;
}

// Puts the vectors side by side in the order given, stored by rows: entry i of vector j lands at
// i·count + j. An empty list yields nothing, since it fixes no height, as do inputs that are not
// columns of equal height.
std::optional<Matrix> matrix_from_columns(const std::vector<Matrix>& cols) {
  if (cols.empty()) return std::nullopt;
  const std::size_t k = cols[0].rows;
  for (const Matrix& c : cols)
    if (c.cols != 1 || c.rows != k) return std::nullopt;
  std::vector<ExprId> d(k * cols.size());
  for (std::size_t j = 0; j < cols.size(); ++j)
    for (std::size_t i = 0; i < k; ++i) d[i * cols.size() + j] = cols[j].data[i];
  return Matrix(std::move(d), k, cols.size());
}

namespace {

// The eigenspace of an irrational eigenvalue, by elimination in the field of the eigenvalue, where
// zero is decided exactly. Nothing when an entry of the matrix does not value in that field.
std::optional<std::vector<Matrix>> field_eigenspace(const Matrix& m, const FieldEigenvalue& e,
                                                    ExprPool& pool) {
  // Requires e.d to be set, so this is called only for eigenvalues that came from a quadratic
  // factor.
  const detail::QuadField k(*e.d, e.root);
  const std::size_t n = m.rows;
  auto shifted = detail::shifted_in_field(k, m, e.in_field, pool);
  if (!shifted) return std::nullopt;
  auto& a = *shifted;
  std::vector<std::vector<field::NfElem>> basis;
  const auto neg = [f = k.arith()](const field::NfElem& x) { return f.neg(x); };
  // The closed form of the 2×2 case: M − λI is singular, so a non-zero row (p, q) gives (−q, p).
  if (n == 2 && !(a[0][0].is_zero() && a[0][1].is_zero())) {
    basis.push_back({neg(a[0][1]), a[0][0]});
  } else if (n == 2 && !(a[1][0].is_zero() && a[1][1].is_zero())) {
    basis.push_back({neg(a[1][1]), a[1][0]});
  } else {
    basis = k.nullspace(std::move(a), n);
  }
  std::vector<Matrix> out;
  for (const auto& v : basis) {
    std::vector<ExprId> entries;
    for (const auto& x : v) entries.push_back(k.to_expr(x, pool));
    out.push_back(column_of(std::move(entries)));
  }
  return out;
}

// Whether A·v = λ·v and v is not the zero vector, each decided by decide_zero; the refusal
// naming an entry when that is undecided.
std::expected<bool, LinearAlgebraError> is_proved_eigenvector(const Matrix& m, ExprId lambda,
                                                               const Matrix& v, ExprPool& pool) {
  // An undecided entry matters only if no entry is proved non-zero. The first such entry is
  // remembered for the error, and a later proved non-zero entry makes it irrelevant.
  std::optional<ExprId> undecided;
  bool nonzero = false;
  for (ExprId e : v.data) {
    const ExprId s = simp(pool, e);
    const Zeroness z = decide_zero(pool, s);
    if (z == Zeroness::NonZero) {
      nonzero = true;
      break;
    }
    if (z == Zeroness::Undecided && !undecided) undecided = s;
  }
  if (!nonzero) {
    if (undecided) return std::unexpected(undecided_entry(pool, *undecided));
    return false;
  }
  const ExprId minus_one = pool.integer_i32(-1);
  // Checks one row of M·v − λ·v at a time. The inexpensive exact test runs first; only when it
  // does not settle the row is the difference expanded and simplified. An undecided row is an
  // error, a non-zero one answers false.
  for (std::size_t r = 0; r < m.rows; ++r) {
    IdVec terms;
    for (std::size_t j = 0; j < m.cols; ++j) terms.push_back(pool.mul({m.at(r, j), v.data[j]}));
    terms.push_back(pool.mul({minus_one, lambda, v.data[r]}));
    const ExprId diff = pool.add(std::move(terms));
    if (is_exact_zero(pool, diff)) continue;
    const auto z = entry_is_zero(pool, simplify::simplify_expanded(diff, pool).value);
    if (!z) return std::unexpected(z.error());
    if (!*z) return false;
  }
  return true;
}

// The eigenvector triples, and beside each the field of its eigenvalue.
std::expected<std::vector<EigenVectors>, EigenError> eigenvects_with_fields(
    const Matrix& m, ExprPool& pool, std::vector<FieldEigenvalue>* fields) {
  auto ev = eigen_eigenvals_with_fields(m, pool);
  if (!ev) return std::unexpected(ev.error());
  std::vector<EigenVectors> out;
  for (const auto& e : *ev) {
    const auto& [lambda, mult] = e.ev;
    std::optional<std::vector<Matrix>> basis;
    // The basis stays empty for a rational eigenvalue, and also when an entry of the matrix lies
    // outside the field. Both cases continue with the expression route.
    if (e.d) basis = field_eigenspace(m, e, pool);
    if (!basis) {
      // Elimination on expressions decides zero only as far as the simplifier goes: every vector
      // it gives is checked, and an unproved one is refused rather than listed.
      auto ns = eigen_nullspace(shift_by_eigenvalue(m, lambda, pool), pool);
      if (!ns) return std::unexpected(EigenError::no_eigenvectors(std::move(ns.error().entry)));
      for (const Matrix& v : *ns) {
        const auto proved = is_proved_eigenvector(m, lambda, v, pool);
        if (!proved) return std::unexpected(EigenError::no_eigenvectors(proved.error().entry));
        if (!*proved) return std::unexpected(EigenError::no_eigenvectors());
      }
      basis = std::move(*ns);
    }
    // An eigenvalue has at least one eigenvector, so an empty basis means that elimination did not
    // recognise M − λI as singular.
    if (basis->empty()) return std::unexpected(EigenError::no_eigenvectors());
    out.push_back({lambda, mult, std::move(*basis)});
  }
  // Moved out only after the loop has finished with it. Entry t belongs to triple t, an alignment
  // that eigen_diagonalize relies on.
  if (fields != nullptr) *fields = std::move(*ev);
  return out;
}

}  // namespace

std::expected<std::vector<EigenVectors>, EigenError> Matrix::eigenvects(ExprPool& pool) const {
  return eigenvects_with_fields(*this, pool, nullptr);
}

namespace {

// Post-order visitor that replaces sqrt(−1)² by −1 and rebuilds the sums, products and powers
// around it. For 3 + sqrt(−1)² it builds the sum of 3 and −1.
struct RewriteISquared {
  using Result = ExprId;
  using Error = std::monostate;
  ExprPool& pool;
  // Returning the id keeps a node as it is and does not descend into it, so function arguments are
  // left unchanged; returning nothing asks the walk to visit the children.
  std::optional<ExprId> enter(ExprId id, const ExprNode& n) {
    const NodeKind k = n.kind();
    if (k == NodeKind::Add || k == NodeKind::Mul || k == NodeKind::Pow) return std::nullopt;
    return id;
  }
  ExprId finish(ExprId, const ExprNode& n, std::span<const ExprId> kids) {
    // Only the exact exponent 2 is matched. Other powers of i are rebuilt from their visited
    // children and left to the simplifier.
    if (const auto* p = n.as<kernel::Pow>()) {
      const auto* e = pool.node(p->exp).as<kernel::Integer>();
      if (e != nullptr && e->value == 2) {
        const auto* f = pool.node(p->base).as<kernel::Func>();
        if (f != nullptr && f->name == "sqrt" && f->args.size() == 1) {
          const auto* a = pool.node(f->args[0]).as<kernel::Integer>();
          if (a != nullptr && a->value == -1) return pool.integer_i32(-1);
        }
      }
      return pool.pow(kids[0], kids[1]);
    }
    IdVec args(kids.begin(), kids.end());
    return n.kind() == NodeKind::Add ? pool.add(std::move(args)) : pool.mul(std::move(args));
  }
};

}  // namespace

ExprId rewrite_i_squared(ExprId e, ExprPool& pool) {
  RewriteISquared v{pool};
  // Neither method of the visitor has a way to report an error, so the result is read without a
  // test.
  return *kernel::walk_post_order(pool, e, v);
}

// Rewrites i² once, then expands and simplifies until a round changes nothing. Equal ids
// afterwards prove two expressions equal; different ids prove nothing, which is why
// eigen_diagonalize still asks decide_zero.
ExprId normalise_for_comparison(ExprId e, ExprPool& pool) {
  ExprId x = rewrite_i_squared(e, pool);
  // The bound ends the loop even if the rules keep alternating between forms; the last form
  // reached is then returned.
  for (int round = 0; round < 12; ++round) {
    const ExprId y = simp(pool, simplify::simplify_expanded(x, pool).value);
    if (y == x) break;
    x = y;
  }
  return x;
}

// Takes the eigenvectors as the columns of P and the eigenvalues as the diagonal of D, then checks
// M·P = P·D entry by entry before returning the pair. The columns of P, the diagonal of D and the
// field list share one order.
std::expected<Similarity, EigenError> eigen_diagonalize(const Matrix& m, ExprPool& pool) {
  std::vector<FieldEigenvalue> ev;
  auto triples = eigenvects_with_fields(m, pool, &ev);
  if (!triples) return std::unexpected(triples.error());
  std::vector<Matrix> cols;
  std::vector<ExprId> values;
  std::vector<std::optional<detail::QuadField>> fields;
  for (std::size_t t = 0; t < triples->size(); ++t) {
    const EigenVectors& tr = (*triples)[t];
    // Diagonalising needs as many independent eigenvectors as the multiplicity. [[1, 1], [0, 1]]
    // has eigenvalue 1 twice but only the vector (1, 0), so it is refused here.
    if (tr.vectors.size() != tr.multiplicity)
      return std::unexpected(EigenError::not_diagonalizable());
    for (const Matrix& v : tr.vectors) {
      cols.push_back(v);
      values.push_back(tr.value);
      const FieldEigenvalue& fe = ev[t];
      if (fe.d) fields.emplace_back(detail::QuadField(*fe.d, fe.root));
      else fields.emplace_back(std::nullopt);
    }
  }
  const std::size_t n = m.rows;
  if (cols.size() != n) return std::unexpected(EigenError::not_diagonalizable());
  auto p = matrix_from_columns(cols);
  if (!p) return std::unexpected(EigenError::no_eigenvectors());
  const std::size_t k = cols.size();
  Matrix d = Matrix::zeros(k, k, pool);
  for (std::size_t j = 0; j < k; ++j) d.data[j * k + j] = values[j];
  if (m.cols != n || p->rows != n || p->cols != n || k != n)
    return std::unexpected(EigenError::not_diagonalizable());
  // Column c of P·D is column c of P times values[c], so each entry is compared with that single
  // product and no second matrix product is needed.
  for (std::size_t c = 0; c < n; ++c) {
    for (std::size_t r = 0; r < n; ++r) {
      IdVec terms;
      for (std::size_t j = 0; j < n; ++j) terms.push_back(pool.mul({m.at(r, j), p->at(j, c)}));
      const ExprId lhs = simp(pool, pool.add(terms));
      const ExprId rhs = simp(pool, pool.mul({values[c], p->at(r, c)}));
      // Equal values in other forms (2 and 2/1, or two ways of writing a root) are equal: the
      // difference is decided exactly in the eigenvalue's field, or by the normal form.
      const ExprId diff = pool.add({lhs, pool.mul({pool.integer_i32(-1), rhs})});
      bool equal = false;
      // The field test can only prove equality. When the difference has no value in the field, or
      // its value is not zero, the tests below still have their say.
      if (fields[c]) {
        const auto z = fields[c]->value(pool, diff);
        equal = z && z->is_zero();
      }
      if (!equal)
        equal = is_exact_zero(pool, diff) ||
                normalise_for_comparison(lhs, pool) == normalise_for_comparison(rhs, pool);
      // Last resort when no form matched: a difference proved zero is accepted, one proved
      // non-zero means not diagonalizable, and an undecided one is refused with the entry named.
      if (!equal) {
        const ExprId d = simp(pool, diff);
        const Zeroness z = decide_zero(pool, d);
        if (z == Zeroness::Undecided)
          return std::unexpected(EigenError::no_eigenvectors(undecided_entry(pool, d).entry));
        if (z == Zeroness::NonZero) return std::unexpected(EigenError::not_diagonalizable());
      }
    }
  }
  return Similarity{std::move(*p), std::move(d)};
}

std::expected<Similarity, EigenError> Matrix::diagonalize(ExprPool& pool) const {
  return eigen_diagonalize(*this, pool);
}

}  // namespace corvenna::matrix
