#pragma once
// The Level II market-depth stream of one symbol, as records on a bounded queue.

#include <cstdint>
#include <memory>
#include <string_view>

#include "varnel/ibkr/client.hpp"
#include "varnel/ibkr/depth_record.hpp"
#include "varnel/ibkr/record_queue.hpp"

namespace varnel::ibkr {

// Starts a detached task on the client's executor that requests smart depth of `num_rows` rows
// (passed to TWS unchanged) for the stock `symbol`, turns every row into a DepthUpdate and every
// 317 reset into a DepthReset, and queues them in order (capacity kStreamQueueCapacity; the task
// waits while the queue is full). Returns the receiving end at once; never fails: a refused
// request shows in the log and as a queue that closes empty. The task ends, closing the queue and
// cancelling the subscription, when TWS ends the stream or when the receiving end is gone (noticed
// at a send and while it waits for TWS). Logs under "varnel::ibkr".
RecordReceiver<DepthRecord> subscribe_depth(const std::shared_ptr<Client>& client,
                                            std::string_view symbol, std::int32_t num_rows);

}  // namespace varnel::ibkr
