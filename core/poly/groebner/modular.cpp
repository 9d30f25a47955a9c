#include "core/poly/groebner/modular.hpp"

#include <algorithm>
#include <bit>
#include <limits>

#include "core/base/cancel.hpp"
#include "core/base/stoppable_sort.hpp"
#include "core/poly/groebner/packed.hpp"

namespace corvenna::poly::groebner {

namespace {

using namespace packed;

constexpr std::uint64_t kP = (std::uint64_t{1} << 61) - 1;

std::uint64_t mul_mod(std::uint64_t a, std::uint64_t b) noexcept {
  const unsigned __int128 x = static_cast<unsigned __int128>(a) * b;
  std::uint64_t r = static_cast<std::uint64_t>(x & kP) + static_cast<std::uint64_t>(x >> 61);
  return r >= kP ? r - kP : r;
}

std::uint64_t sub_mod(std::uint64_t a, std::uint64_t b) noexcept {
  return a >= b ? a - b : a + kP - b;
}

std::uint64_t inv_mod(std::uint64_t a) noexcept {
  // a^(p-2) by squaring.
  std::uint64_t r = 1, e = kP - 2;
  while (e != 0) {
    if (e & 1) r = mul_mod(r, a);
    a = mul_mod(a, a);
    e >>= 1;
  }
  return r;
}

std::uint64_t mpz_mod_p(const mpz_t z) {
  // mpz_fdiv_ui wants an unsigned long divisor; 2^61 - 1 fits one.
  return mpz_fdiv_ui(z, static_cast<unsigned long>(kP));
}

// Sets overflow on a 32-bit overflow (the rational route stops there; the trace is dropped).
void packed_mul(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t* out,
                std::size_t width, bool& overflow) noexcept {
  std::uint64_t high = 0;
  for (std::size_t k = 0; k < width; ++k) {
    const std::uint64_t v = std::uint64_t{a[k]} + b[k];
    high |= v;
    out[k] = static_cast<std::uint32_t>(v);
  }
  if ((high >> 32) != 0) overflow = true;
}

}  // namespace

bool ModularDivisorSet::push_back(const GbPoly& g) {
  const GbTerm* lt = g.leading_term(order_);
  if (lt == nullptr || g.max_total_degree() > std::numeric_limits<std::uint32_t>::max())
    return false;
  const std::size_t width = n_ + 1;
  std::vector<std::uint32_t> mon(g.terms.size() * width);
  std::vector<std::uint64_t> coeff(g.terms.size());
  for (std::size_t k = 0; k < g.terms.size(); ++k) {
    const GbTerm& t = g.terms[k];
    if (t.exp.size() != n_) return false;
    const std::uint64_t den = mpz_mod_p(t.coeff.get_den_mpz_t());
    if (den == 0) return false;
    coeff[k] = mul_mod(mpz_mod_p(t.coeff.get_num_mpz_t()), inv_mod(den));
    pack(t.exp, order_, mon.data() + k * width);
  }
  const std::size_t lead = static_cast<std::size_t>(lt - g.terms.data());
  if (coeff[lead] == 0) return false;
  const std::uint64_t inv = inv_mod(coeff[lead]);
  Entry e;
  e.lm.assign(mon.begin() + static_cast<std::ptrdiff_t>(lead * width),
              mon.begin() + static_cast<std::ptrdiff_t>((lead + 1) * width));
  std::vector<std::size_t> idx;
  for (std::size_t k = 0; k < coeff.size(); ++k) {
    if (k != lead && coeff[k] != 0) idx.push_back(k);
  }
  with_order(order_, [&]<MonomialOrder O>() {
    cancel::sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
      return packed_cmp<O>(mon.data() + a * width, mon.data() + b * width, width) < 0;
    });
  });
  for (std::size_t k : idx) {
    e.tail_mon.insert(e.tail_mon.end(), mon.begin() + static_cast<std::ptrdiff_t>(k * width),
                      mon.begin() + static_cast<std::ptrdiff_t>((k + 1) * width));
    e.tail_coeff.push_back(mul_mod(coeff[k], inv));
  }
  add_entry(std::move(e));
  return true;
}

void ModularDivisorSet::add_entry(Entry e) {
  if (order_ == MonomialOrder::GrevLex) {
    const std::size_t width = n_ + 1, count = e.tail_coeff.size();
    e.tail_rem.resize(count * n_);
    for (std::size_t j = 0; j < count; ++j)
      remainders(e.tail_mon.data() + j * width, e.tail_rem.data() + j * n_);
  }
  leads_.insert(leads_.end(), e.lm.begin(), e.lm.end());
  masks_.push_back(support_mask(e.lm.data(), n_ + 1));
  entries_.push_back(std::move(e));
}

