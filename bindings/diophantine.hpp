// corvenna/bindings: the DiophantineSolution class, a record of ready-made Python objects.
#pragma once

#include "bindings/kernel.hpp"

namespace corvenna::bindings {

// Needs no pool field of its own, because each Expr stored here was created with its pool. All
// Python objects are built once, when the equation is solved, and the getters read from them
// without going back to the solver.
struct DiophantineRecord {
  std::string kind;
  // Unset fields hold None.
  PyRef parameter, parametric, points, pell_d, fundamental, pell_n, pell_particular, pell_unit;
};

struct DiophantineSolutionBinding {
  using Payload = DiophantineRecord;
  static constexpr const glue::ClassInfo& info = class_info("DiophantineSolution");
  using Self = Ref<DiophantineSolutionBinding>;
  static PyRef kind(Self& self);
  static PyRef parameter(Self& self);
  static PyRef parametric(Self& self);
  static PyRef points(Self& self);
  static PyRef pell_d(Self& self);
  // A tuple (x, y), set only for the fundamental Pell case. The generalized case leaves it None
  // and fills pell_n, pell_particular and pell_unit instead, so a caller should look at kind
  // before unpacking it.
  static PyRef fundamental(Self& self);
  static PyRef pell_n(Self& self);
  static PyRef pell_particular(Self& self);
  static PyRef pell_unit(Self& self);
  static constexpr glue::Getter<DiophantineSolutionBinding> getters[] = {
      {.name = "kind", .get = &kind, .stop = Stop::checks},
      {.name = "parameter", .get = &parameter, .stop = Stop::checks},
      {.name = "parametric", .get = &parametric, .stop = Stop::checks},
      {.name = "points", .get = &points, .stop = Stop::checks},
      {.name = "pell_d", .get = &pell_d, .stop = Stop::checks},
      {.name = "fundamental", .get = &fundamental, .stop = Stop::checks},
      {.name = "pell_n", .get = &pell_n, .stop = Stop::checks},
      {.name = "pell_particular", .get = &pell_particular, .stop = Stop::checks},
      {.name = "pell_unit", .get = &pell_unit, .stop = Stop::checks}};
  static void slots(glue::SlotList& s);
};

}  // namespace corvenna::bindings
