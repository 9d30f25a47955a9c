// Multi-quadratic arithmetic against FLINT's multivariate polynomials over Q. An element Σ c·r_S is
// the polynomial Σ c·Π_{i∈S} x_i and K is Q[x]/(x_i² − D_i): under lex with the later generators
// more significant the x_i² lead, so the ideal's generators are a Gröbner basis and FLINT's
// division by them gives the normal form every product must have.
#include "core/field/multi_quadratic.hpp"

#include <gtest/gtest.h>

#include <flint/fmpq.h>
#include <flint/fmpq_mpoly.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace corvenna::field {
namespace {

// Sorted by strictly increasing monomial with no zero coefficient: what is_zero and the merges
// rely on.
bool well_formed(const MqElem& x) {
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i].coeff == 0) return false;
    if (i > 0 && !(x[i - 1].mono < x[i].mono)) return false;
  }
  return true;
}

class Oracle {
 public:
  explicit Oracle(const MultiQuadratic& K) : n_(static_cast<slong>(K.size())) {
    fmpq_mpoly_ctx_init(ctx_, n_, ORD_LEX);
    ideal_.resize(K.size());
    for (std::size_t i = 0; i < K.size(); ++i) {
      fmpq_mpoly_init(&ideal_[i], ctx_);
      MqElem sq = K.square(i);
      set(&ideal_[i], mq_neg(sq));
      std::vector<ulong> e(K.size(), 0);
      e[var(i)] = 2;
      fmpq_t one;
      fmpq_init(one);
      fmpq_one(one);
      fmpq_mpoly_set_coeff_fmpq_ui(&ideal_[i], one, e.data(), ctx_);
      fmpq_clear(one);
    }
  }
  ~Oracle() {
    for (auto& g : ideal_) fmpq_mpoly_clear(&g, ctx_);
    fmpq_mpoly_ctx_clear(ctx_);
  }
  Oracle(const Oracle&) = delete;
  Oracle& operator=(const Oracle&) = delete;

  // The normal form of P(x)·P(y), read back as an element.
  MqElem product(const MqElem& x, const MqElem& y) {
    Poly a(ctx_), b(ctx_), p(ctx_);
    set(a.p, x);
    set(b.p, y);
    fmpq_mpoly_mul(p.p, a.p, b.p, ctx_);
    return normal(p.p);
  }
  MqElem sum(const MqElem& x, const MqElem& y, int sign) {
    Poly a(ctx_), b(ctx_), s(ctx_);
    set(a.p, x);
    set(b.p, y);
    if (sign > 0)
      fmpq_mpoly_add(s.p, a.p, b.p, ctx_);
    else
      fmpq_mpoly_sub(s.p, a.p, b.p, ctx_);
    return normal(s.p);
  }

 private:
  struct Poly {
    explicit Poly(const fmpq_mpoly_ctx_t c) : ctx(c) { fmpq_mpoly_init(p, ctx); }
    ~Poly() { fmpq_mpoly_clear(p, ctx); }
    Poly(const Poly&) = delete;
    Poly& operator=(const Poly&) = delete;
    fmpq_mpoly_t p;
    const fmpq_mpoly_ctx_struct* ctx;
  };

  // Generator i is variable n−1−i: variable 0 is the most significant under FLINT's lex.
  [[nodiscard]] std::size_t var(std::size_t i) const {
    return static_cast<std::size_t>(n_) - 1 - i;
  }

  void set(fmpq_mpoly_struct* out, const MqElem& x) {
    fmpq_mpoly_zero(out, ctx_);
    fmpq_t c;
    fmpq_init(c);
    for (const auto& t : x) {
      std::vector<ulong> e(static_cast<std::size_t>(n_), 0);
      t.mono.for_each([&](std::size_t i) { e[var(i)] = 1; });
      fmpq_set_mpq(c, t.coeff.get_mpq_t());
      fmpq_mpoly_set_coeff_fmpq_ui(out, c, e.data(), ctx_);
    }
    fmpq_clear(c);
  }

