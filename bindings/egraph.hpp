// corvenna/bindings: the e-graph simplifier's configuration class.
#pragma once

#include "bindings/class_table.hpp"
#include "bindings/glue/class_object.hpp"
#include "core/simplify/egraph/egraph.hpp"

namespace corvenna::bindings {

// EgraphConfig: an immutable copy of the core record; getters only.
struct EgraphConfigBinding {
  using Payload = simplify::egraph::EgraphConfig;
  static constexpr const glue::ClassInfo& info = class_info("EgraphConfig");
  using Self = glue::Ref<EgraphConfigBinding>;
  static glue::PyRef shrink_iters(Self& self);
  static glue::PyRef explore_iters(Self& self);
  static glue::PyRef const_fold_iters(Self& self);
  // Gives an int or None, like iter_limit, while the three iteration counts are ints in every
  // case.
  static glue::PyRef node_limit(Self& self);
  static glue::PyRef iter_limit(Self& self);
  static glue::PyRef include_trig_rules(Self& self);
  static glue::PyRef include_log_exp_rules(Self& self);
  static glue::PyRef disjoint_schedule(Self& self);
  // Lists the fields in the same order as the argument positions 0 to 7 that construct reads, from
  // shrink_iters at 0 to disjoint_schedule at 7. Keep the two in step when a field is added.
  static constexpr glue::Getter<EgraphConfigBinding> getters[] = {
      {.name = "shrink_iters", .get = &shrink_iters, .stop = Stop::checks},
      {.name = "explore_iters", .get = &explore_iters, .stop = Stop::checks},
      {.name = "const_fold_iters", .get = &const_fold_iters, .stop = Stop::checks},
      {.name = "node_limit", .get = &node_limit, .stop = Stop::checks},
      {.name = "iter_limit", .get = &iter_limit, .stop = Stop::checks},
      {.name = "include_trig_rules", .get = &include_trig_rules, .stop = Stop::checks},
      {.name = "include_log_exp_rules", .get = &include_log_exp_rules, .stop = Stop::checks},
      {.name = "disjoint_schedule", .get = &disjoint_schedule, .stop = Stop::checks}};
  // Returns the bare record and not a Python object, so it only has to convert arguments. With
  // getters alone on the class, changing one setting means building a new configuration.
  static Payload construct(glue::CallArgs& a);
};

}  // namespace corvenna::bindings
