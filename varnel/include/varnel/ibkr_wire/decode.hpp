#pragma once
// The decoder of one message type, for a caller that knows what a frame holds:
// `decode<MarketDepthL2>(frame, v)`. A stream of mixed frames goes through dispatch.hpp instead.

#include "varnel/ibkr_wire/error.hpp"
#include "varnel/ibkr_wire/frame.hpp"

namespace varnel::ibkr::wire {

// Reads the fields `Message` has at `server_version`, in order, and ignores any after them.
// Errors: `wrong_message_id` when the frame holds another message, otherwise the first field that
// is missing or unreadable. Defined for each message struct of server_messages.hpp and
// client_messages.hpp (listed there); any other type fails to link.
template <class Message>
WireResult<Message> decode(Frame frame, int server_version);

}  // namespace varnel::ibkr::wire
