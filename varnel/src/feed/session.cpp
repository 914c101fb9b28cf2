#include "varnel/feed/session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "company_lookup.hpp"
#include "end_means.hpp"
#include "log_task_failure.hpp"
#include "session_output.hpp"
#include "session_streams.hpp"
#include "tape_pacing.hpp"
#include "varnel/feed/connect.hpp"
#include "varnel/ibkr/duration_text.hpp"
#include "varnel/ibkr/error_codes.hpp"
#include "varnel/ibkr/log.hpp"

namespace varnel::feed {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using detail::EndMeans;
using detail::meaning_of;
using detail::SessionOutput;
using detail::StreamEvent;
using ibkr::duration_text;
using Stream = StreamEnd::Stream;
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

// Whole seconds, rounded up: a wait of 14.2 s is "15 s" to a reader counting down.
long long seconds_up(std::chrono::steady_clock::duration d) {
  return std::chrono::ceil<std::chrono::seconds>(d).count();
}

// The session: one coroutine on its own strand owns every decision; the streams' routes, the
// connection's close and the session's own timers tell it what happened through a channel, in
// order. The clients it makes share the strand.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(asio::any_io_executor strand, SessionOptions options, std::shared_ptr<SessionOutput> out)
      : strand_(std::move(strand)),
        options_(std::move(options)),
        out_(std::move(out)),
        events_(strand_, 64),
        company_timer_(strand_),
        depth_timer_(strand_),
        tape_timer_(strand_),
        tape_key_(
            fmt::format("{}:{} {}", options_.args.host, options_.args.port, options_.symbol)) {}

  asio::cancellation_slot stop_slot() { return stop_.slot(); }
  // On the strand.
  void stop() { stop_.emit(asio::cancellation_type::terminal); }

  awaitable<void> run() {
    std::string reason = "stopped on request";
    try {
      reason = co_await serve();
    } catch (const std::exception& e) {
      // Cancellation ends a wait with an exception; anything else is a fault worth its text.
      reason = stop_requested_ ? "stopped on request" : e.what();
    }
    finish(std::move(reason));
  }

  void request_stop() {
    stop_requested_ = true;
    stop();
  }

  // On the strand. A stream that runs is cancelled and asked again; one that waits, or is not
  // wanted any more, takes the rows at its next request.
  void set_depth_rows(std::int32_t rows) {
    if (rows == rows_) return;
    rows_ = rows;
    if (!client_ || depth_failed_ || !depth_active_) return;
    ibkr::logger()->info("Market depth for {} asked again with {} rows", options_.symbol, rows);
    (*depth_cancel_)();
    out_->push(DepthReset{});
    request(Stream::Depth);
  }

 private:
  // The session until it ends; returns why it ended.
  awaitable<std::string> serve() {
    out_->set_phase(HealthState::Connecting);
    auto first = co_await connect_once();
    if (stop_requested_) co_return "stopped on request";
    if (!first) co_return first.error().message();
    attach(std::move(*first));
    for (;;) {
      auto [ec, event] = co_await events_.async_receive(kAsTuple);
      if (ec) co_return "stopped on request";
      if (event.generation != generation_) continue;  // from a connection already given up
      switch (event.kind) {
        case StreamEvent::Kind::Started:
          continue;
        case StreamEvent::Kind::Due:
          if (client_ && !failed(event.stream)) request(event.stream);
          continue;
        case StreamEvent::Kind::Lost:
          if (!co_await reconnect()) co_return "stopped on request";
          continue;
        case StreamEvent::Kind::Refused:
        case StreamEvent::Kind::Ended:
          if (event.stream == Stream::Depth) depth_active_ = false;
          break;
      }
      if (!event.why) continue;  // released by us
      switch (meaning_of(*event.why)) {
        case EndMeans::Fail:
          if (!fail(event.stream, *event.why)) co_return event.why->message();
          break;
        case EndMeans::Resubscribe:
          resubscribe(event.stream, *event.why);
          break;
        case EndMeans::Reconnect:
          if (!co_await reconnect()) co_return "stopped on request";
          break;
      }
    }
  }

  awaitable<ibkr::Result<std::shared_ptr<ibkr::Client>>> connect_once() {
    co_return co_await connect(options_.args, options_.connect);
  }

