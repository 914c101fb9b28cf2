#include "feed_pump.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <utility>

#include "log.hpp"
#include "varnel/book/aggressor.hpp"
#include "varnel/recording/lines.hpp"
#include "varnel/records/depth_record.hpp"

namespace varnel_gui {

namespace asio = boost::asio;
namespace feed = varnel::feed;

namespace {

// An event the page may miss: a failure to build or send it is not the pump's to report.
template <class Send>
void quietly(Send send) noexcept {
  try {
    send();
  } catch (const std::exception&) {
  }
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

FeedPump::FeedPump(asio::any_io_executor strand, std::shared_ptr<ShellPort> port, std::uint64_t id,
                   std::string symbol, std::uint64_t depth, Records records, Report report,
                   std::shared_ptr<Recorder> recorder)
    : strand_(std::move(strand)),
      port_(std::move(port)),
      id_(id),
      records_(std::move(records)),
      report_(std::move(report)),
      recorder_(std::move(recorder)),
      book_(symbol),
      beat_(strand_, kFramePeriod, kFrameLateness),
      depth_(depth) {}

void FeedPump::start() {
  asio::co_spawn(strand_, run(), log_failure("The feed pump"));
}

void FeedPump::stop() {
  if (stopped_) return;
  stopped_ = true;
  gui_log()->info("IBKR background task shutting down");
  wake();
}

void FeedPump::set_depth(std::uint64_t depth) {
  depth_ = depth;
  depth_changed_ = true;
}

void FeedPump::resend() {
  if (stopped_) return;
  if (last_frame_) quietly([&] { port_->emit_latest(kDepthUpdateEvent, *last_frame_); });
  for (const JsonText& trade : recent_trades_)
    quietly([&] { port_->emit(kTradeUpdateEvent, trade); });
}

void FeedPump::tell(FeedNews::What what) {
  if (!stopped_ && report_) report_(FeedNews{id_, std::move(what)});
}

void FeedPump::wake() {
  // Ends the pump's wait, if it is waiting: it looks at everything again after any wait.
  wake_.emit(asio::cancellation_type::terminal);
}

void FeedPump::caught_up() {
  if (recorder_) recorder_->caught_up();
}

bool FeedPump::hand_over_trade(JsonText json) {
  // The page's room is asked for again at each wake; a room call that comes while the pump is
  // not waiting is not lost, since the next beat tries again.
  auto room = [weak = weak_from_this(), strand = strand_] {
    asio::post(strand, [weak] {
      if (auto self = weak.lock()) self->wake();
    });
  };
  bool taken = true;
  quietly([&] { taken = port_->try_emit(kTradeUpdateEvent, json, room); });
  if (!taken) blocked_ = std::move(json);
  return taken;
}

void FeedPump::send_frame() {
  DepthUpdatePayload frame = book_frame(book_, depth_);
  add_metrics(frame, metrics_);
  last_frame_ = to_json(frame);
  quietly([&] { port_->emit_latest(kDepthUpdateEvent, *last_frame_); });
  dirty_ = false;
  depth_changed_ = false;
}

bool FeedPump::take(feed::SessionRecord& record) {
  // Against the book as the trade found it, the rows before it in the queue applied and none
  // after; the recording keeps the side too.
  if (auto* trade = std::get_if<feed::TradeUpdate>(&record)) {
    trade->side = varnel::book::classify_aggressor(book_, trade->price);
  }
  // Before the book takes the row away.
  if (recorder_) recorder_->add(record, book_.symbol, received_us_);
  struct Visitor {
    FeedPump& pump;
    bool operator()(varnel::book::DepthUpdate& row) const {
      pump.book_.apply_update(std::move(row));
      pump.dirty_ = true;
      return true;
    }
    bool operator()(feed::DepthReset& reset) const {
      // The rows that follow rebuild the book from nothing: no row of before survives.
      feed::apply_depth_record(pump.book_, reset);
      pump.dirty_ = true;
      return true;
    }
    bool operator()(feed::TradeUpdate& trade) const {
      JsonText json = to_json(trade);
      if (pump.recent_trades_.size() == kResentTrades) pump.recent_trades_.pop_front();
      pump.recent_trades_.push_back(json);
      return pump.hand_over_trade(std::move(json));
    }
    bool operator()(feed::CompanyInfo& company) const {
      quietly([&] {
        pump.port_->emit(
            kCompanyInfoEvent,
            to_json(CompanyInfoPayload{company.long_name, company.industry, company.category}));
      });
      pump.tell(std::move(company));
      return true;
    }
    bool operator()(feed::Health& health) const {
      quietly([&] { pump.port_->emit(kFeedHealthEvent, to_json(health_payload(health))); });
      // The session makes its connection again: the next one names its own venues.
      const bool reconnecting = health.state == feed::HealthState::Recovering && health.attempt > 0;
      if (reconnecting && pump.venues_said_) {
        pump.venues_said_ = false;
        quietly([&] { pump.port_->emit(kFeedVenuesEvent, varnel::json::JsonText{}); });
        pump.tell(VenuesGone{});
      }
      pump.tell(std::move(health));
      return true;
    }
    bool operator()(feed::Venues& venues) const {
      quietly([&] { pump.port_->emit(kFeedVenuesEvent, to_json(venues)); });
      pump.venues_said_ = true;
      pump.tell(std::move(venues));
      return true;
    }
    bool operator()(feed::StreamEnd& end) const {
      if (end.stream == feed::StreamEnd::Stream::Depth) {
        pump.depth_over_ = true;
        pump.dirty_ = false;
      }
      pump.tell(std::move(end));
      return true;
    }
  };
  return std::visit(Visitor{*this}, record);
}

asio::awaitable<void> FeedPump::run() {
  const auto keep_alive = shared_from_this();
  const auto here = [this] { return asio::bind_executor(strand_, asio::deferred); };
  // A wait that wake() ends early (a stop, or room at the page): it cancels every branch.
  const auto until_woken = [this] {
    return asio::bind_cancellation_slot(wake_.slot(), asio::use_awaitable);
  };
  for (;;) {
    if (stopped_) break;

    if (const auto now = runtime::FrameTimer::Clock::now(); beat_.is_due(now)) {
      beat_.take(now);
      if (recorder_) recorder_->flush();
      if ((dirty_ || depth_changed_) && !depth_over_) send_frame();
      continue;
    }

    if (blocked_) {
      JsonText json = std::move(*blocked_);
      blocked_.reset();
      if (!hand_over_trade(std::move(json))) {
        // The page is behind: nothing more is taken from the session (whose queue then fills and
        // stops the socket's reading) until it has room; the beat still draws the book.
        caught_up();
        co_await asio::experimental::make_parallel_group(beat_.async_wait(here()))
            .async_wait(asio::experimental::wait_for_one(), until_woken());
        wake_.slot().clear();
        continue;
      }
    }

    if (next_ < taken_.size()) {
      // A whole batch between two looks at the beat.
      while (next_ < taken_.size() && !stopped_) {
        if (!take(taken_[next_++])) break;
      }
      continue;
    }
    taken_.clear();
    next_ = 0;
    records_->try_receive_all(taken_);
    if (!taken_.empty()) {
      if (recorder_) received_us_ = varnel::recording::now_us();
      // The strand is shared with the supervisor: under a flood that never lets the queue run
      // dry, the pump gives way once a batch, or a command (a close, a disconnect) would wait
      // for the flood to end.
      co_await asio::post(strand_, asio::use_awaitable);
      continue;
    }

    if (records_->finished()) {
      tell(FeedOver{});
      break;
    }

    caught_up();
    co_await asio::experimental::make_parallel_group(records_->async_wait(here()),
                                                     beat_.async_wait(here()))
        .async_wait(asio::experimental::wait_for_one(), until_woken());
    wake_.slot().clear();
  }
  // Letting go of the records stops the session: its subscriptions are cancelled.
  records_.reset();
  stopped_ = true;
  if (recorder_) recorder_->flush();
}

}  // namespace varnel_gui
