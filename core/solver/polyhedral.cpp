#include "core/solver/polyhedral.hpp"
#include "core/base/stoppable_sort.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvenna::solver {

using poly::groebner::Exponents;
using poly::groebner::GbPoly;
using poly::groebner::GbTerm;

namespace {

using Wide = __int128;  // exact products of lattice coordinates and liftings

// Exponents beyond this keep the lifting arithmetic below 2^90, well inside Wide; larger supports
// get no cells and the solver starts from the total degree.
constexpr std::uint32_t kMaxCellCoord = 65535;

Wide cross(LatticePoint o, LatticePoint a, LatticePoint p) {
  return Wide{a.x - Wide{o.x}} * (p.y - Wide{o.y}) - Wide{a.y - Wide{o.y}} * (p.x - Wide{o.x});
}

Wide twice_area(std::span<const LatticePoint> hull) {
  if (hull.size() < 3) return 0;
  Wide s = 0;
  for (std::size_t i = 0; i < hull.size(); ++i) {
    const LatticePoint a = hull[i], b = hull[(i + 1) % hull.size()];
    s += Wide{a.x} * b.y - Wide{b.x} * a.y;
  }
  return s < 0 ? -s : s;
}

std::uint32_t exp_at(const GbTerm& t, std::size_t k) { return k < t.exp.size() ? t.exp[k] : 0; }

const GbTerm* term_at(const GbPoly& p, LatticePoint at) {
  const Exponents key{static_cast<std::uint32_t>(std::max(at.x, 0)),
                      static_cast<std::uint32_t>(std::max(at.y, 0))};
  for (const GbTerm& t : p.terms) {
    if (exp_at(t, 0) == key[0] && exp_at(t, 1) == key[1] && t.exp.size() <= 2) return &t;
  }
  return nullptr;
}

mpq_class coefficient_exact(const GbPoly& p, LatticePoint at) {
  const GbTerm* t = term_at(p, at);
  return t ? t->coeff : mpq_class(1);
}

bool has_constant_term(const GbPoly& p) {
  for (const GbTerm& t : p.terms) {
    if (std::all_of(t.exp.begin(), t.exp.end(), [](std::uint32_t e) { return e == 0; })) {
      return true;
    }
  }
  return false;
}

std::uint64_t degree_or_one(const GbPoly& p) { return p.is_zero() ? 1 : p.max_total_degree(); }

// ---- the lifting and its lower edges -----------------------------------------------------------

// A fixed pseudo-random height in [0, 2^(64 - shift)) per point and polynomial: generic enough
// that the induced subdivision is fine, and without randomness so equal input gives equal cells.
// The start cells use 20 bits; the lifted homotopies few, since the heights become powers of t.
Wide lift(std::uint64_t which, LatticePoint p, unsigned shift = 44) {
  std::uint64_t z = (which << 42) ^ (std::uint64_t{static_cast<std::uint32_t>(p.x)} << 21) ^
                    static_cast<std::uint32_t>(p.y);
  z += 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  z ^= z >> 31;
  return static_cast<Wide>(z >> shift);
}

// A bound num / den of sigma, den > 0; `open` marks an infinite bound.
struct Bound {
  Wide num = 0;
  Wide den = 1;
  bool infinite = true;
};

bool frac_less(Wide an, Wide ad, Wide bn, Wide bd) { return an * bd < bn * ad; }

// A segment {a, b} of a support whose lifted points span a lower edge: the inner normals alpha
// with <a, alpha> + w(a) = <b, alpha> + w(b) below every other lifted point form the open interval
// (lo, hi) of sigma = <alpha, n>, n = (-u.y, u.x), u = b - a.
struct LowerEdge {
  LatticePoint a, b;
  Wide w;  // w(a) - w(b)
  Bound lo, hi;
};

std::vector<LowerEdge> lower_edges(std::span<const LatticePoint> pts, std::uint64_t which,
                                   unsigned shift = 44) {
  std::vector<LowerEdge> out;
  for (std::size_t ia = 0; ia < pts.size(); ++ia) {
    for (std::size_t ib = ia + 1; ib < pts.size(); ++ib) {
      const LatticePoint a = pts[ia], b = pts[ib];
      const Wide ux = Wide{b.x} - a.x, uy = Wide{b.y} - a.y;
      const Wide uu = ux * ux + uy * uy;
      const Wide wa = lift(which, a, shift);
      const Wide w = wa - lift(which, b, shift);
      LowerEdge e{a, b, w, {}, {}};
      bool feasible = true;
      for (std::size_t ip = 0; ip < pts.size() && feasible; ++ip) {
        if (ip == ia || ip == ib) continue;
        const Wide dx = Wide{pts[ip].x} - a.x, dy = Wide{pts[ip].y} - a.y;
        const Wide c = -dx * uy + dy * ux;
        const Wide k = w * (dx * ux + dy * uy) + uu * (lift(which, pts[ip], shift) - wa);
        if (c == 0) {
          feasible = k > 0;
        } else if (c > 0) {  // sigma > -k / c
          if (e.lo.infinite || frac_less(e.lo.num, e.lo.den, -k, c)) e.lo = {-k, c, false};
        } else {  // sigma < k / -c
          if (e.hi.infinite || frac_less(k, -c, e.hi.num, e.hi.den)) e.hi = {k, -c, false};
        }
        if (feasible && !e.lo.infinite && !e.hi.infinite) {
          feasible = frac_less(e.lo.num, e.lo.den, e.hi.num, e.hi.den);
        }
      }
      if (feasible) out.push_back(e);
    }
  }
  return out;
}

// sigma = num / den strictly inside the edge's interval.
bool inside(const LowerEdge& e, Wide num, Wide den) {
  if (den < 0) {
    num = -num;
    den = -den;
  }
  if (!e.lo.infinite && !frac_less(e.lo.num, e.lo.den, num, den)) return false;
  if (!e.hi.infinite && !frac_less(num, den, e.hi.num, e.hi.den)) return false;
  return true;
}

struct PolySupport {
  std::vector<LatticePoint> points;  // the terms' exponent vectors, in the polynomial's order
  std::size_t n_vars = 0;
};

PolySupport poly_support(const GbPoly& p) {
  PolySupport s;
  s.n_vars = p.n_vars;
  s.points.reserve(p.size());
  for (const GbTerm& t : p.terms) {
    s.points.push_back(
        {static_cast<std::int32_t>(exp_at(t, 0)), static_cast<std::int32_t>(exp_at(t, 1))});
  }
  return s;
}

std::vector<LatticePoint> distinct_points(const PolySupport& s) {
  std::vector<LatticePoint> v = s.points;
  cancel::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

bool small_support(const GbPoly& p) {
  for (const GbTerm& t : p.terms) {
    if (exp_at(t, 0) > kMaxCellCoord || exp_at(t, 1) > kMaxCellCoord) return false;
  }
  return true;
}

// The binomial system of one cell and its |D| start points.
// The binomial pair X^(s1 - e1) = r1, X^(s2 - e2) = r2 of a cell, r the ratios of the two
// coefficients: V = ((p1, q1), (p2, q2)) with determinant d, the arguments of r and the moduli of
// every root. root(phi1, phi2) is the root on the branches phi of the arguments.
struct Binomials {
  std::int64_t p1, q1, p2, q2, d;
  double th1, th2, dd, fp1, fq1, fp2, fq2, rho_x, rho_y;

  Binomials(const GbPoly& f, const GbPoly& g, LatticePoint s1, LatticePoint e1, LatticePoint s2,
            LatticePoint e2)
      : p1(std::int64_t{s1.x} - e1.x),
        q1(std::int64_t{s1.y} - e1.y),
        p2(std::int64_t{s2.x} - e2.x),
        q2(std::int64_t{s2.y} - e2.y),
        d(p1 * q2 - p2 * q1) {
    auto ratio = [](double a, double b) {
      const double num = std::fabs(b) < 1e-14 ? -1.0 : -b;
      const double den = std::fabs(a) < 1e-14 ? 1.0 : a;
      return num / den;
    };
    const double r1 = ratio(coefficient_as_double(f, s1), coefficient_as_double(f, e1));
    const double r2 = ratio(coefficient_as_double(g, s2), coefficient_as_double(g, e2));
    th1 = std::atan2(0.0, r1);
    th2 = std::atan2(0.0, r2);
    const double l1 = std::log(std::fabs(r1)), l2 = std::log(std::fabs(r2));
    dd = static_cast<double>(d);
    fp1 = static_cast<double>(p1);
    fq1 = static_cast<double>(q1);
    fp2 = static_cast<double>(p2);
    fq2 = static_cast<double>(q2);
    rho_x = std::exp((l1 * fq2 - l2 * fq1) / dd);
    rho_y = std::exp((l2 * fp1 - l1 * fp2) / dd);
  }

  [[nodiscard]] ComplexPoint root(double phi1, double phi2) const {
    const double ax = (phi1 * fq2 - fq1 * phi2) / dd;
    const double ay = (phi2 * fp1 - phi1 * fp2) / dd;
    return {{rho_x * std::cos(ax), rho_x * std::sin(ax)},
            {rho_y * std::cos(ay), rho_y * std::sin(ay)}};
  }
};

PolyhedralCell make_cell(const GbPoly& f, const GbPoly& g, LatticePoint s1, LatticePoint e1,
                         LatticePoint s2, LatticePoint e2) {
  const Binomials bin(f, g, s1, e1, s2, e2);
  PolyhedralCell cell;
  const std::uint64_t count = static_cast<std::uint64_t>(bin.d < 0 ? -bin.d : bin.d);
  cell.start_points.reserve(count);
  for (std::uint64_t j = 0; j < count; ++j)
    cell.start_points.push_back(
        bin.root(6.283185307179586 * static_cast<double>(j) + bin.th1, bin.th2));
  auto binomial = [](const GbPoly& p, LatticePoint a, LatticePoint b) {
    auto mono = [&](LatticePoint at) {
      return GbPoly::monomial(Exponents{static_cast<std::uint32_t>(std::max(at.x, 0)),
                                        static_cast<std::uint32_t>(std::max(at.y, 0))},
                              coefficient_exact(p, at));
    };
    return mono(a).add(mono(b));
  };
  cell.start_system = {binomial(f, s1, e1), binomial(g, s2, e2)};
  return cell;
}

std::uint64_t mixed_volume_2d(std::span<const LatticePoint> s, std::span<const LatticePoint> t) {
  const std::vector<LatticePoint> p = convex_hull_2d(s), q = convex_hull_2d(t);
  Wide sum_area = 0;
  if (!p.empty() && !q.empty()) {
    // Every vertex of P + Q is a sum of vertices, so the hull of all sums is the Minkowski sum.
    std::vector<LatticePoint> sums;
    sums.reserve(p.size() * q.size());
    for (const LatticePoint& a : p) {
      for (const LatticePoint& b : q) sums.push_back({a.x + b.x, a.y + b.y});
    }
    sum_area = twice_area(convex_hull_2d(sums));
  }
  const Wide mixed = sum_area - twice_area(p) - twice_area(q);
  return mixed > 0 ? static_cast<std::uint64_t>(mixed / 2) : 0;
}

}  // namespace

// ---- building blocks ---------------------------------------------------------------------------

std::vector<LatticePoint> convex_hull_2d(std::span<const LatticePoint> points) {
  std::vector<LatticePoint> pts(points.begin(), points.end());
  cancel::sort(pts.begin(), pts.end());
  pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
  if (pts.size() < 3) return pts;
  std::vector<LatticePoint> lower, upper;
  for (const LatticePoint& p : pts) {
    while (lower.size() >= 2 && cross(lower[lower.size() - 2], lower.back(), p) <= 0) {
      lower.pop_back();
    }
    lower.push_back(p);
  }
  for (auto it = pts.rbegin(); it != pts.rend(); ++it) {
    while (upper.size() >= 2 && cross(upper[upper.size() - 2], upper.back(), *it) <= 0) {
      upper.pop_back();
    }
    upper.push_back(*it);
  }
  lower.pop_back();
  upper.pop_back();
  lower.insert(lower.end(), upper.begin(), upper.end());
  return lower;
}

std::vector<HullEdge> hull_edges(std::span<const LatticePoint> hull) {
  std::vector<HullEdge> edges;
  for (std::size_t i = 0; i < hull.size(); ++i) {
    const LatticePoint a = hull[i], b = hull[(i + 1) % hull.size()];
    edges.push_back({a, b, {b.x - a.x, b.y - a.y}});
  }
  return edges;
}

double coefficient_as_double(const GbPoly& p, LatticePoint at) {
  const GbTerm* t = term_at(p, at);
  return t ? t->coeff.get_num().get_d() / t->coeff.get_den().get_d() : 1.0;
}

// ---- the start systems -------------------------------------------------------------------------

std::optional<std::uint64_t> mixed_volume_2x2(std::span<const GbPoly> polys) {
  if (polys.size() != 2 || polys[0].n_vars != 2 || polys[1].n_vars != 2) return std::nullopt;
  // Lattice points are 32-bit; a larger exponent has no place in them.
  for (const GbPoly& p : polys) {
    for (const GbTerm& t : p.terms) {
      if (exp_at(t, 0) > std::numeric_limits<std::int32_t>::max() / 2 ||
          exp_at(t, 1) > std::numeric_limits<std::int32_t>::max() / 2) {
        return std::nullopt;
      }
    }
  }
  return mixed_volume_2d(poly_support(polys[0]).points, poly_support(polys[1]).points);
}

std::uint64_t bezout_number(std::span<const GbPoly> polys) {
  std::uint64_t b = 1;
  for (const GbPoly& p : polys) {
    const std::uint64_t d = p.is_zero() ? 1 : p.max_total_degree();
    if (d != 0 && b > std::numeric_limits<std::uint64_t>::max() / d) {
      return std::numeric_limits<std::uint64_t>::max();
    }
    b *= d;
  }
  return b;
}

bool polyhedral_applicable(std::span<const GbPoly> polys) {
  const std::optional<std::uint64_t> m = mixed_volume_2x2(polys);
  if (!m) return false;
  if (!has_constant_term(polys[0]) || !has_constant_term(polys[1])) return false;
  const std::uint64_t da = degree_or_one(polys[0]), db = degree_or_one(polys[1]);
  if (da != 0 && db > std::numeric_limits<std::uint64_t>::max() / da) return *m > 0;
  return *m > 0 && *m < da * db;
}

namespace {

// The pairs of lower edges of the two lifted supports that share an inner normal, with that
// normal (nx, ny) / d, d the determinant of the two segments.
template <class Visit>
void mixed_pairs(const GbPoly& f, const GbPoly& g, std::uint64_t which_f, std::uint64_t which_g,
                 unsigned shift, Visit visit) {
  const std::vector<LatticePoint> sf = distinct_points(poly_support(f));
  const std::vector<LatticePoint> sg = distinct_points(poly_support(g));
  const std::vector<LowerEdge> ef = lower_edges(sf, which_f, shift);
  const std::vector<LowerEdge> eg = lower_edges(sg, which_g, shift);
  for (const LowerEdge& e1 : ef) {
    const Wide u1x = Wide{e1.b.x} - e1.a.x, u1y = Wide{e1.b.y} - e1.a.y;
    for (const LowerEdge& e2 : eg) {
      const Wide u2x = Wide{e2.b.x} - e2.a.x, u2y = Wide{e2.b.y} - e2.a.y;
      const Wide d = u1x * u2y - u1y * u2x;
      if (d == 0) continue;  // parallel segments span no cell
      // The common inner normal alpha = (nx, ny) / d of both lifted segments.
      const Wide nx = e1.w * u2y - u1y * e2.w;
      const Wide ny = u1x * e2.w - e1.w * u2x;
      if (!inside(e1, -nx * u1y + ny * u1x, d)) continue;
      if (!inside(e2, -nx * u2y + ny * u2x, d)) continue;
      visit(e1, e2, nx, ny, d);
    }
  }
}

// Each term c x^p of one polynomial becomes c x^p t^E(p), E(p) = |d| (<p, alpha> + w(p)) minus
// its value on the cell's segment, alpha = (nx, ny) / d: E is zero on the segment and positive
// elsewhere, since the segment spans the lower face that alpha selects.
std::optional<std::vector<std::pair<const GbTerm*, Wide>>> lifted_powers(
    const GbPoly& p, std::uint64_t which, unsigned shift, LatticePoint a, Wide nx, Wide ny,
    Wide d) {
  auto value = [&](LatticePoint q) { return Wide{q.x} * nx + Wide{q.y} * ny + d * lift(which, q, shift); };
  const Wide sign = d < 0 ? -1 : 1;
  const Wide base = value(a);
  std::vector<std::pair<const GbTerm*, Wide>> out;
  for (const GbTerm& t : p.terms) {
    const LatticePoint q{static_cast<std::int32_t>(exp_at(t, 0)),
                         static_cast<std::int32_t>(exp_at(t, 1))};
    const Wide e = sign * (value(q) - base);
    if (e < 0) return std::nullopt;
    out.emplace_back(&t, e);
  }
  return out;
}

// All |D| roots of X^(s1 - e1) = r1, X^(s2 - e2) = r2 (r the binomials' ratios as in make_cell):
// in logarithms V u = l + i (theta + 2 pi k), k in Z^2, and k, k' give one root exactly when
// adj(V) (k - k') = 0 mod D. Running the first branch index alone, as make_cell does, repeats
// roots whenever that index does not generate Z^2 / V^T Z^2 (for V = diag(1, 2) it gives one
// root twice).
std::vector<ComplexPoint> binomial_roots(const GbPoly& f, const GbPoly& g, LatticePoint s1,
                                         LatticePoint e1, LatticePoint s2, LatticePoint e2) {
  const Binomials bin(f, g, s1, e1, s2, e2);
  const std::int64_t p1 = bin.p1, q1 = bin.q1, p2 = bin.p2, q2 = bin.q2;
  const std::int64_t m = bin.d < 0 ? -bin.d : bin.d;
  auto mod = [m](std::int64_t v) { return ((v % m) + m) % m; };
  std::vector<std::pair<std::int64_t, std::int64_t>> seen;
  std::vector<ComplexPoint> roots;
  for (std::int64_t k1 = 0; k1 < m && static_cast<std::int64_t>(roots.size()) < m; ++k1) {
    for (std::int64_t k2 = 0; k2 < m && static_cast<std::int64_t>(roots.size()) < m; ++k2) {
      const std::pair<std::int64_t, std::int64_t> key{mod(k1 * q2 - q1 * k2), mod(k2 * p1 - p2 * k1)};
      if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
      seen.push_back(key);
      roots.push_back(bin.root(6.283185307179586 * static_cast<double>(k1) + bin.th1,
                               6.283185307179586 * static_cast<double>(k2) + bin.th2));
    }
  }
  return roots;
}

Wide wide_gcd(Wide a, Wide b) {
  while (b != 0) {
    const Wide r = a % b;
    a = b;
    b = r;
  }
  return a;
}

}  // namespace

std::vector<PolyhedralCell> polyhedral_start_system(const GbPoly& f, const GbPoly& g) {
  std::vector<PolyhedralCell> cells;
  if (f.n_vars != 2 || g.n_vars != 2 || !small_support(f) || !small_support(g)) return cells;
  mixed_pairs(f, g, 1, 2, 44, [&](const LowerEdge& e1, const LowerEdge& e2, Wide, Wide, Wide) {
    cells.push_back(make_cell(f, g, e1.a, e1.b, e2.a, e2.b));
  });
  return cells;
}

std::vector<LiftedCell> polyhedral_lifted_cells(const GbPoly& f, const GbPoly& g,
                                                std::uint64_t mixed_volume,
                                                std::uint32_t lifting) {
  // Heights below 2^kHeightBits keep the powers of t small.
  constexpr unsigned kHeightBits = 4;
  constexpr Wide kMaxPower = 4096;
  std::vector<LiftedCell> cells;
  if (f.n_vars != 2 || g.n_vars != 2 || !small_support(f) || !small_support(g)) return cells;
  {
    const std::uint64_t wf = 3 + 2 * std::uint64_t{lifting}, wg = wf + 1;
    const unsigned shift = 64 - kHeightBits;
    cells.clear();
    std::uint64_t points = 0;
    bool ok = true;
    mixed_pairs(f, g, wf, wg, shift,
                [&](const LowerEdge& e1, const LowerEdge& e2, Wide nx, Wide ny, Wide d) {
                  if (!ok) return;
                  const auto pf = lifted_powers(f, wf, shift, e1.a, nx, ny, d);
                  const auto pg = lifted_powers(g, wg, shift, e2.a, nx, ny, d);
                  if (!pf || !pg) {
                    ok = false;
                    return;
                  }
                  Wide common = 0;
                  for (const auto* side : {&*pf, &*pg})
                    for (const auto& [t, e] : *side) common = wide_gcd(common, e);
                  if (common == 0) common = 1;
                  LiftedCell c{make_cell(f, g, e1.a, e1.b, e2.a, e2.b), {}};
                  c.cell.start_points = binomial_roots(f, g, e1.a, e1.b, e2.a, e2.b);
                  for (const auto* side : {&*pf, &*pg}) {
                    std::vector<GbTerm> terms;
                    for (const auto& [t, e] : *side) {
                      if (e / common > kMaxPower) {
                        ok = false;
                        return;
                      }
                      terms.push_back({Exponents{exp_at(*t, 0), exp_at(*t, 1),
                                                 static_cast<std::uint32_t>(e / common),
                                                 e == 0 ? 0u : 1u},
                                       t->coeff});
                    }
                    c.homotopy.push_back(GbPoly::from_terms(std::move(terms), 4));
                  }
                  points += c.cell.start_points.size();
                  cells.push_back(std::move(c));
                });
    if (ok && points == mixed_volume) return cells;
  }
  cells.clear();  // a tie among the lifted points, or powers too large
  return cells;
}

}  // namespace corvenna::solver
