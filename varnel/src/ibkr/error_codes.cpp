#include "varnel/ibkr/error_codes.hpp"

namespace varnel::ibkr {
namespace {

constexpr CodeInfo is(CodeClass kind, PauseFamily family = PauseFamily::None,
                      std::string_view reason = {}) noexcept {
  return {kind, family, reason, false, false};
}
constexpr CodeInfo pause_of(PauseFamily family, std::string_view reason, bool depth,
                            bool trades) noexcept {
  return {CodeClass::Paused, family, reason, depth, trades};
}

}  // namespace

// Sources: TWS's published message codes and how mature clients treat them (the protocol notes,
// section 6). A code missing here is Unknown: logged, and the stream it names goes on.
CodeInfo classify(int code) noexcept {
  using enum CodeClass;
  using enum PauseFamily;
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
      return is(Refusal);
    case 316:
      return is(Resubscribe, None, "depth halted");
    // The alternative to 1102, not a step before it: no 1102 follows.
    case 1101:
      return is(DataLost, Connectivity, "data lost");
    case 317:
      return is(Reset);
    case 1100:
    case 2110:
      return pause_of(Connectivity, "connectivity lost", true, true);
    case 1102:
      return is(Resumed, Connectivity);
    // Live depth and tick-by-tick come from the market-data farms; 2105/2106 (historical data)
    // and 2157/2158 (security definitions) are farms this program takes no live data from.
    case 2103:
      return pause_of(MarketDataFarm, "farm broken", true, true);
    case 2104:
    case 2107:  // inactive, but available upon demand: nothing is held up
    case 2108:
      return is(Resumed, MarketDataFarm);
    // Another session has the live data of this request's tape; the book is not held up.
    case 10197:
      return pause_of(CompetingSession, "competing session", false, true);
    case kHeartbeatLate:
      return pause_of(Heartbeat, "heartbeat late", true, true);
    case kHeartbeatAnswered:
      return is(Resumed, Heartbeat);
    case 1300:
      return is(ConnectionLost, None, "connection dropped");
    case 300:    // answer to a cancel of an id with no live subscription
    case 310:    // the same for depth
    case 10090:  // part of the data not subscribed; the permitted part flows
    case 10167:  // delayed data follows
      return is(Notice);
    default:
      if (code >= 2100 && code <= 2199) return is(Notice);
      return is(Unknown);
  }
}

std::string_view farm_of(std::string_view text) noexcept {
  // "…is broken:usfarm", "…is OK:usfarm.nj"; 2107/2108 put it after a full stop ("…upon
  // demand.usfarm"), which a sentence without a farm ends with.
  auto mark = text.rfind(':');
  if (mark == std::string_view::npos) mark = text.rfind('.');
  if (mark == std::string_view::npos) return {};
  std::string_view farm = text.substr(mark + 1);
  constexpr std::string_view kBlanks = " \t\r\n";
  const auto first = farm.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  farm = farm.substr(first);
  return farm.substr(0, farm.find_last_not_of(kBlanks) + 1);
}

}  // namespace varnel::ibkr
