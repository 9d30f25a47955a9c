#include "core/flint/int_split.hpp"

#include <algorithm>

#include "core/flint/detail/compat.hpp"

namespace corvenna::flint {

namespace {

// fmpz_t with its lifetime.
struct Z {
  fmpz_t v;
  Z() { fmpz_init(v); }
  explicit Z(const mpz_class& m) {
    fmpz_init(v);
    fmpz_set_mpz(v, m.get_mpz_t());
  }
  ~Z() { fmpz_clear(v); }
  Z(const Z&) = delete;
  Z& operator=(const Z&) = delete;
};

struct Factors {
  fmpz_factor_t f;
  Factors() { fmpz_factor_init(f); }
  ~Factors() { fmpz_factor_clear(f); }
  Factors(const Factors&) = delete;
  Factors& operator=(const Factors&) = delete;
};

struct Rand {
  flint_rand_t s;
  Rand() { flint_randinit(s); }
  ~Rand() { flint_randclear(s); }
  Rand(const Rand&) = delete;
  Rand& operator=(const Rand&) = delete;
};

void append(PrimePowers& out, const fmpz_t p, std::uint64_t e) {
  mpz_class q;
  fmpz_get_mpz(q.get_mpz_t(), p);
  out.emplace_back(std::move(q), e);
}

// The Pollard–Brent search FLINT's sieve would be asked instead: its budget of 2048 rounds (some
// four thousand steps) finds a factor below about 2^22 (2^64 + 1 = 274177 · 67280421310721 in a
// few hundred) and costs a two-word number without one about a millisecond, a few per cent of
// the sieve it then needs; four times the budget cost that number a fifth of its sieve.
constexpr mp_limb_t kBrentIterations = 2048;

class Splitter {
 public:
  explicit Splitter(IntSplit& out) : out_(out) {}

  // FLINT's steps after trial division, on m > 1 (times e).
  void settle(const fmpz_t m, std::uint64_t e) {
    if (fmpz_is_one(m)) return;
    if (fmpz_bits(m) <= FLINT_BITS) {
      word(m, e);
      return;
    }
    if (fmpz_is_prime(m) == 1) {
      append(out_.primes, m, e);
      return;
    }
    Z root;
    if (const int k = fmpz_is_perfect_power(root.v, m); k > 1) {
      settle(root.v, e * static_cast<std::uint64_t>(k));
      return;
    }
    // The smooth part at the size fmpz_factor searches for (proved primes); what is left is a
    // composite cofactor.
    const slong bits = static_cast<slong>(fmpz_bits(m));
    Factors f;
    const int done = fmpz_factor_smooth(f.f, m, std::max<slong>(bits / 3 - 17, 2), 1);
    const slong primes = done ? f.f->num : f.f->num - 1;
    for (slong i = 0; i < primes; ++i) append(out_.primes, f.f->p + i, e * f.f->exp[i]);
    if (!done) rest(f.f->p + primes, e * f.f->exp[primes]);
  }

 private:
  // A composite cofactor the smooth-part search left.
  void rest(const fmpz_t c, std::uint64_t e) {
    if (fmpz_bits(c) <= FLINT_BITS || fmpz_is_prime(c) == 1) {
      settle(c, e);
      return;
    }
    Z root;
    if (const int k = fmpz_is_perfect_power(root.v, c); k > 1) {
      settle(root.v, e * static_cast<std::uint64_t>(k));
      return;
    }
    Z d, n;
    fmpz_set(n.v, c);
    if (fmpz_factor_pollard_brent(d.v, rand_.s, n.v, 1, kBrentIterations) != 0 &&
        !fmpz_is_one(d.v) && fmpz_cmp(d.v, c) < 0) {
      Z other;
      fmpz_divexact(other.v, c, d.v);
      settle(d.v, e);
      settle(other.v, e);
      return;
    }
    append(out_.hard, c, e);
  }

