// The backend's runtime pieces: the frame beat.

#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "runtime/frame_timer.hpp"

namespace varnel_gui::runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(FrameTimer, NextTickFollowsTheGridAndSkipsMissedTicks) {
  using C = FrameTimer::Clock;
  // Each expectation is a distance from this due time, so the 10 s itself drops out of the
  // comparison.
  const C::time_point due{10s};
  const struct {
    const char* name;
    C::duration late;
    // Every expected value is the first multiple of the 100 ms period strictly greater than the
    // lateness. At 150 ms late the tick at 100 ms is dropped and the next is 200 ms; at exactly
    // 200 ms late the grid point just reached does not count, so the answer is 300 ms.
    C::duration next_after_due;
  } cases[] = {
      {"on time", 0ms, 100ms},
      {"4 ms late: next is one period after its own due time", 4ms, 100ms},
      {"exactly 5 ms late", 5ms, 100ms},
      {"6 ms late: the next grid point", 6ms, 100ms},
      {"150 ms late: one tick skipped", 150ms, 200ms},
      {"exactly two periods late", 200ms, 300ms},
      {"1 s late", 1000ms, 1100ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FrameTimer::next_after(due, due + c.late, 100ms, 5ms) - due, c.next_after_due);
  }
}

}  // namespace
}  // namespace varnel_gui::runtime
