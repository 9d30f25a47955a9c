// Exact constant folding (the rule "const_fold") and its number helpers.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <string_view>

#include "core/simplify/rules.hpp"

namespace corvenna::simplify {

using kernel::ExprNode;
using kernel::IdVec;

namespace {

std::optional<RuleRewrite> fired(ExprId before, ExprId after) {
  return rule_fired(ConstFold::kName, before, after);
}

// The exact sum of the Integer and Rational nodes `ids`. Integers are summed on their own and the
// rationals pairwise, which keeps the operands of similar size (a long sum of unit fractions
// costs far less than adding them one by one); the value is the same exact sum.
mpq_class exact_sum(const std::vector<ExprId>& ids, const ExprPool& pool) {
  mpz_class integers;
  std::vector<mpq_class> level;
  for (ExprId id : ids) {
    const ExprNode& n = pool.node(id);
    if (const mpz_class* v = integer_value(n)) {
      integers += *v;
    } else {
      level.push_back(n.as<kernel::Rational>()->value);
    }
  }
  while (level.size() > 1) {
    std::size_t out = 0;
    for (std::size_t i = 0; i + 1 < level.size(); i += 2) level[out++] = level[i] + level[i + 1];
    if (level.size() % 2 == 1) level[out++] = std::move(level.back());
    level.resize(out);
  }
  mpq_class sum(integers);
  if (!level.empty()) sum += level[0];
  return sum;
}

// mpz_sizeinbase(v, 2) read off the limbs: 1 for 0, else the bit length of |v|.
std::uint64_t bits_of(const mpz_class& v) {
  const __mpz_struct* z = v.get_mpz_t();
  const auto limbs = static_cast<std::uint64_t>(z->_mp_size < 0 ? -z->_mp_size : z->_mp_size);
  if (limbs == 0) return 1;
  return (limbs - 1) * GMP_NUMB_BITS +
         static_cast<std::uint64_t>(std::bit_width(z->_mp_d[limbs - 1]));
}

// The value of an integer of magnitude below 2^63, read off its limbs; false for any other.
bool word_value(const mpz_class& v, std::int64_t& out) {
  const __mpz_struct* z = v.get_mpz_t();
  if (z->_mp_size == 0) {
    out = 0;
    return true;
  }
  if (z->_mp_size != 1 && z->_mp_size != -1) return false;
  const mp_limb_t limb = z->_mp_d[0];
  if (limb > static_cast<mp_limb_t>(std::numeric_limits<std::int64_t>::max())) return false;
  out = z->_mp_size > 0 ? static_cast<std::int64_t>(limb) : -static_cast<std::int64_t>(limb);
  return true;
}

// r(k): k modulo 4 in 0 .. 3, for negative k too.
unsigned long mod4(const mpz_class& k) { return mpz_fdiv_ui(k.get_mpz_t(), 4); }

// Whether |b|^e for e > 0 stays within the folding cap: (bit length of |b| − 1)·e bits is a
// lower bound of its size, and at most half of it.
bool power_within_cap(const mpz_class& b, unsigned long e) {
  const std::uint64_t bits = mpz_sizeinbase(b.get_mpz_t(), 2);
  if (bits <= 1) return true;  // |b| ≤ 1
  return static_cast<std::uint64_t>(e) <= kMaxFoldedBits / (bits - 1);
}

constexpr unsigned long kMaxExponent = 4294967295UL;

// b^n by squaring in machine words; false when a step overflows.
bool word_power(std::int64_t b, unsigned long n, std::int64_t& out) {
  std::int64_t r = 1;
  while (n != 0) {
    if ((n & 1) != 0 && __builtin_mul_overflow(r, b, &r)) return false;
    n >>= 1;
    if (n != 0 && __builtin_mul_overflow(b, b, &b)) return false;
  }
  out = r;
  return true;
}

std::optional<ExprId> fold_integer_power(const mpz_class& b, const mpz_class& e, ExprPool& pool) {
  if (mpz_is_one(b)) return pool.integer_i32(1);
  if (mpz_is_minus_one(b)) return pool.integer_i32(mpz_even_p(e.get_mpz_t()) ? 1 : -1);
  if (sgn(e) == 0) return pool.integer_i32(1);
  if (sgn(e) > 0) {
    if (!mpz_fits_ulong_p(e.get_mpz_t()) || e.get_ui() > kMaxExponent) return std::nullopt;
    const unsigned long n = e.get_ui();
    if (!power_within_cap(b, n)) return std::nullopt;
    std::int64_t word_base = 0;
    std::int64_t word_result = 0;
    if (word_value(b, word_base) && word_power(word_base, n, word_result)) {
      return pool.integer_i64(word_result);
    }
    mpz_class r;
    mpz_pow_ui(r.get_mpz_t(), b.get_mpz_t(), n);
    return pool.integer(std::move(r));
  }
  if (sgn(b) == 0) return std::nullopt;  // 0 to a negative power is left alone
  const mpz_class m = -e;
  if (!mpz_fits_ulong_p(m.get_mpz_t()) || m.get_ui() > kMaxExponent) return std::nullopt;
  const unsigned long n = m.get_ui();
  if (!power_within_cap(b, n)) return std::nullopt;
  mpz_class den;
  mpz_pow_ui(den.get_mpz_t(), b.get_mpz_t(), n);
  // 1 / b^n with the sign in the numerator.
  mpz_class num = sgn(den) < 0 ? -1 : 1;
  den = abs(den);
  return rational_to_node(mpq_class(num, den), pool);
}

// A bound on the bits of the exact sum of the constants `ids`: the widest numerator, every
// denominator (their product is a common denominator) and a carry per doubling of the count.
bool sum_within_cap(const std::vector<ExprId>& ids, const ExprPool& pool) {
  std::uint64_t widest = 0;
  std::uint64_t dens = 0;
  for (ExprId id : ids) {
    const ExprNode& n = pool.node(id);
    if (const mpz_class* v = integer_value(n)) {
      widest = std::max(widest, bits_of(*v));
    } else {
      const mpq_class& q = n.as<kernel::Rational>()->value;
      widest = std::max(widest, bits_of(q.get_num()));
      dens += bits_of(q.get_den());
    }
  }
  const std::uint64_t carry = std::bit_width(ids.size());
  return widest + dens + carry <= kMaxFoldedBits;
}

// The rewrite of a sum whose constants fold to one: the folded constant (`make`d, interned only
// when it stays) joined to the `others` terms, which alone remain when it is 0.
template <typename MakeConstant>
std::optional<RuleRewrite> folded_sum(ExprId expr, bool zero, MakeConstant make, IdVec others,
                                      ExprPool& pool) {
  if (others.empty()) return fired(expr, make());
  if (zero) {
    if (others.size() == 1) return fired(expr, others[0]);
    return fired(expr, pool.add(std::move(others)));
  }
  others.insert(others.begin(), make());
  return fired(expr, pool.add(std::move(others)));
}

// Constants that are all Integers of a word, with a sum of a word, are summed in machine words
// (far within the folding cap); others exactly.
[[gnu::noinline]] std::optional<RuleRewrite> fold_add(ExprId expr, const kernel::Add& a,
                                                      ExprPool& pool) {
  std::size_t n_constants = 0;
  bool words = true;
  std::int64_t word_sum = 0;
  IdVec others;
  for (ExprId t : a.args) {
    const ExprNode& n = pool.node(t);
    if (const mpz_class* v = integer_value(n)) {
      ++n_constants;
      std::int64_t w = 0;
      words = words && word_value(*v, w) && !__builtin_add_overflow(word_sum, w, &word_sum);
    } else if (n.is<kernel::Rational>()) {
      ++n_constants;
      words = false;
    } else {
      others.push_back(t);
    }
  }
  if (n_constants < 2) return std::nullopt;
  static_assert(kMaxFoldedBits >= 2 * 64, "a sum of words is within the folding cap");
  if (words) {
    return folded_sum(
        expr, word_sum == 0, [&] { return pool.integer_i64(word_sum); }, std::move(others), pool);
  }
  std::vector<ExprId> constants;
  constants.reserve(n_constants);
  for (ExprId t : a.args) {
    if (is_rational_constant(pool.node(t))) constants.push_back(t);
  }
  if (!sum_within_cap(constants, pool)) return std::nullopt;
  const mpq_class sum = exact_sum(constants, pool);
  return folded_sum(
      expr, sgn(sum) == 0, [&] { return rational_to_node(sum, pool); }, std::move(others), pool);
}

// The folding of a product in machine integers, for the common product whose constants are all
// Integers of magnitude below 2^63 with a product of that size and whose powers of I are none or
// one lone I: the same nodes interned in the same order as the exact path below. `kept` holds
// the n other factors in their order; the result's list is sized once, the constant first.
std::optional<RuleRewrite> fold_mul_in_words(ExprId expr, std::int64_t p, bool unit,
                                             const ExprId* kept, std::size_t n, ExprPool& pool) {
  const ExprId i = unit ? pool.imaginary_unit() : ExprId{};
  if (p == 0) return fired(expr, pool.integer_i32(0));
  const std::size_t factors = n + (unit ? 1 : 0);
  if (factors == 0) return fired(expr, pool.integer_i64(p));
  if (p == 1 && factors == 1) return fired(expr, n == 1 ? kept[0] : i);
  const std::size_t lead = p == 1 ? 0 : 1;
  IdVec out(lead + factors);
  ExprId* at = out.data();
  if (lead != 0) *at++ = pool.integer_i64(p);
  for (std::size_t j = 0; j < n; ++j) *at++ = kept[j];
  if (unit) *at = i;
  return fired(expr, pool.mul(std::move(out)));
}

// One sweep over the factors counts the constants and the powers of I, bounds the product's
// size, and multiplies in machine words while the factors allow it.
std::optional<RuleRewrite> fold_mul(ExprId expr, const kernel::Mul& m, ExprPool& pool) {
  std::size_t n_constants = 0;
  std::size_t n_unit_powers = 0;
  std::uint64_t bits = 0;  // the product's size is at most the sum of its factors' sizes
  bool words = true;
  std::int64_t p = 1;
  bool unit = false;  // one I among the factors
  IdScratch kept(m.args.size());
  std::size_t n_kept = 0;
  for (ExprId f : m.args) {
    const ExprNode& n = pool.node(f);
    if (const mpz_class* v = integer_value(n)) {
      ++n_constants;
      bits += bits_of(*v);
      std::int64_t w = 0;
      words = words && word_value(*v, w) && !__builtin_mul_overflow(p, w, &p);
    } else if (const auto* r = n.as<kernel::Rational>()) {
      ++n_constants;
      bits += bits_of(r->value.get_num()) + bits_of(r->value.get_den());
      words = false;
    } else if (is_imaginary_unit_node(n)) {
      ++n_unit_powers;
      words = words && !unit;
      unit = true;
    } else if (const auto* pw = n.as<kernel::Pow>(); pw != nullptr &&
                                                     is_imaginary_unit_node(pool.node(pw->base)) &&
                                                     pool.node(pw->exp).is<kernel::Integer>()) {
      ++n_unit_powers;
      words = false;
    } else {
      kept.data()[n_kept++] = f;
    }
  }
  if (n_constants < 2 && n_unit_powers < 2) return std::nullopt;
  if (n_constants >= 2 && bits > kMaxFoldedBits) return std::nullopt;
  if (words) return fold_mul_in_words(expr, p, unit, kept.data(), n_kept, pool);

  IdVec rest;
  mpq_class exact(1);
  mpz_class k;
  for (ExprId f : m.args) {
    const ExprNode& n = pool.node(f);
    if (const mpz_class* v = integer_value(n)) {
      exact *= *v;
    } else if (const auto* r = n.as<kernel::Rational>()) {
      exact *= r->value;
    } else if (std::optional<mpz_class> e = imaginary_unit_exponent(f, pool)) {
      k += *e;
    } else {
      rest.push_back(f);
    }
  }
  switch (mod4(k)) {
    case 1: rest.push_back(pool.imaginary_unit()); break;
    case 2: exact = -exact; break;
    case 3:
      exact = -exact;
      rest.push_back(pool.imaginary_unit());
      break;
    default: break;  // 0: i^k is 1
  }
  if (sgn(exact) == 0) return fired(expr, pool.integer_i32(0));
  if (rest.empty()) return fired(expr, rational_to_node(exact, pool));
  if (exact == 1) {
    if (rest.size() == 1) return fired(expr, rest[0]);
    return fired(expr, pool.mul(std::move(rest)));
  }
  rest.insert(rest.begin(), rational_to_node(exact, pool));
  return fired(expr, pool.mul(std::move(rest)));
}

std::optional<RuleRewrite> fold_pow(ExprId expr, const kernel::Pow& pw, ExprPool& pool) {
  const ExprId b = pw.base;
  const ExprId e = pw.exp;
  const ExprNode& bn = pool.node(b);
  const ExprNode& en = pool.node(e);
  const mpz_class* ev = integer_value(en);

  // I^k by k mod 4.
  if (ev != nullptr && is_imaginary_unit_node(bn)) {
    ExprId r;
    switch (mod4(*ev)) {
      case 0: r = pool.integer_i32(1); break;
      case 1: r = pool.imaginary_unit(); break;
      case 2: r = pool.integer_i32(-1); break;
      default: r = pool.mul({pool.integer_i32(-1), pool.imaginary_unit()}); break;  // 3
    }
    if (auto rw = fired(expr, r)) return rw;
  }
  // 1^q = 1.
  if (const mpz_class* bv = integer_value(bn);
      bv != nullptr && mpz_is_one(*bv) && is_rational_constant(en)) {
    if (auto rw = fired(expr, pool.integer_i32(1))) return rw;
  }
  // ((−1)·x)^e = x^e for an even e ≠ 0.
  if (ev != nullptr && sgn(*ev) != 0 && mpz_even_p(ev->get_mpz_t())) {
    if (const auto* m = bn.as<kernel::Mul>()) {
      const auto minus_one = std::find_if(m->args.begin(), m->args.end(), [&](ExprId f) {
        const mpz_class* v = integer_value(pool.node(f));
        return v != nullptr && mpz_is_minus_one(*v);
      });
      if (minus_one != m->args.end()) {
        IdVec rest;
        for (auto it = m->args.begin(); it != m->args.end(); ++it) {
          if (it != minus_one) rest.push_back(*it);
        }
        const ExprId base = rest.empty()       ? pool.integer_i32(1)
                            : rest.size() == 1 ? rest[0]
                                               : pool.mul(std::move(rest));
        if (auto rw = fired(expr, pool.pow(base, e))) return rw;
      }
    }
  }
  // (c^m)^e = c^(m·e) for integers m and e.
  if (ev != nullptr) {
    if (const auto* inner = bn.as<kernel::Pow>()) {
      if (const mpz_class* mv = integer_value(pool.node(inner->exp))) {
        if (auto rw = fired(expr, pool.pow(inner->base, pool.integer(mpz_class(*mv * *ev)))))
          return rw;
      }
    }
  }
  // (c·rest)^n = c^n · rest^n for an integer coefficient c other than −1, 0, 1.
  // A base without an Integer factor splits as (1, itself), with nothing interned: declined
  // without splitting. With exactly one beside other factors, c is that factor (its node too:
  // the pool holds one node per value) and the rest is split off here, interned as splitting
  // interns it, before c is looked at.
  if (const auto* bm = bn.as<kernel::Mul>(); ev != nullptr && bm != nullptr) {
    std::size_t integers = 0;
    ExprId coefficient_node = b;
    for (ExprId f : bm->args) {
      if (pool.node(f).is<kernel::Integer>()) {
        ++integers;
        coefficient_node = f;
      }
    }
    if (integers == 1 && bm->args.size() >= 2) {
      ExprId rest = b;
      if (bm->args.size() == 2) {
        rest = bm->args[bm->args[0] == coefficient_node ? 1 : 0];
      } else {
        IdVec others(bm->args.size() - 1);
        std::remove_copy(bm->args.begin(), bm->args.end(), others.begin(), coefficient_node);
        rest = pool.mul(std::move(others));
      }
      const mpz_class& c = *integer_value(coefficient_node, pool);
      if (!mpz_is_minus_one(c) && sgn(c) != 0 && !mpz_is_one(c)) {
        const ExprId folded = pool.mul({pool.pow(coefficient_node, e), pool.pow(rest, e)});
        if (auto rw = fired(expr, folded)) return rw;
      }
    } else if (integers != 0) {
      auto [c, rest] = split_integer_coefficient(b, pool);
      if (!mpz_is_minus_one(c) && sgn(c) != 0 && !mpz_is_one(c) && !is_integer_one(rest, pool)) {
        const ExprId folded =
            pool.mul({pool.pow(pool.integer(std::move(c)), e), pool.pow(rest, e)});
        if (auto rw = fired(expr, folded)) return rw;
      }
    }
  }
  // Integer^Integer, exactly.
  if (ev != nullptr) {
    if (const mpz_class* bv = integer_value(bn)) {
      if (std::optional<ExprId> r = fold_integer_power(*bv, *ev, pool)) return fired(expr, *r);
    }
  }
  return std::nullopt;
}

// A call of one Integer argument v, by its name.
[[gnu::noinline]] std::optional<RuleRewrite> fold_func_of_integer(ExprId expr,
                                                                  const kernel::Func& f,
                                                                  const mpz_class* v,
                                                                  ExprPool& pool) {
  static constexpr std::array<std::string_view, 3> kOneAtZero{"exp", "cos", "cosh"};
  static constexpr std::array<std::string_view, 5> kZeroAtZero{"sin", "tan", "sinh", "atan",
                                                               "asin"};
  static constexpr std::array<std::string_view, 2> kZeroAtOne{"log", "ln"};
  auto named = [&f](const auto& names) {
    return std::find(names.begin(), names.end(), f.name) != names.end();
  };
  if (sgn(*v) == 0 && named(kOneAtZero)) return fired(expr, pool.integer_i32(1));
  if (sgn(*v) == 0 && named(kZeroAtZero)) return fired(expr, pool.integer_i32(0));
  if (*v == 1 && named(kZeroAtOne)) return fired(expr, pool.integer_i32(0));
  return std::nullopt;
}

// sin, cos and tan at a multiple q·π of π with 2q an integer: their zeros and the values ±1
// (tan at an odd multiple of π/2 is a pole and stays as it is). The symbol "pi" is π.
[[gnu::noinline]] std::optional<RuleRewrite> fold_trig_of_pi(ExprId expr, const kernel::Func& f,
                                                             const ExprNode& arg, ExprPool& pool) {
  const std::string_view name = f.name;
  const bool sin = name == "sin", cos = name == "cos", tan = name == "tan";
  if (!sin && !cos && !tan) return std::nullopt;
  auto is_pi = [&pool](ExprId id) {
    const auto* s = pool.node(id).as<kernel::Symbol>();
    return s != nullptr && s->name == "pi";
  };
  // The multiple of π is read before any number is made: nearly every argument is none.
  const ExprNode* coefficient = nullptr;  // null: π itself
  if (const auto* s = arg.as<kernel::Symbol>()) {
    if (s->name != "pi") return std::nullopt;
  } else if (const auto* m = arg.as<kernel::Mul>(); m != nullptr && m->args.size() == 2) {
    // The coefficient stands on either side of π (products keep their own operand order).
    const bool pi_last = is_pi(m->args[1]);
    if (!pi_last && !is_pi(m->args[0])) return std::nullopt;
    coefficient = &pool.node(m->args[pi_last ? 0 : 1]);
  } else {
    return std::nullopt;
  }
  mpq_class q(1);
  if (coefficient != nullptr) {
    if (const mpz_class* v = integer_value(*coefficient)) {
      q = *v;
    } else if (const auto* r = coefficient->as<kernel::Rational>()) {
      q = r->value;
    } else {
      return std::nullopt;
    }
  }
  // Half-turns: 2q = k.
  const mpq_class twice = q * 2;
  if (twice.get_den() != 1) return std::nullopt;
  const unsigned long k = mpz_fdiv_ui(twice.get_num().get_mpz_t(), 4);  // 2q mod 4
  int value = 0;
  if (sin) {
    value = k == 1 ? 1 : k == 3 ? -1 : 0;
  } else if (cos) {
    value = k == 0 ? 1 : k == 2 ? -1 : 0;
  } else {
    if (k % 2 == 1) return std::nullopt;
    value = 0;
  }
  return fired(expr, pool.integer_i32(value));
}

// Nearly every call has an argument other than an Integer: declined here, without a frame,
// unless the argument is a symbol or a product (which may be a multiple of π).
std::optional<RuleRewrite> fold_func(ExprId expr, const kernel::Func& f, ExprPool& pool) {
  if (f.args.size() != 1) return std::nullopt;
  const ExprNode& arg = pool.node(f.args[0]);
  const mpz_class* v = integer_value(arg);
  if (v == nullptr) {
    if (arg.is<kernel::Symbol>() || arg.is<kernel::Mul>())
      return fold_trig_of_pi(expr, f, arg, pool);
    return std::nullopt;
  }
  return fold_func_of_integer(expr, f, v, pool);
}

// Rational n/1 to Integer.
[[gnu::noinline]] std::optional<RuleRewrite> fold_rational(ExprId expr, const kernel::Rational& r,
                                                           ExprPool& pool) {
  const mpq_class& q = r.value;
  if (q.get_den() != 1) return std::nullopt;
  return fired(expr, pool.integer(q.get_num()));
}

}  // namespace

ExprId rational_to_node(const mpq_class& value, ExprPool& pool) {
  if (value.get_den() == 1) return pool.integer(value.get_num());
  return pool.rational(value.get_num(), value.get_den());
}

std::optional<mpz_class> imaginary_unit_exponent(ExprId id, const ExprPool& pool) {
  if (pool.is_imaginary_unit(id)) return mpz_class(1);
  if (const auto* p = pool.node(id).as<kernel::Pow>()) {
    if (pool.is_imaginary_unit(p->base)) {
      if (const mpz_class* k = integer_value(pool.node(p->exp))) return *k;
    }
  }
  return std::nullopt;
}

// Sums fold two constants or more, products two constants or two powers of I; other kinds have
// no such precondition.
OperandMask ConstFold::needs(kernel::NodeKind kind) const noexcept {
  if (kind == kernel::NodeKind::Add) return operand::kTwoConstants;
  if (kind == kernel::NodeKind::Mul) return operand::kTwoConstants | operand::kTwoUnitPowers;
  return 0;
}

SweepRole ConstFold::sweep_role(kernel::NodeKind) const noexcept { return SweepRole::Commutes; }

std::optional<RuleRewrite> ConstFold::apply(ExprId expr, ExprPool& pool) const {
  const ExprNode& n = pool.node(expr);
  switch (n.kind()) {
    case kernel::NodeKind::Rational: return fold_rational(expr, *n.as<kernel::Rational>(), pool);
    case kernel::NodeKind::Add: return fold_add(expr, *n.as<kernel::Add>(), pool);
    case kernel::NodeKind::Mul: return fold_mul(expr, *n.as<kernel::Mul>(), pool);
    case kernel::NodeKind::Pow: return fold_pow(expr, *n.as<kernel::Pow>(), pool);
    case kernel::NodeKind::Func: return fold_func(expr, *n.as<kernel::Func>(), pool);
    default: return std::nullopt;  // every other kind has no constant to fold
  }
}

std::uint64_t constant_bits(const ExprNode& n) {
  if (const auto* i = n.as<kernel::Integer>()) return bits_of(i->value);
  if (const auto* q = n.as<kernel::Rational>())
    return bits_of(q->value.get_num()) + bits_of(q->value.get_den());
  return 0;
}

}  // namespace corvenna::simplify
