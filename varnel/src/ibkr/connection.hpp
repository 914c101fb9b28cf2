#pragma once
// Inside the client: the socket, its reader and writer, and the routing of every message to the
// request that owns it. Everything here runs on the connection's strand.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "varnel/ibkr/client.hpp"
#include "varnel/ibkr/error.hpp"
#include "varnel/async/parked_wait.hpp"
#include "varnel/ibkr_wire/client_messages.hpp"
#include "varnel/ibkr_wire/dispatch.hpp"
#include "varnel/ibkr_wire/framer.hpp"
#include "varnel/ibkr_wire/server_messages.hpp"

namespace varnel::ibkr::detail {

class Connection;

// Items a stream may hold before the reader stops reading the socket for everyone: a slow
// consumer slows the connection down instead of growing memory.
inline constexpr std::size_t kStreamBacklogLimit = 4096;

// True for the codes that leave a subscription running: warnings 2100..2199, the depth reset
// 317, and the partial-permission warnings 10090 and 10167. Every other code sent for a
// subscription ends it, so that a refusal TWS may word differently never leaves a frozen stream.
bool keeps_subscription(int code) noexcept;

// The owner of one request id.
class Route {
 public:
  virtual ~Route() = default;
  // A data message for this id (rows, ticks, contract data).
  virtual void on_message(wire::ServerMessage& message) = 0;
  // A depth row for this id, not yet decoded (see wire::peek_depth_row). True when the route
  // took it; false leaves it to decode_server_message and on_message.
  virtual bool on_depth_row(wire::Frame /*frame*/, int /*message_id*/, int /*server_version*/) {
    return false;
  }
  virtual void on_error(const wire::ErrMsg& error) = 0;
  // TWS answered the REQ_CURRENT_TIME sent behind this request: it has taken the request.
  virtual void on_barrier() {}
  // The connection is gone, or TWS lost its market data (1101).
  virtual void on_closed(const Error& why) = 0;
  virtual void on_data_lost(const Error& why) { on_closed(why); }
  // Appends this request's cancel (if it has one).
  virtual void send_cancel(Connection&) {}
  virtual std::size_t backlog() const noexcept { return 0; }
};

// A subscription's items between the reader and the stream's owner.
template <class Item>
class StreamState : public Route {
 public:
  enum class Phase { requesting, streaming, ended };

  StreamState(int request_id, boost::asio::any_io_executor executor)
      : request_id_(request_id), executor_(std::move(executor)) {}

  int request_id() const noexcept { return request_id_; }
  Phase phase() const noexcept { return phase_; }
  const std::optional<Error>& refusal() const noexcept { return refusal_; }
  const boost::asio::any_io_executor& executor() const noexcept { return executor_; }
  std::size_t backlog() const noexcept override { return inbox_.size(); }
  // Called when the backlog falls from the limit (the reader waits for it).
  void set_on_drained(std::function<void()> f) { on_drained_ = std::move(f); }

  std::size_t try_take(std::vector<Item>& out) {
    const std::size_t n = inbox_.size();
    if (n == 0) return 0;
    if (out.empty()) {
      out.swap(inbox_);
    } else {
      for (auto& item : inbox_) out.push_back(std::move(item));
      inbox_.clear();
    }
    if (n >= kStreamBacklogLimit && on_drained_) on_drained_();
    return n;
  }
  bool finished() const noexcept { return phase_ == Phase::ended && inbox_.empty(); }

  void park_items_wait(WaitHandler handler) {
    auto slot = handler.get_cancellation_slot();
    const std::uint64_t generation = items_wait_.park(std::move(handler), executor_);
    if (!inbox_.empty() || phase_ == Phase::ended) return items_wait_.complete({});
    install_cancellation(slot, [self = this->weak_self(), generation] {
      if (auto s = self.lock(); s && s->items_wait_.parked() && s->items_wait_.generation() == generation) {
        s->items_wait_.complete(boost::asio::error::operation_aborted);
      }
    });
  }
  void park_start_wait(WaitHandler handler) {
    start_wait_.park(std::move(handler), executor_);
    if (phase_ != Phase::requesting) start_wait_.complete({});
  }

  void on_error(const wire::ErrMsg& error) override {
    if (phase_ == Phase::ended) return;
    const bool ends = !keeps_subscription(error.code);
    if (phase_ == Phase::requesting && ends) {
      refusal_ = tws_error(error.code, error.text);
      return end();
    }
    push(error_item(error));
    if (ends) end();
  }
  void on_barrier() override {
    if (phase_ == Phase::requesting) started();
  }
  void on_closed(const Error& why) override {
    if (phase_ == Phase::ended) return;
    if (phase_ == Phase::requesting) {
      refusal_ = why;
    } else {
      push(Item{why});
    }
    end();
  }

 protected:
  virtual Item error_item(const wire::ErrMsg& error) const = 0;
  virtual std::weak_ptr<StreamState> weak_self() = 0;

  void push(Item item) {
    if (phase_ == Phase::ended) return;
    inbox_.push_back(std::move(item));
    pushed();
  }

  // Decodes a row straight into its place in the inbox: a depth flood moves no row twice here.
  // False, with nothing pushed, for a frame the fast decoder does not take and once ended; the
  // general path then decodes it (and logs it when it is malformed).
  template <class Row>
  bool push_decoded(wire::Frame frame, int server_version) {
    if (phase_ == Phase::ended) return false;
    Item& item = inbox_.emplace_back(std::in_place_type<Row>);
    bool decoded = false;
    try {
      decoded = wire::decode_depth_row(frame, server_version, std::get<Row>(item));
    } catch (...) {
      inbox_.pop_back();
      throw;
    }
    if (!decoded) {
      inbox_.pop_back();
      return false;
    }
    pushed();
    return true;
  }

