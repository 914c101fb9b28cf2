#include "tape_pacing.hpp"

#include <algorithm>
#include <map>
#include <mutex>

namespace varnel::feed::detail {
namespace {

struct Registry {
  std::mutex lock;
  std::map<std::string, TapePacing::Clock::time_point> last_sent;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

TapePacing::Clock::duration TapePacing::wait_before(const std::string& key,
                                                    Clock::duration interval,
                                                    Clock::time_point now) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  const auto it = r.last_sent.find(key);
  if (it == r.last_sent.end()) return Clock::duration::zero();
  const auto due = it->second + interval;
  return due > now ? due - now : Clock::duration::zero();
}

void TapePacing::sent(const std::string& key, Clock::duration interval, Clock::time_point now) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  // Entries whose time is past hold nothing back: dropped, so the map holds only the symbols
  // of the last minute (or interval, when longer), whichever interval another session keeps.
  const auto keep = std::max<Clock::duration>(interval, std::chrono::minutes(1));
  std::erase_if(r.last_sent, [&](const auto& entry) { return entry.second + keep <= now; });
  r.last_sent[key] = now;
}

}  // namespace varnel::feed::detail
