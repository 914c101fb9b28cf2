#pragma once
// How far the data of a feed session can be trusted at this moment, as a whole and stream by
// stream.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

namespace varnel::feed {

// Listed from the best to the worst: a session is as healthy as its worse stream.
enum class HealthState {
  Connecting,  // the first connection is being made
  Live,        // connected, nothing known to be wrong
  Waiting,     // a stream waits its turn to be asked again (TWS's tape pacing); the whole
               // shows it as Recovering
  Recovering,  // the connection was lost (attempt `attempt` starts in `next_try`), or a stream
               // is being asked again until its first data
  Stale,       // connected, but the data pauses (reason: what paused it)
  Stopped,     // the session is over (reason: why); for a stream, TWS refused it for good
};

// One stream's state, with its reason ("farm broken: usfarm", "depth halted", "tape resumes in
// 12 s", "TWS error 309: ...").
struct StreamHealth {
  HealthState state = HealthState::Connecting;
  std::string reason;
  bool operator==(const StreamHealth&) const = default;
};

struct Health {
  Health() = default;
  // Both streams as the whole, unless told otherwise.
  Health(HealthState state_, std::string reason_, std::chrono::system_clock::time_point since_ = {},
         int attempt_ = 0, std::chrono::milliseconds next_try_ = {})
      : state(state_),
        reason(std::move(reason_)),
        since(since_),
        attempt(attempt_),
        next_try(next_try_),
        depth{state, reason},
        trades{state, reason} {}

  HealthState state = HealthState::Connecting;
  // Short and lower case, for a status line: "connectivity lost", "farm broken: usfarm",
  // "competing session", "heartbeat late", "reconnecting in 4 s (attempt 3)", or an error's text.
  std::string reason;
  std::chrono::system_clock::time_point since;
  int attempt = 0;                        // Recovering after a lost connection only
  std::chrono::milliseconds next_try{0};  // Recovering: until the next attempt, or the tape's turn
  StreamHealth depth;
  StreamHealth trades;

  // Equal when a consumer would show the same thing (the time is not compared).
  bool same_as(const Health& other) const {
    return state == other.state && reason == other.reason && attempt == other.attempt &&
           depth == other.depth && trades == other.trades;
  }
};

// "connecting", "live", "waiting", "recovering", "stale", "stopped".
std::string_view to_string(HealthState state) noexcept;
// The state a name gives, false for a name that is none.
bool health_state_from(std::string_view name, HealthState& state) noexcept;

}  // namespace varnel::feed
