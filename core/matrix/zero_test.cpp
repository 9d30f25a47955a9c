// corvenna/matrix: the zero test of an entry, which never guesses.
//
// Zero is proved on an exact normal form; non-zero by a ball that excludes 0 at a point of the
// symbols' domains; anything else is undecided, and the caller refuses.
//
// The normal form is cancel's quotient over generators, after exact identities that hold for
// every complex value: sin, cos, tan and their hyperbolic kin are written with exponentials
// (sin u = (e^{iu} − e^{−iu})/2i), an exponential of a sum splits into powers of exponentials
// of its atoms (e^{2x + 3} = (e^x)²·(e^1)³), e^{log w} is w, b^e is e^{e·log b} for a symbolic
// e, u^{p/d} is (u^{1/d})^p with (u^{1/d})^d = u reduced away in the numerator, i² = −1, and the
// logarithm of a positive rational is the sum of the logarithms of its primes. Generators are
// indeterminates, so a numerator that reduces to 0 is an identity: the entry is 0 wherever it is
// defined. When every generator is a symbol, i or the square root of a prime, the monomials left
// after reduction are independent over Q, so a numerator that does not reduce to 0 proves the
// entry non-zero as well: rational functions of symbols and square roots of rationals are decided
// exactly both ways. A float is the binary rational it holds, so entries with floats are decided
// the same way; a NaN or an infinity is no number, and leaves the entry undecided.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <mpfr.h>

#include "core/ball_eval/ball_eval.hpp"
#include "core/base/cancel.hpp"
#include "core/flint/long_calls.hpp"
#include "core/kernel/display.hpp"
#include "core/kernel/subs.hpp"
#include "core/kernel/walk.hpp"
#include "core/matrix/exact.hpp"
#include "core/matrix/linear_algebra.hpp"
#include "core/poly/cancel.hpp"

namespace corvenna::matrix {

using kernel::ExprNode;
using kernel::NodeKind;

namespace {

// Integers past this many bits are not factored (radicands, arguments of logarithms).
constexpr std::size_t kMaxFactorBits = 128;
// u^(p/d) becomes (u^(1/d))^p for d and |p| up to these.
constexpr long kMaxRootIndex = 16;
constexpr long kMaxRootPower = 64;
// e^(c·a) becomes (e^(a/L))^(c·L), L the lcm of the denominators of a's coefficients, while L
// and |c·L| stay this small; past them e^(c·a) is a generator of its own.
constexpr long kMaxExpDenominator = 12;
constexpr long kMaxExpPower = 64;

std::optional<mpq_class> number_value(const ExprNode& n) {
  if (const auto* i = n.as<kernel::Integer>()) return mpq_class(i->value);
  if (const auto* q = n.as<kernel::Rational>()) return q->value;
  return std::nullopt;
}

const std::string kInfinity = "\u221e";

// ---- pass 1: the exact identities -----------------------------------------------------------

// Rewrites trigonometric and hyperbolic functions into exponentials, roots into powers of
// u^(1/d), symbolic powers into exponentials of logarithms and logarithms of positive rationals
// into sums over primes. Every exponential made is recorded. Piecewise expressions, predicates,
// quantifiers, non-commutative symbols and ∞ stop the walk: no proof is tried (floats were read
// as their rationals before).
struct Identities {
  using Result = ExprId;
  using Error = std::monostate;

  ExprPool& pool;
  std::vector<ExprId>& exps;  // in the order made, each once
  absl::flat_hash_set<ExprId>& seen;
  ExprId minus_one;

  // i, interned only when a circular function needs it.
  ExprId i_unit() { return pool.imaginary_unit(); }

  std::expected<std::optional<ExprId>, Error> enter(ExprId id, const ExprNode& n) const {
    switch (n.kind()) {
      case NodeKind::Integer: case NodeKind::Rational: return std::optional<ExprId>(id);
      case NodeKind::Symbol: {
        const auto* s = n.as<kernel::Symbol>();
        if (!s->commutative || s->name == kInfinity) return std::unexpected(Error{});
        return std::optional<ExprId>(id);
      }
      case NodeKind::Add: case NodeKind::Mul: case NodeKind::Pow: case NodeKind::Func:
        return std::optional<ExprId>();
      case NodeKind::Float: case NodeKind::Piecewise: case NodeKind::Predicate:
      case NodeKind::Forall: case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum:
        break;
    }
    return std::unexpected(Error{});
  }

