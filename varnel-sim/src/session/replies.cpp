#include "session/replies.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <ctime>
#include <varnel/ibkr_wire/wire.hpp>

namespace varnel::sim {
namespace wire = varnel::ibkr::wire;
namespace {

void check(const wire::WireResult<void>& r, std::string_view what) {
  // Our own values always fit the protocol; a refusal here is a bug worth a loud line.
  if (r.has_error()) spdlog::error("Cannot encode {}: {}", what, r.error().message());
}

std::string yyyymmdd(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// "d:0400-d:2000;d2:0400-d2:2000" for today and the next day.
std::string session_hours(const char* open, const char* close) {
  const std::time_t now = std::time(nullptr);
  std::string out;
  for (int day = 0; day < 2; ++day) {
    const std::string d = yyyymmdd(now + day * 86400);
    if (!out.empty()) out += ';';
    out += fmt::format("{}:{}-{}:{}", d, open, d, close);
  }
  return out;
}

void append_length(std::string& out, std::uint32_t n) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((n >> shift) & 0xFF));
  }
}

}  // namespace

std::string max_depth_text(int limit) {
  return fmt::format("Max number ({}) of market depth requests has been reached", limit);
}

std::string depth_permissions_text(const DepthVenues& venues) {
  static const std::vector<std::string> kTop{"BYX", "AMEX", "LTSE"};
  static const std::vector<std::string> kNoPermission{"BEX", "CHX", "LTSE"};
  const auto part = [](std::string& out, std::string_view label,
                       const std::vector<std::string>& names, bool always) {
    if (names.empty() && !always) return;
    out += label;
    for (const auto& name : names) out += name + "; ";
  };
  std::string text;
  part(text, "Exchanges - Depth: ", venues.depth.value_or(smart_venues()), true);
  part(text, "Top: ", venues.top.value_or(kTop), false);
  part(text, "Need additional market data permissions - Depth: ",
       venues.no_permission.value_or(kNoPermission), false);
  return text;
}

std::int64_t unix_ms_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string connection_time_text() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d %H:%M:%S UTC", &tm);
  return buf;
}

void append_handshake_reply(std::string& out, int version) {
  check(wire::encode_handshake_reply(out, {version, connection_time_text()}), "handshake reply");
}

void append_pre_handshake_frame(std::string& out) {
  constexpr int kOldErrMsgVersion = 2;
  wire::FieldWriter w(out, wire::StringRule::NoNul, wire::incoming::ERR_MSG);
  w.write_int(wire::incoming::ERR_MSG);
  w.write_int(kOldErrMsgVersion);
  w.write_int(wire::kNoValidId);
  w.write_int(code::kMarketDataFarmOk);
  w.write_string(text::kMarketDataFarmOk);
  check(w.finish(), "frame before the handshake reply");
}

void append_raw_error(std::string& out, int version, int id, int code, std::string_view text) {
  // The codec's ERR_MSG layout, with write_string where it escapes the text.
  constexpr int kErrMsgVersion = 2;
  wire::FieldWriter w(out, wire::StringRule::NoNul, wire::incoming::ERR_MSG);
  w.write_int(wire::incoming::ERR_MSG);
  if (version < wire::MIN_SERVER_VER_ERROR_TIME) w.write_int(kErrMsgVersion);
  w.write_int(id);
  w.write_int(code);
  w.write_string(text);
  if (version >= wire::MIN_SERVER_VER_ADVANCED_ORDER_REJECT) w.write_empty();
  if (version >= wire::MIN_SERVER_VER_ERROR_TIME) w.write_int(unix_ms_now());
  check(w.finish(), "ERR_MSG");
}

void append_error(std::string& out, int version, int id, int code, std::string_view text) {
  wire::ErrMsg m;
  m.id = id;
  m.code = code;
  m.text = std::string(text);
  m.error_time_ms = unix_ms_now();
  check(wire::encode(out, m, version), "ERR_MSG");
}

