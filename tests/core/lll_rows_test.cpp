// The integral LLL keeps the exact reduction's decisions: on 300 seeded random bases and 15
// knapsack bases it returns the rows recorded (as digests, in lll_rows_fixture.txt) from the
// rational implementation it replaced, and each output is checked against the mathematics:
// reduced by exact rational Gram–Schmidt data, the same lattice as the input (equal Hermite
// normal forms from FLINT), and on lattices whose reduced basis is unique up to signs the same
// rows as FLINT's own fmpz_lll.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// GMP before FLINT: FLINT 3 declares its GMP conversions only then.
#include <gmpxx.h>

#include <flint/fmpq.h>
#include <flint/fmpz.h>
#include <flint/fmpz_lll.h>
#include <flint/fmpz_mat.h>

#include "core/lattice/lll.hpp"

namespace corvenna::lattice {
namespace {

// A fixed generator (splitmix64), so the bases do not depend on the standard library.
struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // A uniform value of |v| < 2^bits with a random sign.
  mpz_class signed_bits(unsigned bits) {
    mpz_class v = 0;
    for (unsigned done = 0; done < bits; done += 32) {
      const unsigned take = bits - done < 32 ? bits - done : 32;
      v <<= take;
      v += static_cast<unsigned long>(next() & ((1ULL << take) - 1));
    }
    return (next() & 1) ? mpz_class(-v) : v;
  }
};

struct Case {
  std::string name;
  IntRows rows;
  mpq_class delta;
};

std::vector<Case> random_cases() {
  static const mpq_class deltas[] = {mpq_class(3, 4), mpq_class(99, 100), mpq_class(51, 100),
                                     mpq_class(2, 3)};
  static const unsigned bits[] = {2, 4, 10, 30, 80};
  std::vector<Case> out;
  Rng rng{20261216};
  for (int i = 0; i < 300; ++i) {
    const std::size_t d = 2 + static_cast<std::size_t>(i % 9);
    const std::size_t n = d + static_cast<std::size_t>((i / 9) % 3);
    const unsigned b = bits[(i / 27) % 5];
    IntRows rows(d, std::vector<mpz_class>(n));
    for (auto& r : rows)
      for (auto& v : r) v = rng.signed_bits(b);
    if (i % 50 == 7) rows[d - 1] = rows[0];  // dependent: the reduction must abort
    out.push_back({"random " + std::to_string(i), std::move(rows), deltas[i % 4]});
  }
  return out;
}

// Rows e_i | a_i with a_i of 6d + 10 bits: the reduction does many swaps.
std::vector<Case> knapsack_cases() {
  std::vector<Case> out;
  Rng rng{51};
  for (std::size_t d = 4; d < 19; ++d) {
    IntRows rows(d, std::vector<mpz_class>(d + 1, 0));
    for (std::size_t i = 0; i < d; ++i) {
      rows[i][i] = 1;
      rows[i][d] = rng.signed_bits(static_cast<unsigned>(6 * d + 10));
    }
    out.push_back({"knapsack " + std::to_string(d), std::move(rows),
                   d % 2 ? mpq_class(99, 100) : mpq_class(3, 4)});
  }
  return out;
}

std::string text(const std::expected<IntRows, LatticeError>& r) {
  if (!r) return r.error().message();
  std::string s;
  for (const auto& row : *r) {
    for (const auto& v : row) s += v.get_str() + ",";
    s += ";";
  }
  return s;
}

std::string digest(const std::string& s) {
  std::uint64_t h = 1469598103934665603ULL;  // FNV-1a
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
  std::ostringstream o;
  o << std::hex << h;
  return o.str();
}

std::map<std::string, std::string> fixture() {
  std::map<std::string, std::string> out;
  std::ifstream in("lll_rows_fixture.txt");
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const auto tab = line.find('\t');
    out[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return out;
}

struct ZMat {
  fmpz_mat_t m;
  explicit ZMat(const IntRows& r) {
    fmpz_mat_init(m, static_cast<slong>(r.size()), static_cast<slong>(r[0].size()));
    for (std::size_t i = 0; i < r.size(); ++i)
      for (std::size_t j = 0; j < r[i].size(); ++j)
        fmpz_set_mpz(fmpz_mat_entry(m, i, j), r[i][j].get_mpz_t());
  }
  ~ZMat() { fmpz_mat_clear(m); }
  ZMat(const ZMat&) = delete;
  ZMat& operator=(const ZMat&) = delete;
  IntRows rows() const {
    IntRows out(static_cast<std::size_t>(m->r), std::vector<mpz_class>(static_cast<std::size_t>(m->c)));
    for (std::size_t i = 0; i < out.size(); ++i)
      for (std::size_t j = 0; j < out[i].size(); ++j)
        fmpz_get_mpz(out[i][j].get_mpz_t(), fmpz_mat_entry(m, i, j));
    return out;
  }
};

bool same_hnf(const IntRows& a, const IntRows& b) {
  ZMat x(a), y(b), hx(a), hy(b);
  fmpz_mat_hnf(hx.m, x.m);
  fmpz_mat_hnf(hy.m, y.m);
  return fmpz_mat_equal(hx.m, hy.m) != 0;
}

// The exact conditions, from Gram–Schmidt data computed here over Q: |μ_ij| ≤ 1/2 and
// B_k ≥ (δ − μ²_{k,k−1})·B_{k−1}; empty when they hold.
std::string fault(const IntRows& b, const mpq_class& delta) {
  const std::size_t d = b.size(), n = b[0].size();
  std::vector<std::vector<mpq_class>> star(d, std::vector<mpq_class>(n)), mu(d, std::vector<mpq_class>(d));
  std::vector<mpq_class> sq(d);
  for (std::size_t i = 0; i < d; ++i) {
    for (std::size_t c = 0; c < n; ++c) star[i][c] = b[i][c];
    for (std::size_t j = 0; j < i; ++j) {
      mpq_class dot = 0;
      for (std::size_t c = 0; c < n; ++c) dot += b[i][c] * star[j][c];
      mu[i][j] = dot / sq[j];
      for (std::size_t c = 0; c < n; ++c) star[i][c] -= mu[i][j] * star[j][c];
    }
    for (std::size_t c = 0; c < n; ++c) sq[i] += star[i][c] * star[i][c];
    if (sq[i] == 0) return "zero vector at " + std::to_string(i);
    for (std::size_t j = 0; j < i; ++j)
      if (abs(mu[i][j]) > mpq_class(1, 2)) return "size at " + std::to_string(i);
    if (i > 0 && sq[i] < (delta - mu[i][i - 1] * mu[i][i - 1]) * sq[i - 1])
      return "Lovasz at " + std::to_string(i);
  }
  return {};
}

TEST(LllRows, SameRowsAsTheRationalReductionAndReduced) {
  const auto recorded = fixture();
  ASSERT_FALSE(recorded.empty()) << "lll_rows_fixture.txt not found";
  std::vector<Case> cases = random_cases();
  for (auto& k : knapsack_cases()) cases.push_back(std::move(k));
  std::string missing;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = lll_reduce(c.rows, c.delta);
    const std::string got = digest(text(r));
    const auto it = recorded.find(c.name);
    if (it == recorded.end()) {
      missing += c.name + "\t" + got + "\n";
      continue;
    }
    EXPECT_EQ(got, it->second) << text(r);
    if (!r) {
      EXPECT_EQ(r.error(), LatticeError::aborted(kLllBudget + 1));
      continue;
    }
    EXPECT_EQ(fault(*r, c.delta), "");
    EXPECT_TRUE(same_hnf(*r, c.rows));
  }
  EXPECT_EQ(missing, "");
}

IntRows int_rows(std::initializer_list<std::initializer_list<long>> rows) {
  IntRows out;
  for (const auto& r : rows) {
    out.emplace_back();
    for (long v : r) out.back().emplace_back(v);
  }
  return out;
}

// Bases on or next to the boundaries of the conditions (μ = 1/2 exactly, Lovász with equality,
// and differences far below one part in 2^30): the already-reduced ones come back unchanged,
// the others are reduced. A test of the conditions in floating point without a sound error
// bound answers some of these wrongly.
TEST(LllRows, BasesAtTheBoundaries) {
  const long n = 1'000'000'007, m = 866'025'409;  // m² < 3n²/4 < (m + 1)²
  const long h = 1L << 29, g = 1L << 29, k = 912'680'550;
  struct Row {
    IntRows in;
    mpq_class delta;
    bool unchanged;
  };
  const Row table[] = {
      {int_rows({{2, 0, 0}, {1, 1, 1}}), mpq_class(3, 4), true},       // μ = 1/2, B_1 = (δ − μ²)B_0
      {int_rows({{2, 0, 0, 0}, {0, 1, 1, 1}}), mpq_class(3, 4), true},  // B_1 = δ·B_0
      {int_rows({{2, 0, 0, 0}, {0, 1, 1, 0}}), mpq_class(3, 4), false},
      {int_rows({{2, 0, 0}, {1, 1, 1}}), mpq_class(76, 100), false},
      {int_rows({{n, 0}, {0, m + 1}}), mpq_class(3, 4), true},
      {int_rows({{n, 0}, {0, m}}), mpq_class(3, 4), false},
      {int_rows({{2 * h, 0, 0}, {h, h, h}}), mpq_class(3, 4), true},      // μ = 1/2
      {int_rows({{2 * h, 0, 0}, {h + 1, h, h}}), mpq_class(3, 4), false},  // μ = 1/2 + 1/(4h)
      {int_rows({{2 * h, 0, 0}, {-h - 1, h, h}}), mpq_class(3, 4), false},
      {int_rows({{2 * h, 0, 0}, {h - 1, h, h}}), mpq_class(3, 4), false},  // B_1 just below
      // Differences below the 53 bits of a double: μ = 1/2 + 1/(2^61 + 2), then
      // B_1 = (δ − μ²)·B_0 − 1 and B_1 = (δ − μ²)·B_0.
      {int_rows({{2 * g, 1, 0}, {g, 1, 2 * g - 1}}), mpq_class(3, 4), false},
      {int_rows({{2 * g, 0}, {0, k}}), mpq_class(mpz_class(k) * k + 1, mpz_class(4) * g * g), false},
      {int_rows({{2 * g, 0}, {0, k}}), mpq_class(mpz_class(k) * k, mpz_class(4) * g * g), true},
  };
  // Each case alone, and as rows 2 and 3 of five between rows s·e orthogonal to it (s its
  // largest entry), so that the open condition is met after other rows: the exact answer then
  // needs the rows above taken up and, for μ, part of a later row's numbers.
  for (const Row& row : table) {
    const std::size_t n = row.in[0].size();
    mpz_class s = 0;
    for (const auto& v : row.in[0]) s = std::max(s, mpz_class(abs(v)));
    IntRows wide(5, std::vector<mpz_class>(n + 3, 0));
    for (std::size_t c = 0; c < n; ++c) {
      wide[2][c] = row.in[0][c];
      wide[3][c] = row.in[1][c];
    }
    wide[0][n] = wide[1][n + 1] = wide[4][n + 2] = s;
    for (const IntRows& in : {row.in, wide}) {
      SCOPED_TRACE(text(in));
      const auto r = lll_reduce(in, row.delta);
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(*r == in, row.unchanged) << text(r);
      EXPECT_EQ(fault(*r, row.delta), "");
      EXPECT_TRUE(same_hnf(*r, in));
    }
  }
  // Worked by hand: the exchange, then μ = 2/3 rounds to 1.
  EXPECT_EQ(lll_reduce(int_rows({{2, 0, 0}, {1, 1, 1}}), mpq_class(76, 100)),
            int_rows({{1, 1, 1}, {1, -1, -1}}));
  EXPECT_EQ(lll_reduce(int_rows({{2, 0, 0, 0}, {0, 1, 1, 0}}), mpq_class(3, 4)),
            int_rows({{0, 1, 1, 0}, {2, 0, 0, 0}}));
}

// FLINT's exact rational LLL (fmpz_mat_lll_original) at η = 1/2 takes the same decisions at every
// tie but one: no size-reduction step at |μ| = 1/2, no exchange when the Lovász condition holds
// with equality, and a half-integer μ < 0 rounded away from zero. It rounds a positive half-integer
// down, where ours rounds away from zero; as our decisions are odd in μ (a row negated flips the
// signs of its μ and nothing else), ours on a basis with a row negated must give FLINT's rows for
// the basis itself, up to the sign of each row. Bases whose every rounding tie is at a negative μ,
// alone and between orthogonal rows, and after an exchange.
TEST(LllRows, TiesAgreeWithFlintsExactReduction) {
  const IntRows table[] = {
      int_rows({{2, 0}, {-3, 5}}),           // μ = −3/2
      int_rows({{2, 0}, {-5, 7}}),           // μ = −5/2
      int_rows({{2, 0}, {-1, 5}}),           // μ = −1/2: no step
      int_rows({{2, 0, 0}, {-7, 1, 1}}),     // μ = −7/2, then μ = 1/2 and B_1 = (δ − μ²)·B_0
      int_rows({{2, 0, 0, 0}, {-2, 1, 1, 1}}),  // μ = −1, then B_1 = δ·B_0
      int_rows({{2, 0, 0}, {1, 1, 1}}),      // already at both boundaries
      int_rows({{-3, 5}, {2, 0}}),           // exchanged first, then μ = −3/2
      int_rows({{-7, 1, 1}, {2, 0, 0}}),
      int_rows({{4, 0, 0}, {-6, 3, 0}, {-2, -5, 9}}),  // μ_10 = −3/2, then ties against both rows
      // A reduced pair at both boundaries in a basis that is not reduced: the pair is tested
      // by the reduction itself, not only by the check that recognises a reduced basis.
      int_rows({{2, 0, 0}, {1, 1, 1}, {-5, 0, 4}}),
      int_rows({{2, 0, 0, 0}, {0, 1, 1, 1}, {-5, 0, 0, 3}}),
  };
  const mpq_class delta(3, 4);
  fmpq_t fdelta, feta;
  fmpq_init(fdelta);
  fmpq_init(feta);
  fmpq_set_si(fdelta, 3, 4);
  fmpq_set_si(feta, 1, 2);
  auto flint_lll = [&](const IntRows& in) {
    ZMat m(in);
    fmpz_mat_lll_original(m.m, fdelta, feta);
    return m.rows();
  };
  auto up_to_signs = [](const IntRows& a, const IntRows& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      std::vector<mpz_class> neg = b[i];
      for (auto& v : neg) v = -v;
      if (a[i] != b[i] && a[i] != neg) return false;
    }
    return true;
  };
  for (const IntRows& base : table) {
    const std::size_t n = base[0].size();
    mpz_class s = 0;
    for (const auto& row : base)
      for (const auto& v : row) s = std::max(s, mpz_class(abs(v)));
    s *= 8;
    IntRows wide(base.size() + 2, std::vector<mpz_class>(n + 2, 0));
    wide[0][n] = s;
    for (std::size_t i = 0; i < base.size(); ++i)
      for (std::size_t c = 0; c < n; ++c) wide[i + 1][c] = base[i][c];
    wide.back()[n + 1] = s;
    for (const IntRows& in : {base, wide}) {
      SCOPED_TRACE(text(in));
      const IntRows theirs = flint_lll(in);
      ASSERT_EQ(fault(theirs, delta), "");
      const auto ours = lll_reduce(in, delta);
      ASSERT_TRUE(ours.has_value());
      EXPECT_EQ(*ours, theirs) << text(ours);
      EXPECT_EQ(fault(*ours, delta), "");
      for (std::size_t i = 0; i < in.size(); ++i) {
        IntRows flipped = in;
        for (auto& v : flipped[i]) v = -v;
        const auto r = lll_reduce(flipped, delta);
        ASSERT_TRUE(r.has_value());
        EXPECT_TRUE(up_to_signs(*r, theirs)) << "row " << i << " negated: " << text(r);
        EXPECT_EQ(fault(*r, delta), "");
        EXPECT_TRUE(same_hnf(*r, in));
      }
    }
  }
  fmpq_clear(fdelta);
  fmpq_clear(feta);
}

