// corvenna/lattice: the integer-relation search.
#include "core/lattice/pslq.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/base/cancel.hpp"
#include "core/lattice/lll.hpp"

namespace corvenna::lattice {

namespace {

using Relation = std::vector<mpz_class>;

// What a p-bit relation must meet. Rounding the constants to p bits moves each term a_i·x_i by up
// to 2^-p of itself, so a true relation leaves a residual below 2^-p·Σ|a_i·x_i|: a relation that
// holds to that (a factor 4 spare) is exact as far as the constants tell. Constants computed a few
// bits short of p leave more: a relation within 2^(p/8) of that noise is taken when no exact one
// is found. And n generic constants always have relations of every height H with a residual near
// H^(1-n) of their terms, so a relation is believed only when its coefficient box Π(2|a_i| + 1)
// stays `margin` bits below the reciprocal of its tolerance: the search could not have met the
// test by chance.
struct Tolerance {
  long slack;   // residual ≤ 2^(slack − p)·Σ|a_i·x_i|
  double room;  // Σ log2(2|a_i| + 1) ≤ room = p − slack − margin
};

Tolerance tolerance(mpfr_prec_t p, long slack) {
  const long margin = std::max<long>(static_cast<long>(p / 8), 24);
  return {slack, static_cast<double>(static_cast<long>(p) - slack - margin)};
}

// log2(2|v| + 1).
double box_bits(const mpz_class& v) {
  const mpz_class w = 2 * abs(v) + 1;
  long e = 0;
  const double m = mpz_get_d_2exp(&e, w.get_mpz_t());
  return static_cast<double>(e) + std::log2(m);
}

// The best relation of a search that holds exactly, and the best that holds within the wider
// tolerance only.
struct Outcome {
  std::optional<Relation> exact, near;
};
using Searched = std::expected<Outcome, PslqError>;

// The p-bit constants and the two tolerances.
struct Scan {
  const std::vector<Mpfr>& x;
  mpfr_prec_t p;
  Tolerance exact, near;
  const std::optional<mpz_class>& max_abs_coeff;

  // The residual |Σ a_i·x_i| and the size Σ|a_i·x_i|, the terms formed exactly and each sum
  // rounded once, so the test sees the constants' own noise and nothing of its own.
  void measure(const Relation& a, Mpfr& r, Mpfr& size) const {
    std::vector<Mpfr> terms;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i] == 0 || x[i].is_zero()) continue;
      const auto width = static_cast<mpfr_prec_t>(mpz_sizeinbase(a[i].get_mpz_t(), 2));
      Mpfr c(std::max<mpfr_prec_t>(width, MPFR_PREC_MIN));
      mpfr_set_z(c.get(), a[i].get_mpz_t(), MPFR_RNDN);
      Mpfr t(mpfr_get_prec(x[i].get()) + width);
      mpfr_mul(t.get(), c.get(), x[i].get(), MPFR_RNDN);  // exact
      terms.push_back(std::move(t));
    }
    mpfr_set_zero(r.get(), 1);
    mpfr_set_zero(size.get(), 1);
    if (terms.empty()) return;
    std::vector<mpfr_ptr> ptrs;
    ptrs.reserve(terms.size());
    for (Mpfr& t : terms) ptrs.push_back(t.get());
    mpfr_sum(r.get(), ptrs.data(), ptrs.size(), MPFR_RNDN);
    mpfr_abs(r.get(), r.get(), MPFR_RNDN);
    for (mpfr_ptr t : ptrs) mpfr_abs(t, t, MPFR_RNDN);
    mpfr_sum(size.get(), ptrs.data(), ptrs.size(), MPFR_RNDU);
  }

  bool within(const Tolerance& t, double bits, const Mpfr& r, const Mpfr& size) const {
    if (bits > t.room) return false;
    Mpfr bound(p);
    mpfr_mul_2si(bound.get(), size.get(), t.slack - static_cast<long>(p), MPFR_RNDU);
    return mpfr_lessequal_p(r.get(), bound.get());
  }
};

// Keeps a when it has the smallest residual so far (the earlier on a tie).
void keep(std::optional<Relation>& best, Mpfr& best_r, const Relation& a, const Mpfr& r) {
  if (best && !mpfr_less_p(r.get(), best_r.get())) return;
  best = a;
  best_r = r;
}

// One LLL reduction of the normalised constants scaled by 2^s beside the identity, its rows
// read as candidate relations.
Searched reduce_and_scan(const Scan& scan, const std::vector<Mpfr>& normalised, long s) {
  const std::size_t n = normalised.size();
  IntRows rows;
  rows.reserve(n);
  Mpfr scaled(scan.p);
  for (std::size_t i = 0; i < n; ++i) {
    cancel::check();
    rows.emplace_back(n + 1);
    rows[i][i] = 1;
    mpfr_mul_2si(scaled.get(), normalised[i].get(), s, MPFR_RNDN);
    if (!scaled.is_number()) return std::unexpected(PslqError::vanished());
    mpfr_get_z(rows[i][n].get_mpz_t(), scaled.get(), MPFR_RNDN);
  }
  auto reduced = lll_reduce_rows(std::move(rows));
  if (!reduced) return std::unexpected(PslqError::from_lattice(std::move(reduced).error()));
  Outcome out;
  Mpfr exact_r(scan.p), near_r(scan.p), r(scan.p), size(scan.p);
  for (const auto& row : *reduced) {
    const Relation a(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(n));
    if (std::all_of(a.begin(), a.end(), [](const mpz_class& v) { return v == 0; })) continue;
    if (scan.max_abs_coeff &&
        std::any_of(a.begin(), a.end(), [&](const mpz_class& v) { return abs(v) > *scan.max_abs_coeff; }))
      continue;
    double bits = 0;
    for (const mpz_class& v : a) bits += box_bits(v);
    if (bits > std::max(scan.exact.room, scan.near.room)) continue;
    scan.measure(a, r, size);
    if (scan.within(scan.exact, bits, r, size)) keep(out.exact, exact_r, a, r);
    if (scan.within(scan.near, bits, r, size)) keep(out.near, near_r, a, r);
  }
  return out;
}

