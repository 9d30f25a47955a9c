/*
 * Turns rewrite steps and their side conditions into text, in a readable and a compact form. The
 * readable form writes expressions through write_plain and needs the pool their ids belong to; the
 * compact form prints each id's debug() and needs none. One helper writes a readable condition, so
 * it looks the same alone and inside a log.
 */
#include "core/kernel/derivation.hpp"

#include <fmt/format.h>

#include "core/kernel/display.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::kernel {

namespace {

void write_condition(std::string& out, const SideCondition& c, const ExprPool& pool) {
  write_plain(out, c.expr, pool);
  switch (c.kind) {
    case SideCondition::Kind::NonZero: out.append(" ≠ 0"); return;
    case SideCondition::Kind::Positive: out.append(" > 0"); return;
    case SideCondition::Kind::InDomain:
      out.append(" ∈ ");
      out.append(display(c.domain));
      return;
  }
}

}  // namespace

std::string SideCondition::display(const ExprPool& pool) const {
  std::string out;
  write_condition(out, *this, pool);
  return out;
}

std::string SideCondition::display_tagged() const {
  switch (kind) {
    case Kind::NonZero: return fmt::format("nonzero({})", expr.debug());
    case Kind::Positive: return fmt::format("positive({})", expr.debug());
    case Kind::InDomain:
      // Qualified because plain display would find the member function here, not the namespace's
      // overload for domains.
      return fmt::format("in_domain({}, {})", expr.debug(), kernel::display(domain));
  }
  return {};
}

// Appends to out without clearing it. A step with one condition gives "step 1: rule applied to a →
// b  [c ≠ 0]", and further conditions follow on the same line.
void write_step_log(std::string& out, std::span<const RewriteStep> steps, const ExprPool& pool) {
  if (steps.empty()) {
    out.append("(no steps)");
    return;
  }
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const RewriteStep& s = steps[i];
    // Separating before every step but the first leaves no trailing newline.
    if (i > 0) out.push_back('\n');
    fmt::format_to(std::back_inserter(out), "step {}: {} applied to ", i + 1, s.rule);
    write_plain(out, s.before, pool);
    out.append(" → ");
    write_plain(out, s.after, pool);
    for (const SideCondition& c : s.side_conditions) {
      out.append("  [");
      write_condition(out, c, pool);
      out.push_back(']');
    }
  }
}

std::string step_log_text(std::span<const RewriteStep> steps, const ExprPool& pool) {
  std::string out;
  write_step_log(out, steps, pool);
  return out;
}

// Keeps the order of conds; empty input gives an empty vector, with no placeholder text.
std::vector<std::string> side_condition_texts(std::span<const SideCondition> conds,
                                              const ExprPool& pool) {
  std::vector<std::string> out;
  out.reserve(conds.size());
  for (const SideCondition& c : conds) out.push_back(c.display(pool));
  return out;
}

// Side conditions are left out here, so steps differing only in them print alike.
std::string step_log_compact(std::span<const RewriteStep> steps) {
  if (steps.empty()) return "(no steps)";
  std::string out;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (i > 0) out.push_back('\n');
    fmt::format_to(std::back_inserter(out), "step {}: {} ({} → {})", i + 1, steps[i].rule,
                   steps[i].before.debug(), steps[i].after.debug());
  }
  return out;
}

}  // namespace corvenna::kernel
