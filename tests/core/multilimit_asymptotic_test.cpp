// Bivariate limits by path tests and asymptotic expansion at +∞.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "core/calculus/asymptotic.hpp"
#include "core/calculus/multilimit.hpp"
#include "core/kernel/display.hpp"
#include "core/parse/parse.hpp"

namespace corvenna::calculus {
namespace {

// Registers the three symbols under their names before anything is parsed, so that an expression
// from p() holds the same ids as u, v and x, the ones passed as limit or expansion variables. The
// pool comes first because the symbols are created in it during member initialisation.
struct Ctx {
  ExprPool pool;
  parse::NameMap names;
  ExprId u = pool.symbol("u", kernel::Domain::Real);
  ExprId v = pool.symbol("v", kernel::Domain::Real);
  ExprId x = pool.symbol("x", kernel::Domain::Real);
  Ctx() {
    names.insert_or_assign("u", u);
    names.insert_or_assign("v", v);
    names.insert_or_assign("x", x);
  }
  ExprId p(const char* t) { return *parse::parse_expr(t, pool, names); }
  std::string show(ExprId e) { return kernel::ExprDisplay::display(pool, e); }
};

TEST(Multilimit, PathsThatDisagree) {
  Ctx c;
  // On v = 0 the quotient is 0, and on v = u it is u^2 / (2u^2) = 1/2; two different path values
  // are enough to rule the limit out.
  BivariateLimit r = multilimit(c.pool, c.p("u*v/(u^2 + v^2)"), c.u, c.v, c.pool.integer_i32(0),
                                c.pool.integer_i32(0));
  const auto* d = std::get_if<BivariateLimit::DoesNotExist>(&r.outcome);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->path_a.description, "v = 0 (the u-axis)");
  EXPECT_EQ(d->path_a.value_numeric, 0);
  EXPECT_EQ(d->path_b.description, "v = u");
  EXPECT_EQ(d->path_b.value_numeric, 0.5);
  EXPECT_EQ(r.display(), "DoesNotExist (along v = 0 (the u-axis) → 0; along v = u → 0.5)");
}

TEST(Multilimit, ValuesAndUndecided) {
  Ctx c;
  ExprPool& p = c.pool;
  // Folds the other outcomes into nullopt, so a wrong kind of result fails the comparison instead
  // of throwing from std::get.
  auto value = [&](const BivariateLimit& r) -> std::optional<ExprId> {
    if (const auto* v = std::get_if<BivariateLimit::Value>(&r.outcome)) return v->value;
    return std::nullopt;
  };
  EXPECT_EQ(value(multilimit(p, c.p("u + v"), c.u, c.v, p.integer_i32(1), p.integer_i32(2))),
            p.integer_i32(3));
  EXPECT_EQ(value(multilimit(p, c.p("u*v"), c.u, c.v, p.integer_i32(0), p.integer_i32(0))),
            p.integer_i32(0));
  // The sum is continuous, but a point with the coordinate 1/2 is still answered with Undecided.
  EXPECT_TRUE(std::holds_alternative<BivariateLimit::Undecided>(
      multilimit(p, c.p("u + v"), c.u, c.v, p.rational_i64(1, 2), p.integer_i32(0)).outcome));
  // The same symbol given for both variables leaves no plane to approach a point in, so the answer
  // is Undecided as well.
  EXPECT_TRUE(std::holds_alternative<BivariateLimit::Undecided>(
      multilimit(p, c.p("u + v"), c.u, c.u, p.integer_i32(0), p.integer_i32(0)).outcome));
  EXPECT_EQ(multilimit(p, c.p("u"), c.u, c.u, p.integer_i32(0), p.integer_i32(0)).display(),
            "Undecided");
  // A user symbol with a reserved name stays a parameter: u + w at (1, 2) is 3 + w.
  const ExprId w = p.symbol("__ml_v", kernel::Domain::Real);
  const auto r = multilimit(p, p.add({c.u, w}), c.u, c.v, p.integer_i32(1), p.integer_i32(2));
  // Any outcome other than the value 3 passes; 3 would mean that w had been replaced by the 2
  // meant for v.
  EXPECT_FALSE(std::holds_alternative<BivariateLimit::Value>(r.outcome) &&
               std::get<BivariateLimit::Value>(r.outcome).value == p.integer_i32(3));
}

TEST(Asymptotic, Expansions) {
  Ctx c;
  ExprPool& p = c.pool;
  // An error becomes a one-element list, so successes and failures are compared in the same way.
  auto terms = [&](const char* f, std::uint64_t n) {
    std::vector<std::string> out;
    auto r = asymptotic_expand(p, c.p(f), c.x, n);
    if (!r) return std::vector<std::string>{"error: " + r.error().message()};
    for (ExprId t : *r) out.push_back(c.show(t));
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(terms("x^2 + 1", 2), (V{"x^2", "1"}));
  // n is an upper limit: an expansion that ends after two terms is not padded to five.
  EXPECT_EQ(terms("x^2 + 1", 5), (V{"x^2", "1"}));
  EXPECT_EQ(terms("x + 100", 2), (V{"x", "100"}));
  const V unsupported{"error: asymptotic scale not supported by current rules"};
  // The constant matters: x + 100 expands, whereas x + 1000 is refused.
  for (const char* f : {"x + 1000", "exp(x)*(1 + 1/x)", "exp(x)", "sin(x)", "x*y"})
    EXPECT_EQ(terms(f, 2), unsupported) << f;
  EXPECT_EQ(terms("x", 0), (V{"error: n_terms must be >= 1"}));
  const V lg = terms("log(x)*(1 + 1/x)", 2);
  ASSERT_FALSE(lg.empty());
  // Only the leading term is fixed. If the expansion failed, the list would hold the error text
  // and this comparison would report it.
  EXPECT_EQ(lg[0], "log(x)");
}

}  // namespace
}  // namespace corvenna::calculus
