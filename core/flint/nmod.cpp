#include "core/flint/nmod.hpp"

#include "core/base/fatal.hpp"
#include "core/flint/error.hpp"
#include "core/flint/stoppable.hpp"

namespace corvenna::flint {

// ---- Nmod ---------------------------------------------------------------------------------------

Nmod::Nmod(std::uint64_t n) {
  if (n == 0) corvenna::fatal("Nmod: modulus 0");
  nmod_init(&mod_, n);
}

std::uint64_t Nmod::pow(std::uint64_t a, std::uint64_t e) const noexcept {
  if (mod_.n == 1) return 0;
  return n_powmod2_ui_preinv(reduce(a), e, mod_.n, mod_.ninv);
}

std::uint64_t Nmod::inv(std::uint64_t a) const noexcept {
  a = reduce(a);
  if (a == 0) return 0;
  ulong s = 0;
  return n_gcdinv(&s, a, mod_.n) == 1 ? s : 0;
}

// ---- NmodPoly -----------------------------------------------------------------------------------

namespace {

void check_divisor(const NmodPoly& b, const char* what) {
  if (b.is_zero()) corvenna::fatal(what);
}

}  // namespace

NmodPoly::NmodPoly(std::uint64_t modulus) {
  if (modulus == 0) corvenna::fatal("NmodPoly: modulus 0");
  nmod_poly_init(p_, modulus);
}

NmodPoly::NmodPoly(const nmod_t& mod) noexcept {
  nmod_poly_init_preinv(p_, mod.n, mod.ninv);
}

NmodPoly NmodPoly::from_coeffs(std::uint64_t modulus, std::span<const std::uint64_t> coeffs) {
  NmodPoly r(modulus);
  nmod_poly_fit_length(r.p_, static_cast<slong>(coeffs.size()));
  for (std::size_t i = 0; i < coeffs.size(); ++i) {
    r.p_->coeffs[i] = nmod_reduce(coeffs[i], r.p_->mod);
  }
  r.p_->length = static_cast<slong>(coeffs.size());
  _nmod_poly_normalise(r.p_);
  return r;
}

NmodPoly NmodPoly::constant(std::uint64_t modulus, std::uint64_t c) {
  NmodPoly r(modulus);
  nmod_poly_set_coeff_ui(r.p_, 0, c);
  return r;
}

NmodPoly NmodPoly::interpolate(std::uint64_t modulus, std::span<const std::uint64_t> xs,
                               std::span<const std::uint64_t> ys) {
  if (xs.size() != ys.size()) corvenna::fatal("NmodPoly::interpolate: length mismatch");
  NmodPoly r(modulus);
  nmod_poly_interpolate_nmod_vec(r.p_, xs.data(), ys.data(), static_cast<slong>(xs.size()));
  return r;
}

NmodPoly::NmodPoly(const NmodPoly& other) {
  nmod_poly_init_preinv(p_, other.p_->mod.n, other.p_->mod.ninv);
  nmod_poly_set(p_, other.p_);
}

NmodPoly& NmodPoly::operator=(const NmodPoly& other) {
  if (this != &other) {
    if (p_->mod.n != other.p_->mod.n) {
      nmod_poly_clear(p_);
      nmod_poly_init_preinv(p_, other.p_->mod.n, other.p_->mod.ninv);
    }
    nmod_poly_set(p_, other.p_);
  }
  return *this;
}

// The moved-from value stays a valid zero polynomial of the same modulus.
NmodPoly::NmodPoly(NmodPoly&& other) noexcept {
  nmod_poly_init_preinv(p_, other.p_->mod.n, other.p_->mod.ninv);
  nmod_poly_swap(p_, other.p_);
}

NmodPoly& NmodPoly::operator=(NmodPoly&& other) noexcept {
  if (this != &other) {
    nmod_poly_clear(p_);
    nmod_poly_init_preinv(p_, other.p_->mod.n, other.p_->mod.ninv);
    nmod_poly_swap(p_, other.p_);
  }
  return *this;
}

std::vector<std::uint64_t> NmodPoly::coefficients() const {
  return {p_->coeffs, p_->coeffs + p_->length};
}

void NmodPoly::set_coeff(std::uint64_t i, std::uint64_t c) {
  if (i >= kMaxPolyLength) corvenna::fatal("NmodPoly: coefficient index too large");
  nmod_poly_set_coeff_ui(p_, static_cast<slong>(i), c);
}

NmodPoly NmodPoly::add(const NmodPoly& b) const {
  NmodPoly r(p_->mod);
  nmod_poly_add(r.p_, p_, b.p_);
  return r;
}

NmodPoly NmodPoly::neg() const {
  NmodPoly r(p_->mod);
  nmod_poly_neg(r.p_, p_);
  return r;
}

NmodPoly NmodPoly::mul(const NmodPoly& b) const {
  NmodPoly r(p_->mod);
  nmod_poly_mul(r.p_, p_, b.p_);
  return r;
}

NmodPoly NmodPoly::derivative() const {
  NmodPoly r(p_->mod);
  nmod_poly_derivative(r.p_, p_);
  return r;
}

std::pair<NmodPoly, NmodPoly> NmodPoly::divrem(const NmodPoly& b) const {
  check_divisor(b, "NmodPoly::divrem: division by zero");
  NmodPoly q(p_->mod), r(p_->mod);
  nmod_poly_divrem(q.p_, r.p_, p_, b.p_);
  return {std::move(q), std::move(r)};
}

NmodPoly NmodPoly::monic() const {
  NmodPoly r(p_->mod);
  if (!is_zero()) nmod_poly_make_monic(r.p_, p_);
  return r;
}

NmodPoly NmodPoly::gcd(const NmodPoly& b) const {
  NmodPoly r(p_->mod);
  nmod_poly_gcd(r.p_, p_, b.p_);
  return r;
}

std::tuple<NmodPoly, NmodPoly, NmodPoly> NmodPoly::xgcd(const NmodPoly& b) const {
  NmodPoly g(p_->mod), s(p_->mod), t(p_->mod);
  nmod_poly_xgcd(g.p_, s.p_, t.p_, p_, b.p_);
  return {std::move(g), std::move(s), std::move(t)};
}

NmodPoly NmodPoly::powmod(std::uint64_t e, const NmodPoly& m) const {
  check_divisor(m, "NmodPoly::powmod: modulus polynomial zero");
  NmodPoly r(p_->mod);
  if (m.degree() == 0) return r;
  nmod_poly_powmod_ui_binexp(r.p_, p_, e, m.p_);
  return r;
}

std::uint64_t NmodPoly::eval(std::uint64_t x) const noexcept {
  return nmod_poly_evaluate_nmod(p_, nmod_reduce(x, p_->mod));
}

// ---- NmodMat ------------------------------------------------------------------------------------

NmodMat::NmodMat(std::size_t rows, std::size_t cols, std::uint64_t modulus) {
  if (modulus == 0) corvenna::fatal("NmodMat: modulus 0");
  nmod_mat_init(m_, static_cast<slong>(rows), static_cast<slong>(cols), modulus);
}

std::optional<std::vector<std::uint64_t>> NmodMat::solve(std::span<const std::uint64_t> b) const {
  const slong n = nmod_mat_nrows(m_);
  if (n != nmod_mat_ncols(m_) || static_cast<std::size_t>(n) != b.size())
    corvenna::fatal("NmodMat::solve: shape mismatch");
  if (n == 0) return std::vector<std::uint64_t>{};
  nmod_mat_t rhs, x;
  nmod_mat_init(rhs, n, 1, m_->mod.n);
  nmod_mat_init(x, n, 1, m_->mod.n);
  for (slong i = 0; i < n; ++i) nmod_mat_entry(rhs, i, 0) = b[static_cast<std::size_t>(i)];
  std::optional<std::vector<std::uint64_t>> out;
  if (nmod_mat_solve(x, m_, rhs) != 0) {
    out.emplace(static_cast<std::size_t>(n));
    for (slong i = 0; i < n; ++i) (*out)[static_cast<std::size_t>(i)] = nmod_mat_entry(x, i, 0);
  }
  nmod_mat_clear(x);
  nmod_mat_clear(rhs);
  return out;
}

// ---- NmodPolyFactors ----------------------------------------------------------------------------

std::uint64_t NmodPolyFactors::factor(const NmodPoly& p) {
  using Coeffs = std::vector<mp_limb_t>;
  const auto coeffs_of = [](const nmod_poly_t q) {
    return Coeffs(q->coeffs, q->coeffs + q->length);
  };
  struct Found {
    mp_limb_t lead = 0;
    std::vector<std::pair<Coeffs, slong>> factors;
  };
  const mp_limb_t modulus = p.raw()->mod.n;
  // Below this degree the factorisation takes well under a millisecond.
  const bool offload = nmod_poly_degree(p.raw()) > 64;
  Found found = run_stoppable(
      [coeffs = coeffs_of(p.raw()), modulus, coeffs_of] {
        nmod_poly_t in;
        nmod_poly_init(in, modulus);
        for (std::size_t i = coeffs.size(); i-- > 0;)
          nmod_poly_set_coeff_ui(in, static_cast<slong>(i), coeffs[i]);
        nmod_poly_factor_t f;
        nmod_poly_factor_init(f);
        Found out;
        out.lead = nmod_poly_factor(f, in);
        out.factors.reserve(static_cast<std::size_t>(f->num));
        for (slong i = 0; i < f->num; ++i) out.factors.emplace_back(coeffs_of(f->p + i), f->exp[i]);
        nmod_poly_factor_clear(f);
        nmod_poly_clear(in);
        return out;
      },
      offload);
  // Rebuilt here, in FLINT's order.
  nmod_poly_factor_clear(f_);
  nmod_poly_factor_init(f_);
  nmod_poly_t g;
  nmod_poly_init(g, modulus);
  for (const auto& [coeffs, e] : found.factors) {
    nmod_poly_zero(g);
    for (std::size_t i = coeffs.size(); i-- > 0;)
      nmod_poly_set_coeff_ui(g, static_cast<slong>(i), coeffs[i]);
    nmod_poly_factor_insert(f_, g, e);
  }
  nmod_poly_clear(g);
  return found.lead;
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
