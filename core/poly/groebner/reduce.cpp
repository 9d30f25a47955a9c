#include "core/poly/groebner/reduce.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <utility>

#include "core/base/cancel.hpp"
#include "core/base/stoppable_sort.hpp"
#include "core/poly/groebner/packed.hpp"
#include "core/base/fatal.hpp"

namespace corvenna::poly::groebner {

GbPoly s_polynomial(const GbPoly& f, const GbPoly& g, MonomialOrder order) {
  const GbTerm* tf = f.leading_term(order);
  const GbTerm* tg = g.leading_term(order);
  if (tf == nullptr || tg == nullptr) return GbPoly(f.n_vars);
  const Exponents l = monomial_lcm(tf->exp, tg->exp);
  Exponents uf(l.size()), ug(l.size());
  for (std::size_t k = 0; k < l.size(); ++k) {
    uf[k] = l[k] - (k < tf->exp.size() ? tf->exp[k] : 0);
    ug[k] = l[k] - (k < tg->exp.size() ? tg->exp[k] : 0);
  }
  const GbPoly a = f.mul_term(uf, 1 / tf->coeff);
  const GbPoly b = g.mul_term(ug, 1 / tg->coeff);
  return a.add(b.neg());
}

GbPoly normal_form(const GbPoly& f, std::span<const GbPoly> divisors, MonomialOrder order) {
  DivisorSet set(order);
  for (const GbPoly& g : divisors) set.push_back(g);
  return set.normal_form(f);
}

namespace {

using namespace packed;

using flint::FlintInteger;
using FlatPoly = DivisorSet::FlatPoly;

// out = a + b word-wise; an exponent past 32 bits is the broken invariant GbPoly::mul_term
// reports too.
void packed_mul(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t* out,
                std::size_t width) {
  std::uint64_t high = 0;
  for (std::size_t k = 0; k < width; ++k) {
    const std::uint64_t v = std::uint64_t{a[k]} + b[k];
    high |= v;
    out[k] = static_cast<std::uint32_t>(v);
  }
  if ((high >> 32) != 0) corvenna::fatal("GbPoly: exponent overflow");
}

// packed_mul where no word can pass 32 bits: under a degree order the product of a divisor's
// tail term and the shift is of no larger degree than the term being reduced, and word 0 bounds
// the others.
inline void packed_mul_bounded(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t* out,
                               std::size_t width) noexcept {
  for (std::size_t k = 0; k < width; ++k) out[k] = a[k] + b[k];
}

// The terms as a primitive integer multiple, in their given order: f = scale · (result).
// Denominators are cleared by their lcm, then the content is divided out.
FlatPoly primitive_flat(const std::vector<GbTerm>& terms, MonomialOrder order, std::size_t n,
                        mpq_class* scale) {
  const std::size_t width = n + 1;
  FlatPoly out;
  out.mon.resize(terms.size() * width);
  out.coeff.resize(terms.size());
  mpz_class den = 1, z;
  for (const auto& t : terms) mpz_lcm(den.get_mpz_t(), den.get_mpz_t(), t.coeff.get_den_mpz_t());
  FlintInteger content;
  for (std::size_t k = 0; k < terms.size(); ++k) {
    const GbTerm& t = terms[k];
    pack(t.exp, order, out.mon.data() + k * width);
    mpz_divexact(z.get_mpz_t(), den.get_mpz_t(), t.coeff.get_den_mpz_t());
    z *= t.coeff.get_num();
    fmpz_set_mpz(out.coeff[k].raw(), z.get_mpz_t());
    fmpz_gcd(content.raw(), content.raw(), out.coeff[k].raw());
  }
  if (!content.is_zero() && !fmpz_is_one(content.raw())) {
    for (auto& c : out.coeff) fmpz_divexact(c.raw(), c.raw(), content.raw());
  }
  if (scale != nullptr) {
    if (content.is_zero()) fmpz_one(content.raw());
    fmpz_get_mpz(z.get_mpz_t(), content.raw());
    *scale = mpq_class(z, den);
    scale->canonicalize();
  }
  return out;
}

// The terms k of p with keep(k), reordered ascending under O.
template <MonomialOrder O, typename Keep>
FlatPoly sorted_flat(FlatPoly p, std::size_t width, Keep keep) {
  std::vector<std::size_t> idx;
  for (std::size_t k = 0; k < p.coeff.size(); ++k) {
    if (keep(k)) idx.push_back(k);
  }
  const std::uint32_t* m = p.mon.data();
  cancel::sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
    return packed_cmp<O>(m + a * width, m + b * width, width) < 0;
  });
  FlatPoly out;
  out.mon.reserve(idx.size() * width);
  out.coeff.reserve(idx.size());
  for (std::size_t k : idx) {
    out.mon.insert(out.mon.end(), m + k * width, m + (k + 1) * width);
    out.coeff.push_back(std::move(p.coeff[k]));
  }
  return out;
}

