#pragma once
// How far the data of a feed session can be trusted at this moment.

#include <chrono>
#include <string>
#include <string_view>

namespace varnel::feed {

enum class HealthState {
  Connecting,  // the first connection is being made
  Live,        // connected, nothing known to be wrong
  Stale,       // connected, but the data pauses (reason: what paused it)
  Recovering,  // the connection was lost; attempt `attempt` starts in `next_try`
  Stopped,     // the session is over (reason: why)
};

struct Health {
  HealthState state = HealthState::Connecting;
  // Short and lower case, for a status line: "connectivity lost", "farm broken", "competing
  // session", "heartbeat late", "reconnecting in 4 s (attempt 3)", or an error's text.
  std::string reason;
  std::chrono::system_clock::time_point since;
  int attempt = 0;                         // Recovering only
  std::chrono::milliseconds next_try{0};  // Recovering only

  // Equal when a consumer would show the same thing (the time is not compared).
  bool same_as(const Health& other) const {
    return state == other.state && reason == other.reason && attempt == other.attempt;
  }
};

// "connecting", "live", "stale", "recovering", "stopped".
std::string_view to_string(HealthState state) noexcept;

}  // namespace varnel::feed
