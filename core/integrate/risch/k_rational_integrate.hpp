// corvenna/integrate/risch: integration of rational functions over a number field K = Q(α).
//
// The logarithmic case's fallback for a base-field coefficient with algebraic constants: the
// caller builds K from the constants (their kind is a ConstantFieldKind), reads the integrand as
// numerator and denominator KPoly in x, and gets back N/U + Σ c·log(x − r) with N, U over K and
// c, r in K, or absent when the integrand is outside what this handles. Method: cancel, split
// off the polynomial part, Hermite-type reduction (Yun's squarefree decomposition, partial
// fractions by extended Euclid, one reduction pass per power of a repeated factor), then the
// residues at the roots of the squarefree log denominator. Roots are found only for a linear
// log denominator, or a quadratic one over K = Q(√n); anything else makes the whole answer
// absent. No expression is touched.
//
//   const NumberField K{{mpq_class(-2), 0, 1}};      // α = √2
//   ConstantFieldKind kind{ConstantFieldKind::Quadratic{sqrt2_node, 2}};
//   auto r = k_rational_integrate_driver(K, kind, {{mpq_class(1)}}, x2_minus_2);
//   // log terms [(α/4, α), (−α/4, −α)]
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include <gmpxx.h>

#include "core/field/kpoly.hpp"
#include "core/kernel/expr.hpp"

namespace corvenna::integrate::risch {

// ---- Types --------------------------------------------------------------------------------------

// The algebraic constants that generate the number field of an integrand.
struct ConstantFieldKind {
  // Q(√d): one square root of an integer d > 1 that is not a perfect square.
  struct Quadratic {
    kernel::ExprId generator;  // the sqrt(d) node
    std::int64_t d;
  };
  // Q(√p, √q), p < q, primitive element √p + √q.
  struct Biquadratic {
    kernel::ExprId generator_p, generator_q;
    std::int64_t p, q;
  };
  // Q(a^(1/n)).
  struct PureRoot {
    std::uint32_t n;
    kernel::ExprId generator;
    std::int64_t a;
  };
  // No constants, or a mixture no field is built for.
  struct Unsupported {};

  std::variant<Quadratic, Biquadratic, PureRoot, Unsupported> value;
};

// c·log(x − root).
struct KLogTerm {
  field::NfElem coefficient;  // never zero
  field::NfElem root;
  bool operator==(const KLogTerm&) const = default;
};

// numerator/denominator^exponent, deg numerator < deg of the factor.
struct KRationalTerm {
  field::KPoly numerator;
  field::KPoly denominator;  // v^e
  std::uint64_t exponent;
};

// A/D = (Σ rational terms)′ + log_numerator/log_denominator.
struct KReduction {
  std::vector<KRationalTerm> rational_terms;
  field::KPoly log_numerator;
  field::KPoly log_denominator;  // monic, squarefree
};

// rational_numerator/rational_denominator + Σ log terms; the denominator is the plain product of
// the rational terms' denominators (1 when there are none), not cancelled against the numerator.
struct KRationalIntegral {
  field::KPoly rational_numerator;
  field::KPoly rational_denominator;
  std::vector<KLogTerm> log_terms;
};

// ---- Integration --------------------------------------------------------------------------------

// ∫ numerator/denominator dx over K, or absent (zero, constant or polynomial integrands; a log
// denominator of degree ≥ 3, or quadratic without its roots in K; a failed inversion).
[[nodiscard]] std::optional<KRationalIntegral> k_rational_integrate_driver(
    const field::NumberField& K, const ConstantFieldKind& kind, const field::KPoly& numerator,
    const field::KPoly& denominator);

// The Hermite-type reduction of A/D: A normalised, non-zero, deg A < deg D; D monic (it is made
// monic again, A is not rescaled).
[[nodiscard]] std::optional<KReduction> k_rational_integrate(const field::NumberField& K,
                                                             const field::KPoly& A,
                                                             const field::KPoly& D);

// ---- Helpers ------------------------------------------------------------------------------------

// The roots in K of a monic p of degree 1, or of degree 2 when kind is Quadratic and K is
// Q(α), α² = n; each once. Absent otherwise, and for a double root.
[[nodiscard]] std::optional<std::vector<field::NfElem>> kpoly_roots_low_degree(
    const field::NumberField& K, const field::KPoly& p, const ConstantFieldKind& kind,
    std::int64_t n);

// p(x) by Horner's rule.
[[nodiscard]] field::NfElem kpoly_eval(const field::NumberField& K, const field::KPoly& p,
                                       const field::NfElem& x);

}  // namespace corvenna::integrate::risch
