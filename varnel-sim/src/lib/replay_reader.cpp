#include "replay_reader.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

namespace varnel::sim {
namespace asio = boost::asio;

namespace {

// Records a batch: one hand-off between the threads per this many.
constexpr std::size_t kBatchRecords = 1024;

}  // namespace

ReplayReader::ReplayReader(asio::any_io_executor consumer, std::string path, std::int64_t skip)
    : channel_(std::move(consumer), 2) {
  // The coroutine keeps a reference to channel_ but its own copy of the path, since it outlives
  // this constructor.
  asio::co_spawn(thread_, read(channel_, std::move(path), skip), asio::detached);
}

ReplayReader::~ReplayReader() {
  // Must come before the join: a reader waiting on a full channel would otherwise keep its thread
  // for ever.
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
      while (batch.records.size() < kBatchRecords) {
        auto record = reader.next();
        if (!record) {
          batch.end = true;
          break;
        }
        batch.records.push_back(std::move(*record));
      }
      if (batch.end) break;
      auto [ec] = co_await channel.async_send({}, std::move(batch),
                                              asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;  // cancelled: nobody takes more
      batch = RecordBatch{};
    }
  } catch (const std::exception& e) {
    // Read whole before the port opened; it changed since. No co_await in a handler: sent below.
    batch.end = true;
    batch.error = e.what();
  }
  co_await channel.async_send({}, std::move(batch), asio::as_tuple(asio::use_awaitable));
}

}  // namespace varnel::sim
