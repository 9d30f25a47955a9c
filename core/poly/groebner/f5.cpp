#include "core/poly/groebner/f5.hpp"

#include <algorithm>
#include <deque>
#include <utility>

#include "core/base/cancel.hpp"
#include "core/base/fatal.hpp"
#include "core/poly/groebner/buchberger.hpp"
#include "core/poly/groebner/reduce.hpp"

namespace corvenna::poly::groebner {

namespace {

Exponents monomial_quotient(const Exponents& m, const Exponents& d) {
  const std::size_t n = std::min(m.size(), d.size());
  Exponents r(n);
  for (std::size_t k = 0; k < n; ++k) r[k] = m[k] - d[k];
  return r;
}

// The signature order: monomials under Lex, then the index.
bool sig_less(const Signature& a, const Signature& b) {
  const auto c = monomial_cmp(MonomialOrder::Lex, a.monomial, b.monomial);
  if (c != 0) return c < 0;
  return a.index < b.index;
}

struct SignaturePair {
  Signature sig;
  std::size_t i = 0, j = 0;
  std::uint32_t degree = 0;
};

// Queue order: degree, then the monomial under Lex, then the index.
bool key_less(const SignaturePair& a, const SignaturePair& b) {
  if (a.degree != b.degree) return a.degree < b.degree;
  const auto c = monomial_cmp(MonomialOrder::Lex, a.sig.monomial, b.sig.monomial);
  if (c != 0) return c < 0;
  return a.sig.index < b.sig.index;
}

// A binary min-heap whose sift rules fix the order in which equal keys leave.
class PairHeap {
 public:
  bool empty() const noexcept { return h_.empty(); }
  void push(SignaturePair p) {
    h_.push_back(std::move(p));
    up(h_.size() - 1);
  }
  SignaturePair pop() {
    SignaturePair top = std::move(h_.front());
    SignaturePair last = std::move(h_.back());
    h_.pop_back();
    if (!h_.empty()) {
      h_.front() = std::move(last);
      // Sink to the bottom along the smaller child (the right one on equal keys), then rise.
      std::size_t i = 0;
      for (;;) {
        const std::size_t l = 2 * i + 1, r = l + 1;
        if (l >= h_.size()) break;
        std::size_t c = l;
        if (r < h_.size() && !key_less(h_[l], h_[r])) c = r;
        std::swap(h_[i], h_[c]);
        i = c;
      }
      up(i);
    }
    return top;
  }

 private:
  void up(std::size_t i) {
    while (i > 0) {
      const std::size_t parent = (i - 1) / 2;
      if (!key_less(h_[i], h_[parent])) break;
      std::swap(h_[i], h_[parent]);
      i = parent;
    }
  }
  std::vector<SignaturePair> h_;
};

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
  std::vector<LabeledPoly> list;
  std::vector<Exponents> lms;  // cached leading monomials; entries never change
  for (std::size_t k = 0; k < polys.size(); ++k) {
    if (polys[k].is_zero()) continue;
    GbPoly m = polys[k].make_monic(order);
    lms.push_back(m.leading_term(order)->exp);
    list.push_back({Signature::unit(m.n_vars, k), std::move(m)});
  }
  if (list.empty()) return {};

  // Copies of the list's polynomials at stable addresses for the divisor set.
  std::deque<GbPoly> stable;
  DivisorSet all(order);
  std::size_t laid_out = 0;
  PairHeap queue;
  auto queue_pair = [&](std::size_t i, std::size_t j) {
    const Exponents& a = lms[i];
    const Exponents& b = lms[j];
    bool shared = false;
    for (std::size_t k = 0; k < std::min(a.size(), b.size()) && !shared; ++k)
      shared = a[k] != 0 && b[k] != 0;
    if (!shared) return;
    auto sig = pair_signature(list[i], list[j], order);
    if (!sig) corvenna::fatal("groebner_f5: pair of a zero polynomial");
    std::uint32_t deg = 0;
    for (std::uint32_t e : sig->monomial) deg += e;
    queue.push({std::move(*sig), i, j, deg});
  };
  for (std::size_t i = 0; i < list.size(); ++i) {
    for (std::size_t j = i + 1; j < list.size(); ++j) queue_pair(i, j);
  }

  while (!queue.empty()) {
    cancel::check();
    const SignaturePair pair = queue.pop();
    if (pair.j >= list.size()) corvenna::fatal("groebner_f5: pair outside the labelled list");
    GbPoly p = s_polynomial(list[pair.i].poly, list[pair.j].poly, order);
    // Signature-safe top reduction.
    while (!p.is_zero()) {
      cancel::tick();
      const GbTerm lt = *p.leading_term(order);
      std::size_t k = 0;
      Exponents t;
      for (; k < list.size(); ++k) {
        const Exponents& lk = lms[k];
        if (lk.size() != lt.exp.size() || !monomial_divides(lk, lt.exp)) continue;
        t = monomial_quotient(lt.exp, lk);
        const Signature ms{list[k].sig.index, monomial_mul(t, list[k].sig.monomial)};
        if (sig_less(ms, pair.sig)) break;
      }
      if (k == list.size()) break;
      p = p.add(list[k].poly.mul_term(t, lt.coeff).neg());
    }
    if (p.is_zero()) continue;
    // Top-reducible only by multiples of larger signature: such an element would not enlarge
    // the leading-monomial ideal, and nothing bounds how many of them the degree-first queue
    // makes. Reducing it fully keeps the S-pair's representation below its lcm (so the result
    // is still a basis) and makes every new element enlarge that ideal, which bounds the list.
    const Exponents& plm = p.leading_term(order)->exp;
    const bool blocked = std::any_of(lms.begin(), lms.end(), [&](const Exponents& l) {
      return l.size() == plm.size() && monomial_divides(l, plm);
    });
    if (blocked) {
      // The divisor set keeps up with the list (which only grows) instead of being laid out
      // again for each blocked element.
      while (laid_out < list.size()) all.push_back(stable.emplace_back(list[laid_out++].poly));
      p = all.normal_form(p);
      if (p.is_zero()) continue;
    }
    GbPoly m = p.make_monic(order);
    const std::size_t n = list.size();
    lms.push_back(m.leading_term(order)->exp);
    list.push_back({pair.sig, std::move(m)});
    for (std::size_t u = 0; u < n; ++u) queue_pair(u, n);
  }
  std::vector<GbPoly> out;
  out.reserve(list.size());
  for (auto& e : list) out.push_back(std::move(e.poly));
  return reduce_basis(std::move(out), order);
}

}  // namespace corvenna::poly::groebner
