#include "core/ideal/primary.hpp"

#include <utility>
#include <vector>

#include "core/base/cancel.hpp"
#include "core/base/stoppable_sort.hpp"
#include "core/ideal/ops.hpp"
#include "core/ideal/quotient.hpp"
#include "core/ideal/radical.hpp"
#include "core/poly/groebner/buchberger.hpp"
#include "core/poly/groebner/reduce.hpp"

namespace corvenna::ideal {

namespace g = poly::groebner;
using g::Exponents;
using g::GbTerm;

namespace {

GbPoly variable_poly(std::size_t n, std::size_t i) {
  Exponents e(n, 0);
  e[i] = 1;
  return GbPoly::monomial(std::move(e), 1);
}

bool has_unit_generator(const std::vector<GbPoly>& polys) {
  for (const auto& p : polys) {
    if (p.terms.size() == 1 && p.terms[0].coeff != 0 &&
        std::all_of(p.terms[0].exp.begin(), p.terms[0].exp.end(),
                    [](std::uint32_t e) { return e == 0; })) {
      return true;
    }
  }
  return false;
}

using Pieces = std::vector<std::vector<GbPoly>>;

// The pieces I + <f^m> for the factors f^m of a member in the first variable alone.
std::expected<std::optional<Pieces>, IdealError> split_by_univariate_factors(
    const std::vector<GbPoly>& polys, std::size_t n) {
  const GbPoly* p = nullptr;
  for (const auto& q : polys) {
    if (!q.terms.empty() && std::all_of(q.terms.begin(), q.terms.end(), [](const GbTerm& t) {
          return !t.exp.empty() && std::all_of(t.exp.begin() + 1, t.exp.end(),
                                               [](std::uint32_t e) { return e == 0; });
        })) {
      p = &q;
      break;
    }
  }
  if (p == nullptr) return std::optional<Pieces>();
  for (const auto& t : p->terms) {
    if (n == 0 || t.exp.size() != p->n_vars) {
      return std::unexpected(
          IdealError::factorization_failed("internal: expected univariate in var 0"));
    }
  }
  std::vector<mpq_class> c(p->degree_in(0) + std::size_t{1});
  for (const auto& t : p->terms) c[t.exp[0]] = t.coeff;
  const auto model = integer_model(c);
  if (!model)
    return std::unexpected(IdealError::factorization_failed("could not build integer model"));
  const auto factors = factor_over_z(*model);
  if (factors.size() < 2) return std::optional<Pieces>();
  Pieces pieces;
  for (const auto& [f, m] : factors) {
    const GbPoly gf = compose(f, variable_poly(n, 0)).make_monic(MonomialOrder::Lex);
    GbPoly power = GbPoly::constant(1, gf.n_vars);
    for (std::uint32_t k = 0; k < m; ++k) power = power.mul(gf);
    std::vector<GbPoly> piece = polys;
    piece.push_back(std::move(power));
    pieces.push_back(std::move(piece));
  }
  return std::optional<Pieces>(std::move(pieces));
}

// Pieces I + <f(a)^m> for the factors of a's minimal polynomial, when it has two or more.
std::optional<Pieces> split_by_minimal_polynomial(const std::vector<GbPoly>& polys,
                                                  MonomialOrder order, const GbPoly& a,
                                                  std::size_t* distinct_roots) {
  const auto m = minimal_polynomial(polys, order, a);
  if (!m) return std::nullopt;
  const flint::FlintPoly model = *integer_model(*m);
  if (distinct_roots != nullptr)
    *distinct_roots = static_cast<std::size_t>(squarefree(model).degree());
  const auto factors = factor_over_z(model);
  if (factors.size() < 2) return std::nullopt;
  Pieces pieces;
  for (const auto& [f, mult] : factors) {
    const GbPoly fa = compose(f, a);
    GbPoly power = GbPoly::constant(1, a.n_vars);
    for (std::uint32_t k = 0; k < mult; ++k) power = power.mul(fa);
    std::vector<GbPoly> piece = polys;
    piece.push_back(std::move(power));
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

// The zero-dimensional splits: each variable's eliminant, then linear forms x_0 + c x_1 + c^2 x_2
// + ... until one separates the points (its minimal polynomial then has as many distinct roots
// as the radical's quotient has dimension, and a single factor means one orbit of points).
// `primary` is set when a separating form with a single factor proved the ideal primary; with
// neither pieces nor `primary` nothing was decided (a staircase past the FGLM limit, or no
// separating form among those tried).
std::optional<Pieces> split_zero_dimensional(const std::vector<GbPoly>& polys, MonomialOrder order,
                                             std::size_t n, bool& primary) {
  primary = false;
  if (n == 0 || !quotient_dimension(polys, order)) return std::nullopt;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t roots = 0;
    if (auto p = split_by_minimal_polynomial(polys, order, variable_poly(n, i), &roots)) return p;
    if (n == 1 && roots > 0) primary = true;  // x's minimal polynomial is a power of one factor
  }
  if (n == 1) return std::nullopt;
  const GroebnerBasis rad = radical_of_basis(polys, order);
  const auto points = quotient_dimension(rad.polys, order);
  if (!points) return std::nullopt;
  for (long c = 1; c <= 64; ++c) {
    cancel::check();
    GbPoly form(n);
    mpq_class w = 1;
    for (std::size_t i = 0; i < n; ++i, w *= c) form = form.add(variable_poly(n, i).scale(w));
    std::size_t roots = 0;
    if (auto p = split_by_minimal_polynomial(polys, order, form, &roots)) return p;
    if (roots == *points) {
      primary = true;  // separating and one factor
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// ---- positive dimension ------------------------------------------------------------------------
//
// With U a maximal independent set and V the other variables, I Q(U)[V] is zero-dimensional, a
// Lex basis with V first is a basis of it over Q(U), and I = I Q(U)[V] ∩ Q[U, V] exactly when I
// is saturated by the product h of the leading coefficients (in Q[U]) of its minimal members
// (Gianni, Trager and Zacharias 1988). When that basis has the shape v_1 - r_1, ..., v_{r-1} -
// r_{r-1}, p(v_r), the quotient over Q(U) is Q(U)[v_r]/(p), primary exactly when p is a power of
// one irreducible factor over Q(U), which by Gauss's lemma is one over Q involving v_r.

// Saturation indices past this are not split on (a power that large makes I + <h^s> dear).
constexpr std::uint32_t kMaxSplitPower = 64;

std::uint32_t exponent_at(const Exponents& e, std::size_t i) { return i < e.size() ? e[i] : 0; }

// The members of a Lex basis (V at positions 0 .. r-1) that stay in a minimal basis over Q(U),
// with their V-leading monomials and the product of their leading coefficients in Q[U].
struct OverField {
  std::vector<std::size_t> members;
  std::vector<Exponents> vparts;
  GbPoly h;
};

OverField over_field(const Polys& lex, std::size_t r, std::size_t n) {
  std::vector<Exponents> vp;
  for (const auto& p : lex) {
    const auto lm = p.leading_monomial(MonomialOrder::Lex);
    Exponents v(r, 0);
    for (std::size_t i = 0; i < r && lm; ++i) v[i] = exponent_at(*lm, i);
    vp.push_back(std::move(v));
  }
  OverField out{{}, {}, GbPoly::constant(1, n)};
  for (std::size_t k = 0; k < lex.size(); ++k) {
    bool minimal = true;
    for (std::size_t j = 0; j < lex.size() && minimal; ++j) {
      if (j == k || !g::monomial_divides(vp[j], vp[k])) continue;
      if (vp[j] != vp[k] || j < k) minimal = false;
    }
    if (!minimal) continue;
    std::vector<GbTerm> lc;
    for (const auto& t : lex[k].terms) {
      bool same = true;
      for (std::size_t i = 0; i < r; ++i) same = same && exponent_at(t.exp, i) == vp[k][i];
      if (!same) continue;
      Exponents e(n, 0);
      for (std::size_t i = r; i < n; ++i) e[i] = exponent_at(t.exp, i);
      lc.push_back({std::move(e), t.coeff});
    }
    out.h = out.h.mul(GbPoly::from_terms(std::move(lc), n));
    out.members.push_back(k);
    out.vparts.push_back(vp[k]);
  }
  return out;
}

// I : h^inf for the h of I's Lex basis over Q(U): the contraction of I Q(U)[V].
Polys contraction(const Polys& lex, std::size_t r, std::size_t n) {
  const OverField f = over_field(lex, r, n);
  if (f.h.max_total_degree() == 0) return lex;
  return saturate(lex, f.h, MonomialOrder::Lex);
}

struct Certified {
  Polys prime;  // in the caller's order
};

constexpr std::size_t kNoVariable = static_cast<std::size_t>(-1);

// The permutation putting the variables outside u first (in their order, but `last` after the
// others when given), then u.
std::vector<std::size_t> block_permutation(const std::vector<std::size_t>& u, std::size_t n,
                                           std::size_t last = kNoVariable) {
  std::vector<std::size_t> perm(n);
  std::vector<bool> in_u(n, false);
  for (std::size_t i : u) in_u[i] = true;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (!in_u[i] && i != last) perm[i] = pos++;
  if (last != kNoVariable) perm[last] = pos++;
  for (std::size_t i = 0; i < n; ++i)
    if (in_u[i]) perm[i] = pos++;
  return perm;
}

// p with variable k replaced by the polynomial lin.
GbPoly substitute(const GbPoly& p, std::size_t k, const GbPoly& lin) {
  std::vector<GbPoly> powers{GbPoly::constant(1, p.n_vars)};
  GbPoly out(p.n_vars);
  for (const auto& t : p.terms) {
    const std::uint32_t e = exponent_at(t.exp, k);
    while (powers.size() <= e) powers.push_back(powers.back().mul(lin));
    Exponents rest = t.exp;
    rest.resize(p.n_vars, 0);
    rest[k] = 0;
    out = out.add(powers[e].mul_term(rest, t.coeff));
  }
  return out;
}

std::vector<std::size_t> inverse(const std::vector<std::size_t>& perm) {
  std::vector<std::size_t> inv(perm.size());
  for (std::size_t i = 0; i < perm.size(); ++i) inv[perm[i]] = i;
  return inv;
}

Polys permuted(const Polys& a, const std::vector<std::size_t>& perm) {
  Polys out;
  for (const auto& p : a) out.push_back(permute_variables(p, perm));
  return out;
}

// The Lex basis of I with the variables outside u first.
Polys block_basis(const Polys& b, const std::vector<std::size_t>& u, std::size_t n) {
  return basis(permuted(b, block_permutation(u, n)), MonomialOrder::Lex);
}

// The prime of a positive-dimensional I when the test above proves I primary; absent when it
// does not (the caller then splits further or refuses).
// When the last member has two distinct factors over Q(U), they are appended to `hints` (in the
// caller's variables): the ideal is not primary, and saturation by one of them splits it.
std::optional<Certified> certify_in_shape(const Polys& b, const std::vector<std::size_t>& u,
                                          std::size_t n, MonomialOrder order, std::size_t last,
                                          Polys& hints) {
  const std::size_t r = n - u.size();
  const std::vector<std::size_t> perm = block_permutation(u, n, last);
  const Polys lex = basis(permuted(b, perm), MonomialOrder::Lex);
  const OverField f = over_field(lex, r, n);
  if (f.members.size() != r) return std::nullopt;
  // The minimal V-leading monomials must be v_1, ..., v_{r-1} and a power of v_r, each once.
  const GbPoly* p = nullptr;
  std::vector<bool> linear(r, false);
  for (std::size_t k = 0; k < r; ++k) {
    const Exponents& v = f.vparts[k];
    std::size_t support = r;
    for (std::size_t i = 0; i < r; ++i) {
      if (v[i] == 0) continue;
      if (support != r) return std::nullopt;  // two variables
      support = i;
    }
    if (support == r) return std::nullopt;
    if (support + 1 == r) {
      if (p != nullptr) return std::nullopt;
      p = &lex[f.members[k]];
    } else {
      if (v[support] != 1 || linear[support]) return std::nullopt;
      linear[support] = true;
    }
  }
  if (p == nullptr) return std::nullopt;
  if (f.h.max_total_degree() > 0 &&
      !same_ideal(saturate(lex, f.h, MonomialOrder::Lex), lex, MonomialOrder::Lex)) {
    return std::nullopt;
  }
  const auto factors = factor_over_q(*p);
  if (!factors) return std::nullopt;
  const GbPoly* q = nullptr;
  bool several = false;
  for (const auto& [fac, m] : *factors) {
    if (fac.degree_in(r - 1) == 0) continue;  // a unit of Q(U)
    several = several || q != nullptr;
    q = &fac;
  }
  if (several) {
    const auto inv = inverse(perm);
    for (const auto& [fac, m] : *factors)
      if (fac.degree_in(r - 1) != 0) hints.push_back(permute_variables(fac, inv));
    return std::nullopt;
  }
  if (q == nullptr) return std::nullopt;
  // The prime over Q(U) is I + <q>; its contraction is the associated prime.
  const Polys prime = contraction(sum_with(lex, *q, MonomialOrder::Lex), r, n);
  return Certified{basis(permuted(prime, inverse(perm)), order)};
}

// The shape test with each variable outside u as the last one, then after the linear changes
// x_last -> x_last + sum c^j x_j (j over the others outside u), which keep primary ideals primary
// and bring a radical one into shape position for all but finitely many c.
// The form v_last + sum_j c^(j+1)·v_j over the other variables of v, and the substitution
// v_last - sum_j c^(j+1)·v_j that undoes it.
std::pair<GbPoly, GbPoly> linear_form(std::size_t n, const std::vector<std::size_t>& v, long c) {
  GbPoly lin = variable_poly(n, v.back()), back = variable_poly(n, v.back());
  mpq_class w = c;
  for (std::size_t j = 0; j + 1 < v.size(); ++j, w *= c) {
    lin = lin.add(variable_poly(n, v[j]).scale(w));
    back = back.sub(variable_poly(n, v[j]).scale(w));
  }
  return {std::move(lin), std::move(back)};
}

std::optional<Certified> certify_positive(const Polys& b, const std::vector<std::size_t>& u,
                                          std::size_t n, MonomialOrder order, Polys& hints,
                                          bool linear_changes) {
  std::vector<std::size_t> v;
  for (std::size_t i = 0; i < n; ++i)
    if (std::ranges::find(u, i) == u.end()) v.push_back(i);
  if (!linear_changes) {
    for (std::size_t last : v) {
      if (auto c = certify_in_shape(b, u, n, order, last, hints)) return c;
    }
    return std::nullopt;
  }
  if (v.size() < 2) return std::nullopt;
  const std::size_t last = v.back();
  for (long c = 1; c <= 4; ++c) {
    const auto [lin, back] = linear_form(n, v, c);
    Polys moved;
    for (const auto& p : b) moved.push_back(substitute(p, last, lin));
    Polys moved_hints;
    auto cert = certify_in_shape(basis(std::move(moved), order), u, n, order, last, moved_hints);
    for (const auto& h : moved_hints) hints.push_back(substitute(h, last, back));
    if (!cert) continue;
    Polys prime;
    for (const auto& p : cert->prime) prime.push_back(substitute(p, last, back));
    return Certified{basis(std::move(prime), order)};
  }
  return std::nullopt;
}

// The irreducible factors of basis members that have two or more of them, those dividing more
// members first: a factor common to every member, as in f <a, b>, splits I into <f> and the rest
// at once, where another factor would leave pieces of each.
Polys splitting_factors(const Polys& polys) {
  std::vector<std::pair<GbPoly, std::size_t>> counted;
  for (const auto& p : polys) {
    const auto f = factor_over_q(p);
    if (!f) continue;
    for (const auto& [q, m] : *f) {
      auto at = std::ranges::find_if(counted, [&](const auto& e) { return e.first == q; });
      if (at != counted.end()) {
        ++at->second;
      } else if (f->size() > 1) {
        counted.emplace_back(q, 1);
      }
    }
  }
  cancel::stable_sort(counted.begin(), counted.end(),
                      [](const auto& a, const auto& b) { return a.second > b.second; });
  Polys out;
  for (auto& [q, k] : counted) out.push_back(std::move(q));
  return out;
}

// ---- reduction to dimension zero over Q(U) -----------------------------------------------------
//
// What the splits above leave undecided (an ideal that is not radical and not in shape position
// over Q(U), such as <x^2, y^2> in Q[x, y, z]) is decided over Q(U) itself: an ideal not saturated
// by h is split as (I : h^inf) ∩ (I + <h^s>); a saturated one is the contraction of the
// zero-dimensional I Q(U)[V], which splits along the coprime factors of a minimal polynomial over
// Q(U) (of a variable, then of a linear form), each piece contracted back to Q[U, V]; it is
// primary when its radical over Q(U) (Seidenberg: I plus the square-free part of each variable's
// minimal polynomial) is a field, shown by a form whose minimal polynomial is irreducible of the
// degree of that field.

// The field step must split on its saturation, whose index may be large.
constexpr std::uint32_t kMaxSaturationPower = 1024;
constexpr long kMaxFormsOverField = 16;
constexpr std::size_t kMaxStaircase = std::size_t{1} << 16;

// The member of a Lex basis (V at 0 .. r-1) whose V-leading monomial is the least power of
// v_{r-1}: c(U) m(v_{r-1}) with m the minimal polynomial of v_{r-1} over Q(U).
const GbPoly* eliminant_over_field(const Polys& lex, const OverField& f, std::size_t r) {
  for (std::size_t k = 0; k < f.members.size(); ++k) {
    const Exponents& v = f.vparts[k];
    bool pure = v[r - 1] > 0;
    for (std::size_t i = 0; i + 1 < r && pure; ++i) pure = v[i] == 0;
    if (pure) return &lex[f.members[k]];
  }
  return nullptr;
}

// The number of monomials in r variables that no leading monomial divides; absent when it is
// infinite or passes kMaxStaircase.
std::optional<std::size_t> staircase_size(const std::vector<Exponents>& leads, std::size_t r) {
  std::vector<std::uint32_t> bound(r, 0);
  for (const auto& v : leads) {
    std::size_t support = r, count = 0;
    for (std::size_t i = 0; i < r; ++i) {
      if (v[i] == 0) continue;
      support = i;
      ++count;
    }
    if (count == 1 && (bound[support] == 0 || v[support] < bound[support]))
      bound[support] = v[support];
  }
  std::size_t box = 1;
  for (std::uint32_t b : bound) {
    if (b == 0 || box > kMaxStaircase / b) return std::nullopt;
    box *= b;
  }
  std::size_t count = 0;
  Exponents e(r, 0);
  for (std::size_t k = 0; k < box; ++k) {
    if (std::ranges::none_of(leads, [&](const Exponents& v) { return g::monomial_divides(v, e); }))
      ++count;
    for (std::size_t i = 0; i < r && ++e[i] == bound[i]; ++i) e[i] = 0;
  }
  return count;
}

struct OverFieldStep {
  enum class Kind : std::uint8_t { Saturate, Split, Primary, Undecided } kind = Kind::Undecided;
  GbPoly h{};      // Saturate: the product of the leading coefficients, in the caller's variables
  Pieces pieces{};  // Split: reduced bases in the caller's order, intersecting to I
  Polys prime{};    // Primary: the associated prime in the caller's order
};

// The minimal polynomial over Q(U) of the variable `last` of b, by its factors over Q(U).
struct Eliminant {
  std::vector<std::size_t> perm;
  Polys lex;  // b's Lex basis with V first, `last` the last of them, then U
  std::vector<std::pair<GbPoly, std::uint32_t>> factors;  // in lex's variables
};

std::optional<Eliminant> eliminant_of(const Polys& b, const std::vector<std::size_t>& u,
                                      std::size_t n, std::size_t last) {
  const std::size_t r = n - u.size();
  Eliminant e{block_permutation(u, n, last), {}, {}};
  e.lex = basis(permuted(b, e.perm), MonomialOrder::Lex);
  const OverField f = over_field(e.lex, r, n);
  const GbPoly* p = eliminant_over_field(e.lex, f, r);
  if (p == nullptr) return std::nullopt;
  auto factors = factor_over_q(*p);
  if (!factors) return std::nullopt;
  for (auto& [q, m] : *factors) {
    if (q.degree_in(r - 1) != 0) e.factors.emplace_back(std::move(q), m);  // others: units
  }
  if (e.factors.empty()) return std::nullopt;
  return e;
}

// The contractions of I Q(U)[V] + <f^m> for the factors f^m of the eliminant, in the caller's
// variables and order; `back`, when given, is substituted for the variable `last` to undo a
// linear change.
Pieces pieces_of(const Eliminant& e, std::size_t r, std::size_t n, MonomialOrder order,
                 std::size_t last, const GbPoly* back) {
  Pieces out;
  const auto inv = inverse(e.perm);
  for (const auto& [q, m] : e.factors) {
    GbPoly power = GbPoly::constant(1, n);
    for (std::uint32_t k = 0; k < m; ++k) power = power.mul(q);
    Polys piece = permuted(contraction(sum_with(e.lex, power, MonomialOrder::Lex), r, n), inv);
    if (back != nullptr)
      for (auto& p : piece) p = substitute(p, last, *back);
    out.push_back(basis(std::move(piece), order));
  }
  return out;
}

OverFieldStep reduce_over_field(const Polys& b, const std::vector<std::size_t>& u, std::size_t n,
                                MonomialOrder order) {
  using K = OverFieldStep::Kind;
  const std::size_t r = n - u.size();
  const std::vector<std::size_t> perm0 = block_permutation(u, n);
  const Polys lex0 = basis(permuted(b, perm0), MonomialOrder::Lex);
  const OverField f0 = over_field(lex0, r, n);
  if (f0.h.max_total_degree() > 0 &&
      !same_ideal(saturate(lex0, f0.h, MonomialOrder::Lex), lex0, MonomialOrder::Lex)) {
    return {K::Saturate, permute_variables(f0.h, inverse(perm0)), {}, {}};
  }
  std::vector<std::size_t> v;
  for (std::size_t i = 0; i < n; ++i)
    if (std::ranges::find(u, i) == u.end()) v.push_back(i);
  // Each variable's minimal polynomial: a split, or the square-free part for the radical.
  Polys radical_gens = b;
  std::vector<std::uint32_t> degrees;
  for (std::size_t i : v) {
    cancel::check();
    const auto e = eliminant_of(b, u, n, i);
    if (!e) return {};
    if (e->factors.size() > 1) return {K::Split, {}, pieces_of(*e, r, n, order, i, nullptr), {}};
    radical_gens.push_back(permute_variables(e->factors.front().first, inverse(e->perm)));
    degrees.push_back(e->factors.front().first.degree_in(r - 1));
  }
  const Polys rad = contraction(basis(permuted(radical_gens, perm0), MonomialOrder::Lex), r, n);
  const auto points = staircase_size(over_field(rad, r, n).vparts, r);
  if (!points) return {};
  Polys prime = basis(permuted(rad, inverse(perm0)), order);
  if (std::ranges::find(degrees, static_cast<std::uint32_t>(*points)) != degrees.end())
    return {K::Primary, {}, {}, std::move(prime)};
  // Linear forms v_last + sum c^j v_j: a generic one separates the points over Q(U).
  const std::size_t last = v.back();
  for (long c = 1; c <= kMaxFormsOverField && v.size() > 1; ++c) {
    cancel::check();
    const auto [lin, back] = linear_form(n, v, c);
    // In the moved ideal the variable `last` stands for the form.
    Polys moved;
    for (const auto& p : b) moved.push_back(substitute(p, last, back));
    const auto e = eliminant_of(basis(std::move(moved), order), u, n, last);
    if (!e) return {};
    if (e->factors.size() > 1) return {K::Split, {}, pieces_of(*e, r, n, order, last, &lin), {}};
    if (e->factors.front().first.degree_in(r - 1) == *points)
      return {K::Primary, {}, {}, std::move(prime)};
  }
  return {};
}

// The least s <= max_power with h^s sat inside the ideal of the reduced basis b (sat = <b> : h^inf);
// absent past max_power. h^k g is kept reduced: h^(k+1) g is then h times that remainder.
std::optional<std::uint32_t> saturation_index(Polys sat, const Polys& b, const GbPoly& h,
                                              MonomialOrder order, std::uint32_t max_power) {
  g::DivisorSet d(order);
  for (const auto& p : b) d.push_back(p);
  std::uint32_t s = 0;
  while (!sat.empty()) {
    if (s == max_power) return std::nullopt;
    ++s;
    cancel::check();
    for (auto& p : sat) p = d.normal_form(p.mul(h));
    std::erase_if(sat, [](const GbPoly& p) { return p.is_zero(); });
  }
  return s;
}

struct Leaf {
  GroebnerBasis primary;
  std::optional<Polys> prime;  // known for positive dimension; the radical otherwise
};

std::expected<std::vector<Leaf>, IdealError> decompose_leaves(GroebnerBasis b, MonomialOrder order,
                                                              std::size_t depth) {
  if (depth > kMaxDecompositionDepth) return std::unexpected(IdealError::recursion_depth());
  if (has_unit_generator(b.polys)) return std::vector<Leaf>{};
  if (b.polys.empty()) return std::vector<Leaf>{{std::move(b), Polys{}}};  // <0> is prime
  const std::size_t n = b.polys.front().n_vars;
  const auto u = maximal_independent_set(b.polys, order, n);
  if (!u) return std::unexpected(IdealError::undecided());
  const bool positive = !u->empty();
  std::vector<Leaf> out;
  auto recurse = [&](GroebnerBasis piece) -> std::expected<void, IdealError> {
    auto r = decompose_leaves(std::move(piece), order, depth + 1);
    if (!r) return std::unexpected(std::move(r.error()));
    out.insert(out.end(), std::make_move_iterator(r->begin()), std::make_move_iterator(r->end()));
    return {};
  };
  // I = (I : h^inf) ∩ (I + <h^s>) for the least s with I : h^s = I : h^inf: a g in both is
  // i + a h^s with g h^s in I, so a h^2s and then a h^s lie in I. That s is the least with
  // h^s (I : h^inf) inside I, found by reducing h^k g for the generators g of the saturation; a
  // split needs s up to max_power.
  auto split_on = [&](const GbPoly& h, std::uint32_t max_power) -> std::expected<bool, IdealError> {
    Polys sat = saturate(b.polys, h, order);
    if (is_unit_ideal(sat) || same_ideal(sat, b.polys, order)) return false;
    const auto s = saturation_index(sat, b.polys, h, order, max_power);
    if (!s) return false;
    GbPoly power = GbPoly::constant(1, n);
    for (std::uint32_t k = 0; k < *s; ++k) power = power.mul(h);
    Polys t = sum_with(b.polys, power, order);
    if (auto r = recurse({std::move(sat), order}); !r) return std::unexpected(std::move(r.error()));
    if (auto r = recurse({std::move(t), order}); !r) return std::unexpected(std::move(r.error()));
    return true;
  };
  for (std::size_t i = 0; i < n; ++i) {
    auto r = split_on(variable_poly(n, i), positive ? kMaxSplitPower : 1);
    if (!r) return std::unexpected(std::move(r.error()));
    if (*r) return out;
  }
  std::optional<Pieces> pieces;
  if (order == MonomialOrder::Lex) {
    auto r = split_by_univariate_factors(b.polys, n);
    if (!r) return std::unexpected(std::move(r.error()));
    pieces = std::move(*r);
  }
  bool primary = false;
  if (!pieces && !positive) pieces = split_zero_dimensional(b.polys, order, n, primary);
  if (pieces) {
    for (auto& piece : *pieces) {
      if (auto r = recurse({g::buchberger(std::move(piece), order), order}); !r)
        return std::unexpected(std::move(r.error()));
    }
    return out;
  }
  if (!positive) {
    if (!primary) return std::unexpected(IdealError::undecided());
    out.push_back({std::move(b), std::nullopt});
    return out;
  }
  // Positive dimension: split along the factors of members of this basis and of the Lex basis
  // with the independent variables last, then prove what is left primary.
  Polys members = b.polys;
  for (auto& p : permuted(block_basis(b.polys, *u, n), inverse(block_permutation(*u, n))))
    members.push_back(std::move(p));
  for (const auto& h : splitting_factors(members)) {
    auto r = split_on(h, kMaxSplitPower);
    if (!r) return std::unexpected(std::move(r.error()));
    if (*r) return out;
  }
  Polys hints;
  auto cert = certify_positive(b.polys, *u, n, order, hints, false);
  if (!cert) {
    for (const auto& h : hints) {
      auto r = split_on(h, kMaxSplitPower);
      if (!r) return std::unexpected(std::move(r.error()));
      if (*r) return out;
    }
    // Decided over Q(U).
    auto step = reduce_over_field(b.polys, *u, n, order);
    switch (step.kind) {
      case OverFieldStep::Kind::Saturate: {
        auto r = split_on(step.h, kMaxSaturationPower);
        if (!r) return std::unexpected(std::move(r.error()));
        if (*r) return out;
        break;
      }
      case OverFieldStep::Kind::Split: {
        // The pieces intersect to I in theory; a split that does not is refused.
        Polys all = step.pieces.front();
        for (std::size_t k = 1; k < step.pieces.size(); ++k)
          all = intersect(all, step.pieces[k], order);
        if (!same_ideal(all, b.polys, order)) return std::unexpected(IdealError::undecided());
        for (auto& piece : step.pieces) {
          if (auto r = recurse({std::move(piece), order}); !r)
            return std::unexpected(std::move(r.error()));
        }
        return out;
      }
      case OverFieldStep::Kind::Primary:
        out.push_back({std::move(b), std::move(step.prime)});
        return out;
      case OverFieldStep::Kind::Undecided: break;
    }
    // Last, the shape test after linear changes of the variables, whose bases are dense and
    // dear: for what the field step left undecided.
    cert = certify_positive(b.polys, *u, n, order, hints, true);
    if (!cert) return std::unexpected(IdealError::undecided());
  }
  out.push_back({std::move(b), std::move(cert->prime)});
  return out;
}

}  // namespace

std::expected<std::vector<GroebnerBasis>, IdealError> decompose(GroebnerBasis b,
                                                                MonomialOrder order,
                                                                std::size_t depth) {
  auto leaves = decompose_leaves(std::move(b), order, depth);
  if (!leaves) return std::unexpected(std::move(leaves.error()));
  std::vector<GroebnerBasis> out;
  for (auto& l : *leaves) out.push_back(std::move(l.primary));
  return out;
}

std::expected<std::vector<PrimaryComponent>, IdealError> primary_decomposition(
    std::vector<GbPoly> generators, MonomialOrder order) {
  if (generators.empty()) return std::unexpected(IdealError::empty_generators());
  if (!g::same_n_vars(generators, generators.front().n_vars)) {
    return std::unexpected(IdealError::inconsistent_vars());
  }
  // Repeats change neither the ideal nor the answer, but each copy would be paired and reduced.
  generators = without_repeats(std::move(generators));
  std::vector<GbPoly> ideal = g::buchberger(std::move(generators), order);
  if (has_unit_generator(ideal)) return std::vector<PrimaryComponent>{};
  auto leaves = decompose_leaves({ideal, order}, order, 0);
  if (!leaves) return std::unexpected(std::move(leaves.error()));
  std::vector<PrimaryComponent> comps;
  for (auto& l : *leaves) {
    GroebnerBasis prime = l.prime ? GroebnerBasis{std::move(*l.prime), order}
                                  : radical_of_basis(l.primary.polys, order);
    comps.push_back({std::move(l.primary), std::move(prime)});
  }
  // Components with one prime intersect to one primary component of that prime.
  for (std::size_t i = 0; i < comps.size(); ++i) {
    for (std::size_t j = comps.size(); j-- > i + 1;) {
      if (!same_ideal(comps[i].associated_prime.polys, comps[j].associated_prime.polys, order))
        continue;
      comps[i].primary.polys = intersect(comps[i].primary.polys, comps[j].primary.polys, order);
      comps.erase(comps.begin() + static_cast<std::ptrdiff_t>(j));
    }
  }
  // A component that contains the intersection of the others is redundant. Its prime then
  // contains that intersection and so (being prime) another component's prime: only such
  // components are tested, which spares the intersections when every prime is minimal (always
  // in dimension zero). Localised at the prime P of Q_i the components whose primes are not in P
  // become the whole ring, and Q_i, being P-primary, is its localisation contracted: Q_i
  // contains the intersection of the others exactly when it contains that of those whose primes
  // lie in P, the only ones intersected.
  if (comps.size() > 1) {
    for (std::size_t i = comps.size(); i-- > 0;) {
      std::optional<Polys> below;
      for (std::size_t j = 0; j < comps.size(); ++j) {
        if (j == i || !contained(comps[j].associated_prime.polys, comps[i].associated_prime.polys,
                                 order))
          continue;
        below = below ? intersect(*below, comps[j].primary.polys, order) : comps[j].primary.polys;
      }
      if (below && contained(*below, comps[i].primary.polys, order))
        comps.erase(comps.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  return comps;
}

}  // namespace corvenna::ideal
