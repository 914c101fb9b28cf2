// Start-up's auto-connect, through the backend the program builds.

#include "backend.hpp"
#include "backend_fixture.hpp"

namespace varnel_gui::test {
namespace {

// The port is shared with the backend, so a test can still read the recorded events after
// shutdown. Being declared last, the backend is destroyed first.
struct Started {
  std::shared_ptr<RecordingPort> port = std::make_shared<RecordingPort>();
  std::unique_ptr<Backend> backend;
};

// Runs the setup hook by hand with the recording port in the window's place. It does not wait for
// the connection, so callers must wait or poll for the outcome.
Started start_backend(std::optional<std::string> symbol, std::uint16_t port) {
  varnel::config::Args args;
  args.symbol = std::move(symbol);
  args.port = port;
  Started s;
  s.backend = std::make_unique<Backend>(args);
  s.backend->setup_hook()(s.port);
  return s;
}

TEST(AutoConnect, NormalisedSymbolIsConnectedWithoutTheUser) {
  GuiLog log;
  varnel::test_support::SimProcess sim;
  auto s = start_backend(" \tabat\n", sim.port());
  ASSERT_TRUE(s.port->wait_for_count(kConnectionStatusEvent, 1));
  EXPECT_EQ(s.port->payloads(kConnectionStatusEvent)[0],
            R"({"connected":true,"symbol":"ABAT","ibkr_rows":10})");
  s.backend->shutdown();
  EXPECT_EQ(log.count("error"), 0u) << log.text();
}

// Closing while the auto-connect is still on its way must not leave pumps or a broker
// connection running behind the shutdown.
TEST(AutoConnect, ClosingDuringTheConnectionStartLeavesNothingRunning) {
  GuiLog log;
  varnel::test_support::SimProcess sim;
  // The delays aim the shutdown at different moments of the start, all against one simulator.
  for (const auto delay : {0ms, 2ms, 5ms, 10ms, 20ms, 40ms}) {
    auto s = start_backend("ABAT", sim.port());
    std::this_thread::sleep_for(delay);
    s.backend->shutdown();
    // Nothing of the start reached the page after the end began.
    const auto statuses = s.port->payloads(kConnectionStatusEvent);
    // None if the shutdown won, one if the connection was up first.
    EXPECT_LE(statuses.size(), 1u) << delay.count() << " ms";
  }
  EXPECT_EQ(log.count("warn The connection did not stop"), 0u) << log.text();
  EXPECT_EQ(log.count("error"), 0u) << "a start refused at closing is no failure\n" << log.text();
  // Polled, since the simulator may notice a closed socket late.
  EXPECT_TRUE(eventually([&] {
    const auto dump = sim.dump();
    for (const auto& c : dump.value("connections", nlohmann::ordered_json::array())) {
      if (c["open"] == true) return false;
    }
    return true;
  })) << sim.dump().dump(1);
}

// The program's command line refuses an invalid symbol before the backend is built; one that
// reaches it anyway is refused by the connect's own rule, and said in the log.
TEST(AutoConnect, NothingStartsWithoutAUsableSymbol) {
  GuiLog log;
  varnel::test_support::SimProcess sim;
  for (std::optional<std::string> symbol :
       {std::optional<std::string>{}, std::optional<std::string>{" \t "},
        std::optional<std::string>{"AB\x1b[2J"}}) {
    auto s = start_backend(symbol, sim.port());
    std::this_thread::sleep_for(200ms);
    s.backend->shutdown();
    EXPECT_TRUE(s.port->events().empty());
  }
  EXPECT_FALSE(sim.dump().contains("connections") && !sim.dump()["connections"].empty())
      << sim.dump().dump(1);
  EXPECT_EQ(log.count("error Auto-connect failed: Symbol cannot be empty"), 1u) << log.text();
  EXPECT_EQ(log.count(R"(error Auto-connect failed: Symbol "AB\x1B[2J" is not printable ASCII)"),
            1u)
      << log.text();
}

TEST(AutoConnect, FailureIsLoggedAndThePageCanConnectLater) {
  GuiLog log;
  auto s = start_backend("ABAT", varnel::test_support::unused_port());
  ASSERT_TRUE(eventually([&] {
    return log.count("error Auto-connect failed: IBKR connect failed: ") == 1;
  })) << log.text();
  // The page hears the feed's health (connecting, then stopped), nothing else.
  for (const auto& e : s.port->events()) EXPECT_EQ(e.name, kFeedHealthEvent) << e.json;
  s.backend->shutdown();
}

}  // namespace
}  // namespace varnel_gui::test
