#pragma once
// The owner of one request id, to which the connection's reader hands every message of that
// request as it decodes it, on the client's strand. A stream's consumer is a StreamRoute of its
// own (the feed session's depth and tape): the reader's frames reach it with no layer between.

#include <boost/asio/any_io_executor.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "varnel/async/parked_wait.hpp"
#include "varnel/ibkr/error.hpp"
#include "varnel/ibkr_wire/dispatch.hpp"
#include "varnel/ibkr_wire/server_messages.hpp"

namespace varnel::ibkr {

namespace detail {
class Connection;
}

// Bounds on what a peer can make us hold: names (market makers, exchanges) and other texts.
inline constexpr std::size_t kNameLimit = 64;
inline constexpr std::size_t kTextLimit = 4096;
// Cuts `text` to at most `limit` bytes, never inside a UTF-8 sequence; true when it cut.
bool cut_text(std::string& text, std::size_t limit) noexcept;
bool cut_text(std::string_view& text, std::size_t limit) noexcept;

// True for the codes that leave a subscription running (see error_codes.hpp): all but refusals,
// 316 and the connection's own end.
bool keeps_subscription(int code) noexcept;

class Route {
 public:
  virtual ~Route() = default;
  // A data message for this id (rows, ticks, contract data).
  virtual void on_message(wire::ServerMessage& message) = 0;
  // What became of a depth row offered undecoded.
  enum class Row {
    Taken,
    Declined,  // left to decode_server_message and on_message (which report what is wrong)
    Full,      // nothing taken: the consumer has no room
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
  virtual void send_cancel(detail::Connection&) {}
  // Hands the consumer what was given to it since the last flush; the reader calls it before it
  // reads the socket again or waits: one wake-up per read, not per row.
  virtual void flush() {}
  // While full() holds the reader hands this route nothing: it waits in async_wait_room (and
  // reads nothing from the socket) first.
  virtual bool full() { return false; }
  virtual void async_wait_room(async::WaitHandler handler);
};

// A subscription (market depth, tick-by-tick): the protocol's side of it, from the request to
// its end, with the consumer's side in the hooks below. A derived class decodes its own data
// messages (on_message, on_depth_row), calling take_data() for each.
class StreamRoute : public Route {
 public:
  enum class Phase { Requesting, Streaming, Ended };
  // Which cancel the request's end sends.
  enum class Cancel { MarketDepth, SmartMarketDepth, TickByTick };

  Phase phase() const noexcept { return phase_; }
  int request_id() const noexcept { return request_id_; }
  const std::optional<Error>& refusal() const noexcept { return refusal_; }
  bool done() const noexcept override { return phase_ == Phase::Ended; }

  // By the client, as it sends the request.
  void bind(int request_id, Cancel cancel, boost::asio::any_io_executor io) {
    request_id_ = request_id;
    cancel_ = cancel;
    io_ = std::move(io);
  }
  // Completes once TWS has taken the request or the request has ended (see refusal()).
  void park_start_wait(async::WaitHandler handler);
  // The request was not sent (the connection is gone): it ends refused.
  void not_sent(const Error& why) { refuse(why); }

  void on_error(const wire::ErrMsg& error) override;
  void on_barrier() override;
  void on_connection_notice(const wire::ErrMsg& notice) override;
  void on_closed(const Error& why) override;
  void on_released() override;
  void send_cancel(detail::Connection& connection) override;

 protected:
  // The consumer's side, on the client's strand.
  // TWS has taken the request; data follows.
  virtual void on_started() = 0;
  // TWS refused the request (or the connection ended first): nothing was delivered.
  virtual void on_refused(const Error& why) = 0;
  // A notice or error of TWS's (or the connection's end) for a stream that goes on, or, just
  // before on_ended, the one that ended it; `words` are the server's own (what.text without the
  // code), or what.text for the client's. Must not wait.
  virtual void on_notice(const Error& what, std::string_view words) = 0;
  // The stream ended after it had started: `why` ended it, or nullptr when its owner let go.
  virtual void on_ended(const Error* why) = 0;

  // For each data message before it is handed on: the first starts the stream. False once the
  // stream has ended (the message is dropped).
  bool take_data() {
    if (phase_ == Phase::Requesting) started();
    return phase_ != Phase::Ended;
  }
  // One WARN per stream the first time one of its texts is cut.
  void note_cut(bool cut);

 private:
  void started();
  void refuse(Error why);
  void finish(const Error* why);

  int request_id_ = -1;
  Cancel cancel_ = Cancel::MarketDepth;
  boost::asio::any_io_executor io_;
  Phase phase_ = Phase::Requesting;
  bool cut_noted_ = false;
  std::optional<Error> refusal_;
  async::ParkedWait start_wait_;
};

}  // namespace varnel::ibkr
