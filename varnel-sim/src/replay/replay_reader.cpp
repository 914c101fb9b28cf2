/*
 * Parses a recording on a private one-thread pool and hands it over in batches through a channel
 * with two slots. The constructor starts the read() coroutine, which skips the leading records,
 * then fills and sends batches until the file ends or fails; its last batch has `end` set. next()
 * takes the batches on the consumer's side. The destructor cancels the channel before it joins the
 * thread, because a send waiting for room would otherwise hold up the join.
 */
#include "replay/replay_reader.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>
#include <variant>

namespace varnel::sim {
namespace asio = boost::asio;

namespace {

std::size_t text_of(const book::DepthUpdate& row) noexcept {
  return row.market_maker.size();
}
std::size_t text_of(const feed::DepthReset&) noexcept {
  return 0;
}
std::size_t text_of(const feed::TradeUpdate& trade) noexcept {
  return trade.time.size() + trade.exchange.size();
}
std::size_t text_of(const recording::Company& company) noexcept {
  return company.symbol.size() + company.info.long_name.size() + company.info.industry.size() +
         company.info.category.size();
}
std::size_t text_of(const recording::HealthChange& change) noexcept {
  return change.reason.size();
}
std::size_t text_of(const recording::StreamEnded&) noexcept {
  return 0;
}

}  // namespace

std::size_t text_bytes(const recording::Record& record) noexcept {
  // std::visit picks the overload for the entry's type, so a new alternative in the record's
  // variant needs its own text_of().
  return std::visit([](const auto& entry) { return text_of(entry); }, record.entry);
}

ReplayReader::ReplayReader(const asio::any_io_executor& consumer, std::string path,
                           std::int64_t skip)
    : channel_(consumer, 2) {
  // read() keeps a reference to channel_, which is declared before thread_ and so outlives it.
  asio::co_spawn(thread_, read(channel_, std::move(path), skip), asio::detached);
}

ReplayReader::~ReplayReader() {
  cancel();
  thread_.join();
}

void ReplayReader::cancel() {
  // A send waiting for room fails at once, and so does every later one: the reader stops.
  channel_.cancel();
  channel_.close();
}

asio::awaitable<RecordBatch> ReplayReader::next() {
  auto [ec, batch] = co_await channel_.async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec) batch = RecordBatch{{}, true, {}};
  co_return batch;
}

asio::awaitable<void> ReplayReader::read(Channel& channel, std::string path, std::int64_t skip) {
  RecordBatch batch;
  try {
    recording::Reader reader(path);
    for (std::int64_t i = 0; i < skip && reader.next(); ++i) {
    }
    for (;;) {
      batch.records.reserve(kBatchRecords);
      std::size_t text = 0;
      // The text is checked before a record is read, so a batch at one byte under kBatchTextBytes
      // still takes one more record, whatever its length.
      while (batch.records.size() < kBatchRecords && text < kBatchTextBytes) {
        auto record = reader.next();
        if (!record) {
          batch.end = true;
          break;
        }
        text += text_bytes(*record);
        batch.records.push_back(std::move(*record));
      }
      if (batch.end) break;
      auto [ec] =
          co_await channel.async_send({}, std::move(batch), asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;  // cancelled: nobody takes more
      batch = RecordBatch{};
    }
  } catch (const std::exception& e) {
    // Read whole before the port opened; it changed since. No co_await in a handler: sent below.
    batch.end = true;
    // Records already in the batch stay there and go out together with the error.
    batch.error = e.what();
  }
  co_await channel.async_send({}, std::move(batch), asio::as_tuple(asio::use_awaitable));
}

}  // namespace varnel::sim
