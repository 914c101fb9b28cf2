#pragma once
// TWS serves one tick-by-tick request per instrument per 15 s and may refuse or ignore one that
// comes sooner. The times of this process's requests, per TWS and symbol, so that no session
// (nor the next one, after a reconnection or a switch back) asks too soon. Thread-safe.

#include <chrono>
#include <string>

namespace varnel::feed::detail {

class TapePacing {
 public:
  using Clock = std::chrono::steady_clock;

  // How long a request for `key` ("host:port symbol") must still wait at `now`: zero when it may
  // go now.
  static Clock::duration wait_before(const std::string& key, Clock::duration interval,
                                     Clock::time_point now = Clock::now());
  // A request for `key` went out at `now`.
  static void sent(const std::string& key, Clock::duration interval,
                   Clock::time_point now = Clock::now());
};

}  // namespace varnel::feed::detail