void append_managed_accounts(std::string& out, int version, const std::string& accounts) {
  check(wire::encode(out, wire::ManagedAccts{accounts}, version), "MANAGED_ACCTS");
}

void append_next_valid_id(std::string& out, int version, int order_id) {
  check(wire::encode(out, wire::NextValidId{order_id}, version), "NEXT_VALID_ID");
}

void append_current_time(std::string& out, int version, std::int64_t unix_seconds) {
  check(wire::encode(out, wire::CurrentTime{unix_seconds}, version), "CURRENT_TIME");
}

void append_depth_row(std::string& out, int version, int req_id, bool smart, const RowEvent& row) {
  if (smart) {
    wire::MarketDepthL2 m;
    m.req_id = req_id;
    m.position = row.position;
    m.market_maker = row.quote.market_maker;
    m.operation = static_cast<int>(row.op);
    m.side = static_cast<int>(row.side);
    m.price = to_price(row.quote.price_cents);
    m.size = static_cast<double>(row.quote.size);
    m.is_smart_depth = true;
    check(wire::encode(out, m, version), "MARKET_DEPTH_L2");
  } else {
    wire::MarketDepth m;
    m.req_id = req_id;
    m.position = row.position;
    m.operation = static_cast<int>(row.op);
    m.side = static_cast<int>(row.side);
    m.price = to_price(row.quote.price_cents);
    m.size = static_cast<double>(row.quote.size);
    check(wire::encode(out, m, version), "MARKET_DEPTH");
  }
}

void append_recorded_row(std::string& out, int version, int req_id, bool smart,
                         const book::DepthUpdate& row) {
  wire::MarketDepthL2 m;
  m.req_id = req_id;
  m.position = row.position;
  m.market_maker = row.market_maker;
  m.operation = static_cast<int>(row.operation);  // Insert 0, Update 1, Delete 2 on the wire too
  m.side = row.side == book::Side::Bid ? static_cast<int>(Side::Bid) : static_cast<int>(Side::Ask);
  m.price = row.price;
  m.size = static_cast<double>(row.size);
  m.is_smart_depth = smart;
  check(wire::encode(out, m, version), "MARKET_DEPTH_L2");
}

void append_recorded_trade(std::string& out, int version, int req_id, int tick_type,
                           std::int64_t unix_seconds, double price, std::int64_t size,
                           const std::string& exchange) {
  wire::TickByTick m;
  m.req_id = req_id;
  m.tick_type = tick_type;
  m.time = unix_seconds;
  m.price = price;
  m.size = static_cast<double>(size);
  m.exchange = exchange;
  check(wire::encode(out, m, version), "TICK_BY_TICK");
}

void append_trade_tick(std::string& out, int version, int req_id, int tick_type,
                       const TradeTick& tick) {
  wire::TickByTick m;
  m.req_id = req_id;
  m.tick_type = tick_type;
  m.time = tick.time;
  m.price = to_price(tick.price_cents);
  m.size = static_cast<double>(tick.size);
  m.past_limit = tick.past_limit;
  m.unreported = tick.unreported;
  m.exchange = tick.exchange;
  m.special_conditions = tick.special_conditions;
  check(wire::encode(out, m, version), "TICK_BY_TICK");
}

