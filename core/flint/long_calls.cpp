#include "core/flint/long_calls.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/base/cancel.hpp"
#include "core/base/fatal.hpp"
#include "core/flint/coeff.hpp"
#include "core/flint/int_split.hpp"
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

// The terms of an operand or an answer of a call on a worker, packed in a few blocks in FLINT's
// order (the leading term first). The body must own its operands, and whichever thread frees a
// block takes the lock of the heap it came from: were every coefficient a block of its own, a
// worker left at low priority would hold the caller's heap for most of the time it frees an
// operand, and each allocation of the caller would wait for a processor nothing else wants.
struct Packed {
  std::size_t nvars = 0;
  std::vector<std::uint32_t> exps;  // nvars entries a term
  std::vector<std::int64_t> small;  // the coefficient of each term; 0 for one past a word
  std::vector<std::int64_t> sizes;  // those, in term order: the signed count of their limbs
  std::vector<mp_limb_t> limbs;     // and their limbs, one after another

  [[nodiscard]] std::size_t size() const noexcept { return small.size(); }

  void push(mpz_srcptr c) {
    if (mpz_fits_slong_p(c)) {
      small.push_back(mpz_get_si(c));
      return;
    }
    small.push_back(0);
    sizes.push_back(c->_mp_size);
    limbs.insert(limbs.end(), c->_mp_d, c->_mp_d + mpz_size(c));
  }
};

// Reads the big coefficients of a Packed in order.
class BigReader {
 public:
  explicit BigReader(const Packed& p) : p_(p) {}
  // The next one as a read-only view of the packed limbs (valid while p lives).
  mpz_srcptr next() {
    const std::int64_t size = p_.sizes[index_++];
    const auto n = static_cast<std::size_t>(size < 0 ? -size : size);
    mpz_roinit_n(view_, p_.limbs.data() + offset_, static_cast<mp_size_t>(size));
    offset_ += n;
    return view_;
  }

 private:
  const Packed& p_;
  std::size_t index_ = 0;
  std::size_t offset_ = 0;
  mpz_t view_;
};

// On the caller's thread, with a check every few terms: for an operand of some hundred thousand
// terms the copy alone takes a good part of a second.
Packed pack(const MpolyTerms& m, std::size_t nvars) {
  Packed f;
  f.nvars = nvars;
  f.exps.assign(m.size() * nvars, 0);
  f.small.reserve(m.size());
  std::uint32_t* row = f.exps.data();
  for (auto it = m.rbegin(); it != m.rend(); ++it) {
    cancel::tick();
    const auto& [k, c] = *it;
    if (c == 0) continue;
    std::copy_n(k.begin(), std::min(k.size(), nvars), row);
    row += nvars;
    f.push(c.get_mpz_t());
  }
  f.exps.resize(f.small.size() * nvars);
  return f;
}

// A FlintMpoly of packed terms in ctx (on the worker). The operand's blocks came from the caller's
// heap and are left to the job's last owner: freed here, a stop could leave this thread at idle
// priority inside that heap's lock.
FlintMpoly mpoly_of(const Packed& f, const FlintMpolyCtx& ctx) {
  FlintMpoly p(ctx);
  const auto n = static_cast<std::size_t>(ctx.nvars());
  if (f.nvars != n) corvenna::fatal("mpoly_of: terms of another variable count");
  fmpz_mpoly_fit_length(p.raw(), static_cast<slong>(f.size()), ctx.raw());
  std::vector<ulong> exps(n);
  fmpz_t big;
  fmpz_init(big);
  BigReader bigs(f);
  for (std::size_t t = 0; t < f.size(); ++t) {
    std::copy_n(f.exps.data() + t * n, n, exps.begin());
    if (f.small[t] != 0) {
      fmpz_mpoly_push_term_si_ui(p.raw(), static_cast<slong>(f.small[t]), exps.data(), ctx.raw());
    } else {
      fmpz_set_mpz(big, bigs.next());
      fmpz_mpoly_push_term_fmpz_ui(p.raw(), big, exps.data(), ctx.raw());
    }
  }
  fmpz_clear(big);
  p.sort_and_combine();
  return p;
}

