#pragma once
// Inside the client: the owners of request ids, and what each kind of request does with the
// messages routed to it. Everything here runs on the connection's strand.

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varnel/async/parked_wait.hpp"
#include "varnel/ibkr/client.hpp"
#include "varnel/ibkr/error.hpp"
#include "varnel/ibkr/error_codes.hpp"
#include "varnel/ibkr/sink.hpp"
#include "varnel/ibkr_wire/dispatch.hpp"
#include "varnel/ibkr_wire/server_messages.hpp"

namespace varnel::ibkr::detail {

class Connection;

// Bounds on what a peer can make us hold: names (market makers, exchanges) and other texts.
inline constexpr std::size_t kNameLimit = 64;
inline constexpr std::size_t kTextLimit = 4096;
// Cuts `text` to at most `limit` bytes, never inside a UTF-8 sequence; true when it cut.
bool cut_text(std::string& text, std::size_t limit) noexcept;
bool cut_text(std::string_view& text, std::size_t limit) noexcept;

// True for the codes that leave a subscription running (see error_codes.hpp): all but refusals,
// 316 and the connection's own end.
bool keeps_subscription(int code) noexcept;

// The owner of one request id.
class Route {
 public:
  virtual ~Route() = default;
  // A data message for this id (rows, ticks, contract data).
  virtual void on_message(wire::ServerMessage& message) = 0;
  // What became of a depth row offered undecoded.
  enum class Row {
    Taken,
    Declined,  // left to decode_server_message and on_message (which report what is wrong)
    Full,      // nothing taken: the queue has no room
  };
  // A depth row for this id, not yet decoded (see wire::peek_depth_row).
  virtual Row on_depth_row(wire::Frame /*frame*/, const wire::DepthRowHead& /*head*/,
                           int /*server_version*/) {
    return Row::Declined;
  }
  virtual void on_error(const wire::ErrMsg& error) = 0;
  // A connection-wide pause or its end (1100, 2103, the heartbeat's, ...): the stream goes on.
  virtual void on_connection_notice(const wire::ErrMsg& /*notice*/) {}
  // TWS answered the REQ_CURRENT_TIME sent behind this request: it has taken the request.
  virtual void on_barrier() {}
  // The connection is gone, or TWS lost its market data (1101).
  virtual void on_closed(const Error& why) = 0;
  virtual void on_data_lost(const Error& why) { on_closed(why); }
  // The request's owner let go of it.
  virtual void on_released() {}
  // True once nothing more will come of this request: the connection forgets it.
  virtual bool done() const noexcept { return false; }
  // Appends this request's cancel (if it has one).
  virtual void send_cancel(Connection&) {}
  // Wakes the consumer of what was handed over since the last flush.
  virtual void flush() {}
  // While full() holds the reader hands this route nothing: it waits in async_wait_room (and
  // reads nothing from the socket) first.
  virtual bool full() const { return false; }
  virtual void async_wait_room(WaitHandler handler);
};

// A subscription: its items go straight to the consumer's queue through its sink.
template <class Item>
class StreamRoute : public Route {
 public:
  enum class Phase { Requesting, Streaming, Ended };

  StreamRoute(int request_id, std::unique_ptr<Sink<Item>> sink, boost::asio::any_io_executor io)
      : request_id_(request_id), sink_(std::move(sink)), io_(std::move(io)) {}

  int request_id() const noexcept { return request_id_; }
  Phase phase() const noexcept { return phase_; }
  const std::optional<Error>& refusal() const noexcept { return refusal_; }
  bool done() const noexcept override { return phase_ == Phase::Ended; }
  bool full() const override { return phase_ != Phase::Ended && sink_->full(); }
  void flush() override {
    if (sink_) sink_->flush();
  }
  void async_wait_room(WaitHandler handler) override {
    if (phase_ == Phase::Ended) return Route::async_wait_room(std::move(handler));
    sink_->async_wait_room(std::move(handler));
  }
  Sink<Item>& sink() { return *sink_; }

  // Completes once TWS has taken the request or the request has ended (see refusal()).
  void park_start_wait(WaitHandler handler) {
    start_wait_.park(std::move(handler), io_);
    if (phase_ != Phase::Requesting) start_wait_.complete({});
  }

  void on_error(const wire::ErrMsg& error) override {
    if (phase_ == Phase::Ended) return;
    const bool ends = !keeps_subscription(error.code);
    if (phase_ == Phase::Requesting && ends) return refuse(tws_error(error.code, error.text));
    Item item = error_item(error);
    if (!ends) return offer(item);
    end_with(item, tws_error(error.code, error.text));
  }
  void on_barrier() override {
    if (phase_ == Phase::Requesting) started();
  }
  void on_connection_notice(const wire::ErrMsg& notice) override {
    // A stream not yet taken has nothing to pause; its first items say where it stands.
    if (phase_ != Phase::Streaming) return;
    Item item = error_item(notice);
    offer(item);
  }
  void on_closed(const Error& why) override {
    if (phase_ == Phase::Ended) return;
    if (phase_ == Phase::Requesting) return refuse(why);
    Item item{why};
    end_with(item, why);
  }
  void on_released() override {
    if (phase_ == Phase::Requesting) return refuse(client_error(Errc::NotConnected, "released"));
    if (phase_ == Phase::Ended) return;
    finish(nullptr);
  }

