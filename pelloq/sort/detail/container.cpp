/*
 * Supplies the argument check and the element-term gathering that container sorts share. Problems
 * with a declaration come back as typecheck errors carrying a source span, while a missing term is
 * reported by a plain false.
 */
#include "pelloq/sort/detail/container.hpp"

#include <fmt/format.h>

#include "pelloq/sort/registry.hpp"

namespace pelloq::sort::detail {

std::string args_text(const std::vector<ast::Expr>& args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ", ";
    out += typechecking::expr_text(args[i]);
  }
  return out + "]";
}

std::expected<SortRef, typechecking::TypecheckError> single_sort_argument(
    const Registry& registry, InternedSymbol name, std::string_view presort,
    const std::vector<ast::Expr>& args, const Span& span) {
  using typechecking::TypecheckError;
  // The size test runs first, so args[0] is read only when it exists; likewise an empty list falls
  // back to the span of the whole declaration.
  if (args.size() != 1 || args[0].as_var() == nullptr) {
    return std::unexpected(TypecheckError::disallowed_sort(
        name, fmt::format("{} sort must have sort as argument. Got {}", presort, args_text(args)),
        args.empty() ? span : args[0].span()));
  }
  const auto& var = *args[0].as_var();
  const SortRef* element = registry.find_sort(var.name);
  if (element == nullptr)
    return std::unexpected(TypecheckError::undefined_sort(var.name, var.span));
  return *element;
}

// Terms keep the order of the values. On false, terms and cost still hold what was added before
// the failing value, so the caller must not use them as a complete result.
bool collect_best_terms(std::span<const Value> values, const SortRef& sort, Extractor& extractor,
                        TermDag& dag, std::vector<TermId>& terms, Cost& cost) {
  for (Value v : values) {
    auto best = extractor.find_best(v, dag, sort);
    if (!best) return false;
    cost = saturating_add(cost, best->cost);
    terms.push_back(best->term);
  }
  return true;
}

}  // namespace pelloq::sort::detail
