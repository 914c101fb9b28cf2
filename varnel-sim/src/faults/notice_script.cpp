/*
 * Answers what a scripted notice needs to know: which request id its code carries, what it does to
 * the streams besides being sent, and its usual wording. It also parses the text of one step.
 * parse_notice can leave a step without text, and usual_notice_text then supplies it once the
 * depth limit and the venues are known. Nothing here changes between calls, so they may come in
 * any order. A code that none of the tables lists carries no request id, leaves the streams alone
 * and has no usual wording.
 */
#include "faults/notice_script.hpp"

#include <charconv>
#include <map>

#include "session/replies.hpp"

namespace varnel::sim {
namespace {

// Wordings of the codes a depth or tick-by-tick client meets, as TWS sends them (the ones the
// simulator also sends for its own reasons come from replies.hpp).
const std::map<int, std::string_view>& wordings() {
  // Built on the first call and kept for the later ones. The values are views, so a text added
  // here must live as long as the program, as a string literal does. The depth limit and venue
  // codes are absent because their wording depends on arguments.
  static const std::map<int, std::string_view> texts{
      {100, "Max rate of messages per second has been exceeded."},
      {code::kNoSecurityDefinition, text::kNoSecurityDefinition},
      {code::kDepthHalted, text::kDepthHalted},
      {code::kDepthReset, text::kDepthReset},
      {code::kDuplicateTicker, text::kDuplicateTicker},
      {code::kClientIdInUse, text::kClientIdInUse},
      {354, "Requested market data is not subscribed."},
      {code::kConnectivityLost, text::kConnectivityLost},
      {code::kConnectivityRestoredDataLost, text::kConnectivityRestoredDataLost},
      {code::kConnectivityRestored, text::kConnectivityRestored},
      {1300,
       "TWS socket port has been reset and this connection is being dropped. Please reconnect "
       "on the new port - 7497"},
      {code::kMarketDataFarmBroken, text::kMarketDataFarmBroken},
      {code::kMarketDataFarmOk, text::kMarketDataFarmOk},
      {2105, "HMDS data farm connection is broken:ushmds"},
      {code::kHmdsFarmOk, text::kHmdsFarmOk},
      {2107, "HMDS data farm connection is inactive but should be available upon demand.ushmds"},
      {2108, "Market data farm connection is inactive but should be available upon demand.usfarm"},
      {2110, "Connectivity between TWS and server is broken. It will be restored automatically."},
      {2119, "Market data farm is connecting:usfarm"},
      {2157, "Sec-def data farm connection is broken:secdefnj"},
      {code::kSecDefFarmOk, text::kSecDefFarmOk},
      {10089,
       "Requested market data requires additional subscription for API. See link in 'Market "
       "Data Connections' dialog for more details."},
      {10090, "Part of requested market data is not subscribed."},
      {10091,
       "Part of requested market data requires additional subscription for API. See link in "
       "'Market Data Connections' dialog for more details."},
      {code::kDepthNotSupported, text::kDepthNotSupported},
      {10167, "Requested market data is not subscribed. Displaying delayed market data."},
      {10168, "Requested market data is not subscribed. Delayed market data is not enabled."},
      {10186, "Requested market data is not subscribed. Delayed market data is not enabled."},
      {code::kTickByTickRefused, text::kTickByTickRefused},
      {10190, "Max number of tick-by-tick requests has been reached."},
      {code::kCompetingSession, text::kCompetingSession},
  };
  return texts;
}

template <class T>
std::optional<T> whole_number(std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that does not fit, so the end check is what rejects
  // "12x". A leading blank or plus sign and a value outside the range of T fail as well.
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

// 317, 2152 and 10197 name a stream here but are plain messages in notice_effect, so a code added
// to one switch needs its own decision in the other.
NoticeTarget notice_target(int code) {
  switch (code) {
    case 200:
    case 309:
    case 316:
    case 317:
    case 354:
    case 2152:
    case 10089:
    case 10091:
    case 10092:
    case 10168:
      return NoticeTarget::LatestDepth;
    case 10189:
    case 10190:
    case 10197:
      return NoticeTarget::LatestTicks;
    default:
      return NoticeTarget::None;
  }
}

NoticeEffect notice_effect(int code) {
  switch (code) {
    case 1101:
      return NoticeEffect::DropsStreams;
    // The end of a depth stream and the refusals: TWS serves nothing more on that id.
    case 200:
    case 309:
    case 316:
    case 354:
    case 10089:
    case 10091:
    case 10092:
    case 10168:
    case 10189:
    case 10190:
      return NoticeEffect::EndsStream;
    default:
      return NoticeEffect::Message;
  }
}

std::optional<std::string> usual_notice_text(int code, int max_depth_requests,
                                             const DepthVenues& venues) {
  // These two are built from the arguments, so they are settled before the table is searched.
  if (code == code::kMaxDepthRequests) return max_depth_text(max_depth_requests);
  if (code == code::kDepthPermissions) return depth_permissions_text(venues);
  const auto it = wordings().find(code);
  if (it == wordings().end()) return std::nullopt;
  return std::string(it->second);
}

std::optional<ParsedNotice> parse_notice(std::string_view given) {
  const auto first = given.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = given.find(':', first + 1);
  const auto rows = whole_number<std::int64_t>(given.substr(0, first));
  // "40:317" has no second colon, so the code runs to the end of the text. In "0:1100:a:b" it
  // stops at the second colon and the text becomes "a:b".
  const auto code = whole_number<int>(given.substr(
      first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1));
  // Zero rows is a valid count and a negative one is not. The code may be any int.
  if (!rows || *rows < 0 || !code) return std::nullopt;
  ParsedNotice parsed;
  parsed.step.rows = *rows;
  parsed.step.code = *code;
  if (second != std::string_view::npos) {
    parsed.step.text = std::string(given.substr(second + 1));
    // An empty text still counts as given: "5:317:" sets this flag, "5:317" does not.
    parsed.has_text = true;
  }
  return parsed;
}

}  // namespace varnel::sim
