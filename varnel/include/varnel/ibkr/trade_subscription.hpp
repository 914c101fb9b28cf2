#pragma once
// The tick-by-tick trade stream of one symbol, as records on a bounded queue.

#include <memory>
#include <string_view>

#include "varnel/ibkr/client.hpp"
#include "varnel/ibkr/record_queue.hpp"
#include "varnel/ibkr/trade_update.hpp"

namespace varnel::ibkr {

// As subscribe_depth, for "AllLast" ticks (no history, ignore size off), one TradeUpdate each.
RecordReceiver<TradeUpdate> subscribe_trades(const std::shared_ptr<Client>& client,
                                             std::string_view symbol);

}  // namespace varnel::ibkr