// Divides the coefficients of a and b (a not empty) by their gcd and leaves that in g (1 when
// they share none). A gcd of the last coefficient of a with a combination of all the others by
// small pseudo-random weights is a multiple of the content, mostly the content itself: one gcd on
// the large numbers, then each coefficient is divided by it once, and one it does not divide
// narrows it (the quotients already taken are scaled up by the narrowing). Chaining gcds from
// coefficient to coefficient costs a division of each by the running gcd on top of the final
// division.
void divide_out_content(std::span<FlintInteger> a, std::span<FlintInteger> b, FlintInteger& g) {
  FlintInteger t, q;
  std::uint64_t w = 0x9e3779b97f4a7c15ull;
  const auto weight = [&w] {
    w = w * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<ulong>((w >> 40) | 1);
  };
  for (std::size_t k = 0; k + 1 < a.size(); ++k) fmpz_addmul_ui(t.raw(), a[k].raw(), weight());
  for (const auto& x : b) fmpz_addmul_ui(t.raw(), x.raw(), weight());
  fmpz_gcd(g.raw(), a.back().raw(), t.raw());
  if (fmpz_is_one(g.raw())) return;
  const std::size_t total = a.size() + b.size();
  const auto at = [&](std::size_t k) -> fmpz* {
    return k < a.size() ? a[k].raw() : b[k - a.size()].raw();
  };
  for (std::size_t k = 0; k < total; ++k) {
    fmpz* x = at(k);
    fmpz_tdiv_qr(q.raw(), t.raw(), x, g.raw());
    if (fmpz_is_zero(t.raw())) {
      fmpz_swap(x, q.raw());
      continue;
    }
    fmpz_gcd(t.raw(), g.raw(), x);
    fmpz_divexact(q.raw(), g.raw(), t.raw());
    for (std::size_t m = 0; m < k; ++m) fmpz_mul(at(m), at(m), q.raw());
    fmpz_swap(g.raw(), t.raw());
    if (fmpz_is_one(g.raw())) return;
    fmpz_divexact(x, x, g.raw());
  }
}

bool degrees_fit(const GbPoly& g) {
  return g.max_total_degree() <= std::numeric_limits<std::uint32_t>::max();
}

}  // namespace

DivisorSet::Entry DivisorSet::make_entry(const GbPoly& g) const {
  Entry e;
  e.poly = &g;
  e.n_vars = g.n_vars;
  const GbTerm* lt = g.leading_term(order_);
  if (lt == nullptr) return e;
  e.zero = false;
  for (const auto& t : g.terms) e.uniform = e.uniform && t.exp.size() == g.n_vars;
  e.uniform = e.uniform && degrees_fit(g);
  if (!e.uniform) return e;
  const std::size_t width = g.n_vars + 1;
  FlatPoly z = primitive_flat(g.terms, order_, g.n_vars, nullptr);
  const std::size_t lead = static_cast<std::size_t>(lt - g.terms.data());
  e.lm.assign(z.mon.begin() + static_cast<std::ptrdiff_t>(lead * width),
              z.mon.begin() + static_cast<std::ptrdiff_t>((lead + 1) * width));
  e.mask = support_mask(e.lm.data(), width);
  e.lc = std::move(z.coeff[lead]);
  e.tail = with_order(order_, [&]<MonomialOrder O>() {
    return sorted_flat<O>(std::move(z), width, [&](std::size_t k) { return k != lead; });
  });
  return e;
}

