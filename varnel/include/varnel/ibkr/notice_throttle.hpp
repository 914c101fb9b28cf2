#pragma once
// Keeps a flood of one TWS notice from filling the log: per notice code, a notice seen more
// than kBurst times within kWindow is logged once more with " (repeated N times in the last
// 10 s)", then at most once every kWindow, each such line saying how many were held back since
// the last. A code that calms down (kWindow without one) starts over.
//
// Time comes from the caller, so the throttle decides the same way at every run. Not
// thread-safe: one owner (the connection's strand) calls it.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varnel::ibkr {

class NoticeThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::size_t kBurst = 5;
  static constexpr Clock::duration kWindow = std::chrono::seconds(10);
  // Codes followed at once; a peer that sends more forgets the one seen longest ago, so memory
  // stays bounded whatever it sends.
  static constexpr std::size_t kMaxCodes = 64;

  // Whether the notice `code` that arrived at `now` is logged: nullopt to stay quiet, "" to log
  // the line as it is, or a suffix to append to it. `now` never goes back between calls.
  std::optional<std::string> admit(int code, Clock::time_point now);

 private:
  struct Code {
    int code = 0;
    Clock::time_point last_seen;
    // The arrivals of the last kWindow, up to kBurst, oldest first; while calm only.
    std::array<Clock::time_point, kBurst> recent{};
    std::size_t recent_count = 0;
    bool throttled = false;
    Clock::time_point last_line;  // while throttled: when a line was last let through
    std::uint64_t held = 0;       // notices kept quiet since that line
  };

  Code& find_or_add(int code, Clock::time_point now);

  std::vector<Code> codes_;
};

}  // namespace varnel::ibkr
