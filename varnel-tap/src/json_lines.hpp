#pragma once
// One JSON object per record, as varnel-tap writes them. Texts from the broker are escaped as
// JSON (invalid UTF-8 replaced), never pasted.

#include <cstdint>
#include <string>

#include "varnel/ibkr/company_info.hpp"
#include "varnel/ibkr/depth_record.hpp"
#include "varnel/ibkr/trade_update.hpp"

namespace varnel::tap {

// Microseconds since the Unix epoch, now.
std::int64_t now_us();

// Each appends one line (with its '\n') to `out`.
void append_company(std::string& out, const std::string& symbol, const ibkr::CompanyInfo& info,
                    std::int64_t received_us);
void append_depth(std::string& out, const ibkr::DepthRecord& record, std::int64_t received_us);
void append_trade(std::string& out, const ibkr::TradeUpdate& trade, std::int64_t received_us);
// {"kind":"end","stream":"depth"|"trades"}: the stream has ended.
void append_end(std::string& out, const char* stream, std::int64_t received_us);

}  // namespace varnel::tap
