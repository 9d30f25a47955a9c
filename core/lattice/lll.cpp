// corvenna/lattice: LLL reduction.
#include "core/lattice/lll.hpp"

#include <mpfr.h>

// GMP before FLINT: FLINT 3 declares its GMP conversions only then.
#include <gmp.h>

#include <flint/fmpz.h>
#include <flint/fmpz_vec.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>

#include "core/base/cancel.hpp"
#include "core/base/mpfr.hpp"

namespace corvenna::lattice {

namespace {

constexpr mpfr_prec_t kRoundingBits = 4096;

mpq_class dot(const std::vector<mpz_class>& a, const std::vector<mpq_class>& b) {
  mpq_class s = 0;
  for (std::size_t c = 0; c < a.size(); ++c) s += a[c] * b[c];
  return s;
}

// round(μ) through a 4096-bit float, halves away from zero; 0 outside the float's range.
mpz_class round_mu(const mpq_class& mu) {
  Mpfr f(kRoundingBits);
  mpfr_set_q(f.get(), mu.get_mpq_t(), MPFR_RNDN);
  mpfr_round(f.get(), f.get());
  if (!f.is_number()) return 0;
  mpz_class r;
  mpfr_get_z(r.get_mpz_t(), f.get(), MPFR_RNDN);
  return r;
}

bool lovasz(const std::vector<std::vector<mpq_class>>& mu, const std::vector<mpq_class>& b,
            const mpq_class& delta, std::size_t k) {
  if (k == 0) return true;
  if (b[k - 1] == 0) return false;
  return b[k] >= (delta - mu[k][k - 1] * mu[k][k - 1]) * b[k - 1];
}

const mpq_class kHalf(1, 2);

// An enclosure m ± r (midpoint and radius) of a number the double-precision reduction decides
// on (FloatLll below). Every operation adds to the radius the rounding error of its midpoint (at
// most 2u·|m|) and computes the radius in round-to-nearest from non-negative terms in at most
// seven operations, so the factor kGrow = 1 + 16u keeps it an upper bound.
struct Ball {
  double m, r;
};

constexpr double kU = 0x1p-53;
constexpr double kGrow = 1 + 16 * kU;
constexpr double kTiny = 0x1p-1000;  // covers an underflow in a radius

Ball ball_sub(Ball a, Ball b) {
  const double m = a.m - b.m;
  return {m, (a.r + b.r + 2 * kU * std::fabs(m)) * kGrow + kTiny};
}

Ball ball_mul(Ball a, Ball b) {
  const double m = a.m * b.m;
  return {m, (std::fabs(a.m) * b.r + a.r * (std::fabs(b.m) + b.r) + 2 * kU * std::fabs(m)) * kGrow +
                 kTiny};
}

// A certain lower bound of a positive b, or 0.
double ball_lower(Ball b) {
  const double lo = (b.m - b.r * kGrow) * (1 - 4 * kU);
  return lo > 0 ? lo : 0;
}

// The integral form of the reduction (Cohen, A Course in Computational Algebraic Number Theory,
// 2.6.7): with D_0 = 1 and D_{i+1} = B_0⋯B_i (the Gram determinants), the numbers
// λ_ij = D_{j+1}·μ_ij are integers, so every decision is an exact integer comparison and no
// rational is ever canonicalised. The decisions are the rational ones: |μ_kj| > 1/2 is
// 2|λ_kj| > D_{j+1}, and the Lovász test B_k ≥ (δ − μ²)·B_{k−1} is, with δ = p/q,
// q·(D_{k+1}·D_{k−1} + λ²) ≥ p·D_k².
//
// The rows hold mostly small entries and stay FLINT integers; λ and D are GMP integers, since
// they are multi-limb almost always (products of squared norms): a FLINT integer would move
// them in and out of its small form on every step, and a GMP integer keeps its limbs. Up to two
// limbs they are worked on in machine words (the helpers above), past that by GMP.
struct Scalar {
  fmpz_t v;
  Scalar() { fmpz_init(v); }
  ~Scalar() { fmpz_clear(v); }
  Scalar(const Scalar&) = delete;
  Scalar& operator=(const Scalar&) = delete;
};

// The bit length of |x|, 0 for 0, without mpz_sizeinbase's general-base work.
std::size_t bit_length(mpz_srcptr x) {
  const std::size_t size = mpz_size(x);
  if (size == 0) return 0;
  const auto top = static_cast<std::size_t>(__builtin_clzl(mpz_getlimbn(x, size - 1)));
  return static_cast<std::size_t>(GMP_NUMB_BITS) * size - top;
}

using u128 = unsigned __int128;
using i128 = __int128;

[[gnu::always_inline]] inline unsigned bit_length(u128 x) {
  const auto hi = static_cast<std::uint64_t>(x >> 64);
  if (hi != 0) return 128 - static_cast<unsigned>(__builtin_clzl(hi));
  const auto lo = static_cast<std::uint64_t>(x);
  return lo == 0 ? 0 : 64 - static_cast<unsigned>(__builtin_clzl(lo));
}

// The Gram numbers of the bases with real work are one to three limbs, where each GMP call
// costs more than the arithmetic; the steps below work on them in 128 and 256 bits when they
// fit and leave everything else to GMP. They read and write the limbs of an mpz_t directly.

// |x| when it has at most two limbs.
[[gnu::always_inline]] inline bool magnitude(mpz_srcptr x, u128& m) {
  const int size = std::abs(x->_mp_size);
  if (size > 2) return false;
  m = size == 0 ? 0 : size == 1 ? u128{x->_mp_d[0]} : (u128{x->_mp_d[1]} << 64) | x->_mp_d[0];
  return true;
}

// x = ±m.
[[gnu::always_inline]] inline void set_magnitude(mpz_ptr x, u128 m, bool negative) {
  if (x->_mp_alloc < 2) _mpz_realloc(x, 2);
  const auto lo = static_cast<mp_limb_t>(m), hi = static_cast<mp_limb_t>(m >> 64);
  x->_mp_d[0] = lo;
  x->_mp_d[1] = hi;
  const int size = hi != 0 ? 2 : lo != 0 ? 1 : 0;
  x->_mp_size = negative ? -size : size;
}

[[gnu::always_inline]] inline void set_i128(mpz_ptr x, i128 v) {
  set_magnitude(x, v < 0 ? -static_cast<u128>(v) : static_cast<u128>(v), v < 0);
}

// x when |x| < 2^127.
[[gnu::always_inline]] inline bool get_i128(mpz_srcptr x, i128& v) {
  u128 m;
  if (!magnitude(x, m) || (m >> 127) != 0) return false;
  v = x->_mp_size < 0 ? -static_cast<i128>(m) : static_cast<i128>(m);
  return true;
}

// An integer of at most two limbs: its magnitude, bit length and sign.
struct Small {
  u128 m;
  std::size_t bits;
  bool negative;
};

[[gnu::always_inline]] inline bool read_small(mpz_srcptr x, Small& s) {
  if (!magnitude(x, s.m)) return false;
  s.bits = bit_length(s.m);
  s.negative = x->_mp_size < 0;
  return true;
}

// A 256-bit two's complement number.
struct Wide {
  u128 lo, hi;
};

[[gnu::always_inline]] inline Wide mul_wide(u128 a, u128 b) {
  const auto a0 = static_cast<std::uint64_t>(a), a1 = static_cast<std::uint64_t>(a >> 64);
  const auto b0 = static_cast<std::uint64_t>(b), b1 = static_cast<std::uint64_t>(b >> 64);
  const u128 p00 = u128{a0} * b0, p01 = u128{a0} * b1, p10 = u128{a1} * b0, p11 = u128{a1} * b1;
  const u128 mid = (p00 >> 64) + static_cast<std::uint64_t>(p01) + static_cast<std::uint64_t>(p10);
  return {(mid << 64) | static_cast<std::uint64_t>(p00),
          p11 + (p01 >> 64) + (p10 >> 64) + (mid >> 64)};
}

[[gnu::always_inline]] inline Wide negate(Wide x) {
  return {~x.lo + 1, ~x.hi + (x.lo == 0 ? 1 : 0)};
}

[[gnu::always_inline]] inline Wide add(Wide x, Wide y) {
  const u128 lo = x.lo + y.lo;
  return {lo, x.hi + y.hi + (lo < x.lo ? 1 : 0)};
}

// The 128 bits of |x| from bit `shift` up.
u128 bits_from(mpz_srcptr x, std::size_t shift) {
  const std::size_t at = shift / GMP_NUMB_BITS;
  const unsigned r = static_cast<unsigned>(shift % GMP_NUMB_BITS);
  const u128 lo = mpz_getlimbn(x, static_cast<mp_size_t>(at));
  const u128 mid = mpz_getlimbn(x, static_cast<mp_size_t>(at + 1));
  const u128 hi = mpz_getlimbn(x, static_cast<mp_size_t>(at + 2));
  const u128 low = lo | (mid << 64);
  return r == 0 ? low : (low >> r) | (hi << (128 - r));
}

// An exact division by a fixed positive D = 2^shift·o (o odd) through the inverse of o modulo
// 2^128: when x = q·D and |q| < 2^128, |q| is (|x|/2^shift)·o⁻¹ mod 2^128, and for |q| < 2^127 q
// itself is (x/2^shift)·o⁻¹ mod 2^128 read as a signed number, from x in two's complement: only
// the bits of x below 2^(shift + 128) enter. GMP's general division costs far more.
struct ExactDivisor {
  std::size_t shift = 0, bits = 0;
  u128 inverse = 0;

