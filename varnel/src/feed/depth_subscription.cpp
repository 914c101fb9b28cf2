/*
 * Opens a market depth stream for a symbol and hands the caller the receiving end of a record
 * queue. subscribe_depth gives the queue's sender to a sink that translates items through
 * DepthTranslate, then starts a detached coroutine on the client's executor to make the request.
 * It returns without waiting for the outcome, so a refusal shows up in the log and not as a return
 * value.
 */
#include "varnel/feed/depth_subscription.hpp"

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

// What the depth stream's items become. Runs on the client's strand, for every row of a flood.
struct DepthTranslate {
  std::string symbol;
  std::shared_ptr<spdlog::logger> log = ibkr::logger();

  // The item is mutable so that the market maker's string can be moved out of an L2 row.
  bool record(ibkr::DepthItem& item, std::vector<DepthRecord>& out) const {
    return detail::append_update(item, out);
  }
  // Accepts L2 rows only; a plain MarketDepth item returns false here, though the overload above
  // converts it.
  bool record(const ibkr::DepthItem& item, std::string_view name,
              std::vector<DepthRecord>& out) const {
    return detail::append_update(item, name, out);
  }
  void event(ibkr::DepthItem& item, std::vector<DepthRecord>& more) const {
    if (const auto* notice = std::get_if<ibkr::Notice>(&item)) {
      log->warn("Depth notice for {}: {}", symbol, notice->text);
    } else if (const auto* error = std::get_if<ibkr::Error>(&item)) {
      log->warn("Depth error for {}: {}", symbol, error->message());
      // TWS emptied its table and sends it again: the consumer must empty its book between
      // the old rows and the new ones.
      if (error->code == ibkr::tws_error_code(317)) more.push_back(DepthReset{});
    }
  }
  void started() const { log->info("Market depth subscription active for {}", symbol); }
  void refused(const ibkr::Error& why) const {
    log->error("Failed to subscribe to market depth for {}: {}", symbol, why.message());
  }
  void ended(const ibkr::Error* why) const {
    // A null reason adds the debug line; the warning follows in both cases.
    if (why == nullptr) log->debug("Depth receiver dropped for {}", symbol);
    log->warn("Market depth stream ended for {}", symbol);
  }
};

// Parameters are taken by value because the coroutine outlives the call that starts it: views or
// references could dangle, and the shared pointer keeps the client alive during the request.
awaitable<void> request_depth(std::string symbol, std::shared_ptr<ibkr::Client> client,
                              std::int32_t num_rows, std::unique_ptr<ibkr::Sink<ibkr::DepthItem>> sink) {
  auto requested = co_await client->request_market_depth(wire::stock_contract(symbol), num_rows,
                                                         true, std::move(sink));
  (void)requested;  // a refusal was logged by the sink, in the stream's order
}

}  // namespace

ibkr::RecordReceiver<DepthRecord> subscribe_depth(const std::shared_ptr<ibkr::Client>& client,
                                                  std::string_view symbol, std::int32_t num_rows) {
  auto [sender, receiver] =
      ibkr::make_record_queue<DepthRecord>(client->io_executor(), ibkr::kStreamQueueCapacity);
  auto sink = std::make_unique<ibkr::QueueSink<ibkr::DepthItem, DepthRecord, DepthTranslate>>(
      std::move(sender), DepthTranslate{std::string(symbol)});
  ibkr::logger()->info("Subscribing to market depth for {} ({} rows, smart_depth=true)", symbol,
                       num_rows);
  boost::asio::co_spawn(client->executor(),
                        request_depth(std::string(symbol), client, num_rows, std::move(sink)),
                        detail::LogTaskFailure{"Market depth task for " + std::string(symbol)});
  // A structured binding is not moved implicitly on return, so the move has to be spelled out.
  return std::move(receiver);
}

}  // namespace varnel::feed
