/*
 * Gives the client's own sources a short call for the shared logger.
 */
#pragma once

#include "varnel/ibkr/log.hpp"

namespace varnel::ibkr::detail {

inline std::shared_ptr<spdlog::logger> log() {
  return logger();
}

}  // namespace varnel::ibkr::detail
