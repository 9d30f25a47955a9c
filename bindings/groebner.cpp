// corvenna/bindings: Groebner bases and ideals: the classes of bindings/groebner.hpp and the
// functions primary_decomposition, radical and triangularize.
#include "bindings/glue/nogil.hpp"
#include "bindings/groebner.hpp"

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "bindings/entries.hpp"
#include "bindings/errors.hpp"
#include "bindings/glue/lists.hpp"
#include "core/base/cancel.hpp"
#include "core/ideal/ops.hpp"
#include "core/ideal/radical.hpp"
#include "core/solver/poly_system.hpp"

namespace corvenna::bindings {

namespace g = poly::groebner;

namespace {

// The first number is the expected count, the second the one found: a three-variable basis given a
// two-variable polynomial reports "(3 and 2)".
constexpr std::string_view kMixedVars = "GbPoly objects have different n_vars ({} and {})";

// The parsed order name; nullopt for a missing, None or unrecognised one.
std::optional<g::MonomialOrder> order_arg(const CallArgs& a, std::size_t i) {
  if (a[i] == nullptr || a[i] == Py_None) return std::nullopt;
  return g::parse_monomial_order(str_arg(a, i));
}

// An absent order takes the same path as an explicit Lex. That path is compute_lex, not compute()
// with a Lex argument, so the lex strategy is chosen inside it.
g::GroebnerBasis compute_basis(std::vector<g::GbPoly> polys,
                               std::optional<g::MonomialOrder> order) {
  if (order && *order != g::MonomialOrder::Lex)
    return g::GroebnerBasis::compute(std::move(polys), *order);
  return g::GroebnerBasis::compute_lex(std::move(polys));
}

// The ids without their repeats, each where it first occurs: a repeated generator or equation
// leaves the ideal as it is, and the completion would pair every copy with every other.
std::vector<ExprId> first_occurrences(const kernel::IdVec& ids) {
  absl::flat_hash_set<ExprId> seen;
  std::vector<ExprId> out;
  for (ExprId id : ids) {
    cancel::tick();
    // insert().second is true just for an id not seen before, so the ids 5, 7, 5 give 5, 7 and the
    // input order is kept.
    if (seen.insert(id).second) out.push_back(id);
  }
  return out;
}

// Converted polynomials with their variables and pool; `who` names the caller in the emptiness
// message.
struct Converted {
  // Moved into the core computation by the entries, after which only vars and pool are still used.
  std::vector<g::GbPoly> polys;
  // In the order the caller gave them, repeats included; the polynomials are converted against
  // this list.
  std::vector<ExprId> vars;
  PyRef pool;
};

// Reads argument 0 as polynomials and argument 1 as variables, and converts the polynomials over
// those variables. The pool of the first polynomial becomes the reference for both lists, since an
// id has meaning only within its pool. Everything that touches expressions happens here, so the
// entries can compute afterwards on plain polynomials without borrowing the pool.
Converted convert_system(const CallArgs& a, std::string_view empty_message) {
  std::vector<ExprValue> polys = expr_list_arg(a, 0);
  std::vector<ExprValue> vars = expr_list_arg(a, 1);
  // Must come before polys[0] is read below, which needs a non-empty list.
  if (polys.empty() || vars.empty()) glue::raise(PyExc_ValueError, empty_message);
  PyObject* pool_object = polys[0].pool.get();
  const kernel::IdVec pids = ids_in_pool(polys, pool_object);
  const kernel::IdVec vids = ids_in_pool(vars, pool_object);
  Converted out{{}, std::vector<ExprId>(vids.begin(), vids.end()), polys[0].pool};
  PoolRef pool = borrow_pool(pool_object);
  for (ExprId id : first_occurrences(pids)) {
    cancel::tick();
    // The first polynomial that cannot be converted ends the whole call with a ValueError; no
    // partial system is returned.
    auto p = solver::expr_to_gb_poly(id, out.vars, *pool);
    if (!p) glue::raise(PyExc_ValueError, p.error().message());
    out.polys.push_back(std::move(*p));
  }
  // Repeats that the pool holds as different nodes are still the same generator.
  out.polys = ideal::without_repeats(std::move(out.polys));
  return out;
}

void require_n_vars(std::size_t n, std::size_t expected) {
  // The arguments are swapped on purpose: the message names the expected count first.
  if (n != expected) glue::raise(PyExc_ValueError, fmt::format(kMixedVars, expected, n));
}

// Takes its arguments by value, so a caller that is finished with them moves them in and one that
// still needs them copies. Empty vars with an empty pool mark a basis without variable context,
// which contains() tests for.
PyRef new_basis(g::GroebnerBasis b, std::vector<ExprId> vars, PyRef pool) {
  return glue::into_py<GroebnerBasisBinding>({std::move(b), std::move(vars), std::move(pool)});
}

PyRef gb_list(const std::vector<g::GbPoly>& polys) {
  return glue::list_of(polys, [](const g::GbPoly& p) { return glue::into_py<GbPolyBinding>(p); });
}

[[noreturn]] void raise_ideal(const ideal::IdealError& e) {
  glue::raise(PyExc_ValueError, e.message());
}

PyRef gb_repr(Ref<GbPolyBinding>& self) {
  return glue::make_str(fmt::format("GbPoly(n_terms={})", self->size()));
}
PyRef basis_repr(Ref<GroebnerBasisBinding>& self) {
  // Counts the elements of the computed basis, which may differ from the number of polynomials
  // passed in.
  return glue::make_str(fmt::format("GroebnerBasis(n_generators={})", self->basis.polys.size()));
}
Py_ssize_t basis_len(Ref<GroebnerBasisBinding>& self) {
  return static_cast<Py_ssize_t>(self->basis.polys.size());
}
PyRef component_repr(Ref<PrimaryComponentBinding>& self) {
  return glue::make_str(fmt::format(
      "PrimaryComponent(primary_generators={}, associated_generators={})",
      self->component.primary.polys.size(), self->component.associated_prime.polys.size()));
}
PyRef chain_repr(Ref<RegularChainBinding>& self) {
  return glue::make_str(
      fmt::format("RegularChain(n_vars={}, n_polys={})", self->n_vars, self->polys.size()));
}
Py_ssize_t chain_len(Ref<RegularChainBinding>& self) {
  return static_cast<Py_ssize_t>(self->polys.size());
}

// Accepts subclasses too; the identity test is a shortcut for the usual case. It leaves no Python
// exception behind, so contains() can go on to try the Expr case.
bool is_gb_poly(PyObject* o) {
  PyTypeObject* type = glue::class_type_object<GbPolyBinding>();
  return Py_TYPE(o) == type || PyType_IsSubtype(Py_TYPE(o), type) != 0;
}

// The normal form of p, after checking its n_vars against the basis's.
bool basis_contains(const GroebnerBasisValue& b, const g::GbPoly& p) {
  // A basis without polynomials has no variable count to compare with, so the check is skipped
  // there instead of reading front() of an empty vector.
  if (!b.basis.polys.empty()) require_n_vars(p.n_vars, b.basis.polys.front().n_vars);
  return b.basis.contains(p);
}

}  // namespace

// ---- GbPoly ------------------------------------------------------------------------------------

PyRef GbPolyBinding::is_zero(Self& self, CallArgs&) { return py_bool(self->is_zero()); }
PyRef GbPolyBinding::n_vars(Self& self, CallArgs&) { return glue::uint_to_py(self->n_vars); }
void GbPolyBinding::slots(glue::SlotList& s) {
  s.add(Py_tp_repr, &glue::unary_slot<GbPolyBinding, &gb_repr, Stop::checks>);
}

// ---- GroebnerBasis -----------------------------------------------------------------------------

PyRef GroebnerBasisBinding::compute(CallArgs& a) {
  Converted c =
      convert_system(a, "GroebnerBasis.compute requires at least one polynomial and one variable");
  const auto order = order_arg(a, 2);
  // The lock is given up while this runs, so the lambda must not touch Python objects; the order
  // was parsed beforehand for that reason. Only c.polys is moved out here, and c.vars and c.pool
  // remain intact for the result.
  g::GroebnerBasis b = glue::core([&] { return compute_basis(std::move(c.polys), order); });
  return new_basis(std::move(b), std::move(c.vars), std::move(c.pool));
}

PyRef GroebnerBasisBinding::compute_f5(CallArgs& a) {
  Converted c = convert_system(
      a, "GroebnerBasis.compute_f5 requires at least one polynomial and one variable");
  // This algorithm needs a definite order, so the default is filled in here; compute_basis and its
  // separate lex path are not involved.
  const auto order = order_arg(a, 2).value_or(g::MonomialOrder::Lex);
  g::GroebnerBasis b =
      glue::core([&] { return g::GroebnerBasis::compute_f5(std::move(c.polys), order); });
  return new_basis(std::move(b), std::move(c.vars), std::move(c.pool));
}

PyRef GroebnerBasisBinding::compute_raw(CallArgs& a) {
  std::vector<g::GbPoly> polys = glue::extract_value_list_arg<GbPolyBinding>(a, 0);
  // Read before the emptiness test, so an order of a wrong type is reported first even for an
  // empty list.
  const auto order = order_arg(a, 1);
  if (polys.empty())
    glue::raise(PyExc_ValueError, "GroebnerBasis.compute_raw requires at least one GbPoly");
  // The algorithms expect exponent vectors of one length.
  for (const auto& p : polys) require_n_vars(p.n_vars, polys.front().n_vars);
  polys = ideal::without_repeats(std::move(polys));
  g::GroebnerBasis b = glue::core([&] { return compute_basis(std::move(polys), order); });
  // GbPoly objects carry no variables or pool, so the result has none either and its contains()
  // takes GbPoly objects but refuses an Expr.
  return new_basis(std::move(b), {}, PyRef());
}

PyRef GroebnerBasisBinding::reduce(Self& self, CallArgs& a) {
  Ref<GbPolyBinding> p = glue::borrow_arg<GbPolyBinding>(a, 0);
  // The same guard as in basis_contains: exponent vectors of different lengths must not meet in
  // the reduction, and an empty basis has nothing to compare.
  if (!self->basis.polys.empty()) require_n_vars(p->n_vars, self->basis.polys.front().n_vars);
  return glue::into_py<GbPolyBinding>(self->basis.reduce(p.value()));
}

PyRef GroebnerBasisBinding::contains(Self& self, CallArgs& a) {
  PyObject* o = a[0];
  // Tried first because a GbPoly needs no variable context, so it works for a basis from
  // compute_raw as well.
  if (is_gb_poly(o)) {
    const g::GbPoly p = glue::extract_value<GbPolyBinding>(o);
    return py_bool(basis_contains(self.value(), p));
  }
  if (is_expr(o)) {
    // An empty pool means there is no variable list to convert the expression with, so the call is
    // refused before the Expr is read.
    if (!self->pool) {
      glue::raise(PyExc_ValueError,
                  "GroebnerBasis has no variable context; use GroebnerBasis.compute() to build one "
                  "that accepts Expr");
    }
    const ExprValue e = glue::extract_value<ExprBinding>(o);
    // Must precede the conversion: the id of an Expr from another pool would name an unrelated
    // node in this one.
    require_pool(e, self->pool.get());
    // Declared outside the block so that the pool borrow ends before an error is raised or the
    // membership test starts.
    std::expected<g::GbPoly, solver::SolverError> p;
    {
      PoolRef pool = borrow_pool(self->pool.get());
      // Converting over the basis's own vars gives the polynomial the same variable positions as
      // the basis.
      p = solver::expr_to_gb_poly(e.id, self->vars, *pool);
    }
    if (!p) glue::raise(PyExc_ValueError, p.error().message());
    return py_bool(basis_contains(self.value(), *p));
  }
  glue::raise(PyExc_TypeError, "contains() expects a GbPoly or an Expr");
}

void GroebnerBasisBinding::slots(glue::SlotList& s) {
  s.add(Py_tp_repr, &glue::unary_slot<GroebnerBasisBinding, &basis_repr, Stop::checks>);
  // Length is offered through both the mapping and the sequence protocol, as C callers may ask
  // through either; the two slots must keep the same function.
  s.add(Py_mp_length, &glue::len_slot<GroebnerBasisBinding, &basis_len, Stop::checks>);
  s.add(Py_sq_length, &glue::len_slot<GroebnerBasisBinding, &basis_len, Stop::checks>);
}

// ---- PrimaryComponent and RegularChain ----------------------------------------------------------

PyRef PrimaryComponentBinding::primary(Self& self, CallArgs&) {
  // The component stays intact: new_basis receives copies of the basis and the variables and one
  // more reference to the pool. Each call therefore returns a new, independent object whose
  // contains() accepts an Expr.
  return new_basis(self->component.primary, self->vars, self->pool);
}
PyRef PrimaryComponentBinding::associated_prime(Self& self, CallArgs&) {
  return new_basis(self->component.associated_prime, self->vars, self->pool);
}
void PrimaryComponentBinding::slots(glue::SlotList& s) {
  s.add(Py_tp_repr, &glue::unary_slot<PrimaryComponentBinding, &component_repr, Stop::checks>);
}

PyRef RegularChainBinding::polys(Self& self, CallArgs&) { return gb_list(self->polys); }
PyRef RegularChainBinding::n_vars(Self& self) { return glue::uint_to_py(self->n_vars); }
void RegularChainBinding::slots(glue::SlotList& s) {
  s.add(Py_tp_repr, &glue::unary_slot<RegularChainBinding, &chain_repr, Stop::checks>);
  s.add(Py_mp_length, &glue::len_slot<RegularChainBinding, &chain_len, Stop::checks>);
  s.add(Py_sq_length, &glue::len_slot<RegularChainBinding, &chain_len, Stop::checks>);
}

// ---- functions ---------------------------------------------------------------------------------

PyRef primary_decomposition(CallArgs& a) {
  Converted c =
      convert_system(a, "primary_decomposition requires at least one polynomial and one variable");
  // The order is fixed to lex, and there is no argument to change it.
  auto r = glue::core(
      [&] { return ideal::primary_decomposition(std::move(c.polys), g::MonomialOrder::Lex); });
  if (!r) raise_ideal(r.error());
  // The variables and the pool are copied for each component, not moved, because the next one
  // needs them too.
  return glue::list_of(*r, [&](const ideal::PrimaryComponent& comp) {
    return glue::into_py<PrimaryComponentBinding>({comp, c.vars, c.pool});
  });
}

PyRef radical(CallArgs& a) {
  Converted c = convert_system(a, "radical requires at least one polynomial and one variable");
  auto r = glue::core([&] { return ideal::radical(std::move(c.polys), g::MonomialOrder::Lex); });
  if (!r) raise_ideal(r.error());
  // There is a single result here, so everything left in c can be moved into it.
  return new_basis(std::move(*r), std::move(c.vars), std::move(c.pool));
}

// Works on the expressions themselves instead of going through convert_system, so here the pool
// has to stay borrowed during the computation.
PyRef triangularize(CallArgs& a) {
  std::vector<ExprValue> eqs = expr_list_arg(a, 0);
  std::vector<ExprValue> vars = expr_list_arg(a, 1);
  if (eqs.empty() || vars.empty()) {
    glue::raise(PyExc_ValueError, "triangularize requires at least one equation and one variable");
  }
  // A borrowed pointer; eqs owns the reference behind it and lives until the function returns.
  PyObject* pool_object = eqs[0].pool.get();
  const kernel::IdVec eids = ids_in_pool(eqs, pool_object);
  const kernel::IdVec vids = ids_in_pool(vars, pool_object);
  std::vector<ExprId> equations = first_occurrences(eids);
  // Lives outside the block so that the pool borrow is over before errors are raised or Python
  // objects are built.
  std::expected<std::vector<solver::regular_chains::RegularChain>, solver::SolverError> r;
  {
    PoolRef pool = borrow_pool(pool_object);
    // Runs with the lock given up. The pool is borrowed before that and reached only through the
    // PoolRef, and the equations and variables are plain ids.
    r = glue::core([&] {
      return solver::regular_chains::triangularize(std::move(equations),
                                                   std::vector<ExprId>(vids.begin(), vids.end()),
                                                   *pool);
    });
  }
  // Solver errors go through the shared raise_error here, unlike the ValueError that
  // convert_system raises for a failed conversion.
  if (!r) raise_error(std::move(r.error()));
  return glue::list_of(*r, [](const solver::regular_chains::RegularChain& ch) {
    return glue::into_py<RegularChainBinding>(ch);
  });
}

}  // namespace corvenna::bindings
