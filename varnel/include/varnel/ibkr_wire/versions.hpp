#pragma once
// Protocol constants: server versions that change a field, message ids, unset values, limits.

#include <cstdint>
#include <limits>

namespace varnel::ibkr::wire {

// Server versions that change the layout of a message this codec handles. Names are the broker's.
inline constexpr int MIN_SERVER_VER_CONTRACT_CONID = 37;
inline constexpr int MIN_SERVER_VER_CONTRACT_DATA_CHAIN = 40;
inline constexpr int MIN_SERVER_VER_SEC_ID_TYPE = 45;
inline constexpr int MIN_SERVER_VER_TRADING_CLASS = 68;
inline constexpr int MIN_SERVER_VER_LINKING = 70;
inline constexpr int MIN_SERVER_VER_OPTIONAL_CAPABILITIES = 72;
inline constexpr int MIN_SERVER_VER_PRIMARYEXCH = 75;
inline constexpr int MIN_SERVER_VER_MD_SIZE_MULTIPLIER = 110;
inline constexpr int MIN_SERVER_VER_AGG_GROUP = 121;
inline constexpr int MIN_SERVER_VER_UNDERLYING_INFO = 122;
inline constexpr int MIN_SERVER_VER_MARKET_RULES = 126;
inline constexpr int MIN_SERVER_VER_REAL_EXPIRATION_DATE = 134;
inline constexpr int MIN_SERVER_VER_TICK_BY_TICK = 137;
inline constexpr int MIN_SERVER_VER_TICK_BY_TICK_IGNORE_SIZE = 140;
inline constexpr int MIN_SERVER_VER_SMART_DEPTH = 146;
inline constexpr int MIN_SERVER_VER_MKT_DEPTH_PRIM_EXCHANGE = 149;
inline constexpr int MIN_SERVER_VER_STOCK_TYPE = 152;
inline constexpr int MIN_SERVER_VER_ENCODE_MSG_ASCII7 = 153;
inline constexpr int MIN_SERVER_VER_FRACTIONAL_SIZE_SUPPORT = 163;
inline constexpr int MIN_SERVER_VER_SIZE_RULES = 164;
inline constexpr int MIN_SERVER_VER_ADVANCED_ORDER_REJECT = 166;
inline constexpr int MIN_SERVER_VER_BOND_ISSUERID = 176;
inline constexpr int MIN_SERVER_VER_FUND_DATA_FIELDS = 179;
inline constexpr int MIN_SERVER_VER_LAST_TRADE_DATE = 182;
inline constexpr int MIN_SERVER_VER_INELIGIBILITY_REASONS = 186;
inline constexpr int MIN_SERVER_VER_ERROR_TIME = 194;
inline constexpr int MIN_SERVER_VER_PARAMETRIZED_DAYS_OF_EXECUTIONS = 200;
inline constexpr int MIN_SERVER_VER_PROTOBUF = 201;

// The window this codec speaks: classic text framing only (201 changes every frame).
inline constexpr int kMinClientVersion = MIN_SERVER_VER_BOND_ISSUERID;                    // 176
inline constexpr int kMaxClientVersion = MIN_SERVER_VER_PARAMETRIZED_DAYS_OF_EXECUTIONS;  // 200

inline constexpr bool is_supported_version(int server_version) noexcept {
  return server_version >= kMinClientVersion && server_version <= kMaxClientVersion;
}

// Largest payload length a frame may announce (16 MiB - 1). Anything larger is a protocol error.
inline constexpr std::uint32_t kMaxFrameLength = 0xFFFFFF;

// Unset sentinels as the broker uses them.
inline constexpr int kNoValidId = -1;
inline constexpr int kUnsetInteger = std::numeric_limits<int>::max();
inline constexpr double kUnsetDouble = std::numeric_limits<double>::max();
inline constexpr std::int64_t kUnsetLong = std::numeric_limits<std::int64_t>::max();
// A size (Decimal) that the server marked unset, or sent empty. NaN, so that it never passes for
// a real quantity; test with is_unset_decimal().
inline constexpr double kUnsetDecimal = std::numeric_limits<double>::quiet_NaN();
inline constexpr bool is_unset_decimal(double size) noexcept {
  return size != size;
}

// Message ids of messages the server sends.
namespace incoming {
inline constexpr int ERR_MSG = 4;
inline constexpr int NEXT_VALID_ID = 9;
inline constexpr int CONTRACT_DATA = 10;
inline constexpr int MARKET_DEPTH = 12;
inline constexpr int MARKET_DEPTH_L2 = 13;
inline constexpr int MANAGED_ACCTS = 15;
inline constexpr int BOND_CONTRACT_DATA = 18;
inline constexpr int CURRENT_TIME = 49;
inline constexpr int CONTRACT_DATA_END = 52;
inline constexpr int TICK_BY_TICK = 99;
}  // namespace incoming

// Message ids of messages the client sends.
namespace outgoing {
inline constexpr int REQ_CONTRACT_DATA = 9;
inline constexpr int REQ_MKT_DEPTH = 10;
inline constexpr int CANCEL_MKT_DEPTH = 11;
inline constexpr int REQ_CURRENT_TIME = 49;
inline constexpr int START_API = 71;
inline constexpr int REQ_TICK_BY_TICK_DATA = 97;
inline constexpr int CANCEL_TICK_BY_TICK_DATA = 98;
}  // namespace outgoing

// The broker's name of an incoming / outgoing message id, for log lines; "UNKNOWN" when unnamed.
const char* incoming_message_name(int message_id) noexcept;
const char* outgoing_message_name(int message_id) noexcept;

}  // namespace varnel::ibkr::wire
