/*
 * Writes the backend's payloads as the JSON texts the page receives, and turns the feed's health
 * record into the form the page shows. Each to_json makes its own TextWriter, appends keys and
 * values in output order and finishes it into a JsonText, so calls share no state. Company, health
 * and venues appear both on their own and inside the state, and one helper writes each of them for
 * both places, which keeps the two shapes the same. health_payload has to run before a health
 * record can be written: it settles the state names, the display reason and the UTC text.
 */
#include "messages.hpp"

#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <string_view>
#include <utility>

#include "refusal_hints.hpp"
#include "varnel/json/text_writer.hpp"

namespace varnel_gui {

namespace {

using varnel::json::JsonText;
using varnel::json::TextWriter;

// The writer gives nlohmann's texts: NaN and the infinities as null, every other double in the
// digits nlohmann writes, broker texts escaped with invalid UTF-8 replaced.
void optional_number(TextWriter& out, const std::optional<double>& value) {
  if (value) {
    out.number(*value);
  } else {
    out.null();
  }
}

// `value` written by `write`, or null.
template <class T, class Write>
void value_or_null(TextWriter& out, const std::optional<T>& value, Write write) {
  // The caller has already written the key, so an absent value must still put something after it:
  // null.
  if (value) {
    write(out, *value);
  } else {
    out.null();
  }
}

void optional_string(TextWriter& out, const std::optional<std::string>& value) {
  value_or_null(out, value, [](TextWriter& o, const std::string& v) { o.string(v); });
}

void write_company(TextWriter& out, const CompanyInfoPayload& payload) {
  out.begin_object()
      .key("long_name")
      .string(payload.long_name)
      .key("industry")
      .string(payload.industry)
      .key("category")
      .string(payload.category)
      .end_object();
}

void write_venues(TextWriter& out, const varnel::feed::Venues& venues) {
  out.begin_object();
  // The pairs hold pointers, so no list is copied. Their order is the key order, and an empty list
  // is written as [] rather than left out.
  for (const auto& [key, list] : {std::pair{"depth", &venues.depth}, std::pair{"top", &venues.top},
                                  std::pair{"no_permission", &venues.no_permission}}) {
    out.key(key).begin_array();
    for (const std::string& name : *list) out.string(name);
    out.end_array();
  }
  out.end_object();
}

void write_health(TextWriter& out, const HealthPayload& payload) {
  out.begin_object()
      .key("state")
      .string(payload.state)
      .key("reason")
      .string(payload.reason)
      .key("since_utc")
      .string(payload.since_utc);
  // Both streams get the same object shape under their own key, inside the object still open from
  // above; next_try_ms then closes it.
  for (const auto& [key, stream] :
       {std::pair{"depth", &payload.depth}, std::pair{"trades", &payload.trades}}) {
    out.key(key)
        .begin_object()
        .key("state")
        .string(stream->state)
        .key("reason")
        .string(stream->reason);
    out.end_object();
  }
  out.key("next_try_ms").integer(payload.next_try_ms).end_object();
}

void write_levels(TextWriter& out, const std::vector<varnel::book::AggregatedLevel>& levels) {
  out.begin_array();
  for (const auto& level : levels) {
    out.begin_object()
        .key("price")
        .number(level.price)
        .key("total_size")
        .integer(level.total_size)
        .key("exchanges")
        .begin_array();
    // Each pair becomes a two-element array, not an object: a maker "ABCD" with size 300 gives
    // ["ABCD",300].
    for (const auto& [maker, size] : level.exchanges) {
      out.begin_array().string(maker).integer(size).end_array();
    }
    out.end_array().end_object();
  }
  out.end_array();
}

// Room for a frame's text, so that it is written without growing: about 50 bytes a level and
// 20 a pair besides the market maker's name.
std::size_t frame_capacity(const DepthUpdatePayload& payload) {
  // The starting 256 bytes are for everything outside the levels. A level with two makers of
  // four-letter names adds 56 + 2 * (24 + 4) = 112. Names are counted before escaping, so this is
  // an estimate, not a limit.
  std::size_t size = 256;
  for (const auto* side : {&payload.bids, &payload.asks}) {
    for (const auto& level : *side) {
      size += 56;
      for (const auto& pair : level.exchanges) size += 24 + pair.first.size();
    }
  }
  return size;
}

// "2026-12-16T15:01:02.345Z": UTC, whatever the machine's time zone.
std::string utc_text(std::chrono::system_clock::time_point when) {
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(when.time_since_epoch()).count();
  // Division truncates toward zero, so times before 1970 need the shift to round down. For ms =
  // -1, (-1 - 999) / 1000 gives second -1, and the fraction below is -1 + 1000 = 999, never
  // negative.
  const auto seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  std::tm parts{};
  // Fills the local struct, where gmtime would return a buffer shared between threads.
  gmtime_r(&seconds, &parts);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", parts.tm_year + 1900,
                     parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                     ms - static_cast<std::int64_t>(seconds) * 1000);
}

}  // namespace

JsonText to_json(const CompanyInfoPayload& payload) {
  TextWriter out(128);
  write_company(out, payload);
  return std::move(out).finish();
}

