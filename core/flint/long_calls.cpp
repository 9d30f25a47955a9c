#include "core/flint/long_calls.hpp"

#include <cstdlib>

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

}  // namespace

IntegerFactors factor_integer(const mpz_class& n) {
  // A word-size n is factored in well under a millisecond: no thread for it.
  const bool offload = mpz_sizeinbase(n.get_mpz_t(), 2) > 64;
  return run_stoppable(
      [n] {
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
      },
      offload);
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

FlintPoly poly_from_coeffs(const std::vector<mpz_class>& coeffs) {
  FlintPoly r;
  set_coeffs(r.raw(), coeffs);
  return r;
}

}  // namespace corvenna::flint
