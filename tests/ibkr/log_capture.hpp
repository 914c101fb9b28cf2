#pragma once
// Captures the "varnel::ibkr" log lines of a test, with their levels.

#include <spdlog/common.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace varnel::ibkr::test {

// A line as the tests compare it: level and text.
using LeveledText = std::pair<spdlog::level::level_enum, std::string>;

struct LogLine {
  spdlog::level::level_enum level;
  std::string text;
};

class LogCapture {
 public:
  // Registers a fresh "varnel::ibkr" logger at DEBUG level that records every line.
  LogCapture();
  ~LogCapture();

  std::vector<LogLine> lines() const;
  // Lines whose text starts with `prefix`.
  std::vector<LogLine> starting_with(const std::string& prefix) const;
  std::size_t count(const std::string& prefix) const { return starting_with(prefix).size(); }
  // In order, the lines at level `from` or above whose text `keep` accepts.
  std::vector<LeveledText> leveled(const std::function<bool(const std::string&)>& keep,
                                   spdlog::level::level_enum from = spdlog::level::trace) const;
  // Waits until a line starting with `prefix` has been logged; false on timeout.
  bool wait_for(const std::string& prefix,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Every line, one per row, "LEVEL text", for failure messages.
  std::string text() const;

  struct Store;

 private:
  std::shared_ptr<Store> store_;
};

}  // namespace varnel::ibkr::test
