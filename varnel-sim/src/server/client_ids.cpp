/*
 * Decides which client ids get a session: an id held or taken is refused, and the first new ids
 * use up taken_first_left_, where a refused id retried costs nothing.
 */
#include "server/client_ids.hpp"

namespace varnel::sim {

ClientIds::ClientIds(std::vector<std::int32_t> taken, int taken_first)
    : taken_(taken.begin(), taken.end()), taken_first_left_(taken_first) {}

bool ClientIds::acquire(std::int32_t id) {
  if (held_.count(id) != 0 || taken_.count(id) != 0) return false;
  if (taken_first_left_ > 0) {
    --taken_first_left_;
    taken_.insert(id);
    return false;
  }
  held_.insert(id);
  return true;
}

void ClientIds::release(std::int32_t id) {
  held_.erase(id);
}

}  // namespace varnel::sim