// Rows whose Gram numbers are of very different sizes at once: a word-sized λ_kj and D_{j+1}
// beside a λ_km (m < j) of two or three limbs, in both signs and with multipliers of one and two
// limbs. The first two rows are reduced with μ_10 = 1/2 (λ_10 = 2), so reducing the last row by
// the second changes its λ with the first. The reduced rows must be reduced and span the same
// lattice.
TEST(LllRows, SmallAndWideGramNumbersTogether) {
  const mpz_class w = mpz_class(1) << 130, v = (mpz_class(1) << 126) + 3;
  const mpz_class big = (mpz_class(1) << 70) + 5;
  const std::vector<IntRows> table = {
      {{2, 0, 0}, {1, 2, 0}, {w, 3, 1}},
      {{2, 0, 0}, {1, 2, 0}, {-w, -3, 1}},
      {{2, 0, 0}, {1, 2, 0}, {v, 3, 1}},
      {{2, 0, 0}, {1, 2, 0}, {v, big, 1}},
      {{2, 0, 0, 0}, {1, 2, 0, 0}, {0, 0, 1, 0}, {w, -v, big, 7}},
  };
  for (const IntRows& in : table) {
    SCOPED_TRACE(text(in));
    for (const mpq_class& delta : {mpq_class(3, 4), mpq_class(99, 100)}) {
      const auto r = lll_reduce(in, delta);
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(fault(*r, delta), "");
      EXPECT_TRUE(same_hnf(*r, in));
    }
  }
}

