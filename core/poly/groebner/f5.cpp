#include "core/poly/groebner/f5.hpp"

#include <flint/fmpz.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "core/base/cancel.hpp"
#include "core/base/fatal.hpp"
#include "core/base/stoppable_sort.hpp"
#include "core/flint/integer.hpp"
#include "core/poly/groebner/buchberger.hpp"
#include "core/poly/groebner/fglm.hpp"
#include "core/poly/groebner/packed.hpp"
#include "core/poly/groebner/reduce.hpp"

namespace corvenna::poly::groebner {

namespace {

using flint::FlintInteger;
using packed::packed_cmp;
using packed::packed_divides;
using packed::support_mask;

Exponents monomial_quotient(const Exponents& m, const Exponents& d) {
  const std::size_t n = std::min(m.size(), d.size());
  Exponents r(n);
  for (std::size_t k = 0; k < n; ++k) r[k] = m[k] - d[k];
  return r;
}

// Integer coefficients over packed monomials, greatest term first; len terms are live, the
// vectors may hold more so that a reused buffer keeps its limbs.
struct Flat {
  std::vector<std::uint32_t> mon;
  std::vector<FlintInteger> coeff;
  std::size_t len = 0;
  void reserve_terms(std::size_t terms, std::size_t width) {
    if (coeff.size() < terms) coeff.resize(terms);
    if (mon.size() < terms * width) mon.resize(terms * width);
  }
};

bool uniform_input(const GbPoly& g) {
  if (g.max_total_degree() > std::numeric_limits<std::uint32_t>::max()) return false;
  return std::all_of(g.terms.begin(), g.terms.end(),
                     [&](const GbTerm& t) { return t.exp.size() == g.n_vars; });
}

// The primitive integer multiple of g, greatest term first under O.
template <MonomialOrder O>
Flat flat_of(const GbPoly& g, std::size_t width) {
  const std::size_t n = g.terms.size();
  std::vector<std::uint32_t> words(n * width);
  for (std::size_t k = 0; k < n; ++k) {
    std::uint32_t* w = words.data() + k * width;
    packed::pack(g.terms[k].exp, O, w);
    // The degree word is kept under Lex too: Lex comparisons pass over it, and signatures are
    // compared by degree first.
    w[0] = static_cast<std::uint32_t>(total_degree(g.terms[k].exp));
  }
  std::vector<std::size_t> idx(n);
  for (std::size_t k = 0; k < n; ++k) idx[k] = k;
  cancel::sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
    return packed_cmp<O>(words.data() + a * width, words.data() + b * width, width) > 0;
  });
  mpz_class den = 1, z;
  for (const auto& t : g.terms) mpz_lcm(den.get_mpz_t(), den.get_mpz_t(), t.coeff.get_den_mpz_t());
  Flat f;
  f.reserve_terms(n, width);
  f.len = n;
  for (std::size_t k = 0; k < n; ++k) {
    const GbTerm& t = g.terms[idx[k]];
    std::copy_n(words.data() + idx[k] * width, width, f.mon.data() + k * width);
    mpz_divexact(z.get_mpz_t(), den.get_mpz_t(), t.coeff.get_den_mpz_t());
    z *= t.coeff.get_num();
    fmpz_set_mpz(f.coeff[k].raw(), z.get_mpz_t());
  }
  return f;
}

void remove_content(Flat& p) {
  if (p.len == 0) return;
  FlintInteger g;
  fmpz_abs(g.raw(), p.coeff[0].raw());
  for (std::size_t k = 1; k < p.len && !fmpz_is_one(g.raw()); ++k)
    fmpz_gcd(g.raw(), g.raw(), p.coeff[k].raw());
  if (fmpz_sgn(p.coeff[0].raw()) < 0) fmpz_neg(g.raw(), g.raw());
  if (fmpz_is_one(g.raw())) return;
  for (std::size_t k = 0; k < p.len; ++k)
    fmpz_divexact(p.coeff[k].raw(), p.coeff[k].raw(), g.raw());
}

