/*
 * Ends or wakes a connection's streams, keeping the maps in step with the states the dump shows.
 * Ending one stream, or all through drop_all, asks for a new dump; stop_all, which marks them
 * disconnected, does not.
 */
#include "session/subscriptions.hpp"

#include <vector>

#include "server/server_shared.hpp"

namespace varnel::sim {

bool Subscriptions::id_in_use(int req_id) const {
  return depth.count(req_id) != 0 || ticks.count(req_id) != 0 || paced_ticks.count(req_id) != 0;
}

void Subscriptions::end_depth(DepthSub& sub, StreamState state) {
  sub.stop();
  sub.book->state = state;
  depth.erase(sub.book->req_id);  // may destroy the map's reference; the stream holds another
  shared_.dump_soon();
}

void Subscriptions::end_ticks(TickSub& sub, StreamState state) {
  sub.stop();
  sub.log->state = state;
  ticks.erase(sub.log->req_id);
  shared_.dump_soon();
}

void Subscriptions::drop_all() {
  // end_depth and end_ticks erase from the maps, which would invalidate a loop over them. These
  // copies are looped over instead and keep each stream alive during its call.
  std::vector<std::shared_ptr<DepthSub>> depth_held;
  std::vector<std::shared_ptr<TickSub>> ticks_held;
  for (auto& [id, sub] : depth) depth_held.push_back(sub);
  for (auto& [id, sub] : ticks) ticks_held.push_back(sub);
  for (auto& sub : depth_held) end_depth(*sub, StreamState::Ended);
  for (auto& sub : ticks_held) end_ticks(*sub, StreamState::Ended);
  for (auto& [id, log] : paced_ticks) log->state = StreamState::Ended;
  if (!paced_ticks.empty()) shared_.dump_soon();
  paced_ticks.clear();
}

void Subscriptions::stop_all() {
  for (auto& [id, sub] : depth) {
    sub->stop();
    sub->book->state = StreamState::Disconnected;
  }
  for (auto& [id, sub] : ticks) {
    sub->stop();
    sub->log->state = StreamState::Disconnected;
  }
  for (auto& [id, log] : paced_ticks) log->state = StreamState::Disconnected;
  depth.clear();
  ticks.clear();
  paced_ticks.clear();
}

// Ends only the waits on `wake`: a stream sleeping on its timer, for its rate or a hold, sleeps
// on.
void Subscriptions::wake_all() {
  for (auto& [id, sub] : depth) sub->wake.notify();
  for (auto& [id, sub] : ticks) sub->wake.notify();
}

}  // namespace varnel::sim
