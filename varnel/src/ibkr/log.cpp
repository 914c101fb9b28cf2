/*
 * Finds the "varnel::ibkr" logger in spdlog's registry and otherwise registers one with the
 * default logger's sinks and level, so a logger registered earlier under that name wins.
 */
#include "log.hpp"

#include <spdlog/spdlog.h>

#include <mutex>

namespace varnel::ibkr {

std::shared_ptr<spdlog::logger> logger() {
  static constexpr const char* kName = "varnel::ibkr";
  if (auto logger = spdlog::get(kName)) return logger;
  static std::mutex creating;
  std::lock_guard lock(creating);
  // Another thread may have registered it during the wait for the lock, and spdlog throws on a
  // duplicate name.
  if (auto logger = spdlog::get(kName)) return logger;
  const auto fallback = spdlog::default_logger();
  auto logger =
      std::make_shared<spdlog::logger>(kName, fallback->sinks().begin(), fallback->sinks().end());
  logger->set_level(fallback->level());
  spdlog::register_logger(logger);
  return logger;
}

}  // namespace varnel::ibkr
