// pelloq/engine: statistics of rule runs.
//
// A RunReport records, per rule and per ruleset, how long searching, applying and rebuilding
// took and how many matches the actions received, and whether the database changed. Each
// iteration of the run loop makes one; nested schedules merge theirs; the engine keeps the total
// of all runs and the latest one.
//
//   RunReport total = RunReport::merged_with(old_total, report);
//   fmt_run_report(total)   // "Rule r: search 0.001s, apply 0.000s, num matches 3\n..."
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "pelloq/util/ordered_map.hpp"
#include "pelloq/util/symbol.hpp"

namespace pelloq::engine {

using util::InternedSymbol;
using Duration = std::chrono::nanoseconds;
using DurationMap = util::InsertionOrderedMap<InternedSymbol, Duration>;

struct RunReport {
  DurationMap rule_search_time;
  DurationMap rule_apply_time;
  DurationMap ruleset_search_time;
  util::InsertionOrderedMap<InternedSymbol, std::size_t> rule_match_count;
  DurationMap ruleset_apply_time;
  DurationMap ruleset_rebuild_time;
  bool updated = false;

  // RunReport::merged_with: a's entries, then b's added in (new keys appended in b's order).
  [[nodiscard]] static RunReport merged_with(const RunReport& a, const RunReport& b);
};

// merge_duration_map.
[[nodiscard]] DurationMap merge_duration_map(const DurationMap& a, const DurationMap& b);

// fmt_run_report: one line per rule, sorted stably by whole milliseconds of search plus apply,
// then one line per ruleset in first-seen order; the empty text for an empty report.
[[nodiscard]] std::string fmt_run_report(const RunReport& report);

}  // namespace pelloq::engine
