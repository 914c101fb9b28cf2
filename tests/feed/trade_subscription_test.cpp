// The trade subscription against varnel-sim.
#include "varnel/feed/trade_subscription.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "io_runner.hpp"
#include "log_capture.hpp"
#include "scripted_tws.hpp"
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

// Both parameters are taken by value because a coroutine can suspend; copies in its frame outlive
// the caller's temporaries, such as the string made from a literal.
awaitable<std::vector<TradeUpdate>> subscribe_and_drain(std::uint16_t port, std::string symbol) {
  auto client = co_await must_connect(port);
  auto receiver = subscribe_trades(client, symbol);
  // Only the receiver is kept from here on, so the drain also shows that the stream runs on
  // without this coroutine holding its client.
  client.reset();
  co_return co_await drain(receiver);
}

// The ticks the simulator sent, as the records they must become.
std::vector<TradeUpdate> expected_trades(const nlohmann::json& entry) {
  // The entry must be an object with a "ticks" array: indexing a const json with a missing key is
  // undefined, so the caller rules out a null entry first.
  std::vector<TradeUpdate> out;
  for (const auto& t : entry["ticks"]) {
    out.push_back(TradeUpdate{utc_time_of_day(t["time"].get<std::int64_t>()), t["price"].get<double>(),
                              t["size"].get<std::int64_t>(), t["exchange"].get<std::string>()});
  }
  return out;
}

// Takes `count` records, then lets go of the queue.
awaitable<std::vector<TradeUpdate>> subscribe_and_take(std::uint16_t port, std::string symbol,
                                                       std::size_t count) {
  auto client = co_await must_connect(port);
  auto receiver = subscribe_trades(client, symbol);
  client.reset();
  std::vector<TradeUpdate> records;
  // The size check ends the loop once enough has come, and finished() ends it when the stream
  // closes early, which would otherwise leave it waiting for records that never come. Each pass
  // takes whatever is queued, so the result can hold more than `count` records. Returning destroys
  // the receiver.
  while (records.size() < count && !receiver.finished()) {
    co_await receiver.async_wait(asio::use_awaitable);
    receiver.try_receive_all(records);
  }
  co_return records;
}

// Ticks arrive in order and converted; a competing session (10197) pauses the stream with one
// WARN, and the stream stays open (TWS resumes it on the same request).
TEST(IbkrTrades, TicksArriveInOrderAndACompetingSessionOnlyPausesThem) {
  // Declared first and so destroyed last: the capture is still in place while the runner and the
  // simulator are torn down.
  LogCapture log;
  SimProcess sim({"--trade-rate", "500", "--end-trades-after", "25"});
  IoRunner runner;
  const auto records = runner.run(subscribe_and_take(sim.port(), "ABAT", 25));
  // The records can be in hand before these lines are logged, so the test waits for them instead
  // of reading the log at once.
  ASSERT_TRUE(log.wait_for("Trade tick error for ABAT: TWS error 10197")) << log.text();
  ASSERT_TRUE(log.wait_for("Trade tick stream ended for ABAT")) << log.text();
  const auto entry = settled_entry(sim, "ticks", "ABAT");
  ASSERT_FALSE(entry.is_null()) << sim.log();
  EXPECT_EQ(entry["tick_type"], "AllLast");
  // The count is pinned separately, because two equally short lists would also pass the comparison
  // below.
  ASSERT_EQ(records.size(), 25u);
  EXPECT_EQ(records, expected_trades(entry));

  const std::vector<LeveledText> expected{
      {spdlog::level::info, "Subscribing to tick-by-tick trades for ABAT"},
      {spdlog::level::info, "Trade tick subscription active for ABAT"},
      {spdlog::level::warn,
       "Trade tick error for ABAT: TWS error 10197: No market data during competing session"},
      {spdlog::level::warn, "Trade tick stream ended for ABAT"},
  };
  // Leaving out the first letter lets one search match both "Trade tick ..." and "... tick-by-tick
  // trades ...".
  const auto trade_lines = [](const std::string& text) {
    return text.find("rade") != std::string::npos;
  };
  // The whole list is compared, so a repeated warning, an extra trade line or a changed order
  // fails the test.
  EXPECT_EQ(log.leveled(trade_lines, spdlog::level::info), expected) << log.text();
}

TEST(IbkrTrades, RefusedRequestLogsOneErrorAndClosesTheQueueEmpty) {
  LogCapture log;
  SimProcess sim({"--unknown-symbol", "ZZZZ"});
  IoRunner runner;
  const auto records = runner.run(subscribe_and_drain(sim.port(), "ZZZZ"));
  EXPECT_TRUE(records.empty());
  // The log is read without waiting here, so the test relies on the error being written by the
  // time the drained coroutine has returned.
  const auto errors = log.starting_with("Failed to subscribe to trades for ZZZZ: ");
  ASSERT_EQ(errors.size(), 1u) << log.text();
  EXPECT_EQ(errors[0].text,
            "Failed to subscribe to trades for ZZZZ: TWS error 200: No security definition has been "
            "found for the request");
  EXPECT_EQ(errors[0].level, spdlog::level::err);
  // A refused request never became active, so neither the line for its start nor the one for its
  // end may appear.
  EXPECT_EQ(log.count("Trade tick subscription active"), 0u);
  EXPECT_EQ(log.count("Trade tick stream ended"), 0u);
}

