// The replay's clock arithmetic on what a recording holds: trade times of day and --from.

#include "replay/replay_plan.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace varnel::sim {
namespace {

constexpr std::int64_t kT0 = 1797431400;  // 2026-12-16 14:30:00 UTC
constexpr std::int64_t kUs = 1'000'000;
constexpr std::int64_t kMaxUs = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinUs = std::numeric_limits<std::int64_t>::min();

TEST(ReplayClock, ATradeKeepsTheDayNearestToWhenItWasReceived) {
  const struct {
    std::string time;
    std::int64_t received_us;
    std::int64_t expected;
  } cases[] = {
      {"14:30:03", (kT0 + 3) * kUs, kT0 + 3},
      {"23:59:59", (kT0 + 34'201) * kUs, kT0 + 34'199},  // received at 00:00:01 the next day
      {"00:00:01", (kT0 + 34'199) * kUs, kT0 + 34'201},  // stamped just after midnight
      // Not a time of day: the second it was received.
      {"99999999999:00:00", (kT0 + 7) * kUs, kT0 + 7},
      {"24:00:00", (kT0 + 7) * kUs, kT0 + 7},
      {"1:2:3", (kT0 + 7) * kUs, kT0 + 7},
      {"", (kT0 + 7) * kUs, kT0 + 7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trade_unix_seconds(c.time, c.received_us), c.expected) << c.time;
  }
  // The ends of the range neither overflow nor crash.
  EXPECT_EQ(trade_unix_seconds("bad", kMaxUs), kMaxUs / kUs);
  EXPECT_LE(trade_unix_seconds("12:00:00", kMinUs), kMinUs / kUs + 86'400);
}

TEST(ReplayClock, FromIsTheFirstRecordsDayOrTheNext) {
  const std::int64_t first_us = (kT0 + 5) * kUs + 123;  // 14:30:05.000123
  EXPECT_EQ(from_unix_us(first_us, 14 * 3600 + 31 * 60), (kT0 + 60) * kUs);
  EXPECT_EQ(from_unix_us(first_us, 14 * 3600 + 30 * 60 + 5), (kT0 + 5) * kUs);
  EXPECT_EQ(from_unix_us(first_us, 10 * 3600), (kT0 - 4 * 3600 - 1800 + 86'400) * kUs);
  EXPECT_EQ(from_unix_us(kMaxUs - 5, 0), kMaxUs);  // saturates instead of overflowing
}

}  // namespace
}  // namespace varnel::sim
