#pragma once
// The one table of the codes TWS sends in ERR_MSG (and the client's own heartbeat notices), each
// with its class: what it does to a subscription and what the feed does about it.

#include <string_view>

namespace varnel::ibkr {

enum class CodeClass {
  Refusal,         // the request is refused or ended by the server: that stream fails, no retry
  Resubscribe,     // depth halted (316): the stream ends; request it again
  DataLost,        // connectivity restored, data lost (1101): ends the connectivity pause, and
                   // every stream ends; request them again
  Reset,           // the depth table was emptied (317); rows follow that rebuild it
  Paused,          // data pauses; the stream stays and resumes by itself
  Resumed,         // the end of a pause of the same family (of the same farm, for farms)
  ConnectionLost,  // the connection is being dropped (1300)
  Notice,          // information only; the stream goes on
  Unknown,         // not in the table: logged as a warning; the stream goes on
};

// Which pause a Paused or Resumed code belongs to.
enum class PauseFamily {
  None,
  Connectivity,      // 1100, 2110 → 1102 or 1101
  MarketDataFarm,    // 2103 <farm> → 2104, 2107, 2108 for that farm; one without a farm ends all
  CompetingSession,  // 10197 (the tape only) → the next tick on that request
  Heartbeat,         // kHeartbeatLate → kHeartbeatAnswered
};

// The client's own notices, delivered like TWS's: no answer to the heartbeat probe for a while,
// and its answer after that. Negative, so they never meet a code of TWS.
inline constexpr int kHeartbeatLate = -1001;
inline constexpr int kHeartbeatAnswered = -1002;

struct CodeInfo {
  CodeClass kind = CodeClass::Unknown;
  PauseFamily family = PauseFamily::None;
  std::string_view reason;  // for a pause, the short reason a user sees ("farm broken")
  // For a pause: whether it holds up the depth and the tape.
  bool pauses_depth = false;
  bool pauses_trades = false;
};

CodeInfo classify(int code) noexcept;

// The farm a farm notice names: the text after its last ':' (or, without one, its last '.'),
// trimmed ("Market data farm connection is broken:usfarm" → "usfarm"); empty when there is none.
std::string_view farm_of(std::string_view text) noexcept;

// True when the code ends the subscription it names.
inline bool ends_subscription(CodeClass kind) noexcept {
  return kind == CodeClass::Refusal || kind == CodeClass::Resubscribe ||
         kind == CodeClass::DataLost || kind == CodeClass::ConnectionLost;
}

}  // namespace varnel::ibkr
