// Connection start and stop through the page's commands, against varnel-sim.

#include <regex>

#include "backend_fixture.hpp"
#include "market/company.hpp"
#include "stream_helpers.hpp"

namespace varnel_gui::test {
namespace {

using nlohmann::json;

std::string company_json(const std::string& symbol) {
  const auto truth = varnel::sim::company_for(symbol);
  return to_json(CompanyInfoPayload{truth.long_name, truth.industry, truth.category});
}

// Lines of the simulator's log that match `pattern`.
std::size_t sim_lines(const varnel::test_support::SimProcess& sim, const std::string& pattern) {
  const std::regex re(pattern);
  const std::string log = sim.log();
  return static_cast<std::size_t>(
      std::distance(std::sregex_iterator(log.begin(), log.end(), re), std::sregex_iterator()));
}

using Lifecycle = BackendFixture;

TEST_F(Lifecycle, ConnectWhileIdleTellsThePageAndStartsThePump) {
  start({"--depth-rate", "50", "--trade-rate", "20"});
  const auto answer = connect("  abat ");
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, "null");

  EXPECT_EQ(port_->payloads(kConnectionStatusEvent),
            std::vector<std::string>{R"({"connected":true,"symbol":"ABAT","ibkr_rows":10})"});
  EXPECT_EQ(port_->titles(), std::vector<std::string>{"ABAT Ordelle"});
  EXPECT_TRUE(inspect().pump_running);
  // The company line comes beside the streams, once TWS answers.
  ASSERT_TRUE(port_->wait_for_count(kCompanyInfoEvent, 1));
  EXPECT_EQ(port_->payloads(kCompanyInfoEvent)[0], company_json("ABAT"));
  auto state = state_json();
  ASSERT_TRUE(state["health"].is_object()) << state.dump();
  EXPECT_EQ(state["health"]["state"], "live");
  EXPECT_EQ(state["health"]["reason"], "");
  EXPECT_TRUE(std::regex_match(state["health"]["since_utc"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
      << state.dump();
  state.erase("health");
  EXPECT_EQ(state.dump(),
            nlohmann::json::parse(
                R"({"symbol":"ABAT","connected":true,"depth":7,"ibkr_rows":10,"company_info":)" +
                company_json("ABAT") + R"(,"recording_error":null,"big_print":null,"venues":null})")
                .dump());
  EXPECT_EQ(health_states(), (std::vector<std::string>{"connecting", "live"}));

  // Frames and trades flow.
  EXPECT_TRUE(port_->wait_for_count(kDepthUpdateEvent, 2));
  EXPECT_TRUE(port_->wait_for_count(kTradeUpdateEvent, 2));
}

TEST_F(Lifecycle, ASecondSymbolReplacesTheFirstAndTheSameSymbolRestarts) {
  start({"--depth-rate", "200"});
  ASSERT_TRUE(connect("ABAT").ok);
  ASSERT_TRUE(port_->wait_for_count(kDepthUpdateEvent, 1));

  ASSERT_TRUE(connect("MSFT").ok);
  const auto s = state_json();
  EXPECT_EQ(s["symbol"], "MSFT");
  EXPECT_EQ(s["connected"], true);
  EXPECT_EQ(port_->titles().back(), "MSFT Ordelle");
  EXPECT_EQ(book().symbol, "MSFT");

  // The same symbol again: torn down and started afresh, with a new book.
  ASSERT_TRUE(port_->wait_for_count(kCompanyInfoEvent, 2));
  port_->clear();
  ASSERT_TRUE(connect("msft").ok);
  EXPECT_EQ(port_->payloads(kConnectionStatusEvent),
            std::vector<std::string>{R"({"connected":true,"symbol":"MSFT","ibkr_rows":10})"});
  ASSERT_TRUE(port_->wait_for_count(kCompanyInfoEvent, 1));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(port_->payloads(kCompanyInfoEvent).size(), 1u);
  // Every old subscription ended with its broker connection, closed at the simulator; only the
  // last is open.
  EXPECT_TRUE(eventually([&] {
    if (sim_lines(*sim_, R"(: depth \d+ for [A-Z]+ \(10 rows)") != 3) return false;
    const auto dump = sim_->dump();
    if (!dump.contains("connections") || dump["connections"].size() != 3) return false;
    int open = 0;
    for (const auto& c : dump["connections"]) open += c["open"] == true ? 1 : 0;
    return open == 1 && dump["connections"].back()["open"] == true;
  })) << sim_->log()
      << sim_->dump().dump(1);
}

TEST_F(Lifecycle, UnreachableBrokerLeavesTheNewSymbolDisconnected) {
  start_unreachable();
  const auto answer = connect("ABAT");
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.text.rfind("IBKR connect failed: ", 0), 0u) << answer.text;
  auto state = state_json();
  EXPECT_EQ(state["health"]["state"], "stopped") << state.dump();
  state.erase("health");
  EXPECT_EQ(
      state.dump(),
      nlohmann::json::parse(
          R"({"symbol":"ABAT","connected":false,"depth":7,"ibkr_rows":10,"company_info":null,)"
          R"("recording_error":null,"big_print":null,"venues":null})")
          .dump());
  // Only the feed's health: no status, no company, no title.
  EXPECT_EQ(health_states(), (std::vector<std::string>{"connecting", "stopped"}));
  EXPECT_EQ(port_->events().size(), 2u);
  EXPECT_TRUE(port_->titles().empty());
  EXPECT_FALSE(inspect().pump_running);
}

TEST_F(Lifecycle, ClosingStopsTheConnectionAndRefusesLaterStarts) {
  start();
  ASSERT_TRUE(connect("ABAT").ok);
  close();
  EXPECT_FALSE(inspect().pump_running);
  port_->clear();
  const auto answer = connect("XYZ");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "The program is closing");
  EXPECT_EQ(state_json()["connected"], false);
  EXPECT_EQ(state_json()["symbol"], "ABAT");
  EXPECT_TRUE(port_->events().empty());
}

// The page's promise rejects with the rule's text; nothing changes, whether idle or connected.
TEST_F(Lifecycle, AnInvalidSymbolIsRefusedAndChangesNothing) {
  start();
  const struct {
    std::string typed;
    std::string error;
  } cases[] = {
      {"", "Symbol cannot be empty"},
      {" \t ", "Symbol cannot be empty"},
      {"ab\xC3\x89", R"(Symbol "ab\xC3\x89" is not printable ASCII)"},
      {"\t\xE3\x80\x80", R"(Symbol "\x09\xE3\x80\x80" is not printable ASCII)"},
      {"AB\x1b]0;x\x07", R"(Symbol "AB\x1B]0;x\x07" is not printable ASCII)"},
      {std::string(33, 'A'), "Symbol \"" + std::string(33, 'A') + "\" is longer than 32 bytes"},
  };
  const auto refuse_all = [&] {
    for (const auto& c : cases) {
      const auto answer = connect(c.typed);
      EXPECT_FALSE(answer.ok) << c.typed;
      EXPECT_EQ(answer.text, c.error);
    }
  };
  refuse_all();
  EXPECT_EQ(
      call("get_state").text,
      R"({"symbol":null,"connected":false,"depth":7,"ibkr_rows":10,"company_info":null,"health":null,)"
      R"("recording_error":null,"big_print":null,"venues":null})");
  EXPECT_TRUE(port_->events().empty());

