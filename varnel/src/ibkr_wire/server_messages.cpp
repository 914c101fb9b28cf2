// The server's messages read from their frames (their writing, for the simulator and the tests,
// is in server_messages_encode.cpp).
#include "varnel/ibkr_wire/server_messages.hpp"

#include "codec_detail.hpp"
#include "varnel/ibkr_wire/versions.hpp"

namespace varnel::ibkr::wire {
namespace {

// These two tick types carry the trade fields after the time; for other values read_body stops
// after the time.
constexpr int kTickLast = 1;
constexpr int kTickAllLast = 2;
constexpr int kPastLimitBit = 1;
constexpr int kUnreportedBit = 2;

// A string the broker may send \uXXXX-escaped.
std::string read_text(FieldReader& r, int v) {
  const std::string_view raw = r.read_string();
  return v >= MIN_SERVER_VER_ENCODE_MSG_ASCII7 ? unescape_text(raw) : std::string(raw);
}

// A count followed by that many (string, string) pairs. A count below 1 means none, as in the
// broker's decoders; the vector grows only with pairs actually present.
template <class Pair>
void read_pairs(FieldReader& r, std::vector<Pair>& out, std::string Pair::*first,
                std::string Pair::*second) {
  const int count = r.read_int();
  // The test of r.ok() ends the loop at the first failed read, so a huge count in a short frame
  // doesn't keep it running.
  for (int i = 0; i < count && r.ok(); ++i) {
    Pair pair;
    pair.*first = r.read_string();
    pair.*second = r.read_string();
    // A pair whose second string could not be read is dropped instead of being stored half filled.
    if (r.ok()) out.push_back(std::move(pair));
  }
}

// The fields have no tags, so their order here is the format: seven strings, three flags, seven
// strings. It must stay the same as in write_fund.
void read_fund(FieldReader& r, FundData& f) {
  for (std::string* s :
       {&f.fund_name, &f.fund_family, &f.fund_type, &f.fund_front_load, &f.fund_back_load,
        &f.fund_back_load_time_interval, &f.fund_management_fee}) {
    *s = r.read_string();
  }
  f.fund_closed = r.read_bool();
  f.fund_closed_for_new_investors = r.read_bool();
  f.fund_closed_for_new_money = r.read_bool();
  for (std::string* s :
       {&f.fund_notify_amount, &f.fund_minimum_initial_purchase,
        &f.fund_subsequent_minimum_purchase, &f.fund_blue_sky_states, &f.fund_blue_sky_territories,
        &f.fund_distribution_policy_indicator, &f.fund_asset_type}) {
    *s = r.read_string();
  }
}

}  // namespace

namespace detail {

// The server version decides the layout: below MIN_SERVER_VER_ERROR_TIME a message version comes
// first, and from it on that field is gone and a time comes last. Fields the version lacks keep
// the value m had on entry. Reads are not checked one by one; r.ok() gives the outcome for all of
// them.
bool read_body(FieldReader& r, int v, ErrMsg& m) {
  if (v < MIN_SERVER_VER_ERROR_TIME) r.skip();  // message version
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
  // The caller's reader has to get the local copy's state back, or it would still stand at the
  // start of the body and know nothing of an error met here.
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
  // Held as a view of the frame's bytes until the copy into m at the end, so the frame must stay
  // alive through this call.
  const std::string_view market_maker = r.read_string();
  m.operation = r.read_int();
  m.side = r.read_int();
  m.price = r.read_double();
  m.size = r.read_decimal();
  if (v >= MIN_SERVER_VER_SMART_DEPTH) m.is_smart_depth = r.read_bool();
  reader = r;
  m.market_maker = market_maker;
  return r.ok();
}

// Unlike its neighbours this message has no message version, so the request id is read straight
// away; a skip here would shift every field by one.
bool read_body(FieldReader& r, int /*v*/, TickByTick& m) {
  m.req_id = r.read_int();
  m.tick_type = r.read_int();
  m.time = r.read_int64();
  if (m.tick_type == kTickLast || m.tick_type == kTickAllLast) {
    m.price = r.read_double();
    m.size = r.read_decimal();
    // Both flags share one integer: 0 is neither, 1 past the limit, 2 unreported and 3 both. Other
    // bits are ignored.
    const int mask = r.read_int();
    m.past_limit = (mask & kPastLimitBit) != 0;
    m.unreported = (mask & kUnreportedBit) != 0;
    m.exchange = r.read_string();
    m.special_conditions = r.read_string();
  }
  return r.ok();
}

bool read_body(FieldReader& r, int v, ContractData& m) {
  // Older layouts are not supported. The failure is recorded in the reader before anything is
  // read, so m stays untouched and the reads below need no tests for versions up to this one.
  if (v < MIN_SERVER_VER_SIZE_RULES) {
    r.fail(Errc::UnsupportedVersion, {});
    return false;
  }
  m.req_id = r.read_int();
  m.symbol = r.read_string();
  m.sec_type = r.read_string();
  m.last_trade_date_or_contract_month = r.read_string();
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
  // The only field of this message that goes through read_text, and so the only one unescaped for
  // newer servers.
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
  // From here to the size fields the versions in the comments are covered by the check at the top,
  // which is why no read is conditional.
  m.agg_group = r.read_int();        // >= MIN_SERVER_VER_AGG_GROUP
  m.under_symbol = r.read_string();  // >= MIN_SERVER_VER_UNDERLYING_INFO
  m.under_sec_type = r.read_string();
  m.market_rule_ids = r.read_string();       // >= MIN_SERVER_VER_MARKET_RULES
  m.real_expiration_date = r.read_string();  // >= MIN_SERVER_VER_REAL_EXPIRATION_DATE
  m.stock_type = r.read_string();            // >= MIN_SERVER_VER_STOCK_TYPE
  m.min_size = r.read_decimal();             // >= MIN_SERVER_VER_SIZE_RULES
  m.size_increment = r.read_decimal();
  m.suggested_size_increment = r.read_decimal();
  // Whether the fund block is present follows from the security type read above, not from a marker
  // in the message. For other types m.fund is not filled, and the next field read is the count of
  // ineligibility reasons, if the version has them.
  if (v >= MIN_SERVER_VER_FUND_DATA_FIELDS && detail::is_fund(m.sec_type)) {
    read_fund(r, m.fund.emplace());
  }
  if (v >= MIN_SERVER_VER_INELIGIBILITY_REASONS) {
    read_pairs(r, m.ineligibility_reasons, &IneligibilityReason::id,
               &IneligibilityReason::description);
  }
  return r.ok();
}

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

// The accounts arrive as one string and are kept that way; split_accounts turns such a
// comma-separated string into a list.
bool read_body(FieldReader& r, int /*v*/, ManagedAccts& m) {
  r.skip();  // message version
  m.accounts = r.read_string();
  return r.ok();
}

bool read_body(FieldReader& r, int /*v*/, CurrentTime& m) {
  r.skip();  // message version
  m.time = r.read_int64();
  return r.ok();
}

}  // namespace detail

// Splits at commas and drops empty items, so "A,,B," gives A and B, and an empty string gives an
// empty list. Order and duplicates are kept, and spaces are not trimmed.
std::vector<std::string> split_accounts(std::string_view accounts) {
  std::vector<std::string> out;
  while (!accounts.empty()) {
    const std::size_t comma = accounts.find(',');
    const std::string_view item = accounts.substr(0, comma);
    if (!item.empty()) out.emplace_back(item);
    // Must come before remove_prefix: npos + 1 wraps to 0, which would remove nothing and repeat
    // the last item without end.
    if (comma == std::string_view::npos) break;
    accounts.remove_prefix(comma + 1);
  }
  return out;
}

// Explicit instantiations put the code of decode for each message type into this translation unit,
// so callers that see only its declaration can link. A new message type needs its own line here.
template WireResult<ErrMsg> decode<ErrMsg>(Frame, int);
template WireResult<MarketDepth> decode<MarketDepth>(Frame, int);
template WireResult<MarketDepthL2> decode<MarketDepthL2>(Frame, int);
template WireResult<TickByTick> decode<TickByTick>(Frame, int);
template WireResult<ContractData> decode<ContractData>(Frame, int);
template WireResult<ContractDataEnd> decode<ContractDataEnd>(Frame, int);
template WireResult<NextValidId> decode<NextValidId>(Frame, int);
template WireResult<ManagedAccts> decode<ManagedAccts>(Frame, int);
template WireResult<CurrentTime> decode<CurrentTime>(Frame, int);

}  // namespace varnel::ibkr::wire
