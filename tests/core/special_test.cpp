/*
 * Checks the double-precision special functions against known values, mostly through tables of
 * named cases that run evaluates one by one. The elliptic integrals answer with an optional: a
 * number where the integral is real and finite, nullopt where it diverges or turns complex, so
 * absence is tested as a result in its own right. High-precision references go through a second
 * table, compared by relative error in evaluate's caller. NaN results are checked apart from both
 * tables, since NaN compares unequal even to itself.
 */
#include "core/primitive/special.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace corvenna::primitive;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The double nearest to pi/2 lies slightly below it, but its sine rounds to exactly 1, so it
// serves as the end point where sin^2 phi reaches 1.
constexpr double kHalfPi = 1.5707963267948966;

// A named value: expected (absent when nullopt) within tol (0 for an exact match).
struct Case {
  std::string name;
  // Deferred, so the function runs inside run's loop and not while the table is built. Functions
  // that return a plain double fit too: the value converts to an engaged optional.
  std::function<std::optional<double>()> value;
  std::optional<double> expected;
  // Not read when expected is nullopt; those rows carry 0 as a filler.
  double tol;
};

// A missing value ends this table, because ASSERT_TRUE returns from run; the calling test still
// goes on with its later checks. A wrong number is just recorded and the loop continues.
void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const std::optional<double> got = c.value();
    if (!c.expected) {
      // The message is streamed only when the expectation fails, that is when got holds a value,
      // so the dereference is valid there.
      EXPECT_FALSE(got) << c.name << " = " << *got;
      continue;
    }
    ASSERT_TRUE(got) << c.name << " is absent";
    // Exact rows compare with ==, under which 0.0 and -0.0 are equal and an infinite result
    // matches kInf.
    if (c.tol == 0) {
      EXPECT_EQ(*got, *c.expected) << c.name;
    } else {
      EXPECT_NEAR(*got, *c.expected, c.tol) << c.name;
    }
  }
}

// The argument is the parameter m = k^2, not the modulus k: K(0.5) = 1.8540... belongs to k^2 =
// 0.5. K diverges at m = 1 and is absent from there on, while E(1) is finite. E also answers 1 one
// ulp above 1, yet is absent at 1.5.
TEST(SpecialNumerics, CompleteEllipticIntegrals) {
  run({
      {"K(0)", [] { return elliptic_k_f64(0.0); }, kHalfPi, 0},
      {"E(0)", [] { return elliptic_e_f64(0.0); }, kHalfPi, 0},
      {"K(0.5)", [] { return elliptic_k_f64(0.5); }, 1.8540746773013719, 1e-14},
      {"E(0.5)", [] { return elliptic_e_f64(0.5); }, 1.3506438810476755, 1e-14},
      {"K(-3)", [] { return elliptic_k_f64(-3.0); }, 1.0782578237498217, 1e-14},
      {"K(1)", [] { return elliptic_k_f64(1.0); }, std::nullopt, 0},
      {"K(2)", [] { return elliptic_k_f64(2.0); }, std::nullopt, 0},
      {"E(1)", [] { return elliptic_e_f64(1.0); }, 1.0, 0},
      {"E(1 + 2^-52)", [] { return elliptic_e_f64(1.0 + 0x1p-52); }, 1.0, 0},
      {"E(1.5)", [] { return elliptic_e_f64(1.5); }, std::nullopt, 0},
  });
  // NaN passes through K as a present NaN, whereas the incomplete F answers absent for a NaN
  // amplitude or parameter. Presence is asserted first because the next check dereferences.
  const std::optional<double> k_nan = elliptic_k_f64(kNan);
  ASSERT_TRUE(k_nan);
  EXPECT_TRUE(std::isnan(*k_nan));
}

