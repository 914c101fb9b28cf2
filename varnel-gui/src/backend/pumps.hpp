#pragma once
// The two tasks of a running connection that drain the broker's queues: the depth pump applies
// every record to the book at once and sends the page at most one frame per 100 ms beat, only
// when something changed; the trade pump sends every trade at once.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>

#include "app_state.hpp"
#include "runtime/stop_signal.hpp"
#include "shell_port.hpp"
#include "varnel/feed/depth_record.hpp"
#include "varnel/ibkr/record_queue.hpp"
#include "varnel/feed/trade_update.hpp"

namespace varnel_gui {

inline constexpr std::chrono::milliseconds kFramePeriod{100};
// A beat taken later than this skips the beats it missed instead of making them up.
inline constexpr std::chrono::milliseconds kFrameLateness{5};

// Ends on a true stop signal (or when its sender is gone), at the end of the depth queue (then
// `connected` turns false and the page hears so once), or when cancelled.
boost::asio::awaitable<void> depth_pump(
    std::shared_ptr<ShellPort> port, std::shared_ptr<AppState> state,
    varnel::ibkr::RecordReceiver<varnel::feed::DepthRecord> queue, runtime::StopReceiver stop);

// Ends quietly on a true stop signal (or when its sender is gone), at the end of the trade queue,
// or when cancelled.
boost::asio::awaitable<void> trade_pump(
    std::shared_ptr<ShellPort> port, varnel::ibkr::RecordReceiver<varnel::feed::TradeUpdate> queue,
    runtime::StopReceiver stop);

// The book's part of a display frame: both sides aggregated to `depth`, best prices, spread and
// update count.
DepthUpdatePayload book_frame(const varnel::book::Ordelle& book, std::uint64_t depth);
// Advances the metrics by one frame and fills in its figures.
void add_metrics(DepthUpdatePayload& frame, varnel::metrics::MetricsTracker& metrics);

}  // namespace varnel_gui
