/*
 * Checks how a time in epoch seconds and a raw tick become a trade update's time text and whole
 * size. The tests share a fixture that first moves the process to UTC+14, so a conversion through
 * local time would print other hours.
 */
#include "varnel/records/trade_update.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

namespace varnel::feed {
namespace {

// A zone far from UTC, to show the machine's zone plays no part.
class TradeUpdateTest : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "Pacific/Kiritimati", 1);  // UTC+14
    ::tzset();
  }
  void TearDown() override {
    ::unsetenv("TZ");
    ::tzset();
  }
};

TEST_F(TradeUpdateTest, UtcTimeOfDay) {
  constexpr std::int64_t kDay = 86400;
  // Seconds before the epoch count back from midnight: -1 is 23:59:59 of the previous day, where a
  // plain remainder would be negative.
  const struct {
    std::int64_t seconds;
    const char* expected;
  } cases[] = {
      {20000 * kDay + 22 * 3600 + 13 * 60 + 20, "22:13:20"},
      {20000 * kDay + 5, "00:00:05"},
      {0, "00:00:00"},
      {kDay - 1, "23:59:59"},
      {1700000000, "22:13:20"},
      {-1, "23:59:59"},
  };
  for (const auto& c : cases) EXPECT_EQ(utc_time_of_day(c.seconds), c.expected) << c.seconds;
}

TEST_F(TradeUpdateTest, BuildsFromTick) {
  const std::int64_t at = 20000LL * 86400 + 14 * 3600 + 30 * 60 + 5;
  EXPECT_EQ(make_trade_update(at, 12.34, 100.0, "ARCA"),
            (TradeUpdate{"14:30:05", 12.34, 100, "ARCA", std::nullopt}));
  // The fraction is dropped, not rounded: 99.9 gives 99.
  EXPECT_EQ(make_trade_update(at, 1.0, 99.9, ""),
            (TradeUpdate{"14:30:05", 1.0, 99, "", std::nullopt}));
  EXPECT_EQ(make_trade_update(at, 1.0, std::nan(""), "X").size, 0);
  EXPECT_EQ(make_trade_update(at, 1.0, 1e30, "X").size, INT64_MAX);
}

}  // namespace
}  // namespace varnel::feed
