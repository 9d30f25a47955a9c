#include "core/kernel/pool.hpp"

#include <algorithm>
#include <climits>
#include <new>
#include <random>

#include "core/base/fatal.hpp"

namespace corvenna::kernel {

static_assert(sizeof(long) == 8, "the kernel converts 64-bit integers through GMP's long entries");

namespace {

std::uint64_t fresh_hash_key() {
  std::random_device rd;
  return (std::uint64_t{rd()} << 32) ^ rd();
}

// Ascending by id. Argument lists are short; insertion sort beats a general sort up to about 20.
constexpr std::size_t kInsertionSortMax = 20;

void sort_ids(IdVec& ids) {
  if (ids.size() <= kInsertionSortMax) {
    for (std::size_t i = 1; i < ids.size(); ++i) {
      const ExprId v = ids[i];
      std::size_t j = i;
      for (; j > 0 && v < ids[j - 1]; --j) ids[j] = ids[j - 1];
      ids[j] = v;
    }
  } else if (!std::is_sorted(ids.begin(), ids.end())) {  // rebuilt lists are often in order
    std::sort(ids.begin(), ids.end());
  }
}

mpz_class mpz_from_i64(std::int64_t v) { return mpz_class(static_cast<long>(v)); }

}  // namespace

ExprPool::ExprPool() : hash_key_(fresh_hash_key()), index_(0, IndexHash{}, IndexEq{this}) {}

ExprPool::~ExprPool() {
  for (std::size_t b = 0; b < kBuckets; ++b) {
    Slot* bucket = buckets_[b].load(std::memory_order_relaxed);
    if (bucket == nullptr) continue;
    const std::size_t n = kFirstBucket << b;
    for (std::size_t i = 0; i < n; ++i)
      if (bucket[i].ready.load(std::memory_order_relaxed)) bucket[i].node().~ExprNode();
    delete[] bucket;
  }
}

void ExprPool::fatal_out_of_range() { corvenna::fatal("ExprPool: ExprId out of range"); }

bool ExprPool::IndexEq::operator()(const IndexEntry& a, const NodeKey& k) const noexcept {
  if (a.hash != k.hash) return false;
  const auto [b, off] = locate(a.id);
  return pool->buckets_[b].load(std::memory_order_relaxed)[off].node() == *k.node;
}

// The commutative flag of a new node from the flags of its children, which are already published
// (they were interned first). A child id the pool does not hold contributes nothing.
bool ExprPool::commutative_of_children(const ExprNode& node) const noexcept {
  auto flag = [this](ExprId c) {
    const Slot* s = ready_slot(c);
    return s == nullptr || s->commutative;
  };
  auto all = [&](const IdVec& ids) { return std::all_of(ids.begin(), ids.end(), flag); };
  switch (node.kind()) {
    case NodeKind::Symbol: return node.as<Symbol>()->commutative;
    case NodeKind::Integer:
    case NodeKind::Rational:
    case NodeKind::Float: return true;
    case NodeKind::Add: return all(node.as<Add>()->args);
    case NodeKind::Mul: return all(node.as<Mul>()->args);
    case NodeKind::Pow: {
      const Pow& p = *node.as<Pow>();
      return flag(p.base) && flag(p.exp);
    }
    case NodeKind::Func: return all(node.as<Func>()->args);
    case NodeKind::Piecewise: {
      const Piecewise& p = *node.as<Piecewise>();
      for (const Branch& br : p.branches)
        if (!flag(br.first) || !flag(br.second)) return false;
      return flag(p.default_);
    }
    case NodeKind::Predicate: return all(node.as<Predicate>()->args);
    case NodeKind::Forall: {
      const Forall& q = *node.as<Forall>();
      return flag(q.var) && flag(q.body);
    }
    case NodeKind::Exists: {
      const Exists& q = *node.as<Exists>();
      return flag(q.var) && flag(q.body);
    }
    case NodeKind::BigO: return flag(node.as<BigO>()->arg);
    case NodeKind::RootSum: {
      const RootSum& r = *node.as<RootSum>();  // the bound variable is not looked at
      return flag(r.poly) && flag(r.expr);
    }
  }
  return true;
}

ExprId ExprPool::intern(ExprNode node) {
  // Hashing and the flag need no lock: the key is fixed and children are published.
  const std::size_t h = node.hash(hash_key_);
  const bool commutative = commutative_of_children(node);

  std::lock_guard<std::mutex> lock(index_mutex_);
  if (auto it = index_.find(NodeKey{&node, h}); it != index_.end()) return ExprId(it->id);

  const std::size_t n = len_.load(std::memory_order_relaxed);
  const auto id = static_cast<std::uint32_t>(n);
  const auto [b, off] = locate(id);
  Slot* bucket = buckets_[b].load(std::memory_order_relaxed);
  if (bucket == nullptr) {
    bucket = new Slot[kFirstBucket << b];
    buckets_[b].store(bucket, std::memory_order_release);
  }
  Slot& slot = bucket[off];
  ::new (static_cast<void*>(slot.storage)) ExprNode(std::move(node));
  slot.commutative = commutative;
  try {
    index_.insert(IndexEntry{id, h});
  } catch (...) {
    // Nothing was published: the slot stays free for the next append.
    slot.node().~ExprNode();
    throw;
  }
  slot.ready.store(true, std::memory_order_release);
  len_.store(n + 1, std::memory_order_release);
  return ExprId(id);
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

ExprId ExprPool::integer_i32(std::int32_t v) {
  return intern(Integer{mpz_class(static_cast<long>(v))});
}
ExprId ExprPool::integer_i64(std::int64_t v) { return intern(Integer{mpz_from_i64(v)}); }
ExprId ExprPool::integer(mpz_class v) { return intern(Integer{std::move(v)}); }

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
ExprId ExprPool::neg_rational(const mpz_class& num, mpz_class den) {
  if (den == 0) corvenna::fatal("division by zero");
  return rational(-num, std::move(den));
}

ExprId ExprPool::float_(double x, std::uint32_t prec) {
  if (prec == 0) corvenna::fatal("precision out of range");
  if (prec >= (std::uint32_t{1} << 31)) corvenna::fatal("overflow");
  return intern(Float{Mpfr::from_double(x, static_cast<mpfr_prec_t>(prec)), prec});
}

ExprId ExprPool::add(IdVec args) {
  sort_ids(args);
  return intern(Add{std::move(args)});
}

ExprId ExprPool::mul(IdVec args) {
  const bool all_commutative =
      std::all_of(args.begin(), args.end(), [this](ExprId a) { return is_commutative(a); });
  if (all_commutative) sort_ids(args);
  return intern(Mul{std::move(args)});
}

ExprId ExprPool::pow(ExprId base, ExprId exp) { return intern(Pow{base, exp}); }

ExprId ExprPool::func(std::string_view name, IdVec args) {
  return intern(Func{std::string(name), std::move(args)});
}
ExprId ExprPool::func_owned(std::string&& name, IdVec args) {
  return intern(Func{std::move(name), std::move(args)});
}
ExprId ExprPool::func_cloned_name(const std::string& name, IdVec args) {
  return intern(Func{name, std::move(args)});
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
