#pragma once
// One trade print, as the tape shows it.

#include <cstdint>
#include <optional>
#include <string>

#include "varnel/book/aggressor.hpp"

namespace varnel::feed {

// Field order is the key order of the record's JSON form.
struct TradeUpdate {
  std::string time;  // UTC time of day, "hh:mm:ss"
  double price = 0.0;
  std::int64_t size = 0;  // shares
  std::string exchange;   // may be empty
  // Who took the liquidity, by the consumer's own book when the trade came (classify_aggressor):
  // the session leaves it empty, and it stays empty when that book had neither side.
  std::optional<book::Aggressor> side;

  friend bool operator==(const TradeUpdate&, const TradeUpdate&) = default;
};

// "hh:mm:ss" of the UTC day for a Unix time in seconds; the machine's time
// zone plays no part. Times before 1970 count back from the previous midnight.
std::string utc_time_of_day(std::int64_t unix_seconds);

// Builds a record from an AllLast tick. The size is converted like depth
// sizes: truncated, NaN as 0, saturated at the int64 limits.
TradeUpdate make_trade_update(std::int64_t unix_seconds, double price, double size,
                              std::string exchange);

}  // namespace varnel::feed