  ExprId finish(ExprId, const ExprNode& n, std::span<const ExprId> kids) {
    switch (n.kind()) {
      case NodeKind::Add: return pool.add(IdVec(kids.begin(), kids.end()));
      case NodeKind::Mul: return pool.mul(IdVec(kids.begin(), kids.end()));
      case NodeKind::Pow: {
        const ExprId e = n.as<kernel::Pow>()->exp;
        const ExprNode& en = pool.node(e);
        if (en.kind() == NodeKind::Integer) return pool.pow(kids[0], e);
        if (const auto* q = en.as<kernel::Rational>()) return root(kids[0], q->value);
        return make_exp(pool.mul({kids[1], make_log(kids[0])}));
      }
      default: break;
    }
    const auto* f = n.as<kernel::Func>();
    if (kids.size() == 1) {
      const ExprId u = kids[0];
      const std::string& name = f->name;
      if (name == "sqrt") return root(u, mpq_class(1, 2));
      if (name == "exp") return make_exp(u);
      if (name == "log") return make_log(u);
      if (name == "sin" || name == "cos" || name == "tan")
        return ratio_of_exps(make_exp(pool.mul({i_unit(), u})), name, true);
      if (name == "sinh" || name == "cosh" || name == "tanh")
        return ratio_of_exps(make_exp(u), name.substr(0, 3), false);
    }
    return pool.func(f->name, IdVec(kids.begin(), kids.end()));
  }

  // Whether w is positive on its face: a positive number, a positive symbol, and products, sums
  // and rational powers of those. For such w, log(w^r) = r·log w, log(u·v) = log u + log v and
  // (u·v)^r = u^r·v^r hold.
  bool positive(ExprId w, int depth = 0) const {
    if (depth > 16) return false;
    const ExprNode& n = pool.node(w);
    if (const auto q = number_value(n)) return *q > 0;
    if (const auto* s = n.as<kernel::Symbol>()) return s->domain == kernel::Domain::Positive;
    if (const auto* p = n.as<kernel::Pow>())
      return number_value(pool.node(p->exp)).has_value() && positive(p->base, depth + 1);
    const auto all = [&](const IdVec& args) {
      return std::all_of(args.begin(), args.end(),
                         [&](ExprId a) { return positive(a, depth + 1); });
    };
    if (const auto* m = n.as<kernel::Mul>()) return all(m->args);
    if (const auto* a = n.as<kernel::Add>()) return all(a->args);
    return false;
  }

  ExprId make_exp(ExprId w) {
    const ExprId e = pool.func("exp", {w});
    if (seen.insert(e).second) exps.push_back(e);
    return e;
  }

  // (E − 1/E)/2, (E + 1/E)/2 and their quotient; with `circular` E = e^{iu} and the sine
  // divided by i.
  ExprId ratio_of_exps(ExprId e, const std::string& name, bool circular) {
    const ExprId inv = pool.pow(e, minus_one);
    const ExprId diff = pool.add({e, pool.mul({minus_one, inv})});
    const ExprId sum = pool.add({e, inv});
    if (name == "cos") return pool.mul({pool.rational_i32(1, 2), sum});
    if (name == "sin") {
      if (circular) return pool.mul({pool.rational_i32(-1, 2), i_unit(), diff});
      return pool.mul({pool.rational_i32(1, 2), diff});
    }
    const ExprId q = pool.mul({diff, pool.pow(sum, minus_one)});
    return circular ? pool.mul({minus_one, i_unit(), q}) : q;
  }

  // √q of a rational as s·√p₁·…·√p_k (·i when q < 0), the square roots of primes as p^(1/2).
  std::optional<ExprId> rational_sqrt(const mpq_class& q) {
    if (q == 0) return pool.integer_i32(0);
    mpz_class nd = abs(q.get_num() * q.get_den());
    if (mpz_sizeinbase(nd.get_mpz_t(), 2) > kMaxFactorBits) return std::nullopt;
    const flint::IntegerFactors f = flint::factor_integer(nd);
    IdVec factors;
    mpz_class s = 1;
    for (const auto& [p, e] : f.primes) {
      mpz_class pe;
      mpz_pow_ui(pe.get_mpz_t(), p.get_mpz_t(), e / 2);
      s *= pe;
      if (e % 2 == 1) factors.push_back(pool.pow(pool.integer(p), pool.rational_i32(1, 2)));
    }
    factors.push_back(pool.rational(s, q.get_den()));
    if (q < 0) factors.push_back(i_unit());
    return factors.size() == 1 ? factors[0] : pool.mul(std::move(factors));
  }

