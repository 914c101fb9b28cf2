/*
 * Replaces the process-wide "varnel_gui" logger with one that writes to memory for this object's
 * lifetime, so a test can read back what was logged.
 */
#pragma once
// Captures the "varnel_gui" log lines of a test.

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <vector>

namespace varnel_gui::test {

class GuiLog {
 public:
  GuiLog() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096)) {
    // Registering a name that is already taken throws, so an earlier logger is dropped first.
    spdlog::drop("varnel_gui");
    auto logger = std::make_shared<spdlog::logger>("varnel_gui", sink_);
    logger->set_level(spdlog::level::debug);
    logger->set_pattern("%l %v");
    spdlog::register_logger(logger);
  }
  ~GuiLog() { spdlog::drop("varnel_gui"); }

  // "level text" per line, oldest first.
  std::vector<std::string> lines() const { return sink_->last_formatted(); }
  // Matches by prefix, and sees at most the last 4096 lines.
  std::size_t count(const std::string& line) const {
    std::size_t n = 0;
    for (const auto& l : lines()) n += (l.rfind(line, 0) == 0) ? 1 : 0;
    return n;
  }
  std::string text() const {
    std::string out;
    for (const auto& l : lines()) out += l;
    return out;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace varnel_gui::test
