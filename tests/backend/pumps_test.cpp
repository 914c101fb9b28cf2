// The depth and trade pumps, fed by hand through real queues, with a recording window.

#include "pumps.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "app_state.hpp"
#include "gui_log.hpp"
#include "recording_port.hpp"
#include "runtime/runtime.hpp"

namespace varnel_gui {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using varnel::book::DepthUpdate;
using varnel::book::Operation;
using varnel::book::Side;
using varnel::feed::DepthRecord;
using varnel::ibkr::RecordReceiver;
using varnel::ibkr::RecordSender;
using varnel::feed::TradeUpdate;

DepthRecord row(std::int32_t position, Side side, double price, std::int64_t size) {
  return DepthUpdate{position, Operation::Insert, side, price, size, "NSDQ"};
}

// Stores a value in a field of the state from the test's thread.
template <class T, class V>
void store(runtime::Guarded<T>& field, V value) {
  // The test's thread cannot co_await the lock, so it tries again until the holder lets go. The
  // value is moved only once the lock is held, so a failed try loses nothing.
  for (;;) {
    if (auto held = field.try_lock()) {
      *held = std::move(value);
      return;
    }
    std::this_thread::yield();
  }
}

template <class T>
void send(RecordSender<T>& sender, std::vector<T> records) {
  // A failed ASSERT leaves just this helper, not the calling test. Checking next against the full
  // size tells a queue without room apart from records lost later in the pump.
  std::size_t next = 0;
  ASSERT_TRUE(sender.try_send(records, next));
  ASSERT_EQ(next, records.size()) << "the queue had no room";
}

// Builds the queue and the stop signal but does not start the pump, so a test can queue records or
// set state before the first tick.
struct DepthPumpFixture : testing::Test {
  DepthPumpFixture() {
    args.ibkr_rows = 10;
    args.depth = 7;
    state = make_app_state(rt.executor(), args);
    auto [tx, rx] = varnel::ibkr::make_record_queue<DepthRecord>(rt.executor(), 1000);
    sender = std::move(tx);
    receiver = std::move(rx);
    auto [stop_tx, stop_rx] = runtime::make_stop_signal(rt.executor());
    stop_sender = std::move(stop_tx);
    stop_receiver = std::move(stop_rx);
  }
  // Runs before the members are destroyed, so the runtime can still carry out the cancellation.
  // The wait gives up after 10 s.
  ~DepthPumpFixture() override {
    if (pump) {
      auto done = asio::co_spawn(rt.executor(), runtime::cancel_and_wait(*pump), asio::use_future);
      done.wait_for(10s);
    }
  }

  // Moves both receivers into the task, so it can be called once per test.
  void start() {
    pump = runtime::spawn_task(
        rt.executor(), "depth_pump",
        depth_pump(port, state, std::move(receiver), std::move(stop_receiver)));
  }
  // Polls for about 10 s (1000 times 10 ms) and gives false if the task still runs. Call start
  // first, since pump is empty until then.
  bool wait_ended() {
    for (int i = 0; i < 1000 && !pump->ended(); ++i) std::this_thread::sleep_for(10ms);
    return pump->ended();
  }
  std::vector<nlohmann::json> frames() const {
    std::vector<nlohmann::json> out;
    for (const auto& j : port->payloads(kDepthUpdateEvent)) out.push_back(nlohmann::json::parse(j));
    return out;
  }
  template <class T>
  T get(runtime::Guarded<T>& field) {
    return asio::co_spawn(rt.executor(), field.get(), asio::use_future).get();
  }

