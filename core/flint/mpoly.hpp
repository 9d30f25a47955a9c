// corvenna/flint: multivariate integer polynomials in FLINT: FlintMpolyCtx, FlintMpoly and
// FlintMpolyFactors.
//
// The sparse MultiPoly of core/poly hands gcd, exact division, resultants and factorisation to
// FLINT through these owners. A context fixes the number of variables (lexicographic order,
// variable 0 most significant) and is shared, by reference count, by every polynomial made in it:
// one context per MultiPoly operation.
//
//   FlintMpolyCtx ctx(2);
//   FlintMpoly p(ctx);
//   p.push_term(mpz_class(3), {{2, 1}});   // 3·x0^2·x1
//   p.sort_and_combine();
//   p.to_terms();                          // {[2, 1] -> 3}
//
// Ownership: FlintMpoly owns one fmpz_mpoly and one counted handle of its context; it is
// move-only, clone() deep-copies, and a moved-from value is the zero polynomial of the same
// context. The context is cleared after the last polynomial made in it.
//
// Errors: FLINT aborts on a zero divisor and on results it cannot allocate (the quotient of
// x^(2^40) − 1 by x − 1, the factorisation or resultant of a polynomial of huge degree). gcd,
// divides and resultant answer nothing for those inputs, as they do when FLINT gives up, and
// FlintMpolyFactors::factor answers false. Operands from different contexts, an exponent
// vector of the wrong length and an out-of-range index are programming errors that stop the
// operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <absl/container/btree_map.h>
#include <gmpxx.h>

#include "core/flint/detail/compat.hpp"
#include "core/flint/integer.hpp"

namespace corvenna::flint {

// A shared FLINT multivariate context in lexicographic order. Copies share one context.
class FlintMpolyCtx {
 public:
  // FlintMpolyCtx::new: a context for `nvars` variables.
  explicit FlintMpolyCtx(std::uint64_t nvars);

  [[nodiscard]] std::uint64_t nvars() const noexcept { return block_->nvars; }
  [[nodiscard]] const fmpz_mpoly_ctx_struct* raw() const noexcept { return block_->ctx; }
  // Whether the two handles share one context.
  [[nodiscard]] bool same(const FlintMpolyCtx& other) const noexcept {
    return block_ == other.block_;
  }

 private:
  struct Block {
    explicit Block(std::uint64_t n);
    ~Block();
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    fmpz_mpoly_ctx_t ctx;
    std::uint64_t nvars;
  };
  std::shared_ptr<Block> block_;  // the count is atomic
};

// Exponent vector (context order, trailing zeros removed; the constant monomial is empty) ->
// non-zero coefficient, in lexicographic order of the vectors.
using MpolyTerms = absl::btree_map<std::vector<std::uint32_t>, mpz_class>;

// The terms of a polynomial in FLINT's own order (descending lexicographic), laid flat: one block
// for the exponents and one for the coefficients instead of a key and a number on the heap for
// every term, and a plain value that may cross threads. Zero coefficients are skipped.
struct MpolyFlat {
  std::size_t nvars = 0;
  std::vector<std::uint32_t> exps;  // nvars entries a term, each narrowed to its low 32 bits
  std::vector<std::int64_t> small;  // the coefficient of each term; 0 for one that is in `big`
  std::vector<mpz_class> big;       // the coefficients that do not fit a word, in term order

  [[nodiscard]] std::size_t size() const noexcept { return small.size(); }
};

class FlintMpoly {
 public:
  // FlintMpoly::new: the zero polynomial in `ctx`.
  explicit FlintMpoly(FlintMpolyCtx ctx);
  ~FlintMpoly();
  FlintMpoly(FlintMpoly&& other) noexcept;
  FlintMpoly& operator=(FlintMpoly&& other) noexcept;
  FlintMpoly(const FlintMpoly&) = delete;
  FlintMpoly& operator=(const FlintMpoly&) = delete;

  [[nodiscard]] FlintMpoly clone() const;

  // Appends the term c·x^exps; `exps` holds one exponent per context variable. Terms may come in
  // any order and repeat: sort_and_combine brings the polynomial into canonical form.
  void push_term(const mpz_class& c, std::span<const std::uint64_t> exps);
  void sort_and_combine();

  // The terms; each exponent narrowed to its low 32 bits, zero coefficients skipped. With
  // `check_stop`, a cancel::tick every term: only on the thread that answers the host's poll.
  [[nodiscard]] MpolyTerms to_terms(bool check_stop = false) const;
  // The same terms flat, in FLINT's order.
  [[nodiscard]] MpolyFlat to_flat() const;
  [[nodiscard]] bool is_zero() const noexcept;
  [[nodiscard]] const FlintMpolyCtx& ctx() const noexcept { return ctx_; }

  // The gcd in a's context; nothing when FLINT gives up or the inputs are too large to hand it.
  [[nodiscard]] std::optional<FlintMpoly> gcd(const FlintMpoly& b) const;
  // a / b when b divides a exactly; nothing otherwise (b = 0 included), and nothing when the
  // quotient could be too large to build.
  [[nodiscard]] std::optional<FlintMpoly> divides(const FlintMpoly& b) const;
  // The resultant in variable `var`; nothing when FLINT gives up, `var` is not a variable of
  // the context, or the degrees are too large to hand FLINT.
  [[nodiscard]] std::optional<FlintMpoly> resultant(const FlintMpoly& b, std::uint64_t var) const;

  [[nodiscard]] fmpz_mpoly_struct* raw() noexcept { return p_; }
  [[nodiscard]] const fmpz_mpoly_struct* raw() const noexcept { return p_; }

 private:
  FlintMpolyCtx ctx_;
  fmpz_mpoly_t p_;
};

// The factorisation record of a FlintMpoly: constant (with its denominator) and (base, exponent)
// pairs. Keeps its context alive.
class FlintMpolyFactors {
 public:
  // FlintMpolyFactors::new: an empty record in `ctx`.
  explicit FlintMpolyFactors(FlintMpolyCtx ctx);
  ~FlintMpolyFactors();
  FlintMpolyFactors(const FlintMpolyFactors&) = delete;
  FlintMpolyFactors& operator=(const FlintMpolyFactors&) = delete;

  // Factors p (which must live in the record's context); false when FLINT fails or p's degree is
  // too large to hand FLINT. Any earlier contents are dropped first.
  [[nodiscard]] bool factor(const FlintMpoly& p);
  [[nodiscard]] std::uint64_t len() const noexcept;
  [[nodiscard]] FlintInteger constant() const;
  [[nodiscard]] bool constant_den_is_one() const noexcept;
  // Require i < len().
  [[nodiscard]] std::int64_t exp_at(std::uint64_t i) const;
  [[nodiscard]] FlintMpoly base_at(std::uint64_t i) const;

 private:
  FlintMpolyCtx ctx_;
  fmpz_mpoly_factor_t f_;
};

}  // namespace corvenna::flint
