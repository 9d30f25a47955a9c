/*
 * Turns the command line into an Args record, or into the text and status that end the program.
 * parse_args registers the options with CLI11, refuses two kinds of argument that the library
 * would read differently, lets it parse, and then converts the texts it stored. Flags are written
 * straight into the result, while option values wait in local strings. The checks attached to the
 * options run the same conversions during the parse, and the final step relies on that when it
 * reads results without testing them.
 */
#include "pelloq/cli/args.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <sstream>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "pelloq/util/utf8.hpp"

namespace pelloq::cli {

namespace {

constexpr std::string_view kAbout =
    "pelloq is a language that combines the power of equality saturation and Datalog. It can be "
    "used for analysis, optimization, and synthesis of programs. It is the successor to the "
    "e-graph library it grew out of.";

// The flags, which take no value. The parser library would read "--naive=false" as a value
// for the flag; a value given to a flag is a usage error here, so it is refused up front.
constexpr std::array<std::string_view, 8> kFlags = {
    "naive",       "to-json", "to-dot", "to-svg", "serialize-split-primitive-outputs",
    "no-messages", "help",    "version"};

// A check for the parser: the empty text accepts the value, any other text is the refusal.
CLI::Validator checker(std::string (*check)(const std::string&)) {
  // The lambda holds a plain function pointer, so nothing it captures can go out of scope. CLI11
  // lets a validator change the value, but the check takes it as const and the text stays as
  // given.
  return CLI::Validator([check](std::string& value) { return check(value); }, "", "");
}

std::string check_show(const std::string& value) {
  auto mode = engine::parse_show_mode(value);
  return mode ? std::string() : mode.error().text();
}

std::string check_unsigned(const std::string& value) {
  return parse_unsigned_option(value) ? std::string()
                                      : fmt::format("invalid digit or number too large: {}", value);
}

std::string check_utf8(const std::string& value) {
  return util::utf8::is_valid(value) ? std::string()
                                     : std::string("invalid UTF-8 was detected in the value");
}

// make_usage belongs to CLI::Formatter and not to its base class, hence the cast; a formatter of
// another type gets the fixed line instead.
std::string usage_line(const CLI::App& app) {
  auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(app.get_formatter());
  if (!formatter) return "Usage: pelloq [OPTIONS] [INPUTS...]\n";
  return formatter->make_usage(&app, app.get_name());
}

// The whole message goes into err and out stays empty, so a usage error puts nothing on standard
// output.
ArgsExit usage_error(const CLI::App& app, std::string_view message) {
  return ArgsExit{2,
                  {},
                  fmt::format("error: {}\n\n{}\nFor more information, try '--help'.\n", message,
                              usage_line(app))};
}

}  // namespace

std::optional<std::uint64_t> parse_unsigned_option(std::string_view text) {
  // Just one sign is dropped: "+5" gives 5, "++5" fails on the second plus, and "+" alone is left
  // empty and has no value.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With n at
    // 1844674407370955161, a next digit of 5 gives a limit equal to n and is accepted as the
    // maximum, while 6 lowers the limit by one and is refused.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::expected<Args, ArgsExit> parse_args(const std::vector<std::string>& args) {
  CLI::App app{std::string(kAbout), "pelloq"};

  // Values are kept as the texts given; the defaults go through the same conversion below.
  std::string fact_directory, show, reserved_symbol, max_functions, max_calls, inline_leaves;
  std::vector<std::string> inputs;
  Args out;

  CLI::Option* fact_opt =
      app.add_option("-F,--fact-directory", fact_directory,
                     "Directory for files when using `input` and `output` commands")
          ->type_name("FACT_DIRECTORY");
  app.add_flag("--naive", out.naive, "Turns off the seminaive optimization");
  // default_str only sets what the help listing shows and leaves the variable alone. The value
  // really used when the option is absent is the fallback given to text_or at the end, so the two
  // must be changed together, here and for the other options with a default.
  CLI::Option* show_opt =
      app.add_option("--show", show, "Prints extra information, which can be useful for debugging")
          ->type_name("SHOW")
          ->default_str("none")
          ->check(checker(check_show));
  CLI::Option* reserved_opt = app.add_option("--reserved-symbol", reserved_symbol,
                                             "Changes the prefix of the generated symbols")
                                  ->type_name("RESERVED_SYMBOL")
                                  ->default_str("__")
                                  ->check(checker(check_utf8));
  app.add_option("INPUTS", inputs, "The file names for the pelloq files to run")->type_name("");
  app.add_flag("--to-json", out.to_json, "Serializes the egraph for each pelloq file as JSON");
  app.add_flag("--to-dot", out.to_dot, "Serializes the egraph for each pelloq file as a dot file");
  app.add_flag("--to-svg", out.to_svg, "Serializes the egraph for each pelloq file as an SVG");
  app.add_flag("--serialize-split-primitive-outputs", out.serialize_split_primitive_outputs,
               "Splits the serialized egraph into primitives and non-primitives");
  CLI::Option* max_functions_opt =
      app.add_option("--max-functions", max_functions,
                     "Maximum number of function nodes to render in dot/svg output")
          ->type_name("MAX_FUNCTIONS")
          ->default_str("40")
          ->check(checker(check_unsigned));
  CLI::Option* max_calls_opt =
      app.add_option("--max-calls-per-function", max_calls,
                     "Maximum number of calls per function to render in dot/svg output")
          ->type_name("MAX_CALLS_PER_FUNCTION")
          ->default_str("40")
          ->check(checker(check_unsigned));
  CLI::Option* inline_opt = app.add_option("--serialize-n-inline-leaves", inline_leaves,
                                           "Number of times to inline leaves")
                                ->type_name("SERIALIZE_N_INLINE_LEAVES")
                                ->default_str("0")
                                ->check(checker(check_unsigned));
  app.add_flag("--no-messages", out.no_messages, "Prevents pelloq from printing messages");
  // Set last, so the standard requests close the help listing.
  app.set_help_flag("-h,--help", "Print help");
  app.set_version_flag("-V,--version", fmt::format("pelloq {}", build_tag()), "Print version");

  // An empty value is refused for every option that takes one, before the parser sees it: it
  // would read "--name=" as the option alone and take the next argument as its value.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // After "--" the arguments are file names, so neither of these loops looks at them.
    if (a == "--") break;
    const std::size_t eq = a.find('=');
    const bool attached = a.starts_with("--") && eq != std::string::npos;
    const std::string name = attached ? a.substr(0, eq) : a;
    // Only names that begin with "-" are looked up; otherwise a file called INPUTS would match the
    // positional option.
    const CLI::Option* opt = name.starts_with("-") ? app.get_option_no_throw(name) : nullptr;
    if (opt == nullptr || opt->get_type_size() == 0) continue;
    // Covers both spellings. In "--show=" the "=" is at index 6 and the size is 7, so nothing
    // follows it; in "--show" the next argument must exist and be empty. An option that comes last
    // with no argument after it is left to the parser.
    const bool empty = attached ? eq + 1 == a.size() : i + 1 < args.size() && args[i + 1].empty();
    if (empty)
      return std::unexpected(
          usage_error(app, fmt::format("a value is required for '--{} <{}>' but none was supplied",
                                       opt->get_lnames().front(), opt->get_type_name())));
  }

