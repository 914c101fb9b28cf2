#include "messages.hpp"

#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>

namespace varnel_gui {

namespace {

using nlohmann::ordered_json;

// nlohmann writes NaN and the infinities as null and every other double as the shortest text
// that reads back to it.
std::string dump(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

ordered_json optional_json(const std::optional<double>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

ordered_json optional_json(const std::optional<std::string>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

ordered_json company_json(const CompanyInfoPayload& payload) {
  ordered_json out = ordered_json::object();
  out["long_name"] = payload.long_name;
  out["industry"] = payload.industry;
  out["category"] = payload.category;
  return out;
}

// "2026-12-16T15:01:02.345Z": UTC, whatever the machine's time zone.
std::string utc_text(std::chrono::system_clock::time_point when) {
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(when.time_since_epoch()).count();
  const auto seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", parts.tm_year + 1900,
                     parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                     ms - static_cast<std::int64_t>(seconds) * 1000);
}

ordered_json health_json(const HealthPayload& payload) {
  ordered_json out = ordered_json::object();
  out["state"] = payload.state;
  out["reason"] = payload.reason;
  out["since_utc"] = payload.since_utc;
  return out;
}

ordered_json levels_json(const std::vector<varnel::book::AggregatedLevel>& levels) {
  ordered_json out = ordered_json::array();
  for (const auto& level : levels) {
    ordered_json pairs = ordered_json::array();
    for (const auto& [maker, size] : level.exchanges)
      pairs.push_back(ordered_json::array({maker, size}));
    ordered_json item = ordered_json::object();
    item["price"] = level.price;
    item["total_size"] = level.total_size;
    item["exchanges"] = std::move(pairs);
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace

std::string to_json(const CompanyInfoPayload& payload) {
  return dump(company_json(payload));
}

std::string to_json(const ConnectionStatusPayload& payload) {
  ordered_json out = ordered_json::object();
  out["connected"] = payload.connected;
  out["symbol"] = optional_json(payload.symbol);
  out["ibkr_rows"] = payload.ibkr_rows;
  return dump(out);
}

std::string to_json(const StatePayload& payload) {
  ordered_json out = ordered_json::object();
  out["symbol"] = optional_json(payload.symbol);
  out["connected"] = payload.connected;
  out["depth"] = payload.depth;
  out["ibkr_rows"] = payload.ibkr_rows;
  out["company_info"] =
      payload.company_info ? company_json(*payload.company_info) : ordered_json(nullptr);
  out["health"] = payload.health ? health_json(*payload.health) : ordered_json(nullptr);
  return dump(out);
}

std::string to_json(const HealthPayload& payload) {
  return dump(health_json(payload));
}

HealthPayload health_payload(const varnel::feed::Health& health) {
  HealthPayload out;
  out.state = std::string(varnel::feed::to_string(health.state));
  out.reason = health.reason == "competing session" ? "tape paused (competing session)"
                                                     : health.reason;
  out.since_utc = utc_text(health.since);
  return out;
}

std::string to_json(const DepthUpdatePayload& payload) {
  ordered_json out = ordered_json::object();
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

std::string to_json(const varnel::feed::TradeUpdate& trade) {
  ordered_json out = ordered_json::object();
  out["time"] = trade.time;
  out["price"] = trade.price;
  out["size"] = trade.size;
  out["exchange"] = trade.exchange;
  return dump(out);
}

}  // namespace varnel_gui
