// corvenna/calculus: lazily evaluated formal power series over Q.
//
// A series is a generator of coefficient n and a cache of the coefficients computed so far,
// filled in index order and shared by every copy of the series and by every series built on it.
//
//   Fps e = Fps::exp_series();
//   auto q = Fps::div(e, Fps::cos_series());    // precondition checked here, not later
//   mpq_class c = q->coeff(5);
//
// Depth: a coefficient request first fills the caches of the operands it will read, deepest
// first, with an explicit stack, and a series is released without recursion, so a chain of
// 10^5 operations costs neither C stack on a request nor on release.
//
// Products, inverses, compositions, reversions, exponentials, logarithms and powers compute
// their coefficients in prefixes with FLINT's series routines: a request past the computed
// prefix computes it to max(2 · computed, n + 1) at once, reading the operands that far, and
// coeffs(n) asks for coefficient n − 1 first, so that its n come from one routine call. A long
// prefix is computed on a worker thread that a stop leaves at once (core/flint/stoppable.hpp).
//
// Single-threaded: series and everything built from them stay on one thread.
#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/calculus/error.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::calculus {

using kernel::ExprId;
using kernel::ExprPool;

class Fps;

// The coefficients 0 .. n-1 of the series being defined, read in place (the cache only grows,
// and its entries never move).
class FpsPrefix {
 public:
  FpsPrefix(const std::deque<mpq_class>& cache, std::size_t n) noexcept : cache_(&cache), n_(n) {}
  [[nodiscard]] std::size_t size() const noexcept { return n_; }
  [[nodiscard]] const mpq_class& operator[](std::size_t k) const { return (*cache_)[k]; }

 private:
  const std::deque<mpq_class>* cache_;
  std::size_t n_;
};

class FpsGenerator {
 public:
  virtual ~FpsGenerator() = default;
  // Coefficient n, given the prefix of the series it defines.
  virtual mpq_class coeff(std::uint64_t n, const FpsPrefix& prefix) = 0;
  // The operand series this generator reads for coefficient n, each with the highest index it
  // requests (for filling them ahead, deepest first); none by default.
  virtual void needs(std::uint64_t, std::vector<std::pair<const Fps*, std::uint64_t>>&) const {}
  // Coefficients up to n are about to be requested in index order (after the operands named by
  // needs(n) are filled): a generator that computes whole prefixes at once sizes its next one by
  // it. Nothing by default.
  virtual void reserve(std::uint64_t) {}
};

class Fps {
 public:
  static Fps from_generator(std::unique_ptr<FpsGenerator> g);
  static Fps from_function(std::function<mpq_class(std::uint64_t, const FpsPrefix&)> f);
  static Fps zero();
  static Fps x();
  static Fps constant(mpq_class c);
  static Fps exp_series();
  static Fps sin_series();
  static Fps cos_series();
  static Fps log1p_series();
  static Fps atan_series();
  static Fps binomial_series(mpq_class alpha);
  static Fps from_poly(std::vector<mpq_class> p);
  [[nodiscard]] static std::expected<Fps, FpsError> from_rational(std::vector<mpq_class> p,
                                                                  std::vector<mpq_class> q);
  // Holds the pool: it must outlive the series and everything built on it.
  [[nodiscard]] static std::expected<Fps, FpsError> from_expr(ExprId expr, ExprId var,
                                                              ExprPool& pool);

  [[nodiscard]] mpq_class coeff(std::uint64_t n) const;
  // Coefficient n in place: the reference stays valid as long as the series lives.
  [[nodiscard]] const mpq_class& coeff_ref(std::uint64_t n) const;
  [[nodiscard]] std::vector<mpq_class> coeffs(std::uint64_t n) const;
  // The unsimplified Add of the non-zero terms below `order` and O(var^order).
  [[nodiscard]] ExprId to_expr(ExprId var, std::uint32_t order, ExprPool& pool) const;
  // The number of cached coefficients.
  [[nodiscard]] std::size_t computed() const noexcept;

  [[nodiscard]] Fps add(const Fps& g) const;
  [[nodiscard]] Fps sub(const Fps& g) const;
  [[nodiscard]] Fps mul(const Fps& g) const;
  [[nodiscard]] Fps scale(mpq_class c) const;
  [[nodiscard]] Fps derivative() const;
  [[nodiscard]] Fps integral() const;
  [[nodiscard]] Fps shift(std::uint64_t k) const;
  [[nodiscard]] std::expected<Fps, FpsError> div(const Fps& g) const;
  [[nodiscard]] std::expected<Fps, FpsError> inverse() const;
  [[nodiscard]] std::expected<Fps, FpsError> compose(const Fps& g) const;
  [[nodiscard]] std::expected<Fps, FpsError> revert() const;
  [[nodiscard]] std::expected<Fps, FpsError> exp() const;
  [[nodiscard]] std::expected<Fps, FpsError> log() const;
  [[nodiscard]] std::expected<Fps, FpsError> pow_one_plus(mpq_class alpha) const;
  [[nodiscard]] std::expected<Fps, FpsError> nth_root(std::uint32_t k) const;

  struct Core;

 private:
  explicit Fps(std::shared_ptr<Core> c) : core_(std::move(c)) {}
  void fill(std::uint64_t n) const;
  std::shared_ptr<Core> core_;
};

// `order` Taylor coefficients at 0 (order 1: coefficient 0 alone, the validation of from_expr).
[[nodiscard]] std::expected<std::vector<mpq_class>, FpsError> fps_expr_coefficients(
    ExprId expr, ExprId var, std::uint64_t order, ExprPool& pool);
// The exact value of a simplified expression, or nothing.
[[nodiscard]] std::optional<mpq_class> fps_eval_rational(ExprId id, const ExprPool& pool);

}  // namespace corvenna::calculus
