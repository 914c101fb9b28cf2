// Texts a TWS sends that would drive a terminal (a notice, a company name, a market maker) reach
// varnel-tap's log escaped and its JSON lines JSON-escaped: not one raw control byte on either
// stream.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>

#include "child_process.hpp"
#include "sim_process.hpp"
#include "tap_run.hpp"

namespace varnel::test_support {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

TEST(TapHostileText, ControlsFromTwsNeverReachTheTerminalRaw) {
  SimProcess sim({"--depth-rate", "200", "--trade-rate", "50",
                  // OSC retitle ended by BEL, CSI clear screen, a C1 CSI.
                  "--notice", "3:2103:\x1b]0;owned\x07\x1b[2Jbroken:usfarm", "--notice",
                  "6:2104:\xC2\x9B"
                  "2JOK:usfarm",
                  "--company-name", "Evil\x1b]0;owned\x07 Corp", "--market-maker", "MM\x1b[31m"});
  ChildProcess tap({VARNEL_TAP_PATH, "ABAT", "--port", std::to_string(sim.port())});
  // Everything has arrived before the stop: the two notices, the company line, a market maker.
  for (const char* line : {R"(TWS notice 2104: \u009b)", "ABAT: Evil"}) {
    ASSERT_TRUE(wait_for_log(tap, line, Clock::now() + 20s)) << tap.err();
  }
  ASSERT_TRUE(tap.wait_for_line(R"("market_maker":"MM\u001b[31m")", Clock::now() + 20s))
      << tap.out().substr(0, 2000);
  tap.signal(SIGINT);
  ASSERT_EQ(exit_status(tap), 0) << tap.err();

  const std::string& log = tap.err();
  EXPECT_EQ(log.find_first_of("\x1b\x07"), std::string::npos) << log;
  EXPECT_EQ(log.find("\xC2\x9B"), std::string::npos) << log;
  EXPECT_THAT(log, HasSubstr(R"(TWS notice 2103: \x1b]0;owned\x07\x1b[2Jbroken:usfarm)"));
  EXPECT_THAT(log, HasSubstr(R"(TWS notice 2104: \u009b2JOK:usfarm)"));
  EXPECT_THAT(log, HasSubstr(R"(ABAT: Evil\x1b]0;owned\x07 Corp |)"));

  // The records carry the texts as JSON does, which a terminal cannot obey either.
  EXPECT_EQ(tap.out().find_first_of("\x1b\x07"), std::string::npos);
  EXPECT_THAT(tap.out(), HasSubstr(R"("long_name":"Evil\u001b]0;owned\u0007 Corp")"));
}

}  // namespace
}  // namespace varnel::test_support
