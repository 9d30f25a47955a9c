#include "core/kernel/pool.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numeric>
#include <random>

#include "core/base/fatal.hpp"
#include "core/base/limits.hpp"
#include "core/base/memory.hpp"
#include "core/base/stoppable_sort.hpp"
#include "core/kernel/walk.hpp"

namespace corvenna::kernel {

static_assert(sizeof(long) == 8, "the kernel converts 64-bit integers through GMP's long entries");

namespace {

// The process draws one random seed; each pool's key is the next value of a splitmix64 walk from
// it, so keys are unpredictable without a device read per pool.
std::uint64_t fresh_hash_key() {
  static std::atomic<std::uint64_t> state{[] {
    std::random_device rd;
    return (std::uint64_t{rd()} << 32) ^ rd();
  }()};
  std::uint64_t z = state.fetch_add(0x9E3779B97F4A7C15ULL, std::memory_order_relaxed);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Ascending by id. Argument lists are short: two and three ids are ordered by comparisons alone,
// and insertion sort beats a general sort up to about 20.
constexpr std::size_t kInsertionSortMax = 20;

void sort_ids_long(ExprId* p, std::size_t n) {
  if (n <= kInsertionSortMax) {
    for (std::size_t i = 1; i < n; ++i) {
      const ExprId v = p[i];
      std::size_t j = i;
      for (; j > 0 && v < p[j - 1]; --j) p[j] = p[j - 1];
      p[j] = v;
    }
  } else if (!std::is_sorted(p, p + n)) {  // rebuilt lists are often in order
    // A sum of millions of terms takes a second to sort: the stop may come before anything is
    // interned.
    cancel::sort(p, p + n);
  }
}

inline void sort_ids(IdVec& ids) {
  const std::size_t n = ids.size();
  if (n < 2) return;
  ExprId* p = ids.data();  // one read of the inline/heap tag, not one per element
  if (n == 2) {
    if (p[1] < p[0]) std::swap(p[0], p[1]);
  } else if (n == 3) {
    if (p[1] < p[0]) std::swap(p[0], p[1]);
    if (p[2] < p[1]) {
      std::swap(p[1], p[2]);
      if (p[1] < p[0]) std::swap(p[0], p[1]);
    }
  } else {
    sort_ids_long(p, n);
  }
}

mpz_class mpz_from_i64(std::int64_t v) { return mpz_class(static_cast<long>(v)); }

// mpz_cmp(a, b) == 0 inline, sizes then limbs: numbers are mostly a limb or two, where a call to
// either function costs more than the comparison.
bool same_mpz(mpz_srcptr a, mpz_srcptr b) noexcept {
  if (a->_mp_size != b->_mp_size) return false;
  for (std::size_t i = 0, n = mpz_size(a); i < n; ++i)
    if (a->_mp_d[i] != b->_mp_d[i]) return false;
  return true;
}

// The log2 of the index size the last dropped pool reached (see first_index_capacity).
constexpr int kFirstIndexLogMax = 16;
std::atomic<int>& last_index_log() {
  static std::atomic<int> log{0};
  return log;
}

}  // namespace

ExprPool::ExprPool() : hash_key_(fresh_hash_key()) {
  for (auto& id : small_ints_) id.store(kNoId, std::memory_order_relaxed);
}

// Exactly the ids below len() hold nodes; the rest of the last bucket was never written. A block
// needs no reset to serve the next pool: only the count of appends says which slots hold nodes.
ExprPool::~ExprPool() {
  std::size_t left = len_.load(std::memory_order_relaxed);
  for (std::size_t b = 0; b < kBuckets; ++b) {
    Slot* bucket = buckets_[b];
    if (bucket == nullptr) continue;
    const std::size_t n = std::min(left, kFirstBucket << b);
    for (std::size_t i = 0; i < n; ++i) bucket[i].node().~ExprNode();
    left -= n;
    release_bucket(b, bucket);
  }
  if (index_ != nullptr) {
    // The size this pool's entries needed, grown from the smallest: a pool that started larger
    // than it needed passes on what it needed.
    std::size_t needed = kIndexFirst;
    while (needed / 4 * 3 < index_size_) needed *= 4;
    last_index_log().store(std::countr_zero(needed), std::memory_order_relaxed);
    release_index(index_, index_mask_ + 1);
  }
}

// Pools are made and dropped often (one per computation, one per test, the registry's probes),
// and a new pool's buckets would otherwise be fresh pages, each faulted in on first write. One
// bucket of each of the smaller sizes (under 5 MB in all) is kept for the next pool; so is one
// index table of each smaller capacity (under 3 MB in all), cleared when it is taken again, which
// costs far less than faulting fresh pages in. Under AddressSanitizer nothing is kept, so that a
// node read through a dropped pool still shows as a use after free.
namespace {
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKeepBuckets = false;
#else
constexpr bool kKeepBuckets = true;
#endif
constexpr std::size_t kKeptBuckets = 10;
constexpr std::size_t kKeptIndexLog = 18;  // index tables of up to 2^18 entries (2 MB)
struct KeptBuckets {
  std::mutex mutex;
  std::array<void*, kKeptBuckets> bucket{};
  std::array<void*, kKeptIndexLog + 1> index{};  // by log2 of the capacity
};
// Never destroyed: pools that outlive main (a static registry's) still return their buckets.
KeptBuckets& kept() {
  static KeptBuckets* k = new KeptBuckets;
  return *k;
}

// The block kept in `held` (nullptr when none is), taken out.
void* take_kept(void*& held) {
  const std::lock_guard<std::mutex> lock(kept().mutex);
  return std::exchange(held, nullptr);
}

// `block` kept in `held` when that is free, else freed.
void keep_or_free(void*& held, void* block) noexcept {
  {
    const std::lock_guard<std::mutex> lock(kept().mutex);
    if (held == nullptr) {
      held = block;
      return;
    }
  }
  std::free(block);
}

// n zeroed elements of `size` bytes; a large block comes as fresh pages touched only when used.
void* zeroed(std::size_t n, std::size_t size) {
  void* fresh = std::calloc(n, size);
  if (fresh == nullptr) throw std::bad_alloc();
  return fresh;
}
}  // namespace

// Slots are cache-line aligned; nothing in a block needs clearing (see ~ExprPool).
ExprPool::Slot* ExprPool::acquire_bucket(std::size_t b) {
  if (kKeepBuckets && b < kKeptBuckets) {
    if (void* held = take_kept(kept().bucket[b])) return static_cast<Slot*>(held);
  }
  const std::size_t n = kFirstBucket << b;  // a multiple of the alignment, as the size must be
  void* fresh = std::aligned_alloc(alignof(Slot), n * (sizeof(Slot) + 1));
  if (fresh == nullptr) throw std::bad_alloc();
  return static_cast<Slot*>(fresh);
}

void ExprPool::release_bucket(std::size_t b, Slot* bucket) noexcept {
  if (kKeepBuckets && b < kKeptBuckets) {
    keep_or_free(kept().bucket[b], bucket);
  } else {
    std::free(bucket);
  }
}

// Pools come in runs of like ones (a computation repeated, a batch of cases), and one that grows
// from the smallest table moves its entries through every size on the way. A new pool starts
// from the size the last dropped one reached, up to 2^16 entries: one clear of at most 512 KB,
// which the growth would cost anyway, against the rehashes; a small pool after a large one pays
// the clear once, and the next starts small again.
std::size_t ExprPool::first_index_capacity() noexcept {
  const int log = std::min(last_index_log().load(std::memory_order_relaxed), kFirstIndexLogMax);
  return std::max(kIndexFirst, std::size_t{1} << log);
}

// Zeroed memory is a table of empty entries; a kept one is cleared.
ExprPool::IndexEntry* ExprPool::acquire_index(std::size_t capacity) {
  const auto log = static_cast<std::size_t>(std::countr_zero(capacity));
  if (kKeepBuckets && log <= kKeptIndexLog) {
    if (void* held = take_kept(kept().index[log])) {
      std::memset(held, 0, capacity * sizeof(IndexEntry));
      return static_cast<IndexEntry*>(held);
    }
  }
  return static_cast<IndexEntry*>(zeroed(capacity, sizeof(IndexEntry)));
}

void ExprPool::release_index(IndexEntry* table, std::size_t capacity) noexcept {
  const auto log = static_cast<std::size_t>(std::countr_zero(capacity));
  if (kKeepBuckets && log <= kKeptIndexLog) {
    keep_or_free(kept().index[log], table);
  } else {
    std::free(table);
  }
}

void ExprPool::fatal_out_of_range() { corvenna::fatal("ExprPool: ExprId out of range"); }

// The index is read under its lock, after the slots of its entries were written.
bool ExprPool::same_node(std::uint32_t id, const NodeKey& k) const noexcept {
  return slot_at(id)->node() == *k.node;
}

bool ExprPool::same_node(std::uint32_t id, const IdsKey& k) const noexcept {
  const ExprNode& n = slot_at(id)->node();
  if (n.kind() != k.kind) return false;
  const IdVec* args = nullptr;
  switch (k.kind) {
    case NodeKind::Add: args = &std::get_if<Add>(&n.data)->args; break;
    case NodeKind::Mul: args = &std::get_if<Mul>(&n.data)->args; break;
    case NodeKind::Pow: {
      const Pow& p = *std::get_if<Pow>(&n.data);
      return p.base == k.ids[0] && p.exp == k.ids[1];
    }
    case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float:
    case NodeKind::Func: case NodeKind::Piecewise: case NodeKind::Predicate: case NodeKind::Forall:
    case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum: return false;  // no IdsKey
  }
  return std::equal(k.ids.begin(), k.ids.end(), args->begin(), args->end());
}

bool ExprPool::same_node(std::uint32_t id, const FuncKey& k) const noexcept {
  const Func* f = slot_at(id)->node().as<Func>();
  return f != nullptr && std::equal(k.ids.begin(), k.ids.end(), f->args.begin(), f->args.end()) &&
         f->name == k.name;
}

bool ExprPool::same_node(std::uint32_t id, const NumberKey& k) const noexcept {
  const ExprNode& n = slot_at(id)->node();
  if (k.den == nullptr) {
    const Integer* z = n.as<Integer>();
    return z != nullptr && same_mpz(z->value.get_mpz_t(), k.num);
  }
  const Rational* q = n.as<Rational>();
  return q != nullptr && same_mpz(q->value.get_num_mpz_t(), k.num) &&
         same_mpz(q->value.get_den_mpz_t(), k.den);
}

ExprPool::NumberKey ExprPool::number_key(mpz_srcptr num, mpz_srcptr den) const noexcept {
  return NumberKey{num, den, fold_hash(hash_number_node(hash_key_, num, den))};
}

// The commutative flag of a new node from the flags of its children, which are already published
// (they were interned first). A child id the pool does not hold contributes nothing.
bool ExprPool::commutative_of_children(const ExprNode& node) const noexcept {
  auto flag = [this](ExprId c) { return child_flag(c); };
  switch (node.kind()) {
    case NodeKind::Symbol: return node.as<Symbol>()->commutative;
    case NodeKind::RootSum: {
      const RootSum& r = *node.as<RootSum>();  // the bound variable is not looked at
      return flag(r.poly) && flag(r.expr);
    }
    // Every other kind is commutative when all its children are.
    case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float: case NodeKind::Add:
    case NodeKind::Mul: case NodeKind::Pow: case NodeKind::Func: case NodeKind::Piecewise:
    case NodeKind::Predicate: case NodeKind::Forall: case NodeKind::Exists: case NodeKind::BigO:
      break;
  }
  if (all_commutative_so_far()) return true;  // then every published child is commutative
  bool all = true;
  for_each_child(node, [&](ExprId c) { all = all && flag(c); });
  return all;
}

ExprId ExprPool::intern(ExprNode node) {
  const bool commutative = commutative_of_children(node);
  return intern_flagged(std::move(node), commutative);
}

// Spinning a little before sleeping pays: the holder keeps the lock for one probe and one append.
void ExprPool::IndexLock::lock_contended() noexcept {
  constexpr int kSpins = 100;
  for (int i = 0; i < kSpins; ++i) {
    std::uint32_t expected = 0;
    if (state_.load(std::memory_order_relaxed) == 0 &&
        state_.compare_exchange_weak(expected, 1, std::memory_order_acquire,
                                     std::memory_order_relaxed))
      return;
  }
  // From here the word says "held, with waiters" (2), so the unlock that lets us in wakes a
  // sleeper; whoever takes the lock this way keeps it marked 2, which at worst costs one wake.
  while (state_.exchange(2, std::memory_order_acquire) != 0)
    state_.wait(2, std::memory_order_relaxed);
}

template <typename Key, typename Make>
ExprId ExprPool::intern_keyed(const Key& key, bool commutative, Make&& make) {
  // Every node goes through here, before anything is changed: the point where work that ran out of
  // memory inside a library or a container call stops (core/base/memory.hpp).
  memory::checkpoint();
  const std::lock_guard<IndexLock> lock(index_lock_);
  const std::size_t n = len_.load(std::memory_order_relaxed);
  const auto id = static_cast<std::uint32_t>(n);
  const auto [b, off] = locate(id);
  Slot* bucket = buckets_[b];
  if (bucket == nullptr) {
    bucket = acquire_bucket(b);
    buckets_[b] = bucket;
    const std::size_t first = kFirstBucket << b;  // j of the bucket's first slot
    const auto base = reinterpret_cast<std::uintptr_t>(bucket);
    slot_bias_[b + kFirstBucketLog] = base - first * sizeof(Slot);
    flag_bias_[b + kFirstBucketLog] = base + first * sizeof(Slot) - first;
  }
  // The index grows fourfold while small: a pool filled from empty then rehashes about a third of
  // its entries instead of all of them, for at most four times the table of a doubling one.
  if (index_size_ >= index_full_) {
    const std::size_t capacity = index_mask_ + 1;
    rehash_index(index_ == nullptr               ? first_index_capacity()
                 : index_size_ < kIndexQuadruple ? capacity * 4
                                                 : capacity * 2);
  }
  std::size_t i = spread_hash(key.hash) >> index_shift_;
  for (;; i = (i + 1) & index_mask_) {
    const IndexEntry e = index_[i];
    if (e.tag == 0) break;
    if (e.hash == key.hash && same_node(e.tag - 1, key)) return ExprId(e.tag - 1);
  }
  // The entry is read by later probes only, all under this lock and after the slot below is
  // written; if building the node throws, the entry goes again.
  index_[i] = IndexEntry{id + 1, key.hash};
  ++index_size_;

  Slot& slot = bucket[off];
  try {
    ::new (static_cast<void*>(slot.storage)) ExprNode(make());
  } catch (...) {
    index_[i].tag = 0;
    --index_size_;
    throw;
  }
  reinterpret_cast<bool*>(bucket + (kFirstBucket << b))[off] = commutative;
  if (!commutative) [[unlikely]]
    all_commutative_.store(false, std::memory_order_relaxed);
  len_.store(n + 1, std::memory_order_release);
  return ExprId(id);
}

void ExprPool::rehash_index(std::size_t capacity) {
  IndexEntry* fresh = acquire_index(capacity);
  const std::size_t mask = capacity - 1;
  const auto shift = static_cast<unsigned>(64 - std::countr_zero(capacity));
  if (index_ != nullptr) {
    for (std::size_t j = 0; j <= index_mask_; ++j) {
      const IndexEntry e = index_[j];
      if (e.tag == 0) continue;
      std::size_t i = spread_hash(e.hash) >> shift;
      while (fresh[i].tag != 0) i = (i + 1) & mask;
      fresh[i] = e;
    }
    release_index(index_, index_mask_ + 1);
  }
  index_ = fresh;
  index_mask_ = mask;
  index_shift_ = shift;
  index_full_ = capacity / 4 * 3;
}

ExprId ExprPool::intern_flagged(ExprNode node, bool commutative) {
  // Hashing needs no lock: the key is fixed and children are published.
  const NodeKey key{&node, fold_hash(node.hash(hash_key_))};
  return intern_keyed(key, commutative, [&node]() -> ExprNode { return std::move(node); });
}

ExprNode ExprPool::get(ExprId id) const { return node(id).clone(); }

// --- constructors -----------------------------------------------------------------------------

ExprId ExprPool::symbol(std::string_view name, Domain domain) {
  return intern(Symbol{std::string(name), domain, true});
}
ExprId ExprPool::symbol_owned(std::string&& name, Domain domain) {
  return intern(Symbol{std::move(name), domain, true});
}
ExprId ExprPool::pos_infinity() { return intern(Symbol{"∞", Domain::Positive, true}); }
ExprId ExprPool::imaginary_unit() { return intern(Symbol{"I", Domain::Complex, true}); }

ExprId ExprPool::small_integer(std::int64_t v) {
  std::atomic<std::uint32_t>& known = small_ints_[static_cast<std::size_t>(v - kSmallIntMin)];
  // The id is stored after interning published its slot; acquire makes the node visible.
  if (const std::uint32_t id = known.load(std::memory_order_acquire); id != kNoId)
    return ExprId(id);
  const ExprId id = intern_flagged(Integer{mpz_from_i64(v)}, true);
  known.store(id.value, std::memory_order_release);
  return id;
}

ExprId ExprPool::integer_i32(std::int32_t v) {
  if (v >= kSmallIntMin && v <= kSmallIntMax) return small_integer(v);
  return intern_flagged(Integer{mpz_class(static_cast<long>(v))}, true);
}
ExprId ExprPool::integer_i64(std::int64_t v) {
  if (v >= kSmallIntMin && v <= kSmallIntMax) return small_integer(v);
  return intern_flagged(Integer{mpz_from_i64(v)}, true);
}
ExprId ExprPool::integer(mpz_class v) {
  if (mpz_cmp_si(v.get_mpz_t(), kSmallIntMin) >= 0 && mpz_cmp_si(v.get_mpz_t(), kSmallIntMax) <= 0)
    return small_integer(mpz_get_si(v.get_mpz_t()));
  return intern_flagged(Integer{std::move(v)}, true);
}

ExprId ExprPool::integer_from(mpz_srcptr v) {
  if (mpz_cmp_si(v, kSmallIntMin) >= 0 && mpz_cmp_si(v, kSmallIntMax) <= 0)
    return small_integer(mpz_get_si(v));
  return intern_keyed(number_key(v, nullptr), true,
                      [v] { return ExprNode(Integer{mpz_class(v)}); });
}

ExprId ExprPool::rational_i32(std::int32_t num, std::int32_t den) {
  return rational(mpz_from_i64(num), mpz_from_i64(den));
}
ExprId ExprPool::rational_i64(std::int64_t num, std::int64_t den) {
  return rational(mpz_from_i64(num), mpz_from_i64(den));
}
ExprId ExprPool::rational(mpz_class num, mpz_class den) {
  if (den == 0) corvenna::fatal("division by zero");
  mpq_class q;
  q.get_num() = std::move(num);
  q.get_den() = std::move(den);
  q.canonicalize();
  return intern(Rational{std::move(q)});
}

ExprId ExprPool::rational_from(mpz_srcptr num, mpz_srcptr den) {
  if (mpz_size(den) == 1 && mpz_size(num) <= 1) {
    mp_limb_t n = mpz_getlimbn(num, 0), d = mpz_getlimbn(den, 0);
    if (n == 0) {
      d = 1;
    } else if (d != 1) {
      if (const mp_limb_t g = std::gcd(n, d); g != 1) {
        n /= g;
        d /= g;
      }
    }
    const int size = n == 0 ? 0 : mpz_sgn(num) * mpz_sgn(den);
    const mpz_t a = MPZ_ROINIT_N(&n, size), b = MPZ_ROINIT_N(&d, 1);
    return rational_in_lowest_terms(a, b);
  }
  return rational(mpz_class(num), mpz_class(den));
}

ExprId ExprPool::rational_in_lowest_terms(mpz_srcptr num, mpz_srcptr den) {
  return intern_keyed(number_key(num, den), true, [num, den] {
    mpq_class q;
    mpz_set(q.get_num_mpz_t(), num);
    mpz_set(q.get_den_mpz_t(), den);
    return ExprNode(Rational{std::move(q)});
  });
}

ExprId ExprPool::neg_rational(const mpz_class& num, mpz_class den) {
  if (den == 0) corvenna::fatal("division by zero");
  return rational(-num, std::move(den));
}

ExprId ExprPool::float_(double x, std::uint32_t prec) {
  if (prec == 0) corvenna::fatal("precision out of range");
  if (prec >= (std::uint32_t{1} << 31)) corvenna::fatal("overflow");
  // The number limit: past it the float's decimal text could not be written.
  if (prec > kMaxNumberBits) corvenna::fatal("precision out of range");
  // The same double at the same precision rounds to the same node: the last one asked for is
  // answered without building a big float.
  const auto bits = std::bit_cast<std::uint64_t>(x);
  {
    const std::lock_guard<IndexLock> lock(index_lock_);
    if (last_float_.id != kNoId && last_float_.bits == bits && last_float_.prec == prec)
      return ExprId(last_float_.id);
  }
  const ExprId id =
      intern_flagged(Float{Mpfr::from_double(x, static_cast<mpfr_prec_t>(prec)), prec}, true);
  const std::lock_guard<IndexLock> lock(index_lock_);
  last_float_ = LastFloat{bits, prec, id.value};
  return id;
}

bool ExprPool::all_flags_read(const IdVec& ids) const noexcept {
  const std::size_t len = len_.load(std::memory_order_acquire);
  return std::all_of(ids.begin(), ids.end(),
                     [this, len](ExprId a) { return a.value >= len || flag_at(a.value); });
}

ExprId ExprPool::add(IdVec args) {
  sort_ids(args);
  const IdsKey key{NodeKind::Add, args, fold_hash(hash_id_node(hash_key_, NodeKind::Add, args))};
  return intern_keyed(key, all_flags(args), [&args] { return ExprNode(Add{std::move(args)}); });
}

// The flags read to decide the order are the new node's flag: every argument is read up to the
// first non-commutative one, which makes the product non-commutative.
ExprId ExprPool::mul(IdVec args) {
  const std::size_t len = len_.load(std::memory_order_acquire);
  bool all_commutative = true;
  if (all_commutative_so_far()) [[likely]] {
    // Every argument would be read, so every one is checked: sorted, the last is the largest.
    sort_ids(args);
    if (!args.empty() && args.back().value >= len) [[unlikely]]
      fatal_out_of_range();
  } else {
    all_commutative = std::all_of(args.begin(), args.end(), [this, len](ExprId a) {
      if (a.value >= len) [[unlikely]]
        fatal_out_of_range();
      return flag_at(a.value);
    });
    if (all_commutative) sort_ids(args);
  }
  const IdsKey key{NodeKind::Mul, args, fold_hash(hash_id_node(hash_key_, NodeKind::Mul, args))};
  return intern_keyed(key, all_commutative, [&args] { return ExprNode(Mul{std::move(args)}); });
}

ExprId ExprPool::pow(ExprId base, ExprId exp) {
  const ExprId ids[2] = {base, exp};
  const IdsKey key{NodeKind::Pow, ids, fold_hash(hash_id_node(hash_key_, NodeKind::Pow, ids))};
  const bool commutative = all_commutative_so_far() || (child_flag(base) && child_flag(exp));
  return intern_keyed(key, commutative, [base, exp] { return ExprNode(Pow{base, exp}); });
}

// The name is copied only when the node is new.
ExprId ExprPool::func(std::string_view name, IdVec args) {
  return intern_keyed(func_key(name, args), all_flags(args), [&] {
    return ExprNode(Func{std::string(name), std::move(args)});
  });
}
ExprId ExprPool::func_owned(std::string&& name, IdVec args) {
  return intern_keyed(func_key(name, args), all_flags(args), [&] {
    return ExprNode(Func{std::move(name), std::move(args)});
  });
}
ExprId ExprPool::func_cloned_name(const std::string& name, IdVec args) {
  return func(name, std::move(args));
}

ExprId ExprPool::piecewise(std::vector<Branch> branches, ExprId default_value) {
  return intern(Piecewise{std::move(branches), default_value});
}

ExprId ExprPool::predicate(PredicateKind kind, IdVec args) {
  return intern(Predicate{kind, std::move(args)});
}
ExprId ExprPool::lt(ExprId a, ExprId b) { return predicate(PredicateKind::Lt, {a, b}); }
ExprId ExprPool::le(ExprId a, ExprId b) { return predicate(PredicateKind::Le, {a, b}); }
ExprId ExprPool::gt(ExprId a, ExprId b) { return predicate(PredicateKind::Gt, {a, b}); }
ExprId ExprPool::ge(ExprId a, ExprId b) { return predicate(PredicateKind::Ge, {a, b}); }
ExprId ExprPool::pred_eq(ExprId a, ExprId b) { return predicate(PredicateKind::Eq, {a, b}); }
ExprId ExprPool::pred_ne(ExprId a, ExprId b) { return predicate(PredicateKind::Ne, {a, b}); }
ExprId ExprPool::pred_and(IdVec args) { return predicate(PredicateKind::And, std::move(args)); }
ExprId ExprPool::pred_or(IdVec args) { return predicate(PredicateKind::Or, std::move(args)); }
ExprId ExprPool::pred_not(ExprId a) { return predicate(PredicateKind::Not, {a}); }
ExprId ExprPool::pred_true() { return predicate(PredicateKind::True, {}); }
ExprId ExprPool::pred_false() { return predicate(PredicateKind::False, {}); }
ExprId ExprPool::forall(ExprId var, ExprId body) { return intern(Forall{var, body}); }
ExprId ExprPool::exists(ExprId var, ExprId body) { return intern(Exists{var, body}); }
ExprId ExprPool::big_o(ExprId arg) { return intern(BigO{arg}); }
ExprId ExprPool::root_sum(ExprId poly, ExprId var, ExprId expr) {
  return intern(RootSum{poly, var, expr});
}

}  // namespace corvenna::kernel
