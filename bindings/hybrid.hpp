// corvenna/bindings: the Event and HybridODE classes. Both keep the Python ExprPool their ids
// live in: an event records the pool of its condition, so a system refuses an event of another
// pool instead of reading its ids in the wrong pool.
#pragma once

#include "bindings/kernel.hpp"
#include "core/hybrid/hybrid.hpp"

namespace corvenna::bindings {

struct EventValue {
  hybrid::Event event;
  PyRef pool;
};

struct HybridOdeValue {
  hybrid::HybridODE system;
  PyRef pool;
};

struct EventBinding {
  using Payload = EventValue;
  static constexpr const glue::ClassInfo& info = class_info("Event");
  using Self = Ref<EventBinding>;
  static PyRef create(CallArgs& a);
  static PyRef rising(Self& self, CallArgs& a);
  static PyRef falling(Self& self, CallArgs& a);
  static constexpr glue::Method<EventBinding> methods[] = {
      {.name = "new", .signature = "(name, condition, reset_map)", .static_body = &create,
       .stop = Stop::checks},
      {.name = "rising", .signature = "($self)", .body = &rising, .borrow = glue::Borrow::Exclusive,
       .stop = Stop::checks},
      {.name = "falling", .signature = "($self)", .body = &falling,
       .borrow = glue::Borrow::Exclusive, .stop = Stop::checks},
  };
  static void slots(glue::SlotList& s);
};

struct HybridODEBinding {
  using Payload = HybridOdeValue;
  static constexpr const glue::ClassInfo& info = class_info("HybridODE");
  using Self = Ref<HybridODEBinding>;
  static PyRef create(CallArgs& a);
  static PyRef add_event(Self& self, CallArgs& a);
  static PyRef n_events(Self& self, CallArgs& a);
  static PyRef guards(Self& self, CallArgs& a);
  static constexpr glue::Method<HybridODEBinding> methods[] = {
      {.name = "new", .signature = "(ode)", .static_body = &create, .stop = Stop::checks},
      {.name = "add_event", .signature = "($self, event)", .body = &add_event,
       .stop = Stop::checks},
      {.name = "n_events", .signature = "($self)", .body = &n_events, .stop = Stop::checks},
      {.name = "guards", .signature = "($self)", .body = &guards, .stop = Stop::checks},
  };
  static void slots(glue::SlotList& s);
};

}  // namespace corvenna::bindings