GbPoly to_gbpoly(const Flat& p, MonomialOrder order, std::size_t n) {
  const std::size_t width = n + 1;
  std::vector<GbTerm> terms(p.len);
  for (std::size_t k = 0; k < p.len; ++k) {
    terms[k].exp = packed::unpack(p.mon.data() + k * width, order, n);
    fmpz_get_mpz(terms[k].coeff.get_num_mpz_t(), p.coeff[k].raw());
  }
  return GbPoly::from_terms(std::move(terms), n);
}

// The completion proper: the signature-based algorithm "SB" (Roune and Stillman, "Practical
// Groebner basis computation", 2012; in the rewrite-basis form of Eder and Faugere, "A survey on
// signature-based algorithms for computing Groebner bases", 2017) on signatures t*e_i ordered
// by the Schreyer order: t*lm(f_i) under the basis order (under Lex, its degree first: Lex alone
// would reach signatures of any degree below x1*e_i first), then the index. That order is a
// well-order compatible with multiplication, so once every unit signature and every regular
// S-pair signature is covered (its element regular-reduces to zero or to something singular
// top-reducible) the elements are a basis.
template <MonomialOrder O>
class SignatureCompletion {
 public:
  SignatureCompletion(std::size_t n, std::size_t n_inputs)
      : n_(n), w_(n + 1), lead_(n_inputs), inputs_(n_inputs), syz_(n_inputs) {}

  void add_input(std::size_t index, const GbPoly& f) {
    inputs_[index] = flat_of<O>(f, w_);
    lead_[index].assign(inputs_[index].mon.begin(), inputs_[index].mon.begin() + w_);
    std::uint32_t off = push_words(nullptr, lead_[index].data());
    push_pair(off, static_cast<std::uint32_t>(index));
  }

  // With the dimension of the quotient known (zero-dimensional ideals), the run stops as soon
  // as the leading monomials leave exactly that many standard monomials: their ideal then is
  // the whole leading ideal, and the elements are a basis.
  void set_quotient_dimension(std::size_t d) { quotient_dim_ = d; }
  void run();
  [[nodiscard]] std::vector<GbPoly> result(const std::vector<GbPoly>& polys) const;

 private:
  struct Element {
    Flat poly;  // primitive
    std::uint64_t lm_mask = 0;
    std::uint32_t index = 0;
    std::vector<std::uint32_t> sig;  // t in words [0, w), its image t*lm(f_index) in [w, 2w)
    std::uint64_t sig_mask = 0;
    // The term whose multiple of a signature leads: lm under the graded orders; under Lex, whose
    // signatures go by degree first, the greatest by degree and then Lex.
    std::vector<std::uint32_t> koszul;
  };
  struct Pair {
    std::uint32_t off = 0;  // t and image in the pool
    std::uint32_t index = 0;
  };

  const std::uint32_t* lm(const Element& g) const { return g.poly.mon.data(); }

  // Appends t (zero when null) and its image to the pool.
  std::uint32_t push_words(const std::uint32_t* t, const std::uint32_t* image) {
    const auto off = static_cast<std::uint32_t>(pool_.size());
    for (std::size_t k = 0; k < w_; ++k) pool_.push_back(t != nullptr ? t[k] : 0);
    pool_.insert(pool_.end(), image, image + w_);
    return off;
  }
  // The images' order: the basis order, under Lex with the degree first (see above).
  int image_cmp(const std::uint32_t* a, const std::uint32_t* b) const {
    if constexpr (O == MonomialOrder::Lex) {
      if (a[0] != b[0]) return a[0] < b[0] ? -1 : 1;
    }
    return packed_cmp<O>(a, b, w_);
  }
  // a before b in the signature order: by image, then index.
  int sig_cmp(const std::uint32_t* image_a, std::uint32_t ia, const std::uint32_t* image_b,
              std::uint32_t ib) const {
    const int c = image_cmp(image_a, image_b);
    if (c != 0) return c;
    return ia < ib ? -1 : (ia > ib ? 1 : 0);
  }
  bool pair_after(const Pair& a, const Pair& b) const {
    return sig_cmp(pool_.data() + a.off + w_, a.index, pool_.data() + b.off + w_, b.index) > 0;
  }
  void push_pair(std::uint32_t off, std::uint32_t index) {
    heap_.push_back({off, index});
    std::push_heap(heap_.begin(), heap_.end(),
                   [&](const Pair& a, const Pair& b) { return pair_after(a, b); });
  }
  Pair pop_pair() {
    std::pop_heap(heap_.begin(), heap_.end(),
                  [&](const Pair& a, const Pair& b) { return pair_after(a, b); });
    Pair p = heap_.back();
    heap_.pop_back();
    return p;
  }