JsonText to_json(const ConnectionStatusPayload& payload) {
  TextWriter out(64);
  // The symbol key is left waiting for its value, so optional_string has to be the very next
  // write.
  out.begin_object().key("connected").boolean(payload.connected).key("symbol");
  optional_string(out, payload.symbol);
  out.key("ibkr_rows").integer(payload.ibkr_rows).end_object();
  return std::move(out).finish();
}

JsonText to_json(const StatePayload& payload) {
  TextWriter out(256);
  out.begin_object().key("symbol");
  optional_string(out, payload.symbol);
  out.key("connected")
      .boolean(payload.connected)
      .key("depth")
      .integer(payload.depth)
      .key("ibkr_rows")
      .integer(payload.ibkr_rows)
      .key("company_info");
  value_or_null(out, payload.company_info, write_company);
  out.key("health");
  value_or_null(out, payload.health, write_health);
  out.key("recording_error");
  optional_string(out, payload.recording_error);
  out.key("big_print");
  value_or_null(out, payload.big_print, [](TextWriter& o, auto n) { o.integer(n); });
  out.key("venues");
  value_or_null(out, payload.venues, write_venues);
  out.end_object();
  return std::move(out).finish();
}

JsonText to_json(const HealthPayload& payload) {
  TextWriter out(128);
  write_health(out, payload);
  return std::move(out).finish();
}

namespace {

// A status line's words for the feed's reason, with what to do about a refusal after TWS's.
std::string display_reason(const std::string& reason) {
  if (reason == "competing session") return "tape paused (competing session)";
  // "depth refused: TWS error 309: Max number ..." → "depth refused: Max number ... — TWS ...".
  for (const std::string_view refused : {"depth refused: ", "tape refused: "}) {
    // True only when the reason begins with this prefix; the same words further inside the text do
    // not count.
    if (reason.rfind(refused, 0) != 0) continue;
    // A view into `reason`, which outlives it; the text is copied only when the result is built.
    const std::string_view rest = std::string_view(reason).substr(refused.size());
    const auto tws = tws_words(rest);
    // A refusal without TWS's wording is shown unchanged, with no hint added.
    if (!tws) return reason;
    // The prefix is put back so that the line still says which stream was refused. The code goes
    // along separately, because the words no longer contain it.
    return with_hint(std::string(refused) + std::string(tws->words), tws->code);
  }
  // A session that ended on a refusal ("TWS error 200: No security definition ...").
  return with_hint(reason);
}

}  // namespace

HealthPayload health_payload(const varnel::feed::Health& health) {
  HealthPayload out;
  out.state = std::string(varnel::feed::to_string(health.state));
  // Only the overall reason is reworded for the status line; the two streams below keep the feed's
  // own text.
  out.reason = display_reason(health.reason);
  out.depth = {std::string(varnel::feed::to_string(health.depth.state)), health.depth.reason};
  out.trades = {std::string(varnel::feed::to_string(health.trades.state)), health.trades.reason};
  out.next_try_ms = health.next_try.count();
  out.since_utc = utc_text(health.since);
  return out;
}

JsonText to_json(const DepthUpdatePayload& payload) {
  TextWriter out(frame_capacity(payload));
  out.begin_object().key("bids");
  write_levels(out, payload.bids);
  out.key("asks");
  write_levels(out, payload.asks);
  out.key("spread");
  // book_frame sets the spread only when both best prices exist, so a book with a best bid and no
  // best ask gives null here and for best_ask.
  optional_number(out, payload.spread);
  out.key("best_bid");
  optional_number(out, payload.best_bid);
  out.key("best_ask");
  optional_number(out, payload.best_ask);
  out.key("update_count")
      .integer(payload.update_count)
      .key("pressure")
      .number(payload.pressure)
      .key("pressure_z");
  optional_number(out, payload.pressure_z);
  out.key("cumulative_delta")
      .number(payload.cumulative_delta)
      .key("upticks")
      .integer(payload.upticks)
      .key("downticks")
      .integer(payload.downticks)
      .end_object();
  return std::move(out).finish();
}

JsonText to_json(const varnel::feed::TradeUpdate& trade) {
  TextWriter out(96);
  out.begin_object()
      .key("time")
      .string(trade.time)
      .key("price")
      .number(trade.price)
      .key("size")
      .integer(trade.size)
      .key("exchange")
      .string(trade.exchange)
      .key("side");
  // FeedPump::take sets the side before it calls this, and keeps the finished text for resend, so
  // a reloaded page gets the side decided when the trade arrived.
  if (trade.side) {
    out.string(varnel::book::to_string(*trade.side));
  } else {
    out.null();
  }
  out.end_object();
  return std::move(out).finish();
}

JsonText to_json(const varnel::feed::Venues& venues) {
  TextWriter out(128);
  write_venues(out, venues);
  return std::move(out).finish();
}

JsonText to_json(const RecordingFailedPayload& payload) {
  TextWriter out(64 + payload.message.size());
  out.begin_object().key("message").string(payload.message).end_object();
  return std::move(out).finish();
}

}  // namespace varnel_gui
