// Many overlapping page calls, in random order, against varnel-sim while the feed recovers
// underneath (depth halted and asked for again, connectivity lost and back). Run under
// ThreadSanitizer by the test command: no data race, no deadlock, and a final state that matches
// the last connect.

#include <random>
#include <regex>

#include "backend_fixture.hpp"

namespace varnel_gui::test {
namespace {

using Concurrency = BackendFixture;

TEST_F(Concurrency, OverlappingCallsEndConsistentWithTheLastConnect) {
  start({"--depth-rate", "300", "--trade-rate", "100", "--end-depth-after", "150",
         "--connectivity-lost-after", "100", "--pause-ms", "100"});
  std::mt19937 random(20261215);
  const char* symbols[] = {"ABAT", "MSFT", "AAPL"};
  std::vector<std::future<Answer>> answers;
  for (int i = 0; i < 200; ++i) {
    switch (random() % 4) {
      case 0: {
        CommandArgs args;
        args.set("symbol", std::string(symbols[random() % 3]));
        answers.push_back(call_async("connect", std::move(args)));
        break;
      }
      case 1:
        answers.push_back(call_async("disconnect"));
        break;
      case 2: {
        CommandArgs args;
        args.set("depth", static_cast<std::uint64_t>(random() % 20));
        answers.push_back(call_async("set_depth", std::move(args)));
        break;
      }
      default:
        answers.push_back(call_async("get_state"));
    }
    if (random() % 8 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(random() % 20));
  }
  const std::regex cancelled(R"(Connection to [A-Z]+ was cancelled)");
  for (auto& answer : answers) {
    ASSERT_EQ(answer.wait_for(60s), std::future_status::ready) << "a call never ended";
    const auto a = answer.get();
    // A start that a later command replaced before it was live is cancelled.
    EXPECT_TRUE(a.ok || std::regex_match(a.text, cancelled)) << a.text;
  }

  ASSERT_TRUE(connect("LAST").ok);
  const auto state = state_json();
  EXPECT_EQ(state["symbol"], "LAST");
  EXPECT_EQ(state["connected"], true);
  EXPECT_EQ(book().symbol, "LAST");
  EXPECT_EQ(port_->titles().back(), "LAST Ordelle");

  ASSERT_TRUE(call("disconnect").ok);
  EXPECT_FALSE(inspect().pump_running);
  EXPECT_FALSE(inspect().start_pending);
  EXPECT_EQ(state_json()["connected"], false);
  // Every broker connection but none is closed once the stream tasks have noticed.
  EXPECT_TRUE(eventually(
      [&] {
        const auto dump = sim_->dump();
        if (!dump.contains("connections")) return false;
        for (const auto& c : dump["connections"]) {
          if (c["open"] == true) return false;
        }
        return true;
      },
      20s))
      << sim_->dump().dump(1);
}

}  // namespace
}  // namespace varnel_gui::test
