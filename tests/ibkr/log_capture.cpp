/*
 * Puts a recording logger in the place of spdlog's "varnel::ibkr" logger and lets a test query
 * what was logged. CaptureSink appends each message to a Store that it owns jointly with
 * LogCapture, so a logger handle that outlives the capture still writes to a live object. The
 * queries work on a snapshot taken by lines(), so filtering never holds up the threads that log.
 */
#include "log_capture.hpp"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <thread>

namespace varnel::ibkr::test {

struct LogCapture::Store {
  mutable std::mutex mutex;
  std::vector<LogLine> lines;
};

namespace {

class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit CaptureSink(std::shared_ptr<LogCapture::Store> store) : store_(std::move(store)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // The base sink's own mutex only orders writers; this one also keeps out lines(), which reads
    // from the test's thread.
    std::lock_guard lock(store_->mutex);
    store_->lines.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}

 private:
  std::shared_ptr<LogCapture::Store> store_;
};

}  // namespace

LogCapture::LogCapture() : store_(std::make_shared<Store>()) {
  // Registering a name that is already taken throws, so the old logger has to go first.
  spdlog::drop("varnel::ibkr");
  auto logger =
      std::make_shared<spdlog::logger>("varnel::ibkr", std::make_shared<CaptureSink>(store_));
  logger->set_level(spdlog::level::debug);
  spdlog::register_logger(logger);
}

LogCapture::~LogCapture() {
  spdlog::drop("varnel::ibkr");
}

std::vector<LogLine> LogCapture::lines() const {
  std::lock_guard lock(store_->mutex);
  return store_->lines;
}

std::vector<LogLine> LogCapture::starting_with(const std::string& prefix) const {
  std::vector<LogLine> out;
  for (auto& line : lines()) {
    // Starting the backward search at 0 allows a match at the very beginning only.
    if (line.text.rfind(prefix, 0) == 0) out.push_back(line);
  }
  return out;
}

std::vector<LeveledText> LogCapture::leveled(const std::function<bool(const std::string&)>& keep,
                                             spdlog::level::level_enum from) const {
  std::vector<LeveledText> out;
  for (auto& line : lines()) {
    if (line.level >= from && keep(line.text)) out.emplace_back(line.level, std::move(line.text));
  }
  return out;
}

bool LogCapture::wait_for(const std::string& prefix, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Polls a fresh snapshot every 5 ms; a zero timeout returns false without looking.
  while (std::chrono::steady_clock::now() < deadline) {
    if (count(prefix) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::string LogCapture::text() const {
  std::string out;
  for (const auto& line : lines()) {
    const auto level = spdlog::level::to_string_view(line.level);
    out.append(level.data(), level.size()).append(" ").append(line.text).append("\n");
  }
  return out;
}

}  // namespace varnel::ibkr::test
