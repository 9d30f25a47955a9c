// corvenna/poly: number theory over FLINT's integer functions.
#include "core/poly/ntheory.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include <flint/fmpz_mod.h>
#include <flint/fmpz_mod_poly.h>
#include <flint/fmpz_mod_poly_factor.h>
#include <flint/ulong_extras.h>

#include "core/base/cancel.hpp"
#include "core/base/fatal.hpp"
#include "core/base/limits.hpp"
#include "core/flint/integer.hpp"
#include "core/flint/long_calls.hpp"
#include "core/flint/stoppable.hpp"

namespace corvenna::poly {

namespace {

using Error = NumberTheoryError;

// The length of the Unicode white-space character at the start (or end) of s, 0 for none.
std::size_t space_prefix(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = static_cast<unsigned char>(s[0]);
  if (b == ' ' || (b >= 0x09 && b <= 0x0d) || (b >= 0x1c && b <= 0x1f)) return 1;
  auto starts = [&](std::string_view t) { return s.substr(0, t.size()) == t ? t.size() : 0; };
  for (std::string_view t :
       {"\u0085", "\u00a0", "\u1680", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"}) {
    if (std::size_t n = starts(t)) return n;
  }
  // U+2000 to U+200A: E2 80 80 to E2 80 8A.
  if (s.size() >= 3 && b == 0xe2 && static_cast<unsigned char>(s[1]) == 0x80 &&
      static_cast<unsigned char>(s[2]) <= 0x8a && static_cast<unsigned char>(s[2]) >= 0x80) {
    return 3;
  }
  return 0;
}

std::size_t space_suffix(std::string_view s) {
  for (std::size_t n = 1; n <= std::min<std::size_t>(3, s.size()); ++n) {
    if (space_prefix(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::expected<mpz_class, Error> positive(std::expected<mpz_class, Error> v) {
  if (!v) return v;
  if (*v < 0) return std::unexpected(Error::domain("expected a non-negative integer"));
  if (*v == 0) return std::unexpected(Error::domain("expected a positive integer"));
  return v;
}

flint::FlintInteger to_flint(const mpz_class& z) { return flint::FlintInteger::from_integer(z); }

// A proof of primality: for a few hundred bits and more it can take seconds, so it runs where a
// stop can leave it.
bool flint_is_prime(const mpz_class& n) {
  const bool offload = mpz_sizeinbase(n.get_mpz_t(), 2) > 256;
  return flint::run_stoppable(
      [n] { return fmpz_is_prime(flint::FlintInteger::from_integer(n).raw()) != 0; }, offload);
}

// The Baillie-PSW strong probable-prime test: false only for composites, and no composite is
// known that it takes for a prime. Far cheaper than a proof; callers that answer with it also
// check their result, and prove before they blame the answer on the number.
bool probable_prime(const mpz_class& n) { return fmpz_is_probabprime(to_flint(n).raw()) != 0; }

// probable_prime with the verdicts on the last few moduli kept: roots are mostly taken many at a
// time modulo one prime, and the test costs several times the root itself.
bool probable_prime_recent(const mpz_class& n) {
  struct Verdict {
    mpz_class n;
    bool prime = false;
  };
  constexpr std::size_t kKept = 8;
  thread_local std::array<Verdict, kKept> kept;
  thread_local std::size_t filled = 0, next = 0;
  for (std::size_t i = 0; i < filled; ++i)
    if (kept[i].n == n) return kept[i].prime;
  const bool prime = probable_prime(n);
  kept[next] = Verdict{n, prime};
  next = (next + 1) % kKept;
  filled = std::max(filled, next == 0 ? kKept : next);
  return prime;
}

mpz_class powm(const mpz_class& b, const mpz_class& e, const mpz_class& m) {
  mpz_class r;
  mpz_powm(r.get_mpz_t(), b.get_mpz_t(), e.get_mpz_t(), m.get_mpz_t());
  return r;
}

// The x in [0, q) with g^x = h (mod p), g of order q, by baby-step giant-step with a table of at
// most 2^20 entries (longer giant walks past that, so memory stays bounded). The table is a hash
// of the low limb of g^j, filled and searched a step at a time: every step is a stop point, and
// no sort of the whole table runs without one. A hit is confirmed by recomputing g^j.
// FLINT's n_discrete_log_bsgs cannot serve: it tables all of F_p^* for a word p, aborts on a miss.
std::optional<mpz_class> bsgs(const mpz_class& g, const mpz_class& h, const mpz_class& q,
                              const mpz_class& p) {
  mpz_class root;
  mpz_sqrt(root.get_mpz_t(), q.get_mpz_t());
  const unsigned long m = root >= (1UL << 20) ? (1UL << 20) : root.get_ui() + 1;
  absl::flat_hash_map<std::uint64_t, unsigned long> table;  // low limb of g^j -> first such j
  std::vector<std::pair<std::uint64_t, unsigned long>> clashes;  // later j of a low limb seen
  table.reserve(m);
  mpz_class x = 1;
  for (unsigned long j = 0; j < m; ++j) {
    cancel::tick();
    const std::uint64_t key = mpz_getlimbn(x.get_mpz_t(), 0);
    if (!table.try_emplace(key, j).second) clashes.emplace_back(key, j);
    x = x * g % p;
  }
  mpz_class step;  // g^-m
  mpz_invert(step.get_mpz_t(), x.get_mpz_t(), p.get_mpz_t());
  const auto is_power = [&](unsigned long j, const mpz_class& w) { return powm(g, j, p) == w; };
  mpz_class w = h;
  const mpz_class mz(m);
  for (mpz_class base = 0; base < q; base += mz) {
    // A giant walk over a large prime order can run for ages: each step is a stop point.
    cancel::tick();
    const std::uint64_t key = mpz_getlimbn(w.get_mpz_t(), 0);
    if (auto it = table.find(key); it != table.end()) {
      if (is_power(it->second, w)) return mpz_class(base + it->second);
      for (const auto& [k, j] : clashes)
        if (k == key && is_power(j, w)) return mpz_class(base + j);
    }
    w = w * step % p;
  }
  return std::nullopt;
}

// The smallest root in [0, p) of x^g - c modulo the prime p, by FLINT's root finding; absent when
// there is none. c is reduced, g >= 1.
std::optional<mpz_class> binomial_root_search(const mpz_class& c, std::uint64_t g,
                                             const mpz_class& p) {
  struct Owned {
    fmpz_mod_ctx_t ctx;
    fmpz_mod_poly_t f;
    fmpz_mod_poly_factor_t roots;
    explicit Owned(const fmpz_t modulus) {
      fmpz_mod_ctx_init(ctx, modulus);
      fmpz_mod_poly_init(f, ctx);
      fmpz_mod_poly_factor_init(roots, ctx);
    }
    ~Owned() {
      fmpz_mod_poly_factor_clear(roots, ctx);
      fmpz_mod_poly_clear(f, ctx);
      fmpz_mod_ctx_clear(ctx);
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
  };
  const flint::FlintInteger modulus = to_flint(p);
  Owned w(modulus.raw());
  const flint::FlintInteger minus_c = to_flint((p - c) % p);
  fmpz_mod_poly_set_coeff_ui(w.f, static_cast<slong>(g), 1, w.ctx);
  fmpz_mod_poly_set_coeff_fmpz(w.f, 0, minus_c.raw(), w.ctx);
  fmpz_mod_poly_roots(w.roots, w.f, 0, w.ctx);
  std::optional<mpz_class> best;
  flint::FlintInteger coeff;
  for (slong i = 0; i < w.roots->num; ++i) {
    // Each factor is x - root, monic of degree 1.
    fmpz_mod_poly_get_coeff_fmpz(coeff.raw(), w.roots->poly + i, 0, w.ctx);
    const mpz_class root = (p - coeff.to_integer()) % p;
    if (!best || root < *best) best = root;
  }
  return best;
}

// FLINT's root finding of a binomial of degree up to 2^14 modulo a large prime takes seconds:
// it runs where a stop can leave it.
std::optional<mpz_class> smallest_root_of_binomial(const mpz_class& c, std::uint64_t g,
                                                   const mpz_class& p) {
  const bool offload = g > 16;
  return flint::run_stoppable([c, g, p] { return binomial_root_search(c, g, p); }, offload);
}

// Below this p one table of sqrt(p) entries over the whole group (FLINT's baby-step giant-step)
// costs less than factoring p - 1. FLINT's Pohlig-Hellman is not used: measured against the walk
// below it took 1.3 to 2 times as long on primes of 61 to 400 bits with smooth p - 1 (it factors
// p - 1 again and finds a primitive root), and grows far faster with the largest prime of p - 1
// (a 36-bit one took seconds).
constexpr std::uint64_t kWholeGroupLogPrime = std::uint64_t{1} << 16;

}  // namespace

std::expected<mpz_class, NumberTheoryError> parse_decimal_integer(std::string_view text) {
  while (std::size_t n = space_prefix(text)) text.remove_prefix(n);
  while (std::size_t n = space_suffix(text)) text.remove_suffix(n);
  const auto invalid = [] {
    return std::unexpected(Error::invalid_integer("invalid decimal integer string"));
  };
  bool negative = false, sign_seen = false, digit_seen = false;
  std::string digits;
  for (const char c : text) {
    if (is_ascii_space(c)) continue;
    if (c == '+' || c == '-') {
      if (sign_seen || digit_seen) return invalid();
      sign_seen = true;
      negative = c == '-';
    } else if (c >= '0' && c <= '9') {
      digit_seen = true;
      digits.push_back(c);
    } else if (c == '_' && digit_seen) {
      continue;
    } else {
      return invalid();
    }
  }
  if (!digit_seen) return invalid();
  mpz_class v(digits, 10);
  return negative ? mpz_class(-v) : v;
}

std::string integer_to_decimal(const mpz_class& n) { return n.get_str(); }

std::expected<mpz_class, NumberTheoryError> quadratic_conductor_parse(std::string_view text) {
  auto q = positive(parse_decimal_integer(text));
  if (!q) return q;
  if (*q < 3 || mpz_even_p(q->get_mpz_t())) {
    return std::unexpected(Error::domain("quadratic Dirichlet conductor must be odd and \u2265 3"));
  }
  auto f = ntheory::nt_factorint(text);
  if (!f) return std::unexpected(f.error());
  for (const auto& [prime, e] : f->second) {
    if (e != 1) return std::unexpected(Error::domain("conductor must be square-free"));
  }
  return q;
}

std::expected<int, NumberTheoryError> dirichlet_chi_eval(const mpz_class& q, std::string_view a) {
  return ntheory::nt_jacobi(a, integer_to_decimal(q));
}

namespace ntheory {

std::expected<bool, NumberTheoryError> nt_isprime(std::string_view text) {
  auto n = parse_decimal_integer(text);
  if (!n) return std::unexpected(n.error());
  if (*n <= 0) return std::unexpected(Error::domain("isprime expects a positive integer"));
  if (*n == 1) return false;
  return flint_is_prime(*n);
}

std::expected<std::pair<int, FactorList>, NumberTheoryError> nt_factorint(std::string_view text) {
  auto n = parse_decimal_integer(text);
  if (!n) return std::unexpected(n.error());
  if (*n == 0) return std::unexpected(Error::domain("factorint(0) is undefined"));
  // FLINT's factoriser does not always hand its primes out in order; callers rely on ascending.
  std::vector<std::pair<mpz_class, std::uint64_t>> primes = flint::factor_integer(*n).primes;
  std::ranges::sort(primes, {}, [](const auto& pe) -> const mpz_class& { return pe.first; });
  FactorList list;
  for (const auto& [prime, e] : primes) list.emplace_back(prime.get_str(), e);
  return std::pair{*n < 0 ? -1 : 1, std::move(list)};
}

std::expected<std::string, NumberTheoryError> nt_nextprime(std::string_view text, bool proved) {
  auto n = parse_decimal_integer(text);
  if (!n) return std::unexpected(n.error());
  flint::FlintInteger r;
  fmpz_nextprime(r.raw(), to_flint(*n).raw(), proved ? 1 : 0);
  return r.to_string();
}

std::expected<std::string, NumberTheoryError> nt_totient(std::string_view text) {
  auto n = positive(parse_decimal_integer(text));
  if (!n) return std::unexpected(n.error());
  // phi(n) = prod p^(e-1) (p - 1) over the factorisation, whose FLINT call a stop can leave.
  mpz_class phi = 1;
  for (const auto& [q, e] : flint::factor_integer(*n).primes) {
    mpz_class power;
    mpz_pow_ui(power.get_mpz_t(), q.get_mpz_t(), e - 1);
    phi *= power * (q - 1);
  }
  return phi.get_str();
}

std::expected<int, NumberTheoryError> nt_jacobi(std::string_view a_text, std::string_view n_text) {
  auto a = parse_decimal_integer(a_text);
  if (!a) return std::unexpected(a.error());
  auto n = positive(parse_decimal_integer(n_text));
  if (!n) return std::unexpected(n.error());
  if (*n < 2 || mpz_even_p(n->get_mpz_t())) {
    return std::unexpected(Error::domain("Jacobi denominator must be odd and greater than 1"));
  }
  return mpz_jacobi(a->get_mpz_t(), n->get_mpz_t());
}

std::expected<std::string, NumberTheoryError> nt_nthroot_mod(std::string_view a_text,
                                                             std::uint64_t k,
                                                             std::string_view p_text) {
  if (k == 0) return std::unexpected(Error::domain("root degree must be \u2265 1"));
  auto p = positive(parse_decimal_integer(p_text));
  if (!p) return std::unexpected(p.error());
  // A probable prime here, and every root checked before it is returned: a root r with
  // r^k = a (mod p) is right whatever p is. Only a refusal is blamed on the root: it is said
  // after p is proved prime, and "not prime" otherwise.
  if (!probable_prime_recent(*p)) return std::unexpected(Error::not_prime_modulus());
  const auto refuse = [&p](NumberTheoryError e) -> std::unexpected<NumberTheoryError> {
    if (!flint_is_prime(*p)) return std::unexpected(Error::not_prime_modulus());
    return std::unexpected(std::move(e));
  };
  auto a = parse_decimal_integer(a_text);
  if (!a) return refuse(a.error());
  // FLINT's root and power functions want the residue reduced into [0, p).
  mpz_class r;
  mpz_fdiv_r(r.get_mpz_t(), a->get_mpz_t(), p->get_mpz_t());
  const mpz_class kz(static_cast<unsigned long>(k));
  const auto checked = [&](const mpz_class& root) -> std::expected<std::string, Error> {
    if (powm(root, kz, *p) == r) return root.get_str();
    if (!flint_is_prime(*p)) return std::unexpected(Error::not_prime_modulus());
    corvenna::fatal("nt_nthroot_mod: a root modulo a prime failed its check");
  };
  if (k == 2) {
    if (r == 0) return std::string("0");
    // For odd p the Jacobi symbol says whether r is a square (p prime; refuse proves it), and
    // two residue classes of p have a root in one power: a^((p+1)/4) for p = 3 mod 4, and
    // Atkin's a b (2 a b^2 - 1) with b = (2a)^((p-5)/8) for p = 5 mod 8. FLINT takes the rest.
    if (mpz_odd_p(p->get_mpz_t()) != 0) {
      if (mpz_jacobi(r.get_mpz_t(), p->get_mpz_t()) != 1) return refuse(Error::no_solution());
      const unsigned long low = mpz_fdiv_ui(p->get_mpz_t(), 8);
      if (low % 4 == 3) return checked(powm(r, (*p + 1) / 4, *p));
      if (low == 5) {
        const mpz_class twice = 2 * r % *p;
        const mpz_class b = powm(twice, (*p - 5) / 8, *p);
        const mpz_class i = twice * b % *p * b % *p;
        mpz_class root = r * b % *p * (i - 1) % *p;
        if (root < 0) root += *p;
        return checked(root);
      }
    }
    flint::FlintInteger root;
    if (fmpz_sqrtmod(root.raw(), to_flint(r).raw(), to_flint(*p).raw()) == 0) {
      return refuse(Error::no_solution());
    }
    return checked(root.to_integer());
  }
  const mpz_class pm1 = *p - 1;
  mpz_class g;
  mpz_gcd(g.get_mpz_t(), kz.get_mpz_t(), pm1.get_mpz_t());
  // 0 is its own k-th root; the exponent 0 of p = 2 would otherwise turn it into 1.
  if (r == 0) return std::string("0");
  if (g != 1) {
    // The k-th powers are the subgroup of index g: r is one exactly when r^((p-1)/g) = 1. Then,
    // with u k + v (p - 1) = g, x^k = r holds exactly when x^g = r^u, whose roots FLINT finds.
    if (powm(r, pm1 / g, *p) != 1) return refuse(Error::no_solution());
    if (g > kMaxDenseDegree) return refuse(Error::unsupported_root_degree());
    mpz_class gg, u, v;
    mpz_gcdext(gg.get_mpz_t(), u.get_mpz_t(), v.get_mpz_t(), kz.get_mpz_t(), pm1.get_mpz_t());
    mpz_fdiv_r(u.get_mpz_t(), u.get_mpz_t(), pm1.get_mpz_t());
    auto root = smallest_root_of_binomial(powm(r, u, *p), g.get_ui(), *p);
    if (!root) return refuse(Error::no_solution());
    return checked(*root);
  }
  mpz_class e = 0;
  if (pm1 != 1) mpz_invert(e.get_mpz_t(), kz.get_mpz_t(), pm1.get_mpz_t());
  return checked(powm(r, e, *p));
}

std::expected<std::string, NumberTheoryError> nt_discrete_log(std::string_view residue_text,
                                                              std::string_view base_text,
                                                              std::string_view modulus_text) {
  auto m = positive(parse_decimal_integer(modulus_text));
  if (!m) return std::unexpected(m.error());
  if (*m < 2) return std::unexpected(Error::domain("modulus must be at least 2"));
  if (!flint_is_prime(*m)) return std::unexpected(Error::not_prime_modulus());
  auto base = parse_decimal_integer(base_text);
  if (!base) return std::unexpected(base.error());
  auto residue = parse_decimal_integer(residue_text);
  if (!residue) return std::unexpected(residue.error());
  const mpz_class& p = *m;
  mpz_class r, b;
  mpz_fdiv_r(r.get_mpz_t(), residue->get_mpz_t(), p.get_mpz_t());
  mpz_fdiv_r(b.get_mpz_t(), base->get_mpz_t(), p.get_mpz_t());
  if (b == 0) {
    if (r == 0) return std::string("1");
    return std::unexpected(Error::no_solution());
  }
  if (r == 0) return std::unexpected(Error::no_solution());
  // The order n of b from the primes of p - 1; r must lie in <b>.
  std::vector<std::pair<mpz_class, std::uint64_t>> primes = flint::factor_integer(p - 1).primes;
  mpz_class n = p - 1;
  for (auto& [q, e] : primes) {
    std::uint64_t kept = e;
    while (kept > 0 && powm(b, n / q, p) == 1) {
      n /= q;
      --kept;
    }
    e = kept;
  }
  if (powm(r, n, p) != 1) return std::unexpected(Error::no_solution());
  // r lies in <b>: the answer is any logarithm reduced modulo the order n.
  if (n == 1) return std::string("0");
  if (p < kWholeGroupLogPrime) {
    // The logarithm exists (r lies in <b>), so the search cannot fail.
    const ulong e = n_discrete_log_bsgs(r.get_ui(), b.get_ui(), p.get_ui());
    return mpz_class(mpz_class(static_cast<unsigned long>(e)) % n).get_str();
  }
  // Pohlig-Hellman: x mod q^e for each prime power of n, combined by CRT.
  mpz_class x = 0, modulus = 1;
  for (const auto& [q, e] : primes) {
    if (e == 0) continue;
    mpz_class qe;
    mpz_pow_ui(qe.get_mpz_t(), q.get_mpz_t(), e);
    const mpz_class cof = n / qe;
    const mpz_class g0 = powm(b, cof, p), h0 = powm(r, cof, p);
    mpz_class qpow;
    mpz_pow_ui(qpow.get_mpz_t(), q.get_mpz_t(), e - 1);
    const mpz_class gamma = powm(g0, qpow, p);  // of order q
    mpz_class xi = 0, qk = 1, g0inv;
    mpz_invert(g0inv.get_mpz_t(), g0.get_mpz_t(), p.get_mpz_t());
    for (std::uint64_t k = 0; k < e; ++k) {
      mpz_class ek;
      mpz_pow_ui(ek.get_mpz_t(), q.get_mpz_t(), e - 1 - k);
      const mpz_class hk = powm(powm(g0inv, xi, p) * h0 % p, ek, p);
      auto d = bsgs(gamma, hk, q, p);
      if (!d) return std::unexpected(Error::no_solution());
      xi += *d * qk;
      qk *= q;
    }
    // x = x (mod modulus), x = xi (mod qe).
    mpz_class inv;
    mpz_invert(inv.get_mpz_t(), modulus.get_mpz_t(), qe.get_mpz_t());
    mpz_class t = (xi - x) % qe;
    t = t * inv % qe;
    if (t < 0) t += qe;
    x += modulus * t;
    modulus *= qe;
  }
  mpz_fdiv_r(x.get_mpz_t(), x.get_mpz_t(), n.get_mpz_t());
  return x.get_str();
}

}  // namespace ntheory

}  // namespace corvenna::poly