  void set(mpz_srcptr den) {
    if (mpz_sgn(den) == 0) return;
    shift = mpz_scan1(den, 0);
    bits = bit_length(den);
    const u128 o = bits_from(den, shift);
    // Newton's iteration y ← y·(2 − o·y) doubles the correct low bits; 3·o ⊕ 2 has five.
    const std::uint64_t o64 = static_cast<std::uint64_t>(o);
    std::uint64_t y = (3 * o64) ^ 2;
    for (int i = 0; i < 4; ++i) y *= 2 - o64 * y;
    u128 z = y;
    z *= 2 - o * z;
    inverse = z;
  }

  // q = x/D for x a multiple of D; GMP's division unless |q| < 2^127 is certain.
  void divide(mpz_ptr q, mpz_srcptr x, mpz_srcptr den) const {
    const std::size_t bx = bit_length(x);
    if (bx == 0) {
      mpz_set_ui(q, 0);
      return;
    }
    if (bx + 1 > bits + 127) {  // |q| < 2^(bx − bits + 1)
      mpz_divexact(q, x, den);
      return;
    }
    set_magnitude(q, bits_from(x, shift) * inverse, mpz_sgn(x) < 0);
  }

  // (a·b + c·e)/D, negated products where the signs say, for a multiple of D: false unless
  // shift < 128 and |q| < 2^127 is certain. The sum is formed modulo 2^256, which holds all the
  // bits the quotient is read from.
  [[gnu::always_inline]] bool quotient(i128& q, const Small& a, const Small& b, bool negate_ab,
                                       const Small& c, const Small& e, bool negate_ce) const {
    // |a·b + c·e| < 2^(top + 1), so |q| < 2^(top + 2 − bits).
    const std::size_t top = std::max(a.bits + b.bits, c.bits + e.bits);
    if (shift >= 128 || top + 2 > bits + 127) return false;
    const bool flip_ab = negate_ab != (a.negative != b.negative);
    const bool flip_ce = negate_ce != (c.negative != e.negative);
    if (top + 2 + shift <= bits + 127) {
      // |q| < 2^(127 − shift): the low 128 bits of the sum give q modulo 2^(128 − shift), which
      // settles it.
      const u128 x = a.m * b.m, y = c.m * e.m;
      const u128 low = ((flip_ab ? -x : x) + (flip_ce ? -y : y)) >> shift;
      q = static_cast<i128>((low * inverse) << shift) >> shift;
      return true;
    }
    Wide x = mul_wide(a.m, b.m), y = mul_wide(c.m, e.m);
    if (flip_ab) x = negate(x);
    if (flip_ce) y = negate(y);
    const Wide sum = add(x, y);
    const u128 low = (sum.lo >> shift) | (sum.hi << (128 - shift));
    q = static_cast<i128>(low * inverse);
    return true;
  }

