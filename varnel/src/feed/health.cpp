/*
 * Maps each listed health state to a fixed lower-case word; a value outside those cases leaves the
 * switch and yields "unknown".
 */
#include "varnel/feed/health.hpp"

namespace varnel::feed {

std::string_view to_string(HealthState state) noexcept {
  switch (state) {
    case HealthState::Connecting: return "connecting";
    case HealthState::Live: return "live";
    case HealthState::Stale: return "stale";
    case HealthState::Recovering: return "recovering";
    case HealthState::Stopped: return "stopped";
  }
  return "unknown";
}

}  // namespace varnel::feed
