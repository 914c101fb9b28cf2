/*
 * Translates server messages between structs and wire fields, in both directions. Each message has
 * a read_body overload, which fills the struct from a FieldReader, and an encode overload, which
 * writes the same fields in the same order through a FieldWriter and ends in detail::finish.
 * Encode writes the message id first; read_body starts after it. Fields carry no names, so
 * position alone gives them meaning, and both sides must test the same server version for each
 * optional field. Changing one side alone shifts everything that follows.
 */
#include "varnel/ibkr_wire/server_messages.hpp"

#include "codec_detail.hpp"
#include "varnel/ibkr_wire/versions.hpp"

namespace varnel::ibkr::wire {
namespace {

using detail::Direction;

constexpr int kErrMsgVersion = 2;
constexpr int kMarketDepthVersion = 1;
constexpr int kSimpleVersion = 1;  // NEXT_VALID_ID, MANAGED_ACCTS, CURRENT_TIME, CONTRACT_DATA_END

constexpr int kTickLast = 1;
constexpr int kTickAllLast = 2;
// These two are bits of one integer field and combine: a mask of 3 sets both flags, 2 only the
// unreported one.
constexpr int kPastLimitBit = 1;
constexpr int kUnreportedBit = 2;

bool is_fund(std::string_view sec_type) { return sec_type == "FUND"; }

// A string the broker may send \uXXXX-escaped.
std::string read_text(FieldReader& r, int v) {
  // Unescaping depends on the version alone, not on the content: text from an older server that
  // happens to contain a backslash sequence is kept as it came.
  const std::string_view raw = r.read_string();
  return v >= MIN_SERVER_VER_ENCODE_MSG_ASCII7 ? unescape_text(raw) : std::string(raw);
}

// Counterpart of read_text. It must switch at the same version, or escapes would be left in the
// text or plain text would be unescaped.
void write_text(FieldWriter& w, std::string_view text, int v) {
  if (v >= MIN_SERVER_VER_ENCODE_MSG_ASCII7) {
    w.write_escaped_text(text);
  } else {
    w.write_string(text);
  }
}

// A count followed by that many (string, string) pairs. A count below 1 means none, as in the
// broker's decoders; the vector grows only with pairs actually present.
template <class Pair>
void read_pairs(FieldReader& r, std::vector<Pair>& out, std::string Pair::*first,
                std::string Pair::*second) {
  const int count = r.read_int();
  // The ok() test ends the loop at the first failed read, so a huge count followed by few fields
  // does not keep it spinning.
  for (int i = 0; i < count && r.ok(); ++i) {
    Pair pair;
    pair.*first = r.read_string();
    pair.*second = r.read_string();
    // A pair is kept only when both strings were read. If the second one fails, the half-filled
    // pair is dropped and the failure stays in the reader for the caller's final check.
    if (r.ok()) out.push_back(std::move(pair));
  }
}

// Writes the layout read_pairs expects: two pairs become the count 2 and four strings, an empty
// vector just the count 0. The member pointers let one template serve any struct with two string
// members.
template <class Pair>
void write_pairs(FieldWriter& w, const std::vector<Pair>& pairs, std::string Pair::*first,
                 std::string Pair::*second) {
  w.write_int(static_cast<std::int64_t>(pairs.size()));
  for (const Pair& pair : pairs) {
    w.write_string(pair.*first);
    w.write_string(pair.*second);
  }
}

void read_fund(FieldReader& r, FundData& f) {
  // The order of this list is the wire order, not a matter of style. write_fund repeats it and has
  // to be changed together with it.
  for (std::string* s : {&f.fund_name, &f.fund_family, &f.fund_type, &f.fund_front_load,
                         &f.fund_back_load, &f.fund_back_load_time_interval,
                         &f.fund_management_fee}) {
    *s = r.read_string();
  }
  // The three flags sit between the two runs of strings on the wire, which is why the strings
  // cannot be read in a single loop.
  f.fund_closed = r.read_bool();
  f.fund_closed_for_new_investors = r.read_bool();
  f.fund_closed_for_new_money = r.read_bool();
  for (std::string* s : {&f.fund_notify_amount, &f.fund_minimum_initial_purchase,
                         &f.fund_subsequent_minimum_purchase, &f.fund_blue_sky_states,
                         &f.fund_blue_sky_territories, &f.fund_distribution_policy_indicator,
                         &f.fund_asset_type}) {
    *s = r.read_string();
  }
}

void write_fund(FieldWriter& w, const FundData& f) {
  for (const std::string* s : {&f.fund_name, &f.fund_family, &f.fund_type, &f.fund_front_load,
                               &f.fund_back_load, &f.fund_back_load_time_interval,
                               &f.fund_management_fee}) {
    w.write_string(*s);
  }
  w.write_bool(f.fund_closed);
  w.write_bool(f.fund_closed_for_new_investors);
  w.write_bool(f.fund_closed_for_new_money);
  for (const std::string* s : {&f.fund_notify_amount, &f.fund_minimum_initial_purchase,
                               &f.fund_subsequent_minimum_purchase, &f.fund_blue_sky_states,
                               &f.fund_blue_sky_territories, &f.fund_distribution_policy_indicator,
                               &f.fund_asset_type}) {
    w.write_string(*s);
  }
}

}  // namespace

namespace detail {

// Newer servers drop the leading version field and append a time at the end, both at the same
// version. So the old layout starts version, id, code, text, and the new one id, code, text, with
// the time last.
bool read_body(FieldReader& r, int v, ErrMsg& m) {
  if (v < MIN_SERVER_VER_ERROR_TIME) r.skip();  // message version
  // Reads are not checked one by one here or in the overloads below. The reader is asked once at
  // the end, so a false result can leave the struct partly filled and it must then be discarded.
  m.id = r.read_int();
  m.code = r.read_int();
  m.text = read_text(r, v);
  if (v >= MIN_SERVER_VER_ADVANCED_ORDER_REJECT) m.advanced_order_reject_json = r.read_string();
  if (v >= MIN_SERVER_VER_ERROR_TIME) m.error_time_ms = r.read_int64();
  return r.ok();
}

bool read_body(FieldReader& reader, int /*v*/, MarketDepth& m) {
  FieldReader r = reader;  // kept in registers, as for MARKET_DEPTH_L2
  r.skip();                // message version
  m.req_id = r.read_int();
  m.position = r.read_int();
  m.operation = r.read_int();
  m.side = r.read_int();
  m.price = r.read_double();
  m.size = r.read_decimal();
  // Hands the position and any error back to the caller's reader. Without this line the caller
  // would still see the state from before the first field.
  reader = r;
  return r.ok();
}

bool read_body(FieldReader& reader, int v, MarketDepthL2& m) {
  // The hottest message: read with a local copy of the reader and the text last, so that the
  // reader's state can stay in registers (no opaque call or char store in between).
  FieldReader r = reader;
  r.skip();  // message version
  m.req_id = r.read_int();
  m.position = r.read_int();
  // Held as a view until the numbers are read, then copied into the message. Its place in the
  // sequence of reads must stay here, between position and operation, even though the store comes
  // later.
  const std::string_view market_maker = r.read_string();
  m.operation = r.read_int();
  m.side = r.read_int();
  m.price = r.read_double();
  m.size = r.read_decimal();
  if (v >= MIN_SERVER_VER_SMART_DEPTH) m.is_smart_depth = r.read_bool();
  // The copy back has to follow the last read, including the optional one above, or the caller's
  // reader would miss a field or its error.
  reader = r;
  m.market_maker = market_maker;
  return r.ok();
}

bool read_body(FieldReader& r, int /*v*/, TickByTick& m) {
  m.req_id = r.read_int();
  m.tick_type = r.read_int();
  m.time = r.read_int64();
  // Only types 1 and 2 carry the trade fields. For any other type reading stops after the time,
  // and the members below keep the values they had.
  if (m.tick_type == kTickLast || m.tick_type == kTickAllLast) {
    m.price = r.read_double();
    m.size = r.read_decimal();
    const int mask = r.read_int();
    m.past_limit = (mask & kPastLimitBit) != 0;
    m.unreported = (mask & kUnreportedBit) != 0;
    m.exchange = r.read_string();
    m.special_conditions = r.read_string();
  }
  return r.ok();
}

bool read_body(FieldReader& r, int v, ContractData& m) {
  // Nothing is read below this version. That floor is what lets the fields tagged with a version
  // further down be read without a test of their own.
  if (v < MIN_SERVER_VER_SIZE_RULES) {
    r.fail(Errc::UnsupportedVersion, {});
    return false;
  }
  m.req_id = r.read_int();
  m.symbol = r.read_string();
  m.sec_type = r.read_string();
  m.last_trade_date_or_contract_month = r.read_string();
  // An extra field in the middle of the message: reading it from a server that does not send it
  // would take the strike as a date and shift all the rest.
  if (v >= MIN_SERVER_VER_LAST_TRADE_DATE) m.last_trade_date = r.read_string();
  m.strike = r.read_double();
  m.right = r.read_string();
  m.exchange = r.read_string();
  m.currency = r.read_string();
  m.local_symbol = r.read_string();
  m.market_name = r.read_string();
  m.trading_class = r.read_string();
  m.con_id = r.read_int();
  m.min_tick = r.read_double();
  m.multiplier = r.read_string();
  m.order_types = r.read_string();
  m.valid_exchanges = r.read_string();
  m.price_magnifier = r.read_int();
  m.under_con_id = r.read_int();
  // The only field of this message that goes through read_text; the encoder must treat the same
  // one as escaped text.
  m.long_name = read_text(r, v);
  m.primary_exchange = r.read_string();
  m.contract_month = r.read_string();
  m.industry = r.read_string();
  m.category = r.read_string();
  m.subcategory = r.read_string();
  m.time_zone_id = r.read_string();
  m.trading_hours = r.read_string();
  m.liquid_hours = r.read_string();
  m.ev_rule = r.read_string();
  m.ev_multiplier = r.read_double();
  read_pairs(r, m.sec_id_list, &TagValue::tag, &TagValue::value);
  m.agg_group = r.read_int();                // >= MIN_SERVER_VER_AGG_GROUP
  m.under_symbol = r.read_string();          // >= MIN_SERVER_VER_UNDERLYING_INFO
  m.under_sec_type = r.read_string();
  m.market_rule_ids = r.read_string();       // >= MIN_SERVER_VER_MARKET_RULES
  m.real_expiration_date = r.read_string();  // >= MIN_SERVER_VER_REAL_EXPIRATION_DATE
  m.stock_type = r.read_string();            // >= MIN_SERVER_VER_STOCK_TYPE
  m.min_size = r.read_decimal();             // >= MIN_SERVER_VER_SIZE_RULES
  m.size_increment = r.read_decimal();
  m.suggested_size_increment = r.read_decimal();
  // No marker on the wire announces the fund block. Its presence follows from the version and from
  // sec_type, which therefore has to be read before this point.
  if (v >= MIN_SERVER_VER_FUND_DATA_FIELDS && is_fund(m.sec_type)) {
    // emplace creates the FundData inside the optional and returns a reference to it, so read_fund
    // fills it in place. For other security types the optional is left alone.
    read_fund(r, m.fund.emplace());
  }
  if (v >= MIN_SERVER_VER_INELIGIBILITY_REASONS) {
    read_pairs(r, m.ineligibility_reasons, &IneligibilityReason::id,
               &IneligibilityReason::description);
  }
  return r.ok();
}

// The version field of this and the following small messages is skipped without being compared, so
// a different number there does not cause a refusal.
bool read_body(FieldReader& r, int /*v*/, ContractDataEnd& m) {
  r.skip();  // message version
  m.req_id = r.read_int();
  return r.ok();
}

bool read_body(FieldReader& r, int /*v*/, NextValidId& m) {
  r.skip();  // message version
  m.order_id = r.read_int();
  return r.ok();
}

// The accounts stay one comma-separated string here; split_accounts below breaks it up on request.
bool read_body(FieldReader& r, int /*v*/, ManagedAccts& m) {
  r.skip();  // message version
  m.accounts = r.read_string();
  return r.ok();
}

bool read_body(FieldReader& r, int /*v*/, CurrentTime& m) {
  r.skip();  // message version
  // Read as 64 bits, so that a time beyond the range of a 32-bit int still fits.
  m.time = r.read_int64();
  return r.ok();
}

}  // namespace detail

// Empty items are left out: "A1,,B2," gives A1 and B2, and an empty string or one of commas alone
// gives an empty vector.
std::vector<std::string> split_accounts(std::string_view accounts) {
  std::vector<std::string> out;
  while (!accounts.empty()) {
    const std::size_t comma = accounts.find(',');
    const std::string_view item = accounts.substr(0, comma);
    if (!item.empty()) out.emplace_back(item);
    // Without a comma the item was the whole rest. The loop must end here, since npos + 1 wraps to
    // 0 and would remove nothing, repeating the last item forever.
    if (comma == std::string_view::npos) break;
    accounts.remove_prefix(comma + 1);
  }
  return out;
}

// Explicit instantiations, so that code which sees only the declaration of decode can link against
// them. A new message needs its line here as well as a read_body.
template WireResult<ErrMsg> decode<ErrMsg>(Frame, int);
template WireResult<MarketDepth> decode<MarketDepth>(Frame, int);
template WireResult<MarketDepthL2> decode<MarketDepthL2>(Frame, int);
template WireResult<TickByTick> decode<TickByTick>(Frame, int);
template WireResult<ContractData> decode<ContractData>(Frame, int);
template WireResult<ContractDataEnd> decode<ContractDataEnd>(Frame, int);
template WireResult<NextValidId> decode<NextValidId>(Frame, int);
template WireResult<ManagedAccts> decode<ManagedAccts>(Frame, int);
template WireResult<CurrentTime> decode<CurrentTime>(Frame, int);

WireResult<void> encode(std::string& out, const ErrMsg& msg, int server_version) {
  FieldWriter w(out, StringRule::NoNul, incoming::ERR_MSG);
  w.write_int(incoming::ERR_MSG);
  // Written only for servers below the version at which read_body stops skipping it; the time at
  // the end replaces it from that version on.
  if (server_version < MIN_SERVER_VER_ERROR_TIME) w.write_int(kErrMsgVersion);
  w.write_int(msg.id);
  w.write_int(msg.code);
  write_text(w, msg.text, server_version);
  if (server_version >= MIN_SERVER_VER_ADVANCED_ORDER_REJECT) {
    w.write_string(msg.advanced_order_reject_json);
  }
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

// Same layout as MarketDepth apart from the market maker after the position and the smart depth
// flag at the end, which older servers do not send.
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

WireResult<void> encode(std::string& out, const TickByTick& msg, int /*server_version*/) {
  FieldWriter w(out, StringRule::NoNul, incoming::TICK_BY_TICK);
  w.write_int(incoming::TICK_BY_TICK);
  w.write_int(msg.req_id);
  w.write_int(msg.tick_type);
  w.write_int(msg.time);
  // This test has to agree with the one on types 1 and 2 in read_body. Otherwise the reader would
  // look for trade fields that were not written, or leave written ones unread.
  if (msg.is_trade()) {
    w.write_double(msg.price);
    w.write_decimal(msg.size);
    // Packs the flags back into one mask: past_limit alone gives 1, unreported alone 2, both 3 and
    // neither 0.
    w.write_int((msg.past_limit ? kPastLimitBit : 0) | (msg.unreported ? kUnreportedBit : 0));
    w.write_string(msg.exchange);
    w.write_string(msg.special_conditions);
  }
  return detail::finish(w, Direction::FromServer, incoming::TICK_BY_TICK);
}

WireResult<void> encode(std::string& out, const ContractData& msg, int server_version) {
  const int v = server_version;
  // Same floor as in read_body, tested before the writer is created, so an unsupported version
  // leaves out unchanged.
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
  // These loops only shorten runs of neighbouring strings. The numbers between them mark where a
  // run ends, so a string moved from one list to another changes the wire order.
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
  w.write_int(msg.agg_group);
  for (const std::string* s : {&msg.under_symbol, &msg.under_sec_type, &msg.market_rule_ids,
                               &msg.real_expiration_date, &msg.stock_type}) {
    w.write_string(*s);
  }
  w.write_decimal(msg.min_size);
  w.write_decimal(msg.size_increment);
  w.write_decimal(msg.suggested_size_increment);
  // The decision rests on sec_type, as in read_body. Fund data attached to another security type
  // is not written.
  if (v >= MIN_SERVER_VER_FUND_DATA_FIELDS && is_fund(msg.sec_type)) {
    // A fund without data still sends the full block, taken from a default FundData. Leaving it
    // out would make the reader take the fields after it for fund fields.
    write_fund(w, msg.fund.value_or(FundData{}));
  }
  if (v >= MIN_SERVER_VER_INELIGIBILITY_REASONS) {
    write_pairs(w, msg.ineligibility_reasons, &IneligibilityReason::id,
                &IneligibilityReason::description);
  }
  return detail::finish(w, Direction::FromServer, incoming::CONTRACT_DATA);
}

WireResult<void> encode(std::string& out, const ContractDataEnd& msg, int /*server_version*/) {
  FieldWriter w(out, StringRule::NoNul, incoming::CONTRACT_DATA_END);
  w.write_int(incoming::CONTRACT_DATA_END);
  // The reader throws this value away but counts on the field: without it, req_id would be skipped
  // in its place.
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

WireResult<void> encode(std::string& out, const ManagedAccts& msg, int /*server_version*/) {
  FieldWriter w(out, StringRule::NoNul, incoming::MANAGED_ACCTS);
  w.write_int(incoming::MANAGED_ACCTS);
  w.write_int(kSimpleVersion);
  // Sent as one string, exactly as stored; nothing here joins accounts or tidies the commas.
  w.write_string(msg.accounts);
  return detail::finish(w, Direction::FromServer, incoming::MANAGED_ACCTS);
}

WireResult<void> encode(std::string& out, const CurrentTime& msg, int /*server_version*/) {
  FieldWriter w(out, StringRule::NoNul, incoming::CURRENT_TIME);
  w.write_int(incoming::CURRENT_TIME);
  w.write_int(kSimpleVersion);
  w.write_int(msg.time);
  return detail::finish(w, Direction::FromServer, incoming::CURRENT_TIME);
}

}  // namespace varnel::ibkr::wire
