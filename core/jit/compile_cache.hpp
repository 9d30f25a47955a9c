// corvenna/jit: CompileCache, compiled functions kept by what they were compiled from.
//
// Compiling the same expression over the same inputs a second time costs one lookup. Within one
// pool the same expression always has the same id, so a key is the expression's id, the ordered
// input ids and the compile options, together with the pool they belong to. The cache counts
// lookups that missed (each followed by one compile) and lookups that hit.
//
//   CompileCache cache;
//   auto f = cache.get_or_compile(pool.pow(x, two), std::array{x}, pool);   // compiles
//   auto g = cache.get_or_compile(pool.pow(x, two), std::array{x}, pool);   // hit: g == f
//   cache.len();        // 1;  cache.compiles() == 1, cache.hits() == 1, cache.hit_rate() == 0.5
//
// Pools: ids mean nothing outside their pool, so keys carry the pool's address, and equal ids
// of two pools never share an entry. A pool's address can be taken again by a pool created after
// it is gone, so a lookup that finds an entry also checks that the function's copied nodes are the
// nodes the pool holds under those ids (one comparison per copied node, no compile, no walk of the
// pool's graph). An entry left by a vanished pool thus never answers for another pool's
// expression: it is compiled again in place, and that lookup counts as a compile.
//
// Handles: entries are shared, atomically counted handles (std::shared_ptr). Removing or clearing
// entries never invalidates a function a caller still holds.
//
// Thread safety: no lock inside. get_or_compile*, remove* and clear need exclusive access;
// contains* and the getters need shared access.
#pragma once

#include <absl/container/flat_hash_map.h>
#include <absl/container/inlined_vector.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <utility>

#include "core/jit/compiled.hpp"
#include "core/jit/error.hpp"

namespace corvenna::jit {

// --- types ---------------------------------------------------------------------------------------

// What a cached function was compiled from. Equal when the pool, the expression, the input list
// (length and elements in order) and the options (the optional value and the mode) are equal; the
// hash covers exactly these fields.
struct CompileKey {
  const ExprPool* pool = nullptr;
  ExprId expr;
  absl::InlinedVector<ExprId, 4> inputs;
  CompileOptions options;

  friend bool operator==(const CompileKey&, const CompileKey&) = default;
  template <typename H>
  friend H AbslHashValue(H h, const CompileKey& k) {
    return H::combine(std::move(h), k.pool, k.expr, k.inputs, k.options);
  }
};

class CompileCache {
 public:
  using Handle = std::shared_ptr<const CompiledFn>;

  // An empty cache; both counters 0.
  CompileCache() = default;

  // --- lookups that may compile (exclusive access) ---

  // get_or_compile_with_options with the default options.
  [[nodiscard]] std::expected<Handle, JitError> get_or_compile(ExprId expr,
                                                               std::span<const ExprId> inputs,
                                                               const ExprPool& pool);

  // An entry for the key whose function matches the pool: hits + 1 and another handle to it.
  // Otherwise compiles + 1 and jit_compile_with_options; a compiled function is stored under the
  // key (replacing an entry a vanished pool left there) and returned; a JitError is returned
  // unchanged and nothing is stored. An id outside the pool stops as compile does.
  [[nodiscard]] std::expected<Handle, JitError> get_or_compile_with_options(
      ExprId expr, std::span<const ExprId> inputs, const ExprPool& pool,
      const CompileOptions& options);

  // get_or_compile_with_options with compile() in place of its jit_compile_with_options(expr,
  // inputs, pool, options), which compile() must return: the cache is read before compile() runs
  // and written after it returns, never during it, so the caller may run it under other
  // conditions (such as with a host lock released) while it keeps this cache to itself. When
  // compile() throws, the attempt stays counted and the entries are as they were.
  template <class Compile>
  [[nodiscard]] std::expected<Handle, JitError> get_or_compile_by(
      ExprId expr, std::span<const ExprId> inputs, const ExprPool& pool,
      const CompileOptions& options, Compile&& compile);

  // --- queries (shared access; no counter changes) ---

  // Whether an entry exists for the key with the default options / with `options` (and answers
  // for this pool).
  [[nodiscard]] bool contains(ExprId expr, std::span<const ExprId> inputs,
                              const ExprPool& pool) const;
  [[nodiscard]] bool contains_with_options(ExprId expr, std::span<const ExprId> inputs,
                                           const ExprPool& pool,
                                           const CompileOptions& options) const;

  [[nodiscard]] std::size_t len() const noexcept { return entries_.size(); }
  [[nodiscard]] bool is_empty() const noexcept { return entries_.empty(); }
  [[nodiscard]] std::uint64_t compiles() const noexcept { return compiles_; }
  [[nodiscard]] std::uint64_t hits() const noexcept { return hits_; }
  // hits / (compiles + hits), or 0.0 while both are 0.
  [[nodiscard]] double hit_rate() const noexcept;

  // --- removal (exclusive access; counters are kept) ---

  // Removes the key's entry and returns its function; nullptr when there was none. An entry a
  // vanished pool left under the key is dropped, and nullptr returned.
  Handle remove(ExprId expr, std::span<const ExprId> inputs, const ExprPool& pool);
  Handle remove_with_options(ExprId expr, std::span<const ExprId> inputs, const ExprPool& pool,
                             const CompileOptions& options);

  // Drops every entry; compiles and hits keep their values.
  void clear() noexcept { entries_.clear(); }

 private:
  static CompileKey make_key(ExprId expr, std::span<const ExprId> inputs, const ExprPool& pool,
                             const CompileOptions& options);

  absl::flat_hash_map<CompileKey, Handle> entries_;
  std::uint64_t compiles_ = 0;
  std::uint64_t hits_ = 0;
};

template <class Compile>
std::expected<CompileCache::Handle, JitError> CompileCache::get_or_compile_by(
    ExprId expr, std::span<const ExprId> inputs, const ExprPool& pool,
    const CompileOptions& options, Compile&& compile) {
  CompileKey key = make_key(expr, inputs, pool, options);
  if (auto it = entries_.find(key); it != entries_.end() && it->second->function().matches(pool)) {
    ++hits_;
    return it->second;
  }
  ++compiles_;
  std::expected<CompiledFn, JitError> compiled = compile();
  if (!compiled) {
    entries_.erase(key);  // a vanished pool's entry answers for no one
    return std::unexpected(std::move(compiled.error()));
  }
  Handle h = std::make_shared<const CompiledFn>(std::move(*compiled));
  entries_.insert_or_assign(std::move(key), h);
  return h;
}

}  // namespace corvenna::jit
