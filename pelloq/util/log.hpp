// pelloq/util: the logging facade.
//
// pelloq writes its debug records ("stage {} total cost {}" of the join, and the like) under four
// targets. No sink is installed inside the module, so by default every record goes nowhere and
// costs one atomic load: the message is only formatted when a sink wants it.
//
//   log::debug(log::kTargetGj, "stage {} total cost {}", stage, total);
//
// A host that wants the records installs a Sink for the life of its use (tests do). The sink is
// called on the logging thread and must be thread-safe if several threads log.
#pragma once

#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace pelloq::util::log {

inline constexpr std::string_view kTargetPelloq = "pelloq";
inline constexpr std::string_view kTargetGj = "pelloq::gj";
inline constexpr std::string_view kTargetActions = "pelloq::actions";
inline constexpr std::string_view kTargetExtract = "pelloq::extract";

enum class Level { Error, Warn, Info, Debug, Trace };

class Sink {
 public:
  virtual ~Sink() = default;
  // Whether records of `level` under `target` are wanted.
  [[nodiscard]] virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void write(Level level, std::string_view target, std::string_view message) = 0;
};

// Installs `sink` (nullptr: none). The sink is not owned and must outlive its installation.
void set_sink(Sink* sink) noexcept;
[[nodiscard]] Sink* current_sink() noexcept;

[[nodiscard]] inline bool enabled(Level level, std::string_view target) noexcept {
  Sink* s = current_sink();
  return s != nullptr && s->enabled(level, target);
}

template <class... Args>
void record(Level level, std::string_view target, fmt::format_string<Args...> format,
            Args&&... args) {
  Sink* s = current_sink();
  if (s == nullptr || !s->enabled(level, target)) return;
  s->write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  record(Level::Debug, target, format, std::forward<Args>(args)...);
}

template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  record(Level::Info, target, format, std::forward<Args>(args)...);
}

}  // namespace pelloq::util::log
