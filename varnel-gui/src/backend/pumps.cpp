#include "pumps.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <utility>
#include <vector>

#include "log.hpp"
#include "runtime/frame_timer.hpp"

namespace varnel_gui {

namespace asio = boost::asio;
using varnel::feed::DepthRecord;
using varnel::feed::TradeUpdate;

namespace {

// An event the page may miss: a failure to build or send it is not the pump's to report.
template <class Payload>
void emit_quietly(ShellPort& port, const char* event, const Payload& payload) noexcept {
  try {
    port.emit(event, to_json(payload));
  } catch (const std::exception&) {
  }
}

// True when the stop signal asks the task to end: set to true, or its sender is gone (the
// program always sends true first; a sender gone while false would otherwise wake us forever).
bool stop_requested(runtime::StopReceiver& stop) {
  const auto seen = stop.take();
  return seen.value || !seen.sender_open;
}

// Hands out a queue's records one at a time, taking everything that waits in one step.
template <class T>
class OneAtATime {
 public:
  explicit OneAtATime(varnel::ibkr::RecordReceiver<T>& queue) : queue_(queue) {}

  // The next record, or nullptr when none waits now.
  T* next() {
    if (next_ == taken_.size()) {
      taken_.clear();
      next_ = 0;
      queue_.try_receive_all(taken_);
    }
    return next_ < taken_.size() ? &taken_[next_++] : nullptr;
  }

 private:
  varnel::ibkr::RecordReceiver<T>& queue_;
  std::vector<T> taken_;
  std::size_t next_ = 0;
};

asio::awaitable<bool> cancelled() {
  const auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

DepthUpdatePayload book_frame(const varnel::book::Ordelle& book, std::uint64_t depth) {
  DepthUpdatePayload frame;
  frame.bids = varnel::book::Ordelle::aggregate(book.bids, depth, true);
  frame.asks = varnel::book::Ordelle::aggregate(book.asks, depth, false);
  frame.best_bid = book.best_bid();
  frame.best_ask = book.best_ask();
  if (frame.best_bid && frame.best_ask) frame.spread = *frame.best_ask - *frame.best_bid;
  frame.update_count = book.update_count;
  return frame;
}

void add_metrics(DepthUpdatePayload& frame, varnel::metrics::MetricsTracker& metrics) {
  const auto snapshot = metrics.update(frame.bids, frame.asks, frame.best_bid);
  frame.pressure = snapshot.pressure;
  frame.pressure_z = snapshot.pressure_z;
  frame.cumulative_delta = snapshot.cumulative_delta;
  frame.upticks = snapshot.upticks;
  frame.downticks = snapshot.downticks;
}

asio::awaitable<void> depth_pump(std::shared_ptr<ShellPort> port,
                                      std::shared_ptr<AppState> state,
                                      varnel::ibkr::RecordReceiver<DepthRecord> queue,
                                      runtime::StopReceiver stop) {
  const auto log = gui_log();
  const auto executor = co_await asio::this_coro::executor;
  runtime::FrameTimer timer(executor, kFramePeriod, kFrameLateness);
  bool dirty = false;
  OneAtATime<DepthRecord> records(queue);

  for (;;) {
    // In a fixed order: the stop signal, then the queue, then the beat.
    if (stop.changed()) {
      if (stop_requested(stop)) {
        log->info("IBKR background task shutting down");
        co_return;
      }
      continue;
    }

    if (DepthRecord* record = records.next()) {
      auto book = state->book.try_lock();
      if (!book) book = co_await state->book.lock();
      varnel::feed::apply_depth_record(*book, std::move(*record));
      book.release();
      dirty = true;
      continue;
    }
    if (queue.finished()) {
      log->info("IBKR depth stream ended");
      {
        auto connected = co_await state->connected.lock();
        *connected = false;
      }
      auto symbol = co_await state->symbol.get();
      const auto rows = co_await state->ibkr_rows.get();
      emit_quietly(*port, kConnectionStatusEvent,
                   ConnectionStatusPayload{false, std::move(symbol), rows});
      co_return;
    }

    if (const auto now = runtime::FrameTimer::Clock::now(); timer.is_due(now)) {
      timer.take(now);
      const bool depth_changed = state->depth_changed.exchange(false);
      if (!depth_changed && !dirty) continue;
      const std::uint64_t depth = co_await state->depth.get();
      DepthUpdatePayload frame;
      {
        auto book = co_await state->book.lock();
        frame = book_frame(*book, depth);
      }
      {
        auto metrics = co_await state->metrics.lock();
        add_metrics(frame, *metrics);
      }
      emit_quietly(*port, kDepthUpdateEvent, frame);
      dirty = false;
      continue;
    }

    // The branches only wake the loop; what is ready is decided above, in order, so nothing a
    // losing branch saw is lost.
    co_await asio::experimental::make_parallel_group(
        stop.async_changed(asio::bind_executor(executor, asio::deferred)),
        queue.async_wait(asio::bind_executor(executor, asio::deferred)),
        timer.async_wait(asio::bind_executor(executor, asio::deferred)))
        .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (co_await cancelled()) co_return;
  }
}

asio::awaitable<void> trade_pump(std::shared_ptr<ShellPort> port,
                                             varnel::ibkr::RecordReceiver<TradeUpdate> queue,
                                             runtime::StopReceiver stop) {
  const auto executor = co_await asio::this_coro::executor;
  OneAtATime<TradeUpdate> trades(queue);
  for (;;) {
    if (stop.changed()) {
      if (stop_requested(stop)) co_return;
      continue;
    }
    if (const TradeUpdate* trade = trades.next()) {
      emit_quietly(*port, kTradeUpdateEvent, *trade);
      continue;
    }
    if (queue.finished()) co_return;

    co_await asio::experimental::make_parallel_group(
        stop.async_changed(asio::bind_executor(executor, asio::deferred)),
        queue.async_wait(asio::bind_executor(executor, asio::deferred)))
        .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (co_await cancelled()) co_return;
  }
}

}  // namespace varnel_gui
