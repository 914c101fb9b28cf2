/*
 * Turns payloads into JSON text in two steps. The *_json helpers build a tree for a payload or a
 * part of one; the to_json overloads wrap such a tree, or assemble their own, and hand it to dump,
 * the one place that makes text. An ordered_json object keeps its keys in insertion order, so the
 * order of the assignments is the order of the fields in the output, and moving a line changes the
 * text. An empty optional becomes null instead of a missing key, so each payload type has a fixed
 * set of keys.
 */
#pragma once
// The backend's earlier writer of the page's payloads: an nlohmann::ordered_json tree per
// payload, dumped compactly with error_handler_t::replace. Its texts are the contract of the
// payloads: the tests compare the writer with it, and the frame benchmark measures it as the
// baseline.

#include <nlohmann/json.hpp>
#include <string>

#include "messages.hpp"

namespace varnel_gui::tree {

using Json = nlohmann::ordered_json;

// An indent of -1 puts everything on one line, so the ' ' has no effect, and false leaves
// non-ASCII characters as UTF-8. With replace, invalid UTF-8 becomes U+FFFD; the default handler
// would throw.
inline std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Both arms are spelled Json so that the conditional has one type. A present NaN or infinity also
// prints as null, because nlohmann writes non-finite numbers that way.
inline Json optional_json(const std::optional<double>& value) {
  return value ? Json(*value) : Json(nullptr);
}

inline Json optional_json(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// A present 0 prints as 0; null comes only from an empty optional.
inline Json optional_json(const std::optional<std::uint64_t>& value) {
  return value ? Json(*value) : Json(nullptr);
}

inline Json company_json(const CompanyInfoPayload& payload) {
  Json out = Json::object();
  out["long_name"] = payload.long_name;
  out["industry"] = payload.industry;
  out["category"] = payload.category;
  return out;
}

inline Json health_json(const HealthPayload& payload) {
  Json out = Json::object();
  out["state"] = payload.state;
  out["reason"] = payload.reason;
  out["since_utc"] = payload.since_utc;
  // Both streams have the same shape, so one loop writes them, depth before trades. The pairs hold
  // pointers, which avoids copying the streams.
  for (const auto& [key, stream] :
       {std::pair{"depth", &payload.depth}, std::pair{"trades", &payload.trades}}) {
    Json s = Json::object();
    s["state"] = stream->state;
    s["reason"] = stream->reason;
    out[key] = s;
  }
  out["next_try_ms"] = payload.next_try_ms;
  return out;
}

// Exchanges become an array of [maker, size] arrays, not an object keyed by maker, so a maker with
// two rows at one price keeps both: [["NSDQ",200],["NSDQ",100]]. Nothing is sorted or cut here;
// levels and pairs keep the order they came in.
inline Json levels_json(const std::vector<varnel::book::AggregatedLevel>& levels) {
  Json out = Json::array();
  for (const auto& level : levels) {
    Json pairs = Json::array();
    for (const auto& [maker, size] : level.exchanges) pairs.push_back(Json::array({maker, size}));
    Json item = Json::object();
    item["price"] = level.price;
    item["total_size"] = level.total_size;
    item["exchanges"] = std::move(pairs);
    out.push_back(std::move(item));
  }
  return out;
}

inline std::string to_json(const CompanyInfoPayload& payload) {
  return dump(company_json(payload));
}

inline std::string to_json(const ConnectionStatusPayload& payload) {
  Json out = Json::object();
  out["connected"] = payload.connected;
  out["symbol"] = optional_json(payload.symbol);
  out["ibkr_rows"] = payload.ibkr_rows;
  return dump(out);
}

inline Json venues_json(const varnel::feed::Venues& venues) {
  Json out = Json::object();
  out["depth"] = venues.depth;
  out["top"] = venues.top;
  out["no_permission"] = venues.no_permission;
  return out;
}

inline std::string to_json(const StatePayload& payload) {
  Json out = Json::object();
  out["symbol"] = optional_json(payload.symbol);
  out["connected"] = payload.connected;
  out["depth"] = payload.depth;
  out["ibkr_rows"] = payload.ibkr_rows;
  // The nested parts use the same helpers as the messages sent on their own, so both forms have
  // the same fields.
  out["company_info"] = payload.company_info ? company_json(*payload.company_info) : Json(nullptr);
  out["health"] = payload.health ? health_json(*payload.health) : Json(nullptr);
  out["recording_error"] = optional_json(payload.recording_error);
  out["big_print"] = optional_json(payload.big_print);
  out["venues"] = payload.venues ? venues_json(*payload.venues) : Json(nullptr);
  return dump(out);
}

inline std::string to_json(const varnel::feed::Venues& venues) {
  return dump(venues_json(venues));
}

inline std::string to_json(const HealthPayload& payload) {
  return dump(health_json(payload));
}

inline std::string to_json(const DepthUpdatePayload& payload) {
  Json out = Json::object();
  out["bids"] = levels_json(payload.bids);
  out["asks"] = levels_json(payload.asks);
  out["spread"] = optional_json(payload.spread);
  out["best_bid"] = optional_json(payload.best_bid);
  out["best_ask"] = optional_json(payload.best_ask);
  out["update_count"] = payload.update_count;
  out["pressure"] = payload.pressure;
  out["pressure_z"] = optional_json(payload.pressure_z);
  out["cumulative_delta"] = payload.cumulative_delta;
  out["upticks"] = payload.upticks;
  out["downticks"] = payload.downticks;
  return dump(out);
}

inline std::string to_json(const varnel::feed::TradeUpdate& trade) {
  Json out = Json::object();
  out["time"] = trade.time;
  out["price"] = trade.price;
  out["size"] = trade.size;
  out["exchange"] = trade.exchange;
  // Null goes in first so that the key exists for a trade without a side; a known side then
  // overwrites it in place.
  out["side"] = nullptr;
  if (trade.side) out["side"] = std::string(varnel::book::to_string(*trade.side));
  return dump(out);
}

}  // namespace varnel_gui::tree