  for (const std::string& a : args) {
    if (a == "--") break;
    if (!a.starts_with("--")) continue;
    const std::size_t eq = a.find('=');
    if (eq == std::string::npos) continue;
    // The text starts with "--", so eq is at least 2 and the subtraction cannot wrap. For
    // "--naive=false" eq is 7 and the name is the five characters "naive". A new flag has to be
    // added to kFlags as well, or its "=value" form gets past this loop.
    const std::string_view name = std::string_view(a).substr(2, eq - 2);
    if (std::find(kFlags.begin(), kFlags.end(), name) != kFlags.end())
      return std::unexpected(usage_error(
          app, fmt::format("unexpected value '{}' for '--{}' found; no more were expected",
                           a.substr(eq + 1), name)));
  }

  // The parser takes its arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  // The help and version requests are exceptions derived from CLI::ParseError, so their handlers
  // must stand before the general one. In the other order, "--help" would be reported as a usage
  // error with status 2.
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return std::unexpected(ArgsExit{0, app.help(), {}});
  } catch (const CLI::CallForVersion&) {
    return std::unexpected(ArgsExit{0, app.version() + "\n", {}});
  } catch (const CLI::ParseError& e) {
    return std::unexpected(usage_error(app, e.what()));
  }

  // Asks whether the option was given and not whether its text is empty.
  auto text_or = [](const CLI::Option* opt, const std::string& value, const char* fallback) {
    return opt->count() > 0 ? value : std::string(fallback);
  };
  if (fact_opt->count() > 0) out.fact_directory = std::filesystem::path(fact_directory);
  // Reading the result without a test relies on check_show having accepted a given value, and on
  // "none" being a mode that parse_show_mode knows.
  out.show = *engine::parse_show_mode(text_or(show_opt, show, "none"));
  out.reserved_symbol = text_or(reserved_opt, reserved_symbol, "__");
  out.inputs.assign(inputs.begin(), inputs.end());
  // check_unsigned has already run this same conversion on given values, and the fallbacks are
  // plain digits, so there is a number to read here. Dropping the check from one of these options
  // would make its dereference undefined for bad input.
  out.max_functions = *parse_unsigned_option(text_or(max_functions_opt, max_functions, "40"));
  out.max_calls_per_function = *parse_unsigned_option(text_or(max_calls_opt, max_calls, "40"));
  out.serialize_n_inline_leaves = *parse_unsigned_option(text_or(inline_opt, inline_leaves, "0"));
  return out;
}

}  // namespace pelloq::cli