  // u^(p/d) = (u^(1/d))^p: both are e^{(p/d)·log u} for every u ≠ 0.
  ExprId root(ExprId u, const mpq_class& r) {
    const mpz_class& p = r.get_num();
    const mpz_class& d = r.get_den();
    if (d > kMaxRootIndex || abs(p) > kMaxRootPower) return pool.pow(u, pool.rational(p, d));
    // (b^n)^r = b^(n·r) and (u·v)^r = u^r·v^r for positive b, u, v.
    if (const auto* pw = pool.node(u).as<kernel::Pow>(); pw != nullptr && positive(u)) {
      const auto n = number_value(pool.node(pw->exp));
      const mpq_class nr = *n * r;
      if (nr.get_den() == 1) return pool.pow(pw->base, pool.integer(nr.get_num()));
      return root(pw->base, nr);
    }
    if (const auto* m = pool.node(u).as<kernel::Mul>(); m != nullptr && positive(u)) {
      IdVec factors;
      for (ExprId f : IdVec(m->args)) factors.push_back(root(f, r));
      return pool.mul(std::move(factors));
    }
    std::optional<ExprId> base;
    if (const auto q = number_value(pool.node(u)); q && d == 2) base = rational_sqrt(*q);
    if (!base) base = pool.pow(u, pool.rational(mpz_class(1), d));
    return p == 1 ? *base : pool.pow(*base, pool.integer(p));
  }

  // log q = Σ e·log p over the primes of a positive rational q; any other argument stays.
  ExprId make_log(ExprId w) {
    if (positive(w)) {
      if (const auto* pw = pool.node(w).as<kernel::Pow>()) {
        const mpq_class r = *number_value(pool.node(pw->exp));
        return pool.mul({pool.rational(r.get_num(), r.get_den()), make_log(pw->base)});
      }
      if (const auto* m = pool.node(w).as<kernel::Mul>()) {
        IdVec terms;
        for (ExprId f : IdVec(m->args)) terms.push_back(make_log(f));
        return pool.add(std::move(terms));
      }
    }
    const auto q = number_value(pool.node(w));
    if (!q || *q <= 0 || mpz_sizeinbase(q->get_num_mpz_t(), 2) > kMaxFactorBits ||
        mpz_sizeinbase(q->get_den_mpz_t(), 2) > kMaxFactorBits)
      return pool.func("log", {w});
    IdVec terms;
    for (int part = 0; part < 2; ++part) {
      const mpz_class& v = part == 0 ? q->get_num() : q->get_den();
      for (const auto& [p, e] : flint::factor_integer(v).primes) {
        const mpz_class c = part == 0 ? mpz_class(e) : mpz_class(-static_cast<long>(e));
        terms.push_back(pool.mul({pool.integer(c), pool.func("log", {pool.integer(p)})}));
      }
    }
    if (terms.empty()) return pool.integer_i32(0);
    return terms.size() == 1 ? terms[0] : pool.add(std::move(terms));
  }
};

// ---- pass 2: exponentials of sums as products of powers -------------------------------------

// An exponent as Σ c·a over atoms a (the constant term under the atom `one`), products
// distributed over sums.
using Linear = std::map<ExprId, mpq_class>;

ExprId product_of(IdVec factors, ExprPool& pool) {
  IdVec flat;
  for (ExprId f : factors) {
    if (const auto* m = pool.node(f).as<kernel::Mul>())
      flat.insert(flat.end(), m->args.begin(), m->args.end());
    else
      flat.push_back(f);
  }
  if (flat.size() == 1) return flat[0];
  return pool.mul(std::move(flat));
}

void linear_form(ExprPool& pool, ExprId w, const mpq_class& c, ExprId one, Linear& out,
                 int depth) {
  cancel::tick();
  const ExprNode& n = pool.node(w);
  if (const auto q = number_value(n)) {
    out[one] += c * *q;
    return;
  }
  if (const auto* a = n.as<kernel::Add>(); a != nullptr && depth < 32) {
    const IdVec args = a->args;
    for (ExprId t : args) linear_form(pool, t, c, one, out, depth + 1);
    return;
  }
  if (const auto* m = n.as<kernel::Mul>(); m != nullptr && depth < 32) {
    mpq_class k = c;
    IdVec rest;
    std::optional<ExprId> sum;
    IdVec factors;
    for (IdVec todo(m->args); !todo.empty();) {  // nested products flattened
      const ExprId f = todo.back();
      todo.pop_back();
      if (const auto* inner = pool.node(f).as<kernel::Mul>())
        todo.insert(todo.end(), inner->args.begin(), inner->args.end());
      else
        factors.push_back(f);
    }
    for (ExprId f : factors) {
      if (const auto q = number_value(pool.node(f)))
        k *= *q;
      else if (!sum && pool.node(f).kind() == NodeKind::Add)
        sum = f;
      else
        rest.push_back(f);
    }
    if (sum) {
      for (ExprId t : IdVec(pool.node(*sum).as<kernel::Add>()->args)) {
        IdVec fs = rest;
        fs.push_back(t);
        linear_form(pool, product_of(std::move(fs), pool), k, one, out, depth + 1);
      }
      return;
    }
    if (rest.empty()) {
      out[one] += k;
      return;
    }
    out[product_of(std::move(rest), pool)] += k;
    return;
  }
  out[w] += c;
}

struct ExpSplit {
  ExprPool& pool;
  ExprId one;
  std::map<ExprId, Linear> forms;            // exp node -> its exponent
  std::map<ExprId, std::optional<long>> lcm;  // atom -> L, nothing when the atom is not split

