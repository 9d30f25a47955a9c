// Collecting like terms and like factors, and distributing a product over a sum.
#include <absl/container/flat_hash_map.h>
#include <absl/container/inlined_vector.h>

#include <algorithm>
#include <span>
#include <type_traits>

#include "core/base/cancel.hpp"
#include "core/base/stoppable_sort.hpp"
#include "core/simplify/constant_value.hpp"
#include "core/simplify/rules.hpp"

namespace corvenna::simplify {

using kernel::IdVec;

namespace {

const mpz_class& one_value() {
  static const mpz_class one(1);
  return one;
}

// Exact sums per key, keys in order of first appearance (the output order never depends on the
// hash map). Small groupings search linearly: no allocation for the products and sums of a few
// arguments that make up most nodes.
template <typename Sum>
class GroupSums {
 public:
  explicit GroupSums(std::size_t expected) : indexed_(expected > kLinearLimit) {
    keys_.reserve(expected);
    sums_.reserve(expected);
    if (indexed_) index_.reserve(expected);
  }

  // The sum of `key`'s group, a new group of sum 0 when it is the first.
  Sum& slot(ExprId key) {
    std::size_t at = keys_.size();
    if (indexed_) {
      auto [it, inserted] = index_.try_emplace(key, static_cast<std::uint32_t>(at));
      if (!inserted) at = it->second;
    } else {
      at = static_cast<std::size_t>(std::find(keys_.begin(), keys_.end(), key) - keys_.begin());
    }
    if (at == keys_.size()) {
      keys_.push_back(key);
      sums_.emplace_back(0);
    }
    return sums_[at];
  }
  void add(ExprId key, const Sum& amount) { slot(key) += amount; }

  std::size_t size() const { return keys_.size(); }
  ExprId key(std::size_t i) const { return keys_[i]; }
  const Sum& sum(std::size_t i) const { return sums_[i]; }
  bool some_sum_zero() const {
    return std::any_of(sums_.begin(), sums_.end(), [](const Sum& s) { return s == 0; });
  }