  ASSERT_TRUE(connect("ABAT").ok);
  port_->clear();
  refuse_all();
  EXPECT_EQ(state_json()["symbol"], "ABAT");
  EXPECT_EQ(state_json()["connected"], true);
  EXPECT_TRUE(inspect().pump_running);
  EXPECT_TRUE(port_->payloads(kConnectionStatusEvent).empty());

  // A blank inside stays: IB's name for Berkshire's B shares.
  const auto brk = connect(" brk b ");
  ASSERT_TRUE(brk.ok) << brk.text;
  EXPECT_EQ(port_->payloads(kConnectionStatusEvent),
            std::vector<std::string>{R"({"connected":true,"symbol":"BRK B","ibkr_rows":10})"});
}

TEST_F(Lifecycle, SetDepthRules) {
  start({"--depth-rate", "20"});
  // Nothing connected yet: 0 stores 1; 30 raises the rows to 35 and connects nothing.
  ASSERT_TRUE(set_depth(0).ok);
  EXPECT_EQ(state_json()["depth"], 1);
  ASSERT_TRUE(set_depth(30).ok);
  EXPECT_EQ(state_json()["ibkr_rows"], 35);
  EXPECT_TRUE(port_->events().empty());
  EXPECT_EQ(sim_lines(*sim_, R"(: depth \d+ for)"), 0u);
  ASSERT_TRUE(set_depth(7).ok);

  // Connected with 10 rows: 12 stores 17, and the depth alone is asked again with them on the
  // same connection, once the depth rests: no new connection, no status.
  ASSERT_TRUE(connect("ABAT").ok);
  EXPECT_EQ(state_json()["ibkr_rows"], 10);
  port_->clear();
  ASSERT_TRUE(set_depth(12).ok);
  EXPECT_EQ(state_json()["ibkr_rows"], 17);
  EXPECT_TRUE(eventually([&] {
    return sim_lines(*sim_, R"(Connection 1: depth \d+ for ABAT \(17 rows)") == 1;
  })) << sim_->log();
  EXPECT_TRUE(port_->payloads(kConnectionStatusEvent).empty());
  EXPECT_EQ(sim_lines(*sim_, R"(Connection 2:)"), 0u) << sim_->log();
  EXPECT_EQ(sim_lines(*sim_, R"(tick-by-tick \d+ for ABAT)"), 1u) << sim_->log();

  // Not above the rows in effect: only the depth changes.
  port_->clear();
  ASSERT_TRUE(set_depth(5).ok);
  EXPECT_EQ(state_json()["depth"], 5);
  EXPECT_EQ(state_json()["ibkr_rows"], 17);
  EXPECT_TRUE(port_->payloads(kConnectionStatusEvent).empty());
}

// A page that (re)loads asks for the state: what it missed follows the reply, the last frame and
// the trades since the connection started, even when nothing changes any more (a quiet book).
TEST_F(Lifecycle, AReloadedPageGetsTheLastFrameAndTheTrades) {
  start({"--depth-rate", "0", "--trade-rate", "20"});
  ASSERT_TRUE(connect("ABAT").ok);
  ASSERT_TRUE(port_->wait_for_count(kTradeUpdateEvent, 5));
  ASSERT_TRUE(port_->wait_for_count(kDepthUpdateEvent, 1));
  // The page was not listening: all of that is lost to it.
  const auto frames = port_->payloads(kDepthUpdateEvent);
  port_->clear();
  const auto answer = call("get_state");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(json::parse(answer.text)["connected"], true);
  ASSERT_TRUE(port_->wait_for_count(kDepthUpdateEvent, 1));
  EXPECT_EQ(port_->payloads(kDepthUpdateEvent).front(), frames.back());
  // Right behind the frame: the trades the page missed, at least the five it was sent.
  EXPECT_TRUE(port_->wait_for_count(kTradeUpdateEvent, 5));
  // In order, oldest first, as the page's tape wants them.
  EXPECT_EQ(port_->events().front().name, kDepthUpdateEvent);
}

// A slider dragged over many steps is one depth request once it rests; disconnected, a deeper
// book connects nothing ("+" after Disconnect).
TEST_F(Lifecycle, ADraggedDepthIsOneRequestAndADisconnectedOneNone) {
  start({"--depth-rate", "20"});
  ASSERT_TRUE(connect("ABAT").ok);
  port_->clear();
  for (std::uint64_t depth = 5; depth <= 50; depth += 5) ASSERT_TRUE(set_depth(depth).ok);
  EXPECT_TRUE(eventually([&] { return sim_lines(*sim_, R"(depth \d+ for ABAT \(50 rows)") == 1; }))
      << sim_->log();
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(sim_lines(*sim_, R"(: depth \d+ for ABAT)"), 2u) << sim_->log();
  EXPECT_EQ(sim_lines(*sim_, R"(tick-by-tick \d+ for ABAT)"), 1u) << sim_->log();
  EXPECT_EQ(sim_lines(*sim_, R"(Connection 2:)"), 0u) << sim_->log();
  EXPECT_TRUE(port_->payloads(kConnectionStatusEvent).empty());
  EXPECT_TRUE(port_->titles().empty());

  ASSERT_TRUE(call("disconnect").ok);
  port_->clear();
  ASSERT_TRUE(set_depth(80).ok);
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(state_json()["ibkr_rows"], 85);
  EXPECT_EQ(state_json()["connected"], false);
  EXPECT_TRUE(port_->payloads(kConnectionStatusEvent).empty());
  EXPECT_EQ(sim_lines(*sim_, R"(Connection 2:)"), 0u) << sim_->log();
  // The next connect takes them.
  ASSERT_TRUE(connect("ABAT").ok);
  EXPECT_TRUE(eventually([&] {
    return sim_lines(*sim_, R"(Connection 2: depth \d+ for ABAT \(50 rows)") == 1;
  })) << sim_->log();
}

TEST_F(Lifecycle, DisconnectKeepsSymbolBookAndMetrics) {
  start({"--depth-rate", "100"});
  ASSERT_TRUE(connect("ABAT").ok);
  ASSERT_TRUE(port_->wait_for_count(kDepthUpdateEvent, 2));
  port_->clear();
  const auto answer = call("disconnect");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, "null");
  EXPECT_EQ(port_->payloads(kConnectionStatusEvent),
            std::vector<std::string>{R"({"connected":false,"symbol":"ABAT","ibkr_rows":10})"});
  EXPECT_EQ(port_->titles(), std::vector<std::string>{"Ordelle"});
  const auto kept = book();
  EXPECT_GT(kept.update_count, 0u);
  EXPECT_EQ(kept.symbol, "ABAT");
  EXPECT_FALSE(inspect().metrics->pressure_history.empty());
  // No pump runs any more: nothing more reaches the page.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(port_->payloads(kDepthUpdateEvent).empty());
  EXPECT_EQ(book().update_count, kept.update_count);
  EXPECT_EQ(state_json()["symbol"], "ABAT");
  // Disconnecting while idle is fine too.
  EXPECT_TRUE(call("disconnect").ok);
}