void DivisorSet::push_back(const GbPoly& g) { entries_.push_back(make_entry(g)); }

void DivisorSet::replace(std::size_t k, const GbPoly& g) { entries_.at(k) = make_entry(g); }

namespace {

// The plain reduction on the polynomial itself: used only when keys of several lengths meet,
// where a shift by a monomial need not keep the order of a tail.
GbPoly normal_form_general(const GbPoly& f, const std::vector<const GbPoly*>& divs,
                           MonomialOrder order) {
  GbPoly p = f;
  std::vector<GbTerm> r;
  std::size_t s = 0;
  const std::size_t n = divs.size();
  while (!p.is_zero()) {
    step_check(p.terms.size());  // each step adds to all of p
    const GbTerm lt = *p.leading_term(order);
    const std::uint64_t d = total_degree(lt.exp);
    bool reduced = false;
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t q = (s + k) % n;
      const GbTerm* g = divs[q]->leading_term(order);
      if (g == nullptr) continue;
      if (order != MonomialOrder::Lex && total_degree(g->exp) > d) continue;
      if (g->exp.size() != lt.exp.size() || !monomial_divides(g->exp, lt.exp)) continue;
      Exponents u(lt.exp.size());
      for (std::size_t i = 0; i < u.size(); ++i) u[i] = lt.exp[i] - g->exp[i];
      p = p.add(divs[q]->mul_term(u, lt.coeff / g->coeff).neg());
      s = q;
      reduced = true;
      break;
    }
    if (!reduced) {
      r.push_back(lt);
      p = p.add(GbPoly::monomial(lt.exp, -lt.coeff));
    }
  }
  return GbPoly::from_terms(std::move(r), f.n_vars);
}

}  // namespace

bool DivisorSet::uniform_with(const GbPoly& f, std::size_t skip) const {
  for (const auto& t : f.terms) {
    if (t.exp.size() != f.n_vars) return false;
  }
  if (!degrees_fit(f)) return false;
  for (std::size_t k = 0; k < entries_.size(); ++k) {
    const Entry& e = entries_[k];
    if (k == skip || e.zero) continue;
    if (!e.uniform || e.n_vars != f.n_vars) return false;
  }
  return true;
}

GbPoly DivisorSet::normal_form_without(const GbPoly& f, std::size_t skip) const {
  if (!uniform_with(f, skip)) {
    std::vector<const GbPoly*> divs;
    for (std::size_t k = 0; k < entries_.size(); ++k) {
      if (k == skip) continue;
      if (entries_[k].poly == nullptr)
        corvenna::fatal("DivisorSet: an integer remainder among divisors of other lengths");
      divs.push_back(entries_[k].poly);
    }
    return normal_form_general(f, divs, order_);
  }
  // f = sigma · p with p integer and primitive; every step keeps the true value sigma · p.
  mpq_class sigma;
  FlatPoly p = primitive_flat(f.terms, order_, f.n_vars, &sigma);
  return reduce_any(std::move(p), &sigma, f.n_vars, skip);
}

GbPoly DivisorSet::reduce_any(FlatPoly p, mpq_class* sigma, std::size_t n,
                              std::size_t skip) const {
  return with_order(order_, [&]<MonomialOrder O>() {
    // GbPoly's key order is already ascending Lex.
    if (O != MonomialOrder::Lex)
      p = sorted_flat<O>(std::move(p), n + 1, [](std::size_t) { return true; });
    return reduce<O>(std::move(p), sigma, n, skip);
  });
}