 private:
  static constexpr std::size_t kLinearLimit = 16;
  bool indexed_;
  // Word sums stay on the stack for few groups; exact ones are not moved about in a small buffer.
  absl::InlinedVector<ExprId, kLinearLimit> keys_;
  std::conditional_t<std::is_trivially_copyable_v<Sum>, absl::InlinedVector<Sum, kLinearLimit>,
                     std::vector<Sum>>
      sums_;
  absl::flat_hash_map<ExprId, std::uint32_t> index_;
};

// split_integer_coefficient without interning the Integer 1: `rest_is_one` marks the pure
// integer terms, whose rest is that node.
struct Split {
  mpz_class c;
  ExprId rest;
  bool rest_is_one;
};

// The coefficient is the one Integer factor's value copied, or a product only when there are
// several: no multiplication by 1.
Split split_raw(ExprId id, ExprPool& pool) {
  const kernel::ExprNode& n = pool.node(id);
  if (const auto* i = n.as<kernel::Integer>()) return Split{i->value, id, true};
  const auto* m = n.as<kernel::Mul>();
  if (m == nullptr) return Split{1, id, false};
  const mpz_class* first = nullptr;
  mpz_class product;  // of the Integer factors, once there are two
  bool several = false;
  IdVec others;
  for (ExprId a : m->args) {
    if (const auto* i = pool.node(a).as<kernel::Integer>()) {
      if (first == nullptr) {
        first = &i->value;
      } else if (!several) {
        product = *first * i->value;
        several = true;
      } else {
        product *= i->value;
      }
    } else {
      others.push_back(a);
    }
  }
  if (first == nullptr) return Split{1, id, false};
  Split s{several ? std::move(product) : *first, id, false};
  if (others.empty()) {
    s.rest_is_one = true;
  } else if (others.size() == 1) {
    s.rest = others[0];
  } else {
    s.rest = pool.mul(std::move(others));
  }
  return s;
}

// Whether some id of a long list occurs twice, by sorting a copy.
[[gnu::noinline]] bool has_duplicate_by_sorting(std::span<const ExprId> ids) {
  const std::vector<ExprId> sorted = cancel::sorted_copy(ids.begin(), ids.end());
  return std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
}

// Whether some id occurs twice: pairwise, in line, for the few arguments of most nodes.
inline bool has_duplicate(std::span<const ExprId> ids) {
  constexpr std::size_t kPairwiseLimit = 16;
  const std::size_t n = ids.size();
  if (n > kPairwiseLimit) return has_duplicate_by_sorting(ids);
  for (std::size_t i = 1; i < n; ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (ids[j] == ids[i]) return true;
    }
  }
  return false;
}

// Whether the bases of a commutative product's factors repeat, given that no two neighbours
// agree. Factors in ascending order that are their own base cannot repeat among themselves
// (equal ones would be neighbours), so only the powers' bases are compared with others: a base
// is interned before its power, so its id is below the power's, and it can only be the base of
// a factor before the power (a factor after it that is its own base has a greater id; a power
// after it compares with it in its own turn).
bool some_power_base_repeats(const ExprId* factors, std::span<const ExprId> bases, bool ascending,
                             std::size_t powers) {
  // Many powers: comparing each with the bases before it would be quadratic; a sort of all the
  // bases answers the same question.
  constexpr std::size_t kScanPowers = 16;
  if (!ascending || powers > kScanPowers) return has_duplicate(bases);
  if (powers == 0) return false;
  for (std::size_t i = 0; i < bases.size(); ++i) {
    const ExprId b = bases[i];
    if (b == factors[i]) continue;
    cancel::tick();
    for (std::size_t j = 0; j < i; ++j) {
      if (bases[j] == b) return true;
    }
    if (--powers == 0) return false;  // the last power is compared
  }
  return false;
}

// The base of a factor as CollectMulFactors screens it: b for Pow(b, Integer k), counted in
// `powers` (`zero` set when k is 0), else the factor itself.
inline ExprId screened_base(ExprId f, const ExprPool& pool, bool& zero, std::size_t& powers) {
  if (const auto* p = pool.node(f).as<kernel::Pow>()) {
    if (const mpz_class* e = integer_value(p->exp, pool)) {
      zero |= sgn(*e) == 0;
      ++powers;
      return p->base;
    }
  }
  return f;
}

// The exponent of a factor as CollectMulFactors reads it: k of Pow(b, Integer k), else 1; and
// whether it fits a machine word.
bool word_exponent(const kernel::ExprNode& factor, const ExprPool& pool, std::int64_t& k,
                   ExprId& base) {
  if (const auto* p = factor.as<kernel::Pow>()) {
    if (const mpz_class* e = integer_value(p->exp, pool)) {
      if (!mpz_fits_slong_p(e->get_mpz_t())) return false;
      k = e->get_si();
      base = p->base;
      return true;
    }
  }
  k = 1;
  return true;
}

// The commutative grouping of CollectMulFactors::apply with its exponents and their sums in
// machine words: the same value, the same nodes interned in the same order, into `out`. False,
// with nothing interned, when an exponent or a sum does not fit a word.
bool collect_in_words(ExprId expr, const kernel::Mul& m, ExprPool& pool,
                      std::optional<RuleRewrite>& out) {
  GroupSums<std::int64_t> groups(m.args.size());
  for (ExprId f : m.args) {
    std::int64_t k = 0;
    ExprId base = f;
    if (!word_exponent(pool.node(f), pool, k, base)) return false;
    std::int64_t& sum = groups.slot(base);
    if (__builtin_add_overflow(sum, k, &sum)) return false;
  }
  if (groups.size() == m.args.size() && !groups.some_sum_zero()) return true;
  IdVec factors;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const std::int64_t k = groups.sum(i);
    if (k == 0) continue;
    factors.push_back(k == 1 ? groups.key(i) : pool.pow(groups.key(i), pool.integer_i64(k)));
  }
  constexpr std::string_view kName = CollectMulFactors::kName;
  if (factors.empty()) {
    out = rule_fired(kName, expr, pool.integer_i32(1));
  } else if (factors.size() == 1) {
    out = rule_fired(kName, expr, factors[0]);
  } else {
    out = rule_fired(kName, expr, pool.mul(std::move(factors)));
  }
  return true;
}

// Whether x·x⁻¹ = 1 fails for the literal: a zero, a NaN or an infinity (one read of the node).
bool cancels_unsoundly(const kernel::ExprNode& n) {
  if (const auto* i = n.as<kernel::Integer>()) return sgn(i->value) == 0;
  if (const auto* f = n.as<kernel::Float>()) {
    return mpfr_zero_p(f->value.get()) != 0 || f->value.is_nan() || f->value.is_inf();
  }
  return false;
}

