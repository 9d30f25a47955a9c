/*
 * Registers big-integer arithmetic, bitwise, comparison and text primitives, and turns a value
 * back into a term. A value word is only a table position, so a primitive loads copies of its
 * big-integer arguments, computes on them with GMP, and stores a big-integer result to get its
 * word. An empty result means the primitive has no value for those arguments, which is how
 * division by zero and oversized results are reported. Size and sign checks come before the GMP
 * call they protect.
 */
#include "pelloq/sort/bigint.hpp"

#include "pelloq/sort/bool.hpp"
#include "pelloq/sort/detail/intern_table.hpp"
#include "pelloq/sort/detail/numeric.hpp"
#include "pelloq/sort/engine.hpp"
#include "pelloq/sort/i64.hpp"
#include "pelloq/sort/primitive.hpp"
#include "pelloq/sort/string.hpp"
#include "pelloq/sort/unit.hpp"
#include "pelloq/sort/registry.hpp"
#include "pelloq/util/hash.hpp"

namespace pelloq::sort {
namespace {

using Opt = std::optional<Value>;

// The limbs hold only the magnitude, so the sign is mixed in separately; without it 5 and -5 would
// hash alike. Zero contributes sign 0 and length 0 and no limbs.
struct MpzHash {
  std::uint64_t operator()(const mpz_class& n) const noexcept {
    util::FxHasher h;
    h.add(static_cast<std::uint64_t>(static_cast<std::int64_t>(mpz_sgn(n.get_mpz_t()))));
    const std::size_t limbs = mpz_size(n.get_mpz_t());
    h.add(limbs);
    for (std::size_t i = 0; i < limbs; ++i)
      h.add(mpz_getlimbn(n.get_mpz_t(), static_cast<mp_size_t>(i)));
    return h.finish();
  }
};

// A function-local static is built on first use, so code that runs during static initialisation
// can reach the table too, and concurrent first calls build it once.
detail::InternTable<mpz_class, MpzHash>& table() {
  static detail::InternTable<mpz_class, MpzHash> t;
  return t;
}

// Turns a condition into success or no value: a false "<" yields nothing at all, while "bool-<"
// yields the value false.
Opt unit_if(bool holds) { return holds ? Opt(kUnitValue) : std::nullopt; }

}  // namespace

InternedSymbol BigIntSort::sort_name() {
  static const InternedSymbol name = InternedSymbol::intern("BigInt");
  return name;
}

mpz_class BigIntSort::load(Value v) { return table().load(v.bits); }
Value BigIntSort::store(mpz_class n) { return Value{table().intern(std::move(n))}; }

void BigIntSort::add_primitives(const SortRef&, Registry& registry) const {
  const SortRef z = registry.lookup_sort_bigint();
  const SortRef i = registry.lookup_sort_i64();
  const SortRef b = registry.lookup_sort_bool();
  const SortRef u = registry.lookup_sort_unit();
  const SortRef s = registry.lookup_sort_string();
  auto add = [&](PrimitiveRef p) { registry.add_primitive(std::move(p)); };
  auto L = [](Value v) { return load(v); };
  // The operation writes into r instead of returning its result, because x + y in gmpxx is a lazy
  // expression object that an auto return type would pass back unevaluated.
  auto binary = [&](const char* name, auto op) {
    add(make_fixed<2>(name, {z, z, z}, [=](const Value* a) -> Opt {
      mpz_class r;
      op(r, L(a[0]), L(a[1]));
      return store(std::move(r));
    }));
  };
  // The test receives the result of cmp, of which only the sign is meaningful, so tests must
  // compare it with 0 and not with 1 or -1.
  auto compare = [&](const char* name, SortRef out, auto test) {
    add(make_fixed<2>(name, {z, z, out},
                      [=](const Value* a) -> Opt { return test(cmp(L(a[0]), L(a[1]))); }));
  };

  add(make_fixed<1>("bigint", {i, z}, [](const Value* a) -> Opt {
    return store(mpz_class(static_cast<long>(i64_of(a[0]))));
  }));
  binary("+", [](mpz_class& r, const mpz_class& x, const mpz_class& y) { r = x + y; });
  binary("-", [](mpz_class& r, const mpz_class& x, const mpz_class& y) { r = x - y; });
  add(make_fixed<2>("*", {z, z, z}, [=](const Value* a) -> Opt {
    const mpz_class x = L(a[0]), y = L(a[1]);
    // A repeated squaring doubles the size each time; past the bound GMP would abort.
    if (detail::magnitude_bits(x) + detail::magnitude_bits(y) > detail::kMaxResultBits)
      return std::nullopt;
    return store(x * y);
  }));
  add(make_fixed<2>("/", {z, z, z}, [=](const Value* a) -> Opt {
    const mpz_class y = L(a[1]);
    if (sgn(y) == 0) return std::nullopt;
    mpz_class r;
    // Truncates toward zero, so -7 / 2 is -3. The temporary from L lives until the call ends,
    // which keeps its pointer valid.
    mpz_tdiv_q(r.get_mpz_t(), L(a[0]).get_mpz_t(), y.get_mpz_t());
    return store(std::move(r));
  }));
  add(make_fixed<2>("%", {z, z, z}, [=](const Value* a) -> Opt {
    const mpz_class y = L(a[1]);
    if (sgn(y) == 0) return std::nullopt;
    mpz_class r;
    // The remainder takes the dividend's sign, matching "/": -7 % 2 is -1, and -3 * 2 + -1 gives
    // back -7.
    mpz_tdiv_r(r.get_mpz_t(), L(a[0]).get_mpz_t(), y.get_mpz_t());
    return store(std::move(r));
  }));
  binary("&", [](mpz_class& r, const mpz_class& x, const mpz_class& y) { r = x & y; });
  binary("|", [](mpz_class& r, const mpz_class& x, const mpz_class& y) { r = x | y; });
  binary("^", [](mpz_class& r, const mpz_class& x, const mpz_class& y) { r = x ^ y; });
  add(make_fixed<2>("<<", {z, i, z}, [=](const Value* a) -> Opt {
    const std::int64_t shift = i64_of(a[1]);
    if (shift < 0) return std::nullopt;
    mpz_class x = L(a[0]);
    // Zero stays zero under a shift of any size, so it is answered before the size check could
    // refuse a huge amount.
    if (sgn(x) == 0) return a[0];
    // The shift is not negative here, so the cast keeps its value. The sum is the exact result
    // length: 5 << 3 = 40 has 3 + 3 = 6 bits.
    if (detail::magnitude_bits(x) + static_cast<std::uint64_t>(shift) > detail::kMaxResultBits)
      return std::nullopt;
    mpz_mul_2exp(x.get_mpz_t(), x.get_mpz_t(), static_cast<mp_bitcnt_t>(shift));
    return store(std::move(x));
  }));
  add(make_fixed<2>(">>", {z, i, z}, [=](const Value* a) -> Opt {
    const std::int64_t shift = i64_of(a[1]);
    if (shift < 0) return std::nullopt;
    mpz_class x = L(a[0]);
    // Floor division matches an arithmetic shift on negatives: -5 >> 1 is -3, where truncation
    // would give -2. No size check is needed, since the magnitude does not grow.
    mpz_fdiv_q_2exp(x.get_mpz_t(), x.get_mpz_t(), static_cast<mp_bitcnt_t>(shift));
    return store(std::move(x));
  }));
  add(make_fixed<1>("not-Z", {z, z}, [=](const Value* a) -> Opt {
    mpz_class r;
    // The complement is -n - 1, so 5 becomes -6.
    mpz_com(r.get_mpz_t(), L(a[0]).get_mpz_t());
    return store(std::move(r));
  }));
  add(make_fixed<1>("bits", {z, z}, [=](const Value* a) -> Opt {
    return store(mpz_class(static_cast<unsigned long>(detail::magnitude_bits(L(a[0])))));
  }));
  compare("<", u, [](int c) { return unit_if(c < 0); });
  compare(">", u, [](int c) { return unit_if(c > 0); });
  compare("<=", u, [](int c) { return unit_if(c <= 0); });
  compare(">=", u, [](int c) { return unit_if(c >= 0); });
  compare("bool-=", b, [](int c) -> Opt { return bool_value(c == 0); });
  compare("bool-<", b, [](int c) -> Opt { return bool_value(c < 0); });
  compare("bool->", b, [](int c) -> Opt { return bool_value(c > 0); });
  compare("bool-<=", b, [](int c) -> Opt { return bool_value(c <= 0); });
  compare("bool->=", b, [](int c) -> Opt { return bool_value(c >= 0); });
  add(make_fixed<2>("min", {z, z, z}, [=](const Value* a) -> Opt {
    // Returning the argument's own word avoids another table insertion. On a tie both words are
    // the same, so either choice is correct.
    return cmp(L(a[0]), L(a[1])) <= 0 ? a[0] : a[1];
  }));
  add(make_fixed<2>("max", {z, z, z}, [=](const Value* a) -> Opt {
    return cmp(L(a[0]), L(a[1])) >= 0 ? a[0] : a[1];
  }));
  add(make_fixed<1>("to-string", {z, s}, [=](const Value* a) -> Opt {
    return string_value(InternedSymbol::intern(L(a[0]).get_str(10)));
  }));
  add(make_fixed<1>("from-string", {s, z}, [](const Value* a) -> Opt {
    auto n = detail::parse_bigint_text(string_value_symbol(a[0]).str());
    if (!n) return std::nullopt;
    return store(std::move(*n));
  }));
}

std::optional<CostTerm> BigIntSort::extract_term(const EGraph&, Value value, Extractor&,
                                                 TermDag& dag) const {
  // Base 10 must stay in step with what "from-string" parses, or extracted terms would not read
  // back.
  const TermId text =
      dag.lit(Literal::from_string(InternedSymbol::intern(load(value).get_str(10))));
  return CostTerm{1, dag.app(InternedSymbol::intern("from-string"), {text})};
}

}  // namespace pelloq::sort
