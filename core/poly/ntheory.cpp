// corvenna/poly: number theory over FLINT's integer functions.
#include "core/poly/ntheory.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <optional>
#include <span>
#include <tuple>
#include <unordered_map>
#include <vector>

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
  if (b < 0x80) return 0;  // the other white space is all beyond ASCII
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

// The primes of |n| with their exponents, n != 0: FLINT's word factoriser for a word, which
// answers in well under a microsecond for small n, else its integer factoriser (stoppable).
std::vector<std::pair<mpz_class, std::uint64_t>> prime_factors(const mpz_class& n) {
  if (mpz_cmpabs_ui(n.get_mpz_t(), ~0UL) > 0) return flint::factor_integer(n).primes;
  n_factor_t fac;
  n_factor_init(&fac);
  const ulong a = mpz_get_ui(n.get_mpz_t());  // |n|
  if (a > 1) n_factor(&fac, a, 1);
  std::vector<std::pair<mpz_class, std::uint64_t>> out;
  out.reserve(static_cast<std::size_t>(fac.num));
  for (int i = 0; i < fac.num; ++i) out.emplace_back(mpz_class(fac.p[i]), fac.exp[i]);
  return out;
}

// Past this many bits a probable-prime test takes milliseconds and more: it runs where a stop
// can leave it.
constexpr std::size_t kLongTestBits = 2048;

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
bool probable_prime(const mpz_class& n) {
  const bool offload = mpz_sizeinbase(n.get_mpz_t(), 2) > kLongTestBits;
  return flint::run_stoppable(
      [n] { return fmpz_is_probabprime(flint::FlintInteger::from_integer(n).raw()) != 0; },
      offload);
}

// The odd primes below 2^12 that the search for the next prime sieves with: above 128 bits a
// probable-prime test costs far more than a few hundred remainders.
const std::vector<ulong>& sieving_primes() {
  static const std::vector<ulong> primes = [] {
    std::vector<ulong> v;
    for (ulong q = 3; q < (1UL << 12); q = n_nextprime(q, 1)) v.push_back(q);
    return v;
  }();
  return primes;
}

// A test's verdicts on the last few moduli, per thread: roots are mostly taken many at a time
// modulo one prime, and a probable-prime test costs several times the root itself, a proof
// (before a refusal) seconds for a thousand bits.
template <bool (*Test)(const mpz_class&)>
bool recent_verdict(const mpz_class& n) {
  struct Verdict {
    mpz_class n;
    bool prime = false;
  };
  constexpr std::size_t kKept = 8;
  thread_local std::array<Verdict, kKept> kept;
  thread_local std::size_t filled = 0, next = 0;
  for (std::size_t i = 0; i < filled; ++i)
    if (kept[i].n == n) return kept[i].prime;
  const bool prime = Test(n);
  kept[next] = Verdict{n, prime};
  next = (next + 1) % kKept;
  filled = std::max(filled, next == 0 ? kKept : next);
  return prime;
}

bool probable_prime_recent(const mpz_class& n) { return recent_verdict<probable_prime>(n); }
bool proved_prime_recent(const mpz_class& n) { return recent_verdict<flint_is_prime>(n); }

// FLINT's word primality test (exact for every word) with the verdicts on the last few moduli
// kept, for the same reason: it costs a few microseconds, a root modulo a word prime less.
bool word_prime_recent(ulong n) {
  constexpr std::size_t kKept = 8;
  thread_local std::array<ulong, kKept> primes{}, composites{};
  thread_local std::size_t next_prime = 0, next_composite = 0;
  if (std::ranges::find(primes, n) != primes.end()) return n != 0;
  if (std::ranges::find(composites, n) != composites.end()) return false;
  const bool prime = n_is_prime(n) != 0;
  auto [kept, next] = prime ? std::tie(primes, next_prime) : std::tie(composites, next_composite);
  kept[next] = n;
  next = (next + 1) % kKept;
  return prime;
}

mpz_class powm(const mpz_class& b, const mpz_class& e, const mpz_class& m) {
  mpz_class r;
  mpz_powm(r.get_mpz_t(), b.get_mpz_t(), e.get_mpz_t(), m.get_mpz_t());
  return r;
}

// Past this many bits of the modulus one power takes tens of milliseconds and more: it runs
// where a stop can leave it.
constexpr std::size_t kLongPowerBits = 6144;

// Arithmetic in F_p, once in words and once in GMP integers; the k-th roots and the discrete
// logarithms below are written once over either. Exp is the type of exponents and group orders.

// F_p for a prime p below 2^64, products by FLINT's precomputed inverse.
struct WordField {
  using T = ulong;
  using Exp = ulong;
  ulong p;
  int shift;   // p << shift has its top bit set
  ulong pn;    // p << shift
  ulong pinv;  // FLINT's inverse of pn: floor((2^128 - 1) / pn) - 2^64