  // Order matters: members are destroyed in reverse, so the queue ends, port and state go before
  // the runtime. The logger is in place before the runtime exists and outlives it.
  test::GuiLog log;
  runtime::Runtime rt{2};
  varnel::config::Args args;
  std::shared_ptr<AppState> state;
  std::shared_ptr<test::RecordingPort> port = std::make_shared<test::RecordingPort>();
  RecordSender<DepthRecord> sender;
  RecordReceiver<DepthRecord> receiver;
  runtime::StopSender stop_sender;
  runtime::StopReceiver stop_receiver;
  std::optional<runtime::TaskHandle> pump;
};

TEST_F(DepthPumpFixture, NothingChangedNoFrameEvenAtTheFirstTick) {
  start();
  std::this_thread::sleep_for(350ms);  // the immediate first tick and three more
  EXPECT_TRUE(port->events().empty());
}

TEST_F(DepthPumpFixture, ADepthChangeAloneGivesOneFrameAtTheNewDepth) {
  std::vector<DepthRecord> book;
  for (int i = 0; i < 7; ++i) {
    book.push_back(row(i, Side::Bid, 100.0 - i, 100));
    book.push_back(row(i, Side::Ask, 101.0 + i, 100));
  }
  // Queued before start, so all 14 records are waiting when the pump first looks and one frame
  // covers them.
  send(sender, std::move(book));
  start();
  ASSERT_TRUE(port->wait_for_count(kDepthUpdateEvent, 1));
  std::this_thread::sleep_for(250ms);
  ASSERT_EQ(frames().size(), 1u);
  EXPECT_EQ(frames()[0]["bids"].size(), 7u);

  // The new depth is stored before the flag is raised; the other way round, a tick in between
  // could spend the flag on a frame at depth 7.
  store(state->depth, std::uint64_t{3});
  state->depth_changed = true;
  ASSERT_TRUE(port->wait_for_count(kDepthUpdateEvent, 2));
  std::this_thread::sleep_for(250ms);
  const auto all = frames();
  ASSERT_EQ(all.size(), 2u);  // one frame for the change, none after
  EXPECT_EQ(all[1]["bids"].size(), 3u);
  EXPECT_EQ(all[1]["asks"].size(), 3u);
  EXPECT_EQ(all[1]["update_count"], 14);
}

TEST_F(DepthPumpFixture, RecordsBetweenTwoTicksGiveOneFrame) {
  state->depth_changed = true;  // a frame of the empty book at the first tick
  start();
  ASSERT_TRUE(port->wait_for_count(kDepthUpdateEvent, 1));
  // Odd i make bids and even i asks: i = 3 is a bid at 99.97 for 103, i = 4 an ask at 100.04 for
  // 104. Each record counts as one update, even where it reuses a position.
  std::vector<DepthRecord> burst;
  for (int i = 0; i < 500; ++i)
    burst.push_back(row(i % 20, i % 2 ? Side::Bid : Side::Ask,
                        100.0 + (i % 2 ? -1 : 1) * (i % 20) * 0.01, 100 + i));
  send(sender, std::move(burst));
  ASSERT_TRUE(port->wait_for_count(kDepthUpdateEvent, 2));
  std::this_thread::sleep_for(250ms);
  const auto all = frames();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["update_count"], 0);
  EXPECT_EQ(all[0]["bids"], nlohmann::json::array());
  EXPECT_TRUE(all[0]["spread"].is_null());
  EXPECT_EQ(all[1]["update_count"].get<int>() - all[0]["update_count"].get<int>(), 500);
}

TEST_F(DepthPumpFixture, AFalseStopIsIgnoredATrueOneEndsTheTaskQuietly) {
  start();
  stop_sender.send(false);
  send(sender, {row(0, Side::Bid, 10.0, 1)});
  ASSERT_TRUE(port->wait_for_count(kDepthUpdateEvent, 1));  // still running
  stop_sender.send(true);
  ASSERT_TRUE(wait_ended());
  EXPECT_EQ(log.count("info IBKR background task shutting down"), 1u) << log.text();
  // Unlike the end of the queue, a requested stop sends no status.
  EXPECT_EQ(port->payloads(kConnectionStatusEvent).size(), 0u);
}

TEST_F(DepthPumpFixture, TheStopSendersEndAloneEndsTheTask) {
  // Moving the sender into a local that dies at its closing brace ends the signal without a true
  // ever being sent.
  start();
  { auto gone = std::move(stop_sender); }
  ASSERT_TRUE(wait_ended());
  EXPECT_TRUE(port->events().empty());
}

