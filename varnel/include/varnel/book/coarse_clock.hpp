#pragma once
// A monotonic clock read from the kernel's tick (CLOCK_MONOTONIC_COARSE):
// millisecond-grade resolution at a tenth of the cost of the precise clock,
// which matters when it is read once per applied depth record.

#include <chrono>
#include <ctime>

namespace varnel::book {

struct CoarseClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<CoarseClock>;
  static constexpr bool is_steady = true;

  static time_point now() noexcept {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
  }
};

}  // namespace varnel::book
