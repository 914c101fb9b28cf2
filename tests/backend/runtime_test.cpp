// The backend's runtime pieces: the lock, the stop signal, tasks and the frame beat.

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

#include "runtime/async_mutex.hpp"
#include "runtime/frame_timer.hpp"
#include "runtime/stop_signal.hpp"
#include "runtime/task.hpp"

namespace varnel_gui::runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

template <class T>
T run(Runtime& rt, asio::awaitable<T> task) {
  auto future = asio::co_spawn(rt.executor(), std::move(task), asio::use_future);
  if (future.wait_for(10s) != std::future_status::ready) throw std::runtime_error("timed out");
  return future.get();
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

TEST(FrameTimer, NextTickFollowsTheGridAndSkipsMissedTicks) {
  using C = FrameTimer::Clock;
  const C::time_point due{10s};
  const struct {
    const char* name;
    C::duration late;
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

TEST(AsyncMutex, WaitersGetTheLockInOrderAndACancelledOneNever) {
  Runtime rt(2);
  Guarded<std::vector<int>> value(rt.executor());
  auto held = value.try_lock();
  ASSERT_TRUE(held);
  EXPECT_FALSE(value.try_lock());

  std::vector<TaskHandle> tasks;
  for (int i = 0; i < 3; ++i) {
    auto task = [](Guarded<std::vector<int>>& v, int n) -> asio::awaitable<void> {
      auto lock = co_await v.lock();
      lock->push_back(n);
    };
    tasks.push_back(spawn_task(rt.executor(), "waiter", task(value, i)));
    // Each waiter parks before the next one starts.
    std::this_thread::sleep_for(20ms);
  }
  tasks[1].cancel();
  run(rt,
      [&]() -> asio::awaitable<void> { co_await tasks[1].async_wait_end(asio::use_awaitable); }());
  held.release();
  for (auto& t : tasks)
    run(rt, [&]() -> asio::awaitable<void> { co_await t.async_wait_end(asio::use_awaitable); }());
  const auto result = run(rt, value.get());
  EXPECT_EQ(result, (std::vector<int>{0, 2}));
  EXPECT_TRUE(value.try_lock());  // and it is free again
}

TEST(StopSignal, EverySendAndTheSendersEndWakeReaders) {
  Runtime rt(2);
  auto [sender, reader] = make_stop_signal(rt.executor());
  auto second = sender.subscribe();
  EXPECT_EQ(sender.receiver_count(), 2u);
  EXPECT_FALSE(reader.changed());

  auto wait = [](StopReceiver& r) -> asio::awaitable<StopReceiver::Seen> {
    co_await r.async_changed(asio::use_awaitable);
    co_return r.take();
  };
  auto pending = asio::co_spawn(rt.executor(), wait(reader), asio::use_future);
  std::this_thread::sleep_for(20ms);
  sender.send(false);  // the same value again still wakes
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  auto seen = pending.get();
  EXPECT_FALSE(seen.value);
  EXPECT_TRUE(seen.sender_open);
  EXPECT_FALSE(reader.changed());
  EXPECT_TRUE(second.changed());  // each reader keeps its own place

  sender.send(true);
  EXPECT_TRUE(run(rt, wait(reader)).value);

  pending = asio::co_spawn(rt.executor(), wait(reader), asio::use_future);
  std::this_thread::sleep_for(20ms);
  { auto gone = std::move(sender); }
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(pending.get().sender_open);
}

TEST(Task, CancelEndsAWaitingTaskAndTheWaitSeesItsRealEnd) {
  Runtime rt(2);
  std::atomic<bool> cleaned_up{false};
  auto body = [](std::atomic<bool>& flag) -> asio::awaitable<void> {
    struct OnExit {
      std::atomic<bool>& f;
      ~OnExit() { f = true; }
    } on_exit{flag};
    co_await sleep_for(60s);
  };
  auto task = spawn_task(rt.executor(), "sleeper", body(cleaned_up));
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(task.ended());
  run(rt, cancel_and_wait(task));
  EXPECT_TRUE(task.ended());
  EXPECT_TRUE(cleaned_up);
  // Cancelling and waiting again, once ended, returns at once.
  run(rt, cancel_and_wait(task));
}

}  // namespace
}  // namespace varnel_gui::runtime
