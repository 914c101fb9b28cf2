/*
 * Subscribes to the trades of one symbol and returns the reading end of a record queue at once,
 * before TWS has answered. The queue's sender is moved into a sink with a translator, and a
 * coroutine spawned on the client's strand carries that sink into the request. From then on the
 * client feeds the sink, where trades become records and errors become log lines. The caller gets
 * no error value: a refusal is only logged.
 */
#include "varnel/feed/trade_subscription.hpp"

#include <boost/asio/co_spawn.hpp>
#include <string>
#include <utility>
#include <vector>

#include "item_records.hpp"
#include "log_task_failure.hpp"
#include "varnel/ibkr/log.hpp"
#include "varnel/ibkr/sink.hpp"
#include "varnel/ibkr_wire/contract.hpp"

namespace varnel::feed {
namespace {

using boost::asio::awaitable;
namespace wire = ibkr::wire;

// What the trade stream's items become, on the client's strand.
struct TradeTranslate {
  std::string symbol;
  std::shared_ptr<spdlog::logger> log = ibkr::logger();

  bool record(ibkr::TickItem& item, std::vector<TradeUpdate>& out) const {
    return detail::append_trade(item, out);
  }
  void event(ibkr::TickItem& item, std::vector<TradeUpdate>&) const {
    // std::get throws on any other alternative, so only error items may come here; trades belong
    // to record().
    log->warn("Trade tick error for {}: {}", symbol, std::get<ibkr::Error>(item).message());
  }
  void started() const { log->info("Trade tick subscription active for {}", symbol); }
  void refused(const ibkr::Error& why) const {
    log->error("Failed to subscribe to trades for {}: {}", symbol, why.message());
  }
  void ended(const ibkr::Error* why) const {
    if (why == nullptr) log->debug("Trade receiver dropped for {}", symbol);
    log->warn("Trade tick stream ended for {}", symbol);
  }
};

// Symbol and client are taken by value: the coroutine's frame owns them, so they outlast the
// caller's arguments across the awaits.
awaitable<void> request_trades(std::string symbol, std::shared_ptr<ibkr::Client> client,
                               std::unique_ptr<ibkr::Sink<ibkr::TickItem>> sink) {
  // Completes when the start is confirmed or refused, not when the stream ends; the sink goes on
  // delivering after this coroutine is gone.
  auto requested = co_await client->request_tick_by_tick(wire::stock_contract(symbol), "AllLast", 0,
                                                         false, std::move(sink));
  (void)requested;  // a refusal was logged by the sink, in the stream's order
}

}  // namespace

ibkr::RecordReceiver<TradeUpdate> subscribe_trades(const std::shared_ptr<ibkr::Client>& client,
                                                   std::string_view symbol) {
  auto [sender, receiver] =
      ibkr::make_record_queue<TradeUpdate>(client->io_executor(), ibkr::kStreamQueueCapacity);
  auto sink = std::make_unique<ibkr::QueueSink<ibkr::TickItem, TradeUpdate, TradeTranslate>>(
      std::move(sender), TradeTranslate{std::string(symbol)});
  ibkr::logger()->info("Subscribing to tick-by-tick trades for {}", symbol);
  // symbol is only a view, and the task may still run after this function has returned, so it gets
  // a string of its own.
  boost::asio::co_spawn(client->executor(),
                        request_trades(std::string(symbol), client, std::move(sink)),
                        detail::LogTaskFailure{"Trade tick task for " + std::string(symbol)});
  // A structured binding is not moved implicitly on return, so the move has to be spelled out.
  return std::move(receiver);
}

}  // namespace varnel::feed
