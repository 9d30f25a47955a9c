/*
 * Combines run statistics and renders them as text. Merging copies one side and adds the other key
 * by key, so durations and match counts accumulate while first-seen order is kept. Formatting
 * gathers names from the separate timing maps and reads a missing entry as zero, so a rule or
 * ruleset present in only some maps still gets a full line.
 */
#include "pelloq/engine/run_report.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "pelloq/util/utf8.hpp"

namespace pelloq::engine {
namespace {

// Needs a value type with +=. Merging {r: 2} with {r: 3, s: 1} gives {r: 5, s: 1}.
template <class Map>
Map merge_map(const Map& a, const Map& b) {
  Map out = a;
  for (const auto& [k, v] : b) {
    if (auto* x = out.find(k)) {
      *x += v;
    } else {
      out.insert_or_assign(k, v);
    }
  }
  return out;
}

// Integer division drops the fraction: 1,999,999 ns counts as 1 ms.
std::int64_t whole_ms(Duration d) { return d.count() / 1'000'000; }
double seconds(Duration d) { return static_cast<double>(d.count()) / 1e9; }

Duration lookup(const DurationMap& m, InternedSymbol k) {
  const Duration* d = m.find(k);
  return d ? *d : Duration::zero();
}

// The rule name as a report shows it: line feeds as spaces, cut after 80 bytes (on a character
// boundary) with "...".
std::string report_name(std::string_view name) {
  std::string s(name);
  std::replace(s.begin(), s.end(), '\n', ' ');
  if (s.size() <= 80) return s;
  // s[80] is the first byte to be dropped. If it continues a character, the cut moves back to that
  // character's lead byte: a two-byte character at 79 and 80 is left out whole, and 79 bytes
  // remain before the dots.
  std::size_t cut = 80;
  while (cut > 0 && util::utf8::is_continuation(s[cut])) --cut;
  s.resize(cut);
  return s + "...";
}

}  // namespace

DurationMap merge_duration_map(const DurationMap& a, const DurationMap& b) {
  return merge_map(a, b);
}

RunReport RunReport::merged_with(const RunReport& a, const RunReport& b) {
  RunReport r;
  r.rule_search_time = merge_map(a.rule_search_time, b.rule_search_time);
  r.rule_apply_time = merge_map(a.rule_apply_time, b.rule_apply_time);
  r.ruleset_search_time = merge_map(a.ruleset_search_time, b.ruleset_search_time);
  r.rule_match_count = merge_map(a.rule_match_count, b.rule_match_count);
  r.ruleset_apply_time = merge_map(a.ruleset_apply_time, b.ruleset_apply_time);
  r.ruleset_rebuild_time = merge_map(a.ruleset_rebuild_time, b.ruleset_rebuild_time);
  r.updated = a.updated || b.updated;
  return r;
}

std::string fmt_run_report(const RunReport& report) {
  std::string out;
  util::InsertionOrderedSet<InternedSymbol> rules;
  for (const auto& [k, v] : report.rule_search_time) rules.insert(k);
  for (const auto& [k, v] : report.rule_apply_time) rules.insert(k);
  std::vector<InternedSymbol> sorted(rules.begin(), rules.end());
  // Each time is truncated before the sum, so 0.6 ms of search plus 0.6 ms of apply ranks as 0,
  // below a single 1 ms. Ties keep first-seen order.
  std::stable_sort(sorted.begin(), sorted.end(), [&](InternedSymbol x, InternedSymbol y) {
    return whole_ms(lookup(report.rule_search_time, x)) +
               whole_ms(lookup(report.rule_apply_time, x)) <
           whole_ms(lookup(report.rule_search_time, y)) +
               whole_ms(lookup(report.rule_apply_time, y));
  });
  for (InternedSymbol r : sorted) {
    // A rule without variables gets no match count from apply_rules, so it prints 0 even if it
    // fired.
    const std::size_t* count = report.rule_match_count.find(r);
    fmt::format_to(std::back_inserter(out),
                   "Rule {}: search {:.3f}s, apply {:.3f}s, num matches {}\n", report_name(r.str()),
                   seconds(lookup(report.rule_search_time, r)),
                   seconds(lookup(report.rule_apply_time, r)), count ? *count : 0);
  }
  util::InsertionOrderedSet<InternedSymbol> rulesets;
  for (const auto& [k, v] : report.ruleset_search_time) rulesets.insert(k);
  for (const auto& [k, v] : report.ruleset_apply_time) rulesets.insert(k);
  for (const auto& [k, v] : report.ruleset_rebuild_time) rulesets.insert(k);
  for (InternedSymbol r : rulesets) {
    fmt::format_to(std::back_inserter(out),
                   "Ruleset {}: search {:.3f}s, apply {:.3f}s, rebuild {:.3f}s\n", r.str(),
                   seconds(lookup(report.ruleset_search_time, r)),
                   seconds(lookup(report.ruleset_apply_time, r)),
                   seconds(lookup(report.ruleset_rebuild_time, r)));
  }
  return out;
}

}  // namespace pelloq::engine
