// Matrix: construction, determinant, elimination, decompositions, eigen data, canonical forms.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "core/kernel/display.hpp"
#include "core/flint/mat.hpp"
#include "core/matrix/eigen.hpp"
#include "core/matrix/exact.hpp"
#include "core/matrix/linear_algebra.hpp"
#include "core/matrix/quadratic_field.hpp"
#include "core/poly/unipoly.hpp"

namespace corvenna::matrix {
namespace {

using kernel::Domain;
using kernel::NodeKind;

class MatrixTest : public ::testing::Test {
 protected:
  ExprPool pool;
  ExprId x = pool.symbol("x", Domain::Real);

  ExprId n(long v) { return pool.integer_i64(v); }
  ExprId q(long a, long b) { return pool.rational_i64(a, b); }
  Matrix ints(const std::vector<std::vector<long>>& rows) {
    std::vector<std::vector<ExprId>> r;
    for (const auto& row : rows) {
      r.emplace_back();
      for (long v : row) r.back().push_back(n(v));
    }
    return *Matrix::from_rows(std::move(r));
  }
  std::string show(const Matrix& m) { return m.display(pool); }
  std::string show(ExprId e) { return kernel::to_plain(e, pool); }
  // The exact values of a constant matrix (asserts that it is one).
  QRows values(const Matrix& m) {
    auto g = detail::grid_of(m, pool, true);
    EXPECT_TRUE(g.has_value()) << show(m);
    return g.value_or(QRows{});
  }
  QRows product(const Matrix& a, const Matrix& b) { return values(*a.mul(b, pool)); }
  bool all_rational_nodes(const Matrix& m) {
    for (ExprId e : m.data)
      if (pool.kind(e) != NodeKind::Rational) return false;
    return true;
  }
  // Ascending integer coefficients of a polynomial expression in v.
  std::vector<std::int64_t> coeffs(ExprId e, ExprId v) {
    return poly::UniPoly::from_expr(e, v, pool)->coefficients();
  }
};

// Values in K = Q(√13): roots of rationals placed in K (a product of roots combined first), half-
// integer powers, inverses; nothing for a value outside K or a shape the reader refuses.
TEST_F(MatrixTest, QuadraticFieldValues) {
  const ExprId w = pool.pow(n(13), q(1, 2));
  const detail::QuadField k(mpq_class(13), w);
  const auto sq = [&](ExprId a) { return pool.func("sqrt", {a}); };
  using E = std::optional<field::NfElem>;
  const auto elem = [](mpq_class a, mpq_class b) { return E(field::NfElem{a, b}); };
  const std::vector<std::pair<ExprId, E>> cases = {
      {pool.add({q(5, 2), pool.mul({q(1, 2), w})}), elem(mpq_class(5, 2), mpq_class(1, 2))},
      {sq(n(52)), elem(0, 2)},
      {pool.pow(n(13), q(3, 2)), elem(0, 13)},
      {pool.pow(pool.add({n(1), w}), n(-1)), elem(mpq_class(-1, 12), mpq_class(1, 12))},
      {pool.mul({sq(n(-1)), sq(n(-13))}), elem(0, -1)},  // i·i·√13
      {sq(sq(n(169))), elem(0, 1)},
      {pool.pow(sq(n(-1)), n(2)), elem(-1, 0)},
      {sq(n(2)), std::nullopt},
      {pool.add({sq(n(-1)), n(1)}), std::nullopt},
      {pool.pow(n(13), q(1, 4)), std::nullopt},
      {pool.pow(n(2), n(65)), std::nullopt},
      {pool.pow(pool.add({n(1), n(-1)}), n(-1)), std::nullopt},
      {x, std::nullopt},
  };
  for (const auto& [e, want] : cases) EXPECT_EQ(k.value(pool, e), want) << show(e);
}

TEST_F(MatrixTest, ShapeErrorsCarryTheirTexts) {
  auto ragged = Matrix::from_rows({{n(1), n(2)}, {n(3), n(4)}, {n(5), n(6), n(7)}});
  EXPECT_EQ(ragged.error().message(), "dimension mismatch: expected 2 columns, got 3");
  Matrix a = ints({{1, 2, 3}, {4, 5, 6}});
  EXPECT_EQ(a.add(a.transpose(), pool).error().message(),
            "dimension mismatch: 2\u00d73 vs 3\u00d72");
  EXPECT_EQ(a.mul(a, pool).error().message(),
            "dimension mismatch: cannot multiply 2\u00d73 by 2\u00d73");
  EXPECT_EQ(a.det(pool).error().kind, MatrixError::Kind::NotSquare);
  EXPECT_EQ(Matrix::from_rows({{}, {}, {}})->rows, 3u);
  EXPECT_EQ(show(Matrix(std::vector<ExprId>{}, 1, 0)), "[[]]");
}

TEST_F(MatrixTest, ProductsStayRaw) {
  Matrix e = *Matrix(std::vector<ExprId>{}, 2, 0).mul(Matrix(std::vector<ExprId>{}, 0, 3), pool);
  EXPECT_EQ(e, Matrix::zeros(2, 3, pool));
  Matrix one = *Matrix({x}, 1, 1).mul(Matrix({n(2)}, 1, 1), pool);
  EXPECT_EQ(pool.kind(one.data[0]), NodeKind::Mul);
}

TEST_F(MatrixTest, DeterminantSmallCases) {
  EXPECT_EQ(*Matrix().det(pool), n(1));
  const ExprId raw = pool.add({x, n(0)});
  EXPECT_EQ(*Matrix({raw}, 1, 1).det(pool), raw);
  Matrix zero_row = *Matrix::from_rows({{n(0), n(0), n(0)}, {x, n(1), n(2)}, {n(3), x, n(4)}});
  EXPECT_TRUE(is_literal_zero(pool, *zero_row.det(pool)));
}

// The FLINT determinant of a rational grid must be the node the cofactor expansion folds to.
TEST_F(MatrixTest, FlintDeterminantMatchesTheExpansion) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> v(-6, 6);
  for (std::size_t size = 3; size <= 5; ++size) {
    for (int trial = 0; trial < 4; ++trial) {
      std::vector<ExprId> d;
      for (std::size_t k = 0; k < size * size; ++k)
        d.push_back(trial % 2 == 0 ? n(v(rng)) : q(v(rng), 1 + (k % 3)));
      Matrix m(d, size, size);
      EXPECT_EQ(*m.det(pool), *det_cofactor(m, pool)) << show(m);
    }
  }
}

TEST_F(MatrixTest, RankAndSpaces) {
  Matrix m = ints({{0, 0}, {1, 1}});
  EXPECT_EQ(*m.rank(pool), 1u);
  auto rs = *m.row_space(pool);
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(show(rs[0]), "[[1, 1]]");
  EXPECT_EQ(show((*m.column_space(pool))[0]), "[[0], [1]]");
  EXPECT_EQ(*ints({{1, 2}, {2, 4}}).rank(pool), 1u);
  EXPECT_EQ(*Matrix().rank(pool), 0u);
  // Column 0's pivot is exchanged up from row 2, which sends row 0 down past row 1: row 1 takes
  // column 1's pivot, so the basis is rows 1 and 2, not the first independent rows 0 and 2.
  const Matrix swapped = ints({{0, 1}, {0, 2}, {1, 0}});
  const auto space = swapped.row_space(pool);
  std::vector<std::string> basis;
  for (const Matrix& r : *space) basis.push_back(show(r));
  EXPECT_EQ(basis, (std::vector<std::string>{"[[0, 2]]", "[[1, 0]]"}));
  EXPECT_EQ(linalg_rank(swapped, pool)->pivot_columns, (std::vector<std::size_t>{0, 1}));
  // A float entry takes the symbolic regime, where it is the binary rational it holds:
  // 0.5·2 − 1·1 = 0, while 0.5·3 − 1·1 is not.
  Matrix f = *Matrix::from_rows({{pool.float_(0.5, 53), n(1)}, {n(1), n(2)}});
  EXPECT_EQ(*f.rank(pool), 1u);
  Matrix g = *Matrix::from_rows({{pool.float_(0.5, 53), n(1)}, {n(1), n(3)}});
  EXPECT_EQ(*g.rank(pool), 2u);
}

TEST_F(MatrixTest, LuOfTheWorkedExamples) {
  auto r = *ints({{1, 2}, {3, 4}}).lu(pool);
  EXPECT_EQ(r.perm, (std::vector<std::size_t>{1, 0}));
  EXPECT_EQ(show(r.l), "[[1, 0], [1/3, 1]]");
  EXPECT_EQ(show(r.u), "[[3, 4], [0, 2/3]]");
  EXPECT_TRUE(all_rational_nodes(r.l) && all_rational_nodes(r.u));
  Matrix m = ints({{2, 0, 0}, {1, 0, 1}, {2, 1, 0}});
  auto s = *m.lu(pool);
  EXPECT_EQ(s.perm, (std::vector<std::size_t>{0, 2, 1}));
  EXPECT_EQ(show(s.l), "[[1, 0, 0], [1, 1, 0], [1/2, 0, 1]]");
  Matrix pm = ints({{2, 0, 0}, {2, 1, 0}, {1, 0, 1}});
  EXPECT_EQ(values(pm), product(s.l, s.u));
  auto sym = *Matrix::from_rows({{n(0), n(1)}, {x, n(2)}})->lu(pool);
  EXPECT_EQ(sym.perm, (std::vector<std::size_t>{1, 0}));
}

TEST_F(MatrixTest, InverseBothRegimes) {
  Matrix inv = *ints({{1, 2}, {3, 4}}).inverse(pool);
  EXPECT_EQ(show(inv), "[[-2, 1], [3/2, -1/2]]");
  EXPECT_TRUE(all_rational_nodes(inv));
  EXPECT_EQ(std::get<MatrixError>(ints({{1, 2}, {2, 4}}).inverse(pool).error()).kind, MatrixError::Kind::SingularMatrix);
  EXPECT_EQ(std::get<MatrixError>(Matrix::from_rows({{x, x}, {x, x}})->inverse(pool).error()).kind,
            MatrixError::Kind::SingularMatrix);
  EXPECT_EQ(std::get<MatrixError>(ints({{1, 2, 3}}).inverse(pool).error()).kind, MatrixError::Kind::NotSquare);
  Matrix m = ints({{2, 1, 0}, {1, 3, 1}, {0, 1, 4}});
  auto id = values(Matrix::identity(3, pool));
  EXPECT_EQ(product(m, *m.inverse(pool)), id);
}

// The exact zero test decides constants of square roots of rationals and floats (the binary
// rationals they hold) in both directions; a non-zero value (or one it cannot decide) is never
// called zero.
TEST_F(MatrixTest, ExactZeroOfSquareRoots) {
  const auto sqrt_of = [&](ExprId a) { return pool.func("sqrt", {a}); };
  const auto neg = [&](ExprId a) { return pool.mul({n(-1), a}); };
  const ExprId r2 = sqrt_of(n(2)), r3 = sqrt_of(n(3)), r6 = sqrt_of(n(6)), i = sqrt_of(n(-1));
  const struct {
    ExprId e;
    bool zero;
  } cases[] = {
      {pool.add({pool.mul({neg(r2), neg(r2)}), n(-2)}), true},            // −√2·−√2 − 2
      {pool.add({pool.pow(r3, n(2)), n(-3)}), true},
      {pool.add({sqrt_of(n(8)), neg(pool.mul({n(2), r2}))}), true},       // √8 = 2√2
      {pool.add({pool.mul({sqrt_of(q(1, 2)), r2}), n(-1)}), true},
      {pool.add({pool.mul({sqrt_of(n(-2)), sqrt_of(n(-3))}), r6}), true},  // i√2·i√3 = −√6
      {pool.add({pool.mul({i, i}), n(1)}), true},
      {pool.add({pool.mul({n(2), pool.pow(r2, n(-1))}), neg(r2)}), true},  // 2/√2 = √2
      {pool.add({pool.pow(n(2), q(3, 2)), neg(pool.mul({n(2), r2}))}), true},
      {sqrt_of(pool.add({n(-3), pool.pow(r3, n(2))})), true},             // √(3 − 3)
      {pool.add({sqrt_of(pool.add({n(1), pool.pow(r2, n(2))})), neg(r3)}), true},
      {n(0), true},
      {pool.add({r2, r3}), false},
      {pool.add({r6, neg(pool.mul({r2, r3, i}))}), false},
      {pool.add({pool.pow(r2, n(2)), n(-1)}), false},
      {pool.pow(pool.add({r2, neg(r2)}), n(-1)), false},                   // 1/0: no value
      {pool.add({pool.mul({x, r2}), neg(pool.mul({x, r2}))}), false},     // not a constant
      {pool.add({pool.float_(1.5, 53), q(-3, 2)}), true},                // 1.5 is 3/2 in binary
      {pool.add({pool.float_(0.1, 53), q(-1, 10)}), false},              // 0.1 is not 1/10
      {pool.add({pool.float_(0.1, 200), q(-1, 10)}), false},             // nor at 200 bits
      {pool.mul({pool.float_(-0.0, 53), r2}), true},
      {pool.add({pool.float_(0.5, 53), neg(pool.mul({sqrt_of(q(1, 2)), sqrt_of(q(1, 2))}))}),
       true},
      {pool.add({pool.float_(std::nan(""), 53), n(1)}), false},          // NaN is no number
      {sqrt_of(r2), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_exact_zero(pool, c.e), c.zero) << show(c.e);
}

// Floats inside symbolic entries are the binary rationals they hold, for the zero test and the
// sign test alike; a NaN or an infinity is no number, and is not decided.
TEST_F(MatrixTest, FloatsInEntriesAreTheirBinaryRationals) {
  const auto f = [&](double v) { return pool.float_(v, 53); };
  const auto minus = [&](ExprId a, ExprId b) { return pool.add({a, pool.mul({n(-1), b})}); };
  const struct {
    ExprId e;
    Zeroness z;
  } cases[] = {
      {pool.mul({f(0.0), x}), Zeroness::Zero},
      {pool.mul({f(-0.0), pool.func("sin", {x})}), Zeroness::Zero},
      {minus(pool.mul({f(0.5), x}), pool.mul({q(1, 2), x})), Zeroness::Zero},
      {minus(pool.pow(x, f(2.0)), pool.mul({x, x})), Zeroness::Zero},
      {minus(pool.mul({f(1.0), f(4.0)}), pool.mul({f(2.0), f(2.0)})), Zeroness::Zero},
      {minus(pool.mul({f(0.1), x}), pool.mul({q(1, 10), x})), Zeroness::NonZero},
      {pool.mul({f(1e-300), x}), Zeroness::NonZero},
      {pool.mul({f(std::nan("")), x}), Zeroness::Undecided},
      {pool.add({f(INFINITY), n(1)}), Zeroness::Undecided},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_zero(pool, c.e), c.z) << show(c.e);
  EXPECT_EQ(exact_real_sign(pool, pool.add({f(-1.0), n(1)})), 0);
  EXPECT_EQ(exact_real_sign(pool, pool.add({f(0.1), q(-1, 10)})), 1);  // 0.1 lies above 1/10
  EXPECT_EQ(exact_real_sign(pool, f(-0.25)), -1);
  EXPECT_FALSE(exact_real_sign(pool, f(-INFINITY)).has_value());
}

TEST_F(MatrixTest, QrOfAColumn) {
  auto qr = *ints({{3}, {4}}).qr(pool);
  EXPECT_EQ(show(qr.r), "[[5]]");
  EXPECT_EQ(show(qr.q.simplify(pool)), "[[3/5], [4/5]]");
  auto dep = *ints({{3, 6}, {4, 8}}).qr(pool);
  EXPECT_EQ(dep.r.at(0, 1), simp(pool, n(10)));
}

TEST_F(MatrixTest, Cholesky) {
  Matrix l = *ints({{4, 2}, {2, 5}}).cholesky(pool);
  EXPECT_EQ(show(l), "[[2, 0], [1, 2]]");
  EXPECT_TRUE(all_rational_nodes(l));
  // L·Lᵀ is symmetric: a matrix that is not has no factor (its lower triangle alone would give
  // one of another matrix).
  for (auto bad : {ints({{1, 2}, {2, 1}}), ints({{0}}), ints({{4, 100}, {2, 5}}),
                   ints({{1, 0}, {1, 7}}), ints({{6, 2}, {3, 6}})})
    EXPECT_EQ(bad.cholesky(pool).error().kind, LinearAlgebraError::Kind::NotSpd);
  EXPECT_EQ(ints({{1, 2, 3}}).cholesky(pool).error().kind, LinearAlgebraError::Kind::NotSquare);
}

// [[2]] is positive definite though 2 has no rational root: the root is written symbolically.
TEST_F(MatrixTest, CholeskyOfANonSquarePivotIsNotRefused) {
  auto l = ints({{2}}).cholesky(pool);
  ASSERT_TRUE(l.has_value());
  EXPECT_EQ(l->data[0], simp(pool, pool.func("sqrt", {n(2)})));
  auto l2 = ints({{4, 2}, {2, 3}}).cholesky(pool);
  ASSERT_TRUE(l2.has_value());
  EXPECT_EQ(show(l2->at(0, 0)), "2");
}

TEST_F(MatrixTest, EigenvaluesInTextOrder) {
  auto ev = *ints({{2, 0}, {0, 10}}).eigenvals(pool);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(show(ev[0].value), "10");
  EXPECT_EQ(show(ev[1].value), "2");
  EXPECT_EQ(pool.kind(ev[0].value), NodeKind::Rational);
  auto twice = *ints({{1, 0}, {0, 1}}).eigenvals(pool);
  ASSERT_EQ(twice.size(), 1u);
  EXPECT_EQ(twice[0].multiplicity, 2u);
  auto cubic = ints({{0, 0, 2}, {1, 0, 0}, {0, 1, 0}}).eigenvals(pool);
  EXPECT_EQ(cubic.error().message(),
            "irreducible characteristic factor of degree 3; only degrees 1\u20132 are supported");
  EXPECT_EQ(Matrix::from_rows({{x, n(1)}, {n(0), n(1)}})->eigenvals(pool).error().kind,
            EigenError::Kind::CharPoly);
  EXPECT_EQ(ints({{1, 2, 3}}).eigenvals(pool).error().message(),
            "eigen decomposition requires a square matrix");
  auto a = *ints({{1}}).characteristic_polynomial(pool);
  auto b = *ints({{1}}).characteristic_polynomial(pool);
  EXPECT_NE(a.lambda, b.lambda);
}

TEST_F(MatrixTest, NullspaceVectorsAreAnnihilated) {
  auto v = *ints({{1, 2}, {2, 4}}).nullspace(pool);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(show(v[0]), "[[-2], [1]]");
  EXPECT_EQ(show((*ints({{0, 0}, {3, 6}}).nullspace(pool))[0]), "[[-6], [3]]");
  EXPECT_EQ(ints({{0, 0}, {0, 0}}).nullspace(pool)->size(), 2u);
  Matrix r1 = ints({{1, 2, 3}, {2, 4, 6}, {3, 6, 9}});
  auto basis = *r1.nullspace(pool);
  ASSERT_EQ(basis.size(), 2u);
  EXPECT_EQ(show(basis[0]), "[[-2], [1], [0]]");
  for (const Matrix& b : basis) EXPECT_EQ(product(r1, b), values(Matrix::zeros(3, 1, pool)));
  EXPECT_TRUE(ints({{2, 1, 0}, {1, 3, 1}, {0, 1, 4}}).nullspace(pool)->empty());
  // A Gaussian-rational matrix: the imaginary unit as sqrt(-1).
  const ExprId i = pool.func("sqrt", {n(-1)});
  Matrix g =
      *Matrix::from_rows({{n(1), i, n(0)}, {pool.mul({n(-1), i}), n(1), n(0)}, {n(0), n(0), n(0)}});
  EXPECT_EQ(g.nullspace(pool)->size(), 2u);
}

// The 2×2 closed form assumes a singular matrix; a nonsingular one answered a non-null vector.
TEST_F(MatrixTest, NullspaceOfANonsingularTwoByTwoIsEmpty) {
  EXPECT_TRUE(ints({{1, 2}, {3, 4}}).nullspace(pool)->empty());
  EXPECT_TRUE(ints({{1, 0}, {0, 1}}).nullspace(pool)->empty());
  EXPECT_TRUE(Matrix::from_rows({{x, n(1)}, {n(0), x}})->nullspace(pool)->empty());
}

TEST_F(MatrixTest, Diagonalisation) {
  auto pd = *ints({{2, 0}, {0, 3}}).diagonalize(pool);
  EXPECT_EQ(show(pd.p), "[[-1, 0], [0, -1]]");
  EXPECT_EQ(show(pd.form), "[[2, 0], [0, 3]]");
  auto ev = *ints({{1, 1}, {0, 1}}).eigenvects(pool);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].multiplicity, 2u);
  EXPECT_EQ(ev[0].vectors.size(), 1u);
  EXPECT_EQ(ints({{1, 1}, {0, 1}}).diagonalize(pool).error().kind,
            EigenError::Kind::NotDiagonalizable);
  EXPECT_EQ(Matrix().diagonalize(pool).error().kind, EigenError::Kind::NoEigenvectors);
}