  void add(ExprId exp_node) {
    Linear lin;
    linear_form(pool, pool.node(exp_node).as<kernel::Func>()->args[0], mpq_class(1), one, lin, 0);
    for (auto it = lin.begin(); it != lin.end();) it = it->second == 0 ? lin.erase(it) : ++it;
    for (const auto& [atom, c] : lin) {
      auto [slot, fresh] = lcm.try_emplace(atom, 1L);
      if (!slot->second) continue;
      mpz_class l;
      mpz_lcm(l.get_mpz_t(), mpz_class(*slot->second).get_mpz_t(), c.get_den_mpz_t());
      if (l > kMaxExpDenominator)
        slot->second.reset();
      else
        slot->second = l.get_si();
    }
    forms.emplace(exp_node, std::move(lin));
  }

  // After every add: an atom is split only when each of its powers stays small.
  void settle() {
    for (const auto& [node, lin] : forms)
      for (const auto& [atom, c] : lin) {
        auto& l = lcm[atom];
        if (l && abs(c * *l) > kMaxExpPower) l.reset();
      }
  }
};

// ---- pass 3: the substitution, with the roots u^(1/d) recorded ------------------------------

struct Root {
  ExprId base;
  long index;
};

struct Substitute {
  using Result = ExprId;
  using Error = std::monostate;

  ExprPool& pool;
  const ExpSplit& split;
  absl::flat_hash_map<ExprId, Root>& roots;  // root generator -> its base and index

  // The substitution of e (a walk of its own: enter calls it for the argument of a logarithm).
  ExprId again(ExprId e);

  std::optional<ExprId> enter(ExprId id, const ExprNode& n) {
    switch (n.kind()) {
      case NodeKind::Add: case NodeKind::Mul: return std::nullopt;
      case NodeKind::Pow: {
        const ExprNode& e = pool.node(n.as<kernel::Pow>()->exp);
        if (e.kind() == NodeKind::Integer) return std::nullopt;
        const auto* q = e.as<kernel::Rational>();
        if (q != nullptr && q->value.get_num() == 1) return std::nullopt;  // a root: its base
        return id;
      }
      case NodeKind::Func: {
        const auto it = split.forms.find(id);
        if (it == split.forms.end()) return id;
        return power_product(it->second);
      }
      default: return id;
    }
  }

