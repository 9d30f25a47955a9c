// corvenna/real: sample-point evaluation, CAD projection and lifting, the one-variable decider.
#include "core/real/cad.hpp"

#include <algorithm>
#include <span>

#include <absl/container/btree_set.h>
#include <absl/container/flat_hash_set.h>
#include <absl/container/node_hash_map.h>

#include "core/base/cancel.hpp"
#include "core/base/stoppable_sort.hpp"
#include "core/calculus/diff.hpp"
#include "core/flint/long_calls.hpp"
#include "core/kernel/walk.hpp"
#include "core/poly/multipoly.hpp"
#include "core/poly/resultant.hpp"

namespace corvenna::real {

namespace {

// left − right, built without simplification: Add(left, Mul(−1, right)).
ExprId relation_difference(ExprPool& pool, ExprId left, ExprId right) {
  const ExprId minus_one = pool.integer_i32(-1);
  const ExprId negated = pool.mul({minus_one, right});
  return pool.add({left, negated});
}

using FKind = Formula::Kind;
using kernel::PredicateKind;

// The truth of a relation from the sign of left − right.
bool relation_holds(PredicateKind k, int sign) {
  switch (k) {
    case PredicateKind::Lt: return sign < 0;
    case PredicateKind::Le: return sign <= 0;
    case PredicateKind::Gt: return sign > 0;
    case PredicateKind::Ge: return sign >= 0;
    case PredicateKind::Eq: return sign == 0;
    case PredicateKind::Ne: return sign != 0;
    case PredicateKind::And:
    case PredicateKind::Or:
    case PredicateKind::Not:
    case PredicateKind::True:
    case PredicateKind::False: return false;
  }
  return false;
}

int sign_of(const mpq_class& q) { return sgn(q); }

// Halves an isolating interval of a root of the squarefree p (ends that are not roots), keeping
// the half with the sign change; a midpoint that is the root becomes a point interval.
void bisect(const flint::FlintPoly& p, RootInterval& i) {
  if (i.lo == i.hi) return;
  mpq_class mid = rational_midpoint(i.lo, i.hi);
  const int s = sign_of(p.eval_rational(mid));
  if (s == 0) {
    i.lo = mid;
    i.hi = std::move(mid);
  } else if (s == sign_of(p.eval_rational(i.lo))) {
    i.lo = std::move(mid);
  } else {
    i.hi = std::move(mid);
  }
}

// Whether the root isolated by j (a point, or strictly inside j) can lie strictly inside the
// non-point interval i.
bool root_may_be_inside(const RootInterval& j, const RootInterval& i) {
  if (j.lo == j.hi) return i.lo < j.lo && j.lo < i.hi;
  return j.lo < i.hi && i.lo < j.hi;
}

std::expected<std::vector<RootInterval>, CadError> roots_of(const UniPoly& p) {
  auto r = poly::isolate_real_roots(p.poly);
  if (!r) return std::unexpected(CadError::from_real_root(std::move(r.error())));
  return std::move(*r);
}

// Evaluates quantifier-free formulas in one variable; each atom's polynomial is converted once,
// on first use, so a decision over many samples converts every relation a single time.
class Evaluator {
 public:
  Evaluator(ExprPool& pool, ExprId var) : pool_(pool), var_(var) {}

  std::expected<bool, CadError> at_rational(const Formula& f, const mpq_class& x) {
    return evaluate(f, "quantifiers not allowed inside QF eval",
                    [&](AtomData& a) -> std::expected<int, CadError> {
                      return sign_of(a.q.poly.eval_rational(x));
                    });
  }

  std::expected<bool, CadError> at_root(const Formula& f, RootInterval i, const UniPoly& p) {
    poly::move_ends_off_roots(p.poly, i);  // the refinements start from ends that are no roots
    return evaluate(f, "unexpected quantifier during CAD sample refinement",
                    [&](AtomData& a) { return sign_at_root(i, p, a); });
  }

