#pragma once
// Server messages as the simulator sends them, encoded with the wire codec. Each function
// appends one complete frame (or, for the malformed ones, the bytes of one bad frame).

#include <cstdint>
#include <string>
#include <string_view>

#include "faults/fault_plan.hpp"
#include "market/company.hpp"
#include "market/market_model.hpp"
#include "varnel/book/depth_update.hpp"

namespace varnel::sim {

// Texts as TWS sends them (see the protocol reference for where each was observed).
namespace text {
inline constexpr std::string_view kNoSecurityDefinition =
    "No security definition has been found for the request";
inline constexpr std::string_view kCantFindEId = "Can't find EId with tickerId:";
inline constexpr std::string_view kCantFindDepth =
    "Can't find the subscribed market depth with tickerId:";
inline constexpr std::string_view kDepthHalted =
    "Market depth data has been HALTED. Please re-subscribe.";
inline constexpr std::string_view kDepthReset =
    "Market depth data has been RESET. Please empty deep book contents before applying any new "
    "entries.";
inline constexpr std::string_view kErrorReading = "Error reading request. ";
inline constexpr std::string_view kDuplicateTicker =
    "Error processing request.-'bO' : cause - Duplicate ticker id";
inline constexpr std::string_view kClientIdInUse =
    "Unable to connect as the client id is already in use. Retry with a unique client id.";
inline constexpr std::string_view kDepthNotSupported =
    "Deep market data is not supported for this combination of security type/exchange";
inline constexpr std::string_view kTickByTickRefused =
    "Failed to request tick-by-tick data. Invalid Real-time Query";
inline constexpr std::string_view kCompetingSession = "No market data during competing session";
inline constexpr std::string_view kConnectivityLost =
    "Connectivity between IB and Trader Workstation has been lost.";
inline constexpr std::string_view kConnectivityRestoredDataLost =
    "Connectivity between IB and Trader Workstation has been restored - data lost.";
inline constexpr std::string_view kConnectivityRestored =
    "Connectivity between IB and Trader Workstation has been restored - data maintained.";
inline constexpr std::string_view kMarketDataFarmBroken =
    "Market data farm connection is broken:usfarm";
inline constexpr std::string_view kMarketDataFarmOk = "Market data farm connection is OK:usfarm";
inline constexpr std::string_view kHmdsFarmOk = "HMDS data farm connection is OK:ushmds";
inline constexpr std::string_view kSecDefFarmOk = "Sec-def data farm connection is OK:secdefnj";
}  // namespace text

// Error codes the simulator sends.
namespace code {
inline constexpr int kNoSecurityDefinition = 200;
inline constexpr int kCantFindEId = 300;
inline constexpr int kMaxDepthRequests = 309;
inline constexpr int kCantFindDepth = 310;
inline constexpr int kDepthHalted = 316;
inline constexpr int kDepthReset = 317;
inline constexpr int kErrorReading = 320;
inline constexpr int kDuplicateTicker = 322;
inline constexpr int kClientIdInUse = 326;
inline constexpr int kConnectivityLost = 1100;
inline constexpr int kConnectivityRestoredDataLost = 1101;
inline constexpr int kConnectivityRestored = 1102;
inline constexpr int kMarketDataFarmBroken = 2103;
inline constexpr int kMarketDataFarmOk = 2104;
inline constexpr int kHmdsFarmOk = 2106;
inline constexpr int kDepthPermissions = 2152;
inline constexpr int kSecDefFarmOk = 2158;
inline constexpr int kDepthNotSupported = 10092;
inline constexpr int kTickByTickRefused = 10189;
inline constexpr int kCompetingSession = 10197;
}  // namespace code

std::string max_depth_text(int limit);
// "Exchanges - Depth: A; B; Top: C; Need additional market data permissions - Depth: D; ", as
// TWS words its notice 2152; a part whose list is empty is left out (the Depth part never).
std::string depth_permissions_text(const DepthVenues& venues = {});

// Unix time now, for ERR_MSG errorTime and tick times.
std::int64_t unix_ms_now();
// The handshake's connection time, e.g. "20260102 14:29:58 UTC".
std::string connection_time_text();

void append_handshake_reply(std::string& out, int version);
// What an older TWS may send before its handshake reply: an ERR_MSG of the old layout, five
// fields "4" "2" "-1" "2104" "Market data farm connection is OK:usfarm". Any number of fields but
// two would do; a client that waits for the 2-field reply skips it.
void append_pre_handshake_frame(std::string& out);
void append_error(std::string& out, int version, int id, int code, std::string_view text);
// The same with `text` as given, bytes unchanged: TWS sends its texts \uXXXX-escaped, a hostile
// peer need not (--notice).
void append_raw_error(std::string& out, int version, int id, int code, std::string_view text);
void append_managed_accounts(std::string& out, int version, const std::string& accounts);
void append_next_valid_id(std::string& out, int version, int order_id);
void append_current_time(std::string& out, int version, std::int64_t unix_seconds);
void append_depth_row(std::string& out, int version, int req_id, bool smart, const RowEvent& row);
// A recorded row as MARKET_DEPTH_L2 (its market maker as recorded, empty or not).
void append_recorded_row(std::string& out, int version, int req_id, bool smart,
                         const book::DepthUpdate& row);
// tick_type: 1 Last, 2 AllLast.
void append_trade_tick(std::string& out, int version, int req_id, int tick_type,
                       const TradeTick& tick);
// A recorded trade; its price as recorded.
void append_recorded_trade(std::string& out, int version, int req_id, int tick_type,
                           std::int64_t unix_seconds, double price, std::int64_t size,
                           const std::string& exchange);
// One match of a contract-details answer, described by `info`.
void append_contract_data(std::string& out, int version, int req_id, const std::string& symbol,
                          const std::string& exchange, const std::string& currency,
                          const CompanyInfo& info);
void append_contract_data_end(std::string& out, int version, int req_id);
// The bytes of one malformed frame as a depth stream would carry it.
void append_malformed(std::string& out, MalformedKind kind, int req_id);

}  // namespace varnel::sim
