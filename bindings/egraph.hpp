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
  static glue::PyRef node_limit(Self& self);
  static glue::PyRef iter_limit(Self& self);
  static glue::PyRef include_trig_rules(Self& self);
  static glue::PyRef include_log_exp_rules(Self& self);
  static glue::PyRef disjoint_schedule(Self& self);
  static constexpr glue::Getter<EgraphConfigBinding> getters[] = {
      {.name = "shrink_iters", .get = &shrink_iters},
      {.name = "explore_iters", .get = &explore_iters},
      {.name = "const_fold_iters", .get = &const_fold_iters},
      {.name = "node_limit", .get = &node_limit},
      {.name = "iter_limit", .get = &iter_limit},
      {.name = "include_trig_rules", .get = &include_trig_rules},
      {.name = "include_log_exp_rules", .get = &include_log_exp_rules},
      {.name = "disjoint_schedule", .get = &disjoint_schedule}};
  static Payload construct(glue::CallArgs& a);
};

}  // namespace corvenna::bindings
