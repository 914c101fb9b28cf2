// What TWS says about the streams besides their data, as the page hears it, against varnel-sim:
// the venues of the depth (notice 2152).

#include "backend_fixture.hpp"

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

}  // namespace
}  // namespace varnel_gui::test