  MqElem normal(const fmpq_mpoly_struct* p) {
    std::vector<std::unique_ptr<Poly>> q;
    std::vector<fmpq_mpoly_struct*> qs, gs;
    for (auto& g : ideal_) {
      q.push_back(std::make_unique<Poly>(ctx_));
      qs.push_back(q.back()->p);
      gs.push_back(&g);
    }
    Poly r(ctx_);
    fmpq_mpoly_divrem_ideal(qs.data(), r.p, p, gs.data(), n_, ctx_);
    std::vector<MqTerm> terms;
    fmpq_t c;
    fmpq_init(c);
    std::vector<ulong> e(static_cast<std::size_t>(n_));
    for (slong k = 0; k < fmpq_mpoly_length(r.p, ctx_); ++k) {
      fmpq_mpoly_get_term_coeff_fmpq(c, r.p, k, ctx_);
      fmpq_mpoly_get_term_exp_ui(e.data(), r.p, k, ctx_);
      MqTerm t;
      for (std::size_t i = 0; i < e.size(); ++i) {
        EXPECT_LE(e[var(i)], 1U) << "a remainder that is not reduced";
        if (e[var(i)] == 1) t.mono.insert(i);
      }
      fmpq_get_mpq(t.coeff.get_mpq_t(), c);
      terms.push_back(std::move(t));
    }
    fmpq_clear(c);
    return mq_normalized(std::move(terms));
  }

  slong n_;
  fmpq_mpoly_ctx_t ctx_;
  std::vector<fmpq_mpoly_struct> ideal_;
};

MqElem q(long n, long d = 1) { return mq_rational(mpq_class(n, d)); }

std::string show(const MqElem& x) {
  std::string s;
  for (const auto& t : x) {
    s += " + " + t.coeff.get_str() + "·r{";
    t.mono.for_each([&](std::size_t i) { s += std::to_string(i) + ","; });
    s += "}";
  }
  return s.empty() ? "0" : s;
}

struct Case {
  const char* name;
  MultiQuadratic K;
  std::size_t max_bits;  // generators per random term
};

// Q(√2, √3, i, √5); the tower √2, √(1 + √2), √(3 + √(1 + √2)); a nested pair under two rational
// generators; the square roots of the first 70 primes (sets past one machine word).
std::vector<Case> fields() {
  std::vector<Case> out;
  {
    MultiQuadratic K;
    for (long d : {2, 3, -1, 5}) K.adjoin(q(d));
    out.push_back({"flat", std::move(K), 4});
  }
  {
    MultiQuadratic K;
    const auto a = K.adjoin(q(2));
    const auto b = K.adjoin(mq_add(q(1), mq_generator(a)));
    K.adjoin(mq_add(q(3), mq_generator(b)));
    out.push_back({"nested", std::move(K), 3});
  }
  {
    MultiQuadratic K;
    const auto a = K.adjoin(q(3));
    K.adjoin(mq_sub(mq_generator(a), q(1)));
    K.adjoin(q(5));
    K.adjoin(q(7));
    out.push_back({"mixed", std::move(K), 4});
  }
  {
    MultiQuadratic K;
    long found = 0;
    for (long p = 2; found < 70; ++p) {
      bool prime = true;
      for (long d = 2; d * d <= p; ++d) prime = prime && p % d != 0;
      if (!prime) continue;
      K.adjoin(q(p));
      ++found;
    }
    out.push_back({"wide", std::move(K), 3});
  }
  return out;
}

MqElem random_elem(std::mt19937& rng, const MultiQuadratic& K, std::size_t max_bits) {
  std::uniform_int_distribution<long> coeff(-9, 9), den(1, 4), terms(1, 6);
  std::uniform_int_distribution<std::size_t> gen(0, K.size() - 1), bits(0, max_bits);
  std::vector<MqTerm> out;
  for (long t = terms(rng); t > 0; --t) {
    MqTerm term{{}, mpq_class(coeff(rng), den(rng))};
    term.coeff.canonicalize();
    for (std::size_t b = bits(rng); b > 0; --b) term.mono.insert(gen(rng));
    out.push_back(std::move(term));
  }
  return mq_normalized(std::move(out));
}