// A depth stream refused once it ran ends the connection for the page once, with no frame after
// the status; the tape goes on until the user disconnects.
TEST_F(Lifecycle, RefusedDepthGivesTrueThenFalseOnce) {
  start({"--refuse-depth", "309", "--trade-rate", "50"});
  ASSERT_TRUE(connect("ABAT").ok);
  ASSERT_TRUE(port_->wait_for_count(kConnectionStatusEvent, 2));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(port_->payloads(kConnectionStatusEvent),
            (std::vector<std::string>{R"({"connected":true,"symbol":"ABAT","ibkr_rows":10})",
                                      R"({"connected":false,"symbol":"ABAT","ibkr_rows":10})"}));
  bool after = false;
  for (const auto& e : port_->events()) {
    if (e.name == kConnectionStatusEvent && e.json.find("false") != std::string::npos) {
      after = true;
    } else if (after) {
      EXPECT_NE(e.name, kDepthUpdateEvent);
    }
  }
  EXPECT_EQ(state_json()["connected"], false);
  EXPECT_EQ(log_.count("info IBKR depth stream ended"), 1u) << log_.text();
  // A later disconnect stops the rest and returns; a later connect works.
  EXPECT_TRUE(call("disconnect").ok);
  EXPECT_TRUE(connect("ABAT").ok);
}

