#pragma once
// The tick-by-tick trade stream of one symbol, as records on a bounded queue.

#include <memory>
#include <string_view>

#include "varnel/ibkr/client.hpp"
#include "varnel/ibkr/record_queue.hpp"
#include "varnel/records/trade_update.hpp"

namespace varnel::feed {

// As subscribe_depth, for "AllLast" ticks (no history, ignore size off), one TradeUpdate each.
ibkr::RecordReceiver<TradeUpdate> subscribe_trades(const std::shared_ptr<ibkr::Client>& client,
                                                   std::string_view symbol);

}  // namespace varnel::feed