// Whether some factor with base b is b to a negative Integer power.
bool has_negative_power(const IdVec& factors, std::span<const ExprId> bases, ExprId b,
                        const ExprPool& pool) {
  for (std::size_t j = 0; j < bases.size(); ++j) {
    if (bases[j] != b) continue;
    const auto* p = pool.node(factors[j]).as<kernel::Pow>();
    const mpz_class* e = p != nullptr ? integer_value(p->exp, pool) : nullptr;
    if (e != nullptr && sgn(*e) < 0) return true;
  }
  return false;
}

}  // namespace

std::pair<mpz_class, ExprId> split_integer_coefficient(ExprId id, ExprPool& pool) {
  Split s = split_raw(id, pool);
  return {std::move(s.c), s.rest_is_one ? pool.integer_i32(1) : s.rest};
}

SweepRole SubSelf::sweep_role(kernel::NodeKind) const noexcept { return SweepRole::Commutes; }
SweepRole CollectMulFactors::sweep_role(kernel::NodeKind) const noexcept {
  return SweepRole::Commutes;
}
OperandMask SubSelf::needs(kernel::NodeKind) const noexcept { return 0; }
OperandMask CollectMulFactors::needs(kernel::NodeKind) const noexcept { return 0; }

std::optional<RuleRewrite> SubSelf::apply(ExprId expr, ExprPool& pool) const {
  const auto* a = pool.node(expr).as<kernel::Add>();
  if (a == nullptr || a->args.size() < 2) return std::nullopt;
  const std::size_t n = a->args.size();

  // Whether anything merges, without coefficient arithmetic: the rests (pure integer terms under
  // one marker) must repeat, or some coefficient be 0 (an Integer 0 term or factor).
  {
    constexpr ExprId kIntegerGroup{0xFFFFFFFFu};  // never an id of a pool
    IdScratch rest_ids(n);
    const std::span<ExprId> rests(rest_ids.data(), n);
    bool zero = false;
    const ExprId* terms = a->args.data();
    for (std::size_t i = 0; i < n; ++i) {
      cancel::tick();
      const ExprId t = terms[i];
      const kernel::ExprNode& node = pool.node(t);
      if (const mpz_class* v = integer_value(node)) {
        zero = zero || sgn(*v) == 0;
        rests[i] = kIntegerGroup;
        continue;
      }
      const auto* m = node.as<kernel::Mul>();
      if (m == nullptr) {
        rests[i] = t;
        continue;
      }
      // The factors other than Integers, written in place (no growth checks).
      const std::size_t k = m->args.size();
      IdScratch other_ids(k);
      ExprId* const others = other_ids.data();
      std::size_t n_others = 0;
      const ExprId* factors = m->args.data();
      for (std::size_t j = 0; j < k; ++j) {
        const ExprId f = factors[j];
        if (const mpz_class* v = integer_value(f, pool)) {
          zero = zero || sgn(*v) == 0;
        } else {
          others[n_others++] = f;
        }
      }
      if (n_others == k) {
        rests[i] = t;
      } else if (n_others == 0) {
        rests[i] = kIntegerGroup;
      } else if (n_others == 1) {
        rests[i] = others[0];
      } else {
        rests[i] = pool.mul(IdVec(others, others + n_others));
      }
    }
    if (!zero && !has_duplicate(rests)) return std::nullopt;
    // ∞ − ∞, NaN − NaN and 0·∞ are not 0: a sum that would merge or drop such a literal is left
    // alone.
    for (std::size_t i = 0; i < rests.size(); ++i) {
      cancel::tick();
      if (rests[i] == kIntegerGroup || !is_non_finite_float(rests[i], pool)) continue;
      if (zero || std::count(rests.begin(), rests.end(), rests[i]) > 1) return std::nullopt;
    }
  }

  // The pure integer terms group under the Integer 1, interned only when one occurs.
  std::optional<ExprId> one;
  GroupSums<mpz_class> groups(n);
  for (ExprId t : a->args) {
    cancel::tick();
    Split s = split_raw(t, pool);
    if (s.rest_is_one) {
      if (!one) one = pool.integer_i32(1);
      s.rest = *one;
    }
    groups.add(s.rest, s.c);
  }
  if (groups.size() == n && !groups.some_sum_zero()) return std::nullopt;

  IdVec terms;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    cancel::tick();
    const mpz_class& c = groups.sum(i);
    const ExprId rest = groups.key(i);
    if (sgn(c) == 0) continue;
    if (one && rest == *one) {
      terms.push_back(pool.integer(c));
    } else if (c == 1) {
      terms.push_back(rest);
    } else {
      terms.push_back(pool.mul({pool.integer(c), rest}));
    }
  }
  if (terms.empty()) return rule_fired(kName, expr, pool.integer_i32(0));
  if (terms.size() == 1) return rule_fired(kName, expr, terms[0]);
  return rule_fired(kName, expr, pool.add(std::move(terms)));
}

