// pelloq/cli: the options of the `pelloq` program.
//
// The command line is read once, before any engine exists, into one Args record; a usage error,
// a help or a version request instead ends the program with the text to print and the exit
// status (2 for a usage error, 0 for help and version).
//
//   auto args = parse_args({"--naive", "-F", "facts", "prog.plq"});
//   if (!args) { print(args.error()); return args.error().status; }
//   args->inputs   // {"prog.plq"}; empty means the interactive loop
//
// Options (every one optional, in any order with the file names):
//   -F, --fact-directory FACT_DIRECTORY, --naive, --show SHOW ("none" | "desugared-pelloq"),
//   --reserved-symbol RESERVED_SYMBOL ("__"), INPUTS..., --to-json, --to-dot, --to-svg,
//   --serialize-split-primitive-outputs, --max-functions MAX_FUNCTIONS ("40"),
//   --max-calls-per-function MAX_CALLS_PER_FUNCTION ("40"),
//   --serialize-n-inline-leaves SERIALIZE_N_INLINE_LEAVES ("0"), --no-messages,
//   -h/--help, -V/--version.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelloq/engine/egraph.hpp"

namespace pelloq::cli {

// ---------------------------------------------------------------------------------------------
// Types

// One field per option, in the order of the option table (and of the help listing).
struct Args {
  std::optional<std::filesystem::path> fact_directory;
  bool naive = false;
  engine::ShowMode show = engine::ShowMode::None;
  std::string reserved_symbol = "__";
  std::vector<std::filesystem::path> inputs;  // command-line order; bytes as the system gave them
  bool to_json = false;
  bool to_dot = false;
  bool to_svg = false;
  bool serialize_split_primitive_outputs = false;
  // Parsed and checked, but exports are built without limits: a partial picture of the
  // e-graph drawn from the first rows of each table misleads more than it helps.
  std::uint64_t max_functions = 40;
  std::uint64_t max_calls_per_function = 40;
  std::uint64_t serialize_n_inline_leaves = 0;
  bool no_messages = false;

  friend bool operator==(const Args&, const Args&) = default;
};

// The end of the program instead of a record: help or version text on standard output with
// status 0, or a usage error on standard error with status 2.
struct ArgsExit {
  int status = 0;
  std::string out;
  std::string err;
};

// ---------------------------------------------------------------------------------------------
// Operations

// Reads `args` (the command line without the program name).
[[nodiscard]] std::expected<Args, ArgsExit> parse_args(const std::vector<std::string>& args);

// The integer options' values: decimal digits with an optional leading "+", at most
// 18446744073709551615; anything else has no value.
[[nodiscard]] std::optional<std::uint64_t> parse_unsigned_option(std::string_view text);

// The program's build tag: version, build date and short revision, joined by "_".
[[nodiscard]] std::string_view build_tag() noexcept;

}  // namespace pelloq::cli