  void mul_words(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t* out) const {
    for (std::size_t k = 0; k < w_; ++k) {
      const std::uint64_t s = std::uint64_t{a[k]} + b[k];
      if (s > std::numeric_limits<std::uint32_t>::max())
        corvenna::fatal("groebner_f5: exponent overflow");
      out[k] = static_cast<std::uint32_t>(s);
    }
  }

  bool is_syzygy(std::uint32_t index, const std::uint32_t* t) const;
  void add_syzygy(std::uint32_t index, const std::uint32_t* t);
  // The first element whose multiple reduces the monomial m with a signature below (image,
  // index); -1 when none does.
  std::ptrdiff_t regular_reducer(const std::uint32_t* m, const std::uint32_t* image,
                                 std::uint32_t index);
  bool singular_top_reducible(const Flat& p, const std::uint32_t* t, std::uint32_t index);
  // p := a*p - b*u*g, a and b cofactors cancelling term pos against u*lm(g).
  void reduce_step(Flat& p, std::size_t pos, const Flat& g, const std::uint32_t* u);
  void add_element(Flat p, std::uint32_t index, const std::uint32_t* t, const std::uint32_t* image);

  // Records lm as a leading monomial; true when the standard monomials are now exactly
  // quotient_dim_ many.
  bool leading_ideal_complete(const std::uint32_t* lm);
  // The standard monomials of gens_ with the exponents of the variables before k fixed in m,
  // counted into count up to the cap.
  void count_standard(std::size_t k, std::uint32_t* m, std::size_t& count, std::size_t cap) const;

  std::size_t n_, w_;
  std::size_t quotient_dim_ = 0;  // 0: unknown
  std::vector<std::uint32_t> gens_;  // minimal generators of the leading monomials found, w words
  std::vector<std::vector<std::uint32_t>> lead_;  // lm(f_i), packed
  std::vector<Flat> inputs_;
  std::vector<Element> basis_;
  std::vector<std::vector<std::uint32_t>> syz_;  // per index: syzygy signatures t, w words each
  std::vector<std::uint32_t> pool_;
  std::vector<Pair> heap_;
  Flat scratch_;
  FlintInteger gcd_, a_, b_;
  flint_bitcnt_t bits_mark_ = 32;
  std::vector<std::uint32_t> word_tmp_, image_tmp_;
};

template <MonomialOrder O>
bool SignatureCompletion<O>::is_syzygy(std::uint32_t index, const std::uint32_t* t) const {
  const std::vector<std::uint32_t>& s = syz_[index];
  for (std::size_t off = 0; off < s.size(); off += w_) {
    if (packed_divides(s.data() + off, t, w_)) return true;
  }
  return false;
}

// Kept minimal: a signature another divides is never stored.
template <MonomialOrder O>
void SignatureCompletion<O>::add_syzygy(std::uint32_t index, const std::uint32_t* t) {
  std::vector<std::uint32_t>& s = syz_[index];
  std::size_t keep = 0;
  for (std::size_t off = 0; off < s.size(); off += w_) {
    if (packed_divides(s.data() + off, t, w_)) return;
    if (packed_divides(t, s.data() + off, w_)) continue;
    if (keep != off) std::copy_n(s.data() + off, w_, s.data() + keep);
    keep += w_;
  }
  s.resize(keep);
  s.insert(s.end(), t, t + w_);
}

