/*
 * Rewrites a univariate polynomial in nested form, c0 + x*(c1 + x*(...)), and evaluates that form.
 * The symbolic and C-text routes both first convert the expression to a UniPoly in the chosen
 * variable and hand a failed conversion back to the caller as an error value. The text route also
 * vets the two names it prints, since they go into the source verbatim. The numeric route is
 * separate: it takes plain double coefficients and treats mismatched output length as fatal.
 * Coefficients are in ascending order throughout, index 0 being the constant term, and no state is
 * kept between calls.
 */
#include "core/poly/horner.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/base/cancel.hpp"
#include "core/base/fatal.hpp"

namespace corvenna::poly::horner {
namespace {

// C11 through C23.
constexpr std::array<std::string_view, 59> kCKeywords = {"_Alignas",
                                                         "_Alignof",
                                                         "_Atomic",
                                                         "_BitInt",
                                                         "_Bool",
                                                         "_Complex",
                                                         "_Decimal128",
                                                         "_Decimal32",
                                                         "_Decimal64",
                                                         "_Generic",
                                                         "_Imaginary",
                                                         "_Noreturn",
                                                         "_Static_assert",
                                                         "_Thread_local",
                                                         "alignas",
                                                         "alignof",
                                                         "auto",
                                                         "bool",
                                                         "break",
                                                         "case",
                                                         "char",
                                                         "const",
                                                         "constexpr",
                                                         "continue",
                                                         "default",
                                                         "do",
                                                         "double",
                                                         "else",
                                                         "enum",
                                                         "extern",
                                                         "false",
                                                         "float",
                                                         "for",
                                                         "goto",
                                                         "if",
                                                         "inline",
                                                         "int",
                                                         "long",
                                                         "nullptr",
                                                         "register",
                                                         "restrict",
                                                         "return",
                                                         "short",
                                                         "signed",
                                                         "sizeof",
                                                         "static",
                                                         "static_assert",
                                                         "struct",
                                                         "switch",
                                                         "thread_local",
                                                         "true",
                                                         "typedef",
                                                         "typeof",
                                                         "typeof_unqual",
                                                         "union",
                                                         "unsigned",
                                                         "void",
                                                         "volatile",
                                                         "while"};  // sorted

// Binary search needs the table in byte order, where '_' comes before the lowercase letters. A new
// word must go in at its sorted place and the array size must grow with it; a size larger than the
// list would leave empty views at the end and break the order.
bool is_keyword(std::string_view s) {
  return std::binary_search(kCKeywords.begin(), kCKeywords.end(), s);
}

// Explicit ASCII ranges keep the answer independent of the locale and well defined for negative
// char values, which the <cctype> functions don't accept.
bool ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9'); }

}  // namespace

// A conversion failure speaks through its own message; what and name are read only for
// InvalidName, where what says which argument was rejected.
std::string EmitError::message() const {
  switch (kind) {
    case Kind::Conversion: return conversion.message();
    case Kind::InvalidName:
      return fmt::format("emit_c: {} must be a C identifier that is not a keyword, got \"{}\"",
                         what, name);
  }
  // Reached only if kind holds a value outside the enumerators handled above.
  return {};
}

namespace {

// Whether `name` is a C identifier and not a keyword.
bool is_c_identifier(std::string_view name) noexcept {
  // The empty test must come first, because front() on an empty view is undefined.
  if (name.empty() || !ident_start(name.front())) return false;
  if (!std::all_of(name.begin(), name.end(), ident_char)) return false;
  return !is_keyword(name);
}

}  // namespace

// Works from the leading coefficient inwards, wrapping the expression built so far at each step.
// For 3x^2 + 2x + 1, c is {1, 2, 3}: h starts as 3, becomes 2 + x*3, then 1 + x*(2 + x*3).
std::expected<ExprId, ConversionError> horner(ExprPool& pool, ExprId expr, ExprId var) {
  auto p = UniPoly::from_expr(expr, var, pool);
  if (!p) return std::unexpected(std::move(p.error()));
  const std::vector<mpz_class> c = p->poly.coefficients();
  // The zero polynomial has no coefficients, so back() and size() - 1 below would both be invalid
  // for it.
  if (c.empty()) return pool.integer_i32(0);
  ExprId h = pool.integer(c.back());
  // The test reads k before decrementing it, so the body runs from size() - 2 down to 0 and not at
  // all for a constant, without the unsigned index wrapping inside the loop.
  for (std::size_t k = c.size() - 1; k-- > 0;) {
    cancel::tick();
    const ExprId t = pool.mul({var, h});
    h = pool.add({pool.integer(c[k]), t});
  }
  return h;
}

// var selects the variable inside the pool, while var_name is just the spelling printed for it, so
// the two may differ. Names are checked before the conversion, var_name first, so a bad name is
// reported even when expr is not a polynomial.
std::expected<std::string, EmitError> emit_c(const ExprPool& pool, ExprId expr, ExprId var,
                                             std::string_view var_name, std::string_view fn_name) {
  if (!is_c_identifier(var_name)) {
    return std::unexpected(
        EmitError{EmitError::Kind::InvalidName, {}, "var_name", std::string(var_name)});
  }
  if (!is_c_identifier(fn_name)) {
    return std::unexpected(
        EmitError{EmitError::Kind::InvalidName, {}, "fn_name", std::string(fn_name)});
  }
  auto p = UniPoly::from_expr(expr, var, pool);
  if (!p)
    return std::unexpected(EmitError{EmitError::Kind::Conversion, std::move(p.error()), {}, {}});
  // Read one coefficient at a time: a copy of them all (one allocation each, a dense degree of
  // ten million) would cost as much as the text and could not be stopped while it is freed.
  const flint::FlintPoly& c = p->poly;
  const auto n = static_cast<std::uint64_t>(c.length());
  std::string out = fmt::format("double {}(double {}) {{\n    return ", fn_name, var_name);
  if (n == 0) {
    // With no terms, the n - 1 used in the other branch would wrap around.
    out += "0.0";
  } else {
    // c0 + x * (c1 + x * (... (cn))) written left to right, the parentheses closed at the end.
    for (std::uint64_t k = 0; k + 1 < n; ++k) {
      cancel::tick();
      out += c.coeff(k).to_string();
      // The ".0" makes each integer a floating constant; a bare integer could be too large for
      // every C integer type. For 3x^2 + 2x + 1 with var_name x, the loop writes "1.0 + x * (2.0 +
      // x * (" and the lines after it add "3.0))".
      out += ".0 + ";
      out += var_name;
      out += " * (";
    }
    out += c.coeff(n - 1).to_string();
    out += ".0";
    // One parenthesis for each pass of the loop; a constant, with n == 1, gets none.
    out.append(n - 1, ')');
  }
  out += ";\n}\n";
  return out;
}

// Evaluates the polynomial at each point by the recurrence e = e * x + c[k], from the highest
// coefficient down. out may be the same span as points, since a block's results are stored only
// after its points have been read for the last time; it must not overlap coeffs, which are read
// again for later points.
void eval_f64_batch(std::span<const double> coeffs, std::span<const double> points,
                    std::span<double> out) {
  if (out.size() != points.size())
    corvenna::fatal("eval_f64_batch: output length differs from the points");
  const std::size_t n = points.size();
  if (coeffs.empty()) {
    std::fill(out.begin(), out.end(), 0.0);
    return;
  }
  std::size_t i = 0;
  // Four points per pass keep four independent multiply-add chains in flight.
  for (; i + 4 <= n; i += 4) {
    double e0 = coeffs.back(), e1 = e0, e2 = e0, e3 = e0;
    // Each step of a chain waits for the one before it, so the chains advance together here,
    // sharing one coefficient per step.
    for (std::size_t k = coeffs.size() - 1; k-- > 0;) {
      e0 = e0 * points[i] + coeffs[k];
      e1 = e1 * points[i + 1] + coeffs[k];
      e2 = e2 * points[i + 2] + coeffs[k];
      e3 = e3 * points[i + 3] + coeffs[k];
    }
    out[i] = e0;
    out[i + 1] = e1;
    out[i + 2] = e2;
    out[i + 3] = e3;
  }
  // Takes the last zero to three points with the same recurrence. With 10 points, the blocks start
  // at 0 and 4, and this loop handles 8 and 9.
  for (; i < n; ++i) {
    double e = coeffs.back();
    for (std::size_t k = coeffs.size() - 1; k-- > 0;) e = e * points[i] + coeffs[k];
    out[i] = e;
  }
}

}  // namespace corvenna::poly::horner
