// corvenna/bindings: the Groebner classes GbPoly, GroebnerBasis, PrimaryComponent and
// RegularChain.
#pragma once

#include <vector>

#include "bindings/kernel.hpp"
#include "core/ideal/primary.hpp"
#include "core/poly/groebner/basis.hpp"
#include "core/solver/regular_chains.hpp"

namespace corvenna::bindings {

// A basis with its variable context: the ids and pool of the expressions it came from (both
// empty for a basis built from GbPoly objects).
struct GroebnerBasisValue {
  // Its polys may be empty, so code that reads the variable count from the first one must test for
  // that.
  poly::groebner::GroebnerBasis basis;
  // The order matters: contains() converts an Expr over this list, so it must be the list the
  // basis was computed with.
  std::vector<ExprId> vars;
  // A strong reference, so the pool that gives the ids their meaning lives at least as long as
  // this value. When empty, contains() refuses an Expr.
  PyRef pool;
};

// One component of a decomposition with the variable context of the call that made it. The context
// is stored once and serves both bases, so primary() and associated_prime() can each hand out a
// basis that accepts an Expr.
struct PrimaryComponentValue {
  // Holds two bases, `primary` and `associated_prime`; the accessors copy them out and leave this
  // value unchanged.
  ideal::PrimaryComponent component;
  std::vector<ExprId> vars;
  PyRef pool;
};

// The payload is the core polynomial alone, with no variable names and no pool. When polynomials
// from different sources meet, only their variable counts can be compared; whether position 0
// means the same variable in both is up to the caller.
struct GbPolyBinding {
  using Payload = poly::groebner::GbPoly;
  static constexpr const glue::ClassInfo& info = class_info("GbPoly");
  using Self = Ref<GbPolyBinding>;
  static PyRef is_zero(Self& self, CallArgs& a);
  static PyRef n_vars(Self& self, CallArgs& a);
  // Stands after the declarations because its initialiser takes their addresses, and a static
  // member's initialiser sees only the names declared above it.
  static constexpr glue::Method<GbPolyBinding> methods[] = {
      {.name = "is_zero", .signature = "($self)", .body = &is_zero, .stop = Stop::checks},
      {.name = "n_vars", .signature = "($self)", .body = &n_vars, .stop = Stop::checks},
  };
  static void slots(glue::SlotList& s);
};

// Instances come from three static methods. compute and compute_f5 start from expressions and keep
// the variable context; compute_raw starts from GbPoly objects and has none. The instance methods
// read the stored basis without changing it.
struct GroebnerBasisBinding {
  using Payload = GroebnerBasisValue;
  static constexpr const glue::ClassInfo& info = class_info("GroebnerBasis");
  using Self = Ref<GroebnerBasisBinding>;
  static PyRef compute(CallArgs& a);
  static PyRef compute_f5(CallArgs& a);
  static PyRef compute_raw(CallArgs& a);
  static PyRef reduce(Self& self, CallArgs& a);
  static PyRef contains(Self& self, CallArgs& a);
  // The rows with static_body are called without an instance and run their computation through
  // glue::core, hence Stop::released. reduce and contains work with the lock held and declare
  // Stop::checks; moving either onto glue::core means changing its row as well.
  static constexpr glue::Method<GroebnerBasisBinding> methods[] = {
      {.name = "compute",
       .signature = "(polys, vars, order=None)",
       .doc =
           "Compute a Gr\u00f6bner basis of the polynomial system `polys = 0` in `vars`.\n\n"
           "Each element of `polys` stands for p(vars) = 0; `vars` are the symbolic variables, "
           "which\n"
           "must be symbols. `order` is \"lex\" (the default), \"grevlex\" or \"grlex\". When "
           "\"lex\" is\n"
           "requested and the ideal is zero-dimensional, the grevlex-then-FGLM strategy is used\n"
           "automatically, which is much faster than direct lex Buchberger for systems of three or "
           "more\n"
           "variables.",
       .static_body = &compute, .stop = Stop::released | Stop::worker},
      {.name = "compute_f5",
       .signature = "(polys, vars, order=None)",
       .doc = "A Gr\u00f6bner basis by a signature-based (F5-style) reduction.\n\n"
              "`polys` and `vars` as for `compute`; `order` is \"lex\" (the default), \"grevlex\" "
              "or \"grlex\".",
       .static_body = &compute_f5, .stop = Stop::released | Stop::worker},
      {.name = "compute_raw",
       .signature = "(gb_polys, order=None)",
       .doc = "Low-level entry point: a basis of already converted `GbPoly` objects, skipping the\n"
              "conversion from expressions (for when the polynomial representation is already "
              "known, e.g.\n"
              "from a `MultiPoly` reconstruction). `order` is \"lex\" (the default), \"grevlex\" "
              "or \"grlex\";\n"
              "the same grevlex-then-FGLM strategy applies for \"lex\".",
       .static_body = &compute_raw, .stop = Stop::released | Stop::worker},
      {.name = "reduce", .signature = "($self, p)", .body = &reduce, .stop = Stop::checks},
      {.name = "contains",
       .signature = "($self, p)",
       .doc = "Test ideal membership.\n\nAccepts a `GbPoly` or an `Expr`; an `Expr` needs a basis "
              "created by\n"
              "`compute()`, so that the variable order is known.",
       .body = &contains, .stop = Stop::checks},
  };
  static void slots(glue::SlotList& s);
};

// No row here builds an instance; primary_decomposition creates them. Both methods return full
// GroebnerBasis objects, so a caller can go on with reduce() or contains() on the result.
struct PrimaryComponentBinding {
  using Payload = PrimaryComponentValue;
  static constexpr const glue::ClassInfo& info = class_info("PrimaryComponent");
  using Self = Ref<PrimaryComponentBinding>;
  static PyRef primary(Self& self, CallArgs& a);
  static PyRef associated_prime(Self& self, CallArgs& a);
  static constexpr glue::Method<PrimaryComponentBinding> methods[] = {
      {.name = "primary",
       .signature = "($self)",
       .doc = "Gr\u00f6bner basis of the primary component.",
       .body = &primary, .stop = Stop::checks},
      {.name = "associated_prime",
       .signature = "($self)",
       .doc = "Gr\u00f6bner basis of the associated prime (\u221aQ).",
       .body = &associated_prime, .stop = Stop::checks},
  };
  static void slots(glue::SlotList& s);
};

// The payload is the core chain itself, without variables or pool, so its polynomials come out as
// bare GbPoly objects. len() gives the number of polynomials, which is a separate figure from
// n_vars.
struct RegularChainBinding {
  using Payload = solver::regular_chains::RegularChain;
  static constexpr const glue::ClassInfo& info = class_info("RegularChain");
  using Self = Ref<RegularChainBinding>;
  static PyRef polys(Self& self, CallArgs& a);
  static PyRef n_vars(Self& self);
  static constexpr glue::Method<RegularChainBinding> methods[] = {
      {.name = "polys",
       .signature = "($self)",
       .doc = "Gr\u00f6bner-style polynomial tiles (GbPoly), ascending by main variable.",
       .body = &polys, .stop = Stop::checks},
  };
  // n_vars is an attribute here, read without parentheses, while on GbPoly it is a method. That is
  // why its function takes no CallArgs.
  static constexpr glue::Getter<RegularChainBinding> getters[] = {
      {.name = "n_vars", .get = &n_vars, .stop = Stop::checks}};
  static void slots(glue::SlotList& s);
};

}  // namespace corvenna::bindings