void ModularDivisorSet::push_remainder() {
  const std::size_t width = n_ + 1;
  Entry e;
  e.lm.assign(rem_mon_.begin(), rem_mon_.begin() + static_cast<std::ptrdiff_t>(width));
  // The remainder is descending and monic: its tail, reversed, is ascending.
  const std::size_t count = rem_coeff_.size();
  e.tail_mon.reserve((count - 1) * width);
  for (std::size_t k = count; k-- > 1;) {
    e.tail_mon.insert(e.tail_mon.end(), rem_mon_.begin() + static_cast<std::ptrdiff_t>(k * width),
                      rem_mon_.begin() + static_cast<std::ptrdiff_t>((k + 1) * width));
    e.tail_coeff.push_back(rem_coeff_[k]);
  }
  add_entry(std::move(e));
}

std::size_t ModularDivisorSet::find_divisor(const std::uint32_t* lt, std::size_t start) const {
  const std::size_t width = n_ + 1, count = masks_.size();
  const std::uint64_t mask = support_mask(lt, width);
  for (std::size_t k = 0; k < count; ++k) {
    std::size_t q = start + k;
    if (q >= count) q -= count;
    const std::uint32_t* lm = leads_.data() + q * width;
    // Word 0 first: under the graded orders a divisor of larger degree is passed over at once.
    if (lm[0] > lt[0] || (masks_[q] & ~mask) != 0) continue;
    bool divides = true;
    for (std::size_t w = 1; w < width && divides; ++w) divides = lm[w] <= lt[w];
    if (divides) return q;
  }
  return kNone;
}

template <MonomialOrder O>
void ModularDivisorSet::reduce(std::vector<std::uint32_t>& mon, std::vector<std::uint64_t>& coeff) {
  const std::size_t width = n_ + 1;
  rem_mon_.clear();
  rem_coeff_.clear();
  std::vector<std::uint32_t> u(width), sh(width);
  std::size_t s = 0;
  while (!coeff.empty()) {
    cancel::tick();
    const std::size_t last = coeff.size() - 1;
    const std::uint32_t* lt = mon.data() + last * width;
    const std::size_t q = find_divisor(lt, s);
    const Entry* taken = q == kNone ? nullptr : &entries_[q];
    if (taken != nullptr) s = q;
    const std::uint64_t c = coeff[last];
    if (taken == nullptr) {
      rem_mon_.insert(rem_mon_.end(), lt, lt + width);
      rem_coeff_.push_back(c);
      mon.resize(last * width);
      coeff.pop_back();
      continue;
    }
    for (std::size_t k = 0; k < width; ++k) u[k] = lt[k] - taken->lm[k];
    mon.resize(last * width);
    coeff.pop_back();
    // p − c·u·tail, both ascending, merged into the scratch buffers.
    const std::size_t np = coeff.size(), nt = taken->tail_coeff.size();
    step_check(np + nt);
    work_mon_.resize((np + nt) * width);
    work_coeff_.resize(np + nt);
    std::uint32_t* out_mon = work_mon_.data();
    std::uint64_t* out_coeff = work_coeff_.data();
    std::size_t i = 0, o = 0;
    for (std::size_t j = 0; j < nt; ++j) {
      packed_mul(taken->tail_mon.data() + j * width, u.data(), sh.data(), width, overflow_);
      int cmp = -1;
      while (i < np && (cmp = packed_cmp<O>(mon.data() + i * width, sh.data(), width)) < 0) {
        std::copy_n(mon.data() + i * width, width, out_mon + o * width);
        out_coeff[o++] = coeff[i++];
      }
      const std::uint64_t sub = mul_mod(c, taken->tail_coeff[j]);
      if (i < np && cmp == 0) {
        const std::uint64_t v = sub_mod(coeff[i], sub);
        if (v != 0) {
          std::copy_n(sh.data(), width, out_mon + o * width);
          out_coeff[o++] = v;
        }
        ++i;
      } else {
        std::copy_n(sh.data(), width, out_mon + o * width);
        out_coeff[o++] = sub_mod(0, sub);
      }
    }
    for (; i < np; ++i) {
      std::copy_n(mon.data() + i * width, width, out_mon + o * width);
      out_coeff[o++] = coeff[i];
    }
    work_mon_.resize(o * width);
    work_coeff_.resize(o);
    std::swap(mon, work_mon_);
    std::swap(coeff, work_coeff_);
  }
}

// GrevLex positions: the monomials of total degree at most d, numbered in ascending GrevLex
// order. Within one degree the order compares the packed exponent words in turn, a larger word
// making the smaller monomial, so the monomials below a given one at the first differing word k
// number C(rem_k - a_k - 1 + m_k, m_k), m_k the words after k and rem_k the degree left at k.
std::uint64_t ModularDivisorSet::binom(std::uint64_t x, std::uint64_t m) const {
  return binom_[m * binom_rows_ + x];
}

