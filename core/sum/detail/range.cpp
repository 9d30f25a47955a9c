#include "core/sum/detail/range.hpp"

#include <absl/container/flat_hash_map.h>
#include <absl/container/node_hash_map.h>

#include <algorithm>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/cancel.hpp"
#include "core/calculus/diff.hpp"
#include "core/kernel/walk.hpp"
#include "core/poly/cancel.hpp"
#include "core/transform/shapes.hpp"

namespace corvenna::sum::detail {

namespace {

using kernel::ExprId;
using kernel::ExprNode;
using kernel::NodeKind;

// Pairwise coprime integers > 1 of which every given integer > 1 is a product: 4, 6 and 9 give
// 2 and 3, 12 and 18 give 2 and 3, 8 alone stays 8. Coprime integers > 1 are multiplicatively
// independent, so powers of them with distinct exponents can be taken as free generators.
std::vector<mpz_class> coprime_basis(std::vector<mpz_class> xs) {
  const auto tidy = [](std::vector<mpz_class>& v) {
    std::erase_if(v, [](const mpz_class& x) { return x <= 1; });
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
  };
  tidy(xs);
  // Each split replaces x, y by x/g, y/g, g, which lowers the product of the list by g.
  for (bool split = true; split;) {
    split = false;
    for (std::size_t i = 0; i < xs.size() && !split; ++i)
      for (std::size_t j = i + 1; j < xs.size() && !split; ++j) {
        cancel::tick();
        mpz_class g;
        mpz_gcd(g.get_mpz_t(), xs[i].get_mpz_t(), xs[j].get_mpz_t());
        if (g == 1) continue;
        const mpz_class a = xs[i] / g, b = xs[j] / g;
        xs.erase(xs.begin() + static_cast<std::ptrdiff_t>(j));
        xs.erase(xs.begin() + static_cast<std::ptrdiff_t>(i));
        xs.push_back(a);
        xs.push_back(b);
        xs.push_back(g);
        tidy(xs);
        split = true;
      }
  }
  return xs;
}

// The polynomial's value when it is a constant.
std::optional<mpz_class> constant_of(const poly::MultiPoly& p) {
  if (p.terms.empty()) return mpz_class(0);
  if (p.terms.size() != 1) return std::nullopt;
  const auto& [exps, c] = *p.terms.begin();
  if (std::any_of(exps.begin(), exps.end(), [](std::uint32_t e) { return e != 0; }))
    return std::nullopt;
  return c;
}

// An exponent as Σ coefficient·monomial over its fraction view: 2n + 1 is {n: 2, 1: 1}.
using Exponent = std::vector<std::pair<ExprId, mpq_class>>;

// One factor atom^exponent of a power written as a product; an integer atom stands for its
// value (−1, or an integer > 1 split over the coprime basis later).
struct Factor {
  ExprId atom;
  Exponent exp;
};

// Every power of the expression brought to one normal form, so that the fraction view meets
// equal powers as one generator: 4ⁿ, 2^(2n), (2ⁿ)², 16^(n/2) and 2^(n/2)·2^(n/2)·2ⁿ all become
// powers of 2^(n/d) for one d. A power of a rational base is split over the coprime basis of all
// the integer bases met (a negative base gives a power of −1), a power of a power is merged
// where that is an identity for every value of the exponents, and for each base and monomial of
// the exponents the generator is base^(monomial/d) with d the least common denominator of the
// monomial's coefficients. Only identities of the principal power are used: b^(x + y) =
// b^x·b^y; (b^y)^x = b^(y·x) for an integer x, or for a positive real b and a real y (symbols of
// a real domain); (a·b)^x = a^x·b^x for an integer x, or for positive reals a and b; and
// (−a)^x = (−1)^x·a^x for a > 0.
class PowerForms {
 public:
  explicit PowerForms(kernel::ExprPool& pool) : pool_(pool), one_(pool.integer_i32(1)) {}

  ExprId normal(ExprId e) {
    Collect collect{*this};
    (void)kernel::walk_post_order(pool_, e, collect);
    settle();
    Rebuild rebuild{*this};
    return *kernel::walk_post_order(pool_, e, rebuild);
  }

 private:
  // Sums, products and integer powers of them are rebuilt around their factors; numbers are
  // kept; every other node is a power (a symbol or a function is its own first power).
  enum class Role : std::uint8_t { Structure, Number, Power };

  Role role(const ExprNode& n) const {
    switch (n.kind()) {
      case NodeKind::Add: case NodeKind::Mul: return Role::Structure;
      case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float: return Role::Number;
      case NodeKind::Pow: {
        const kernel::Pow& p = *n.as<kernel::Pow>();
        const NodeKind b = pool_.kind(p.base);
        if (pool_.kind(p.exp) == NodeKind::Integer && (b == NodeKind::Add || b == NodeKind::Mul))
          return Role::Structure;
        return Role::Power;
      }
      default: return Role::Power;
    }
  }

