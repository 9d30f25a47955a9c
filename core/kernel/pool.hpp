// corvenna/kernel: ExprPool, the one hash-consed store of expression nodes.
//
// Every node enters through ExprPool::intern, which returns the id of an equal node already present
// or appends the node under the next id. Nodes are never changed or removed, so an id and its node
// stay valid for the life of the pool. Reading a node by id takes no lock: the store is a sequence
// of buckets of doubling size whose slots never move, and the count of appends is raised (release
// order) only after the new node is written, so an id below it is readable. Interning takes the
// pool's one lock, the intern index.
//
// The constructors do only small canonicalisations: `add` sorts its arguments by id, `mul` sorts
// them when every argument is commutative, rationals are reduced, floats rounded. Flattening and
// folding are the simplifier's work.
//
//   ExprPool pool;
//   ExprId x = pool.symbol("x", Domain::Real);
//   ExprId e = pool.add({x, pool.integer_i32(1)});              // (x + 1)
//   pool.with_node(e, [](const ExprNode& n) { return n.as<Add>()->args.size(); });   // 2
//
// Thread safety: any number of threads may intern and read at the same time. Builders take the pool
// by `ExprPool&` (interning needs no exclusive access); readers by `const ExprPool&`.
#pragma once

#include <absl/base/attributes.h>
#include <absl/functional/function_ref.h>

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/kernel/expr.hpp"

namespace corvenna::kernel {

// The exact value of an Integer or Rational node, keeping which of the two it is.
using Number = std::variant<mpz_class, mpq_class>;

class ExprPool {
 public:
  // --- store and index ------------------------------------------------------------------------

  // An empty pool with fresh random hash keys; no slot storage is reserved until the first append.
  ExprPool();
  ~ExprPool();
  // A pool is shared by reference (its slots are read lock-free and must not move).
  ExprPool(const ExprPool&) = delete;
  ExprPool& operator=(const ExprPool&) = delete;

  // The id of the node equal to `node` if the pool holds one (the given node is dropped), else
  // `node` is appended under the next id. One hash of the node (no child descent) and one probe of
  // the index on a hit. Child ids must have been issued by this pool; nothing checks this.
  ExprId intern(ExprNode node);

  // A deep copy of the node of `id`, for callers that keep it. No lock. An id not (yet) in the pool
  // stops the operation with "ExprPool: ExprId out of range".
  ExprNode get(ExprId id) const;

  // The borrowing accessor: the stored node of `id`, in place, without copy and without lock.
  // The reference stays valid as long as the pool lives (slots never move). Same stop as get().
  const ExprNode& node(ExprId id) const ABSL_ATTRIBUTE_LIFETIME_BOUND {
    if (!published(id)) [[unlikely]]
      fatal_out_of_range();
    return slot_at(id.value)->node();
  }

  // Applies `f` to the stored node of `id` and returns its result (see node()).
  template <typename F>
  decltype(auto) with_node(ExprId id, F&& f) const {
    return std::invoke(std::forward<F>(f), node(id));
  }

  // The node kind of `id` (a read through the accessor).
  NodeKind kind(ExprId id) const { return node(id).kind(); }

  // The number of completed appends; the ids 0 .. len()-1 are all readable.
  std::size_t len() const noexcept { return len_.load(std::memory_order_acquire); }
  bool is_empty() const noexcept { return len() == 0; }

  // --- constructors (each builds one node and interns it) -------------------------------------

  // Commutative Symbol with the name copied / taken over.
  ExprId symbol(std::string_view name, Domain domain);
  ExprId symbol_owned(std::string&& name, Domain domain);
  // Symbol "∞" of domain Positive (positive infinity); Symbol "I" of domain Complex.
  ExprId pos_infinity();
  ExprId imaginary_unit();

  ExprId integer_i32(std::int32_t v);
  ExprId integer_i64(std::int64_t v);
  ExprId integer(mpz_class v);