  explicit WordField(ulong m)
      : p(m), shift(std::countl_zero(m)), pn(m << shift), pinv(n_preinvert_limb(pn)) {}
  explicit WordField(const mpz_class& m) : WordField(m.get_ui()) {}
  static T from(const mpz_class& v) { return v.get_ui(); }  // v in [0, p)
  T from_ui(ulong v) const { return v % p; }
  static mpz_class to_mpz(T v) { return mpz_class(v); }
  [[nodiscard]] Exp group_order() const { return p - 1; }
  // a b mod p by Möller and Granlund's division of two words by one with a precomputed inverse,
  // inline: the root and logarithm loops are chains of these products, and FLINT's word product
  // costs a library call on every one.
  [[nodiscard]] T mul(T a, T b) const {
    using u128 = unsigned __int128;
    const u128 t = static_cast<u128>(a) * b << shift;  // below pn 2^64: a, b < p
    const auto u1 = static_cast<ulong>(t >> 64), u0 = static_cast<ulong>(t);
    const u128 q = static_cast<u128>(pinv) * u1 + t;
    const ulong q0 = static_cast<ulong>(q);
    ulong r = u0 - (static_cast<ulong>(q >> 64) + 1) * pn;
    if (r > q0) r += pn;
    if (r >= pn) r -= pn;
    return r >> shift;
  }
  [[nodiscard]] T pow(T a, Exp e) const {
    T r = 1 % p;
    for (; e != 0; e >>= 1) {
      if ((e & 1) != 0) r = mul(r, a);
      a = mul(a, a);
    }
    return r;
  }
  [[nodiscard]] T pow_ui(T a, ulong e) const { return pow(a, e); }
  [[nodiscard]] T inv(T a) const { return n_invmod(a, p); }
  [[nodiscard]] int jacobi_ui(ulong z) const { return n_jacobi_unsigned(z, p); }
  static std::uint64_t key(T a) { return a; }
  static bool is_one(T a) { return a == 1; }
  // A step of a few word products: a stop looked for every few hundred (a clock read costs as
  // much as such a step).
  static void check() { cancel::tick(); }
};

// F_p for any prime p, on GMP integers. The powers modulo a p of many thousand bits run where a
// stop can leave them.
struct BigField {
  using T = mpz_class;
  using Exp = mpz_class;
  mpz_class p;
  bool long_powers;

  explicit BigField(const mpz_class& m)
      : p(m), long_powers(mpz_sizeinbase(m.get_mpz_t(), 2) > kLongPowerBits) {}
  static const T& from(const mpz_class& v) { return v; }
  T from_ui(ulong v) const { return mpz_class(v) % p; }
  static const mpz_class& to_mpz(const T& v) { return v; }
  [[nodiscard]] Exp group_order() const { return p - 1; }
  [[nodiscard]] T mul(const T& a, const T& b) const {
    T r;
    mpz_mul(r.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
    mpz_tdiv_r(r.get_mpz_t(), r.get_mpz_t(), p.get_mpz_t());
    return r;
  }
  [[nodiscard]] T pow(const T& a, const Exp& e) const {
    if (!long_powers) return powm(a, e, p);
    return flint::run_stoppable([a, e, p = p] { return powm(a, e, p); });
  }
  // Small exponents (the q-th powers of the root search) by products: GMP's powm sets up a
  // window table and a reduction first, which costs several products.
  [[nodiscard]] T pow_ui(const T& a, ulong e) const {
    if (e <= 8) {
      if (e == 0) return T(1);
      T r = a;
      for (int i = std::bit_width(e) - 2; i >= 0; --i) {
        r = mul(r, r);
        if (((e >> i) & 1) != 0) r = mul(r, a);
      }
      return r;
    }
    T r;
    mpz_powm_ui(r.get_mpz_t(), a.get_mpz_t(), e, p.get_mpz_t());
    return r;
  }
  [[nodiscard]] T inv(const T& a) const {
    T r;
    mpz_invert(r.get_mpz_t(), a.get_mpz_t(), p.get_mpz_t());
    return r;
  }
  [[nodiscard]] int jacobi_ui(ulong z) const { return mpz_ui_kronecker(z, p.get_mpz_t()); }
  static std::uint64_t key(const T& a) { return mpz_getlimbn(a.get_mpz_t(), 0); }
  static bool is_one(const T& a) { return a == 1; }
  static void check() { cancel::check(); }
};

// Exponent arithmetic over ulong and mpz_class alike.
ulong exp_pow(ulong q, std::uint64_t e) {
  ulong r = 1;
  while (e-- > 0) r *= q;
  return r;
}
mpz_class exp_pow(const mpz_class& q, std::uint64_t e) {
  mpz_class r;
  mpz_pow_ui(r.get_mpz_t(), q.get_mpz_t(), e);
  return r;
}
// a^-1 mod m, 0 when m = 1; a and m coprime.
ulong exp_invmod(ulong a, ulong m) { return m == 1 ? 0 : n_invmod(a % m, m); }
mpz_class exp_invmod(const mpz_class& a, const mpz_class& m) {
  mpz_class r = 0;
  if (m != 1) mpz_invert(r.get_mpz_t(), a.get_mpz_t(), m.get_mpz_t());
  return r;
}
// a b mod m.
ulong exp_mulmod(ulong a, ulong b, ulong m) { return n_mulmod2_preinv(a, b, m, n_preinvert_limb(m)); }
mpz_class exp_mulmod(const mpz_class& a, const mpz_class& b, const mpz_class& m) {
  return mpz_class(a * b % m);
}
// v mod q, v := v div q.
ulong exp_divrem_ui(ulong& v, ulong q) {
  const ulong d = v % q;
  v /= q;
  return d;
}
ulong exp_divrem_ui(mpz_class& v, ulong q) {
  return mpz_tdiv_q_ui(v.get_mpz_t(), v.get_mpz_t(), q);
}
ulong exp_isqrt(ulong q) { return n_sqrt(q); }
mpz_class exp_isqrt(const mpz_class& q) {
  mpz_class r;
  mpz_sqrt(r.get_mpz_t(), q.get_mpz_t());
  return r;
}
std::string exp_text(ulong v) { return std::to_string(v); }
std::string exp_text(const mpz_class& v) { return v.get_str(); }

// Steps of a word loop between two stop checks: a few microseconds of work.
constexpr unsigned kStepsPerCheck = 4096;

// The baby steps g^j, j < m, by the low 32 bits of their key: open addressing with linear
// probing in a power-of-two table of at least twice as many slots, a slot holding
// (low bits << 32) | (j + 1), 0 when empty: 8 bytes a step, a quarter of a general hash map's.
// Different elements with equal low bits share the table; the caller confirms a hit.
class BabySteps {
 public:
  explicit BabySteps(std::uint32_t m)
      : shift_(64 - std::bit_width(std::bit_ceil(std::uint64_t{2} * m) - 1)),
        slots_(std::size_t{1} << (64 - shift_), 0) {}
  void insert(std::uint64_t key, std::uint32_t j) {
    std::size_t i = home(key);
    while (slots_[i] != 0) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = (key << 32) | (std::uint64_t{j} + 1);
  }
  void prefetch(std::uint64_t key) const { __builtin_prefetch(&slots_[home(key)]); }
  // The first j with a key of the same low bits that confirm(j) accepts.
  template <class Confirm>
  std::optional<std::uint32_t> find(std::uint64_t key, Confirm&& confirm) const {
    for (std::size_t i = home(key); slots_[i] != 0; i = (i + 1) & (slots_.size() - 1)) {
      if ((slots_[i] >> 32) != (key & 0xffffffffU)) continue;
      const auto j = static_cast<std::uint32_t>((slots_[i] & 0xffffffffU) - 1);
      if (confirm(j)) return j;
    }
    return std::nullopt;
  }