 private:
  // The connectives with short-circuit; a relation through sign(q), q its polynomial. The walk
  // keeps its own stack, so a formula of any depth is fine.
  template <class Sign>
  std::expected<bool, CadError> evaluate(const Formula& root, const char* quantifier_text,
                                         const Sign& sign) {
    enum class Step : std::uint8_t { Enter, AfterLeft, AfterRight, AfterChild };
    struct Frame {
      const Formula* f;
      Step step;
    };
    std::vector<Frame> stack{{&root, Step::Enter}};
    bool value = false;
    while (!stack.empty()) {
      const Formula& f = *stack.back().f;
      const Step step = stack.back().step;
      if (step == Step::AfterChild) {
        value = !value;
        stack.pop_back();
        continue;
      }
      if (step == Step::AfterLeft) {
        if (value == (f.kind == FKind::Or)) {  // decided by the left side
          stack.pop_back();
          continue;
        }
        stack.back().step = Step::AfterRight;
        stack.push_back({f.right.get(), Step::Enter});
        continue;
      }
      if (step == Step::AfterRight) {
        stack.pop_back();
        continue;
      }
      switch (f.kind) {
        case FKind::Atom: {
          if (f.pred == PredicateKind::True || f.pred == PredicateKind::False) {
            value = f.pred == PredicateKind::True;
            break;
          }
          if (!kernel::is_relation(f.pred))
            return std::unexpected(CadError::unsupported("non-relational predicate in atom"));
          auto q = poly_of(f);
          if (!q) return std::unexpected(std::move(q.error()));
          auto s = sign(**q);
          if (!s) return std::unexpected(std::move(s.error()));
          value = relation_holds(f.pred, *s);
          break;
        }
        case FKind::True: value = true; break;
        case FKind::False: value = false; break;
        case FKind::And:
        case FKind::Or:
          stack.back().step = Step::AfterLeft;
          stack.push_back({f.left.get(), Step::Enter});
          continue;
        case FKind::Not:
          stack.back().step = Step::AfterChild;
          stack.push_back({f.left.get(), Step::Enter});
          continue;
        case FKind::Forall:
        case FKind::Exists: return std::unexpected(CadError::unsupported(quantifier_text));
      }
      stack.pop_back();
    }
    return value;
  }

  // What an atom's evaluations share: its polynomial q, and once needed at algebraic points, the
  // isolated roots of q's squarefree part and the squarefree gcd(p, q) for the latest defining
  // polynomial p.
  struct AtomData {
    UniPoly q;
    std::optional<UniPoly> qs;
    std::vector<RootInterval> q_roots;
    const UniPoly* gcd_for = nullptr;
    std::optional<UniPoly> gs;
  };

  // Atoms are keyed by their two sides, so a relation repeated through a formula is converted
  // once.
  std::expected<AtomData*, CadError> poly_of(const Formula& atom) {
    if (atom.args.size() != 2)
      return std::unexpected(CadError::invalid_formula("relational predicate arity must be 2"));
    const std::pair<ExprId, ExprId> key{atom.args[0], atom.args[1]};
    if (auto it = atoms_.find(key); it != atoms_.end()) return &it->second;
    const ExprId d = relation_difference(pool_, atom.args[0], atom.args[1]);
    auto q = UniPoly::from_expr(d, var_, pool_);
    if (!q) return std::unexpected(CadError::from_conversion(std::move(q.error())));
    return &atoms_.emplace(key, AtomData{std::move(*q), {}, {}, nullptr, {}}).first->second;
  }

  // The sign of q at the one root of the squarefree p inside i, whose ends are not roots of p.
  // Zero exactly when gcd(p, q) has that root; otherwise i is refined until no root of q lies
  // strictly inside it, so that q has one sign on its interior.
  static std::expected<int, CadError> sign_at_root(RootInterval i, const UniPoly& p,
                                                   AtomData& a) {
    const UniPoly& q = a.q;
    if (i.lo == i.hi) return sign_of(q.poly.eval_rational(i.lo));
    if (a.gcd_for != &p) {
      std::optional<UniPoly> g = q.gcd(p);
      a.gs = g ? g->squarefree_part() : UniPoly::zero(p.var);
      a.gcd_for = &p;
    }
    // The roots of the gcd are simple roots of p, and i holds one root of p and none at its ends:
    // the gcd vanishes inside i exactly when it changes sign over i.
    if (a.gs->degree() > 0 &&
        sign_of(a.gs->poly.eval_rational(i.lo)) != sign_of(a.gs->poly.eval_rational(i.hi)))
      return 0;
    if (!a.qs) {
      a.qs = q.squarefree_part();
      auto r = roots_of(*a.qs);
      if (!r) return std::unexpected(std::move(r.error()));
      a.q_roots = std::move(*r);
    }
    // q's root differs from p's, so refining both intervals parts them; an interval that only
    // shares an end with i holds its root outside i.
    for (RootInterval j : a.q_roots) {
      while (root_may_be_inside(j, i)) {
        cancel::tick();
        if (i.lo == i.hi) return sign_of(q.poly.eval_rational(i.lo));
        const bool j_wider = j.width() >= i.width();
        bisect(p.poly, i);
        if (j_wider) bisect(a.qs->poly, j);
      }
    }
    if (i.lo == i.hi) return sign_of(q.poly.eval_rational(i.lo));
    return sign_of(q.poly.eval_rational(rational_midpoint(i.lo, i.hi)));
  }

