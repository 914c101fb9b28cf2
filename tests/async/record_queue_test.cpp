/*
 * Exercises a bounded queue from both ends: make_record_queue returns a sender and a receiver, and
 * the tests fill, drain, stall or destroy one end and check what the other sees. The synchronous
 * calls run on the test thread, while coroutines run on the IoRunner's executor, with producers
 * spawned detached and consumers awaited through runner.run. Payloads are mostly consecutive
 * integers from zero, so one comparison exposes a lost, repeated or reordered record. The receiver
 * sees the end of the stream only once the sender is destroyed, so producers that must end it own
 * their sender.
 */
#include "varnel/async/record_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <future>
#include <numeric>
#include <string>
#include <thread>

#include "io_runner.hpp"

namespace varnel::async {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using ibkr::test::IoRunner;
using namespace std::chrono_literals;

// Half-open: range(0, 7) holds 0 to 6. `to` must not be below `from`, since a negative difference
// would turn into a huge size in the cast.
std::vector<int> range(int from, int to) {
  std::vector<int> v(static_cast<std::size_t>(to - from));
  std::iota(v.begin(), v.end(), from);
  return v;
}

TEST(RecordQueue, KeepsOrderAndEndsAfterTheLastRecord) {
  IoRunner runner;
  auto [tx, rx] = make_record_queue<int>(runner.executor(), 10);
  auto batch = range(0, 7);
  std::size_t next = 0;
  ASSERT_TRUE(tx.try_send(batch, next));
  ASSERT_EQ(next, 7u);
  { auto closing = std::move(tx); }  // the sender is gone; the records stay

  std::vector<int> got;
  EXPECT_EQ(rx.try_receive_all(got), 7u);
  EXPECT_EQ(got, range(0, 7));
  EXPECT_TRUE(rx.finished());
  // as_tuple hands the error back as a value; with plain use_awaitable the eof would be thrown out
  // of run.
  auto [ec, n] = runner.run(rx.async_receive_all(got, asio::as_tuple(use_awaitable)));
  EXPECT_EQ(ec, asio::error::eof);
  EXPECT_EQ(n, 0u);
}

// The producer's open batch is its own until flush, and counts towards the bound all the same;
// a push passes the bound and goes at once; a batch flushed after the receiver left is dropped.
TEST(RecordQueue, OpenBatchCountsTowardsTheBoundAndArrivesAtFlush) {
  IoRunner runner;
  auto [tx, rx] = make_record_queue<int>(runner.executor(), 3);
  tx.batch() = {1, 2};
  EXPECT_FALSE(tx.full());
  EXPECT_EQ(rx.size(), 0u) << "appended is not handed over";
  tx.batch().push_back(3);
  // full() does more than answer: with three records against a bound of 3 it hands the batch over,
  // so the size check has to follow it. With two records it left the batch alone.
  EXPECT_TRUE(tx.full()) << "the open batch fills the queue";
  EXPECT_EQ(rx.size(), 3u) << "a full batch is handed over to find out";
  tx.push(4);
  EXPECT_EQ(rx.size(), 4u) << "a push never waits";
  std::vector<int> got;
  EXPECT_EQ(rx.try_receive_all(got), 4u);
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_FALSE(tx.full()) << "room again once taken";

  tx.batch().push_back(5);
  { auto leaving = std::move(rx); }
  EXPECT_TRUE(tx.receiver_gone());
  EXPECT_TRUE(tx.batch().empty());
  EXPECT_FALSE(tx.full()) << "nobody to wait for";
}

TEST(RecordQueue, FullQueueMakesTheProducerWaitAndLosesNothing) {
  IoRunner runner;
  auto strand = asio::make_strand(runner.executor());
  auto [tx, rx] = make_record_queue<int>(runner.executor(), 1000);
  std::atomic<bool> producer_done{false};
  // Taking the sender by value puts it in the coroutine's frame, so it is destroyed when the
  // coroutine ends, and that gives the consumer its eof.
  auto produce = [](RecordSender<int> sender, std::atomic<bool>& done) -> awaitable<void> {
    auto batch = range(0, 2500);
    EXPECT_TRUE(co_await sender.send_all(batch));
    done = true;
  };
  asio::co_spawn(strand, produce(std::move(tx), producer_done), asio::detached);

  // Nothing is taken: the producer stops at the capacity.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (rx.size() < 1000 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  // Extra time for a producer that ignored the bound to overshoot it; the loop above stops as soon
  // as 1000 is reached.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(rx.size(), 1000u);
  EXPECT_FALSE(producer_done);

  auto consume = [](RecordReceiver<int>& r) -> awaitable<std::vector<int>> {
    std::vector<int> all, some;
    for (;;) {
      // Emptied on each pass because n is compared with the whole vector, which is then appended
      // to `all`.
      some.clear();
      auto [ec, n] = co_await r.async_receive_all(some, asio::as_tuple(use_awaitable));
      if (ec == asio::error::eof) break;
      EXPECT_FALSE(ec);
      EXPECT_EQ(n, some.size());
      all.insert(all.end(), some.begin(), some.end());
    }
    co_return all;
  };
  EXPECT_EQ(runner.run(consume(rx)), range(0, 2500));
  // No wait is needed: the flag is set before the sender's destruction, and the consumer returned
  // only after the eof which that caused.
  EXPECT_TRUE(producer_done);
}

TEST(RecordQueue, ReceiverGoneStopsAWaitingProducer) {
  IoRunner runner;
  auto [tx, rx] = make_record_queue<int>(runner.executor(), 2);
  auto batch = range(0, 5);
  std::promise<bool> sent;
  // The sender and batch are borrowed here because the test uses both again; waiting on the future
  // keeps that use after send_all has returned.
  auto produce = [](RecordSender<int>& sender, std::vector<int>& b,
                    std::promise<bool>& p) -> awaitable<void> {
    p.set_value(co_await sender.send_all(b));
  };
  asio::co_spawn(runner.io(), produce(tx, batch, sent), asio::detached);
  while (rx.size() < 2) std::this_thread::sleep_for(1ms);
  { auto dropping = std::move(rx); }
  auto result = sent.get_future();
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(result.get());
  EXPECT_TRUE(tx.receiver_gone());
  std::size_t next = 0;
  batch = {1};
  EXPECT_FALSE(tx.try_send(batch, next));
}

// The consumer's wait races a stop signal and a timer, as the pumps do; the losing waits are
// cancelled and a record that arrives later is still there for the next pass.
TEST(RecordQueue, ConsumerWaitIsCancellableInAParallelGroup) {
  IoRunner runner;
  auto [tx, rx] = make_record_queue<int>(runner.executor(), 4);
  auto pass = [](RecordReceiver<int>& r) -> awaitable<std::size_t> {
    asio::steady_timer tick(co_await asio::this_coro::executor, 10ms);
    // `order` lists the operations by completion, 0 being the queue and 1 the timer. wait_for_one
    // cancels the loser, but the group still completes only when both have, so neither wait
    // outlives `tick`.
    auto [order, queue_ec, timer_ec] =
        co_await asio::experimental::make_parallel_group(r.async_wait(asio::deferred),
                                                         tick.async_wait(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), use_awaitable);
    if (order[0] == 0) co_return 0;
    EXPECT_EQ(queue_ec, asio::error::operation_aborted);
    co_return 1;
  };
  EXPECT_EQ(runner.run(pass(rx)), 1u);  // empty queue: the timer wins
  auto batch = std::vector<int>{42};
  std::size_t next = 0;
  ASSERT_TRUE(tx.try_send(batch, next));
  EXPECT_EQ(runner.run(pass(rx)), 0u);  // a record: the queue wins
  std::vector<int> got;
  // Winning the race took nothing out: async_wait only reports that a record is ready, and 42
  // still has to be received.
  EXPECT_EQ(rx.try_receive_all(got), 1u);
  EXPECT_EQ(got, std::vector<int>{42});
}

// Producer and consumer on two threads, many small batches: order and count survive (run it
// under ThreadSanitizer).
TEST(RecordQueue, TwoThreadsManyBatches) {
  IoRunner runner;
  auto [tx, rx] = make_record_queue<int>(runner.executor(), 1000);
  constexpr int kTotal = 200000;
  auto produce = [](RecordSender<int> sender) -> awaitable<void> {
    std::vector<int> batch;
    for (int i = 0; i < kTotal;) {
      for (int k = 0; k < 7 && i < kTotal; ++k) batch.push_back(i++);
      // The batch is never cleared here, so the loop relies on send_all leaving it empty;
      // otherwise 0 would follow 6 and the consumer would return -1. The last batch holds 3
      // records, as 200000 is 28571 times 7 plus 3.
      if (!co_await sender.send_all(batch)) co_return;
    }
  };
  asio::co_spawn(asio::make_strand(runner.executor()), produce(std::move(tx)), asio::detached);
  auto consume = [](RecordReceiver<int>& r) -> awaitable<int> {
    int expected = 0;
    std::vector<int> some;
    for (;;) {
      some.clear();
      auto [ec, n] = co_await r.async_receive_all(some, asio::as_tuple(use_awaitable));
      // Any error ends the loop, not just eof; one that came early would show as a count below
      // kTotal.
      if (ec) break;
      for (int v : some) {
        if (v != expected) co_return -1;
        ++expected;
      }
    }
    co_return expected;
  };
  EXPECT_EQ(runner.run(consume(rx)), kTotal);
}

}  // namespace
}  // namespace varnel::async