 private:
  [[nodiscard]] std::size_t home(std::uint64_t key) const {
    return static_cast<std::size_t>(((key & 0xffffffffU) * 0x9E3779B97F4A7C15ULL) >> shift_);
  }
  int shift_;
  std::vector<std::uint64_t> slots_;
};

// The x in [0, q) with g^x = h, g of order q, by baby-step giant-step with a table of at most
// 2^21 steps (32 MiB; longer giant walks past that, so memory stays bounded). A table hit is
// confirmed by recomputing g^j. The stop is checked every kStepsPerCheck steps.
// FLINT's n_discrete_log_bsgs cannot serve: it tables all of F_p^* for a word p, aborts on a miss.
template <class F>
std::optional<typename F::Exp> bsgs(const F& f, const typename F::T& g, const typename F::T& h,
                                    const typename F::Exp& q) {
  using T = typename F::T;
  using Exp = typename F::Exp;
  constexpr std::uint32_t kMaxBabySteps = 1U << 21;
  const Exp root = exp_isqrt(q);
  const std::uint32_t m = root >= Exp(kMaxBabySteps)
                              ? kMaxBabySteps
                              : static_cast<std::uint32_t>(mpz_class(root).get_ui() + 1);
  // Steps go in batches whose table slots are fetched before they are written or probed: a
  // table of megabytes is used at random, and a miss of the cache costs many products.
  constexpr unsigned kBatch = 16;
  std::array<std::uint64_t, kBatch> keys{};
  BabySteps table(m);
  T x = f.from_ui(1);
  for (std::uint32_t j = 0; j < m;) {
    if (j % kStepsPerCheck < kBatch) cancel::check();
    const std::uint32_t n = std::min<std::uint32_t>(kBatch, m - j);
    for (std::uint32_t i = 0; i < n; ++i) {
      keys[i] = F::key(x);
      table.prefetch(keys[i]);
      x = f.mul(x, g);
    }
    for (std::uint32_t i = 0; i < n; ++i) table.insert(keys[i], j + i);
    j += n;
  }
  const T step = f.inv(x);  // g^-m
  std::array<T, kBatch> ws;
  T w = h;
  const Exp mz = Exp(m);
  unsigned count = 0;
  for (Exp base = 0; base < q;) {
    if (++count % (kStepsPerCheck / kBatch) == 0) cancel::check();
    unsigned n = 0;
    for (Exp b = base; n < kBatch && b < q; ++n, b += mz) {
      table.prefetch(F::key(w));
      ws[n] = w;
      w = f.mul(w, step);
    }
    for (unsigned i = 0; i < n; ++i) {
      const auto is_power = [&](std::uint32_t j) { return f.pow_ui(g, j) == ws[i]; };
      if (auto j = table.find(F::key(ws[i]), is_power)) return Exp(base + mz * i + *j);
    }
    base += mz * n;
  }
  return std::nullopt;
}

// The x in [0, q) with g^x = h, g of prime order q, p a word, by Pollard's rho with an adding
// walk and distinguished points: the walk y = g^a h^b takes one of 32 fixed steps g^a_j h^b_j
// chosen by y, and the points with their low d bits zero are kept with (a, b). Two walks meeting
// end in the same next such point; from g^a h^b = g^a' h^b' follows x = (a' - a)/(b - b') mod q.
// About 1.25 sqrt(q) products and a few thousand points kept: no table of sqrt(q) steps whose
// random probes miss the cache. A walk that finds no point in 32 times the expected run is in a
// cycle without one and starts afresh. The stop is checked every kStepsPerCheck steps.
std::optional<ulong> rho_log(const WordField& f, ulong g, ulong h, ulong q) {
  if (h == 1) return 0;
  // a + b mod q, both below q.
  const auto add = [q](ulong a, ulong b) { return a >= q - b ? a - (q - b) : a + b; };
  std::uint64_t state = 0x243F6A8885A308D3ULL ^ (q * 0x9E3779B97F4A7C15ULL) ^ h;
  const auto random_exp = [&state, q] {
    // splitmix64, reduced: the bias of the reduction is below 2^-20 for q < 2^44 and harmless
    // anyway (the walk needs no exact uniformity).
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return (z ^ (z >> 31)) % q;
  };
  constexpr unsigned kSteps = 32;
  std::array<ulong, kSteps> step{}, sa{}, sb{};
  for (unsigned j = 0; j < kSteps; ++j) {
    sa[j] = random_exp();
    sb[j] = random_exp();
    step[j] = f.mul(f.pow(g, sa[j]), f.pow(h, sb[j]));
  }
  const int half_bits = std::bit_width(n_sqrt(q));
  const int d = std::max(0, half_bits - 10);
  const ulong mask = (ulong{1} << d) - 1;
  const std::uint64_t patience = std::uint64_t{32} << d;
  struct Seen {
    ulong a, b;
  };
  std::unordered_map<ulong, Seen> points;
  unsigned count = 0;
  for (;;) {
    ulong a = random_exp(), b = random_exp();
    ulong y = f.mul(f.pow(g, a), f.pow(h, b));
    for (std::uint64_t run = 0; run < patience; ++run) {
      if (++count % kStepsPerCheck == 0) cancel::check();
      if ((y & mask) == 0) {
        const auto [it, fresh] = points.try_emplace(y, Seen{a, b});
        if (fresh) {
          run = 0;
        } else {
          if (it->second.b == b) break;  // the same walk again: nothing learnt
          // x (b - b') = a' - a (mod q), q prime.
          const ulong db = add(b, q - it->second.b), da = add(it->second.a, q - a);
          const ulong x = n_mulmod2_preinv(da, n_invmod(db, q), q, n_preinvert_limb(q));
          if (f.pow(g, x) == h) return x;
          return std::nullopt;  // only when g is not of order q, that is p is no prime
        }
      }
      const unsigned j = static_cast<unsigned>((y * 0x9E3779B97F4A7C15ULL) >> 59);
      y = f.mul(y, step[j]);
      a = add(a, sa[j]);
      b = add(b, sb[j]);
    }
  }
}

// From this order on a logarithm of prime order in words takes the rho walk: below it the
// baby steps' table stays in the cache and the giant steps find their match sooner.
constexpr ulong kRhoOrder = ulong{1} << 32;

std::optional<ulong> prime_order_log(const WordField& f, ulong g, ulong h, ulong q) {
  if (q >= kRhoOrder) return rho_log(f, g, h, q);
  return bsgs(f, g, h, q);
}
std::optional<mpz_class> prime_order_log(const BigField& f, const mpz_class& g,
                                         const mpz_class& h, const mpz_class& q) {
  return bsgs(f, g, h, q);
}

// The d in [0, q) with w = ω^d, ω of order q: a scan of the powers of ω for a small q, which a
// k-th root asks for many times, baby-step giant-step otherwise.
template <class F>
class RootOfUnityLog {
 public:
  using T = typename F::T;
  static constexpr ulong kScanned = 64;

