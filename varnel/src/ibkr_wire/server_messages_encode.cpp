// The server's messages written as TWS writes them: for the simulator and the tests.
#include "codec_detail.hpp"
#include "varnel/ibkr_wire/server_messages.hpp"
#include "varnel/ibkr_wire/versions.hpp"

namespace varnel::ibkr::wire {
namespace {

using detail::Direction;

// Sent in the message version field, which the matching read_body overloads skip. This one goes
// out only to versions below MIN_SERVER_VER_ERROR_TIME, where ERR_MSG still has that field.
constexpr int kErrMsgVersion = 2;
constexpr int kMarketDepthVersion = 1;
constexpr int kSimpleVersion = 1;  // NEXT_VALID_ID, MANAGED_ACCTS, CURRENT_TIME, CONTRACT_DATA_END

// The same bit values are defined separately in server_messages.cpp for the reader; the two sets
// must be changed together.
constexpr int kPastLimitBit = 1;
constexpr int kUnreportedBit = 2;

// Counterpart of read_text: both switch at the same server version, so text escaped here is
// unescaped there.
void write_text(FieldWriter& w, std::string_view text, int v) {
  if (v >= MIN_SERVER_VER_ENCODE_MSG_ASCII7) {
    w.write_escaped_text(text);
  } else {
    w.write_string(text);
  }
}

template <class Pair>
void write_pairs(FieldWriter& w, const std::vector<Pair>& pairs, std::string Pair::*first,
                 std::string Pair::*second) {
  // The count goes first, as read_pairs expects. An empty vector writes 0 and no strings, so the
  // field itself is never missing.
  w.write_int(static_cast<std::int64_t>(pairs.size()));
  for (const Pair& pair : pairs) {
    w.write_string(pair.*first);
    w.write_string(pair.*second);
  }
}

// Keeps the field order of read_fund; with no tags on the wire, a swap on one side alone would put
// values into the wrong members without an error.
void write_fund(FieldWriter& w, const FundData& f) {
  for (const std::string* s :
       {&f.fund_name, &f.fund_family, &f.fund_type, &f.fund_front_load, &f.fund_back_load,
        &f.fund_back_load_time_interval, &f.fund_management_fee}) {
    w.write_string(*s);
  }
  w.write_bool(f.fund_closed);
  w.write_bool(f.fund_closed_for_new_investors);
  w.write_bool(f.fund_closed_for_new_money);
  for (const std::string* s :
       {&f.fund_notify_amount, &f.fund_minimum_initial_purchase,
        &f.fund_subsequent_minimum_purchase, &f.fund_blue_sky_states, &f.fund_blue_sky_territories,
        &f.fund_distribution_policy_indicator, &f.fund_asset_type}) {
    w.write_string(*s);
  }
}

}  // namespace

// Every encoder here follows this pattern: the message id, then the fields in the order in which
// read_body takes them, then detail::finish. Single writes are not checked; the result of finish
// covers the whole message.
WireResult<void> encode(std::string& out, const ErrMsg& msg, int server_version) {
  FieldWriter w(out, StringRule::NoNul, incoming::ERR_MSG);
  w.write_int(incoming::ERR_MSG);
  if (server_version < MIN_SERVER_VER_ERROR_TIME) w.write_int(kErrMsgVersion);
  w.write_int(msg.id);
  w.write_int(msg.code);
  write_text(w, msg.text, server_version);
  if (server_version >= MIN_SERVER_VER_ADVANCED_ORDER_REJECT) {
    w.write_string(msg.advanced_order_reject_json);
  }
  // The time is appended from the same version on at which the message version above disappears,
  // so a given server version has exactly one of the two.
  if (server_version >= MIN_SERVER_VER_ERROR_TIME) w.write_int(msg.error_time_ms);
  return detail::finish(w, Direction::FromServer, incoming::ERR_MSG);
}

WireResult<void> encode(std::string& out, const MarketDepth& msg, int /*server_version*/) {
  FieldWriter w(out, StringRule::NoNul, incoming::MARKET_DEPTH);
  w.write_int(incoming::MARKET_DEPTH);
  w.write_int(kMarketDepthVersion);
  w.write_int(msg.req_id);
  w.write_int(msg.position);
  w.write_int(msg.operation);
  w.write_int(msg.side);
  w.write_double(msg.price);
  w.write_decimal(msg.size);
  return detail::finish(w, Direction::FromServer, incoming::MARKET_DEPTH);
}

// Differs from MARKET_DEPTH in the market maker between position and operation, and in the smart
// depth flag that newer versions add at the end. Both messages send the same message version.
WireResult<void> encode(std::string& out, const MarketDepthL2& msg, int server_version) {
  FieldWriter w(out, StringRule::NoNul, incoming::MARKET_DEPTH_L2);
  w.write_int(incoming::MARKET_DEPTH_L2);
  w.write_int(kMarketDepthVersion);
  w.write_int(msg.req_id);
  w.write_int(msg.position);
  w.write_string(msg.market_maker);
  w.write_int(msg.operation);
  w.write_int(msg.side);
  w.write_double(msg.price);
  w.write_decimal(msg.size);
  if (server_version >= MIN_SERVER_VER_SMART_DEPTH) w.write_bool(msg.is_smart_depth);
  return detail::finish(w, Direction::FromServer, incoming::MARKET_DEPTH_L2);
}

// No message version is written after the id, since read_body for this message doesn't skip one.
WireResult<void> encode(std::string& out, const TickByTick& msg, int /*server_version*/) {
  FieldWriter w(out, StringRule::NoNul, incoming::TICK_BY_TICK);
  w.write_int(incoming::TICK_BY_TICK);
  w.write_int(msg.req_id);
  w.write_int(msg.tick_type);
  w.write_int(msg.time);
  // Must agree with the reader, which expects these fields for tick types 1 and 2 only. For other
  // types the trade members of msg are silently left out.
  if (msg.is_trade()) {
    w.write_double(msg.price);
    w.write_decimal(msg.size);
    // Packs the two flags into one integer: past_limit alone gives 1, unreported alone 2, both 3.
    w.write_int((msg.past_limit ? kPastLimitBit : 0) | (msg.unreported ? kUnreportedBit : 0));
    w.write_string(msg.exchange);
    w.write_string(msg.special_conditions);
  }
  return detail::finish(w, Direction::FromServer, incoming::TICK_BY_TICK);
}

WireResult<void> encode(std::string& out, const ContractData& msg, int server_version) {
  const int v = server_version;
  // Refused before the writer exists, so out is left as it was. The same limit applies in
  // read_body, and it lets the fields introduced up to this version be written without further
  // tests.
  if (v < MIN_SERVER_VER_SIZE_RULES) {
    return WireError{make_error_code(Errc::UnsupportedVersion), incoming::CONTRACT_DATA,
                     "CONTRACT_DATA", -1, std::to_string(v)};
  }
  FieldWriter w(out, StringRule::NoNul, incoming::CONTRACT_DATA);
  w.write_int(incoming::CONTRACT_DATA);
  w.write_int(msg.req_id);
  w.write_string(msg.symbol);
  w.write_string(msg.sec_type);
  w.write_string(msg.last_trade_date_or_contract_month);
  if (v >= MIN_SERVER_VER_LAST_TRADE_DATE) w.write_string(msg.last_trade_date);
  w.write_double(msg.strike);
  // The list order is the wire order, matching the single reads in read_body; a new field has to
  // go in at the same place on both sides.
  for (const std::string* s : {&msg.right, &msg.exchange, &msg.currency, &msg.local_symbol,
                               &msg.market_name, &msg.trading_class}) {
    w.write_string(*s);
  }
  w.write_int(msg.con_id);
  w.write_double(msg.min_tick);
  w.write_string(msg.multiplier);
  w.write_string(msg.order_types);
  w.write_string(msg.valid_exchanges);
  w.write_int(msg.price_magnifier);
  w.write_int(msg.under_con_id);
  // Written through write_text because the reader unescapes this field; the other strings of this
  // message go out as they are.
  write_text(w, msg.long_name, v);
  for (const std::string* s :
       {&msg.primary_exchange, &msg.contract_month, &msg.industry, &msg.category, &msg.subcategory,
        &msg.time_zone_id, &msg.trading_hours, &msg.liquid_hours, &msg.ev_rule}) {
    w.write_string(*s);
  }
  // The broker leaves an unset multiplier empty; zero is how it reads back.
  if (msg.ev_multiplier == 0) {
    w.write_empty();
  } else {
    w.write_double(msg.ev_multiplier);
  }
  write_pairs(w, msg.sec_id_list, &TagValue::tag, &TagValue::value);
  // Written for every accepted version, as are the fields up to the size increments, because the
  // check at the top rules out servers that lack them.
  w.write_int(msg.agg_group);
  for (const std::string* s : {&msg.under_symbol, &msg.under_sec_type, &msg.market_rule_ids,
                               &msg.real_expiration_date, &msg.stock_type}) {
    w.write_string(*s);
  }
  w.write_decimal(msg.min_size);
  w.write_decimal(msg.size_increment);
  w.write_decimal(msg.suggested_size_increment);
  // The security type alone decides, as it does in the reader. A fund without data still gets all
  // seventeen fields with default values, so the reader stays in step, while fund data on any
  // other type is not sent.
  if (v >= MIN_SERVER_VER_FUND_DATA_FIELDS && detail::is_fund(msg.sec_type)) {
    write_fund(w, msg.fund.value_or(FundData{}));
  }
  // The count is written even when there are no reasons, because the reader expects one from this
  // version on.
  if (v >= MIN_SERVER_VER_INELIGIBILITY_REASONS) {
    write_pairs(w, msg.ineligibility_reasons, &IneligibilityReason::id,
                &IneligibilityReason::description);
  }
  return detail::finish(w, Direction::FromServer, incoming::CONTRACT_DATA);
}

WireResult<void> encode(std::string& out, const ContractDataEnd& msg, int /*server_version*/) {
  FieldWriter w(out, StringRule::NoNul, incoming::CONTRACT_DATA_END);
  w.write_int(incoming::CONTRACT_DATA_END);
  w.write_int(kSimpleVersion);
  w.write_int(msg.req_id);
  return detail::finish(w, Direction::FromServer, incoming::CONTRACT_DATA_END);
}

WireResult<void> encode(std::string& out, const NextValidId& msg, int /*server_version*/) {
  FieldWriter w(out, StringRule::NoNul, incoming::NEXT_VALID_ID);
  w.write_int(incoming::NEXT_VALID_ID);
  w.write_int(kSimpleVersion);
  w.write_int(msg.order_id);
  return detail::finish(w, Direction::FromServer, incoming::NEXT_VALID_ID);
}

// The accounts go out as a single string, commas included; joining them is left to the caller.
WireResult<void> encode(std::string& out, const ManagedAccts& msg, int /*server_version*/) {
  FieldWriter w(out, StringRule::NoNul, incoming::MANAGED_ACCTS);
  w.write_int(incoming::MANAGED_ACCTS);
  w.write_int(kSimpleVersion);
  w.write_string(msg.accounts);
  return detail::finish(w, Direction::FromServer, incoming::MANAGED_ACCTS);
}

// The time is written as an integer and read back with read_int64, so its value isn't limited to
// 32 bits.
WireResult<void> encode(std::string& out, const CurrentTime& msg, int /*server_version*/) {
  FieldWriter w(out, StringRule::NoNul, incoming::CURRENT_TIME);
  w.write_int(incoming::CURRENT_TIME);
  w.write_int(kSimpleVersion);
  w.write_int(msg.time);
  return detail::finish(w, Direction::FromServer, incoming::CURRENT_TIME);
}

}  // namespace varnel::ibkr::wire
