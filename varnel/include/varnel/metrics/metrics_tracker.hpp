#pragma once
// Order-flow figures derived from the book once per display frame: book
// pressure and its z-score, a cumulative delta of book imbalance, and the
// recent up- and down-ticks of the best bid. Trades play no part.
//
// Not thread-safe; the owner serialises access.

#include <boost/circular_buffer.hpp>
#include <cstdint>
#include <optional>
#include <vector>

#include "varnel/book/aggregated_level.hpp"

namespace varnel::metrics {

struct MetricsSnapshot {
  double pressure = 1.0;             // bid size / ask size of the displayed levels
  std::optional<double> pressure_z;  // absent until 5 pressures are known
  double cumulative_delta = 0.0;
  std::uint32_t upticks = 0;
  std::uint32_t downticks = 0;
};

struct MetricsTracker {
  static constexpr std::size_t kHistoryLength = 20;
  static constexpr std::size_t kMinZScoreSamples = 5;
  static constexpr double kMinStdDev = 1e-9;
  static constexpr double kTickThreshold = 0.00001;

  std::optional<double> last_best_bid;
  // Oldest first. Fixed capacity: a push at full drops the oldest entry, so
  // the queues never grow after construction.
  boost::circular_buffer<double> pressure_history{kHistoryLength};
  boost::circular_buffer<std::int8_t> tick_history{kHistoryLength};
  double cumulative_delta = 0.0;

  // Folds one frame in: the levels as displayed (already cut to the display
  // depth) and the best bid over all bid rows.
  MetricsSnapshot update(const std::vector<book::AggregatedLevel>& bids,
                         const std::vector<book::AggregatedLevel>& asks,
                         std::optional<double> best_bid);
};

}  // namespace varnel::metrics
