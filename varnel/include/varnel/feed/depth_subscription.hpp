#pragma once
// The Level II market-depth stream of one symbol, as records on a bounded queue.

#include <cstdint>
#include <memory>
#include <string_view>

#include "varnel/ibkr/client.hpp"
#include "varnel/ibkr/record_queue.hpp"
#include "varnel/records/depth_record.hpp"

namespace varnel::feed {

// Requests smart depth of `num_rows` rows (passed to TWS unchanged) for the stock `symbol`. The
// client's reader turns every row into a DepthUpdate and every 317 reset into a DepthReset,
// straight into the returned queue, in order (capacity ibkr::kStreamQueueCapacity; while it is
// full the reader stops reading the socket). Returns at once; never fails: a refused request
// shows in the log and as a queue that closes empty. The stream ends, closing the queue, when TWS
// ends it or the connection drops; letting go of the receiver cancels the subscription at once.
// The receiver holds the connection open while the stream runs. Logs under "varnel::ibkr".
ibkr::RecordReceiver<DepthRecord> subscribe_depth(const std::shared_ptr<ibkr::Client>& client,
                                                  std::string_view symbol, std::int32_t num_rows);

}  // namespace varnel::feed
