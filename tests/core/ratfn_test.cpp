// Q(x) arithmetic and the extended Euclid beneath it, checked against FLINT's own polynomials:
// results are evaluated at rational points and compared with the same expressions evaluated from
// the operands, and every result must be in normal form (monic denominator, coprime, trimmed).
#include "core/field/ratfn.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include <flint/fmpq.h>
#include <flint/fmpq_poly.h>

#include "core/base/fatal.hpp"
#include "core/field/qpoly.hpp"
#include "core/flint/coeff.hpp"

namespace corvenna::poly {
using field::QPoly;
using field::qpoly_exact_div;
using field::qpoly_neg;
using field::RatFn;

namespace {

// A FLINT copy of a QPoly, built coefficient by coefficient.
struct Flint {
  fmpq_poly_t p;
  explicit Flint(const QPoly& q) {
    fmpq_poly_init(p);
    for (std::size_t i = 0; i < q.size(); ++i)
      corvenna::flint::set_coeff(p, static_cast<slong>(i), q.coeff(i).get_mpq_t());
  }
  Flint() { fmpq_poly_init(p); }
  ~Flint() { fmpq_poly_clear(p); }
  Flint(const Flint&) = delete;
  Flint& operator=(const Flint&) = delete;

  mpq_class at(const mpq_class& x) const {
    fmpq_t r, v;
    fmpq_init(r);
    fmpq_init(v);
    fmpq_set_mpq(v, x.get_mpq_t());
    fmpq_poly_evaluate_fmpq(r, p, v);
    mpq_class out;
    fmpq_get_mpq(out.get_mpq_t(), r);
    fmpq_clear(r);
    fmpq_clear(v);
    return out;
  }
  QPoly to_qpoly() const { return QPoly(p); }
};

// num/den at x from the operand's own coefficients (FLINT's evaluation).
mpq_class value(const QPoly& num, const QPoly& den, const mpq_class& x) {
  return Flint(num).at(x) / Flint(den).at(x);
}

void expect_normal(const RatFn& f) {
  if (f.num.empty()) {
    EXPECT_EQ(f.den, QPoly{mpq_class(1)});
    return;
  }
  ASSERT_FALSE(f.den.empty());
  EXPECT_NE(f.num.leading(), 0);
  EXPECT_EQ(f.den.leading(), 1);
  Flint g;
  fmpq_poly_gcd(g.p, Flint(f.num).p, Flint(f.den).p);
  EXPECT_EQ(fmpq_poly_degree(g.p), 0) << "numerator and denominator share a factor";
}

class RandomQx {
 public:
  // Small rationals, sometimes zero, so that sparse and cancelling cases come up.
  mpq_class coeff() {
    mpq_class c(static_cast<long>(num_(rng_)), static_cast<unsigned long>(den_(rng_)));
    c.canonicalize();
    return c;
  }
  QPoly poly(int max_degree) {
    std::vector<mpq_class> p(
        static_cast<std::size_t>(std::uniform_int_distribution<int>(0, max_degree)(rng_) + 1));
    for (mpq_class& c : p) c = coeff();
    return QPoly(p);
  }
  QPoly nonzero(int max_degree) {
    for (;;)
      if (QPoly p = poly(max_degree); !p.empty()) return p;
  }
  // num/den with a random common factor, so that make has something to cancel.
  std::pair<QPoly, QPoly> fraction() {
    const QPoly common = nonzero(2);
    return {qpoly_mul(poly(4), common), qpoly_mul(nonzero(4), common)};
  }
  // A point where every given polynomial (none of them zero) is non-zero.
  mpq_class point(const std::vector<const QPoly*>& avoid) {
    for (;;) {
      const mpq_class x = coeff();
      bool ok = true;
      for (const QPoly* p : avoid) ok = ok && Flint(*p).at(x) != 0;
      if (ok) return x;
    }
  }

