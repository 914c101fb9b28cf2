// The way into the GTK thread: order kept across events and tasks, runs of events batched
// into one script per pass, posts from other threads waking the loop, nothing run once closed;
// no more than two scripts in flight, a bounded wait for try_post with its room callback, and
// the newest frame replacing a waiting one in place.

#include "main_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "events.hpp"
#include "varnel/json/text_writer.hpp"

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

// The page is a sink whose scripts finish when the test says so.
class MainQueueTest : public ::testing::Test {
 protected:
  MainQueueTest()
      : context_(g_main_context_new()),
        queue_(context_, [this](std::vector<std::string>& events, MainQueue::Finished finished) {
          log_.push_back("events x" + std::to_string(events.size()));
          batches_.push_back(batch_of(dispatch_script(events)));
          if (!page_shown_) return false;
          in_flight_.push_back(std::move(finished));
          return true;
        }) {}
  ~MainQueueTest() override {
    queue_.close();
    g_main_context_unref(context_);
  }

  void run_pending() {
    while (g_main_context_iteration(context_, FALSE)) {
    }
  }
  // Finishes the oldest unfinished script, as the page would.
  void finish_oldest() {
    ASSERT_FALSE(in_flight_.empty());
    MainQueue::Finished finished = std::move(in_flight_.front());
    in_flight_.erase(in_flight_.begin());
    finished();
  }
  MainQueue::Event event(const std::string& name, const std::string& payload) {
    return MainQueue::Event{encode_event(name, varnel::json::JsonText::checked(payload).value())};
  }
  MainQueue::Task task(const std::string& name) {
    return [this, name] { log_.push_back(name); };
  }
  // Every delivered event as "name:payload", in order.
  std::vector<std::string> delivered() const {
    std::vector<std::string> seen;
    for (const json& batch : batches_) {
      for (const json& pair : batch)
        seen.push_back(pair[0].get<std::string>() + ":" + pair[1].dump());
    }
    return seen;
  }

