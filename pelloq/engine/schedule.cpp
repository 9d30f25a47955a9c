// Rebuilding, rule search and application, schedules and the run loop.
#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "core/base/cancel.hpp"
#include "pelloq/ast/print.hpp"
#include "pelloq/engine/egraph.hpp"
#include "pelloq/util/fatal.hpp"
#include "pelloq/util/log.hpp"

namespace pelloq::engine {
namespace log = util::log;
using Clock = std::chrono::steady_clock;

namespace {

Duration since(Clock::time_point t) {
  return std::chrono::duration_cast<Duration>(Clock::now() - t);
}

// Adds rather than assigns, so a ruleset reached twice through combined ones sums its times.
void add_time(DurationMap& m, InternedSymbol k, Duration d) { m[k] += d; }

// How many matches ahead of the one being applied the apply loop starts lookups.
constexpr std::size_t kPrefetchAhead = 16;

}  // namespace

// Repeats passes until one changes nothing, since a change in one table can make rows of another
// outdated. Each pass rebuilds tables first, then runs the merges that need an action program.
// Returns the changes summed over the passes, 0 if there was nothing to do.
std::expected<std::size_t, EngineError> EGraph::rebuild() {
  unionfind.promote_stale_ids();
  std::size_t total = 0;
  std::vector<std::pair<InternedSymbol, std::vector<function::DeferredMerge>>> deferred;
  std::vector<Value> merge_stack;
  std::vector<std::uint32_t> written;
  for (;;) {
    std::size_t changes = 0;
    deferred.clear();
    // Merged rows inserted in this pass carry this stamp; step_rules raises the timestamp only
    // after rebuild returns.
    const Timestamp ts = timestamp;
    auto rebuild_one = [&](std::size_t position) -> std::expected<void, EngineError> {
      auto& [name, f] = functions.at_index(position);
      auto r = f.rebuild(unionfind, ts);
      if (!r)
        return std::unexpected(
            EngineError::merge_error(r.error().function, r.error().first, r.error().second));
      changes += r->updates;
      if (!r->deferred.empty()) deferred.emplace_back(name, std::move(r->deferred));
      return {};
    };
    // Tables that were not written and hold no retired id have nothing to rebuild, so without
    // unions only the written ones are visited (in declaration order, like the full pass).
    written.clear();
    // Takes the list of written tables and leaves the log empty, so writes made during this pass
    // are gathered for the next one.
    written.swap(writes_.log->written);
    // A full pass is needed when ids are stale, because any table may hold one, and when tables
    // must be attached to the log again under their current positions.
    if (writes_.relink || unionfind.has_stale_ids()) {
      for (std::size_t i = 0; i < functions.size(); ++i) {
        function::Function& f = functions.at_index(i).second;
        if (writes_.relink) f.attach_write_log(writes_.log, static_cast<std::uint32_t>(i));
        f.unlist();
      }
      writes_.relink = false;
      for (std::size_t i = 0; i < functions.size(); ++i)
        if (auto r = rebuild_one(i); !r) return std::unexpected(std::move(r.error()));
    } else {
      // Dropping duplicates keeps a table listed twice from being rebuilt twice in the pass.
      std::sort(written.begin(), written.end());
      written.erase(std::unique(written.begin(), written.end()), written.end());
      for (std::uint32_t p : written)
        if (p < functions.size()) functions.at_index(p).second.unlist();
      for (std::uint32_t p : written) {
        if (p >= functions.size()) continue;
        if (auto r = rebuild_one(p); !r) return std::unexpected(std::move(r.error()));
      }
    }
    // These merges wait until the tables of this pass are rebuilt, as their programs run against
    // the whole e-graph and may write to it.
    for (auto& [name, merges] : deferred) {
      const std::uint64_t unions_before = unionfind.union_count();
      function::Function* f = functions.find(name);
      if (f->merge_fn.kind == function::MergeKind::Program) {
        // Holding a share of the program keeps it alive while it runs, whatever happens to the
        // function entry.
        std::shared_ptr<const actions::ActionProgram> program = f->merge_fn.program;
        for (const function::DeferredMerge& m : merges) {
          merge_stack.clear();
          // Merge programs read the old value from slot 0 and the new one from slot 1.
          const Value subst[2] = {m.old_value, m.new_value};
          if (auto r = actions::run_actions(*this, merge_stack, subst, *program); !r)
            return std::unexpected(std::move(r.error()));
          if (merge_stack.empty()) util::fatal("merges should produce a value");
          // The function is looked up again by name instead of through f, because the program that
          // just ran had access to the whole e-graph.
          functions.find(name)->insert_row(m.inputs, merge_stack.back(), ts, true);
        }
      }
      f = functions.find(name);
      // The counter is read and reset together, so the next pass doesn't count these updates
      // again.
      const std::size_t counted = f->updates;
      f->updates = 0;
      changes += counted + (unionfind.union_count() - unions_before);
    }
    log::debug(log::kTargetPelloq, "{} rebuilds?", changes);
    unionfind.promote_stale_ids();
    total += changes;
    // Unions count as changes too, so the loop ends only after a pass with neither row updates nor
    // unions from merge programs.
    if (changes == 0) return total;
  }
}

// Walks the schedule tree recursively; only Run nodes do work, through step_rules. The first error
// ends the walk, and the reports gathered so far are discarded.
std::expected<RunReport, EngineError> EGraph::run_schedule(const core::ResolvedSchedule& schedule) {
  using S = core::ResolvedSchedule;
  switch (schedule.kind()) {
    case S::Kind::Run: {
      const auto& r = std::get<S::Run>(schedule.node);
      return step_rules(r.span, r.config.ruleset, r.config.until ? &*r.config.until : nullptr);
    }
    case S::Kind::Sequence: {
      RunReport report;
      // Each member runs even if the one before it changed nothing, unlike the passes of Repeat.
      for (const S& inner : std::get<S::Sequence>(schedule.node).schedules) {
        auto r = run_schedule(inner);
        if (!r) return r;
        report = RunReport::merged_with(report, *r);
      }
      return report;
    }
    case S::Kind::Repeat: {
      const auto& rep = std::get<S::Repeat>(schedule.node);
      RunReport report;
      for (std::uint64_t i = 0; i < rep.count; ++i) {
        auto r = run_schedule(*rep.inner);
        if (!r) return r;
        // The flag must come from this pass alone. merged_with ORs the flags, so the merged report
        // would stay true after one productive pass. With a count of 5, a third pass without
        // changes is the last; a count of 0 yields an empty report.
        const bool updated = r->updated;
        report = RunReport::merged_with(report, *r);
        if (!updated) break;
      }
      return report;
    }
    case S::Kind::Saturate: {
      const auto& sat = std::get<S::Saturate>(schedule.node);
      RunReport report;
      // There is no limit on passes: the loop ends on an error or when the inner schedule reports
      // no change.
      for (;;) {
        auto r = run_schedule(*sat.inner);
        if (!r) return r;
        const bool updated = r->updated;
        report = RunReport::merged_with(report, *r);
        if (!updated) break;
      }
      return report;
    }
  }
  return RunReport{};
}

// One iteration: rebuild, test the until facts, search the rules, then apply their matches. The
// order matters, since search has to see tables already brought up to date with earlier unions.
std::expected<RunReport, EngineError> EGraph::step_rules(
    const ast::Span& span, InternedSymbol ruleset, const std::vector<core::ResolvedFact>* until) {
  // Each Run node passes through here, so a long Repeat or Saturate reaches this check once per
  // step.
  corvenna::cancel::check();
  RunReport report;
  const auto start = Clock::now();
  auto updates = rebuild();
  if (!updates) {
    log::record(log::Level::Error, log::kTargetPelloq,
                "Unsoundness detected during rebuild. Exiting: {}", updates.error().text());
    return std::unexpected(std::move(updates.error()));
  }
  if (log::enabled(log::Level::Debug, log::kTargetPelloq)) {
    log::debug(log::kTargetPelloq, "database size: {}", database_size());
    log::debug(log::kTargetPelloq, "Made {} updates", *updates);
  }
  add_time(report.ruleset_rebuild_time, ruleset, since(start));
  // Separates rows written by the rebuild from those the actions are about to write. Starting at
  // 5, the rebuild stamps 5, the actions stamp 6, and the increment at the end leaves 7 for the
  // next rebuild.
  timestamp += 1;
  if (until != nullptr) {
    if (check_facts(span, *until)) {
      if (log::enabled(log::Level::Info, log::kTargetPelloq)) {
        std::string facts;
        for (std::size_t i = 0; i < until->size(); ++i) {
          if (i > 0) facts += '\n';
          facts += ast::to_text((*until)[i]);
        }
        log::info(log::kTargetPelloq, "Breaking early because of facts:\n {}!", facts);
      }
      // This report still has updated == false, so an enclosing Repeat or Saturate that runs only
      // this step stops as well.
      return report;
    }
  }
  // Taken after the rebuild, so unions made there don't count as progress of the rules.
  const std::uint64_t unions_before = unionfind.union_count();
  RunReport iteration;
  MatchMap& matches = match_scratch_.matches;
  // Searching finishes for the whole ruleset before anything is applied, so no rule's matches
  // depend on what another rule writes in the same iteration.
  if (auto r = search_rules(ruleset, span, iteration, matches); !r)
    return std::unexpected(std::move(r.error()));
  if (auto r = apply_rules(ruleset, iteration, matches); !r)
    return std::unexpected(std::move(r.error()));
  bool updated = false;
  // A table whose newest stamp has reached the current timestamp was written after the rebuild.
  // Unions are compared separately, because an action may unite ids without adding a row.
  for (const auto& [name, f] : functions) {
    if (f.nodes.max_ts() >= timestamp) {
      updated = true;
      break;
    }
  }
  iteration.updated = updated || unionfind.union_count() != unions_before;
  RunReport result = RunReport::merged_with(report, iteration);
  if (log::enabled(log::Level::Debug, log::kTargetPelloq))
    log::debug(log::kTargetPelloq, "database size: {}", database_size());
  timestamp += 1;
  return result;
}

// Fills one match buffer per rule and writes no rows itself; apply_rules consumes the buffers
// afterwards. Combined rulesets recurse into their members.
std::expected<void, EngineError> EGraph::search_rules(InternedSymbol name, const ast::Span& span,
                                                      RunReport& report, MatchMap& matches) {
  const Ruleset* rs = rulesets.find(name);
  if (rs == nullptr) return std::unexpected(EngineError::no_such_ruleset(name, span));
  const auto start = Clock::now();
  if (const auto* combined = std::get_if<Ruleset::Combined>(&rs->node)) {
    // A combined ruleset may list itself, directly or through others (members are looked up
    // only now); searching it would never end.
    if (std::find(expanding_.begin(), expanding_.end(), name) != expanding_.end()) {
      // The error returns past the pop_back of the outer calls, so the path is emptied here. Names
      // left behind would make a later run report a cycle that isn't there.
      expanding_.clear();
      return std::unexpected(
          EngineError::message(fmt::format("Combined ruleset {} contains itself", name)));
    }
    const std::vector<InternedSymbol> members = combined->members;
    expanding_.push_back(name);
    for (InternedSymbol m : members) {
      if (auto r = search_rules(m, span, report, matches); !r) {
        expanding_.clear();
        return r;
      }
    }
    // Only the current path is tracked: a combined ruleset reachable through two different members
    // is searched twice without counting as a cycle.
    expanding_.pop_back();
    // This time includes the members' searches, which are also recorded under their own names, so
    // ruleset times overlap and don't add up to a total.
    add_time(report.ruleset_search_time, name, since(start));
    return {};
  }
  const auto rules = std::get<Ruleset::Rules>(rs->node).rules;  // a snapshot
  for (const auto& [rule_name, rule] : rules) {
    const auto t0 = Clock::now();
    // The key joins ruleset and rule, so a rule name used in two rulesets has two histories. A
    // rule that hasn't run yet starts from 0.
    const std::uint32_t* last = rule_last_run.find(rule_key(name, rule_name));
    const Timestamp t = last ? *last : 0;
    // The rule's buffer from the previous iteration is refilled, keeping its capacity.
    RuleMatches& found = matches[rule_key(name, rule_name)];
    // A stored match is as wide as the list of slots the rule reads, which can be less than the
    // number of query variables.
    const std::span<const std::uint32_t> slots(rule->read_slots);
    found.reset(slots.size());
    const std::size_t n = rule->query.vars.size();
    run_query(rule->query, t, false, [&](std::span<const Value> tuple) {
      if (tuple.size() != n) util::fatal("match tuple of the wrong length");
      found.push(tuple, slots);
      return true;
    });
    const Duration d = since(t0);
    if (log::enabled(log::Level::Trace, log::kTargetPelloq)) {
      log::record(log::Level::Trace, log::kTargetPelloq, "Searched for {} in {:.3f}s ({} results)",
                  rule_name, static_cast<double>(d.count()) / 1e9, found.count() * n);
    }
    add_time(report.rule_search_time, rule_name, d);
  }
  add_time(report.ruleset_search_time, name, since(start));
  return {};
}

// Must follow search_rules for the same ruleset in the same iteration. That call has already
// rejected unknown names and cycles, which is why a missing ruleset is fatal here and the
// recursion has no cycle check.
std::expected<void, EngineError> EGraph::apply_rules(InternedSymbol name, RunReport& report,
                                                     MatchMap& matches) {
  const Ruleset* rs = rulesets.find(name);
  if (rs == nullptr) util::fatal(fmt::format("ruleset {} vanished between search and apply", name));
  const auto start = Clock::now();
  if (const auto* combined = std::get_if<Ruleset::Combined>(&rs->node)) {
    const std::vector<InternedSymbol> members = combined->members;
    for (InternedSymbol m : members) {
      if (auto r = apply_rules(m, report, matches); !r) return r;
    }
    add_time(report.ruleset_apply_time, name, since(start));
    return {};
  }
  const auto rules = std::get<Ruleset::Rules>(rs->node).rules;
  std::vector<Value> values;
  std::vector<Value> prefetch_stack;
  for (const auto& [rule_name, rule] : rules) {
    const RuleMatches* found = matches.find(rule_key(name, rule_name));
    if (found == nullptr) util::fatal(fmt::format("rule {} was not searched", rule_name));
    const std::size_t n = rule->query.vars.size();
    const std::size_t count = found->count();
    if (n > 0) report.rule_match_count[rule_name] += count;
    // Recorded even without matches, and before the actions run; rows they write at this timestamp
    // are therefore not older than the recorded run.
    rule_last_run.insert_or_assign(rule_key(name, rule_name), timestamp);
    const auto t0 = Clock::now();
    auto fail = [&](EngineError e) -> std::expected<void, EngineError> {
      log::record(log::Level::Error, log::kTargetPelloq, "error while running actions for {}: {}",
                  rule_name, e.text());
      return std::unexpected(std::move(e));
    };
    // Without variables the matches are all alike, so the program runs once however many were
    // found.
    if (n == 0) {
      if (count > 0) {
        values.clear();
        if (auto r = actions::run_actions(*this, values, {}, rule->program); !r)
          return fail(std::move(r.error()));
      }
    } else {
      // The width may be 0 although the query has variables, when none of them is read; then there
      // is no match data to prefetch.
      const std::size_t w = found->width();
      // A program of no table call has nothing to prefetch; one of a single call only the
      // first: looking it up a second time ahead would double the lookups.
      const std::size_t calls = actions::leading_calls(rule->program);
      const std::size_t ahead1 = calls >= 1 ? count : 0;
      const std::size_t ahead2 = calls >= 2 ? count : 0;
      // With 1000 matches and two leading calls, m = 0 starts the first call of match 32 and the
      // second of match 16, and fetches the buffer of match 64. From m = 968 on, the first of
      // these bounds fails and that look-ahead stops.
      for (std::size_t m = 0; m < count; ++m) {
        // Matches ahead start their lookups now: the second table call of one kPrefetchAhead
        // ahead, the first of one twice as far.
        if (m + 2 * kPrefetchAhead < ahead1)
          actions::prefetch_actions(*this, prefetch_stack, found->at(m + 2 * kPrefetchAhead),
                                    rule->program, 1);
        if (m + kPrefetchAhead < ahead2)
          actions::prefetch_actions(*this, prefetch_stack, found->at(m + kPrefetchAhead),
                                    rule->program, 2);
        // The match buffer is far larger than the caches: its lines are fetched before the
        // look-ahead above reads them.
        if (w > 0 && m + 4 * kPrefetchAhead < count)
          __builtin_prefetch(found->at(m + 4 * kPrefetchAhead).data());
        // The stack is shared between matches, so what the previous run left on it must go first.
        values.clear();
        if (auto r = actions::run_actions(*this, values, found->at(m), rule->program); !r)
          return fail(std::move(r.error()));
      }
    }
    // Also reached with no matches, so a searched rule gets an apply entry; a failing rule returns
    // before this and gets none.
    add_time(report.rule_apply_time, rule_name, since(t0));
  }
  add_time(report.ruleset_apply_time, name, since(start));
  return {};
}

}  // namespace pelloq::engine
