#pragma once
// Which client ids may start a session: one session per id, as TWS allows, plus the ids the
// fault plan declares taken by some other client.

#include <cstdint>
#include <set>
#include <vector>

namespace varnel::sim {

class ClientIds {
 public:
  // taken: always in use. taken_first: the first K distinct ids presented are treated as taken
  // (and stay taken), so a client that retries with other ids gets in at attempt K + 1.
  ClientIds(std::vector<std::int32_t> taken, int taken_first);

  // True, and the id is held until release(), when a session may use it; false when in use.
  bool acquire(std::int32_t id);
  void release(std::int32_t id);

 private:
  std::set<std::int32_t> held_;
  std::set<std::int32_t> taken_;
  int taken_first_left_;
};

}  // namespace varnel::sim