  GMainContext* context_;
  std::vector<std::string> log_;
  std::vector<json> batches_;
  std::vector<MainQueue::Finished> in_flight_;
  bool page_shown_ = true;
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

TEST_F(MainQueueTest, HoldsEventsAndTheTasksBehindThemWhileTwoScriptsAreUnfinished) {
  queue_.post(event("a", "1"));
  run_pending();
  queue_.post(event("b", "2"));
  run_pending();
  ASSERT_EQ(in_flight_.size(), 2u);

  queue_.post(task("before"));
  queue_.post(event("c", "3"));
  queue_.post(task("behind c"));
  queue_.post(event("d", "4"));
  run_pending();
  EXPECT_EQ(log_, (std::vector<std::string>{"events x1", "events x1", "before"}))
      << "a task ahead of the held events runs; the rest waits";

  // A second call of the same Finished frees no second place.
  MainQueue::Finished first = in_flight_.front();
  finish_oldest();
  first();
  run_pending();
  EXPECT_EQ(log_,
            (std::vector<std::string>{"events x1", "events x1", "before", "events x1", "behind c"}))
      << "c goes alone, its task follows it, d waits for the next place";

  finish_oldest();
  run_pending();
  EXPECT_EQ(delivered(), (std::vector<std::string>{"a:1", "b:2", "c:3", "d:4"}));
  EXPECT_EQ(in_flight_.size(), 2u);
}

TEST_F(MainQueueTest, WithoutAPageEventsAreDroppedAndHoldNothing) {
  page_shown_ = false;
  for (int i = 0; i < 4; ++i) {
    queue_.post(event("x", std::to_string(i)));
    run_pending();
  }
  EXPECT_EQ(batches_.size(), 4u) << "a dropped batch keeps no place in flight";
}

TEST_F(MainQueueTest, AnEndedPageReleasesItsPlacesAndItsLateFinishesCountForNothing) {
  queue_.post(event("a", "1"));
  run_pending();
  queue_.post(event("b", "2"));
  run_pending();
  queue_.post(event("held", "3"));
  run_pending();
  ASSERT_EQ(delivered().size(), 2u);

  queue_.release_scripts();
  run_pending();
  EXPECT_EQ(delivered().back(), "held:3");

  // The old page's scripts report late: they must not free the new page's places.
  finish_oldest();
  finish_oldest();
  queue_.post(event("next", "4"));
  run_pending();
  queue_.post(event("over", "5"));
  run_pending();
  EXPECT_EQ(delivered().back(), "next:4") << "held and next fill both places";
  finish_oldest();
  run_pending();
  EXPECT_EQ(delivered().back(), "over:5");
}

TEST_F(MainQueueTest, EmitLatestReplacesTheWaitingFrameInItsPlace) {
  queue_.post(event("trade", "1"));
  queue_.post_latest("depth", event("depth", "10"));
  queue_.post(task("reply"));
  queue_.post_latest("depth", event("depth", "11"));  // replaces 10, ahead of the reply
  queue_.post_latest("other", event("other", "20"));
  queue_.post(event("trade", "2"));
  EXPECT_EQ(queue_.waiting(), 2u) << "frames are not counted";
  run_pending();
  EXPECT_EQ(log_, (std::vector<std::string>{"events x2", "reply", "events x2"}));
  EXPECT_EQ(delivered(), (std::vector<std::string>{"trade:1", "depth:11", "other:20", "trade:2"}));

  // Held behind two unfinished scripts: the frame keeps its place among newer events.
  queue_.post_latest("depth", event("depth", "12"));
  queue_.post(event("trade", "3"));
  queue_.post_latest("depth", event("depth", "13"));
  run_pending();
  finish_oldest();
  run_pending();
  EXPECT_EQ(delivered(), (std::vector<std::string>{"trade:1", "depth:11", "other:20", "trade:2",
                                                   "depth:13", "trade:3"}));

  // Once delivered, the next frame is a new one at the end.
  queue_.post(event("trade", "4"));
  queue_.post_latest("depth", event("depth", "14"));
  finish_oldest();
  run_pending();
  EXPECT_EQ(delivered().back(), "depth:14");
  EXPECT_EQ(delivered()[delivered().size() - 2], "trade:4");
}

TEST_F(MainQueueTest, TryPostRefusesAtTheBoundAndCallsRoomOnceAtHalf) {
  // Both places taken, so everything below waits.
  queue_.post(event("a", "0"));
  run_pending();
  queue_.post(event("a", "0"));
  run_pending();

  // 100 + 100 + 56 counted events in three runs parted by tasks; plain posts count too.
  for (std::size_t i = 0; i < MainQueue::kMaxWaiting; ++i) {
    if (i == 100 || i == 200) queue_.post(task("task"));
    if (i % 50 == 0) {
      ASSERT_TRUE(queue_.post(event("t", std::to_string(i))));
      continue;
    }
    MainQueue::Event e = event("t", std::to_string(i));
    ASSERT_TRUE(queue_.try_post(e, [] { FAIL() << "room for an accepted event"; })) << i;
  }
  EXPECT_EQ(queue_.waiting(), MainQueue::kMaxWaiting);

  int rooms = 0;
  MainQueue::Event refused = event("t", "\"late\"");
  const std::string text = refused.encoded;
  EXPECT_FALSE(queue_.try_post(refused, [&rooms] { ++rooms; }));
  EXPECT_EQ(refused.encoded, text) << "a refused event is left to the caller";
  EXPECT_TRUE(queue_.post(event("t", "\"plain\""))) << "plain posts are never refused";
  queue_.post_latest("depth", event("depth", "1"));
  EXPECT_EQ(queue_.waiting(), MainQueue::kMaxWaiting + 1);

  finish_oldest();
  run_pending();  // the first run of 100 goes: 157 still wait, more than half
  EXPECT_EQ(queue_.waiting(), MainQueue::kMaxWaiting + 1 - 100);
  EXPECT_EQ(rooms, 0);
  finish_oldest();
  run_pending();  // the second run of 100: 57 wait
  EXPECT_EQ(rooms, 1);
  while (!in_flight_.empty()) {
    finish_oldest();
    run_pending();
  }
  EXPECT_EQ(queue_.waiting(), 0u);
  EXPECT_EQ(rooms, 1) << "room is called once";
  EXPECT_TRUE(queue_.try_post(refused, [] {}));
  run_pending();
  EXPECT_EQ(delivered().back(), "t:\"late\"");
}

TEST_F(MainQueueTest, CloseCallsEveryWaitingRoomOnceAndTakesLaterEventsWithoutOne) {
  for (std::size_t i = 0; i < MainQueue::kMaxWaiting; ++i) queue_.post(event("t", "0"));
  queue_.post(event("t", "0"));  // full, and only emit's events waiting: still refused below
  int rooms = 0;
  MainQueue::Event e = event("t", "1");
  EXPECT_FALSE(queue_.try_post(e, [&rooms] { ++rooms; }));
  EXPECT_FALSE(queue_.try_post(e, [&rooms] { ++rooms; }));

  queue_.close();
  EXPECT_EQ(rooms, 2) << "no waiter may hang on a closed queue";
  EXPECT_TRUE(queue_.try_post(e, [&rooms] { ++rooms; })) << "taken and dropped";
  EXPECT_FALSE(queue_.post(event("t", "2")));
  queue_.post_latest("depth", event("depth", "3"));
  run_pending();
  EXPECT_EQ(rooms, 2);
  EXPECT_TRUE(batches_.empty());
  EXPECT_EQ(queue_.waiting(), 0u);
}

// A producer on another thread that retries only when told there is room loses nothing and
// keeps its order, however the page's pace and its own interleave.
TEST_F(MainQueueTest, AProducerWaitingForRoomLosesNothing) {
  constexpr int kEvents = 3000;
  std::mutex mutex;
  std::condition_variable wake;
  bool room = false;
  std::atomic<bool> produced{false};
  std::thread producer([&] {
    for (int i = 0; i < kEvents; ++i) {
      MainQueue::Event e = event("t", std::to_string(i));
      while (!queue_.try_post(e, [&] {
        std::lock_guard lock(mutex);
        room = true;
        wake.notify_one();
      })) {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return room; });
        room = false;
      }
    }
    produced = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((!produced || queue_.waiting() > 0 || !in_flight_.empty()) &&
         std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(context_, FALSE);
    if (!in_flight_.empty()) finish_oldest();
  }
  queue_.close();  // a producer still waiting for room is woken, so a failure cannot hang
  producer.join();
  const auto seen = delivered();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kEvents));
  for (int i = 0; i < kEvents; ++i)
    EXPECT_EQ(seen[static_cast<std::size_t>(i)], "t:" + std::to_string(i));
}

