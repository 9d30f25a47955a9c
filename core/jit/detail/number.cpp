#include "core/jit/detail/number.hpp"

#include <gmp.h>

#include <limits>

namespace corvenna::jit::detail {

namespace {

// mpz_get_d truncates toward zero but is system-dependent beyond the double range, so that case
// is decided here: 1024 bits or fewer always give a finite double.
double mpz_to_double(mpz_srcptr z) noexcept {
  if (mpz_sizeinbase(z, 2) > 1024)
    return mpz_sgn(z) < 0 ? -std::numeric_limits<double>::infinity()
                          : std::numeric_limits<double>::infinity();
  return mpz_get_d(z);
}

}  // namespace

std::optional<double> number_to_f64(const kernel::ExprNode& node) {
  if (const kernel::Integer* i = node.as<kernel::Integer>())
    return mpz_to_double(i->value.get_mpz_t());
  if (const kernel::Rational* r = node.as<kernel::Rational>())
    return mpz_to_double(r->value.get_num_mpz_t()) / mpz_to_double(r->value.get_den_mpz_t());
  if (const kernel::Float* f = node.as<kernel::Float>()) return f->value.to_double();
  return std::nullopt;
}

}  // namespace corvenna::jit::detail