  // The same from the integers, false also when one of them has more than two limbs.
  [[gnu::always_inline]] bool divide_sum(i128& q, mpz_srcptr a, mpz_srcptr b, bool negate_ab,
                                         mpz_srcptr c, mpz_srcptr e, bool negate_ce) const {
    Small sa, sb, sc, se;
    return read_small(a, sa) && read_small(b, sb) && read_small(c, sc) && read_small(e, se) &&
           quotient(q, sa, sb, negate_ab, sc, se, negate_ce);
  }
};

struct Integral {
  std::size_t d, n;
  fmpz* b;                     // d×n, the rows
  std::vector<mpz_class> lam;  // d×d, λ_ij for j < i
  std::vector<mpz_class> dd;   // d + 1 Gram determinants
  // D_i = dm_i·2^de_i with dm_i in [1/2, 1) truncated (mpz_get_d_2exp), set when D_i changes:
  // each Lovász test reads three of them.
  std::vector<double> dm;
  std::vector<long> de;
  std::vector<ExactDivisor> dv;  // for the divisions by D_i
  std::size_t taken = 0;       // rows 0 … taken − 1 have their λ and D
  // λ_i0 … λ_i,partial_len−1 of a row not taken up, for within_half.
  std::size_t partial_row = SIZE_MAX, partial_len = 0;
  mpz_class p, q;              // δ = p/q
  double mp = 0, mq = 0;
  long ep = 0, eq = 0;
  mpz_class t, u, v;
  mpz_class w;  // the dividends of the exact divisions: GMP copies a quotient that overwrites one
  Scalar dot, step;

  Integral(const IntRows& rows, const mpq_class& delta)
      : d(rows.size()),
        n(rows[0].size()),
        b(_fmpz_vec_init(static_cast<slong>(d * n))),
        lam(d * d),
        dd(d + 1),
        dm(d + 1),
        de(d + 1),
        dv(d + 1) {
    for (std::size_t i = 0; i < d; ++i)
      for (std::size_t c = 0; c < n; ++c) fmpz_set_mpz(b + i * n + c, rows[i][c].get_mpz_t());
    dd[0] = 1;
    set_estimate(0);
    set_delta(delta);
  }

  void set_estimate(std::size_t i) {
    dm[i] = mpz_get_d_2exp(&de[i], D(i));
    dv[i].set(D(i));
  }
  ~Integral() { _fmpz_vec_clear(b, static_cast<slong>(d * n)); }
  Integral(const Integral&) = delete;
  Integral& operator=(const Integral&) = delete;

  fmpz* row(std::size_t i) { return b + i * n; }
  mpz_ptr l(std::size_t i, std::size_t j) { return lam[i * d + j].get_mpz_t(); }
  mpz_ptr D(std::size_t i) { return dd[i].get_mpz_t(); }

  // out = x·y. The rows of the bases that need real work are mostly zeros and word-sized
  // entries (e_i beside a column of weights): zero products are skipped, and products of two
  // word-sized entries (each below 2^62 in size, so under 2^124) are summed four at a time in
  // 128 bits, which stays below 2^127.
  void row_dot(mpz_ptr out, const fmpz* x, const fmpz* y) {
    mpz_set_ui(out, 0);
    i128 acc = 0;
    int pending = 0;
    bool flushed = false;
    for (std::size_t c = 0; c < n; ++c) {
      const fmpz a = x[c], e = y[c];
      if (a == 0 || e == 0) continue;
      if (!COEFF_IS_MPZ(a) && !COEFF_IS_MPZ(e)) {
        acc += static_cast<i128>(a) * e;
        if (++pending == 4) {
          add_i128(out, acc);
          flushed = true;
          acc = 0;
          pending = 0;
        }
      } else {
        fmpz_set(step.v, x + c);
        fmpz_mul(step.v, step.v, y + c);
        fmpz_get_mpz(u.get_mpz_t(), step.v);
        mpz_add(out, out, u.get_mpz_t());
        flushed = true;
      }
    }
    if (!flushed)
      set_i128(out, acc);
    else if (pending != 0)
      add_i128(out, acc);
  }

  void add_i128(mpz_ptr out, i128 a) {
    set_i128(u.get_mpz_t(), a);
    mpz_add(out, out, u.get_mpz_t());
  }

  // x −= r·y for r in `step`. Word-sized entries and a word-sized r are done in machine
  // arithmetic when the result stays word-sized; anything else goes through FLINT.
  void row_submul(fmpz* x, const fmpz* y) {
    const fmpz s = *step.v;
    if (COEFF_IS_MPZ(s)) {
      _fmpz_vec_scalar_submul_fmpz(x, y, static_cast<slong>(n), step.v);
      return;
    }
    // When the bit lengths of the rows' largest entries and of r show every result below 2^62 (a
    // tagged pointer counts as 63 bits), no entry needs a test.
    std::uint64_t bx = 0, by = 0;
    for (std::size_t c = 0; c < n; ++c) {
      bx |= static_cast<std::uint64_t>(std::abs(x[c]));
      by |= static_cast<std::uint64_t>(std::abs(y[c]));
    }
    const auto len = [](std::uint64_t v) { return v == 0 ? 0 : 64 - __builtin_clzl(v); };
    if (std::max(len(bx), len(static_cast<std::uint64_t>(std::abs(s))) + len(by)) < 62) {
      for (std::size_t c = 0; c < n; ++c) x[c] -= s * y[c];
      return;
    }
    for (std::size_t c = 0; c < n; ++c) {
      const fmpz e = y[c], f = x[c];
      slong prod = 0, res = 0;
      const bool word = !COEFF_IS_MPZ(e) & !COEFF_IS_MPZ(f);
      const bool over = __builtin_mul_overflow(s, e, &prod) | __builtin_sub_overflow(f, prod, &res);
      if (word & !over & (res >= COEFF_MIN) & (res <= COEFF_MAX)) [[likely]]
        x[c] = res;
      else
        fmpz_submul(x + c, y + c, step.v);
    }
  }

  // λ_ij (j < i) and D_{i+1} of row i from the current rows 0 … i, the earlier ones known; false
  // when D_{i+1} is 0 (row i depends on the earlier rows). The rows are taken up one at a time as
  // the reduction first reaches them, so an exchange updates only the rows already taken up; a
  // later row's numbers depend on the current rows alone, whichever way they are computed.
  bool take_up(std::size_t i) {
    cancel::check();
    for (std::size_t j = 0; j <= i; ++j) gram_number(i, j);
    taken = i + 1;
    set_estimate(i + 1);
    return mpz_sgn(D(i + 1)) != 0;
  }