// A relation among the p-bit constants x, not all zero. The first reduction scales by
// 2^min(3p/4, 1536). A constant far below the largest is seen there with few bits or none, yet a
// relation may take it beside the large ones as long as its term stands above their rounding
// noise: a second reduction scales up to 2^p. Constants below that can relate only among
// themselves, so when neither reduction finds an exact relation, the constants far below the
// largest and the others are searched apart, each scaled on its own. A relation that holds only
// within the wider tolerance is the answer when no exact one is found; the first one seen.
Searched search(const std::vector<Mpfr>& x, const Scan& outer) {
  const mpfr_prec_t p = outer.p;
  const std::size_t n = x.size();
  Mpfr big(p);
  mpfr_set_zero(big.get(), 1);
  Mpfr mag(p);
  for (const Mpfr& v : x) {
    mpfr_abs(mag.get(), v.get(), MPFR_RNDN);
    if (mpfr_greater_p(mag.get(), big.get())) mpfr_set(big.get(), mag.get(), MPFR_RNDN);
  }
  if (big.is_zero()) return std::unexpected(PslqError::vanished());
  std::vector<Mpfr> normalised;
  normalised.reserve(n);
  long least = 1;  // the smallest binary exponent of a non-zero normalised constant
  for (const Mpfr& v : x) {
    Mpfr w(p);
    mpfr_div(w.get(), v.get(), big.get(), MPFR_RNDN);
    if (!w.is_zero()) least = std::min<long>(least, mpfr_get_exp(w.get()));
    normalised.push_back(std::move(w));
  }

  const Scan scan{x, p, outer.exact, outer.near, outer.max_abs_coeff};
  Outcome found;
  const auto take = [&](Outcome o) {
    if (!found.near) found.near = std::move(o.near);
    found.exact = std::move(o.exact);
    return found.exact.has_value();
  };
  const long s = std::min<long>(3 * p / 4, 1536);
  auto first = reduce_and_scan(scan, normalised, s);
  if (!first) return first;
  if (take(std::move(*first))) return found;

  // The smallest constant is seen with fewer than half the scale's bits: scale it to s/2 bits,
  // but not past the constants' own precision.
  const long wider = std::min<long>(static_cast<long>(p), -least + s / 2);
  if (-least > s / 2 && wider > s) {
    auto second = reduce_and_scan(scan, normalised, wider);
    if (!second) return second;
    if (take(std::move(*second))) return found;
  }

  // The constants below 2^(-s/2) of the largest and the others, apart.
  Mpfr cut(p);
  mpfr_set_ui_2exp(cut.get(), 1, -s / 2, MPFR_RNDN);
  std::vector<std::size_t> large, small;
  for (std::size_t i = 0; i < n; ++i) {
    mpfr_abs(mag.get(), normalised[i].get(), MPFR_RNDN);
    if (mpfr_greaterequal_p(mag.get(), cut.get()))
      large.push_back(i);
    else if (!mag.is_zero())
      small.push_back(i);
  }
  if (small.empty()) return found;
  const auto widen = [&](const std::vector<std::size_t>& part, Relation r) {
    Relation a(n, mpz_class(0));
    for (std::size_t j = 0; j < part.size(); ++j) a[part[j]] = std::move(r[j]);
    return a;
  };
  for (const std::vector<std::size_t>* part : {&large, &small}) {
    if (part->size() < 2) continue;
    std::vector<Mpfr> sub;
    sub.reserve(part->size());
    for (const std::size_t i : *part) sub.push_back(x[i]);
    auto inner = search(sub, scan);
    if (!inner) return inner;
    if (!found.near && inner->near) found.near = widen(*part, std::move(*inner->near));
    if (inner->exact) {
      found.exact = widen(*part, std::move(*inner->exact));
      return found;
    }
  }
  return found;
}

}  // namespace

std::expected<std::optional<std::vector<mpz_class>>, PslqError> guess_integer_relation(
    const std::vector<Mpfr>& constants, std::uint32_t precision_bits,
    const std::optional<mpz_class>& max_abs_coeff) {
  if (constants.size() < 2) return std::unexpected(PslqError::too_few());
  if (precision_bits < 64) return std::unexpected(PslqError::precision(precision_bits));
  // A constant that is not finite ends in Vanished whatever the others are: refused before the
  // n × (n + 1) lattice is built, which for thousands of constants takes seconds.
  for (const Mpfr& c : constants)
    if (!c.is_number()) return std::unexpected(PslqError::vanished());
  const mpfr_prec_t p = std::min(precision_bits, kMaxRelationBits);
  std::vector<Mpfr> x;
  x.reserve(constants.size());
  for (const Mpfr& c : constants) {
    Mpfr v(p);
    mpfr_set(v.get(), c.get(), MPFR_RNDN);
    x.push_back(std::move(v));
  }
  const Scan scan{x, p, tolerance(p, 2), tolerance(p, static_cast<long>(p / 8)), max_abs_coeff};
  auto found = search(x, scan);
  if (!found) return std::unexpected(found.error());
  return found->exact ? std::move(found->exact) : std::move(found->near);
}

}  // namespace corvenna::lattice