// The terms of a FlintMpoly packed (on the worker); exponents narrowed to their low 32 bits.
Packed pack(const FlintMpoly& p) {
  Packed f;
  const auto n = static_cast<std::size_t>(p.ctx().nvars());
  const slong k = fmpz_mpoly_length(p.raw(), p.ctx().raw());
  f.nvars = n;
  f.exps.resize(static_cast<std::size_t>(k) * n);
  f.small.reserve(static_cast<std::size_t>(k));
  std::vector<ulong> exps(n);
  mpz_class c;
  std::uint32_t* row = f.exps.data();
  for (slong t = 0; t < k; ++t) {
    fmpz_get_mpz(c.get_mpz_t(), p.raw()->coeffs + t);
    if (c == 0) continue;
    f.push(c.get_mpz_t());
    fmpz_mpoly_get_term_exp_ui(exps.data(), p.raw(), t, p.ctx().raw());
    for (std::size_t v = 0; v < n; ++v) row[v] = static_cast<std::uint32_t>(exps[v]);
    row += n;
  }
  f.exps.resize(f.size() * n);
  return f;
}

// The term map of a worker's packed answer, on the caller's thread with checks.
MpolyTerms terms_of(const Packed& f) {
  MpolyTerms out;
  // The big coefficients are read from the last, as the terms are.
  std::size_t index = f.sizes.size();
  std::size_t offset = f.limbs.size();
  for (std::size_t t = f.size(); t-- > 0;) {
    cancel::tick();
    const std::uint32_t* row = f.exps.data() + t * f.nvars;
    std::size_t width = f.nvars;
    while (width > 0 && row[width - 1] == 0) --width;
    std::vector<std::uint32_t> key(row, row + width);
    mpz_class c;
    if (f.small[t] != 0) {
      c = static_cast<long>(f.small[t]);
    } else {
      const std::int64_t size = f.sizes[--index];
      const auto limbs = static_cast<std::size_t>(size < 0 ? -size : size);
      offset -= limbs;
      std::copy_n(f.limbs.data() + offset, limbs,
                  mpz_limbs_write(c.get_mpz_t(), static_cast<mp_size_t>(limbs)));
      mpz_limbs_finish(c.get_mpz_t(), static_cast<mp_size_t>(size));
    }
    // Ascending from the last term: each key goes to the end of the map without a search.
    out.emplace_hint(out.end(), std::move(key), std::move(c));
  }
  return out;
}

// Whether a factorisation or resultant is worth a thread: a few small terms of low degree take
// microseconds, less than starting one.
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

// The largest total degree and coefficient size (in limbs) of the terms.
struct Spread {
  std::uint64_t degree = 0;
  std::uint64_t limbs = 0;
};
Spread spread(const MpolyTerms& m) {
  Spread s;
  for (const auto& [k, c] : m) {
    std::uint64_t d = 0;
    for (std::uint32_t e : k) d += e;
    s.degree = std::max(s.degree, d);
    s.limbs = std::max<std::uint64_t>(s.limbs, mpz_size(c.get_mpz_t()));
  }
  return s;
}

// A gcd is worth a thread unless it is one of the small ones of a quotient's reduction: a thread
// costs little itself, but on a busy machine it waits for a processor a few milliseconds each
// time, and cancel reduces several quotients a call. FLINT's gcd of two bivariate operands of a
// thousand terms of degree below 64 takes about 2 ms; in three or more variables its work grows
// much faster with the terms (seven hundred take 15 ms), and with the degree in any number.
bool gcd_offload(const MpolyTerms& a, const MpolyTerms& b, std::uint64_t nvars) {
  const std::size_t terms = a.size() + b.size();
  if (terms > (nvars <= 2 ? 2048U : 64U)) return true;
  const Spread sa = spread(a), sb = spread(b);
  return std::max(sa.degree, sb.degree) > 64 || std::max(sa.limbs, sb.limbs) > 4;
}

