// The port's window operations never block their caller and always report, exactly once: at
// once on the GTK thread, from the GTK thread's next pass when posted from elsewhere, and with
// "Window 'main' is closed" when the window or the queue is gone. No display is needed: no
// window is attached, so no operation reaches GTK.

#include "window_port.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace varnel_gui::shell {
namespace {

struct Outcome {
  ErrorText text;
  std::thread::id thread;
  bool operator==(const Outcome&) const = default;
};

TEST(WindowPort, ReportsEachOperationOnceWhereverTheWindowOrTheQueueHasGone) {
  GMainContext* context = g_main_context_new();
  auto queue = std::make_shared<MainQueue>(
      context, [](std::vector<std::string>&, MainQueue::Finished) { return false; });
  auto port = std::make_shared<WindowPort>(queue, "main");  // this thread is its GTK thread
  const std::thread::id gtk = std::this_thread::get_id();
  const ErrorText closed = "Window 'main' is closed";

  std::mutex mutex;
  std::vector<Outcome> seen;
  const ShellPort::Done record = [&](ErrorText text) {
    std::lock_guard lock(mutex);
    seen.push_back({std::move(text), std::this_thread::get_id()});
  };
  const auto run_pending = [&] {
    while (g_main_context_iteration(context, FALSE)) {
    }
  };

  port->set_always_on_top(true, record);
  EXPECT_EQ(seen, (std::vector<Outcome>{{closed, gtk}})) << "on the GTK thread: at once";

  std::thread([&] { port->close_window(record); }).join();
  EXPECT_EQ(seen.size(), 1u) << "from another thread: not before the GTK thread's pass";
  run_pending();
  EXPECT_EQ(seen, (std::vector<Outcome>{{closed, gtk}, {closed, gtk}}));

  std::thread([&] { port->set_always_on_top(false, record); }).join();
  queue->close();
  EXPECT_EQ(seen.size(), 3u) << "an operation the closing queue dropped still reports";
  EXPECT_EQ(seen.back().text, closed);

  std::thread::id caller;
  std::thread([&] {
    caller = std::this_thread::get_id();
    port->close_window(record);
  }).join();
  run_pending();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen.back(), (Outcome{closed, caller})) << "refused by the queue: on the caller";

  port.reset();
  queue.reset();
  g_main_context_unref(context);
}

}  // namespace
}  // namespace varnel_gui::shell