 private:
  void pushed() {
    if (phase_ == Phase::requesting) started();
    items_wait_.complete({});
  }
  void started() {
    phase_ = Phase::streaming;
    start_wait_.complete({});
  }
  void end() {
    phase_ = Phase::ended;
    items_wait_.complete({});
    start_wait_.complete({});
  }

  const int request_id_;
  const boost::asio::any_io_executor executor_;
  Phase phase_ = Phase::requesting;
  std::vector<Item> inbox_;
  std::optional<Error> refusal_;
  ParkedWait items_wait_;
  ParkedWait start_wait_;
  std::function<void()> on_drained_;
};

class DepthState final : public StreamState<DepthItem>,
                         public std::enable_shared_from_this<DepthState> {
 public:
  DepthState(int request_id, bool smart_depth, boost::asio::any_io_executor executor)
      : StreamState(request_id, std::move(executor)), smart_depth_(smart_depth) {}
  void on_message(wire::ServerMessage& message) override;
  bool on_depth_row(wire::Frame frame, int message_id, int server_version) override;
  void send_cancel(Connection& connection) override;

 private:
  DepthItem error_item(const wire::ErrMsg& error) const override;
  std::weak_ptr<StreamState> weak_self() override { return shared_from_this(); }
  bool smart_depth_;
};

class TickState final : public StreamState<TickItem>, public std::enable_shared_from_this<TickState> {
 public:
  using StreamState::StreamState;
  void on_message(wire::ServerMessage& message) override;
  void send_cancel(Connection& connection) override;

 private:
  TickItem error_item(const wire::ErrMsg& error) const override;
  std::weak_ptr<StreamState> weak_self() override { return shared_from_this(); }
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
  std::vector<wire::ContractData> matches_;
  std::optional<Error> error_;
  bool done_ = false;
  ParkedWait done_wait_;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // `io`: the I/O context's executor; `strand`: a strand of it, where everything here runs.
  Connection(boost::asio::any_io_executor io, boost::asio::any_io_executor strand);
  ~Connection();

  const boost::asio::any_io_executor& executor() const noexcept { return strand_; }
  const boost::asio::any_io_executor& io_executor() const noexcept { return io_; }
  int server_version() const noexcept { return server_version_; }
  int client_id() const noexcept { return client_id_; }
  const std::string& address() const noexcept { return address_; }
  bool is_open() const noexcept { return state_ == State::ready; }

  // TCP connect, handshake, START_API, up to NEXT_VALID_ID; then the reader runs. On failure
  // the socket is closed.
  boost::asio::awaitable<Result<void>> open(std::string address, int client_id);

  int next_request_id() noexcept { return next_request_id_++; }
  // Encodes `message` onto the write queue. Fails when closed or when it cannot be encoded.
  template <class Message>
  Result<void> send(const Message& message, const char* what);
  void add_route(int request_id, std::shared_ptr<Route> route);
  // REQ_CURRENT_TIME behind the request just sent; its answer reaches the route's on_barrier.
  void send_barrier(int request_id);
  // The owner let go of the request: forget its route and send its cancel while connected.
  void release(int request_id);
  // Closes once everything queued is written. Called when the last Client handle is gone.
  void shutdown();
  // Lets the reader re-check the backlog of every stream.
  void wake_reader() { reader_wait_.complete({}); }

 private:
  enum class State { idle, handshake, ready, closing, closed };

  static boost::asio::awaitable<void> read_loop(std::shared_ptr<Connection> self);
  static boost::asio::awaitable<void> write_loop(std::shared_ptr<Connection> self);
  boost::asio::awaitable<Result<void>> handshake(int client_id);
  boost::asio::awaitable<Result<wire::Frame>> next_frame_in_handshake();
  void route(wire::ServerMessage& message);
  // Hands a depth row to its route undecoded; false leaves the frame to the general path.
  bool route_depth_row(wire::Frame frame);
  void on_connection_error(const wire::ErrMsg& error);
  bool over_backlog() const;
  void start_writer();
  // Closes the socket and ends every request with `why`; logged unless the close was asked for.
  void close_now(const Error& why);
  void close_socket();

  boost::asio::any_io_executor io_;
  boost::asio::any_io_executor strand_;
  boost::asio::ip::tcp::socket socket_;
  wire::Framer framer_;
  std::string address_;
  int client_id_ = 0;
  int server_version_ = 0;
  State state_ = State::idle;

  std::string out_;
  bool writing_ = false;

  int next_request_id_ = 1;
  std::map<int, std::shared_ptr<Route>> routes_;
  std::deque<int> barriers_;  // request ids waiting for their CURRENT_TIME, oldest first
  ParkedWait reader_wait_;    // the reader waits here while a stream's backlog is full
};

template <class Message>
Result<void> Connection::send(const Message& message, const char* what) {
  if (state_ != State::ready) return client_error(Errc::not_connected, what);
  if (auto encoded = wire::encode(out_, message, server_version_); !encoded) {
    return Error{make_error_code(Errc::request_not_sent),
                 std::string(what) + ": " + encoded.error().message()};
  }
  start_writer();
  return {};
}

}  // namespace varnel::ibkr::detail
