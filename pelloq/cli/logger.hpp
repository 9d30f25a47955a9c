// pelloq/cli: the program's log back end.
//
// The `pelloq` program is the only host that shows the engine's log records. Its back end
// writes each admitted record to one stream as "[LEVEL] message", with no timestamp and no
// target, and admits records up to a level filter (Info unless the environment says otherwise):
//
//   StreamLogger logger(std::cerr);
//   logger.apply_environment();            // PELLOQ_LOG, PELLOQ_LOG_STYLE
//   LoggerInstallation installed(logger);  // records reach it until `installed` ends
//
// Environment settings (read only by apply_environment):
//   PELLOQ_LOG        the level filter: off, error, warn, info, debug or trace (any case)
//   PELLOQ_LOG_STYLE  colouring of the level tag: auto (when the stream is a terminal),
//                     always or never
// An unrecognised setting is ignored.
#pragma once

#include <optional>
#include <ostream>
#include <string_view>

#include "pelloq/util/log.hpp"

namespace pelloq::cli {

inline constexpr std::string_view kTargetBin = "pelloq::cli::bin";
inline constexpr std::string_view kTargetCli = "pelloq::cli";

class StreamLogger final : public util::log::Sink {
 public:
  // Writes to `out`; `is_terminal` says whether it is an interactive terminal (for auto
  // colouring). Starts with the filter Info and no colour.
  explicit StreamLogger(std::ostream& out, bool is_terminal = false)
      : out_(out), is_terminal_(is_terminal) {}

  // Applies the environment settings above.
  void apply_environment();

  // The filter: records up to this level are written; none admits nothing.
  void set_max_level(std::optional<util::log::Level> level) noexcept { max_ = level; }
  void set_colour(bool on) noexcept { colour_ = on; }

  [[nodiscard]] bool enabled(util::log::Level level, std::string_view target) const override;
  void write(util::log::Level level, std::string_view target, std::string_view message) override;

 private:
  std::ostream& out_;
  bool is_terminal_;
  std::optional<util::log::Level> max_ = util::log::Level::Info;
  bool colour_ = false;
};

// Installs a sink for the life of the object and removes it afterwards.
class LoggerInstallation {
 public:
  explicit LoggerInstallation(util::log::Sink& sink) noexcept { util::log::set_sink(&sink); }
  LoggerInstallation(const LoggerInstallation&) = delete;
  LoggerInstallation& operator=(const LoggerInstallation&) = delete;
  ~LoggerInstallation() { util::log::set_sink(nullptr); }
};

// Records of the program's own (the welcome line, the failures it reports).
template <class... Args>
void log_error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  util::log::record(util::log::Level::Error, target, format, std::forward<Args>(args)...);
}

}  // namespace pelloq::cli
