#pragma once
// Messages the server sends: one struct each, a decoder (decode<Message>, client side) and an
// encoder (server side, for the simulator). Decoders read the fields of the negotiated server
// version in order and ignore any extra trailing fields; encoders append one complete frame to
// `out` (nothing on error). Sizes are doubles; an unset size is kUnsetDecimal (NaN).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varnel/ibkr_wire/decode.hpp"
#include "varnel/ibkr_wire/error.hpp"
#include "varnel/ibkr_wire/frame.hpp"
#include "varnel/ibkr_wire/versions.hpp"

namespace varnel::ibkr::wire {

// ERR_MSG (4): errors, warnings and notices. Three layouts, chosen by the server version only:
// < 166: version, id, code, text; 166..193: + advancedOrderRejectJson;
// >= 194: no version field, + errorTime.
struct ErrMsg {
  int id = kNoValidId;  // request / ticker / order id, or -1 for connection-wide notices
  int code = 0;
  std::string text;                        // decoded from \uXXXX escapes, valid UTF-8
  std::string advanced_order_reject_json;  // [>= MIN_SERVER_VER_ADVANCED_ORDER_REJECT]
  std::int64_t error_time_ms = 0;          // Unix ms [>= MIN_SERVER_VER_ERROR_TIME], else 0

  bool operator==(const ErrMsg&) const = default;
};

// MARKET_DEPTH (12), message version 1: a depth row without market maker.
struct MarketDepth {
  int req_id = 0;
  int position = 0;   // row on its side, 0 = best
  int operation = 0;  // 0 insert, 1 update, 2 delete (other codes passed through)
  int side = 0;       // 0 ask, 1 bid (other codes passed through)
  double price = 0;
  double size = 0;

  bool operator==(const MarketDepth&) const = default;
};

// MARKET_DEPTH_L2 (13), message version 1: a depth row with market maker / exchange.
struct MarketDepthL2 {
  int req_id = 0;
  int position = 0;
  std::string market_maker;
  int operation = 0;
  int side = 0;
  double price = 0;
  double size = 0;
  bool is_smart_depth = false;  // [>= MIN_SERVER_VER_SMART_DEPTH]

  bool operator==(const MarketDepthL2&) const = default;
};

// TICK_BY_TICK (99), no message version. Only trade ticks (Last = 1, AllLast = 2) are read in
// full; for other tick types (0 none, 3 BidAsk, 4 MidPoint, unknown) only the head is read, the
// trade fields stay at their defaults, and the rest of the frame is skipped.
struct TickByTick {
  int req_id = 0;
  int tick_type = 0;
  std::int64_t time = 0;  // Unix seconds
  double price = 0;
  double size = 0;
  bool past_limit = false;  // attrMask bit 0
  bool unreported = false;  // attrMask bit 1
  std::string exchange;
  std::string special_conditions;

  bool is_trade() const noexcept { return tick_type == 1 || tick_type == 2; }
  bool operator==(const TickByTick&) const = default;
};

struct TagValue {
  std::string tag;
  std::string value;
  bool operator==(const TagValue&) const = default;
};

struct IneligibilityReason {
  std::string id;
  std::string description;
  bool operator==(const IneligibilityReason&) const = default;
};

// The fund block of CONTRACT_DATA [>= MIN_SERVER_VER_FUND_DATA_FIELDS, secType "FUND" only].
struct FundData {
  std::string fund_name, fund_family, fund_type, fund_front_load, fund_back_load,
      fund_back_load_time_interval, fund_management_fee;
  bool fund_closed = false, fund_closed_for_new_investors = false,
       fund_closed_for_new_money = false;
  std::string fund_notify_amount, fund_minimum_initial_purchase, fund_subsequent_minimum_purchase,
      fund_blue_sky_states, fund_blue_sky_territories, fund_distribution_policy_indicator,
      fund_asset_type;
  bool operator==(const FundData&) const = default;
};

// CONTRACT_DATA (10) at server versions >= MIN_SERVER_VER_SIZE_RULES (no message version).
// Fields in wire order.
struct ContractData {
  int req_id = 0;
  std::string symbol;
  std::string sec_type;
  std::string last_trade_date_or_contract_month;  // as sent ("date", "date time" or "date-time")
  std::string last_trade_date;                    // [>= MIN_SERVER_VER_LAST_TRADE_DATE]
  double strike = 0;
  std::string right;
  std::string exchange;
  std::string currency;
  std::string local_symbol;
  std::string market_name;
  std::string trading_class;
  int con_id = 0;
  double min_tick = 0;
  std::string multiplier;
  std::string order_types;
  std::string valid_exchanges;
  int price_magnifier = 0;
  int under_con_id = 0;
  std::string long_name;  // decoded from \uXXXX escapes, valid UTF-8
  std::string primary_exchange;
  std::string contract_month;
  std::string industry;
  std::string category;
  std::string subcategory;
  std::string time_zone_id;
  std::string trading_hours;
  std::string liquid_hours;
  std::string ev_rule;
  double ev_multiplier = 0;
  std::vector<TagValue> sec_id_list;
  int agg_group = 0;
  std::string under_symbol;
  std::string under_sec_type;
  std::string market_rule_ids;
  std::string real_expiration_date;
  std::string stock_type;
  double min_size = 0;
  double size_increment = 0;
  double suggested_size_increment = 0;
  std::optional<FundData> fund;  // present only for secType "FUND" at >= 179
  std::vector<IneligibilityReason>
      ineligibility_reasons;  // [>= MIN_SERVER_VER_INELIGIBILITY_REASONS]

