/*
 * Turns successive views of a book's aggregated levels into a pressure ratio, its z-score, a
 * running imbalance and tick counts. Each update adds to state kept between calls, so results
 * depend on call order, and the z-score's history already includes the pressure just computed.
 */
#include "varnel/metrics/metrics_tracker.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "varnel/book/saturating.hpp"

namespace varnel::metrics {

namespace {

__extension__ using Wide = __int128;  // exact for sums and differences of two int64

std::int64_t total_size(const std::vector<book::AggregatedLevel>& levels) noexcept {
  std::int64_t total = 0;
  for (const auto& level : levels) total = book::add_saturating(total, level.total_size);
  return total;
}

// Gives no value below kMinZScoreSamples, and 0.0 when the history is flat or the deviation is
// NaN, which the negated test catches. Given enough samples, 1 and 3 have mean 2 and deviation 1,
// so 3 scores 1.
std::optional<double> z_score(const boost::circular_buffer<double>& history, double value) {
  if (history.size() < MetricsTracker::kMinZScoreSamples) return std::nullopt;
  const auto n = static_cast<double>(history.size());
  double sum = 0.0;
  for (double v : history) sum += v;
  const double mean = sum / n;
  double squares = 0.0;
  for (double v : history) squares += (v - mean) * (v - mean);
  const double stddev = std::sqrt(squares / n);  // population variance
  if (!(stddev > MetricsTracker::kMinStdDev)) return 0.0;
  return (value - mean) / stddev;
}

}  // namespace

MetricsSnapshot MetricsTracker::update(const std::vector<book::AggregatedLevel>& bids,
                                       const std::vector<book::AggregatedLevel>& asks,
                                       std::optional<double> best_bid) {
  const std::int64_t bid_total = total_size(bids);
  const std::int64_t ask_total = total_size(asks);

  // Without ask size the ratio is 1.0, whatever the bids hold.
  const double pressure =
      ask_total > 0 ? static_cast<double>(bid_total) / static_cast<double>(ask_total) : 1.0;
  pressure_history.push_back(pressure);
  const std::optional<double> pressure_z = z_score(pressure_history, pressure);

  // Difference and sum as exact integers; 128 bits so that saturated sizes
  // cannot overflow them.
  const Wide both = static_cast<Wide>(bid_total) + ask_total;
  if (both > 0) {
    const Wide diff = static_cast<Wide>(bid_total) - ask_total;
    // Totals of 300 and 100 add 200 / 400 = 0.5.
    cumulative_delta += static_cast<double>(diff) / static_cast<double>(both);
  }

  if (best_bid) {
    if (last_best_bid) {
      if (*best_bid > *last_best_bid + kTickThreshold) {
        tick_history.push_back(1);
      } else if (*last_best_bid - kTickThreshold > *best_bid) {
        tick_history.push_back(-1);
      }
    }
    // Stored even when the move stayed within the threshold, so a drift in small steps records no
    // tick. A missing bid leaves the last one for the next comparison.
    last_best_bid = best_bid;
  }

  MetricsSnapshot snapshot;
  snapshot.pressure = pressure;
  snapshot.pressure_z = pressure_z;
  snapshot.cumulative_delta = cumulative_delta;
  snapshot.upticks = static_cast<std::uint32_t>(
      std::count_if(tick_history.begin(), tick_history.end(), [](std::int8_t t) { return t > 0; }));
  snapshot.downticks = static_cast<std::uint32_t>(
      std::count_if(tick_history.begin(), tick_history.end(), [](std::int8_t t) { return t < 0; }));
  return snapshot;
}

}  // namespace varnel::metrics
