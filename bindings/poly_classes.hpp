// corvenna/bindings: the polynomial classes UniPoly, UniPolyFactorization, UniPolyFactorModP,
// MultiPoly, MultiPolyFactorization and RationalFunction.
#pragma once

#include "bindings/kernel.hpp"
#include "core/poly/factor.hpp"
#include "core/poly/multipoly.hpp"
#include "core/poly/ratfunc.hpp"

namespace corvenna::bindings {

// A MultiPoly or RationalFunction with its optional naming pool (only read to print names).
struct MultiPolyValue {
  // Holds its own variable list, which the operators compare; the pool plays no part in that
  // comparison.
  poly::MultiPoly p;
  PyRef pool;  // null when the value has no naming pool
};
// The pool follows the same rule as in MultiPolyValue: null for a value constructed from two
// UniPoly objects, set for one made by from_symbolic.
struct RationalFunctionValue {
  poly::RationalFunction r;
  PyRef pool;
};

// The payload is the core polynomial itself, with no naming pool beside it, so its texts come from
// to_string() alone. Objects are made by the two static constructors, and each operation returns a
// new object.
struct UniPolyBinding {
  using Payload = poly::UniPoly;
  // A constant expression, so the class entry is looked up by name at compile time.
  static constexpr const glue::ClassInfo& info = class_info("UniPoly");
  using Self = Ref<UniPolyBinding>;
  static PyRef from_symbolic(CallArgs& a);
  // Accepts Integer nodes only and checks them one by one, so the error names the index of the
  // first bad one.
  static PyRef from_coefficients(CallArgs& a);
  static PyRef coefficients(Self& self, CallArgs& a);
  static PyRef degree(Self& self, CallArgs& a);
  static PyRef is_zero(Self& self, CallArgs& a);
  // Raises ValueError when the variables differ.
  static PyRef gcd(Self& self, CallArgs& a);
  static PyRef factor_z(Self& self, CallArgs& a);
  // Entries with static_body are called without an object, those with body get `self` first. The
  // stop value must follow the body: Stop::released where it calls glue::core, Stop::checks where
  // it does not. A change to one needs a change to the other.
  static constexpr glue::Method<UniPolyBinding> methods[] = {
      {.name = "from_symbolic", .signature = "(expr, var)", .static_body = &from_symbolic,
       .stop = Stop::released | Stop::worker},
      {.name = "from_coefficients",
       .signature = "(coefficients, var)",
       .doc = "Construct a `UniPoly` from a list of symbolic integer expressions (constant term "
              "first).\n\n"
              "Example::\n\n    p = ExprPool()\n    x = p.symbol(\"x\")\n"
              "    q = UniPoly.from_coefficients([p.integer(-1), p.integer(0), p.integer(1)], x)  "
              "# -1 + x^2\n\n"
              "Raises `TypeError` if any coefficient is not an integer expression.\n"
              "Raises `OverflowError` if any coefficient overflows `i64`.",
       .static_body = &from_coefficients, .stop = Stop::checks},
      {.name = "coefficients", .signature = "($self)", .body = &coefficients, .stop = Stop::checks},
      {.name = "degree", .signature = "($self)", .body = &degree, .stop = Stop::checks},
      {.name = "is_zero", .signature = "($self)", .body = &is_zero, .stop = Stop::checks},
      {.name = "gcd", .signature = "($self, other)", .body = &gcd, .stop = Stop::checks},
      {.name = "factor_z",
       .signature = "($self)",
       .doc = "Factor over \u2124 (FLINT).",
       .body = &factor_z, .stop = Stop::released | Stop::worker},
  };
  // Operators, str and repr are type slots and are registered here, not in the method table.
  static void slots(glue::SlotList& s);
};

// Has neither a static constructor nor a construct function; UniPoly.factor_z creates the objects
// from the core's result.
struct UniPolyFactorizationBinding {
  using Payload = poly::UniPolyFactorization;
  static constexpr const glue::ClassInfo& info = class_info("UniPolyFactorization");
  using Self = Ref<UniPolyFactorizationBinding>;
  // A getter takes no CallArgs, so Python reads it as an attribute, f.unit, while f.factor_list()
  // is a call.
  static PyRef unit(Self& self);
  static PyRef factor_list(Self& self, CallArgs& a);
  static constexpr glue::Method<UniPolyFactorizationBinding> methods[] = {
      {.name = "factor_list", .signature = "($self)", .body = &factor_list, .stop = Stop::checks}};
  static constexpr glue::Getter<UniPolyFactorizationBinding> getters[] = {
      {.name = "unit", .get = &unit, .stop = Stop::checks}};
};

// Created by the module function factor_univariate_mod_p. It keeps the modulus beside the factors,
// since the coefficient lists alone do not show it.
struct UniPolyFactorModPBinding {
  using Payload = poly::UniPolyFactorModP;
  static constexpr const glue::ClassInfo& info = class_info("UniPolyFactorModP");
  using Self = Ref<UniPolyFactorModPBinding>;
  static PyRef modulus(Self& self);
  static PyRef factor_list(Self& self, CallArgs& a);
  static constexpr glue::Method<UniPolyFactorModPBinding> methods[] = {
      {.name = "factor_list", .signature = "($self)", .body = &factor_list, .stop = Stop::checks}};
  static constexpr glue::Getter<UniPolyFactorModPBinding> getters[] = {
      {.name = "modulus", .get = &modulus, .stop = Stop::checks}};
};

// The payload pairs the polynomial with its naming pool. An operation that returns a MultiPoly has
// to hand the pool on, or the result loses its variable names when printed.
struct MultiPolyBinding {
  using Payload = MultiPolyValue;
  static constexpr const glue::ClassInfo& info = class_info("MultiPoly");
  using Self = Ref<MultiPolyBinding>;
  static PyRef from_symbolic(CallArgs& a);
  static PyRef is_zero(Self& self, CallArgs& a);
  // Returned as an unsigned number.
  static PyRef total_degree(Self& self, CallArgs& a);
  static PyRef integer_content(Self& self, CallArgs& a);
  static PyRef primitive_part(Self& self, CallArgs& a);
  // Also raises ValueError for a zero polynomial, not only for variable lists that do not match.
  static PyRef gcd(Self& self, CallArgs& a);
  static PyRef factor_z(Self& self, CallArgs& a);
  // Conversion, gcd and factoring run inside glue::core and carry released and worker; the short
  // queries have Stop::checks.
  static constexpr glue::Method<MultiPolyBinding> methods[] = {
      {.name = "from_symbolic", .signature = "(expr, vars)", .static_body = &from_symbolic,
       .stop = Stop::released | Stop::worker},
      {.name = "is_zero", .signature = "($self)", .body = &is_zero, .stop = Stop::checks},
      {.name = "total_degree", .signature = "($self)", .body = &total_degree, .stop = Stop::checks},
      {.name = "integer_content", .signature = "($self)", .body = &integer_content,
       .stop = Stop::checks},
      {.name = "primitive_part", .signature = "($self)", .body = &primitive_part,
       .stop = Stop::checks},
      {.name = "gcd",
       .signature = "($self, other)",
       .doc = "GCD over \u2124 (multivariate FLINT).",
       .body = &gcd, .stop = Stop::released | Stop::worker},
      {.name = "factor_z",
       .signature = "($self)",
       .doc = "Factor over \u2124 (multivariate FLINT).",
       .body = &factor_z, .stop = Stop::released | Stop::worker},
  };
  static void slots(glue::SlotList& s);
};

// Made by MultiPoly.factor_z. The payload has no naming pool, so the factors it hands out print
// without symbol names.
struct MultiPolyFactorizationBinding {
  using Payload = poly::MultiPolyFactorization;
  static constexpr const glue::ClassInfo& info = class_info("MultiPolyFactorization");
  using Self = Ref<MultiPolyFactorizationBinding>;
  static PyRef unit(Self& self);
  static PyRef factor_list(Self& self, CallArgs& a);
  static constexpr glue::Method<MultiPolyFactorizationBinding> methods[] = {
      {.name = "factor_list", .signature = "($self)", .body = &factor_list, .stop = Stop::checks}};
  static constexpr glue::Getter<MultiPolyFactorizationBinding> getters[] = {
      {.name = "unit", .get = &unit, .stop = Stop::checks}};
};

// The only class here with a construct function. That way in takes two UniPoly objects in one
// variable; from_symbolic takes expressions and a list of variables.
struct RationalFunctionBinding {
  using Payload = RationalFunctionValue;
  static constexpr const glue::ClassInfo& info = class_info("RationalFunction");
  using Self = Ref<RationalFunctionBinding>;
  static PyRef from_symbolic(CallArgs& a);
  static PyRef is_zero(Self& self, CallArgs& a);
  // This and denom return MultiPoly objects that share the naming pool of the quotient.
  static PyRef numer(Self& self, CallArgs& a);
  static PyRef denom(Self& self, CallArgs& a);
  static constexpr glue::Method<RationalFunctionBinding> methods[] = {
      {.name = "from_symbolic", .signature = "(numer, denom, vars)", .static_body = &from_symbolic,
       .stop = Stop::released | Stop::worker},
      {.name = "is_zero", .signature = "($self)", .body = &is_zero, .stop = Stop::checks},
      {.name = "numer", .signature = "($self)", .body = &numer, .stop = Stop::checks},
      {.name = "denom", .signature = "($self)", .body = &denom, .stop = Stop::checks},
  };
  static void slots(glue::SlotList& s);
  // Returns the payload rather than a finished Python object, unlike from_symbolic, which wraps
  // its own result. The arguments are the numerator, then the denominator, in the same variable.
  static Payload construct(CallArgs& a);
};

}  // namespace corvenna::bindings