  RootOfUnityLog(const F& f, T omega, ulong q) : f_(f), omega_(std::move(omega)), q_(q) {
    if (q_ > kScanned) return;
    powers_.reserve(q_);
    powers_.push_back(f_.from_ui(1));
    for (ulong i = 1; i < q_; ++i) powers_.push_back(f_.mul(powers_.back(), omega_));
  }
  std::optional<ulong> operator()(const T& w) const {
    if (q_ <= kScanned) {
      for (ulong i = 0; i < q_; ++i)
        if (powers_[i] == w) return i;
      return std::nullopt;
    }
    auto d = bsgs(f_, omega_, w, typename F::Exp(q_));
    if (!d) return std::nullopt;
    return mpz_class(*d).get_ui();
  }

 private:
  const F& f_;
  T omega_;
  ulong q_;
  std::vector<T> powers_;
};

// Logarithms in the Sylow q-subgroup S of F_p^*, of order q^s, q^s || p - 1 = q^s t, to the
// base ζ = z^t, z the first of 2, 3, ... that is no q-th power. A logarithm of s base-q digits is
// split in halves, the low one found in the subgroup of order q^(s/2) and the high one after it
// is taken off, down to single digits, logarithms of roots of unity: O(s log s) q-th powers
// where Tonelli and Shanks' digit-by-digit walk spends O(s^2), which dominates when a high power
// of q divides p - 1.
template <class F>
class SylowLog {
 public:
  using T = typename F::T;
  using Exp = typename F::Exp;

