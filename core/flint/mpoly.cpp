#include "core/flint/mpoly.hpp"

#include <utility>

#include "core/base/cancel.hpp"
#include "core/base/fatal.hpp"
#include "core/flint/error.hpp"

namespace corvenna::flint {
namespace {

void require_same_context(const FlintMpoly& a, const FlintMpoly& b) {
  if (!a.ctx().same(b.ctx())) corvenna::fatal("FlintMpoly: operands belong to different contexts");
}

// Whether every variable's degree in p is at most kMaxPolyLength. FLINT's gcd, division,
// resultant and factorisation build dense univariate images along a variable, so a degree past
// that bound would make it allocate beyond memory and abort.
bool degrees_within_bound(const FlintMpoly& p) {
  const auto* ctx = p.ctx().raw();
  const auto n = static_cast<slong>(p.ctx().nvars());
  fmpz_t deg;
  fmpz_init(deg);
  bool ok = true;
  for (slong v = 0; v < n && ok; ++v) {
    fmpz_mpoly_degree_fmpz(deg, p.raw(), v, ctx);
    ok = fmpz_cmp_ui(deg, kMaxPolyLength) <= 0;
  }
  fmpz_clear(deg);
  return ok;
}

}  // namespace

FlintMpolyCtx::Block::Block(std::uint64_t n) : nvars(n) {
  fmpz_mpoly_ctx_init(ctx, static_cast<slong>(n), ORD_LEX);
}
FlintMpolyCtx::Block::~Block() { fmpz_mpoly_ctx_clear(ctx); }

FlintMpolyCtx::FlintMpolyCtx(std::uint64_t nvars) : block_(std::make_shared<Block>(nvars)) {}

FlintMpoly::FlintMpoly(FlintMpolyCtx ctx) : ctx_(std::move(ctx)) {
  fmpz_mpoly_init(p_, ctx_.raw());
}

FlintMpoly::~FlintMpoly() { fmpz_mpoly_clear(p_, ctx_.raw()); }

// The moved-from value keeps a handle of the context, so it stays a valid zero polynomial.
FlintMpoly::FlintMpoly(FlintMpoly&& other) noexcept : ctx_(other.ctx_) {
  fmpz_mpoly_init(p_, ctx_.raw());
  fmpz_mpoly_swap(p_, other.p_, ctx_.raw());
}

FlintMpoly& FlintMpoly::operator=(FlintMpoly&& other) noexcept {
  if (this != &other) {
    fmpz_mpoly_clear(p_, ctx_.raw());
    ctx_ = other.ctx_;
    fmpz_mpoly_init(p_, ctx_.raw());
    fmpz_mpoly_swap(p_, other.p_, ctx_.raw());
  }
  return *this;
}

FlintMpoly FlintMpoly::clone() const {
  FlintMpoly r(ctx_);
  fmpz_mpoly_set(r.p_, p_, ctx_.raw());
  return r;
}

void FlintMpoly::push_term(const mpz_class& c, std::span<const std::uint64_t> exps) {
  if (exps.size() != ctx_.nvars()) {
    corvenna::fatal("FlintMpoly: exponent vector length differs from the variable count");
  }
  fmpz_t coeff;
  fmpz_init(coeff);
  fmpz_set_mpz(coeff, c.get_mpz_t());
  fmpz_mpoly_push_term_fmpz_ui(p_, coeff, reinterpret_cast<const ulong*>(exps.data()), ctx_.raw());
  fmpz_clear(coeff);
}

void FlintMpoly::sort_and_combine() {
  fmpz_mpoly_sort_terms(p_, ctx_.raw());
  fmpz_mpoly_combine_like_terms(p_, ctx_.raw());
}

MpolyTerms FlintMpoly::to_terms(bool check_stop) const {
  MpolyTerms out;
  const auto n = static_cast<std::size_t>(ctx_.nvars());
  const slong k = fmpz_mpoly_length(p_, ctx_.raw());
  std::vector<ulong> exps(n);
  fmpz_t c;
  fmpz_init(c);
  mpz_class value;
  // FLINT keeps the terms in descending lexicographic order, and the trimmed vectors compare as
  // the whole ones do: read from the last term, each key goes to the end of the map without a
  // search (the search stays for an order that is not that one).
  for (slong t = k; t-- > 0;) {
    if (check_stop) cancel::tick();
    fmpz_mpoly_get_term_coeff_fmpz(c, p_, t, ctx_.raw());
    if (fmpz_is_zero(c)) continue;
    fmpz_get_mpz(value.get_mpz_t(), c);
    fmpz_mpoly_get_term_exp_ui(exps.data(), p_, t, ctx_.raw());
    std::vector<std::uint32_t> key(n);
    for (std::size_t v = 0; v < n; ++v) key[v] = static_cast<std::uint32_t>(exps[v]);
    while (!key.empty() && key.back() == 0) key.pop_back();
    if (out.empty() || out.rbegin()->first < key) {
      out.emplace_hint(out.end(), std::move(key), value);
    } else {
      out.insert_or_assign(std::move(key), value);
    }
  }
  fmpz_clear(c);
  return out;
}

MpolyFlat FlintMpoly::to_flat() const {
  MpolyFlat out;
  const auto n = static_cast<std::size_t>(ctx_.nvars());
  const slong k = fmpz_mpoly_length(p_, ctx_.raw());
  out.nvars = n;
  out.exps.resize(static_cast<std::size_t>(k) * n);
  out.small.reserve(static_cast<std::size_t>(k));
  std::vector<ulong> exps(n);
  std::uint32_t* row = out.exps.data();
  for (slong t = 0; t < k; ++t) {
    const fmpz c = p_->coeffs[t];
    if (c == 0) continue;
    if (COEFF_IS_MPZ(c)) {
      out.small.push_back(0);
      fmpz_get_mpz(out.big.emplace_back().get_mpz_t(), p_->coeffs + t);
    } else {
      out.small.push_back(static_cast<std::int64_t>(c));
    }
    fmpz_mpoly_get_term_exp_ui(exps.data(), p_, t, ctx_.raw());
    for (std::size_t v = 0; v < n; ++v) row[v] = static_cast<std::uint32_t>(exps[v]);
    row += n;
  }
  out.exps.resize(out.small.size() * n);
  return out;
}

bool FlintMpoly::is_zero() const noexcept { return fmpz_mpoly_is_zero(p_, ctx_.raw()) != 0; }

std::optional<FlintMpoly> FlintMpoly::gcd(const FlintMpoly& b) const {
  require_same_context(*this, b);
  if (!degrees_within_bound(*this) || !degrees_within_bound(b)) return std::nullopt;
  FlintMpoly r(ctx_);
  if (!fmpz_mpoly_gcd(r.p_, p_, b.p_, ctx_.raw())) return std::nullopt;
  return r;
}

std::optional<FlintMpoly> FlintMpoly::divides(const FlintMpoly& b) const {
  require_same_context(*this, b);
  if (b.is_zero()) return std::nullopt;  // FLINT aborts on a zero divisor
  if (!degrees_within_bound(*this)) return std::nullopt;
  FlintMpoly r(ctx_);
  if (!fmpz_mpoly_divides(r.p_, p_, b.p_, ctx_.raw())) return std::nullopt;
  return r;
}

std::optional<FlintMpoly> FlintMpoly::resultant(const FlintMpoly& b, std::uint64_t var) const {
  require_same_context(*this, b);
  if (var >= ctx_.nvars()) return std::nullopt;  // FLINT would index past its variables
  if (!degrees_within_bound(*this) || !degrees_within_bound(b)) return std::nullopt;
  FlintMpoly r(ctx_);
  if (!fmpz_mpoly_resultant(r.p_, p_, b.p_, static_cast<slong>(var), ctx_.raw())) {
    return std::nullopt;
  }
  return r;
}

FlintMpolyFactors::FlintMpolyFactors(FlintMpolyCtx ctx) : ctx_(std::move(ctx)) {
  fmpz_mpoly_factor_init(f_, ctx_.raw());
}

FlintMpolyFactors::~FlintMpolyFactors() { fmpz_mpoly_factor_clear(f_, ctx_.raw()); }

bool FlintMpolyFactors::factor(const FlintMpoly& p) {
  if (!p.ctx().same(ctx_)) corvenna::fatal("FlintMpolyFactors: polynomial of another context");
  fmpz_mpoly_factor_clear(f_, ctx_.raw());
  fmpz_mpoly_factor_init(f_, ctx_.raw());
  if (!degrees_within_bound(p)) return false;
  return fmpz_mpoly_factor(f_, p.raw(), ctx_.raw()) != 0;
}

std::uint64_t FlintMpolyFactors::len() const noexcept {
  const slong n = fmpz_mpoly_factor_length(f_, ctx_.raw());
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

FlintInteger FlintMpolyFactors::constant() const {
  FlintInteger c;
  fmpz_mpoly_factor_get_constant_fmpz(c.raw(), f_, ctx_.raw());
  return c;
}

bool FlintMpolyFactors::constant_den_is_one() const noexcept {
  return fmpz_cmp_ui(f_->constant_den, 1) == 0;
}

std::int64_t FlintMpolyFactors::exp_at(std::uint64_t i) const {
  if (i >= len()) corvenna::fatal("FlintMpolyFactors: factor index out of range");
  // FLINT's accessor takes the record by non-const pointer but only reads it.
  return fmpz_mpoly_factor_get_exp_si(const_cast<fmpz_mpoly_factor_struct*>(f_),
                                      static_cast<slong>(i), ctx_.raw());
}

FlintMpoly FlintMpolyFactors::base_at(std::uint64_t i) const {
  if (i >= len()) corvenna::fatal("FlintMpolyFactors: factor index out of range");
  FlintMpoly b(ctx_);
  fmpz_mpoly_factor_get_base(b.raw(), f_, static_cast<slong>(i), ctx_.raw());
  return b;
}

}  // namespace corvenna::flint
