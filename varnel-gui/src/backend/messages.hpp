#pragma once
// Everything the backend sends to the page, and its JSON form: keys in field order, all always
// present (an absent optional is null), compact, a float that is not finite written as null,
// broker texts escaped as JSON strings (invalid UTF-8 replaced, never thrown on). The texts are
// those nlohmann::ordered_json would dump, written straight by varnel::json::TextWriter.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "varnel/book/aggregated_level.hpp"
#include "varnel/json/json_text.hpp"
#include "varnel/records/health.hpp"
#include "varnel/records/trade_update.hpp"
#include "varnel/records/venues.hpp"

namespace varnel_gui {

struct CompanyInfoPayload {
  std::string long_name;
  std::string industry;
  std::string category;
  friend bool operator==(const CompanyInfoPayload&, const CompanyInfoPayload&) = default;
};

struct ConnectionStatusPayload {
  bool connected = false;
  std::optional<std::string> symbol;
  std::int32_t ibkr_rows = 0;
};

// How far the shown data can be trusted: the feed's health ("connecting", "live", "stale",
// "recovering", "stopped"), a short reason, and since when, as UTC text with milliseconds
// ("2026-12-16T15:01:02.345Z").
// Each stream's own state ("connecting", "live", "waiting", "recovering", "stale", "stopped")
// with its reason; `next_try_ms`: for "recovering", how long after `since_utc` the next
// reconnection attempt or the tape's turn comes (0: none).
struct StreamHealthPayload {
  std::string state;
  std::string reason;
  friend bool operator==(const StreamHealthPayload&, const StreamHealthPayload&) = default;
};
struct HealthPayload {
  std::string state;
  std::string reason;
  std::string since_utc;
  StreamHealthPayload depth;
  StreamHealthPayload trades;
  std::int64_t next_try_ms = 0;
  friend bool operator==(const HealthPayload&, const HealthPayload&) = default;
};

struct StatePayload {
  std::optional<std::string> symbol;
  bool connected = false;
  std::uint64_t depth = 0;
  std::int32_t ibkr_rows = 0;
  std::optional<CompanyInfoPayload> company_info;
  std::optional<HealthPayload> health;  // none before the first connection start
  // "Recording failed: cannot write PATH: REASON" once the --record recording has failed.
  std::optional<std::string> recording_error;
  // --big-print: trades of at least this many shares stand out on the tape; none: the page
  // finds its own threshold.
  std::optional<std::uint64_t> big_print;
  // The connection's venues, as TWS last said them (notice 2152); none from the start of a
  // connection (the session's own reconnections too) until then.
  std::optional<varnel::feed::Venues> venues;
};

// The --record recording has stopped: `message` says why ("Recording failed: ..."). Sent once.
struct RecordingFailedPayload {
  std::string message;
};

struct DepthUpdatePayload {
  std::vector<varnel::book::AggregatedLevel> bids;
  std::vector<varnel::book::AggregatedLevel> asks;
  std::optional<double> spread;
  std::optional<double> best_bid;
  std::optional<double> best_ask;
  std::uint64_t update_count = 0;
  double pressure = 0.0;
  std::optional<double> pressure_z;
  double cumulative_delta = 0.0;
  std::uint32_t upticks = 0;
  std::uint32_t downticks = 0;
};

varnel::json::JsonText to_json(const CompanyInfoPayload& payload);
varnel::json::JsonText to_json(const ConnectionStatusPayload& payload);
varnel::json::JsonText to_json(const StatePayload& payload);
varnel::json::JsonText to_json(const HealthPayload& payload);
varnel::json::JsonText to_json(const DepthUpdatePayload& payload);
varnel::json::JsonText to_json(const varnel::feed::TradeUpdate& trade);
varnel::json::JsonText to_json(const RecordingFailedPayload& payload);
// {"depth":[...],"top":[...],"no_permission":[...]}, the names escaped as any broker text.
varnel::json::JsonText to_json(const varnel::feed::Venues& venues);

// The page's form of the feed's health, its reason the status line's text: a pause of the tape
// alone (a competing session) says so, since the book is not what paused, and a stream refused
// for good gives the server's words without the code ("depth refused: Max number (3) ...").
HealthPayload health_payload(const varnel::feed::Health& health);

// Event names.
inline constexpr const char* kCompanyInfoEvent = "company-info";
inline constexpr const char* kConnectionStatusEvent = "connection-status";
inline constexpr const char* kDepthUpdateEvent = "depth-update";
inline constexpr const char* kTradeUpdateEvent = "trade-update";
inline constexpr const char* kFeedHealthEvent = "feed-health";
inline constexpr const char* kRecordingFailedEvent = "recording-failed";
// The venues of the depth (a Venues object) when TWS says them, and null when a new connection
// starts without them (a connect, or the session making its lost connection again).
inline constexpr const char* kFeedVenuesEvent = "feed-venues";

}  // namespace varnel_gui
