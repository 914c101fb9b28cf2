#pragma once
// A feed session's two streams, each the route of its request: the reader hands it the request's
// frames as it reads them, and it makes each row or tick its record straight in the session's
// open batch (the one buffer between the socket and the consumer), with the broker's notices
// turned into health changes in their place among the records. Everything here runs on the
// client's strand, which is a strand of the session's.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "session_output.hpp"
#include "varnel/ibkr/client.hpp"
#include "varnel/ibkr/route.hpp"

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

// What every stream of a session shares: where its records go, and what it tells the session.
class SessionStream : public ibkr::StreamRoute {
 public:
  SessionStream(StreamEnd::Stream stream, std::shared_ptr<SessionOutput> out, int generation,
                StreamEvents events)
      : stream_(stream),
        out_(std::move(out)),
        generation_(generation),
        events_(std::move(events)) {}

  // The session let go of the stream while it may still be running (the depth asked again with
  // other rows): from here what the request still delivers is dropped, and its end is not news.
  void drop() noexcept { dropped_ = true; }

  void flush() override {
    if (out_->open()) out_->flush();
  }
  bool full() override { return !done() && out_->open() && out_->sender().full(); }
  void async_wait_room(async::WaitHandler handler) override;

 protected:
  // True while what arrives is still wanted.
  bool wanted() const noexcept { return out_->open() && !dropped_; }
  SessionOutput& out() noexcept { return *out_; }
  const char* stream_name() const noexcept;

  void on_refused(const ibkr::Error& why) override;
  void on_ended(const ibkr::Error* why) override;

 private:
  const StreamEnd::Stream stream_;
  const std::shared_ptr<SessionOutput> out_;
  const int generation_;
  const StreamEvents events_;
  bool dropped_ = false;
};

class DepthStream final : public SessionStream {
 public:
  DepthStream(std::shared_ptr<SessionOutput> out, int generation, StreamEvents events, int rows)
      : SessionStream(StreamEnd::Stream::Depth, std::move(out), generation, std::move(events)),
        rows_(rows < 1 ? 1 : rows) {}

  Row on_depth_row(ibkr::wire::Frame frame, const ibkr::wire::DepthRowHead& head,
                   int server_version) override;
  void on_message(ibkr::wire::ServerMessage& message) override;

 private:
  void on_started() override;
  void on_notice(const ibkr::Error& what, std::string_view words) override;
  void on_ended(const ibkr::Error* why) override;
  // False for a row at a position the request cannot have (it is dropped and counted).
  bool admit(int position) noexcept;
  template <class Message>
  void append(const Message& row, std::string_view market_maker);

  const int rows_;
  std::int64_t dropped_rows_ = 0;
  // The row being decoded: its market maker stays in the frame until it is copied into the
  // record, and the scratch's string is never written.
  ibkr::wire::MarketDepthL2 scratch_;
  ibkr::wire::MarketDepth plain_scratch_;
};

class TradeStream final : public SessionStream {
 public:
  TradeStream(std::shared_ptr<SessionOutput> out, int generation, StreamEvents events)
      : SessionStream(StreamEnd::Stream::Trades, std::move(out), generation, std::move(events)) {}

  void on_message(ibkr::wire::ServerMessage& message) override;

 private:
  void on_started() override;
  void on_notice(const ibkr::Error& what, std::string_view words) override;
};

// The session's hold on one request it may cancel by itself (the depth, asked again with more
// rows). Weak: the request must not keep its client, nor so its connection, alive. On the
// session's strand.
struct StreamCancel {
  std::weak_ptr<ibkr::Client> client;
  std::shared_ptr<SessionStream> stream;
  int request_id = -1;     // known once TWS has taken the request
  bool cancelled = false;  // from here, what the request still delivers is dropped
  void operator()() {
    if (cancelled) return;
    cancelled = true;
    if (stream) stream->drop();
    send();
  }
  void send() const {
    if (auto c = client.lock(); c && request_id >= 0) c->cancel(request_id);
  }
};

// The session's requests of its streams; what becomes of them reaches it through the routes.
boost::asio::awaitable<void> request_depth(std::shared_ptr<ibkr::Client> client, std::string symbol,
                                           std::int32_t rows, std::shared_ptr<StreamCancel> cancel);
boost::asio::awaitable<void> request_trades(std::shared_ptr<ibkr::Client> client,
                                            std::string symbol,
                                            std::shared_ptr<SessionStream> stream);

}  // namespace varnel::feed::detail
