// pelloq/cli: the `pelloq` program.
//
// cli_main is the program's whole life on one engine: it installs the log back end, reads the
// options, applies them to the engine, and then runs each file named on the command line in
// that engine (printing its outputs, exporting the e-graph after it on request), or, with no
// file, reads standard input as an interactive loop.
//
//   static engine::EGraph* engine = new engine::EGraph();   // never torn down
//   return cli_main(*engine, {"prog.plq"}, {std::cin, std::cout, std::cerr});
//
// Exit statuses: 0 after the last file or the end of interactive input; 1 after an engine
// error in a file, an unreadable file, a failed export or an input/output error of the loop; 2
// after a usage error. Nothing is rolled back on a failure: files before the failing one have
// been printed and exported, files after it are not read.
#pragma once

#include <expected>
#include <filesystem>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "pelloq/cli/args.hpp"
#include "pelloq/engine/egraph.hpp"

namespace pelloq::cli {

// The program's streams (standard input, output and error in the real program). Log records
// go to `err`.
struct Streams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  bool err_is_terminal = false;
};

// Runs the program on `engine` (fresh, with the engine's defaults) for the command line `args`
// (without the program name) and answers the exit status.
[[nodiscard]] int cli_main(engine::EGraph& engine, const std::vector<std::string>& args,
                           const Streams& io);

// Applies the options' engine settings, in this order: reserved-name prefix, fact directory,
// semi-naive evaluation, run mode, and (with no_messages) no message collection.
[[nodiscard]] std::expected<void, std::string> apply_settings(engine::EGraph& engine,
                                                              const Args& args);

// The interactive loop: reads `in` line by line, runs the collected text whenever it reads as
// complete s-expressions, and at the end of input runs what is left once more. The error is a
// read error (or input that is not UTF-8) or a failed write of outputs.
[[nodiscard]] std::expected<void, std::string> run_repl(engine::EGraph& engine, std::istream& in,
                                                        std::ostream& out);

// Whether `text` reads as zero or more complete s-expressions.
[[nodiscard]] bool repl_input_complete(std::string_view text);

// Runs one complete interactive text and writes its outputs, one per line. An engine error is
// logged (target "pelloq::cli") and is not a failure of the loop; the only error returned is a
// failed write.
[[nodiscard]] std::expected<void, std::string> run_chunk(engine::EGraph& engine,
                                                         std::string_view text, std::ostream& out);

// The export step after the file `input` ran: writes, as the flags ask, {base}.dot, {base}.svg
// and {base}.json in that order, where {base} is `input`, or with split primitive outputs
// `input` with its file name replaced by "{stem}-split". Stops at the first failure, whose
// text is the error.
[[nodiscard]] std::expected<void, std::string> export_egraph(engine::EGraph& engine,
                                                             const Args& args,
                                                             const std::filesystem::path& input);

// The path that export_egraph writes for `input` with extension `ext` ("dot", "svg", "json").
[[nodiscard]] std::filesystem::path export_path(const std::filesystem::path& input, bool split,
                                                std::string_view ext);

// `text` with each ill-formed UTF-8 sequence replaced by U+FFFD, for showing paths.
[[nodiscard]] std::string lossy_utf8(std::string_view text);

}  // namespace pelloq::cli