template <MonomialOrder O>
std::ptrdiff_t SignatureCompletion<O>::regular_reducer(const std::uint32_t* m,
                                                      const std::uint32_t* image,
                                                      std::uint32_t index) {
  const std::uint64_t mask = support_mask(m, w_);
  std::uint32_t* shifted = image_tmp_.data();
  for (std::size_t k = 0; k < basis_.size(); ++k) {
    const Element& g = basis_[k];
    if ((g.lm_mask & ~mask) != 0 || !packed_divides(lm(g), m, w_)) continue;
    // The image of (m / lm(g)) * sig(g).
    const std::uint32_t* gi = g.sig.data() + w_;
    const std::uint32_t* gl = lm(g);
    for (std::size_t w = 0; w < w_; ++w) shifted[w] = m[w] - gl[w] + gi[w];
    if (sig_cmp(shifted, g.index, image, index) < 0) return static_cast<std::ptrdiff_t>(k);
  }
  return -1;
}

template <MonomialOrder O>
bool SignatureCompletion<O>::singular_top_reducible(const Flat& p, const std::uint32_t* t,
                                                    std::uint32_t index) {
  const std::uint32_t* m = p.mon.data();
  const std::uint64_t mask = support_mask(m, w_);
  for (const Element& g : basis_) {
    if (g.index != index || (g.lm_mask & ~mask) != 0 || !packed_divides(lm(g), m, w_)) continue;
    const std::uint32_t* gl = lm(g);
    bool same = true;
    for (std::size_t w = 0; w < w_ && same; ++w) same = m[w] - gl[w] + g.sig[w] == t[w];
    if (same) return true;
  }
  return false;
}

template <MonomialOrder O>
void SignatureCompletion<O>::reduce_step(Flat& p, std::size_t pos, const Flat& g,
                                         const std::uint32_t* u) {
  const fmpz* lc = g.coeff[0].raw();
  const fmpz* c = p.coeff[pos].raw();
  fmpz_gcd(gcd_.raw(), lc, c);
  fmpz_divexact(a_.raw(), lc, gcd_.raw());
  fmpz_divexact(b_.raw(), c, gcd_.raw());
  const bool scale = !fmpz_is_one(a_.raw());
  Flat& out = scratch_;
  out.reserve_terms(p.len + g.len, w_);
  std::size_t k = 0;
  for (std::size_t i = 0; i < pos; ++i, ++k) {
    std::copy_n(p.mon.data() + i * w_, w_, out.mon.data() + k * w_);
    if (scale)
      fmpz_mul(out.coeff[k].raw(), p.coeff[i].raw(), a_.raw());
    else
      fmpz_set(out.coeff[k].raw(), p.coeff[i].raw());
  }
  std::size_t i = pos + 1, j = 1;
  std::uint32_t* gm = word_tmp_.data();
  if (j < g.len) mul_words(u, g.mon.data() + j * w_, gm);
  while (i < p.len || j < g.len) {
    int c2;
    if (i >= p.len) c2 = -1;
    else if (j >= g.len) c2 = 1;
    else c2 = packed_cmp<O>(p.mon.data() + i * w_, gm, w_);
    std::uint32_t* om = out.mon.data() + k * w_;
    fmpz* oc = out.coeff[k].raw();
    if (c2 > 0) {
      std::copy_n(p.mon.data() + i * w_, w_, om);
      if (scale)
        fmpz_mul(oc, p.coeff[i].raw(), a_.raw());
      else
        fmpz_set(oc, p.coeff[i].raw());
      ++i;
      ++k;
      continue;
    }
    if (c2 < 0) {
      std::copy_n(gm, w_, om);
      fmpz_mul(oc, g.coeff[j].raw(), b_.raw());
      fmpz_neg(oc, oc);
    } else {
      std::copy_n(gm, w_, om);
      fmpz_mul(oc, p.coeff[i].raw(), a_.raw());
      fmpz_submul(oc, g.coeff[j].raw(), b_.raw());
      ++i;
    }
    ++j;
    if (j < g.len) mul_words(u, g.mon.data() + j * w_, gm);
    if (!fmpz_is_zero(oc)) ++k;
  }
  out.len = k;
  std::swap(p, out);
  // Content is looked for only once the leading coefficient has doubled in size since the last
  // look (and once at the end): a gcd pass at every step costs more than the growth it saves.
  if (scale && p.len > 0 && fmpz_bits(p.coeff[0].raw()) > bits_mark_) {
    remove_content(p);
    bits_mark_ = std::max<flint_bitcnt_t>(32, 2 * fmpz_bits(p.coeff[0].raw()));
  }
}

