// The way into the GTK thread: order kept across events and tasks, runs of events batched
// into one script per pass, posts from other threads waking the loop, nothing run once closed.

#include "main_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "events.hpp"

namespace varnel_gui::shell {
namespace {

using nlohmann::json;

// The batch a dispatch script carries, read back as the page's JSON.parse would.
json batch_of(const std::string& script) {
  const auto open = script.find("(\"");
  const auto close = script.rfind("\")");
  if (open == std::string::npos || close == std::string::npos) return json();
  const std::string literal = script.substr(open + 1, close - open);
  return json::parse(json::parse(literal).get<std::string>());
}

class MainQueueTest : public ::testing::Test {
 protected:
  MainQueueTest()
      : context_(g_main_context_new()), queue_(context_, [this](std::vector<std::string>& events) {
          log_.push_back("events x" + std::to_string(events.size()));
          batches_.push_back(batch_of(dispatch_script(events)));
        }) {}
  ~MainQueueTest() override {
    queue_.close();
    g_main_context_unref(context_);
  }

  void run_pending() {
    while (g_main_context_iteration(context_, FALSE)) {
    }
  }
  MainQueue::Event event(const std::string& name, const std::string& payload) {
    return MainQueue::Event{encode_event(name, payload).value()};
  }

  GMainContext* context_;
  std::vector<std::string> log_;
  std::vector<json> batches_;
  MainQueue queue_;
};

TEST_F(MainQueueTest, KeepsOrderAndSendsEachRunOfEventsAsOneBatch) {
  queue_.post(event("a", "1"));
  queue_.post(event("b", "2"));
  queue_.post([this] { log_.push_back("task"); });
  queue_.post(event("c", "3"));
  EXPECT_TRUE(log_.empty()) << "nothing runs before the loop does";
  run_pending();
  EXPECT_EQ(log_, (std::vector<std::string>{"events x2", "task", "events x1"}));
  ASSERT_EQ(batches_.size(), 2u);
  EXPECT_EQ(batches_[0], json::parse(R"([["a",1],["b",2]])"));
  EXPECT_EQ(batches_[1], json::parse(R"([["c",3]])"));
}

TEST_F(MainQueueTest, EventsPostedByAnotherThreadBeforeAPassGoOutInOneCall) {
  std::thread emitter([this] {
    for (int i = 0; i < 1000; ++i) queue_.post(event("tick", std::to_string(i)));
  });
  emitter.join();
  run_pending();
  ASSERT_EQ(batches_.size(), 1u);
  ASSERT_EQ(batches_[0].size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(batches_[0][i][1], i);
}

TEST_F(MainQueueTest, APostFromAnotherThreadWakesASleepingLoop) {
  std::atomic<bool> ran{false};
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    queue_.post([&] { ran = true; });
  });
  // Bounded: a loop that is never woken fails here instead of hanging the suite.
  GSource* timeout = g_timeout_source_new_seconds(10);
  g_source_set_callback(
      timeout, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
  g_source_attach(timeout, context_);
  while (!ran && !g_source_is_destroyed(timeout)) g_main_context_iteration(context_, TRUE);
  g_source_destroy(timeout);
  g_source_unref(timeout);
  poster.join();
  EXPECT_TRUE(ran);
}

TEST_F(MainQueueTest, AClosedQueueRunsNothingAndRefusesNewItems) {
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = alive;
  bool ran = false;
  ASSERT_TRUE(queue_.post([&ran, held = std::move(alive)] { ran = true; }));
  queue_.close();
  EXPECT_TRUE(watch.expired()) << "a dropped task is destroyed at once";
  EXPECT_FALSE(queue_.post([&ran] { ran = true; }));
  EXPECT_FALSE(queue_.post(event("late", "null")));
  run_pending();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(batches_.empty());
}

TEST(EncodeEvent, CarriesAnyTextExactlyAndRefusesPayloadsThatAreNotJson) {
  const json payload = {{"text", "quote \" backslash \\ line\u2028sep </script> \xE2\x9C\x93"},
                        {"n", -1.5}};
  const auto encoded = encode_event("trade-update", payload.dump());
  ASSERT_TRUE(encoded);
  const std::string script = dispatch_script({*encoded, *encode_event("x", "null")});
  EXPECT_EQ(script.rfind("typeof window.__varnel_dispatch === \"function\" && ", 0), 0u);
  EXPECT_EQ(batch_of(script),
            json::array({json::array({"trade-update", payload}), json::array({"x", nullptr})}));

  EXPECT_FALSE(encode_event("x", ""));
  EXPECT_FALSE(encode_event("x", "{\"a\":1"));
  EXPECT_FALSE(encode_event("x", "1 2"));
  EXPECT_FALSE(encode_event("x", "\"\xFF\""));  // invalid UTF-8
  EXPECT_FALSE(encode_event("x", "alert(1)"));
  EXPECT_EQ(dispatch_script({}), "");
}

}  // namespace
}  // namespace varnel_gui::shell
