/*
 * Appends recording lines to the caller's string, building each as a JSON tree first. The
 * functions for companies, depth, trades and stream ends list the keys and values of their record,
 * and all pass the tree to append_line(), which turns it into text and ends the line. ordered_json
 * writes keys in the order of insertion, so the order of the pairs is part of the output. Nothing
 * is kept between calls, and text already in the string stays.
 */
#pragma once
// The earlier varnel-tap writer, an nlohmann::ordered_json tree per line dumped with
// error_handler_t::replace. Its output is the contract of the line format: the tests compare the
// writer with it, and the benchmark measures it as the baseline.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "varnel/records/company_info.hpp"
#include "varnel/records/depth_record.hpp"
#include "varnel/records/trade_update.hpp"

namespace varnel::recording::tree {

using Json = nlohmann::ordered_json;

inline void append_line(std::string& out, const Json& line) {
  // The indent of -1 keeps the tree on one line, which a format of one record per line depends on.
  // With the replace handler invalid UTF-8 becomes U+FFFD, where the default handler would throw.
  // A number that is not finite is dumped as null.
  out += line.dump(-1, ' ', false, Json::error_handler_t::replace);
  out += '\n';
}

inline const char* operation_name(book::Operation op) {
  switch (op) {
    case book::Operation::Insert:
      return "insert";
    case book::Operation::Update:
      return "update";
    case book::Operation::Delete:
      return "delete";
  }
  // Reached by a value outside the three cases, which a cast can produce.
  return "update";
}

inline void append_company(std::string& out, const std::string& symbol,
                           const feed::CompanyInfo& info, std::int64_t received_us) {
  append_line(out, Json{{"kind", "company"},
                        {"received_us", received_us},
                        {"symbol", symbol},
                        {"long_name", info.long_name},
                        {"industry", info.industry},
                        {"category", info.category}});
}

inline void append_depth(std::string& out, const feed::DepthRecord& record,
                         std::int64_t received_us) {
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

inline void append_trade(std::string& out, const feed::TradeUpdate& trade,
                         std::int64_t received_us) {
  // An absent side is written as null, so the key is there in each trade line. Both branches are
  // wrapped in Json because the conditional needs one common type.
  append_line(out, Json{{"kind", "trade"},
                        {"received_us", received_us},
                        {"time", trade.time},
                        {"price", trade.price},
                        {"size", trade.size},
                        {"exchange", trade.exchange},
                        {"side", trade.side ? Json(std::string(book::to_string(*trade.side)))
                                            : Json(nullptr)}});
}

inline void append_end(std::string& out, const char* stream, const std::string& reason,
                       std::int64_t received_us) {
  append_line(
      out,
      Json{{"kind", "end"}, {"received_us", received_us}, {"stream", stream}, {"reason", reason}});
}

}  // namespace varnel::recording::tree
