#pragma once
// Where a feed session's streams go: straight into the session's record queue as the reader
// decodes them (the one buffer between the socket and the consumer), with the broker's notices
// turned into health changes in their place among the records. Every call runs on the client's
// strand, which is a strand of the session's.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "session_output.hpp"
#include "varnel/book/depth_update.hpp"
#include "varnel/ibkr/client.hpp"
#include "varnel/ibkr/error_codes.hpp"
#include "varnel/ibkr/log.hpp"
#include "varnel/ibkr/sink.hpp"
#include "varnel/ibkr_wire/contract.hpp"
#include "varnel/records/trade_update.hpp"

namespace varnel::feed::detail {

// What a session hears of one of its streams.
struct StreamEvent {
  // Due: the stream's wait before it is asked again is over. Lost: the connection closed.
  enum class Kind { Started, Refused, Ended, Due, Lost };
  Kind kind = Kind::Started;
  StreamEnd::Stream stream = StreamEnd::Stream::Depth;
  int generation = 0;              // of the connection the stream ran on
  std::optional<ibkr::Error> why;  // Refused, Ended (none when the session let go of it)
};

using StreamEvents = std::function<void(StreamEvent)>;

// The session's hold on one request it may cancel by itself (the depth, asked again with more
// rows). Weak: the request must not keep its client, nor so its connection, alive. On the
// session's strand.
struct StreamCancel {
  std::weak_ptr<ibkr::Client> client;
  int request_id = -1;     // known once TWS has taken the request
  bool cancelled = false;  // from here, what the request still delivers is dropped
  void operator()() {
    if (cancelled) return;
    cancelled = true;
    send();
  }
  void send() const {
    if (auto c = client.lock(); c && request_id >= 0) c->cancel(request_id);
  }
};

// The session's requests of its streams; what becomes of them reaches it through the sinks.
inline boost::asio::awaitable<void> request_depth(std::shared_ptr<ibkr::Client> client,
                                                  std::string symbol, std::int32_t rows,
                                                  std::unique_ptr<ibkr::Sink<ibkr::DepthItem>> sink,
                                                  std::shared_ptr<StreamCancel> cancel) {
  // A refusal reaches the session through the sink, in the stream's order.
  const auto id = co_await client->request_market_depth(ibkr::wire::stock_contract(symbol), rows,
                                                        true, std::move(sink));
  if (!id) co_return;
  cancel->request_id = *id;
  if (cancel->cancelled) cancel->send();  // cancelled while TWS had not yet taken it
}
inline boost::asio::awaitable<void> request_trades(
    std::shared_ptr<ibkr::Client> client, std::string symbol,
    std::unique_ptr<ibkr::Sink<ibkr::TickItem>> sink) {
  (void)co_await client->request_tick_by_tick(ibkr::wire::stock_contract(symbol), "AllLast", 0,
                                              false, std::move(sink));
}

// What the protocol's items become as records: run under the queue's lock, for every row of a
// flood.

// A row's numbers, by book's rules (make_depth_update's), in a DepthUpdate made in its place at
// the end of `out`; its market maker is left empty for the caller. In place: a temporary would
// cost a few string moves per row.
template <class Records, class Row>
book::DepthUpdate& append_depth(const Row& row, Records& out) {
  auto& update =
      std::get<book::DepthUpdate>(out.emplace_back(std::in_place_type<book::DepthUpdate>));
  update.position = row.position;
  update.operation = book::operation_from_code(row.operation);
  update.side = book::side_from_code(row.side);
  update.price = row.price;
  update.size = book::size_from_broker(row.size);
  return update;
}

// A depth row appended to `out` as a DepthUpdate; false (nothing appended) for an event item.
template <class Records>
bool append_update(ibkr::DepthItem& item, Records& out) {
  if (auto* row = std::get_if<ibkr::wire::MarketDepthL2>(&item)) {
    append_depth(*row, out).market_maker = std::move(row->market_maker);
    return true;
  }
  if (const auto* plain = std::get_if<ibkr::wire::MarketDepth>(&item)) {
    append_depth(*plain, out);
    return true;
  }
  return false;
}

// The same for an item whose market maker came apart from it, still in its frame (see
// ibkr::Sink::offer_named): the name is copied once, straight into the record's own string.
template <class Records>
bool append_update(const ibkr::DepthItem& item, std::string_view market_maker, Records& out) {
  if (const auto* row = std::get_if<ibkr::wire::MarketDepthL2>(&item)) {
    append_depth(*row, out).market_maker.assign(market_maker);
    return true;
  }
  return false;
}

// A trade tick appended to `out` as a TradeUpdate; false for an error item.
template <class Records>
bool append_trade(ibkr::TickItem& item, Records& out) {
  auto* tick = std::get_if<ibkr::wire::TickByTick>(&item);
  if (tick == nullptr) return false;
  out.emplace_back(
      make_trade_update(tick->time, tick->price, tick->size, std::move(tick->exchange)));
  return true;
}

// `Translate` is DepthItems or TickItems below.
template <class Item, class Translate>
class SessionSink final : public ibkr::Sink<Item> {
 public:
  SessionSink(std::shared_ptr<SessionOutput> out, Translate translate, int generation,
              StreamEvents events, std::shared_ptr<StreamCancel> cancel = nullptr)
      : out_(std::move(out)),
        translate_(std::move(translate)),
        generation_(generation),
        events_(std::move(events)),
        cancel_(std::move(cancel)) {}