  bool failed(Stream stream) const {
    return stream == Stream::Depth ? depth_failed_ : trades_failed_;
  }

  // A new live connection: the streams that are wanted start over on it (a depth reset first,
  // so that no row of an earlier connection's book survives), and the company if it is missing.
  // The session watches the connection itself too: a loss while no stream runs (one waits to be
  // asked again) is still a loss.
  void attach(std::shared_ptr<ibkr::Client> client) {
    ++generation_;
    client_ = std::move(client);
    client_->on_closed([weak = weak_from_this(), generation = generation_](const ibkr::Error& why) {
      if (auto self = weak.lock())
        self->notify({StreamEvent::Kind::Lost, Stream::Depth, generation, why});
    });
    out_->clear_pauses();
    for (const Stream stream : {Stream::Depth, Stream::Trades}) {
      if (!failed(stream)) out_->set_stream(stream, HealthState::Live, {}, {}, false);
    }
    const auto tape_wait =
        trades_failed_ ? std::chrono::steady_clock::duration::zero() : tape_wait_now();
    if (tape_wait > tape_wait.zero()) set_tape_waiting(tape_wait, false);
    out_->set_phase(HealthState::Live);
    if (!depth_failed_) {
      if (was_live_) out_->push(DepthReset{});
      request(Stream::Depth);
    }
    if (!trades_failed_) request(Stream::Trades);
    was_live_ = true;
    if (!company_) fetch_company();
  }

  // The interval with a little to spare: TWS counts it on its own clock, from when the request
  // reached it.
  std::chrono::steady_clock::duration tape_interval() const {
    if (options_.tape_pacing <= std::chrono::milliseconds::zero()) return {};
    return options_.tape_pacing + std::chrono::milliseconds(200);
  }
  std::chrono::steady_clock::duration tape_wait_now() const {
    return detail::TapePacing::wait_before(tape_key_, tape_interval());
  }

  void set_tape_waiting(std::chrono::steady_clock::duration wait, bool publish) {
    out_->set_stream(Stream::Trades, HealthState::Waiting,
                     fmt::format("tape resumes in {} s", seconds_up(wait)),
                     std::chrono::ceil<std::chrono::milliseconds>(wait), publish);
  }

  // Asks for the stream now, or, for a tape asked for too recently, once TWS allows it.
  void request(Stream stream) {
    if (stream == Stream::Trades) {
      if (const auto wait = tape_wait_now(); wait > wait.zero()) {
        if (out_->stream_state(Stream::Trades) != HealthState::Waiting)
          set_tape_waiting(wait, true);
        log_tape_wait(wait);
        schedule(Stream::Trades, wait);
        return;
      }
      detail::TapePacing::sent(tape_key_, tape_interval());
    }
    const auto events = [weak = weak_from_this()](StreamEvent event) {
      if (auto self = weak.lock()) self->notify(std::move(event));
    };
    const std::string& symbol = options_.symbol;
    auto log = ibkr::logger();
    out_->requested(stream);
    if (stream == Stream::Depth) {
      const std::int32_t rows = rows_;
      log->info("Subscribing to market depth for {} ({} rows, smart_depth=true)", symbol, rows);
      depth_cancel_ = std::make_shared<detail::StreamCancel>();
      depth_cancel_->client = client_;
      depth_cancel_->stream =
          std::make_shared<detail::DepthStream>(out_, generation_, events, rows);
      depth_active_ = true;
      asio::co_spawn(strand_, detail::request_depth(client_, symbol, rows, depth_cancel_),
                     detail::LogTaskFailure{"Market depth task for " + symbol});
    } else {
      log->info("Subscribing to tick-by-tick trades for {}", symbol);
      auto tape = std::make_shared<detail::TradeStream>(out_, generation_, events);
      asio::co_spawn(strand_, detail::request_trades(client_, symbol, std::move(tape)),
                     detail::LogTaskFailure{"Trade tick task for " + symbol});
    }
  }

  void log_tape_wait(std::chrono::steady_clock::duration wait) const {
    ibkr::logger()->info(
        "Tick-by-tick trades for {} are asked for again in {}: TWS serves one request per symbol "
        "per {}",
        options_.symbol, duration_text(std::chrono::ceil<std::chrono::milliseconds>(wait)),
        duration_text(options_.tape_pacing));
  }