// Arguments are (phi, m) for F and E and (n, phi, m) for Pi; E with one argument is the complete
// integral. A zero amplitude gives 0 even for m = 3, at phi = pi/2 the incomplete forms must agree
// with the complete ones, and F changes sign with phi.
TEST(SpecialNumerics, IncompleteEllipticIntegrals) {
  run({
      {"F(0, 3)", [] { return elliptic_f_f64(0.0, 3.0); }, 0.0, 0},
      {"F(0, 0.7)", [] { return elliptic_f_f64(0.0, 0.7); }, 0.0, 0},
      {"E(0, -5)", [] { return elliptic_e_f64(0.0, -5.0); }, 0.0, 0},
      {"Pi(2, 0, 0.5)", [] { return elliptic_pi_f64(2.0, 0.0, 0.5); }, 0.0, 0},
      {"F(pi/2, 0.5)", [] { return elliptic_f_f64(kHalfPi, 0.5); }, *elliptic_k_f64(0.5), 1e-13},
      {"E(pi/2, 0.5)", [] { return elliptic_e_f64(kHalfPi, 0.5); }, *elliptic_e_f64(0.5), 1e-13},
      {"F(0.5, 0.3)", [] { return elliptic_f_f64(0.5, 0.3); }, 0.506140212, 1e-9},
      {"F(-0.5, 0.3)", [] { return elliptic_f_f64(-0.5, 0.3); }, -0.506140212, 1e-9},
      {"E(1, -2)", [] { return elliptic_e_f64(1.0, -2.0); }, 1.230394817, 1e-9},
      {"Pi(0.2, 0.3, 0.4)", [] { return elliptic_pi_f64(0.2, 0.3, 0.4); }, 0.303602369060078, 1e-9},
      // 2 sin^2(1) is about 1.42: the integrand turns complex on the way.
      {"F(1, 2)", [] { return elliptic_f_f64(1.0, 2.0); }, std::nullopt, 0},
      {"F(pi/2, 1)", [] { return elliptic_f_f64(kHalfPi, 1.0); }, std::nullopt, 0},
      // The path [0, 4] passes pi/2, where sin^2 is 1, although both ends have sin^2 < 0.6.
      {"F(4, 0.999)", [] { return elliptic_f_f64(4.0, 0.999); }, 10.6707579631023, 1e-8},
      {"F(4, 1.1)", [] { return elliptic_f_f64(4.0, 1.1); }, std::nullopt, 0},
      {"F(nan, 0.5)", [] { return elliptic_f_f64(kNan, 0.5); }, std::nullopt, 0},
      {"F(1, nan)", [] { return elliptic_f_f64(1.0, kNan); }, std::nullopt, 0},
      // 1 - n sin^2 is exactly 0 at phi = pi/2 for n = 1.
      {"Pi(1, pi/2, 0)", [] { return elliptic_pi_f64(1.0, kHalfPi, 0.0); }, std::nullopt, 0},
  });
}

// Reference values at 50 digits, computed once by an independent arbitrary-precision library.
struct Reference {
  char kind;  // 'F', 'E' or 'P'
  // Set to 0 in the F and E rows, where evaluate ignores it.
  double n;   // Pi only
  double phi;
  double m;
  // The literals carry more digits than a double holds, so the stored value is the reference
  // rounded once.
  double value;
};