 private:
  std::mt19937 rng_{20261216};
  std::uniform_int_distribution<int> num_{-6, 6};
  std::uniform_int_distribution<int> den_{1, 4};
};

TEST(RatFn, NormalForm) {
  struct Case {
    QPoly num, den, want_num, want_den;
  };
  const mpq_class h(1, 2);
  for (const Case& c : std::vector<Case>{
           {{-1, 0, 1}, {-2, 2}, {h, h}, {1}},            // (x² − 1)/(2x − 2) = (x + 1)/2
           {{2, 2}, {4, 4}, {h}, {1}},                    // a constant after cancelling
           {{3}, {0, 2}, {mpq_class(3, 2)}, {0, 1}},      // the denominator made monic
           {{}, {3, 1}, {}, {1}},                         // zero is 0/1
           {{0, 0}, {5, 0, 0}, {}, {1}},                  // untrimmed input
           {{1, 1, 0}, {2, 0}, {h, h}, {1}},
       }) {
    const RatFn f = RatFn::make(c.num, c.den);
    EXPECT_EQ(f.num, c.want_num);
    EXPECT_EQ(f.den, c.want_den);
  }
  EXPECT_THROW((void)RatFn::make({1}, {}), FatalError);
  EXPECT_THROW((void)RatFn::make({1}, {0, 0}), FatalError);
  EXPECT_FALSE(RatFn::recip(RatFn{}).has_value());
  const RatFn i = *RatFn::recip(RatFn::make({1, 1}, {2}));
  EXPECT_EQ(i.num, QPoly{2});
  EXPECT_EQ(i.den, (QPoly{1, 1}));
  EXPECT_TRUE(RatFn::sub(RatFn::make({1}, {0, 1}), RatFn::make({-1}, {0, -1})).is_zero());
}

// a/b ∘ c/d evaluated at random points equals the evaluations combined, for every operation.
TEST(RatFn, ArithmeticAgreesWithPointEvaluation) {
  RandomQx gen;
  for (int trial = 0; trial < 150; ++trial) {
    const auto [an, ad] = gen.fraction();
    const auto [bn, bd] = gen.fraction();
    const RatFn a = RatFn::make(an, ad), b = RatFn::make(bn, bd);
    const RatFn sum = RatFn::add(a, b), diff = RatFn::sub(a, b), prod = RatFn::mul(a, b);
    const RatFn neg = RatFn::neg(a), da = RatFn::derivative(a);
    const std::optional<RatFn> inv = RatFn::recip(b);
    ASSERT_EQ(inv.has_value(), !bn.empty());
    for (const RatFn* f : {&a, &b, &sum, &diff, &prod, &neg, &da}) expect_normal(*f);
    if (inv) expect_normal(*inv);

    // The quotient rule from FLINT's derivatives of the operand as given.
    Flint dn, dd;
    fmpq_poly_derivative(dn.p, Flint(an).p);
    fmpq_poly_derivative(dd.p, Flint(ad).p);
    const QPoly an1 = dn.to_qpoly(), ad1 = dd.to_qpoly();

    for (int k = 0; k < 3; ++k) {
      std::vector<const QPoly*> poles{&ad, &bd, &sum.den, &diff.den, &prod.den, &da.den};
      if (inv) poles.push_back(&bn);
      const mpq_class x = gen.point(poles);
      const mpq_class va = value(an, ad, x), vb = value(bn, bd, x);
      EXPECT_EQ(value(a.num, a.den, x), va);
      EXPECT_EQ(value(sum.num, sum.den, x), va + vb);
      EXPECT_EQ(value(diff.num, diff.den, x), va - vb);
      EXPECT_EQ(value(prod.num, prod.den, x), va * vb);
      EXPECT_EQ(value(neg.num, neg.den, x), -va);
      if (inv) {
        EXPECT_EQ(value(inv->num, inv->den, x), 1 / vb);
      }
      const mpq_class n = Flint(an).at(x), d = Flint(ad).at(x);
      EXPECT_EQ(value(da.num, da.den, x), (Flint(an1).at(x) * d - n * Flint(ad1).at(x)) / (d * d));
    }
    EXPECT_EQ(RatFn::sub(sum, b), a);  // equality is exact in the normal form
  }
}

TEST(QPoly, CoefficientsAndExactDivision) {
  EXPECT_EQ((QPoly{1, 2}).coeff(-1), 0);
  EXPECT_EQ((QPoly{1, 2}).coeff(1), 2);
  EXPECT_EQ((QPoly{1, 2}).coeff(2), 0);
  EXPECT_EQ((QPoly{1, 2, 0}).leading(), 2);
  EXPECT_EQ(QPoly{}.leading(), 0);
  EXPECT_EQ(qpoly_neg({1, -2, 0}), (QPoly{-1, 2}));
  EXPECT_FALSE(qpoly_exact_div({1, 1}, {0, 1}).has_value());
  EXPECT_FALSE(qpoly_exact_div({1, 1}, {0, 0}).has_value());
  EXPECT_EQ(*qpoly_exact_div({-1, 0, 1}, {1, 1}), (QPoly{-1, 1}));
  EXPECT_TRUE(qpoly_exact_div({}, {3})->empty());
}

// s·a + t·b = g with FLINT's monic gcd, and where the cofactors are unique (deg s < deg b − deg g,
// deg t < deg a − deg g, both bounds positive) they are FLINT's.
TEST(QPoly, ExtendedEuclidAgreesWithFlint) {
  RandomQx gen;
  for (int trial = 0; trial < 200; ++trial) {
    QPoly a = gen.poly(5), b = gen.poly(5);
    if (trial % 3 == 0) {
      const QPoly common = gen.nonzero(2);
      a = qpoly_mul(a, common);
      b = qpoly_mul(b, common);
    }
    const auto [g, s, t] = field::qpoly_xgcd(a, b);
    Flint fg, fs, ft;
    if (!a.empty() || !b.empty()) {
      fmpq_poly_gcd(fg.p, Flint(a).p, Flint(b).p);
      EXPECT_EQ(g, fg.to_qpoly());
    } else {
      EXPECT_TRUE(g.empty());
    }
    EXPECT_EQ(qpoly_add(qpoly_mul(s, a), qpoly_mul(t, b)), g);
    const std::int64_t dg = g.degree();
    if (!a.empty() && !b.empty() && a.degree() > dg && b.degree() > dg) {
      fmpq_poly_xgcd(fg.p, fs.p, ft.p, Flint(a).p, Flint(b).p);
      EXPECT_EQ(s, fs.to_qpoly());
      EXPECT_EQ(t, ft.to_qpoly());
    }
  }
}

}  // namespace
}  // namespace corvenna::poly