  // Rational in lowest terms with a positive denominator; stays a Rational when the denominator
  // becomes 1. A zero denominator stops the operation with "division by zero" before interning.
  ExprId rational_i32(std::int32_t num, std::int32_t den);
  ExprId rational_i64(std::int64_t num, std::int64_t den);
  ExprId rational(mpz_class num, mpz_class den);
  // The Rational -num/den, canonical; same stop for a zero denominator.
  ExprId neg_rational(const mpz_class& num, mpz_class den);
  // The same nodes as integer() and rational() of borrowed values, which are hashed and compared
  // in place: a value is copied only when its node is new. rational_from reduces a numerator and
  // denominator of a word each on the stack and hands any larger pair to rational(), which
  // reduces it (or stops for a zero denominator).
  ExprId integer_from(mpz_srcptr v);
  ExprId rational_from(mpz_srcptr num, mpz_srcptr den);
  // The Rational num/den of a pair in lowest terms with a positive denominator, as FLINT keeps an
  // fmpq, read in place. The form is the caller's to ensure, as for intern() of a Rational node:
  // nothing reduces or checks it.
  ExprId rational_in_lowest_terms(mpz_srcptr num, mpz_srcptr den);

  // Float of `x` rounded to nearest at `prec` bits (NaN and infinities kept). Precision 0 stops
  // with "precision out of range", a precision of 2^31 or more with "overflow", and one past the
  // number limit (kMaxNumberBits) with "precision out of range".
  ExprId float_(double x, std::uint32_t prec);

  // Add with the ids sorted ascending (insertion sort up to 20, a general sort beyond); duplicates
  // kept, nothing flattened, any length accepted.
  ExprId add(IdVec args);
  // Mul; the ids are sorted ascending exactly when every argument is commutative (checked in
  // argument order, stopping at the first non-commutative one), else kept in the given order.
  ExprId mul(IdVec args);
  ExprId pow(ExprId base, ExprId exp);
  // Func with the name copied / taken over / copied from a borrowed string.
  ExprId func(std::string_view name, IdVec args);
  ExprId func_owned(std::string&& name, IdVec args);
  ExprId func_cloned_name(const std::string& name, IdVec args);
  // Piecewise with the (condition, value) pairs in the given order.
  ExprId piecewise(std::vector<Branch> branches, ExprId default_value);
  // Predicate of any kind over the ids in the given order (arity not checked).
  ExprId predicate(PredicateKind kind, IdVec args);
  ExprId lt(ExprId a, ExprId b);
  ExprId le(ExprId a, ExprId b);
  ExprId gt(ExprId a, ExprId b);
  ExprId ge(ExprId a, ExprId b);
  ExprId pred_eq(ExprId a, ExprId b);
  ExprId pred_ne(ExprId a, ExprId b);
  ExprId pred_and(IdVec args);
  ExprId pred_or(IdVec args);
  ExprId pred_not(ExprId a);
  ExprId pred_true();
  ExprId pred_false();
  ExprId forall(ExprId var, ExprId body);
  ExprId exists(ExprId var, ExprId body);
  ExprId big_o(ExprId arg);
  ExprId root_sum(ExprId poly, ExprId var, ExprId expr);

  // Whether the node is the Symbol "I" of domain Complex (the commutative flag is not looked at).
  bool is_imaginary_unit(ExprId id) const;

  // --- queries (read-only; no lock; an id outside the pool stops with the out-of-range text) ---

  // The arguments of Add, Mul and Func, [base, exp] of Pow; empty for every other kind.
  IdVec children(ExprId id) const;
  // The same as children().
  IdVec args(ExprId id) const;
  // As children(), plus [arg] for BigO.
  IdVec operands(ExprId id) const;
  // Whether `target` occurs strictly below `id` through the arguments of Add, Mul, Func and the
  // base and exponent of Pow (other kinds are not entered). `id` itself is not compared, so
  // "depends on" is `id == target || contains_symbol(id, target)`.
  bool contains_symbol(ExprId id, ExprId target) const;

  // True when every Symbol reached (through every kind; RootSum's bound variable excepted) has its
  // commutative flag set; numbers are commutative. O(1): the flag is kept per node at interning.
  bool is_commutative(ExprId id) const {
    if (!published(id)) [[unlikely]]
      fatal_out_of_range();
    return flag_at(id.value);
  }
  // The negation of is_commutative().
  bool has_noncommutative(ExprId id) const { return !is_commutative(id); }

