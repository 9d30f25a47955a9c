// The counts follow the plain printer's layout case by case (core/kernel/display.cpp); the test
// compares them with the printed texts for every node kind.
#include "core/print/plain_size.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <string_view>
#include <variant>

#include "core/base/cancel.hpp"
#include "core/kernel/display.hpp"
#include "core/kernel/pool.hpp"
#include "core/kernel/walk.hpp"

namespace corvenna::print {

using kernel::ExprId;
using kernel::ExprNode;
using kernel::NodeKind;
using kernel::PredicateKind;

namespace {

// Decimal digits of |v|, with a sign: mpz_sizeinbase may count one too many, and the power of
// ten that tells costs far less than the digits themselves.
std::uint64_t integer_size(const mpz_class& v) {
  mpz_srcptr z = v.get_mpz_t();
  if (mpz_fits_slong_p(z)) return fmt::formatted_size("{}", mpz_get_si(z));
  std::uint64_t digits = mpz_sizeinbase(z, 10);
  cancel::check();  // the power of a number near the limit takes a tenth of a second
  mpz_class ten;
  mpz_ui_pow_ui(ten.get_mpz_t(), 10, digits - 1);
  if (mpz_cmpabs(z, ten.get_mpz_t()) < 0) --digits;
  return digits + (mpz_sgn(z) < 0 ? 1 : 0);
}

constexpr std::uint64_t len(std::string_view s) { return s.size(); }

struct SizeWalk {
  using Result = std::uint64_t;
  using Error = std::monostate;
  std::uint64_t cap;

  // a + b, at most cap + 1.
  std::uint64_t add(std::uint64_t a, std::uint64_t b) const { return std::min(a + b, cap + 1); }

  std::uint64_t sum(std::span<const Result> kids) const {
    std::uint64_t s = 0;
    for (std::uint64_t k : kids) s = add(s, k);
    return s;
  }

  // "(" a sep b sep ... ")"
  std::uint64_t joined(std::span<const Result> kids, std::uint64_t sep) const {
    const std::uint64_t seps = kids.empty() ? 0 : (kids.size() - 1) * sep;
    return add(sum(kids), add(2, seps));
  }

  Result finish(ExprId, const ExprNode& n, std::span<const Result> kids) const {
    cancel::tick();
    switch (n.kind()) {
      case NodeKind::Symbol: return std::min(len(n.as<kernel::Symbol>()->name), cap + 1);
      case NodeKind::Integer: return std::min(integer_size(n.as<kernel::Integer>()->value), cap + 1);
      case NodeKind::Rational: {
        const mpq_class& q = n.as<kernel::Rational>()->value;
        if (q.get_den() == 1) return std::min(integer_size(q.get_num()), cap + 1);
        return add(integer_size(q.get_num()), add(1, integer_size(q.get_den())));
      }
      case NodeKind::Float:
        return std::min(len(kernel::display_float(n.as<kernel::Float>()->value)), cap + 1);
      case NodeKind::Add: return joined(kids, len(" + "));
      case NodeKind::Mul: return joined(kids, len(" * "));
      case NodeKind::Pow: return add(sum(kids), len("^"));
      case NodeKind::Func:
        return add(joined(kids, len(", ")), std::min(len(n.as<kernel::Func>()->name), cap + 1));
      case NodeKind::Piecewise: {
        // "Piecewise(" then "(c, v)" per branch, ", " between them, "; default=" d ")"
        const std::size_t branches = n.as<kernel::Piecewise>()->branches.size();
        std::uint64_t fixed = len("Piecewise(") + len("; default=") + len(")") +
                              branches * len("(, )") + (branches > 0 ? branches - 1 : 0) * len(", ");
        return add(sum(kids), fixed);
      }
      case NodeKind::Predicate: {
        const kernel::Predicate& p = *n.as<kernel::Predicate>();
        switch (p.kind) {
          case PredicateKind::Lt:
          case PredicateKind::Le:
          case PredicateKind::Gt:
          case PredicateKind::Ge:
          case PredicateKind::Eq:
          case PredicateKind::Ne: {
            // "(" a " op " b ")", a missing argument as "?"; further arguments are not shown
            const std::uint64_t a = kids.size() > 0 ? kids[0] : len("?");
            const std::uint64_t b = kids.size() > 1 ? kids[1] : len("?");
            return add(add(a, b), len("( ") + len(kernel::display(p.kind)) + len(" )"));
          }
          case PredicateKind::And: return joined(kids, len(" ∧ "));
          case PredicateKind::Or: return joined(kids, len(" ∨ "));
          case PredicateKind::Not:
            return add(kids.empty() ? len("?") : kids[0], len("¬()"));
          case PredicateKind::True: return len("True");
          case PredicateKind::False: return len("False");
        }
        return 0;
      }
      case NodeKind::Forall: return add(sum(kids), len("∀ ") + len(" . "));
      case NodeKind::Exists: return add(sum(kids), len("∃ ") + len(" . "));
      case NodeKind::BigO: return add(sum(kids), len("O()"));
      case NodeKind::RootSum: return add(sum(kids), len("RootSum(") + len(", ") + len(" . ") + len(")"));
    }
    return 0;
  }
};

}  // namespace

std::uint64_t plain_text_size(ExprId id, const kernel::ExprPool& pool, std::uint64_t cap) {
  SizeWalk v{cap};
  return *kernel::walk_post_order(pool, id, v);
}

std::string shown_or_size(ExprId id, const kernel::ExprPool& pool) {
  if (plain_text_size(id, pool, kMaxQuotedText) > kMaxQuotedText)
    return fmt::format("<an expression whose text passes {} bytes>", kMaxQuotedText);
  return kernel::to_plain(id, pool);
}

}  // namespace corvenna::print