template <MonomialOrder O>
void SignatureCompletion<O>::add_element(Flat p, std::uint32_t index, const std::uint32_t* t,
                                         const std::uint32_t* image) {
  Element e;
  e.poly = std::move(p);
  e.poly.mon.resize(e.poly.len * w_);
  e.poly.coeff.resize(e.poly.len);
  e.lm_mask = support_mask(e.poly.mon.data(), w_);
  e.index = index;
  e.sig.assign(t, t + w_);
  e.sig.insert(e.sig.end(), image, image + w_);
  e.sig_mask = support_mask(t, w_);
  std::size_t lead_k = 0;
  if constexpr (O == MonomialOrder::Lex) {
    for (std::size_t k = 1; k < e.poly.len; ++k) {
      if (image_cmp(e.poly.mon.data() + k * w_, e.poly.mon.data() + lead_k * w_) > 0) lead_k = k;
    }
  }
  e.koszul.assign(e.poly.mon.begin() + static_cast<std::ptrdiff_t>(lead_k * w_),
                  e.poly.mon.begin() + static_cast<std::ptrdiff_t>((lead_k + 1) * w_));
  const std::uint32_t* elm = e.poly.mon.data();
  std::vector<std::uint32_t> l(w_), ut(w_), vt(w_), ui(w_), vi(w_);
  auto is_unit = [&](const Element& g) {
    return std::all_of(g.sig.begin(), g.sig.begin() + static_cast<std::ptrdiff_t>(w_),
                       [](std::uint32_t x) { return x == 0; });
  };
  const bool e_unit = is_unit(e);
  for (const Element& h : basis_) {
    const std::uint32_t* hlm = lm(h);
    // The syzygy h*e - e*h leads with the larger of koszul(h)*sig(e) and koszul(e)*sig(h).
    // Kept only when one side has a unit signature: all of them would be quadratically many
    // signatures to test every pair against.
    const auto koszul_sig = [&] {
      mul_words(h.koszul.data(), t, ut.data());
      mul_words(h.koszul.data(), image, ui.data());
      mul_words(e.koszul.data(), h.sig.data(), vt.data());
      mul_words(e.koszul.data(), h.sig.data() + w_, vi.data());
      return sig_cmp(ui.data(), index, vi.data(), h.index);
    };
    if (e_unit || is_unit(h)) {
      const int c = koszul_sig();
      if (c > 0) add_syzygy(index, ut.data());
      if (c < 0) add_syzygy(h.index, vt.data());
    }
    // Coprime leading monomials: the pair's signature is that of their Koszul syzygy (always
    // under the graded orders; under Lex when the lead of that syzygy is the pair's).
    bool coprime = (h.lm_mask & e.lm_mask) == 0;
    for (std::size_t w = 1; w < w_ && coprime; ++w) coprime = hlm[w] == 0 || elm[w] == 0;
    if (coprime && O != MonomialOrder::Lex) continue;
    l[0] = 0;
    for (std::size_t w = 1; w < w_; ++w) {
      l[w] = std::max(hlm[w], elm[w]);
      l[0] += l[w];
    }
    for (std::size_t w = 0; w < w_; ++w) {
      ut[w] = l[w] - elm[w] + t[w];
      ui[w] = l[w] - elm[w] + image[w];
      vt[w] = l[w] - hlm[w] + h.sig[w];
      vi[w] = l[w] - hlm[w] + h.sig[w_ + w];
    }
    const int c = sig_cmp(ui.data(), index, vi.data(), h.index);
    if (c == 0) continue;
    if (coprime) {
      // Both sides of the pair against both sides of the syzygy.
      const std::vector<std::uint32_t> pt = c > 0 ? ut : vt, pi = c > 0 ? ui : vi;
      const std::uint32_t pindex = c > 0 ? index : h.index;
      const int k = koszul_sig();
      const bool same = k == 0 ? false : k > 0 ? pindex == index && std::equal(pi.begin(), pi.end(), ui.begin())
                              : pindex == h.index && std::equal(pi.begin(), pi.end(), vi.begin());
      if (same) continue;
      push_pair(push_words(pt.data(), pi.data()), pindex);
      continue;
    }
    if (c > 0) push_pair(push_words(ut.data(), ui.data()), index);
    if (c < 0) push_pair(push_words(vt.data(), vi.data()), h.index);
  }
  basis_.push_back(std::move(e));
}

