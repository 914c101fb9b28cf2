// What TWS does in a day, as the window's backend lives through it, against varnel-sim: restarts,
// pauses, a competing session, a start that hangs, a restart that fails, and a page that falls
// behind a flood.

#include <regex>

#include "backend_fixture.hpp"
#include "sim_fixture.hpp"
#include "stream_helpers.hpp"

namespace varnel_gui::test {
namespace {

using nlohmann::json;

std::vector<json> depth_entries(const json& dump) {
  std::vector<json> out;
  for (const auto& connection : dump.value("connections", json::array())) {
    for (const auto& entry : connection["depth"]) out.push_back(entry);
  }
  return out;
}

std::size_t connections_seen(const varnel::test_support::SimProcess& sim) {
  return sim.dump().value("connections", json::array()).size();
}

using Recovery = BackendFixture;

// TWS's nightly restart: the window stays connected while the feed recovers, and the book
// afterwards is the new connection's, row for row, with nothing left of the old one.
TEST_F(Recovery, ARestartOfTwsIsRecoveredAndTheBookIsTheNewOne) {
  session_.backoff = {200ms};
  // No updates: each connection's book is its first rows; the restart comes in the middle of the
  // first connection's.
  start(
      {"--depth-rate", "0", "--trade-rate", "0", "--restart-after", "6", "--restart-down", "0.5"});
  ASSERT_TRUE(connect("ABAT").ok);
  ASSERT_TRUE(wait_for_health("recovering"));
  EXPECT_EQ(state_json()["connected"], true);
  ASSERT_TRUE(wait_for_health("live", 20s, "", 2)) << log_.text();
  // The new book is complete once no row has come for a while.
  for (std::uint64_t seen = 1, now = 0; seen != now;) {
    seen = book().update_count;
    std::this_thread::sleep_for(300ms);
    now = book().update_count;
  }
  EXPECT_EQ(port_->payloads(kConnectionStatusEvent),
            std::vector<std::string>{R"({"connected":true,"symbol":"ABAT","ibkr_rows":10})"});
  const auto states = health_states();
  EXPECT_EQ(states.front(), "connecting");
  EXPECT_EQ(states.back(), "live");
  EXPECT_NE(std::find(states.begin(), states.end(), "recovering"), states.end());
  const auto ours = book();
  ASSERT_TRUE(call("disconnect").ok);
  std::vector<json> entries;
  ASSERT_TRUE(eventually([&] {
    entries = depth_entries(sim_->dump());
    return entries.size() == 2 && entries.back()["state"] != "active";
  })) << sim_->dump().dump(1);
  EXPECT_TRUE(varnel::ibkr::test::same_book(ours, entries.back())) << entries.back().dump(1);
}

// Pauses TWS announces: the feed is stale (the page hears why) and live again, the window stays
// connected throughout.
TEST_F(Recovery, PausesMakeTheFeedStaleAndLiveAgain) {
  const struct {
    std::vector<std::string> faults;
    std::string reason;
  } cases[] = {
      {{"--connectivity-lost-after", "40", "--connectivity-back", "1102"}, "connectivity lost"},
      {{"--farm-broken-after", "40"}, "farm broken: usfarm"},
      // At once: before the trade stream has started, while the depth's first rows come.
      {{"--farm-broken-after", "3"}, "farm broken: usfarm"},
      {{"--competing-session-after", "5"}, "tape paused (competing session)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    std::vector<std::string> args{"--depth-rate", "300",        "--trade-rate",
                                  "100",          "--pause-ms", "400"};
    args.insert(args.end(), c.faults.begin(), c.faults.end());
    start(args);
    ASSERT_TRUE(connect("ABAT").ok);
    ASSERT_TRUE(wait_for_health("stale", 20s, c.reason)) << log_.text();
    EXPECT_EQ(state_json()["health"]["reason"], c.reason);
    const auto trades_when_stale = port_->payloads(kTradeUpdateEvent).size();
    ASSERT_TRUE(wait_for_health("live", 20s, "", 2)) << log_.text();
    EXPECT_EQ(state_json()["health"]["state"], "live");
    EXPECT_EQ(state_json()["connected"], true);
    EXPECT_EQ(port_->payloads(kConnectionStatusEvent).size(), 1u);
    if (c.faults[0] == "--competing-session-after") {
      // The tape comes back.
      EXPECT_TRUE(port_->wait_for_count(kTradeUpdateEvent, trades_when_stale + 2));
    }
    ASSERT_TRUE(call("disconnect").ok);
    close();
    supervisor_->finish();
    port_->clear();
  }
}

// Disconnect while the feed waits to reconnect: the wait ends there, and no attempt follows.
TEST_F(Recovery, DisconnectDuringTheBackOffStopsTheRecovery) {
  session_.backoff = {2s};
  start({"--depth-rate", "50", "--restart-after", "5", "--restart-down", "0.5"});
  ASSERT_TRUE(connect("ABAT").ok);
  ASSERT_TRUE(wait_for_health("recovering"));
  ASSERT_TRUE(call("disconnect").ok);
  EXPECT_EQ(port_->payloads(kConnectionStatusEvent).back(),
            R"({"connected":false,"symbol":"ABAT","ibkr_rows":10})");
  EXPECT_FALSE(inspect().pump_running);
  // Past the port's return and the attempt's time: the simulator saw the first connection only.
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(connections_seen(*sim_), 1u) << sim_->dump().dump(1);
  EXPECT_EQ(state_json()["connected"], false);
}

// A start whose handshake never comes: Disconnect answers at once, the start is answered as
// cancelled, the page hears it is disconnected, and nothing of the start runs on.
TEST_F(Recovery, DisconnectCancelsAStartThatHangs) {
  start({"--stall-handshake", "1"});
  auto started = connect_async("ABAT");
  ASSERT_TRUE(wait_for_health("connecting"));
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(started.wait_for(0s), std::future_status::timeout) << "the stalled start ended";
  ASSERT_TRUE(call("disconnect").ok);
  ASSERT_EQ(started.wait_for(2s), std::future_status::ready);
  const auto answer = started.get();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "Connection to ABAT was cancelled");
  EXPECT_EQ(port_->payloads(kConnectionStatusEvent),
            std::vector<std::string>{R"({"connected":false,"symbol":"ABAT","ibkr_rows":10})"});
  const auto seen = inspect();
  EXPECT_FALSE(seen.pump_running);
  EXPECT_FALSE(seen.start_pending);
  EXPECT_TRUE(eventually([&] {
    return sim_->log().find("Connection 1: closed") != std::string::npos;
  })) << sim_->log();
  // A new connect works at once.
  EXPECT_TRUE(connect("ABAT").ok);
}

// A restart that fails after the previous connection was stopped (a depth beyond the rows asked
// for, or another symbol, while TWS is down): the page is told it is disconnected, the title
// goes back.
TEST_F(Recovery, AFailedRestartTellsThePageItIsDisconnected) {
  {
    start({"--depth-rate", "20"});
    ASSERT_TRUE(connect("ABAT").ok);
    sim_.reset();  // TWS is gone
    port_->clear();
    const auto answer = connect("MSFT");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text.rfind("IBKR connect failed: ", 0), 0u) << answer.text;
    const auto statuses = port_->payloads(kConnectionStatusEvent);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(json::parse(statuses[0])["connected"], false);
    EXPECT_EQ(port_->titles(), std::vector<std::string>{"Ordelle"});
    EXPECT_EQ(state_json()["connected"], false);
    close();
    supervisor_->finish();
  }
}

