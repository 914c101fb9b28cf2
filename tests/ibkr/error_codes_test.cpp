// The one table of TWS codes: the classes the feed acts on.
#include "varnel/ibkr/error_codes.hpp"

#include <gtest/gtest.h>

namespace varnel::ibkr {
namespace {

// Checks three things for each code: its class and family, whether it ends a subscription, and
// whether it carries a reason text.
TEST(ErrorCodes, EachCodeHasTheClassTheFeedActsOn) {
  struct Case {
    int code;
    CodeClass kind;
    PauseFamily family;
  };
  using enum CodeClass;
  using F = PauseFamily;
  // Codes that pause and resume the same thing share a family: 2103 pauses MarketDataFarm and 2104
  // resumes it, while 1100 and 2110 are both answered by 1102. Classes other than Paused and
  // Resumed have no family.
  const Case cases[] = {
      {200, Refusal, F::None},   {309, Refusal, F::None},   {354, Refusal, F::None},
      {10089, Refusal, F::None}, {10091, Refusal, F::None}, {10092, Refusal, F::None},
      {10168, Refusal, F::None}, {10186, Refusal, F::None}, {10189, Refusal, F::None},
      {10190, Refusal, F::None}, {101, Refusal, F::None},   {102, Refusal, F::None},
      {321, Refusal, F::None},   {322, Refusal, F::None},
      {316, Resubscribe, F::None},
      {1101, DataLost, F::None},
      {317, Reset, F::None},
      {1100, Paused, F::Connectivity},     {2110, Paused, F::Connectivity},
      {1102, Resumed, F::Connectivity},
      {2103, Paused, F::MarketDataFarm},   {2104, Resumed, F::MarketDataFarm},
      {2105, Paused, F::HistoricalFarm},   {2106, Resumed, F::HistoricalFarm},
      {2157, Paused, F::SecDefFarm},       {2158, Resumed, F::SecDefFarm},
      {10197, Paused, F::CompetingSession},
      {kHeartbeatLate, Paused, F::Heartbeat}, {kHeartbeatAnswered, Resumed, F::Heartbeat},
      {1300, ConnectionLost, F::None},
      {2152, Notice, F::None},   {2107, Notice, F::None},   {10090, Notice, F::None},
      {10167, Notice, F::None},
      {4242, Unknown, F::None},  {0, Unknown, F::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const CodeInfo info = classify(c.code);
    EXPECT_EQ(info.kind, c.kind);
    EXPECT_EQ(info.family, c.family);
    // Only refusals and the ends the feed recovers from stop a subscription.
    const bool ends = c.kind == Refusal || c.kind == Resubscribe || c.kind == DataLost ||
                      c.kind == ConnectionLost;
    // For example, 1101 (DataLost) ends a subscription, while 1100 (Paused) and 317 (Reset) leave
    // it open.
    EXPECT_EQ(ends_subscription(info.kind), ends);
    // Having a reason is not the same as ending: 200 (Refusal) ends a subscription with an empty
    // reason, and 2103 (Paused) has a reason but ends nothing.
    EXPECT_EQ(info.reason.empty(), c.kind != Paused && c.kind != Resubscribe &&
                                       c.kind != DataLost && c.kind != ConnectionLost);
  }
}

}  // namespace
}  // namespace varnel::ibkr
