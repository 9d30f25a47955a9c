// corvenna/bindings: lat_lll_reduce_rows and guess_relation.
#include <mpfr.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "bindings/entries.hpp"
#include "bindings/errors.hpp"
#include "bindings/glue/nogil.hpp"
#include "bindings/glue/lists.hpp"
#include "bindings/kernel.hpp"
#include "core/lattice/lll.hpp"
#include "core/lattice/pslq.hpp"

namespace corvenna::bindings {

namespace {

// What one call may take on. Reading costs the entries read, and they are held twice (as words
// and as the reduction's integers): 2^26 of them is a couple of gigabytes. A reduction of two or
// more rows works on all of their entries at every one of its up to two million steps, so the
// entries that take part in one are bounded more tightly; a single row is its own reduced basis
// and takes no step.
constexpr std::size_t kMaxReadEntries = std::size_t{1} << 26;
constexpr std::size_t kMaxReducedEntries = std::size_t{1} << 24;

// Refuses past either bound the rows and entries seen so far.
void check_basis_size(std::size_t rows, std::size_t entries) {
  if (entries > kMaxReadEntries)
    glue::raise(PyExc_ValueError, fmt::format("lat_lll_reduce_rows: basis entry count {} exceeds "
                                              "the limit of {}",
                                              entries, kMaxReadEntries));
  if (rows >= 2 && entries > kMaxReducedEntries)
    glue::raise(PyExc_ValueError,
                fmt::format("lat_lll_reduce_rows: {} rows of {} entries in all exceed the limit "
                            "of {} entries for a reduction",
                            rows, entries, kMaxReducedEntries));
}

// The rows, refused past the bounds: a list, tuple or range tells its length before a single
// element is read (range(10**12) would be read for hours). The read steps a pace per entry, so
// many short rows see Ctrl-C and let other threads run too.
std::vector<std::vector<std::int64_t>> basis_rows(const CallArgs& a) {
  std::size_t rows = 0, entries = 0;
  glue::LockedPace pace;
  return glue::extract_list_arg(a, 0, [&](PyObject* row) {
    if (auto n = glue::exact_length(row))
      check_basis_size(rows + 1, *n > SIZE_MAX - entries ? SIZE_MAX : entries + *n);
    std::vector<std::int64_t> r = glue::extract_list(row, [&](PyObject* item) {
      pace.step();
      return glue::to_i64(item);
    });
    ++rows;
    entries += r.size();
    check_basis_size(rows, entries);
    return r;
  });
}

// None (or an omitted optional) as nothing, else the value by conv.
template <class F>
auto optional_arg(const CallArgs& a, std::size_t i, F&& conv)
    -> std::optional<decltype(conv(nullptr))> {
  if (!a.has(i) || a[i] == Py_None) return std::nullopt;
  return a.convert(i, conv);
}

PyRef big_to_py(const mpz_class& v, std::string_view overflow) {
  if (!v.fits_slong_p()) glue::raise(PyExc_OverflowError, overflow);
  return glue::int_to_py(v.get_si());
}

mpz_class py_to_mpz(PyObject* o) { return mpz_class(glue::str_of(o)); }

// A Python int in [0, 2^128).
mpz_class coeff_bound(PyObject* o) {
  if (!PyLong_Check(o)) glue::raise_conversion_error(o, "u128");
  mpz_class v = py_to_mpz(o);
  if (v < 0 || mpz_sizeinbase(v.get_mpz_t(), 2) > 128)
    glue::raise(PyExc_OverflowError, "out of range integral type conversion attempted");
  return v;
}

}  // namespace

PyRef lat_lll_reduce_rows(CallArgs& a) {
  auto rows = basis_rows(a);
  const auto num = optional_arg(a, 1, &glue::to_i64);
  const auto den = optional_arg(a, 2, &glue::to_i64);
  lattice::IntRows basis(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    basis[i].reserve(rows[i].size());
    for (std::int64_t v : rows[i]) basis[i].emplace_back(static_cast<long>(v));
  }
  std::expected<lattice::IntRows, lattice::LatticeError> r;
  if (num && den && *den != 0) {
    mpq_class delta(mpz_class(static_cast<long>(*num)), mpz_class(static_cast<long>(*den)));
    delta.canonicalize();
    r = glue::core(
        [&] { return lattice::lll_reduce_rows_rational(std::move(basis), std::move(delta)); });
  } else {
    r = glue::core([&] { return lattice::lll_reduce_rows(std::move(basis)); });
  }
  lattice::IntRows out = value_or_raise(std::move(r));
  return glue::list_of(out, [](const std::vector<mpz_class>& row) {
    return glue::list_of(
        row, [](const mpz_class& v) { return big_to_py(v, "LLL matrix entry overflows i64"); });
  });
}

PyRef guess_relation(CallArgs& a) {
  PyObject* constants = a[0];
  const std::uint32_t bits = a.has(1) ? u32_arg(a, 1) : 664;
  const std::optional<mpz_class> bound = optional_arg(a, 2, &coeff_bound);
  if (!PyList_Check(constants)) glue::raise(PyExc_TypeError, "constants must be a list");
  if (bits == 0) raise_error(lattice::PslqError::precision(0));
  // The core never works above its cap, so nothing is read more precisely than that: a requested
  // 2^32 − 1 bits would otherwise ask MPFR for gigabytes per constant, past its limit.
  const mpfr_prec_t prec =
      std::max<mpfr_prec_t>(std::min(bits, lattice::kMaxRelationBits), MPFR_PREC_MIN);
  std::vector<Mpfr> values;
  const Py_ssize_t n = PyList_Size(constants);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PyList_GetItem(constants, i);
    const double d = PyFloat_AsDouble(item);
    if (!(d == -1.0 && PyErr_Occurred() != nullptr)) {
      values.push_back(Mpfr::from_double(d, prec));
      continue;
    }
    PyErr_Clear();
    if (!PyUnicode_Check(item))
      glue::raise(PyExc_TypeError, "each constant must be a float or decimal string");
    std::string text = glue::utf8_of(item);
    const auto not_space = [](unsigned char c) { return std::isspace(c) == 0; };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), not_space));
    text.erase(std::find_if(text.rbegin(), text.rend(), not_space).base(), text.end());
    Mpfr v(prec);
    if (text.empty() || mpfr_set_str(v.get(), text.c_str(), 10, MPFR_RNDN) != 0)
      glue::raise(PyExc_ValueError, "could not parse decimal string as floating constant");
    values.push_back(std::move(v));
  }
  auto rel = value_or_raise(glue::core([&] { return lattice::guess_integer_relation(values, bits, bound); }));
  if (!rel) return py_none();
  return glue::list_of(*rel, [](const mpz_class& v) {
    return big_to_py(v, "coefficient overflows i64; report for bigint output");
  });
}

}  // namespace corvenna::bindings
