// The depth subscription against varnel-sim: records, refusals, notices, resets, full queues and
// a consumer that goes away.
#include "varnel/feed/depth_subscription.hpp"
#include "varnel/feed/trade_subscription.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <functional>

#include "io_runner.hpp"
#include "log_capture.hpp"
#include "sim_process.hpp"
#include "stream_helpers.hpp"

namespace varnel::feed {
namespace {

using namespace ::varnel::ibkr;

namespace asio = boost::asio;
using test_support::SimProcess;
using asio::awaitable;
using namespace std::chrono_literals;
using namespace ::varnel::ibkr::test;

// Connects, subscribes, lets go of its own client handle and takes every record.
awaitable<std::vector<DepthRecord>> subscribe_and_drain(std::uint16_t port, std::string symbol,
                                                        std::int32_t rows) {
  auto client = co_await must_connect(port);
  auto receiver = subscribe_depth(client, symbol, rows);
  client.reset();
  co_return co_await drain(receiver);
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(IbkrDepth, RowsArriveInOrderAndRebuildTheTrueBook) {
  LogCapture log;
  SimProcess sim({"--depth-rate", "5000", "--end-depth-after", "300"});
  IoRunner runner;
  auto records = runner.run(subscribe_and_drain(sim.port(), "ABAT", 5));
  EXPECT_EQ(count_updates(records), 300u);
  EXPECT_EQ(records.size(), 300u);
  const auto entry = settled_entry(sim, "depth", "ABAT");
  ASSERT_FALSE(entry.is_null()) << sim.log();
  EXPECT_EQ(entry["rows_sent"], 300);
  EXPECT_EQ(entry["num_rows"], 5);
  EXPECT_TRUE(same_book(apply_all(std::move(records)), entry));

  const std::vector<LeveledText> expected{
      {spdlog::level::info, "Subscribing to market depth for ABAT (5 rows, smart_depth=true)"},
      {spdlog::level::info, "Market depth subscription active for ABAT"},
      {spdlog::level::warn,
       "Depth error for ABAT: TWS error 316: Market depth data has been HALTED. Please re-subscribe."},
      {spdlog::level::warn, "Market depth stream ended for ABAT"},
  };
  const auto depth_lines = [](const std::string& text) {
    return text.find("depth") != std::string::npos || text.starts_with("Depth");
  };
  EXPECT_EQ(log.leveled(depth_lines, spdlog::level::info), expected) << log.text();
}

TEST(IbkrDepth, RefusedRequestLogsOneErrorAndClosesTheQueueEmpty) {
  const struct {
    std::vector<std::string> sim_args;
    std::string error;
  } cases[] = {
      {{"--refuse-depth", "309"},
       "Failed to subscribe to market depth for ABAT: TWS error 309: Max number (3) of market depth "
       "requests has been reached"},
      {{"--refuse-depth", "10092"},
       "Failed to subscribe to market depth for ABAT: TWS error 10092: Deep market data is not "
       "supported for this combination of security type/exchange"},
      {{"--unknown-symbol", "ABAT"},
       "Failed to subscribe to market depth for ABAT: TWS error 200: No security definition has "
       "been found for the request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    LogCapture log;
    SimProcess sim(c.sim_args);
    IoRunner runner;
    const auto records = runner.run(subscribe_and_drain(sim.port(), "ABAT", 10));
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(log.count("Subscribing to market depth for ABAT"), 1u);
    const auto errors = log.starting_with("Failed to subscribe");
    ASSERT_EQ(errors.size(), 1u) << log.text();
    EXPECT_EQ(errors[0].text, c.error);
    EXPECT_EQ(errors[0].level, spdlog::level::err);
    EXPECT_EQ(log.count("Market depth subscription active"), 0u);
    EXPECT_EQ(log.count("Market depth stream ended"), 0u);
  }
}

TEST(IbkrDepth, NoticeIsLoggedAndRowsGoOn) {
  LogCapture log;
  SimProcess sim({"--notice-2152", "--depth-rate", "5000", "--end-depth-after", "40"});
  IoRunner runner;
  const auto records = runner.run(subscribe_and_drain(sim.port(), "ABAT", 5));
  EXPECT_EQ(count_updates(records), 40u);
  const auto notices = log.starting_with("Depth notice for ABAT: ");
  ASSERT_EQ(notices.size(), 1u) << log.text();
  EXPECT_EQ(notices[0].level, spdlog::level::warn);
  EXPECT_NE(notices[0].text.find("Need additional market data permissions"), std::string::npos);
  EXPECT_EQ(notices[0].text.find("2152"), std::string::npos);  // the code is not shown
}

// After a 317 the book is emptied between the old rows and the rebuilt ones.
TEST(IbkrDepth, ResetEmptiesTheBookBeforeTheRebuild) {
  LogCapture log;
  SimProcess sim({"--reset-after", "30", "--depth-rate", "5000", "--end-depth-after", "80"});
  IoRunner runner;
  auto records = runner.run(subscribe_and_drain(sim.port(), "ABAT", 10));
  std::size_t resets = 0, before_reset = 0;
  for (const auto& r : records) {
    if (std::holds_alternative<DepthReset>(r)) ++resets;
    if (resets == 0) ++before_reset;
  }
  EXPECT_EQ(resets, 1u);
  EXPECT_EQ(before_reset, 30u);
  const auto entry = settled_entry(sim, "depth", "ABAT");
  EXPECT_EQ(entry["resets"], 1);
  EXPECT_TRUE(same_book(apply_all(std::move(records)), entry));
  EXPECT_EQ(log.count("Depth error for ABAT: TWS error 317: Market depth data has been RESET."), 1u)
      << log.text();
}

// The consumer goes away: the task ends (even on a stream with nothing to send), its
// subscription is cancelled at the server, and the connection closes with the last handle.
TEST(IbkrDepth, ReceiverGoneEndsTheTaskAndCancelsTheSubscription) {
  for (const char* rate : {"0", "200"}) {  // quiet and busy
    SCOPED_TRACE(rate);
    LogCapture log;
    SimProcess sim({"--depth-rate", rate});
    IoRunner runner;
    auto take_some_then_leave = [](std::uint16_t port) -> awaitable<void> {
      auto client = co_await must_connect(port);
      auto receiver = subscribe_depth(client, "ABAT", 5);
      client.reset();
      std::vector<DepthRecord> some;
      co_await receiver.async_receive_all(some, asio::use_awaitable);  // the initial book
    };
    runner.run(take_some_then_leave(sim.port()));
    ASSERT_TRUE(log.wait_for("Market depth stream ended for ABAT")) << log.text();
    const auto dropped = log.starting_with("Depth receiver dropped for ABAT");
    ASSERT_EQ(dropped.size(), 1u) << log.text();
    EXPECT_EQ(dropped[0].level, spdlog::level::debug);
    std::vector<std::string> order;
    for (const auto& line : log.lines()) {
      if (line.text.find("for ABAT") != std::string::npos) order.push_back(line.text);
    }
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[order.size() - 2], "Depth receiver dropped for ABAT");
    EXPECT_EQ(order.back(), "Market depth stream ended for ABAT");
    EXPECT_TRUE(wait_until([&] {
      const auto entry = stream_entry(sim.dump(), "depth", "ABAT");
      return !entry.is_null() && entry["state"] == "cancelled";
    })) << sim.dump().dump(1);
    EXPECT_TRUE(wait_until([&] { return sim.dump()["connections"][0]["open"] == false; }));
  }
}

// While the queue is full nothing more is taken from the stream; once the consumer takes the
// records, delivery resumes in order and nothing is lost.
TEST(IbkrDepth, FullQueueHoldsTheStreamAndLosesNothing) {
  LogCapture log;
  SimProcess sim({"--depth-rate", "20000", "--end-depth-after", "2500"});
  IoRunner runner;
  std::shared_ptr<Client> client = runner.run(must_connect(sim.port()));
  auto receiver = subscribe_depth(client, "ABAT", 5);
  client.reset();
  ASSERT_TRUE(wait_until([&] { return receiver.size() == kStreamQueueCapacity; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(receiver.size(), kStreamQueueCapacity);
  EXPECT_FALSE(receiver.closed());
  auto records = runner.run(drain(receiver));
  EXPECT_EQ(records.size(), 2500u);
  EXPECT_TRUE(same_book(apply_all(std::move(records)), settled_entry(sim, "depth", "ABAT")));
}

// One buffer between the socket and the consumer: while the consumer takes nothing, the reader
// stops reading the socket (the simulator's sends back up well before the flood is out), and
// once it takes again every row arrives, in order.
TEST(IbkrDepth, StalledConsumerStopsTheSocketReads) {
  constexpr int kRows = 1000000;
  SimProcess sim({"--flood-rows", std::to_string(kRows)});
  IoRunner runner;
  std::shared_ptr<Client> client = runner.run(must_connect(sim.port()));
  auto receiver = subscribe_depth(client, "ABAT", 5);
  client.reset();
  // The simulator encodes the whole flood before its first row goes out: under a sanitizer on a
  // busy machine that takes many seconds.
  ASSERT_TRUE(wait_until([&] { return receiver.size() == kStreamQueueCapacity; }, 60s));
  const auto rows_sent = [&] {
    const auto entry = stream_entry(sim.dump(), "depth", "ABAT");
    return entry.is_null() ? 0 : entry["rows_sent"].get<int>();
  };
  // The socket's buffers fill, then the simulator can send no more.
  int before = -1;
  int now = rows_sent();
  while (now != before) {
    std::this_thread::sleep_for(300ms);
    before = now;
    now = rows_sent();
  }
  EXPECT_LT(now, kRows / 2);
  EXPECT_EQ(receiver.size(), kStreamQueueCapacity);

  auto records = runner.run(drain(receiver), 120s);
  EXPECT_EQ(count_updates(records), static_cast<std::size_t>(kRows));
  EXPECT_TRUE(same_book(apply_all(std::move(records)), settled_entry(sim, "depth", "ABAT")));
}

// The consumer of a full queue goes away while the reader waits for room: the reader goes on at
// once, the subscription is cancelled, and the other stream of the connection keeps flowing.
TEST(IbkrDepth, ConsumerGoneWhileTheReaderWaitsForRoom) {
  LogCapture log;
  SimProcess sim({"--flood-rows", "1000000", "--trade-rate", "2000"});
  IoRunner runner;
  std::shared_ptr<Client> client = runner.run(must_connect(sim.port()));
  auto depth = subscribe_depth(client, "ABAT", 5);
  auto trades = subscribe_trades(client, "ABAT");
  client.reset();
  // The simulator encodes the whole flood before its first row goes out: under a sanitizer on a
  // busy machine that takes many seconds.
  ASSERT_TRUE(wait_until([&] { return depth.size() == kStreamQueueCapacity; }, 60s));
  std::this_thread::sleep_for(100ms);
  { auto leaving = std::move(depth); }
  EXPECT_TRUE(log.wait_for("Market depth stream ended for ABAT")) << log.text();
  EXPECT_TRUE(wait_until([&] {
    const auto entry = stream_entry(sim.dump(), "depth", "ABAT");
    return !entry.is_null() && entry["state"] == "cancelled";
  })) << sim.dump().dump(1);
  // Trades the simulator sends from now on still arrive.
  const auto ticks_sent = [&] {
    const auto entry = stream_entry(sim.dump(), "ticks", "ABAT");
    return entry.is_null() ? 0 : entry["ticks_sent"].get<int>();
  };
  const int sent_before = ticks_sent();
  std::vector<TradeUpdate> taken;
  std::uint64_t received = 0;
  EXPECT_TRUE(wait_until([&] {
    taken.clear();
    received += trades.try_receive_all(taken);
    return received > static_cast<std::uint64_t>(sent_before) + 100;
  })) << received << " trades taken, " << sent_before << " sent before the depth consumer left";
}

TEST(IbkrDepth, DroppedConnectionEndsTheStream) {
  LogCapture log;
  SimProcess sim({"--drop-after", "25", "--depth-rate", "5000"});
  IoRunner runner;
  const auto records = runner.run(subscribe_and_drain(sim.port(), "ABAT", 5));
  EXPECT_EQ(records.size(), 25u);
  const auto error = log.starting_with("Depth error for ABAT: ");
  ASSERT_EQ(error.size(), 1u) << log.text();
  EXPECT_NE(error[0].text.find("Connection to IBKR at 127.0.0.1:"), std::string::npos);
  EXPECT_EQ(log.count("Market depth stream ended for ABAT"), 1u);
}

// A frame that cannot be decoded is dropped and the stream goes on; one that breaks the framing
// ends the connection.
TEST(IbkrDepth, MalformedFrames) {
  for (const char* kind : {"short", "garbage", "unknown-id", "unterminated"}) {
    SCOPED_TRACE(kind);
    LogCapture log;
    SimProcess sim({"--malformed", kind, "--malformed-after", "3", "--depth-rate", "5000",
                    "--end-depth-after", "30"});
    IoRunner runner;
    const auto records = runner.run(subscribe_and_drain(sim.port(), "ABAT", 5));
    EXPECT_EQ(count_updates(records), 30u) << log.text();
  }
  LogCapture log;
  SimProcess sim({"--malformed", "oversize", "--malformed-after", "3", "--depth-rate", "5000"});
  IoRunner runner;
  const auto records = runner.run(subscribe_and_drain(sim.port(), "ABAT", 5));
  EXPECT_EQ(count_updates(records), 3u);
  EXPECT_EQ(log.count("Market depth stream ended for ABAT"), 1u) << log.text();
}

}  // namespace
}  // namespace varnel::feed
