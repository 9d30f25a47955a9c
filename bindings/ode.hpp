// corvenna/bindings: the ODE and SensitivitySystem classes. Both keep the Python ExprPool their
// ids live in; every Expr or ODE they return refers to that pool.
#pragma once

#include "bindings/kernel.hpp"
#include "core/ode/sensitivity.hpp"
#include "core/ode/system.hpp"

namespace corvenna::bindings {

// What a Python ODE object holds. The expressions in `ode` are ids that mean something only in
// `pool`, so the two must be set together; the reference keeps the pool object alive as long as
// the system.
struct OdeValue {
  ode::ODE ode;
  PyRef pool;
};

// What a SensitivitySystem object holds: the extended system with its pool, and two plain counts
// that can be read without the pool.
struct SensitivitySystemValue {
  ode::ODE extended_ode;
  PyRef pool;
  std::uint64_t original_dim = 0;
  std::uint64_t n_params = 0;
};

struct ODEBinding {
  using Payload = OdeValue;
  // The class name is also the key by which module.cpp finds the class-table row for this binding,
  // so it must match that row.
  static constexpr const glue::ClassInfo& info = class_info("ODE");
  using Self = Ref<ODEBinding>;
  static PyRef create(CallArgs& a);
  static PyRef with_ic(Self& self, CallArgs& a);
  static PyRef order(Self& self, CallArgs& a);
  static PyRef is_autonomous(Self& self, CallArgs& a);
  static PyRef state_vars(Self& self, CallArgs& a);
  static PyRef rhs(Self& self, CallArgs& a);
  static PyRef derivatives(Self& self, CallArgs& a);
  static PyRef simplify_rhs(Self& self, CallArgs& a);
  // Python sees the names given here, not the C++ ones: `create` appears as `new`. It is entered
  // through static_body and has no $self; the other entries take the object through body.
  static constexpr glue::Method<ODEBinding> methods[] = {
      {.name = "new", .signature = "(state_vars, rhs, time_var)", .static_body = &create,
       .stop = Stop::checks},
      {.name = "with_ic", .signature = "($self, var, value)", .body = &with_ic,
       .stop = Stop::checks},
      {.name = "order", .signature = "($self)", .body = &order, .stop = Stop::checks},
      {.name = "is_autonomous", .signature = "($self)", .body = &is_autonomous,
       .stop = Stop::checks},
      {.name = "state_vars", .signature = "($self)", .body = &state_vars, .stop = Stop::checks},
      {.name = "rhs", .signature = "($self)", .body = &rhs, .stop = Stop::checks},
      {.name = "derivatives", .signature = "($self)", .body = &derivatives, .stop = Stop::checks},
      {.name = "simplify_rhs", .signature = "($self)", .body = &simplify_rhs, .stop = Stop::checks},
  };
  static void slots(glue::SlotList& s);
  // Returns the bare payload, whereas `create` wraps the same payload in a Python object itself.
  static Payload construct(CallArgs& a);
};

struct SensitivitySystemBinding {
  using Payload = SensitivitySystemValue;
  static constexpr const glue::ClassInfo& info = class_info("SensitivitySystem");
  using Self = Ref<SensitivitySystemBinding>;
  static PyRef extended_ode(Self& self);
  static PyRef original_dim(Self& self);
  static PyRef n_params(Self& self);
  // These are attributes, read without a call, as in `s.n_params`; the ODE class exposes its
  // values as methods, as in `ode.order()`.
  static constexpr glue::Getter<SensitivitySystemBinding> getters[] = {
      {.name = "extended_ode", .get = &extended_ode, .stop = Stop::checks},
      {.name = "original_dim", .get = &original_dim, .stop = Stop::checks},
      {.name = "n_params", .get = &n_params, .stop = Stop::checks},
  };
  static void slots(glue::SlotList& s);
};

// A new ODE object holding `ode` in the pool object.
PyRef new_ode(ode::ODE ode, PyObject* pool_object);

}  // namespace corvenna::bindings
