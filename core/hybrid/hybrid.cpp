// corvenna/hybrid: event and hybrid-system records, their texts and transformations.
#include "core/hybrid/hybrid.hpp"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <algorithm>

#include "core/kernel/display.hpp"
#include "core/kernel/pool.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::hybrid {

namespace {

const char* direction_mark(std::int8_t direction) {
  switch (direction) {
    case 1: return "\u2191";
    case -1: return "\u2193";
    default: return "\u2195";  // 0: either way
  }
}

}  // namespace

// ---- Event -------------------------------------------------------------------------------------

Event Event::create(std::string_view name, ExprId condition,
                    std::vector<std::pair<ExprId, ExprId>> reset_map) {
  return Event{std::string(name), std::move(reset_map), condition, 0};
}

std::string Event::display(const ExprPool& pool) const {
  std::string out = "event '";
  out += name;
  out += "' ";
  out += direction_mark(direction);
  out += " [";
  out += kernel::to_plain(condition, pool);
  out += "]: ";
  if (reset_map.empty()) {
    out += "no reset";
    return out;
  }
  for (std::size_t k = 0; k < reset_map.size(); ++k) {
    if (k > 0) out += ", ";
    out += kernel::to_plain(reset_map[k].first, pool);
    out += " := ";
    out += kernel::to_plain(reset_map[k].second, pool);
  }
  return out;
}

std::vector<ExprId> Event::apply_reset(const std::vector<ExprId>& values,
                                       const std::vector<ExprId>& variables) const {
  absl::flat_hash_map<ExprId, ExprId> reset;
  reset.reserve(reset_map.size());
  for (const auto& [var, value] : reset_map) reset.insert_or_assign(var, value);
  const std::size_t n = std::min(values.size(), variables.size());
  std::vector<ExprId> out;
  out.reserve(n);
  for (std::size_t j = 0; j < n; ++j) {
    const auto hit = reset.find(variables[j]);
    out.push_back(hit != reset.end() ? hit->second : values[j]);
  }
  return out;
}

// ---- HybridODE ---------------------------------------------------------------------------------

HybridODE HybridODE::add_event(HybridODE system, Event event) {
  system.events.push_back(std::move(event));
  return system;
}

std::vector<ExprId> HybridODE::guards() const {
  std::vector<ExprId> out;
  out.reserve(events.size());
  for (const Event& e : events) out.push_back(e.condition);
  return out;
}

std::vector<ExprId> HybridODE::reset_variables() const {
  std::vector<ExprId> out;
  absl::flat_hash_set<ExprId> seen;
  for (const Event& e : events)
    for (const auto& pair : e.reset_map)
      if (seen.insert(pair.first).second) out.push_back(pair.first);
  return out;
}

bool HybridODE::guards_mention(ExprId s, const ExprPool& pool) const {
  return std::any_of(events.begin(), events.end(),
                     [&](const Event& e) { return expr_mentions(e.condition, s, pool); });
}

std::string HybridODE::display(const ExprPool& pool) const {
  std::string out = "Continuous dynamics:\n";
  out += ode.display(pool);
  if (events.empty()) return out;
  out += "\nEvents:";
  for (const Event& e : events) {
    out += "\n  ";
    out += e.display(pool);
  }
  return out;
}

HybridODE HybridODE::simplify_events(ExprPool& pool) const {
  // One memo for every expression of the call: guards and resets share sub-expressions.
  simplify::FixpointMemo memo(pool, simplify::default_rule_list());
  HybridODE out{ode, events};
  for (Event& e : out.events) {
    e.condition = simplify::simplify(e.condition, pool, memo).value;
    for (auto& pair : e.reset_map) pair.second = simplify::simplify(pair.second, pool, memo).value;
  }
  return out;
}

// ---- helpers -----------------------------------------------------------------------------------

bool expr_mentions(ExprId e, ExprId s, const ExprPool& pool) {
  return e == s || pool.contains_symbol(e, s);
}

int integer_sign_class(ExprId e, const ExprPool& pool) {
  const kernel::Integer* i = pool.node(e).as<kernel::Integer>();
  if (i == nullptr) return 3;
  const int sign = sgn(i->value);
  return sign == 0 ? 0 : (sign > 0 ? 1 : 2);
}

}  // namespace corvenna::hybrid