// A lattice with an orthogonal basis c_0·e_0, …, c_{d−1}·e_{d−1}, c_{i+1} > 2^d·c_i, hidden by a
// unimodular mix: any reduced basis has |b_i| ≤ 2^((d−1)/2)·c_i, so b_i lies in the span of the
// first i + 1 axes, and size reduction leaves b_i = ±c_i·e_i. Both reductions must find it.
TEST(LllRows, UniqueReducedBasisAgreesWithFlint) {
  Rng rng{7};
  for (std::size_t d : {2u, 3u, 5u, 8u, 12u}) {
    for (int trial = 0; trial < 4; ++trial) {
      SCOPED_TRACE("d=" + std::to_string(d) + " trial " + std::to_string(trial));
      IntRows b(d, std::vector<mpz_class>(d, 0));
      mpz_class c = 1 + (rng.next() % 5);
      for (std::size_t i = 0; i < d; ++i) {
        b[i][i] = c;
        c = c * (mpz_class(1) << static_cast<unsigned>(d + 1)) + rng.next() % 7;
      }
      for (int step = 0; step < 6 * static_cast<int>(d); ++step) {
        const std::size_t i = rng.next() % d, j = rng.next() % d;
        if (i == j) continue;
        const long q = static_cast<long>(rng.next() % 7) - 3;
        for (std::size_t col = 0; col < d; ++col) b[i][col] += q * b[j][col];
        if (rng.next() & 1) std::swap(b[i], b[j]);
      }
      const auto ours = lll_reduce(b, mpq_class(3, 4));
      ASSERT_TRUE(ours.has_value());
      ZMat f(b);
      fmpz_lll_t fl;
      fmpz_lll_context_init(fl, 0.75, 0.51, Z_BASIS, APPROX);
      fmpz_lll(f.m, nullptr, fl);
      const IntRows theirs = f.rows();
      for (std::size_t i = 0; i < d; ++i) {
        std::vector<mpz_class> neg = theirs[i];
        for (auto& v : neg) v = -v;
        EXPECT_TRUE((*ours)[i] == theirs[i] || (*ours)[i] == neg) << "row " << i;
      }
    }
  }
}

}  // namespace
}  // namespace corvenna::lattice