TEST_F(MatrixTest, RewriteISquared) {
  const ExprId i = pool.func("sqrt", {n(-1)});
  EXPECT_EQ(rewrite_i_squared(pool.pow(i, n(2)), pool), n(-1));
  const ExprId cube = pool.pow(i, n(3));
  EXPECT_EQ(rewrite_i_squared(cube, pool), cube);
  const ExprId inside = pool.func("f", {pool.pow(i, n(2))});
  EXPECT_EQ(rewrite_i_squared(inside, pool), inside);
}

TEST_F(MatrixTest, MinimalPolynomial) {
  auto half = *Matrix({q(1, 2)}, 1, 1).minimal_polynomial(pool);
  EXPECT_EQ(coeffs(half.poly, half.lambda), (std::vector<std::int64_t>{-1, 2}));
  auto d = *ints({{1, 0}, {0, 2}}).minimal_polynomial(pool);
  EXPECT_EQ(coeffs(d.poly, d.lambda), (std::vector<std::int64_t>{2, -3, 1}));
  auto z = *Matrix::zeros(3, 3, pool).minimal_polynomial(pool);
  EXPECT_EQ(coeffs(z.poly, z.lambda), (std::vector<std::int64_t>{0, 1}));
  auto nil = *ints({{0, 1}, {0, 0}}).minimal_polynomial(pool);
  EXPECT_EQ(coeffs(nil.poly, nil.lambda), (std::vector<std::int64_t>{0, 0, 1}));
  auto j = *ints({{2, 1, 0}, {0, 2, 0}, {0, 0, 3}}).minimal_polynomial(pool);  // (λ−2)²(λ−3)
  EXPECT_EQ(coeffs(j.poly, j.lambda), (std::vector<std::int64_t>{-12, 16, -7, 1}));
  EXPECT_EQ(Matrix().minimal_polynomial(pool).error().kind, LinearAlgebraError::Kind::Nullspace);
  EXPECT_EQ(Matrix::from_rows({{x}})->minimal_polynomial(pool).error().kind,
            LinearAlgebraError::Kind::CharPoly);
}

