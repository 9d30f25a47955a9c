/*
 * Carries a run from the command line to the exit status. cli_main installs the logger, parses the
 * arguments and applies the settings, then either runs the named files or reads standard input,
 * with one engine for the whole run. Failures come back as values and are logged near the top; a
 * FatalError is caught there too. A failing file ends the run with status 1, while a failing chunk
 * of interactive input is logged and reading goes on.
 */
#include "pelloq/cli/driver.hpp"

#include "pelloq/ast/sexp.hpp"
#include "pelloq/ast/span.hpp"
#include "pelloq/cli/logger.hpp"
#include "pelloq/serialize/serialize.hpp"
#include "pelloq/util/fatal.hpp"
#include "pelloq/util/read_file.hpp"
#include "pelloq/util/utf8.hpp"

namespace pelloq::cli {

namespace {

// Writes the run's outputs, one per line; false when the stream failed.
bool write_outputs(std::ostream& out, const std::vector<std::string>& outputs) {
  for (const std::string& s : outputs) {
    out.write(s.data(), static_cast<std::streamsize>(s.size()));
    out.put('\n');
  }
  // Flushing first matters, because a failure to write buffered text may show in the stream state
  // only now.
  out.flush();
  return static_cast<bool>(out);
}

// Runs the files in order; the exit status.
int run_files(engine::EGraph& engine, const Args& args, std::ostream& out) {
  const bool exporting = args.to_json || args.to_dot || args.to_svg;
  // Stops at the first failure, but the outputs and exports of earlier files remain. Exports are
  // made after each file and named after it.
  for (const std::filesystem::path& path : args.inputs) {
    const std::string& name = path.native();
    std::expected<std::string, int> text = util::read_file(path);
    if (!text || !util::utf8::is_valid(*text)) {
      // The name itself may be invalid UTF-8, as it is checked only after the contents, so it is
      // made printable for the message.
      log_error(kTargetBin, "Failed to read file {}", lossy_utf8(name));
      return 1;
    }
    if (!util::utf8::is_valid(name)) {
      log_error(kTargetBin, "Input path is not valid UTF-8: {}", lossy_utf8(name));
      return 1;
    }
    auto outputs = engine.parse_and_run_program(name, *text);
    if (!outputs) {
      log_error(kTargetBin, "{}", outputs.error().text());
      return 1;
    }
    write_outputs(out, *outputs);
    if (exporting) {
      if (auto r = export_egraph(engine, args, path); !r) {
        log_error(kTargetBin, "{}", r.error());
        return 1;
      }
    }
  }
  return 0;
}

}  // namespace

// Copies valid sequences and puts U+FFFD in place of each byte that starts none. The bytes 61 FF
// 62 become "a", the three-byte mark and "b", five bytes in all, so the result can outgrow the
// reserved size. Each round removes at least one byte, which ends the loop.
std::string lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t n = util::utf8::sequence_length(text);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      text.remove_prefix(1);
    } else {
      out.append(text.substr(0, n));
      text.remove_prefix(n);
    }
  }
  return out;
}

std::expected<void, std::string> apply_settings(engine::EGraph& engine, const Args& args) {
  // The one setting that can be refused comes first, so a refusal leaves the others untouched.
  if (auto r = engine.set_reserved_symbol(args.reserved_symbol); !r)
    return std::unexpected(r.error().text());
  engine.fact_directory = args.fact_directory;
  engine.seminaive = !args.naive;
  engine.show_mode = args.show;
  if (args.no_messages) engine.disable_messages();
  return {};
}

// Scans the whole text with a new scanner; run_repl keeps its own scanner between lines instead.
bool repl_input_complete(std::string_view text) {
  ast::SexpScanner scanner;
  scanner.feed(text);
  return scanner.complete();
}

// An error result means that the loop should end, and only a failed write gives one. Engine errors
// and broken invariants are logged here and count as success.
std::expected<void, std::string> run_chunk(engine::EGraph& engine, std::string_view text,
                                           std::ostream& out) {
  std::expected<std::vector<std::string>, engine::EngineError> outputs;
  try {
    outputs = engine.parse_and_run_program(std::nullopt, text);
  } catch (const util::FatalError& e) {
    // A broken invariant ends this input, not the session: the loop reports it and reads on.
    log_error(kTargetBin, "internal error: {}", e.what());
    return {};
  }
  if (!outputs) {
    log_error(kTargetCli, "{}", outputs.error().text());
    return {};
  }
  if (!write_outputs(out, *outputs))
    return std::unexpected(std::string("failed to write to standard output"));
  return {};
}