  // λ_ij for j < i, or D_{i+1} for j = i, from the rows and λ_im for m < j; rows 0 … j − 1 taken.
  void gram_number(std::size_t i, std::size_t j) {
    mpz_ptr out = j < i ? l(i, j) : D(i + 1);
    row_dot(out, row(i), row(j));
    for (std::size_t m = 0; m < j; ++m) {
      i128 quotient;
      if (dv[m].divide_sum(quotient, out, D(m + 1), false, l(i, m), l(j, m), true)) {
        set_i128(out, quotient);
        continue;
      }
      mpz_ptr ww = w.get_mpz_t();
      mpz_mul(ww, out, D(m + 1));
      mpz_submul(ww, l(i, m), l(j, m));
      if (m == 0)
        mpz_swap(out, ww);  // D_0 = 1
      else
        dv[m].divide(out, ww, D(m));
    }
  }

  // The exact answers to what the double-precision test of reducedness leaves open, from the
  // rows as they are. |μ_ij| ≤ 1/2 for j < i needs rows 0 … j taken up and λ_i0 … λ_ij, which
  // are computed into row i's place without taking it up (take_up computes them again).
  bool within_half(std::size_t i, std::size_t j) {
    while (taken <= j) take_up(taken);
    if (i >= taken) {
      if (partial_row != i) partial_row = i, partial_len = 0;
      for (; partial_len <= j; ++partial_len) gram_number(i, partial_len);
    }
    return !above_half(l(i, j), D(j + 1), u.get_mpz_t());
  }

  // The Lovász condition at k ≥ 1; rows 0 … k − 1 have positive D.
  bool lovasz_holds(std::size_t k) {
    while (taken <= k)
      if (!take_up(taken)) return false;
    return lovasz_exact(k, true);
  }

  // r = round(λ/D) with halves away from zero, as μ is rounded through its 4096-bit float. While
  // |λ| < 2^4095 that float lies within |μ|·2^−4096 < 1/(2D) of μ, so it cannot reach a
  // half-integer μ differs from and the exact rounding is the same; beyond, the float is used.
  // False when the float is not finite.
  bool round_lambda(mpz_ptr r, mpz_srcptr lambda, mpz_srcptr den) {
    if (bit_length(lambda) < kRoundingBits - 2) {
      // λ = r·D + ρ with 0 ≤ ρ < D: up when 2ρ > D, and at 2ρ = D when μ = r + 1/2 > 0.
      mpz_fdiv_qr(r, t.get_mpz_t(), lambda, den);
      mpz_mul_2exp(t.get_mpz_t(), t.get_mpz_t(), 1);
      const int c = mpz_cmp(den, t.get_mpz_t());
      if (c < 0 || (c == 0 && mpz_sgn(r) >= 0)) mpz_add_ui(r, r, 1);
      return true;
    }
    mpq_class mu;
    mpz_set(mu.get_num_mpz_t(), lambda);
    mpz_set(mu.get_den_mpz_t(), den);
    mu.canonicalize();
    const mpz_class z = round_mu(mu);
    mpz_set(r, z.get_mpz_t());
    return mpz_sgn(r) != 0;
  }

  // Whether 2|λ| > D, for D > 0; the bit lengths settle it unless they are within one.
  static bool above_half(mpz_srcptr lambda, mpz_srcptr den, mpz_ptr scratch) {
    const std::size_t bl = bit_length(lambda), bd = bit_length(den);
    if (mpz_sgn(lambda) == 0 || bl + 1 < bd) return false;  // 2|λ| < 2^(bl+1) ≤ 2^(bd−1) ≤ D
    if (bl >= bd) return true;                               // 2|λ| ≥ 2^bl ≥ 2^bd > D
    mpz_mul_2exp(scratch, lambda, 1);
    return mpz_cmpabs(scratch, den) > 0;
  }

  // Reduces row k by row j while |μ_kj| > 1/2; the rows above j are not touched, so this is the
  // rational reduction's restarted scan.
  void size_reduce(std::size_t k, std::size_t j) {
    mpz_srcptr den = D(j + 1);
    mpz_ptr r = v.get_mpz_t();
    for (;;) {
      mpz_ptr lkj = l(k, j);
      u128 ml, md;
      if (magnitude(lkj, ml) && magnitude(den, md)) {
        // 2|λ| > D is |λ| > ⌊D/2⌋; then |λ| = q·D + ρ rounds to q + 1 when 2ρ ≥ D (half away from
        // zero), and λ − r·D is ±ρ, or ∓(D − ρ) when rounded up: at most D/2, so one step.
        if (ml <= md >> 1) return;
        u128 q = ml / md;
        const u128 rho = ml - q * md;
        const bool negative = lkj->_mp_size < 0, up = rho >= md - rho;
        if (up) ++q;
        set_magnitude(lkj, up ? md - rho : rho, negative != up);
        const auto lo = static_cast<mp_limb_t>(q), hi = static_cast<mp_limb_t>(q >> 64);
        if (negative)
          fmpz_neg_uiui(step.v, hi, lo);
        else
          fmpz_set_uiui(step.v, hi, lo);
        row_submul(row(k), row(j));
        if ((q >> 63) == 0) {
          lambda_submul(k, j, negative ? -static_cast<i128>(q) : static_cast<i128>(q), r);
        } else {
          set_magnitude(r, q, negative);
          lambda_submul(k, j, r);
        }
        return;
      }
      if (!above_half(lkj, den, u.get_mpz_t())) return;
      if (!round_lambda(r, lkj, den)) return;
      fmpz_set_mpz(step.v, r);
      row_submul(row(k), row(j));
      mpz_submul(lkj, r, den);
      lambda_submul(k, j, r);
    }
  }

  // λ_km −= r·λ_jm for m < j, in 128 bits while nothing overflows; r_big is scratch for GMP.
  void lambda_submul(std::size_t k, std::size_t j, i128 r, mpz_ptr r_big) {
    bool big_set = false;
    for (std::size_t m = 0; m < j; ++m) {
      i128 a, b, prod, res;
      if (get_i128(l(k, m), a) && get_i128(l(j, m), b) && !__builtin_mul_overflow(r, b, &prod) &&
          !__builtin_sub_overflow(a, prod, &res)) [[likely]] {
        set_i128(l(k, m), res);
        continue;
      }
      if (!big_set) set_i128(r_big, r);
      big_set = true;
      mpz_submul(l(k, m), r_big, l(j, m));
    }
  }