std::optional<RuleRewrite> CollectMulFactors::apply(ExprId expr, ExprPool& pool) const {
  const auto* m = pool.node(expr).as<kernel::Mul>();
  if (m == nullptr || m->args.size() < 2) return std::nullopt;
  const std::size_t n = m->args.size();

  // Whether anything merges, before any exponent arithmetic: equal bases (anywhere, or adjacent
  // for a non-commutative product) or an Integer exponent 0. A product of two, the commonest,
  // is decided from its two bases.
  if (n == 2) {
    bool zero = false;
    std::size_t powers = 0;
    const ExprId first = screened_base(m->args[0], pool, zero, powers);
    const ExprId second = screened_base(m->args[1], pool, zero, powers);
    if (!zero && first != second) return std::nullopt;
  }
  {
    IdScratch base_ids(n);
    const std::span<ExprId> bases(base_ids.data(), n);
    bool zero = false;
    bool ascending = true;   // the factors' ids, as a commutative product keeps them
    bool adjacent = false;   // two neighbouring bases agree
    std::size_t powers = 0;  // factors whose base is not the factor itself
    const ExprId* factors = m->args.data();
    ExprId previous = screened_base(factors[0], pool, zero, powers);
    bases[0] = previous;
    for (std::size_t i = 1; i < n; ++i) {
      cancel::tick();
      const ExprId f = factors[i];
      const ExprId base = screened_base(f, pool, zero, powers);
      adjacent |= previous == base;
      ascending &= factors[i - 1].value <= f.value;
      bases[i] = base;
      previous = base;
    }
    // Ascending factors that are all their own bases repeat only as neighbours: the product's
    // flag is then not read.
    const bool repeats = adjacent || ((!ascending || powers != 0) && pool.is_commutative(expr) &&
                                      some_power_base_repeats(factors, bases, ascending, powers));
    if (!zero && !repeats) return std::nullopt;
    // Whether a base occurs twice: for a product of many factors the bases are counted once into
    // a table, where a count per factor would be quadratic.
    absl::flat_hash_map<ExprId, std::uint32_t> base_counts;
    auto repeated = [&](ExprId b) {
      constexpr std::size_t kCountInLine = 16;
      if (n <= kCountInLine) return std::count(bases.begin(), bases.end(), b) > 1;
      if (base_counts.empty()) {
        base_counts.reserve(n);
        for (const ExprId c : bases) {
          cancel::tick();
          ++base_counts[c];
        }
      }
      return base_counts[b] > 1;
    };
    // 0·0⁻¹, ∞·∞⁻¹ and NaN·NaN⁻¹ are not 1: a product that would cancel such a base against a
    // negative power of it is left alone.
    for (std::size_t i = 0; i < bases.size(); ++i) {
      const ExprId b = bases[i];
      if (!cancels_unsoundly(pool.node(b))) continue;
      if (!repeated(b)) continue;
      if (has_negative_power(m->args, bases, b, pool)) return std::nullopt;
    }
    // So is a constant that may be a hidden 0 (erf(0), sqrt(0), cos(1)^2 + sin(1)^2 - 1),
    // decided by its value. Only the base of a negative power is looked at, and a symbol or a
    // number no further. Without a power among the factors there is no such base.
    for (std::size_t j = 0; powers != 0 && j < bases.size(); ++j) {
      cancel::tick();
      const auto* p = pool.node(factors[j]).as<kernel::Pow>();
      if (p == nullptr) continue;
      const mpz_class* e = integer_value(p->exp, pool);
      if (e == nullptr || sgn(*e) >= 0) continue;
      const kernel::NodeKind k = pool.node(p->base).kind();
      if (k == kernel::NodeKind::Symbol || k == kernel::NodeKind::Integer ||
          k == kernel::NodeKind::Rational || k == kernel::NodeKind::Float)
        continue;
      if (!repeated(p->base)) continue;
      if (constant_may_vanish(p->base, pool)) return std::nullopt;
    }
  }

  const bool commutative = pool.is_commutative(expr);  // the pool's flag: every factor is

  // (exponent, base) of a factor: Pow(b, Integer e) gives (e, b), anything else (1, itself).
  auto exponent_and_base = [&](ExprId f) -> std::pair<const mpz_class*, ExprId> {
    if (const auto* p = pool.node(f).as<kernel::Pow>()) {
      if (const auto* e = pool.node(p->exp).as<kernel::Integer>()) return {&e->value, p->base};
    }
    return {&one_value(), f};
  };

  if (commutative) {
    std::optional<RuleRewrite> rewrite;
    if (collect_in_words(expr, *m, pool, rewrite)) return rewrite;
  }
  GroupSums<mpz_class> groups(n);
  if (commutative) {
    for (ExprId f : m->args) {
      cancel::tick();
      auto [e, base] = exponent_and_base(f);
      groups.add(base, *e);
    }
    if (groups.size() == n && !groups.some_sum_zero()) return std::nullopt;
  } else {
    // Only neighbours merge: a factor joins the last kept one when the bases agree.
    std::vector<ExprId> bases;
    std::vector<mpz_class> exps;
    bool merged = false;
    for (ExprId f : m->args) {
      cancel::tick();
      auto [e, base] = exponent_and_base(f);
      if (!bases.empty() && bases.back() == base) {
        exps.back() += *e;
        merged = true;
      } else {
        bases.push_back(base);
        exps.push_back(*e);
      }
    }
    const bool some_zero =
        std::any_of(exps.begin(), exps.end(), [](const mpz_class& e) { return sgn(e) == 0; });
    if (!merged && !some_zero) return std::nullopt;
    IdVec factors;
    for (std::size_t i = 0; i < bases.size(); ++i) {
      if (sgn(exps[i]) != 0) factors.push_back(integer_power_node(bases[i], exps[i], pool));
    }
    if (factors.empty()) return rule_fired(kName, expr, pool.integer_i32(1));
    if (factors.size() == 1) return rule_fired(kName, expr, factors[0]);
    return rule_fired(kName, expr, pool.mul(std::move(factors)));
  }

  IdVec factors;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    cancel::tick();
    if (sgn(groups.sum(i)) != 0)
      factors.push_back(integer_power_node(groups.key(i), groups.sum(i), pool));
  }
  if (factors.empty()) return rule_fired(kName, expr, pool.integer_i32(1));
  if (factors.size() == 1) return rule_fired(kName, expr, factors[0]);
  return rule_fired(kName, expr, pool.mul(std::move(factors)));
}

