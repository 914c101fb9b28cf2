#include "json_lines.hpp"

#include <chrono>
#include <nlohmann/json.hpp>

namespace varnel::tap {
namespace {

using Json = nlohmann::ordered_json;

void append_line(std::string& out, const Json& line) {
  out += line.dump(-1, ' ', false, Json::error_handler_t::replace);
  out += '\n';
}

const char* operation_name(book::Operation op) {
  switch (op) {
    case book::Operation::Insert: return "insert";
    case book::Operation::Update: return "update";
    case book::Operation::Delete: return "delete";
  }
  return "update";
}

}  // namespace

std::int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void append_company(std::string& out, const std::string& symbol, const ibkr::CompanyInfo& info,
                    std::int64_t received_us) {
  append_line(out, Json{{"kind", "company"},
                        {"received_us", received_us},
                        {"symbol", symbol},
                        {"long_name", info.long_name},
                        {"industry", info.industry},
                        {"category", info.category}});
}

void append_depth(std::string& out, const ibkr::DepthRecord& record, std::int64_t received_us) {
  if (const auto* u = std::get_if<book::DepthUpdate>(&record)) {
    append_line(out, Json{{"kind", "depth"},
                          {"received_us", received_us},
                          {"position", u->position},
                          {"operation", operation_name(u->operation)},
                          {"side", u->side == book::Side::Bid ? "bid" : "ask"},
                          {"price", u->price},
                          {"size", u->size},
                          {"market_maker", u->market_maker}});
  } else {
    append_line(out, Json{{"kind", "depth-reset"}, {"received_us", received_us}});
  }
}

void append_trade(std::string& out, const ibkr::TradeUpdate& trade, std::int64_t received_us) {
  append_line(out, Json{{"kind", "trade"},
                        {"received_us", received_us},
                        {"time", trade.time},
                        {"price", trade.price},
                        {"size", trade.size},
                        {"exchange", trade.exchange}});
}

void append_end(std::string& out, const char* stream, std::int64_t received_us) {
  append_line(out, Json{{"kind", "end"}, {"received_us", received_us}, {"stream", stream}});
}

}  // namespace varnel::tap
