/*
 * Turns requests to TWS into coroutines that do their work on the connection's strand and resume
 * the caller on its own executor. A public request builds a lazy inner coroutine and passes it to
 * on_strand, which runs it there and forwards cancellation. The inner coroutine takes an id, sends
 * the message, registers a route under that id and parks until the route wakes it. Depth and tick
 * requests end once the stream has started or been refused, while contract details wait for the
 * whole answer. Calls that return nothing, such as close and cancel, are only posted, so their
 * effect comes later.
 */
#include "varnel/ibkr/client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "connection.hpp"

namespace varnel::ibkr {
namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;

Client::Client(std::shared_ptr<detail::Connection> connection)
    : connection_(std::move(connection)) {}

namespace {

// Runs `task` on `strand` and hands the awaiting coroutine's cancellation to it through a signal
// that the posted cancel owns too. (Boost 1.81's co_spawn forwards a cancel from another strand
// by posting a raw pointer to a signal inside the awaiter's slot, which dangles when the task
// ends before the post runs: ThreadSanitizer saw it when a start or a lookup was cancelled.)
template <class T>
awaitable<T> on_strand(asio::any_io_executor strand, awaitable<T> task) {
  auto cancel = std::make_shared<asio::cancellation_signal>();
  // Apart from the slot() call: g++ 12 cannot type a co_await inside an expression here.
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  // An awaiter without a cancellation slot gives an unconnected one here; the task then runs
  // without a way to cancel it from outside.
  asio::cancellation_slot parent = state.slot();
  if (parent.is_connected()) {
    // This handler runs wherever the caller's cancel is emitted, so it only posts. The emit itself
    // happens on the strand, where the task installs and uses its own handlers.
    parent.assign([cancel, strand](asio::cancellation_type type) {
      asio::post(strand, [cancel, type] { cancel->emit(type); });
    });
  }
  // After every cancel already posted, the task's handler leaves the signal, on its strand.
  const auto done = [&] {
    // Clearing the parent slot first means no further cancel can be posted, so the clear posted
    // next comes after the last of them.
    if (parent.is_connected()) parent.clear();
    asio::post(strand, [cancel] { cancel->slot().clear(); });
  };
  try {
    T result = co_await asio::co_spawn(strand, std::move(task),
                                       asio::bind_cancellation_slot(cancel->slot(), use_awaitable));
    done();
    co_return result;
  } catch (...) {
    // The failure path needs the same cleanup: the parent slot would otherwise keep a handler for
    // a task that is over.
    done();
    throw;
  }
}

}  // namespace

Client::~Client() {
  close();
}

void Client::close() {
  // The posted lambda holds its own reference to the connection instead of `this`, so the shutdown
  // can still run after the destructor has returned.
  asio::post(connection_->executor(), [connection = connection_] { connection->shutdown(); });
}

awaitable<Result<std::shared_ptr<Client>>> Client::connect(asio::any_io_executor executor,
                                                           std::string address, int client_id,
                                                           ConnectOptions options) {
  const asio::any_io_executor strand = asio::make_strand(executor);
  auto connection = std::make_shared<detail::Connection>(executor, strand, options);
  // The awaiting coroutine's cancellation reaches the start.
  Result<void> opened = co_await on_strand(strand, connection->open(std::move(address), client_id));
  // On failure no Client is made, so nothing posts a shutdown; the local reference to the
  // connection simply goes.
  if (!opened) co_return opened.error();
  co_return std::shared_ptr<Client>(new Client(std::move(connection)));
}

void Client::cancel(int request_id) {
  // The release is still pending when this returns, and the route may receive more messages until
  // it runs. StreamCancel covers that gap by dropping its stream before it calls this.
  asio::post(connection_->executor(),
             [connection = connection_, request_id] { connection->release(request_id); });
}

void Client::on_closed(std::function<void(const Error&)> hook) {
  // The lambda is mutable so that the hook can be moved out of it. The hook is in place only once
  // the strand has run this, not on return.
  asio::post(connection_->executor(), [connection = connection_, hook = std::move(hook)]() mutable {
    connection->on_closed(std::move(hook));
  });
}

const asio::any_io_executor& Client::executor() const noexcept {
  return connection_->executor();
}
const asio::any_io_executor& Client::io_executor() const noexcept {
  return connection_->io_executor();
}
int Client::client_id() const noexcept {
  return connection_->client_id();
}
int Client::server_version() const noexcept {
  return connection_->server_version();
}
const std::string& Client::address() const noexcept {
  return connection_->address();
}

// Shared tail of the depth and tick requests. It must run on the strand, with the route already
// bound, since the id is read back from it, and the request already sent. There is no suspension
// between that send and add_route, so no other work on the strand can come between them.
awaitable<Result<int>> Client::start_stream(std::shared_ptr<StreamRoute> route) {
  detail::Connection& c = *connection_;
  const int id = route->request_id();
  c.add_route(id, route);
  c.send_barrier(id);
  // Named first: g++ 12 destroys a capturing lambda written inside a co_await expression twice.
  const auto park = [route](detail::WaitHandler handler) {
    // The coroutine sleeps until the route completes this handler; the refusal is meaningful only
    // after that.
    route->park_start_wait(std::move(handler));
  };
  co_await asio::async_initiate<decltype(use_awaitable), detail::WaitSignature>(park,
                                                                                use_awaitable);
  if (route->refusal()) {
    // Copied before the release, so the returned error does not depend on what the release does to
    // the route.
    const Error refusal = *route->refusal();
    c.release(id);
    co_return refusal;
  }
  co_return id;
}

awaitable<Result<int>> Client::depth_here(wire::Contract contract, int num_rows, bool smart_depth,
                                          std::shared_ptr<StreamRoute> route) {
  detail::Connection& c = *connection_;
  const int id = c.next_request_id();
  // The kind of cancel has to match the smart_depth flag sent below: request_depth passes true, so
  // its route is bound with SmartMarketDepth.
  route->bind(
      id, smart_depth ? StreamRoute::Cancel::SmartMarketDepth : StreamRoute::Cancel::MarketDepth,
      c.io_executor());
  auto sent = c.send(wire::ReqMktDepth{id, std::move(contract), num_rows, smart_depth, {}},
                     "REQ_MKT_DEPTH");
  if (!sent) {
    // The route hears of the failure as well as the caller. request_depth relies on this, as it
    // discards the error it gets back. No route was added yet, so there is nothing to release.
    route->not_sent(sent.error());
    co_return sent.error();
  }
  co_return co_await start_stream(std::move(route));
}

awaitable<Result<int>> Client::ticks_here(wire::Contract contract, std::string tick_type,
                                          int number_of_ticks, bool ignore_size,
                                          std::shared_ptr<StreamRoute> route) {
  detail::Connection& c = *connection_;
  const int id = c.next_request_id();
  route->bind(id, StreamRoute::Cancel::TickByTick, c.io_executor());
  auto sent = c.send(wire::ReqTickByTickData{id, std::move(contract), std::move(tick_type),
                                             number_of_ticks, ignore_size},
                     "REQ_TICK_BY_TICK_DATA");
  if (!sent) {
    route->not_sent(sent.error());
    co_return sent.error();
  }
  co_return co_await start_stream(std::move(route));
}

// Unlike the streams, this makes its own route, which gathers the answer and is released before
// the result is returned.
awaitable<Result<std::vector<wire::ContractData>>> Client::contract_details_here(
    wire::Contract contract) {
  detail::Connection& c = *connection_;
  const int id = c.next_request_id();
  wire::ReqContractData request;
  request.req_id = id;
  request.contract = std::move(contract);
  auto sent = c.send(request, "REQ_CONTRACT_DATA");
  if (!sent) co_return sent.error();
  auto route = std::make_shared<detail::ContractDetailsRoute>(c.io_executor());
  c.add_route(id, route);
  const auto park = [route](detail::WaitHandler handler) {
    route->park_done_wait(std::move(handler));
  };
  // With as_tuple a failed wait comes back as a value instead of an exception, so the release
  // below runs in both cases.
  constexpr auto kAsTuple = asio::as_tuple(use_awaitable);
  auto [ec] =
      co_await asio::async_initiate<decltype(kAsTuple), detail::WaitSignature>(park, kAsTuple);
  c.release(id);
  if (ec) co_return io_error(ec, "Contract details request");
  co_return route->take_result();
}

// The public requests hop onto the connection's strand and back.

awaitable<Result<int>> Client::request_market_depth(wire::Contract contract, int num_rows,
                                                    bool smart_depth,
                                                    std::shared_ptr<StreamRoute> route) {
  // The inner coroutine starts only once it is on the strand. It owns its arguments but refers to
  // this Client by pointer, so the caller must keep the Client alive until the request ends, as
  // request_depth does with its shared_ptr parameter.
  co_return co_await on_strand(
      executor(), depth_here(std::move(contract), num_rows, smart_depth, std::move(route)));
}

awaitable<Result<int>> Client::request_tick_by_tick(wire::Contract contract, std::string tick_type,
                                                    int number_of_ticks, bool ignore_size,
                                                    std::shared_ptr<StreamRoute> route) {
  co_return co_await on_strand(
      executor(), ticks_here(std::move(contract), std::move(tick_type), number_of_ticks,
                             ignore_size, std::move(route)));
}

awaitable<Result<std::vector<wire::ContractData>>> Client::request_contract_details(
    wire::Contract contract) {
  co_return co_await on_strand(executor(), contract_details_here(std::move(contract)));
}

}  // namespace varnel::ibkr