bool ModularDivisorSet::prepare_positions(std::uint32_t degree) {
  const std::size_t n = n_;
  const std::uint64_t top = std::uint64_t{degree} + n + 1;
  if (binom_rows_ < top) {
    // Column m holds C(x, m) for x below top: a step's lookups for one variable run down one
    // column.
    binom_.assign(top * (n + 1), 0);
    for (std::uint64_t x = 0; x < top; ++x) {
      binom_[x] = 1;
      for (std::uint64_t m = 1; m <= n && m <= x; ++m) {
        const std::uint64_t a = binom_[(m - 1) * top + x - 1];
        const std::uint64_t b = m <= x - 1 ? binom_[m * top + x - 1] : 0;
        binom_[m * top + x] = a + b > kMaxPositions ? kMaxPositions + 1 : a + b;
      }
    }
    binom_rows_ = top;
  }
  // C(degree + n, n) monomials of degree <= degree.
  const std::uint64_t count = binom(degree + n, n);
  if (count > kMaxPositions) return false;
  if (dense_coeff_.size() < count) {
    dense_coeff_.resize(count);
    dense_live_.resize(count / 64 + 1, 0);
    dense_mon_.resize(count * (n + 1));
  }
  return true;
}

// With rem_k = rem_{k-1} - a_k (rem_0 the degree), the position is the sum over k < n of
// C(rem_k + m_k - 1, m_k), m_k = n - k: C(x, j) is 0 for x < j, which covers the words where
// a_k = rem_{k-1} and the degree 0. For a product t·u, rem_k is the sum of the two factors'
// own, so a step looks up t's (kept with each tail term) in columns shifted once by u's.
void ModularDivisorSet::remainders(const std::uint32_t* m, std::uint32_t* out) const {
  std::uint32_t rem = m[0];
  out[0] = rem;
  for (std::size_t k = 1; k < n_; ++k) out[k] = rem -= m[k];
}

std::size_t ModularDivisorSet::position(const std::uint32_t* m) const {
  std::uint64_t pos = 0;
  std::uint64_t rem = m[0];
  for (std::size_t k = 0; k < n_; ++k) {
    if (k > 0) rem -= m[k];
    pos += binom(rem + (n_ - k) - 1, n_ - k);
  }
  return static_cast<std::size_t>(pos);
}

bool ModularDivisorSet::reduce_dense(std::vector<std::uint32_t>& mon,
                                     std::vector<std::uint64_t>& coeff) {
  if (coeff.empty()) {
    rem_mon_.clear();
    rem_coeff_.clear();
    return true;
  }
  const std::size_t width = n_ + 1;
  const std::size_t last = coeff.size() - 1;
  if (!prepare_positions(mon[last * width])) return false;
  // A position is live from its first write until the scan below takes it; every write lands
  // below the position being reduced, so the bits are all clear again at the end.
  std::uint64_t* live = dense_live_.data();
  const auto put = [&](const std::uint32_t* m, std::size_t at) -> std::uint64_t& {
    const std::uint64_t bit = std::uint64_t{1} << (at % 64);
    if ((live[at / 64] & bit) == 0) {
      live[at / 64] |= bit;
      dense_coeff_[at] = 0;
      std::copy_n(m, width, dense_mon_.data() + at * width);
    }
    return dense_coeff_[at];
  };
  std::size_t top = 0;
  for (std::size_t k = 0; k < coeff.size(); ++k) {
    const std::size_t at = position(mon.data() + k * width);
    put(mon.data() + k * width, at) = coeff[k];
    top = std::max(top, at);
  }
  rem_mon_.clear();
  rem_coeff_.clear();
  std::vector<std::uint32_t> u(width), u_rem(n_);
  std::vector<const std::uint64_t*> column(n_);
  std::size_t s = 0;
  for (std::size_t word = top / 64 + 1; word-- > 0;) {
    while (live[word] != 0) {
      const auto b = static_cast<std::size_t>(63 - std::countl_zero(live[word]));
      live[word] &= ~(std::uint64_t{1} << b);
      const std::size_t at = word * 64 + b;
      const std::uint64_t c = dense_coeff_[at];
      if (c == 0) continue;
      cancel::tick();
      const std::uint32_t* lt = dense_mon_.data() + at * width;
      const std::size_t q = find_divisor(lt, s);
      if (q == kNone) {
        rem_mon_.insert(rem_mon_.end(), lt, lt + width);
        rem_coeff_.push_back(c);
        continue;
      }
      s = q;
      const Entry& taken = entries_[q];
      for (std::size_t w = 0; w < width; ++w) u[w] = lt[w] - taken.lm[w];
      remainders(u.data(), u_rem.data());
      for (std::size_t k = 0; k < n_; ++k)
        column[k] = binom_.data() + (n_ - k) * binom_rows_ + u_rem[k] + (n_ - k) - 1;
      const std::size_t nt = taken.tail_coeff.size();
      step_check(nt);
      // No word of a product passes the lead's degree, so none overflows; the product is
      // written out only where it lands on a fresh position.
      for (std::size_t j = 0; j < nt; ++j) {
        const std::uint32_t* t = taken.tail_mon.data() + j * width;
        const std::uint32_t* t_rem = taken.tail_rem.data() + j * n_;
        std::uint64_t pos = 0;
        for (std::size_t k = 0; k < n_; ++k) pos += column[k][t_rem[k]];
        const auto to = static_cast<std::size_t>(pos);
        const std::uint64_t bit = std::uint64_t{1} << (to % 64);
        if ((live[to / 64] & bit) == 0) {
          live[to / 64] |= bit;
          dense_coeff_[to] = 0;
          std::uint32_t* m = dense_mon_.data() + to * width;
          for (std::size_t w = 0; w < width; ++w) m[w] = t[w] + u[w];
        }
        dense_coeff_[to] = sub_mod(dense_coeff_[to], mul_mod(c, taken.tail_coeff[j]));
      }
    }
  }
  return true;
}

