#pragma once
// --notice: ERR_MSG notices a connection gets after a number of its depth rows. The text of one
// step, TWS's usual wording of each code, which request id a code carries and what it does to
// the streams. No I/O here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::sim {

struct NoticeStep {
  std::int64_t rows = 0;  // depth rows on the connection first; 0: after its first depth request
  int code = 0;
  std::string text;  // as given (any bytes), or the usual wording
};

// The id an ERR_MSG of `code` carries.
enum class NoticeTarget {
  None,         // -1
  LatestDepth,  // the connection's latest depth request
  LatestTicks,  // the connection's latest served tick-by-tick request
};

// What a notice does besides being sent.
enum class NoticeEffect {
  Message,       // nothing: the data goes on
  EndsStream,    // the stream its id names ends
  DropsStreams,  // every stream of the connection ends (1101)
};

NoticeTarget notice_target(int code);
NoticeEffect notice_effect(int code);

// The lists of a 2152 notice (--venues-depth, --venues-top, --venues-no-permission); a list not
// given is the usual one (the simulated market makers; BYX, AMEX, LTSE; BEX, CHX, LTSE).
struct DepthVenues {
  std::optional<std::vector<std::string>> depth;
  std::optional<std::vector<std::string>> top;
  std::optional<std::vector<std::string>> no_permission;
};

// TWS's usual wording of `code`; nothing for a code without one. 309 names the depth limit, 2152
// the venues.
std::optional<std::string> usual_notice_text(int code, int max_depth_requests,
                                             const DepthVenues& venues = {});

// "ROWS:CODE[:TEXT]", split on the first two ':' (a TEXT keeps its own). Without TEXT the step's
// text is left empty and `has_text` false, for the caller to fill in with usual_notice_text once
// the depth limit is known. Nothing when ROWS is not a count or CODE not a number.
struct ParsedNotice {
  NoticeStep step;
  bool has_text = false;
};
std::optional<ParsedNotice> parse_notice(std::string_view given);

}  // namespace varnel::sim
