// corvenna/poly: a memo of expression conversions for the length of one call.
//
// The integrator's strategies each convert the integrand again. While a ConversionCacheScope is
// alive on a thread, the conversions that look it up keep their results by (expression,
// variable, kind) in the scope's pool, and a second conversion of the same key copies the first
// result. Pool nodes never change, so a result stays right while the scope lives; it ends with
// the call that opened it, also when an interrupt (cancel::Interrupted) unwinds that call. With no
// scope open a lookup is one thread-local load and a branch.
//
//   ConversionCacheScope conversions(pool);                       // at the top of the call
//
//   std::optional<QPoly> qpoly_from_expr(ExprId e, ExprId var, const ExprPool& pool) {
//     if (ConversionMemo<std::optional<QPoly>> memo(ConversionKind::QPoly, e, var, pool); memo)
//       return memo.get([&] { return qpoly_from_expr(e, var, pool); });
//     ...                                                         // the conversion itself
//
// get() runs the conversion once per key: the call it makes finds its own key being converted,
// so its memo is off and the body runs. A scope opened while one serves the same pool leaves the
// outer one in charge (the nested integrate calls share it). At most kMaxEntries results are
// kept; past that, conversions run unmemoised.
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <utility>

#include <absl/container/flat_hash_map.h>

#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::poly {

enum class ConversionKind : std::uint8_t { QPoly, RatFn, Fraction };

class ConversionCacheScope {
 public:
  static constexpr std::size_t kMaxEntries = 4096;

  explicit ConversionCacheScope(const kernel::ExprPool& pool) noexcept
      : pool_(&pool), previous_(active_) {
    if (previous_ == nullptr || previous_->pool_ != &pool) active_ = this;
  }
  ~ConversionCacheScope() {
    if (active_ == this) active_ = previous_;
  }
  ConversionCacheScope(const ConversionCacheScope&) = delete;
  ConversionCacheScope& operator=(const ConversionCacheScope&) = delete;

 private:
  template <typename T>
  friend class ConversionMemo;

  struct Key {
    std::uint32_t expr;
    std::uint32_t var;
    ConversionKind kind;
    bool operator==(const Key&) const = default;
    template <typename H>
    friend H AbslHashValue(H h, const Key& k) {
      return H::combine(std::move(h), k.expr, k.var, k.kind);
    }
  };

  static inline thread_local ConversionCacheScope* active_ = nullptr;

  const kernel::ExprPool* pool_;
  ConversionCacheScope* previous_;
  absl::flat_hash_map<Key, std::any> entries_;  // an empty value: being converted now
};

// The lookup of one conversion; false when no scope serves the pool, when this key is being
// converted further up the stack, or when the scope is full.
template <typename T>
class ConversionMemo {
 public:
  ConversionMemo(ConversionKind kind, kernel::ExprId expr, kernel::ExprId var,
                 const kernel::ExprPool& pool)
      : key_{expr.value, var.value, kind} {
    ConversionCacheScope* s = ConversionCacheScope::active_;
    if (s == nullptr || s->pool_ != &pool) return;
    if (auto it = s->entries_.find(key_); it != s->entries_.end()) {
      if (!it->second.has_value()) return;  // the call below our own get()
      hit_ = std::any_cast<T>(&it->second);
    } else if (s->entries_.size() >= ConversionCacheScope::kMaxEntries) {
      return;
    }
    scope_ = s;
  }

  explicit operator bool() const noexcept { return scope_ != nullptr; }

  // The kept result, or convert()'s, which is kept. A conversion that throws keeps nothing.
  template <typename F>
  T get(F&& convert) {
    if (hit_ != nullptr) return *hit_;
    auto& entries = scope_->entries_;
    entries.try_emplace(key_);
    struct Forget {  // unless the result is kept, the mark goes, also on unwinding
      decltype(entries)& e;
      const ConversionCacheScope::Key& k;
      bool kept = false;
      ~Forget() {
        if (!kept) e.erase(k);
      }
    } forget{entries, key_};
    T result = std::forward<F>(convert)();
    entries.find(key_)->second = result;  // convert() may have rehashed the map
    forget.kept = true;
    return result;
  }

 private:
  ConversionCacheScope::Key key_;
  ConversionCacheScope* scope_ = nullptr;
  const T* hit_ = nullptr;
};

}  // namespace corvenna::poly