TEST_F(MatrixTest, RationalCanonicalForm) {
  Matrix m = ints({{0, 1}, {-2, -3}});
  auto pc = *m.rational_canonical_form(pool);
  EXPECT_EQ(show(pc.form), "[[0, -2], [1, -3]]");
  EXPECT_EQ(show(pc.p.simplify(pool)), "[[1, 0], [0, -2]]");
  auto two = *ints({{2, 0}, {0, 2}}).rational_canonical_form(pool);
  EXPECT_EQ(show(two.form), "[[2, 0], [0, 2]]");
  EXPECT_EQ(
      Matrix::from_rows({{pool.pow(n(2), n(-1))}})->rational_canonical_form(pool).error().kind,
      LinearAlgebraError::Kind::NonRationalEntry);
  EXPECT_EQ(Matrix().rational_canonical_form(pool).error().kind,
            LinearAlgebraError::Kind::NonRationalDecomposition);
}

// e₂'s chain for [[3,0,0],[0,2,1],[0,0,2]] spans only two dimensions; taking it left P singular.
// The unit vectors and their pairs hold no start for the others (diag(1, 2, 3) needs
// e₀ + e₁ + e₂; for [[1,2,0],[0,1,0],[0,0,1]] e₀ goes to x − 1 and every chain left falls back
// into its span), so their starts come from the Smith transforms.
TEST_F(MatrixTest, FrobeniusTransformIsInvertibleAndSimilar) {
  for (const Matrix& m :
       {ints({{3, 0, 0}, {0, 2, 1}, {0, 0, 2}}), ints({{2, 1, 3}, {0, 1, 4}, {1, 0, 2}}),
        ints({{1, 0, 0}, {0, 1, 2}, {0, 0, 1}}), ints({{1, 2, 0}, {0, 1, 0}, {0, 0, 1}}),
        ints({{1, 0, 0}, {0, 2, 0}, {0, 0, 3}}), ints({{3, 0, 0}, {0, 2, 0}, {0, 0, 2}}),
        ints({{1, 1, 0}, {0, 1, 0}, {0, 0, 1}}),
        ints({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 2}})}) {
    auto pc = m.rational_canonical_form(pool);
    ASSERT_TRUE(pc.has_value()) << show(m) << pc.error().message();
    EXPECT_EQ(*pc->p.rank(pool), m.rows) << show(m);
    EXPECT_EQ(product(m, pc->p), product(pc->p, pc->form)) << show(m);
  }
  auto six = *ints({{1, 0, 0}, {0, 2, 0}, {0, 0, 3}}).rational_canonical_form(pool);
  EXPECT_EQ(show(six.form), "[[0, 0, 6], [1, 0, -11], [0, 1, 6]]");
}