  ExprId finish(ExprId, const ExprNode& n, std::span<const ExprId> kids) {
    if (n.kind() == NodeKind::Add) return pool.add(IdVec(kids.begin(), kids.end()));
    if (n.kind() == NodeKind::Mul) return pool.mul(IdVec(kids.begin(), kids.end()));
    const ExprId e = n.as<kernel::Pow>()->exp;
    if (const auto* q = pool.node(e).as<kernel::Rational>()) {
      const ExprId g = pool.pow(kids[0], e);
      roots.try_emplace(g, Root{kids[0], q->value.get_den().get_si()});
      return g;
    }
    return pool.pow(kids[0], e);
  }

  ExprId power_product(const Linear& lin) {
    IdVec factors;
    for (const auto& [atom, c] : lin) {
      const std::optional<long>& l = split.lcm.at(atom);
      if (!l) {
        const ExprId arg = atom == split.one ? number(c) : pool.mul({number(c), atom});
        factors.push_back(pool.func("exp", {arg}));
        continue;
      }
      const mpq_class k = c * *l;  // an integer
      ExprId g;
      const auto* lg = pool.node(atom).as<kernel::Func>();
      if (lg != nullptr && lg->name == "log" && lg->args.size() == 1) {
        // e^{log(w)/L} = w^(1/L), w itself for L = 1.
        const ExprId w = again(lg->args[0]);
        if (*l == 1) {
          g = w;
        } else {
          g = pool.pow(w, pool.rational_i32(1, static_cast<std::int32_t>(*l)));
          roots.try_emplace(g, Root{w, *l});
        }
      } else {
        const ExprId inv_l = pool.rational_i32(1, static_cast<std::int32_t>(*l));
        const ExprId arg =
            *l == 1 ? atom : (atom == split.one ? inv_l : pool.mul({inv_l, atom}));
        g = pool.func("exp", {arg});
      }
      factors.push_back(k == 1 ? g : pool.pow(g, pool.integer(k.get_num())));
    }
    if (factors.empty()) return pool.integer_i32(1);
    return factors.size() == 1 ? factors[0] : pool.mul(std::move(factors));
  }

  ExprId number(const mpq_class& c) { return pool.rational(c.get_num(), c.get_den()); }
};

ExprId Substitute::again(ExprId e) { return *kernel::walk_post_order(pool, e, *this); }

// ---- pass 4: integer coefficients for the conversion ----------------------------------------

// p/q as p·q⁻¹ outside the generators, which the conversion reads whole.
struct IntegerForm {
  using Result = ExprId;
  using Error = std::monostate;
  ExprPool& pool;

