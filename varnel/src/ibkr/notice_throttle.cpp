/*
 * Decides for each notice code whether an arrival gets a log line, and with what suffix. A code's
 * first kBurst arrivals within kWindow pass; the next one turns on throttling, after which one
 * line per window goes out and the rest are counted. A whole window without the code resets it.
 * The state is one small record per code, at most kMaxCodes of them.
 */
#include "varnel/ibkr/notice_throttle.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace varnel::ibkr {

namespace {

std::string held_back(std::uint64_t held) {
  return fmt::format(" ({} held back since the last line)", held);
}

}  // namespace

NoticeThrottle::Code& NoticeThrottle::find_or_add(int code, Clock::time_point now) {
  const auto found =
      std::find_if(codes_.begin(), codes_.end(), [code](const Code& c) { return c.code == code; });
  if (found != codes_.end()) return *found;
  if (codes_.size() < kMaxCodes) {
    codes_.push_back(Code{});
  } else {
    // With the table full, the code unseen for longest gives up its slot, which is swapped to the
    // end so that back() below is the new entry in both cases.
    const auto stalest =
        std::min_element(codes_.begin(), codes_.end(),
                         [](const Code& a, const Code& b) { return a.last_seen < b.last_seen; });
    *stalest = Code{};
    std::iter_swap(stalest, codes_.end() - 1);
  }
  Code& added = codes_.back();
  added.code = code;
  added.last_seen = now;
  return added;
}

std::optional<std::string> NoticeThrottle::admit(int code, Clock::time_point now) {
  Code& c = find_or_add(code, now);
  std::string suffix;
  // A newly added code has last_seen equal to now, so it never counts as calm here.
  if (now - c.last_seen >= kWindow) {
    // Calm again: what was held back since the last line is said on this one.
    if (c.held > 0) suffix = held_back(c.held);
    const int kept_code = c.code;
    c = Code{};
    c.code = kept_code;
  }
  c.last_seen = now;

  if (c.throttled) {
    if (now - c.last_line < kWindow) {
      ++c.held;
      return std::nullopt;
    }
    // held is at least 1 here: the previous arrival came less than a window ago, hence after the
    // last line, and was held back itself.
    suffix = held_back(c.held);
    c.held = 0;
    c.last_line = now;
    return suffix;
  }

  // The arrivals still inside the window, this one included.
  const auto inside = std::remove_if(c.recent.begin(), c.recent.begin() + c.recent_count,
                                     [&](Clock::time_point t) { return now - t >= kWindow; });
  c.recent_count = static_cast<std::size_t>(inside - c.recent.begin());
  if (c.recent_count < kBurst) {
    c.recent[c.recent_count++] = now;
    return suffix;
  }
  c.throttled = true;
  c.last_line = now;
  c.held = 0;
  // The kBurst remembered arrivals plus this one.
  return fmt::format(" (repeated {} times in the last {} s)", kBurst + 1,
                     std::chrono::duration_cast<std::chrono::seconds>(kWindow).count());
}

}  // namespace varnel::ibkr