TEST_F(MatrixTest, JordanForm) {
  Matrix m = ints({{2, 1}, {0, 2}});
  auto pj = *m.jordan_form(pool);
  EXPECT_EQ(pj.form, Matrix::from_rows({{q(2, 1), n(1)}, {n(0), q(2, 1)}}).value());
  EXPECT_EQ(values(pj.p), values(Matrix::identity(2, pool)));
  // Two blocks of one size need two different starting vectors.
  for (const Matrix& a : {ints({{2, 1, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 1}, {0, 0, 0, 2}}),
                          ints({{0, 1, 0}, {0, 0, 1}, {0, 0, 0}}), ints({{1, 0}, {0, 2}}),
                          ints({{5, 4, 2, 1}, {0, 1, -1, -1}, {-1, -1, 3, 0}, {1, 1, -1, 2}})}) {
    auto r = a.jordan_form(pool);
    ASSERT_TRUE(r.has_value()) << show(a);
    EXPECT_EQ(*r->p.rank(pool), a.rows) << show(a);
    EXPECT_EQ(product(a, r->p), product(r->p, r->form)) << show(a);
  }
  EXPECT_EQ(ints({{0, 0, 2}, {1, 0, 0}, {0, 1, 0}}).jordan_form(pool).error().message(),
            "irreducible factor of degree 3 in minimal polynomial");
  EXPECT_EQ(Matrix().jordan_form(pool).error().kind, LinearAlgebraError::Kind::Nullspace);
}

