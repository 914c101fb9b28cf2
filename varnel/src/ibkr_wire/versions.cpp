/*
 * Turns numeric message ids into readable names, with one constant table for each direction and a
 * shared search. The two public functions differ only in the table they pass to find_name. An id
 * that is not listed is no error and yields "UNKNOWN", so callers can use the result as text
 * without a null check.
 */
#include "varnel/ibkr_wire/versions.hpp"

#include <array>
#include <utility>

namespace varnel::ibkr::wire {
namespace {

// Ids have gaps (22 to 44, 48 and 60 are not listed), so the table pairs each id with its name and
// cannot be indexed by id. It names far more messages than server_messages.cpp decodes; an entry
// here gives a name and nothing else.
constexpr std::pair<int, const char*> kIncomingNames[] = {
    {1, "TICK_PRICE"},
    {2, "TICK_SIZE"},
    {3, "ORDER_STATUS"},
    {4, "ERR_MSG"},
    {5, "OPEN_ORDER"},
    {6, "ACCT_VALUE"},
    {7, "PORTFOLIO_VALUE"},
    {8, "ACCT_UPDATE_TIME"},
    {9, "NEXT_VALID_ID"},
    {10, "CONTRACT_DATA"},
    {11, "EXECUTION_DATA"},
    {12, "MARKET_DEPTH"},
    {13, "MARKET_DEPTH_L2"},
    {14, "NEWS_BULLETINS"},
    {15, "MANAGED_ACCTS"},
    {16, "RECEIVE_FA"},
    {17, "HISTORICAL_DATA"},
    {18, "BOND_CONTRACT_DATA"},
    {19, "SCANNER_PARAMETERS"},
    {20, "SCANNER_DATA"},
    {21, "TICK_OPTION_COMPUTATION"},
    {45, "TICK_GENERIC"},
    {46, "TICK_STRING"},
    {47, "TICK_EFP"},
    {49, "CURRENT_TIME"},
    {50, "REAL_TIME_BARS"},
    {51, "FUNDAMENTAL_DATA"},
    {52, "CONTRACT_DATA_END"},
    {53, "OPEN_ORDER_END"},
    {54, "ACCT_DOWNLOAD_END"},
    {55, "EXECUTION_DATA_END"},
    {56, "DELTA_NEUTRAL_VALIDATION"},
    {57, "TICK_SNAPSHOT_END"},
    {58, "MARKET_DATA_TYPE"},
    {59, "COMMISSION_AND_FEES_REPORT"},
    {61, "POSITION_DATA"},
    {62, "POSITION_END"},
    {63, "ACCOUNT_SUMMARY"},
    {64, "ACCOUNT_SUMMARY_END"},
    {65, "VERIFY_MESSAGE_API"},
    {66, "VERIFY_COMPLETED"},
    {67, "DISPLAY_GROUP_LIST"},
    {68, "DISPLAY_GROUP_UPDATED"},
    {69, "VERIFY_AND_AUTH_MESSAGE_API"},
    {70, "VERIFY_AND_AUTH_COMPLETED"},
    {71, "POSITION_MULTI"},
    {72, "POSITION_MULTI_END"},
    {73, "ACCOUNT_UPDATE_MULTI"},
    {74, "ACCOUNT_UPDATE_MULTI_END"},
    {75, "SECURITY_DEFINITION_OPTION_PARAMETER"},
    {76, "SECURITY_DEFINITION_OPTION_PARAMETER_END"},
    {77, "SOFT_DOLLAR_TIERS"},
    {78, "FAMILY_CODES"},
    {79, "SYMBOL_SAMPLES"},
    {80, "MKT_DEPTH_EXCHANGES"},
    {81, "TICK_REQ_PARAMS"},
    {82, "SMART_COMPONENTS"},
    {83, "NEWS_ARTICLE"},
    {84, "TICK_NEWS"},
    {85, "NEWS_PROVIDERS"},
    {86, "HISTORICAL_NEWS"},
    {87, "HISTORICAL_NEWS_END"},
    {88, "HEAD_TIMESTAMP"},
    {89, "HISTOGRAM_DATA"},
    {90, "HISTORICAL_DATA_UPDATE"},
    {91, "REROUTE_MKT_DATA_REQ"},
    {92, "REROUTE_MKT_DEPTH_REQ"},
    {93, "MARKET_RULE"},
    {94, "PNL"},
    {95, "PNL_SINGLE"},
    {96, "HISTORICAL_TICKS"},
    {97, "HISTORICAL_TICKS_BID_ASK"},
    {98, "HISTORICAL_TICKS_LAST"},
    {99, "TICK_BY_TICK"},
    {100, "ORDER_BOUND"},
    {101, "COMPLETED_ORDER"},
    {102, "COMPLETED_ORDERS_END"},
    {103, "REPLACE_FA_END"},
    {104, "WSH_META_DATA"},
    {105, "WSH_EVENT_DATA"},
    {106, "HISTORICAL_SCHEDULE"},
    {107, "USER_INFO"},
    {108, "HISTORICAL_DATA_END"},
    {109, "CURRENT_TIME_IN_MILLIS"},
    {110, "CONFIG_RESPONSE"},
    {111, "UPDATE_CONFIG_RESPONSE"},
};

// Uses the named constants instead of bare numbers, so these entries follow a changed id by
// themselves, which the incoming table does not.
constexpr std::pair<int, const char*> kOutgoingNames[] = {
    {outgoing::REQ_CONTRACT_DATA, "REQ_CONTRACT_DATA"},
    {outgoing::REQ_MKT_DEPTH, "REQ_MKT_DEPTH"},
    {outgoing::CANCEL_MKT_DEPTH, "CANCEL_MKT_DEPTH"},
    {outgoing::REQ_CURRENT_TIME, "REQ_CURRENT_TIME"},
    {outgoing::START_API, "START_API"},
    {outgoing::REQ_TICK_BY_TICK_DATA, "REQ_TICK_BY_TICK_DATA"},
    {outgoing::CANCEL_TICK_BY_TICK_DATA, "CANCEL_TICK_BY_TICK_DATA"},
};

template <std::size_t N>
const char* find_name(const std::pair<int, const char*> (&table)[N], int id) noexcept {
  // A linear search from the front, so the order of entries does not affect correctness, but with
  // a duplicate id the first entry would win.
  for (const auto& [key, name] : table) {
    if (key == id) return name;
  }
  // Like the table entries, this is a string literal: it lives as long as the program and must not
  // be freed.
  return "UNKNOWN";
}

}  // namespace

// For ids sent by the server. 4 gives "ERR_MSG", while 48 falls through to "UNKNOWN".
const char* incoming_message_name(int message_id) noexcept {
  return find_name(kIncomingNames, message_id);
}

// For ids sent by the client. The caller has to know the direction, as the number alone does not
// tell which table applies.
const char* outgoing_message_name(int message_id) noexcept {
  return find_name(kOutgoingNames, message_id);
}

}  // namespace varnel::ibkr::wire