// Rows need an existing, nonzero value, since the comparison is relative. They cover negative
// amplitudes, many periods, m close to 1, large negative m, and m or n above 1 where the path
// stops early: for F(0.5 | 2), 2 sin^2(0.5) is about 0.46. The middle block of Pi rows crosses n =
// -2, 0.5, 0.9 with phi = 0.3, 1.2, 10 and m = -1, 0.5, 0.99.
constexpr Reference kReferences[] = {
    {'F', 0, 0.5, 0.3, 0.50614021196235529226},
    {'F', 0, -0.5, 0.3, -0.50614021196235529226},
    {'F', 0, 1.2, 0.9, 1.5648981345066715187},
    {'F', 0, 4.0, 0.999, 10.670757963102340914},
    {'F', 0, 10.0, 0.5, 11.715622315665892972},
    {'F', 0, -7.5, -2.0, -5.6498482531206088504},
    {'F', 0, 100.0, 0.999999, 530.26146365648746971},
    {'F', 0, 0.5, 2.0, 0.55135887907967981413},  // m > 1 short of the branch point
    {'F', 0, 0.3, 10.0, 0.38888760405353178811},
    {'F', 0, 1.0, 1.0, 1.2261911708835170708},  // atanh(sin 1)
    {'F', 0, kHalfPi, 0.5, 1.8540746773013718318},
    {'F', 0, -kHalfPi, 0.5, -1.8540746773013718318},
    {'F', 0, kHalfPi, 0.999999, 8.2940514636010009696},
    {'F', 0, 3.0, -50.0, 0.81725872691368870985},
    {'F', 0, 1.0, -1e6, 0.0076894657125592770675},
    {'F', 0, 1e-300, 0.5, 1e-300},
    {'E', 0, 1.0, -2.0, 1.2303948166988862332},
    {'E', 0, 0.8, 0.5, 0.76080124296320158385},
    {'E', 0, 2.0, 0.999999, 1.0907100601493104393},
    {'E', 0, kHalfPi, 0.5, 1.3506438810476754592},
    {'E', 0, -4.0, 0.9, -2.977755245475777562},
    {'E', 0, 1e15, 0.5, 859846600102237.72581},
    {'E', 0, 0.5, 2.0, 0.45699235207557399938},
    {'E', 0, 1.0, 1.0, 0.84147098480789650665},  // sin 1
    {'E', 0, 12.0, -3.0, 18.734086299014421141},
    {'E', 0, 0.7, 1e-8, 0.69999999948181211774},
    {'P', -2.0, 0.3, -1.0, 0.28012075409778340809},
    {'P', -2.0, 0.3, 0.5, 0.28602095103099076708},
    {'P', -2.0, 0.3, 0.99, 0.28810426012152472711},
    {'P', -2.0, 1.2, -1.0, 0.70190097331994559164},
    {'P', -2.0, 1.2, 0.5, 0.84630033528324021041},
    {'P', -2.0, 1.2, 0.99, 0.986907228326649232},
    {'P', -2.0, 10.0, -1.0, 5.2258344872910253178},
    {'P', -2.0, 10.0, 0.5, 6.6348718534955461704},
    {'P', -2.0, 10.0, 0.99, 10.588578373533883066},
    {'P', 0.5, 0.3, -1.0, 0.30017135971783399681},
    {'P', 0.5, 0.3, 0.5, 0.3068560701454985853},
    {'P', 0.5, 0.3, 0.99, 0.30922071374154316288},
    {'P', 0.5, 1.2, -1.0, 1.2921847829219008491},
    {'P', 0.5, 1.2, 0.5, 1.7163816687610694039},
    {'P', 0.5, 1.2, 0.99, 2.2075763814167058932},
    {'P', 0.5, 10.0, -1.0, 11.38191068545339488},
    {'P', 0.5, 10.0, 0.5, 16.833245550145787447},
    {'P', 0.5, 10.0, 0.99, 37.633517419067589199},
    {'P', 0.9, 0.3, -1.0, 0.30388934709782638397},
    {'P', 0.9, 0.3, 0.5, 0.31072361742711345127},
    {'P', 0.9, 0.3, 0.99, 0.31314197040053359619},
    {'P', 0.9, 1.2, -1.0, 1.7943605525012997404},
    {'P', 0.9, 1.2, 0.5, 2.5216857329384198777},
    {'P', 0.9, 1.2, 0.99, 3.4625696144106201784},
    {'P', 0.9, 10.0, -1.0, 23.396334132472694444},
    {'P', 0.9, 10.0, 0.5, 39.212176177811470069},
    {'P', 0.9, 10.0, 0.99, 122.63691663197295333},
    {'P', 2.0, 0.3, 0.5, 0.32233900514198970444},  // n > 1 short of its pole
    {'P', 5.0, 0.4, 2.0, 0.67308089740894893698},
    {'P', 1.0, 1.0, 0.5, 1.7319915420235269928},
    {'P', 0.5, kHalfPi, 0.5, 2.7012877620953508318},
    {'P', 0.999999, 1.5, 0.999999, 101.33014798938251716},
    {'P', -100.0, 1e15, 0.3, 101060395656053.18995},
};

// Any kind other than 'F' and 'E' is evaluated as Pi, so a mistyped letter in the table would fail
// as a wrong value and not as an unknown kind.
std::optional<double> evaluate(const Reference& r) {
  if (r.kind == 'F') return elliptic_f_f64(r.phi, r.m);
  if (r.kind == 'E') return elliptic_e_f64(r.phi, r.m);
  return elliptic_pi_f64(r.n, r.phi, r.m);
}

TEST(SpecialNumerics, IncompleteIntegralsMatchReferences) {
  for (const Reference& r : kReferences) {
    const std::optional<double> got = evaluate(r);
    // Stops the whole test at the first absent row, before the dereference below.
    ASSERT_TRUE(got) << r.kind << "(" << r.n << "; " << r.phi << " | " << r.m << ") is absent";
    // Relative, because the references span from 1e-300 to about 1e15: the bound is 1e-314 for the
    // smallest and about 8.6 for E(1e15 | 0.5), so no single absolute tolerance would suit both.
    EXPECT_LE(std::fabs(*got - r.value), 1e-14 * std::fabs(r.value))
        << r.kind << "(" << r.n << "; " << r.phi << " | " << r.m << ") = " << *got;
  }
}

