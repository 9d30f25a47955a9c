#include "core/primitive/registry.hpp"

#include <absl/strings/string_view.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "core/primitive/builtins.hpp"

namespace corvenna::primitive {

namespace {

// Abseil's string hash takes its own string_view, which is not std::string_view in every build.
absl::string_view key(std::string_view s) { return absl::string_view(s.data(), s.size()); }

}  // namespace

// ---- Capabilities text forms
// ---------------------------------------------------------------------

std::string Capabilities::list_text() const {
  std::string out = "[";
  bool first = true;
  for (const Flag& f : kFlags) {
    if ((bits_ & f.bit) == 0) continue;
    if (!first) out += ", ";
    out += f.short_name;
    first = false;
  }
  out += ']';
  return out;
}

std::string Capabilities::flag_names() const {
  std::string out;
  std::uint32_t named = 0;
  for (const Flag& f : kFlags) {
    named |= f.bit;
    if ((bits_ & f.bit) == 0) continue;
    if (!out.empty()) out += " | ";
    out += f.name;
  }
  if (const std::uint32_t rest = bits_ & ~named; rest != 0) {
    if (!out.empty()) out += " | ";
    out += fmt::format("0x{:x}", rest);
  }
  return out;
}

std::string Capabilities::debug_text() const { return bits_ == 0 ? "0x0" : flag_names(); }

namespace {

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(kSpace);
  return s.substr(b, e - b + 1);
}

std::optional<std::uint32_t> read_hex(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    v = v * 16 + static_cast<std::uint64_t>(d);
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

}  // namespace

std::optional<Capabilities> Capabilities::parse_flag_names(std::string_view text) {
  text = trim(text);
  Capabilities out;
  if (text.empty()) return out;
  while (true) {
    const auto bar = text.find('|');
    const std::string_view piece = trim(text.substr(0, bar));
    if (piece.empty()) return std::nullopt;
    if (piece.starts_with("0x")) {
      const auto bits = read_hex(piece.substr(2));
      if (!bits) return std::nullopt;
      out.insert(*bits);
    } else {
      const auto it = std::find_if(std::begin(kFlags), std::end(kFlags),
                                   [&](const Flag& f) { return f.name == piece; });
      if (it == std::end(kFlags)) return std::nullopt;
      out.insert(it->bit);
    }
    if (bar == std::string_view::npos) return out;
    text = text.substr(bar + 1);
  }
}

std::string Capabilities::binary_text() const { return fmt::format("{:b}", bits_); }
std::string Capabilities::octal_text() const { return fmt::format("{:o}", bits_); }
std::string Capabilities::hex_lower_text() const { return fmt::format("{:x}", bits_); }
std::string Capabilities::hex_upper_text() const { return fmt::format("{:X}", bits_); }

// ---- Primitive defaults: every optional operation is absent
// ---------------------------------------

std::optional<ExprId> Primitive::simplify(std::span<const ExprId>, ExprPool&) const {
  return std::nullopt;
}
std::optional<ExprId> Primitive::diff_forward(std::span<const ExprId>, ArgDerivative,
                                              ExprPool&) const {
  return std::nullopt;
}
std::optional<IdVec> Primitive::diff_reverse(std::span<const ExprId>, ExprId, ExprPool&) const {
  return std::nullopt;
}
std::optional<double> Primitive::numeric_f64(std::span<const double>) const { return std::nullopt; }
std::optional<ArbBall> Primitive::numeric_ball(std::span<const ArbBall>) const {
  return std::nullopt;
}
std::optional<std::string_view> Primitive::lean_theorem() const { return std::nullopt; }

// ---- probing
// --------------------------------------------------------------------------------------

Capabilities probe_capabilities(const Primitive& p) {
  Capabilities caps;

  // Several argument lists, so that a function answering only for two or three arguments, or only
  // for some values (EllipticK has none at 1.0), is still found.
  static constexpr std::array<double, 1> f1{1.0};
  static constexpr std::array<double, 2> f2{1.0, 2.0};
  static constexpr std::array<double, 3> f3{1.0, 2.0, 3.0};
  static constexpr std::array<double, 1> f4{0.5};
  static constexpr std::array<double, 2> f5{0.5, 0.3};
  static constexpr std::array<double, 3> f6{0.2, 0.3, 0.4};
  const std::array<std::span<const double>, 6> f64_lists{f1, f2, f3, f4, f5, f6};
  for (std::span<const double> args : f64_lists) {
    if (p.numeric_f64(args)) {
      caps.insert(Capabilities::NUMERIC_F64);
      break;
    }
  }

  const std::array<ArbBall, 2> balls{ArbBall::exact(1.0, 128), ArbBall::exact(2.0, 128)};
  if (p.numeric_ball(std::span(balls).first(1)) || p.numeric_ball(balls)) {
    caps.insert(Capabilities::NUMERIC_BALL);
  }

  {
    // The symbolic probes work in a pool of their own, dropped afterwards.
    ExprPool pool;
    const ExprId x = pool.symbol("_probe", kernel::Domain::Real);
    const ExprId y = pool.symbol("_probe_y", kernel::Domain::Real);
    const ExprId z = pool.symbol("_probe_z", kernel::Domain::Real);
    const std::array<ExprId, 3> xyz{x, y, z};
    const std::span<const ExprId> a1 = std::span(xyz).first(1);
    const std::span<const ExprId> a2 = std::span(xyz).first(2);
    const std::span<const ExprId> a3 = xyz;
    const std::array<std::pair<std::span<const ExprId>, ExprId>, 6> calls{
        {{a1, x}, {a2, x}, {a2, y}, {a3, x}, {a3, y}, {a3, z}}};
    for (const auto& [args, var] : calls) {
      // The arguments are symbols: 1 for the variable, 0 for the others.
      auto d_symbol = [&pool, var = var](ExprId a) -> std::optional<ExprId> {
        return pool.integer_i32(a == var ? 1 : 0);
      };
      if (p.diff_forward(args, d_symbol, pool)) {
        caps.insert(Capabilities::DIFF_FORWARD);
        break;
      }
    }
    for (const auto& [args, seed] : calls) {
      if (p.diff_reverse(args, seed, pool)) {
        caps.insert(Capabilities::DIFF_REVERSE);
        break;
      }
    }
    for (std::span<const ExprId> args : {a1, a2, a3}) {
      if (p.simplify(args, pool)) {
        caps.insert(Capabilities::SIMPLIFY);
        break;
      }
    }
  }

  if (p.lean_theorem()) caps.insert(Capabilities::LEAN_THEOREM);
  return caps;
}

// ---- the registry
// ---------------------------------------------------------------------------------

PrimitiveRegistry PrimitiveRegistry::new_empty() {
  PrimitiveRegistry r{EmptyTag{}};
  return r;
}

PrimitiveRegistry PrimitiveRegistry::with_builtins() {
  PrimitiveRegistry r{EmptyTag{}};
  for (auto& p : make_builtins()) r.register_primitive(std::move(p));
  return r;
}

PrimitiveRegistry::PrimitiveRegistry() : PrimitiveRegistry(with_builtins()) {}

void PrimitiveRegistry::register_primitive(std::unique_ptr<Primitive> primitive) {
  const Capabilities caps = probe_capabilities(*primitive);
  std::string name(primitive->name());
  entries_.insert_or_assign(std::move(name), Entry{std::move(primitive), caps});
}

const Primitive* PrimitiveRegistry::get(std::string_view name) const {
  const auto it = entries_.find(key(name));
  return it == entries_.end() ? nullptr : it->second.primitive.get();
}

bool PrimitiveRegistry::is_registered(std::string_view name) const {
  return entries_.contains(key(name));
}

Capabilities PrimitiveRegistry::capabilities(std::string_view name) const {
  const auto it = entries_.find(key(name));
  return it == entries_.end() ? Capabilities{} : it->second.capabilities;
}

std::optional<double> PrimitiveRegistry::numeric_f64(std::string_view name,
                                                     std::span<const double> args) const {
  const Primitive* p = get(name);
  return p == nullptr ? std::nullopt : p->numeric_f64(args);
}

std::optional<ExprId> PrimitiveRegistry::diff_forward(std::string_view name,
                                                      std::span<const ExprId> args,
                                                      ArgDerivative d_arg, ExprPool& pool) const {
  const Primitive* p = get(name);
  return p == nullptr ? std::nullopt : p->diff_forward(args, d_arg, pool);
}

std::optional<IdVec> PrimitiveRegistry::diff_reverse(std::string_view name,
                                                     std::span<const ExprId> args, ExprId seed,
                                                     ExprPool& pool) const {
  const Primitive* p = get(name);
  return p == nullptr ? std::nullopt : p->diff_reverse(args, seed, pool);
}

std::optional<ArbBall> PrimitiveRegistry::numeric_ball(std::string_view name,
                                                       std::span<const ArbBall> args) const {
  const Primitive* p = get(name);
  return p == nullptr ? std::nullopt : p->numeric_ball(args);
}

std::vector<PrimitiveRegistry::EntryRef> PrimitiveRegistry::iter() const {
  std::vector<EntryRef> out;
  out.reserve(entries_.size());
  for (const auto& [name, e] : entries_) out.push_back({name, *e.primitive, e.capabilities});
  return out;
}

std::vector<CoverageRow> PrimitiveRegistry::coverage_report() const {
  std::vector<CoverageRow> rows;
  rows.reserve(entries_.size());
  for (const auto& [name, e] : entries_) rows.push_back({name, e.capabilities});
  // std::string compares as unsigned bytes, a prefix first.
  std::sort(rows.begin(), rows.end(),
            [](const CoverageRow& a, const CoverageRow& b) { return a.name < b.name; });
  return rows;
}

// The Markdown table of the rows in their order: the header "| Primitive | simplify | diff_fwd |
// diff_rev | numeric_f64 | numeric_ball | lower_llvm | lean |", "\n", the separator
// "|---|---|---|---|---|---|---|---|", "\n", then the rows joined by "\n", each "| name" + " | ✓"
// or " | ✗" per flag in bit order + " |". No final line feed after a row (an empty list ends with
// the separator's line feed).
std::string PrimitiveRegistry::coverage_report_markdown() const {
  std::string out =
      "| Primitive | simplify | diff_fwd | diff_rev | numeric_f64 | numeric_ball | lower_llvm | "
      "lean "
      "|\n|---|---|---|---|---|---|---|---|\n";
  bool first = true;
  for (const CoverageRow& row : coverage_report()) {
    if (!first) out += '\n';
    first = false;
    out += "| ";
    out += row.name;
    for (const Capabilities::Flag& f : Capabilities::kFlags) {
      out += row.capabilities.contains(f.bit) ? " | \u2713" : " | \u2717";
    }
    out += " |";
  }
  return out;
}

const PrimitiveRegistry& GlobalRegistry::get() const {
  // A function-local static: built once under the language's one-time guard, then only read.
  static const PrimitiveRegistry registry = PrimitiveRegistry::with_builtins();
  return registry;
}

}  // namespace corvenna::primitive