  ExprPool& pool_;
  ExprId var_;
  absl::node_hash_map<std::pair<ExprId, ExprId>, AtomData> atoms_;
};

UniPoly one(ExprId var) { return UniPoly::constant(var, 1); }

}  // namespace

// ---- evaluation at sample points --------------------------------------------------------------

mpq_class rational_midpoint(const mpq_class& a, const mpq_class& b) {
  mpq_class m = (a + b) / 2;
  m.canonicalize();
  return m;
}

std::expected<bool, CadError> eval_at_rational(ExprPool& pool, ExprId var, const Formula& f,
                                               const mpq_class& point) {
  return Evaluator(pool, var).at_rational(f, point);
}

std::expected<bool, CadError> eval_at_root(ExprPool& pool, ExprId var, const Formula& f,
                                           const RootInterval& interval, const UniPoly& p) {
  return Evaluator(pool, var).at_root(f, interval, p);
}

std::expected<bool, CadError> has_root_in_interval(const UniPoly& g, const RootInterval& i) {
  if (g.degree() <= 0) return false;
  const UniPoly gs = g.squarefree_part();
  if (sign_of(gs.poly.eval_rational(i.lo)) == 0 || sign_of(gs.poly.eval_rational(i.hi)) == 0)
    return true;
  if (i.lo == i.hi) return false;
  auto roots = roots_of(gs);
  if (!roots) return std::unexpected(std::move(roots.error()));
  // The ends of [lo, hi] are not roots, so a root of gs is inside or outside, never on an end;
  // an isolating interval that shares only an end with [lo, hi] has its root outside. The others
  // are refined until they lie inside or outside.
  for (RootInterval& r : *roots) {
    while (root_may_be_inside(r, i)) {
      cancel::tick();
      if (r.lo >= i.lo && r.hi <= i.hi) return true;
      bisect(gs.poly, r);
    }
  }
  return false;
}

// ---- projection and lifting -------------------------------------------------------------------

namespace cad {

std::expected<std::vector<ExprId>, CadError> cad_project(ExprPool& pool,
                                                         const std::vector<ExprId>& polys,
                                                         ExprId elim) {
  if (polys.empty()) return std::vector<ExprId>{};
  absl::btree_set<ExprId> symbols{elim};
  for (ExprId p : polys) kernel::collect_free_symbols(pool, p, symbols);
  symbols.erase(elim);
  const std::vector<ExprId> others(symbols.begin(), symbols.end());

  auto zero_in_x = [&](ExprId e) {
    auto u = UniPoly::from_expr(e, elim, pool);
    return u && u->is_zero();
  };
  std::vector<bool> zero(polys.size());
  for (std::size_t i = 0; i < polys.size(); ++i) {
    cancel::check();
    zero[i] = zero_in_x(polys[i]);
  }

  absl::btree_set<ExprId> seen;
  std::vector<ExprId> collected;
  auto collect = [&](ExprId a, ExprId b) -> std::expected<void, CadError> {
    auto r = poly::resultant(pool, a, b, elim);
    if (!r) return std::unexpected(CadError::from_resultant(std::move(r.error())));
    if (seen.insert(r->value).second) collected.push_back(r->value);
    return {};
  };
  for (std::size_t i = 0; i < polys.size(); ++i) {
    cancel::check();
    auto d = calculus::diff(pool, polys[i], elim);
    if (!d) return std::unexpected(CadError::from_diff(std::move(d.error())));
    if (!zero[i] && !zero_in_x(d->value))
      if (auto ok = collect(polys[i], d->value); !ok) return std::unexpected(ok.error());
    for (std::size_t j = i + 1; j < polys.size(); ++j) {
      cancel::check();  // a row of pairs is as long as the list
      if (!zero[i] && !zero[j])
        if (auto ok = collect(polys[i], polys[j]); !ok) return std::unexpected(ok.error());
    }
  }
  if (!others.empty()) {
    for (ExprId& id : collected) {
      auto n = poly::poly_normal(id, others, pool);
      if (!n) return std::unexpected(CadError::from_conversion(std::move(n.error())));
      id = *n;
    }
  }
  cancel::sort(collected.begin(), collected.end());
  collected.erase(std::unique(collected.begin(), collected.end()), collected.end());
  return collected;
}

}  // namespace cad

namespace {
// The squarefree part of the lcm of the polynomials (the constant 1 for none).
UniPoly squarefree_lcm(const std::vector<UniPoly>& polys, ExprId var) {
  if (polys.empty()) return one(var);
  UniPoly acc = polys.front().clone();
  for (std::size_t k = 1; k < polys.size(); ++k) acc = acc.lcm(polys[k]);
  return acc.squarefree_part();
}

// The non-zero polynomials among the expressions, in var.
std::expected<std::vector<UniPoly>, CadError> nonzero_unipolys(const ExprPool& pool,
                                                               std::span<const ExprId> exprs,
                                                               ExprId var) {
  std::vector<UniPoly> out;
  out.reserve(exprs.size());
  for (ExprId e : exprs) {
    auto u = UniPoly::from_expr(e, var, pool);
    if (!u) return std::unexpected(CadError::from_conversion(std::move(u.error())));
    if (!u->is_zero()) out.push_back(std::move(*u));
  }
  return out;
}
}  // namespace

std::expected<std::vector<RootInterval>, CadError> cad_lift_samples(
    const ExprPool& pool, const std::vector<ExprId>& polys, ExprId var) {
  auto us = nonzero_unipolys(pool, polys, var);
  if (!us) return std::unexpected(std::move(us.error()));
  return roots_of(squarefree_lcm(*us, var));
}

// ---- deciding one-quantifier sentences --------------------------------------------------------

namespace {

std::expected<std::vector<ExprId>, CadError> atom_polynomial(ExprPool& pool, const Formula& atom) {
  if (kernel::is_relation(atom.pred)) {
    if (atom.args.size() != 2)
      return std::unexpected(CadError::invalid_formula("relational predicate arity must be 2"));
    return std::vector<ExprId>{relation_difference(pool, atom.args[0], atom.args[1])};
  }
  if (atom.pred == PredicateKind::True || atom.pred == PredicateKind::False)
    return std::vector<ExprId>{};
  return std::unexpected(CadError::unsupported("only relation atoms are supported in CAD QE"));
}

// Both collections read the leaves left to right from an explicit stack.
std::expected<void, CadError> add_qf_polynomials(ExprPool& pool, const Formula& root,
                                                 std::vector<ExprId>& out) {
  std::vector<const Formula*> stack{&root};
  while (!stack.empty()) {
    const Formula& f = *stack.back();
    stack.pop_back();
    const Formula* atom = &f;
    switch (f.kind) {
      case FKind::True:
      case FKind::False: continue;
      case FKind::And:
      case FKind::Or:
        stack.push_back(f.right.get());
        stack.push_back(f.left.get());
        continue;
      case FKind::Forall:
      case FKind::Exists:
        return std::unexpected(
            CadError::unsupported("expected quantifier-free Boolean combination of polynomials"));
      case FKind::Not:
        atom = f.left.get();
        if (!atom->is(FKind::Atom))
          return std::unexpected(CadError::unsupported(
              "`Not` expects a relational atom underneath in this CAD fragment"));
        if (!kernel::is_relation(atom->pred))
          return std::unexpected(CadError::unsupported("NOT is only supported on relation atoms"));
        break;
      case FKind::Atom: break;
    }
    auto p = atom_polynomial(pool, *atom);
    if (!p) return std::unexpected(std::move(p.error()));
    out.insert(out.end(), p->begin(), p->end());
  }
  return {};
}

std::expected<void, CadError> add_equation_polynomials(ExprPool& pool, const Formula& root,
                                                       ExprId var, std::vector<UniPoly>& out) {
  std::vector<const Formula*> stack{&root};
  absl::flat_hash_set<ExprId> seen;  // an equation repeated through the formula counts once
  while (!stack.empty()) {
    const Formula& f = *stack.back();
    stack.pop_back();
    switch (f.kind) {
      case FKind::And:
      case FKind::Or:
        stack.push_back(f.right.get());
        stack.push_back(f.left.get());
        continue;
      case FKind::Not:
        if (!f.child().is(FKind::Atom) || f.child().pred != PredicateKind::Eq)
          return std::unexpected(
              CadError::unsupported("NOT over non-Eq unsupported for sampling roots"));
        continue;
      case FKind::Atom: {
        if (f.pred != PredicateKind::Eq) continue;
        if (f.args.size() != 2)
          return std::unexpected(CadError::invalid_formula("Eq arity must be 2"));
        const ExprId d = relation_difference(pool, f.args[0], f.args[1]);
        if (!seen.insert(d).second) continue;
        auto u = UniPoly::from_expr(d, var, pool);
        if (!u) return std::unexpected(CadError::from_conversion(std::move(u.error())));
        if (!u->is_zero()) out.push_back(std::move(*u));
        continue;
      }
      case FKind::True:
      case FKind::False:
      case FKind::Forall:
      case FKind::Exists: continue;
    }
  }
  return {};
}

std::expected<std::vector<ExprId>, CadError> qf_polynomials(ExprPool& pool, const Formula& f) {
  std::vector<ExprId> out;
  if (auto ok = add_qf_polynomials(pool, f, out); !ok) return std::unexpected(ok.error());
  return out;
}

std::expected<std::vector<UniPoly>, CadError> equation_polynomials(ExprPool& pool,
                                                                   const Formula& f, ExprId var) {
  std::vector<UniPoly> out;
  if (auto ok = add_equation_polynomials(pool, f, var, out); !ok)
    return std::unexpected(ok.error());
  return out;
}

std::expected<Decision, CadError> decide_exists_univariate(ExprPool& pool, ExprId var,
                                                           const Formula& body) {
  for (ExprId s : logic::formula_symbols(pool, body))
    if (s != var)
      return std::unexpected(CadError::unsupported(
          "quantifier-free body may only reference the bound variable (constants allowed)"));
  auto exprs = qf_polynomials(pool, body);
  if (!exprs) return std::unexpected(std::move(exprs.error()));
  {  // a relation repeated through the body is one polynomial
    absl::flat_hash_set<ExprId> seen;
    std::erase_if(*exprs, [&](ExprId e) { return !seen.insert(e).second; });
  }
  auto us = nonzero_unipolys(pool, *exprs, var);
  if (!us) return std::unexpected(std::move(us.error()));
  const UniPoly m = squarefree_lcm(*us, var);

  // Every real root of m lies strictly inside (-B, B).
  mpq_class bound = 1;
  if (m.degree() >= 1) {
    mpz_class sum = 0;
    for (std::int64_t k = 0; k < m.degree(); ++k)
      sum += abs(m.poly.coeff(static_cast<std::uint64_t>(k)).to_integer());
    bound = mpq_class(sum, abs(m.poly.leading_coeff().to_integer()));
    bound.canonicalize();
    bound += 2;
  }
  auto m_roots = roots_of(m);
  if (!m_roots) return std::unexpected(std::move(m_roots.error()));

  // The cells are the roots of m and the open gaps between them. No end of an isolating interval
  // is a root, so each gap holds the midpoints between consecutive candidates that fall in it, and
  // where two intervals touch, the shared end is the only candidate inside the gap.
  std::vector<mpq_class> candidates{-bound};
  for (const RootInterval& r : *m_roots) {
    candidates.push_back(r.lo);
    candidates.push_back(r.hi);
  }
  candidates.push_back(bound);
  cancel::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

  std::vector<mpq_class> samples;
  for (std::size_t k = 0; k + 1 < candidates.size(); ++k)
    samples.push_back(rational_midpoint(candidates[k], candidates[k + 1]));
  for (std::size_t k = 0; k + 1 < m_roots->size(); ++k)
    if ((*m_roots)[k].hi == (*m_roots)[k + 1].lo) samples.push_back((*m_roots)[k].hi);
  auto equations = equation_polynomials(pool, body, var);
  if (!equations) return std::unexpected(std::move(equations.error()));
  for (const UniPoly& e : *equations) {
    auto roots = roots_of(e.squarefree_part());
    if (!roots) return std::unexpected(std::move(roots.error()));
    for (const RootInterval& r : *roots) samples.push_back(rational_midpoint(r.lo, r.hi));
  }
  cancel::sort(samples.begin(), samples.end());
  samples.erase(std::unique(samples.begin(), samples.end()), samples.end());

  Evaluator eval(pool, var);
  auto witness = [&](mpq_class x) {
    Decision d{true, absl::btree_map<ExprId, mpq_class>{}};
    d.witness->emplace(var, std::move(x));
    return d;
  };
  for (const mpq_class& x : samples) {
    cancel::tick();
    auto t = eval.at_rational(body, x);
    if (!t) return std::unexpected(std::move(t.error()));
    if (*t) return witness(x);
  }
  // The roots of m are the remaining cells: a rational root is its own witness; at an irrational
  // root the body is decided exactly, and since no rational point stands for the root, the
  // sentence holds without a witness.
  for (const RootInterval& r : *m_roots) {
    if (r.lo != r.hi) continue;
    auto t = eval.at_rational(body, r.lo);
    if (!t) return std::unexpected(std::move(t.error()));
    if (*t) return witness(r.lo);
  }
  // The isolation may leave a rational root inside an interval: m's linear factors find those,
  // and such a root is tested (and is a witness) as a rational point.
  std::optional<std::vector<mpq_class>> rational_roots;
  bool holds_at_irrational = false;
  for (const RootInterval& r : *m_roots) {
    if (r.lo == r.hi) continue;
    if (!rational_roots) {
      rational_roots.emplace();
      // A stop can leave the factorisation (core/flint/long_calls.hpp).
      const flint::IntPolyFactors factors = flint::factor_int_poly(m.poly);
      for (const auto& [f, e] : factors.factors) {
        if (f.size() != 2) continue;  // not linear
        mpq_class root(-f[0], f[1]);
        root.canonicalize();
        rational_roots->push_back(std::move(root));
      }
    }
    const auto inside = std::find_if(rational_roots->begin(), rational_roots->end(),
                                     [&](const mpq_class& q) { return r.lo < q && q < r.hi; });
    if (inside != rational_roots->end()) {
      auto t = eval.at_rational(body, *inside);
      if (!t) return std::unexpected(std::move(t.error()));
      if (*t) return witness(*inside);
      continue;
    }
    if (holds_at_irrational) continue;
    auto t = eval.at_root(body, r, m);
    if (!t) return std::unexpected(std::move(t.error()));
    holds_at_irrational = *t;
  }
  return Decision{holds_at_irrational, std::nullopt};
}

std::expected<Decision, CadError> decide_sentence(ExprPool& pool, Formula f) {
  f = logic::fold_constants(logic::negation_normal_form(std::move(f)));
  if (!logic::has_quantifier(f)) {
    if (!logic::formula_symbols(pool, f).empty())
      return std::unexpected(
          CadError::unsupported("closed formula unexpectedly contains free symbols"));
    const ExprId local = pool.symbol("__cad_iv_local", kernel::Domain::Real);
    auto t = eval_at_rational(pool, local, f, mpq_class(0));
    if (!t) return std::unexpected(std::move(t.error()));
    return Decision{*t, std::nullopt};
  }
  if (!f.is_quantifier())
    return std::unexpected(CadError::unsupported(
        "sentence must begin with forall/exists after quantifiers are outermost"));
  if (logic::has_quantifier(f.child()))
    return std::unexpected(CadError::unsupported("nested quantifiers are not implemented"));
  if (f.is(FKind::Exists)) return decide_exists_univariate(pool, f.var, f.child());
  // Forall x . b holds exactly when Exists x . not b does not; its witness would be a
  // counterexample, which is not reported.
  const Formula negated = logic::negation_normal_form(logic::make_not(std::move(*f.left)));
  auto d = decide_exists_univariate(pool, f.var, negated);
  if (!d) return d;
  return Decision{!d->truth, std::nullopt};
}

}  // namespace

std::expected<Decision, CadError> cad_decide(ExprPool& pool, ExprId id) {
  auto f = logic::expr_to_formula(pool, id);
  if (!f) return std::unexpected(CadError::invalid_formula(std::string(f.error())));
  return decide_sentence(pool, std::move(*f));
}

std::string rational_text(const mpq_class& q) {
  if (q.get_den() == 1) return q.get_num().get_str();
  return q.get_num().get_str() + "/" + q.get_den().get_str();
}

}  // namespace corvenna::real
