/*
 * Formats records as JSON lines by appending fixed key text and converted values straight to the
 * caller's string. Nothing is cleared or written out here, so many records can gather in one
 * buffer. The key text carries the braces and commas, while append_string puts the quotes around
 * its own values. The time of receipt is passed in, so records taken together can share one stamp.
 */
#include "json_lines.hpp"

#include <chrono>

#include "varnel/json/text_writer.hpp"

namespace varnel::tap {
namespace {

using namespace std::string_view_literals;
using json::append_integer;
using json::append_number;
using json::append_string;

// The views point at string literals, so they stay valid for the whole run. The return after the
// switch covers a value outside the enumerators and reads it as an update, as operation_from_code
// does with unknown broker codes.
std::string_view operation_name(book::Operation op) {
  switch (op) {
    case book::Operation::Insert:
      return "insert"sv;
    case book::Operation::Update:
      return "update"sv;
    case book::Operation::Delete:
      return "delete"sv;
  }
  return "update"sv;
}

}  // namespace

// Wall-clock time, cut down to whole microseconds. It can step backwards when the system clock is
// set, so the difference of two stamps may be negative.
std::int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void append_company(std::string& out, const std::string& symbol, const feed::CompanyInfo& info,
                    std::int64_t received_us) {
  out += R"({"kind":"company","received_us":)"sv;
  append_integer(out, received_us);
  out += R"(,"symbol":)"sv;
  append_string(out, symbol);
  out += R"(,"long_name":)"sv;
  append_string(out, info.long_name);
  out += R"(,"industry":)"sv;
  append_string(out, info.industry);
  out += R"(,"category":)"sv;
  append_string(out, info.category);
  out += "}\n"sv;
}

void append_depth(std::string& out, const feed::DepthRecord& record, std::int64_t received_us) {
  if (const auto* u = std::get_if<book::DepthUpdate>(&record)) return append_depth(out, *u, received_us);
  append_depth(out, feed::DepthReset{}, received_us);
}

void append_depth(std::string& out, const feed::DepthReset&, std::int64_t received_us) {
  out += R"({"kind":"depth-reset","received_us":)"sv;
  append_integer(out, received_us);
  out += "}\n"sv;
}

void append_depth(std::string& out, const book::DepthUpdate& update, std::int64_t received_us) {
  const auto* u = &update;
  out += R"({"kind":"depth","received_us":)"sv;
  append_integer(out, received_us);
  out += R"(,"position":)"sv;
  append_integer(out, u->position);
  // The name is one of three fixed words and goes in without escaping, so the quotes around it
  // belong to the neighbouring literals: this one opens them and the side's literal closes them.
  // An insert on the bid side gives "operation":"insert","side":"bid".
  out += R"(,"operation":")"sv;
  out += operation_name(u->operation);
  out +=
      u->side == book::Side::Bid ? R"(","side":"bid","price":)"sv : R"(","side":"ask","price":)"sv;
  append_number(out, u->price);
  out += R"(,"size":)"sv;
  append_integer(out, u->size);
  out += R"(,"market_maker":)"sv;
  append_string(out, u->market_maker);
  out += "}\n"sv;
}

void append_trade(std::string& out, const feed::TradeUpdate& trade, std::int64_t received_us) {
  out += R"({"kind":"trade","received_us":)"sv;
  append_integer(out, received_us);
  out += R"(,"time":)"sv;
  append_string(out, trade.time);
  out += R"(,"price":)"sv;
  append_number(out, trade.price);
  out += R"(,"size":)"sv;
  append_integer(out, trade.size);
  out += R"(,"exchange":)"sv;
  append_string(out, trade.exchange);
  out += "}\n"sv;
}

void append_health(std::string& out, const feed::Health& health, std::int64_t received_us) {
  out += R"({"kind":"health","received_us":)"sv;
  append_integer(out, received_us);
  out += R"(,"state":)"sv;
  append_string(out, feed::to_string(health.state));
  out += R"(,"reason":)"sv;
  append_string(out, health.reason);
  out += "}\n"sv;
}

void append_end(std::string& out, const char* stream, std::int64_t received_us) {
  out += R"({"kind":"end","received_us":)"sv;
  append_integer(out, received_us);
  out += R"(,"stream":)"sv;
  append_string(out, stream);
  out += "}\n"sv;
}

}  // namespace varnel::tap
