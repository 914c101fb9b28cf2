/*
 * Sets up console logging: two named loggers share one sink, so their lines have the same format
 * and destination. Installation checks the names, then builds, formats and optionally decorates
 * the sink, and only then registers the loggers. It works once per process, since a second call
 * finds the names taken and throws.
 */
#include "logging.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace varnel_gui {
namespace {

// Upper-case level names, right-aligned, as in " INFO" and "ERROR"; Debian's compiled spdlog
// only allows this through a flag formatter of our own.
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    // Every name is five characters wide, which keeps the columns aligned.
    const std::string_view name = level_name(msg.level);
    dest.append(name.data(), name.data() + name.size());
  }
  // spdlog clones flags along with their formatter; this one has no state, so a new object is an
  // equal copy.
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelFlag>();
  }

 private:
  static std::string_view level_name(spdlog::level::level_enum level) {
    switch (level) {
      case spdlog::level::trace:
        return "TRACE";
      case spdlog::level::debug:
        return "DEBUG";
      case spdlog::level::info:
        return " INFO";
      case spdlog::level::warn:
        return " WARN";
      case spdlog::level::err:
      case spdlog::level::critical:
        return "ERROR";
      default:
        return "  OFF";
    }
  }
};

std::shared_ptr<spdlog::logger> make_logger(const std::string& name, spdlog::sink_ptr sink) {
  auto logger = std::make_shared<spdlog::logger>(name, std::move(sink));
  logger->set_level(spdlog::level::info);
  // Lines must reach a pipe or a journal as they happen, not when a buffer fills.
  logger->flush_on(spdlog::level::info);
  return logger;
}

}  // namespace

// Any non-empty value turns colour off, even "0"; null or an empty string leaves it on.
bool colour_wanted(const char* no_color) {
  return no_color == nullptr || *no_color == '\0';
}

void install_logger(bool colour, LogOutput output, const SinkDecorator& decorate) {
  // Both names are checked before anything is registered, so a refusal here changes nothing.
  for (const char* name : {"varnel_gui", "varnel::ibkr"}) {
    if (spdlog::get(name) != nullptr) {
      throw std::runtime_error(std::string("Unable to install global subscriber: the logger '") +
                               name + "' is already installed");
    }
  }
  const auto mode = colour ? spdlog::color_mode::always : spdlog::color_mode::never;
  spdlog::sink_ptr sink;
  if (output == LogOutput::StandardError) {
    sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode);
  } else {
    sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(mode);
  }
  // UTC is required because the pattern ends its time with a literal Z.
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  // The flag is added before set_pattern, which compiles the pattern and must already know '*'.
  // Only the level, between %^ and %$, is coloured.
  formatter->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %n: %v");
  sink->set_formatter(std::move(formatter));
  // The decorator gets the sink already formatted, and both loggers use what it returns.
  if (decorate) sink = decorate(std::move(sink));

  auto gui = make_logger("varnel_gui", sink);
  try {
    spdlog::register_logger(gui);
    spdlog::register_logger(make_logger("varnel::ibkr", sink));
  } catch (const spdlog::spdlog_ex& e) {
    throw std::runtime_error(std::string("Unable to install global subscriber: ") + e.what());
  }
  // Comes last, so a failed registration leaves the previous default logger in place.
  spdlog::set_default_logger(std::move(gui));
}

}  // namespace varnel_gui