  std::optional<ExprId> enter(ExprId id, const ExprNode& n) {
    switch (n.kind()) {
      case NodeKind::Add: case NodeKind::Mul: return std::nullopt;
      case NodeKind::Pow:
        if (pool.node(n.as<kernel::Pow>()->exp).kind() == NodeKind::Integer) return std::nullopt;
        return id;
      case NodeKind::Rational: {
        const mpq_class& q = n.as<kernel::Rational>()->value;
        if (q.get_den() == 1) return pool.integer(q.get_num());
        return pool.mul({pool.integer(q.get_num()),
                         pool.pow(pool.integer(q.get_den()), pool.integer_i32(-1))});
      }
      default: return id;
    }
  }
  ExprId finish(ExprId, const ExprNode& n, std::span<const ExprId> kids) {
    if (n.kind() == NodeKind::Add) return pool.add(IdVec(kids.begin(), kids.end()));
    if (n.kind() == NodeKind::Mul) return pool.mul(IdVec(kids.begin(), kids.end()));
    return pool.pow(kids[0], n.as<kernel::Pow>()->exp);
  }
};

// ---- the reduction by the relations g^d = u -------------------------------------------------

struct Relation {
  std::size_t var;
  long index;
  poly::MultiPoly num, den;  // u = num/den
};

std::uint32_t exponent_of(const std::vector<std::uint32_t>& key, std::size_t var) {
  return var < key.size() ? key[var] : 0;
}

// N with every g^k, k = a·d + b (b < d), replaced by u^a·g^b and the whole multiplied by den^A
// (A the largest a), which changes nothing about whether N is 0. Nothing when a product is refused.
std::optional<poly::MultiPoly> reduce(const poly::MultiPoly& n, const Relation& r) {
  std::map<std::uint32_t, poly::MultiTerms> by_power;
  std::uint32_t top = 0;
  for (const auto& [key, c] : n.terms) {
    const std::uint32_t k = exponent_of(key, r.var);
    const auto a = static_cast<std::uint32_t>(k / r.index);
    std::vector<std::uint32_t> rest = key;
    if (r.var < rest.size()) rest[r.var] = static_cast<std::uint32_t>(k % r.index);
    while (!rest.empty() && rest.back() == 0) rest.pop_back();
    by_power[a].emplace(std::move(rest), c);
    top = std::max(top, a);
  }
  if (top == 0) return n;
  poly::MultiTerms out;
  for (auto& [a, part] : by_power) {
    auto un = poly::MultiPoly::pow(r.num.terms, a);
    auto ud = poly::MultiPoly::pow(r.den.terms, top - a);
    if (!un || !ud) return std::nullopt;
    auto f = poly::MultiPoly::mul_terms(*un, *ud);
    if (!f) return std::nullopt;
    auto t = poly::MultiPoly::mul_terms(part, *f);
    if (!t) return std::nullopt;
    out = poly::MultiPoly::add_terms(std::move(out), std::move(*t));
  }
  return poly::MultiPoly(n.vars, std::move(out));
}

// Whether a generator is one the exact classes allow: a symbol, i, or the square root of a prime.
bool is_algebraic_base(const ExprPool& pool, ExprId g,
                       const absl::flat_hash_map<ExprId, Root>& roots) {
  const ExprNode& n = pool.node(g);
  if (n.kind() == NodeKind::Symbol) return true;
  const auto it = roots.find(g);
  if (it == roots.end() || it->second.index != 2) return false;
  const auto* p = pool.node(it->second.base).as<kernel::Integer>();
  return p != nullptr && p->value > 1 && mpz_probab_prime_p(p->value.get_mpz_t(), 30) != 0;
}

// The exact verdict: Zero when proved, NonZero when the entry is of the exact classes and its
// reduced numerator is not 0, Undecided otherwise.
Zeroness exact_verdict(ExprPool& pool, ExprId e) {
  std::vector<ExprId> exps;
  absl::flat_hash_set<ExprId> seen;
  Identities ids{pool, exps, seen, pool.integer_i32(-1)};
  const auto e1 = kernel::walk_post_order(pool, e, ids);
  if (!e1) return Zeroness::Undecided;
  ExpSplit split{pool, pool.integer_i32(1), {}, {}};
  for (ExprId x : exps) split.add(x);
  split.settle();
  absl::flat_hash_map<ExprId, Root> roots;
  Substitute sub{pool, split, roots};
  const ExprId e3 = sub.again(*e1);
  IntegerForm integral{pool};
  kernel::WalkMemo<IntegerForm> imemo;
  const auto integer_form = [&](ExprId x) {
    return *kernel::walk_post_order(pool, x, integral, imemo);
  };
  const ExprId e4 = integer_form(e3);

  poly::VarList gens;
  poly::collect_generators(e4, {}, pool, gens);
  // The bases of the roots are converted over the same list.
  absl::flat_hash_map<ExprId, ExprId> root_base;  // generator -> integer form of its base
  for (std::size_t k = 0; k < gens.size(); ++k) {
    const auto it = roots.find(gens[k]);
    if (it == roots.end()) continue;
    const ExprId b = integer_form(it->second.base);
    root_base.emplace(gens[k], b);
    poly::collect_generators(b, {}, pool, gens);
  }
  auto r = poly::cancel_to_fraction(e4, gens, pool);
  if (!r) return Zeroness::Undecided;
  std::vector<Relation> relations;
  for (std::size_t k = 0; k < gens.size(); ++k) {
    if (pool.is_imaginary_unit(gens[k])) {
      relations.push_back(
          {k, 2, poly::MultiPoly::constant(gens, -1), poly::MultiPoly::constant(gens, 1)});
      continue;
    }
    const auto it = root_base.find(gens[k]);
    if (it == root_base.end()) continue;
    auto u = poly::cancel_to_fraction(it->second, gens, pool);
    if (!u) return Zeroness::Undecided;
    relations.push_back({k, roots.at(gens[k]).index, std::move(u->numer), std::move(u->denom)});
  }
  // A base may hold other roots: a few rounds settle nested ones.
  poly::MultiPoly num = std::move(r->numer), den = std::move(r->denom);
  for (int round = 0; round < 4 && !num.is_zero(); ++round) {
    bool changed = false;
    for (const Relation& rel : relations) {
      cancel::check();
      auto n2 = reduce(num, rel);
      auto d2 = reduce(den, rel);
      if (!n2 || !d2) return Zeroness::Undecided;
      changed = changed || n2->terms != num.terms;
      num = std::move(*n2);
      den = std::move(*d2);
    }
    if (!changed) break;
  }
  if (den.is_zero()) return Zeroness::Undecided;
  if (num.is_zero()) return Zeroness::Zero;
  for (ExprId g : gens)
    if (!is_algebraic_base(pool, g, roots)) return Zeroness::Undecided;
  // The reduced numerator has each root of degree below its index: independent monomials.
  return Zeroness::NonZero;
}

// ---- proof of non-zero: balls at points of the domains --------------------------------------

// Precisions tried at each point, the last the bound: an entry whose value at every point is
// within about 2^-4000 of 0 (relative to the sizes on the way) is not shown non-zero.
constexpr std::array<std::uint32_t, 4> kPrecisions = {64, 256, 1024, kMaxZeroTestBits};

// Points away from 0, the integers and the usual branch points; both signs where the domain
// has them. Symbol j of an entry is shifted by j times kShift (by j for integer symbols).
constexpr std::array<double, 6> kRealPoints = {0.7310585786300049, -1.3862943611198906,
                                               2.2360679774997897, -0.5772156649015329,
                                               1.6180339887498949, -2.6457513110645906};
constexpr std::array<double, 6> kIntegerPoints = {2, -3, 5, -1, 7, -4};
constexpr double kShift = 0.1180339887498949;

struct Bound {
  ExprId symbol;
  kernel::Domain domain;
};

// The symbols of e in walk order, or nothing when a ball could not stand for e's value at a
// point: a float or a piecewise, predicate or quantifier node (conditions are decided on
// midpoints), a non-commutative symbol, i or ∞.
std::optional<std::vector<Bound>> ball_symbols(const ExprPool& pool, ExprId e) {
  struct Walk {
    using Result = char;
    using Error = std::monostate;
    std::vector<Bound>& out;
    std::expected<std::optional<Result>, Error> enter(ExprId id, const ExprNode& n) {
      switch (n.kind()) {
        case NodeKind::Symbol: {
          const auto* s = n.as<kernel::Symbol>();
          const bool i_unit = s->name == "I" && s->domain == kernel::Domain::Complex;
          if (!s->commutative || s->name == kInfinity || i_unit) return std::unexpected(Error{});
          out.push_back({id, s->domain});
          return Result{};
        }
        case NodeKind::Integer: case NodeKind::Rational: return Result{};
        case NodeKind::Add: case NodeKind::Mul: case NodeKind::Pow: case NodeKind::Func:
          return std::optional<Result>();
        default: return std::unexpected(Error{});
      }
    }
    Result finish(ExprId, const ExprNode&, std::span<const Result>) const { return Result{}; }
  };
  std::vector<Bound> out;
  Walk w{out};
  if (!kernel::walk_post_order(pool, e, w)) return std::nullopt;
  return out;
}

double point_value(kernel::Domain d, std::size_t point, std::size_t j) {
  const auto shift = static_cast<double>(j);
  switch (d) {
    case kernel::Domain::Integer: return kIntegerPoints[point] + shift;
    case kernel::Domain::Positive: case kernel::Domain::NonNegative:
      return std::abs(kRealPoints[point]) + shift * kShift;
    case kernel::Domain::Real: case kernel::Domain::Complex: case kernel::Domain::NonZero: break;
  }
  return kRealPoints[point] + shift * kShift;
}

bool excludes_zero(const ball::ArbBall& b) {
  if (!b.mid_mpfr().is_number() || !b.rad_mpfr().is_number()) return false;
  const Mpfr lo = b.lo(), hi = b.hi();
  return mpfr_sgn(lo.get()) > 0 || mpfr_sgn(hi.get()) < 0;
}

// Whether a ball of e excludes 0 at one of the first `points` points, each tried at the
// precisions up to `max_prec`.
bool ball_nonzero(const ExprPool& pool, ExprId e, const std::vector<Bound>& symbols,
                  std::size_t points, std::uint32_t max_prec) {
  for (std::size_t k = 0; k < points; ++k) {
    for (const std::uint32_t prec : kPrecisions) {
      if (prec > max_prec) break;
      cancel::check();
      balleval::BallEnv env(prec);
      for (std::size_t j = 0; j < symbols.size(); ++j) {
        const auto* s = pool.node(symbols[j].symbol).as<kernel::Symbol>();
        if (s->name == "pi") {
          env.insert(symbols[j].symbol, ball::ArbBall::from_integer(mpz_class(1), prec).atan().mul(
                                            ball::ArbBall::from_integer(mpz_class(4), prec)));
          continue;
        }
        env.insert(symbols[j].symbol,
                   ball::ArbBall::exact(point_value(symbols[j].domain, k, j), prec));
      }
      const std::optional<ball::ArbBall> v = env.eval(e, pool);
      if (v && excludes_zero(*v)) return true;
    }
  }
  return false;
}

// Each float of e mapped to the binary rational it holds (an Integer when it is integral), so the
// questions asked of e are asked of the number it stands for; nothing when a float is NaN or
// infinite, which stands for no number.
std::optional<kernel::SubsMap> float_values(ExprPool& pool, ExprId e) {
  struct Walk {
    using Result = char;
    using Error = std::monostate;
    ExprPool& pool;
    kernel::SubsMap& out;
    std::expected<std::optional<Result>, Error> enter(ExprId id, const ExprNode& n) {
      if (const auto* f = n.as<kernel::Float>()) {
        const auto q = detail::float_rational(*f);
        if (!q) return std::unexpected(Error{});
        out.emplace(id, q->get_den() == 1 ? pool.integer(q->get_num())
                                          : pool.rational(q->get_num(), q->get_den()));
        return Result{};
      }
      if (kernel::is_leaf_kind(n.kind())) return Result{};
      return std::optional<Result>();
    }
    Result finish(ExprId, const ExprNode&, std::span<const Result>) const { return Result{}; }
  };
  kernel::SubsMap out;
  Walk w{pool, out};
  if (!kernel::walk_post_order(pool, e, w)) return std::nullopt;
  return out;
}

}  // namespace

Zeroness decide_zero(ExprPool& pool, ExprId e) {
  if (is_literal_zero(pool, e)) return Zeroness::Zero;
  if (const auto q = pool.as_rational(e)) return *q == 0 ? Zeroness::Zero : Zeroness::NonZero;
  {
    detail::QuadraticValue v{pool, true};
    if (const auto c = kernel::walk_post_order(pool, e, v))
      return c->empty() ? Zeroness::Zero : Zeroness::NonZero;
  }
  // A float is the binary rational it holds: 0.0 and −0.0 are 0, and so is 0.0·x.
  const auto floats = float_values(pool, e);
  if (!floats) return Zeroness::Undecided;
  if (!floats->empty()) e = kernel::substitute(e, *floats, pool);
  const auto symbols = ball_symbols(pool, e);
  // Most entries that are not 0 show it at once.
  if (symbols && ball_nonzero(pool, e, *symbols, 1, 64)) return Zeroness::NonZero;
  const Zeroness exact = exact_verdict(pool, e);
  if (exact != Zeroness::Undecided) return exact;
  if (symbols && ball_nonzero(pool, e, *symbols, kRealPoints.size(), kMaxZeroTestBits))
    return Zeroness::NonZero;
  return Zeroness::Undecided;
}

bool holds_non_finite(ExprPool& pool, ExprId e) { return !float_values(pool, e).has_value(); }

LinearAlgebraError undecided_entry(const ExprPool& pool, ExprId e) {
  return LinearAlgebraError::undecided_zero(kernel::to_plain(e, pool));
}

std::expected<bool, LinearAlgebraError> entry_is_zero(ExprPool& pool, ExprId e) {
  switch (decide_zero(pool, e)) {
    case Zeroness::Zero: return true;
    case Zeroness::NonZero: return false;
    case Zeroness::Undecided: break;
  }
  return std::unexpected(undecided_entry(pool, e));
}

}  // namespace corvenna::matrix