  // Nothing when no ζ shows among the first few thousand candidates, which for a prime p does
  // not happen (the caller proves p then).
  static std::optional<SylowLog> make(const F& f, ulong q, std::uint64_t s, const Exp& t) {
    for (ulong z = 2; z < 4096; ++z) {
      F::check();
      // A quadratic residue cannot be of order 2^s: the Jacobi symbol says so without a power.
      if (q == 2 && f.jacobi_ui(z) != -1) continue;
      std::vector<T> up{f.pow(f.from_ui(z), t)};
      for (std::uint64_t i = 1; i < s; ++i) up.push_back(f.pow_ui(up.back(), q));
      if (F::is_one(up.back())) continue;
      return SylowLog(f, q, std::move(up));
    }
    return std::nullopt;
  }

  // L in [0, q^s) with ζ^L = h, h in S; nothing only when p is composite.
  std::optional<Exp> log(const T& h) const { return log(h, up_.size()); }
  // ζ^-1.
  const T& inverse_generator() const { return down_[0]; }

 private:
  SylowLog(const F& f, ulong q, std::vector<T> up)
      : f_(&f), q_(q), up_(std::move(up)), omega_log_(f, up_.back(), q) {
    down_.reserve(up_.size());
    down_.push_back(f.inv(up_[0]));
    for (std::size_t i = 1; i < up_.size(); ++i) down_.push_back(f.pow_ui(down_.back(), q));
  }

  // h = G^L with G = ζ^(q^(s-len)) of order q^len.
  std::optional<Exp> log(const T& h, std::size_t len) const {
    F::check();
    if (len == 1) {
      auto d = omega_log_(h);
      if (!d) return std::nullopt;
      return Exp(*d);
    }
    const std::size_t off = up_.size() - len, lo = len / 2, hi = len - lo;
    // h^(q^hi) = (G^(q^hi))^L: the low lo digits of L.
    T h1 = h;
    for (std::size_t i = 0; i < hi; ++i) h1 = f_->pow_ui(h1, q_);
    auto low = log(h1, lo);
    if (!low) return std::nullopt;
    // h G^-low = (G^(q^lo))^(L div q^lo): the high digits. G^-low from the table of
    // ζ^(-q^i), digit by digit of low.
    T h2 = h;
    Exp rest = *low;
    for (std::size_t i = off; rest != 0; ++i) {
      const ulong d = exp_divrem_ui(rest, q_);
      if (d != 0) h2 = f_->mul(h2, f_->pow_ui(down_[i], d));
    }
    auto high = log(h2, hi);
    if (!high) return std::nullopt;
    return Exp(*low + exp_pow(Exp(q_), lo) * *high);
  }