// An exact division costs about the product of the divisor's terms and the quotient's (at most
// the dividend's), each a product of coefficients: some nanoseconds for words, so that 2^21 of
// them take a few milliseconds.
bool divides_offload(const MpolyTerms& a, const MpolyTerms& b) {
  const Spread sa = spread(a), sb = spread(b);
  using u128 = unsigned __int128;
  const u128 work = static_cast<u128>(a.size()) * b.size() * (sa.limbs + 1) * (sb.limbs + 1);
  return work > (u128{1} << 23);
}

// op(FlintMpoly a, FlintMpoly b) -> optional<FlintMpoly> on a stoppable worker when the operands
// are large, with the terms of its answer.
template <typename Op>
std::optional<MpolyTerms> binary_call(const MpolyTerms& a, const MpolyTerms& b, std::uint64_t nvars,
                                      bool offload, Op op) {
  const auto n = static_cast<std::size_t>(nvars);
  auto body = [nvars, op](const Packed& x, const Packed& y) -> std::optional<Packed> {
    const FlintMpolyCtx ctx(nvars);
    std::optional<FlintMpoly> r = op(mpoly_of(x, ctx), mpoly_of(y, ctx));
    if (!r) return std::nullopt;
    return pack(*r);
  };
  std::optional<Packed> r;
  if (!offload || !stop_possible()) {
    r = body(pack(a, n), pack(b, n));
  } else {
    r = run_stoppable([x = pack(a, n), y = pack(b, n), body] { return body(x, y); });
  }
  if (!r) return std::nullopt;
  return terms_of(*r);
}

}  // namespace

std::optional<MpolyTerms> mpoly_gcd(const MpolyTerms& a, const MpolyTerms& b, std::uint64_t nvars) {
  return binary_call(a, b, nvars, gcd_offload(a, b, nvars),
                     [](const FlintMpoly& x, const FlintMpoly& y) { return x.gcd(y); });
}

std::optional<MpolyTerms> mpoly_divides(const MpolyTerms& a, const MpolyTerms& b,
                                        std::uint64_t nvars) {
  return binary_call(a, b, nvars, divides_offload(a, b),
                     [](const FlintMpoly& x, const FlintMpoly& y) { return x.divides(y); });
}

std::optional<MpolyTerms> mpoly_resultant(const MpolyTerms& a, const MpolyTerms& b,
                                          std::uint64_t nvars, std::uint64_t var) {
  return binary_call(
      a, b, nvars, mpoly_offload(a, &b),
      [var](const FlintMpoly& x, const FlintMpoly& y) { return x.resultant(y, var); });
}

MpolyTerms mpoly_pow(const MpolyTerms& m, std::uint64_t n, std::uint64_t nvars, bool large) {
  auto body = [nvars, n](const Packed& b) {
    const FlintMpolyCtx ctx(nvars);
    const FlintMpoly base = mpoly_of(b, ctx);
    FlintMpoly r(ctx);
    // The caller bounds the result; FLINT fails only past the bounds of its exponent vectors.
    if (!fmpz_mpoly_pow_ui(r.raw(), base.raw(), n, ctx.raw()))
      corvenna::fatal("mpoly_pow: FLINT refused a power within the size bounds");
    return pack(r);
  };
  const auto width = static_cast<std::size_t>(nvars);
  if (!large || !stop_possible()) return terms_of(body(pack(m, width)));
  return terms_of(run_stoppable([b = pack(m, width), body] { return body(b); }));
}

