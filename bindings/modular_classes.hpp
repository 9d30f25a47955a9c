// corvenna/bindings: the classes of the real-root, modular and number-theory functions:
// RootInterval, MultiPolyFp and DirichletChi.
#pragma once

#include <gmpxx.h>

#include "bindings/kernel.hpp"
#include "core/poly/modular.hpp"
#include "core/poly/real_roots.hpp"

namespace corvenna::bindings {

// Each binding struct here pairs a C++ payload with static functions, and its constexpr tables tie
// Python names to those functions. A RootInterval comes out of real_roots and can go back into
// refine_root, which reads the payload in place through a borrowed reference.
struct RootIntervalBinding {
  using Payload = poly::RootInterval;
  static constexpr const glue::ClassInfo& info = class_info("RootInterval");
  using Self = Ref<RootIntervalBinding>;
  static PyRef lo(Self& self);
  static PyRef hi(Self& self);
  // Both parts travel as text, so the bound reaches Python without the rounding the float getter
  // may add.
  static PyRef lo_exact(Self& self, CallArgs& a);
  static PyRef hi_exact(Self& self, CallArgs& a);
  static constexpr glue::Method<RootIntervalBinding> methods[] = {
      {.name = "lo_exact",
       .signature = "($self)",
       .doc = "Exact lower bound as ``(numerator, denominator)`` decimal strings.",
       .body = &lo_exact, .stop = Stop::checks},
      {.name = "hi_exact",
       .signature = "($self)",
       .doc = "Exact upper bound as ``(numerator, denominator)`` decimal strings.",
       .body = &hi_exact, .stop = Stop::checks},
  };
  static constexpr glue::Getter<RootIntervalBinding> getters[] = {
      {.name = "lo", .get = &lo, .doc = "Lower bound as a float (may be slightly inexact).",
       .stop = Stop::checks},
      {.name = "hi", .get = &hi, .doc = "Upper bound as a float (may be slightly inexact).",
       .stop = Stop::checks},
  };
  // Repr and str share one function that compares the bounds as doubles: equal ones print as a
  // single number, even if the exact bounds differ. Exponents are written out, so 1e-07 prints as
  // 0.0000001.
  static void slots(glue::SlotList& s);
};

// A MultiPolyFp with its optional naming pool (kept alive, never read).
struct MultiPolyFpValue {
  poly::MultiPolyFp p;
  // Null in a result of sparse_interp; modular_reduce shares the source polynomial's pool, and
  // modular_lift_crt passes on that of the first image.
  PyRef pool;
};

struct MultiPolyFpBinding {
  using Payload = MultiPolyFpValue;
  static constexpr const glue::ClassInfo& info = class_info("MultiPolyFp");
  using Self = Ref<MultiPolyFpBinding>;
  static PyRef modulus(Self& self);
  // Builds a new dict on each access, so changing it leaves the polynomial as it was.
  static PyRef terms(Self& self);
  static PyRef is_zero(Self& self, CallArgs& a);
  static PyRef total_degree(Self& self, CallArgs& a);
  static constexpr glue::Method<MultiPolyFpBinding> methods[] = {
      {.name = "is_zero", .signature = "($self)", .body = &is_zero, .stop = Stop::checks},
      {.name = "total_degree", .signature = "($self)", .body = &total_degree, .stop = Stop::checks},
  };
  static constexpr glue::Getter<MultiPolyFpBinding> getters[] = {
      {.name = "modulus", .get = &modulus, .stop = Stop::checks},
      {.name = "terms",
       .get = &terms,
       .doc =
           "The terms as a ``dict`` mapping exponent tuples to coefficients; exponent tuples have\n"
           "trailing zeros removed.\n\nExample::\n\n    for exps, c in modular_reduce(poly, "
           "101).terms.items():\n"
           "        print(exps, c)", .stop = Stop::checks},
  };
  static void slots(glue::SlotList& s);
};

// The conductor is the whole state; eval passes it to the core together with the argument's text.
struct DirichletChiBinding {
  using Payload = mpz_class;
  static constexpr const glue::ClassInfo& info = class_info("DirichletChi");
  using Self = Ref<DirichletChiBinding>;
  // Runs with the interpreter lock held, whatever the size of the argument.
  static PyRef eval(Self& self, CallArgs& a);
  static PyRef conductor(Self& self);
  static constexpr glue::Method<DirichletChiBinding> methods[] = {
      {.name = "eval", .signature = "($self, n)", .body = &eval, .stop = Stop::checks}};
  static constexpr glue::Getter<DirichletChiBinding> getters[] = {
      {.name = "conductor", .get = &conductor, .stop = Stop::checks}};
  static void slots(glue::SlotList& s);
  // Reads the argument through its str() text; a failed parse raises, so no object is made. Texts
  // up to 12 characters, sign included, are parsed under the interpreter lock, longer ones with it
  // released.
  static Payload construct(CallArgs& a);
};

}  // namespace corvenna::bindings