template <MonomialOrder O>
DivisorSet::IntegerRemainder DivisorSet::reduce_integer(FlatPoly p, mpq_class* sigma,
                                                        std::size_t n, std::size_t skip) const {
  const std::size_t width = n + 1;
  const std::size_t count = entries_.size();
  IntegerRemainder out;
  std::vector<std::uint32_t>& r_mon = out.mon;
  std::vector<FlintInteger>& r_coeff = out.coeff;  // times sigma
  FlatPoly merged;
  std::vector<std::uint32_t> u(width), shifted(width);
  FlintInteger h, ma, mc, g;
  // sigma's changes, multiplied out only at the end: it gains the contents taken out and loses
  // the factors p is scaled by.
  FlintInteger sigma_num, sigma_den;
  fmpz_one(sigma_num.raw());
  fmpz_one(sigma_den.raw());
  std::size_t s = 0;
  flint_bitcnt_t bits_mark = 32;
  // p and merged hold their first p_len and merged_len terms; the entries past them are stale
  // and kept, so that their limbs serve the next merge instead of being freed and allocated.
  std::size_t p_len = p.coeff.size(), merged_len = 0;
  while (p_len > 0) {
    cancel::tick();
    const std::size_t last = p_len - 1;
    const std::uint32_t* lt = p.mon.data() + last * width;
    const std::uint64_t mask = support_mask(lt, width);
    const Entry* taken = nullptr;
    for (std::size_t k = 0; k < count; ++k) {
      std::size_t q = s + k;
      if (q >= count) q -= count;
      const Entry& e = entries_[q];
      if (q == skip || e.zero) continue;
      if (O != MonomialOrder::Lex && e.lm[0] > lt[0]) continue;
      if ((e.mask & ~mask) != 0 || !packed_divides(e.lm.data(), lt, width)) continue;
      taken = &e;
      s = q;
      break;
    }
    FlintInteger& c = p.coeff[last];
    if (taken == nullptr) {
      r_mon.insert(r_mon.end(), lt, lt + width);
      r_coeff.push_back(std::move(c));
      p_len = last;
      continue;
    }
    for (std::size_t k = 0; k < width; ++k) u[k] = lt[k] - taken->lm[k];
    // lc(g)·p − c·u·g over their gcd: the leading terms cancel and sigma absorbs the factor.
    fmpz_gcd(h.raw(), taken->lc.raw(), c.raw());
    fmpz_divexact(ma.raw(), taken->lc.raw(), h.raw());
    fmpz_divexact(mc.raw(), c.raw(), h.raw());
    if (fmpz_sgn(ma.raw()) < 0) {
      fmpz_neg(ma.raw(), ma.raw());
      fmpz_neg(mc.raw(), mc.raw());
    }
    const bool scaled = !fmpz_is_one(ma.raw());
    // The remainder terms found so far share p's scale.
    if (scaled) {
      for (auto& x : r_coeff) fmpz_mul(x.raw(), x.raw(), ma.raw());
      if (sigma != nullptr) fmpz_mul(sigma_den.raw(), sigma_den.raw(), ma.raw());
    }
    p_len = last;
    // ma·p − mc·u·tail, both ascending, written into merged sized for the longest outcome.
    // Coefficients move by swaps, so the limbs of stale entries are reused rather than freed.
    const FlatPoly& tail = taken->tail;
    const std::size_t np = p_len, nt = tail.coeff.size();
    step_check(np + nt + (scaled ? r_coeff.size() : 0));
    if (merged.coeff.size() < np + nt) {
      merged.mon.resize((np + nt) * width);
      merged.coeff.resize(np + nt);
    }
    std::uint32_t* out_mon = merged.mon.data();
    FlintInteger* out_coeff = merged.coeff.data();
    const std::uint32_t* p_mon = p.mon.data();
    std::size_t i = 0, o = 0;
    const auto carry = [&](std::size_t k) {
      std::copy_n(p_mon + k * width, width, out_mon + o * width);
      fmpz* pc = p.coeff[k].raw();
      if (scaled) fmpz_mul(pc, pc, ma.raw());
      fmpz_swap(out_coeff[o++].raw(), pc);
    };
    for (std::size_t j = 0; j < nt; ++j) {
      const std::uint32_t* sh = shifted.data();
      if constexpr (O == MonomialOrder::Lex) {
        packed_mul(tail.mon.data() + j * width, u.data(), shifted.data(), width);
      } else {
        packed_mul_bounded(tail.mon.data() + j * width, u.data(), shifted.data(), width);
      }
      int cmp = -1;
      while (i < np && (cmp = packed_cmp<O>(p_mon + i * width, sh, width)) < 0) carry(i++);
      if (i < np && cmp == 0) {
        fmpz* pc = p.coeff[i].raw();
        if (scaled) fmpz_mul(pc, pc, ma.raw());
        fmpz_submul(pc, mc.raw(), tail.coeff[j].raw());
        if (!fmpz_is_zero(pc)) {
          std::copy_n(sh, width, out_mon + o * width);
          fmpz_swap(out_coeff[o++].raw(), pc);
        }
        ++i;
      } else {
        std::copy_n(sh, width, out_mon + o * width);
        fmpz* oc = out_coeff[o++].raw();
        fmpz_mul(oc, mc.raw(), tail.coeff[j].raw());
        fmpz_neg(oc, oc);
      }
    }
    for (; i < np; ++i) carry(i);
    merged_len = o;
    std::swap(p, merged);
    std::swap(p_len, merged_len);
    // Content is looked for only once the leading coefficient has doubled in size since the
    // last look: a pass at every step costs more than the growth it saves.
    if (scaled && p_len > 0 && fmpz_bits(p.coeff[p_len - 1].raw()) > bits_mark) {
      divide_out_content({p.coeff.data(), p_len}, r_coeff, g);
      if (sigma != nullptr) fmpz_mul(sigma_num.raw(), sigma_num.raw(), g.raw());
      bits_mark = std::max<flint_bitcnt_t>(32, 2 * fmpz_bits(p.coeff[p_len - 1].raw()));
    }
  }
  if (r_coeff.empty()) return out;
  if (sigma == nullptr) {
    divide_out_content(r_coeff, {}, g);
  } else {
    mpq_class change;
    fmpz_get_mpz(mpq_numref(change.get_mpq_t()), sigma_num.raw());
    fmpz_get_mpz(mpq_denref(change.get_mpq_t()), sigma_den.raw());
    change.canonicalize();
    *sigma *= change;
  }
  return out;
}

