#pragma once
// The "varnel::ibkr" logger, shared by the client and the feed above it.

#include <spdlog/logger.h>

#include <memory>

namespace varnel::ibkr {

// When the program has not registered one, it is created on first use with the default logger's
// sinks and level.
std::shared_ptr<spdlog::logger> logger();

}  // namespace varnel::ibkr
