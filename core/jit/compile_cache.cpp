/*
 * Builds the cache's keys and routes its non-template operations. The default-option forms pass a
 * fresh CompileOptions to the option-taking forms, and both compiling lookups end in
 * get_or_compile_by, which alone changes the counters. Queries and removals find an entry by the
 * same key, then ask matches whether it answers for this pool.
 */
#include "core/jit/compile_cache.hpp"

#include <utility>

namespace corvenna::jit {

CompileKey CompileCache::make_key(ExprId expr, std::span<const ExprId> inputs, const ExprPool& pool,
                                  const CompileOptions& options) {
  // Copies the ids, so a stored key outlives the caller's span; their order counts, so {x, y} and
  // {y, x} get separate entries.
  return CompileKey{&pool, expr, absl::InlinedVector<ExprId, 4>(inputs.begin(), inputs.end()),
                    options};
}

std::expected<CompileCache::Handle, JitError> CompileCache::get_or_compile(
    ExprId expr, std::span<const ExprId> inputs, const ExprPool& pool) {
  return get_or_compile_with_options(expr, inputs, pool, CompileOptions{});
}

std::expected<CompileCache::Handle, JitError> CompileCache::get_or_compile_with_options(
    ExprId expr, std::span<const ExprId> inputs, const ExprPool& pool,
    const CompileOptions& options) {
  // Capturing by reference works because the lambda runs, if at all, before get_or_compile_by
  // returns.
  return get_or_compile_by(expr, inputs, pool, options,
                           [&] { return jit_compile_with_options(expr, inputs, pool, options); });
}

bool CompileCache::contains(ExprId expr, std::span<const ExprId> inputs,
                            const ExprPool& pool) const {
  return contains_with_options(expr, inputs, pool, CompileOptions{});
}

bool CompileCache::contains_with_options(ExprId expr, std::span<const ExprId> inputs,
                                         const ExprPool& pool,
                                         const CompileOptions& options) const {
  auto it = entries_.find(make_key(expr, inputs, pool, options));
  // A stale entry gives false but stays in the map, so len() still counts it.
  return it != entries_.end() && it->second->function().matches(pool);
}

double CompileCache::hit_rate() const noexcept {
  const std::uint64_t total = compiles_ + hits_;
  // Converted before dividing: 1 hit and 3 compiles give 0.25, where integer division would give
  // 0.
  return total == 0 ? 0.0 : static_cast<double>(hits_) / static_cast<double>(total);
}

CompileCache::Handle CompileCache::remove(ExprId expr, std::span<const ExprId> inputs,
                                          const ExprPool& pool) {
  return remove_with_options(expr, inputs, pool, CompileOptions{});
}

CompileCache::Handle CompileCache::remove_with_options(ExprId expr, std::span<const ExprId> inputs,
                                                       const ExprPool& pool,
                                                       const CompileOptions& options) {
  auto it = entries_.find(make_key(expr, inputs, pool, options));
  if (it == entries_.end()) return nullptr;
  // Taken out before erase invalidates the iterator; h keeps the function alive for the matches
  // check.
  Handle h = std::move(it->second);
  entries_.erase(it);
  return h->function().matches(pool) ? h : nullptr;
}

}  // namespace corvenna::jit