// Trades flood in at 50,000 a second (no depth changes) from an in-process simulator, whose send
// queue the tests can watch, into a supervisor with a recording page.
class RecoveryFlood : public ::testing::Test {
 protected:
  RecoveryFlood() : sim_(flood_options()) {}
  // A test that stopped early leaves no supervisor running into the runtime's end.
  ~RecoveryFlood() override {
    if (supervisor_) supervisor_->finish();
  }

  static varnel::sim::SimOptions flood_options() {
    varnel::sim::SimOptions options = varnel::sim::test::test_options();
    // Far below what the client takes when the page keeps up: only the page can hold it back.
    options.depth_rate = 0;
    options.trade_rate = 50000;
    return options;
  }

  // Starts the supervisor and connects to ABAT; the page is set up by the test before.
  void connect() {
    varnel::config::Args args;
    args.port = sim_.port();
    supervisor_ = std::make_shared<Supervisor>(rt_.executor(), args, port_);
    supervisor_->start();
    auto answered = std::make_shared<std::promise<Answer>>();
    auto answer = answered->get_future();
    CommandArgs symbol;
    symbol.set("symbol", "ABAT");
    route_command("connect", symbol,
                  Reply("connect",
                        [answered](bool ok, std::string text) {
                          answered->set_value({ok, std::move(text)});
                        }),
                  *supervisor_);
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready) << "the connect never ended";
    ASSERT_TRUE(answer.get().ok);
  }

  // Closes while the flood goes on: the close must be answered within 10 s.
  void close() {
    auto closed = std::make_shared<std::promise<void>>();
    auto stopped = closed->get_future();
    supervisor_->close([closed] { closed->set_value(); });
    EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready);
    supervisor_->finish();
  }

  GuiLog log_;
  varnel::sim::test::SimServer sim_;
  runtime::Runtime rt_{2};
  std::shared_ptr<RecordingPort> port_ = std::make_shared<RecordingPort>();
  std::shared_ptr<Supervisor> supervisor_;
};