// Errors that leave the subscription running (a notice, a competing session) are logged, and the
// trades after them still come, until a refusal ends the stream. (A scripted server sends them.)
TEST(IbkrTrades, ErrorInTheMiddleOfTheStreamIsLoggedAndTradesGoOn) {
  LogCapture log;
  // Answers the one tick-by-tick request with the entire exchange at once and ignores other
  // messages. Every reply repeats the request's id, which is how TWS ties ticks and errors to a
  // request.
  auto script = [](const wire::ClientMessage& request, int version, std::string& out) {
    const auto* req = std::get_if<wire::ReqTickByTickData>(&request);
    if (req == nullptr) return;
    const int id = req->req_id;
    (void)wire::encode(out, wire::TickByTick{id, 2, 80005, 12.34, 100.0, false, false, "ARCA", ""}, version);
    (void)wire::encode(out, wire::ErrMsg{id, 10090, "Part of requested market data is not subscribed.", "", 0}, version);
    (void)wire::encode(out, wire::TickByTick{id, 2, 80006, 12.35, 0.5, false, true, "", "I"}, version);
    (void)wire::encode(out, wire::ErrMsg{id, 10197, "No market data during competing session", "", 0}, version);
    (void)wire::encode(out, wire::TickByTick{id, 2, 80007, 12.36, 200.0, false, false, "IEX", ""}, version);
    (void)wire::encode(out, wire::ErrMsg{id, 10189, "Failed to request tick-by-tick data.", "", 0}, version);
  };
  ScriptedTws tws(200, script);
  IoRunner runner;
  const auto records = runner.run(subscribe_and_drain(tws.port(), "ABAT"));
  // 80005 seconds is 22 * 3600 + 13 * 60 + 25, hence 22:13:25. The size 0.5 is cut to 0 and the
  // trade is still delivered; the tick's flags and its "I" text leave no trace in the record.
  const std::vector<TradeUpdate> expected{{"22:13:25", 12.34, 100, "ARCA"},
                                          {"22:13:26", 12.35, 0, ""},
                                          {"22:13:27", 12.36, 200, "IEX"}};
  EXPECT_EQ(records, expected);
  const auto errors = log.starting_with("Trade tick error for ABAT: ");
  // The closing 10189 is counted too: once trades have flowed, a refusal is logged with the same
  // prefix as the errors that leave the stream open.
  ASSERT_EQ(errors.size(), 3u) << log.text();
  EXPECT_EQ(errors[0].text,
            "Trade tick error for ABAT: TWS error 10090: Part of requested market data is not subscribed.");
  EXPECT_EQ(errors[0].level, spdlog::level::warn);
  EXPECT_EQ(log.count("Trade tick stream ended for ABAT"), 1u);
}

// No trade prints: the task still ends as soon as its consumer is gone.
TEST(IbkrTrades, ReceiverGoneOnAQuietStreamEndsTheTask) {
  LogCapture log;
  SimProcess sim({"--trade-rate", "0"});
  IoRunner runner;
  auto subscribe_then_leave = [](std::uint16_t port) -> awaitable<void> {
    auto client = co_await must_connect(port);
    auto receiver = subscribe_trades(client, "ABAT");
    client.reset();
    // The receiver stays alive during the pause, which leaves the subscription time to start; it
    // is destroyed when the coroutine ends, with no trade ever queued.
    asio::steady_timer pause(co_await asio::this_coro::executor, 100ms);
    co_await pause.async_wait(asio::use_awaitable);
  };
  runner.run(subscribe_then_leave(sim.port()));
  ASSERT_TRUE(log.wait_for("Trade tick stream ended for ABAT")) << log.text();
  // Nothing waits for this line, so it has to be logged no later than the end of the stream
  // awaited above.
  EXPECT_EQ(log.count("Trade receiver dropped for ABAT"), 1u) << log.text();
  // The simulator may record the cancel after the client has logged its end, so its state is
  // polled for up to ten seconds.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  nlohmann::json entry;
  while (std::chrono::steady_clock::now() < deadline) {
    entry = stream_entry(sim.dump(), "ticks", "ABAT");
    if (!entry.is_null() && entry["state"] == "cancelled") break;
    std::this_thread::sleep_for(5ms);
  }
  // If no entry ever turned up, indexing the non-const null json yields another null, and the
  // check fails instead of crashing.
  EXPECT_EQ(entry["state"], "cancelled");
}

}  // namespace
}  // namespace varnel::feed
