// Records per second through the stream queue between two threads, next to Asio's concurrent
// channel (one wake-up per item), with the same capacity of 1000.
#include <benchmark/benchmark.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>

#include "varnel/async/record_queue.hpp"
#include "varnel/book/depth_update.hpp"

namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using Record = varnel::book::DepthUpdate;

// Both benchmarks move this many records per iteration, so their items per second compare
// directly.
constexpr int kItems = 200000;

Record row(int i) {
  return varnel::book::make_depth_update(i % 10, 1, i & 1, 10.0 + i % 7, 100.0, "NSDQ");
}

// The producer sends in batches of what one socket read holds, as the depth task does.
void BM_RecordQueue(benchmark::State& state) {
  for (auto _ : state) {
    asio::io_context io;
    auto [tx, rx] = varnel::async::make_record_queue<Record>(io.get_executor(), 1000);
    // The lambda captures nothing: parameters are kept in the coroutine frame, captures would stay
    // in the lambda object. The sender is therefore destroyed with the frame when the producer
    // finishes.
    auto produce = [](varnel::async::RecordSender<Record> sender) -> awaitable<void> {
      std::vector<Record> batch;
      for (int i = 0; i < kItems;) {
        // The inner loop adds 256 rows 781 times and then the last 64, which makes 200000.
        for (int k = 0; k < 256 && i < kItems; ++k) batch.push_back(row(i++));
        if (!co_await sender.send_all(batch)) co_return;
      }
    };
    auto consume = [](varnel::async::RecordReceiver<Record> receiver,
                      std::int64_t& n) -> awaitable<void> {
      std::vector<Record> some;
      for (;;) {
        some.clear();
        // as_tuple returns the error as a value instead of throwing it, and an error is this
        // loop's only way out.
        auto [ec, got] = co_await receiver.async_receive_all(some, asio::as_tuple(use_awaitable));
        if (ec) co_return;
        n += static_cast<std::int64_t>(got);
      }
    };
    std::int64_t received = 0;
    // A strand for each coroutine lets the two run on different threads at once. Both are spawned
    // before run(), which would return immediately with no work queued.
    asio::co_spawn(asio::make_strand(io), produce(std::move(tx)), asio::detached);
    asio::co_spawn(asio::make_strand(io), consume(std::move(rx), received), asio::detached);
    std::thread second([&io] { io.run(); });
    io.run();
    second.join();
    // The plain counter can be read here because run() has returned and the second thread is
    // joined.
    if (received != kItems) state.SkipWithError("records lost");
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
// Wall time is the measure, since the work is shared between two threads.
BENCHMARK(BM_RecordQueue)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConcurrentChannel(benchmark::State& state) {
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, Record)>;
  for (auto _ : state) {
    asio::io_context io;
    Channel channel(io, 1000);
    auto produce = [](Channel& ch) -> awaitable<void> {
      for (int i = 0; i < kItems; ++i)
        co_await ch.async_send(boost::system::error_code{}, row(i), use_awaitable);
      // Closing ends the consumer: it drains what is still buffered, then gets an error code and
      // returns. Without it the consumer would keep waiting.
      ch.close();
    };
    auto consume = [](Channel& ch, std::int64_t& n) -> awaitable<void> {
      for (;;) {
        auto [ec, r] = co_await ch.async_receive(asio::as_tuple(use_awaitable));
        if (ec) co_return;
        ++n;
      }
    };
    std::int64_t received = 0;
    asio::co_spawn(asio::make_strand(io), produce(channel), asio::detached);
    asio::co_spawn(asio::make_strand(io), consume(channel, received), asio::detached);
    std::thread second([&io] { io.run(); });
    io.run();
    second.join();
    benchmark::DoNotOptimize(received);
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_ConcurrentChannel)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
