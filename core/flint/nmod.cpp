#include "core/flint/nmod.hpp"

#include "core/base/fatal.hpp"
#include "core/flint/error.hpp"

namespace corvenna::flint {

NmodPoly::NmodPoly(std::uint64_t modulus) {
  if (modulus == 0) corvenna::fatal("NmodPoly: modulus 0");
  nmod_poly_init(p_, modulus);
}

// The moved-from value stays a valid zero polynomial of the same modulus.
NmodPoly::NmodPoly(NmodPoly&& other) noexcept {
  nmod_poly_init(p_, other.p_->mod.n);
  nmod_poly_swap(p_, other.p_);
}

NmodPoly& NmodPoly::operator=(NmodPoly&& other) noexcept {
  if (this != &other) {
    nmod_poly_clear(p_);
    nmod_poly_init(p_, other.p_->mod.n);
    nmod_poly_swap(p_, other.p_);
  }
  return *this;
}

void NmodPoly::set_coeff(std::uint64_t i, std::uint64_t c) {
  if (i >= kMaxPolyLength) corvenna::fatal("NmodPoly: coefficient index too large");
  nmod_poly_set_coeff_ui(p_, static_cast<slong>(i), c);
}

std::uint64_t NmodPolyFactors::factor(const NmodPoly& p) {
  nmod_poly_factor_clear(f_);
  nmod_poly_factor_init(f_);
  return nmod_poly_factor(f_, p.raw());
}

NmodPoly NmodPolyFactors::factor_at(std::uint64_t modulus, std::uint64_t i) const {
  if (i >= len()) corvenna::fatal("NmodPolyFactors: factor index out of range");
  NmodPoly r(modulus);
  nmod_poly_factor_get_poly(r.raw(), f_, static_cast<slong>(i));
  return r;
}

std::uint64_t NmodPolyFactors::exp_at(std::uint64_t i) const {
  if (i >= len()) corvenna::fatal("NmodPolyFactors: factor index out of range");
  return static_cast<std::uint64_t>(f_->exp[i]);
}

}  // namespace corvenna::flint