  void lambda_submul(std::size_t k, std::size_t j, mpz_srcptr r) {
    if (mpz_size(r) == 1) {
      const mp_limb_t a = mpz_getlimbn(r, 0);
      if (mpz_sgn(r) > 0)
        for (std::size_t m = 0; m < j; ++m) mpz_submul_ui(l(k, m), l(j, m), a);
      else
        for (std::size_t m = 0; m < j; ++m) mpz_addmul_ui(l(k, m), l(j, m), a);
    } else {
      for (std::size_t m = 0; m < j; ++m) mpz_submul(l(k, m), r, l(j, m));
    }
  }

  // The sign of q·(D_{k+1}·D_{k−1} + λ²) − p·D_k² from double-precision mantissas when it is
  // certain, else 0. Each input carries a relative error below 2^−52 (one unit of a mantissa in
  // [1/2, 1)) and five products and one sum of positive numbers keep both sides within 2^−46 of
  // their values, far inside the margin of 2^−40 asked for.
  int lovasz_estimate(std::size_t k) {
    long el = 0;
    const double m1 = dm[k + 1], m2 = dm[k - 1], md = dm[k];
    const long e1 = de[k + 1], e2 = de[k - 1], ed = de[k];
    const double ml = std::fabs(mpz_get_d_2exp(&el, l(k, k - 1)));
    // D_{k+1}·D_{k−1} + λ² as s·2^es.
    const long ea = e1 + e2, eb = 2 * el;
    double s = m1 * m2;
    long es = ea;
    if (ml != 0) {
      es = std::max(ea, eb);
      const long da = ea - es, db = eb - es;
      s = (da < -1000 ? 0.0 : m1 * m2 * pow2(da)) + (db < -1000 ? 0.0 : ml * ml * pow2(db));
    }
    const double left = s * mq, right = mp * md * md;  // left·2^(es+eq) against right·2^(ep+2ed)
    const long diff = es + eq - ep - 2 * ed;
    if (diff >= 12) return 1;    // left ≥ 2^−3·2^12 > 1 > right
    if (diff <= -12) return -1;  // left < 2·2^−12 < 2^−3 ≤ right
    const double l2 = left * pow2(diff);
    if (l2 > right * (1 + 0x1p-40)) return 1;
    if (l2 < right * (1 - 0x1p-40)) return -1;
    return 0;
  }

  // 2^e for −1022 ≤ e ≤ 1023, built from its bits: a product with it is the one ldexp would
  // round to, without the library call.
  static double pow2(long e) {
    return std::bit_cast<double>(static_cast<std::uint64_t>(1023 + e) << 52);
  }

  // δ = p/q, and the mantissas and exponents of p and q for lovasz_estimate.
  void set_delta(const mpq_class& delta) {
    p = delta.get_num();
    q = delta.get_den();
    mp = mpz_get_d_2exp(&ep, p.get_mpz_t());
    mq = mpz_get_d_2exp(&eq, q.get_mpz_t());
  }

  // t = D_{k+1}·D_{k−1} + λ²_{k,k−1}, and when asked whether q·t ≥ p·D_k²: the Lovász condition.
  bool lovasz_exact(std::size_t k, bool compare) {
    mpz_ptr tt = t.get_mpz_t(), uu = u.get_mpz_t(), vv = v.get_mpz_t();
    mpz_srcptr lk = l(k, k - 1);
    mpz_mul(tt, D(k + 1), D(k - 1));
    mpz_addmul(tt, lk, lk);
    if (!compare) return false;
    mpz_mul(uu, tt, q.get_mpz_t());
    mpz_mul(vv, D(k), D(k));
    mpz_mul(vv, vv, p.get_mpz_t());
    return mpz_cmp(uu, vv) >= 0;
  }

  // The Lovász test at k; when it fails, rows k − 1 and k are exchanged with λ and D updated,
  // and the answer is true.
  bool lovasz_swap(std::size_t k) {
    mpz_ptr lk = l(k, k - 1);
    const int approx = lovasz_estimate(k);
    if (approx > 0) return false;
    mpz_ptr tt = t.get_mpz_t(), uu = u.get_mpz_t(), ww = w.get_mpz_t();
    // The new D_k = (D_{k+1}·D_{k−1} + λ²)/D_k.
    i128 quick = 0;
    if (approx < 0 && dv[k].divide_sum(quick, D(k + 1), D(k - 1), false, lk, lk, false)) {
      set_i128(tt, quick);
    } else {
      if (lovasz_exact(k, approx == 0)) return false;
      dv[k].divide(ww, tt, D(k));
      mpz_swap(tt, ww);
    }
    // fmpz entries are words (small values or tagged pointers): swapping them swaps the rows.
    std::swap_ranges(row(k), row(k) + n, row(k - 1));
    for (std::size_t m = 0; m + 1 < k; ++m) std::swap(*l(k, m), *l(k - 1, m));
    // With μ = λ/D_k: μ'_ik = μ_{i,k−1} − μ·μ_ik, and μ'_{i,k−1} is
    // (μ_ik·B_k + μ·μ_{i,k−1}·B_{k−1})/B' for the new B' = D'_k/D_{k−1}. Scaled by D_{k+1} and
    // D'_k both are quotients by the old D_k, of products with D_{k+1} and D_{k−1}: smaller
    // factors than the new D_k and a smaller divisor than D_{k+1}.
    // D_{k+1}, D_{k−1} and λ are read once for all rows.
    Small s1{}, s0{}, sl{};
    const bool small = read_small(D(k + 1), s1) && read_small(D(k - 1), s0) && read_small(lk, sl);
    for (std::size_t i = k + 1; i < taken; ++i) {
      mpz_ptr a = l(i, k);
      mpz_ptr c = l(i, k - 1);
      Small sa{}, sc{};
      i128 qa, qc;
      if (small && read_small(a, sa) && read_small(c, sc) &&
          dv[k].quotient(qa, s1, sc, false, sl, sa, true) &&
          dv[k].quotient(qc, s0, sa, false, sl, sc, false)) {
        set_i128(a, qa);
        set_i128(c, qc);
        continue;
      }
      mpz_swap(uu, a);
      mpz_mul(ww, D(k + 1), c);
      mpz_submul(ww, lk, uu);
      dv[k].divide(a, ww, D(k));
      mpz_mul(ww, D(k - 1), uu);
      mpz_addmul(ww, lk, c);
      dv[k].divide(c, ww, D(k));
    }
    mpz_swap(D(k), tt);
    set_estimate(k);
    return true;
  }