TEST_F(DepthPumpFixture, TheQueuesEndIsReportedOnceAndTheBookKept) {
  // The status event at the end carries the symbol from the state, and connected starts as true so
  // that the false read later shows the pump cleared it.
  store(state->symbol, std::optional<std::string>("ABAT"));
  store(state->connected, true);
  start();
  send(sender, {row(0, Side::Bid, 10.0, 1)});
  ASSERT_TRUE(port->wait_for_count(kDepthUpdateEvent, 1));
  // Applied after the last frame and just before the end: never shown.
  send(sender, {row(1, Side::Bid, 9.0, 1)});
  { auto gone = std::move(sender); }
  ASSERT_TRUE(wait_ended());
  EXPECT_EQ(port->payloads(kConnectionStatusEvent),
            std::vector<std::string>{R"({"connected":false,"symbol":"ABAT","ibkr_rows":10})"});
  EXPECT_EQ(frames().size(), 1u);
  EXPECT_EQ(log.count("info IBKR depth stream ended"), 1u) << log.text();
  EXPECT_FALSE(get(state->connected));
  // The state goes in as a parameter, which the coroutine keeps in its own frame; a capture would
  // die with the temporary lambda while the coroutine could still be running.
  auto count = asio::co_spawn(
      rt.executor(),
      [](std::shared_ptr<AppState> s) -> asio::awaitable<std::uint64_t> {
        auto book = co_await s->book.lock();
        co_return book->update_count;
      }(state),
      asio::use_future);
  EXPECT_EQ(count.get(), 2u);
}

// Needs no AppState, as the trade pump takes just the port and its two receivers. Each test ends
// its pump itself and waits for that.
struct TradePumpFixture : testing::Test {
  TradePumpFixture() {
    auto [tx, rx] = varnel::ibkr::make_record_queue<TradeUpdate>(rt.executor(), 1000);
    sender = std::move(tx);
    receiver = std::move(rx);
    auto [stop_tx, stop_rx] = runtime::make_stop_signal(rt.executor());
    stop_sender = std::move(stop_tx);
    stop_receiver = std::move(stop_rx);
  }
  void start() {
    pump = runtime::spawn_task(
        rt.executor(), "trade_pump",
        trade_pump(port, std::move(receiver), std::move(stop_receiver)));
  }
  bool wait_ended() {
    for (int i = 0; i < 1000 && !pump.ended(); ++i) std::this_thread::sleep_for(10ms);
    return pump.ended();
  }

  test::GuiLog log;
  runtime::Runtime rt{2};
  std::shared_ptr<test::RecordingPort> port = std::make_shared<test::RecordingPort>();
  RecordSender<TradeUpdate> sender;
  RecordReceiver<TradeUpdate> receiver;
  runtime::StopSender stop_sender;
  runtime::StopReceiver stop_receiver;
  runtime::TaskHandle pump;
};

TEST_F(TradePumpFixture, QueuedTradesBecomeEventsInOrderAndTheEndIsQuiet) {
  // Two trades share 09:30:01, so the time alone cannot explain the order of the events.
  send(sender,
       {{"09:30:00", 1.5, 100, "NYSE"}, {"09:30:01", 1.25, 5, ""}, {"09:30:01", 1.5, 7, "ARCA"}});
  start();
  stop_sender.send(false);
  ASSERT_TRUE(port->wait_for_count(kTradeUpdateEvent, 3));
  { auto gone = std::move(sender); }
  ASSERT_TRUE(wait_ended());
  EXPECT_EQ(
      port->payloads(kTradeUpdateEvent),
      (std::vector<std::string>{R"({"time":"09:30:00","price":1.5,"size":100,"exchange":"NYSE"})",
                                R"({"time":"09:30:01","price":1.25,"size":5,"exchange":""})",
                                R"({"time":"09:30:01","price":1.5,"size":7,"exchange":"ARCA"})"}));
  EXPECT_EQ(port->events().size(), 3u);
  // The depth pump logs the end of its queue; this one must log nothing.
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(TradePumpFixture, ATrueStopWinsOverWaitingTrades) {
  // A trade and the stop are both ready before the task first runs, so an empty event list shows
  // that the stop is looked at first.
  send(sender, {{"09:30:00", 1.5, 100, "NYSE"}});
  stop_sender.send(true);
  start();
  ASSERT_TRUE(wait_ended());
  EXPECT_TRUE(port->events().empty());
}

}  // namespace
}  // namespace varnel_gui