 protected:
  virtual Item error_item(const wire::ErrMsg& error) const = 0;
  // The stream has ended after it started.
  virtual void on_end() {}
  // One WARN per stream the first time one of its texts is cut.
  void note_cut(bool cut) {
    if (!cut || cut_noted_) return;
    cut_noted_ = true;
    log_cut();
  }

  // The reader made room before it handed this item over.
  void offer(Item& item) {
    if (phase_ == Phase::Ended) return;
    if (phase_ == Phase::Requesting) started();
    if (!sink_->offer(item)) sink_->offer_last(item);
  }
  // For the rows of a flood: one lock per row, and no room is not an error but a wait.
  Row offer_or_full(Item& item) {
    return offer_row([&] { return sink_->offer(item); });
  }
  // The same for a row whose name is still in its frame (see Sink::offer_named).
  Row offer_or_full(Item& item, std::string_view name, std::string& place) {
    return offer_row([&] { return sink_->offer_named(item, name, place); });
  }

 private:
  template <class HandOver>
  Row offer_row(HandOver&& offer) {
    if (phase_ == Phase::Ended) return Row::Taken;
    if (phase_ == Phase::Requesting) started();
    return offer() ? Row::Taken : Row::Full;
  }
  void started() {
    phase_ = Phase::Streaming;
    sink_->started();
    start_wait_.complete({});
  }
  void refuse(Error why) {
    phase_ = Phase::Ended;
    sink_->refused(why);
    sink_.reset();  // never started: the consumer's queue closes empty
    refusal_ = std::move(why);
    start_wait_.complete({});
  }
  void end_with(Item& last, const Error& why) {
    sink_->offer_last(last);
    finish(&why);
  }
  void finish(const Error* why) {
    phase_ = Phase::Ended;
    on_end();
    // The run of appends the last item may have opened ends here, on this thread: a queue lock
    // must never outlive the handler that took it (the sink's queue may outlive the stream).
    sink_->flush();
    sink_->ended(why);
    sink_.reset();
    start_wait_.complete({});
  }

  const int request_id_;
  std::unique_ptr<Sink<Item>> sink_;
  const boost::asio::any_io_executor io_;
  void log_cut() const;

  Phase phase_ = Phase::Requesting;
  bool cut_noted_ = false;
  std::optional<Error> refusal_;
  ParkedWait start_wait_;
};

class DepthRoute final : public StreamRoute<DepthItem> {
 public:
  DepthRoute(int request_id, int num_rows, bool smart_depth, std::unique_ptr<Sink<DepthItem>> sink,
             boost::asio::any_io_executor io)
      : StreamRoute(request_id, std::move(sink), std::move(io)),
        num_rows_(num_rows < 1 ? 1 : num_rows),
        smart_depth_(smart_depth) {}
  void on_message(wire::ServerMessage& message) override;
  Row on_depth_row(wire::Frame frame, const wire::DepthRowHead& head, int server_version) override;
  void send_cancel(Connection& connection) override;

 private:
  DepthItem error_item(const wire::ErrMsg& error) const override;
  void on_end() override;
  // False for a row at a position the request cannot have (it is dropped and counted); the
  // first also cuts an over-long market maker in the row.
  bool admit(DepthItem& item);
  bool admit(int position) noexcept;
  const int num_rows_;
  std::int64_t dropped_rows_ = 0;
  bool smart_depth_;
  // Each row is decoded here (a market maker stays in the frame), then becomes its record in
  // the queue.
  DepthItem scratch_;
};

class TickRoute final : public StreamRoute<TickItem> {
 public:
  using StreamRoute::StreamRoute;
  void on_message(wire::ServerMessage& message) override;
  void send_cancel(Connection& connection) override;

 private:
  TickItem error_item(const wire::ErrMsg& error) const override;
};

// A contract-details request: the matches until CONTRACT_DATA_END, or an error.
class ContractDetailsRoute final : public Route {
 public:
  explicit ContractDetailsRoute(boost::asio::any_io_executor executor)
      : executor_(std::move(executor)) {}
  void on_message(wire::ServerMessage& message) override;
  void on_error(const wire::ErrMsg& error) override;
  void on_closed(const Error& why) override;
  void park_done_wait(WaitHandler handler);
  Result<std::vector<wire::ContractData>> take_result();

 private:
  void finish();
  boost::asio::any_io_executor executor_;
  std::vector<wire::ContractData> matches_;  // the first match only
  std::optional<Error> error_;
  bool done_ = false;
  ParkedWait done_wait_;
};

}  // namespace varnel::ibkr::detail