  // The rows into `out`, of the same shape (the input's integers, so their limbs are reused).
  void write_rows(IntRows& out) const {
    for (std::size_t i = 0; i < d; ++i)
      for (std::size_t c = 0; c < n; ++c) fmpz_get_mpz(out[i][c].get_mpz_t(), b + i * n + c);
  }
};

// The reduction in double precision, for as long as every decision it takes is certain, and the
// test of a basis that is already reduced. The Gram–Schmidt numbers of a row are computed in
// plain floating point from the exact Gram products of the current rows and the numbers of the
// rows before it (an LDLᵀ factorisation of the Gram matrix G, one row at a time), and bounded
// afterwards as a whole: an enclosure carried through every operation widens by about 1 + |μ|
// with each row, past any use beyond some ninety rows, while the actual error grows with the
// condition of the unit triangular factor, which stays small for reduced rows.
//
// The bound: the computed factors L̃, D̃ are exactly those of G̃ = L̃·D̃·L̃ᵀ, and the rounding
// analysis of each entry's sum gives |G̃ − G| ≤ e·v·vᵀ with e = 4(d + 8)u and v_i at least the
// norm of row i in G and in G̃. With Z = D̃^(−1/2)·L̃⁻¹, Z·G·Zᵀ = I − S for S = Z·(G̃ − G)·Zᵀ,
// |S_ij| ≤ e·w_i·w_j for w = |Z|·v, so the norm of S over rows 0 … i is at most
// σ_i = e·Σ_{m≤i} w_m². The factorisation of I − S into L₃·D₃·L₃ᵀ gives those of G: D = D̃·D₃ and
// L = L̃·D̃^(1/2)·L₃·D̃^(−1/2). Every pivot of I − S lies in [1 − σ, 1 + σ], so
// B_i ∈ B̃_i·[1 − σ_i, 1 + σ_i]; row m of its Cholesky factor off the diagonal is at most
// ‖S_{<m,m}‖/√(1 − σ) ≤ e·w_m·W_m/√(1 − σ) with W_m² = Σ_{j<m} w_j², so
// |μ_ij − μ̃_ij| ≤ e/(1 − σ_i)·Σ_{j<m≤i} |μ̃_im|·√B̃_m·w_m·W_m/√B̃_j.
// |L̃⁻¹|·v is bounded through the computed inverse Y: L̃·Y = I + R with |R|·v ≤ ρ·v, so
// |L̃⁻¹|·v ≤ |Y|·v/(1 − ρ). Each of these sums of non-negative terms is rounded up by a factor
// of 1 + 4(n + 8)u for its n terms, far more than its rounding can take away.
//
// A rounding of μ is certain when its enclosure holds no half-integer, a Lovász test when it
// leaves out 0. The state of the reduction is the rows and the position alone, so the steps are
// the exact reduction's, and a decision the enclosures leave open (a μ of exactly 1/2, a test at
// equality, numbers past the double range) hands the rows to the exact form at the start of that
// iteration: the steps of it already taken are ones the exact form takes again as no-ops.
class FloatLll {
 public:
  enum class Step : std::uint8_t { Advance, Swap, Unsure };

  FloatLll(Integral& w, const mpq_class& delta)
      : w_(w),
        d_(w.d),
        n_(w.n),
        e_(4 * static_cast<double>(d_ + 8) * kU),
        mum_(d_ * d_),
        mur_(d_ * d_),
        y_(d_ * d_),
        bm_(d_),
        br_(d_),
        blo_(d_),
        rm_(d_),
        v_(d_),
        t_(d_),
        wt_(d_),
        w2_(d_),
        sqb_(d_),
        wq_(d_),
        bits_(d_) {
    const double dl = mpq_get_d(delta.get_mpq_t());
    delta_ = {dl, 2 * kU * dl * kGrow + kTiny};
    nbits_ = static_cast<unsigned>(std::bit_width(n_));
    for (std::size_t i = 0; i < d_; ++i) bits_[i] = row_bits(i);
  }

  // Whether the rows already meet the conditions: decided from the enclosures where they are
  // certain and by the exact form (Integral::within_half and lovasz_holds) where they are not; a
  // μ of exactly 1/2 is common in small reduced bases. False also when the enclosures fail
  // (a dependent row, numbers past the double range); the rows whose numbers were computed stay
  // valid for the reduction.
  bool reduced() {
    for (std::size_t i = 0; i < d_; ++i) {
      cancel::check();
      if (!fresh(i)) return false;
      valid_ = i + 1;
      for (std::size_t j = 0; j < i; ++j) {
        const double m = std::fabs(mum_[i * d_ + j]), r = mur_[i * d_ + j] * kGrow + kTiny;
        if (m + r < 0.5) continue;
        if (m - r > 0.5 || !w_.within_half(i, j)) return false;
      }
      if (i == 0) continue;
      const int lov = lovasz(i);
      if (lov < 0 || (lov == 0 && !w_.lovasz_holds(i))) return false;
    }
    return true;
  }

  // Row 0's numbers; false when they are not certain (a zero row).
  bool start() {
    if (valid_ > 0) return true;
    if (!fresh(0)) return false;
    valid_ = 1;
    return true;
  }

  Step step(std::size_t k) {
    for (; valid_ <= k; ++valid_)
      if (!fresh(valid_)) return Step::Unsure;
    bool changed = false;
    if (!reduce(k, k - 1, changed)) return Step::Unsure;
    const int lov = lovasz(k);
    if (lov == 0) return Step::Unsure;
    if (lov < 0) {
      exchange(k);
      return Step::Swap;
    }
    for (std::size_t j = k - 1; j-- > 0;) {
      if (reduce(k, j, changed)) continue;
      // The enclosures carried through the steps widen with |q|; the row as it is now has
      // tighter ones.
      if (!fresh(k) || !reduce(k, j, changed)) return Step::Unsure;
    }
    // The row enters the prefix with the numbers of its final form.
    if (changed && !fresh(k)) return Step::Unsure;
    return Step::Advance;
  }

