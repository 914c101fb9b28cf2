// Start-up's auto-connect, through the backend the program builds.

#include "backend.hpp"
#include "backend_fixture.hpp"

namespace varnel_gui::test {
namespace {

struct Started {
  std::shared_ptr<RecordingPort> port = std::make_shared<RecordingPort>();
  std::unique_ptr<Backend> backend;
};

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
  varnel::ibkr::test::SimProcess sim;
  auto s = start_backend(
      " \xC2\xA0"
      "abat\n",
      sim.port());
  ASSERT_TRUE(s.port->wait_for_count(kConnectionStatusEvent, 1));
  EXPECT_EQ(s.port->payloads(kConnectionStatusEvent)[0],
            R"({"connected":true,"symbol":"ABAT","ibkr_rows":10})");
  s.backend->shutdown();
  EXPECT_EQ(log.count("error"), 0u) << log.text();
}

TEST(AutoConnect, NothingStartsWithoutAUsableSymbol) {
  GuiLog log;
  varnel::ibkr::test::SimProcess sim;
  for (std::optional<std::string> symbol :
       {std::optional<std::string>{}, std::optional<std::string>{" \t "}}) {
    auto s = start_backend(symbol, sim.port());
    std::this_thread::sleep_for(200ms);
    s.backend->shutdown();
    EXPECT_TRUE(s.port->events().empty());
  }
  EXPECT_FALSE(sim.dump().contains("connections") && !sim.dump()["connections"].empty())
      << sim.dump().dump(1);
}

TEST(AutoConnect, FailureIsLoggedAndThePageCanConnectLater) {
  GuiLog log;
  auto s = start_backend("ABAT", varnel::ibkr::test::unused_port());
  ASSERT_TRUE(eventually([&] {
    return log.count("error Auto-connect failed: IBKR connect failed: ") == 1;
  })) << log.text();
  EXPECT_TRUE(s.port->events().empty());
  s.backend->shutdown();
}

}  // namespace
}  // namespace varnel_gui::test
