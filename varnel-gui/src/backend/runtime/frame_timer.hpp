#pragma once
// The beat of display frames: a periodic timer whose first tick is due at once. A tick taken on
// time, or less than `tolerance` late, makes the next one due one period after its own due time;
// a tick taken later skips the ticks missed meanwhile (the next one is due at the first point of
// the original grid after the present moment), so a busy thread never gets a burst of frames.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>

namespace varnel_gui::runtime {

class FrameTimer {
 public:
  using Clock = std::chrono::steady_clock;

  FrameTimer(const boost::asio::any_io_executor& executor, Clock::duration period,
             Clock::duration tolerance)
      : timer_(executor), period_(period), tolerance_(tolerance), due_(Clock::now()) {}

  bool is_due(Clock::time_point now) const noexcept { return now >= due_; }
  Clock::time_point next_due() const noexcept { return due_; }

  // Takes the tick that is due; `now` is when it is handled.
  void take(Clock::time_point now) noexcept { due_ = next_after(due_, now, period_, tolerance_); }

  // Completes at the due time (at once when past); operation_aborted when cancelled.
  template <class Token>
  auto async_wait(Token&& token) {
    timer_.expires_at(due_);
    return timer_.async_wait(std::forward<Token>(token));
  }

  // The grid rule on its own, for tests.
  static Clock::time_point next_after(Clock::time_point due, Clock::time_point now,
                                      Clock::duration period, Clock::duration tolerance) noexcept {
    if (now - due <= tolerance) return due + period;
    const auto missed = (now - due) / period;  // whole periods since the tick was due
    return due + (missed + 1) * period;
  }

 private:
  boost::asio::steady_timer timer_;
  const Clock::duration period_;
  const Clock::duration tolerance_;
  Clock::time_point due_;
};

}  // namespace varnel_gui::runtime