  struct Collect {
    using Result = std::uint8_t;
    using Error = std::monostate;
    PowerForms& self;
    std::optional<std::uint8_t> enter(ExprId id, const ExprNode& n) const {
      const Role r = self.role(n);
      if (r == Role::Power) self.forms_.try_emplace(id, self.factors_of(id));
      return r == Role::Structure ? std::nullopt : std::optional<std::uint8_t>(0);
    }
    std::uint8_t finish(ExprId, const ExprNode&, std::span<const std::uint8_t>) const { return 0; }
  };

  struct Rebuild {
    using Result = ExprId;
    using Error = std::monostate;
    PowerForms& self;
    std::optional<ExprId> enter(ExprId id, const ExprNode& n) const {
      switch (self.role(n)) {
        case Role::Structure: return std::nullopt;
        case Role::Number: return id;
        case Role::Power: return self.build(self.forms_.at(id));
      }
      return id;
    }
    ExprId finish(ExprId id, const ExprNode& n, std::span<const ExprId> kids) const {
      kernel::ExprPool& pool = self.pool_;
      if (n.kind() == NodeKind::Add) return pool.add(kernel::IdVec(kids.begin(), kids.end()));
      if (n.kind() == NodeKind::Mul) return pool.mul(kernel::IdVec(kids.begin(), kids.end()));
      // The only other structure is a power, of two children.
      if (kids.size() != 2) [[unlikely]]
        return id;
      return pool.pow(kids[0], kids[1]);
    }
  };

  // The exponent read on its fraction view; an exponent that is no polynomial over a constant
  // denominator is one monomial of its own.
  const Exponent& read(ExprId x) {
    if (auto it = reads_.find(x); it != reads_.end()) return it->second;
    Exponent out;
    if (const std::optional<mpq_class> q = pool_.as_rational(x)) {
      if (sgn(*q) != 0) out.emplace_back(one_, *q);
      return reads_.emplace(x, std::move(out)).first->second;
    }
    poly::VarList gens;
    poly::collect_generators(x, {}, pool_, gens, poly::Numbers::Exact);
    auto r = poly::cancel_to_fraction(x, gens, pool_, poly::Numbers::Exact);
    const std::optional<mpz_class> den = r ? constant_of(r->denom) : std::nullopt;
    if (!den || sgn(*den) == 0) {
      out.emplace_back(x, mpq_class(1));
      return reads_.emplace(x, std::move(out)).first->second;
    }
    for (const auto& [exps, c] : r->numer.terms) {
      kernel::IdVec parts;
      for (std::size_t i = 0; i < exps.size(); ++i)
        if (exps[i] == 1)
          parts.push_back(gens[i]);
        else if (exps[i] > 1)
          parts.push_back(pool_.pow(gens[i], pool_.integer(mpz_class(exps[i]))));
      const ExprId mono = parts.empty()      ? one_
                          : parts.size() == 1 ? parts[0]
                                              : pool_.mul(std::move(parts));
      mpq_class q(c, *den);
      q.canonicalize();
      out.emplace_back(mono, std::move(q));
    }
    return reads_.emplace(x, std::move(out)).first->second;
  }

  static Exponent scaled(const Exponent& e, const mpq_class& by) {
    Exponent out;
    if (sgn(by) == 0) return out;
    out.reserve(e.size());
    for (const auto& [m, c] : e) out.emplace_back(m, c * by);
    return out;
  }

  // e·y read: (b^y)^x with x read as e.
  Exponent product(const Exponent& e, ExprId y) {
    if (e.empty()) return {};
    if (integral(e)) return scaled(read(y), e.front().second);
    kernel::IdVec terms;
    terms.reserve(e.size());
    for (const auto& [m, c] : e) terms.push_back(pool_.mul({m, calculus::rational_to_node(pool_, c)}));
    return read(pool_.mul({pool_.add(std::move(terms)), y}));
  }

  bool integral(const Exponent& e) const {
    return e.empty() ||
           (e.size() == 1 && e.front().first == one_ && e.front().second.get_den() == 1);
  }

  // Whether the node is real for every value of its symbols: numbers and symbols of a real
  // domain under sums, products, integer powers and powers of positive reals.
  bool real_valued(ExprId id) const {
    const ExprNode& n = pool_.node(id);
    switch (n.kind()) {
      case NodeKind::Integer: case NodeKind::Rational: return true;
      case NodeKind::Symbol: {
        if (pool_.is_pos_infinity(id)) return false;
        const kernel::Domain d = n.as<kernel::Symbol>()->domain;
        return d == kernel::Domain::Real || d == kernel::Domain::Integer ||
               d == kernel::Domain::Positive || d == kernel::Domain::NonNegative;
      }
      case NodeKind::Add: case NodeKind::Mul:
        for (ExprId a : pool_.children(id))
          if (!real_valued(a)) return false;
        return true;
      case NodeKind::Pow: {
        const kernel::Pow& p = *n.as<kernel::Pow>();
        if (pool_.kind(p.exp) == NodeKind::Integer) return real_valued(p.base);
        return positive_real(p.base) && real_valued(p.exp);
      }
      default: return false;
    }
  }