// The page takes nothing while trades flood in: the pump holds back, the session's queue fills,
// the socket is not read and the simulator's own queue fills up to its bound; nothing grows
// without bound on the way.
TEST_F(RecoveryFlood, AStalledPageHoldsTheFloodBackToTheSimulator) {
  port_->stall(10);
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_TRUE(port_->wait_for_count(kTradeUpdateEvent, 10, 30s));
  ASSERT_TRUE(eventually(
      [&] { return sim_.server().peak_queued_bytes() >= varnel::sim::kMaxQueuedBytes / 8; }, 120s))
      << "the simulator's queue never filled: nothing pushed back";
  EXPECT_EQ(port_->payloads(kTradeUpdateEvent).size(), 10u);
  EXPECT_LE(sim_.server().peak_queued_bytes(), varnel::sim::kMaxQueuedBytes);

  // Once the page catches up, the trades flow again, in order of their times.
  port_->release();
  EXPECT_TRUE(port_->wait_for_count(kTradeUpdateEvent, 1000, 30s));
  close();
}

// A page slower than the feed: the pump always finds records waiting, yet the commands that share
// its strand are still answered while the flood goes on.
TEST_F(RecoveryFlood, CommandsAreAnsweredWhileTheFloodOutrunsThePump) {
  port_->slow(std::chrono::milliseconds(1));
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_TRUE(port_->wait_for_count(kTradeUpdateEvent, 100, 30s));

  auto seen_promise = std::make_shared<std::promise<Inspection>>();
  auto seen = seen_promise->get_future();
  supervisor_->inspect([seen_promise](const Inspection& s) { seen_promise->set_value(s); }, false);
  ASSERT_EQ(seen.wait_for(10s), std::future_status::ready) << "the flood starved the command";
  EXPECT_TRUE(seen.get().pump_running);
  // The flood still goes on: the answer did not wait for its end.
  const auto before = port_->payloads(kTradeUpdateEvent).size();
  EXPECT_TRUE(port_->wait_for_count(kTradeUpdateEvent, before + 100, 30s));
  close();
}

}  // namespace
}  // namespace varnel_gui::test