template <MonomialOrder O>
GbPoly DivisorSet::reduce(FlatPoly p, mpq_class* sigma, std::size_t n, std::size_t skip) const {
  const IntegerRemainder rem = reduce_integer<O>(std::move(p), sigma, n, skip);
  const std::size_t width = n + 1;
  // The value is sigma times the integer remainder; without sigma it is made monic, its content
  // already out, so the divisions by the leading coefficient run on smaller numbers.
  std::vector<GbTerm> r;
  r.reserve(rem.coeff.size());
  mpz_class lead;
  if (sigma == nullptr && !rem.coeff.empty())
    fmpz_get_mpz(lead.get_mpz_t(), rem.coeff.front().raw());
  for (std::size_t k = 0; k < rem.coeff.size(); ++k) {
    cancel::tick();
    mpq_class v;
    fmpz_get_mpz(mpq_numref(v.get_mpq_t()), rem.coeff[k].raw());
    if (sigma != nullptr) {
      v *= *sigma;
    } else {
      mpz_set(mpq_denref(v.get_mpq_t()), lead.get_mpz_t());
      v.canonicalize();
    }
    r.push_back({unpack(rem.mon.data() + k * width, order_, n), std::move(v)});
  }
  if (O == MonomialOrder::Lex) {
    std::reverse(r.begin(), r.end());
  } else {
    cancel::sort(r.begin(), r.end(), [](const GbTerm& a, const GbTerm& b) { return a.exp < b.exp; });
  }
  return GbPoly::from_sorted(std::move(r), n);
}