  // Whether the node is a positive real for every value of its symbols, so that its powers
  // split and merge: a positive rational, the square root of one, or a positive real raised to
  // a real.
  bool positive_real(ExprId id) const {
    if (const std::optional<mpq_class> q = pool_.as_rational(id)) return sgn(*q) > 0;
    if (const kernel::Pow* p = pool_.node(id).as<kernel::Pow>())
      return positive_real(p->base) && real_valued(p->exp);
    if (const kernel::Func* f = pool_.node(id).as<kernel::Func>())
      return f->name == "sqrt" && f->args.size() == 1 && positive_real(f->args[0]);
    return false;
  }

  std::vector<Factor> factors_of(ExprId leaf) {
    std::vector<Factor> out;
    if (const kernel::Pow* p = pool_.node(leaf).as<kernel::Pow>()) {
      const kernel::Pow pw = *p;
      add_factors(pw.base, read(pw.exp), out);
    } else {
      add_factors(leaf, Exponent{{one_, mpq_class(1)}}, out);
    }
    return out;
  }

  void add_factors(ExprId base, const Exponent& e, std::vector<Factor>& out) {
    cancel::tick();
    if (e.empty()) return;  // b^0 = 1
    if (const std::optional<mpq_class> q = pool_.as_rational(base); q && sgn(*q) != 0) {
      if (sgn(*q) < 0) out.push_back({pool_.integer_i32(-1), e});
      const mpz_class num = abs(q->get_num()), den = q->get_den();
      if (num > 1) out.push_back({pool_.integer(num), e});
      if (den > 1) out.push_back({pool_.integer(den), scaled(e, mpq_class(-1))});
      return;
    }
    const ExprNode& n = pool_.node(base);
    std::optional<std::pair<ExprId, ExprId>> inner;  // (b, y) of a base b^y
    if (const kernel::Pow* p = n.as<kernel::Pow>()) inner.emplace(p->base, p->exp);
    if (const kernel::Func* f = n.as<kernel::Func>(); f && f->name == "sqrt" && f->args.size() == 1)
      inner.emplace(f->args[0], pool_.rational_i32(1, 2));
    if (inner) {
      const auto [b, y] = *inner;
      if (integral(e) || (positive_real(b) && real_valued(y)))
        return add_factors(b, product(e, y), out);
    } else if (const kernel::Mul* m = n.as<kernel::Mul>()) {
      const kernel::IdVec args = m->args;
      if (integral(e)) {
        for (ExprId a : args) add_factors(a, e, out);
        return;
      }
      bool negative = false, split = true;
      for (ExprId a : args) {
        const std::optional<mpq_class> q = pool_.as_rational(a);
        if (q && sgn(*q) < 0)
          negative = !negative;
        else if (!positive_real(a))
          split = false;
      }
      if (split) {
        if (negative) out.push_back({pool_.integer_i32(-1), e});
        for (ExprId a : args) {
          const std::optional<mpq_class> q = pool_.as_rational(a);
          add_factors(q ? pool_.rational(abs(q->get_num()), q->get_den()) : a, e, out);
        }
        return;
      }
    }
    out.push_back({base, e});
  }

  // The atoms of a factor over the coprime basis with their multiplicities.
  std::span<const std::pair<ExprId, mpz_class>> parts_of(ExprId atom) {
    if (auto it = parts_.find(atom); it != parts_.end()) return it->second;
    return parts_.emplace(atom, std::vector<std::pair<ExprId, mpz_class>>{{atom, mpz_class(1)}})
        .first->second;
  }

  // The coprime basis of the integer atoms and, for each (atom, monomial), the common
  // denominator of its coefficients.
  void settle() {
    std::vector<mpz_class> ints;
    for (const auto& [id, fs] : forms_)
      for (const Factor& f : fs)
        if (const std::optional<mpz_class> v = pool_.as_integer(f.atom); v && *v > 1)
          ints.push_back(*v);
    const std::vector<mpz_class> basis = coprime_basis(ints);
    for (const mpz_class& v : ints) {
      const ExprId atom = pool_.integer(v);
      if (parts_.contains(atom)) continue;
      std::vector<std::pair<ExprId, mpz_class>> ps;
      mpz_class rest = v;
      for (const mpz_class& q : basis) {
        mpz_class a = 0;
        while (mpz_divisible_p(rest.get_mpz_t(), q.get_mpz_t())) {
          cancel::tick();
          rest /= q;
          ++a;
        }
        if (a != 0) ps.emplace_back(pool_.integer(q), std::move(a));
      }
      parts_.emplace(atom, std::move(ps));
    }
    for (const auto& [id, fs] : forms_)
      for (const Factor& f : fs)
        for (const auto& [q, a] : parts_of(f.atom))
          for (const auto& [m, c] : f.exp) {
            mpz_class& d = denominators_.try_emplace(std::pair(q, m), 1).first->second;
            const mpq_class s = c * a;
            mpz_lcm(d.get_mpz_t(), d.get_mpz_t(), s.get_den_mpz_t());
          }
  }

