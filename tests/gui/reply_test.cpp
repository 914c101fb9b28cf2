// A page call is answered exactly once, from any thread, and never left unanswered.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "shell_port.hpp"

namespace varnel_gui {
namespace {

// Collects what a Reply hands to its sink. The sink keeps a pointer to this object, so it must
// outlive every copy of the Reply; the tests use an inner scope for that.
struct Answers {
  std::mutex mutex;
  std::vector<std::pair<bool, std::string>> seen;
  Reply::Sink sink() {
    return [this](bool ok, std::string text) {
      // Sinks may be called from several threads at once.
      std::lock_guard lock(mutex);
      seen.emplace_back(ok, std::move(text));
    };
  }
};

TEST(Reply, TheFirstAnswerWinsAcrossCopies) {
  Answers answers;
  {
    Reply reply("get_state", answers.sink());
    Reply copy = reply;
    copy.resolve(R"({"a":1})");
    reply.reject("too late");
    reply.resolve_null();
    // The answer went through the other copy, so this shows that copies share their state.
    EXPECT_TRUE(reply.answered());
  }
  ASSERT_EQ(answers.seen.size(), 1u);
  EXPECT_EQ(answers.seen[0], std::make_pair(true, std::string(R"({"a":1})")));
}

TEST(Reply, AnEmptySuccessIsNull) {
  Answers answers;
  // The temporary dies at the end of this statement, so the single entry also shows that
  // destruction adds no rejection after an answer.
  Reply("disconnect", answers.sink()).resolve_null();
  ASSERT_EQ(answers.seen.size(), 1u);
  EXPECT_EQ(answers.seen[0], std::make_pair(true, std::string("null")));
}

TEST(Reply, DroppingTheLastCopyUnansweredRejectsTheCall) {
  Answers answers;
  {
    Reply reply("connect", answers.sink());
    Reply copy = reply;
  }
  ASSERT_EQ(answers.seen.size(), 1u);
  EXPECT_EQ(answers.seen[0],
            std::make_pair(false, std::string("Command 'connect' ended without a reply")));
}

TEST(Reply, ThreadsRacingToAnswerProduceOneAnswer) {
  for (int round = 0; round < 50; ++round) {
    Answers answers;
    {
      Reply reply("set_depth", answers.sink());
      std::vector<std::thread> threads;
      for (int i = 0; i < 4; ++i) {
        // Each thread holds its own copy; even numbers resolve and odd ones reject, so either kind
        // may win and only the count is checked.
        threads.emplace_back([reply, i] {
          if (i % 2 == 0)
            reply.resolve_null();
          else
            reply.reject("error " + std::to_string(i));
        });
      }
      // Joining first lets the answers be read below without the lock.
      for (auto& thread : threads) thread.join();
    }
    ASSERT_EQ(answers.seen.size(), 1u) << "round " << round;
  }
}

}  // namespace
}  // namespace varnel_gui