template <MonomialOrder O>
bool SignatureCompletion<O>::leading_ideal_complete(const std::uint32_t* lm) {
  for (std::size_t off = 0; off < gens_.size(); off += w_) {
    if (packed_divides(gens_.data() + off, lm, w_)) return false;
  }
  std::size_t keep = 0;
  for (std::size_t off = 0; off < gens_.size(); off += w_) {
    if (packed_divides(lm, gens_.data() + off, w_)) continue;
    if (keep != off) std::copy_n(gens_.data() + off, w_, gens_.data() + keep);
    keep += w_;
  }
  gens_.resize(keep);
  gens_.insert(gens_.end(), lm, lm + w_);
  if (quotient_dim_ == 0) return false;
  std::vector<std::uint32_t> m(w_, 0);
  std::size_t count = 0;
  count_standard(1, m.data(), count, quotient_dim_ + 1);
  return count == quotient_dim_;
}

// Standard monomials are closed under division, so along each variable the exponent runs up to
// the first non-standard one; the cap ends the walk where a variable has no pure power yet.
template <MonomialOrder O>
void SignatureCompletion<O>::count_standard(std::size_t k, std::uint32_t* m, std::size_t& count,
                                            std::size_t cap) const {
  const auto standard = [&] {
    for (std::size_t off = 0; off < gens_.size(); off += w_) {
      bool divides = true;
      for (std::size_t w = 1; w < w_ && divides; ++w) divides = gens_[off + w] <= m[w];
      if (divides) return false;
    }
    return true;
  };
  for (m[k] = 0; count < cap && standard(); ++m[k]) {
    if (k + 1 < w_) {
      count_standard(k + 1, m, count, cap);
    } else {
      ++count;
    }
  }
  m[k] = 0;
}

