// The one table of TWS codes: the classes the feed acts on, and the farm a notice names.
#include "varnel/ibkr/error_codes.hpp"

#include <gtest/gtest.h>

namespace varnel::ibkr {
namespace {

// Holds classify() to the table row by row, then checks ends_subscription() and the reason text
// against rules computed from the expected class, so a new row needs no extra columns for them.
TEST(ErrorCodes, EachCodeHasTheClassTheFeedActsOn) {
  struct Case {
    int code;
    CodeClass kind;
    PauseFamily family;
    // Only Paused rows set these two; the rest rely on the defaults, which makes a stray pause
    // flag on another class fail.
    bool pauses_depth = false;
    bool pauses_trades = false;
  };
  using enum CodeClass;
  using F = PauseFamily;
  // A pause and the codes that lift it share a family: 2103 pauses MarketDataFarm, and 2104, 2107
  // and 2108 resume it.
  const Case cases[] = {
      {200, Refusal, F::None},
      {309, Refusal, F::None},
      {354, Refusal, F::None},
      {10089, Refusal, F::None},
      {10091, Refusal, F::None},
      {10092, Refusal, F::None},
      {10168, Refusal, F::None},
      {10186, Refusal, F::None},
      {10189, Refusal, F::None},
      {10190, Refusal, F::None},
      {101, Refusal, F::None},
      {102, Refusal, F::None},
      {321, Refusal, F::None},
      {322, Refusal, F::None},
      {316, Resubscribe, F::None},
      // 1101 ends the pause of a 1100: no 1102 follows it.
      {1101, DataLost, F::Connectivity},
      {317, Reset, F::None},
      {1100, Paused, F::Connectivity, true, true},
      {2110, Paused, F::Connectivity, true, true},
      {1102, Resumed, F::Connectivity},
      {2103, Paused, F::MarketDataFarm, true, true},
      {2104, Resumed, F::MarketDataFarm},
      {2107, Resumed, F::MarketDataFarm},
      {2108, Resumed, F::MarketDataFarm},
      // Farms no live data comes from: notices.
      {2105, Notice, F::None},
      {2106, Notice, F::None},
      {2157, Notice, F::None},
      {2158, Notice, F::None},
      // A competing session has the tape, not the book.
      {10197, Paused, F::CompetingSession, false, true},
      {kHeartbeatLate, Paused, F::Heartbeat, true, true},
      {kHeartbeatAnswered, Resumed, F::Heartbeat},
      {1300, ConnectionLost, F::None},
      {2152, Notice, F::None},
      {2119, Notice, F::None},
      {10090, Notice, F::None},
      {10167, Notice, F::None},
      {4242, Unknown, F::None},
      {0, Unknown, F::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const CodeInfo info = classify(c.code);
    EXPECT_EQ(info.kind, c.kind);
    EXPECT_EQ(info.family, c.family);
    EXPECT_EQ(info.pauses_depth, c.pauses_depth);
    EXPECT_EQ(info.pauses_trades, c.pauses_trades);
    // Only refusals and the ends the feed recovers from stop a subscription.
    const bool ends = c.kind == Refusal || c.kind == Resubscribe || c.kind == DataLost ||
                      c.kind == ConnectionLost;
    EXPECT_EQ(ends_subscription(info.kind), ends);
    // A reason is present for the four kinds listed here and empty for the others. So 1100 has one
    // although it ends nothing, while 200 ends the subscription and has none.
    EXPECT_EQ(info.reason.empty(), c.kind != Paused && c.kind != Resubscribe &&
                                       c.kind != DataLost && c.kind != ConnectionLost);
  }
}

// The farm is what follows the last colon, with surrounding blanks and line ends trimmed: ":a:b"
// gives "b" and ": usfarm \r\n" gives "usfarm". A dot after the colon belongs to the name, as in
// "usfarm.nj". Without a colon, "demand.usfarm" still yields the farm, but a sentence that merely
// ends in a full stop yields an empty name.
TEST(ErrorCodes, FarmNoticesNameTheirFarm) {
  const std::pair<const char*, const char*> cases[] = {
      {"Market data farm connection is broken:usfarm", "usfarm"},
      {"Market data farm connection is OK:usfarm.nj", "usfarm.nj"},
      {"Market data farm connection is OK: usfarm \r\n", "usfarm"},
      {"Market data farm connection is inactive but should be available upon demand.usfarm",
       "usfarm"},
      {"HMDS data farm connection is OK:a:b", "b"},
      {"Market data farm connection is OK", ""},
      {"Connectivity between IB and Trader Workstation has been restored - data maintained.", ""},
      {"broken:", ""},
      {"", ""},
  };
  for (const auto& [text, farm] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(farm_of(text), farm);
  }
}

}  // namespace
}  // namespace varnel::ibkr