  ExprId build(const std::vector<Factor>& fs) {
    kernel::IdVec out;
    for (const Factor& f : fs)
      for (const auto& [q, a] : parts_of(f.atom))
        for (const auto& [m, c] : f.exp) {
          const mpz_class& d = denominators_.at(std::pair(q, m));
          const mpq_class s = c * a;
          mpz_class t = s.get_num() * (d / s.get_den());  // s·d
          if (m == one_ && d == 1) {
            out.push_back(t == 1 ? q : pool_.pow(q, pool_.integer(std::move(t))));
            continue;
          }
          if (m == one_ && pool_.as_integer(q)) {
            // q^(t/d) = q^⌊t/d⌋·(q^(1/d))^(t mod d): the root's powers stay below d.
            mpz_class whole, rem;
            mpz_fdiv_qr(whole.get_mpz_t(), rem.get_mpz_t(), t.get_mpz_t(), d.get_mpz_t());
            if (whole != 0) out.push_back(pool_.pow(q, pool_.integer(std::move(whole))));
            t = std::move(rem);
            if (t == 0) continue;
          }
          const ExprId over = d == 1 ? m
                              : m == one_ ? pool_.rational(1, d)
                                          : pool_.mul({m, pool_.rational(1, d)});
          const ExprId gen = pool_.pow(q, over);
          out.push_back(t == 1 ? gen : pool_.pow(gen, pool_.integer(std::move(t))));
        }
    if (out.empty()) return one_;
    return out.size() == 1 ? out[0] : pool_.mul(std::move(out));
  }

  kernel::ExprPool& pool_;
  ExprId one_;
  absl::node_hash_map<ExprId, Exponent> reads_;  // read() hands out references
  absl::flat_hash_map<ExprId, std::vector<Factor>> forms_;
  absl::flat_hash_map<ExprId, std::vector<std::pair<ExprId, mpz_class>>> parts_;
  absl::flat_hash_map<std::pair<ExprId, ExprId>, mpz_class> denominators_;
};

// The count as an exact rational when its fraction view over every symbol and opaque node is a
// constant, read after every power is brought to its normal form.
std::optional<mpq_class> constant_count(kernel::ExprPool& pool, ExprId diff) {
  const ExprId e = PowerForms(pool).normal(diff);
  poly::VarList gens;
  poly::collect_generators(e, {}, pool, gens, poly::Numbers::Exact);
  auto r = poly::cancel_to_fraction(e, gens, pool, poly::Numbers::Exact);
  if (!r) return std::nullopt;
  const std::optional<mpz_class> num = constant_of(r->numer), den = constant_of(r->denom);
  if (!num || !den) return std::nullopt;
  mpq_class q(*num, *den);
  q.canonicalize();
  return q;
}

}  // namespace
std::optional<Range> read_range(kernel::ExprPool& pool, kernel::ExprId lo, kernel::ExprId hi) {
  if (kernel::holds_pos_infinity(lo, pool)) return std::nullopt;
  if (pool.is_pos_infinity(hi)) return Range{RangeKind::ToInfinity, std::nullopt};
  if (kernel::holds_pos_infinity(hi, pool)) return std::nullopt;
  const kernel::ExprId minus_one = pool.integer_i32(-1);
  const kernel::ExprId diff = pool.add({hi, pool.mul({lo, minus_one}), pool.integer_i32(1)});
  kernel::ExprId count = transform::simplified_value(diff, pool);
  // Whether the symbols cancel is decided on the count's normal form, not on what the default
  // rules leave of n + 1 + (−1)·(n + 1) or of (n + 1)² − n² − 2n.
  if (pool.kind(count) != kernel::NodeKind::Integer)
    if (const std::optional<mpq_class> q = constant_count(pool, diff))
      count = calculus::rational_to_node(pool, *q);
  const std::optional<mpz_class> n = pool.as_integer(count);
  RangeKind kind = RangeKind::Finite;
  if (n && sgn(*n) == 0) kind = RangeKind::Empty;
  if (n && sgn(*n) < 0) kind = RangeKind::Reversed;
  return Range{kind, count};
}

}  // namespace corvenna::sum::detail