template <MonomialOrder O>
void SignatureCompletion<O>::run() {
  for (const auto& l : lead_) {
    if (!l.empty() && leading_ideal_complete(l.data())) return;
  }
  word_tmp_.assign(w_, 0);
  image_tmp_.assign(w_, 0);
  std::vector<std::uint32_t> t(w_), image(w_), u(w_), lead(w_);
  while (!heap_.empty()) {
    cancel::check();
    const Pair top = pop_pair();
    std::copy_n(pool_.data() + top.off, w_, t.data());
    std::copy_n(pool_.data() + top.off + w_, w_, image.data());
    const std::uint32_t index = top.index;
    // The same signature reached from several pairs is handled once.
    while (!heap_.empty() && sig_cmp(pool_.data() + heap_.front().off + w_, heap_.front().index,
                                     image.data(), index) == 0)
      (void)pop_pair();
    if (is_syzygy(index, t.data())) continue;
    // Rewriting: of the elements whose signature divides t*e_index, the one whose multiple has
    // the smallest leading monomial stands for them all (the latest on a tie). Regular reduction
    // of any of them ends at one leading monomial, so starting from the smallest saves steps,
    // and when one of them is already irreducible it is this one and the signature is covered;
    // without one, t*e_index is the input's own signature.
    const std::uint64_t tmask = support_mask(t.data(), w_);
    const Flat* src = nullptr;
    for (std::size_t k = basis_.size(); k-- > 0;) {
      const Element& g = basis_[k];
      if (g.index == index && (g.sig_mask & ~tmask) == 0 &&
          packed_divides(g.sig.data(), t.data(), w_)) {
        for (std::size_t w = 0; w < w_; ++w) word_tmp_[w] = t[w] - g.sig[w] + g.poly.mon[w];
        if (src != nullptr && packed_cmp<O>(word_tmp_.data(), lead.data(), w_) >= 0) continue;
        src = &g.poly;
        std::copy_n(word_tmp_.begin(), w_, lead.begin());
        for (std::size_t w = 0; w < w_; ++w) u[w] = t[w] - g.sig[w];
      }
    }
    if (src == nullptr) {
      src = &inputs_[index];
      std::fill(u.begin(), u.end(), 0);
    } else {
      // A rewriter whose multiple is not regular top-reducible is singular top-reducible by
      // itself: nothing to add at this signature.
      if (regular_reducer(lead.data(), image.data(), index) < 0) continue;
    }
    Flat p;
    p.reserve_terms(src->len, w_);
    p.len = src->len;
    for (std::size_t k = 0; k < src->len; ++k) {
      mul_words(u.data(), src->mon.data() + k * w_, p.mon.data() + k * w_);
      fmpz_set(p.coeff[k].raw(), src->coeff[k].raw());
    }
    bits_mark_ = 32;
    // Regular top reduction, then the same on the tail.
    std::size_t pos = 0;
    bool top_done = false;
    while (pos < p.len) {
      cancel::tick();
      const std::ptrdiff_t r = regular_reducer(p.mon.data() + pos * w_, image.data(), index);
      if (r < 0) {
        if (pos == 0) {
          if (!top_done) {
            top_done = true;
            if (singular_top_reducible(p, t.data(), index)) break;
          }
        }
        ++pos;
        continue;
      }
      const Element& g = basis_[static_cast<std::size_t>(r)];
      const std::uint32_t* m = p.mon.data() + pos * w_;
      for (std::size_t w = 0; w < w_; ++w) lead[w] = m[w] - g.poly.mon[w];
      reduce_step(p, pos, g.poly, lead.data());
    }
    remove_content(p);
    if (p.len == 0) {
      add_syzygy(index, t.data());
      continue;
    }
    if (pos < p.len) continue;  // singular top-reducible
    add_element(std::move(p), index, t.data(), image.data());
    if (leading_ideal_complete(lm(basis_.back()))) return;
  }
}

// The inputs (made monic, in their order) and then the elements in the order found, as a list
// that is a basis; reduce_basis's survivors there are known from the leading monomials (one
// that another's properly divides reduces to zero by the rest, and of equal ones only one
// stays), and the rest reduce alike with or without the others, so only they are handed over.
// The inputs come first and the first of equal leading monomials stays, so that the inputs
// that are already part of the reduced basis keep their places in front.
template <MonomialOrder O>
std::vector<GbPoly> SignatureCompletion<O>::result(const std::vector<GbPoly>& polys) const {
  std::vector<const std::uint32_t*> lms;
  std::vector<std::ptrdiff_t> from;  // an input's position, or -1 - the element's
  for (std::size_t k = 0; k < inputs_.size(); ++k) {
    if (inputs_[k].len == 0) continue;
    lms.push_back(lead_[k].data());
    from.push_back(static_cast<std::ptrdiff_t>(k));
  }
  for (std::size_t k = 0; k < basis_.size(); ++k) {
    lms.push_back(lm(basis_[k]));
    from.push_back(-1 - static_cast<std::ptrdiff_t>(k));
  }
  std::vector<std::size_t> kept;
  for (std::size_t p = 0; p < lms.size(); ++p) {
    bool removed = false;
    for (std::size_t q = 0; q < lms.size() && !removed; ++q) {
      if (q == p || !packed_divides(lms[q], lms[p], w_)) continue;
      removed = q < p || !packed_divides(lms[p], lms[q], w_);
    }
    if (!removed) kept.push_back(p);
  }
  // Reduced from the smallest leading monomial up: a term below lm(p) is a multiple only of
  // smaller leading monomials, so once those are reduced one normal form makes p reduced too.
  std::vector<std::size_t> up(kept.size());
  for (std::size_t k = 0; k < up.size(); ++k) up[k] = k;
  cancel::sort(up.begin(), up.end(), [&](std::size_t a, std::size_t b) {
    return packed_cmp<O>(lms[kept[a]], lms[kept[b]], w_) < 0;
  });
  std::vector<GbPoly> out(kept.size());
  DivisorSet smaller(O);
  for (std::size_t k : up) {
    cancel::check();
    const std::ptrdiff_t f = from[kept[k]];
    GbPoly g = f >= 0 ? polys[static_cast<std::size_t>(f)]
                      : to_gbpoly(basis_[static_cast<std::size_t>(-1 - f)].poly, O, n_);
    out[k] = smaller.normal_form(g).make_monic(O);
    smaller.push_back(out[k]);
  }
  return out;
}