template <MonomialOrder O>
DivisorSet::FlatPoly DivisorSet::s_polynomial_flat(const Entry& a, const Entry& b) const {
  const std::size_t width = a.n_vars + 1;
  // u_a·lm_a = u_b·lm_b = lcm; the words are exponents, word 0 their sum (0 under Lex).
  std::vector<std::uint32_t> ua(width), ub(width);
  packed::lcm_cofactors(a.lm.data(), b.lm.data(), width, order_, ua.data(), ub.data());
  // lc_b·u_a·a − lc_a·u_b·b over the gcd of the two, without the cancelled leading terms.
  FlintInteger h, fa, fb;
  fmpz_gcd(h.raw(), a.lc.raw(), b.lc.raw());
  fmpz_divexact(fa.raw(), b.lc.raw(), h.raw());
  fmpz_divexact(fb.raw(), a.lc.raw(), h.raw());
  fmpz_neg(fb.raw(), fb.raw());
  FlatPoly p;
  p.mon.reserve((a.tail.coeff.size() + b.tail.coeff.size()) * width);
  std::vector<std::uint32_t> ma(width), mb(width);
  std::size_t x = 0, y = 0;
  const std::size_t na = a.tail.coeff.size(), nb = b.tail.coeff.size();
  const auto emit = [&](const std::uint32_t* m, const fmpz* coeff) {
    p.mon.insert(p.mon.end(), m, m + width);
    p.coeff.emplace_back();
    fmpz_set(p.coeff.back().raw(), coeff);
  };
  if (x < na) packed_mul(a.tail.mon.data(), ua.data(), ma.data(), width);
  if (y < nb) packed_mul(b.tail.mon.data(), ub.data(), mb.data(), width);
  FlintInteger t;
  while (x < na || y < nb) {
    const int cmp = x == na ? 1 : y == nb ? -1 : packed_cmp<O>(ma.data(), mb.data(), width);
    if (cmp < 0) {
      fmpz_mul(t.raw(), fa.raw(), a.tail.coeff[x].raw());
      emit(ma.data(), t.raw());
    } else if (cmp > 0) {
      fmpz_mul(t.raw(), fb.raw(), b.tail.coeff[y].raw());
      emit(mb.data(), t.raw());
    } else {
      fmpz_mul(t.raw(), fa.raw(), a.tail.coeff[x].raw());
      fmpz_addmul(t.raw(), fb.raw(), b.tail.coeff[y].raw());
      if (!fmpz_is_zero(t.raw())) emit(ma.data(), t.raw());
    }
    if (cmp <= 0 && ++x < na)
      packed_mul(a.tail.mon.data() + x * width, ua.data(), ma.data(), width);
    if (cmp >= 0 && ++y < nb)
      packed_mul(b.tail.mon.data() + y * width, ub.data(), mb.data(), width);
  }
  return p;
}

GbPoly DivisorSet::s_polynomial_normal_form(std::size_t i, std::size_t j) const {
  const Entry& a = entries_.at(i);
  const Entry& b = entries_.at(j);
  const std::size_t n = a.n_vars;
  if (a.zero || b.zero) return GbPoly(n);
  if (!a.uniform || !b.uniform || b.n_vars != n) {
    return normal_form(s_polynomial(*a.poly, *b.poly, order_));
  }
  return with_order(order_, [&]<MonomialOrder O>() {
    return reduce<O>(s_polynomial_flat<O>(a, b), nullptr, n, kNone);
  });
}

DivisorSet::Entry DivisorSet::integer_entry(IntegerRemainder r, std::size_t n) {
  const std::size_t width = n + 1, count = r.coeff.size();
  Entry e;
  e.n_vars = n;
  e.zero = false;
  e.lm.assign(r.mon.begin(), r.mon.begin() + static_cast<std::ptrdiff_t>(width));
  e.mask = support_mask(e.lm.data(), width);
  e.lc = std::move(r.coeff.front());
  // The remainder is descending: its tail, reversed, is ascending.
  e.tail.mon.reserve((count - 1) * width);
  e.tail.coeff.reserve(count - 1);
  for (std::size_t k = count; k-- > 1;) {
    e.tail.mon.insert(e.tail.mon.end(), r.mon.begin() + static_cast<std::ptrdiff_t>(k * width),
                      r.mon.begin() + static_cast<std::ptrdiff_t>((k + 1) * width));
    e.tail.coeff.push_back(std::move(r.coeff[k]));
  }
  return e;
}