std::optional<MpolyFactors> mpoly_factor(const MpolyTerms& p, std::uint64_t nvars) {
  struct Flat {
    mpz_class constant;
    std::vector<std::pair<Packed, std::int64_t>> factors;
  };
  auto body = [nvars](const Packed& m) -> std::optional<Flat> {
    const FlintMpolyCtx ctx(nvars);
    const FlintMpoly in = mpoly_of(m, ctx);
    FlintMpolyFactors f(ctx);
    if (!f.factor(in) || !f.constant_den_is_one()) return std::nullopt;
    Flat out;
    out.constant = f.constant().to_integer();
    out.factors.reserve(static_cast<std::size_t>(f.len()));
    for (std::uint64_t i = 0; i < f.len(); ++i)
      out.factors.emplace_back(pack(f.base_at(i)), f.exp_at(i));
    return out;
  };
  const auto width = static_cast<std::size_t>(nvars);
  std::optional<Flat> r;
  if (!mpoly_offload(p) || !stop_possible()) {
    r = body(pack(p, width));
  } else {
    r = run_stoppable([m = pack(p, width), body] { return body(m); });
  }
  if (!r) return std::nullopt;
  MpolyFactors out;
  out.constant = std::move(r->constant);
  out.factors.reserve(r->factors.size());
  for (auto& [base, e] : r->factors) out.factors.emplace_back(terms_of(base), e);
  return out;
}

namespace {

IntegerFactors flint_factor(const mpz_class& n) {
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
}

// Up to this size FLINT factors any integer within some 25 milliseconds (a semiprime of two
// 50-bit primes takes the longest, in the quadratic sieve); up to two words within a second, so
// that a left thread ends soon too. Past them the factorisation can run for hours, and a stop
// kills it in its process instead.
constexpr std::size_t kShortFactorBits = 100;
constexpr std::size_t kBoundedFactorBits = 128;
static_assert(kBoundedFactorBits == kQuickSplitBits);

#if __FLINT_RELEASE < 30000
constexpr const char* kSieveDirectory = "a fresh one under TMPDIR or /tmp";
// FLINT 2 writes its relations in the current directory, which the work has entered.
Missing probe_sieve() noexcept { return probe_here(); }
#else
constexpr const char* kSieveDirectory = "/tmp, where FLINT 3 writes them";
// FLINT 3 writes its relations under /tmp, whatever TMPDIR says, and ends the process where
// it cannot.
Missing probe_sieve() noexcept { return probe_dir("/tmp"); }
#endif

// A factorisation that found no room for its sieve's file and whose search without one did not
// find every prime.
class NoRoomForTheSieve : public corvenna::FatalError {
 public:
  explicit NoRoomForTheSieve(Missing m)
      : FatalError(m == Missing::kDescriptor
                       ? "an integer factorisation was refused: its quadratic sieve needs a free "
                         "file descriptor for its relations, and the process has none left"
                       : std::string("an integer factorisation was refused: its quadratic sieve "
                                     "needs a directory it can write for its relations (") +
                             kSieveDirectory + "), and none could be had") {}
};

// FLINT's primes of c, or where the current directory cannot take the sieve's relation file the
// search that needs none; `missing` says what was missing when that search fell short.
struct HereFactors {
  PrimePowers primes;
  Missing missing = Missing::kNothing;
};

HereFactors factor_here(const mpz_class& c) {
  HereFactors out;
  const Missing m = probe_sieve();
  if (m == Missing::kNothing) {
    out.primes = flint_factor(c).primes;
  } else if (!split_without_file(c, 1, out.primes)) {
    out.missing = m;
  }
  return out;
}

PrimePowers answered(HereFactors f) {
  if (f.missing != Missing::kNothing) throw NoRoomForTheSieve(f.missing);
  return std::move(f.primes);
}

#if __FLINT_RELEASE < 30000
// FLINT 2's quadratic sieve keeps its relations in a file of the current directory, opened
// again to be read: two sieves of one process may share a name, a directory the process cannot
// write or a process out of descriptors ends it (FLINT writes through a null FILE*), and a sieve
// that a stop leaves must keep its directory until it ends. So the caller makes a directory for
// it before the work starts, the work enters it (on a worker thread, with a working directory
// of its own, or in a child) and probes it, and the directory goes with the work's last owner:
// the caller, or a worker a stop left, or the exit (stoppable.hpp). Where neither a thread nor a
// process can be had, a short one runs here, one at a time, when the directory takes a file.
std::mutex g_sieve_here;

PrimePowers sieve_here(const mpz_class& c) {
  const std::lock_guard one(g_sieve_here);
  return answered(factor_here(c));
}

// The primes of a composite c of at most two words without small factors.
PrimePowers factor_hard(const mpz_class& c) {
  if (!stop_possible()) return sieve_here(c);
  auto dir = std::make_shared<ScratchDir>();
  try {
    return answered(run_stoppable([c, dir]() -> HereFactors {
      if (!dir->enter()) {
        HereFactors out;
        if (!split_without_file(c, 1, out.primes)) out.missing = Missing::kDirectory;
        return out;
      }
      HereFactors out = factor_here(c);
      dir->leave();
      return out;
    }));
  } catch (const Unmovable&) {
    if (mpz_sizeinbase(c.get_mpz_t(), 2) > kShortFactorBits) throw;
    return sieve_here(c);
  }
}

// Past two words, in a child in a directory its caller made (run_killable).
PrimePowers factor_long(const mpz_class& n) {
  return answered(run_killable([n] { return factor_here(n); }));
}
#else
// FLINT 3's sieve keeps its file under /tmp, by a name of its own that no two sieves share: a
// short factorisation runs here, a bounded one on a worker, each after the probe.
PrimePowers factor_hard(const mpz_class& c) {
  if (mpz_sizeinbase(c.get_mpz_t(), 2) <= kShortFactorBits || !stop_possible())
    return answered(factor_here(c));
  return answered(run_stoppable([c] { return factor_here(c); }));
}

PrimePowers factor_long(const mpz_class& n) {
  return answered(run_killable([n] { return factor_here(n); }));
}
#endif

}  // namespace