// The reduced basis with the inputs that belong to it moved to the front in their order, as
// the completion's result has them; the rest keep their order.
std::vector<GbPoly> inputs_first(std::vector<GbPoly> basis, const std::vector<GbPoly>& polys,
                                 MonomialOrder order) {
  std::size_t front = 0;
  for (const GbPoly& f : polys) {
    if (f.is_zero()) continue;
    const GbPoly m = f.make_monic(order);
    const auto it = std::find(basis.begin() + static_cast<std::ptrdiff_t>(front), basis.end(), m);
    if (it == basis.end()) continue;
    std::rotate(basis.begin() + static_cast<std::ptrdiff_t>(front), it, it + 1);
    ++front;
  }
  return basis;
}

}  // namespace

std::optional<Signature> pair_signature(const LabeledPoly& f, const LabeledPoly& g,
                                        MonomialOrder order) {
  const GbTerm* lf = f.poly.leading_term(order);
  const GbTerm* lg = g.poly.leading_term(order);
  if (lf == nullptr || lg == nullptr) return std::nullopt;
  const Exponents l = monomial_lcm(lf->exp, lg->exp);
  Signature cf{f.sig.index, monomial_mul(monomial_quotient(l, lf->exp), f.sig.monomial)};
  Signature cg{g.sig.index, monomial_mul(monomial_quotient(l, lg->exp), g.sig.monomial)};
  const auto c = monomial_cmp(MonomialOrder::Lex, cf.monomial, cg.monomial);
  if (c > 0 || (c == 0 && f.sig.index >= g.sig.index)) return cf;
  return cg;
}

std::vector<GbPoly> groebner_f5(std::vector<GbPoly> polys, MonomialOrder order) {
  std::vector<std::size_t> live;
  for (std::size_t k = 0; k < polys.size(); ++k) {
    if (!polys[k].is_zero()) live.push_back(k);
  }
  if (live.empty()) return {};
  const std::size_t n = polys[live.front()].n_vars;
  if (live.size() == 1) return reduce_basis({polys[live.front()].make_monic(order)}, order);
  const bool uniform = std::all_of(live.begin(), live.end(), [&](std::size_t k) {
    return polys[k].n_vars == n && uniform_input(polys[k]);
  });
  // Keys of several lengths have no packed form; the reduced basis is the same by any route.
  if (!uniform) return buchberger(std::move(polys), order);
  // The completion under GrevLex is cheap, and the dimension of the quotient it gives lets
  // GrLex stop early (see set_quotient_dimension); a zero-dimensional Lex basis comes from it by
  // the change of order, since under Lex the last new leading monomial (the eliminant's) comes
  // at the very end of the signature completion: katsura-6 takes minutes there.
  std::size_t quotient_dim = 0;
  if (order != MonomialOrder::GrevLex) {
    const std::vector<GbPoly> g = groebner_f5(polys, MonomialOrder::GrevLex);
    if (is_zero_dimensional(g, n)) {
      if (order == MonomialOrder::Lex) {
        if (auto lex = fglm(g, n)) return inputs_first(std::move(*lex), polys, order);
      }
      if (auto s = standard_monomials(g, n)) quotient_dim = s->size();
    }
  }
  return packed::with_order(order, [&]<MonomialOrder O>() {
    SignatureCompletion<O> sb(n, polys.size());
    if (quotient_dim != 0) sb.set_quotient_dimension(quotient_dim);
    for (std::size_t k : live) sb.add_input(k, polys[k]);
    sb.run();
    return sb.result(polys);
  });
}

}  // namespace corvenna::poly::groebner
