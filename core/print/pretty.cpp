#include "core/print/pretty.hpp"

#include <absl/container/flat_hash_map.h>

#include <array>

namespace corvenna::print {
namespace {

struct SymbolName {
  std::string_view name;
  std::string_view latex;
  std::string_view unicode;
};

// The 49 names: 24 Greek letters in both cases (no omicron), the misspelt "lamda", and infinity.
constexpr std::array<SymbolName, 49> kSymbolNames{{
    {"alpha", "\\alpha", "α"},     {"Alpha", "\\Alpha", "Α"},     {"beta", "\\beta", "β"},
    {"Beta", "\\Beta", "Β"},       {"gamma", "\\gamma", "γ"},     {"Gamma", "\\Gamma", "Γ"},
    {"delta", "\\delta", "δ"},     {"Delta", "\\Delta", "Δ"},     {"epsilon", "\\epsilon", "ε"},
    {"Epsilon", "\\Epsilon", "Ε"}, {"zeta", "\\zeta", "ζ"},       {"Zeta", "\\Zeta", "Ζ"},
    {"eta", "\\eta", "η"},         {"Eta", "\\Eta", "Η"},         {"theta", "\\theta", "θ"},
    {"Theta", "\\Theta", "Θ"},     {"iota", "\\iota", "ι"},       {"Iota", "\\Iota", "Ι"},
    {"kappa", "\\kappa", "κ"},     {"Kappa", "\\Kappa", "Κ"},     {"lambda", "\\lambda", "λ"},
    {"Lambda", "\\Lambda", "Λ"},   {"mu", "\\mu", "μ"},           {"Mu", "\\Mu", "Μ"},
    {"nu", "\\nu", "ν"},           {"Nu", "\\Nu", "Ν"},           {"xi", "\\xi", "ξ"},
    {"Xi", "\\Xi", "Ξ"},           {"pi", "\\pi", "π"},           {"Pi", "\\Pi", "Π"},
    {"rho", "\\rho", "ρ"},         {"Rho", "\\Rho", "Ρ"},         {"sigma", "\\sigma", "σ"},
    {"Sigma", "\\Sigma", "Σ"},     {"tau", "\\tau", "τ"},         {"Tau", "\\Tau", "Τ"},
    {"upsilon", "\\upsilon", "υ"}, {"Upsilon", "\\Upsilon", "Υ"}, {"phi", "\\phi", "φ"},
    {"Phi", "\\Phi", "Φ"},         {"chi", "\\chi", "χ"},         {"Chi", "\\Chi", "Χ"},
    {"psi", "\\psi", "ψ"},         {"Psi", "\\Psi", "Ψ"},         {"omega", "\\omega", "ω"},
    {"Omega", "\\Omega", "Ω"},     {"lamda", "\\lambda", "λ"},    {"inf", "\\infty", "∞"},
    {"oo", "\\infty", "∞"},
}};

const SymbolName* find_symbol_name(std::string_view name) noexcept {
  // Every symbol node of a printed expression asks, so the table is indexed once.
  static const absl::flat_hash_map<std::string_view, const SymbolName*> index = [] {
    absl::flat_hash_map<std::string_view, const SymbolName*> m;
    for (const SymbolName& s : kSymbolNames) m.emplace(s.name, &s);
    return m;
  }();
  // No table name is longer than 7 bytes or shorter than 2.
  if (name.size() < 2 || name.size() > 7) return nullptr;
  const auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

}  // namespace

std::optional<std::string_view> latex_symbol_name(std::string_view name) noexcept {
  if (const SymbolName* s = find_symbol_name(name)) return s->latex;
  return std::nullopt;
}

std::optional<std::string_view> unicode_symbol_name(std::string_view name) noexcept {
  if (const SymbolName* s = find_symbol_name(name)) return s->unicode;
  return std::nullopt;
}

}  // namespace corvenna::print