  bool offer(Item& item) override { return deliver(item, false); }
  bool offer_named(Item& item, std::string_view name, std::string& place) override {
    if constexpr (requires(std::vector<SessionRecord> & out) {
                    translate_.record(item, name, out);
                  }) {
      if (!out_->open() || dropped()) return true;
      translate_.before(item, *out_);
      const auto append = [&](std::vector<SessionRecord>& out) {
        return translate_.record(item, name, out);
      };
      switch (out_->sender().try_append(append, false, false)) {
        case ibkr::Offer::Full:
          return false;
        case ibkr::Offer::NotARecord:
          break;  // not for a row; the default path decides
        case ibkr::Offer::Sent:
        case ibkr::Offer::ReceiverGone:
          return true;
      }
    }
    return ibkr::Sink<Item>::offer_named(item, name, place);
  }
  void offer_last(Item& item) override { deliver(item, true); }
  void flush() override {
    if (out_->open()) out_->sender().wake_receiver();
  }
  bool full() const override { return out_->open() && out_->sender().full(); }
  void async_wait_room(async::WaitHandler handler) override {
    if (out_->open()) return out_->sender().async_wait_room(std::move(handler));
    async::ParkedWait now;
    now.park(std::move(handler), boost::asio::any_io_executor(boost::asio::system_executor()));
    now.complete({});
  }
  void started() override {
    translate_.started(*out_);
    events_({StreamEvent::Kind::Started, Translate::kStream, generation_, std::nullopt});
  }
  void refused(const ibkr::Error& why) override {
    if (dropped()) return;
    translate_.refused(why);
    events_({StreamEvent::Kind::Refused, Translate::kStream, generation_, why});
  }
  void ended(const ibkr::Error* why) override {
    if (dropped()) return;  // cancelled by the session, which has moved on
    translate_.ended(why);
    events_({StreamEvent::Kind::Ended, Translate::kStream, generation_,
             why ? std::optional<ibkr::Error>(*why) : std::nullopt});
  }

 private:
  bool dropped() const noexcept { return cancel_ && cancel_->cancelled; }
  bool deliver(Item& item, bool last) {
    if (!out_->open() || dropped()) return true;
    translate_.before(item, *out_);
    const auto append = [&](std::vector<SessionRecord>& out) {
      return translate_.record(item, out);
    };
    switch (out_->sender().try_append(append, last, false)) {
      case ibkr::Offer::Full:
        return false;
      case ibkr::Offer::NotARecord:
        break;
      case ibkr::Offer::Sent:
      case ibkr::Offer::ReceiverGone:
        return true;
    }
    translate_.event(item, *out_);
    return true;
  }