IntegerFactors factor_integer(const mpz_class& n) {
  const std::size_t bits = mpz_sizeinbase(n.get_mpz_t(), 2);
  // A word is factored without the sieve, in well under a millisecond.
  if (bits <= 64) return flint_factor(n);
  IntegerFactors out;
  out.sign = sgn(n);
  if (bits > kQuickSplitBits) {
    out.primes = factor_long(n);
  } else {
    // Only a composite part without small factors is worth the sieve and its isolation.
    IntSplit split = split_quickly(n);
    out.primes = std::move(split.primes);
    for (const auto& [c, e] : split.hard) {
      for (auto& [p, k] : factor_hard(c)) out.primes.emplace_back(std::move(p), k * e);
    }
  }
  sort_primes(out.primes);
  return out;
}

IntPolyFactors factor_int_poly(const FlintPoly& p) {
  auto factor = [](const fmpz_poly_t in) {
    fmpz_poly_factor_t f;
    fmpz_poly_factor_init(f);
    fmpz_poly_factor(f, in);
    IntPolyFactors out;
    fmpz_get_mpz(out.content.get_mpz_t(), &f->c);
    out.factors.reserve(static_cast<std::size_t>(f->num));
    for (slong i = 0; i < f->num; ++i)
      out.factors.emplace_back(coeffs_of(f->p + i), static_cast<std::uint64_t>(f->exp[i]));
    fmpz_poly_factor_clear(f);
    return out;
  };
  // Below degree 24 with small coefficients FLINT answers within a millisecond or so (x^16 - 1
  // in 0.15 ms, a product of small factors of degree 20 in well under one), less than a thread
  // costs in its start and its cold caches.
  const bool offload =
      fmpz_poly_length(p.raw()) > 24 || std::labs(fmpz_poly_max_bits(p.raw())) > 256;
  if (!moves_off(offload)) return factor(p.raw());
  return run_stoppable([coeffs = coeffs_of(p.raw()), factor] {
    fmpz_poly_t in;
    fmpz_poly_init(in);
    set_coeffs(in, coeffs);
    IntPolyFactors out = factor(in);
    fmpz_poly_clear(in);
    return out;
  });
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
