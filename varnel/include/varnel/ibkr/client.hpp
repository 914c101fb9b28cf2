#pragma once
// The TWS socket-API client: one connection to TWS or IB Gateway, shared by reference count
// among the requests that run on it at the same time.
//
// Threads: the client lives on its own strand (executor()); the connect and request functions may
// be awaited from any executor. A Stream, once handed out, must be used on executor() only.
// Ownership: every Stream holds the client; the connection closes (after writing what is still
// queued, cancels included) when the last shared_ptr<Client> is gone.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "varnel/ibkr/error.hpp"
#include "varnel/async/parked_wait.hpp"
#include "varnel/ibkr_wire/contract.hpp"
#include "varnel/ibkr_wire/server_messages.hpp"

namespace varnel::ibkr {

class Client;

namespace detail {

using async::install_cancellation;
using async::ParkedWait;
using async::WaitHandler;
using async::WaitSignature;

class Connection;
template <class Item>
class StreamState;
}  // namespace detail

// A message TWS sent for one request with a code from 2100 to 2199 (a warning; the stream goes on).
struct Notice {
  int code = 0;
  std::string text;
  bool operator==(const Notice&) const = default;
};

// Items of a market-depth stream: a plain row, a Level II row, a notice, or an error. Errors
// keep the server's code (Error::code in tws_category(), e.g. 317 for a reset of the depth
// table) and words; the client's own (connection lost) are in client_category().
using DepthItem = std::variant<wire::MarketDepth, wire::MarketDepthL2, Notice, Error>;
// Items of a tick-by-tick stream: a trade tick or an error.
using TickItem = std::variant<wire::TickByTick, Error>;

// The items of one subscription, in the order TWS sent them. It ends when TWS ends the
// subscription (an error that ends it is delivered as the last item), when the connection drops,
// or when TWS reports 1101 (its market data was lost). Destroying the stream cancels the
// subscription at TWS (when the connection is still up).
template <class Item>
class Stream {
 public:
  Stream() = default;
  Stream(Stream&&) noexcept = default;
  Stream& operator=(Stream&& other) noexcept;
  ~Stream();

  explicit operator bool() const noexcept { return static_cast<bool>(state_); }
  int request_id() const noexcept;

  // Appends every waiting item to `out`, oldest first; returns how many. Never waits.
  std::size_t try_take(std::vector<Item>& out);
  // True once the stream has ended and every item has been taken.
  bool finished() const noexcept;

  // Completes (success) when an item is waiting or the stream has ended; operation_aborted when
  // cancelled (per-operation cancellation). Fits make_parallel_group.
  template <class Token>
  auto async_wait(Token&& token) {
    return boost::asio::async_initiate<Token, detail::WaitSignature>(
        [state = state_](detail::WaitHandler handler) { park(state, std::move(handler)); }, token);
  }

 private:
  friend class Client;
  Stream(std::shared_ptr<Client> client, std::shared_ptr<detail::StreamState<Item>> state);
  static void park(const std::shared_ptr<detail::StreamState<Item>>& state,
                   detail::WaitHandler handler);
  void release() noexcept;

  std::shared_ptr<Client> client_;
  std::shared_ptr<detail::StreamState<Item>> state_;
};

using DepthStream = Stream<DepthItem>;
using TickStream = Stream<TickItem>;

class Client : public std::enable_shared_from_this<Client> {
 public:
  // Connects to `address` ("host:port"; the host is used exactly as given) as `client_id`: TCP,
  // the "API\0" opening with versions 176..200, the server's reply (a version outside that range
  // is refused), START_API; done once TWS has sent NEXT_VALID_ID. Errors: TWS's own
  // (e.g. "TWS error 326: ... already in use ..."); a close before the session is ready gives
  // "The server may be rejecting connections from this host: early eof". No time limit.
  static boost::asio::awaitable<Result<std::shared_ptr<Client>>> connect(
      boost::asio::any_io_executor executor, std::string address, int client_id);

  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client();

  // The client's strand.
  const boost::asio::any_io_executor& executor() const noexcept;
  // The executor given to connect (the I/O context's, not a strand).
  const boost::asio::any_io_executor& io_executor() const noexcept;
  int client_id() const noexcept;
  int server_version() const noexcept;
  const std::string& address() const noexcept;

  // REQ_MKT_DEPTH. Completes once TWS has taken the request (its first item, or its answer to a
  // REQ_CURRENT_TIME sent right behind it, since TWS answers in order); a refusal that TWS sends
  // before that is the error. A refusal that comes later ends the stream instead.
  boost::asio::awaitable<Result<DepthStream>> request_market_depth(wire::Contract contract,
                                                                   int num_rows, bool smart_depth);
  // REQ_TICK_BY_TICK_DATA, started as request_market_depth.
  boost::asio::awaitable<Result<TickStream>> request_tick_by_tick(wire::Contract contract,
                                                                  std::string tick_type,
                                                                  int number_of_ticks,
                                                                  bool ignore_size);
  // REQ_CONTRACT_DATA: every match up to CONTRACT_DATA_END, or the error TWS answered with.
  boost::asio::awaitable<Result<std::vector<wire::ContractData>>> request_contract_details(
      wire::Contract contract);

 private:
  template <class>
  friend class Stream;
  explicit Client(std::shared_ptr<detail::Connection> connection);

  // These run on the strand.
  template <class Item>
  boost::asio::awaitable<Result<Stream<Item>>> await_start(
      std::shared_ptr<detail::StreamState<Item>> state);
  boost::asio::awaitable<Result<DepthStream>> depth_here(wire::Contract contract, int num_rows,
                                                         bool smart_depth);
  boost::asio::awaitable<Result<TickStream>> ticks_here(wire::Contract contract,
                                                        std::string tick_type,
                                                        int number_of_ticks, bool ignore_size);
  boost::asio::awaitable<Result<std::vector<wire::ContractData>>> contract_details_here(
      wire::Contract contract);

  std::shared_ptr<detail::Connection> connection_;
};

extern template class Stream<DepthItem>;
extern template class Stream<TickItem>;

}  // namespace varnel::ibkr