// TWS halts the depth (316) after a first flood: the window stays connected, the depth is asked
// for again, and the book starts over from the reset: it ends as the simulator's second stream's
// book, with no row of the first.
TEST_F(Lifecycle, HaltedDepthIsAskedForAgainAndTheBookStartsOver) {
  start({"--flood-rows", "3000", "--end-depth-count", "1", "--trade-rate", "50"});
  ASSERT_TRUE(connect("ABAT").ok);
  ASSERT_TRUE(eventually([&] { return book().update_count >= 6000u; }, 30s)) << sim_->log();
  ASSERT_TRUE(port_->wait_for_count(kDepthUpdateEvent, 1));
  EXPECT_EQ(port_->payloads(kConnectionStatusEvent),
            std::vector<std::string>{R"({"connected":true,"symbol":"ABAT","ibkr_rows":10})"});
  EXPECT_EQ(state_json()["connected"], true);
  EXPECT_EQ(log_.count("info IBKR depth stream ended"), 0u) << log_.text();
  EXPECT_EQ(sim_lines(*sim_, R"(: depth \d+ for ABAT \(10 rows)"), 2u) << sim_->log();

  // The simulator writes its book at the disconnect.
  ASSERT_TRUE(call("disconnect").ok);
  const auto second = varnel::ibkr::test::settled_entry(*sim_, "depth", "ABAT", 1);
  ASSERT_FALSE(second.is_null()) << sim_->dump().dump(1);
  EXPECT_EQ(second["rows_sent"], 3000);
  EXPECT_TRUE(varnel::ibkr::test::same_book(book(), second)) << second.dump(1);
}