  const F* f_;
  ulong q_;
  std::vector<T> up_;    // ζ^(q^i), i < s; the last is ω, of order q
  std::vector<T> down_;  // ζ^(-q^i)
  RootOfUnityLog<F> omega_log_;
};

// A root x of x^(q^e) = c, c in F_p^*, q a prime with q^s || p - 1 = q^s t, 1 <= e <= s; nothing
// when c is no (q^e)-th power (Adleman, Manders and Miller). x0 = c^α with q^e α = 1 (mod t)
// leaves b = x0^(q^e) / c in the Sylow q-subgroup; c is a q^e-th power exactly when q^e divides
// L = log_ζ b, and then x0 ζ^(-L/q^e) is a root.
enum class RootStatus : std::uint8_t { Found, NoRoot, Unproved };

template <class F>
RootStatus prime_power_root(const F& f, typename F::T& x, const typename F::T& c, ulong q,
                            std::uint64_t e) {
  using T = typename F::T;
  using Exp = typename F::Exp;
  Exp t = f.group_order();
  std::uint64_t s = 0;
  while (t % q == 0) {
    t /= q;
    ++s;
  }
  const Exp Q = exp_pow(Exp(q), e);
  x = f.pow(c, exp_invmod(Exp(Q % t), t));
  const T b = f.mul(f.pow(x, Q), f.inv(c));
  if (F::is_one(b)) return RootStatus::Found;
  auto sylow = SylowLog<F>::make(f, q, s, t);
  if (!sylow) return RootStatus::Unproved;
  auto L = sylow->log(b);
  if (!L) return RootStatus::Unproved;
  if (*L % Q != 0) return RootStatus::NoRoot;
  x = f.mul(x, f.pow(sylow->inverse_generator(), Exp(*L / Q)));
  return RootStatus::Found;
}

// A root of x^g = c for g | p - 1, prime power by prime power of g: every q^e-th root of a g-th
// power is a (g / q^e)-th power, as g divides p - 1.
template <class F>
RootStatus divisor_root(const F& f, typename F::T& x, typename F::T c, ulong g) {
  n_factor_t fac;
  n_factor_init(&fac);
  n_factor(&fac, g, 1);
  for (int i = 0; i < fac.num; ++i) {
    const RootStatus st = prime_power_root(f, x, c, fac.p[i], fac.exp[i]);
    if (st != RootStatus::Found) return st;
    c = x;
  }
  x = std::move(c);
  return RootStatus::Found;
}

// The smallest e >= 0 with b^e = r, both non-zero: Pohlig-Hellman over the primes of p - 1
// within the order of b, baby-step giant-step per prime.
template <class F>
std::optional<typename F::Exp> discrete_log_in(
    const F& f, const typename F::T& b, const typename F::T& r,
    std::vector<std::pair<typename F::Exp, std::uint64_t>> primes) {
  using T = typename F::T;
  using Exp = typename F::Exp;
  // The order n of b; r must lie in <b>.
  Exp n = f.group_order();
  for (auto& [q, e] : primes) {
    std::uint64_t kept = e;
    while (kept > 0 && F::is_one(f.pow(b, Exp(n / q)))) {
      n /= q;
      --kept;
    }
    e = kept;
  }
  if (!F::is_one(f.pow(r, n))) return std::nullopt;
  // r lies in <b>: the answer is any logarithm reduced modulo the order n.
  if (n == 1) return Exp(0);
  // x mod q^e for each prime power of n, combined by CRT.
  Exp x = 0, modulus = 1;
  for (const auto& [q, e] : primes) {
    if (e == 0) continue;
    const Exp qe = exp_pow(q, e);
    const Exp cof = n / qe;
    const T g0 = f.pow(b, cof), h0 = f.pow(r, cof);
    const T gamma = f.pow(g0, exp_pow(q, e - 1));  // of order q
    const T g0inv = f.inv(g0);
    Exp xi = 0, qk = 1;
    for (std::uint64_t k = 0; k < e; ++k) {
      const T hk = f.pow(f.mul(f.pow(g0inv, xi), h0), exp_pow(q, e - 1 - k));
      auto d = prime_order_log(f, gamma, hk, q);
      if (!d) return std::nullopt;
      xi += *d * qk;
      qk *= q;
    }
    // x = x (mod modulus), x = xi (mod qe), both below their moduli.
    const Exp inv = exp_invmod(Exp(modulus % qe), qe);
    const Exp diff = Exp((xi + qe - Exp(x % qe)) % qe);
    x += modulus * exp_mulmod(diff, inv, qe);
    modulus *= qe;
  }
  return Exp(x % n);
}

// FLINT's square root of r modulo p, r in [0, p): of the two roots, the one fmpz_sqrtmod picks;
// nothing when it finds none (r is no square, or p is composite). Its Tonelli-Shanks walk costs
// O(s^2) products where 2^s || p - 1, on top of a power: past a few milliseconds' worth it runs
// where a stop can leave it.
std::optional<mpz_class> flint_sqrtmod(const mpz_class& r, const mpz_class& p) {
  const auto body = [r, p]() -> std::optional<mpz_class> {
    flint::FlintInteger root;
    if (fmpz_sqrtmod(root.raw(), to_flint(r).raw(), to_flint(p).raw()) == 0) return std::nullopt;
    return root.to_integer();
  };
  const std::size_t bits = mpz_sizeinbase(p.get_mpz_t(), 2);
  const std::size_t s = mpz_scan1(p.get_mpz_t(), 1);  // p odd: the power of 2 in p - 1
  const std::size_t limbs = (bits + 63) / 64;
  // About a millisecond per 2^18 of this (limbs^2 per product).
  constexpr std::size_t kLongSqrtWork = std::size_t{1} << 20;
  const bool offload = p > 2 && limbs * limbs * (bits + s * s / 8) > kLongSqrtWork;
  return flint::run_stoppable(body, offload);
}

// The same for a word p: FLINT's word routine answers for p below 2^62, its integer one above.
std::optional<ulong> flint_sqrtmod(ulong r, ulong p) {
  fmpz_t a, m, root;
  fmpz_init_set_ui(a, r);
  fmpz_init_set_ui(m, p);
  fmpz_init(root);
  const bool found = fmpz_sqrtmod(root, a, m) != 0;
  const ulong x = fmpz_get_ui(root);
  fmpz_clear(a);
  fmpz_clear(m);
  fmpz_clear(root);
  if (!found) return std::nullopt;
  return x;
}

ulong exp_gcd_ui(ulong n, ulong k) { return n_gcd(n, k); }
ulong exp_gcd_ui(const mpz_class& n, ulong k) { return mpz_gcd_ui(nullptr, n.get_mpz_t(), k); }

// A root x of x^k = r, r in F_p^*, k >= 1; NoRoot when r is no k-th power. With g = gcd(k, p - 1):
// a single power when g = 1; otherwise a root of x^g = r^u with u (k/g) = 1 mod (p - 1)/g, which
// is one of x^k = r exactly when r is a k-th power.
template <class F>
RootStatus kth_root(const F& f, typename F::T& x, const typename F::T& c, std::uint64_t k) {
  using Exp = typename F::Exp;
  const Exp n = f.group_order();
  const ulong g = exp_gcd_ui(n, k);
  if (g == 1) {
    x = f.pow(c, exp_invmod(Exp(Exp(k) % n), n));
    return RootStatus::Found;
  }
  if (k == g) return divisor_root(f, x, c, g);
  const Exp ng = n / g;
  const RootStatus st = divisor_root(f, x, f.pow(c, exp_invmod(Exp(Exp(k / g) % ng), ng)), g);
  if (st != RootStatus::Found) return st;
  return f.pow_ui(x, k) == c ? RootStatus::Found : RootStatus::NoRoot;
}


}  // namespace