ModularRemainder ModularDivisorSet::s_polynomial_normal_form(std::size_t i, std::size_t j) {
  const Entry& a = entries_.at(i);
  const Entry& b = entries_.at(j);
  const std::size_t width = n_ + 1;
  std::vector<std::uint32_t> ua(width), ub(width);
  packed::lcm_cofactors(a.lm.data(), b.lm.data(), width, order_, ua.data(), ub.data());
  ModularRemainder out;
  with_order(order_, [&]<MonomialOrder O>() {
    // u_a·a − u_b·b without the cancelled leading terms, ascending.
    std::vector<std::uint32_t> mon;
    std::vector<std::uint64_t> coeff;
    const std::size_t na = a.tail_coeff.size(), nb = b.tail_coeff.size();
    mon.reserve((na + nb) * width);
    coeff.reserve(na + nb);
    std::vector<std::uint32_t> ma(width), mb(width);
    std::size_t x = 0, y = 0;
    if (x < na) packed_mul(a.tail_mon.data(), ua.data(), ma.data(), width, overflow_);
    if (y < nb) packed_mul(b.tail_mon.data(), ub.data(), mb.data(), width, overflow_);
    while (x < na || y < nb) {
      const int cmp = x == na ? 1 : y == nb ? -1 : packed_cmp<O>(ma.data(), mb.data(), width);
      if (cmp < 0) {
        mon.insert(mon.end(), ma.begin(), ma.end());
        coeff.push_back(a.tail_coeff[x]);
      } else if (cmp > 0) {
        mon.insert(mon.end(), mb.begin(), mb.end());
        coeff.push_back(sub_mod(0, b.tail_coeff[y]));
      } else {
        const std::uint64_t v = sub_mod(a.tail_coeff[x], b.tail_coeff[y]);
        if (v != 0) {
          mon.insert(mon.end(), ma.begin(), ma.end());
          coeff.push_back(v);
        }
      }
      if (cmp <= 0 && ++x < na)
        packed_mul(a.tail_mon.data() + x * width, ua.data(), ma.data(), width, overflow_);
      if (cmp >= 0 && ++y < nb)
        packed_mul(b.tail_mon.data() + y * width, ub.data(), mb.data(), width, overflow_);
    }
    // GrevLex reductions run on a dense array over the monomials of bounded degree, where a
    // step costs the reducer's length; the merge costs the whole polynomial's.
    if (O == MonomialOrder::GrevLex && !overflow_ && reduce_dense(mon, coeff)) return;
    reduce<O>(mon, coeff);
  });
  if (rem_coeff_.empty()) return out;
  const std::uint64_t inv = inv_mod(rem_coeff_[0]);
  for (auto& v : rem_coeff_) v = mul_mod(v, inv);
  out.zero = false;
  out.lm = unpack(rem_mon_.data(), order_, n_);
  for (std::size_t k = 0; k < rem_coeff_.size(); ++k) {
    std::uint64_t d = 0;
    for (std::size_t w = 1; w < width; ++w) d += rem_mon_[k * width + w];
    out.max_degree = std::max(out.max_degree, d);
  }
  return out;
}

}  // namespace corvenna::poly::groebner