  // Symbol names, each a new text; the fallback for any other node in the function's name.
  std::optional<std::string> symbol_name_opt(ExprId id) const;
  std::string symbol_name_or_x(ExprId id) const;
  std::string symbol_name_or_y(ExprId id) const;
  std::string symbol_name_or_empty(ExprId id) const;
  std::string symbol_name_or_x_indexed(ExprId id, std::size_t n) const;  // "x3"
  std::string symbol_name_or_y_indexed(ExprId id, std::size_t n) const;
  std::string symbol_name_or_p_indexed(ExprId id, std::size_t n) const;

  // A copy of an Integer's value; nothing otherwise.
  std::optional<mpz_class> as_integer(ExprId id) const;
  // The exact rational of an Integer (over 1) or Rational; nothing otherwise (floats included).
  std::optional<mpq_class> as_rational(ExprId id) const;
  // The value of an Integer or Rational keeping the kind; nothing otherwise.
  std::optional<Number> as_number(ExprId id) const;
  // The value of an Integer that fits a signed 64-bit integer; nothing otherwise.
  std::optional<std::int64_t> as_i64(ExprId id) const;

  // Tests of the Integer nodes 0, 1, 2, -1 (a Rational 1/1 is not one).
  bool is_zero(ExprId id) const;
  bool is_one(ExprId id) const;
  bool is_two(ExprId id) const;
  bool is_minus_one(ExprId id) const;
  bool is_symbol(ExprId id) const;
  // +∞: the pool's infinity node, or a commutative Symbol named "∞" of domain Real. A "∞" of
  // any other domain (Complex, the default of a user's symbol, included) is an ordinary symbol.
  // Every subsystem decides infinity here, by this test alone.
  bool is_pos_infinity(ExprId id) const;
  // A Func "exp" with exactly the one argument `x`.
  bool is_exp_of(ExprId id, ExprId x) const;
  // The argument of a Func named `name` with exactly one argument; nothing otherwise.
  std::optional<ExprId> single_arg_of(ExprId id, std::string_view name) const;

 private:
  // A slot is one cache line holding one node: a read touches the line of its node alone. The
  // commutative flags sit apart, one byte a slot after the bucket's slots, where those of many
  // neighbours share a line.
  struct alignas(64) Slot {
    unsigned char storage[sizeof(ExprNode)];

    const ExprNode& node() const noexcept {
      return *std::launder(reinterpret_cast<const ExprNode*>(storage));
    }
    ExprNode& node() noexcept { return *std::launder(reinterpret_cast<ExprNode*>(storage)); }
  };
  static_assert(sizeof(Slot) == 64, "a node fills one cache line; a larger one needs a new layout");

  // Bucket b holds kFirstBucket << b slots; 27 buckets cover all 2^32 ids.
  static constexpr std::uint64_t kFirstBucketLog = 6;
  static constexpr std::uint64_t kFirstBucket = std::uint64_t{1} << kFirstBucketLog;
  static constexpr std::size_t kBuckets = 27;

  // The bucket and offset of an id: j is never 0, so its top bit is one bit scan (no zero test as
  // in std::bit_width), and the offset is j without that bit.
  // On x86-64 the scan is written out: the builtin's int result costs a sign extension at every
  // read where the result indexes an array.
  static std::size_t top_bit(std::uint64_t j) noexcept {
#if defined(__x86_64__)
    std::uint64_t top;
    asm("bsrq %1, %0" : "=r"(top) : "rm"(j));
    return top;
#else
    return static_cast<std::size_t>(63 - __builtin_clzll(j));
#endif
  }
  static std::pair<std::size_t, std::size_t> locate(std::uint32_t id) noexcept {
    const std::uint64_t j = std::uint64_t{id} + kFirstBucket;
    const std::size_t top = top_bit(j);
    return {top - kFirstBucketLog, static_cast<std::size_t>(j ^ (std::uint64_t{1} << top))};
  }

  // Every read of a node goes through here. The bucket of top bit t keeps its base address less
  // 2^t slots (and flags), so the address of id is that plus j slots: no offset to split off.
  // Only ids below len() are looked up, whose buckets are in place.
  const Slot* slot_at(std::uint32_t id) const noexcept {
    const std::uint64_t j = std::uint64_t{id} + kFirstBucket;
    return reinterpret_cast<const Slot*>(slot_bias_[top_bit(j)] + j * sizeof(Slot));
  }
  bool flag_at(std::uint32_t id) const noexcept {
    const std::uint64_t j = std::uint64_t{id} + kFirstBucket;
    return *reinterpret_cast<const bool*>(flag_bias_[top_bit(j)] + j);
  }
  // The acquire load of len() orders the read after the node's writing and its bucket's setting.
  bool published(ExprId id) const noexcept {
    return id.value < len_.load(std::memory_order_acquire);
  }