// The earlier encoder, the reference for the bytes: the payload checked by parsing it, then the
// whole entry through nlohmann's string escaping.
std::optional<std::string> tree_encoded(std::string_view name, const std::string& payload) {
  if (!json::accept(payload)) return std::nullopt;
  const std::string entry =
      "[" + json(std::string(name)).dump(-1, ' ', false, json::error_handler_t::replace) + "," +
      payload + "]";
  const std::string quoted = json(entry).dump(-1, ' ', false, json::error_handler_t::replace);
  return quoted.substr(1, quoted.size() - 2);
}

// Names and payloads that would break out of the string literal, or of JSON, if a byte were
// pasted: each arrives as exactly its text, in the bytes the earlier encoder wrote.
TEST(EncodeEvent, CarriesAnyTextExactly) {
  using namespace std::string_literals;
  const std::string texts[] = {"",
                               "quote \" backslash \\ \\\" \\u0041",
                               "\");alert(1);(\"",
                               "line\xE2\x80\xA8sep\xE2\x80\xA9 </script> \xE2\x9C\x93",
                               "\n\r\t\x01\x1f\x7f nul\0"s,
                               "bad \xff\xC0\xAF \xED\xA0\x80 \xF0\x9D\x84"};
  std::vector<std::string> encoded;
  json expected = json::array();
  for (const auto& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    varnel::json::TextWriter writer;
    writer.begin_object().key(text).string(text).key("n").number(-1.5).end_object();
    const auto payload = std::move(writer).finish();
    encoded.push_back(encode_event(text, payload));
    EXPECT_EQ(encoded.back(), tree_encoded(text, payload.str()));
    // What the page reads: the name and the payload's value, bad bytes as U+FFFD.
    const std::string name = json(text).dump(-1, ' ', false, json::error_handler_t::replace);
    expected.push_back(json::array({json::parse(name), json::parse(payload.str())}));
  }
  encoded.push_back(encode_event("x", varnel::json::JsonText()));
  expected.push_back(json::array({"x", nullptr}));

  const std::string script = dispatch_script(encoded);
  EXPECT_EQ(script.rfind("typeof window.__varnel_dispatch === \"function\" && ", 0), 0u);
  EXPECT_EQ(batch_of(script), expected);
  EXPECT_EQ(dispatch_script({}), "");
}

}  // namespace
}  // namespace varnel_gui::shell
