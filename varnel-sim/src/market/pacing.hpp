#pragma once
// The pace of a simulated stream: rows or ticks at a rate per second from a start, and the
// nominal time of each, which the market model's walk follows.

#include <chrono>
#include <cstdint>

namespace varnel::sim::pacing {

using Clock = std::chrono::steady_clock;

// Milliseconds of nominal time at which item `count` is due at `rate` per second (0 without one).
inline std::int64_t nominal_ms(std::int64_t count, double rate) {
  return rate > 0 ? static_cast<std::int64_t>(static_cast<double>(count) * 1000.0 / rate) : 0;
}

// Items due by now at `rate` per second since `start`, less those already sent.
inline std::int64_t due(Clock::time_point start, double rate, std::int64_t sent) {
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<std::int64_t>(elapsed * rate) - sent;
}

// When item `count` is due.
inline Clock::time_point when_due(Clock::time_point start, double rate, std::int64_t count) {
  return start + std::chrono::duration_cast<Clock::duration>(
                     std::chrono::duration<double>(static_cast<double>(count) / rate));
}

}  // namespace varnel::sim::pacing
