/*
 * Turns a symbol into a queue of trade updates. subscribe_trades makes the queue, starts a
 * detached coroutine on the client's executor and returns the receiving end without waiting for
 * TWS to accept the request. The coroutine subscribes, then forwards the stream until it ends or
 * the receiver is gone. A refused subscription is therefore not returned to the caller; it is
 * logged.
 */
#include "varnel/ibkr/trade_subscription.hpp"

#include <boost/asio/co_spawn.hpp>
#include <string>
#include <utility>
#include <vector>

#include "log.hpp"
#include "stream_task.hpp"
#include "varnel/ibkr_wire/contract.hpp"

namespace varnel::ibkr {
namespace {

using boost::asio::awaitable;

// False when the stream ended, true when the receiver is gone.
awaitable<bool> forward_trades(TickStream& stream, RecordSender<TradeUpdate>& sender,
                               const std::string& symbol) {
  // Returning false without appending is what makes forward_stream pass the item to on_event. The
  // exchange text is moved out of the tick, so the item must not be read again after it became a
  // record.
  const auto to_record = [](TickItem& item, std::vector<TradeUpdate>& records) {
    auto* tick = std::get_if<wire::TickByTick>(&item);
    if (tick == nullptr) return false;
    records.push_back(make_trade_update(tick->time, tick->price, tick->size,
                                      std::move(tick->exchange)));
    return true;
  };
  const auto on_event = [&symbol, log = detail::log()](TickItem& item,
                                                       std::vector<TradeUpdate>&) {
    // Relies on each item that is not a tick being an Error: std::get throws on any other
    // alternative, which would end the task.
    log->warn("Trade tick error for {}: {}", symbol, std::get<Error>(item).message());
  };
  return detail::forward_stream(stream, sender, to_record, on_event);
}

// The parameters are taken by value because the coroutine outlives the call that starts it. Its
// frame owns them, and the shared_ptr keeps the client alive while the task runs.
awaitable<void> trade_task(std::string symbol, std::shared_ptr<Client> client,
                           wire::Contract contract, RecordSender<TradeUpdate> sender) {
  const auto log = detail::log();
  auto requested = co_await client->request_tick_by_tick(std::move(contract), "AllLast", 0, false);
  if (!requested) {
    log->error("Failed to subscribe to trades for {}: {}", symbol, requested.error().message());
    co_return;
  }
  TickStream stream = std::move(*requested);
  log->info("Trade tick subscription active for {}", symbol);
  if (co_await forward_trades(stream, sender, symbol)) {
    log->debug("Trade receiver dropped for {}", symbol);
  }
  log->warn("Trade tick stream ended for {}", symbol);
}

}  // namespace

RecordReceiver<TradeUpdate> subscribe_trades(const std::shared_ptr<Client>& client,
                                             std::string_view symbol) {
  wire::Contract contract = wire::stock_contract(symbol);
  auto [sender, receiver] = make_record_queue<TradeUpdate>(client->io_executor(), kStreamQueueCapacity);
  detail::log()->info("Subscribing to tick-by-tick trades for {}", symbol);
  boost::asio::co_spawn(client->executor(),
                        trade_task(std::string(symbol), client, std::move(contract), std::move(sender)),
                        detail::LogTaskFailure{"Trade tick task for " + std::string(symbol)});
  // A structured binding is not moved implicitly on return, so the std::move is needed.
  return std::move(receiver);
}

}  // namespace varnel::ibkr
