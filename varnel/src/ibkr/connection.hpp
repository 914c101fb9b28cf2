#pragma once
// Inside the client: the socket and the connection's tasks, each in its own unit: the opening
// (connect and handshake, connection_open.cpp), the heartbeat (heartbeat.cpp), and the reader,
// the routing of every message to the request that owns it, and the writer (connection.cpp).
// Everything here runs on the connection's strand.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "routes.hpp"
#include "varnel/ibkr/client.hpp"
#include "varnel/ibkr/error.hpp"
#include "varnel/ibkr/error_codes.hpp"
#include "varnel/ibkr/notice_throttle.hpp"
#include "varnel/ibkr/route.hpp"
#include "varnel/ibkr_wire/client_messages.hpp"
#include "varnel/ibkr_wire/dispatch.hpp"
#include "varnel/ibkr_wire/framer.hpp"
#include "varnel/ibkr_wire/server_messages.hpp"

namespace varnel::ibkr::detail {

inline constexpr auto kAsTuple = boost::asio::as_tuple(boost::asio::use_awaitable);
// A flood's rows are ~40 bytes: a larger read means fewer system calls and wake-ups per row, and
// the buffer stays bounded by one chunk plus one frame.
inline constexpr std::size_t kReadChunk = 256 * 1024;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // `io`: the I/O context's executor; `strand`: a strand of it, where everything here runs.
  Connection(boost::asio::any_io_executor io, boost::asio::any_io_executor strand,
             ConnectOptions options);
  ~Connection();

  const boost::asio::any_io_executor& executor() const noexcept { return strand_; }
  const boost::asio::any_io_executor& io_executor() const noexcept { return io_; }
  int server_version() const noexcept { return server_version_; }
  int client_id() const noexcept { return client_id_; }
  const std::string& address() const noexcept { return address_; }
  bool is_open() const noexcept { return state_ == State::ready; }

  // TCP connect, handshake, START_API, up to NEXT_VALID_ID, each within its deadline; then the
  // reader and the heartbeat run. On failure (or cancellation) the socket is closed.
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
  // See Client::on_closed.
  void on_closed(std::function<void(const Error&)> hook);

 private:
  enum class State { idle, handshake, ready, closing, closed };

  static boost::asio::awaitable<void> read_loop(std::shared_ptr<Connection> self);
  static boost::asio::awaitable<void> write_loop(std::shared_ptr<Connection> self);
  static boost::asio::awaitable<void> heartbeat(std::shared_ptr<Connection> self);
  // Hands a connection-wide pause or resumption to every running stream, and keeps the pauses
  // in effect for the streams that start later.
  void broadcast_notice(const wire::ErrMsg& notice);
  // Forgets the pauses of `family` in effect (of one farm only, when `farm` is given).
  void forget_pauses(PauseFamily family, std::optional<std::string_view> farm);
  boost::asio::awaitable<Result<void>> handshake(int client_id);
  boost::asio::awaitable<Result<wire::Frame>> next_frame_in_handshake();
  // Hands one frame to the route it is for: a depth row undecoded when it can, anything else
  // decoded. When that route's queue is full it does nothing and returns the route to wait for.
  // Inlined into dispatch_buffered's loop: a row's way then takes no call of its own.
  [[gnu::always_inline]] std::shared_ptr<Route> dispatch(wire::Frame frame);
  // The rest of dispatch, for what is not a depth row taken as it is: the frame decoded, then
  // routed. Out of line, as its frame holds a decoded message of any kind (2 KB).
  [[gnu::noinline]] std::shared_ptr<Route> dispatch_message(wire::Frame frame);
  // Dispatches the whole frames the framer holds, the one held back first. Returns the route that
  // had no room for a frame, which is held back for the next call; nullptr once every frame is
  // handed over, or when the stream is broken (the connection is then closed). A plain function,
  // not part of the reader's coroutine: its locals stay in registers rather than in the
  // coroutine's frame.
  std::shared_ptr<Route> dispatch_buffered();
  void route(wire::ServerMessage& message);
  Route* route_of(int request_id);
  // Wakes the consumers of everything handed over since the last flush.
  void flush_routes();
  void forget_if_done(int request_id);
  void on_connection_error(const wire::ErrMsg& error);
  void start_writer();
  // Closes the socket and ends every request with `why`; logged unless the close was asked for.
  void close_now(const Error& why);
  void close_socket();

  boost::asio::any_io_executor io_;
  boost::asio::any_io_executor strand_;
  const ConnectOptions options_;
  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer heartbeat_timer_;
  // Liveness for the heartbeat: the time of the last socket read, and whether the reader is
  // holding off (a full queue), when the server cannot be heard but is not silent either.
  std::chrono::steady_clock::time_point last_heard_;
  bool waiting_for_room_ = false;
  bool error_text_cut_noted_ = false;
  wire::Framer framer_;
  // A frame whose route had no room, still in the framer's buffer (which is idle meanwhile).
  std::optional<wire::Frame> held_frame_;
  wire::DepthRowPeek peek_row_;
  std::string address_;
  int client_id_ = 0;
  int server_version_ = 0;
  State state_ = State::idle;

  std::string out_;
  bool writing_ = false;

  int next_request_id_ = 1;
  std::map<int, std::shared_ptr<Route>> routes_;
  // Request ids waiting for their CURRENT_TIME, oldest first; kHeartbeatProbe for the heartbeat's.
  std::deque<int> barriers_;
  std::vector<wire::ErrMsg> pauses_;  // connection-wide pauses in effect, one a family or farm
  static constexpr std::size_t kPauseLimit = 64;
  static constexpr int kHeartbeatProbe = -1;
  boost::asio::cancellation_signal reader_stop_;  // ends the reader's wait for room at a close
  std::vector<std::function<void(const Error&)>> closed_hooks_;
  NoticeThrottle notice_log_;  // connection-wide notices
  std::optional<Error> closed_why_;
};

template <class Message>
Result<void> Connection::send(const Message& message, const char* what) {
  if (state_ != State::ready) return client_error(Errc::NotConnected, what);
  if (auto encoded = wire::encode(out_, message, server_version_); !encoded) {
    return Error{make_error_code(Errc::RequestNotSent),
                 std::string(what) + ": " + encoded.error().message()};
  }
  start_writer();
  return {};
}

}  // namespace varnel::ibkr::detail