  [[noreturn]] static void fatal_out_of_range();
  // The block of bucket index b (its slots, then a flag byte for each), and its return once the
  // nodes in it are destroyed.
  static Slot* acquire_bucket(std::size_t b);
  static void release_bucket(std::size_t b, Slot* bucket) noexcept;

  // The commutative flag of a published child; an id the pool does not hold counts as commutative.
  bool child_flag(ExprId c) const noexcept { return !published(c) || flag_at(c.value); }
  // Whether every node interned so far is commutative, as in most pools: then the builders read
  // no child's flag. Cleared before the first non-commutative node is published, so a builder
  // holding the id of such a node (which happens after its interning) sees it cleared.
  bool all_commutative_so_far() const noexcept {
    return all_commutative_.load(std::memory_order_relaxed);
  }

  // The index holds (id, hash) entries and finds candidates by a precomputed hash; a node is
  // compared against the slot of its candidate id, so each node is stored once, in its slot.
  // An entry keeps 32 bits of the node's hash: eight bytes an entry halve what a resize moves,
  // and the bits still tell almost every non-equal candidate apart without reading its slot.
  struct IndexEntry {
    std::uint32_t tag;  // the id + 1; 0 marks an empty entry
    std::uint32_t hash;
  };
  struct NodeKey {
    const ExprNode* node;
    std::uint32_t hash;
  };
  // The key of an Add or Mul over `ids`, or a Pow with `ids` = [base, exp], and of a Func: the
  // builders probe with these, so a node already present is found without building one.
  struct IdsKey {
    NodeKind kind;
    std::span<const ExprId> ids;
    std::uint32_t hash;
  };
  struct FuncKey {
    std::string_view name;
    std::span<const ExprId> ids;
    std::uint32_t hash;
  };
  // The key of an Integer (den null) or a Rational of borrowed values, hashed as ExprNode::hash
  // hashes the node they make.
  struct NumberKey {
    mpz_srcptr num;
    mpz_srcptr den;
    std::uint32_t hash;
  };
  static constexpr std::uint32_t fold_hash(std::size_t h) noexcept {
    return static_cast<std::uint32_t>(h ^ (h >> 32));
  }
  // An entry's home is the top bits of its hash times an odd constant, which spreads the 32 kept
  // bits over them.
  static constexpr std::size_t spread_hash(std::uint32_t h) noexcept {
    return std::size_t{h} * 0x9E3779B97F4A7C15ULL;
  }
  // Whether the node of `id` is the node of the key (the hashes already agree).
  bool same_node(std::uint32_t id, const NodeKey& k) const noexcept;
  bool same_node(std::uint32_t id, const IdsKey& k) const noexcept;
  bool same_node(std::uint32_t id, const FuncKey& k) const noexcept;
  bool same_node(std::uint32_t id, const NumberKey& k) const noexcept;
  NumberKey number_key(mpz_srcptr num, mpz_srcptr den) const noexcept;
  // A new table of `capacity` entries (a power of two) holding the present ones.
  void rehash_index(std::size_t capacity);
  // An index table of `capacity` entries, all empty, and its return (see acquire_bucket).
  static IndexEntry* acquire_index(std::size_t capacity);
  static void release_index(IndexEntry* table, std::size_t capacity) noexcept;

