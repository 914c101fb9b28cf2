/*
 * Feeds hand-made order book frames to the tracker and checks what each update returns: pressure,
 * cumulative delta, the pressure's z-score and the counts of best-bid ticks. A tracker carries
 * history from one update to the next, so the order of frames matters and each case starts with a
 * new tracker. Pressure and delta come from the two lists of levels, ticks from the separate
 * best-bid argument.
 */
#include "varnel/metrics/metrics_tracker.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace varnel::metrics {
namespace {

using book::AggregatedLevel;
using Levels = std::vector<AggregatedLevel>;

Levels levels(std::initializer_list<std::int64_t> totals) {
  Levels out;
  double price = 10.0;
  for (auto t : totals) out.push_back(AggregatedLevel{price -= 0.01, t, {{"X", t}}});
  return out;
}

// One frame whose pressure is exactly `pressure` (bid total / ask total 100).
MetricsSnapshot frame_with_pressure(MetricsTracker& t, std::int64_t bid_total) {
  return t.update(levels({bid_total}), levels({100}), std::nullopt);
}

TEST(MetricsTracker, FirstFrameAndPressureRules) {
  // Delta is (bids - asks) / (bids + asks): 300 against 100 gives 200 / 400 = 0.5, and two empty
  // sides give 0, not 0 / 0. Pressure falls back to 1.0 when the ask total is zero or negative.
  const struct {
    const char* name;
    Levels bids, asks;
    double pressure;
    double delta;
  } cases[] = {
      {"300 vs 100", levels({200, 100}), levels({100}), 3.0, 0.5},
      {"no asks", levels({300}), {}, 1.0, 1.0},
      {"nothing at all", {}, {}, 1.0, 0.0},
      {"negative ask total", levels({50}), levels({-10}), 1.0, 60.0 / 40.0},
      {"no bids", {}, levels({100}), 0.0, -1.0},
  };
  for (const auto& c : cases) {
    MetricsTracker t;
    const MetricsSnapshot s = t.update(c.bids, c.asks, 10.0);
    EXPECT_DOUBLE_EQ(s.pressure, c.pressure) << c.name;
    EXPECT_DOUBLE_EQ(s.cumulative_delta, c.delta) << c.name;
    EXPECT_FALSE(s.pressure_z) << c.name;
    EXPECT_EQ(s.upticks, 0u) << c.name;
    EXPECT_EQ(s.downticks, 0u) << c.name;
  }
}

TEST(MetricsTracker, ZScoreNeedsFiveValuesAndUsesPopulationStdDev) {
  MetricsTracker t;
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(frame_with_pressure(t, 100).pressure_z) << i;
  const MetricsSnapshot fifth = frame_with_pressure(t, 300);  // pressures 1,1,1,1,3
  ASSERT_TRUE(fifth.pressure_z);
  // The squared deviations sum to 3.2 and are divided by all five values: the root of 0.64 is 0.8,
  // and 1.6 / 0.8 = 2. Dividing by four would give about 1.79.
  EXPECT_NEAR(*fifth.pressure_z, 2.0, 1e-12);  // mean 1.4, stddev 0.8
}

TEST(MetricsTracker, FlatPressureGivesZeroZScorePresent) {
  MetricsTracker t;
  MetricsSnapshot s;
  for (int i = 0; i < 5; ++i) s = frame_with_pressure(t, 250);
  // With no spread the quotient would be 0 / 0; a present 0.0 also stays distinct from the empty
  // value that means too few frames.
  ASSERT_TRUE(s.pressure_z);
  EXPECT_EQ(*s.pressure_z, 0.0);
}

TEST(MetricsTracker, HistoryKeepsLastTwenty) {
  MetricsTracker t;
  frame_with_pressure(t, 100000);  // an outlier that must age out
  MetricsSnapshot s;
  for (int i = 0; i < 20; ++i) s = frame_with_pressure(t, i % 2 ? 100 : 300);
  EXPECT_EQ(t.pressure_history.size(), 20u);
  // Window of 1 and 3 alternating: mean 2, stddev 1; the last value is 1.
  ASSERT_TRUE(s.pressure_z);
  EXPECT_NEAR(*s.pressure_z, -1.0, 1e-12);
}

TEST(MetricsTracker, BestBidTicks) {
  // The reference moves with each best bid, even when the step is too small to count: in the slow
  // drift 10.000018 is compared with 10.000009, not with 10.0, from which it would be a tick.
  const struct {
    const char* name;
    std::vector<std::optional<double>> best_bids;
    std::uint32_t up, down;
  } cases[] = {
      {"drift within threshold becomes reference", {10.00, 10.000005, 10.00002}, 1, 0},
      {"exactly the threshold is not a tick", {10.0, 10.0 + 0.00001}, 0, 0},
      {"frame without best bid keeps reference", {10.00, std::nullopt, 9.99}, 0, 1},
      {"slow drift never counts", {10.0, 10.000009, 10.000018, 10.000027}, 0, 0},
      {"mixed", {10.0, 10.01, 10.0, 10.02, 10.02}, 2, 1},
  };
  for (const auto& c : cases) {
    MetricsTracker t;
    MetricsSnapshot s;
    for (const auto& bid : c.best_bids) s = t.update(levels({1}), levels({1}), bid);
    EXPECT_EQ(s.upticks, c.up) << c.name;
    EXPECT_EQ(s.downticks, c.down) << c.name;
  }
}

TEST(MetricsTracker, TickHistoryCapsAtTwenty) {
  MetricsTracker t;
  MetricsSnapshot s;
  for (int i = 0; i < 3; ++i) s = t.update({}, {}, 20.0 - i);  // two down-ticks, later aged out
  // The first rise is from 18.0 to 20.01. With the two falls that makes 27 ticks, and the last 20
  // are all rises.
  for (int i = 1; i <= 25; ++i) s = t.update({}, {}, 20.0 + i * 0.01);
  EXPECT_EQ(s.upticks, 20u);
  EXPECT_EQ(s.downticks, 0u);
}

TEST(MetricsTracker, PressureDependsOnDisplayedLevelsOnly) {
  const Levels bids = levels({100, 100, 400});
  const Levels asks = levels({100, 100, 100});
  MetricsTracker full, cut;
  // The whole lists give 600 / 300, the first two levels 200 / 200: update sums whatever it is
  // handed, so the caller does the cutting.
  EXPECT_DOUBLE_EQ(full.update(bids, asks, std::nullopt).pressure, 2.0);
  EXPECT_DOUBLE_EQ(cut.update(Levels(bids.begin(), bids.begin() + 2),
                              Levels(asks.begin(), asks.begin() + 2), std::nullopt)
                       .pressure,
                   1.0);
}

TEST(MetricsTracker, HugeSizesDoNotOverflow) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  MetricsTracker t;
  const MetricsSnapshot s = t.update(levels({kMax, kMax}), levels({kMax}), std::nullopt);
  EXPECT_DOUBLE_EQ(s.pressure, 1.0);  // bid total saturates at the same value
  EXPECT_DOUBLE_EQ(s.cumulative_delta, 0.0);
}

}  // namespace
}  // namespace varnel::metrics
