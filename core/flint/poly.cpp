#include "core/flint/poly.hpp"

#include <cmath>
#include <cstdlib>

#include "core/base/decimal.hpp"
#include "core/base/fatal.hpp"
#include "core/flint/detail/text.hpp"

namespace corvenna::flint {
namespace {

std::unexpected<FlintError> error(FlintError::Kind kind) {
  return std::unexpected(FlintError{kind});
}

// ceil(log2 |x|) for x != 0: the bit length of |x| - 1.
std::uint64_t log2_ceil_abs(const fmpz_t x) {
  fmpz_t m;
  fmpz_init(m);
  fmpz_abs(m, x);
  fmpz_sub_ui(m, m, 1);
  const std::uint64_t bits = fmpz_bits(m);
  fmpz_clear(m);
  return bits;
}

}  // namespace

FlintPoly FlintPoly::from_i64_coeffs(std::span<const std::int64_t> coeffs) {
  FlintPoly r;
  const auto n = static_cast<slong>(coeffs.size());
  if (n == 0) return r;
  fmpz_poly_fit_length(r.p_, n);
  for (slong i = 0; i < n; ++i) fmpz_set_si(r.p_->coeffs + i, coeffs[static_cast<std::size_t>(i)]);
  _fmpz_poly_set_length(r.p_, n);
  _fmpz_poly_normalise(r.p_);
  return r;
}

FlintPoly FlintPoly::from_integer_coeffs(std::span<const mpz_class> coeffs) {
  FlintPoly r;
  const auto n = static_cast<slong>(coeffs.size());
  if (n == 0) return r;
  fmpz_poly_fit_length(r.p_, n);
  for (slong i = 0; i < n; ++i) {
    fmpz_set_mpz(r.p_->coeffs + i, coeffs[static_cast<std::size_t>(i)].get_mpz_t());
  }
  _fmpz_poly_set_length(r.p_, n);
  _fmpz_poly_normalise(r.p_);
  return r;
}

std::expected<void, FlintError> FlintPoly::set_coeff(std::uint64_t i, const FlintInteger& c) {
  if (i >= kMaxPolyLength) return error(FlintError::Kind::ResultTooLarge);
  fmpz_poly_set_coeff_fmpz(p_, static_cast<slong>(i), c.raw());
  return {};
}

FlintInteger FlintPoly::coeff(std::uint64_t i) const {
  // FLINT takes a signed index and reads out of bounds for a negative one; past the length the
  // coefficient is 0 anyway.
  if (i >= static_cast<std::uint64_t>(length())) return FlintInteger();
  return FlintInteger::from_fmpz(p_->coeffs + i);
}

std::int64_t FlintPoly::coeff_i64(std::uint64_t i) const noexcept {
  if (i >= static_cast<std::uint64_t>(length())) return 0;
  return fmpz_get_si(p_->coeffs + i);
}

std::vector<std::int64_t> FlintPoly::to_i64_vec() const {
  const auto n = static_cast<std::size_t>(length());
  std::vector<std::int64_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = fmpz_get_si(p_->coeffs + i);
  return out;
}

std::vector<mpz_class> FlintPoly::coefficients() const {
  const auto n = static_cast<std::size_t>(length());
  std::vector<mpz_class> out(n);
  for (std::size_t i = 0; i < n; ++i) fmpz_get_mpz(out[i].get_mpz_t(), p_->coeffs + i);
  return out;
}

FlintInteger FlintPoly::leading_coeff() const {
  if (is_zero()) return FlintInteger();
  return FlintInteger::from_fmpz(p_->coeffs + (length() - 1));
}

FlintPoly FlintPoly::add(const FlintPoly& b) const {
  FlintPoly r;
  fmpz_poly_add(r.p_, p_, b.p_);
  return r;
}
FlintPoly FlintPoly::sub(const FlintPoly& b) const {
  FlintPoly r;
  fmpz_poly_sub(r.p_, p_, b.p_);
  return r;
}
FlintPoly FlintPoly::mul(const FlintPoly& b) const {
  FlintPoly r;
  fmpz_poly_mul(r.p_, p_, b.p_);
  return r;
}
FlintPoly FlintPoly::add_consume(FlintPoly&& b) && {
  FlintPoly other = std::move(b);
  fmpz_poly_add(p_, p_, other.p_);
  return std::move(*this);
}
FlintPoly FlintPoly::sub_consume(FlintPoly&& b) && {
  FlintPoly other = std::move(b);
  fmpz_poly_sub(p_, p_, other.p_);
  return std::move(*this);
}
FlintPoly FlintPoly::mul_consume(FlintPoly&& b) && {
  FlintPoly other = std::move(b);
  fmpz_poly_mul(p_, p_, other.p_);
  return std::move(*this);
}
FlintPoly FlintPoly::neg() const {
  FlintPoly r;
  fmpz_poly_neg(r.p_, p_);
  return r;
}
FlintPoly FlintPoly::scalar_mul(const FlintInteger& c) const {
  FlintPoly r;
  fmpz_poly_scalar_mul_fmpz(r.p_, p_, c.raw());
  return r;
}

std::expected<FlintPoly, FlintError> FlintPoly::scalar_divexact(const FlintInteger& c) const {
  if (c.is_zero()) return error(FlintError::Kind::DivisionByZero);
  const slong n = length();
  for (slong i = 0; i < n; ++i) {
    if (!fmpz_divisible(p_->coeffs + i, c.raw())) return error(FlintError::Kind::InexactDivision);
  }
  FlintPoly r;
  fmpz_poly_scalar_divexact_fmpz(r.p_, p_, c.raw());
  return r;
}

std::expected<FlintPoly, FlintError> FlintPoly::div(const FlintPoly& b) const {
  if (b.is_zero()) return error(FlintError::Kind::DivisionByZero);
  FlintPoly r;
  fmpz_poly_div(r.p_, p_, b.p_);
  return r;
}

std::expected<FlintPoly::PseudoDivRem, FlintError> FlintPoly::pseudo_divrem(
    const FlintPoly& b) const {
  if (b.is_zero()) return error(FlintError::Kind::DivisionByZero);
  PseudoDivRem out{FlintPoly(), FlintPoly(), 0};
  ulong d = 0;
  fmpz_poly_pseudo_divrem(out.quotient.p_, out.remainder.p_, &d, p_, b.p_);
  out.d = d;
  return out;
}

FlintPoly FlintPoly::gcd(const FlintPoly& b) const {
  FlintPoly r;
  fmpz_poly_gcd(r.p_, p_, b.p_);
  return r;
}

std::expected<FlintPoly, FlintError> FlintPoly::pow(std::uint32_t e) const {
  const slong len = length();
  if (e >= 2 && len > 0) {
    // Size of a^e: L = (len − 1)·e + 1 coefficients, each |c| ≤ ‖a‖₁^e, so at most
    // B = e·⌈log2 ‖a‖₁⌉ bits; and at most C(t + e − 1, e) of them non-zero for t non-zero terms.
    using u128 = unsigned __int128;
    const u128 length_out = static_cast<u128>(len - 1) * e + 1;
    if (length_out > kMaxPolyLength) return error(FlintError::Kind::ResultTooLarge);
    fmpz_t norm;
    fmpz_init(norm);
    std::uint64_t terms = 0;
    for (slong i = 0; i < len; ++i) {
      if (fmpz_is_zero(p_->coeffs + i)) continue;
      ++terms;
      if (fmpz_sgn(p_->coeffs + i) > 0) {
        fmpz_add(norm, norm, p_->coeffs + i);
      } else {
        fmpz_sub(norm, norm, p_->coeffs + i);
      }
    }
    const u128 coeff_bits = static_cast<u128>(e) * log2_ceil_abs(norm);
    fmpz_clear(norm);
    u128 nonzero = 1;  // C(e + k, k) for k = 0 … terms − 1, stopped once it reaches L
    for (std::uint64_t k = 1; k < terms && nonzero < length_out; ++k) {
      nonzero = nonzero * (e + k) / k;
    }
    if (nonzero > length_out) nonzero = length_out;
    // One word per coefficient; coefficients past FLINT's small range also hold their limbs.
    const u128 storage = length_out * 64 + (coeff_bits > 62 ? nonzero * coeff_bits : 0);
    if (coeff_bits > kMaxResultBits || storage > kMaxResultBits) {
      return error(FlintError::Kind::ResultTooLarge);
    }
  }
  // x^v·q with q(0) ≠ 0 is raised as q^e shifted by v·e: FLINT's binomial and multinomial
  // methods would otherwise build the full coefficients of (0 + x)^e.
  slong v = 0;
  while (v < len && fmpz_is_zero(p_->coeffs + v)) ++v;
  FlintPoly r;
  if (v == 0 || e < 2) {
    fmpz_poly_pow(r.p_, p_, e);
    return r;
  }
  FlintPoly q;
  fmpz_poly_shift_right(q.p_, p_, v);
  fmpz_poly_pow(r.p_, q.p_, e);
  fmpz_poly_shift_left(r.p_, r.p_, v * static_cast<slong>(e));
  return r;
}

FlintInteger FlintPoly::resultant(const FlintPoly& b) const {
  FlintInteger r;
  fmpz_poly_resultant(r.raw(), p_, b.p_);
  return r;
}

FlintPoly FlintPoly::derivative() const {
  FlintPoly r;
  fmpz_poly_derivative(r.p_, p_);
  return r;
}

mpq_class FlintPoly::eval_rational(const mpq_class& r) const {
  fmpq_t x, y;
  fmpq_init(x);
  fmpq_init(y);
  fmpq_set_mpq(x, r.get_mpq_t());
  fmpz_poly_evaluate_fmpq(y, p_, x);
  mpq_class out;
  fmpq_get_mpq(out.get_mpq_t(), y);
  fmpq_clear(x);
  fmpq_clear(y);
  return out;
}

std::expected<FlintPoly, FlintError> FlintPoly::cyclotomic(std::uint64_t n) {
  // Degree φ(n); its coefficients stay far below a word for every n within the length bound.
  if (n > 0 && n_euler_phi(n) >= kMaxPolyLength) return error(FlintError::Kind::ResultTooLarge);
  FlintPoly r;
  fmpz_poly_cyclotomic(r.p_, n);
  return r;
}

std::expected<FlintPoly, FlintError> FlintPoly::swinnerton_dyer(std::uint64_t n) {
  // Degree N = 2^n; its roots are the sums ±√2 ± √3 ± … ± √p_n, so every coefficient is below
  // (1 + Σ√p_i)^N.
  static constexpr unsigned kPrimes[] = {2,  3,  5,  7,  11, 13, 17, 19, 23, 29, 31, 37, 41,
                                         43, 47, 53, 59, 61, 67, 71, 73, 79, 83, 89, 97, 101};
  if (n >= std::size(kPrimes) || (std::uint64_t{1} << n) >= kMaxPolyLength) {
    return error(FlintError::Kind::ResultTooLarge);
  }
  double root_sum = 0;
  for (std::uint64_t i = 0; i < n; ++i) root_sum += std::sqrt(static_cast<double>(kPrimes[i]));
  const double big_n = std::ldexp(1.0, static_cast<int>(n));
  const double storage = (big_n + 1) * (64 + big_n * std::log2(1 + root_sum));
  if (storage > static_cast<double>(kMaxResultBits)) return error(FlintError::Kind::ResultTooLarge);
  FlintPoly r;
  fmpz_poly_swinnerton_dyer(r.p_, n);
  return r;
}

std::string FlintPoly::to_string() const {
  if (is_zero()) return "0";
  // A coefficient past a million bits makes FLINT's text one long call with no check in it: it
  // runs where a stop ends it (the host's offload), as the decimal texts of big integers do.
  if (static_cast<std::size_t>(std::abs(fmpz_poly_max_bits(p_))) >= kLongDecimalBits) {
    cancel::check();
    return offload::run(
        [](const void* p) {
          return detail::take_flint_text(
              fmpz_poly_get_str_pretty(static_cast<const FlintPoly*>(p)->p_, "x"), "0");
        },
        this);
  }
  return detail::take_flint_text(fmpz_poly_get_str_pretty(p_, "x"), "0");
}

FlintInteger FlintPolyFactors::content() const {
  FlintInteger c;
  fmpz_poly_factor_get_fmpz(c.raw(), f_);
  return c;
}

FlintPoly FlintPolyFactors::factor_at(std::uint64_t i) const {
  if (i >= len()) corvenna::fatal("FlintPolyFactors: factor index out of range");
  FlintPoly p;
  fmpz_poly_factor_get_fmpz_poly(p.raw(), f_, static_cast<slong>(i));
  return p;
}

std::uint32_t FlintPolyFactors::exp_at(std::uint64_t i) const {
  if (i >= len()) corvenna::fatal("FlintPolyFactors: factor index out of range");
  return static_cast<std::uint32_t>(f_->exp[i]);
}

}  // namespace corvenna::flint