TEST(MultiQuadratic, ArithmeticMatchesTheQuotientRing) {
  std::mt19937 rng(20261216);
  for (auto& [name, K, max_bits] : fields()) {
    Oracle oracle(K);
    for (int round = 0; round < 60; ++round) {
      const MqElem x = random_elem(rng, K, max_bits), y = random_elem(rng, K, max_bits);
      const MqElem p = K.mul(x, y);
      EXPECT_TRUE(well_formed(p)) << name << show(p);
      EXPECT_EQ(show(p), show(oracle.product(x, y)))
          << name << ": (" << show(x) << ")·(" << show(y) << ")";
      EXPECT_EQ(show(mq_add(x, y)), show(oracle.sum(x, y, 1))) << name;
      const MqElem d = mq_sub(x, y);
      EXPECT_TRUE(well_formed(d)) << name;
      EXPECT_EQ(show(d), show(oracle.sum(x, y, -1))) << name;
      EXPECT_TRUE(mq_is_zero(mq_sub(x, x)));
      if (mq_is_zero(x)) continue;
      const MqElem inv = K.inverse(x);
      EXPECT_TRUE(well_formed(inv)) << name;
      EXPECT_EQ(show(oracle.product(x, inv)), show(q(1)))
          << name << ": 1/(" << show(x) << ") = " << show(inv);
    }
  }
}

TEST(MultiQuadratic, SquareRootsAreFoundExactlyWhenThereAreSome) {
  std::mt19937 rng(7);
  for (auto& [name, K, max_bits] : fields()) {
    if (K.size() > 4) continue;  // the search doubles with every generator
    Oracle oracle(K);
    for (int round = 0; round < 25; ++round) {
      const MqElem y = random_elem(rng, K, max_bits), z = oracle.product(y, y);
      const auto s = K.sqrt(z);
      ASSERT_TRUE(s) << name << ": no root of (" << show(y) << ")²";
      EXPECT_EQ(show(oracle.product(*s, *s)), show(z)) << name;
    }
  }
  // Rationals whose root takes one generator or a product of them, or none of those there are.
  MultiQuadratic K;
  for (long d : {2, 3, -1}) K.adjoin(q(d));
  const struct {
    MqElem x;
    bool has_root;
  } cases[] = {
      {q(8), true}, {q(6), true}, {q(-3, 4), true}, {q(-6), true}, {q(5), false}, {q(-5), false},
      {mq_generator(0), false},                                 // √√2 lies outside
      {mq_add(q(3), mq_scaled(mq_generator(0), 2)), true},      // (1 + √2)²
      {mq_add(q(3), mq_generator(0)), false},
  };
  Oracle oracle(K);
  for (const auto& c : cases) {
    const auto s = K.sqrt(c.x);
    ASSERT_EQ(s.has_value(), c.has_root) << show(c.x);
    if (s) {
      EXPECT_EQ(show(oracle.product(*s, *s)), show(c.x));
    }
  }
}

// The flat products the matrix constants use: r_S² and one term times one term.
TEST(MultiQuadratic, FlatTermProducts) {
  MultiQuadratic K;
  for (long d : {-1, 2, 3}) K.adjoin(q(d));
  MqMonomial i3 = MqMonomial::of(0);
  i3.insert(2);
  EXPECT_EQ(K.rational_square(i3), -3);
  EXPECT_EQ(K.rational_square({}), 1);
  MqMonomial i2 = MqMonomial::of(0);
  i2.insert(1);
  const MqTerm t = K.mul_terms({i3, mpq_class(1, 2)}, {i2, mpq_class(3)});  // (i√3/2)(3i√2)
  EXPECT_EQ(t.coeff, mpq_class(-3, 2));
  MqMonomial r6 = MqMonomial::of(1);
  r6.insert(2);
  EXPECT_EQ(t.mono, r6);
}

}  // namespace
}  // namespace corvenna::field
