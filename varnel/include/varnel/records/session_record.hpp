#pragma once
// Everything a feed session tells its consumer, in one ordered stream: the book's rows and
// resets, the tape, the company line, the health, a stream's end and the depth's venues.

#include <string>
#include <variant>

#include "varnel/book/depth_update.hpp"
#include "varnel/records/company_info.hpp"
#include "varnel/records/depth_record.hpp"
#include "varnel/records/health.hpp"
#include "varnel/records/trade_update.hpp"
#include "varnel/records/venues.hpp"

namespace varnel::feed {

// A stream is over for good: TWS refused it (or ended it with a refusal). Not sent for the
// stream ends the session recovers from.
struct StreamEnd {
  enum class Stream { Depth, Trades };
  Stream stream = Stream::Depth;
  std::string reason;
  bool operator==(const StreamEnd&) const = default;
};

// Venues: which venues the smart depth comes from, as TWS said it (notice 2152).
using SessionRecord = std::variant<book::DepthUpdate, DepthReset, TradeUpdate, CompanyInfo, Health,
                                   StreamEnd, Venues>;

}  // namespace varnel::feed
