#pragma once

#include <spdlog/logger.h>

#include <memory>

namespace varnel::ibkr::detail {

// The "varnel::ibkr" logger. When the program has not registered one, it is created on first
// use with the default logger's sinks and level.
std::shared_ptr<spdlog::logger> log();

}  // namespace varnel::ibkr::detail
