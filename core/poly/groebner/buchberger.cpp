#include "core/poly/groebner/buchberger.hpp"

#include <algorithm>
#include <deque>
#include <limits>
#include <tuple>
#include <utility>

#include "core/base/cancel.hpp"
#include "core/base/fatal.hpp"
#include "core/poly/groebner/modular.hpp"
#include "core/poly/groebner/reduce.hpp"

namespace corvenna::poly::groebner {

namespace {

std::uint32_t degree32(const Exponents& e) noexcept {
  std::uint32_t d = 0;
  for (std::uint32_t x : e) d += x;
  return d;
}

std::uint32_t sugar_excess(std::uint32_t sugar, const Exponents& lm) noexcept {
  const std::uint32_t d = degree32(lm);
  return sugar >= d ? sugar - d : 0;
}

// a divides b over the shorter length.
bool divides_common(const Exponents& a, const Exponents& b) noexcept {
  const std::size_t m = std::min(a.size(), b.size());
  for (std::size_t k = 0; k < m; ++k) {
    if (a[k] > b[k]) return false;
  }
  return true;
}

// True when a is handed out before b: smaller sugar, then smaller lcm under the order, then the
// older pair (smaller j, then smaller i). Taking the newest pairs first among equal sugar, as a
// depth-first search does, builds chains of remainders whose coefficients double at each link.
bool pair_precedes(const CriticalPair& a, const CriticalPair& b, MonomialOrder order) noexcept {
  if (a.sugar != b.sugar) return a.sugar < b.sugar;
  if (const auto c = monomial_cmp(order, a.lcm, b.lcm); c != 0) return c < 0;
  if (a.j != b.j) return a.j < b.j;
  return a.i < b.i;
}

std::optional<PairCandidate> candidate_of(const Exponents& lm_i, const Exponents& lm_j,
                                          std::span<const std::uint32_t> sugars, std::size_t i) {
  const std::size_t m = std::min(lm_i.size(), lm_j.size());
  bool shared = false;
  for (std::size_t k = 0; k < m && !shared; ++k) shared = lm_i[k] != 0 && lm_j[k] != 0;
  if (!shared) return std::nullopt;
  if (i >= sugars.size()) corvenna::fatal("critical_pair_candidate: index outside the sugar list");
  return PairCandidate{monomial_lcm(lm_i, lm_j), i, sugar_excess(sugars[i], lm_i)};
}

// The pair update on cached leading monomials (one per basis element).
void update_pairs(std::span<const Exponents> lms, std::span<const std::uint32_t> sugar,
                  std::vector<CriticalPair>& queue, std::size_t k) {
  const Exponents& lm_k = lms[k];
  const std::uint32_t e_k = sugar_excess(sugar[k], lm_k);
  std::vector<PairCandidate> cands;
  // The turns below are short, but many inputs with one leading monomial make the queue and the
  // candidates quadratic in their number: each loop ticks.
  for (std::size_t j = 0; j < k; ++j) {
    cancel::tick();
    if (auto c = candidate_of(lms[j], lm_k, sugar, j)) cands.push_back(std::move(*c));
  }
  // B criterion: lm_k divides the pair's lcm and neither lcm with lm_k equals it.
  std::erase_if(queue, [&](const CriticalPair& p) {
    cancel::tick();
    if (!divides_common(lm_k, p.lcm)) return false;
    return monomial_lcm(lms[p.i], lm_k) != p.lcm && monomial_lcm(lms[p.j], lm_k) != p.lcm;
  });
  // pair_lcm_is_minimal for each candidate, with a cheap test first: when the lcms are all of
  // one length, one that properly divides another has a smaller degree and a support inside it.
  struct Key {
    std::uint64_t mask = 0;
    std::uint64_t degree = 0;
  };
  bool one_length = true;
  for (const auto& c : cands) one_length = one_length && c.lcm.size() == lm_k.size();
  std::vector<Key> keys;
  if (one_length) {
    keys.resize(cands.size());
    for (std::size_t a = 0; a < cands.size(); ++a) {
      for (std::size_t v = 0; v < lm_k.size(); ++v) {
        keys[a].degree += cands[a].lcm[v];
        if (cands[a].lcm[v] != 0) keys[a].mask |= std::uint64_t{1} << (v % 64);
      }
    }
  }
  const auto minimal = [&](std::size_t a) {
    if (!one_length) return pair_lcm_is_minimal(cands, cands[a]);
    for (std::size_t b = 0; b < cands.size(); ++b) {
      if (keys[b].degree >= keys[a].degree || (keys[b].mask & ~keys[a].mask) != 0) continue;
      if (divides_common(cands[b].lcm, cands[a].lcm)) return false;
    }
    return true;
  };
  for (std::size_t a = 0; a < cands.size(); ++a) {
    cancel::tick();
    if (!minimal(a)) continue;
    const PairCandidate& c = cands[a];
    const std::uint32_t d = degree32(c.lcm);
    queue.push_back({c.lcm, c.index, k, d + std::max(c.sugar_offset, e_k)});
  }
}

}  // namespace

std::optional<PairCandidate> critical_pair_candidate(std::span<const GbPoly> basis,
                                                     MonomialOrder order, const Exponents& lm_j,
                                                     std::span<const std::uint32_t> sugars,
                                                     std::size_t i) {
  if (i >= basis.size()) corvenna::fatal("critical_pair_candidate: index outside the basis");
  const GbTerm* lt = basis[i].leading_term(order);
  if (lt == nullptr) return std::nullopt;
  return candidate_of(lt->exp, lm_j, sugars, i);
}

bool pair_lcm_is_minimal(std::span<const PairCandidate> candidates, const PairCandidate& c) {
  for (const auto& d : candidates) {
    if (d.index == c.index) continue;
    if (!divides_common(d.lcm, c.lcm)) continue;
    if (d.lcm != c.lcm) return false;
  }
  return true;
}

std::optional<Exponents> grevlex_leading_monomial(const GbPoly& p) {
  return p.leading_monomial(MonomialOrder::GrevLex);
}

namespace {

// The most pairs a trace may take when no budget bounds the completion.
constexpr std::uint64_t kTracePairs = 2'000'000;

// The completion run modulo a prime with the same pair handling: each pair taken and whether
// it reduced to zero, and the leading monomial and sugar of each element it added. Absent when
// an input is not representable there, an exponent passes 32 bits or the run passes max_pairs.
struct Trace {
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  std::vector<bool> zero;
  std::vector<Exponents> lms;
  std::vector<std::uint32_t> sugars;
};

std::optional<Trace> modular_trace(const std::vector<GbPoly>& polys, MonomialOrder order,
                                   std::uint64_t max_pairs) {
  if (polys.empty()) return std::nullopt;
  ModularDivisorSet divisors(order, polys.front().n_vars);
  std::vector<Exponents> lms;
  std::vector<std::uint32_t> sugar;
  std::vector<CriticalPair> queue;
  for (const auto& p : polys) {
    if (p.is_zero()) continue;
    if (!divisors.push_back(p)) return std::nullopt;
    sugar.push_back(static_cast<std::uint32_t>(p.max_total_degree()));
    lms.push_back(p.leading_term(order)->exp);
    update_pairs(lms, sugar, queue, lms.size() - 1);
  }
  const auto below = [order](const CriticalPair& a, const CriticalPair& b) {
    return pair_precedes(b, a, order);
  };
  std::make_heap(queue.begin(), queue.end(), below);
  Trace trace;
  while (!queue.empty()) {
    cancel::check();
    if (trace.zero.size() >= max_pairs) return std::nullopt;
    std::pop_heap(queue.begin(), queue.end(), below);
    const CriticalPair pair = std::move(queue.back());
    queue.pop_back();
    ModularRemainder r = divisors.s_polynomial_normal_form(pair.i, pair.j);
    if (divisors.overflowed()) return std::nullopt;
    trace.pairs.emplace_back(pair.i, pair.j);
    trace.zero.push_back(r.zero);
    if (r.zero) continue;
    if (r.max_degree > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    divisors.push_remainder();
    sugar.push_back(static_cast<std::uint32_t>(r.max_degree));
    lms.push_back(r.lm);
    trace.lms.push_back(std::move(r.lm));
    trace.sugars.push_back(sugar.back());
    update_pairs(lms, sugar, queue, lms.size() - 1);
    std::make_heap(queue.begin(), queue.end(), below);
  }
  return trace;
}

// Whether a reduced list is a Groebner basis: the pairs that survive the criteria, with the
// elements entered one by one as the completion enters its inputs, all reduce to zero (the
// completion started on the list would then return it unchanged).
bool is_groebner_basis(const std::vector<GbPoly>& g, MonomialOrder order) {
  DivisorSet divisors(order);
  std::vector<Exponents> lms;
  std::vector<std::uint32_t> sugar;
  std::vector<CriticalPair> queue;
  for (const auto& p : g) {
    divisors.push_back(p);
    sugar.push_back(static_cast<std::uint32_t>(p.max_total_degree()));
    lms.push_back(p.leading_term(order)->exp);
    update_pairs(lms, sugar, queue, lms.size() - 1);
  }
  for (const auto& pair : queue) {
    cancel::check();
    if (!divisors.s_polynomial_normal_form(pair.i, pair.j).is_zero()) return false;
  }
  return true;
}

// Whether every input reduces to zero by the basis g. With a pair passed over wrongly the list
// the completion interreduces is no basis, and dropping the elements whose leading monomial
// another's divides can then drop an input with it: {x, x + p} modulo p passes over their
// S-polynomial p and keeps only x + p, a basis of its own ideal but not of the inputs'.
bool holds_inputs(const std::vector<GbPoly>& g, const std::vector<GbPoly>& inputs,
                  MonomialOrder order) {
  DivisorSet divisors(order);
  for (const auto& p : g) divisors.push_back(p);
  return std::all_of(inputs.begin(), inputs.end(),
                     [&](const GbPoly& f) { return divisors.normal_form(f).is_zero(); });
}

// The list without the elements marked removed, the others in their order.
std::vector<GbPoly> without_removed(std::vector<GbPoly> list, const std::vector<bool>& removed) {
  std::size_t kept = 0;
  for (std::size_t p = 0; p < list.size(); ++p) {
    if (removed[p]) continue;
    if (kept != p) list[kept] = std::move(list[p]);
    ++kept;
  }
  list.resize(kept);
  return list;
}

// reduce_basis for the entries of a set that form a Groebner basis, with their leading monomials:
// an element whose leading monomial another remaining element's divides reduces to zero by the
// others (they are still a basis of the ideal), and one whose leading monomial none divides keeps
// it, so the removals are known from the leading monomials and only the survivors are reduced;
// the result is reduce_basis's.
std::vector<GbPoly> interreduce_basis(DivisorSet& all, const std::vector<Exponents>& lms,
                                      std::size_t n_vars) {
  const std::size_t count = lms.size();
  std::vector<bool> removed(count, false);
  std::vector<GbPoly> out;
  out.reserve(count);  // the set points into it
  const GbPoly zero(n_vars);
  for (std::size_t p = 0; p < count; ++p) {
    cancel::check();
    for (std::size_t q = 0; q < count && !removed[p]; ++q)
      removed[p] = q != p && !removed[q] && monomial_divides(lms[q], lms[p]);
    if (removed[p]) {
      all.replace(p, zero);
    } else {
      out.push_back(all.monic_normal_form_of(p));
      all.replace(p, out.back());
    }
  }
  return out;
}

// With a trace the completion replays it: its pairs are taken in its order, those it saw reduce
// to zero without reduction (they still count as formed and as zero reductions). As long as
// every pair reduced is non-zero and every element added agrees with it in leading monomial and
// sugar, the pair queue, which depends on nothing else, is the trace's, so it need not be kept;
// at the first disagreement the replay stops with diverged set. When a pair was passed over the
// result is checked: its elements lie in the ideal however the pairs went, and it must be a
// basis (is_groebner_basis) that holds the inputs (holds_inputs). With a sound trace the
// elements, their order and the counts are those of the plain completion, since a pair reducing
// to zero adds nothing.
std::optional<std::vector<GbPoly>> complete_with(std::vector<GbPoly> polys, MonomialOrder order,
                                                 const BuchbergerBudget* budget,
                                                 BuchbergerStats* stats, const Trace* trace,
                                                 bool& passed_over, bool& diverged) {
  // The inputs are held for the divisor set, which keeps the remainders itself.
  std::deque<GbPoly> inputs;
  std::vector<Exponents> lms;
  std::vector<std::uint32_t> sugar;
  std::vector<CriticalPair> queue;
  DivisorSet divisors(order);
  std::uint64_t pairs = 0, terms = 0, bits = 0;
  std::size_t taken = 0, added = 0;
  passed_over = diverged = false;
  // Entry k of the divisor set joins the basis.
  auto admit = [&](std::size_t k) {
    terms += divisors.term_count(k);
    if (budget != nullptr) bits = std::max(bits, divisors.monic_coeff_bits(k));
    sugar.push_back(static_cast<std::uint32_t>(divisors.max_total_degree(k)));
    lms.push_back(divisors.leading_monomial(k));
    if (trace == nullptr) update_pairs(lms, sugar, queue, lms.size() - 1);
  };
  for (auto& p : polys) {
    if (p.is_zero()) continue;
    inputs.push_back(p.make_monic(order));
    divisors.push_back(inputs.back());
    admit(divisors.size() - 1);
  }
  if (inputs.empty()) return std::vector<GbPoly>{};
  // Max-heap on "precedes": the comparator says a is below b when b precedes a.
  const auto below = [order](const CriticalPair& a, const CriticalPair& b) {
    return pair_precedes(b, a, order);
  };
  std::make_heap(queue.begin(), queue.end(), below);
  for (;;) {
    cancel::check();
    std::size_t i = 0, j = 0;
    if (trace != nullptr) {
      if (taken == trace->pairs.size()) break;
      std::tie(i, j) = trace->pairs[taken];
    } else {
      if (queue.empty()) break;
      std::pop_heap(queue.begin(), queue.end(), below);
      i = queue.back().i;
      j = queue.back().j;
      queue.pop_back();
    }
    const std::size_t t = taken++;
    bool zero = true;
    if (trace != nullptr && trace->zero[t]) {
      passed_over = true;
    } else {
      zero = !divisors.push_s_polynomial_remainder(i, j);
      if (trace != nullptr && zero) {
        diverged = true;
        return std::nullopt;
      }
    }
    if (stats != nullptr) {
      ++stats->pairs;
      if (zero) ++stats->zero_reductions;
    }
    ++pairs;
    if (!zero) {
      admit(divisors.size() - 1);
      if (trace != nullptr &&
          (trace->lms[added] != lms.back() || trace->sugars[added] != sugar.back())) {
        diverged = true;
        return std::nullopt;
      }
      ++added;
      if (trace == nullptr) std::make_heap(queue.begin(), queue.end(), below);
    }
    if (budget != nullptr && (pairs > budget->max_pairs || terms > budget->max_terms ||
                              bits > budget->max_coeff_bits)) {
      return std::nullopt;
    }
  }
  return interreduce_basis(divisors, lms, inputs.front().n_vars);
}

std::optional<std::vector<GbPoly>> complete(std::vector<GbPoly> polys, MonomialOrder order,
                                            const BuchbergerBudget* budget,
                                            BuchbergerStats* stats) {
  // Over Q most of the time goes to pairs that reduce to zero through swelling coefficients;
  // modulo a prime they cost little, so a run there first tells which ones to pass over.
  const std::uint64_t cap = budget != nullptr ? budget->max_pairs + 1 : kTracePairs;
  const std::optional<Trace> trace = modular_trace(polys, order, cap);
  const BuchbergerStats before = stats != nullptr ? *stats : BuchbergerStats{};
  bool passed_over = false, diverged = false;
  auto out = complete_with(polys, order, budget, stats, trace ? &*trace : nullptr, passed_over,
                           diverged);
  if (!diverged && (!out || !passed_over || (is_groebner_basis(*out, order) &&
                                              holds_inputs(*out, polys, order))))
    return out;
  // An unlucky prime: the plain completion.
  if (stats != nullptr) *stats = before;
  return complete_with(std::move(polys), order, budget, stats, nullptr, passed_over, diverged);
}

}  // namespace

std::vector<GbPoly> buchberger(std::vector<GbPoly> polys, MonomialOrder order,
                               BuchbergerStats* stats) {
  return *complete(std::move(polys), order, nullptr, stats);
}

std::optional<std::vector<GbPoly>> buchberger_within(std::vector<GbPoly> polys,
                                                     MonomialOrder order,
                                                     const BuchbergerBudget& budget,
                                                     BuchbergerStats* stats) {
  return complete(std::move(polys), order, &budget, stats);
}

std::vector<GbPoly> reduce_basis(std::vector<GbPoly> list, MonomialOrder order) {
  // One divisor set over the whole list, element p left out of its own reduction. A removed
  // element stays in place as a zero entry, which every search passes over just as if it had
  // left the list, so the list is compacted only at the end.
  DivisorSet all(order);
  for (const auto& g : list) all.push_back(g);
  std::vector<bool> removed(list.size(), false);
  for (std::size_t p = 0; p < list.size(); ++p) {
    GbPoly r = all.normal_form_without(list[p], p);
    if (r.is_zero()) {
      removed[p] = true;
      list[p] = std::move(r);
    } else {
      list[p] = r.make_monic(order);
    }
    all.replace(p, list[p]);
  }
  return without_removed(std::move(list), removed);
}

}  // namespace corvenna::poly::groebner
