#pragma once
// The model's streams of a session: depth rows and trade ticks at their rates, each a coroutine
// of its own that holds the session, with the fault knobs applied after every row and tick.
// Not used with --replay, whose timeline feeds the streams.

#include <memory>

#include "session/subscriptions.hpp"

namespace varnel::sim {

class Session;

void start_depth_stream(std::shared_ptr<Session> session, std::shared_ptr<DepthSub> sub);
void start_tick_stream(std::shared_ptr<Session> session, std::shared_ptr<TickSub> sub);

}  // namespace varnel::sim