  bool operator==(const ContractData&) const = default;
};

// CONTRACT_DATA_END (52), message version 1.
struct ContractDataEnd {
  int req_id = 0;
  bool operator==(const ContractDataEnd&) const = default;
};

// NEXT_VALID_ID (9), message version 1.
struct NextValidId {
  int order_id = 0;
  bool operator==(const NextValidId&) const = default;
};

// MANAGED_ACCTS (15), message version 1.
struct ManagedAccts {
  std::string accounts;  // comma-separated account codes, as sent
  bool operator==(const ManagedAccts&) const = default;
};

// The account codes of a MANAGED_ACCTS list, empty entries dropped.
std::vector<std::string> split_accounts(std::string_view accounts);

// CURRENT_TIME (49), message version 1.
struct CurrentTime {
  std::int64_t time = 0;  // Unix seconds
  bool operator==(const CurrentTime&) const = default;
};

// Client side (decode.hpp). ContractData is `unsupported_version` below
// MIN_SERVER_VER_SIZE_RULES (an older layout).
extern template WireResult<ErrMsg> decode<ErrMsg>(Frame, int);
extern template WireResult<MarketDepth> decode<MarketDepth>(Frame, int);
extern template WireResult<MarketDepthL2> decode<MarketDepthL2>(Frame, int);
extern template WireResult<TickByTick> decode<TickByTick>(Frame, int);
extern template WireResult<ContractData> decode<ContractData>(Frame, int);
extern template WireResult<ContractDataEnd> decode<ContractDataEnd>(Frame, int);
extern template WireResult<NextValidId> decode<NextValidId>(Frame, int);
extern template WireResult<ManagedAccts> decode<ManagedAccts>(Frame, int);
extern template WireResult<CurrentTime> decode<CurrentTime>(Frame, int);

// Server side. Strings may hold any bytes except NUL; ERR_MSG text and longName go out
// \uXXXX-escaped. Doubles in Java notation. TICK_BY_TICK of a non-trade type gets the head only.
[[nodiscard]] WireResult<void> encode(std::string& out, const ErrMsg& msg, int server_version);
[[nodiscard]] WireResult<void> encode(std::string& out, const MarketDepth& msg, int server_version);
[[nodiscard]] WireResult<void> encode(std::string& out, const MarketDepthL2& msg,
                                      int server_version);
[[nodiscard]] WireResult<void> encode(std::string& out, const TickByTick& msg, int server_version);
[[nodiscard]] WireResult<void> encode(std::string& out, const ContractData& msg,
                                      int server_version);
[[nodiscard]] WireResult<void> encode(std::string& out, const ContractDataEnd& msg,
                                      int server_version);
[[nodiscard]] WireResult<void> encode(std::string& out, const NextValidId& msg, int server_version);
[[nodiscard]] WireResult<void> encode(std::string& out, const ManagedAccts& msg,
                                      int server_version);
[[nodiscard]] WireResult<void> encode(std::string& out, const CurrentTime& msg, int server_version);

}  // namespace varnel::ibkr::wire
