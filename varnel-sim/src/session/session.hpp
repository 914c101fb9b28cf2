#pragma once
// One client connection of the simulator: the protocol's side of it (handshake, START_API, the
// request loop) and its life until the socket closes. Internal to the server.
//
// Single-threaded: everything runs on the io_context's one thread. The session lives as long as
// one of its coroutines holds it. Its parts live inside it and reach each other through it: the
// output (Outbox), the streams (Subscriptions, streams.hpp), the requests (Requests), the fault
// knobs (ConnectionFaults) and the replay's side (ReplayFeed).

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <varnel/ibkr_wire/dispatch.hpp>
#include <varnel/ibkr_wire/framer.hpp>

#include "faults/connection_faults.hpp"
#include "replay/replay_feed.hpp"
#include "server/book_dump.hpp"
#include "server/server_shared.hpp"
#include "session/detail.hpp"
#include "session/outbox.hpp"
#include "session/requests.hpp"
#include "session/subscriptions.hpp"

namespace varnel::sim {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(boost::asio::ip::tcp::socket socket, std::shared_ptr<ServerShared> shared,
          int connection_number);
  static void start(const std::shared_ptr<Session>& session);
  // Closes the socket at once and ends every stream; records the end in the dump.
  void finish();
  // The simulated restart: frees the client id, writes what is queued, then closes.
  void close_for_restart();
  // Starts an orderly close: no more output is queued, what is queued is written, then the
  // socket's sending side is shut down; the socket closes when the peer does (or after 2 s).
  void begin_close(std::string_view why);

  // For the parts.
  ServerShared& shared() noexcept { return *shared_; }
  const FaultPlan& plan() const noexcept { return shared_->options.faults; }
  int number() const noexcept { return connection_number_; }
  int version() const noexcept { return version_; }
  // After START_API.
  ConnectionRecord& record() noexcept { return *record_; }
  bool closing() const noexcept { return closing_; }
  boost::asio::any_io_executor executor() { return socket_.get_executor(); }
  Outbox& out() noexcept { return out_; }
  Subscriptions& streams() noexcept { return streams_; }
  ConnectionFaults& faults() noexcept { return faults_; }
  ReplayFeed& replay() noexcept { return replay_; }
  // Queues an ERR_MSG, unless the connection is closing or silent.
  void error(int id, int code, std::string_view text);
  // Everything that waits for room in the output, or for the end, looks again.
  void wake_waiters();

 private:
  static boost::asio::awaitable<void> run(std::shared_ptr<Session> self);
  static boost::asio::awaitable<void> writer(std::shared_ptr<Session> self);
  static boost::asio::awaitable<void> closer(std::shared_ptr<Session> self);

  boost::asio::awaitable<void> serve();
  // Each step gives false when the connection is ending.
  boost::asio::awaitable<bool> handshake();
  boost::asio::awaitable<bool> start_session();
  boost::asio::awaitable<void> requests();
  // The next decodable request; nothing at the end of the connection. An undecodable one is
  // answered with 320 (dropped with a log line before START_API).
  boost::asio::awaitable<std::optional<ibkr::wire::ClientMessage>> next_request();
  boost::asio::awaitable<bool> read_more();
  boost::asio::awaitable<void> drain();
  // Waits for room in the queue before the next request is read (not on a silent connection).
  boost::asio::awaitable<bool> wait_for_space();

  boost::asio::ip::tcp::socket socket_;
  std::shared_ptr<ServerShared> shared_;
  int connection_number_;
  int version_ = 0;
  std::int32_t client_id_ = 0;
  bool id_held_ = false;
  bool closing_ = false;
  bool read_ended_ = false;  // EOF or a read error was seen
  bool finished_ = false;
  std::shared_ptr<ConnectionRecord> record_;
  ibkr::wire::Framer framer_;
  boost::asio::steady_timer linger_;  // the longest a close waits for the peer
  detail::Wake request_room_;         // the request reader's: room in the queue, or the end

  Outbox out_;
  Subscriptions streams_;
  ConnectionFaults faults_;
  ReplayFeed replay_;
  Requests requests_;
};

}  // namespace varnel::sim
