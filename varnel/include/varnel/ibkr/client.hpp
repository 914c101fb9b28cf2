#pragma once
// The TWS socket-API client: one connection to TWS or IB Gateway, shared by reference count
// among the requests that run on it at the same time.
//
// Threads: the client lives on its own strand (executor()); the connect and request functions may
// be awaited from any executor, and a stream's route is called on executor() only.
// Ownership: a running stream's consumer holds the client; the connection closes (after writing
// what is still queued, cancels included) when the last shared_ptr<Client> is gone.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "varnel/async/parked_wait.hpp"
#include "varnel/ibkr/error.hpp"
#include "varnel/ibkr/route.hpp"
#include "varnel/ibkr_wire/contract.hpp"
#include "varnel/ibkr_wire/server_messages.hpp"

namespace varnel::ibkr {

class Client;

// Deadlines of a connection start, and the heartbeat of a running connection.
struct ConnectOptions {
  std::chrono::milliseconds connect_timeout{5000};     // TCP connect (name lookup included)
  std::chrono::milliseconds handshake_timeout{10000};  // the server's reply up to NEXT_VALID_ID
  // After `heartbeat_idle` without a byte from the server, REQ_CURRENT_TIME is sent; when nothing
  // at all arrives for `heartbeat_late` after it, the streams get a kHeartbeatLate notice, and
  // when nothing has come `heartbeat_answer` after the probe the connection counts as lost.
  // Zero idle: no heartbeat. A silent peer is stale 3 s after its last byte, lost 5 s later.
  std::chrono::milliseconds heartbeat_idle{2000};
  std::chrono::milliseconds heartbeat_late{1000};
  std::chrono::milliseconds heartbeat_answer{6000};
};

namespace detail {
using async::ParkedWait;
using async::WaitHandler;
using async::WaitSignature;
class Connection;
}  // namespace detail

class Client : public std::enable_shared_from_this<Client> {
 public:
  // Connects to `address` ("host:port"; the host is used exactly as given) as `client_id`: TCP,
  // the "API\0" opening with versions 176..200, the server's reply (a version outside that range
  // is refused), START_API; done once TWS has sent NEXT_VALID_ID. Errors: TWS's own
  // (e.g. "TWS error 326: ... already in use ...", code tws_error_code(326)); a close before the
  // session is ready gives "The server may be rejecting connections from this host: early eof"
  // (Errc::EarlyEof); a deadline of `options` that passes gives Errc::TimedOut, naming what did
  // not arrive. Cancellable (per-operation cancellation of the awaiting coroutine): nothing of
  // the attempt keeps running. The client's strand is a strand of `executor`: give the strand
  // of a larger task to have the client's work serialised with it.
  static boost::asio::awaitable<Result<std::shared_ptr<Client>>> connect(
      boost::asio::any_io_executor executor, std::string address, int client_id,
      ConnectOptions options = {});

  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client();

  // Ends the connection now for everyone that holds it: every request ends (a start or a lookup
  // that waits completes), what is queued is written (cancels included), the socket closes.
  void close();

  // Cancels the request `request_id` (a stream's, as its start returned it): the connection
  // forgets it and sends its cancel while connected; its route ends as when its owner lets go.
  // Any thread.
  void cancel(int request_id);

  // Runs `hook` on the client's strand once the connection has closed, whatever closed it (at
  // once when it has already), with why: an owner learns of a loss even while no stream runs.
  void on_closed(std::function<void(const Error&)> hook);

  // The client's strand.
  const boost::asio::any_io_executor& executor() const noexcept;
  // The executor given to connect (the I/O context's, not a strand).
  const boost::asio::any_io_executor& io_executor() const noexcept;
  int client_id() const noexcept;
  int server_version() const noexcept;
  const std::string& address() const noexcept;

  // REQ_MKT_DEPTH, whose messages the reader hands to `route` on the client's strand as it
  // decodes them. Completes with the request id once TWS has taken the request (its first item,
  // or its answer to a REQ_CURRENT_TIME sent right behind it, since TWS answers in order); a
  // refusal that TWS sends before that is the error (the route heard it through on_refused). A
  // refusal that comes later ends the stream instead. The stream runs until cancel() or the
  // connection's end: its owner (the feed session) holds the client meanwhile and cancels it when
  // its own consumer lets go.
  boost::asio::awaitable<Result<int>> request_market_depth(wire::Contract contract, int num_rows,
                                                           bool smart_depth,
                                                           std::shared_ptr<StreamRoute> route);
  // REQ_TICK_BY_TICK_DATA, started as request_market_depth.
  boost::asio::awaitable<Result<int>> request_tick_by_tick(wire::Contract contract,
                                                           std::string tick_type,
                                                           int number_of_ticks, bool ignore_size,
                                                           std::shared_ptr<StreamRoute> route);
  // REQ_CONTRACT_DATA: the first match (the others are read and dropped: only the first is ever
  // used) once CONTRACT_DATA_END came, none for an empty answer, or the error TWS answered with.
  // No deadline of its own; cancellable.
  boost::asio::awaitable<Result<std::vector<wire::ContractData>>> request_contract_details(
      wire::Contract contract);

 private:
  explicit Client(std::shared_ptr<detail::Connection> connection);

  // These run on the strand.
  boost::asio::awaitable<Result<int>> start_stream(std::shared_ptr<StreamRoute> route);
  boost::asio::awaitable<Result<int>> depth_here(wire::Contract contract, int num_rows,
                                                 bool smart_depth,
                                                 std::shared_ptr<StreamRoute> route);
  boost::asio::awaitable<Result<int>> ticks_here(wire::Contract contract, std::string tick_type,
                                                 int number_of_ticks, bool ignore_size,
                                                 std::shared_ptr<StreamRoute> route);
  boost::asio::awaitable<Result<std::vector<wire::ContractData>>> contract_details_here(
      wire::Contract contract);

  std::shared_ptr<detail::Connection> connection_;
};

}  // namespace varnel::ibkr