// A product without a sum operand has nothing to distribute.
OperandMask ExpandMul::needs(kernel::NodeKind) const noexcept { return operand::kSum; }

std::optional<RuleRewrite> ExpandMul::apply(ExprId expr, ExprPool& pool) const {
  const auto* m = pool.node(expr).as<kernel::Mul>();
  if (m == nullptr) return std::nullopt;
  const auto sum_at = std::find_if(m->args.begin(), m->args.end(),
                                   [&](ExprId f) { return pool.node(f).is<kernel::Add>(); });
  if (sum_at == m->args.end()) return std::nullopt;
  const IdVec& terms = pool.node(*sum_at).as<kernel::Add>()->args;

  IdVec others;
  others.reserve(m->args.size() - 1);
  for (auto it = m->args.begin(); it != m->args.end(); ++it) {
    if (it != sum_at) others.push_back(*it);
  }
  IdVec products;
  products.reserve(terms.size());
  for (ExprId t : terms) {
    cancel::tick();
    if (others.empty()) {
      products.push_back(t);
      continue;
    }
    IdVec factors;
    factors.reserve(others.size() + 1);
    factors.push_back(t);
    factors.insert(factors.end(), others.begin(), others.end());
    products.push_back(pool.mul(std::move(factors)));
  }
  if (products.empty()) return rule_fired(kName, expr, pool.integer_i32(0));
  if (products.size() == 1) return rule_fired(kName, expr, products[0]);
  return rule_fired(kName, expr, pool.add(std::move(products)));
}

}  // namespace corvenna::simplify