 private:
  // x rounded up for a sum of n non-negative terms, each with a few roundings of its own.
  static double up(double x, std::size_t n) {
    return x * (1 + 4 * static_cast<double>(n + 8) * kU);
  }

  unsigned row_bits(std::size_t i) const {
    const fmpz* x = w_.b + i * n_;
    std::uint64_t any = 0;
    for (std::size_t c = 0; c < n_; ++c) {
      if (COEFF_IS_MPZ(x[c])) return 64;
      any |= static_cast<std::uint64_t>(std::abs(x[c]));
    }
    return static_cast<unsigned>(std::bit_width(any));
  }

  // The Gram product of rows i and j, rounded to nearest; false past 126 bits.
  bool gram(std::size_t i, std::size_t j, double& g) const {
    const fmpz* x = w_.b + i * n_;
    const fmpz* y = w_.b + j * n_;
    const unsigned bits = bits_[i] + bits_[j] + nbits_;
    if (bits <= 62) {
      std::int64_t s = 0;
      for (std::size_t c = 0; c < n_; ++c) s += x[c] * y[c];
      g = static_cast<double>(s);
    } else if (bits <= 126) {
      i128 s = 0;
      for (std::size_t c = 0; c < n_; ++c) s += static_cast<i128>(x[c]) * y[c];
      g = static_cast<double>(s);
    } else {
      return false;
    }
    return true;
  }

  // Row i's numbers and their bounds (described above the class), rows 0 … i − 1 valid: r_ij =
  // G_ij − Σ_{m<j} μ_jm·r_im, μ_ij = r_ij/B_j, B_i = r_ii. False when the bounds are of no use.
  bool fresh(std::size_t i) {
    double* mi = &mum_[i * d_];
    double b = 0, gii = 0;
    for (std::size_t j = 0; j <= i; ++j) {
      double g;
      if (!gram(i, j, g)) return false;
      const double* mj = &mum_[j * d_];
      double s = g;
      for (std::size_t m = 0; m < j; ++m) s -= mj[m] * rm_[m];
      if (j < i) {
        rm_[j] = s;
        mi[j] = s / bm_[j];
      } else {
        gii = g;
        b = s;
      }
    }
    if (!(b > 0) || !std::isfinite(b)) return false;
    double vv = b;
    for (std::size_t m = 0; m < i; ++m) vv += mi[m] * mi[m] * bm_[m];
    const double vi = up(std::sqrt(std::max(up(vv, i), up(gii, 0))), 0);
    // Y's row i: Y_i = e_i − Σ_{m<i} μ̃_im·Y_m.
    double* yi = &y_[i * d_];
    std::fill(yi, yi + i, 0.0);
    yi[i] = 1;
    for (std::size_t m = 0; m < i; ++m) {
      const double f = -mi[m];
      const double* ym = &y_[m * d_];
      for (std::size_t c = 0; c <= m; ++c) yi[c] += f * ym[c];
    }
    double t = vi, rho = 0;
    for (std::size_t c = 0; c < i; ++c) {
      t += std::fabs(yi[c]) * v_[c];
      rho += std::fabs(mi[c]) * t_[c];
    }
    t = up(t, i);
    // (|R|·v)_i ≤ γ_i·Σ_{m<i} |μ̃_im|·(|Y|·v)_m.
    rho = up(e_ * up(rho, i) / vi, 0);
    if (!std::isfinite(t) || !(rho <= 0x1p-20)) return false;
    const double sb = std::sqrt(b);
    const double wi = up(t / sb, 0) * (1 + 0x1p-19);
    const double w2 = i == 0 ? 0 : up(w2_[i - 1] + wt_[i - 1] * wt_[i - 1], 0);
    const double sigma = up(e_ * (w2 + wi * wi), 0);
    if (!(sigma <= 0x1p-4)) return false;
    const double wq = up(sb * wi * std::sqrt(w2), 0);
    const double scale = up(e_ / (1 - sigma), 0);
    double* ri = &mur_[i * d_];
    double s = wq;  // the term of m = i, where μ̃_ii = 1
    for (std::size_t j = i; j-- > 0;) {
      ri[j] = up(scale * up(s, i) / sqb_[j], 0) + kTiny;
      s += std::fabs(mi[j]) * wq_[j];
    }
    bm_[i] = b;
    br_[i] = up(sigma * b, 0) + kTiny;
    blo_[i] = ball_lower({b, br_[i]});
    if (blo_[i] == 0) return false;
    v_[i] = vi;
    t_[i] = t;
    wt_[i] = wi;
    w2_[i] = w2;
    sqb_[i] = sb;
    wq_[i] = wq;
    return true;
  }

  // One size-reduction step of row k by row j when |μ_kj| > 1/2: μ lies within 1/2 of the
  // integer q nearest to its midpoint, so q is its rounding and one step leaves |μ| ≤ 1/2. The
  // enclosures of row k follow the step.
  bool reduce(std::size_t k, std::size_t j, bool& changed) {
    const double m = mum_[k * d_ + j], r = mur_[k * d_ + j];
    if (!(std::fabs(m) < 0x1p50)) return false;
    const double q = std::round(m);
    if (!(std::fabs(m - q) + (r * kGrow + kTiny) < 0.5)) return false;
    if (q == 0) return true;
    changed = true;
    fmpz_set_si(w_.step.v, static_cast<slong>(q));
    w_.row_submul(w_.row(k), w_.row(j));
    double* km = &mum_[k * d_];
    double* kr = &mur_[k * d_];
    const double* jm = &mum_[j * d_];
    const double* jr = &mur_[j * d_];
    const double aq = std::fabs(q);
    for (std::size_t c = 0; c < j; ++c) {
      const double t = q * jm[c];
      const double v = km[c] - t;
      kr[c] = (kr[c] + aq * jr[c] + 2 * kU * (std::fabs(t) + std::fabs(v))) * kGrow + kTiny;
      km[c] = v;
    }
    const double v = m - q;
    kr[j] = (r + 2 * kU * std::fabs(v)) * kGrow + kTiny;
    km[j] = v;
    bits_[k] = row_bits(k);
    return true;
  }

  // The sign of B_k − (δ − μ²_{k,k−1})·B_{k−1} when certain, else 0.
  int lovasz(std::size_t k) const {
    const Ball mu{mum_[k * d_ + k - 1], mur_[k * d_ + k - 1]};
    const Ball l = ball_sub({bm_[k], br_[k]},
                            ball_mul(ball_sub(delta_, ball_mul(mu, mu)), {bm_[k - 1], br_[k - 1]}));
    if (ball_lower(l) > 0) return 1;
    if (l.m + l.r * kGrow < 0) return -1;
    return 0;
  }

