#include "core/flint/long_calls.hpp"

#include <algorithm>
#include <cstdlib>

#include "core/base/fatal.hpp"
#include "core/flint/coeff.hpp"
#include "core/flint/stoppable.hpp"

namespace corvenna::flint {

namespace {

std::vector<mpz_class> coeffs_of(const fmpz_poly_t p) {
  std::vector<mpz_class> out(static_cast<std::size_t>(fmpz_poly_length(p)));
  for (std::size_t i = 0; i < out.size(); ++i)
    get_coeff(out[i].get_mpz_t(), p, static_cast<slong>(i));
  return out;
}

void set_coeffs(fmpz_poly_t p, const std::vector<mpz_class>& c) {
  fmpz_poly_zero(p);
  fmpz_poly_fit_length(p, static_cast<slong>(c.size()));
  for (std::size_t i = c.size(); i-- > 0;)
    set_coeff(p, static_cast<slong>(i), c[i].get_mpz_t());
}

// A FlintMpoly of the terms in ctx.
FlintMpoly mpoly_of(const MpolyTerms& m, const FlintMpolyCtx& ctx) {
  FlintMpoly p(ctx);
  std::vector<std::uint64_t> exps(static_cast<std::size_t>(ctx.nvars()));
  for (const auto& [k, c] : m) {
    std::fill(exps.begin(), exps.end(), 0);
    std::copy_n(k.begin(), std::min(k.size(), exps.size()), exps.begin());
    p.push_term(c, exps);
  }
  p.sort_and_combine();
  return p;
}

// Whether a multivariate call on these operands is worth a thread: a few small terms of low degree
// take microseconds, less than starting one.
bool mpoly_offload(const MpolyTerms& a, const MpolyTerms* b = nullptr) {
  constexpr std::size_t kTerms = 32;
  constexpr std::uint32_t kDegree = 64;
  auto large = [](const MpolyTerms& m) {
    if (m.size() > kTerms) return true;
    for (const auto& [k, c] : m) {
      std::uint64_t d = 0;
      for (std::uint32_t e : k) d += e;
      if (d > kDegree || mpz_sizeinbase(c.get_mpz_t(), 2) > 256) return true;
    }
    return false;
  };
  return large(a) || (b != nullptr && large(*b));
}

// op(FlintMpoly a, FlintMpoly b) -> optional<FlintMpoly> on a stoppable worker when the operands
// are large, with the terms of its answer.
template <typename Op>
std::optional<MpolyTerms> binary_call(const MpolyTerms& a, const MpolyTerms& b, std::uint64_t nvars,
                                      Op op) {
  auto body = [nvars, op](const MpolyTerms& x, const MpolyTerms& y) -> std::optional<MpolyTerms> {
    const FlintMpolyCtx ctx(nvars);
    std::optional<FlintMpoly> r = op(mpoly_of(x, ctx), mpoly_of(y, ctx));
    if (!r) return std::nullopt;
    return r->to_terms();
  };
  if (!mpoly_offload(a, &b) || !stop_possible()) return body(a, b);
  return run_stoppable([a, b, body] { return body(a, b); });
}

}  // namespace

std::optional<MpolyTerms> mpoly_gcd(const MpolyTerms& a, const MpolyTerms& b, std::uint64_t nvars) {
  return binary_call(a, b, nvars, [](const FlintMpoly& x, const FlintMpoly& y) { return x.gcd(y); });
}

std::optional<MpolyTerms> mpoly_divides(const MpolyTerms& a, const MpolyTerms& b,
                                        std::uint64_t nvars) {
  return binary_call(a, b, nvars,
                     [](const FlintMpoly& x, const FlintMpoly& y) { return x.divides(y); });
}

std::optional<MpolyTerms> mpoly_resultant(const MpolyTerms& a, const MpolyTerms& b,
                                          std::uint64_t nvars, std::uint64_t var) {
  return binary_call(a, b, nvars, [var](const FlintMpoly& x, const FlintMpoly& y) {
    return x.resultant(y, var);
  });
}

MpolyTerms mpoly_pow(const MpolyTerms& m, std::uint64_t n, std::uint64_t nvars, bool large) {
  auto body = [nvars, n](const MpolyTerms& b) {
    const FlintMpolyCtx ctx(nvars);
    const FlintMpoly base = mpoly_of(b, ctx);
    FlintMpoly r(ctx);
    // The caller bounds the result; FLINT fails only past the bounds of its exponent vectors.
    if (!fmpz_mpoly_pow_ui(r.raw(), base.raw(), n, ctx.raw()))
      corvenna::fatal("mpoly_pow: FLINT refused a power within the size bounds");
    return r.to_terms();
  };
  if (!large || !stop_possible()) return body(m);
  return run_stoppable([m, body] { return body(m); });
}

std::optional<MpolyFactors> mpoly_factor(const MpolyTerms& p, std::uint64_t nvars) {
  auto body = [nvars](const MpolyTerms& m) -> std::optional<MpolyFactors> {
    const FlintMpolyCtx ctx(nvars);
    const FlintMpoly in = mpoly_of(m, ctx);
    FlintMpolyFactors f(ctx);
    if (!f.factor(in) || !f.constant_den_is_one()) return std::nullopt;
    MpolyFactors out;
    out.constant = f.constant().to_integer();
    out.factors.reserve(static_cast<std::size_t>(f.len()));
    for (std::uint64_t i = 0; i < f.len(); ++i)
      out.factors.emplace_back(f.base_at(i).to_terms(), f.exp_at(i));
    return out;
  };
  if (!mpoly_offload(p) || !stop_possible()) return body(p);
  return run_stoppable([p, body] { return body(p); });
}

IntegerFactors factor_integer(const mpz_class& n) {
  // A word-size n is factored in well under a millisecond: no thread for it. Up to two words
  // the factorisation ends within a second, so a left thread ends soon too; past them it can run
  // for hours, and a stop kills it in its process instead.
  const std::size_t bits = mpz_sizeinbase(n.get_mpz_t(), 2);
  auto body = [n] {
    fmpz_t m;
    fmpz_init(m);
    fmpz_set_mpz(m, n.get_mpz_t());
    fmpz_factor_t f;
    fmpz_factor_init(f);
    fmpz_factor(f, m);
    IntegerFactors out;
    out.sign = f->sign;
    out.primes.reserve(static_cast<std::size_t>(f->num));
    for (slong i = 0; i < f->num; ++i) {
      mpz_class q;
      fmpz_get_mpz(q.get_mpz_t(), f->p + i);
      out.primes.emplace_back(std::move(q), f->exp[i]);
    }
    fmpz_factor_clear(f);
    fmpz_clear(m);
    return out;
  };
  if (bits > 128) return run_killable(std::move(body));
  return run_stoppable(std::move(body), bits > 64);
}

IntPolyFactors factor_int_poly(const FlintPoly& p) {
  // Small inputs factor in microseconds; a thread would cost more than the work.
  const bool offload =
      fmpz_poly_length(p.raw()) > 12 || std::labs(fmpz_poly_max_bits(p.raw())) > 256;
  return run_stoppable(
      [coeffs = coeffs_of(p.raw())] {
        fmpz_poly_t in;
        fmpz_poly_init(in);
        set_coeffs(in, coeffs);
        fmpz_poly_factor_t f;
        fmpz_poly_factor_init(f);
        fmpz_poly_factor(f, in);
        IntPolyFactors out;
        fmpz_get_mpz(out.content.get_mpz_t(), &f->c);
        out.factors.reserve(static_cast<std::size_t>(f->num));
        for (slong i = 0; i < f->num; ++i)
          out.factors.emplace_back(coeffs_of(f->p + i), static_cast<std::uint64_t>(f->exp[i]));
        fmpz_poly_factor_clear(f);
        fmpz_poly_clear(in);
        return out;
      },
      offload);
}

FlintPoly taylor_shift(const FlintPoly& q, const mpz_class& c) {
  auto shift = [](const fmpz_poly_t in, const mpz_class& by, fmpz_poly_t out) {
    fmpz_t f;
    fmpz_init(f);
    fmpz_set_mpz(f, by.get_mpz_t());
    fmpz_poly_taylor_shift(out, in, f);
    fmpz_clear(f);
  };
  // The work grows as length^2 times the coefficient size: below about a millisecond of it a
  // thread costs more than it saves.
  const auto len = static_cast<std::uint64_t>(fmpz_poly_length(q.raw()));
  const auto bits = static_cast<std::uint64_t>(std::labs(fmpz_poly_max_bits(q.raw())));
  if (len < 64 || len * len * (bits + len) < (std::uint64_t{1} << 28) || !stop_possible()) {
    FlintPoly r;
    shift(q.raw(), c, r.raw());
    return r;
  }
  return poly_from_coeffs(run_stoppable([coeffs = coeffs_of(q.raw()), c, shift] {
    fmpz_poly_t in, out;
    fmpz_poly_init(in);
    fmpz_poly_init(out);
    set_coeffs(in, coeffs);
    shift(in, c, out);
    std::vector<mpz_class> r = coeffs_of(out);
    fmpz_poly_clear(out);
    fmpz_poly_clear(in);
    return r;
  }));
}

FlintPoly poly_from_coeffs(const std::vector<mpz_class>& coeffs) {
  FlintPoly r;
  set_coeffs(r.raw(), coeffs);
  return r;
}

}  // namespace corvenna::flint
