#include "varnel/records/health.hpp"

namespace varnel::feed {

std::string_view to_string(HealthState state) noexcept {
  switch (state) {
    case HealthState::Connecting:
      return "connecting";
    case HealthState::Live:
      return "live";
    case HealthState::Waiting:
      return "waiting";
    case HealthState::Recovering:
      return "recovering";
    case HealthState::Stale:
      return "stale";
    case HealthState::Stopped:
      return "stopped";
  }
  return "unknown";
}

bool health_state_from(std::string_view name, HealthState& state) noexcept {
  for (const HealthState s : {HealthState::Connecting, HealthState::Live, HealthState::Waiting,
                              HealthState::Recovering, HealthState::Stale, HealthState::Stopped}) {
    if (to_string(s) == name) {
      state = s;
      return true;
    }
  }
  return false;
}

}  // namespace varnel::feed
