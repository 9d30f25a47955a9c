// corvenna/matrix: the FLINT matrix calls that a stop can leave (see exact.hpp).
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/flint/detail/compat.hpp"  // <gmp.h> before the first FLINT header

#include <flint/fmpq_mat.h>
#include <flint/fmpq_poly.h>
#include <flint/fmpz_mat.h>
#include <flint/fmpz_poly.h>

#include "core/flint/mat.hpp"
#include "core/flint/stoppable.hpp"
#include "core/matrix/exact.hpp"

namespace corvenna::matrix::detail {

namespace {

// The entries as GMP values, row by row: what a body on a worker owns in place of the caller's
// matrix.
struct IntegerEntries {
  slong rows = 0, cols = 0;
  std::vector<mpz_class> v;
};

IntegerEntries entries_of(const fmpz_mat_t a) {
  IntegerEntries out{fmpz_mat_nrows(a), fmpz_mat_ncols(a), {}};
  out.v.resize(static_cast<std::size_t>(out.rows * out.cols));
  for (slong i = 0; i < out.rows; ++i)
    for (slong j = 0; j < out.cols; ++j)
      fmpz_get_mpz(out.v[static_cast<std::size_t>(i * out.cols + j)].get_mpz_t(),
                   fmpz_mat_entry(a, i, j));
  return out;
}

void set_entries(fmpz_mat_t out, const IntegerEntries& e) {
  for (slong i = 0; i < e.rows; ++i)
    for (slong j = 0; j < e.cols; ++j)
      fmpz_set_mpz(fmpz_mat_entry(out, i, j),
                   e.v[static_cast<std::size_t>(i * e.cols + j)].get_mpz_t());
}

QRows rows_of(const fmpq_mat_t a) {
  QRows out(static_cast<std::size_t>(fmpq_mat_nrows(a)));
  for (slong i = 0; i < fmpq_mat_nrows(a); ++i) {
    auto& row = out[static_cast<std::size_t>(i)];
    row.resize(static_cast<std::size_t>(fmpq_mat_ncols(a)));
    for (slong j = 0; j < fmpq_mat_ncols(a); ++j)
      fmpq_get_mpq(row[static_cast<std::size_t>(j)].get_mpq_t(), fmpq_mat_entry(a, i, j));
  }
  return out;
}

std::vector<mpz_class> coefficients_of(const fmpz_poly_t p) {
  std::vector<mpz_class> out(static_cast<std::size_t>(fmpz_poly_length(p)));
  for (slong k = 0; k < fmpz_poly_length(p); ++k)
    fmpz_get_mpz(out[static_cast<std::size_t>(k)].get_mpz_t(), p->coeffs + k);
  return out;
}

bool offload(slong n) { return n >= static_cast<slong>(kLongCallDim); }

// work(matrix) on the caller's matrix when the call stays on this thread; else on a worker, on a
// matrix rebuilt from copies of the entries (rational ones through QRows, integer ones through
// IntegerEntries).
template <class Work>
auto on_rationals(const fmpq_mat_t a, bool long_call, Work work) {
  if (!flint::moves_off(long_call)) return work(a);
  return flint::run_stoppable([g = rows_of(a), cols = fmpq_mat_ncols(a), work] {
    const field::QMat m(g, static_cast<std::size_t>(cols));
    return work(m.m);
  });
}

template <class Work>
auto on_integers(const fmpz_mat_t a, bool long_call, Work work) {
  if (!flint::moves_off(long_call)) return work(a);
  return flint::run_stoppable([e = entries_of(a), work] {
    fmpz_mat_t m;
    fmpz_mat_init(m, e.rows, e.cols);
    set_entries(m, e);
    auto out = work(m);
    fmpz_mat_clear(m);
    return out;
  });
}

}  // namespace

std::optional<QRows> stoppable_inverse(const fmpq_mat_t a) {
  const slong n = fmpq_mat_nrows(a);
  return on_rationals(a, offload(n), [n](const fmpq_mat_struct* m) -> std::optional<QRows> {
    field::QMat b(static_cast<std::size_t>(n), static_cast<std::size_t>(n));
    if (fmpq_mat_inv(b.m, m) == 0) return std::nullopt;
    return b.grid();
  });
}

QRows stoppable_rref(const fmpq_mat_t a, slong& rank) {
  const slong rows = fmpq_mat_nrows(a), cols = fmpq_mat_ncols(a);
  auto rref = [rows, cols](const fmpq_mat_struct* m) {
    field::QMat b(static_cast<std::size_t>(rows), static_cast<std::size_t>(cols));
    const slong r = fmpq_mat_rref(b.m, m);
    return std::pair(r, b.grid());
  };
  auto [r, g] = on_rationals(a, offload(std::max(rows, cols)), rref);
  rank = r;
  return std::move(g);
}

namespace {

// The numerator of the polynomial that poly_of(out, m) gives for a square matrix; nothing when
// poly_of answers false.
template <class F>
std::optional<std::vector<mpz_class>> numerator_of(const fmpq_mat_t a, F poly_of) {
  return on_rationals(a, offload(fmpq_mat_nrows(a)), [poly_of](const fmpq_mat_struct* m) {
    fmpq_poly_t p;
    fmpq_poly_init(p);
    const bool ok = poly_of(p, m);
    fmpz_poly_t num;
    fmpz_poly_init(num);
    fmpq_poly_get_numerator(num, p);
    std::optional<std::vector<mpz_class>> out;
    if (ok) out = coefficients_of(num);
    fmpz_poly_clear(num);
    fmpq_poly_clear(p);
    return out;
  });
}

}  // namespace

std::vector<mpz_class> stoppable_charpoly(const fmpq_mat_t a) {
  return *numerator_of(a, [](fmpq_poly_t p, const fmpq_mat_t m) {
    fmpq_mat_charpoly(p, m);
    return true;
  });
}

std::optional<std::vector<mpz_class>> stoppable_minpoly(const fmpq_mat_t a) {
  return numerator_of(a, [](fmpq_poly_t p, const fmpq_mat_t m) { return flint::minpoly(p, m); });
}

FfluProfile stoppable_fflu_profile(const fmpz_mat_t num) {
  const slong rows = fmpz_mat_nrows(num), cols = fmpz_mat_ncols(num);
  return on_integers(num, offload(std::max(rows, cols)), [rows, cols](const fmpz_mat_struct* a) {
    fmpz_mat_t lu;
    fmpz_mat_init(lu, rows, cols);
    FfluProfile out;
    out.perm.resize(static_cast<std::size_t>(rows));
    for (slong i = 0; i < rows; ++i) out.perm[static_cast<std::size_t>(i)] = i;
    fmpz_t den;
    fmpz_init(den);
    out.rank = static_cast<std::size_t>(fmpz_mat_fflu(lu, den, out.perm.data(), a, 0));
    fmpz_clear(den);
    // A pivot row is zero left of its pivot after the one before.
    for (std::size_t i = 0, c = 0; i < out.rank; ++i, ++c) {
      while (fmpz_is_zero(fmpz_mat_entry(lu, static_cast<slong>(i), static_cast<slong>(c)))) ++c;
      out.pivot_columns.push_back(c);
    }
    fmpz_mat_clear(lu);
    return out;
  });
}

std::size_t stoppable_rank(const fmpz_mat_t num) {
  const slong rows = fmpz_mat_nrows(num), cols = fmpz_mat_ncols(num);
  return on_integers(num, offload(std::max(rows, cols)), [](const fmpz_mat_struct* a) {
    // FlintMat's choice of method, on the entries where they are: an empty FlintMat holds them
    // for the call and gives them back before it is cleared.
    flint::FlintMat view(0, 0);
    struct Lent {
      fmpz_mat_struct* slot;
      fmpz_mat_struct own;
      ~Lent() { *slot = own; }
    } lent{view.raw(), *view.raw()};
    *view.raw() = *a;
    return static_cast<std::size_t>(view.rank());
  });
}

mpz_class stoppable_det(const fmpz_mat_t a) {
  return on_integers(a, offload(fmpz_mat_nrows(a)), [](const fmpz_mat_struct* m) {
    fmpz_t d;
    fmpz_init(d);
    fmpz_mat_det(d, m);
    mpz_class out;
    fmpz_get_mpz(out.get_mpz_t(), d);
    fmpz_clear(d);
    return out;
  });
}

}  // namespace corvenna::matrix::detail