std::expected<void, std::string> run_repl(engine::EGraph& engine, std::istream& in,
                                          std::ostream& out) {
  std::string buffer;
  std::string line;
  // Follows the buffer line by line, so that a form spread over many lines is not read again
  // after each of them.
  ast::SexpScanner scanner;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Checking line by line is enough, since a line feed byte is never part of a longer UTF-8
    // sequence. A bad line ends the loop without running what was buffered.
    if (!util::utf8::is_valid(line))
      return std::unexpected(std::string("stream did not contain valid UTF-8"));
    // getline removes the line feed; without it the last word of one line would join the first of
    // the next.
    line += '\n';
    buffer += line;
    scanner.feed(line);
    if (scanner.complete()) {
      if (auto r = run_chunk(engine, buffer, out); !r) return r;
      // Buffer and scanner are reset together, because the scanner's state must describe exactly
      // the text in the buffer.
      buffer.clear();
      scanner = ast::SexpScanner();
    }
  }
  // getline stops both at the end of input and on a read error. The error is tested first so that
  // text cut short by it is not run.
  if (in.bad()) return std::unexpected(std::string("failed to read standard input"));
  // What is left was never complete, yet it is run so that unfinished input reaches the engine and
  // is not silently dropped.
  if (!buffer.empty()) return run_chunk(engine, buffer, out);
  return {};
}

std::filesystem::path export_path(const std::filesystem::path& input, bool split,
                                  std::string_view ext) {
  std::filesystem::path base = input;
  // stem() and replace_extension() take a file name's extension to be the text after its last
  // "." unless that "." begins the name, which is the rule for the exported names.
  if (split) base.replace_filename(input.stem().native() + "-split");
  // replace_extension supplies the missing dot: without splitting, "out/prog.plq" and "dot" give
  // "out/prog.dot", next to the input.
  base.replace_extension(std::filesystem::path(std::string(ext)));
  return base;
}

// All formats are written from one graph, which is split first and then inlined. The first failed
// write returns at once, and files already written stay.
std::expected<void, std::string> export_egraph(engine::EGraph& engine, const Args& args,
                                               const std::filesystem::path& input) {
  const serialize::EngineView view{engine, engine.functions, engine.unionfind};
  auto graph = serialize::serialize_egraph(view, serialize::SerializeConfig{});
  if (!graph) return std::unexpected(std::move(graph.error()));
  const bool split = args.serialize_split_primitive_outputs;
  if (split) {
    // Selects the nodes whose id parses as a primitive.
    graph->split_classes([](const serialize::NodeId& id, const serialize::Node&) {
      return std::holds_alternative<serialize::SerializedNode::Primitive>(
          serialize::parse_serialized_node_id(id).node);
    });
  }
  // A pass that inlines nothing leaves the graph as it is, and so would every later one.
  for (std::uint64_t i = 0; i < args.serialize_n_inline_leaves; ++i) {
    if (!graph->inline_leaves()) break;
  }
  if (args.to_dot) {
    if (auto r = serialize::write_dot_file(*graph, export_path(input, split, "dot")); !r) return r;
  }
  if (args.to_svg) {
    if (auto r = serialize::write_svg_file(*graph, export_path(input, split, "svg")); !r) return r;
  }
  if (args.to_json) {
    if (auto r = serialize::write_json_file(*graph, export_path(input, split, "json")); !r)
      return r;
  }
  return {};
}

int cli_main(engine::EGraph& engine, const std::vector<std::string>& args, const Streams& io) {
  StreamLogger logger(io.err, io.err_is_terminal);
  logger.apply_environment();
  // Declared after the logger, so it is destroyed before it on every return path.
  LoggerInstallation installed(logger);

  auto parsed = parse_args(args);
  if (!parsed) {
    // Help and version fill only out and a usage error only err, so writing both prints just the
    // one that applies.
    io.out << parsed.error().out;
    io.out.flush();
    io.err << parsed.error().err;
    io.err.flush();
    return parsed.error().status;
  }
  try {
    if (auto r = apply_settings(engine, *parsed); !r) {
      log_error(kTargetBin, "{}", r.error());
      return 1;
    }
    if (!parsed->inputs.empty()) return run_files(engine, *parsed, io.out);

    util::log::info(kTargetBin, "Welcome to the pelloq interactive loop (pelloq {})", build_tag());
    // Reaching the end of input gives status 0 even if some chunks failed, as run_chunk has
    // already reported those.
    if (auto r = run_repl(engine, io.in, io.out); !r) {
      log_error(kTargetBin, "{}", r.error());
      return 1;
    }
    return 0;
  } catch (const util::FatalError& e) {
    // A broken invariant inside the engine: say so rather than end without a word.
    log_error(kTargetBin, "internal error: {}", e.what());
    return 1;
  }
}

}  // namespace pelloq::cli