std::expected<mpz_class, NumberTheoryError> parse_decimal_integer(std::string_view text) {
  while (std::size_t n = space_prefix(text)) text.remove_prefix(n);
  while (std::size_t n = space_suffix(text)) text.remove_suffix(n);
  const auto invalid = [] {
    return std::unexpected(Error::invalid_integer("invalid decimal integer string"));
  };
  bool negative = false, sign_seen = false;
  // Up to 19 digits the value is gathered in a word; longer texts go to GMP's reader.
  std::uint64_t word = 0;
  std::size_t count = 0;
  std::string digits;
  for (const char c : text) {
    if (is_ascii_space(c)) continue;
    if (c == '+' || c == '-') {
      if (sign_seen || count > 0) return invalid();
      sign_seen = true;
      negative = c == '-';
    } else if (c >= '0' && c <= '9') {
      if (++count <= 19) {
        word = word * 10 + static_cast<std::uint64_t>(c - '0');
      } else {
        if (count == 20) digits = std::to_string(word);
        digits.push_back(c);
      }
    } else if (c == '_' && count > 0) {
      continue;
    } else {
      return invalid();
    }
  }
  if (count == 0) return invalid();
  mpz_class v;
  if (count <= 19)
    mpz_set_ui(v.get_mpz_t(), word);
  else
    mpz_set_str(v.get_mpz_t(), digits.c_str(), 10);
  if (negative) mpz_neg(v.get_mpz_t(), v.get_mpz_t());
  return v;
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
  FactorList list;
  if (mpz_cmpabs_ui(n->get_mpz_t(), ~0UL) <= 0) {
    // A word: FLINT's word factoriser, its primes written straight from words (the fixed cost
    // of a call on a small number is most of its time).
    n_factor_t fac;
    n_factor_init(&fac);
    const ulong a = mpz_get_ui(n->get_mpz_t());
    if (a > 1) n_factor(&fac, a, 1);
    std::array<int, FLINT_MAX_FACTORS_IN_LIMB> order{};
    for (int i = 0; i < fac.num; ++i) order[static_cast<std::size_t>(i)] = i;
    const auto used = std::span(order).first(static_cast<std::size_t>(fac.num));
    std::ranges::sort(used, {}, [&fac](int i) { return fac.p[i]; });
    list.reserve(used.size());
    for (const int i : used) list.emplace_back(std::to_string(fac.p[i]), fac.exp[i]);
    return std::pair{*n < 0 ? -1 : 1, std::move(list)};
  }
  // FLINT's factoriser does not always hand its primes out in order; callers rely on ascending.
  std::vector<std::pair<mpz_class, std::uint64_t>> primes = prime_factors(*n);
  std::ranges::sort(primes, {}, [](const auto& pe) -> const mpz_class& { return pe.first; });
  for (const auto& [prime, e] : primes) list.emplace_back(prime.get_str(), e);
  return std::pair{*n < 0 ? -1 : 1, std::move(list)};
}

std::expected<std::string, NumberTheoryError> nt_nextprime(std::string_view text, bool proved) {
  auto n = parse_decimal_integer(text);
  if (!n) return std::unexpected(n.error());
  // Below two words FLINT's search takes microseconds (and from any n < 2 it answers 2).
  if (*n < 2 || mpz_sizeinbase(n->get_mpz_t(), 2) <= 128) {
    flint::FlintInteger r;
    fmpz_nextprime(r.raw(), to_flint(*n).raw(), proved ? 1 : 0);
    return r.to_string();
  }
  // Past that FLINT's one call tests candidate after candidate, each a long power (and a proof
  // when asked) with no way out: the same search here, a stop checked between candidates and
  // the long tests run where a stop can leave them. Small primes are sieved out first, their
  // residues carried from candidate to candidate.
  const std::vector<ulong>& small = sieving_primes();
  mpz_class c = *n + 1;
  if (mpz_even_p(c.get_mpz_t()) != 0) c += 1;
  std::vector<ulong> rest(small.size());
  for (std::size_t i = 0; i < small.size(); ++i) rest[i] = mpz_fdiv_ui(c.get_mpz_t(), small[i]);
  for (;; c += 2) {
    cancel::check();
    bool sieved = false;
    for (std::size_t i = 0; i < small.size(); ++i) {
      sieved = sieved || rest[i] == 0;
      rest[i] += 2;
      if (rest[i] >= small[i]) rest[i] -= small[i];
    }
    if (sieved || !probable_prime(c)) continue;
    if (!proved || flint_is_prime(c)) return c.get_str();
  }
}