  std::shared_ptr<SessionOutput> out_;
  Translate translate_;
  const int generation_;
  StreamEvents events_;
  const std::shared_ptr<StreamCancel> cancel_;
};

// A TWS code that pauses or resumes the data becomes health; true when it was one.
inline bool health_code(int code, std::string_view text, SessionOutput& out) {
  const ibkr::CodeInfo info = ibkr::classify(code);
  if (info.kind == ibkr::CodeClass::Paused) {
    out.pause(code, text);
    return true;
  }
  if (info.kind == ibkr::CodeClass::Resumed) {
    out.resume(code, text);
    return true;
  }
  return false;
}

inline bool health_notice(const ibkr::Error& error, SessionOutput& out) {
  return error.code.category() == ibkr::tws_category() &&
         health_code(error.code.value(), error.text, out);
}

struct DepthItems {
  static constexpr StreamEnd::Stream kStream = StreamEnd::Stream::Depth;
  std::string symbol;
  std::shared_ptr<spdlog::logger> log = ibkr::logger();

  void before(ibkr::DepthItem& item, SessionOutput& out) const {
    if (item.index() <= 1) out.data_arrived(kStream);  // a row of either kind
  }
  bool record(ibkr::DepthItem& item, std::vector<SessionRecord>& out) const {
    return append_update(item, out);
  }
  bool record(const ibkr::DepthItem& item, std::string_view name,
              std::vector<SessionRecord>& out) const {
    return append_update(item, name, out);
  }
  void event(ibkr::DepthItem& item, SessionOutput& out) const {
    if (const auto* notice = std::get_if<ibkr::Notice>(&item)) {
      // A farm's pause or its end (2103/2104, ...) is health, logged by the client already.
      if (health_code(notice->code, notice->text, out)) return;
      if (const auto suffix = out.log_notice(notice->code)) {
        log->warn("Depth notice for {}: {}{}", symbol, notice->text, *suffix);
      }
    } else if (const auto* error = std::get_if<ibkr::Error>(&item)) {
      // Connection-wide pauses were logged by the client already.
      if (health_notice(*error, out)) return;
      if (const auto suffix = out.log_notice(error->code.value())) {
        log->warn("Depth error for {}: {}{}", symbol, error->message(), *suffix);
      }
      // TWS emptied its table and sends it again: the book empties between old and new rows.
      if (error->code == ibkr::tws_error_code(317)) out.push(DepthReset{});
    }
  }
  // The book is live again with its first row, not with TWS's word that it took the request.
  void started(SessionOutput&) const {
    log->info("Market depth subscription active for {}", symbol);
  }
  void refused(const ibkr::Error& why) const {
    log->error("Failed to subscribe to market depth for {}: {}", symbol, why.message());
  }
  void ended(const ibkr::Error*) const { log->warn("Market depth stream ended for {}", symbol); }
};

struct TickItems {
  static constexpr StreamEnd::Stream kStream = StreamEnd::Stream::Trades;
  std::string symbol;
  std::shared_ptr<spdlog::logger> log = ibkr::logger();

  // A trade after a competing session's pause: the tape runs again.
  void before(ibkr::TickItem& item, SessionOutput& out) const {
    if (!std::holds_alternative<ibkr::wire::TickByTick>(item)) return;
    out.data_arrived(kStream);
    if (out.paused(ibkr::PauseFamily::CompetingSession)) out.resume(10197, {});
  }
  bool record(ibkr::TickItem& item, std::vector<SessionRecord>& out) const {
    return append_trade(item, out);
  }
  void event(ibkr::TickItem& item, SessionOutput& out) const {
    const auto& error = std::get<ibkr::Error>(item);
    // 10197 names this request: logged here; connection-wide pauses the client logged.
    const bool own = error.code == ibkr::tws_error_code(10197);
    if (health_notice(error, out) && !own) return;
    if (const auto suffix = out.log_notice(error.code.value())) {
      log->warn("Trade tick error for {}: {}{}", symbol, error.message(), *suffix);
    }
  }
  // TWS has the request: a quiet tape is a live one.
  void started(SessionOutput& out) const {
    log->info("Trade tick subscription active for {}", symbol);
    out.data_arrived(kStream);
  }
  void refused(const ibkr::Error& why) const {
    log->error("Failed to subscribe to trades for {}: {}", symbol, why.message());
  }
  void ended(const ibkr::Error*) const { log->warn("Trade tick stream ended for {}", symbol); }
};

}  // namespace varnel::feed::detail
