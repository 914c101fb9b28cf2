#include "varnel/ibkr/client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "connection.hpp"

namespace varnel::ibkr {
namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;

// ------------------------------------------------------------------ Stream

template <class Item>
Stream<Item>::Stream(std::shared_ptr<Client> client,
                     std::shared_ptr<detail::StreamState<Item>> state)
    : client_(std::move(client)), state_(std::move(state)) {}

template <class Item>
Stream<Item>& Stream<Item>::operator=(Stream&& other) noexcept {
  if (this != &other) {
    release();
    client_ = std::move(other.client_);
    state_ = std::move(other.state_);
  }
  return *this;
}

template <class Item>
Stream<Item>::~Stream() {
  release();
}

template <class Item>
void Stream<Item>::release() noexcept {
  if (!state_) return;
  // Posted, like the client's own shutdown, so the cancel is queued before the socket closes.
  auto connection = client_->connection_;
  asio::post(connection->executor(),
             [connection, id = state_->request_id()] { connection->release(id); });
  state_.reset();
  client_.reset();
}

template <class Item>
int Stream<Item>::request_id() const noexcept {
  return state_ ? state_->request_id() : -1;
}

template <class Item>
std::size_t Stream<Item>::try_take(std::vector<Item>& out) {
  return state_ ? state_->try_take(out) : 0;
}

template <class Item>
bool Stream<Item>::finished() const noexcept {
  return !state_ || state_->finished();
}

template <class Item>
void Stream<Item>::park(const std::shared_ptr<detail::StreamState<Item>>& state,
                        detail::WaitHandler handler) {
  if (!state) {
    detail::ParkedWait now;
    now.park(std::move(handler), asio::any_io_executor(asio::system_executor()));
    return now.complete(asio::error::bad_descriptor);
  }
  state->park_items_wait(std::move(handler));
}

template class Stream<DepthItem>;
template class Stream<TickItem>;

// ------------------------------------------------------------------ Client

Client::Client(std::shared_ptr<detail::Connection> connection)
    : connection_(std::move(connection)) {}

Client::~Client() {
  asio::post(connection_->executor(), [connection = connection_] { connection->shutdown(); });
}

awaitable<Result<std::shared_ptr<Client>>> Client::connect(asio::any_io_executor executor,
                                                           std::string address, int client_id) {
  const asio::any_io_executor strand = asio::make_strand(executor);
  auto connection = std::make_shared<detail::Connection>(executor, strand);
  Result<void> opened =
      co_await asio::co_spawn(strand, connection->open(std::move(address), client_id), use_awaitable);
  if (!opened) co_return opened.error();
  co_return std::shared_ptr<Client>(new Client(std::move(connection)));
}

const asio::any_io_executor& Client::executor() const noexcept { return connection_->executor(); }
const asio::any_io_executor& Client::io_executor() const noexcept {
  return connection_->io_executor();
}
int Client::client_id() const noexcept { return connection_->client_id(); }
int Client::server_version() const noexcept { return connection_->server_version(); }
const std::string& Client::address() const noexcept { return connection_->address(); }

template <class Item>
awaitable<Result<Stream<Item>>> Client::await_start(std::shared_ptr<detail::StreamState<Item>> state) {
  detail::Connection& c = *connection_;
  const int id = state->request_id();
  state->set_on_drained([weak = std::weak_ptr<detail::Connection>(connection_)] {
    if (auto connection = weak.lock()) connection->wake_reader();
  });
  c.add_route(id, state);
  c.send_barrier(id);
  // Named first: g++ 12 destroys a capturing lambda written inside a co_await expression twice.
  const auto park = [state](detail::WaitHandler handler) { state->park_start_wait(std::move(handler)); };
  co_await asio::async_initiate<decltype(use_awaitable), detail::WaitSignature>(park, use_awaitable);
  if (state->refusal()) {
    const Error refusal = *state->refusal();
    c.release(id);
    co_return refusal;
  }
  co_return Stream<Item>(shared_from_this(), std::move(state));
}

awaitable<Result<DepthStream>> Client::depth_here(wire::Contract contract, int num_rows,
                                                  bool smart_depth) {
  detail::Connection& c = *connection_;
  const int id = c.next_request_id();
  auto sent = c.send(wire::ReqMktDepth{id, std::move(contract), num_rows, smart_depth, {}},
                     "REQ_MKT_DEPTH");
  if (!sent) co_return sent.error();
  co_return co_await await_start<DepthItem>(
      std::make_shared<detail::DepthState>(id, smart_depth, c.io_executor()));
}

awaitable<Result<TickStream>> Client::ticks_here(wire::Contract contract, std::string tick_type,
                                                 int number_of_ticks, bool ignore_size) {
  detail::Connection& c = *connection_;
  const int id = c.next_request_id();
  auto sent = c.send(wire::ReqTickByTickData{id, std::move(contract), std::move(tick_type),
                                             number_of_ticks, ignore_size},
                     "REQ_TICK_BY_TICK_DATA");
  if (!sent) co_return sent.error();
  co_return co_await await_start<TickItem>(std::make_shared<detail::TickState>(id, c.io_executor()));
}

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
  const auto park = [route](detail::WaitHandler handler) { route->park_done_wait(std::move(handler)); };
  co_await asio::async_initiate<decltype(use_awaitable), detail::WaitSignature>(park, use_awaitable);
  c.release(id);
  co_return route->take_result();
}

// The public requests hop onto the connection's strand and back.

awaitable<Result<DepthStream>> Client::request_market_depth(wire::Contract contract, int num_rows,
                                                            bool smart_depth) {
  co_return co_await asio::co_spawn(executor(), depth_here(std::move(contract), num_rows, smart_depth),
                                    use_awaitable);
}

awaitable<Result<TickStream>> Client::request_tick_by_tick(wire::Contract contract,
                                                           std::string tick_type,
                                                           int number_of_ticks, bool ignore_size) {
  co_return co_await asio::co_spawn(
      executor(), ticks_here(std::move(contract), std::move(tick_type), number_of_ticks, ignore_size),
      use_awaitable);
}

awaitable<Result<std::vector<wire::ContractData>>> Client::request_contract_details(
    wire::Contract contract) {
  co_return co_await asio::co_spawn(executor(), contract_details_here(std::move(contract)),
                                    use_awaitable);
}

}  // namespace varnel::ibkr