// Fixed fault: these took from tens of seconds to minutes by adaptive quadrature, and the first
// then answered absent although the value exists.
TEST(SpecialNumerics, HardAmplitudesFinish) {
  // At 1.18e15 neighbouring doubles are 0.25 apart, so the tolerance of 0.5 on F(1e15, 0.5) allows
  // two steps.
  run({
      {"F(2, 0.999999)", [] { return elliptic_f_f64(2.0, 0.999999); }, 15.064651415436098, 1e-13},
      {"F(10, 0.999999)", [] { return elliptic_f_f64(10.0, 0.999999); }, 50.374158186247875, 1e-12},
      {"F(1e15, 0.5)", [] { return elliptic_f_f64(1e15, 0.5); }, 1180340599016096.3, 0.5},
      // The largest amplitude below the branch point sin^2 phi = 1/m that the check lets through:
      // 1 - m sin^2 phi is one ulp there, and must not round to 0 or below (NaN).
      {"F at the branch point",
       [] { return elliptic_f_f64(0.3076981583564998, 10.901839666848439); }, 0.48725145531701442,
       1e-7},
  });
  // Whole periods add twice the complete integral, which the mean computes independently.
  for (double m : {-4.0, 0.3, 0.9999}) {
    // The integrand has period pi in phi, so 6 pi is six periods of 2K(m) each, 12 K(m) in total.
    // Subtracting the value at 0.4 leaves just those periods; the difference is positive and can
    // scale its own tolerance.
    const double period = *elliptic_f_f64(0.4 + 6 * std::numbers::pi, m) - *elliptic_f_f64(0.4, m);
    EXPECT_NEAR(period, 12 * *elliptic_k_f64(m), 1e-13 * period) << m;
    // Going back by 2 pi removes two periods of 2E(m), which gives -4 E(m). The result is
    // negative, hence the fabs in the tolerance.
    const double e_period =
        *elliptic_e_f64(-0.4 - 2 * std::numbers::pi, m) - *elliptic_e_f64(-0.4, m);
    EXPECT_NEAR(e_period, -4 * *elliptic_e_f64(m), 1e-13 * std::fabs(e_period)) << m;
  }
}

// Absence has several causes here: a pole of Pi on the path, a complex integrand, or an argument
// that is not finite. Pi(1, 2, 0.5) fails although sin^2(2) < 1, as the path passes pi/2 first;
// E(0.7, 3) fails because 3 sin^2(0.7) is about 1.24. E(pi/2, 1) is absent too, unlike the
// one-argument E(1). At phi = 0 an infinite positive m is still refused, but a negative one is
// not.
TEST(SpecialNumerics, IncompleteIntegralsWithoutValue) {
  run({
      // n sin^2 crosses 1 inside the path, or reaches it at the end: the integral diverges.
      {"Pi(2, 1, 0.3)", [] { return elliptic_pi_f64(2.0, 1.0, 0.3); }, std::nullopt, 0},
      {"Pi(2, 10, 0.5)", [] { return elliptic_pi_f64(2.0, 10.0, 0.5); }, std::nullopt, 0},
      {"Pi(1, 2, 0.5)", [] { return elliptic_pi_f64(1.0, 2.0, 0.5); }, std::nullopt, 0},
      {"Pi(1, -pi/2, 0.5)", [] { return elliptic_pi_f64(1.0, -kHalfPi, 0.5); }, std::nullopt, 0},
      {"Pi(nan, 1, 0.5)", [] { return elliptic_pi_f64(kNan, 1.0, 0.5); }, std::nullopt, 0},
      {"Pi(-inf, 1, 0.5)", [] { return elliptic_pi_f64(-kInf, 1.0, 0.5); }, std::nullopt, 0},
      {"F(inf, -1)", [] { return elliptic_f_f64(kInf, -1.0); }, std::nullopt, 0},
      {"E(1, -inf)", [] { return elliptic_e_f64(1.0, -kInf); }, std::nullopt, 0},
      {"E(0.7, 3)", [] { return elliptic_e_f64(0.7, 3.0); }, std::nullopt, 0},
      {"E(pi/2, 1)", [] { return elliptic_e_f64(kHalfPi, 1.0); }, std::nullopt, 0},
      {"F(0, inf)", [] { return elliptic_f_f64(0.0, kInf); }, std::nullopt, 0},
      // phi = 0 answers before n, phi or a negative m is looked at.
      {"Pi(nan, 0, 0.5)", [] { return elliptic_pi_f64(kNan, 0.0, 0.5); }, 0.0, 0},
      {"F(-0, -inf)", [] { return elliptic_f_f64(-0.0, -kInf); }, 0.0, 0},
  });
}

