// corvenna/bindings: the CertifiedSolution class of solve_numerical.
#pragma once

#include <vector>

#include "bindings/kernel.hpp"
#include "core/solver/homotopy.hpp"

namespace corvenna::bindings {

// One endpoint with the variable ids of the call and the pool object that owns them, so the
// record keeps its pool alive.
struct CertifiedSolutionValue {
  // The ids stored in this value have meaning only together with the pool it holds, so these
  // members have to be copied or moved as one unit.
  solver::CertifiedSolution record;
  std::vector<ExprId> vars;
  PyRef pool;
};

struct CertifiedSolutionBinding {
  using Payload = CertifiedSolutionValue;
  // Because this static reference is constexpr, the lookup by name runs at compile time, and the
  // string has to match the name under which class_info knows the class.
  static constexpr const glue::ClassInfo& info = class_info("CertifiedSolution");
  using Self = Ref<CertifiedSolutionBinding>;
  static PyRef to_dict(Self& self, CallArgs& a);
  static PyRef enclosures(Self& self, CallArgs& a);
  static PyRef coordinates(Self& self);
  static PyRef max_residual(Self& self);
  static PyRef smale_alpha(Self& self);
  static PyRef smale_certified(Self& self);
  // The bodies are static functions that take the borrowed object as an explicit self, so each row
  // can hold a plain function pointer. Neither row sets borrow, so both run under the table's
  // default.
  static constexpr glue::Method<CertifiedSolutionBinding> methods[] = {
      {.name = "to_dict",
       .signature = "($self)",
       .doc = "Map each variable `Expr` to its coordinate `float`, in the same `vars` order as "
              "`solve`.",
       .body = &to_dict, .stop = Stop::checks},
      {.name = "enclosures", .signature = "($self)", .body = &enclosures, .stop = Stop::checks},
  };
  // Getters are read as attributes, so their functions take self and no CallArgs.
  static constexpr glue::Getter<CertifiedSolutionBinding> getters[] = {
      {.name = "coordinates", .get = &coordinates, .stop = Stop::checks},
      {.name = "max_residual", .get = &max_residual, .stop = Stop::checks},
      {.name = "smale_alpha", .get = &smale_alpha, .stop = Stop::checks},
      {.name = "smale_certified", .get = &smale_certified, .stop = Stop::checks},
  };
  static void slots(glue::SlotList& s);
};

}  // namespace corvenna::bindings