TEST_F(MatrixTest, MatrixExponential) {
  auto d = *ints({{1, 0}, {0, 2}}).matrix_exp(pool);
  EXPECT_EQ(show(d.simplify(pool)), show(Matrix::from_rows({{pool.func("exp", {q(1, 1)}), n(0)},
                                                            {n(0), pool.func("exp", {q(2, 1)})}})
                                             ->simplify(pool)));
  // The 14×14 shift: one Jordan block; exp(0)·(13!)⁻¹ in the corner.
  const std::size_t size = 14;
  Matrix shift = Matrix::zeros(size, size, pool);
  for (std::size_t i = 0; i + 1 < size; ++i) shift.data[i * size + i + 1] = n(1);
  auto e = shift.matrix_exp(pool);
  ASSERT_TRUE(e.has_value());
  const ExprId e0 = simp(pool, pool.func("exp", {q(0, 1)}));
  const ExprId corner =
      simp(pool, pool.mul({e0, pool.pow(pool.integer(mpz_class("6227020800")), n(-1))}));
  EXPECT_EQ(simp(pool, e->at(0, size - 1)), corner);
  EXPECT_EQ(ints({{1, 2, 3}}).matrix_exp(pool).error().kind, LinearAlgebraError::Kind::NotSquare);
}

TEST_F(MatrixTest, Jacobian) {
  const ExprId y = pool.symbol("y", Domain::Real);
  auto j = *Matrix::jacobian({pool.mul({x, y}), pool.add({x, y})},
                             {x, y, pool.symbol("z", Domain::Real)}, pool);
  EXPECT_EQ(j.rows, 2u);
  EXPECT_EQ(j.cols, 3u);
  EXPECT_EQ(Matrix::jacobian({pool.func("nosuchfn", {x})}, {x}, pool).error().kind,
            calculus::DiffError::Kind::UnknownFunction);
}

}  // namespace
}  // namespace corvenna::matrix