  // The stream is asked for again after `delay`, unless the connection goes first; the session
  // goes on handling everything else meanwhile.
  void schedule(Stream stream, std::chrono::steady_clock::duration delay) {
    auto& timer = stream == Stream::Depth ? depth_timer_ : tape_timer_;
    timer.expires_after(delay);
    timer.async_wait([weak = weak_from_this(), stream,
                      generation = generation_](const boost::system::error_code& ec) {
      if (ec) return;
      if (auto self = weak.lock())
        self->notify({StreamEvent::Kind::Due, stream, generation, std::nullopt});
    });
  }

  void notify(StreamEvent event) {
    // The buffer holds far more than the few events a connection produces; a send that does not
    // fit still waits its turn rather than being lost.
    if (!events_.try_send(boost::system::error_code{}, event)) {
      events_.async_send(boost::system::error_code{}, std::move(event), asio::detached);
    }
  }

  // A stream refused for good; false when nothing is left to serve.
  bool fail(Stream stream, const ibkr::Error& why) {
    (stream == Stream::Depth ? depth_failed_ : trades_failed_) = true;
    (stream == Stream::Depth ? depth_timer_ : tape_timer_).cancel();
    out_->set_stream(stream, HealthState::Stopped, why.message());
    out_->push(StreamEnd{stream, why.message()});
    return !(depth_failed_ && trades_failed_);
  }

  // TWS halted the depth (316) or lost its data (1101): the stream is asked for again on the same
  // connection, the book emptied first, and it is recovering until its first data. A stream
  // halted again without a row (or tick) since it was last asked for waits as a reconnection
  // would, so a server that keeps refusing is not hammered.
  void resubscribe(Stream stream, const ibkr::Error& why) {
    const ibkr::CodeInfo info = ibkr::classify(why.code.value());
    if (info.kind == ibkr::CodeClass::DataLost) {
      // Every stream went with it, whichever one tells first; and it ends the connectivity
      // pause, as no 1102 follows it.
      for (const Stream s : {Stream::Depth, Stream::Trades}) {
        if (!failed(s))
          out_->set_stream(s, HealthState::Recovering, std::string(info.reason), {}, false);
      }
      out_->resume(why.code.value(), why.text);
    }
    int& repeats = stream == Stream::Depth ? depth_resubscribes_ : trade_resubscribes_;
    repeats = out_->data_since_request(stream) ? 1 : repeats + 1;
    out_->set_stream(stream, HealthState::Recovering, std::string(info.reason));
    if (stream == Stream::Depth) out_->push(DepthReset{});
    if (repeats > 1) {
      const auto delay = backoff(repeats - 1);
      ibkr::logger()->warn("{} for {} asked for again in {} (halted {} times without data)",
                           stream == Stream::Depth ? "Market depth" : "Tick-by-tick trades",
                           options_.symbol, duration_text(delay), repeats);
      schedule(stream, delay);
      return;
    }
    request(stream);
  }

  std::chrono::milliseconds backoff(int attempt) const {
    const auto& steps = options_.backoff;
    if (steps.empty()) return std::chrono::seconds(1);
    return steps[static_cast<std::size_t>(std::min<int>(attempt, static_cast<int>(steps.size())) -
                                          1)];
  }

  // The connection is gone after it was live: attempts with back-off until one succeeds (true)
  // or the session is stopped (false).
  awaitable<bool> reconnect() {
    ++generation_;  // every event of the lost connection is stale from here
    forget_depth_cancel();
    depth_timer_.cancel();
    tape_timer_.cancel();
    if (client_) client_->close();
    client_.reset();
    const auto log = ibkr::logger();
    const std::string address = fmt::format("{}:{}", options_.args.host, options_.args.port);
    for (int attempt = 1;; ++attempt) {
      const auto delay = backoff(attempt);
      out_->set_phase(HealthState::Recovering,
                      fmt::format("reconnecting in {} (attempt {})", duration_text(delay), attempt),
                      attempt, delay);
      log->warn("Reconnecting to IBKR at {} in {} (attempt {})", address, duration_text(delay),
                attempt);
      asio::steady_timer wait(strand_, delay);
      if (auto [ec] = co_await wait.async_wait(kAsTuple); ec) co_return false;
      out_->set_phase(HealthState::Recovering, fmt::format("reconnecting (attempt {})", attempt),
                      attempt);
      auto client = co_await connect_once();
      if (stop_requested_) co_return false;
      if (client) {
        depth_resubscribes_ = trade_resubscribes_ = 0;
        attach(std::move(*client));
        co_return true;
      }
      log->warn("Reconnection attempt {} to IBKR at {} failed: {}", attempt, address,
                client.error().message());
    }
  }