std::expected<std::string, NumberTheoryError> nt_totient(std::string_view text) {
  auto n = positive(parse_decimal_integer(text));
  if (!n) return std::unexpected(n.error());
  // phi(n) = prod p^(e-1) (p - 1) over the factorisation, whose FLINT call a stop can leave.
  mpz_class phi = 1;
  for (const auto& [q, e] : prime_factors(*n)) {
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
  if (k == 0) return std::unexpected(Error::invalid_integer("root degree must be \u2265 1"));
  auto p = positive(parse_decimal_integer(p_text));
  if (!p) return std::unexpected(p.error());
  if (mpz_fits_ulong_p(p->get_mpz_t()) != 0) {
    // A word p: FLINT's word primality test, exact for every word, and arithmetic in words only
    // (the fixed cost of the call is most of its time).
    const WordField f(p->get_ui());
    if (!word_prime_recent(f.p)) return std::unexpected(Error::not_prime_modulus());
    auto a = parse_decimal_integer(a_text);
    if (!a) return std::unexpected(a.error());
    const ulong r = mpz_fdiv_ui(a->get_mpz_t(), f.p);
    // 0 is its own k-th root; the exponent 0 of p = 2 would otherwise turn it into 1.
    if (r == 0) return std::string("0");
    ulong x = 0;
    if (k == 2) {
      // The square root is the one FLINT picks of the two; it finds none only for a non-square.
      if (const auto root = flint_sqrtmod(r, f.p); root && f.mul(*root, *root) == r)
        return std::to_string(*root);
      if (n_jacobi_unsigned(r, f.p) == 1)
        corvenna::fatal("nt_nthroot_mod: a square root modulo a word prime failed its check");
      return std::unexpected(Error::no_solution());
    }
    switch (kth_root(f, x, r, k)) {
      case RootStatus::Found:
        if (f.pow(x, k) == r) return std::to_string(x);
        corvenna::fatal("nt_nthroot_mod: a root modulo a word prime failed its check");
      case RootStatus::NoRoot: return std::unexpected(Error::no_solution());
      case RootStatus::Unproved: break;
    }
    corvenna::fatal("nt_nthroot_mod: the k-th root search failed modulo a word prime");
  }
  // A probable prime here, and every root checked before it is returned: a root r with
  // r^k = a (mod p) is right whatever p is. Only a refusal is blamed on the root: it is said
  // after p is proved prime, and "not prime" otherwise.
  if (!probable_prime_recent(*p)) return std::unexpected(Error::not_prime_modulus());
  const auto refuse = [&p](NumberTheoryError e) -> std::unexpected<NumberTheoryError> {
    if (!proved_prime_recent(*p)) return std::unexpected(Error::not_prime_modulus());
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
    if (!proved_prime_recent(*p)) return std::unexpected(Error::not_prime_modulus());
    corvenna::fatal("nt_nthroot_mod: a root modulo a prime failed its check");
  };
  // 0 is its own k-th root; the exponent 0 of p = 2 would otherwise turn it into 1.
  if (r == 0) return std::string("0");
  if (k == 2) {
    // The one FLINT picks of the two roots (p is odd here: 2 is a word).
    if (auto root = flint_sqrtmod(r, *p)) return checked(*root);
    return refuse(Error::no_solution());
  }
  const BigField f(*p);
  mpz_class x;
  switch (kth_root(f, x, r, k)) {
    case RootStatus::Found: return checked(x);
    case RootStatus::NoRoot: return refuse(Error::no_solution());
    case RootStatus::Unproved: break;
  }
  // Only a composite modulus leaves the search without an answer.
  if (!proved_prime_recent(*p)) return std::unexpected(Error::not_prime_modulus());
  corvenna::fatal("nt_nthroot_mod: the k-th root search failed modulo a prime");
}

std::expected<std::string, NumberTheoryError> nt_discrete_log(std::string_view residue_text,
                                                              std::string_view base_text,
                                                              std::string_view modulus_text) {
  auto m = positive(parse_decimal_integer(modulus_text));
  if (!m) return std::unexpected(m.error());
  if (*m < 2) return std::unexpected(Error::domain("modulus must be at least 2"));
  const bool word = mpz_fits_ulong_p(m->get_mpz_t()) != 0;
  if (!(word ? word_prime_recent(m->get_ui()) : flint_is_prime(*m)))
    return std::unexpected(Error::not_prime_modulus());
  auto base = parse_decimal_integer(base_text);
  if (!base) return std::unexpected(base.error());
  auto residue = parse_decimal_integer(residue_text);
  if (!residue) return std::unexpected(residue.error());
  const mpz_class& p = *m;
  mpz_class r, b;
  mpz_fdiv_r(r.get_mpz_t(), residue->get_mpz_t(), p.get_mpz_t());
  mpz_fdiv_r(b.get_mpz_t(), base->get_mpz_t(), p.get_mpz_t());
  // base^0 = 1 for every base, 0 and multiples of the modulus included.
  if (r == 1) return std::string("0");
  if (b == 0) {
    if (r == 0) return std::string("1");
    return std::unexpected(Error::no_solution());
  }
  if (r == 0) return std::unexpected(Error::no_solution());
  const auto log_in = [&](const auto& f, auto primes) -> std::expected<std::string, Error> {
    auto x = discrete_log_in(f, f.from(b), f.from(r), std::move(primes));
    if (!x) return std::unexpected(Error::no_solution());
    return exp_text(*x);
  };
  if (word) {
    const WordField f(p);
    n_factor_t fac;
    n_factor_init(&fac);
    n_factor(&fac, f.p - 1, 1);
    std::vector<std::pair<ulong, std::uint64_t>> primes;
    for (int i = 0; i < fac.num; ++i) primes.emplace_back(fac.p[i], fac.exp[i]);
    return log_in(f, std::move(primes));
  }
  return log_in(BigField(p), flint::factor_integer(p - 1).primes);
}

}  // namespace ntheory

}  // namespace corvenna::poly
