#include "core/flint/integer.hpp"

#include <utility>

#include "core/base/fatal.hpp"
#include "core/flint/detail/text.hpp"

namespace corvenna::flint {

// GMP and FLINT exchange integers directly (fmpz_set_mpz / fmpz_get_mpz): the value is the same
// as through decimal text, at linear instead of quadratic cost.
FlintInteger FlintInteger::from_integer(const mpz_class& value) {
  FlintInteger r;
  fmpz_set_mpz(r.v_, value.get_mpz_t());
  return r;
}

mpz_class FlintInteger::to_integer() const {
  mpz_class r;
  fmpz_get_mpz(r.get_mpz_t(), v_);
  return r;
}

FlintInteger FlintInteger::add(const FlintInteger& b) const {
  FlintInteger r;
  fmpz_add(r.v_, v_, b.v_);
  return r;
}
FlintInteger FlintInteger::sub(const FlintInteger& b) const {
  FlintInteger r;
  fmpz_sub(r.v_, v_, b.v_);
  return r;
}
FlintInteger FlintInteger::mul(const FlintInteger& b) const {
  FlintInteger r;
  fmpz_mul(r.v_, v_, b.v_);
  return r;
}
FlintInteger FlintInteger::neg() const {
  FlintInteger r;
  fmpz_neg(r.v_, v_);
  return r;
}

FlintInteger FlintInteger::add_consume(FlintInteger&& b) && {
  FlintInteger other = std::move(b);
  fmpz_add(v_, v_, other.v_);
  return std::move(*this);
}
FlintInteger FlintInteger::sub_consume(FlintInteger&& b) && {
  FlintInteger other = std::move(b);
  fmpz_sub(v_, v_, other.v_);
  return std::move(*this);
}
FlintInteger FlintInteger::mul_consume(FlintInteger&& b) && {
  FlintInteger other = std::move(b);
  fmpz_mul(v_, v_, other.v_);
  return std::move(*this);
}
FlintInteger FlintInteger::neg_consume() && {
  fmpz_neg(v_, v_);
  return std::move(*this);
}

std::expected<FlintInteger, FlintError> FlintInteger::div(const FlintInteger& b) const {
  if (b.is_zero()) return std::unexpected(FlintError{FlintError::Kind::DivisionByZero});
  FlintInteger r;
  fmpz_tdiv_q(r.v_, v_, b.v_);
  return r;
}
std::expected<FlintInteger, FlintError> FlintInteger::div_consume(FlintInteger&& b) && {
  FlintInteger other = std::move(b);
  if (other.is_zero()) return std::unexpected(FlintError{FlintError::Kind::DivisionByZero});
  fmpz_tdiv_q(v_, v_, other.v_);
  return std::move(*this);
}

std::expected<FlintInteger, FlintError> FlintInteger::rem(const FlintInteger& b) const {
  if (b.is_zero()) return std::unexpected(FlintError{FlintError::Kind::DivisionByZero});
  FlintInteger q, r;
  fmpz_tdiv_qr(q.v_, r.v_, v_, b.v_);
  return r;
}
std::expected<FlintInteger, FlintError> FlintInteger::rem_consume(FlintInteger&& b) && {
  FlintInteger other = std::move(b);
  if (other.is_zero()) return std::unexpected(FlintError{FlintError::Kind::DivisionByZero});
  FlintInteger q, r;
  fmpz_tdiv_qr(q.v_, r.v_, v_, other.v_);
  return r;
}

FlintInteger FlintInteger::gcd(const FlintInteger& b) const {
  FlintInteger r;
  fmpz_gcd(r.v_, v_, b.v_);
  return r;
}

std::expected<FlintInteger, FlintError> FlintInteger::pow_ui(std::uint64_t e) const {
  // |a| <= 1 stays small for every e. Otherwise |a^e| < 2^(e·ceil(log2 |a|) + 1), and
  // ceil(log2 |a|) is the bit length of |a| - 1.
  if (!fmpz_is_zero(v_) && !fmpz_is_pm1(v_)) {
    FlintInteger m;
    fmpz_abs(m.v_, v_);
    fmpz_sub_ui(m.v_, m.v_, 1);
    const std::uint64_t log2_ceil = fmpz_bits(m.v_);
    if (e > (kMaxResultBits - 1) / log2_ceil) {
      return std::unexpected(FlintError{FlintError::Kind::ResultTooLarge});
    }
  }
  FlintInteger r;
  fmpz_pow_ui(r.v_, v_, static_cast<ulong>(e));
  return r;
}

std::string FlintInteger::to_string() const {
  return detail::take_flint_text(fmpz_get_str(nullptr, 10, v_), "<err>");
}

FlintInteger FlintIntFactors::prime_at(std::uint64_t i) const {
  if (i >= len()) corvenna::fatal("FlintIntFactors: factor index out of range");
  return FlintInteger::from_fmpz(f_->p + i);
}

std::uint64_t FlintIntFactors::exp_at(std::uint64_t i) const {
  if (i >= len()) corvenna::fatal("FlintIntFactors: factor index out of range");
  return f_->exp[i];
}

}  // namespace corvenna::flint
