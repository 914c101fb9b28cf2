#include "varnel/feed/session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "log_task_failure.hpp"
#include "session_output.hpp"
#include "session_sinks.hpp"
#include "varnel/feed/connect.hpp"
#include "varnel/ibkr/duration_text.hpp"
#include "varnel/ibkr/error_codes.hpp"
#include "varnel/ibkr/log.hpp"
#include "varnel/ibkr_wire/contract.hpp"

namespace varnel::feed {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using detail::SessionOutput;
using detail::StreamEvent;
using ibkr::duration_text;
using Stream = StreamEnd::Stream;
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

// What a stream's end asks of the session.
enum class EndMeans { Fail, Resubscribe, Reconnect };

EndMeans meaning_of(const ibkr::Error& why) {
  if (why.code.category() != ibkr::tws_category()) {
    // The client's own: the connection went away (or was never there for this request).
    return EndMeans::Reconnect;
  }
  switch (ibkr::classify(why.code.value()).kind) {
    case ibkr::CodeClass::Resubscribe:
    case ibkr::CodeClass::DataLost: return EndMeans::Resubscribe;
    case ibkr::CodeClass::ConnectionLost: return EndMeans::Reconnect;
    default: return EndMeans::Fail;
  }
}

// The session: one coroutine on its own strand owns every decision; the streams' sinks tell it
// what happened through a channel, in order. The clients it makes share the strand.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(asio::any_io_executor strand, SessionOptions options, std::shared_ptr<SessionOutput> out)
      : strand_(std::move(strand)),
        options_(std::move(options)),
        out_(std::move(out)),
        events_(strand_, 64),
        company_timer_(strand_) {}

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
      if (event.kind == StreamEvent::Kind::Started) continue;
      if (!event.why) continue;  // released by us
      switch (meaning_of(*event.why)) {
        case EndMeans::Fail:
          if (!fail(event.stream, *event.why)) co_return event.why->message();
          break;
        case EndMeans::Resubscribe:
          if (!co_await resubscribe(event.stream)) co_return "stopped on request";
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

  // A new live connection: the streams that are wanted start over on it (a depth reset first,
  // so that no row of an earlier connection's book survives), and the company if it is missing.
  void attach(std::shared_ptr<ibkr::Client> client) {
    ++generation_;
    client_ = std::move(client);
    out_->clear_pauses();
    out_->set_phase(HealthState::Live);
    if (!depth_failed_) {
      if (was_live_) out_->push(DepthReset{});
      request(Stream::Depth);
    }
    if (!trades_failed_) request(Stream::Trades);
    was_live_ = true;
    if (!company_) fetch_company();
  }

  void request(Stream stream) {
    const auto events = [weak = weak_from_this()](StreamEvent event) {
      if (auto self = weak.lock()) self->notify(std::move(event));
    };
    const std::string& symbol = options_.symbol;
    auto log = ibkr::logger();
    if (stream == Stream::Depth) {
      const std::int32_t rows = options_.args.ibkr_rows;
      log->info("Subscribing to market depth for {} ({} rows, smart_depth=true)", symbol, rows);
      auto sink = std::make_unique<detail::SessionSink<ibkr::DepthItem, detail::DepthItems>>(
          out_, detail::DepthItems{symbol}, generation_, events);
      asio::co_spawn(strand_, request_depth(client_, symbol, rows, std::move(sink)),
                     detail::LogTaskFailure{"Market depth task for " + symbol});
    } else {
      log->info("Subscribing to tick-by-tick trades for {}", symbol);
      auto sink = std::make_unique<detail::SessionSink<ibkr::TickItem, detail::TickItems>>(
          out_, detail::TickItems{symbol}, generation_, events);
      asio::co_spawn(strand_, request_trades(client_, symbol, std::move(sink)),
                     detail::LogTaskFailure{"Trade tick task for " + symbol});
    }
  }

  static awaitable<void> request_depth(std::shared_ptr<ibkr::Client> client, std::string symbol,
                                       std::int32_t rows,
                                       std::unique_ptr<ibkr::Sink<ibkr::DepthItem>> sink) {
    // A refusal reaches the session through the sink, in the stream's order.
    (void)co_await client->request_market_depth(ibkr::wire::stock_contract(symbol), rows, true,
                                                std::move(sink));
  }
  static awaitable<void> request_trades(std::shared_ptr<ibkr::Client> client, std::string symbol,
                                        std::unique_ptr<ibkr::Sink<ibkr::TickItem>> sink) {
    (void)co_await client->request_tick_by_tick(ibkr::wire::stock_contract(symbol), "AllLast", 0,
                                                false, std::move(sink));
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
    out_->push(StreamEnd{stream, why.message()});
    return !(depth_failed_ && trades_failed_);
  }

  // TWS halted the depth (316) or lost its data (1101): the stream is asked for again on the same
  // connection, the book emptied first. A stream halted again and again without a row in between
  // waits as a reconnection would, so a server that keeps refusing is not hammered.
  awaitable<bool> resubscribe(Stream stream) {
    if (stream == Stream::Depth) out_->push(DepthReset{});
    auto& [repeats, last] = stream == Stream::Depth ? depth_resubscribes_ : trade_resubscribes_;
    const auto now = std::chrono::steady_clock::now();
    repeats = now - last < kResubscribeCalm ? repeats + 1 : 1;
    last = now;
    if (repeats > 1) {
      asio::steady_timer pause(strand_, backoff(repeats - 1));
      if (auto [ec] = co_await pause.async_wait(kAsTuple); ec) co_return false;
    }
    if (client_) request(stream);
    co_return true;
  }

  std::chrono::milliseconds backoff(int attempt) const {
    const auto& steps = options_.backoff;
    if (steps.empty()) return std::chrono::seconds(1);
    return steps[static_cast<std::size_t>(std::min<int>(attempt, static_cast<int>(steps.size())) - 1)];
  }

  // The connection is gone after it was live: attempts with back-off until one succeeds (true)
  // or the session is stopped (false).
  awaitable<bool> reconnect() {
    ++generation_;  // every event of the lost connection is stale from here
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
        depth_resubscribes_ = trade_resubscribes_ = {};
        attach(std::move(*client));
        co_return true;
      }
      log->warn("Reconnection attempt {} to IBKR at {} failed: {}", attempt, address,
                client.error().message());
    }
  }

  // The company line, beside the streams (never ahead of them); its failure is only logged.
  void fetch_company() {
    asio::co_spawn(strand_, company(client_, shared_from_this()),
                   asio::bind_cancellation_slot(company_stop_.slot(), [](std::exception_ptr failure) {
                     try {
                       if (failure) std::rethrow_exception(failure);
                     } catch (const boost::system::system_error& e) {
                       if (e.code() == asio::error::operation_aborted) return;  // the session ended
                       detail::LogTaskFailure{"Company lookup"}(failure);
                     } catch (...) {
                       detail::LogTaskFailure{"Company lookup"}(failure);
                     }
                   }));
  }

  static awaitable<void> company(std::shared_ptr<ibkr::Client> client, std::shared_ptr<Session> self) {
    const std::string symbol = self->options_.symbol;
    const auto log = ibkr::logger();
    auto& timer = self->company_timer_;
    timer.expires_after(self->options_.details_timeout);
    const auto here = self->strand_;
    auto lookup = asio::co_spawn(here, client->request_contract_details(ibkr::wire::stock_contract(symbol)),
                                 asio::bind_executor(here, asio::deferred));
    auto [order, lookup_error, details, timer_error] =
        co_await asio::experimental::make_parallel_group(
            std::move(lookup), timer.async_wait(asio::bind_executor(here, asio::deferred)))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    client.reset();
    if (order[0] == 1) {
      if (!timer_error) {
        log->warn("Failed to fetch contract details for {}: no answer from TWS within {}", symbol,
                  duration_text(self->options_.details_timeout));
      }
      co_return;
    }
    if (lookup_error) std::rethrow_exception(lookup_error);
    if (!details) {
      log->warn("Failed to fetch contract details for {}: {}", symbol, details.error().message());
      co_return;
    }
    if (details->empty()) {
      log->warn("No contract details found for {}", symbol);
      co_return;
    }
    if (self->company_) co_return;  // an earlier connection's lookup came first
    const ibkr::wire::ContractData& first = details->front();
    log->info("{}: {} | {} / {}", symbol, first.long_name, first.industry, first.category);
    self->company_ = CompanyInfo{first.long_name, first.industry, first.category};
    self->out_->push(*self->company_);
  }

  void finish(std::string reason) {
    company_stop_.emit(asio::cancellation_type::terminal);
    company_timer_.cancel();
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
  std::shared_ptr<ibkr::Client> client_;
  int generation_ = 0;
  bool was_live_ = false;
  bool stop_requested_ = false;
  bool depth_failed_ = false;
  bool trades_failed_ = false;
  // Re-subscriptions in a row (each within kResubscribeCalm of the one before), and the last one.
  static constexpr std::chrono::seconds kResubscribeCalm{60};
  std::pair<int, std::chrono::steady_clock::time_point> depth_resubscribes_{};
  std::pair<int, std::chrono::steady_clock::time_point> trade_resubscribes_{};
  std::optional<CompanyInfo> company_;
};

}  // namespace

ibkr::RecordReceiver<SessionRecord> start_session(asio::any_io_executor executor,
                                                  SessionOptions options) {
  auto [sender, receiver] =
      ibkr::make_record_queue<SessionRecord>(executor, ibkr::kStreamQueueCapacity);
  const asio::any_io_executor strand = asio::make_strand(executor);
  auto out = std::make_shared<SessionOutput>(std::move(sender), options.symbol);
  auto session = std::make_shared<Session>(strand, std::move(options), out);
  // Letting go of the records is the stop.
  out->sender().on_receiver_gone([weak = std::weak_ptr<Session>(session), strand] {
    asio::post(strand, [weak] {
      if (auto self = weak.lock()) self->request_stop();
    });
  });
  auto slot = session->stop_slot();
  asio::co_spawn(strand, session->run(),
                 asio::bind_cancellation_slot(slot, [session](std::exception_ptr failure) {
                   detail::LogTaskFailure{"Feed session"}(failure);
                 }));
  return std::move(receiver);
}

}  // namespace varnel::feed