  void forget_depth_cancel() {
    depth_active_ = false;
    depth_cancel_.reset();
  }

  // The company line, beside the streams (never ahead of them); its failure is only logged.
  void fetch_company() {
    detail::look_up_company(strand_, client_, options_.symbol, options_.details_timeout,
                            company_timer_, company_stop_.slot(),
                            [self = shared_from_this()](CompanyInfo info) {
                              if (self->company_)
                                return;  // an earlier connection's lookup came first
                              ibkr::logger()->info("{}: {} | {} / {}", self->options_.symbol,
                                                   info.long_name, info.industry, info.category);
                              self->company_ = std::move(info);
                              self->out_->push(*self->company_);
                            });
  }

  void finish(std::string reason) {
    forget_depth_cancel();
    company_stop_.emit(asio::cancellation_type::terminal);
    company_timer_.cancel();
    depth_timer_.cancel();
    tape_timer_.cancel();
    if (client_) client_->close();
    client_.reset();
    events_.close();
    out_->close(std::move(reason));
  }

  asio::any_io_executor strand_;
  const SessionOptions options_;
  std::shared_ptr<SessionOutput> out_;
  asio::experimental::channel<void(boost::system::error_code, StreamEvent)> events_;
  asio::cancellation_signal stop_;
  asio::cancellation_signal company_stop_;
  asio::steady_timer company_timer_;
  // A stream's wait before it is asked again (a halt in a row, the tape's pacing).
  asio::steady_timer depth_timer_;
  asio::steady_timer tape_timer_;
  const std::string tape_key_;                   // the tape pacing's "host:port symbol"
  std::int32_t rows_ = options_.args.ibkr_rows;  // the depth's rows from the next request on
  // The running depth request's cancel, and whether one runs (asked, not ended nor refused).
  std::shared_ptr<detail::StreamCancel> depth_cancel_;
  bool depth_active_ = false;
  std::shared_ptr<ibkr::Client> client_;
  int generation_ = 0;
  bool was_live_ = false;
  bool stop_requested_ = false;
  bool depth_failed_ = false;
  bool trades_failed_ = false;
  // Halts in a row, each without data since the request before it.
  int depth_resubscribes_ = 0;
  int trade_resubscribes_ = 0;
  std::optional<CompanyInfo> company_;
};

}  // namespace

async::RecordReceiver<SessionRecord> start_session(asio::any_io_executor executor,
                                                   SessionOptions options,
                                                   SessionControl* control) {
  auto [sender, receiver] = async::make_record_queue<SessionRecord>(executor, kRecordCapacity);
  const asio::any_io_executor strand = asio::make_strand(executor);
  auto out = std::make_shared<SessionOutput>(std::move(sender), options.symbol);
  auto session = std::make_shared<Session>(strand, std::move(options), out);
  // Letting go of the records is the stop.
  out->sender().on_receiver_gone([weak = std::weak_ptr<Session>(session), strand] {
    asio::post(strand, [weak] {
      if (auto self = weak.lock()) self->request_stop();
    });
  });
  if (control != nullptr) {
    control->set_rows_ = [weak = std::weak_ptr<Session>(session), strand](std::int32_t rows) {
      asio::post(strand, [weak, rows] {
        if (auto self = weak.lock()) self->set_depth_rows(rows);
      });
    };
  }
  auto slot = session->stop_slot();
  asio::co_spawn(strand, session->run(),
                 asio::bind_cancellation_slot(slot, [session](std::exception_ptr failure) {
                   detail::LogTaskFailure{"Feed session"}(failure);
                 }));
  return std::move(receiver);
}

}  // namespace varnel::feed