void append_contract_data(std::string& out, int version, int req_id, const std::string& symbol,
                          const std::string& exchange, const std::string& currency,
                          const CompanyInfo& info) {
  static constexpr const char* kValidExchanges =
      "SMART,AMEX,NYSE,CBOE,PHLX,ISE,CHX,ARCA,ISLAND,DRCTEDGE,BEX,BATS,EDGEA,BYX,IEX,MEMX,PEARL,"
      "LTSE,PSX";
  wire::ContractData m;
  m.req_id = req_id;
  m.symbol = symbol;
  m.sec_type = "STK";
  m.exchange = exchange.empty() ? "SMART" : exchange;
  m.currency = currency.empty() ? "USD" : currency;
  m.local_symbol = symbol;
  m.market_name = "NMS";
  m.trading_class = "NMS";
  m.con_id = info.con_id;
  m.min_tick = 0.01;
  m.order_types =
      "ACTIVETIM,AD,ADJUST,ALERT,ALGO,ALLOC,AON,AVGCOST,BASKET,DAY,GTC,IOC,LIT,LMT,"
      "LOC,MIT,MKT,MOC,MTL,PEGMID,REL,STP,STPLMT,TRAIL,WHATIF";
  m.valid_exchanges = kValidExchanges;
  m.price_magnifier = 1;
  m.long_name = info.long_name;
  m.primary_exchange = info.primary_exchange;
  m.industry = info.industry;
  m.category = info.category;
  m.subcategory = info.subcategory;
  m.time_zone_id = "US/Eastern";
  m.trading_hours = session_hours("0400", "2000");
  m.liquid_hours = session_hours("0930", "1600");
  m.sec_id_list = {{"ISIN", fmt::format("US{:09}{}", info.con_id % 1000000000, info.con_id % 10)}};
  m.agg_group = 1;
  std::string rules;
  for (int i = 0; i < 19; ++i) rules += i == 0 ? "26" : ",26";  // one per valid exchange
  m.market_rule_ids = rules;
  m.stock_type = "COMMON";
  m.min_size = 1;
  m.size_increment = 1;
  m.suggested_size_increment = 100;
  check(wire::encode(out, m, version), "CONTRACT_DATA");
}

void append_contract_data_end(std::string& out, int version, int req_id) {
  check(wire::encode(out, wire::ContractDataEnd{req_id}, version), "CONTRACT_DATA_END");
}

void append_malformed(std::string& out, MalformedKind kind, int req_id) {
  using wire::StringRule;
  switch (kind) {
    case MalformedKind::None:
      return;
    case MalformedKind::Short: {  // a depth row cut after its market maker
      wire::FieldWriter w(out, StringRule::NoNul, wire::incoming::MARKET_DEPTH_L2);
      w.write_int(wire::incoming::MARKET_DEPTH_L2);
      w.write_int(1);
      w.write_int(req_id);
      w.write_int(0);
      w.write_string("NSDQ");
      check(w.finish(), "short frame");
      return;
    }
    case MalformedKind::Garbage: {  // every field present, position and price not numbers
      wire::FieldWriter w(out, StringRule::NoNul, wire::incoming::MARKET_DEPTH_L2);
      w.write_int(wire::incoming::MARKET_DEPTH_L2);
      w.write_int(1);
      w.write_int(req_id);
      w.write_string("zz");
      w.write_string("NSDQ");
      w.write_int(1);
      w.write_int(1);
      w.write_string("n/a");
      w.write_string("100");
      w.write_int(1);
      check(w.finish(), "garbage frame");
      return;
    }
    case MalformedKind::UnknownId: {
      constexpr int kUnknownId = 999;
      wire::FieldWriter w(out, StringRule::NoNul, kUnknownId);
      w.write_int(kUnknownId);
      w.write_int(1);
      w.write_int(req_id);
      w.write_string("not a message any client knows");
      check(w.finish(), "unknown-id frame");
      return;
    }
    case MalformedKind::Unterminated: {  // the last field lacks its NUL
      std::string body;
      for (const std::string& field : {std::string("13"), std::string("1"), std::to_string(req_id),
                                       std::string("0"), std::string("NSDQ")}) {
        body += field;
        body.push_back('\0');
      }
      body += "1";
      append_length(out, static_cast<std::uint32_t>(body.size()));
      out += body;
      return;
    }
    case MalformedKind::Oversize: {  // announces one byte more than any client accepts
      append_length(out, wire::kMaxFrameLength + 1);
      out += "13";
      out.push_back('\0');
      return;
    }
  }
}

}  // namespace varnel::sim