// With the simulator flooding, once the flood is in, the book is the simulator's, row for row:
// nothing was lost or reordered between the socket and the book.
TEST_F(Lifecycle, FloodedBookEqualsTheSimulatorsBook) {
  start({"--flood-rows", "50000", "--end-depth-count", "0", "--trade-rate", "2000"});
  ASSERT_TRUE(connect("ABAT").ok);
  ASSERT_TRUE(eventually([&] { return book().update_count >= 50000u; }, 60s));
  // The simulator writes its book at the disconnect.
  ASSERT_TRUE(call("disconnect").ok);
  const auto entry = varnel::ibkr::test::settled_entry(*sim_, "depth", "ABAT");
  ASSERT_FALSE(entry.is_null()) << sim_->dump().dump(1);
  EXPECT_EQ(entry["rows_sent"], 50000);
  const auto ours = book();
  EXPECT_EQ(ours.update_count, 50000u);
  EXPECT_TRUE(varnel::ibkr::test::same_book(ours, entry));
}

TEST_F(Lifecycle, WindowCommandsAndUnknownNames) {
  start();
  CommandArgs on;
  on.set("enabled", true);
  EXPECT_TRUE(call("set_always_on_top", on).ok);
  port_->fail_always_on_top("Window 'main' is closed");
  const auto failed = call("set_always_on_top", on);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.text, "Window 'main' is closed");
  EXPECT_EQ(port_->always_on_top(), (std::vector<bool>{true, true}));
  EXPECT_TRUE(call("close_window").ok);
  EXPECT_EQ(port_->close_calls(), 1);

  Reply reply("Connect", [](bool, std::string) {});
  EXPECT_FALSE(route_command("Connect", {}, reply, *supervisor_));
  EXPECT_FALSE(route_command("test_emit", {}, reply, *supervisor_));
}

// Arguments that do not match the table (the shell checks them first, so only a caller that
// skips the shell can send them) fail that call alone, with the command's name; the supervisor
// goes on taking calls.
TEST_F(Lifecycle, ACallWhoseArgumentsDoNotMatchTheTableFailsAlone) {
  start_unreachable();
  CommandArgs text_depth;
  text_depth.set("depth", std::string("12"));
  const struct {
    CommandArgs args;
    const char* error;
  } cases[] = {
      {{}, "Command 'set_depth' failed: Command argument 'depth' was not declared"},
      {text_depth,
       "Command 'set_depth' failed: Command argument 'depth' has another type than asked for"},
  };
  for (const auto& c : cases) {
    const auto answer = call("set_depth", c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, c.error);
  }
  EXPECT_EQ(state_json()["depth"], varnel::config::kDefaultDepth);
}

}  // namespace
}  // namespace varnel_gui::test