// ---- flint::minpoly: the polynomial FLINT gives into a fresh output, checked ------------------

namespace corvenna::matrix {
namespace {

// a = s·b·s⁻¹ / d for b block-diagonal of the companion blocks of x − r (k copies) and
// (x − r)², d of `bits` bits: a derogatory rational matrix of minimal polynomial (x − r/d)².
void planted(fmpq_mat_t a, slong k, slong r, flint_bitcnt_t bits, std::mt19937_64& rng) {
  const slong n = k + 2;
  fmpq_mat_t b, s, si, t;
  fmpq_mat_init(b, n, n);
  fmpq_mat_init(s, n, n);
  fmpq_mat_init(si, n, n);
  fmpq_mat_init(t, n, n);
  for (slong i = 0; i < k; ++i) fmpq_set_si(fmpq_mat_entry(b, i, i), r, 1);
  fmpq_set_si(fmpq_mat_entry(b, k, k + 1), -r * r, 1);   // companion of x² − 2rx + r²
  fmpq_set_si(fmpq_mat_entry(b, k + 1, k), 1, 1);
  fmpq_set_si(fmpq_mat_entry(b, k + 1, k + 1), 2 * r, 1);
  do {
    for (slong i = 0; i < n; ++i)
      for (slong j = 0; j < n; ++j)
        fmpq_set_si(fmpq_mat_entry(s, i, j), static_cast<slong>(rng() % 5) - 2, 1);
  } while (fmpq_mat_inv(si, s) == 0);
  fmpq_mat_mul(t, s, b);
  fmpq_mat_mul(a, t, si);
  fmpz_t d;
  fmpz_init(d);
  fmpz_one(d);
  fmpz_mul_2exp(d, d, bits);
  fmpz_sub_ui(d, d, 1);
  fmpq_mat_scalar_div_fmpz(a, a, d);
  fmpz_clear(d);
  for (fmpq_mat_struct* m : {b, s, si, t}) fmpq_mat_clear(m);
}

TEST(FlintMinpoly, DerogatoryRationalMatricesAgreeWithAFreshFlintOutput) {
  std::mt19937_64 rng(77);
  for (flint_bitcnt_t bits : {2u, 20u, 33u, 61u, 100u})
    for (slong k = 0; k < 4; ++k) {
      fmpq_mat_t a;
      fmpq_mat_init(a, k + 2, k + 2);
      planted(a, k, 3, bits, rng);
      fmpq_poly_t got, want;
      fmpq_poly_init(got);
      fmpq_poly_init(want);
      // over a polynomial that already holds something, as a caller's output may
      fmpq_poly_set_si(got, 5);
      ASSERT_TRUE(flint::minpoly(got, a)) << bits << " " << k;
      fmpq_mat_minpoly(want, a);
      EXPECT_TRUE(fmpq_poly_equal(got, want)) << bits << " " << k;
      EXPECT_EQ(fmpq_poly_degree(got), 2);
      fmpq_poly_clear(got);
      fmpq_poly_clear(want);
      fmpq_mat_clear(a);
    }
}

}  // namespace
}  // namespace corvenna::matrix
