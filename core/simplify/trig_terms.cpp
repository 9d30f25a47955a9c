// The term and factor operations of the trigonometric rules.
#include <gmpxx.h>

#include <algorithm>

#include "core/base/stoppable_sort.hpp"
#include "core/simplify/trig.hpp"

namespace corvenna::simplify {

namespace {

// The argument u when `id` is Pow(name(u), Integer 2).
std::optional<ExprId> squared_arg(std::string_view name, ExprId id, const ExprPool& pool) {
  const auto* p = pool.node(id).as<kernel::Pow>();
  if (p == nullptr || !pool.is_two(p->exp)) return std::nullopt;
  return pool.single_arg_of(p->base, name);
}

}  // namespace

// The list is returned by value, so a caller can erase from it or append to it without touching
// the stored Mul. A term that is a bare sin(x)^2 goes through the same loops as a product, as a
// list of one.
IdVec as_factors(ExprId id, const ExprPool& pool) {
  if (const auto* m = pool.node(id).as<kernel::Mul>()) return m->args;
  return IdVec{id};
}

ExprId mul_with_factor(IdVec factors, ExprId factor, ExprPool& pool) {
  if (factors.empty()) return factor;
  factors.push_back(factor);
  return pool.mul(std::move(factors));
}

std::optional<SquaredFunc> find_squared_func(std::string_view name, ExprId id,
                                             const ExprPool& pool) {
  const IdVec factors = as_factors(id, pool);
  std::optional<ExprId> arg;
  // Position of the match in `factors`; it means something only once `arg` is set.
  std::size_t at = 0;
  for (std::size_t k = 0; k < factors.size(); ++k) {
    if (const std::optional<ExprId> u = squared_arg(name, factors[k], pool)) {
      if (arg) return std::nullopt;  // a second square of the function
      arg = u;
      at = k;
    }
  }
  if (!arg) return std::nullopt;
  // Erasing one position from a copy keeps the order of the rest. For sin(x)^2·y the others are
  // {y}; for a bare sin(x)^2 they are empty.
  SquaredFunc out{*arg, factors};
  out.others.erase(out.others.begin() + static_cast<std::ptrdiff_t>(at));
  return out;
}

std::optional<FuncPair> find_func_pair(std::string_view f, std::string_view g, ExprId id,
                                       const ExprPool& pool) {
  const IdVec factors = as_factors(id, pool);
  std::optional<ExprId> x;
  std::optional<ExprId> y;
  IdVec others;
  // Equal names need their own loop: in the one below, the test for f would catch both factors, so
  // the second would end the search and y would never be set.
  if (f == g) {
    for (ExprId factor : factors) {
      if (const std::optional<ExprId> a = pool.single_arg_of(factor, f)) {
        if (!x) {
          x = a;
        } else if (!y) {
          y = a;
        } else {
          return std::nullopt;  // a third factor of the name
        }
      } else {
        others.push_back(factor);
      }
    }
  } else {
    for (ExprId factor : factors) {
      if (const std::optional<ExprId> a = pool.single_arg_of(factor, f)) {
        if (x) return std::nullopt;
        x = a;
      } else if (const std::optional<ExprId> b = pool.single_arg_of(factor, g)) {
        if (y) return std::nullopt;
        y = b;
      } else {
        others.push_back(factor);
      }
    }
  }
  if (!x || !y) return std::nullopt;
  return FuncPair{*x, *y, std::move(others)};
}

bool same_id_multiset(std::span<const ExprId> a, std::span<const ExprId> b) {
  if (a.size() != b.size()) return false;
  // The spans are read-only, so copies are sorted. With equal sizes, {3, 5, 5} and {5, 3, 3}
  // become {3, 5, 5} and {3, 3, 5} and differ, because repeats count.
  IdVec sa(a.begin(), a.end());
  IdVec sb(b.begin(), b.end());
  cancel::sort(sa.begin(), sa.end());
  cancel::sort(sb.begin(), sb.end());
  return sa == sb;
}

IdVec fold_numeric_terms(IdVec terms, ExprPool& pool) {
  IdVec rest;
  mpq_class sum = 0;
  bool any_number = false;
  for (ExprId t : terms) {
    const kernel::ExprNode& n = pool.node(t);
    if (const auto* i = n.as<kernel::Integer>()) {
      sum += i->value;
      any_number = true;
    } else if (const auto* q = n.as<kernel::Rational>()) {
      sum += q->value;
      any_number = true;
    } else {
      rest.push_back(t);
    }
  }
  if (!any_number) return terms;
  // A zero sum is kept only when it is all there is: {x, 2, −2} gives {x}, while {2, −2} gives {0}
  // and not an empty list.
  if (sgn(sum) != 0 || rest.empty()) rest.push_back(rational_to_node(sum, pool));
  return rest;
}

ExprId replace_two_terms(std::span<const ExprId> terms, std::size_t i, std::size_t j, ExprId t,
                         ExprPool& pool) {
  IdVec out;
  // Two terms leave and one comes in. This relies on i and j being different positions inside a
  // list that is not empty; with i equal to j only one term would be dropped.
  out.reserve(terms.size() - 1);
  for (std::size_t k = 0; k < terms.size(); ++k) {
    if (k != i && k != j) out.push_back(terms[k]);
  }
  if (out.empty()) return t;
  out.push_back(t);
  return pool.add(std::move(out));
}

ExprId make_difference(ExprId a, ExprId b, ExprPool& pool) {
  const ExprId neg_b = pool.mul({pool.integer_i32(-1), b});
  return pool.add({a, neg_b});
}

std::optional<ExprId> strip_minus_one(ExprId id, ExprPool& pool) {
  const auto* m = pool.node(id).as<kernel::Mul>();
  if (m == nullptr) return std::nullopt;
  // Only the first −1 is taken out, so an operand list −1, −1, x keeps its second −1.
  const auto it =
      std::find_if(m->args.begin(), m->args.end(), [&](ExprId a) { return pool.is_minus_one(a); });
  if (it == m->args.end()) return std::nullopt;
  // The operands on both sides of the match are copied out first; `m` is not read again once the
  // pool is asked for a node.
  IdVec rest;
  rest.reserve(m->args.size() - 1);
  rest.insert(rest.end(), m->args.begin(), it);
  rest.insert(rest.end(), it + 1, m->args.end());
  if (rest.empty()) return pool.integer_i32(1);
  if (rest.size() == 1) return rest[0];
  return pool.mul(std::move(rest));
}

}  // namespace corvenna::simplify