namespace corvenna::lattice {
namespace {

// Random bases of the sizes users reduce (entries in [−1000, 1000] or [−10^6, 10^6], dimensions
// 30 to 100, and a wide one), where the reduction works in double precision until a decision is
// open: the rows must be those of FLINT's exact rational reduction, whose decisions are ours away
// from a tie at a positive half-integer μ (none here: the exact check would then make them differ,
// and the test would show it). The smaller ones must also be reduced and span the input's lattice
// (the larger are only compared: FLINT's rows are reduced, and the rational checks take long).
// From about ninety rows on, the rounding errors of a bound carried entry by entry exceed what a
// double holds, so the large bases are the ones where the bounds of the double-precision numbers
// decide.
TEST(LllRows, RandomBasesOfUsersSizesAgreeWithFlintsExactReduction) {
  Rng rng{2024};
  fmpq_t fdelta, feta;
  fmpq_init(fdelta);
  fmpq_init(feta);
  fmpq_set_si(fdelta, 3, 4);
  fmpq_set_si(feta, 1, 2);
  struct Shape {
    std::size_t d, n;
    long bound;
  };
  const Shape shapes[] = {{30, 30, 1000},   {40, 40, 1000},      {50, 50, 1000},
                          {24, 40, 1000},   {100, 100, 1000},    {60, 60, 1'000'000}};
  for (const auto& [d, n, bound] : shapes) {
    SCOPED_TRACE("d=" + std::to_string(d) + " n=" + std::to_string(n) + " bound=" +
                 std::to_string(bound));
    IntRows b(d, std::vector<mpz_class>(n));
    const auto width = static_cast<std::uint64_t>(2 * bound + 1);
    for (auto& row : b)
      for (auto& v : row) v = static_cast<long>(rng.next() % width) - bound;
    const auto ours = lll_reduce(b, mpq_class(3, 4));
    ASSERT_TRUE(ours.has_value());
    ZMat m(b);
    fmpz_mat_lll_original(m.m, fdelta, feta);
    EXPECT_EQ(*ours, m.rows());
    if (d > 50) continue;
    EXPECT_EQ(fault(*ours, mpq_class(3, 4)), "");
    EXPECT_TRUE(same_hnf(*ours, b));
  }
  fmpq_clear(fdelta);
  fmpq_clear(feta);
}

}  // namespace
}  // namespace corvenna::lattice
