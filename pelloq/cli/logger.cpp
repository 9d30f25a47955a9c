/*
 * Reads the log filter and colour choice from the environment, then formats records for one
 * stream. The caller asks enabled() before write(), since write() does not check the filter
 * itself. apply_environment() sets the same two fields that the setters do, so whichever runs last
 * wins.
 */
#include "pelloq/cli/logger.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

namespace pelloq::cli {

namespace log = util::log;

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // std::tolower is defined only for EOF and unsigned char values, so the lambda takes an unsigned
  // char; a negative char would be undefined behaviour.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view level_tag(log::Level level) {
  switch (level) {
    case log::Level::Error: return "ERROR";
    case log::Level::Warn: return "WARN";
    case log::Level::Info: return "INFO";
    case log::Level::Debug: return "DEBUG";
    case log::Level::Trace: return "TRACE";
  }
  return "";
}

std::string_view level_colour(log::Level level) {
  switch (level) {
    case log::Level::Error: return "\x1b[31m";
    case log::Level::Warn: return "\x1b[33m";
    case log::Level::Info: return "\x1b[32m";
    case log::Level::Debug: return "\x1b[34m";
    case log::Level::Trace: return "\x1b[36m";
  }
  return "";
}

}  // namespace

void StreamLogger::apply_environment() {
  if (const char* v = std::getenv("PELLOQ_LOG")) {
    const std::string s = lower(v);
    if (s == "off")
      max_ = std::nullopt;
    else if (s == "error")
      max_ = log::Level::Error;
    else if (s == "warn")
      max_ = log::Level::Warn;
    else if (s == "info")
      max_ = log::Level::Info;
    else if (s == "debug")
      max_ = log::Level::Debug;
    else if (s == "trace")
      max_ = log::Level::Trace;
  }
  // Restarts from the terminal default, so "auto", an unknown word or an unset variable all end
  // here, and an earlier set_colour() is overridden.
  colour_ = is_terminal_;
  if (const char* v = std::getenv("PELLOQ_LOG_STYLE")) {
    const std::string s = lower(v);
    if (s == "always")
      colour_ = true;
    else if (s == "never")
      colour_ = false;
  }
}

bool StreamLogger::enabled(log::Level level, std::string_view) const {
  // Relies on the Level values rising from Error to Trace: with Info as the filter, Warn passes
  // and Debug does not.
  return max_.has_value() && static_cast<int>(level) <= static_cast<int>(*max_);
}

void StreamLogger::write(log::Level level, std::string_view, std::string_view message) {
  std::string line;
  // Without colour a five-letter tag adds 9 bytes around the message; the 16 is only a size hint.
  line.reserve(message.size() + 16);
  line += '[';
  if (colour_) line += level_colour(level);
  line += level_tag(level);
  if (colour_) line += "\x1b[0m";
  line += "] ";
  line += message;
  line += '\n';
  out_.write(line.data(), static_cast<std::streamsize>(line.size()));
  out_.flush();
}

}  // namespace pelloq::cli
