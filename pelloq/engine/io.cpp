// The input and output commands and their files.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "pelloq/core/lower.hpp"
#include "pelloq/engine/egraph.hpp"
#include "pelloq/typechecking/typecheck.hpp"
#include "pelloq/util/log.hpp"
#include "pelloq/util/read_file.hpp"
#include "pelloq/util/utf8.hpp"

namespace pelloq::engine {
namespace log = util::log;

namespace {

// Lets a unique_ptr own the C stream, so run_output closes it on each return path. The pointer
// calls this only when it holds a non-null stream, so a failed fopen never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// On Linux, ENOENT gives "No such file or directory (os error 2)". Callers must pass errno before
// another library call can overwrite it.
std::string os_error_text(int err) {
  return fmt::format("{} (os error {})", std::strerror(err), err);
}

// An optional sign and one or more digits that fit a signed 64-bit integer.
std::optional<std::int64_t> parse_int_field(std::string_view f) {
  std::size_t i = 0;
  bool neg = false;
  if (i < f.size() && (f[i] == '+' || f[i] == '-')) neg = f[i++] == '-';
  // Empty text and a lone sign both end here, since neither has a digit.
  if (i == f.size()) return std::nullopt;
  // The magnitude may reach 2^63 only after a minus sign: "-9223372036854775808" is accepted,
  // while the same digits without the sign are refused.
  const std::uint64_t limit = neg ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t v = 0;
  for (; i < f.size(); ++i) {
    if (f[i] < '0' || f[i] > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(f[i] - '0');
    // Tests v * 10 + d <= limit without computing it, so nothing wraps. With the positive limit
    // and v = 922337203685477580, a last digit 7 passes but 8 lowers the quotient to
    // 922337203685477579 and is refused.
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  // Negates in unsigned arithmetic, because the magnitude 2^63 has no positive signed counterpart
  // to negate.
  return neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
}

// Only a is folded to lower case, and only its ASCII letters, so b must already be lower case.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

// A decimal floating-point number: sign, then inf / infinity / nan in any case, or digits with an
// optional point (a digit on at least one side) and an optional exponent.
std::optional<double> parse_float_field(std::string_view f) {
  // The grammar is checked by hand because strtod alone would also take leading spaces,
  // hexadecimal numbers and a valid prefix followed by other text.
  std::size_t i = 0;
  if (i < f.size() && (f[i] == '+' || f[i] == '-')) ++i;
  std::string_view rest = f.substr(i);
  if (iequals(rest, "inf") || iequals(rest, "infinity") || iequals(rest, "nan")) {
    const bool neg = !f.empty() && f[0] == '-';
    // The sign of a NaN is dropped: "-nan" and "nan" give the same value.
    if (iequals(rest, "nan")) return std::numeric_limits<double>::quiet_NaN();
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  // Counts digits on both sides of the point, so "5." and ".5" pass while "." and the empty field
  // fail.
  std::size_t digits = 0;
  while (i < f.size() && f[i] >= '0' && f[i] <= '9') ++i, ++digits;
  if (i < f.size() && f[i] == '.') {
    ++i;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < f.size() && (f[i] == 'e' || f[i] == 'E')) {
    ++i;
    if (i < f.size() && (f[i] == '+' || f[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') ++i, ++exp_digits;
    // An exponent mark needs digits after it: "1e" and "1e+" are not numbers, and field_literal
    // keeps them as strings.
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != f.size()) return std::nullopt;
  // strtod needs a terminating null, which a view into the file text doesn't provide.
  const std::string text(f);
  return std::strtod(text.c_str(), nullptr);
}

// The order matters, because integers also fit the float grammar. "42" becomes an integer, "42.0"
// a float, "9223372036854775808" a float since it overflows the integer parser, and "abc" or an
// empty field a string. The column's declared sort isn't consulted here.
ast::Literal field_literal(std::string_view field) {
  if (auto i = parse_int_field(field)) return ast::Literal::from_int(*i);
  if (auto d = parse_float_field(field)) return ast::Literal::from_float(*d);
  return ast::Literal::from_string(InternedSymbol::intern(field));
}

// The lines of a row file: cut after each line feed, a carriage return before it dropped, a
// final line without a line feed kept, nothing after a final line feed.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into text, which must outlive them. "a\r\n\nb" yields "a", an empty line and
  // "b".
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t end = nl;
    // The end > start test keeps an empty line from looking at the byte before it, which belongs
    // to the previous line or lies before the text.
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = nl + 1;
  }
  return lines;
}

// i64 and String are accepted on both sides, f64 only as an input and Unit only as an output.
bool input_sort_ok(InternedSymbol s, bool output) {
  const std::string_view n = s.str();
  if (n == "i64" || n == "String") return true;
  return output ? n == "Unit" : n == "f64";
}

}  // namespace

// Both file commands get their path here, so the access switch is tested before either opens a
// file.
std::expected<std::filesystem::path, EngineError> EGraph::command_path(
    const std::string& file, const ast::Span& span) const {
  if (!file_access_)
    return std::unexpected(EngineError::io_error(file, std::string(kFileAccessDisabled), span));
  if (fact_directory) return *fact_directory / file;
  return std::filesystem::path(file);
}

// Evaluates each expression by compiling it to an action program, then extracts a term for its
// value and appends that as one line. An error stops the loop, but lines already written stay in
// the file.
std::expected<void, EngineError> EGraph::run_output(const ast::Span& span, const std::string& file,
                                                    const std::vector<core::ResolvedExpr>& exprs) {
  auto path = command_path(file, span);
  if (!path) return std::unexpected(std::move(path.error()));
  const std::string path_text = path->string();
  // Append mode keeps earlier contents and creates a missing file, even when there are no
  // expressions.
  File out(std::fopen(path_text.c_str(), "ab"));
  if (!out) return std::unexpected(EngineError::io_error(path_text, os_error_text(errno), span));
  termdag::TermDag dag;
  for (const core::ResolvedExpr& e : exprs) {
    core::ResolvedBindings bound;
    auto lowered = core::expr_to_core_actions(e, types, bound, parser.symbol_gen);
    if (!lowered) return std::unexpected(EngineError::type_error(std::move(lowered.error())));
    const core::ResolvedTerm result = core::resolved_expr_atom_term(lowered->mapped, types);
    actions::ActionProgram program = actions::compile_actions(*this, {}, lowered->actions, result);
    std::vector<Value> stack;
    if (auto r = actions::run_actions(*this, stack, {}, program); !r) return r;
    // The program was compiled with result as its final term, so the expression's value is on top
    // of the stack.
    const Value value = stack.back();
    const SortRef sort = core::expr_output_sort(e);
    auto best = extract::extract_best(*this, functions, unionfind, value, dag, sort);
    if (!best)
      return std::unexpected(EngineError::extract_error(
          best.error(), extract::class_emptied(functions, unionfind, best.error(), sort)));
    std::string line = dag.to_string(best->term);
    line += '\n';
    // Flushing after each line makes a buffered write error show up here, where it can be
    // reported; the closer discards the result of fclose.
    if (std::fwrite(line.data(), 1, line.size(), out.get()) != line.size() ||
        std::fflush(out.get()) != 0)
      return std::unexpected(EngineError::io_error(path_text, os_error_text(errno), span));
  }
  log::info(log::kTargetPelloq, "Output to '{}'.", path_text);
  return {};
}

// Turns each line of the file into an action on the named function, typechecks the batch and runs
// it through the ordinary command path.
std::expected<void, EngineError> EGraph::run_input_command(const ast::Span& span,
                                                           InternedSymbol name,
                                                           const std::string& file) {
  const core::FuncType* type = types.find_function_type(name);
  if (type == nullptr)
    return std::unexpected(
        EngineError::type_error(typechecking::TypecheckError::unbound_function(name, span)));
  const ast::FunctionKind kind = type->subtype;
  for (const SortRef& s : type->input) {
    if (!input_sort_ok(s->name(), false))
      return std::unexpected(
          EngineError::message(fmt::format("Unsupported type {} for input", s->name())));
  }
  // A constructor's rows hold only its arguments, so its output sort needn't be readable from a
  // file.
  if (kind != ast::FunctionKind::Constructor && !input_sort_ok(type->output->name(), true)) {
    return std::unexpected(
        EngineError::message(fmt::format("Unsupported type {} for input", type->output->name())));
  }
  // Only after the sorts are known to be readable is the file touched.
  auto path = command_path(file, span);
  if (!path) return std::unexpected(std::move(path.error()));
  const std::string path_text = path->string();
  log::info(log::kTargetPelloq, "Opening file '{}'...", path_text);
  std::expected<std::string, int> read = util::read_file(*path);
  if (!read)
    return std::unexpected(EngineError::io_error(path_text, os_error_text(read.error()), span));
  std::string text = std::move(*read);
  if (!util::utf8::is_valid(text))
    return std::unexpected(
        EngineError::io_error(path_text, "stream did not contain valid UTF-8", span));

  const ast::Span row_span = ast::Span::here();
  std::vector<ast::NormCommand> rows;
  const std::vector<std::string_view> lines = split_lines(text);
  rows.reserve(lines.size());
  for (std::string_view line : lines) {
    std::vector<ast::Expr> fields;
    std::size_t start = 0;
    // Splits at tabs and keeps empty fields: two adjacent tabs enclose one. At least one field is
    // pushed, even for a blank line, so fields.back() below is valid.
    for (;;) {
      std::size_t tab = line.find('\t', start);
      std::string_view f =
          line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
      fields.push_back(ast::Expr::lit(row_span, field_literal(f)));
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    ast::Action action;
    // For a custom function the last column is the value: a row of 1, 2 and 3 sets the entry for
    // (1, 2) to 3. Other kinds pass all columns as call arguments.
    if (kind == ast::FunctionKind::CustomFunction) {
      ast::Expr value = std::move(fields.back());
      fields.pop_back();
      action = ast::Action{ast::Action::Set{row_span, name, std::move(fields), std::move(value)}};
    } else {
      action = ast::Action{
          ast::Action::Expr{row_span, ast::Expr::call(row_span, name, std::move(fields))}};
    }
    rows.push_back(ast::NormCommand{ast::NormCommand::Action{std::move(action)}});
  }
  // Checking the whole batch first means a badly typed row is reported before any row has run.
  auto resolved = typechecking::typecheck_program(types, parser.symbol_gen, rows);
  if (!resolved) return std::unexpected(EngineError::type_error(std::move(resolved.error())));
  // Rows run in file order. A failure stops here, with the earlier rows already run.
  for (ResolvedCommand& c : *resolved) {
    if (auto r = run_command(std::move(c)); !r) return r;
  }
  log::info(log::kTargetPelloq, "Read {} facts into {} from '{}'.", lines.size(), name, file);
  return {};
}

}  // namespace pelloq::engine