// The small erfc values guard the tail: erfc(6) is about 2.2e-17, less than half a step below 1,
// so computing it as 1 - erf(6) would give 0. Their tolerances shrink with the values for the same
// reason.
TEST(SpecialNumerics, ErrorFunctionAndGamma) {
  run({
      // Digits of the true values: the library functions are correct to an ulp or two.
      {"erf(1)", [] { return erf_f64(1.0); }, 0.8427007929497149, 1e-15},
      {"erf(0)", [] { return erf_f64(0.0); }, 0.0, 0},
      {"erfc(0)", [] { return erfc_f64(0.0); }, 1.0, 0},
      {"erfc(2)", [] { return erfc_f64(2.0); }, 0.004677734981047266, 1e-17},
      {"erfc(6)", [] { return erfc_f64(6.0); }, 2.1519736712498913e-17, 1e-31},
      {"gamma(5)", [] { return gamma_f64(5.0); }, 24.0, 0},
      {"gamma(0.5)", [] { return gamma_f64(0.5); }, 1.7724538509055159, 1e-15},
      {"gamma(-0.5)", [] { return gamma_f64(-0.5); }, -3.5449077018110318, 1e-15},
      {"gamma(0)", [] { return gamma_f64(0.0); }, kInf, 0},
  });
  // Oddness must hold to the last bit at these points, so there is no tolerance.
  for (double x : {0.1, 0.5, 1.0, 2.5, 4.0}) EXPECT_EQ(erf_f64(-x), -erf_f64(x)) << x;
  // Equality under == cannot tell the two zeros apart, so the sign of a zero result is left open.
  EXPECT_EQ(erf_f64(-0.0), erf_f64(0.0));
  EXPECT_TRUE(std::isnan(erf_f64(kNan)));
  // Gamma keeps two kinds of pole apart: +infinity at 0.0 in the table above, NaN at the negative
  // integer below.
  EXPECT_TRUE(std::isnan(gamma_f64(kNan)));
  EXPECT_TRUE(std::isnan(gamma_f64(-1.0)));  // a pole: no value, not a large one
}

// NaN takes the same value as zero: 0.5 for heaviside, 0 for sign. Halves round away from zero, so
// 2.5 gives 3 where rounding to even would give 2. In max and min a single NaN loses to the
// number, whichever side it is on.
TEST(SpecialNumerics, PiecewiseRules) {
  run({
      {"heaviside(0)", [] { return heaviside_f64(0.0); }, 0.5, 0},
      {"heaviside(-0)", [] { return heaviside_f64(-0.0); }, 0.5, 0},
      {"heaviside(nan)", [] { return heaviside_f64(kNan); }, 0.5, 0},
      {"heaviside(-3)", [] { return heaviside_f64(-3.0); }, 0.0, 0},
      {"heaviside(2)", [] { return heaviside_f64(2.0); }, 1.0, 0},
      {"sign(-0)", [] { return sign_f64(-0.0); }, 0.0, 0},
      {"sign(nan)", [] { return sign_f64(kNan); }, 0.0, 0},
      {"sign(-2)", [] { return sign_f64(-2.0); }, -1.0, 0},
      {"sign(7)", [] { return sign_f64(7.0); }, 1.0, 0},
      {"round(2.5)", [] { return round_f64(2.5); }, 3.0, 0},
      {"round(-2.5)", [] { return round_f64(-2.5); }, -3.0, 0},
      {"round(-2.4)", [] { return round_f64(-2.4); }, -2.0, 0},
      {"max(nan, 1)", [] { return max_f64(kNan, 1.0); }, 1.0, 0},
      {"max(1, nan)", [] { return max_f64(1.0, kNan); }, 1.0, 0},
      {"min(nan, 1)", [] { return min_f64(kNan, 1.0); }, 1.0, 0},
      {"min(2, -1)", [] { return min_f64(2.0, -1.0); }, -1.0, 0},
      {"max(2, -1)", [] { return max_f64(2.0, -1.0); }, 2.0, 0},
  });
  // With no number to fall back on, the NaN stays.
  EXPECT_TRUE(std::isnan(max_f64(kNan, kNan)));
  EXPECT_TRUE(std::isnan(min_f64(kNan, kNan)));
}

}  // namespace
