#pragma once
// One JSON object per record, as a recording holds them (and varnel-tap writes them). Texts from
// the broker are escaped as JSON (invalid UTF-8 replaced), never pasted.
//
// The lines are byte for byte those of an nlohmann::ordered_json tree dumped compactly with
// error_handler_t::replace (the earlier form of this writer, kept in the tests as the reference),
// written straight into the output string with the pieces of varnel/json/text_writer.hpp.

#include <cstdint>
#include <string>
#include <string_view>

#include "varnel/records/session_record.hpp"

namespace varnel::recording {

inline constexpr std::string_view kFormatName = "varnel-recording";
inline constexpr int kFormatVersion = 1;

// "insert", "update", "delete": the depth line's "operation".
std::string_view operation_name(book::Operation op);

// Microseconds since the Unix epoch, now.
std::int64_t now_us();

// "2026-12-16T21:48:41.123456Z" for a Unix time in microseconds.
std::string utc_timestamp(std::int64_t unix_us);

// Each appends one whole line (with its '\n') to `out`.
// {"kind":"header","format":"varnel-recording","version":1,"symbol":…,"started_utc":…,"source":…}
void append_header(std::string& out, std::string_view symbol, std::int64_t started_us,
                   std::string_view source);
void append_company(std::string& out, const std::string& symbol, const feed::CompanyInfo& info,
                    std::int64_t received_us);
void append_depth(std::string& out, const feed::DepthRecord& record, std::int64_t received_us);
void append_depth(std::string& out, const book::DepthUpdate& update, std::int64_t received_us);
void append_depth(std::string& out, const feed::DepthReset& reset, std::int64_t received_us);
void append_trade(std::string& out, const feed::TradeUpdate& trade, std::int64_t received_us);
// {"kind":"end","stream":"depth"|"trades","reason":"TWS error 309: ..."}: the stream has ended
// for good, and why.
void append_end(std::string& out, const char* stream, std::string_view reason,
                std::int64_t received_us);
// {"kind":"health","state":"stale","reason":"connectivity lost","depth":"stale",
// "trades":"stale"}: the feed's health changed here; each stream's state last.
void append_health(std::string& out, const feed::Health& health, std::int64_t received_us);

// {"kind":"venues","depth":["IEX"],"top":["BYX"],"no_permission":["ARCA"]}: where the smart depth
// comes from, as TWS said it.
void append_venues(std::string& out, const feed::Venues& venues, std::int64_t received_us);

// Any record of a feed session, as its line; `symbol` goes into the company line.
void append_record(std::string& out, const feed::SessionRecord& record, const std::string& symbol,
                   std::int64_t received_us);

}  // namespace varnel::recording
