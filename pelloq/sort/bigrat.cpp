/*
 * Provides exact rational arithmetic over interned GMP rationals. Primitives load copies, compute,
 * and pass new results through store, which reduces them to lowest terms before they reach the
 * table. Equality, hashing, the integer test in "pow" and the root primitives all rely on that
 * reduced form. The helpers at the top do the rounding, size estimates and powers, and an empty
 * result from them or from a primitive means no value. Numerators and denominators cross to the
 * BigInt sort through its own load and store.
 */
#include "pelloq/sort/bigrat.hpp"

#include <cstdint>

#include "pelloq/sort/bigint.hpp"
#include "pelloq/sort/detail/intern_table.hpp"
#include "pelloq/sort/detail/numeric.hpp"
#include "pelloq/sort/engine.hpp"
#include "pelloq/sort/f64.hpp"
#include "pelloq/sort/primitive.hpp"
#include "pelloq/sort/unit.hpp"
#include "pelloq/sort/registry.hpp"
#include "pelloq/util/hash.hpp"

namespace pelloq::sort {
namespace {

using Opt = std::optional<Value>;

// The limb count goes in ahead of the limbs, which marks where the numerator ends and the
// denominator begins when both are fed to one hasher.
void add_mpz(util::FxHasher& h, const mpz_t n) {
  h.add(static_cast<std::uint64_t>(static_cast<std::int64_t>(mpz_sgn(n))));
  const std::size_t limbs = mpz_size(n);
  h.add(limbs);
  for (std::size_t i = 0; i < limbs; ++i) h.add(mpz_getlimbn(n, static_cast<mp_size_t>(i)));
}

// Canonical form makes equality structural, so hashing both parts agrees with it.
struct MpqHash {
  std::uint64_t operator()(const mpq_class& q) const noexcept {
    util::FxHasher h;
    add_mpz(h, q.get_num_mpz_t());
    add_mpz(h, q.get_den_mpz_t());
    return h.finish();
  }
};

// The table compares entries as they are, so callers must intern only canonical rationals; store
// takes care of that.
detail::InternTable<mpq_class, MpqHash>& table() {
  static detail::InternTable<mpq_class, MpqHash> t;
  return t;
}

Opt unit_if(bool holds) { return holds ? Opt(kUnitValue) : std::nullopt; }

// The one-argument constructor sets the denominator to 1, so the result is already canonical.
mpq_class integer(mpz_class n) { return mpq_class(std::move(n)); }

// The nearest integer, halves away from zero: t = a truncated; |a - t| >= 1/2 moves one step.
mpz_class round_half_away(const mpq_class& a) {
  mpz_class t, r;
  mpz_tdiv_qr(t.get_mpz_t(), r.get_mpz_t(), a.get_num_mpz_t(), a.get_den_mpz_t());
  // Doubling the remainder compares |r| / den with 1/2 in whole numbers. For 7/3, t = 2 and r = 1,
  // and 2 < 3 keeps 2; for -5/2, t = -2 and r = -1, and 2 >= 2 moves on to -3.
  mpz_class twice = abs(r) * 2;
  if (cmp(twice, a.get_den()) >= 0) {
    // The direction comes from a and not from t, because t can be 0 and lose the sign: -1/2
    // truncates to 0 but must become -1.
    if (sgn(a) >= 0)
      ++t;
    else
      --t;
  }
  return t;
}

// Whether a product or quotient of x and y could exceed the size bound: each part of the result
// divides a product of one part of x and one of y.
bool product_too_large(const mpq_class& x, const mpq_class& y) {
  // Taking the longer part of each operand covers products and quotients alike, since a quotient
  // only swaps the parts of y. For 3/4 and 1/8 the estimate is 3 + 4 = 7 bits, while the product
  // 3/32 needs 6.
  const std::uint64_t xb =
      std::max(detail::magnitude_bits(x.get_num()), detail::magnitude_bits(x.get_den()));
  const std::uint64_t yb =
      std::max(detail::magnitude_bits(y.get_num()), detail::magnitude_bits(y.get_den()));
  return xb + yb > detail::kMaxResultBits;
}

// base^e for e >= 1, or nothing when the result would exceed the size bound.
std::optional<mpq_class> bounded_power(const mpq_class& base, std::uint64_t e) {
  const mpz_class& n = base.get_num();
  const mpz_class& d = base.get_den();
  // Bases 1 and -1 never grow, so every exponent is accepted and only its parity matters. With
  // them out of the way, a nonzero base has a part of at least 2 bits.
  if (mpz_cmpabs_ui(n.get_mpz_t(), 1) == 0 && d == 1) {
    return mpq_class((sgn(n) < 0 && (e & 1)) ? -1 : 1);
  }
  // The check below divides the bound by bits - 1 instead of multiplying by e, so a huge exponent
  // cannot overflow the test.
  const std::uint64_t bits = std::max(detail::magnitude_bits(n), detail::magnitude_bits(d));
  // |base| != 1 with a unit part: at least one part has >= 2 bits, so the result has at least
  // e * (bits - 1) bits there.
  if (bits > 1 && e > detail::kMaxResultBits / (bits - 1)) return std::nullopt;
  mpq_class r;
  mpz_pow_ui(r.get_num_mpz_t(), n.get_mpz_t(), static_cast<unsigned long>(e));
  mpz_pow_ui(r.get_den_mpz_t(), d.get_mpz_t(), static_cast<unsigned long>(e));
  return r;  // powers of coprime parts stay coprime, the denominator positive
}

// The exact k-th root of n (k = 2 or 3), or nothing.
std::optional<mpz_class> exact_root(const mpz_class& n, unsigned long k) {
  mpz_class r;
  // mpz_root returns zero when the root was rounded. A negative n works for k = 3, as -8 gives -2,
  // but for k = 2 the caller must rule it out.
  if (mpz_root(r.get_mpz_t(), n.get_mpz_t(), k) == 0) return std::nullopt;
  return r;
}

}  // namespace

InternedSymbol BigRatSort::sort_name() {
  static const InternedSymbol name = InternedSymbol::intern("BigRat");
  return name;
}

mpq_class BigRatSort::load(Value v) { return table().load(v.bits); }
Value BigRatSort::store(mpq_class q) {
  // Reduces 6/-4 to -3/2. The denominator must not be zero, or GMP raises a division error, so
  // "bigrat" and "/" check for zero first.
  q.canonicalize();
  return Value{table().intern(std::move(q))};
}

void BigRatSort::add_primitives(const SortRef&, Registry& registry) const {
  const SortRef q = registry.lookup_sort_bigrat();
  const SortRef z = registry.lookup_sort_bigint();
  const SortRef f = registry.lookup_sort_f64();
  const SortRef u = registry.lookup_sort_unit();
  auto add = [&](PrimitiveRef p) { registry.add_primitive(std::move(p)); };
  auto L = [](Value v) { return load(v); };
  // The operation returns an optional itself, so partial functions such as "sqrt" can decline an
  // argument.
  auto unary = [&](const char* name, auto op) {
    add(make_fixed<1>(name, {q, q}, [=](const Value* a) -> Opt { return op(L(a[0])); }));
  };
  auto compare = [&](const char* name, auto test) {
    add(make_fixed<2>(name, {q, q, u},
                      [=](const Value* a) -> Opt { return unit_if(test(cmp(L(a[0]), L(a[1])))); }));
  };

  add(make_fixed<2>("+", {q, q, q},
                    [=](const Value* a) -> Opt { return store(L(a[0]) + L(a[1])); }));
  add(make_fixed<2>("-", {q, q, q},
                    [=](const Value* a) -> Opt { return store(L(a[0]) - L(a[1])); }));
  add(make_fixed<2>("*", {q, q, q}, [=](const Value* a) -> Opt {
    const mpq_class x = L(a[0]), y = L(a[1]);
    if (product_too_large(x, y)) return std::nullopt;
    return store(x * y);
  }));
  add(make_fixed<2>("/", {q, q, q}, [=](const Value* a) -> Opt {
    const mpq_class x = L(a[0]), y = L(a[1]);
    // The zero test must come before x / y, since GMP treats division by zero as a fatal error.
    if (sgn(y) == 0 || product_too_large(x, y)) return std::nullopt;
    return store(x / y);
  }));
  add(make_fixed<2>("min", {q, q, q}, [=](const Value* a) -> Opt {
    return cmp(L(a[0]), L(a[1])) <= 0 ? a[0] : a[1];
  }));
  add(make_fixed<2>("max", {q, q, q}, [=](const Value* a) -> Opt {
    return cmp(L(a[0]), L(a[1])) >= 0 ? a[0] : a[1];
  }));
  unary("neg", [](const mpq_class& x) -> Opt { return store(-x); });
  unary("abs", [](const mpq_class& x) -> Opt { return store(abs(x)); });
  unary("floor", [](const mpq_class& x) -> Opt {
    mpz_class r;
    // The canonical denominator is positive, so rounding the quotient down also rounds the
    // rational down, without a sign adjustment.
    mpz_fdiv_q(r.get_mpz_t(), x.get_num_mpz_t(), x.get_den_mpz_t());
    return store(integer(std::move(r)));
  });
  unary("ceil", [](const mpq_class& x) -> Opt {
    mpz_class r;
    // Rounds toward positive infinity: 3/2 gives 2 and -3/2 gives -1.
    mpz_cdiv_q(r.get_mpz_t(), x.get_num_mpz_t(), x.get_den_mpz_t());
    return store(integer(std::move(r)));
  });
  unary("round", [](const mpq_class& x) -> Opt { return store(integer(round_half_away(x))); });
  add(make_fixed<2>("bigrat", {z, z, q}, [](const Value* a) -> Opt {
    mpz_class n = BigIntSort::load(a[0]);
    mpz_class d = BigIntSort::load(a[1]);
    if (sgn(d) == 0) return std::nullopt;
    return store(mpq_class(n, d));
  }));
  // The numerator carries the sign, so "denom" is positive even for a negative rational.
  add(make_fixed<1>("numer", {q, z},
                    [=](const Value* a) -> Opt { return BigIntSort::store(L(a[0]).get_num()); }));
  add(make_fixed<1>("denom", {q, z},
                    [=](const Value* a) -> Opt { return BigIntSort::store(L(a[0]).get_den()); }));
  add(make_fixed<1>("to-f64", {q, f}, [=](const Value* a) -> Opt {
    return f64_value(detail::rational_to_double(L(a[0])));
  }));
  add(make_fixed<2>("pow", {q, q, q}, [=](const Value* a) -> Opt {
    const mpq_class x = L(a[0]);
    const mpq_class y = L(a[1]);
    // An integer exponent has denominator 1 only because stored values are reduced: 4/2 is held as
    // 2/1.
    if (y.get_den() != 1) return std::nullopt;
    const int ys = sgn(y);
    // A zero base is settled first, because a negative exponent would otherwise reach 1 / x. Here
    // 0^0 is 1, a positive power returns the zero it was given, and a negative one has no value.
    if (sgn(x) == 0) {
      if (ys == 0) return store(mpq_class(1));
      if (ys > 0) return a[0];
      return std::nullopt;
    }
    // Inverting the base leaves a non-negative exponent: for -2 to the power -3, the base becomes
    // -1/2 and e is 3, giving -1/8.
    const mpq_class base = ys < 0 ? mpq_class(1 / x) : x;
    const mpz_class e = abs(y.get_num());
    // This comes before bounded_power, so even base 1 gets no value for such an exponent.
    if (!e.fits_slong_p()) return std::nullopt;  // beyond 9223372036854775807
    // bounded_power requires e >= 1, so the zero exponent is answered here.
    if (e == 0) return store(mpq_class(1));
    auto r = bounded_power(base, static_cast<std::uint64_t>(e.get_si()));
    if (!r) return std::nullopt;
    return store(std::move(*r));
  }));
  unary("log", [](const mpq_class& x) -> Opt {
    if (x == 1) return store(mpq_class(0));
    return std::nullopt;
  });
  unary("sqrt", [](const mpq_class& x) -> Opt {
    // Zero is declined along with negatives, so exact_root never sees a negative number with k =
    // 2.
    if (sgn(x) <= 0) return std::nullopt;
    // Separate roots suffice because the parts are coprime: 8/18 is held as 4/9, and both 4 and 9
    // are squares.
    auto n = exact_root(x.get_num(), 2);
    auto d = exact_root(x.get_den(), 2);
    if (!n || !d) return std::nullopt;
    return store(mpq_class(*n, *d));
  });
  unary("cbrt", [](const mpq_class& x) -> Opt {
    // Negative numerators are allowed, so -8/27 gives -2/3.
    auto n = exact_root(x.get_num(), 3);
    auto d = exact_root(x.get_den(), 3);
    if (!n || !d) return std::nullopt;
    return store(mpq_class(*n, *d));
  });
  compare("<", [](int c) { return c < 0; });
  compare(">", [](int c) { return c > 0; });
  compare("<=", [](int c) { return c <= 0; });
  compare(">=", [](int c) { return c >= 0; });
}

std::optional<CostTerm> BigRatSort::extract_term(const EGraph&, Value value, Extractor&,
                                                 TermDag& dag) const {
  const mpq_class x = load(value);
  const InternedSymbol from_string = InternedSymbol::intern("from-string");
  // Both parts are written even for whole numbers, so 3 becomes "3" over "1", because "bigrat"
  // takes two BigInts.
  const TermId num = dag.lit(Literal::from_string(InternedSymbol::intern(x.get_num().get_str(10))));
  const TermId den = dag.lit(Literal::from_string(InternedSymbol::intern(x.get_den().get_str(10))));
  const TermId num_app = dag.app(from_string, {num});
  const TermId den_app = dag.app(from_string, {den});
  return CostTerm{1, dag.app(InternedSymbol::intern("bigrat"), {num_app, den_app})};
}

}  // namespace pelloq::sort