  bool commutative_of_children(const ExprNode& node) const noexcept;
  // Up to this many entries the index grows fourfold, past it twofold; it is kept at most three
  // quarters full.
  static constexpr std::size_t kIndexQuadruple = std::size_t{1} << 20;
  static constexpr std::size_t kIndexFirst = 64;
  // The capacity of a pool's first table (at least kIndexFirst).
  static std::size_t first_index_capacity() noexcept;
  // intern() with the node's commutative flag already known (a builder that read the children's
  // flags anyway passes it on).
  ExprId intern_flagged(ExprNode node, bool commutative);
  // The one probe and append behind every intern: the id of the node `key` finds, else the node
  // `make()` builds (called on a miss only) appended under the next id.
  template <typename Key, typename Make>
  ExprId intern_keyed(const Key& key, bool commutative, Make&& make);
  FuncKey func_key(std::string_view name, const IdVec& args) const noexcept {
    return FuncKey{name, args, fold_hash(hash_func_node(hash_key_, name, args))};
  }
  // Whether every id's flag is set (ids the pool does not hold count as set); the flags are read
  // only once the pool holds a non-commutative node.
  bool all_flags(const IdVec& ids) const noexcept {
    return all_commutative_so_far() || all_flags_read(ids);
  }
  bool all_flags_read(const IdVec& ids) const noexcept;
  // The Integer nodes -16 … 16 are asked for everywhere: each id is kept once it is interned, so
  // the next request builds no big number and probes no index.
  static constexpr std::int64_t kSmallIntMin = -16;
  static constexpr std::int64_t kSmallIntMax = 16;
  static constexpr std::uint32_t kNoId = ~std::uint32_t{0};
  ExprId small_integer(std::int64_t v);

  // The buckets' blocks, set and read under the index lock (and by the destructor).
  std::array<Slot*, kBuckets> buckets_{};
  // By top bit of j (see slot_at); an entry is set before any id of its bucket is published.
  std::array<std::uintptr_t, 64> slot_bias_{};
  std::array<std::uintptr_t, 64> flag_bias_{};
  std::atomic<std::size_t> len_{0};
  std::atomic<bool> all_commutative_{true};
  std::uint64_t hash_key_;
  std::array<std::atomic<std::uint32_t>, kSmallIntMax - kSmallIntMin + 1> small_ints_;
  // The last float_ request and its id, under the index lock.
  struct LastFloat {
    std::uint64_t bits = 0;
    std::uint32_t prec = 0;
    std::uint32_t id = kNoId;
  };
  LastFloat last_float_;
  // The lock of the index and of appends: one word, 0 free, 1 held, 2 held with waiters. An
  // uncontended lock and unlock are one atomic operation each, inline, where std::mutex costs
  // two calls into the thread library; waiters sleep on the word.
  class IndexLock {
   public:
    void lock() noexcept {
      std::uint32_t expected = 0;
      if (!state_.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                          std::memory_order_relaxed)) [[unlikely]]
        lock_contended();
    }
    void unlock() noexcept {
      if (state_.exchange(0, std::memory_order_release) == 2) [[unlikely]]
        state_.notify_one();
    }

   private:
    void lock_contended() noexcept;
    std::atomic<std::uint32_t> state_{0};
  };
  IndexLock index_lock_;
  // The index: open addressing with linear probing over (id, hash) entries, zero-filled when
  // empty (the id 2^32 - 1, which would clash, is never reached: its slots alone would take
  // hundreds of gigabytes). Entries are
  // never removed but for the one just added for a node whose building failed, which no later
  // entry can have probed past, so a probe ends at the first empty entry: one pass finds the node
  // or the place of the new entry.
  IndexEntry* index_ = nullptr;
  std::size_t index_mask_ = 0;  // capacity - 1
  unsigned index_shift_ = 64;   // 64 - log2(capacity)
  std::size_t index_size_ = 0;
  std::size_t index_full_ = 0;  // the size at which the table grows: three quarters of it
};

// Calls f once on the name of each distinct Symbol node reached from `id` through Add, Mul, Func
// and Pow, in the order of first occurrence (left to right, parents before children); other kinds
// are not entered. Walks without recursion, each distinct node once.
void for_each_symbol_name(ExprId id, const ExprPool& pool,
                          absl::FunctionRef<void(const std::string&)> f);
// Adds those names to `out` (any set of std::string with insert).
template <typename Set>
void collect_symbol_names(ExprId id, Set& out, const ExprPool& pool) {
  for_each_symbol_name(id, pool, [&out](const std::string& name) { out.insert(name); });
}

// Whether some node reached from `id` (through every kind) is_pos_infinity: a bound such as
// ∞ + 1 or (−1)·∞. Each distinct node is visited once; the first one found ends the walk.
[[nodiscard]] bool holds_pos_infinity(ExprId id, const ExprPool& pool);

// "d{name}/dt" for a Symbol (the state x gives "dx/dt"), "d?/dt" for any other node.
std::string derivative_var_name(ExprId id, const ExprPool& pool);

}  // namespace corvenna::kernel
