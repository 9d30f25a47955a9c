// corvenna/bindings: the DAE and DaeIndexReduction classes. Both keep the Python ExprPool their
// ids live in; every DAE they return refers to that pool.
#pragma once

#include "bindings/kernel.hpp"
#include "core/dae/dae.hpp"
#include "core/diffalg/index_reduce.hpp"

namespace corvenna::bindings {

struct DaeValue {
  dae::DAE dae;
  // The ids inside dae have a meaning only together with this pool, so code that copies or moves
  // dae into another payload has to hand over the same pool with it.
  PyRef pool;
};

struct DaeIndexReductionValue {
  dae::DaeIndexReduction reduction;
  PyRef pool;
};

// A third payload that pairs ids with their pool: a DAE or expression taken out of result has to
// be wrapped with this pool and not with another one.
struct RosenfeldGroebnerResultValue {
  diffalg::RosenfeldGroebnerResult result;
  PyRef pool;
};

struct RosenfeldGroebnerResultBinding {
  using Payload = RosenfeldGroebnerResultValue;
  // A constexpr reference can bind only to an object with static storage, so class_info has to
  // give back a lasting entry and not a temporary. The lookup runs at compile time.
  static constexpr const glue::ClassInfo& info = class_info("RosenfeldGroebnerResult");
  using Self = Ref<RosenfeldGroebnerResultBinding>;
  // Listed in methods, so Python calls it with parentheses, while consistent, truncated and
  // prolongation_rounds stand in getters and are read as attributes. Moving a name between the two
  // tables changes the Python interface.
  static PyRef working_dae(Self& self, CallArgs& a);
  static PyRef final_basis(Self& self, CallArgs& a);
  static PyRef consistent(Self& self);
  static PyRef truncated(Self& self);
  static PyRef prolongation_rounds(Self& self);
  // The table has to stay below the functions it points to: the initializer of a static member
  // sees only the names declared earlier in the class.
  static constexpr glue::Method<RosenfeldGroebnerResultBinding> methods[] = {
      {.name = "working_dae", .signature = "($self)", .body = &working_dae, .stop = Stop::checks},
      {.name = "final_basis", .signature = "($self)", .body = &final_basis, .stop = Stop::checks},
  };
  static constexpr glue::Getter<RosenfeldGroebnerResultBinding> getters[] = {
      {.name = "consistent", .get = &consistent, .stop = Stop::checks},
      {.name = "truncated", .get = &truncated, .stop = Stop::checks},
      {.name = "prolongation_rounds", .get = &prolongation_rounds, .stop = Stop::checks},
  };
  static void slots(glue::SlotList& s);
};

struct DAEBinding {
  using Payload = DaeValue;
  static constexpr const glue::ClassInfo& info = class_info("DAE");
  using Self = Ref<DAEBinding>;
  // Bound as the static method "new", a name C++ reserves, hence the different C++ name. It is
  // entered as static_body and takes no Self, because no DAE object exists yet when it runs.
  static PyRef create(CallArgs& a);
  static PyRef n_equations(Self& self, CallArgs& a);
  static PyRef n_variables(Self& self, CallArgs& a);
  static constexpr glue::Method<DAEBinding> methods[] = {
      {.name = "new", .signature = "(equations, variables, derivatives, time_var)",
       .static_body = &create, .stop = Stop::checks},
      {.name = "n_equations", .signature = "($self)", .body = &n_equations, .stop = Stop::checks},
      {.name = "n_variables", .signature = "($self)", .body = &n_variables, .stop = Stop::checks},
  };
  static void slots(glue::SlotList& s);
};

struct DaeIndexReductionBinding {
  using Payload = DaeIndexReductionValue;
  static constexpr const glue::ClassInfo& info = class_info("DaeIndexReduction");
  using Self = Ref<DaeIndexReductionBinding>;
  static PyRef dae(Self& self, CallArgs& a);
  static PyRef rosenfeld_groebner_result(Self& self, CallArgs& a);
  static PyRef used_pantelides(Self& self);
  static PyRef used_rosenfeld_groebner(Self& self);
  // Designated initializers must follow the order in which the fields are declared, so .doc has to
  // stay between .signature and .body. Fields left out, such as .static_body here, get their
  // default.
  static constexpr glue::Method<DaeIndexReductionBinding> methods[] = {
      {.name = "dae",
       .signature = "($self)",
       .doc = "Pantelides-reduced DAE if Pantelides succeeded; else Rosenfeld working DAE.",
       .body = &dae, .stop = Stop::checks},
      {.name = "rosenfeld_groebner_result", .signature = "($self)",
       .body = &rosenfeld_groebner_result, .stop = Stop::checks},
  };
  static constexpr glue::Getter<DaeIndexReductionBinding> getters[] = {
      {.name = "used_pantelides", .get = &used_pantelides, .stop = Stop::checks},
      {.name = "used_rosenfeld_groebner", .get = &used_rosenfeld_groebner, .stop = Stop::checks},
  };
  static void slots(glue::SlotList& s);
};

}  // namespace corvenna::bindings