  void word(const fmpz_t m, std::uint64_t e) {
    Factors f;
    fmpz_factor(f.f, m);  // one word: FLINT's word factoriser, no sieve
    for (slong i = 0; i < f.f->num; ++i) append(out_.primes, f.f->p + i, e * f.f->exp[i]);
  }

  IntSplit& out_;
  Rand rand_;
};

// The elliptic-curve rounds past the smooth-part search: curves enough for factors of some 64
// bits, the most a composite of two words can have as its least.
constexpr mp_limb_t kEcmCurves = 100;
constexpr mp_limb_t kEcmB1 = 50000;
constexpr int kEcmRounds = 8;

bool without_file(const fmpz_t c, std::uint64_t e, PrimePowers& out, Rand& rand) {
  if (fmpz_is_one(c)) return true;
  if (fmpz_is_prime(c) == 1) {
    append(out, c, e);
    return true;
  }
  if (fmpz_bits(c) <= FLINT_BITS) {
    Factors f;
    fmpz_factor(f.f, c);
    for (slong i = 0; i < f.f->num; ++i) append(out, f.f->p + i, e * f.f->exp[i]);
    return true;
  }
  Z root;
  if (const int k = fmpz_is_perfect_power(root.v, c); k > 1)
    return without_file(root.v, e * static_cast<std::uint64_t>(k), out, rand);
  const auto bits = static_cast<slong>(fmpz_bits(c));
  Factors f;
  if (fmpz_factor_smooth(f.f, c, bits / 2 + 2, 1)) {
    for (slong i = 0; i < f.f->num; ++i) append(out, f.f->p + i, e * f.f->exp[i]);
    return true;
  }
  const slong last = f.f->num - 1;
  for (slong i = 0; i < last; ++i) append(out, f.f->p + i, e * f.f->exp[i]);
  const std::uint64_t ec = e * f.f->exp[last];
  const fmpz* cof = f.f->p + last;
  if (fmpz_equal(cof, c) == 0) return without_file(cof, ec, out, rand);
  Z d;
  for (int round = 0; round < kEcmRounds; ++round) {
    if (fmpz_factor_ecm(d.v, kEcmCurves, kEcmB1, 100 * kEcmB1, rand.s, cof) != 0 &&
        !fmpz_is_one(d.v) && fmpz_cmp(d.v, cof) < 0) {
      Z other;
      fmpz_divexact(other.v, cof, d.v);
      const bool a = without_file(d.v, ec, out, rand);
      return without_file(other.v, ec, out, rand) && a;
    }
  }
  return false;
}

}  // namespace

IntSplit split_quickly(const mpz_class& n) {
  IntSplit out;
  Z m(n);
  fmpz_abs(m.v, m.v);
  Factors f;
  // fmpz_factor's trial division: the first thousand primes (by the range call, which leaves the
  // cofactor out and takes a third of fmpz_factor_trial's time).
  const int done = fmpz_factor_trial_range(f.f, m.v, 0, 1000);
  for (slong i = 0; i < f.f->num; ++i) append(out.primes, f.f->p + i, f.f->exp[i]);
  if (!done) {
    Z found, rest;
    fmpz_factor_expand(found.v, f.f);
    fmpz_divexact(rest.v, m.v, found.v);
    Splitter(out).settle(rest.v, 1);
  }
  return out;
}

bool split_without_file(const mpz_class& c, std::uint64_t e, PrimePowers& out) {
  const Z z(c);
  Rand rand;
  return without_file(z.v, e, out, rand);
}

void sort_primes(PrimePowers& p) {
  std::sort(p.begin(), p.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (kept > 0 && p[kept - 1].first == p[i].first) {
      p[kept - 1].second += p[i].second;
    } else {
      if (kept != i) p[kept] = std::move(p[i]);
      ++kept;
    }
  }
  p.resize(kept);
}

}  // namespace corvenna::flint
