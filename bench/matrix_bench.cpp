// Benchmarks of exact linear algebra, the normal forms and LLL.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "core/kernel/pool.hpp"
#include "core/lattice/lll.hpp"
#include "core/matrix/eigen.hpp"
#include "core/matrix/linear_algebra.hpp"
#include "core/matrix/normal_form.hpp"

namespace {

using corvenna::kernel::Domain;
using corvenna::kernel::ExprPool;
using corvenna::matrix::Matrix;

// Fills an n by n matrix with random quotients, numerators from -9 to 9 over denominators from 1
// to 4, so zeros and whole numbers occur too. The entries are ids in the given pool, which must
// outlive the matrix and be the one passed to its methods. Each caller has its own seed, so the
// rows work on different matrices.
Matrix rational_matrix(ExprPool& pool, std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> v(-9, 9), d(1, 4);
  std::vector<corvenna::kernel::ExprId> e;
  for (std::size_t k = 0; k < n * n; ++k) e.push_back(pool.rational_i32(v(rng), d(rng)));
  return Matrix(std::move(e), n, n);
}

// The pool lives through all iterations, so result nodes interned by the first call are already
// there for the later ones. The same holds for the other rows that pass a pool.
void BM_RationalDet(benchmark::State& state) {
  ExprPool pool;
  const Matrix m = rational_matrix(pool, static_cast<std::size_t>(state.range(0)), 1);
  for (auto _ : state) benchmark::DoNotOptimize(m.det(pool));
}
BENCHMARK(BM_RationalDet)->Arg(5)->Arg(20)->Arg(100);

void BM_RationalRank(benchmark::State& state) {
  ExprPool pool;
  const Matrix m = rational_matrix(pool, static_cast<std::size_t>(state.range(0)), 2);
  for (auto _ : state) benchmark::DoNotOptimize(m.rank(pool));
}
BENCHMARK(BM_RationalRank)->Arg(5)->Arg(20)->Arg(100);

void BM_RationalInverse(benchmark::State& state) {
  ExprPool pool;
  const Matrix m = rational_matrix(pool, static_cast<std::size_t>(state.range(0)), 3);
  for (auto _ : state) benchmark::DoNotOptimize(m.inverse(pool));
}
BENCHMARK(BM_RationalInverse)->Arg(5)->Arg(20)->Arg(100);

void BM_RationalMinimalPolynomial(benchmark::State& state) {
  ExprPool pool;
  const Matrix m = rational_matrix(pool, static_cast<std::size_t>(state.range(0)), 4);
  for (auto _ : state) benchmark::DoNotOptimize(m.minimal_polynomial(pool));
}
BENCHMARK(BM_RationalMinimalPolynomial)->Arg(3)->Arg(12)->Arg(100);

// Integer entries in [-20, 20], as the peers' rows: FLINT's minimal polynomial is a small part of
// the call at n = 3, where building the result expression shows.
void BM_IntegerMinimalPolynomial(benchmark::State& state) {
  ExprPool pool;
  const auto n = static_cast<std::size_t>(state.range(0));
  std::mt19937 rng(6);
  std::uniform_int_distribution<int> v(-20, 20);
  std::vector<corvenna::kernel::ExprId> e;
  for (std::size_t k = 0; k < n * n; ++k) e.push_back(pool.integer_i32(v(rng)));
  const Matrix m(std::move(e), n, n);
  for (auto _ : state) benchmark::DoNotOptimize(m.minimal_polynomial(pool));
}
BENCHMARK(BM_IntegerMinimalPolynomial)->Arg(3)->Arg(6);

// The characteristic polynomial is the cofactor expansion of det(λI − M): its cost grows as 2^n.
void BM_CharacteristicPolynomial(benchmark::State& state) {
  ExprPool pool;
  const Matrix m = rational_matrix(pool, static_cast<std::size_t>(state.range(0)), 5);
  for (auto _ : state) benchmark::DoNotOptimize(m.characteristic_polynomial(pool));
}
// By the 2^n growth, going from n = 3 to n = 9 costs about 64 times as much, so the sizes stay far
// below the 100 of the determinant row.
BENCHMARK(BM_CharacteristicPolynomial)->Arg(3)->Arg(6)->Arg(9);

void BM_Eigenvals(benchmark::State& state) {
  ExprPool pool;
  Matrix m = Matrix::zeros(8, 8, pool);  // upper triangular: eight rational eigenvalues
  // Starting j at i leaves the zeros below the diagonal in place. The diagonal holds i + 1, so the
  // eigenvalues are 1 to 8, all distinct; the first row reads 1, 1, 2, 3 and so on up to 7.
  for (std::size_t i = 0; i < 8; ++i)
    for (std::size_t j = i; j < 8; ++j)
      m.data[i * 8 + j] = pool.integer_i64(static_cast<long>(i == j ? i + 1 : i + j));
  for (auto _ : state) benchmark::DoNotOptimize(m.eigenvals(pool));
}
BENCHMARK(BM_Eigenvals);

// With n = 6 the multiples of 7 are exactly the diagonal positions (0, 7, 14, 21, 28, 35), because
// 7 = n + 1. The determinant is thus a polynomial in six different symbols, x0 to x35, with
// integers from 0 to 4 elsewhere. Changing n alone would move the symbols off the diagonal.
void BM_SymbolicDet(benchmark::State& state) {
  ExprPool pool;
  const std::size_t n = 6;
  std::vector<corvenna::kernel::ExprId> e;
  for (std::size_t k = 0; k < n * n; ++k)
    e.push_back(k % 7 == 0 ? pool.symbol("x" + std::to_string(k), Domain::Real)
                           : pool.integer_i64(static_cast<long>(k % 5)));
  const Matrix m(std::move(e), n, n);
  for (auto _ : state) benchmark::DoNotOptimize(m.det(pool));
}
BENCHMARK(BM_SymbolicDet);

// The seed is fixed, so the Smith and Hermite rows reduce the same 10 by 10 matrix and their times
// can be set side by side.
corvenna::matrix::IntMatrix int_matrix(std::size_t n) {
  std::mt19937 rng(4);
  std::uniform_int_distribution<int> v(-20, 20);
  std::vector<std::vector<std::int64_t>> rows(n, std::vector<std::int64_t>(n));
  for (auto& r : rows)
    for (auto& x : r) x = v(rng);
  return *corvenna::matrix::IntMatrix::from_i64_rows(std::move(rows));
}

void BM_SmithInt(benchmark::State& state) {
  const auto a = int_matrix(10);
  for (auto _ : state) benchmark::DoNotOptimize(corvenna::matrix::smith_normal_form_int_matrix(a));
}
BENCHMARK(BM_SmithInt);

void BM_HermiteInt(benchmark::State& state) {
  const auto a = int_matrix(10);
  for (auto _ : state) benchmark::DoNotOptimize(corvenna::matrix::hermite_normal_form_int(a));
}
BENCHMARK(BM_HermiteInt);

// The diagonal lies between 99000 and 101000, while the other entries of a row add up to at most
// 39 · 1000 = 39000 in size at d = 40. The rows are therefore linearly independent and already
// close to orthogonal.
void BM_Lll(benchmark::State& state) {
  const std::size_t d = static_cast<std::size_t>(state.range(0));
  std::mt19937 rng(5);
  std::uniform_int_distribution<long> v(-1000, 1000);
  corvenna::lattice::IntRows rows(d, std::vector<mpz_class>(d));
  for (std::size_t i = 0; i < d; ++i)
    for (std::size_t j = 0; j < d; ++j) rows[i][j] = (i == j ? 100000 : 0) + v(rng);
  for (auto _ : state) benchmark::DoNotOptimize(corvenna::lattice::lll_reduce_rows(rows));
}
BENCHMARK(BM_Lll)->Arg(10)->Arg(20)->Arg(40);

// Knapsack bases: the identity beside a column of random 60-bit weights. Unlike the rows above,
// these are far from reduced and take many exchanges of rows with large Gram numbers.
void BM_LllKnapsack(benchmark::State& state) {
  const std::size_t d = static_cast<std::size_t>(state.range(0));
  std::mt19937_64 rng(5);
  corvenna::lattice::IntRows rows(d, std::vector<mpz_class>(d + 1, 0));
  for (std::size_t i = 0; i < d; ++i) {
    // The identity part makes the rows linearly independent whatever the weights are, even if two
    // of them were equal or one were zero.
    rows[i][i] = 1;
    // Dropping the low 4 of 64 random bits leaves a value below 2^60.
    const std::uint64_t w = rng() >> 4;
    // mpz_class takes an unsigned long but has no overload for unsigned long long, hence the cast;
    // unsigned long must hold 60 bits to keep the weight whole.
    rows[i][d] = static_cast<unsigned long>(w);
  }
  for (auto _ : state) benchmark::DoNotOptimize(corvenna::lattice::lll_reduce_rows(rows));
}
BENCHMARK(BM_LllKnapsack)->Arg(10)->Arg(20)->Arg(30);

}  // namespace
