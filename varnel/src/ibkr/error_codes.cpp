#include "varnel/ibkr/error_codes.hpp"

namespace varnel::ibkr {

// Sources: TWS's published message codes and how mature clients treat them (the protocol notes,
// section 6). A code missing here is Unknown: logged, and the stream it names goes on.
CodeInfo classify(int code) noexcept {
  using enum CodeClass;
  switch (code) {
    // Refusals: the request was never served, or the server stopped serving it.
    case 101:    // max number of tickers reached
    case 102:    // duplicate ticker id
    case 200:    // no security definition / ambiguous contract
    case 309:    // max number of market depth requests
    case 320:    // server error reading the request
    case 321:    // server error validating the request
    case 322:    // server error processing the request (e.g. duplicate ticker id)
    case 354:    // market data not subscribed
    case 10089:  // needs an additional API subscription (there is no delayed depth)
    case 10091:  // the same, other wording
    case 10092:  // deep data not supported for this security / exchange
    case 10168:  // not subscribed, delayed data not enabled
    case 10186:  // the same, other wording
    case 10189:  // tick-by-tick refused
    case 10190:  // max number of tick-by-tick requests
      return {Refusal, PauseFamily::None, {}};
    case 316: return {Resubscribe, PauseFamily::None, "depth halted"};
    case 1101: return {DataLost, PauseFamily::None, "data lost"};
    case 317: return {Reset, PauseFamily::None, {}};
    case 1100:
    case 2110: return {Paused, PauseFamily::Connectivity, "connectivity lost"};
    case 1102: return {Resumed, PauseFamily::Connectivity, {}};
    case 2103: return {Paused, PauseFamily::MarketDataFarm, "farm broken"};
    case 2104: return {Resumed, PauseFamily::MarketDataFarm, {}};
    case 2105: return {Paused, PauseFamily::HistoricalFarm, "farm broken"};
    case 2106: return {Resumed, PauseFamily::HistoricalFarm, {}};
    case 2157: return {Paused, PauseFamily::SecDefFarm, "farm broken"};
    case 2158: return {Resumed, PauseFamily::SecDefFarm, {}};
    case 10197: return {Paused, PauseFamily::CompetingSession, "competing session"};
    case kHeartbeatLate: return {Paused, PauseFamily::Heartbeat, "heartbeat late"};
    case kHeartbeatAnswered: return {Resumed, PauseFamily::Heartbeat, {}};
    case 1300: return {ConnectionLost, PauseFamily::None, "connection dropped"};
    case 300:    // answer to a cancel of an id with no live subscription
    case 310:    // the same for depth
    case 10090:  // part of the data not subscribed; the permitted part flows
    case 10167:  // delayed data follows
      return {Notice, PauseFamily::None, {}};
    default:
      if (code >= 2100 && code <= 2199) return {Notice, PauseFamily::None, {}};
      return {Unknown, PauseFamily::None, {}};
  }
}

}  // namespace varnel::ibkr
