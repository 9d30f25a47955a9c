// corvenna/bindings: the Series class (the result of `series`) and the Fps class.
#pragma once

#include "bindings/kernel.hpp"
#include "core/calculus/fps.hpp"

namespace corvenna::bindings {

// An exact rational as a Python int (denominator 1) or fractions.Fraction.
PyRef rational_to_py_number(const mpq_class& q);

// The payload has the same type as a plain expression's: a pool reference and an id. Reading
// `expr` therefore wraps the same id again and computes nothing.
struct SeriesBinding {
  using Payload = ExprValue;
  static constexpr const glue::ClassInfo& info = class_info("Series");
  using Self = Ref<SeriesBinding>;
  static PyRef expr(Self& self);
  // The getter makes `expr` an attribute in Python, read without a call.
  static constexpr glue::Getter<SeriesBinding> getters[] = {{.name = "expr", .get = &expr,
                                                             .stop = Stop::checks}};
  static void slots(glue::SlotList& s);
};

// The payload is the core series itself, held by value. Functions that take only CallArgs are
// builders called without an instance; those that also take Self work on an existing series.
struct FpsBinding {
  using Payload = calculus::Fps;
  static constexpr const glue::ClassInfo& info = class_info("Fps");
  using Self = Ref<FpsBinding>;
  static PyRef from_poly(CallArgs& a);
  static PyRef from_rational(CallArgs& a);
  // The result is a finite snapshot, not the full series. For exp(x) with order=3 the coefficients
  // are 1, 1, 1/2 and then 0, whereas exp_series has 1/6 at index 3.
  static PyRef from_expr(CallArgs& a);
  static PyRef zero(CallArgs& a);
  static PyRef constant(CallArgs& a);
  static PyRef x(CallArgs& a);
  static PyRef exp_series(CallArgs& a);
  static PyRef sin_series(CallArgs& a);
  static PyRef cos_series(CallArgs& a);
  // The constant term is 0, so this series may stand as the inner argument of compose.
  static PyRef log1p_series(CallArgs& a);
  static PyRef atan_series(CallArgs& a);
  static PyRef binomial_series(CallArgs& a);
  static PyRef coeff(Self& self, CallArgs& a);
  static PyRef coeffs(Self& self, CallArgs& a);
  static PyRef to_expr(Self& self, CallArgs& a);
  static PyRef add(Self& self, CallArgs& a);
  static PyRef sub(Self& self, CallArgs& a);
  static PyRef mul(Self& self, CallArgs& a);
  static PyRef scale(Self& self, CallArgs& a);
  // The divisor needs a non-zero constant term because 1/x, for example, has no power series about
  // 0.
  static PyRef div(Self& self, CallArgs& a);
  static PyRef inverse(Self& self, CallArgs& a);
  // With g(0) = 0, the k-th power of g starts at degree k or later, so each coefficient of the
  // result is a finite sum. With g = 1 + x even the constant term would need infinitely many
  // terms.
  static PyRef compose(Self& self, CallArgs& a);
  static PyRef revert(Self& self, CallArgs& a);
  // Coefficient n of the result is (n+1) times coefficient n+1 of the input, so the constant term
  // is lost. Taking the integral afterwards restores the series only if that term was 0.
  static PyRef derivative(Self& self, CallArgs& a);
  static PyRef integral(Self& self, CallArgs& a);
  // The table ties each Python name to its function. Builders set `.static_body` and have no
  // `$self` in the signature; instance methods set `.body` and start with it. Designated
  // initializers must follow the order in which the fields are declared, so a new entry has to
  // keep the order used here. The `.stop` flags are chosen per entry: the arithmetic methods carry
  // Stop::checks, while coeff, coeffs and to_expr carry Stop::released | Stop::worker.
  static constexpr glue::Method<FpsBinding> methods[] = {
      {.name = "from_poly",
       .signature = "(coeffs)",
       .doc = "Series from explicit ascending rational coefficients of a polynomial.",
       .static_body = &from_poly, .stop = Stop::checks},
      {.name = "from_rational",
       .signature = "(num, den)",
       .doc = "Series of p(x)/q(x) from ascending coefficient lists; requires den[0] != 0.",
       .static_body = &from_rational, .stop = Stop::checks},
      {.name = "from_expr",
       .signature = "(expr, var, order=32)",
       .doc = "Snapshot of the series of `expr` in `var` about 0 to `order` coefficients; "
              "coefficients of\n"
              "index >= `order` read as 0.",
       .static_body = &from_expr, .stop = Stop::released | Stop::worker | Stop::child},
      {.name = "zero", .signature = "()", .doc = "The zero series.", .static_body = &zero,
       .stop = Stop::checks},
      {.name = "constant",
       .signature = "(c)",
       .doc = "The constant series c.",
       .static_body = &constant, .stop = Stop::checks},
      {.name = "x", .signature = "()", .doc = "The series x.", .static_body = &x,
       .stop = Stop::checks},
      {.name = "exp_series",
       .signature = "()",
       .doc = "exp(x) = \u2211 x\u207f/n!.",
       .static_body = &exp_series, .stop = Stop::checks},
      {.name = "sin_series",
       .signature = "()",
       .doc = "sin(x) = \u2211 (\u22121)\u1d4f x\u00b2\u1d4f\u207a\u00b9/(2k+1)!.",
       .static_body = &sin_series, .stop = Stop::checks},
      {.name = "cos_series",
       .signature = "()",
       .doc = "cos(x) = \u2211 (\u22121)\u1d4f x\u00b2\u1d4f/(2k)!.",
       .static_body = &cos_series, .stop = Stop::checks},
      {.name = "log1p_series",
       .signature = "()",
       .doc = "log(1+x) = \u2211_{n\u22651} (\u22121)\u207f\u207a\u00b9 x\u207f/n.",
       .static_body = &log1p_series, .stop = Stop::checks},
      {.name = "atan_series",
       .signature = "()",
       .doc = "atan(x) = \u2211_{k\u22650} (\u22121)\u1d4f x\u00b2\u1d4f\u207a\u00b9/(2k+1).",
       .static_body = &atan_series, .stop = Stop::checks},
      {.name = "binomial_series",
       .signature = "(alpha)",
       .doc = "Binomial series (1+x)^\u03b1 = \u2211 C(\u03b1,n) x\u207f for rational \u03b1.",
       .static_body = &binomial_series, .stop = Stop::checks},
      {.name = "coeff",
       .signature = "($self, n)",
       .doc = "The n-th coefficient a\u2099 as an int or Fraction.",
       .body = &coeff, .stop = Stop::released | Stop::worker},
      {.name = "coeffs",
       .signature = "($self, n)",
       .doc = "The first n coefficients [a\u2080, \u2026, a\u2099\u208b\u2081].",
       .body = &coeffs, .stop = Stop::released | Stop::worker},
      {.name = "to_expr",
       .signature = "($self, var, order)",
       .doc =
           "Truncate to a symbolic Expr of degree < `order` in `var`, with an O(var^order) tail.",
       .body = &to_expr, .stop = Stop::released | Stop::worker},
      {.name = "add", .signature = "($self, other)", .doc = "Sum self + other.", .body = &add,
       .stop = Stop::checks},
      {.name = "sub",
       .signature = "($self, other)",
       .doc = "Difference self \u2212 other.",
       .body = &sub, .stop = Stop::checks},
      {.name = "mul",
       .signature = "($self, other)",
       .doc = "Cauchy product self \u00b7 other.",
       .body = &mul, .stop = Stop::checks},
      {.name = "scale",
       .signature = "($self, c)",
       .doc = "Scale every coefficient by the rational c.",
       .body = &scale, .stop = Stop::checks},
      {.name = "div",
       .signature = "($self, other)",
       .doc = "Quotient self / other; requires other(0) != 0.",
       .body = &div, .stop = Stop::checks},
      {.name = "inverse",
       .signature = "($self)",
       .doc = "Multiplicative inverse 1/self; requires self(0) != 0.",
       .body = &inverse, .stop = Stop::checks},
      {.name = "compose",
       .signature = "($self, g)",
       .doc = "Composition self \u2218 g; requires g(0) = 0.",
       .body = &compose, .stop = Stop::checks},
      {.name = "revert",
       .signature = "($self)",
       .doc = "Compositional inverse of self; requires self(0) = 0 and self\u2032(0) != 0.",
       .body = &revert, .stop = Stop::checks},
      {.name = "derivative",
       .signature = "($self)",
       .doc = "Formal derivative.",
       .body = &derivative, .stop = Stop::checks},
      {.name = "integral",
       .signature = "($self)",
       .doc = "Formal integral with zero constant term.",
       .body = &integral, .stop = Stop::checks},
  };
  static void slots(glue::SlotList& s);
};

}  // namespace corvenna::bindings
