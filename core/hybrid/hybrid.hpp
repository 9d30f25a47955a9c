// corvenna/hybrid: hybrid systems, an explicit ODE together with discrete events.
//
// An Event is a named guard expression, the direction in which the guard is to cross zero and a
// reset map (variable := new value, in the order given). A HybridODE holds the continuous ODE and
// its events in the order they were added. Both are values over ids of one pool; nothing here
// detects or fires events or integrates in time: the records are symbolic, for callers that
// simulate them and for display.
//
//   Event bounce = Event::create("bounce", y, {{v, neg_v}});   // direction 0: either way
//   HybridODE h = HybridODE::add_event(HybridODE{std::move(ode), {}}, std::move(bounce));
//   std::string text = h.display(pool);  // "Continuous dynamics:\n  dy/dt = v\n...\nEvents:\n..."
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/kernel/expr.hpp"
#include "core/ode/system.hpp"

namespace corvenna::kernel {
class ExprPool;
}

namespace corvenna::hybrid {

using kernel::ExprId;
using kernel::ExprPool;

// ---- types -------------------------------------------------------------------------------------

struct Event {
  std::string name;
  std::vector<std::pair<ExprId, ExprId>> reset_map;  // (variable, new value), in order
  ExprId condition{};
  std::int8_t direction = 0;  // 0 either way, 1 rising, -1 falling

  // ---- construction ----
  // `Event::new`: the name copied, the reset map taken over, direction 0.
  [[nodiscard]] static Event create(std::string_view name, ExprId condition,
                                    std::vector<std::pair<ExprId, ExprId>> reset_map);

  // ---- queries ----
  // "event '{name}' {mark} [{condition}]: {resets}", the mark ↑ (1), ↓ (-1) or ↕ (anything
  // else), the resets "v := value" joined by ", " or "no reset" for an empty map.
  [[nodiscard]] std::string display(const ExprPool& pool) const;

  // ---- operations ----
  // One entry per index below min(|values|, |variables|): the map's value for variables[j] (a
  // later pair for the same variable wins) when it resets that variable, else values[j].
  [[nodiscard]] std::vector<ExprId> apply_reset(const std::vector<ExprId>& values,
                                                const std::vector<ExprId>& variables) const;

  bool operator==(const Event&) const = default;
};

struct HybridODE {
  ode::ODE ode;
  std::vector<Event> events;  // in the order added

  // ---- construction ----
  // The system with `event` appended.
  [[nodiscard]] static HybridODE add_event(HybridODE system, Event event);

  // ---- queries ----
  // The events' conditions, in event order.
  [[nodiscard]] std::vector<ExprId> guards() const;
  // The distinct reset variables, each at the place of its first occurrence (events in order,
  // pairs in order).
  [[nodiscard]] std::vector<ExprId> reset_variables() const;
  // Whether some condition is `s` or mentions it (expr_mentions).
  [[nodiscard]] bool guards_mention(ExprId s, const ExprPool& pool) const;
  // "Continuous dynamics:", the ODE's text (its lines already indented, possibly empty), then,
  // when there is an event, "Events:" and "  {event}" per event; joined by "\n", no trailing one.
  [[nodiscard]] std::string display(const ExprPool& pool) const;

  // ---- operations ----
  // A copy whose conditions and reset values went through the default simplifier (steps
  // dropped); names, directions, reset variables and the continuous part are kept as they are.
  [[nodiscard]] HybridODE simplify_events(ExprPool& pool) const;

  bool operator==(const HybridODE&) const = default;
};

// ---- helpers -----------------------------------------------------------------------------------

// Whether e is s or s occurs below it through the arguments of Add, Mul and Func and the base and
// exponent of Pow. Each distinct node is visited once per call.
[[nodiscard]] bool expr_mentions(ExprId e, ExprId s, const ExprPool& pool);

// 0 for the Integer 0, 1 for a positive Integer, 2 for a negative one, 3 for any other node.
[[nodiscard]] int integer_sign_class(ExprId e, const ExprPool& pool);

}  // namespace corvenna::hybrid
