/*
 * Turns a market depth request for one stock into a queue of depth records. subscribe_depth hands
 * back the receiving end at once, while a coroutine on the client's executor sends the request and
 * then forwards the stream until it ends or the receiver is gone. Rows become updates, notices and
 * errors go to the log, and error 317 also puts a reset into the batch.
 */
#include "varnel/ibkr/depth_subscription.hpp"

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

// A new record at the end of `records`, by the rules of book::make_depth_update, built in its
// place: this runs for every row of a flood.
book::DepthUpdate& append_update(std::vector<DepthRecord>& records, std::int32_t position,
                                 int operation_code, int side_code, double price, double size) {
  // The reference points into the vector, so it holds only until the next append to `records`.
  auto& update =
      std::get<book::DepthUpdate>(records.emplace_back(std::in_place_type<book::DepthUpdate>));
  update.position = position;
  update.operation = book::operation_from_code(operation_code);
  update.side = book::side_from_code(side_code);
  update.price = price;
  update.size = book::size_from_broker(size);
  return update;
}

// False when the stream ended, true when the receiver is gone.
awaitable<bool> forward_depth(DepthStream& stream, RecordSender<DepthRecord>& sender,
                              const std::string& symbol) {
  // False, with nothing appended, for an item that is not a row; on_event deals with those.
  const auto to_record = [](DepthItem& item, std::vector<DepthRecord>& records) {
    if (auto* row = std::get_if<wire::MarketDepthL2>(&item)) {
      // The market maker is moved out of the item, so nothing may read it there afterwards.
      append_update(records, row->position, row->operation, row->side, row->price, row->size)
          .market_maker = std::move(row->market_maker);
      return true;
    }
    if (auto* plain = std::get_if<wire::MarketDepth>(&item)) {
      append_update(records, plain->position, plain->operation, plain->side, plain->price,
                    plain->size);
      return true;
    }
    return false;
  };
  const auto on_event = [&symbol, log = detail::log()](DepthItem& item,
                                                       std::vector<DepthRecord>& batch) {
    if (const auto* notice = std::get_if<Notice>(&item)) {
      log->warn("Depth notice for {}: {}", symbol, notice->text);
    } else if (const auto* error = std::get_if<Error>(&item)) {
      log->warn("Depth error for {}: {}", symbol, error->message());
      // TWS emptied its table and sends it again: the consumer must empty its book between
      // the old rows and the new ones.
      if (error->code == tws_error_code(317)) batch.push_back(DepthReset{});
    }
  };
  // A plain function, not a coroutine: both lambdas are gone once it returns the awaitable, so
  // forward_stream must hold its own copies. `symbol` is captured by reference and lives in
  // depth_task's frame.
  return detail::forward_stream(stream, sender, to_record, on_event);
}

// Parameters are taken by value because subscribe_depth returns while this still runs; the
// shared_ptr keeps the client alive until then.
awaitable<void> depth_task(std::string symbol, std::shared_ptr<Client> client,
                           wire::Contract contract, std::int32_t num_rows,
                           RecordSender<DepthRecord> sender) {
  const auto log = detail::log();
  auto requested = co_await client->request_market_depth(std::move(contract), num_rows, true);
  // The caller already holds the receiver, so a refusal can only be logged; the sender is
  // destroyed with this coroutine.
  if (!requested) {
    log->error("Failed to subscribe to market depth for {}: {}", symbol, requested.error().message());
    co_return;
  }
  DepthStream stream = std::move(*requested);
  log->info("Market depth subscription active for {}", symbol);
  if (co_await forward_depth(stream, sender, symbol)) {
    log->debug("Depth receiver dropped for {}", symbol);
  }
  log->warn("Market depth stream ended for {}", symbol);
}

}  // namespace

RecordReceiver<DepthRecord> subscribe_depth(const std::shared_ptr<Client>& client,
                                            std::string_view symbol, std::int32_t num_rows) {
  wire::Contract contract = wire::stock_contract(symbol);
  auto [sender, receiver] = make_record_queue<DepthRecord>(client->io_executor(), kStreamQueueCapacity);
  detail::log()->info("Subscribing to market depth for {} ({} rows, smart_depth=true)", symbol,
                      num_rows);
  boost::asio::co_spawn(client->executor(),
                        depth_task(std::string(symbol), client, std::move(contract), num_rows,
                                   std::move(sender)),
                        detail::LogTaskFailure{"Market depth task for " + std::string(symbol)});
  // A structured binding is not moved implicitly on return, hence the explicit move.
  return std::move(receiver);
}

}  // namespace varnel::ibkr