bool DivisorSet::push_s_polynomial_remainder(std::size_t i, std::size_t j) {
  const Entry& a = entries_.at(i);
  const Entry& b = entries_.at(j);
  const bool uniform = std::all_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
    return e.zero || (e.uniform && e.n_vars == a.n_vars);
  });
  if (!uniform || a.zero || b.zero) {
    GbPoly r = s_polynomial_normal_form(i, j);
    if (r.is_zero()) return false;
    owned_.push_back(std::move(r));
    push_back(owned_.back());
    return true;
  }
  const std::size_t n = a.n_vars;
  IntegerRemainder r = with_order(order_, [&]<MonomialOrder O>() {
    return reduce_integer<O>(s_polynomial_flat<O>(a, b), nullptr, n, kNone);
  });
  if (r.coeff.empty()) return false;
  entries_.push_back(integer_entry(std::move(r), n));
  return true;
}

Exponents DivisorSet::leading_monomial(std::size_t k) const {
  const Entry& e = entries_.at(k);
  if (e.poly != nullptr) return e.poly->leading_term(order_)->exp;
  return unpack(e.lm.data(), order_, e.n_vars);
}

std::uint64_t DivisorSet::max_total_degree(std::size_t k) const {
  const Entry& e = entries_.at(k);
  if (e.poly != nullptr) return e.poly->max_total_degree();
  const std::size_t width = e.n_vars + 1;
  const auto degree = [&](const std::uint32_t* m) {
    std::uint64_t d = 0;
    for (std::size_t w = 1; w < width; ++w) d += m[w];
    return d;
  };
  std::uint64_t d = degree(e.lm.data());
  for (std::size_t t = 0; t < e.tail.coeff.size(); ++t)
    d = std::max(d, degree(e.tail.mon.data() + t * width));
  return d;
}

std::size_t DivisorSet::term_count(std::size_t k) const {
  const Entry& e = entries_.at(k);
  if (e.poly != nullptr) return e.poly->terms.size();
  return e.tail.coeff.size() + 1;
}

std::uint64_t DivisorSet::monic_coeff_bits(std::size_t k) const {
  const Entry& e = entries_.at(k);
  std::uint64_t bits = 0;
  if (e.poly != nullptr) {
    const GbTerm* lt = e.poly->leading_term(order_);
    for (const auto& t : e.poly->terms) {
      const mpq_class c = t.coeff / lt->coeff;
      bits = std::max<std::uint64_t>(
          bits, mpz_sizeinbase(c.get_num_mpz_t(), 2) + mpz_sizeinbase(c.get_den_mpz_t(), 2));
    }
    return bits;
  }
  // c / lc in lowest terms for each integer coefficient c.
  FlintInteger g, q;
  const auto add = [&](const FlintInteger& c) {
    fmpz_gcd(g.raw(), c.raw(), e.lc.raw());
    fmpz_divexact(q.raw(), c.raw(), g.raw());
    std::uint64_t b = fmpz_bits(q.raw());
    fmpz_divexact(q.raw(), e.lc.raw(), g.raw());
    bits = std::max<std::uint64_t>(bits, b + fmpz_bits(q.raw()));
  };
  add(e.lc);
  for (const auto& c : e.tail.coeff) add(c);
  return bits;
}

GbPoly DivisorSet::monic_normal_form_of(std::size_t k) const {
  const Entry& e = entries_.at(k);
  if (e.poly != nullptr) return normal_form_without(*e.poly, k).make_monic(order_);
  for (std::size_t q = 0; q < entries_.size(); ++q) {
    if (q != k && !entries_[q].zero && (!entries_[q].uniform || entries_[q].n_vars != e.n_vars))
      corvenna::fatal("DivisorSet: an integer remainder among divisors of other lengths");
  }
  FlatPoly p;
  p.mon = e.tail.mon;
  p.mon.insert(p.mon.end(), e.lm.begin(), e.lm.end());
  p.coeff.resize(e.tail.coeff.size() + 1);
  for (std::size_t t = 0; t < e.tail.coeff.size(); ++t)
    fmpz_set(p.coeff[t].raw(), e.tail.coeff[t].raw());
  fmpz_set(p.coeff.back().raw(), e.lc.raw());
  return with_order(order_, [&]<MonomialOrder O>() {
    return reduce<O>(std::move(p), nullptr, e.n_vars, k);
  });
}

}  // namespace corvenna::poly::groebner
