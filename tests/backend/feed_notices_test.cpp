// What TWS says about the streams besides their data, as the page hears it, against varnel-sim:
// the venues of the depth (notice 2152), and a refused stream's status with what to do about it.

#include "backend_fixture.hpp"
#include "refusal_hints.hpp"

namespace varnel_gui::test {
namespace {

using nlohmann::json;

using FeedNotices = BackendFixture;

// The venues reach the page as they arrive and stay in its state; a new connection starts
// without them until TWS says them again. --big-print stands beside them.
TEST_F(FeedNotices, VenuesReachThePageAndANewConnectionStartsWithout) {
  sim_.emplace(std::vector<std::string>{"--notice-2152", "--venues-depth", "IEX,NSDQ",
                                        "--venues-top", "BYX", "--venues-no-permission",
                                        "BATS,<b>\x1b[2J"});
  varnel::config::Args args;
  args.port = sim_->port();
  args.big_print = 2500;
  make(args);

  json state = state_json();
  EXPECT_EQ(state["big_print"], 2500);
  EXPECT_EQ(state["venues"], nullptr);
  // The keys come last, in this order.
  const std::string text = call("get_state").text;
  EXPECT_NE(text.find(R"("recording_error":null,"big_print":2500,"venues":null})"),
            std::string::npos)
      << text;

  const json venues = {
      {"depth", {"IEX", "NSDQ"}}, {"top", {"BYX"}}, {"no_permission", {"BATS", "<b>\x1b[2J"}}};
  ASSERT_TRUE(connect("ABAT").ok);
  ASSERT_TRUE(port_->wait_for_count(kFeedVenuesEvent, 1)) << log_.text();
  EXPECT_EQ(json::parse(port_->payloads(kFeedVenuesEvent)[0]), venues);
  // The names are text to the page: escaped, not raw bytes.
  EXPECT_NE(port_->payloads(kFeedVenuesEvent)[0].find(R"("<b>\u001b[2J")"), std::string::npos);
  EXPECT_EQ(state_json()["venues"], venues);

  ASSERT_TRUE(connect("ABAT").ok);
  ASSERT_TRUE(port_->wait_for_count(kFeedVenuesEvent, 3)) << log_.text();
  const auto said = port_->payloads(kFeedVenuesEvent);
  EXPECT_EQ(said[1], "null");
  EXPECT_EQ(json::parse(said[2]), venues);
  state = state_json();
  EXPECT_EQ(state["venues"], venues);
  EXPECT_EQ(state["big_print"], 2500);
}

// A refused stream's status gives TWS's words and then what to do; once the stream is served
// again (the user connects again) the status is live again.
TEST_F(FeedNotices, ARefusalSaysWhatToDoAndTheStatusComesBackWhenServedAgain) {
  const struct {
    const char* notice;
    int code;
    std::string reason;
  } cases[] = {
      {"30:309", 309,
       "depth refused: Max number (3) of market depth requests has been reached \u2014 "},
      {"30:10189", 10189,
       "tape refused: Failed to request tick-by-tick data. Invalid Real-time Query \u2014 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.notice);
    const std::string reason = c.reason + std::string(*refusal_hint(c.code));
    session_.tape_pacing = 0ms;  // the tape of the new connection is asked for at once
    start({"--notice", c.notice, "--trade-rate", "20", "--tape-pacing", "0"});
    ASSERT_TRUE(connect("ABAT").ok);
    ASSERT_TRUE(wait_for_health("stale", 20s, reason)) << log_.text();
    EXPECT_EQ(state_json()["health"]["reason"], reason);

    ASSERT_TRUE(connect("ABAT").ok);
    ASSERT_TRUE(wait_for_health("live", 20s, "", 2)) << log_.text();
    // The live state came after the refusal, with nothing of it left.
    const auto payloads = port_->payloads(kFeedHealthEvent);
    std::size_t refused_at = payloads.size();
    for (std::size_t i = 0; i < payloads.size(); ++i) {
      if (json::parse(payloads[i])["reason"] == reason) {
        refused_at = i;
        break;
      }
    }
    ASSERT_LT(refused_at, payloads.size());
    bool live_after = false;
    for (std::size_t i = refused_at + 1; i < payloads.size(); ++i) {
      const json p = json::parse(payloads[i]);
      if (p["state"] == "live") {
        EXPECT_EQ(p["reason"], "");
        live_after = true;
        break;
      }
    }
    EXPECT_TRUE(live_after);

    close();
    supervisor_->finish();
    supervisor_.reset();
    port_->clear();
  }
}

// A lost connection that the session makes again: the venues were the old connection's, so the
// page has none until the new one names them.
TEST_F(FeedNotices, VenuesGoWithALostConnectionAndComeWithTheNextOne) {
  session_.backoff = {200ms};
  start(
      {"--notice-2152", "--venues-depth", "IEX", "--restart-after", "30", "--restart-down", "0.3"});
  ASSERT_TRUE(connect("ABAT").ok);
  ASSERT_TRUE(port_->wait_for_count(kFeedVenuesEvent, 3, 20s)) << log_.text();
  const auto said = port_->payloads(kFeedVenuesEvent);
  EXPECT_EQ(json::parse(said[0])["depth"], json::array({"IEX"}));
  EXPECT_EQ(said[1], "null");
  EXPECT_EQ(said[2], said[0]);
  EXPECT_TRUE(wait_for_health("live", 20s, "", 2));
  EXPECT_EQ(state_json()["venues"], json::parse(said[0]));
  // The null came with the loss, before the new connection was live.
  const auto events = port_->events();
  std::size_t null_at = 0, recovering_at = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].name == kFeedVenuesEvent && events[i].json == "null") null_at = i;
    if (events[i].name == kFeedHealthEvent && recovering_at == 0 &&
        json::parse(events[i].json)["state"] == "recovering") {
      recovering_at = i;
    }
  }
  EXPECT_GT(recovering_at, 0u);
  EXPECT_GT(null_at, recovering_at);
}

}  // namespace
}  // namespace varnel_gui::test
