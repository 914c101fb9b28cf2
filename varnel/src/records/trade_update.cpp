#include "varnel/records/trade_update.hpp"

#include <fmt/format.h>

#include <utility>

#include "varnel/book/depth_update.hpp"

namespace varnel::feed {

std::string utc_time_of_day(std::int64_t unix_seconds) {
  constexpr std::int64_t kSecondsPerDay = 86400;
  std::int64_t of_day = unix_seconds % kSecondsPerDay;
  if (of_day < 0) of_day += kSecondsPerDay;
  return fmt::format("{:02}:{:02}:{:02}", of_day / 3600, of_day / 60 % 60, of_day % 60);
}

TradeUpdate make_trade_update(std::int64_t unix_seconds, double price, double size,
                              std::string exchange) {
  return TradeUpdate{utc_time_of_day(unix_seconds), price, book::size_from_broker(size),
                     std::move(exchange), std::nullopt};
}

}  // namespace varnel::feed