  // Rows k − 1 and k exchanged; both get their numbers afresh when they are reached.
  void exchange(std::size_t k) {
    std::swap_ranges(w_.row(k), w_.row(k) + n_, w_.row(k - 1));
    std::swap(bits_[k], bits_[k - 1]);
    valid_ = k - 1;
  }

  Integral& w_;
  std::size_t d_, n_;
  double e_;                           // the bound on |G̃ − G| relative to v·vᵀ
  std::vector<double> mum_, mur_, y_;  // d×d: μ̃ and the radii about it, and Y
  std::vector<double> bm_, br_, blo_, rm_;
  // Per row: v, (|Y|·v), w, W² (the sum of w² over the rows before), √B̃ and √B̃·w·W.
  std::vector<double> v_, t_, wt_, w2_, sqb_, wq_;
  std::vector<unsigned> bits_;
  unsigned nbits_ = 0;
  Ball delta_{};
  std::size_t valid_ = 0;  // rows 0 … valid_ − 1 have their numbers
};

std::expected<void, LatticeError> lll_check_delta(const mpq_class& delta) {
  if (delta > mpq_class(1, 4) && delta < 1) return {};
  return std::unexpected(LatticeError::bad_delta(delta));
}

}  // namespace

GramSchmidt lll_gram_schmidt(const IntRows& rows) {
  const std::size_t d = rows.size(), n = d == 0 ? 0 : rows[0].size();
  GramSchmidt gs{std::vector<std::vector<mpq_class>>(d, std::vector<mpq_class>(d, 0)), {}, {}};
  for (std::size_t i = 0; i < d; ++i) {
    std::vector<mpq_class> r(n);
    for (std::size_t c = 0; c < n; ++c) r[c] = rows[i][c];
    for (std::size_t j = 0; j < i; ++j) {
      cancel::check();
      if (gs.sq_norms[j] == 0) continue;
      const mpq_class mu = dot(rows[i], gs.ortho[j]) / gs.sq_norms[j];
      gs.mu[i][j] = mu;
      for (std::size_t c = 0; c < n; ++c) r[c] -= mu * gs.ortho[j][c];
    }
    mpq_class b = 0;
    for (const auto& v : r) b += v * v;
    gs.ortho.push_back(std::move(r));
    gs.sq_norms.push_back(std::move(b));
  }
  return gs;
}

bool lll_lovasz_condition(const GramSchmidt& gs, const mpq_class& delta, std::size_t k) {
  return lovasz(gs.mu, gs.sq_norms, delta, k);
}

std::expected<IntRows, LatticeError> lll_reduce(IntRows rows, const mpq_class& delta) {
  if (rows.empty()) return std::unexpected(LatticeError::empty());
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].size() != rows[0].size())
      return std::unexpected(LatticeError::ragged_row(i, rows[0].size(), rows[i].size()));
  if (auto ok = lll_check_delta(delta); !ok) return std::unexpected(ok.error());
  if (rows.size() == 1) return rows;
  // More rows than coordinates are dependent, and dependent rows end in Aborted: said before
  // the d x d tables of the reduction are built, which for many rows would not fit in memory.
  if (rows.size() > rows[0].size()) return std::unexpected(LatticeError::aborted(kLllBudget + 1));
  Integral w(rows, delta);
  FloatLll fl(w, delta);
  if (fl.reduced()) return rows;
  // The double-precision steps first (FloatLll); the exact form takes over from the first
  // decision they leave open, its numbers computed from the rows as they are then.
  w.taken = 0;
  w.partial_row = SIZE_MAX;
  const std::size_t d = w.d;
  bool floating = fl.start();
  if (!floating && !w.take_up(0)) return std::unexpected(LatticeError::aborted(kLllBudget + 1));
  std::size_t k = 1;
  for (std::size_t iter = 0;; ++iter) {
    cancel::check();
    if (k >= d) {
      w.write_rows(rows);
      return rows;
    }
    if (iter == kLllBudget) return std::unexpected(LatticeError::aborted(kLllBudget + 1));
    if (floating) {
      const FloatLll::Step s = fl.step(k);
      if (s == FloatLll::Step::Advance) {
        ++k;
        continue;
      }
      if (s == FloatLll::Step::Swap) {
        k = k > 1 ? k - 1 : 1;
        continue;
      }
      // Dependent rows show as a zero Gram determinant when the row that completes the
      // dependence is taken up; exchanges keep the determinants positive.
      floating = false;
      for (std::size_t i = 0; i <= k; ++i)
        if (!w.take_up(i)) return std::unexpected(LatticeError::aborted(kLllBudget + 1));
    }
    // Only μ_{k,k−1} enters the Lovász test, so row k is reduced by row k − 1 first and by the
    // others only when it stays: a row that moves down is reduced by them at its new place,
    // by the same steps in the same order, before any decision reads it.
    if (k >= w.taken && !w.take_up(k)) return std::unexpected(LatticeError::aborted(kLllBudget + 1));
    w.size_reduce(k, k - 1);
    if (!w.lovasz_swap(k)) {
      for (std::size_t j = k - 1; j-- > 0;) w.size_reduce(k, j);
      ++k;
      continue;
    }
    k = k > 1 ? k - 1 : 1;
  }
}

std::expected<IntRows, LatticeError> lll_reduce_rows(IntRows rows) {
  return lll_reduce(std::move(rows), mpq_class(3, 4));
}

std::expected<IntRows, LatticeError> lll_reduce_rows_rational(IntRows rows, mpq_class delta) {
  return lll_reduce(std::move(rows), delta);
}

std::optional<std::string> lll_check_basis(const IntRows& rows, const mpq_class& delta) {
  if (rows.empty()) return "shape";
  for (const auto& r : rows)
    if (r.size() != rows[0].size()) return "shape";
  if (!lll_check_delta(delta)) return "delta";
  const GramSchmidt gs = lll_gram_schmidt(rows);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j)
      if (abs(gs.mu[i][j]) > kHalf) return "size";
    if (!lll_lovasz_condition(gs, delta, i)) return "lovasz";
  }
  return std::nullopt;
}

}  // namespace corvenna::lattice
